// Forgetting a computer here or everywhere, through the account when it lists
// the computer, and taking a forgetting back.

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"

#include "core/base/log.h"
#include "core/config/identity.h"
#include "core/net/trust.h"

namespace sk::runtime {

namespace {

constexpr const char* kPairing = "skerrivale::runtime::pairing";

// The trust group's side of a forgetting, until the trust group carries it itself:
// out of the paired table and the asks, remembered as forgotten, and the others told.
void forget_in_trust_group(Runtime& rt, const std::string& id, bool everywhere) {
  std::optional<std::string> name;
  bool was_paired = false;
  rt.shared_paired->write([&](net::PairedMap& m) {
    if (auto it = m.find(id); it != m.end()) {
      name = it->second.name;
      m.erase(it);
      was_paired = true;
    }
  });
  if (!was_paired) {
    net::end_session(*rt.net, id);
    return;
  }
  net::cancel_ask(*rt.net, id);
  (void)net::remember_forgotten(*rt.net, id, rt.clock->system_ms(),
                                everywhere ? net::ForgetReach::Everywhere : net::ForgetReach::Here, name,
                                std::nullopt);
  if (everywhere) net::send_to_all(*rt.net, protocol::Message(protocol::Message::Unpaired{id}));
  else net::end_session(*rt.net, id);
}

bool signed_in(Runtime& rt) {
  std::lock_guard lock(rt.features.account.mu);
  return rt.features.account.signed_in;
}

}  // namespace

void unpair(Runtime& rt, const std::string& id, bool everywhere) {
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.action_error.reset();
  }
  if (!everywhere || !signed_in(rt)) {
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
  forget_in_trust_group(rt, id, everywhere);
  save_and_apply_settings(rt, [&](Config& c) { c.last_seen.erase(id); });
  update_pairing(rt);
  layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) { ev = engine::forget_peer(s, id); });
}

void undo_forgetting(Runtime& rt, const std::string& id) {
  if (is_trusted_peer(rt, id)) return;
  const bool forgotten = rt.net->trust.with([&](const net::ForgettingTables& t) {
    return t.forgotten.count(id) > 0 || t.forgotten_here.count(id) > 0;
  });
  if (!forgotten) return;
  net::clear_forgetting(*rt.net, id);
  log::info(kPairing, "taking back the forgetting of {}", identity::short_id(id));
  net::post(*rt.net, net::event::TrustChanged{id});
  account_sync::check_in_now(rt);
}

}  // namespace sk::runtime
