#pragma once
// The path layer: one packet transport for the endpoint that carries QUIC packets over direct
// UDP, through relays (by key) and over custom transports. A peer reached through a relay or a
// custom transport appears to QUIC at a stable virtual address (in 100::/64, which is never
// routed), so its connection keeps one path whatever carries the packets underneath.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "core/base/clock.h"
#include "core/kit/watch.h"
#include "core/quic/path.h"
#include "core/quic/probe.h"
#include "core/quic/types.h"
#include "core/relay/client.h"

namespace sk::quic {

// A transport of the caller's, such as the phone cable, beside UDP and the relays.
class CustomTransport {
 public:
  struct Receiver {
    std::function<void(const CustomAddr& from, std::span<const std::uint8_t> packet)> packet;
    std::function<void()> batch_done;
    asio::any_io_executor executor;  // the endpoint's, where the two above must be called
  };
  virtual ~CustomTransport() = default;
  // The transport's identifier, carried in every address it gives.
  virtual std::uint64_t id() const = 0;
  // Starts delivering on the endpoint's executor. Called once.
  virtual Status bind(Receiver receiver) = 0;
  // Sends `count` packets of `segment` bytes laid out one after the other.
  virtual void send(const CustomAddr& to, std::span<const std::uint8_t> data, std::size_t segment) = 0;
  virtual void close() = 0;
};

// The relays an endpoint keeps connections to, in order; the first connected is its home relay.
struct RelayMap {
  std::vector<std::string> urls;
  // The build's list (the CMake cache setting SKERRIVALE_PUBLIC_RELAYS, empty by default).
  static RelayMap public_default();
};

// Picks among a connection's paths: the index to use, none to keep the current one.
using PathPreference =
    std::function<std::optional<std::size_t>(const std::vector<PathInfo>& paths, std::optional<std::size_t> current)>;

struct PathConfig {
  SecretKey secret_key{};
  RelayMap relays;
  std::optional<std::string> ca_file;  // trust these authorities for https relays
  std::vector<std::shared_ptr<CustomTransport>> custom;
  PathPreference preference;
  std::shared_ptr<const TransportConfig> transport;  // path idle time and candidate limit
  // The relays' tries, the waits between them and how long an unused relay is kept; outlives the
  // layer.
  Clock* clock = &system_clock();
};

class PathLayer final : public PacketTransport, public std::enable_shared_from_this<PathLayer> {
 public:
  // `udp` is the direct transport; null makes the layer relay-only.
  static Result<std::shared_ptr<PathLayer>> make(const asio::any_io_executor& ex, PathConfig config,
                                                 std::shared_ptr<PacketTransport> udp);
  ~PathLayer() override;

  void start(Receiver receiver) override;
  void send(const Addr& local, const Addr& to, std::span<const std::uint8_t> data, std::size_t segment) override;
  Addr local_for(const Addr& to) const override;
  std::vector<Addr> local_addresses() const override;
  void close() override;
  std::vector<PathInfo> describe(const Addr& remote, const PathInfo& quic_path) const override;
  std::optional<RemoteAddr> remote_of(const Addr& addr) const override;

  // Below, a relay is one however its URL is written (the scheme's case, its default port, an
  // empty path): every way reaches its one client, which keeps its waits between tries.

  // The virtual address that reaches `key` through the relay at `url` (connected while used).
  Addr relay_addr(const PublicKey& key, const std::string& url);
  // The virtual address of a custom transport's address; none for an unknown transport.
  std::optional<Addr> custom_addr(const CustomAddr& addr);
  // Waits until the relay at `url` is connected, at most `timeout`; false if it is not, and at
  // once when its last try to connect failed.
  asio::awaitable<bool> wait_relay(std::string url, std::chrono::milliseconds timeout);
  // The key's record, asked of every connected relay of the map in turn.
  asio::awaitable<std::optional<DialTarget>> lookup(PublicKey key, std::chrono::milliseconds timeout);

  std::optional<std::string> home_relay() const;
  kit::WatchReceiver<std::vector<RelayStatus>> relay_status() const;
  std::uint64_t throttle_count() const { return throttled_->load(); }
  std::vector<Addr> own_addresses() const;
  bool direct() const { return udp_ != nullptr; }

 private:
  struct Peer;
  struct Relay;
  PathLayer(const asio::any_io_executor& ex, PathConfig config, std::shared_ptr<PacketTransport> udp);
  Relay* relay(const std::string& url, bool in_map);
  Addr next_virtual();
  void on_relay_packet(Relay& r, const PublicKey& from, std::span<const std::uint8_t> pkt);
  void publish_status();
  void publish_record();
  void sweep();
  // Hole punching.
  void on_udp(const Addr& local, const Addr& from, std::span<const std::uint8_t> pkt);
  // Whether the packet was a probe sealed for this endpoint (else it is QUIC's).
  bool on_probe(const Addr* from_udp, Relay* via, std::span<const std::uint8_t> pkt);
  void send_candidates(Peer& p);
  void ping(Peer& p, const Addr& to);
  void tick();
  void choose(Peer& p);
  void probe_relay_address();
  std::vector<Addr> candidate_addresses() const;

  asio::any_io_executor ex_;
  PathConfig cfg_;
  std::shared_ptr<PacketTransport> udp_;
  Receiver receiver_;
  bool closed_ = false;
  std::uint32_t next_index_ = 1;
  std::map<Addr, std::shared_ptr<Peer>> by_addr_;
  std::map<PublicKey, std::shared_ptr<Peer>> by_key_;
  std::map<CustomAddr, std::shared_ptr<Peer>> by_custom_;
  std::vector<std::unique_ptr<Relay>> relays_;  // the map's first, in order, then others
  // The waits of relays whose clients were let go, by key, for the next client of each: a new
  // client would otherwise try at once and start its waits over.
  std::map<std::string, relay::Backoff> left_waits_;
  std::shared_ptr<std::atomic<std::uint64_t>> throttled_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  kit::WatchSender<std::vector<RelayStatus>> status_tx_;
  kit::WatchReceiver<std::vector<RelayStatus>> status_rx_;
  std::uint64_t record_seq_ = 0;
  std::shared_ptr<void> sweeper_, ticker_;
  std::map<Addr, std::shared_ptr<Peer>> by_udp_;  // direct addresses of relayed peers that answered
  std::vector<Addr> public_;  // as relays and peers saw this endpoint
  std::map<std::uint64_t, Addr> address_probes_;  // nonce -> the relay's probe port
  std::chrono::steady_clock::time_point last_address_probe_{};
  std::size_t cfg_max_candidates_ = kMaxCandidates;
  std::chrono::milliseconds cfg_path_idle_{15'000};
};

// Whether the address is one the path layer stands in for a peer it reaches its own ways.
bool is_virtual(const Addr& a);

}  // namespace sk::quic
