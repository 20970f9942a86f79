/*
 * Copies a text over kInline bytes to the heap, storing its pointer and size in in_.
 */
#include "core/status/id.h"

namespace sk::ui {

void Id::assign_long(std::string_view s) {
  char* p = new char[s.size() + 1];
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  const std::size_t n = s.size();
  std::memcpy(in_, &p, sizeof p);
  std::memcpy(in_ + sizeof p, &n, sizeof n);
  len_ = kHeap;
}

}  // namespace sk::ui
