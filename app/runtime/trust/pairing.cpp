// Pairing requests and answers, and taking the trust tables into the settings.

#include "app/runtime/runtime.h"

#include "core/base/log.h"
#include "core/net/trust/trust.h"
#include "app/runtime/features.h"
#include "core/config/config.h"

namespace sk::runtime {

namespace {
void drop_refusal(Runtime& rt, const std::string& id) {
  std::lock_guard lock(rt.view_mu);
  rt.status.auth_failures.erase(id);
}
}  // namespace

void request_pairing(Runtime& rt, const std::string& id) {
  drop_refusal(rt, id);
  net::start_ask(*rt.net, id);
  note_change(rt);
}

void answer_request(Runtime& rt, const std::string& id, net::LetInAnswer answer) {
  // Off the list before the answer goes out: a question the answer itself gives rise to (the
  // computer asking again at once) must not be taken off with this one.
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.pair_requests.erase(id);
  }
  net::apply_let_in_answer(*rt.net, *rt.shared_paired, *rt.shared_blocked, id, answer);
  note_change(rt);
}

void cancel_pending(Runtime& rt, const std::string& id) {
  drop_refusal(rt, id);
  net::cancel_ask(*rt.net, id);
  note_change(rt);
}

void unblock(Runtime& rt, const std::string& id) {
  net::unblock(*rt.net, *rt.shared_blocked, id);
  update_pairing(rt);
  note_change(rt);
}

void update_pairing(Runtime& rt) {
  StampedConfig copy;
  {
    // The tables are read under the settings lock: of two changes of trust at once, the one
    // that writes the settings last has also read the tables last.
    std::lock_guard lock(rt.config_mu);
    rt.config.paired = rt.shared_paired->copy();
    rt.config.blocked = rt.shared_blocked->copy();
    rt.net->trust.with([&](const net::ForgettingTables& t) {
      rt.config.forgotten = t.forgotten;
      rt.config.forgotten_here = t.forgotten_here;
      rt.config.forgotten_notes = t.forgotten_notes;
    });
    copy = config::clone_config(rt.config);
  }
  (void)save_stamped_settings(rt, copy, "skerrivale::runtime::pairing");
  std::vector<std::string> candidates;
  for (const auto& [id, _] : copy.config.forgotten) candidates.push_back(id);
  for (const auto& [id, _] : copy.config.forgotten_here) candidates.push_back(id);
  // A computer connected right now, or this one, is never taken off the layout.
  layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) {
    std::set<std::string> gone;
    for (auto& id : candidates)
      if (!s.peers.count(id) && id != s.local.id) gone.insert(id);
    const std::size_t before = s.layout.positions.size();
    std::erase_if(s.layout.positions, [&](const auto& p) { return gone.count(p.first) > 0; });
    s.forgotten_here = std::move(gone);
    if (s.layout.positions.size() != before) {
      ev.push_back(engine::EngineEvent{engine::EngineEvent::SaveLayout{}});
      ev.push_back(engine::EngineEvent{engine::EngineEvent::ViewChanged{}});
    }
  });
}

}  // namespace sk::runtime
