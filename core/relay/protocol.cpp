#include "core/relay/protocol.h"

#include <cstring>

#include <sodium.h>

namespace sk::relay {
namespace {

constexpr std::string_view kAuthContext = "skerrivale relay answer 1";
constexpr std::string_view kRecordContext = "skerrivale relay record 1";
constexpr std::size_t kMaxUrl = 512;

void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put_u64(Bytes& out, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint64_t get_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> expand(const Seed& seed, Key& pk) {
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  return sk;
}

}  // namespace

std::optional<std::size_t> max_body(std::uint8_t type) {
  switch (static_cast<FrameType>(type)) {
    case FrameType::Challenge: return 32;
    case FrameType::Answer: return 32 + 64;
    case FrameType::Welcome: return 0;
    case FrameType::SendPacket:
    case FrameType::RecvPacket: return kMaxBody;
    case FrameType::PeerGone:
    case FrameType::Lookup: return 32;
    // key, sequence, url, addresses (family, 16 bytes, port), signature
    case FrameType::Publish: return 32 + 8 + 2 + kMaxUrl + 1 + kMaxRecordAddrs * 19 + 64;
    case FrameType::LookupReply: return 32 + *max_body(static_cast<std::uint8_t>(FrameType::Publish));
    case FrameType::Ping:
    case FrameType::Pong: return kMaxPingPayload;
    case FrameType::RateLimited: return 0;
    case FrameType::Closing: return 200;
  }
  return std::nullopt;
}

void put_frame(Bytes& out, FrameType type, std::span<const std::uint8_t> body) {
  put_frame(out, type, body, {});
}

void put_frame(Bytes& out, FrameType type, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  out.push_back(static_cast<std::uint8_t>(type));
  put_u16(out, static_cast<std::uint16_t>(a.size() + b.size()));
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
}

bool OutQueue::push(FrameType type, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                    std::size_t limit) {
  const std::size_t size = kHeaderSize + a.size() + b.size();
  if (bytes_ + size > limit) return false;
  Bytes frame;
  frame.reserve(size);
  put_frame(frame, type, a, b);
  bytes_ += size;
  q_.push_back(std::move(frame));
  return true;
}

void OutQueue::take(Bytes& batch, std::size_t most) {
  batch.clear();
  while (!q_.empty() && batch.size() < most) {
    batch.insert(batch.end(), q_.front().begin(), q_.front().end());
    bytes_ -= q_.front().size();
    q_.pop_front();
  }
}

void OutQueue::clear() {
  q_.clear();
  bytes_ = 0;
}

void FrameReader::feed(std::span<const std::uint8_t> data) {
  if (fault_) return;
  // Read bytes are dropped once they are a good part of the buffer, so it never grows unbounded.
  if (pos_ > 0 && pos_ * 2 >= buf_.size()) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
  }
  buf_.insert(buf_.end(), data.begin(), data.end());
}

std::optional<Frame> FrameReader::next() {
  if (fault_) return std::nullopt;
  const std::size_t avail = buf_.size() - pos_;
  if (avail < kHeaderSize) return std::nullopt;
  const std::uint8_t* p = buf_.data() + pos_;
  const std::size_t len = (std::size_t{p[1]} << 8) | p[2];
  auto limit = max_body(p[0]);
  if (!limit) {
    fault_ = "unknown frame type " + std::to_string(p[0]);
    return std::nullopt;
  }
  if (len > *limit) {
    fault_ = "frame too large";
    return std::nullopt;
  }
  if (avail < kHeaderSize + len) return std::nullopt;
  Frame f{static_cast<FrameType>(p[0]), Bytes(p + kHeaderSize, p + kHeaderSize + len)};
  pos_ += kHeaderSize + len;
  if (pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  return f;
}

Bytes auth_message(std::span<const std::uint8_t> challenge, std::span<const std::uint8_t> binding) {
  Bytes m(kAuthContext.begin(), kAuthContext.end());
  m.push_back(0);
  m.insert(m.end(), challenge.begin(), challenge.end());
  m.insert(m.end(), binding.begin(), binding.end());
  return m;
}

Bytes make_answer(const Seed& seed, std::span<const std::uint8_t> challenge, std::span<const std::uint8_t> binding) {
  Key pk{};
  auto sk = expand(seed, pk);
  Bytes msg = auth_message(challenge, binding);
  Bytes out(pk.begin(), pk.end());
  out.resize(32 + 64);
  crypto_sign_detached(out.data() + 32, nullptr, msg.data(), msg.size(), sk.data());
  sodium_memzero(sk.data(), sk.size());
  return out;
}

std::optional<Key> check_answer(std::span<const std::uint8_t> answer, std::span<const std::uint8_t> challenge,
                                std::span<const std::uint8_t> binding) {
  if (answer.size() != 32 + 64 || challenge.size() != 32) return std::nullopt;
  Bytes msg = auth_message(challenge, binding);
  if (crypto_sign_verify_detached(answer.data() + 32, msg.data(), msg.size(), answer.data()) != 0) return std::nullopt;
  Key k;
  std::memcpy(k.data(), answer.data(), 32);
  return k;
}

void put_addr(Bytes& out, const asio::ip::udp::endpoint& addr) {
  if (addr.address().is_v4()) {
    out.push_back(4);
    auto b = addr.address().to_v4().to_bytes();
    out.insert(out.end(), b.begin(), b.end());
  } else {
    out.push_back(6);
    auto b = addr.address().to_v6().to_bytes();
    out.insert(out.end(), b.begin(), b.end());
  }
  put_u16(out, addr.port());
}

std::optional<asio::ip::udp::endpoint> get_addr(std::span<const std::uint8_t> in, std::size_t& pos) {
  if (pos >= in.size()) return std::nullopt;
  const std::uint8_t family = in[pos];
  const std::size_t n = family == 4 ? 4 : family == 6 ? 16 : 0;
  if (n == 0 || in.size() - pos < 1 + n + 2) return std::nullopt;
  asio::ip::address a;
  if (n == 4) {
    asio::ip::address_v4::bytes_type b;
    std::memcpy(b.data(), in.data() + pos + 1, 4);
    a = asio::ip::address_v4(b);
  } else {
    asio::ip::address_v6::bytes_type b;
    std::memcpy(b.data(), in.data() + pos + 1, 16);
    a = asio::ip::address_v6(b);
  }
  const std::uint16_t port = static_cast<std::uint16_t>((in[pos + 1 + n] << 8) | in[pos + 2 + n]);
  pos += 1 + n + 2;
  return asio::ip::udp::endpoint(a, port);
}

Bytes sign_record(const Record& record, const Seed& seed) {
  Bytes out(record.key.begin(), record.key.end());
  put_u64(out, record.sequence);
  const std::string url = record.relay_url.substr(0, kMaxUrl);
  put_u16(out, static_cast<std::uint16_t>(url.size()));
  out.insert(out.end(), url.begin(), url.end());
  const std::size_t n = std::min(record.addrs.size(), kMaxRecordAddrs);
  out.push_back(static_cast<std::uint8_t>(n));
  for (std::size_t i = 0; i < n; ++i) put_addr(out, record.addrs[i]);
  Bytes msg(kRecordContext.begin(), kRecordContext.end());
  msg.push_back(0);
  msg.insert(msg.end(), out.begin(), out.end());
  Key pk{};
  auto sk = expand(seed, pk);
  Signature sig{};
  crypto_sign_detached(sig.data(), nullptr, msg.data(), msg.size(), sk.data());
  sodium_memzero(sk.data(), sk.size());
  out.insert(out.end(), sig.begin(), sig.end());
  return out;
}

Result<Record> open_record(std::span<const std::uint8_t> wire) {
  if (wire.size() < 32 + 8 + 2 + 1 + 64) return Error("the record is truncated");
  Record r;
  std::memcpy(r.key.data(), wire.data(), 32);
  r.sequence = get_u64(wire.data() + 32);
  const std::size_t url_len = (std::size_t{wire[40]} << 8) | wire[41];
  std::size_t pos = 42;
  if (url_len > kMaxUrl || wire.size() - pos < url_len + 1 + 64) return Error("the record is truncated");
  r.relay_url.assign(reinterpret_cast<const char*>(wire.data() + pos), url_len);
  pos += url_len;
  const std::size_t n = wire[pos++];
  if (n > kMaxRecordAddrs) return Error("the record holds too many addresses");
  const auto body = wire.first(wire.size() - 64);
  for (std::size_t i = 0; i < n; ++i) {
    auto a = get_addr(body, pos);
    if (!a) return Error("the record holds a malformed address");
    r.addrs.push_back(*a);
  }
  if (pos != body.size()) return Error("the record has bytes after its addresses");
  Bytes msg(kRecordContext.begin(), kRecordContext.end());
  msg.push_back(0);
  msg.insert(msg.end(), body.begin(), body.end());
  if (crypto_sign_verify_detached(wire.data() + body.size(), msg.data(), msg.size(), r.key.data()) != 0)
    return Error("the record's signature does not hold");
  return r;
}

Key key_at(std::span<const std::uint8_t> body) {
  Key k{};
  std::memcpy(k.data(), body.data(), std::min<std::size_t>(32, body.size()));
  return k;
}

Bytes make_probe(std::uint64_t nonce) {
  Bytes out{kProbeAsk};
  put_u64(out, nonce);
  out.resize(kProbeSize, 0);
  return out;
}

std::optional<std::uint64_t> read_probe(std::span<const std::uint8_t> packet) {
  if (packet.size() != kProbeSize || packet[0] != kProbeAsk) return std::nullopt;
  return get_u64(packet.data() + 1);
}

Bytes make_probe_answer(std::uint64_t nonce, const asio::ip::udp::endpoint& seen) {
  Bytes out{kProbeSeen};
  put_u64(out, nonce);
  put_addr(out, seen);
  return out;
}

std::optional<ProbeAnswer> read_probe_answer(std::span<const std::uint8_t> packet) {
  if (packet.size() < 9 || packet[0] != kProbeSeen) return std::nullopt;
  ProbeAnswer a;
  a.nonce = get_u64(packet.data() + 1);
  std::size_t pos = 9;
  auto seen = get_addr(packet, pos);
  if (!seen || pos != packet.size()) return std::nullopt;
  a.seen = *seen;
  return a;
}

}  // namespace sk::relay
