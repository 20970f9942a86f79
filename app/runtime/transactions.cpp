// The layout transactions that window requests start.

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"

#include <algorithm>

#include "core/base/text.h"
#include "core/engine/layout.h"

namespace sk::runtime {

namespace {

using Op = std::function<void(engine::EngineState&, engine::Events&)>;

}  // namespace

std::map<std::string, RawOffset> row_arrangement(const engine::EngineState& s) {
  std::vector<const DeviceInfo*> list{&s.local};
  // A display that shows another computer's screen is not this computer's own: it takes
  // no room in the row.
  for (const auto& [id, d] : s.known)
    if (id != s.local.id && layout::has_own_monitors(d)) list.push_back(&d);
  struct Key {
    bool other;
    std::string name;
    const std::string* id;
  };
  std::vector<std::pair<Key, const DeviceInfo*>> keyed;
  for (const DeviceInfo* d : list) keyed.push_back({Key{d != &s.local, text::to_lower(d->name), &d->id}, d});
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first.other, a.first.name, *a.first.id) < std::tie(b.first.other, b.first.name, *b.first.id);
  });
  std::map<std::string, RawOffset> out;
  std::int32_t running = 0;
  for (const auto& [key, d] : keyed) {
    const RawRect box = layout::own_bounds(*d);
    out[d->id] = RawOffset{static_cast<std::int32_t>(static_cast<std::uint32_t>(running) - static_cast<std::uint32_t>(box.x)),
                           static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(box.y))};
    running = static_cast<std::int32_t>(static_cast<std::uint32_t>(running) + static_cast<std::uint32_t>(box.w));
  }
  return out;
}

void dismiss_nudge(Runtime& rt) {
  layout_transaction(rt, Op([](engine::EngineState& s, engine::Events& ev) { engine::take_nudge(s, ev); }));
}

void take_nudge_of(Runtime& rt, const std::string& id) {
  layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) {
    if (s.nudge && s.nudge->id == id) engine::take_nudge(s, ev);
  });
}

void send_ctrl_alt_del(Runtime& rt, const std::string& id) {
  layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) { ev = engine::send_ctrl_alt_del(s, id); });
}

void go_to_peer(Runtime& rt, const std::string& id) {
  layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) {
    ev = engine::go_to_computer(s, id, std::nullopt);
  });
}

void move_device(Runtime& rt, const std::string& id, std::int32_t x, std::int32_t y) {
  layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) { ev = engine::move_computer(s, id, x, y); });
}

void confirm_nudge(Runtime& rt, const std::string& id) {
  layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) { ev = engine::confirm_nudge(s, id); });
}

void auto_arrange(Runtime& rt) {
  layout_transaction(rt, [](engine::EngineState& s, engine::Events& ev) {
    ev = engine::apply_positions(s, row_arrangement(s));
  });
}

namespace {
void set_recording(Runtime& rt, bool on) {
  {
    std::lock_guard lock(rt.engine_mu);
    rt.engine.recording = on;
    rt.engine.recorded.reset();
  }
  rt.recording.store(on);
}
}  // namespace

void start_recording(Runtime& rt) { set_recording(rt, true); }
void cancel_recording(Runtime& rt) { set_recording(rt, false); }

}  // namespace sk::runtime
