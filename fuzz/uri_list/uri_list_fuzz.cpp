// Any bytes as a copied file list: every path read is absolute and NUL-free, and
// the list written from those paths reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/x11/uri_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto paths = sk::x11::paths_from_uri_list(text);
  for (const auto& p : paths) {
    if (p.empty() || p.front() != '/' || p.find('\0') != std::string::npos) std::abort();
  }
  if (sk::x11::paths_from_uri_list(sk::x11::uri_list(paths)) != paths) std::abort();
  return 0;
}
