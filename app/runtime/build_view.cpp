#include "app/runtime/build_view.h"

#include <set>

#include "app/runtime/features.h"
#include "core/base/version.h"
#include "core/engine/engine.h"
#include "core/net/rows/rows.h"
#include "core/net/trust/trust.h"

namespace sk::core {

namespace {

ui::Nudge view_nudge(const engine::Nudge& n) {
  ui::Nudge out;
  out.id = n.id;
  out.name = n.name;
  out.count = n.count;
  if (n.side < 4) out.side = static_cast<Direction>(n.side);
  out.progress = n.progress;
  out.ready = n.ready;
  return out;
}

void copy_engine(runtime::Runtime& rt, ui::Engine& out) {
  std::lock_guard lock(rt.engine_mu);
  const engine::EngineState& e = rt.engine;
  out.peers = e.peers;
  out.known = e.known;
  out.local = e.local;
  if (e.mode.is_local()) out.mode = ui::mode::Local{};
  else out.mode = ui::mode::Remote{e.mode.target, e.mode.pos};
  out.controlled_by = e.controlled_by;
  out.locked = e.locked;
  for (const auto& [device, offset] : engine::placed_devices(e)) out.placed.push_back(ui::Placed{*device, offset});
  if (e.nudge) out.nudge = view_nudge(*e.nudge);
  out.recorded.reset();
}

template <typename C>
std::set<std::string> ordered(const C& ids) {
  return std::set<std::string>(ids.begin(), ids.end());
}

// The rows read the published status from the view's own snapshot, so the status
// lock is not held while they are built; the paired table is a copy as well, so no
// two of the core's locks are ever held together here.
std::vector<ui::Row> collect_rows(runtime::Runtime& rt, const ui::View& v,
                                  const std::optional<std::string>& legacy_id,
                                  const std::map<std::string, std::uint64_t>& last_seen) {
  const net::PairedMap paired = rt.shared_paired ? rt.shared_paired->copy() : net::PairedMap{};
  std::set<std::string> asked, not_paired, on_account;
  std::map<std::string, net::Mismatch> mismatches;
  if (rt.net) {
    asked = ordered(net::copy_outgoing_asks(*rt.net));
    not_paired = ordered(net::copy_not_paired_set(*rt.net));
    mismatches = net::copy_mismatches(*rt.net);
    on_account = ordered(net::copy_account_computers(*rt.net));
  }
  const std::string version = kAppVersion;
  const rows::RowSources sources{
      .own_id = v.engine.local.id,
      .legacy_id = legacy_id,
      .paired = paired,
      .known = v.engine.known,
      .peers = v.engine.peers,
      .discovered = v.status.discovered,
      .asked = asked,
      .pair_requests = v.status.pair_requests,
      .last_seen = last_seen,
      .auth_failures = v.status.auth_failures,
      .not_paired = not_paired,
      .connected = v.status.connected,
      .program_version = version,
      .mismatches = mismatches,
      .account_versions = v.status.account_versions,
      .on_account = on_account,
  };
  return rows::build_rows(sources);
}

}  // namespace

ui::View build_view(runtime::Runtime& rt) {
  ui::View v;
  copy_engine(rt, v.engine);
  v.status = runtime::snapshot_view(rt);
  std::optional<std::string> legacy_id;
  std::map<std::string, std::uint64_t> last_seen;
  {
    std::lock_guard lock(rt.config_mu);
    v.config = ui::clone_config(rt.config);
    legacy_id = rt.config.legacy_device_id;
    last_seen = rt.config.last_seen;
  }
  v.rows = collect_rows(rt, v, legacy_id, last_seen);
  if (rt.shared_blocked) {
    rt.shared_blocked->read([&](const TextSet& ids) { v.blocked.assign(ids.begin(), ids.end()); });
  }
  v.account = runtime::account_sync::view_account(rt);
  v.facts = rt.facts;
  {
    std::lock_guard lock(rt.crossing_mu);
    v.watch_dragging = !rt.features.picture_drive.held.empty();
  }
  if (rt.platform) {
    if (auto c = rt.platform->cursor_position()) v.cursor = Point{c->x, c->y};
  }
  return v;
}

}  // namespace sk::core
