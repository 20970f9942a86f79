// Pairing requests and answers, and taking the trust tables into the settings.

#include "app/runtime/runtime.h"

#include "core/base/log.h"
#include "core/net/trust.h"

namespace sk::runtime {

// Thin steps between the window's pairing actions and the net layer: each action changes net
// state, then calls note_change. unblock also runs update_pairing, which compares the live paired,
// blocked and forgetting tables with rt.config and saves only on a difference.
void request_pairing(Runtime& rt, const std::string& id) {
  net::start_ask(*rt.net, id);
  note_change(rt);
}

void answer_request(Runtime& rt, const std::string& id, net::LetInAnswer answer) {
  net::apply_let_in_answer(*rt.net, *rt.shared_paired, *rt.shared_blocked, id, answer);
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.pair_requests.erase(id);
  }
  note_change(rt);
}

void cancel_pending(Runtime& rt, const std::string& id) {
  net::cancel_ask(*rt.net, id);
  note_change(rt);
}

void unblock(Runtime& rt, const std::string& id) {
  net::unblock(*rt.net, *rt.shared_blocked, id);
  update_pairing(rt);
  note_change(rt);
}

void update_pairing(Runtime& rt) {
  auto paired = rt.shared_paired->copy();
  auto blocked = rt.shared_blocked->copy();
  // The callback returns the tables by value, so the three forgetting tables come from one call
  // and can be moved from below.
  auto trust = rt.net->trust.with([](const net::ForgettingTables& t) { return t; });
  bool changed;
  {
    std::lock_guard lock(rt.config_mu);
    // Compared and replaced under one hold of config_mu, so no other holder sees some tables new
    // and others old.
    changed = rt.config.paired != paired || rt.config.blocked != blocked || rt.config.forgotten != trust.forgotten ||
              rt.config.forgotten_here != trust.forgotten_here || rt.config.forgotten_notes != trust.forgotten_notes;
    if (changed) {
      rt.config.paired = std::move(paired);
      rt.config.blocked = std::move(blocked);
      rt.config.forgotten = std::move(trust.forgotten);
      rt.config.forgotten_here = std::move(trust.forgotten_here);
      rt.config.forgotten_notes = std::move(trust.forgotten_notes);
    }
  }
  // Saved after config_mu is released.
  if (changed) (void)save_settings(rt);
}

}  // namespace sk::runtime
