// The person's account as a source of trust: its list of computers replaces the ones held
// through it.

#include "core/base/log.h"
#include "core/config/identity.h"
#include "core/net/ids.h"
#include "core/net/trust/trust.h"

namespace sk::net {

namespace {
constexpr std::string_view kTarget = "skerrivale_core::net";
}  // namespace

AccountEntries usable_account_entries(const AccountEntries& entries, const TextSet& blocked) {
  AccountEntries out;
  std::size_t pos = 0;
  while (auto e = account_computer_text(entries, pos, blocked)) out.push_back(std::move(*e));
  return out;
}

bool trust_group_update(NetState& net, Locked<PairedMap>& paired, const Locked<TextSet>& blocked,
                        const AccountEntries& entries) {
  const auto usable = blocked.read([&](const TextSet& b) { return usable_account_entries(entries, b); });
  IdSet listed;
  for (const auto& [id, _] : usable) listed.insert(id);
  net.account_computers.with([&](IdSet& s) { s = listed; });

  std::vector<std::string> changed, left;
  paired.write([&](PairedMap& m) {
    net.account_let_go.with([&](IdSet& let_go) {
      for (const auto& [id, entry] : usable) {
        if (id == net.own_id || id == net.legacy_id) continue;
        let_go.erase(id);
        auto it = m.find(id);
        if (it == m.end()) {
          m.emplace(id, entry);
          changed.push_back(id);
        } else if (it->second.via_account) {
          if (!(it->second == entry)) {
            it->second = entry;
            changed.push_back(id);
          }
        } else {
          // Let in by a person: only the account's name and relay are taken on. Introduced by a
          // vouch: held through the account from now on.
          Paired updated = it->second;
          updated.name = entry.name;
          updated.relay = entry.relay;
          updated.via_account = it->second.introduced;
          if (!(updated == it->second)) {
            it->second = std::move(updated);
            changed.push_back(id);
          }
        }
      }
      for (auto it = m.begin(); it != m.end();) {
        if (it->second.via_account && !listed.count(it->first)) {
          left.push_back(it->first);
          it = m.erase(it);
        } else {
          ++it;
        }
      }
      for (const auto& id : left) let_go.insert(id);
    });
  });
  for (const auto& id : changed) {
    auto now = paired.read([&](const PairedMap& m) -> std::optional<Paired> {
      auto it = m.find(id);
      return it == m.end() ? std::nullopt : std::optional(it->second);
    });
    if (now) post(net, event::Paired{id, *now});
  }
  for (const auto& id : left) {
    log::info(kTarget, "{} left the account; dropping it", identity::short_id(id));
    withdraw_questions(net, id);
    let_go_of(net, id);
  }
  if (!changed.empty()) notify_roster_change(net);
  return !changed.empty() || !left.empty();
}

}  // namespace sk::net
