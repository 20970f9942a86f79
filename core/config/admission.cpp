#include "core/config/admission.h"

namespace sk::endpoint {
namespace {

AdmissionSource from_ip(const asio::ip::address& a) {
  if (a.is_v4()) {
    const auto b = a.to_v4().to_bytes();
    return {AdmissionSource::Kind::Ip, {b.begin(), b.end()}};
  }
  const auto b = a.to_v6().to_bytes();
  if (a.to_v6().is_v4_mapped()) return {AdmissionSource::Kind::Ip, {b.begin() + 12, b.end()}};
  // One source per /64: a host may hold many addresses of its network.
  std::vector<std::uint8_t> net(b.begin(), b.begin() + 8);
  net.resize(16, 0);
  return {AdmissionSource::Kind::Ip, std::move(net)};
}

}  // namespace

AdmissionSource unmap_source_addr(const RemoteAddr& remote) {
  if (const auto* ip = std::get_if<asio::ip::udp::endpoint>(&remote)) return from_ip(ip->address());
  if (const auto* relay = std::get_if<RelayPath>(&remote))
    return {AdmissionSource::Kind::Endpoint, {relay->endpoint_id.begin(), relay->endpoint_id.end()}};
  return {AdmissionSource::Kind::Custom, std::get<CustomAddr>(remote).bytes};
}

}  // namespace sk::endpoint
