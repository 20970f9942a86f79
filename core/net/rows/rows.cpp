#include "core/net/rows/rows.h"

#include <algorithm>
#include <tuple>

#include "core/base/text.h"
#include "core/config/identity.h"
#include "core/device/look_alike.h"
#include "core/history/sessions.h"
#include "core/hotkeys/pairing.h"
#include "core/net/sessions/transport.h"
#include "core/update/update.h"

namespace sk::rows {

namespace {

template <typename M>
const typename M::mapped_type* find_in(const M& m, const std::string& id) {
  auto it = m.find(id);
  return it == m.end() ? nullptr : &it->second;
}

bool blank(std::string_view s) { return text::trim_white_space(s).empty(); }

int group_of(const ui::Row& r) {
  if (r.online) return 0;
  if (r.nearby) return 1;
  if (r.pending) return 2;
  return 3;
}

}  // namespace

std::optional<ui::Row> build_row(const RowSources& s, const std::string& id) {
  if (id == s.own_id || (s.legacy_id && id == *s.legacy_id)) return std::nullopt;
  const DeviceInfo* peer = find_in(s.peers, id);
  const DeviceInfo* device = peer ? peer : find_in(s.known, id);
  const Paired* paired = find_in(s.paired, id);
  const ui::Asker* asker = nullptr;
  if (auto* a = find_in(s.pair_requests, id)) asker = &a->first;
  const ui::Discovered* heard = nullptr;
  if (auto* d = find_in(s.discovered, id)) heard = &d->first;

  ui::Row row;
  row.id = id;
  const std::string* found = nullptr;
  for (const std::string* c : {peer ? &peer->name : nullptr, paired && paired->via_account ? &paired->name : nullptr,
                               device ? &device->name : nullptr, paired ? &paired->name : nullptr,
                               asker ? &asker->name : nullptr, heard ? &heard->name : nullptr}) {
    if (c && !blank(*c)) {
      found = c;
      break;
    }
  }
  if (found) {
    row.name = std::string(text::trim_white_space(*found));
    row.named = true;
    // A newcomer named like a computer already paired is marked, so it is not taken for it.
    if (!paired && !asker) {
      const bool alike = std::any_of(s.paired.begin(), s.paired.end(), [&](const auto& kv) {
        return kv.first != id && device::same_skeleton(kv.second.name, *found);
      });
      if (alike) row.name = row.name + " (not the " + row.name + " already paired)";
    }
  } else {
    row.name = std::string(identity::short_id(id));
  }

  if (device)
    row.os_label = device->platform && !device->platform->empty() ? *device->platform
                                                                   : std::string(history::os_text(device->os));
  else if (asker)
    row.os_label = asker->os;
  if (device) row.info = *device;
  if (paired)
    row.trust = paired->via_account ? ui::Trust::ViaAccount : paired->introduced ? ui::Trust::ViaPeer : ui::Trust::ByHand;

  row.nearby = heard != nullptr;
  if (asker)
    row.pending = ui::Pending::Asking;
  else if (s.asked.count(id))
    row.pending = ui::Pending::Request;
  if (asker) row.introduced_by = asker->introduced_by;
  // A computer brought by another shows no words: nobody on its side reads them out.
  if (row.pending == ui::Pending::Request || (asker && !asker->introduced_by))
    row.words = pairing::pairing_words_text(s.own_id, id);

  if (auto* l = find_in(s.connected, id)) row.link = *l;
  if (auto* f = find_in(s.auth_failures, id)) row.refusal = std::get<1>(*f);
  if (auto* t = find_in(s.last_seen, id); t && !peer) row.last_seen = *t;
  row.online = peer != nullptr;
  row.on_account = s.on_account.count(id) != 0;

  const net::Mismatch* mismatch = find_in(s.mismatches, id);
  if (!peer && !(heard && heard->protocol == net::kProtocolGeneration) && (heard || mismatch)) {
    ui::Skew skew;
    skew.theirs = heard ? std::optional<std::uint16_t>(heard->protocol) : mismatch->protocol;
    skew.ours = net::kProtocolGeneration;
    const std::string* account = find_in(s.account_versions, id);
    for (const std::string* c : {heard ? &heard->app_version : nullptr,
                                 mismatch && mismatch->app_version ? &*mismatch->app_version : nullptr, account}) {
      if (c && !blank(*c)) {
        skew.their_app = *c;
        break;
      }
    }
    skew.our_app = s.program_version;
    row.needs_update = std::move(skew);
  }
  row.dropped_us = paired && s.not_paired.count(id);
  row.older = peer && update::is_newer_version(peer->app_version, s.program_version);
  return row;
}

std::vector<ui::Row> build_rows(const RowSources& s) {
  std::set<std::string> ids(s.asked.begin(), s.asked.end());
  for (const auto& [id, _] : s.paired) ids.insert(id);
  for (const auto& [id, _] : s.peers) ids.insert(id);
  for (const auto& [id, _] : s.discovered) ids.insert(id);
  for (const auto& [id, _] : s.pair_requests) ids.insert(id);
  std::vector<ui::Row> rows;
  for (const auto& id : ids)
    if (auto r = build_row(s, id)) rows.push_back(std::move(*r));
  // The case mapping is done once a row, not once a comparison.
  std::vector<std::tuple<int, std::string, std::size_t>> order;
  for (std::size_t i = 0; i < rows.size(); ++i) order.emplace_back(group_of(rows[i]), text::to_lower(rows[i].name), i);
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a), rows[std::get<2>(a)].id) <
           std::tie(std::get<0>(b), std::get<1>(b), rows[std::get<2>(b)].id);
  });
  std::vector<ui::Row> sorted;
  sorted.reserve(rows.size());
  for (const auto& o : order) sorted.push_back(std::move(rows[std::get<2>(o)]));
  rows = std::move(sorted);
  return rows;
}

}  // namespace sk::rows
