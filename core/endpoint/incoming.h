#pragma once
// Connections other computers open to this one: the handshake queue and its deadline, the
// stranger limits once the key is known, then the session, or for an older generation a hello
// in its own words, the update text and the close.

#include <asio/awaitable.hpp>

#include "core/net/sessions/admission.h"
#include "core/net/options.h"
#include "core/net/state.h"
#include "core/quic/endpoint.h"

namespace sk::net {

// Where a connection comes from as the limits count it: the address (an IPv6 /64), a relayed
// computer's key, or the cable.
HandshakeSource source_of(const quic::RemoteAddr& remote);

// Accepts until the endpoint closes; every connection runs on a task of its own.
asio::awaitable<void> incoming_connections_task(quic::Endpoint ep, SharedNet net, EndpointOptions opts,
                                                SharedAdmission admission);

}  // namespace sk::net
