#include "core/annex_b/annex_b.h"

namespace sk::annex_b {

namespace {
constexpr std::uint8_t kPrefix = 14;
}

std::vector<std::uint8_t> nal_headers(std::span<const std::uint8_t> b) {
  std::vector<std::uint8_t> out;
  std::size_t n = b.size(), i = 0;
  while (i + 3 < n) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      out.push_back(b[i + 3]);
      i += 4;
    } else if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1 && i + 4 < n) {
      out.push_back(b[i + 4]);
      i += 5;
    } else {
      ++i;
    }
  }
  return out;
}

KeyframeFacts keyframe_facts(std::span<const std::uint8_t> bytes) {
  KeyframeFacts f;
  bool referenced = false;
  for (std::uint8_t h : nal_headers(bytes)) {
    std::uint8_t t = h & 0x1F;
    if (t == 7 || t == 8) f.has_parameter_sets = true;
    if (t == 1 || t == 5) {
      f.has_slice = true;
      if (t == 5) f.has_idr = true;
      if (h & 0x60) referenced = true;
    }
  }
  f.disposable = f.has_slice && !referenced;
  return f;
}

void copy_without_prefix_nals(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> b) {
  struct Unit {
    std::size_t start;  // of its start code
    std::uint8_t type;
  };
  std::vector<Unit> units;
  std::size_t n = b.size();
  bool any_prefix = false;
  for (std::size_t j = 0; j + 3 < n;) {
    if (b[j] == 0 && b[j + 1] == 0 && b[j + 2] == 1) {
      std::size_t start = (j > 0 && b[j - 1] == 0) ? j - 1 : j;
      std::uint8_t type = b[j + 3] & 0x1F;
      any_prefix = any_prefix || type == kPrefix;
      units.push_back({start, type});
      j += 3;
    } else {
      ++j;
    }
  }
  if (!any_prefix) {
    out.insert(out.end(), b.begin(), b.end());
    return;
  }
  out.insert(out.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(units.front().start));
  for (std::size_t k = 0; k < units.size(); ++k) {
    if (units[k].type == kPrefix) continue;
    std::size_t end = k + 1 < units.size() ? units[k + 1].start : n;
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(units[k].start),
               b.begin() + static_cast<std::ptrdiff_t>(end));
  }
}

std::vector<std::uint8_t> without_prefix_nals(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size());
  copy_without_prefix_nals(out, bytes);
  return out;
}

}  // namespace sk::annex_b
