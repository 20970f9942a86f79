/*
 * Tests the JSON layer by parsing literal text into small local types and comparing the value, the
 * rewritten text or the exact error with its line and column. Each type is tied to the parser by
 * an overload taking a null-able pointer to it, which returns a static table of field names, enum
 * names or variant shapes. The calls parse, to_string and to_pretty_string are given the type
 * alone and work from that table. Records come first, then enums, then variants named by an outer
 * key, then variants named by a tag among their own fields. Small helpers fold value and error
 * into one string for table-driven cases.
 */
#include "core/json/record.h"

#include <gtest/gtest.h>

#include "core/json/value.h"

namespace sk::json {
namespace {

// The non-zero defaults of port and scale let a test tell a member left at its initializer from
// one that was merely zeroed: with port absent the result must hold 7, not 0.
struct Sample {
  std::string name;
  std::optional<std::string> relay;
  bool flag = false;
  std::uint64_t since = 0;
  std::uint16_t port = 7;
  double speed = 0;
  float scale = 1.0f;
  // Compares every member, so one EXPECT_EQ on the parsed struct also catches a field that changed
  // when it should have kept its default. The float samples, such as 0.5 and 1.5, are exact in
  // binary, so exact equality is sound.
  friend bool operator==(const Sample&, const Sample&) = default;
};

// The pointer parameter only selects the overload and is not read. The table is a function-local
// static, built on the first call and shared afterwards, so the returned reference stays valid
// between calls.
const Record<Sample>& json_record(const Sample*) {
  // Field order is part of the format: it gives the positions of the array form and the order of
  // writing. The optional relay may be absent from an object but has no or_default, so the array
  // form must still supply it. Fields marked when_set are left out on writing while they hold
  // false or 0.
  static const Record<Sample> r("struct Sample", {
      field<&Sample::name>("name"),
      field<&Sample::relay>("relay"),
      field<&Sample::flag>("flag").or_default().when_set(),
      field<&Sample::since>("since").or_default().when_set(),
      field<&Sample::port>("port").or_default(),
      field<&Sample::speed>("speed").or_default(),
      field<&Sample::scale>("scale").or_default(),
  });
  return r;
}

// Gives an empty string for text that reads, so a case table can express success as an empty
// expected error.
std::string read_error(std::string_view text) {
  auto v = parse<Sample>(text);
  return v.ok() ? "" : v.error().message();
}

TEST(Record, ObjectAndArrayFormsRead) {
  struct Case {
    std::string_view text;
    Sample want;
  };
  const Case cases[] = {
      {R"({"name":"a","relay":null})", {"a", std::nullopt}},
      {R"({"name":"a"})", {"a", std::nullopt}},
      {R"({"relay":"r","name":"a","port":80,"flag":true})", {"a", "r", true, 0, 80}},
      {R"({"name":"a","unknown":{"deep":[1,{"x":null}]},"since":5})", {"a", std::nullopt, false, 5}},
      {R"({"name":"a","speed":2,"scale":0.5})", {"a", std::nullopt, false, 0, 7, 2.0, 0.5f}},
      {R"(["a",null])", {"a", std::nullopt}},
      {R"(["a","r",true,9,10,1.5,2])", {"a", "r", true, 9, 10, 1.5, 2.0f}},
      {" [ \"a\" , \"r\" ] ", {"a", "r"}},
      {R"({"na\u006de":"a"})", {"a", std::nullopt}},
  };
  for (const Case& c : cases) {
    auto v = parse<Sample>(c.text);
    // ASSERT leaves the test here on failure, before the dereference below. The streamed text is
    // evaluated only when the assertion fails, so error() is not called on a good result.
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error().message();
    EXPECT_EQ(*v, c.want) << c.text;
  }
}

TEST(Record, RuleErrors) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // The column is part of the contract. A missing field is reported at the closing brace, a
  // duplicate at the last quote of the second key. An integer that does not fit is an invalid
  // value, as 65536 is for u16, while a fraction or exponent makes it a floating point number and
  // so an invalid type, even for 1e3. One past the largest u64 is also read as floating point, as
  // is -0.
  const Case cases[] = {
      {R"({"relay":null})", "missing field `name` at line 1 column 14"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":"a","flag":true,"flag":true})", "duplicate field `flag` at line 1 column 30"},
      {R"({"Name":"a"})", "missing field `name` at line 1 column 12"},
      {R"(["a"])", "invalid length 1, expected struct Sample with 7 elements at line 1 column 5"},
      {R"([])", "invalid length 0, expected struct Sample with 7 elements at line 1 column 2"},
      {R"(["a",null,true,1,2,3.0,4.0,5])", "trailing characters at line 1 column 28"},
      {R"(["a",null,true,1,2,3.0,4.0,])", "trailing comma at line 1 column 28"},
      {R"(["a",null,true,1,2,3.0,4.0)", "EOF while parsing a list at line 1 column 26"},
      {R"(5)", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
      {R"(null)", "invalid type: null, expected struct Sample at line 1 column 4"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"a","flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 20"},
      {R"({"name":"a","flag":null})", "invalid type: null, expected a boolean at line 1 column 23"},
      {R"({"name":"a","port":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 24"},
      {R"({"name":"a","port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 21"},
      {R"({"name":"a","port":1.5})", "invalid type: floating point `1.5`, expected u16 at line 1 column 22"},
      {R"({"name":"a","since":1e3})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 23"},
      {R"({"name":"a","since":-0})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 22"},
      {R"({"name":"a","since":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 40"},
      {R"({"name":"a","speed":null})", "invalid type: null, expected f64 at line 1 column 24"},
      {R"({"name":"a","speed":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 23"},
      {R"({"name":"a","speed":[1]})", "invalid type: sequence, expected f64 at line 1 column 21"},
      {R"({"name":"a","speed":1e400})", "number out of range at line 1 column 25"},
      {R"({"name":"a",})", "trailing comma at line 1 column 13"},
      {R"({"name":"a","x":1e400})", ""},  // unknown values are checked for syntax only
      {R"({"name":"a","x":[1,]})", "trailing comma at line 1 column 20"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;
}

// Names are first matched as bytes and short integers read on a short way: what
// falls outside either must read, and fail, exactly as the general way has it.
TEST(Record, NamesMatchedAsBytesAndShortIntegers) {
  // The defaults of since and port repeat those of Sample, so a row that mentions neither also
  // checks that both were left alone.
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: reads
    std::uint64_t since = 0;
    std::uint16_t port = 7;
  };
  // The keys namex and nam guard against matching by prefix in either direction.
  // 9999999999999999999 has 19 digits and exceeds the signed 64-bit range but fits u64, and the
  // row after it is the u64 maximum. A leading zero is refused at the digit that follows it,
  // column 22 for 01. A number that continues with a point or exponent must become floating point:
  // 80.0 is not accepted as port 80.
  const Case cases[] = {
      {R"({"name":"a","namex":1,"nam":2})", ""},
      {R"({"nam":"a"})", "missing field `name` at line 1 column 11"},
      {" { \"name\" : \"a\" ,\n \"port\" : 80 } ", "", 0, 80},
      {R"({"name":"a","p\u006frt":80})", "", 0, 80},
      {R"({"scale":0.5,"speed":1,"port":9,"since":3,"flag":true,"relay":null,"name":"a"})", "", 3, 9},
      {R"({"name":"a","n\u0061me":"b"})", "duplicate field `name` at line 1 column 23"},
      {R"({"name":"a","port")", "EOF while parsing an object at line 1 column 18"},
      {R"({"name":"a","po)", "EOF while parsing a string at line 1 column 15"},
      {R"({"name":"a","since":9999999999999999999})", "", 9999999999999999999u},
      {R"({"name":"a","since":18446744073709551615})", "", 18446744073709551615u},
      {R"({"name":"a","since":0})", ""},
      {R"({"name":"a","since":01})", "invalid number at line 1 column 22"},
      {R"({"name":"a","since":00})", "invalid number at line 1 column 22"},
      {R"({"name":"a","since":12)", "EOF while parsing an object at line 1 column 22"},
      {R"({"name":"a","port":80.0})", "invalid type: floating point `80.0`, expected u16 at line 1 column 23"},
      {R"({"name":"a","port":8e1})", "invalid type: floating point `80.0`, expected u16 at line 1 column 22"},
      {R"({"name":"a","port":8x})", "expected `,` or `}` at line 1 column 21"},
  };
  for (const Case& c : cases) {
    auto v = parse<Sample>(c.text);
    if (!c.error.empty()) {
      EXPECT_EQ(v.ok() ? "" : v.error().message(), c.error) << c.text;
      // A failed result holds no value, so the member checks below must not run for this row.
      continue;
    }
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error().message();
    EXPECT_EQ(v->name, "a") << c.text;
    EXPECT_EQ(v->since, c.since) << c.text;
    EXPECT_EQ(v->port, c.port) << c.text;
  }
}

// Leaving out depends on when_set and not on or_default: port is written as 7 although that is its
// default, and an empty relay is written as null. The round trips at the end show that both the
// compact and the pretty form read back to an equal value.
TEST(Record, WritesInOrderLeavingOutUnsetMembers) {
  Sample s{"a", std::nullopt};
  EXPECT_EQ(to_string(s), R"({"name":"a","relay":null,"port":7,"speed":0.0,"scale":1.0})");
  s.flag = true;
  s.since = 3;
  s.relay = "r\"";
  EXPECT_EQ(to_string(s), R"({"name":"a","relay":"r\"","flag":true,"since":3,"port":7,"speed":0.0,"scale":1.0})");
  EXPECT_EQ(*parse<Sample>(to_string(s)), s);
  EXPECT_EQ(*parse<Sample>(to_pretty_string(s)), s);
}

// Defaults that must be built: the maker runs only when a defaulted member is absent.
struct Made {
  std::string id;
  std::uint32_t n = 0;
};
// Counts calls of make_made across the whole process, so a test that relies on it must reset it
// first.
int made_count = 0;
// Both values differ from the struct's own initializers, an empty id and n of 0, so a test can see
// which source a default came from.
Made make_made() {
  ++made_count;
  return {"fresh", 9};
}
// The third argument supplies the defaults for this record: an absent member is taken from a made
// value instead of from the member initializers.
const Record<Made>& json_record(const Made*) {
  static const Record<Made> r("struct Made",
                              {field<&Made::id>("id").or_default(), field<&Made::n>("n").or_default()}, make_made);
  return r;
}

TEST(Record, BuiltDefaults) {
  // Without the reset, repeating the test in one process would start from the calls made by the
  // earlier round.
  made_count = 0;
  auto full = parse<Made>(R"({"id":"x","n":1})");
  EXPECT_EQ(full->id, "x");
  EXPECT_EQ(made_count, 0);
  // Only the absent id comes from the maker. The n read from the text stays 1 and is not replaced
  // by the maker's 9.
  auto part = parse<Made>(R"({"n":1})");
  EXPECT_EQ(part->id, "fresh");
  EXPECT_EQ(part->n, 1u);
  // An empty array is allowed because both fields are defaulted, so both values come from the
  // maker.
  auto arr = parse<Made>(R"([])");
  EXPECT_EQ(arr->id, "fresh");
  EXPECT_EQ(arr->n, 9u);
}

// The invalid-length count skips defaulted fields left off before the missing one.
struct Timing {
  std::uint64_t a = 0, b = 0, c = 0, d = 0;
};
// The required d sits behind two defaulted fields, which is the arrangement the length count needs
// to be tested on. The name given here is quoted as it stands in the error text.
const Record<Timing>& json_record(const Timing*) {
  static const Record<Timing> r("struct variant Message::MirrorTiming", {
      field<&Timing::a>("a"),
      field<&Timing::b>("b").or_default(),
      field<&Timing::c>("c").or_default(),
      field<&Timing::d>("d"),
  });
  return r;
}

TEST(Record, InvalidLengthNamesTheMissingField) {
  // One element fills a, then b and c take their defaults and are counted too, so d is found
  // missing at length 3 although the array holds 1 element. In Sample the array ["a"] reports 1,
  // because relay directly after it is not defaulted.
  auto v = parse<Timing>("[1]");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message(),
            "invalid length 3, expected struct variant Message::MirrorTiming with 4 elements at line 1 column 3");
}

struct Icon {
  std::string name;
  std::vector<std::uint8_t> png;
};
// Changes the string in place and removes trailing spaces only. The empty test must come first,
// since back() on an empty string is undefined, and a name made of spaces alone ends up empty.
void trim_name(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}
// The second template argument replaces the default way of handling a member: trim_name runs on
// name once it has been read, and png is held as bytes but written as Base64 text.
const Record<Icon>& json_record(const Icon*) {
  static const Record<Icon> r("struct Icon", {field<&Icon::name, AfterRead<std::string, trim_name>>("name"),
                                              field<&Icon::png, Base64>("png")});
  return r;
}

TEST(Record, MemberCodecs) {
  // AQID stands for the 6-bit values 0, 16, 8 and 3, which regroup into the bytes 1, 2, 3. The
  // name loses its two spaces on reading, so the written text is shorter than the input.
  auto ok = parse<Icon>(R"({"name":"a  ","png":"AQID"})");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->name, "a");
  EXPECT_EQ(ok->png, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(to_string(*ok), R"({"name":"a","png":"AQID"})");
  EXPECT_EQ(to_string(Icon{"", {}}), R"({"name":"","png":""})");
  // Three characters without padding are refused rather than completed. In AR== the R is 17,
  // binary 010001: its top two bits finish the byte 1 and the remaining 0001 must be zero, hence
  // the error at index 1.
  EXPECT_EQ(parse<Icon>(R"({"name":"a","png":"AQI"})").error().message(), "invalid length at 0 at line 1 column 23");
  EXPECT_EQ(parse<Icon>(R"({"name":"a","png":"AR=="})").error().message(),
            "non-zero trailing bits at 1 at line 1 column 24");
}

// ---- enums

enum class Os : std::uint8_t { MacOs, Windows, Linux, Unknown };
const Enum<Os>& json_enum(const Os*) {
  static const Enum<Os> e({"MacOs", "Windows", "Linux", "Unknown"});
  return e;
}
// Two names are enough to exercise the shorter wording of the error, "expected `Here` or
// `Everywhere`", where longer lists say "expected one of".
enum class Reach : std::uint8_t { Here, Everywhere };
const Enum<Reach>& json_enum(const Reach*) {
  static const Enum<Reach> e({"Here", "Everywhere"});
  return e;
}
enum class Button : std::uint8_t { Left, Right, Unknown };
const Enum<Button>& json_enum(const Button*) {
  // With a catch-all, a string that matches no name reads as Button::Unknown. Values that are not
  // a name at all, such as the number 3, still fail.
  static const Enum<Button> e({"Left", "Right", "Unknown"}, Enum<Button>::catch_all(Button::Unknown));
  return e;
}
// The enumerators are spelled like the JSON names and matched with case, so "Dark" is not dark.
enum class Appearance : std::uint8_t { system, light, dark };
const Enum<Appearance>& json_enum(const Appearance*) {
  // Lenient goes further than a catch-all: any well-formed value that does not name a variant
  // reads as system, whatever its type. Syntax errors are still reported.
  static const Enum<Appearance> e({"system", "light", "dark"}, Enum<Appearance>::lenient());
  return e;
}

// Returns the name of the value read or the error message. The null pointer is typed to pick the
// json_enum overload for E, so the same helper serves all the enums here.
template <typename E>
std::string enum_result(std::string_view text) {
  auto v = parse<E>(text);
  if (!v.ok()) return v.error().message();
  return std::string(json_enum(static_cast<const E*>(nullptr)).name(*v));
}

TEST(Enum, StrictNames) {
  struct Case {
    std::string_view text;
    std::string_view result;
  };
  // A name may stand as a string or as the single key of an object whose value is null. After that
  // null nothing but the closing brace is accepted, so a second key fails at the comma, column 14.
  // Empty text is reported at column 0, as no character was read.
  const Case cases[] = {
      {R"("Linux")", "Linux"},
      {R"({"Windows":null})", "Windows"},
      {R"( { "MacOs" : null } )", "MacOs"},
      {R"("linux")",
       "unknown variant `linux`, expected one of `MacOs`, `Windows`, `Linux`, `Unknown` at line 1 column 7"},
      {R"({"Linux":0})", "invalid type: integer `0`, expected unit at line 1 column 10"},
      {R"({"Linux":null,"x":null})", "expected value at line 1 column 14"},
      {R"({})", "expected value at line 1 column 2"},
      {R"({"Linux")", "EOF while parsing an object at line 1 column 8"},
      {R"({"Linux":null)", "EOF while parsing an object at line 1 column 13"},
      {R"({1:null})", "key must be a string at line 1 column 2"},
      {R"(2)", "expected value at line 1 column 1"},
      {R"()", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(enum_result<Os>(c.text), c.result) << c.text;
  EXPECT_EQ(enum_result<Reach>(R"("everywhere")"),
            "unknown variant `everywhere`, expected `Here` or `Everywhere` at line 1 column 12");
  EXPECT_EQ(enum_result<Reach>(R"({"Here":true})"), "invalid type: boolean `true`, expected unit at line 1 column 12");
}

// Names read where they stand in longer text, beside names they begin with.
TEST(Enum, NamesInLongerTextReadByTheirWholeName) {
  struct Case {
    std::string_view text;
    std::string_view result;
  };
  const Case cases[] = {
      {R"(["Windows","Linux","MacOs","Unknown"])", "Windows Linux MacOs Unknown"},
      {R"(["Linuxx"])", "unknown variant `Linuxx`, expected one of `MacOs`, `Windows`, `Linux`, `Unknown` at line 1 column 9"},
      {R"(["Linu"])", "unknown variant `Linu`, expected one of `MacOs`, `Windows`, `Linux`, `Unknown` at line 1 column 7"},
      {R"(["Lin\u0075x","Windows"])", "Linux Windows"},
      {R"([ "Linux" , {"MacOs":null} ])", "Linux MacOs"},
      {R"(["Windows)", "EOF while parsing a string at line 1 column 9"},
      {R"(["Windows"x])", "expected `,` or `]` at line 1 column 11"},
      {R"(["Windows" "Linux"])", "expected `,` or `]` at line 1 column 12"},
  };
  for (const Case& c : cases) {
    auto v = parse<std::vector<Os>>(c.text);
    std::string result;
    // The ok() test comes before v->size(), so for a failed parse the loop ends at once and the
    // error is compared instead.
    for (std::size_t i = 0; v.ok() && i < v->size(); ++i) {
      result += (i ? " " : "") + std::string(json_enum(static_cast<const Os*>(nullptr)).name((*v)[i]));
    }
    EXPECT_EQ(v.ok() ? result : v.error().message(), c.result) << c.text;
  }
  // Lefty begins with Left but must fall to the catch-all, and the plain Left after it must still
  // be recognised.
  auto buttons = parse<std::vector<Button>>(R"(["Middle","Right","Lefty","Left"])");
  ASSERT_TRUE(buttons.ok()) << buttons.error().message();
  EXPECT_EQ(*buttons, (std::vector<Button>{Button::Unknown, Button::Right, Button::Unknown, Button::Left}));
}

TEST(Enum, CatchAllAndLenient) {
  EXPECT_EQ(enum_result<Button>(R"("Middle")"), "Unknown");
  EXPECT_EQ(enum_result<Button>(R"("Right")"), "Right");
  EXPECT_EQ(enum_result<Button>(R"(3)"), "expected value at line 1 column 1");
  struct Case {
    std::string_view text;
    std::string_view result;
  };
  // An object counts as a name only with exactly one known key and a null value; {"dark":true} and
  // a second key both give system. The value must be consumed whole before the fallback applies,
  // which is why the unclosed object and the trailing comma remain errors.
  const Case cases[] = {
      {R"("dark")", "dark"},
      {R"("\u0064ark")", "dark"},
      {R"({"light":null})", "light"},
      {R"("Dark")", "system"},
      {R"(2)", "system"},
      {R"(true)", "system"},
      {R"(null)", "system"},
      {R"(["dark"])", "system"},
      {R"({})", "system"},
      {R"({"dark":true})", "system"},
      {R"({"dark":null,"light":null})", "system"},
      {R"({"dark":[1,{"a":2}]})", "system"},
      {R"({"dark":null)", "EOF while parsing an object at line 1 column 12"},
      {R"([1,])", "trailing comma at line 1 column 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(enum_result<Appearance>(c.text), c.result) << c.text;
  // The nesting limit holds even though the value itself would be ignored: 128 opening brackets
  // fail at the 128th.
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(enum_result<Appearance>(deep), "recursion limit exceeded at line 1 column 128");
}

// ---- externally tagged variants

struct Hello {
  std::string name;
  std::uint32_t version = 0;
};
const Record<Hello>& json_record(const Hello*) {
  static const Record<Hello> r("struct variant Msg::Hello",
                               {field<&Hello::name>("name"), field<&Hello::version>("version").or_default()});
  return r;
}
// Has no members, so the alternative itself is the whole message and its written form is just the
// name.
struct Leave {};
struct Ping {
  std::uint64_t value = 0;
};
struct Move {
  double x = 0, y = 0;
};
struct Desk {
  bool locked = false;
};
// The only field is required, so an empty array is an error here, and with a single field the
// message says "1 element" in the singular.
const Record<Desk>& json_record(const Desk*) {
  static const Record<Desk> r("struct variant Msg::Desk", {field<&Desk::locked>("locked")});
  return r;
}
using Msg = std::variant<Hello, Leave, Ping, Move, Desk>;

// Found by ADL through the alternatives, which live in this namespace.
const Variants<Msg>& json_variants(const Msg*) {
  static const Variants<Msg> v("Msg", fields<Hello>("Hello"), unit<Leave>("Leave"), newtype<&Ping::value>("Ping"),
                               tuple<&Move::x, &Move::y>("Move"), fields<Desk>("Desk"));
  return v;
}

// Writes the value back after reading, so one expected string checks both directions and shows the
// single form in which each message is written.
std::string msg_result(std::string_view text) {
  auto v = parse<Msg>(text);
  if (!v.ok()) return v.error().message();
  return to_string(*v);
}

TEST(Variants, ReadAndWrite) {
  struct Case {
    std::string_view text;
    std::string_view result;
  };
  // Several inputs come back in a different form: {"Leave":null} becomes "Leave", an array payload
  // for Hello becomes an object with version filled in, and 1 in Move becomes 1.0. The outer
  // object holds one key only, so a second one fails at the comma. A bare string is accepted for
  // the unit variant and refused for the others, with the expected kind in the message.
  const Case cases[] = {
      {R"("Leave")", R"("Leave")"},
      {R"({"Leave":null})", R"("Leave")"},
      {R"({"Leave":0})", "invalid type: integer `0`, expected unit at line 1 column 10"},
      {R"({"Ping":42})", R"({"Ping":42})"},
      {R"({"Hello":{"name":"a"}})", R"({"Hello":{"name":"a","version":0}})"},
      {R"({"Hello":["a",3]})", R"({"Hello":{"name":"a","version":3}})"},
      {R"({"Hello":{"name":"a","skip":[[[{}]]]}})", R"({"Hello":{"name":"a","version":0}})"},
      {R"({"Move":[1,-2.5]})", R"({"Move":[1.0,-2.5]})"},
      {R"({"Desk":[]})", "invalid length 0, expected struct variant Msg::Desk with 1 element at line 1 column 10"},
      {R"({"Desk":[true,false]})", "trailing characters at line 1 column 15"},
      {R"({"Move":[1]})", "invalid length 1, expected tuple variant Msg::Move with 2 elements at line 1 column 11"},
      {R"({"Move":{}})", "invalid type: map, expected tuple variant Msg::Move at line 1 column 9"},
      {R"("Hello")", "invalid type: unit variant, expected struct variant at line 1 column 7"},
      {R"("Ping")", "invalid type: unit variant, expected newtype variant at line 1 column 6"},
      {R"("Move")", "invalid type: unit variant, expected tuple variant at line 1 column 6"},
      {R"({"Hello":5})", "invalid type: integer `5`, expected struct variant Msg::Hello at line 1 column 10"},
      {R"({"Ping":1,"Pong":2})", "expected value at line 1 column 10"},
      {R"({"Nope":1})",
       "unknown variant `Nope`, expected one of `Hello`, `Leave`, `Ping`, `Move`, `Desk` at line 1 column 7"},
      {R"("Leave" "Leave")", "trailing characters at line 1 column 9"},
      {"\"Leave\" \n ", R"("Leave")"},
  };
  for (const Case& c : cases) EXPECT_EQ(msg_result(c.text), c.result) << c.text;
}

TEST(Variants, NestingCountsTheMessageObject) {
  // 126 levels inside the message's own object read; 127 make the 128th level.
  auto with_levels = [](int n) {
    // Puts n - 1 brackets on each side of the digit, so n must be at least 1. The brackets stand
    // where the u32 version is expected.
    return R"({"Hello":{"name":"a","version":)" + std::string(n - 1, '[') + "1" + std::string(n - 1, ']') + "}}";
  };
  // The payload value is read as u32, so it fails on type, not on depth, below the limit.
  EXPECT_NE(msg_result(with_levels(127)).find("invalid type: sequence"), std::string::npos);
  // Here the brackets follow the unknown key x, so they are passed over instead of being read into
  // a member.
  auto skipped = [](int n) {
    return R"({"Hello":{"name":"a","x":)" + std::string(n, '[') + std::string(n, ']') + "}}";
  };
  // Skipping an unknown member is not bound by the limit of 128 levels that stops the lenient
  // enum, so 200000 nested arrays are passed over and the message still reads.
  EXPECT_EQ(msg_result(skipped(200000)), R"({"Hello":{"name":"a","version":0}})");
}

}  // namespace
}  // namespace sk::json

namespace sk::json {
namespace {

struct Echo {};
struct Download {
  std::uint64_t ms = 0, max_bytes = 0;
};
// Has the same members as Download, so nothing but the tag can tell the two apart when reading.
struct Upload {
  std::uint64_t ms = 0, max_bytes = 0;
};
const Record<Download>& json_record(const Download*) {
  static const Record<Download> r("struct variant Probe::Download",
                                  {field<&Download::ms>("ms"), field<&Download::max_bytes>("max_bytes")});
  return r;
}
const Record<Upload>& json_record(const Upload*) {
  static const Record<Upload> r("struct variant Probe::Upload",
                                {field<&Upload::ms>("ms"), field<&Upload::max_bytes>("max_bytes")});
  return r;
}
using Probe = std::variant<Echo, Download, Upload>;
// The tag is stored under part beside the payload's own fields, not around them. It is written
// first but may be read from any position in an object; in an array it must be the first element.
const Tagged<Probe>& json_tagged(const Probe*) {
  static const Tagged<Probe> t("Probe", "part", unit<Echo>("echo"), fields<Download>("download"),
                               fields<Upload>("upload"));
  return t;
}

// Like msg_result, reads and writes again, so rows with the tag last or in array form must come
// back as an object with part in front.
std::string probe_result(std::string_view text) {
  auto v = parse<Probe>(text);
  if (!v.ok()) return v.error().message();
  return to_string(*v);
}

TEST(Tagged, TagAnywhereInObjectOrFirstInArray) {
  struct Case {
    std::string_view text;
    std::string_view result;
  };
  // Fields may precede the tag, so they can be judged only once it is known: the bad -1 for ms is
  // reported at the closing brace, column 39, not at the number. Errors in the tag itself are
  // reported where it stands. Array lengths do not count the tag, so ["echo",1] has length 1 where
  // 0 is expected. The largest u64 must return unchanged, so a value held back until the tag is
  // known may not pass through a double.
  const Case cases[] = {
      {R"({"part":"echo"})", R"({"part":"echo"})"},
      {R"({"part":"echo","x":1})", R"({"part":"echo"})"},
      {R"(["echo"])", R"({"part":"echo"})"},
      {R"({"ms":5000,"max_bytes":8388608,"part":"upload"})", R"({"part":"upload","ms":5000,"max_bytes":8388608})"},
      {R"(["download",10000,8388608])", R"({"part":"download","ms":10000,"max_bytes":8388608})"},
      {R"({"part":"upload","ms":1,"max_bytes":18446744073709551615})",
       R"({"part":"upload","ms":1,"max_bytes":18446744073709551615})"},
      {R"(["echo",1])", "invalid length 1, expected 0 elements in sequence at line 1 column 10"},
      {R"(["download",1,2,3])", "invalid length 3, expected 2 elements in sequence at line 1 column 18"},
      {R"(["download",1])",
       "invalid length 1, expected struct variant Probe::Download with 2 elements at line 1 column 14"},
      {R"({"part":"download","ms":10000})", "missing field `max_bytes` at line 1 column 30"},
      {R"({"part":"download"})", "missing field `ms` at line 1 column 19"},
      {R"({"part":"download","ms":1,"ms":2,"max_bytes":3})", "duplicate field `ms` at line 1 column 47"},
      {R"({"part":"echo","part":"echo"})", "duplicate field `part` at line 1 column 21"},
      {R"({"part":"Download"})",
       "unknown variant `Download`, expected one of `echo`, `download`, `upload` at line 1 column 18"},
      {R"({"part":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"({"part":"upload","ms":-1,"max_bytes":0})",
       "invalid value: integer `-1`, expected u64 at line 1 column 39"},
      {R"({"part":"upload","ms":1.5,"max_bytes":0})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 40"},
      {R"("echo")", "invalid type: string \"echo\", expected internally tagged enum Probe at line 1 column 6"},
      {R"({})", "missing field `part` at line 1 column 2"},
      {R"([])", "missing field `part` at line 1 column 2"},
      {R"({"part":"echo"} x)", "trailing characters at line 1 column 17"},
  };
  for (const Case& c : cases) EXPECT_EQ(probe_result(c.text), c.result) << c.text;
}

}  // namespace
}  // namespace sk::json
