#include "core/report/scrub.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include <asio/ip/address.hpp>
#include <fmt/format.h>

#include "core/base/text.h"
#include "core/json/codec.h"
#include "core/report/address.h"
#include "core/report/report_system.h"

namespace sk::report {

namespace {

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool hex_digit(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool separator(char c) { return c == '/' || c == '\\'; }
bool name_end(char c) {
  return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == ')' || c == ',' || separator(c);
}

// Word characters by byte, looked up once per byte of every line, with marks for the
// bytes that can make a word more than plain text.
enum : std::uint8_t { kWord = 1, kDigit = 2, kAt = 4, kColon = 8, kJ = 16 };
constexpr std::array<std::uint8_t, 256> kWordChars = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool word = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '%' ||
                      c == '+' || c == '-' || c == '.' || c == ':' || c == '=' || c == '@' || c == '_';
    if (!word) continue;
    t[c] = kWord | (c >= '0' && c <= '9' ? kDigit : 0) | (c == '@' ? kAt : 0) | (c == ':' ? kColon : 0) |
           (c == 'J' ? kJ : 0);
  }
  return t;
}();
bool word_char(char c) { return kWordChars[static_cast<unsigned char>(c)] != 0; }
bool address_trim(char c) { return c == ',' || c == '.' || c == ':'; }
bool piece_sign(char c) { return c == '%' || c == '+' || c == ':' || c == '=' || c == '@'; }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool starts_nocase(std::string_view text, std::size_t at, std::string_view lower_word) {
  if (text.size() - at < lower_word.size()) return false;
  for (std::size_t k = 0; k < lower_word.size(); ++k) {
    char c = text[at + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[k]) return false;
  }
  return true;
}

// Step 2 of the line scrubbing: any users or home folder becomes "~". Nothing when
// the line has none.
std::optional<std::string> replace_home_folders(std::string_view line) {
  const std::size_t n = line.size();
  std::string out;
  std::size_t copied = 0;
  bool changed = false;
  // The next separator of each kind, found with memchr: most lines hold few.
  std::size_t slash = line.find('/'), back = line.find('\\');
  for (std::size_t from = 0;;) {
    if (slash != std::string_view::npos && slash < from) slash = line.find('/', from);
    if (back != std::string_view::npos && back < from) back = line.find('\\', from);
    const std::size_t sep = std::min(slash, back);
    if (sep == std::string_view::npos || sep + 1 >= n) break;
    from = sep + 1;
    const std::size_t i = sep + 1;
    std::size_t word = 0;
    if (starts_nocase(line, i, "users") && n - i >= 6) word = 5;
    else if (starts_nocase(line, i, "home") && n - i >= 5) word = 4;
    if (word == 0) continue;
    std::size_t j = i + word;
    const std::size_t seps = j;
    while (j < n && separator(line[j])) ++j;
    if (j == seps) continue;
    const std::size_t name = j;
    while (j < n && !name_end(line[j])) ++j;
    if (j == name) continue;
    // The span starts at the separators in front of the word, or at a drive letter.
    std::size_t k = sep;
    while (k > 0 && separator(line[k - 1])) --k;
    std::size_t start = k;
    if (k >= 2 && line[k - 1] == ':' && ascii_letter(line[k - 2])) start = k - 2;
    start = std::max(start, copied);
    out.append(line.substr(copied, start - copied));
    out += '~';
    copied = j;
    changed = true;
    // Scanning goes on after the name; the name's end may itself be a separator.
    from = j;
  }
  if (!changed) return std::nullopt;
  out.append(line.substr(copied));
  return out;
}

// Where a URL's remainder ends: white space, quotes, angle brackets or a grave accent.
std::size_t url_end(std::string_view line, std::size_t from) {
  std::size_t i = from;
  while (i < line.size()) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c < 0x80) {
      // ASCII white space: tab to carriage return, and the space.
      if (c == '"' || c == '\'' || c == '<' || c == '>' || c == '`' || c == ' ' || (c >= 9 && c <= 13)) return i;
      ++i;
      continue;
    }
    const auto d = text::decode_one(line.substr(i));
    if (d.valid && text::is_white_space(d.scalar)) return i;
    i += d.length;
  }
  return i;
}

// Step 3: URLs lose their user part, query and fragment.
std::optional<std::string> trim_urls(std::string_view line) {
  std::size_t pos = line.find("://");
  if (pos == std::string_view::npos) return std::nullopt;
  std::string out;
  std::size_t from = 0;
  while (pos != std::string_view::npos) {
    // Everything before the remainder (the scheme included) is copied as it stands.
    out.append(line.substr(from, pos + 3 - from));
    const std::size_t rest = pos + 3;
    const std::size_t end = url_end(line, rest);
    std::string_view kept = line.substr(rest, end - rest);
    kept = kept.substr(0, std::min(kept.find('?'), kept.find('#')));
    const std::size_t slash = std::min(kept.find('/'), kept.size());
    std::string_view authority = kept.substr(0, slash);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    out.append(authority);
    out.append(kept.substr(slash));
    from = end;
    pos = line.find("://", from);
  }
  out.append(line.substr(from));
  return out;
}

bool looks_like_email(std::string_view word) {
  std::size_t a = 0, b = word.size();
  while (a < b && !ascii_alnum(word[a])) ++a;
  while (b > a && !ascii_alnum(word[b - 1])) --b;
  const std::string_view core = word.substr(a, b - a);
  const std::size_t at = core.find('@');
  if (at == std::string_view::npos || at + 1 >= core.size() || core[at + 1] == '.') return false;
  return core.find('.', at + 1) != std::string_view::npos;
}

void append_piece(std::string& out, std::string_view piece) {
  // Short pieces are neither ids nor tokens.
  if (piece.size() < 40 && !piece.starts_with("eyJ")) {
    out.append(piece);
    return;
  }
  if (piece.size() == 64 && std::all_of(piece.begin(), piece.end(), hex_digit)) {
    out.append(piece.substr(0, 10));
    return;
  }
  if (piece.size() >= 3 && piece.starts_with("eyJ") && std::count(piece.begin(), piece.end(), '.') >= 2) {
    out += "[cut]";
    return;
  }
  std::string_view inner = piece;
  while (!inner.empty() && inner.front() == '.') inner.remove_prefix(1);
  while (!inner.empty() && inner.back() == '.') inner.remove_suffix(1);
  bool digit = false, letter = false, plain = true;
  for (char c : inner) {
    digit |= ascii_digit(c);
    letter |= ascii_letter(c);
    plain &= ascii_alnum(c) || c == '-' || c == '_';
  }
  if (inner.size() >= 40 && plain && digit && letter) {
    out += "[cut]";
    return;
  }
  out.append(piece);
}

// The word cut at its signs, each piece masked as an id or a token where it is one.
void append_pieces(std::string& out, std::string_view word) {
  // Every piece is shorter than 40 and none starts with "eyJ": nothing to mask.
  if (word.size() < 40 && word.find('J') == std::string_view::npos) {
    out.append(word);
    return;
  }
  std::size_t from = 0;
  for (std::size_t i = 0; i <= word.size(); ++i) {
    if (i < word.size() && !piece_sign(word[i])) continue;
    append_piece(out, word.substr(from, i - from));
    if (i < word.size()) out += word[i];
    from = i + 1;
  }
}

// "key=value" or "key:value" with a masked address as the value.
std::optional<std::string> mask_after(std::string_view word, char sign, bool (*key_ok)(char)) {
  const std::size_t at = word.find(sign);
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  const std::string_view key = word.substr(0, at);
  if (!std::all_of(key.begin(), key.end(), key_ok)) return std::nullopt;
  auto masked = mask_ip_address(word.substr(at + 1));
  if (!masked) return std::nullopt;
  return std::string(key) + sign + *masked;
}

void scrub_words(std::string& out, std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t j = i;
    if (word_char(line[i])) {
      std::uint8_t marks = 0;
      for (std::uint8_t m; j < line.size() && (m = kWordChars[static_cast<unsigned char>(line[j])]) != 0; ++j)
        marks |= m;
      const std::string_view word = line.substr(i, j - i);
      // No digit, "@" or "J" (of "eyJ"), at most one colon and under 40 bytes: nothing
      // in the word can change, so most words are copied as they are.
      const bool plain = !(marks & (kDigit | kAt | kJ)) && word.size() < 40 &&
                         (!(marks & kColon) || std::count(word.begin(), word.end(), ':') < 2);
      if (plain) out.append(word);
      else report_text_piece(out, word);
    } else {
      while (j < line.size() && !word_char(line[j])) ++j;
      out.append(line.substr(i, j - i));
    }
    i = j;
  }
}

}  // namespace

const std::optional<std::string>& profile_folder_text() {
  static const std::optional<std::string> folder = []() -> std::optional<std::string> {
    std::optional<std::string> home = detail::profile_folder();
    if (!home || home->size() < 4) return std::nullopt;
    return home;
  }();
  return folder;
}

bool is_key_char(char c) { return ascii_alnum(c) || c == '-' || c == '.' || c == '_'; }

namespace {

// A needle found in any ASCII letter case, skipping ahead by the text's bytes
// (Horspool), so a long needle such as a key seed costs little per byte.
class NoCaseFinder {
 public:
  explicit NoCaseFinder(std::string_view needle) : needle_(lower_ascii(needle)) {
    const std::size_t n = needle_.size();
    skip_.fill(n == 0 ? 1 : n);
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const char c = needle_[i];
      skip_[static_cast<unsigned char>(c)] = n - 1 - i;
      if (c >= 'a' && c <= 'z') skip_[static_cast<unsigned char>(c - 'a' + 'A')] = n - 1 - i;
    }
  }
  std::size_t size() const { return needle_.size(); }
  // The first occurrence at or after `from`.
  std::size_t find(std::string_view text, std::size_t from) const {
    const std::size_t n = needle_.size();
    if (n == 0) return std::string_view::npos;
    for (std::size_t pos = from; pos + n <= text.size(); pos += skip_[static_cast<unsigned char>(text[pos + n - 1])])
      if (starts_nocase(text, pos, needle_)) return pos;
    return std::string_view::npos;
  }

 private:
  std::string needle_;
  std::array<std::size_t, 256> skip_{};
};

std::optional<std::string> tilde_in_place_of(std::string_view text, const NoCaseFinder& needle) {
  std::size_t at = needle.find(text, 0);
  if (at == std::string_view::npos) return std::nullopt;
  std::string out;
  std::size_t from = 0;
  while (at != std::string_view::npos) {
    out.append(text.substr(from, at - from));
    out += '~';
    from = at + needle.size();
    at = needle.find(text, from);
  }
  out.append(text.substr(from));
  return out;
}

// The profile folder, and its form inside JSON strings when that differs.
struct ProfileNeedles {
  NoCaseFinder plain, escaped;
};

const std::optional<ProfileNeedles>& profile_needles() {
  static const std::optional<ProfileNeedles> needles = []() -> std::optional<ProfileNeedles> {
    const auto& home = profile_folder_text();
    if (!home) return std::nullopt;
    std::string escaped;
    for (char c : *home) {
      escaped += c;
      if (c == '\\') escaped += c;
    }
    return ProfileNeedles{NoCaseFinder(*home), NoCaseFinder(escaped != *home ? escaped : std::string())};
  }();
  return needles;
}

}  // namespace

std::string replace_with_tilde(std::string_view text, std::string_view needle) {
  auto out = tilde_in_place_of(text, NoCaseFinder(needle));
  return out ? std::move(*out) : std::string(text);
}

std::optional<std::string> mask_ip_address(std::string_view word) {
  // An IPv4 address has digits and an IPv6 one two colons; most words have neither.
  if (std::none_of(word.begin(), word.end(), ascii_digit) && std::count(word.begin(), word.end(), ':') < 2)
    return std::nullopt;
  std::size_t a = 0, b = word.size();
  while (a < b && address_trim(word[a])) ++a;
  while (b > a && address_trim(word[b - 1])) --b;
  if (a == b) return std::nullopt;
  const std::string_view prefix = word.substr(0, a), suffix = word.substr(b), core = word.substr(a, b - a);
  std::string_view address = core, port;
  if (const auto colon = core.rfind(':'); colon != std::string_view::npos && colon < 16) {
    const std::string_view digits = core.substr(colon + 1);
    if (!digits.empty() && std::all_of(digits.begin(), digits.end(), ascii_digit) &&
        complete_ipv4(core.substr(0, colon))) {
      address = core.substr(0, colon);
      port = digits;
    }
  }
  if (address.size() < 16) {
    if (auto v4 = complete_ipv4(address)) {
      if (v4->is_unspecified() || is_local_address(*v4)) return std::nullopt;
      // The first three numbers stand in the word as written (no leading zeros).
      const std::size_t third_dot = address.rfind('.');
      std::string masked;
      masked.reserve(word.size());
      masked.append(prefix).append(address.substr(0, third_dot)).append(".x");
      if (!port.empty()) masked.append(":").append(port);
      masked.append(suffix);
      return masked;
    }
  }
  if (auto v6 = complete_ipv6(core)) {
    if (v6->is_unspecified() || is_local_address(*v6)) return std::nullopt;
    const auto n = v6->to_bytes();
    auto group = [&](int g) { return (unsigned(n[2 * g]) << 8) | n[2 * g + 1]; };
    return fmt::format("{}{:x}:{:x}:{:x}::x{}", prefix, group(0), group(1), group(2), suffix);
  }
  return std::nullopt;
}

void report_text_piece(std::string& out, std::string_view word) {
  bool at = false, digit = false;
  std::size_t colons = 0;
  for (char c : word) {
    at |= c == '@';
    digit |= ascii_digit(c);
    colons += c == ':';
  }
  if (at && looks_like_email(word)) {
    out += "[email]";
    return;
  }
  // Without digits or two colons no part of the word is an address.
  if (!digit && colons < 2) {
    append_pieces(out, word);
    return;
  }
  if (auto masked = mask_ip_address(word)) {
    out += *masked;
    return;
  }
  if (word.find('=') != std::string_view::npos) {
    if (auto masked = mask_after(word, '=', is_key_char)) {
      out += *masked;
      return;
    }
  }
  if (auto masked = mask_after(word, ':', ascii_letter)) {
    out += *masked;
    return;
  }
  append_pieces(out, word);
}

std::string scrub_line(std::string_view line) {
  std::string out;
  append_scrubbed_line(out, line);
  return out;
}

void append_scrubbed_line(std::string& out, std::string_view line) {
  // Each step hands on the line unchanged unless it finds something, so most lines are not copied.
  std::string_view cur = line;
  std::string held;
  auto take = [&](std::optional<std::string> changed) {
    if (!changed) return;
    held = std::move(*changed);
    cur = held;
  };
  if (const auto& needles = profile_needles()) {
    take(tilde_in_place_of(cur, needles->plain));
    take(tilde_in_place_of(cur, needles->escaped));
  }
  take(replace_home_folders(cur));
  take(trim_urls(cur));
  scrub_words(out, cur);
}

std::string scrub_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    append_scrubbed_line(out, line);
    out += '\n';
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string scrub_json(const json::Value& tree) { return scrub_text(json::to_pretty_string(tree)); }

std::optional<std::string> cut_secrets_if_any(std::string_view text, const std::vector<std::string>& secrets) {
  // Spans to cut, merged where they touch, so overlapping secrets give one mark.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    const NoCaseFinder needle(secret);
    for (auto at = needle.find(text, 0); at != std::string_view::npos; at = needle.find(text, at + needle.size()))
      spans.emplace_back(at, at + needle.size());
  }
  if (spans.empty()) return std::nullopt;
  std::sort(spans.begin(), spans.end());
  std::string out;
  std::size_t from = 0;
  for (std::size_t i = 0; i < spans.size();) {
    auto [start, end] = spans[i];
    for (++i; i < spans.size() && spans[i].first <= end; ++i) end = std::max(end, spans[i].second);
    out.append(text.substr(from, start - from));
    out += "[cut]";
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

std::string cut_secrets(std::string_view text, const std::vector<std::string>& secrets) {
  auto cut = cut_secrets_if_any(text, secrets);
  return cut ? std::move(*cut) : std::string(text);
}

}  // namespace sk::report
