// A settings file that could not be read at start and reads now is taken on without
// a restart: what this run learned is folded in first, then the file is merged and
// its differences applied as a change made in the window would be.

#include "app/runtime/runtime.h"

#include "app/runtime/features.h"
#include "core/base/log.h"
#include "core/config/store.h"

namespace sk::runtime {

void reload_config(Runtime& rt) {
  if (!rt.key_is_persistent) return;
  auto dir = config::config_dir(*rt.folders);
  if (!dir) return;
  auto incoming = config::reread_config_file(*dir);
  if (!incoming) return;
  log::info(kTarget, "the config that could not be read at start reads now; taking it on");

  Layout layout;
  std::map<std::string, DeviceInfo> known;
  {
    std::lock_guard lock(rt.engine_mu);
    layout = rt.engine.layout;
    known = rt.engine.known;
  }
  // What this run learned goes in first; the file is merged over it, and the difference
  // is applied as any change of the settings is.
  save_and_apply_settings(rt, [&](Config& c) {
    c.layout = std::move(layout);
    c.known_devices = std::move(known);
    c.paired = rt.shared_paired->copy();
    c.blocked = rt.shared_blocked->copy();
    rt.net->trust.with([&](const net::ForgettingTables& t) {
      c.forgotten = t.forgotten;
      c.forgotten_here = t.forgotten_here;
      c.forgotten_notes = t.forgotten_notes;
    });
    config::merge_reread_config_in(c, std::move(*incoming), *dir);
    rt.shared_paired->write([&](net::PairedMap& m) { m = c.paired; });
    rt.shared_blocked->write([&](TextSet& blocked) { blocked = c.blocked; });
  });

  // The trust tables and the arrangement as the merged settings have them.
  Config copy;
  {
    std::lock_guard lock(rt.config_mu);
    copy = config::clone_config(rt.config).config;
  }
  load_forgetting_tables(*rt.net, copy);
  layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) {
    ev = engine::apply_positions(s, copy.layout.positions);
    for (auto& [id, d] : copy.known_devices) s.known.emplace(id, d);
  });
}

}  // namespace sk::runtime
