#include "core/net/rows/link_map.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "core/base/text.h"
#include "core/config/identity.h"
#include "core/history/sessions.h"

namespace sk::net {

namespace {

std::string node_name(const std::string& id, const std::map<std::string, DeviceInfo>& known,
                      const std::map<std::string, Paired>& paired) {
  if (auto k = known.find(id); k != known.end() && !k->second.name.empty()) return k->second.name;
  if (auto p = paired.find(id); p != paired.end() && !p->second.name.empty()) return p->second.name;
  return std::string(identity::short_id(id));
}

std::string node_os(const std::string& id, const std::map<std::string, DeviceInfo>& known) {
  auto k = known.find(id);
  if (k == known.end()) return {};
  if (k->second.platform && !k->second.platform->empty()) return *k->second.platform;
  return std::string(history::os_text(k->second.os));
}

const std::optional<std::string>* relay_of(const std::map<ui::Id, protocol::Paths>& paths, const std::string& id) {
  auto it = paths.find(id);
  return it != paths.end() && it->second.relay ? &it->second.relay : nullptr;
}

}  // namespace

std::string relay_host(std::string_view url) {
  std::string_view rest = url;
  if (auto at = rest.find("://"); at != std::string_view::npos) {
    rest = rest.substr(at + 3);
    if (auto next = rest.find("://"); next != std::string_view::npos) rest = rest.substr(0, next);
  }
  rest = rest.substr(0, rest.find('/'));
  while (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
  return std::string(rest);
}

LinkMap build_link_map(const std::string& own_id, const std::map<ui::Id, protocol::Paths>& paths,
                       const std::map<std::string, DeviceInfo>& known, const std::map<std::string, Paired>& paired) {
  std::set<std::string> ids{own_id};
  for (const auto& [id, _] : paired) ids.insert(id);
  for (const auto& [x, p] : paths) {
    ids.insert(x);
    for (const auto& l : p.links) ids.insert(l.id);
    for (const auto* o : {&p.internet_via, &p.watching, &p.driving, &p.driven_by})
      if (*o) ids.insert(**o);
    ids.insert(p.watched_by.begin(), p.watched_by.end());
  }

  std::map<std::pair<std::string, std::string>, MapLink> pairs;
  for (const auto& [from, p] : paths) {
    const std::string x(from);
    for (const auto& l : p.links) {
      if (l.id == x) continue;
      auto key = std::minmax(x, l.id);
      auto [it, fresh] = pairs.try_emplace({key.first, key.second});
      MapLink& m = it->second;
      if (fresh) {
        m.a = key.first;
        m.b = key.second;
      }
      if (!m.direct)
        m.direct = l.direct;
      else if (l.direct == false)
        m.direct = false;
      if (!m.rtt_ms)
        m.rtt_ms = l.rtt_ms;
      else if (l.rtt_ms)
        m.rtt_ms = std::min(*m.rtt_ms, *l.rtt_ms);
    }
  }

  LinkMap out;
  std::set<std::string> linked, relays;
  for (auto& [_, m] : pairs) {
    if (m.direct == false) {
      // The larger id's report wins where both ends name a relay.
      if (auto* r = relay_of(paths, m.b))
        m.relay = *r;
      else if (auto* r2 = relay_of(paths, m.a))
        m.relay = *r2;
    }
    if (m.relay) relays.insert(*m.relay);
    linked.insert(m.a);
    linked.insert(m.b);
    out.links.push_back(m);
  }

  for (const auto& id : ids) {
    MapNode n;
    n.id = id;
    n.name = node_name(id, known, paired);
    n.os = node_os(id, known);
    n.this_computer = id == own_id;
    n.linked = n.this_computer || linked.count(id);
    n.reports = paths.count(id) != 0;
    out.nodes.push_back(std::move(n));
  }
  std::stable_sort(out.nodes.begin(), out.nodes.end(), [](const MapNode& a, const MapNode& b) {
    if (a.this_computer != b.this_computer) return a.this_computer;
    const auto la = text::to_lower(a.name), lb = text::to_lower(b.name);
    return std::tie(la, a.id) < std::tie(lb, b.id);
  });

  for (const auto& url : relays) out.relays.push_back({url, relay_host(url)});

  for (const auto& [x, p] : paths) {
    auto add = [&, &x = x](const std::optional<std::string>& other, bool outward, FlowKind kind) {
      if (!other || *other == x) return;
      out.flows.push_back(outward ? MapFlow{x, *other, kind} : MapFlow{*other, x, kind});
    };
    add(p.internet_via, true, FlowKind::Internet);
    add(p.watching, false, FlowKind::Screen);
    add(p.driving, true, FlowKind::Pointer);
    for (const auto& w : p.watched_by) add(w, true, FlowKind::Screen);
    add(p.driven_by, false, FlowKind::Pointer);
  }
  auto key = [](const MapFlow& f) { return std::tie(f.kind, f.from, f.to); };
  std::sort(out.flows.begin(), out.flows.end(), [&](const MapFlow& a, const MapFlow& b) { return key(a) < key(b); });
  out.flows.erase(std::unique(out.flows.begin(), out.flows.end()), out.flows.end());
  return out;
}

}  // namespace sk::net
