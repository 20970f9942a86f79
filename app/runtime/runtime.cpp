#include "app/runtime/runtime.h"
#include "app/runtime/screens/driven.h"

#include "app/runtime/routing/routing.h"

#include "app/runtime/clipboard/clipboard.h"
#include "app/runtime/history/history.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "core/base/log.h"
#include "core/base/thread.h"
#include "core/base/version.h"
#include "core/config/files/files.h"
#include "core/config/identity.h"
#include "core/config/rules.h"
#include "core/config/store.h"
#include "core/update/installer.h"
#include "core/wake/wake.h"
#include "platform/overlay/overlay.h"
#ifdef _WIN32
#include "platform/windows/base/helpers_win32.h"
#endif

namespace sk::runtime {

namespace {

ui::Facts read_facts(Platform* p) {
  ui::Facts f;
  if (!p) return f;
  f.os = p->os();
  // Where no program can have administrator rights, not having them says nothing.
  if (p->can_elevate()) f.elevated = p->is_elevated();
  f.permission_help = p->permission_text();
  f.driver_install = p->can_install_display_driver();
  f.system_proxy = system_proxy::system_store()->available();
  f.installer = update::installer_for_this_system();
  return f;
}

// A window offers an update as it finds one; without one the updater installs it by itself,
// which it can only where the installer may update this copy in place.
bool updates_when_asked(const Config& c, bool windowed, const Setup& s) {
  if (windowed) return true;
  if (!c.install_updates) return false;
  if (s.portable_copy ? s.portable_copy() : update::is_portable_copy()) return false;
  return !(s.update_obstacle ? s.update_obstacle() : update::can_update_here());
}

// This computer's record as it stands at start.
DeviceInfo local_device_at_start(Platform* p, const Config& c, bool windowed, const Setup& s) {
  const Abilities& can = s.abilities;
  DeviceInfo d;
  d.id = c.device_id;
  d.name = c.device_name;
  d.app_version = kAppVersion;
  d.updates_when_asked = updates_when_asked(c, windowed, s);
  bool capture = false, driver = false, decoder = false;
  if (p) {
    d.os = p->os();
    d.monitors = p->monitors();
    capture = !p->capture_support().has_value();
    driver = !p->display_driver_status_text().has_value();
    decoder = !p->probe_h264_decoder().has_value();
    d.keyboard_languages = p->keyboard_layouts();
    d.windows = p->lists_windows();
  }
  d.mirroring = c.share_screen && capture;
  d.mirrors_relayed = d.mirroring && c.mirror_relayed;
  d.extending = can.sends_screens && d.mirroring && driver;
  d.takes_screen = can.shows_screens && windowed && decoder;
  d.accepts_input = d.rich_clipboard = d.long_text = d.compact_lanes = d.laser = true;
  d.notifications = d.notification_icons = can.takes_notes;
  d.copies_folders = d.takes_files = d.resumes_files = true;
  d.shape = 1;
  // Only a curtain kept out of the picture blacks a watched screen out.
  d.privacy = d.mirroring && c.allow_blackout && overlay::process_overlay().hides_from_capture();
  d.shares_internet = c.share_internet;
  d.clipboard_off = !c.share_clipboard;
  d.wake = s.wake_info ? s.wake_info() : wake::local_wake_info();
  return d;
}

ui::Readiness readiness_of(const std::optional<std::string>& problem) {
  if (problem) return ui::capture::Unsupported{*problem};
  return ui::capture::Ready{};
}

}  // namespace

Runtime::Runtime(Config c, PlatformPtr p, bool w, Setup s)
    : platform(std::move(p)),
      windowed(w),
      start_endpoint(s.start_endpoint),
      abilities(s.abilities),
      folders(s.folders),
      clock(s.clock),
      facts(read_facts(platform.get())),
      renderer(s.renderer),
      config(std::move(c)),
      routing_tables(std::make_shared<routing::RoutingTables>()),
      clip(std::make_shared<shared_clipboard::ClipboardSharing>(s.clipboard, s.clock->system_ms())) {}

RuntimePtr new_runtime(Config config, PlatformPtr platform, bool windowed) {
  return new_runtime(std::move(config), std::move(platform), windowed, Setup{});
}

RuntimePtr new_runtime(Config config, PlatformPtr platform, bool windowed, Setup setup) {
  Platform* p = platform.get();
  // 1-3. The identity key and the id it gives.
  auto dir = config::config_dir(*setup.folders);
  std::optional<identity::IdentityKey> key;
  bool persistent = false;
  if (dir) {
    if (auto k = identity::load_or_create_secret_key(*dir)) {
      key = *k;
      persistent = true;
    } else {
      log::error(kTarget, "{}; using a key that lasts for this run only", k.error());
    }
  } else {
    log::error(kTarget, "no config directory; using a key that lasts for this run only");
  }
  if (!key) key = identity::IdentityKey::generate();
  if (config::change_device_id(config, key->id()) && persistent)
    (void)config::save_config(config, *dir, 0);

  // 4-6. This computer's record.
  DeviceInfo local = local_device_at_start(p, config, windowed, setup);

  // 8-9. The command channel and the connection state with its event channel.
  auto [commands_tx, commands_rx] = kit::Channel<RuntimeCommand>::unbounded();
  auto [events_tx, events_rx] = kit::Channel<net::NetEvent>::unbounded();

  auto rt = std::make_shared<Runtime>(Config{}, platform, windowed, setup);
  rt->key_is_persistent = persistent;
  if (setup.wake_info) rt->features.wake_info = setup.wake_info;
  // The account, from its session file; read once here.
  account::AccountOptions account_options;
  account_options.clock = setup.clock;
  rt->features.account = account::open_account(dir, std::move(account_options));
  rt->transfers.free_space = setup.free_space;
  // Received items wait in a staging root of the program's own until they are placed.
  if (auto cache = config::cache_dir(*setup.folders)) {
    start_transfers(*rt, rt, *cache / "clipboard");
  } else {
    std::error_code ec;
#ifdef _WIN32
    // The temporary folder is the user's own here.
    start_transfers(*rt, rt, std::filesystem::temp_directory_path(ec) / "skerrivale" / "clipboard");
#else
    // A shared temporary folder: a name of this user's own, so nobody else can make it first.
    start_transfers(*rt, rt,
                    std::filesystem::temp_directory_path(ec) / fmt::format("skerrivale-{}", ::getuid()) / "clipboard");
#endif
  }
  // 7. The engine.
  rt->engine = engine::new_engine(config::input_settings(config), local, config.layout, config.known_devices,
                                  *setup.clock);
  if (p) {
    auto locks = p->lock_key_state();
    rt->engine.caps_lock = locks.caps;
    rt->engine.num_lock = locks.num;
    p->set_hide_cursor(config.hide_cursor);
  }
  rt->net = net::new_net_state(key->public_key(), config.legacy_device_id, std::move(events_tx), *setup.clock);
  load_forgetting_tables(*rt->net, config);

  // 11. The shared copies the network side reads.
  rt->local_device = std::make_shared<net::Locked<DeviceInfo>>(local);
  rt->shared_paired = std::make_shared<net::Locked<net::PairedMap>>(config.paired);
  rt->shared_blocked = std::make_shared<net::Locked<TextSet>>(config.blocked);
  net::EndpointOptions opts;
  if (!config.relay_url.empty()) opts.relay_url = config.relay_url;
  opts.secret_key = key->seed();
  opts.paired = rt->shared_paired;
  opts.blocked = rt->shared_blocked;
  opts.device = rt->local_device;
  rt->tunnels.device = rt->local_device;
  rt->tunnels.share_internet->store(config.share_internet);
  rt->tunnels.open_ports->write([&](std::set<std::uint16_t>& s) { s = config.open_ports; });
  opts.tunnels = rt->tunnels;
  if (p && config.bluetooth_discovery) opts.bluetooth = p->bluetooth();
  // 10. Phones by cable: the endpoint carries their links, the service finds them.
  if (p && config.phones_by_cable) {
    if (auto service = p->cable_transport()) {
      opts.cable_transport = std::make_shared<net::Cables>();
      rt->features.cables = std::move(service);
    }
  }
  rt->start_package = StartPackage{std::move(opts), std::move(events_rx)};
  rt->commands_tx = commands_tx;

  // 12-13. The first view.
  rt->status = ui::new_status();
  // The endpoint binds with this relay for the whole run; a changed setting waits for a restart.
  rt->status.relay_setting = config.relay_url;
  if (p) {
    if (auto why = p->capture_support()) rt->status.screen_capture = ui::capture::Unsupported{*why};
    else rt->status.screen_capture = ui::capture::Ready{};
    rt->status.screen_decode = readiness_of(p->probe_h264_decoder());
    rt->status.screen_extend = readiness_of(p->display_driver_status_text());
    rt->status.permissions_ok = p->permissions_granted();
  }

  // 16.
  rt->started_ms = setup.clock->system_ms();
  rt->started_at = setup.clock->now();
  rt->wake_looked_at = rt->started_at;
  rt->config = std::move(config);

  // 18.
  connection_history::start(*rt);

  // 19. The thread and its loop.
  if (setup.start_thread) {
    auto rx = std::make_shared<kit::Receiver<RuntimeCommand>>(std::move(commands_rx));
    auto ended = std::make_shared<std::promise<void>>();
    rt->thread_ended = ended->get_future().share();
    // The thread's reference goes before it says it ended, so a stop that waited for it
    // knows the runtime is held by nothing of that thread.
    auto t = Thread::spawn(
        "skerrivale-runtime",
        [held = rt, rx, ended]() mutable {
          runtime_thread(std::move(held), std::move(*rx));
          ended->set_value();
        },
        2 * 1024 * 1024);
    if (!t) {
      log::error(kTarget, "spawn runtime thread: {}", t.error());
      std::abort();
    }
    std::lock_guard lock(rt->thread_mu);
    rt->thread = std::move(*t);
  } else {
    // A test drives the handlers itself; the receiver stays with the runtime's kit slot.
    std::lock_guard lock(rt->start_mu);
    rt->parked_commands = std::move(commands_rx);
  }

  // 20. The callbacks. The platform keeps them for the process, so they hold neither the
  // runtime nor a sender of its commands: either would keep the loop from ever ending.
  if (p) {
    const std::weak_ptr<Runtime> weak = rt;
    p->set_display_change_callback([weak] {
      if (auto r = weak.lock()) post_command(*r, command::DisplaysChanged{});
    });
    p->set_system_event_callback([weak](std::uint8_t kind) { on_system_event(weak, kind); });
    p->set_text_callback([weak](std::string app) {
      if (auto r = weak.lock()) post_command(*r, command::FrontApp{std::move(app)});
    });

    // 21. Input capture.
    if (std::getenv("SKERRIVALE_NO_CAPTURE")) {
      log::warn(kTarget, "SKERRIVALE_NO_CAPTURE set: this instance will not capture input");
    } else if (auto st = p->start_input_hooks([weak](const CapturedInput& in) {
                 // Weak, so the platform the runtime owns does not keep the runtime alive in turn.
                 auto r = weak.lock();
                 return r ? on_local_input(*r, in) : InputAnswer::Pass;
               });
               !st) {
      log::error(kTarget, "input capture unavailable: {}", st.error());
      std::lock_guard lock(rt->view_mu);
      rt->status.capture_error = st.error().to_string();
    }
  }
  return rt;
}

void mark_view_changed(Runtime& rt) {
  if (rt.view_changed.exchange(true)) return;
  std::lock_guard lock(rt.waker_mu);
  if (rt.window_waker) rt.window_waker();
}

void note_change(Runtime& rt) {
  rt.change_counter.fetch_add(1);
  mark_view_changed(rt);
}

bool clear_view_changed(Runtime& rt) { return rt.view_changed.exchange(false); }

void set_window_waker(Runtime& rt, std::function<void()> waker) {
  std::function<void()> old;
  {
    std::lock_guard lock(rt.waker_mu);
    old = std::exchange(rt.window_waker, std::move(waker));
  }
}

void post_command(Runtime& rt, RuntimeCommand c) {
  std::lock_guard lock(rt.commands_mu);
  (void)rt.commands_tx.send(std::move(c));
}

void spawn_runtime_task(Runtime& rt, std::function<void(Runtime&)> f) {
  kit::spawn_blocking([weak = rt.weak_from_this(), f = std::move(f)] {
    if (auto r = weak.lock()) f(*r);
  });
}

void offer_video_frame(Runtime& rt, VideoFramePtr frame) {
  std::lock_guard lock(rt.window_channels_mu);
  std::erase_if(rt.window_channels, [&](const kit::Sender<VideoFramePtr>& tx) {
    return tx.try_send(frame).closed();
  });
}

void add_window_channel(Runtime& rt, kit::Sender<VideoFramePtr> tx) {
  std::lock_guard lock(rt.window_channels_mu);
  rt.window_channels.push_back(std::move(tx));
  rt.pipe_windows_decode = true;
}

std::optional<Chord> take_recorded_chord(Runtime& rt) {
  // Views are built far more often than chords are recorded: the engine's lock is
  // taken only while a recording is under way or its chord waits to be taken.
  if (!rt.recording.load()) return std::nullopt;
  std::lock_guard lock(rt.engine_mu);
  std::optional<Chord> chord = std::exchange(rt.engine.recorded, std::nullopt);
  if (!rt.engine.recording) rt.recording.store(false);
  return chord;
}

std::shared_ptr<const std::string> lookup_note_icon(Runtime& rt, const std::string& name) {
  std::lock_guard lock(rt.icons_mu);
  auto it = rt.note_icons.find(name);
  return it == rt.note_icons.end() ? nullptr : it->second;
}

bool is_recording(Runtime& rt) { return rt.recording.load(); }

void update_takes_screen(Runtime& rt) {
  bool takes = false;
  if (rt.abilities.shows_screens && (rt.windowed || rt.pipe_windows.load() > 0)) {
    std::lock_guard lock(rt.view_mu);
    takes = std::holds_alternative<ui::capture::Ready>(rt.status.screen_decode);
  }
  const bool changed = rt.local_device->write([&](DeviceInfo& d) { return std::exchange(d.takes_screen, takes) != takes; });
  if (!changed) return;
  layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) { ev = engine::set_local_takes_screen(s, takes); });
}

void drop_watch_guard(Runtime& rt) {
  const bool last = rt.pipe_windows.fetch_sub(1) == 1;
  update_takes_screen(rt);
  if (last && watching::end_watch_session(rt, "The window showing it was closed.")) driven::republish(rt);
}

void shutdown(Runtime& rt) {
  if (rt.shut_down.exchange(true)) return;
  connection_history::end_run(rt, rt.quitting_for_update.load());
  std::uint16_t port;
  {
    std::lock_guard lock(rt.config_mu);
    port = rt.config.proxy_port;
  }
  routing::drop_routes(rt);
  auto store = rt.routing_tables->system_proxy();
  if (!system_proxy::read_proxy_setting(*store, port)) return;
  if (auto r = system_proxy::restore_system_proxy(*store, port); r.ok())
    log::info(kTarget, "system proxy put back");
  else
    log::warn(kTarget, "could not put the system proxy back: {}", r.error().to_string());
}

bool stop_runtime(Runtime& rt, std::chrono::milliseconds limit) {
  shutdown(rt);
  // Dropped outside the lock: closing the channel wakes the loop.
  (void)[&] {
    std::lock_guard lock(rt.commands_mu);
    return std::move(rt.commands_tx);
  }();
  if (!rt.thread_ended.valid()) return true;
  if (rt.thread_ended.wait_for(limit) != std::future_status::ready) return false;
  std::optional<Thread> ended;
  {
    std::lock_guard lock(rt.thread_mu);
    ended = std::exchange(rt.thread, std::nullopt);
  }
  if (ended) ended->join();
  return true;
}

std::vector<std::string> current_exe_path() {
#ifdef _WIN32
  // Windows keeps the command line as one text; the system splits it as the program's start did.
  auto own = windows::own_arguments();
  if (!own.empty()) own.erase(own.begin());
  return own;
#else
  std::vector<std::string> out;
  auto cmdline = fsutil::read_file("/proc/self/cmdline");
  if (!cmdline.ok()) return out;
  std::string_view rest = cmdline.bytes;
  bool first = true;
  while (!rest.empty()) {
    auto end = rest.find('\0');
    std::string_view arg = rest.substr(0, end);
    if (!first) out.emplace_back(arg);
    first = false;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
#endif
}

std::vector<std::string> relaunch_arguments() {
  auto args = current_exe_path();
  if (std::find(args.begin(), args.end(), "--replacing") == args.end()) args.push_back("--replacing");
  return args;
}

}  // namespace sk::runtime
