#pragma once
// The window application object for tests: an App over an in-memory link to a
// core that is only a View and a channel of requests, drawn on the recording
// backend a frame at a time.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "app/ui/recording.h"
#include "app/window/app.h"
#include "app/window/test_views.h"
#include "core/kit/channel.h"

namespace sk::window::testing {

// This computer beside B (id `b`), connected directly, placed, its pointer on B when asked.
inline ui::View placed_b(bool pointer_on_b) {
  ui::View v = testing::settled_view();
  v.config.paired["b"] = {};
  DeviceInfo b;
  b.id = "b";
  b.name = "B";
  b.monitors.push_back(Monitor{"M", {0, 0, 1920, 1080}, true, std::nullopt, 1.0f, std::nullopt});
  v.engine.peers["b"] = b;
  v.engine.known["b"] = b;
  v.engine.placed = {{b, {}}};
  v.status.connected["b"] = ui::Link{3, true, std::nullopt, false};
  if (pointer_on_b) v.engine.mode = ui::mode::Remote{"b", {}};
  return v;
}

struct AppTest : ::testing::Test {
  kit::Receiver<ipc::Request> rx;
  core::CoreHandlePtr core;
  std::shared_ptr<tray::FakeTrayHost::Log> tray = std::make_shared<tray::FakeTrayHost::Log>();
  std::unique_ptr<App> app;
  ui::FakeOpener* opener = nullptr;  // the App's
  ui::Recorder rec;
  double t = 0;
  std::uint64_t now_ms = 1'800'000'000'000;  // the window's wall clock
  std::vector<ipc::Request> sent;

  // `in_process`: what a window beside its core reaches of it; none: a pipe window.
  void make(const ui::View& v, InProcessPtr in_process = nullptr) {
    auto [tx, r] = kit::Channel<ipc::Request>::unbounded();
    rx = std::move(r);
    core = core::new_pipe_core_handle(std::move(tx));
    core::publish_view(*core, std::make_shared<const ui::View>(ui::clone_view(v)));
    core->has_view = true;
    AppParts parts;
    parts.tray = std::make_unique<tray::FakeTrayHost>(tray);
    auto fake_opener = std::make_unique<ui::FakeOpener>();
    opener = fake_opener.get();
    parts.opener = std::move(fake_opener);
    parts.picker = std::make_unique<ui::FakePicker>();
    parts.wall_ms = [this] { return now_ms; };
    app = std::make_unique<App>(core, std::move(in_process), std::move(parts));
  }
  // One frame of a focused 1000 x 680 window; `set` changes what the window reports.
  gui::Frame frame(const std::function<void(gui::Frame&)>& set = {}) {
    gui::Frame f;
    f.inner_size = {1000, 680};
    f.pixels_per_point = 1;
    f.time = t += 1.0 / 60;
    f.focused = true;
    if (set) set(f);
    rec.frame([&](ui::Ui& ui) { app->frame(ui, f); });
    while (auto r = rx.try_recv()) sent.push_back(std::move(*r.item));
    return f;
  }
  // B asks this computer, as its driver or not yet, to be a new screen for it.
  void b_asks_for_a_screen(ui::View& v, bool driving) {
    v.status.driver_asks = 1;
    v.status.driver_asked = "b";
    if (driving) v.status.driver = "b";
    core::publish_view(*core, std::make_shared<const ui::View>(ui::clone_view(v)));
  }
  template <typename T>
  std::vector<const T*> sent_of() {
    std::vector<const T*> out;
    for (const auto& r : sent)
      if (auto* x = std::get_if<T>(&r)) out.push_back(x);
    return out;
  }
};

}  // namespace sk::window::testing
