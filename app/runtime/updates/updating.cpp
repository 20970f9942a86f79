// The runtime's side of the updater: the idle install and the quit for the installer.

#include "app/runtime/updates/updating.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include <unistd.h>

#include "app/runtime/clipboard/clipboard.h"
#include "app/runtime/features.h"
#include "app/runtime/runtime.h"
#include "core/base/log.h"
#include "core/base/thread.h"

namespace sk::runtime::updating {

namespace {

// The runtime's threads keep running to the end, so the process leaves without
// running static destructors under them.
[[noreturn]] void leave(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

void end_process(Updater& u, int code) {
  if (u.exit_process) u.exit_process(code);
  else leave(code);
}

void quit_thread_body(const RuntimePtr& rt, const UpdaterPtr& u) {
  const Instant start = rt->clock->now();
  // Windows attached over the pipe get a moment to see the quit and close.
  while (rt->pipe_windows.load() != 0) {
    const Instant now = rt->clock->now();
    if (now >= start && now - start >= std::chrono::seconds(3)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  shutdown(*rt);
  end_process(*u, 0);
}

}  // namespace

void attach_updater(Runtime& rt, UpdaterPtr updater) {
  updater->on_change = [weak = rt.weak_from_this()] { quit_for_update(weak); };
  std::lock_guard lock(rt.updater_mu);
  rt.updater = std::move(updater);
}

UpdaterPtr updater_of(Runtime& rt) {
  std::lock_guard lock(rt.updater_mu);
  return rt.updater;
}

update::State update_state_snapshot(Updater& u) {
  std::lock_guard lock(u.mu);
  return u.state;
}

void set_state(Updater& u, update::State s) {
  {
    std::lock_guard lock(u.mu);
    u.state = std::move(s);
  }
  if (u.on_change) u.on_change();
}

void spawn_install_thread(const UpdaterPtr& u, update::Available offer, std::optional<std::string> file) {
  if (u->busy.exchange(true)) return;
  auto t = Thread::spawn("update-install", [u, offer = std::move(offer), file = std::move(file)]() mutable {
    if (u->attempt) u->attempt(*u, std::move(offer), std::move(file));
    u->busy.store(false);
  });
  if (!t) {
    u->busy.store(false);
    set_state(*u, update::state::Failed{t.error().to_string()});
    return;
  }
  t->detach();
}

void quit_for_update(const std::weak_ptr<Runtime>& weak) {
  RuntimePtr rt = weak.lock();
  if (!rt) return;
  note_change(*rt);
  UpdaterPtr u = updater_of(*rt);
  if (!u || !u->launched.load()) return;
  // The run ends in the connection history as ended for an update, whoever shuts it down.
  rt->quitting_for_update.store(true);
  // A window of this process sees the quit in its next view and closes; main then shuts down.
  if (rt->windowed || rt->quit_started.exchange(true)) return;
  log::info(kUpdatingTarget, "quitting for the update; the installer starts Skerrivale again");
  auto t = Thread::spawn("skerrivale-update-quit", [rt, u] { quit_thread_body(rt, u); });
  if (t) {
    t->detach();
    return;
  }
  log::warn(kUpdatingTarget, "no thread to quit for the update on ({}); quitting now", t.error().to_string());
  shutdown(*rt);
  end_process(*u, 0);
}

void install_when_idle(Runtime& rt) {
  UpdaterPtr u = updater_of(rt);
  if (!u) return;
  bool install;
  {
    std::lock_guard lock(rt.config_mu);
    install = rt.config.install_updates;
  }
  u->auto_install.store(install);
  const Instant now = rt.clock->now();
  Instant since;
  {
    const bool used = is_in_use(rt) || shared_clipboard::is_paused(rt);
    std::lock_guard lock(rt.features.idle_mu);
    if (used) {
      rt.features.idle_since.reset();
      return;
    }
    if (!rt.features.idle_since) rt.features.idle_since = now;
    since = *rt.features.idle_since;
  }
  if (!install || !std::holds_alternative<update::state::Ready>(update_state_snapshot(*u))) return;
  // A clock that went back counts as not yet.
  if (now < since || std::chrono::duration_cast<std::chrono::seconds>(now - since).count() < 300) return;
  log::info(kUpdatingTarget, "installing the update downloaded earlier: nobody has used Skerrivale for a while");
  auto again = update_state_snapshot(*u);
  if (auto* ready = std::get_if<update::state::Ready>(&again))
    spawn_install_thread(u, std::move(ready->available), std::move(ready->file));
}

}  // namespace sk::runtime::updating
