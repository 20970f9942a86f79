#include "service/src/desk/desk.h"

#include "core/base/log.h"
#include "core/base/text.h"

namespace sk::desk {

namespace {

constexpr std::string_view kTarget = "skerrivale_service::desk";

// Strict: an unpaired surrogate gives none.
std::optional<std::string> decode_strict(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    text::append_utf8(out, c);
  }
  return out;
}

// A failure anywhere in the scan counts as a prompt found: a Winlogon desktop that
// cannot be told apart must not admit a client that is not elevated.
bool prompt_in_session(DeskFacts& facts) {
  const auto own = facts.own_session();
  if (!own) return true;
  const auto snapshot = facts.processes();
  if (!snapshot) return true;
  for (const ProcessEntry& e : snapshot->entries) {
    const auto name = decode_strict(e.name);
    if (!name || !text::equal_ascii_case(*name, "consent.exe")) continue;
    const auto session = facts.session_of(e.pid);
    if (!session || *session == *own) return true;
  }
  return !snapshot->complete;
}

std::optional<DeskKind> winlogon_rule(DeskFacts& facts, InFrontCache& cache, const std::u16string& name,
                                      Clock& clock) {
  const Instant now = clock.now();
  if (cache.name && *cache.name == name && now - cache.when < kCacheFresh) {
    return cache.prompt ? DeskKind::Prompt : DeskKind::LockScreen;
  }
  const bool prompt = prompt_in_session(facts);
  cache.name = name;
  cache.when = now;
  cache.prompt = prompt;
  return prompt ? DeskKind::Prompt : DeskKind::LockScreen;
}

std::optional<DeskKind> screen_saver_rule(DeskFacts& facts) {
  const auto answer = facts.input_desktop_owner();
  if (answer.error != 0) {
    log::warn(kTarget, "Windows would not say who owns the desktop in front (error {})", answer.error);
    return std::nullopt;
  }
  if (answer.owner == DeskOwner::System || answer.owner == DeskOwner::Administrators) return DeskKind::LockScreen;
  return std::nullopt;
}

}  // namespace

std::optional<DeskKind> desk_in_front(DeskFacts& facts, InFrontCache& cache, Clock& clock) {
  auto units = facts.input_desktop_name();
  if (!units) return std::nullopt;
  if (units->size() > 128) units->resize(128);
  const auto name = decode_strict(*units);
  if (!name) return std::nullopt;
  if (text::equal_ascii_case(*name, "Default")) return DeskKind::Desktop;
  if (text::equal_ascii_case(*name, "Winlogon")) return winlogon_rule(facts, cache, *units, clock);
  if (text::equal_ascii_case(*name, "Screen-saver")) return screen_saver_rule(facts);
  return std::nullopt;
}

std::string optional_kind_text(std::optional<DeskKind> kind) {
  if (!kind) return "None";
  return fmt::format("Some({})", hub::desk_log_name(*kind));
}

Status run_input_loop(ByteSource& input, DeskFacts& facts, DeskInjector& injector, Clock& clock) {
  InFrontCache cache;
  bool refusing = false;
  std::string pending;
  bool ended = false;
  // A helper that goes with keys down would leave them held on the secure desktop.
  auto let_go = [&] {
    facts.follow_input_desktop();
    injector.inject(InjectEvent{InjectEvent::ReleaseAll{}});
  };
  while (true) {
    std::size_t lf = pending.find('\n');
    while (lf == std::string::npos && !ended) {
      auto got = input.read();
      if (!got) {
        let_go();
        return std::move(got).error();
      }
      if (got->empty()) {
        ended = true;
      } else {
        const std::size_t from = pending.size();
        pending.append(*got);
        lf = pending.find('\n', from);
      }
    }
    if (pending.empty() && ended) {
      log::info(kTarget, "the service has gone; so does the helper");
      let_go();
      return {};
    }
    std::string line;
    if (lf == std::string::npos) {
      line = std::exchange(pending, {});
    } else {
      line = pending.substr(0, lf);
      pending.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    if (!text::is_valid_utf8(line)) {
      let_go();
      return Error("a line that is not UTF-8");
    }
    auto order = hub::read_to_desk(line);
    if (!order) {
      log::warn(kTarget, "a line from the service this build cannot read: {}", order.error().to_string());
      continue;
    }
    if (std::holds_alternative<hub::ToDesk::ReleaseAll>(order->order)) {
      let_go();
      continue;
    }
    auto& inject = std::get<hub::ToDesk::Inject>(order->order);
    facts.follow_input_desktop();
    const auto now = desk_in_front(facts, cache, clock);
    if (now && *now == inject.at && inject.at != DeskKind::Desktop) {
      injector.inject(inject.ev);
      refusing = false;
      continue;
    }
    if (!refusing) {
      log::info(kTarget, "not injecting what was let in at {}: {} is in front now", hub::desk_log_name(inject.at),
                optional_kind_text(now));
    }
    refusing = true;
  }
}

std::optional<DeskKind> watch_step(WatchState& state, DeskFacts& facts, Clock& clock) {
  const auto now = desk_in_front(facts, state.cache, clock);
  if (!now || now == state.last_reported) return std::nullopt;
  log::info(kTarget, "{} is in front", hub::desk_log_name(*now));
  state.last_reported = now;
  return now;
}

Duration watch_pause(const WatchState& state) {
  if (state.last_reported == DeskKind::Desktop) return std::chrono::seconds(1);
  return std::chrono::milliseconds(200);
}

}  // namespace sk::desk
