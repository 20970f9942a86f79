/*
 * These tests parse literal JSON, then compare the printed text, the stored kinds or the exact
 * error message. Typed reads are run both from text and from a tree, because the two word some
 * errors differently and only text errors carry a line and column. The later tests cover the
 * codecs for maps, pairs, arrays and sets, and the nesting limit.
 */
#include "core/json/value.h"

#include <array>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "core/json/record.h"

namespace sk::json {
namespace {

TEST(Value, RepeatedKeyKeepsTheLaterValueAndKeysSort) {
  auto v = parse<Value>(R"({"b":1,"a":[true,null,-2,1.5,"s"],"b":{"x":2}})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(to_string(*v), R"({"a":[true,null,-2,1.5,"s"],"b":{"x":2}})");
  EXPECT_EQ(v->find("b")->find("x")->kind(), Kind::Unsigned);
  EXPECT_EQ(v->find("a")->if_array()->at(2).kind(), Kind::Signed);
  EXPECT_EQ(v->find("a")->if_array()->at(3).kind(), Kind::Float);
  EXPECT_EQ(v->find("zz"), nullptr);
}

TEST(Value, ContentKeepsOrderAndRepeats) {
  auto c = parse<Content>(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(to_string(*c), R"({"b":1,"a":2,"b":3})");
  // `find` walks Content from the back, so it returns 3 and not the 1 that comes first.
  EXPECT_EQ(*c->find("b")->if_unsigned(), 3u);
}

TEST(Value, NumbersKeepTheirKindThroughText) {
  // These texts are already in the writer's own form, so they must come back byte for byte. 1.0
  // keeps its `.0` and stays a float, 1e+16 is past the largest exponent (15) written plainly, and
  // 18446744073709551615 is the largest 64-bit unsigned integer.
  for (std::string_view text : {"1", "-1", "1.0", "-0.0", "1e+16", "18446744073709551615", "1.8446744073709552e+19"}) {
    auto v = parse<Value>(text);
    ASSERT_TRUE(v.ok()) << text;
    EXPECT_EQ(to_string(*v), text);
  }
}

struct Pair {
  std::string a;
  std::uint8_t b = 0;
};
// The pointer is never read; its type alone selects this overload. The static record is built on
// the first call and shared afterwards.
const Record<Pair>& json_record(const Pair*) {
  static const Record<Pair> r("struct Pair", {field<&Pair::a>("a"), field<&Pair::b>("b")});
  return r;
}

TEST(Value, TypedReadsFromTreesCarryNoPosition) {
  // The members come in the opposite order to the fields, so this also shows that they are matched
  // by name.
  auto ok = from_tree<Pair>(*parse<Content>(R"({"b":3,"a":"x"})"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->a, "x");
  // Content is needed here: a Value would have merged the two `a` members before the record could
  // see the repeat.
  auto dup = from_tree<Pair>(*parse<Content>(R"({"a":"x","a":"y","b":1})"));
  EXPECT_EQ(dup.error().message(), "duplicate field `a`");
  auto range = from_tree<Pair>(*parse<Value>(R"({"a":"x","b":300})"));
  EXPECT_EQ(range.error().message(), "invalid value: integer `300`, expected u8");
  auto missing = from_tree<Pair>(Value(Value::Object{}));
  EXPECT_EQ(missing.error().message(), "missing field `a`");
}

// Text names the first byte past what was read; a tree counts its array whole.
TEST(Value, AnArrayLongerThanItsReaderIsTooLongInATreeAndTrailingInText) {
  // `from_text` and `from_tree` hold the expected messages; the flag passed to `read` chooses
  // which route is taken.
  struct Case {
    std::string_view text, from_text, from_tree;
    std::function<Result<bool>(std::string_view, bool)> read;
  };
  // The argument matters only for its type. Each reader returns Result<bool>, dropping the typed
  // value, so that readers of different types fit in one table.
  auto reading = [](auto type) {
    using T = decltype(type);
    return [](std::string_view text, bool as_tree) -> Result<bool> {
      // The parsed tree is dereferenced unchecked, so each case must be well-formed JSON that is
      // wrong only for its target type.
      Result<T> r = as_tree ? from_tree<T>(*parse<Value>(text)) : parse<T>(text);
      if (!r) return r.error();
      return true;
    };
  };
  // Columns count from 1 and name the first surplus element: in `["a",1,2]` the 2 is the eighth
  // byte. The tree message gives the full element count instead, 3 here and 5 in the second case.
  const Case cases[] = {
      {R"(["a",1,2])", "trailing characters at line 1 column 8", "invalid length 3, expected fewer elements in array",
       reading(Pair{})},
      {R"(["a",1,2,[3],{"x":4}])", "trailing characters at line 1 column 8",
       "invalid length 5, expected fewer elements in array", reading(Pair{})},
      {R"({"k":["a",1,null]})", "trailing characters at line 1 column 13",
       "invalid length 3, expected fewer elements in array", reading(std::map<std::string, Pair>{})},
      {R"(["a",1,2])", "trailing characters at line 1 column 8", "invalid length 3, expected fewer elements in array",
       reading(std::pair<std::string, std::uint32_t>{})},
      {"[1,2,3,4]", "trailing characters at line 1 column 6", "invalid length 4, expected fewer elements in array",
       reading(std::array<std::uint16_t, 2>{})},
  };
  for (const auto& c : cases) {
    auto text = c.read(c.text, false);
    ASSERT_FALSE(text.ok()) << c.text;
    EXPECT_EQ(text.error().message(), c.from_text) << c.text;
    auto tree = c.read(c.text, true);
    ASSERT_FALSE(tree.ok()) << c.text;
    EXPECT_EQ(tree.error().message(), c.from_tree) << c.text;
  }
  // Arrays of the right length, and too short, read alike either way.
  EXPECT_EQ(from_tree<Pair>(*parse<Value>(R"(["a",1])"))->b, 1);
  EXPECT_EQ(from_tree<Pair>(*parse<Value>(R"(["a"])")).error().message(),
            "invalid length 1, expected struct Pair with 2 elements");
}

TEST(Value, FromTypedValue) {
  Value v = to_value(Pair{"x", 2});
  EXPECT_EQ(*v.find("b")->if_unsigned(), 2u);
  // The writer prints non-finite numbers as `null`, so infinity comes back as Null and not as a
  // Float.
  EXPECT_EQ(to_value(std::numeric_limits<double>::infinity()).kind(), Kind::Null);
}

TEST(Codec, MapsKeyedByNumbers) {
  using M16 = std::map<std::uint16_t, bool>;
  // Keys sort as numbers, so 80 precedes 443, although as text "443" would come first. The
  // repeated 80 keeps its later value.
  auto m = parse<std::map<std::uint16_t, std::string>>(R"({"80":"a","443":"b","80":"c"})");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(to_string(*m), R"({"80":"c","443":"b"})");
  // For a bad key the column is the byte just after its closing quote, here the colon at 5.
  EXPECT_EQ(parse<M16>(R"({"x":true})").error().message(),
            "invalid type: string \"x\", expected u16 at line 1 column 5");
  EXPECT_EQ(parse<M16>(R"({"70000":true})").error().message(),
            "invalid value: integer `70000`, expected u16 at line 1 column 9");
  // A leading zero makes the key a plain string rather than a number, hence a type error and not a
  // range error.
  EXPECT_EQ(parse<M16>(R"({"08":true})").error().message(),
            "invalid type: string \"08\", expected u16 at line 1 column 6");
}

TEST(Codec, PairsArraysAndSets) {
  using P = std::pair<std::string, std::uint32_t>;
  EXPECT_EQ(to_string(*parse<P>(R"(["a",2])")), R"(["a",2])");
  EXPECT_EQ(parse<P>(R"(["a"])").error().message(), "invalid length 1, expected a tuple of size 2 at line 1 column 5");
  EXPECT_EQ(parse<P>(R"(["a",1,2])").error().message(), "trailing characters at line 1 column 8");
  using A = std::array<std::uint16_t, 2>;
  EXPECT_EQ(parse<A>(R"([1])").error().message(), "invalid length 1, expected an array of length 2 at line 1 column 3");
  EXPECT_EQ(parse<A>(R"({})").error().message(), "invalid type: map, expected an array of length 2 at line 1 column 1");
  // Duplicates collapse, and byte order puts `B` (0x42) before `a` (0x61).
  auto set = parse<std::set<std::string>>(R"(["b","a","b","B"])");
  EXPECT_EQ(to_string(*set), R"(["B","a","b"])");
  EXPECT_EQ(parse<std::set<std::string>>("{}").error().message(),
            "invalid type: map, expected a sequence at line 1 column 1");
  using MS = std::map<std::string, int>;
  EXPECT_EQ(parse<MS>("[]").error().message(),
            "invalid type: sequence, expected a map at line 1 column 1");
  EXPECT_EQ(to_string(std::optional<int>()), "null");
  EXPECT_EQ(to_string(std::vector<std::string>{}), "[]");
}

TEST(Value, DepthAllowanceApplies) {
  // The error falls on the 128th opening bracket, before any closing bracket is reached, and is
  // the same for both tree types.
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse<Value>(deep).error().message(), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(parse<Content>(deep).error().message(), "recursion limit exceeded at line 1 column 128");
}

}  // namespace
}  // namespace sk::json
