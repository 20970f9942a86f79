#pragma once
// The relay protocol: after an HTTP/1.1 upgrade to "skerrivale-relay", frames of a type byte, a
// 2-byte big-endian length and a body. The relay authenticates each client by its Ed25519 key and
// forwards QUIC packets between keys; it also keeps signed address records for lookups and, on
// its UDP port of the same number, tells a prober the address it saw.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/udp.hpp>

#include "core/base/error.h"

namespace sk::relay {

using Key = std::array<std::uint8_t, 32>;
using Seed = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view kUpgradeToken = "skerrivale-relay";

enum class FrameType : std::uint8_t {
  Challenge = 1,    // server: 32 random bytes
  Answer = 2,       // client: key, signature over the context, the challenge and the channel binding
  Welcome = 3,      // server: the answer holds; nothing
  SendPacket = 4,   // client: to key, packet
  RecvPacket = 5,   // server: from key (the one it authenticated), packet
  PeerGone = 6,     // server: no client with that key is connected
  Publish = 7,      // client: its signed address record
  Lookup = 8,       // client: a key
  LookupReply = 9,  // server: the key, then its record or nothing
  Ping = 10,        // either side: up to 64 bytes, answered by a pong with the same bytes
  Pong = 11,
  RateLimited = 12,  // server: what this client sends is being cut to the relay's rate
  Closing = 13,      // server: why it is about to close, a short text
};

inline constexpr std::size_t kHeaderSize = 3;
// Packet frames carry a key and one QUIC packet; every other frame is smaller.
inline constexpr std::size_t kMaxPacket = 2048;
inline constexpr std::size_t kMaxBody = 32 + kMaxPacket;
inline constexpr std::size_t kMaxPingPayload = 64;
inline constexpr std::size_t kMaxRecordAddrs = 32;

struct Frame {
  FrameType type{};
  Bytes body;
};

// The largest body a frame of this type may have, none for an unknown type.
std::optional<std::size_t> max_body(std::uint8_t type);

// Appends one frame to `out`.
void put_frame(Bytes& out, FrameType type, std::span<const std::uint8_t> body);
void put_frame(Bytes& out, FrameType type, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Frames waiting to be written, bounded in bytes.
class OutQueue {
 public:
  // Queues the frame {type, a + b} unless that takes the queue above `limit`.
  bool push(FrameType type, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
            std::size_t limit = SIZE_MAX);
  bool empty() const { return q_.empty(); }
  std::size_t bytes() const { return bytes_; }
  // Moves waiting frames into `batch` (cleared first), up to about `most` bytes, for one write.
  void take(Bytes& batch, std::size_t most = 64 * 1024);
  void clear();

 private:
  std::deque<Bytes> q_;
  std::size_t bytes_ = 0;
};

// Takes frames out of a byte stream as they complete. A frame of an unknown type or above its
// type's size is a protocol fault: the reader stops and says why.
class FrameReader {
 public:
  // Adds bytes from the stream.
  void feed(std::span<const std::uint8_t> data);
  // The next complete frame, none when more bytes are needed or after a fault.
  std::optional<Frame> next();
  const std::optional<std::string>& fault() const { return fault_; }
  std::size_t buffered() const { return buf_.size() - pos_; }

 private:
  Bytes buf_;
  std::size_t pos_ = 0;
  std::optional<std::string> fault_;
};

// ---- authentication

// What the client signs: a fixed context, the challenge, and the TLS exporter value over TLS.
Bytes auth_message(std::span<const std::uint8_t> challenge, std::span<const std::uint8_t> binding);
Bytes make_answer(const Seed& seed, std::span<const std::uint8_t> challenge, std::span<const std::uint8_t> binding);
// The key of a valid answer, none otherwise.
std::optional<Key> check_answer(std::span<const std::uint8_t> answer, std::span<const std::uint8_t> challenge,
                                std::span<const std::uint8_t> binding);

// ---- address records

struct Record {
  Key key{};
  std::uint64_t sequence = 0;
  std::string relay_url;                         // the key's home relay, may be empty
  std::vector<asio::ip::udp::endpoint> addrs;  // direct addresses, at most 32
  friend bool operator==(const Record&, const Record&) = default;
};

// The record in its wire form, signed by `seed` (whose public half must be record.key).
Bytes sign_record(const Record& record, const Seed& seed);
// Reads a wire record and checks its signature.
Result<Record> open_record(std::span<const std::uint8_t> wire);

// ---- packet frames

Key key_at(std::span<const std::uint8_t> body);

// ---- the UDP address probe

// A probe asks the relay's UDP port which address it came from. It is padded to the size of the
// answer, so the answer never outweighs the question.
inline constexpr std::size_t kProbeSize = 40;
inline constexpr std::uint8_t kProbeAsk = 0x21;
inline constexpr std::uint8_t kProbeSeen = 0x22;
Bytes make_probe(std::uint64_t nonce);
// The nonce of a well-formed probe.
std::optional<std::uint64_t> read_probe(std::span<const std::uint8_t> packet);
Bytes make_probe_answer(std::uint64_t nonce, const asio::ip::udp::endpoint& seen);
struct ProbeAnswer {
  std::uint64_t nonce = 0;
  asio::ip::udp::endpoint seen;
};
std::optional<ProbeAnswer> read_probe_answer(std::span<const std::uint8_t> packet);

// ---- addresses in records and answers

void put_addr(Bytes& out, const asio::ip::udp::endpoint& addr);
// Reads one address at `pos`, moving it on; none when malformed.
std::optional<asio::ip::udp::endpoint> get_addr(std::span<const std::uint8_t> in, std::size_t& pos);

}  // namespace sk::relay
