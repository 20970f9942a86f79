/*
 * Reduces a log and a settings tree to what a report may carry. filter_log walks the log line by
 * line: level_rule decides whether a line stays, cut_contents replaces the names in it with
 * "[cut]", and append_scrubbed_line adds the result to the output. cut_contents first matches the
 * line against the forms in kNamingLines and then falls back to three older forms found by
 * searching the text. summarise_config works apart from this and overwrites private settings in
 * the tree with short descriptions. The only state carried between lines is whether the last
 * decision was to keep.
 */
#include "core/report/contents.h"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

#include "core/base/text.h"
#include "core/report/address.h"
#include "core/report/scrub.h"

namespace sk::report {

namespace {

// AsBefore is for a line with no known level of its own, which shares the fate of the line before
// it.
enum class Keep { Yes, No, AsBefore };

bool blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// "[stamp LEVEL module] message": the level is the second word after the "[".
Keep level_rule(std::string_view line, bool detailed_log) {
  if (!line.starts_with('[')) return Keep::AsBefore;
  std::size_t i = 1;
  // In "[12:00 INFO app] hi" word 0 is "12:00" and word 1 is "INFO". The stamp must hold no blank,
  // or its second half would be read as the level.
  for (int word = 0; word < 2; ++word) {
    while (i < line.size() && blank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    if (start == i) return Keep::AsBefore;
    if (word == 1) {
      const std::string_view level = line.substr(start, i - start);
      if (level == "ERROR" || level == "WARN" || level == "INFO") return Keep::Yes;
      if (level == "DEBUG") return detailed_log ? Keep::Yes : Keep::No;
      if (level == "TRACE") return Keep::No;
    }
  }
  return Keep::AsBefore;
}

// The lines this program writes that name a person's file or folder, by their
// module and their message: "{name}" is cut, "{}" stays. A name can hold any text
// of the form's own, so a cut part reaches as far as it can; the forms of the
// older lines below only see names written with a size, which these lines carry
// none of.
struct NamingLine {
  std::string_view module;  // empty: any
  std::string_view form;
};
constexpr std::string_view kIncoming = "skerrivale_core::transfer::incoming";
// Tried from the top, and the first form that fits decides what is cut. Each "{" needs a "}" after
// it, because pieces_of relies on finding one.
constexpr NamingLine kNamingLines[] = {
    {kIncoming, "declining {name} from {}: over the limit"},
    {kIncoming, "cannot receive {name} from {}: {}"},
    {kIncoming, "turning down {name} from {}: {}"},
    {"", "could not save {name} from {}: {name}"},
    {kIncoming, "gave up on {name} from {}: {}"},
    // The sender's reason can hold the path it could not read.
    {kIncoming, "{} cancelled a transfer: {name}"},
    {"skerrivale::runtime::transfers", "{} gave up on {name}: {}"},
    {"skerrivale::runtime::transfers", "cannot send an item to {}: {name}"},
    {"", "received files are kept under {name}"},
    {"skerrivale::runtime::transfers", "received {name} from {}"},
    {"", "could not make a folder for {name} from {}: {name}"},
    {"", "could not put the folder {name} back together: {name}"},
    {"", "could not put {name} back in its folder: {name}"},
    {"", "could not mark {name} to be kept: {}"},
    {"", "could not mark {name} as from another computer: {}"},
    {"", "could not delete {name}: {}"},
    {"skerrivale_core::transfer", "could not remove {name}: {}"},
    {"skerrivale::staging", "could not remove {name}: {}"},
    {"", "not sharing {name}: {}"},
    {"", "not going deeper than {} folders into {name}"},
    {"skerrivale::runtime", "could not read {name}"},
};

// The module and the message of a level line "[stamp LEVEL module] message".
std::optional<std::pair<std::string_view, std::string_view>> module_and_message(std::string_view line) {
  if (!line.starts_with('[')) return std::nullopt;
  const auto close = line.find("] ");
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view head = line.substr(1, close - 1);
  // The module is the last word before the first "] ", so a bracket holding a single word gives no
  // result.
  const auto last_blank = head.find_last_of(" \t");
  if (last_blank == std::string_view::npos) return std::nullopt;
  return std::pair{head.substr(last_blank + 1), line.substr(close + 2)};
}

struct FormPieces {
  std::vector<std::string_view> texts;  // one more than slots
  std::vector<bool> cut;
};

FormPieces pieces_of(std::string_view form) {
  // "declining {name} from {}: over the limit" becomes the texts "declining ", " from " and ":
  // over the limit", with cut holding true and false. A form that ends in a slot gets an empty
  // last text.
  FormPieces p;
  for (;;) {
    const auto slot = form.find('{');
    if (slot == std::string_view::npos) break;
    const auto close = form.find('}', slot);
    p.texts.push_back(form.substr(0, slot));
    p.cut.push_back(close != slot + 1);
    form.remove_prefix(close + 1);
  }
  p.texts.push_back(form);
  return p;
}

// Where each slot of the form from `slot` on ends in `message` (whose part from
// `at` on is still to match), or false. A cut slot tries the last place its next
// text stands first, a kept one the first place; only those two, so a line is
// read a fixed number of times.
bool match_from(std::string_view message, const FormPieces& p, std::size_t slot, std::size_t at,
                std::vector<std::pair<std::size_t, std::size_t>>& spans) {
  // Only a form without slots gets here, since the last slot returns by itself below; such a form
  // must use up the whole message.
  if (slot == p.cut.size()) return at == message.size();
  const std::string_view next = p.texts[slot + 1];
  const bool last = slot + 1 == p.cut.size();
  if (last) {
    // The length test keeps the closing text from overlapping what earlier slots and texts have
    // already taken.
    if (message.size() - at < next.size() || !message.ends_with(next)) return false;
    spans[slot] = {at, message.size() - next.size()};
    return true;
  }
  const auto first = message.find(next, at);
  if (first == std::string_view::npos) return false;
  // This cannot lie before `at`, because a match at or after it was just found.
  const auto furthest = message.rfind(next);
  // In "declining a from b from pc: over the limit" the cut slot tries the last " from " first, so
  // the whole name "a from b" goes and "pc" stays. With three slots, the most a form here has, at
  // most four combinations are tried.
  const std::size_t tries[2] = {p.cut[slot] ? furthest : first, p.cut[slot] ? first : furthest};
  for (std::size_t end : tries) {
    // A failed try leaves its values behind, so spans may be read only after a true result.
    spans[slot] = {at, end};
    if (match_from(message, p, slot + 1, end + next.size(), spans)) return true;
  }
  return false;
}

std::optional<std::string> cut_named(std::string_view line, std::size_t message_at, std::string_view message,
                                     std::string_view form) {
  const FormPieces p = pieces_of(form);
  if (!message.starts_with(p.texts[0])) return std::nullopt;
  std::vector<std::pair<std::size_t, std::size_t>> spans(p.cut.size());
  if (!match_from(message, p, 0, p.texts[0].size(), spans)) return std::nullopt;
  // The stamp, level and module are carried over untouched; only the message is rebuilt.
  std::string out(line.substr(0, message_at));
  std::size_t copied = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    // A kept slot needs no step of its own: `copied` stays where it is, and the text goes out with
    // the next piece or with the rest after the loop.
    if (!p.cut[i]) continue;
    out.append(message.substr(copied, spans[i].first - copied));
    out.append("[cut]");
    copied = spans[i].second;
  }
  out.append(message.substr(copied));
  return out;
}

std::optional<std::string> cut_between(std::string_view line, std::size_t from, std::size_t to) {
  return fmt::format("{}[cut]{}", line.substr(0, from), line.substr(to));
}

// The names of clipboard items, files and folders are the person's own; nothing
// when the line names none.
std::optional<std::string> cut_contents(std::string_view line) {
  if (const auto parts = module_and_message(line)) {
    const auto [module, message] = *parts;
    // The message is the tail of the line, so the difference in length is its offset.
    const std::size_t message_at = line.size() - message.size();
    for (const NamingLine& n : kNamingLines) {
      if (!n.module.empty() && module != n.module) continue;
      if (auto cut = cut_named(line, message_at, message, n.form)) return cut;
    }
  }
  constexpr std::string_view kClip = "clipboard history: ";
  if (const auto at = line.find(kClip); at != std::string_view::npos) {
    const std::size_t base = at + kClip.size();
    std::string_view limited = line.substr(base);
    // Text after the last " -- " is left out of the search, so a " (" in it is not taken for the
    // end of the name. It still appears in the result, which is built from the whole line.
    if (const auto dash = limited.rfind(" -- "); dash != std::string_view::npos) limited = limited.substr(0, dash);
    const auto colon = limited.find(": ");
    const auto paren = limited.rfind(" (");
    // In "clipboard history: added: notes.txt (12 bytes)" colon is 5 and paren is 16, so positions
    // 7 to 16 after the prefix become "[cut]". The last test refuses a " (" that stands before the
    // name could start.
    if (colon != std::string_view::npos && paren != std::string_view::npos && colon + 2 <= paren)
      return cut_between(line, base + colon + 2, base + paren);
    // A clipboard line of another shape ends the search here; the forms below are not tried on it.
    return std::nullopt;
  }
  constexpr std::string_view kNotCopying = "not copying ";
  constexpr std::string_view kFolderEnd = ": that computer's Skerrivale cannot take a folder copied";
  if (const auto at = line.find(kNotCopying); at != std::string_view::npos && line.ends_with(kFolderEnd)) {
    const std::size_t end_start = line.size() - kFolderEnd.size();
    if (at + kNotCopying.size() <= end_start) return cut_between(line, at + kNotCopying.size(), end_start);
    return std::nullopt;
  }
  constexpr std::string_view kDeclining = "declining ";
  const auto at = line.find(kDeclining);
  // Searching from the right lets the name hold brackets itself: "declining a (1).txt (5 MB) from
  // pc" becomes "declining [cut] (5 MB) from pc".
  const auto from = line.rfind(") from ");
  if (at != std::string_view::npos && from != std::string_view::npos) {
    const auto paren = line.rfind(" (", from);
    if (paren != std::string_view::npos && paren >= at + kDeclining.size())
      return cut_between(line, at + kDeclining.size(), paren);
  }
  return std::nullopt;
}

std::string listed(const json::Value& v) {
  // A value that is not an array reads as "0 listed".
  const auto* list = v.if_array();
  return fmt::format("{} listed", list ? list->size() : 0);
}

std::string host_class(std::string_view host) {
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  if (text::equal_ascii_case(host, "localhost")) return "this computer";
  std::optional<asio::ip::address> addr;
  if (auto v4 = complete_ipv4(host)) {
    // The whole 127 block is loopback, not only its first address.
    if (v4->to_bytes()[0] == 127) return "this computer";
    addr = *v4;
  } else if (auto v6 = complete_ipv6(host)) {
    if (v6->is_loopback()) return "this computer";
    addr = *v6;
  }
  if (!addr) return "a name";
  return is_local_address(*addr) ? "an address on its network" : "an address on the internet";
}

std::string relay_host(std::string_view url) {
  // The order matters: "user:pw@relay:443/a@b" loses its path first, so the "@" there is not taken
  // for the end of the user part, and then the user part, so its ":" is not taken for the port's.
  // That leaves "relay".
  if (const auto at = url.find("://"); at != std::string_view::npos) url.remove_prefix(at + 3);
  url = url.substr(0, url.find_first_of("#/?"));
  if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  // An IPv6 host holds colons of its own, so it ends at the bracket instead.
  if (url.starts_with('[')) {
    url.remove_prefix(1);
    url = url.substr(0, url.find(']'));
  } else {
    url = url.substr(0, url.find(':'));
  }
  // With no host left to show, the report still says that a relay was configured.
  return url.empty() ? std::string("set") : std::string(url);
}

}  // namespace

std::string filter_log(std::string_view log, bool detailed_log) {
  std::string out;
  out.reserve(log.size());
  bool kept = true;  // the first line counts as following a kept one
  while (!log.empty()) {
    const std::size_t nl = log.find('\n');
    std::string_view line = log.substr(0, nl);
    // Only a "\r" that belongs to a line end is dropped; one at the very end of the log stays.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // AsBefore leaves `kept` alone: after a dropped TRACE line, plain lines are dropped too until
    // a line with a known level decides again.
    if (const Keep k = level_rule(line, detailed_log); k != Keep::AsBefore) kept = k == Keep::Yes;
    if (kept) {
      // Cutting comes before scrubbing because the forms are matched against the text as it was
      // logged.
      const auto cut = cut_contents(line);
      append_scrubbed_line(out, cut ? std::string_view(*cut) : line);
      out += '\n';
    }
    if (nl == std::string_view::npos) break;
    log.remove_prefix(nl + 1);
  }
  return out;
}

// Members not handled below stay as they are, so a new private setting needs a step of its own
// here. A missing key is not added, and a tree that is not an object is left unchanged.
void summarise_config(json::Value& tree) {
  auto* top = tree.if_object();
  if (!top) return;
  auto member = [&](std::string_view key) -> json::Value* {
    auto it = top->find(key);
    return it == top->end() ? nullptr : &it->second;
  };
  // An empty address keeps its empty value, which tells it apart from one that is set.
  if (auto* v = member("relay_url"); v && v->if_string() && !v->if_string()->empty())
    *v = relay_host(*v->if_string());
  for (const char* key : {"enter_command", "exit_command"}) {
    if (auto* v = member(key)) {
      // A command of white space alone, or a value that is not a string, counts as "not set".
      const auto* s = v->if_string();
      *v = s && !text::trim_white_space(*s).empty() ? "set" : "not set";
    }
  }
  for (const char* key : {"notification_apps", "terminal_apps", "cable_phones"})
    if (auto* v = member(key)) *v = listed(*v);
  if (auto* v = member("known_devices"); v && v->if_object()) {
    for (auto& [id, device] : *v->if_object()) {
      auto* fields = device.if_object();
      if (!fields) continue;
      if (auto it = fields->find("wake"); it != fields->end()) it->second = listed(it->second);
    }
  }
  if (auto* v = member("forwards"); v && v->if_array()) {
    for (auto& f : *v->if_array()) {
      auto* fields = f.if_object();
      if (!fields) continue;
      if (auto it = fields->find("host"); it != fields->end() && it->second.if_string())
        it->second = host_class(*it->second.if_string());
    }
  }
}

}  // namespace sk::report
