#pragma once
// The Settings page on the recorder, over a pipe handle whose requests the test reads.

#include <memory>
#include <vector>

#include "app/ipc/handle.h"
#include "app/ui/recording.h"
#include "app/pages/settings/settings.h"
#include "core/kit/channel.h"

namespace sk::ui::testing {

struct SettingsFixture {
  explicit SettingsFixture(Vec2 screen = {1000, 680}) : rec(screen) {
    auto [tx, r] = kit::Channel<ipc::Request>::unbounded();
    rx.emplace(std::move(r));
    core = core::new_pipe_core_handle(std::move(tx));
    show(Config::make_default());
  }

  // Publishes a View with these settings, as the core would.
  void show(const Config& c) { show_view([&](View& v) { v.config = clone_config(c); }); }
  void show_view(const std::function<void(View&)>& change) {
    auto cur = core::latest_view(*core);
    View v = cur ? clone_view(*cur) : core::initial_view();
    change(v);
    core::publish_view(*core, std::make_shared<const View>(std::move(v)));
  }
  const View& view() { return *core::latest_view(*core); }

  void frame() {
    rec.frame([&](Ui& ui) { settings_page(ui, *core, st, services, now_ms); });
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }

  // The first text field with this hint; null when none.
  const ItemRecord* field(std::string_view hint) {
    for (const auto& it : rec.items())
      if (it.kind == ItemKind::Field && it.hover_text == hint) return &it;
    return nullptr;
  }
  // A click into the field with this hint, then a frame: the keyboard is in it.
  bool focus(std::string_view hint) {
    const ItemRecord* f = field(hint);
    if (!f) return false;
    press_at(f->rect.center());
    return true;
  }
  // A click on bare page, then a frame: the field left.
  void click_away() { press_at({1, 1}); }
  void press_at(Vec2 at) {
    rec.input().pointer = at;
    rec.input().primary_pressed = true;
    frame();
  }

  // Everything sent since the last call.
  std::vector<ipc::Request> sent() {
    std::vector<ipc::Request> out;
    while (auto r = rx->try_recv()) out.push_back(std::move(*r.item));
    return out;
  }
  template <typename T>
  std::vector<T> sent_of() {
    std::vector<T> out;
    for (auto& r : sent())
      if (auto* x = std::get_if<T>(&r)) out.push_back(std::move(*x));
    return out;
  }

  Recorder rec;
  std::optional<kit::Receiver<ipc::Request>> rx;
  core::CoreHandlePtr core;
  SettingsState st;
  SettingsServices services{.relaunch_arguments = {"skerrivale", "--replacing"}};
  std::uint64_t now_ms = 1'800'000'000'000;
};

// Every member of the two records equal but the one the lambda names.
inline Config with(const Config& c, const std::function<void(Config&)>& f) {
  Config n = c;
  f(n);
  return n;
}

}  // namespace sk::ui::testing
