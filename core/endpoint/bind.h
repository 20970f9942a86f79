#pragma once
// This computer's one peer-to-peer endpoint: its identity key, its relays (the public ones or
// the one named in the settings), direct paths unless relay-only, the cable-first path choice,
// the transport settings and the protocol names of this generation and the one before.

#include <asio/any_io_executor.hpp>

#include "core/base/error.h"
#include "core/net/options.h"
#include "core/quic/endpoint.h"

namespace sk::net {

// The configuration bind_endpoint binds with (logs the relay choice and relay-only mode).
quic::EndpointConfig endpoint_config(const EndpointOptions& options);

// Binds it; the layer's error on failure, and no log line either way.
Result<quic::Endpoint> bind_endpoint(const asio::any_io_executor& ex, const EndpointOptions& options);

}  // namespace sk::net
