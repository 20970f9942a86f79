#pragma once
// Folders of one test's own: config, cache and received files all under one folder,
// as SKERRIVALE_CONFIG_DIR would put them, without touching the process's environment.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "app/runtime/runtime.h"
#include "core/base/clock.h"
#include "core/config/files/files.h"
#include "core/config/folders/folders.h"
#include "core/config/files/test_dir.h"
#include "core/kit/watch.h"
#include "core/kit/channel.h"
#include "platform/api/base.h"

namespace sk::runtime::testing {

class FoldersIn final : public config::FolderSource {
 public:
  explicit FoldersIn(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::optional<std::string> env(const char* name) const override {
    if (std::string(name) == "SKERRIVALE_CONFIG_DIR") return fsutil::path_text(dir_);
    return std::nullopt;
  }
  std::optional<config::Path> user_config_dir() const override { return std::nullopt; }
  std::optional<config::Path> user_cache_dir() const override { return std::nullopt; }
  std::optional<config::Path> user_download_dir() const override { return std::nullopt; }

 private:
  std::filesystem::path dir_;
};

// Neither the environment nor the system names a folder: no settings, cache or received files.
class NoFolders final : public config::FolderSource {
 public:
  std::optional<std::string> env(const char*) const override { return std::nullopt; }
  std::optional<config::Path> user_config_dir() const override { return std::nullopt; }
  std::optional<config::Path> user_cache_dir() const override { return std::nullopt; }
  std::optional<config::Path> user_download_dir() const override { return std::nullopt; }
};

// Polls for what another thread brings about, up to the limit.
template <typename F>
bool eventually(F&& f, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return f();
}

// Whether the runtime's loop has set its peers' input lane. Input delivered before that goes the
// loop's general way and can be handled after input delivered later; the program's sessions only
// start after it, a test's own wire or endpoint may not.
inline bool input_lane_up(Runtime& rt) {
  return eventually([&] { return rt.net->input_lane.load() != nullptr; }, std::chrono::seconds(10));
}

// A runtime set up as the program sets it up (its own abilities, the system clock), with
// folders of its own and its loop not started; the test may drop it.
struct ProgramRig {
  sk::testing::TempDir dir;
  FoldersIn folders{dir.path()};
  RuntimePtr rt;

  explicit ProgramRig(Config c = {}) {
    Setup s;
    s.folders = &folders;
    s.start_thread = false;
    s.start_endpoint = false;
    rt = new_runtime(std::move(c), nullptr, true, s);
  }
};

// One runtime with folders of its own, on a manual clock, with its loop not started.
struct Rig {
  sk::testing::TempDir dir;
  FoldersIn folders{dir.path()};
  ManualClock clock;
  RuntimePtr rt;

  explicit Rig(PlatformPtr platform = nullptr, Config c = {}, bool windowed = false) {
    c.device_name = "Here";
    Setup s;
    s.folders = &folders;
    s.clock = &clock;
    s.start_thread = false;
    s.start_endpoint = false;
    // The rules behind each announced ability are tested here; the build decides which hold.
    s.abilities = Abilities{true, true, true};
    s.wake_info = [] { return std::vector<Wake>{}; };
    rt = new_runtime(std::move(c), std::move(platform), windowed, s);
    // No wake-up packet leaves a test: the wake lists it was asked to send are kept.
    rt->features.wake_sender = [this](const std::vector<Wake>& w) -> Result<std::size_t> {
      std::lock_guard lock(woken_mu);
      woken.push_back(w);
      return w.size() * 4;
    };
    // Nor does a test put a curtain over the machine's screens or lock its session.
    rt->features.overlay_curtain = [this](std::optional<std::string> names) {
      std::lock_guard lock(woken_mu);
      curtain = std::move(names);
      curtain_changes += 1;
    };
    rt->features.overlay_renew = [this] {
      std::lock_guard lock(woken_mu);
      renewals += 1;
    };
    rt->features.overlay_curtain_up = [this] {
      std::lock_guard lock(woken_mu);
      return curtain.has_value();
    };
    rt->features.lock_computer = [this] {
      std::lock_guard lock(woken_mu);
      locks += 1;
    };
  }
  ~Rig() { set_window_waker(*rt, nullptr); }
  std::size_t wake_sends() {
    std::lock_guard lock(woken_mu);
    return woken.size();
  }
  std::mutex woken_mu;
  std::vector<std::vector<Wake>> woken;  // guarded by woken_mu
  std::optional<std::string> curtain;    // guarded by woken_mu
  int curtain_changes = 0, renewals = 0, locks = 0;  // guarded by woken_mu
};

inline DeviceInfo peer(std::string id, std::string name) {
  DeviceInfo d;
  d.id = std::move(id);
  d.name = std::move(name);
  Monitor m;
  m.name = "m";
  m.rect = RawRect{0, 0, 1920, 1080};
  m.primary = true;
  d.monitors = {m};
  d.accepts_input = true;
  return d;
}

inline net::event::Connected connected(DeviceInfo d, std::uint64_t serial) {
  net::event::Connected c;
  c.device = std::move(d);
  c.link.rtt_ms = 1;
  c.link.direct = true;
  c.serial = serial;
  return c;
}

inline void trust(Runtime& rt, const std::string& id, const std::string& name) {
  rt.shared_paired->write([&](net::PairedMap& m) { m[id] = Paired{name}; });
}

// A session for the computer whose queued messages the test reads.
inline kit::Receiver<protocol::Message> session_for(Runtime& rt, const std::string& id) {
  auto [out_tx, out_rx] = kit::Channel<protocol::Message>::unbounded();
  auto [blob_tx, blob_rx] = kit::Channel<net::BulkChunk>::unbounded();
  auto [video_tx, video_rx] = kit::Channel<net::VideoItem>::unbounded();
  auto [end_tx, end_rx] = kit::Watch<bool>::make(false);
  net::register_session(*rt.net, id, std::move(out_tx), std::move(blob_tx), std::move(video_tx), {},
                        std::move(end_tx), true, net::Link{1, true, std::nullopt, false}, false);
  return std::move(out_rx);
}

// Everything queued so far.
// Commands the loop would have carried out, taken from the parked channel, by name.
inline std::vector<std::string> posted_commands(Runtime& rt) {
  std::vector<std::string> out;
  std::lock_guard lock(rt.start_mu);
  while (auto c = rt.parked_commands->try_recv()) out.emplace_back(command_name(*c.item));
  return out;
}

inline std::vector<protocol::Message> drain(kit::Receiver<protocol::Message>& rx) {
  std::vector<protocol::Message> out;
  while (auto m = rx.try_recv()) out.push_back(std::move(*m.item));
  return out;
}

// A platform without screens or input; tests override what they look at.
class StubPlatform : public platform::PlatformBase {
 public:
  StubPlatform() : PlatformBase(std::make_shared<platform::CallbackSlots>()) {}
  std::vector<Monitor> monitors() override { return {}; }
  std::optional<CursorPoint> cursor_position() override { return std::nullopt; }
  void warp_cursor(double, double) override {}
  void set_pointer_away(bool) override {}
  void set_hide_cursor(bool) override {}
  void set_keys_away(bool) override {}
  void set_pointer_frozen(bool) override {}

 protected:
  Result<void> start_hooks() override { return {}; }
  std::optional<std::int64_t> effective_dpi_near(const Monitor&) override { return std::nullopt; }
};

// A platform that records what the runtime tells the person, with the desk and the
// application in front set by the test.
class RecordingPlatform final : public StubPlatform {
 public:
  void show_notification(std::string_view tag, std::string_view, std::string_view text,
                         std::optional<std::vector<std::uint8_t>>) override {
    std::lock_guard lock(mu);
    shown.emplace_back(tag, text);
  }
  void withdraw_notifications(std::vector<std::string> ids) override {
    std::lock_guard lock(mu);
    withdrawn.insert(withdrawn.end(), ids.begin(), ids.end());
  }
  std::vector<std::string> withdrawn_ids() {
    std::lock_guard lock(mu);
    return withdrawn;
  }
  void write_event_log(std::string_view text) override {
    std::lock_guard lock(mu);
    event_log.emplace_back(text);
  }
  std::uint8_t service_link_state() override { return desk.load(); }
  std::optional<std::string> front_app_id() override {
    std::lock_guard lock(mu);
    return front_app;
  }
  std::vector<std::pair<std::string, std::string>> notices() {
    std::lock_guard lock(mu);
    return shown;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mu);
    return event_log;
  }
  void set_front_app(std::optional<std::string> app) {
    std::lock_guard lock(mu);
    front_app = std::move(app);
  }

  std::atomic<std::uint8_t> desk{kDeskUnknown};

 private:
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> shown;
  std::vector<std::string> event_log;
  std::vector<std::string> withdrawn;
  std::optional<std::string> front_app;
};

}  // namespace sk::runtime::testing
