#include "core/endpoint/bind.h"

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/cable/phones.h"
#include "core/cable/select.h"
#include "core/cable/transport.h"
#include "core/net/sessions/transport.h"
#include "core/util/text.h"

namespace sk::net {

namespace {
constexpr std::string_view kLog = "skerrivale_core::net";
}

quic::EndpointConfig endpoint_config(const EndpointOptions& options) {
  quic::EndpointConfig c;
  c.relays = quic::RelayMap::public_default();
  if (relay_only_from_env()) {
    log::warn(kLog, "SKERRIVALE_RELAY_ONLY is set: every connection goes through a relay");
    c.direct = false;
  }
  const std::string_view named = options.relay_url ? text::trim_white_space(*options.relay_url) : std::string_view();
  if (!named.empty()) {
    if (auto url = util::split_http_url(named)) {
      log::info(kLog, "using relay {}", named);
      c.relays.urls.assign(1, std::string(named));
    } else {
      log::error(kLog, "relay {} is not a valid URL ({}); using the public relays", named, url.error().to_string());
    }
  }
  c.transport = congestion_from_env();
  if (options.cable_transport) c.custom.push_back(std::make_shared<cable::Transport>(options.cable_transport));
  c.preference = [](const std::vector<quic::PathInfo>& paths, std::optional<std::size_t> current) {
    return cable::select_path(paths, current, cable::over_cable);
  };
  c.secret_key = options.secret_key;
  c.alpns = alpn_for_generation();
  return c;
}

Result<quic::Endpoint> bind_endpoint(const asio::any_io_executor& ex, const EndpointOptions& options) {
  return quic::Endpoint::bind(ex, endpoint_config(options));
}

}  // namespace sk::net
