#pragma once
// The request that opens a link test: echo, or a timed download or upload. Its kind is
// the value of the member "part" inside the same object.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/error.h"

namespace sk::protocol {

namespace probe {

struct Echo {
  bool operator==(const Echo&) const = default;
};
struct Download {
  std::uint64_t ms = 0;
  std::uint64_t max_bytes = 0;  // all bits set: no limit asked for
  bool operator==(const Download&) const = default;
};
struct Upload {
  std::uint64_t ms = 0;
  std::uint64_t max_bytes = 0;
  bool operator==(const Upload&) const = default;
};

}  // namespace probe

struct Probe {
  using Echo = probe::Echo;
  using Download = probe::Download;
  using Upload = probe::Upload;

  std::variant<Echo, Download, Upload> value;

  Probe() = default;
  Probe(Echo v) : value(v) {}
  Probe(Download v) : value(v) {}
  Probe(Upload v) : value(v) {}
  bool operator==(const Probe&) const = default;
};

// {"part":"echo"}, {"part":"download","ms":..,"max_bytes":..} and the same for upload.
std::string encode_probe(const Probe& probe);
// One request from the frame's bytes; only white space may follow it.
Result<Probe> probe_from_content(std::string_view bytes);

}  // namespace sk::protocol
