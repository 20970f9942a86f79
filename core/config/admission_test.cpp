#include "core/config/admission.h"

#include <gtest/gtest.h>

namespace sk::endpoint {
namespace {

AdmissionSource of(const char* ip, unsigned short port) {
  return unmap_source_addr(asio::ip::udp::endpoint(asio::ip::make_address(ip), port));
}

TEST(AdmissionSource, PortsAndMappingsDoNotCount) {
  EXPECT_EQ(of("::ffff:192.0.2.7", 5000), of("192.0.2.7", 6000));
  EXPECT_EQ(of("192.0.2.7", 1).bytes, (std::vector<std::uint8_t>{192, 0, 2, 7}));
  EXPECT_EQ(of("2001:db8::1", 1), of("2001:db8::2", 2));
  EXPECT_NE(of("2001:db8::1", 1), of("2001:db8:0:1::1", 1));
  EXPECT_NE(of("192.0.2.7", 1), of("192.0.2.8", 1));

  RelayPath relay{"https://relay.example/", {}};
  relay.endpoint_id[0] = 7;
  const AdmissionSource r = unmap_source_addr(relay);
  EXPECT_EQ(r.kind, AdmissionSource::Kind::Endpoint);
  EXPECT_EQ(r.bytes.size(), 32u);
  EXPECT_EQ(r.bytes[0], 7);
  RelayPath other_relay = relay;
  other_relay.relay = "https://elsewhere.example/";
  EXPECT_EQ(unmap_source_addr(other_relay), r);

  const AdmissionSource c = unmap_source_addr(CustomAddr{{1, 2, 3}});
  EXPECT_EQ(c.kind, AdmissionSource::Kind::Custom);
  EXPECT_EQ(c.bytes, (std::vector<std::uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace sk::endpoint
