#pragma once
// How much the tests that move much data move: all of it natively, an eighth under wine.
//
// Wine takes every datagram sent or read, every hand-off to the loop and every timer through
// its server process, about seven round trips to it a datagram: a loopback transfer there moves
// a few MiB a second, some twenty times slower than natively, and about one beside other work.
// Those tests move an eighth of their data there, with windows an eighth as large, so that the
// data still spans as many windows.

#include <cstddef>
#include <memory>

#include "core/quic/test_util.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace sk::quic::testing {

inline std::size_t bulk_divisor() {
#ifdef _WIN32
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine ? 8 : 1;
#else
  return 1;
#endif
}

// The raised limits with their windows divided as above.
inline std::shared_ptr<const TransportConfig> bulk_config() {
  auto c = std::make_shared<TransportConfig>(*roomy_config());
  c->stream_window /= bulk_divisor();
  c->connection_window /= bulk_divisor();
  c->send_window /= bulk_divisor();
  return c;
}

}  // namespace sk::quic::testing
