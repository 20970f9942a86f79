#pragma once
// For tests: flat-coloured NV12 pictures through libx264, as the frames a
// watched screen's stream carries (the first with the sequence header).

#include <cstdint>
#include <vector>

#include "core/base/error.h"
#include "platform/capture/encoders.h"

namespace sk::window::testing {

struct CodedFrame {
  std::vector<std::uint8_t> bytes;
  bool key = false;
};

inline std::vector<std::uint8_t> flat_nv12(std::uint32_t w, std::uint32_t h, std::uint8_t y, std::uint8_t u,
                                           std::uint8_t v) {
  std::vector<std::uint8_t> p(std::size_t(w) * h + std::size_t(w) * h / 2, y);
  for (std::size_t i = std::size_t(w) * h; i + 1 < p.size(); i += 2) {
    p[i] = u;
    p[i + 1] = v;
  }
  return p;
}

inline Result<std::vector<CodedFrame>> encode_flat(std::uint32_t w, std::uint32_t h, int count, std::uint8_t y,
                                                   std::uint8_t u, std::uint8_t v) {
  auto enc = capture::open_libx264({w, h, 30, 2'000'000});
  if (!enc) return std::move(enc).error();
  const std::vector<std::uint8_t> header = (*enc)->sequence_header();
  const std::vector<std::uint8_t> picture = flat_nv12(w, h, y, u, v);
  std::vector<CodedFrame> out;
  for (int i = 0; i < count; ++i) {
    if (auto st = (*enc)->process_input(picture, std::int64_t(i) * 333333, 333333); !st) return std::move(st).error();
    std::vector<std::uint8_t> bytes;
    auto o = (*enc)->process_output(bytes);
    if (!o) return std::move(o).error();
    if (o->kind != capture::TransformOutput::Kind::Sample) continue;
    if (out.empty()) bytes.insert(bytes.begin(), header.begin(), header.end());
    out.push_back({std::move(bytes), out.empty()});
  }
  return out;
}

}  // namespace sk::window::testing
