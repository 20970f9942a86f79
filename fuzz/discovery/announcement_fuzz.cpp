// Any datagram: the announcement reader never crashes, and whatever it accepts,
// written again as we announce it, reads back to the same computer.
#include <cstdint>
#include <cstdlib>

#include "core/discovery/discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sk;
  const asio::ip::udp::endpoint from(asio::ip::make_address_v4("127.0.0.7"), 24800);
  auto d = discovery::read_announcement({data, size}, from, "own");
  if (!d) return 0;
  if (d->id == "own") std::abort();
  const std::string again = discovery::write_announcement(d->id, d->name, d->addr.port(), d->app_version.value_or(""));
  auto e = discovery::read_announcement({reinterpret_cast<const std::uint8_t*>(again.data()), again.size()}, from, "own");
  if (!e || e->id != d->id || e->name != d->name || e->addr != d->addr) std::abort();
  if (e->app_version.value_or("") != d->app_version.value_or("")) std::abort();
  return 0;
}
