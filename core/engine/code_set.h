#pragma once
// A set of one-byte codes (keys, buttons) kept as a bitmap: no allocation on
// the input path, and walking it yields the codes in ascending order.

#include <bit>
#include <cstdint>
#include <initializer_list>

namespace sk::engine {

class CodeSet {
 public:
  CodeSet() = default;
  CodeSet(std::initializer_list<std::uint8_t> codes) {
    for (auto c : codes) insert(c);
  }

  bool contains(std::uint8_t c) const { return (w_[c >> 6] >> (c & 63)) & 1; }
  // True when the code was not there before.
  bool insert(std::uint8_t c) {
    bool had = contains(c);
    w_[c >> 6] |= std::uint64_t{1} << (c & 63);
    return !had;
  }
  // True when the code was there.
  bool erase(std::uint8_t c) {
    bool had = contains(c);
    w_[c >> 6] &= ~(std::uint64_t{1} << (c & 63));
    return had;
  }
  bool empty() const { return (w_[0] | w_[1] | w_[2] | w_[3]) == 0; }
  int size() const {
    return std::popcount(w_[0]) + std::popcount(w_[1]) + std::popcount(w_[2]) + std::popcount(w_[3]);
  }
  void clear() { w_[0] = w_[1] = w_[2] = w_[3] = 0; }

  CodeSet operator|(const CodeSet& o) const {
    CodeSet r;
    for (int i = 0; i < 4; ++i) r.w_[i] = w_[i] | o.w_[i];
    return r;
  }
  bool operator==(const CodeSet& o) const = default;

  // Calls f(code) for every member, ascending.
  template <typename F>
  void for_each(F&& f) const {
    for (int i = 0; i < 4; ++i) {
      std::uint64_t w = w_[i];
      while (w) {
        int b = std::countr_zero(w);
        w &= w - 1;
        f(static_cast<std::uint8_t>(i * 64 + b));
      }
    }
  }

 private:
  std::uint64_t w_[4] = {0, 0, 0, 0};
};

}  // namespace sk::engine
