#include "core/json/record.h"

#include <cstring>

#include <fmt/format.h>

namespace sk::json {

std::uint32_t NameIndex::hash(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

NameIndex::NameIndex(std::vector<std::string_view> names) : names_(std::move(names)) {
  if (names_.size() >= 0xffff) throw std::logic_error("too many names");
  std::size_t size = 8;
  while (size < names_.size() * 2) size *= 2;
  slots_.assign(size, 0);
  mask_ = static_cast<std::uint32_t>(size - 1);
  for (std::size_t i = 0; i < names_.size(); ++i) {
    std::uint32_t s = hash(names_[i]) & mask_;
    while (slots_[s] != 0) {
      if (names_[slots_[s] - 1] == names_[i]) throw std::logic_error("a name given twice");
      s = (s + 1) & mask_;
    }
    slots_[s] = static_cast<std::uint16_t>(i + 1);
  }
}

namespace {

// Equality of short names without a call into memcmp.
inline bool same(std::string_view a, std::string_view b) {
  std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  while (n >= 8) {
    std::uint64_t x, y;
    std::memcpy(&x, p, 8);
    std::memcpy(&y, q, 8);
    if (x != y) return false;
    p += 8;
    q += 8;
    n -= 8;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

}  // namespace

int NameIndex::find(std::string_view name, std::size_t hint) const {
  if (hint < names_.size() && same(names_[hint], name)) return static_cast<int>(hint);
  if (slots_.empty()) return -1;
  std::uint32_t s = hash(name) & mask_;
  for (;;) {
    std::uint16_t v = slots_[s];
    if (v == 0) return -1;
    if (same(names_[v - 1], name)) return v - 1;
    s = (s + 1) & mask_;
  }
}

std::string with_elements(std::string_view expecting, std::size_t count) {
  if (count == 1) return fmt::format("{} with 1 element", expecting);
  return fmt::format("{} with {} elements", expecting, count);
}

std::string elements_in_sequence(std::size_t count) {
  if (count == 1) return "1 element in sequence";
  return fmt::format("{} elements in sequence", count);
}

std::string_view variant_kind_text(VariantKind kind) {
  switch (kind) {
    case VariantKind::Unit: return "unit variant";
    case VariantKind::Newtype: return "newtype variant";
    case VariantKind::Tuple: return "tuple variant";
    default: return "struct variant";
  }
}

bool read_lenient_name(Reader& r, std::string& name, bool& found) {
  found = false;
  int c = r.peek();
  if (c == '"') {
    std::string_view s;
    if (!r.read_str(s)) return false;
    name.assign(s);
    found = true;
    return true;
  }
  if (c != '{') return r.skip_value_within_depth();
  // An object counts only with exactly one member whose value is null.
  if (!r.begin_object("")) return false;
  bool first = true, more;
  std::string_view key;
  if (!r.next_key(first, more, key)) return false;
  if (!more) return true;
  std::string candidate(key);
  if (!r.colon()) return false;
  bool null_value = false;
  if (r.peek() == 'n') {
    if (!r.read_null()) return false;
    null_value = true;
  } else if (!r.skip_value_within_depth()) {
    return false;
  }
  bool only = true;
  for (;;) {
    if (!r.next_key(first, more, key)) return false;
    if (!more) break;
    only = false;
    if (!r.colon() || !r.skip_value_within_depth()) return false;
  }
  if (only && null_value) {
    name = std::move(candidate);
    found = true;
  }
  return true;
}

}  // namespace sk::json
