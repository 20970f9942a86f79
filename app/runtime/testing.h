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
#include "core/config/folders.h"
#include "core/config/test_dir.h"
#include "core/kit/watch.h"

namespace sk::runtime::testing {

class FoldersIn final : public config::FolderSource {
 public:
  explicit FoldersIn(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::optional<std::string> env(const char* name) const override {
    if (std::string(name) == "SKERRIVALE_CONFIG_DIR") return dir_.string();
    return std::nullopt;
  }
  std::optional<config::Path> user_config_dir() const override { return std::nullopt; }
  std::optional<config::Path> user_cache_dir() const override { return std::nullopt; }
  std::optional<config::Path> user_download_dir() const override { return std::nullopt; }

 private:
  std::filesystem::path dir_;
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

// One runtime with folders of its own, on a manual clock, with its loop not started.
struct Rig {
  sk::testing::TempDir dir;
  FoldersIn folders{dir.path()};
  ManualClock clock;
  RuntimePtr rt;

  explicit Rig(PlatformPtr platform = nullptr, Config c = {}) {
    c.device_name = "Here";
    Setup s;
    s.folders = &folders;
    s.clock = &clock;
    s.start_thread = false;
    s.start_endpoint = false;
    rt = new_runtime(std::move(c), std::move(platform), false, s);
  }
  ~Rig() { set_window_waker(*rt, nullptr); }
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

}  // namespace sk::runtime::testing
