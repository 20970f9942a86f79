// The runtime's side of the updater: the idle install and the quit for the installer.

#include "app/runtime/updates/updating.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "app/runtime/clipboard/clipboard.h"
#include "app/runtime/features.h"
#include "app/runtime/runtime.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/thread.h"
#include "core/base/version.h"
#include "core/config/folders.h"
#include "core/update/manifest.h"
#include "core/kit/select.h"
#include "core/kit/time.h"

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

// The offer SKERRIVALE_UPDATE_DEMO asks for, when it does.
std::optional<update::state::Found> demo_offer() {
  const char* v = std::getenv("SKERRIVALE_UPDATE_DEMO");
  if (!v || !text::is_valid_utf8(v)) return std::nullopt;
  update::Available a{v, std::string(update::kDownloadPage), {}};
  return update::state::Found{std::move(a), update::is_portable_copy(), update::can_update_here()};
}

// The version an earlier run started installing, kept only while it is newer than this one.
std::optional<std::string> read_attempted() {
  auto folder = config::config_dir();
  if (!folder) return std::nullopt;
  const std::filesystem::path file = *folder / "update-attempt";
  std::ifstream in(file, std::ios::binary);
  std::string text;
  if (in) {
    char buf[256];
    in.read(buf, sizeof buf);  // a version is short; junk past that is not one
    text.assign(buf, static_cast<std::size_t>(in.gcount()));
  }
  const std::string version(text::trim_white_space(text));
  if (update::is_newer_version(kAppVersion, version)) {
    log::warn(kUpdatesTarget, "the update to {} was started and this is still {}: it did not install", version,
              kAppVersion);
    return version;
  }
  std::error_code ec;
  std::filesystem::remove(file, ec);
  return std::nullopt;
}

void updates_thread(const UpdaterPtr& u, Clock& clock) {
  asio::io_context ctx(1);
  asio::co_spawn(ctx, update_check_task(u, clock), asio::detached);
  ctx.run();
}

}  // namespace

void start_updater(Runtime& rt, update::StartMode mode) {
  if (updater_of(rt)) {
    log::warn(kUpdatingTarget, "the updater was asked to start twice; it is already running");
    return;
  }
  auto u = std::make_shared<Updater>();
  if (auto demo = demo_offer()) u->state = std::move(*demo);
  if (auto cache = config::cache_dir()) u->download_folder = *cache / "Skerrivale-update";
  u->attempted = read_attempted();
  u->start_mode = std::move(mode);
  u->on_change = [weak = rt.weak_from_this()] { quit_for_update(weak); };
  // The thread is never stopped, so it keeps the process's own clock rather than
  // one that may go with the runtime.
  auto t = Thread::spawn("updates", [u] { updates_thread(u, system_clock()); });
  if (t) t->detach();
  else log::warn(kUpdatesTarget, "no thread for update checks ({}); this build will not notice releases", t.error().to_string());
  {
    std::lock_guard lock(rt.config_mu);
    u->auto_install.store(rt.config.install_updates);
  }
  std::lock_guard lock(rt.updater_mu);
  if (!rt.updater) rt.updater = std::move(u);
}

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

asio::awaitable<void> update_check_task(UpdaterPtr u, Clock& clock) {
  using namespace std::chrono_literals;
  // The ticket is taken before the deadline is looked at, so no ask is missed.
  auto wait = [&](Duration d) -> asio::awaitable<void> {
    auto ticket = u->look_now.ticket();
    auto due = kit::Deadline::after(clock, d);
    co_await kit::select(due, ticket);
    // An ask that came with the deadline is served by the check that follows.
    (void)ticket.try_take();
  };
  co_await wait(30s);
  for (;;) {
    if (!u->busy.load() && u->check) u->check(*u, u->generation.load());
    co_await wait(21600s);
  }
}

void spawn_install_thread(const UpdaterPtr& u, update::Available offer, std::optional<std::string> file) {
  if (u->busy.exchange(true)) return;
  u->generation.fetch_add(1);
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
