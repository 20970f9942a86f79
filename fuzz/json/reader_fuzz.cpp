// Any bytes: the reader never crashes, and every document it accepts, written and
// read again, gives the same value (as a tree, and as typed records).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/record.h"
#include "core/json/value.h"

namespace sk::fuzz {

struct Entry {
  std::string name;
  std::optional<std::string> note;
  bool flag = false;
  std::uint16_t port = 0;
  std::int32_t x = 0;
  double ratio = 0;
  float scale = 0;
  std::vector<std::uint8_t> png;
  std::map<std::string, std::uint64_t> seen;
  bool operator==(const Entry& o) const {
    // Compare floats by their text: NaN cannot be read, and -0.0 must stay -0.0.
    return name == o.name && note == o.note && flag == o.flag && port == o.port && x == o.x &&
           json::to_string(ratio) == json::to_string(o.ratio) && json::to_string(scale) == json::to_string(o.scale) &&
           png == o.png && seen == o.seen;
  }
};
const json::Record<Entry>& json_record(const Entry*) {
  static const json::Record<Entry> r("struct Entry", {
      json::field<&Entry::name>("name"),
      json::field<&Entry::note>("note"),
      json::field<&Entry::flag>("flag").or_default().when_set(),
      json::field<&Entry::port>("port").or_default(),
      json::field<&Entry::x>("x").or_default(),
      json::field<&Entry::ratio>("ratio").or_default(),
      json::field<&Entry::scale>("scale").or_default(),
      json::field<&Entry::png, json::Base64>("png").or_default().when_set(),
      json::field<&Entry::seen>("seen").or_default(),
  });
  return r;
}

enum class Look : std::uint8_t { system, light, dark };
const json::Enum<Look>& json_enum(const Look*) {
  static const json::Enum<Look> e({"system", "light", "dark"}, json::Enum<Look>::lenient());
  return e;
}

struct Quit {};
struct Ping {
  std::uint64_t value = 0;
};
struct Pair {
  std::int64_t a = 0;
  Look b{};
  bool operator==(const Pair&) const = default;
};
const json::Record<Pair>& json_record(const Pair*) {
  static const json::Record<Pair> r("struct variant Msg::Pair",
                                    {json::field<&Pair::a>("a"), json::field<&Pair::b>("b").or_default()});
  return r;
}
bool operator==(const Quit&, const Quit&) { return true; }
bool operator==(const Ping& a, const Ping& b) { return a.value == b.value; }
using Msg = std::variant<Quit, Ping, Pair, Entry>;
const json::Variants<Msg>& json_variants(const Msg*) {
  static const json::Variants<Msg> v("Msg", json::unit<Quit>("Quit"), json::newtype<&Ping::value>("Ping"),
                                     json::fields<Pair>("Pair"), json::fields<Entry>("Entry"));
  return v;
}

template <typename T>
void round_trip(std::string_view text) {
  auto first = json::parse<T>(text);
  if (!first.ok()) return;
  for (bool pretty : {false, true}) {
    std::string written = pretty ? json::to_pretty_string(*first) : json::to_string(*first);
    auto again = json::parse<T>(written);
    if (!again.ok() || !(*again == *first)) std::abort();
  }
}

}  // namespace sk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  sk::fuzz::round_trip<sk::json::Value>(text);
  sk::fuzz::round_trip<sk::json::Content>(text);
  sk::fuzz::round_trip<sk::fuzz::Msg>(text);
  sk::fuzz::round_trip<std::vector<sk::fuzz::Entry>>(text);
  return 0;
}
