#pragma once
// One connection between two computers: the handshake, then the session that carries their
// traffic until either side ends it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/net/sessions/admission.h"
#include "core/net/events.h"
#include "core/net/options.h"
#include "core/net/state.h"
#include "core/protocol/message.h"
#include "core/quic/connection.h"

namespace sk::net {

// Why a connection's handshake or session ended with an error.
struct SessionError {
  std::string text;
  std::optional<Mismatch> skewed;                   // the other side speaks another generation
  std::optional<quic::ConnectionError> connection;  // the QUIC error behind it, when there was one
};
// Nothing: an orderly end.
using SessionResult = std::optional<SessionError>;

// The handshake and then the session. `slot` is the connection's entry among those still in their
// handshake; it goes when the session starts. `permit` is a stranger's hold on the handshake
// limits; it goes once the peer's Ready has been read. Both go when the handshake ends earlier.
asio::awaitable<SessionResult> run_connection_session(quic::Connection conn, bool dialled, EndpointOptions opts,
                                                      SharedNet net, HandshakeSlotGuard slot,
                                                      std::optional<StrangerTicket> permit);

// What a stranger is shown of this computer's record in a hello.
DeviceInfo stranger_view(const DeviceInfo& d);

// Sends Rejected, lets the peer close for up to 3 s, then closes with 1 "rejected".
asio::awaitable<void> pause_after_rejection(std::string reason, quic::Connection conn, quic::SendStream& tx,
                                            Clock& clock);

// The request flag of an Auth; "rejected: {}" for a Rejected; "expected auth" otherwise.
Result<bool> auth_step_error(const protocol::Message& m);

// How a session's end is recorded, from its end reason and the connection's close error.
EndedAs close_reason_kind(std::string_view reason, const std::optional<quic::ConnectionError>& close,
                          bool still_paired);

// The mismatch somewhere in a failed attempt: a Skewed error, or a connection the other side
// refused for want of a common application protocol (0x178).
std::optional<Mismatch> find_error_in_chain(const SessionError& e);

// The handshake's outcome, handed to the session.
struct Admitted {
  quic::SendStream tx;
  quic::RecvStream rx;
  std::string peer_id;
  protocol::msg::Hello hello;  // legacy_id only when taken
  bool trusted_or_asked = false;
  std::uint64_t admitted_at = 0;
  LetInKind how = LetInKind::Paired;
  HandshakeSlotGuard slot;
};

asio::awaitable<SessionResult> run_session(quic::Connection conn, bool dialled, EndpointOptions opts, SharedNet net,
                                           Admitted a);

}  // namespace sk::net
