#pragma once
// Lenient members read one whole value for syntax first (malformed JSON still
// fails the document), then interpret that value's text on its own, so that a
// fault of meaning can be dropped without losing the rest of the document.

#include <cstddef>

#include "core/json/codec.h"

namespace sk::config {

template <typename T>
bool read_then_interpret(json::Reader& r, T& out, bool& understood) {
  r.peek();
  const std::size_t start = r.offset();
  if (!r.skip_value_within_depth()) return false;
  json::Reader value(r.text().substr(start, r.offset() - start));
  value.without_positions();
  understood = json::read(value, out) && value.finish();
  return true;
}

}  // namespace sk::config
