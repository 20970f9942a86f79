/*
 * Runs one endpoint from binding to close and decides when to dial. After binding it starts the
 * helpers that watch relays, expire questions, accept connections and look for computers nearby.
 * Their findings and the roster pokes meet in one loop, which sweeps on a 3 s tick, on a poke, or
 * on a sighting that is not recent. The helpers hold handles to the same endpoint, so closing it
 * when the loop ends stops those that wait on it. Relay state and the step-down live in the shared
 * NetState.
 */
#include "core/endpoint/tasks.h"

#include <charconv>
#include <cstdlib>

#include "core/base/log.h"
#include "core/config/identity.h"
#include "core/discovery/run.h"
#include "core/endpoint/bind.h"
#include "core/endpoint/incoming.h"
#include "core/kit/kit.h"
#include "core/net/sessions/dial.h"
#include "core/net/ids.h"
#include "core/net/sessions/transport.h"
#include "core/net/trust/trust.h"

namespace sk::net {

namespace {

constexpr std::string_view kLog = "skerrivale_core::net";
constexpr auto kStepDown = std::chrono::seconds(60);

// Prefers the port of an IPv4 address, falls back to the first address, and gives 0 when the
// endpoint reports none. The result is both shown to the runtime and announced by LAN discovery.
std::uint16_t bound_port(const quic::Endpoint& ep) {
  const auto addrs = ep.local_addresses();
  for (const auto& a : addrs) {
    if (a.address().is_v4()) return a.port();
  }
  return addrs.empty() ? 0 : addrs.front().port();
}

asio::awaitable<void> relay_status_task(quic::Endpoint ep, SharedNet net, EventSender events) {
  auto relays = ep.relay_status();
  // Empty at first, so the first look always differs and sends an event, even with no relays at
  // all.
  std::optional<std::vector<quic::RelayStatus>> last;
  for (;;) {
    auto now = relays.borrow_and_update();
    if (now != last) {
      RelayView v = view_of_relays(now);
      // Written before the event goes out, so whoever reacts to the event finds the new home relay
      // in the state.
      net->home_relay.write([&](std::optional<std::string>& h) { h = v.home; });
      events.send(NetEvent{event::RelayChanged{v.url, v.connected}});
      last = std::move(now);
    }
    if (!co_await relays.async_changed()) co_return;  // the endpoint is gone
  }
}

// Once a second until the endpoint has closed.
template <typename F>
asio::awaitable<void> every_second(quic::Endpoint ep, SharedNet net, F step) {
  kit::Interval tick(*net->clock, std::chrono::seconds(1));
  // Looked at before the wait, not after it, so a close during a tick is still followed by one
  // last step.
  while (!ep.is_closed()) {
    co_await tick.async_tick();
    step(ep, *net);
  }
}

asio::awaitable<void> relay_throttle_task(quic::Endpoint ep, SharedNet net) {
  return every_second(std::move(ep), std::move(net), [](quic::Endpoint& e, NetState& n) { (void)relay_throttled(e, n); });
}

asio::awaitable<void> expiry_task(quic::Endpoint ep, SharedNet net) {
  return every_second(std::move(ep), std::move(net),
                      [](quic::Endpoint&, NetState& n) { expire_pending(n, n.clock->now()); });
}

// Two copies on one machine's loopback hear each other only through the loopback
// broadcast address, which no interface offers: SKERRIVALE_DISCOVERY_TARGET
// ("127.255.255.255:24800") announces there in place of the interfaces' targets.
std::vector<asio::ip::udp::endpoint> discovery_targets_from_env() {
  const char* v = std::getenv("SKERRIVALE_DISCOVERY_TARGET");
  if (!v || !*v) return {};
  std::string_view text(v);
  // The last colon splits address from port. Without one, the whole text is taken as the address,
  // the port stays 0 and the value is refused below.
  const auto colon = text.rfind(':');
  asio::error_code ec;
  auto addr = asio::ip::make_address(std::string(text.substr(0, colon)), ec);
  unsigned port = 0;
  if (colon != std::string_view::npos) {
    auto digits = text.substr(colon + 1);
    auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // from_chars stops at the first character that is no digit, so "24800x" would pass as 24800
    // without the check that all of it was read.
    if (err != std::errc() || end != digits.data() + digits.size()) port = 0;
  }
  // The range is checked while the port is still wide: 70000 cast to 16 bits would become 4464.
  if (ec || port == 0 || port > 65535) {
    log::warn(kLog, "SKERRIVALE_DISCOVERY_TARGET {:?} is not an address and port; ignored", text);
    return {};
  }
  // Announcements go out on an IPv4 socket only.
  if (!addr.is_v4()) {
    log::warn(kLog, "SKERRIVALE_DISCOVERY_TARGET {:?} is not an IPv4 address; ignored", text);
    return {};
  }
  return {asio::ip::udp::endpoint(addr, static_cast<std::uint16_t>(port))};
}

}  // namespace

asio::awaitable<void> cable_watch_task(kit::WatchReceiver<std::uint64_t> changes, SharedNet net) {
  // Changes that came before a look give one sweep between them.
  for (;;) {
    const bool changed = co_await changes.async_changed();
    // A closed event channel means the runtime has gone. It is only noticed here when a change
    // arrives, since the wait above does not watch the channel.
    if (!changed || net->events.is_closed()) co_return;
    notify_roster_change(*net);
  }
}

RelayView view_of_relays(const std::vector<quic::RelayStatus>& relays) {
  RelayView v;
  for (const auto& r : relays) {
    if (r.state == quic::RelayStatus::State::Connected) {
      v.home = r.url;
      break;
    }
  }
  v.connected = v.home.has_value();
  // With a connecting and b connected, url and home are both b. With neither connected, url is a,
  // home stays empty and connected is false; an empty list gives no url.
  v.url = v.home ? v.home : (relays.empty() ? std::nullopt : std::optional(relays.front().url));
  return v;
}

bool relay_throttled(const quic::Endpoint& endpoint, NetState& net) {
  return relay_throttled(endpoint.relay_throttle_count(), net);
}

bool relay_throttled(std::uint64_t count, NetState& net) {
  const Instant now = net.clock->now();
  return net.relay_step_down_until.with([&](StepDown& s) {
    // Taken before `until` can move, to tell a new step-down from a longer one. Signals at 0, 30
    // and 50 s move the end to 60, 90 and 110 s, and only the first returns true and warns; one at
    // 0 and one at 61 s warn twice.
    const bool was_down = s.until && now < *s.until;
    // Only growth matters, not its size: a jump from 0 to 7 between two looks is one signal.
    if (count > s.last_throttle_count) s.until = now + kStepDown;
    s.last_throttle_count = count;
    if (s.until && !was_down && now < *s.until) {
      log::warn(kLog,
                "a relay says it is throttling this computer; screens through relays step down and stay down for a "
                "minute");
      return true;
    }
    return false;
  });
}

asio::awaitable<void> run_endpoint_tasks(EndpointOptions options, SharedNet net) {
  const auto ex = co_await asio::this_coro::executor;
  EventSender events = net->events;
  auto bound = bind_endpoint(ex, options);
  if (!bound) {
    events.send(NetEvent{event::NetworkFailed{"cannot start networking: " + bound.error().to_string()}});
    // Set on this early way out too, so that a waiter on endpoint_down is released when binding
    // fails.
    net->endpoint_down.send(true);
    co_return;
  }
  quic::Endpoint ep = std::move(*bound);
  const std::uint16_t port = bound_port(ep);
  events.send(NetEvent{event::EndpointBound{net->own_id, port}});
  log::info(kLog, "endpoint {} listening on udp/{}", identity::short_id(net->own_id), port);

  kit::spawn(ex, relay_status_task(ep, net, events));
  kit::spawn(ex, relay_throttle_task(ep, net));
  kit::spawn(ex, expiry_task(ep, net));
  kit::spawn(ex, incoming_connections_task(ep, net, options, new_handshake_admission()));

  // This frame keeps a sender for as long as the loop runs, so the receiver stays open even when
  // neither LAN nor Bluetooth discovery is started.
  auto [found_tx, found_rx] = kit::Channel<Discovered>::bounded(64);
  if (!relay_only_from_env()) {
    discovery::RunInputs in;
    in.device = options.device;
    in.discovered = found_tx;
    in.port = port;
    in.slow = net->announce_trigger.subscribe();
    in.clock = net->clock;
    in.fixed_targets = discovery_targets_from_env();
    kit::spawn(ex, lan_discovery_task(std::move(in)));
  }
  if (options.bluetooth)
    kit::spawn(ex, bluetooth_discovery_task(options.bluetooth, [ep] { return ep.own_addresses(); }, net,
                                            options.device, found_tx));

  // Named rather than bound: clang 14 cannot capture a structured binding.
  auto pokes = kit::Channel<std::monostate>::unbounded();
  auto& poke_tx = pokes.first;
  auto& poke_rx = pokes.second;
  // From here on a roster change can wake the loop below. Pokes sent before the loop starts wait
  // in the channel.
  net->roster_signal.with([&](std::optional<kit::Sender<std::monostate>>& tx) { tx = std::move(poke_tx); });

  // Only the watch goes to the task, so that it ends with the transport.
  if (options.cable_transport) kit::spawn(ex, cable_watch_task(options.cable_transport->changes().subscribe(), net));

  kit::Interval tick(*net->clock, std::chrono::seconds(3));
  // A pass, unless nobody reads our events any more: then the loop ends.
  auto sweep = [&] {
    if (events.is_closed()) return false;
    dial_pass(ep, options, net);
    return true;
  };
  for (;;) {
    // Index 0 is the tick, 1 a poke and 2 a sighting.
    auto ev = co_await kit::select(tick, poke_rx, found_rx);
    bool go_on = true;
    if (ev.index() == 0 || ev.index() == 1) {
      go_on = sweep();
    } else if (auto& got = std::get<2>(ev)) {
      Discovered d = std::move(*got);
      auto id = canonical_computer_id(d.id);
      if (!id) continue;
      d.id = std::move(*id);
      // Asked before note_sighting takes this sighting in; afterwards the address would look
      // recent every time and no sighting would lead to a sweep.
      const bool recent = seen_recently(*net, d.id, d.addr);
      if (!note_sighting(*net, *options.paired, d)) continue;
      events.send(NetEvent{event::Discovered{d}});
      // A repeated announcement from the same address still sends its event but leaves dialling to
      // the tick, so frequent announcements do not cause a sweep each.
      if (!recent) go_on = sweep();
    }
    if (!go_on) break;
  }
  ep.close();
  // endpoint_down is sent only after the close has completed, so whoever waits for it does not
  // find the endpoint still closing.
  co_await ep.closed();
  net->endpoint_down.send(true);
}

}  // namespace sk::net
