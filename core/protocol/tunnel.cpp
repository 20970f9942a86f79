#include "core/protocol/tunnel.h"

#include "core/json/codec.h"
#include "core/json/record.h"

namespace sk::protocol {

using json::field;

const json::Enum<TunnelFailure>& json_enum(const TunnelFailure*) {
  static const json::Enum<TunnelFailure> e({"not_allowed", "unresolved", "refused", "timeout", "other"},
                                           json::Enum<TunnelFailure>::catch_all(TunnelFailure::Other));
  return e;
}

const json::Record<TunnelRequest>& json_record(const TunnelRequest*) {
  static const json::Record<TunnelRequest> r("struct TunnelRequest", {
      field<&TunnelRequest::host>("host"),
      field<&TunnelRequest::port>("port"),
  });
  return r;
}

const json::Record<TunnelReply>& json_record(const TunnelReply*) {
  static const json::Record<TunnelReply> r("struct TunnelReply", {
      field<&TunnelReply::ok>("ok"),
      field<&TunnelReply::reason>("reason").or_default().when_set(),
      field<&TunnelReply::failure>("failure").or_default(),
  });
  return r;
}

std::string encode_tunnel_request(const TunnelRequest& request) { return json::to_string(request); }

Result<TunnelRequest> read_tunnel_request(std::string_view bytes) { return json::parse<TunnelRequest>(bytes); }

std::string write_tunnel_reply(const TunnelReply& reply) { return json::to_string(reply); }

Result<TunnelReply> read_tunnel_reply(std::string_view bytes) { return json::parse<TunnelReply>(bytes); }

std::string_view fmt_tunnel_failure(TunnelFailure failure) {
  static constexpr std::string_view kNames[] = {"NotAllowed", "Unresolved", "Refused", "Timeout", "Other"};
  auto i = static_cast<std::size_t>(failure);
  return i < std::size(kNames) ? kNames[i] : "Other";
}

std::string_view fmt_stream_kind(StreamKind kind) {
  static constexpr std::string_view kNames[] = {"Blobs", "Video", "Tunnel", "Probe"};
  auto i = static_cast<std::size_t>(kind);
  return i < std::size(kNames) ? kNames[i] : "";
}

}  // namespace sk::protocol
