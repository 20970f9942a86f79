// Forgetting a computer here or everywhere, through the account when it lists
// the computer, and taking a forgetting back.

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"

#include "core/net/trust/trust.h"

namespace sk::runtime {

void load_forgetting_tables(net::NetState& net, const Config& c) {
  net::load_forgotten(net, c.forgotten);
  net::load_forgotten_here(net, c.forgotten_here);
  net::load_forgotten_notes(net, c.forgotten_notes);
}

void unpair(Runtime& rt, const std::string& id, bool everywhere) {
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.action_error.reset();
  }
  if (!everywhere || !account_sync::signed_in(rt)) {
    forget_peer(rt, id, everywhere);
    return;
  }
  bool via_account = net::is_on_account(*rt.net, id);
  if (!via_account) {
    rt.shared_paired->read([&](const net::PairedMap& m) {
      auto it = m.find(id);
      via_account = it != m.end() && it->second.via_account;
    });
  }
  if (!via_account) {
    forget_peer(rt, id, true);
    return;
  }
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.removing.insert(id);
  }
  post_command(rt, command::TakeOffAccount{id});
  note_change(rt);
}

void forget_peer(Runtime& rt, const std::string& id, bool everywhere) {
  net::forget_computer(*rt.net, *rt.shared_paired, id, everywhere);
  save_and_apply_settings(rt, [&](Config& c) { c.last_seen.erase(id); });
  update_pairing(rt);
  layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) { ev = engine::forget_peer(s, id); });
  note_change(rt);
}

void undo_forgetting(Runtime& rt, const std::string& id) {
  // The others learn of it through the account as well.
  if (net::undo_forgetting(*rt.net, *rt.shared_paired, id)) account_sync::check_in_now(rt);
}

}  // namespace sk::runtime
