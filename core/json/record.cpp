/*
 * Does the work behind the descriptors that needs no template: finding names by hash, wording
 * parts of error messages, and reading an enum name tolerantly. NameIndex builds its table once in
 * the constructor; lookups only read it, and come to the hash when the caller's nearby guesses
 * miss.
 */
#include "core/json/record.h"

#include <cstring>

#include <fmt/format.h>

namespace sk::json {

// Length and three bytes tell a record's member names apart well enough, and
// cost the same for long names as for short ones.
std::uint32_t NameIndex::hash(std::string_view s) {
  // For "name" this becomes 0x656D6E0004: length 4, then n, m and e. Names like abcd and axcd hash
  // alike, so a lookup must still compare whole names.
  std::uint64_t h = s.size();
  if (!s.empty()) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(s[i])); };
    h |= byte(0) << 16 | byte(s.size() / 2) << 24 | byte(s.size() - 1) << 32;
  }
  return static_cast<std::uint32_t>((h * 0x9E3779B97F4A7C15ull) >> 32);
}

NameIndex::NameIndex(std::vector<std::string_view> names) : names_(std::move(names)) {
  // Slots store the position plus one in 16 bits, with 0 kept for empty.
  if (names_.size() >= 0xffff) throw std::logic_error("too many names");
  // A power of two, for the mask, and at least twice the names: 5 names get 16 slots. The free
  // slots are what ends a probe.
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

int NameIndex::find_hashed(std::string_view name) const {
  // A default-constructed index has no slots to probe.
  if (slots_.empty()) return -1;
  std::uint32_t s = hash(name) & mask_;
  for (;;) {
    std::uint16_t v = slots_[s];
    if (v == 0) return -1;
    if (same_name(names_[v - 1], name)) return v - 1;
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

// False means broken syntax or too deep nesting. A sound value of another shape, such as 42, gives
// true with found false.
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
  // Copied, since the loop below reuses key.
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
