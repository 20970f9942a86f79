#pragma once
// Facts about one encoded H.264 picture in the Annex B byte-stream form, read
// from its NAL unit headers alone, and the removal of prefix NAL units.

#include <cstdint>
#include <span>
#include <vector>

namespace sk::annex_b {

struct KeyframeFacts {
  bool has_slice = false;
  bool has_idr = false;
  bool has_parameter_sets = false;
  bool disposable = false;
  friend bool operator==(const KeyframeFacts&, const KeyframeFacts&) = default;
};

std::vector<std::uint8_t> nal_headers(std::span<const std::uint8_t> bytes);
KeyframeFacts keyframe_facts(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> without_prefix_nals(std::span<const std::uint8_t> bytes);
void copy_without_prefix_nals(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes);

}  // namespace sk::annex_b
