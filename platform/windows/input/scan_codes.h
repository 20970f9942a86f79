#pragma once
// The one table between PS/2 set-1 scan codes and keys: the hooks read it one way,
// the injector the other.

#include <array>
#include <cstdint>
#include <optional>

#include "core/config/keys/keys.h"

namespace sk::windows {

struct ScanRow {
  std::uint16_t scan = 0;
  bool extended = false;
  Key key = Key::Unknown;
};

inline constexpr std::size_t kScanRowCount = 126;
const std::array<ScanRow, kScanRowCount>& key_scan_codes();

// The key of the row with this scan code and flag; an unextended code with no row of
// its own takes the extended row of that code (0x5B still gives MetaLeft).
std::optional<Key> key_from_scan(std::uint16_t scan, bool extended);

// The row of a key; none for Fn and Unknown.
std::optional<ScanRow> scan_of_key(Key key);

}  // namespace sk::windows
