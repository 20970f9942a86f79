#pragma once
// A computer's id as the status keys its maps by. Ids are UUIDs (36 bytes), held in
// place so that reading a status with many computers makes no allocation per key;
// a longer text, which only a foreign status would hold, goes to the heap. It reads
// as text wherever a std::string or std::string_view is wanted.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace sk::ui {

class Id {
 public:
  // Up to this many bytes need no allocation.
  static constexpr std::size_t kInline = 46;
  // Maps keyed by it read and write their keys as JSON text.
  using is_text_key = void;

  Id() noexcept {
    in_[0] = '\0';
    len_ = 0;
  }
  Id(std::string_view s) { assign(s); }  // NOLINT: stands in for a std::string
  Id(const std::string& s) : Id(std::string_view(s)) {}  // NOLINT
  Id(const char* s) : Id(std::string_view(s)) {}  // NOLINT
  Id(const Id& o) { assign(o.view()); }
  Id(Id&& o) noexcept { take(o); }
  Id& operator=(const Id& o) {
    // Copied first, so a failed allocation leaves this one as it was.
    if (this != &o) *this = Id(o);
    return *this;
  }
  Id& operator=(Id&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  ~Id() { release(); }

  std::string_view view() const noexcept { return {data(), size()}; }
  const char* data() const noexcept { return on_heap() ? long_text() : in_; }
  const char* c_str() const noexcept { return data(); }
  std::size_t size() const noexcept { return on_heap() ? long_size() : len_; }
  bool empty() const noexcept { return size() == 0; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  operator std::string() const { return str(); }                 // NOLINT

  friend bool operator==(const Id& a, const Id& b) noexcept { return a.view() == b.view(); }
  friend std::strong_ordering operator<=>(const Id& a, const Id& b) noexcept { return a.view() <=> b.view(); }
  friend bool operator==(const Id& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const Id& a, std::string_view b) noexcept { return a.view() <=> b; }
  friend bool operator==(const Id& a, const std::string& b) noexcept { return a.view() == std::string_view(b); }
  friend std::strong_ordering operator<=>(const Id& a, const std::string& b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend bool operator==(const Id& a, const char* b) noexcept { return a.view() == std::string_view(b); }
  friend std::strong_ordering operator<=>(const Id& a, const char* b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend std::ostream& operator<<(std::ostream& os, const Id& id) { return os << id.view(); }
  friend std::string operator+(const Id& a, std::string_view b) { return a.str().append(b); }
  friend std::string operator+(std::string_view a, const Id& b) { return std::string(a).append(b.view()); }

 private:
  static constexpr std::uint8_t kHeap = 0xff;
  bool on_heap() const noexcept { return len_ == kHeap; }
  void assign(std::string_view s) {
    if (s.size() <= kInline) {
      if (!s.empty()) std::memcpy(in_, s.data(), s.size());
      in_[s.size()] = '\0';
      len_ = static_cast<std::uint8_t>(s.size());
    } else {
      assign_long(s);
    }
  }
  void assign_long(std::string_view s);
  void release() noexcept {
    if (on_heap()) delete[] long_text();
  }
  // A long text keeps its pointer and size in the first bytes of the buffer.
  char* long_text() const noexcept {
    char* p;
    std::memcpy(&p, in_, sizeof p);
    return p;
  }
  std::size_t long_size() const noexcept {
    std::size_t n;
    std::memcpy(&n, in_ + sizeof(char*), sizeof n);
    return n;
  }
  void take(Id& o) noexcept {
    std::memcpy(in_, o.in_, sizeof in_);
    len_ = o.len_;
    o.in_[0] = '\0';
    o.len_ = 0;
  }

  char in_[kInline + 1];
  std::uint8_t len_;  // the inline length, or kHeap
};

}  // namespace sk::ui

template <>
struct std::hash<sk::ui::Id> {
  std::size_t operator()(const sk::ui::Id& id) const noexcept { return std::hash<std::string_view>()(id.view()); }
};

template <>
struct fmt::formatter<sk::ui::Id> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const sk::ui::Id& id, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(id.view(), ctx);
  }
};
