#pragma once
// The request that opens a TCP connection through another computer, and its answer.
// Each travels as one JSON text on a tunnel stream, not inside a Message.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace sk::protocol {

struct TunnelRequest {
  std::string host;  // as the requester gives it
  std::uint16_t port = 0;
  bool operator==(const TunnelRequest&) const = default;
};

// Why a tunnel was refused. Written by the wire names not_allowed, unresolved, refused,
// timeout, other; any other name reads as Other.
enum class TunnelFailure : std::uint8_t { NotAllowed = 0, Unresolved = 1, Refused = 2, Timeout = 3, Other = 4 };

struct TunnelReply {
  bool ok = false;
  std::string reason;  // for people; empty on success
  TunnelFailure failure = TunnelFailure::Other;
  bool operator==(const TunnelReply&) const = default;
};

// The kind byte of a typed stream between two computers; 4 and above are no kind.
enum class StreamKind : std::uint8_t { Blobs = 0, Video = 1, Tunnel = 2, Probe = 3 };

std::string encode_tunnel_request(const TunnelRequest& request);
Result<TunnelRequest> read_tunnel_request(std::string_view bytes);
std::string write_tunnel_reply(const TunnelReply& reply);
Result<TunnelReply> read_tunnel_reply(std::string_view bytes);

// "NotAllowed", "Unresolved", "Refused", "Timeout", "Other".
std::string_view fmt_tunnel_failure(TunnelFailure failure);
// "Blobs", "Video", "Tunnel", "Probe".
std::string_view fmt_stream_kind(StreamKind kind);

}  // namespace sk::protocol
