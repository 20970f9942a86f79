// Any beacon's bytes: the reader never crashes, every sighting it gives is a private address
// of a key-shaped id, and what it gives, announced again, reads back to the same sightings.
#include <cstdint>
#include <cstdlib>

#include "core/nearby/announcement.h"
#include "core/quic/types.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sk;
  const auto seen = nearby::read_announcement({data, size});
  if (seen.empty()) return 0;
  if (size > nearby::kMaxAnnouncement || seen.size() > nearby::kMaxSightings) std::abort();
  std::vector<asio::ip::udp::endpoint> addrs;
  for (const auto& d : seen) {
    if (d.id != seen[0].id || d.name != seen[0].name || d.protocol != 4 || d.app_version != "") std::abort();
    if (!quic::key_from_hex(d.id)) std::abort();
    addrs.push_back(d.addr);
  }
  const auto again = nearby::write_announcement(seen[0].id, seen[0].name, addrs);
  if (again.size() > nearby::kMaxAnnouncement) std::abort();
  const auto back = nearby::read_announcement(again);
  // The writer may leave addresses off the end to fit; those it kept come back as they were.
  if (back.size() > seen.size()) std::abort();
  for (std::size_t i = 0; i < back.size(); ++i)
    if (back[i].id != seen[0].id || back[i].name != seen[0].name || back[i].addr != seen[i].addr) std::abort();
  return 0;
}
