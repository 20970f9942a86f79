#pragma once
// The phone-cable transport: each cable is a connected byte stream of frames (a 2-byte
// big-endian length, then that many bytes) that carries the endpoint's packets beside UDP and
// the relays. A cable's address is the transport's id and the cable id, big-endian.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>

#include "core/base/error.h"
#include "core/kit/channel.h"
#include "core/kit/task.h"
#include "core/kit/watch.h"
#include "core/net/options.h"
#include "core/net/state.h"
#include "core/quic/paths.h"

namespace sk::cable {

inline constexpr const char* kTransportTarget = "skerrivale_core::cable::transport";
inline constexpr std::uint64_t kTransportId = 0x534B434C;
inline constexpr std::size_t kPipeFrames = 256;   // a cable's outgoing frames
inline constexpr std::size_t kRecvFrames = 1024;  // frames of every cable on their way in
inline constexpr std::size_t kTurnFrames = 64;    // handed to the endpoint before it gets a turn
inline constexpr std::size_t kMaxDatagram = 65'527;
inline constexpr std::size_t kMaxFrame = 0xFFFF;

// One frame that came in over a cable.
struct Frame {
  std::uint32_t cable = 0;
  quic::Bytes bytes;
};

struct Inner {
  std::array<std::uint8_t, 32> key{};  // this computer's key, as the phones know it
  std::atomic<std::uint32_t> next{1};  // the next cable's id
  net::Guarded<std::unordered_map<std::uint32_t, kit::Sender<quic::Bytes>>> pipes;  // cable id -> its frames out
  net::Guarded<std::map<std::array<std::uint8_t, 32>, net::CableAddress>> peers;    // a computer's key -> its cable
  kit::Sender<Frame> recv_tx;
  net::Guarded<std::optional<kit::Receiver<Frame>>> recv_rx;  // until the endpoint binds
  kit::WatchSender<std::uint64_t> changes;
};

// What the endpoint holds once it has bound the cables.
struct CableEndpoint {
  std::vector<quic::CustomAddr> addrs;
  std::deque<Frame> waiting;
  kit::Receiver<Frame> rx;
  std::shared_ptr<Inner> inner;
};

quic::CustomAddr cable_address(std::uint32_t id);
bool is_cable_address(const quic::CustomAddr& addr);

// Takes the receiving end once; every later bind is refused.
Result<std::shared_ptr<CableEndpoint>> bind_cables(const std::shared_ptr<Inner>& inner);

// Queues each `segment`-sized part of `data` as one frame on the cable `to` names; a full
// cable drops it, as a network would.
Status cable_send(Inner& inner, const quic::CustomAddr& to, std::span<const std::uint8_t> data, std::size_t segment);

// Hands what arrives over the cables to the endpoint, up to 64 frames a turn; ends once the
// cables have closed.
asio::awaitable<void> cable_transport_recv(std::shared_ptr<CableEndpoint> ep, quic::CustomTransport::Receiver to);

// The cables as one of the endpoint's custom transports.
class Transport final : public quic::CustomTransport {
 public:
  explicit Transport(std::shared_ptr<net::Cables> cables) : cables_(std::move(cables)) {}
  ~Transport() override { close(); }
  std::uint64_t id() const override { return kTransportId; }
  Status bind(Receiver receiver) override;
  void send(const quic::CustomAddr& to, std::span<const std::uint8_t> data, std::size_t segment) override;
  void close() override;

 private:
  std::shared_ptr<net::Cables> cables_;
  kit::Task receiving_;
};

std::string debug_text(const Inner& inner, bool pretty = false);
std::string debug_text(const net::Cables& cables, bool pretty = false);

}  // namespace sk::cable
