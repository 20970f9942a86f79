#include "core/report/address.h"

namespace sk::report {

namespace {
bool local_v4(const asio::ip::address_v4& a) {
  auto b = a.to_bytes();
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168) || b[0] == 127 ||
         (b[0] == 169 && b[1] == 254);
}
}  // namespace

bool is_local_address(const asio::ip::address& addr) {
  if (addr.is_v4()) return local_v4(addr.to_v4());
  const auto v6 = addr.to_v6();
  if (v6.is_v4_mapped()) return local_v4(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
  if (v6.is_loopback()) return true;
  auto b = v6.to_bytes();
  return (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) || (b[0] & 0xfe) == 0xfc;
}

}  // namespace sk::report
