// The runtime's one live connection history: fed by the network events and the tick,
// published to windows as shared copies and written to history.json in the cache folder.

#include "app/runtime/history/history.h"

#include "app/runtime/runtime.h"
#include "core/base/log.h"
#include "core/base/version.h"

namespace sk::runtime::connection_history {

namespace {

constexpr const char* kHistoryTarget = "skerrivale::runtime::connection_history";

void save_copy(Runtime& rt, const history::Log& copy, bool at_start) {
  auto dir = config::cache_dir(*rt.folders);
  if (!dir) return;
  if (auto saved = history::save_history(copy, *dir); !saved) {
    if (at_start) log::warn(kHistoryTarget, "could not write the connection history: {}", saved.error());
    else log::debug(kHistoryTarget, "could not write the connection history: {}", saved.error());
  }
}

}  // namespace

bool update(Runtime& rt, Write write, const std::function<bool(history::Log&)>& op) {
  std::optional<history::Log> to_save;
  {
    std::lock_guard lock(rt.history_mu);
    if (!rt.history_on) return false;
    if (!op(rt.history)) return false;
    auto shown = std::make_shared<const history::Log>(history::clone_history_state(rt.history));
    if (write == Write::Save) to_save = history::clone_history_state(rt.history);
    std::lock_guard view(rt.view_mu);
    rt.status.connection_history = std::move(shown);
  }
  if (to_save) save_copy(rt, *to_save, false);
  note_change(rt);
  return true;
}

void start(Runtime& rt) {
  auto dir = config::cache_dir(*rt.folders);
  if (!dir) return;  // no folder: no history this run
  history::Log loaded = history::load_history(*dir);
  const std::uint64_t now = rt.clock->system_ms();
  auto unclosed = history::start_run(loaded, now, kAppVersion);
  if (unclosed.unclosed)
    log::warn(kHistoryTarget,
              "Skerrivale stopped without closing in the run that started {}; its connections are kept as ended "
              "there",
              history::day_text(unclosed.when, now));
  {
    std::lock_guard lock(rt.history_mu);
    rt.history = loaded;
    rt.history_on = true;
  }
  save_copy(rt, loaded, true);
  std::lock_guard view(rt.view_mu);
  rt.status.connection_history = std::make_shared<const history::Log>(std::move(loaded));
}

void end_run(Runtime& rt, bool for_update) {
  update(rt, Write::Save, [&](history::Log& log) {
    if (!log.runs.empty() && log.runs.back().how) return false;
    history::end_all_sessions(log, rt.clock->system_ms(), for_update ? history::RunEnd::update : history::RunEnd::quit);
    return true;
  });
}

history::PathSeen path_seen(const net::PathRoute& route) {
  history::PathSeen seen;
  switch (route.kind) {
    case net::PathRoute::Kind::Direct:
      seen.direct = true;
      seen.lan = route.local;
      break;
    case net::PathRoute::Kind::Relay:
      seen.direct = false;
      if (!route.relay_host.empty()) seen.relay = route.relay_host;
      break;
    case net::PathRoute::Kind::Unknown:
      break;
  }
  return seen;
}

void record_connection(Runtime& rt, const std::string& id, const std::string& name, history::EndReason reason,
                       std::string text) {
  update(rt, Write::Save, [&](history::Log& log) {
    return history::record_failed_attempt(log, rt.clock->system_ms(), id, name, reason, std::move(text));
  });
}

void record_file_transfer(Runtime& rt, const std::string& id, Direction direction, std::uint64_t bytes) {
  record_item(rt, id, history::UseKind::files, direction, bytes);
}

void record_item(Runtime& rt, const std::string& id, history::UseKind kind, Direction direction,
                 std::uint64_t bytes) {
  const bool published = update(rt, Write::Publish, [&](history::Log& log) {
    if (history::Session* s = history::open_session_of(log, id)) {
      history::Use& u = history::use_entry(*s, kind);
      switch (direction) {
        case Direction::Sent: u.out += 1, u.bytes_out += bytes; break;
        case Direction::Received: u.in += 1, u.bytes_in += bytes; break;
        case Direction::Failed: u.failed += 1; break;
      }
    }
    return true;
  });
  if (!published) note_change(rt);
}

void clear_connection_history(Runtime& rt) {
  update(rt, Write::Save, [](history::Log& log) {
    std::erase_if(log.sessions, [](const history::Session& s) { return s.ended_as.has_value(); });
    return true;
  });
}

}  // namespace sk::runtime::connection_history
