// The datagram calls of the discovery loop, on sockets of 127.0.0.1 only.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include <asio/io_context.hpp>

#include "core/discovery/discovery.h"

namespace sk::discovery {
namespace {

using asio::ip::udp;

TEST(DatagramCalls, WholeDatagramsPassAndOneCutShortIsDropped) {
  asio::io_context io;
  const udp::endpoint any_port(asio::ip::make_address("127.0.0.1"), 0);
  udp::socket rx(io, any_port), tx(io, any_port);
  rx.non_blocking(true);
  tx.non_blocking(true);
  std::array<std::uint8_t, kMaxDatagram> buf{};
  udp::endpoint from;
  EXPECT_FALSE(receive_datagram(rx.native_handle(), buf, from));  // nothing waits

  EXPECT_EQ(send_datagram(tx.native_handle(), std::string(kMaxDatagram + 1, 'x'), rx.local_endpoint()), std::nullopt);
  EXPECT_EQ(send_datagram(tx.native_handle(), std::string(kMaxDatagram, 'y'), rx.local_endpoint()), std::nullopt);
  rx.wait(udp::socket::wait_read);
  EXPECT_FALSE(receive_datagram(rx.native_handle(), buf, from));  // cut short
  rx.wait(udp::socket::wait_read);
  auto n = receive_datagram(rx.native_handle(), buf, from);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, kMaxDatagram);
  EXPECT_EQ(buf.back(), 'y');
  EXPECT_EQ(from, tx.local_endpoint());
  EXPECT_FALSE(receive_datagram(rx.native_handle(), buf, from));

  // A send that cannot go out says why (-1 is no socket on either system).
  auto failed = send_datagram(static_cast<udp::socket::native_handle_type>(-1), "z", rx.local_endpoint());
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->empty());

  // The socket speaks IPv4 only: an IPv6 target is a failed send, not an end of the loop.
  auto v6 = send_datagram(tx.native_handle(), "z", udp::endpoint(asio::ip::make_address("::1"), kDiscoveryPort));
  ASSERT_TRUE(v6);
  EXPECT_EQ(*v6, "not an IPv4 address");
}

}  // namespace
}  // namespace sk::discovery
