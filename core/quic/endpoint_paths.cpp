// The endpoint's side of the path layer: binding it, dials by target, relay state.

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "core/quic/detail.h"
#include "core/quic/endpoint.h"
#include "core/util/text.h"

namespace sk::quic {
namespace {

// How long a dial that has addresses or a cable besides a relay waits for that relay to come up.
constexpr std::chrono::milliseconds kRelayWaitBesideOtherWays{2000};

}  // namespace

Result<Endpoint> Endpoint::bind(const asio::any_io_executor& ex, EndpointConfig config) {
  std::shared_ptr<PacketTransport> udp;
  if (config.direct && config.direct_transport) {
    udp = config.direct_transport;
  } else if (config.direct) {
    SK_TRY(auto t, bind_udp(ex, config.port, config.ipv4, config.ipv6));
    udp = std::move(t);
  }
  PathConfig pc;
  pc.secret_key = config.secret_key;
  pc.relays = config.relays;
  pc.ca_file = config.ca_file;
  pc.custom = config.custom;
  pc.preference = config.preference;
  pc.transport = config.transport;
  SK_TRY(auto layer, PathLayer::make(ex, std::move(pc), std::move(udp)));
  SK_TRY(auto ep, bind_on(ex, std::move(config), layer));
  ep.paths_ = std::move(layer);
  return ep;
}

asio::awaitable<ConnResult<Connection>> Endpoint::dial(DialTarget target, std::vector<std::string> alpns,
                                                       std::chrono::milliseconds timeout) {
  auto self = *this;
  const auto start = std::chrono::steady_clock::now();
  auto left = [&] {
    return std::max(std::chrono::milliseconds(1), timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                std::chrono::steady_clock::now() - start));
  };
  const bool direct = !paths_ || paths_->direct();
  if (paths_ && target.addrs.empty() && !target.relay_url && target.custom.empty()) {
    auto found = co_await paths_->lookup(target.key, left());
    if (!found) co_return ConnectionError{CloseKind::TransportError, 0, "no address is known for that computer"};
    target.addrs = std::move(found->addrs);
    target.relay_url = std::move(found->relay_url);
  }
  std::vector<Addr> addrs;
  if (direct) addrs = target.addrs;
  if (paths_) {
    std::optional<std::string> relay;
    if (target.relay_url && util::is_http_url(*target.relay_url)) relay = target.relay_url;
    if (!relay) relay = paths_->home_relay();
    if (relay) {
      // Packets sent before the relay is up would only be lost. Beside other ways to the computer
      // the wait is short: a relay that cannot be reached (a link without the internet) must not
      // keep an address on this link from being dialled.
      const bool other_ways = !addrs.empty() || !target.custom.empty();
      const auto wait = other_ways ? std::min(left(), kRelayWaitBesideOtherWays) : left();
      if (co_await paths_->wait_relay(*relay, wait)) addrs.push_back(paths_->relay_addr(target.key, *relay));
    }
    for (const auto& c : target.custom)
      if (auto v = paths_->custom_addr(c)) addrs.push_back(*v);
  }
  if (addrs.empty()) co_return ConnectionError{CloseKind::TransportError, 0, "no address to dial"};
  co_return co_await dial(std::move(addrs), target.key, std::move(alpns), left());
}

kit::WatchReceiver<std::vector<RelayStatus>> Endpoint::relay_status() const {
  if (paths_) return paths_->relay_status();
  // No relays at all: an empty list that never changes and has no writer.
  auto [tx, rx] = kit::Watch<std::vector<RelayStatus>>::make({});
  return rx;
}

std::uint64_t Endpoint::relay_throttle_count() const { return paths_ ? paths_->throttle_count() : 0; }

std::vector<Addr> Endpoint::own_addresses() const { return paths_ ? paths_->own_addresses() : local_addresses(); }

RemoteAddr Incoming::remote() const {
  auto* ep = conn_.core().endpoint();
  const Addr a = conn_.remote_address();
  if (!ep) return a;
  return ep->transport()->remote_of(a).value_or(RemoteAddr(a));
}

}  // namespace sk::quic
