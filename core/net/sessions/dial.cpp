#include "core/net/sessions/dial.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include "core/base/log.h"
#include "core/config/identity.h"
#include "core/net/ids.h"
#include "core/net/sessions/paths.h"
#include "core/net/sessions/session.h"
#include "core/net/sessions/transport.h"
#include "core/net/trust/trust.h"
#include "core/util/text.h"

namespace sk::net {

namespace {
constexpr std::string_view kTarget = "skerrivale_core::net";
using namespace std::chrono_literals;

// Whole seconds elapsed from `at` to `now`; an instant after now is 0 s old.
std::int64_t whole_seconds(Instant now, Instant at) {
  if (at > now) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(now - at).count();
}

asio::awaitable<SessionResult> connect_and_run(const std::string& id, DialTarget target, quic::Endpoint endpoint,
                                               SharedNet net, EndpointOptions opts) {
  // The path layer dials every way at once: IP addresses, the relay, the cable; with none of
  // them it looks the key up on the relays.
  quic::DialTarget to;
  to.key = target.key;
  to.addrs = std::move(target.addrs);
  to.relay_url = std::move(target.relay_url);
  if (target.cable)
    to.custom.push_back(quic::CustomAddr{{target.cable->addr.begin(), target.cable->addr.end()}, target.cable->transport});
  auto alpns = std::vector<std::string>(1, alpn_for_generation().front());
  auto conn = co_await endpoint.dial(std::move(to), alpns, kDialDeadline);
  if (!conn) {
    const auto& e = conn.error();
    std::string text = e.kind == quic::CloseKind::TimedOut ? std::string("dial timed out") : e.to_string();
    co_return SessionError{std::move(text), std::nullopt, e};
  }
  (void)id;
  HandshakeSlotGuard slot(net);
  std::optional<StrangerTicket> no_ticket;
  co_return co_await run_connection_session(std::move(conn.value()), true, std::move(opts), std::move(net),
                                            std::move(slot), std::move(no_ticket));
}
}  // namespace

DiallingGuard::~DiallingGuard() {
  if (net_) net_->dialling.with([&](IdSet& s) { s.erase(id_); });
}

void note_failed_dial(NetState& net, const std::string& id) {
  const auto now = net.clock->now();
  net.dial_backoff.with([&](auto& table) {
    auto it = table.find(id);
    Duration next = kFirstBackoff;
    if (it != table.end()) next = std::min<Duration>(it->second.current * 2, kBackoffCeiling);
    table[id] = Backoff{now + next, next};
  });
}

asio::awaitable<void> dial_peer(std::string id, DialTarget target, quic::Endpoint endpoint, SharedNet net,
                                EndpointOptions opts, DiallingGuard guard) {
  auto result = co_await connect_and_run(id, std::move(target), std::move(endpoint), net, opts);
  if (result) {
    if (auto m = find_error_in_chain(*result)) {
      log::info(kTarget, "{} runs a build that does not speak protocol {}: {}", identity::short_id(id),
                spoken_generation(), result->text);
      note_mismatch(*net, *opts.paired, id, m->app_version, m->protocol);
    } else {
      log::debug(kTarget, "outbound session to {} ended: {}", identity::short_id(id), result->text);
    }
    note_failed_dial(*net, id);
  } else {
    net->dial_backoff.with([&](auto& table) { table.erase(id); });
  }
  (void)guard;
}

void dial_pass(quic::Endpoint& endpoint, const EndpointOptions& opts, const SharedNet& shared) {
  NetState& net = *shared;
  const Instant now = net.clock->now();
  // Asked computers first, then every trusted one not asked.
  std::vector<std::pair<std::string, bool>> candidates;
  auto asks = net.outgoing_asks.with([](const IdSet& s) { return s; });
  for (const auto& id : asks) candidates.emplace_back(id, true);
  opts.paired->read([&](const PairedMap& m) {
    for (const auto& [id, _] : m)
      if (!asks.count(id)) candidates.emplace_back(id, false);
  });

  for (const auto& candidate : candidates) {
    // Named rather than bound: clang 14 cannot capture a structured binding.
    const std::string& id = candidate.first;
    const bool asked = candidate.second;
    if (id == net.own_id) continue;
    if (is_blocked(*opts.blocked, id)) continue;
    const auto key_text = canonical_computer_id(id);
    const auto key = key_text ? quic::key_from_hex(*key_text) : std::nullopt;
    const bool smaller = net.own_id < id;

    // B. A cable up to a computer whose session runs elsewhere ends that session.
    std::optional<CableAddress> cable;
    if (key && opts.cables) cable = opts.cables(*key);
    // The paths are read once the table's lock is let go, on the connection's executor.
    std::optional<quic::Connection> running;
    if (cable && smaller) running = connection_of(net, id);
    if (running) {
      const auto link = path_of_session(*running);
      if (link && link->cable) {
        net.cable_redials.with([&](auto& t) { t.erase(id); });
      } else {
        std::vector<std::uint8_t> addr(cable->addr.begin(), cable->addr.end());
        const bool redial = net.cable_redials.with([&](auto& t) {
          auto it = t.find(id);
          if (it != t.end()) {
            if (it->second.second == addr) return false;
            if (it->second.first > now || now - it->second.first < 60s) return false;
          }
          t[id] = std::make_pair(now, addr);
          return true;
        });
        if (redial) {
          log::info(kTarget, "a cable is up to {}; dialling it again over the cable", identity::short_id(id));
          end_session(net, id);
          continue;
        }
      }
    }

    std::optional<std::vector<quic::Addr>> direct_only;
    if (is_connected(net, id)) {
      // C. A relayed session heard at a direct address gets one direct redial a minute.
      auto entry = net.sessions.with([&](auto& t) -> std::optional<std::tuple<Instant, quic::Connection, bool>> {
        auto it = t.find(id);
        if (it == t.end()) return std::nullopt;
        return std::make_tuple(it->second.registered_at, it->second.connection, it->second.direct_redial);
      });
      if (!entry) continue;
      const auto& [registered, conn, their_redial] = *entry;
      const bool old_enough = whole_seconds(now, registered) > 7;
      if (!old_enough || !(smaller || their_redial)) continue;
      const auto link = path_of_session(conn);
      if (link && link->direct.value_or(false)) continue;
      auto heard = recent_addresses(net, id, now);
      if (heard.empty()) continue;
      const bool due = net.direct_redials.with([&](auto& t) {
        auto it = t.find(id);
        if (it != t.end() && (it->second > now || now - it->second < 60s)) return false;
        t[id] = now;
        return true;
      });
      if (!due) continue;
      if (!asked && net.not_paired.with([&](const IdSet& s) { return s.count(id) != 0; })) continue;
      direct_only = std::move(heard);
    } else {
      // D. Between two trusted computers only the smaller id dials.
      if (!asked) {
        if (!smaller) continue;
        if (net.not_paired.with([&](const IdSet& s) { return s.count(id) != 0; })) continue;
      }
    }
    const bool waiting = net.dial_backoff.with([&](const auto& t) {
      auto it = t.find(id);
      return it != t.end() && now < it->second.next_allowed;
    });
    if (waiting) continue;

    // E. The dial target.
    if (!key) continue;
    DialTarget target;
    target.key = *key;
    if (direct_only) {
      target.addrs = std::move(*direct_only);
    } else {
      target.addrs = recent_addresses(net, id, now);
      target.relay_url = opts.paired->read([&](const PairedMap& m) -> std::optional<std::string> {
        auto it = m.find(id);
        if (it == m.end() || !it->second.relay) return std::nullopt;
        return util::parse_http_url(*it->second.relay);
      });
      target.cable = cable;
    }
    if (kRelaysOff && target.addrs.empty() && !target.relay_url && !target.cable) continue;

    // F. One dial task per computer.
    const std::string dial_id = quic::key_to_hex(*key);
    if (!net.dialling.with([&](IdSet& s) { return s.insert(dial_id).second; })) continue;
    asio::co_spawn(endpoint.executor(),
                   dial_peer(dial_id, std::move(target), endpoint, shared, opts, DiallingGuard(shared, dial_id)),
                   asio::detached);
  }
}

}  // namespace sk::net
