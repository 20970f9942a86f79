#include "core/net/sessions/transport.h"

#include <charconv>
#include <cstdlib>

#include "core/base/log.h"
#include "core/base/text.h"

namespace sk::net {
namespace {

constexpr const char* kTarget = "skerrivale_core::net";
constexpr std::string_view kAlpnPrefix = "skerrivale/";

// The variable's value when it is set and valid Unicode.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

bool relay_only_from_env() {
  auto v = env_text("SKERRIVALE_RELAY_ONLY");
  return v && !v->empty() && *v != "0";
}

std::shared_ptr<const quic::TransportConfig> congestion_from_env() {
  auto cfg = std::make_shared<quic::TransportConfig>();
  cfg->keep_alive = std::chrono::seconds(5);
  cfg->congestion = quic::Congestion::Bbr;
  if (auto v = env_text("SKERRIVALE_CONGESTION")) {
    if (*v == "bbr") {
      cfg->congestion = quic::Congestion::Bbr;
    } else if (*v == "newreno") {
      cfg->congestion = quic::Congestion::NewReno;
      cfg->newreno_loss_reduction = 0.5;
    } else if (*v == "cubic") {
      cfg->congestion = quic::Congestion::Cubic;
    } else {
      log::warn(kTarget, "SKERRIVALE_CONGESTION={} is not cubic, newreno or bbr; using bbr", *v);
    }
  }
  cfg->initial_window = 12'000;
  cfg->idle_timeout = kSilenceLimit;
  cfg->max_bidi_streams = 1;
  cfg->max_uni_streams = 0;
  cfg->stream_window = 8 * 1024 * 1024;
  cfg->connection_window = 256 * 1024;
  cfg->send_window = 32 * 1024 * 1024;
  return cfg;
}

void connection_tuning(quic::Connection& conn) {
  conn.set_receive_window(32 * 1024 * 1024);
  conn.set_max_concurrent_streams(512, 100);
}

std::uint16_t spoken_generation() {
  static const std::uint16_t spoken = [] {
    auto v = env_text("SKERRIVALE_PROTOCOL");
    if (!v || v->empty()) return kProtocolGeneration;
    unsigned n = 0;
    auto [end, err] = std::from_chars(v->data(), v->data() + v->size(), n);
    if (err != std::errc() || end != v->data() + v->size() || n == 0 || n > 65535) {
      log::warn(kTarget, "SKERRIVALE_PROTOCOL {:?} is not a protocol generation; ignored", *v);
      return kProtocolGeneration;
    }
    log::warn(kTarget, "SKERRIVALE_PROTOCOL is set: this copy speaks protocol {}", n);
    return static_cast<std::uint16_t>(n);
  }();
  return spoken;
}

std::vector<std::string> alpn_for_generation() {
  const std::uint16_t g = spoken_generation();
  return {std::string(kAlpnPrefix) + std::to_string(g), std::string(kAlpnPrefix) + std::to_string(g - 1)};
}

std::optional<std::uint16_t> parse_alpn(std::string_view alpn) {
  if (alpn.size() < kAlpnPrefix.size() || alpn.substr(0, kAlpnPrefix.size()) != kAlpnPrefix) return std::nullopt;
  std::string_view digits = alpn.substr(kAlpnPrefix.size());
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace sk::net
