#include "app/runtime/build_view.h"

#include "core/base/version.h"

namespace sk::core {

namespace {

DeviceInfo local_device(runtime::Runtime& rt, const Config& config) {
  DeviceInfo d;
  d.id = config.device_id;
  d.name = config.device_name;
  d.app_version = kAppVersion;
  if (rt.platform) {
    d.os = rt.platform->os();
    d.monitors = rt.platform->monitors();
    d.keyboard_languages = rt.platform->keyboard_layouts();
  }
  return d;
}

}  // namespace

ui::View build_view(runtime::Runtime& rt) {
  ui::View v;
  v.status = runtime::snapshot_view(rt);
  {
    std::lock_guard lock(rt.config_mu);
    v.config = ui::clone_config(rt.config);
  }
  v.engine.local = local_device(rt, v.config);
  {
    // Where the pointer is and who drives whom, as the engine has it now.
    std::lock_guard lock(rt.engine_mu);
    const engine::EngineState& e = rt.engine;
    v.engine.peers = e.peers;
    v.engine.known = e.known;
    v.engine.controlled_by = e.controlled_by;
    if (e.mode.is_local()) v.engine.mode = ui::mode::Local{};
    else v.engine.mode = ui::mode::Remote{e.mode.target, e.mode.pos};
  }
  v.facts = rt.facts;
  if (rt.platform) {
    if (auto c = rt.platform->cursor_position()) v.cursor = Point{c->x, c->y};
  }
  return v;
}

}  // namespace sk::core
