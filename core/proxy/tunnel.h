#pragma once
// What the local proxy needs of a tunnel through another computer: a byte stream to the target,
// the opener that asks the other computer for one, and the sentence for an opening that failed.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>

#include "core/base/error.h"
#include "core/protocol/tunnel.h"

namespace sk::proxy {

// Both directions to the target. A write may take only part of the bytes; a read of 0 bytes is
// the end. close() ends pending reads and writes at once.
class TunnelStream {
 public:
  virtual ~TunnelStream() = default;
  virtual asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> into) = 0;
  virtual asio::awaitable<Result<std::size_t>> write_some(std::span<const std::uint8_t> bytes) = 0;
  virtual Result<void> shutdown_send() = 0;
  // The sending half shut, done once the target's side holds everything sent; streams that
  // cannot tell are done at once.
  virtual asio::awaitable<Result<void>> finish() { co_return shutdown_send(); }
  virtual void close() = 0;
};
using TunnelPtr = std::unique_ptr<TunnelStream>;

namespace open {
struct Failed {
  std::string text;
};
struct NotConnected {};
}  // namespace open

// Connected, refused by the other computer with its reply, failed on the way, or no session.
using TunnelOpen = std::variant<TunnelPtr, protocol::TunnelReply, open::Failed, open::NotConnected>;

// Shared by every connection of one port; opens one tunnel per call.
class TunnelOpener {
 public:
  virtual ~TunnelOpener() = default;
  virtual asio::awaitable<TunnelOpen> open(std::string host, std::uint16_t port) = 0;
};
using SharedOpener = std::shared_ptr<TunnelOpener>;

}  // namespace sk::proxy

namespace sk::net {
// The sentence for people of an opening that did not connect.
std::string tunnel_unreachable_text(const proxy::TunnelOpen& failed);
}  // namespace sk::net
