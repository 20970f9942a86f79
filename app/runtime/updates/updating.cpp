// The runtime's side of the updater: the idle install and the quit for the installer.

#include "app/runtime/updates/updating.h"

#include <asio/co_spawn.hpp>
#include <fmt/format.h>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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
#include "core/config/files/files.h"
#include "core/config/folders/folders.h"
#include "core/update/download.h"
#include "core/update/manifest.h"
#include "platform/folders/folders.h"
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

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::string downloading_text(const update::Available& a) { return fmt::format("Downloading {}\u2026", a.version); }

// Where installers go: an elevated copy keeps them in a folder only administrators
// may write, any other copy in the user's own.
Result<std::filesystem::path> install_folder(const Updater& u) {
  SK_TRY(auto protected_folder, platform::protected_updates_folder());
  return protected_folder ? *protected_folder : u.download_folder;
}

// Why this release waits for the person's word, if it does.
std::optional<std::string> by_hand_reason(const Updater& u, const update::Available& a) {
  if (u.attempted && *u.attempted == a.version) {
    return fmt::format(
        "Skerrivale started installing {} before, and this is still {}: it did not go in, or would not stay up, so "
        "it is not trying that again by itself. Install tries now.",
        a.version, kAppVersion);
  }
  return update::can_update_here();
}

// The signed manifest's offer for this platform, when it is newer than this copy.
asio::awaitable<Result<std::optional<update::Available>>> find_offer() {
  auto client = account::account_http_client();
  const update::ManifestAddresses at = update::manifest_url(env_text("SKERRIVALE_UPDATE_MANIFEST"));
  auto fetching = update::fetch_manifest_bytes(client, at.manifest);
  Result<std::string> manifest = co_await std::move(fetching);
  if (!manifest) co_return std::move(manifest).error().wrap("fetching the manifest");
  auto fetching_sig = update::fetch_manifest_bytes(client, at.signature);
  Result<std::string> signature = co_await std::move(fetching_sig);
  if (!signature) co_return std::move(signature).error().wrap("fetching the signature");
  const auto seen = update::seen_file(at.manifest);
  auto m = update::verify_manifest(*manifest, *signature);
  if (!m) co_return m.error();
  if (auto fresh = update::remember_manifest_date(m->published, seen); !fresh) co_return fresh.error();
  if (!update::is_newer_version(kAppVersion, m->version)) co_return std::optional<update::Available>();
  auto it = m->artifacts.find(std::string(update::kPlatformKey));
  if (it == m->artifacts.end()) co_return std::optional<update::Available>();
  co_return std::optional<update::Available>(update::Available{m->version, m->notes, it->second});
}

// With busy taken: the release is fetched before anyone asks for it.
asio::awaitable<void> fetch_ahead(UpdaterPtr u, update::Available a) {
  set_state(*u, update::state::Working{downloading_text(a)});
  Result<std::filesystem::path> got = install_folder(*u);
  if (got) {
    auto downloading = update::download_installer(*got, a.artifact);
    got = co_await std::move(downloading);
  }
  if (got) {
    set_state(*u, update::state::Ready{a, fsutil::path_text(*got)});
  } else {
    log::info(kUpdatesTarget, "downloading {} ahead: {}", a.version, got.error().to_string());
    set_state(*u, update::state::Found{a, std::nullopt, std::nullopt});
  }
  u->busy.store(false);
}

void note_attempt(const std::string& version) {
  auto folder = config::config_dir();
  if (!folder) return;
  const std::filesystem::path file = *folder / "update-attempt";
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << version;
  out.close();
  if (!out) log::warn(kUpdatesTarget, "could not note the update to {}: {}", version, std::strerror(errno));
}

// A one-thread runtime for the checks or for one download; none, with the warning
// logged, when the system cannot give it.
std::unique_ptr<asio::io_context> build_runtime() {
  try {
    return std::make_unique<asio::io_context>(1);
  } catch (const std::exception& e) {
    log::warn(kUpdatesTarget, "no runtime for update checks ({})", e.what());
    return nullptr;
  }
}

// The user's temporary folder on Windows, which is the user's own there. Here /tmp
// is shared by every user, so the download goes to this user's cache folder.
std::filesystem::path default_download_folder() {
#ifdef _WIN32
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (!ec) return tmp / "Skerrivale-update";
#else
  if (auto cache = config::cache_dir()) return *cache / "Skerrivale-update";
#endif
  return {};
}

void updates_thread(const UpdaterPtr& u, Clock& clock) {
  std::unique_ptr<asio::io_context> ctx = build_runtime();
  if (!ctx) return;
  asio::co_spawn(*ctx, update_check_task(u, clock), asio::detached);
  ctx->run();
}

}  // namespace

void start_updater(Runtime& rt, update::StartMode mode) {
  if (updater_of(rt)) {
    log::warn(kUpdatingTarget, "the updater was asked to start twice; it is already running");
    return;
  }
  auto u = std::make_shared<Updater>();
  if (auto demo = demo_offer()) u->state = std::move(*demo);
  u->download_folder = default_download_folder();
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
    if (!u->busy.load()) {
      if (u->check) {
        u->check(*u, u->generation.load());
      } else {
        auto checking = check_once(u, u->generation.load());
        co_await std::move(checking);
      }
    }
    co_await wait(21600s);
  }
}

void spawn_install_thread(const UpdaterPtr& u, update::Available offer, std::optional<std::string> file) {
  if (u->busy.exchange(true)) return;
  u->generation.fetch_add(1);
  auto t = Thread::spawn("update-install", [u, offer = std::move(offer), file = std::move(file)]() mutable {
    if (u->attempt) u->attempt(*u, std::move(offer), std::move(file));
    else update_install_thread(u, std::move(offer), std::move(file));
    u->busy.store(false);
  });
  if (!t) {
    {
      std::lock_guard lock(u->mu);
      u->state = update::state::Failed{t.error().to_string()};
    }
    u->busy.store(false);
    if (u->on_change) u->on_change();
    return;
  }
  t->detach();
}

asio::awaitable<void> check_once(UpdaterPtr u, std::uint64_t generation) {
  auto finding = find_offer();
  Result<std::optional<update::Available>> offer = co_await std::move(finding);
  if (!offer) {
    log::debug(kUpdatesTarget, "update check: {}", offer.error().to_string());
    co_return;
  }
  if (!*offer) co_return;
  const update::Available a = std::move(**offer);
  const update::State now = update_state_snapshot(*u);
  if (auto* ready = std::get_if<update::state::Ready>(&now); ready && ready->available.version == a.version) co_return;
  if (!update::is_portable_copy() && !by_hand_reason(*u, a) && u->auto_install.load() && !u->busy.exchange(true)) {
    auto fetching = fetch_ahead(u, a);
    co_await std::move(fetching);
    co_return;
  }
  update::state::Found found{a, update::is_portable_copy(), by_hand_reason(*u, a)};
  bool changed = false;
  {
    std::lock_guard lock(u->mu);
    // An install that began meanwhile keeps its own news.
    if (u->generation.load() == generation) {
      u->state = std::move(found);
      changed = true;
    }
  }
  if (changed && u->on_change) u->on_change();
}

void update_install_thread(const UpdaterPtr& u, update::Available offer, std::optional<std::string> file) {
  if (!file) {
    std::unique_ptr<asio::io_context> io = build_runtime();
    if (!io) {
      set_state(*u, update::state::Failed{"Could not start the download."});
      return;
    }
    set_state(*u, update::state::Working{downloading_text(offer)});
    Result<std::filesystem::path> folder = install_folder(*u);
    if (!folder) {
      set_state(*u, update::state::Failed{folder.error().to_string()});
      return;
    }
    std::optional<Result<std::filesystem::path>> got;
    auto body = [](std::filesystem::path folder, update::Artifact artifact,
                   std::optional<Result<std::filesystem::path>>& out) -> asio::awaitable<void> {
      auto downloading = update::download_installer(std::move(folder), std::move(artifact));
      out.emplace(co_await std::move(downloading));
    };
    asio::co_spawn(*io, body(*folder, offer.artifact, got), asio::detached);
    try {
      io->run();
    } catch (const std::exception&) {
      got.reset();  // the download itself threw: nothing to go on
    }
    if (!got) {
      set_state(*u, update::state::Failed{"Could not start the download."});
      return;
    }
    if (!*got) {
      set_state(*u, update::state::Failed{got->error().to_string()});
      return;
    }
    file = fsutil::path_text(**got);
  }
  set_state(*u, update::state::Working{"Installing\u2026"});
  Result<std::optional<std::filesystem::path>> protected_folder = platform::protected_updates_folder();
  if (!protected_folder) {
    set_state(*u, update::state::Failed{protected_folder.error().to_string()});
    return;
  }
  // The file is UTF-8 text, as the state carries it to windows.
  if (auto ran = update::run_installer(fsutil::path_from_utf8(*file), offer.artifact, u->start_mode, *protected_folder);
      !ran) {
    set_state(*u, update::state::Failed{ran.error().to_string()});
    return;
  }
  note_attempt(offer.version);
  u->launched.store(true);
  if (u->on_change) u->on_change();
}

void install(const UpdaterPtr& u, update::Available offer) {
  std::optional<std::string> file;
  const update::State now = update_state_snapshot(*u);
  if (auto* ready = std::get_if<update::state::Ready>(&now); ready && ready->available.version == offer.version)
    file = ready->file;
  spawn_install_thread(u, std::move(offer), std::move(file));
}

void ask_to_update(Runtime& rt, const std::string& version) {
  UpdaterPtr u = updater_of(rt);
  if (!u) {
    log::warn(kUpdatingTarget, "asked to install {} with no updater running", version);
    return;
  }
  const update::State now = update_state_snapshot(*u);
  if (auto* ready = std::get_if<update::state::Ready>(&now); ready && ready->available.version == version) {
    install(u, ready->available);
    return;
  }
  if (auto* found = std::get_if<update::state::Found>(&now);
      found && !found->blocked && found->available.version == version) {
    install(u, found->available);
    return;
  }
  log::info(kUpdatesTarget, "asked to install {}, which is not what is on offer; nothing done", version);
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
