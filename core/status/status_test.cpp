#include "core/status/status.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/value.h"
#include "core/status/sample.h"
#include "core/status/test_support.h"

namespace sk::ui {
namespace {

using testing::rewrite;

// The values of an object's members, in their order, as JSON texts.
std::vector<std::string> member_values(const std::string& object) {
  auto tree = json::parse<json::Content>(object);
  std::vector<std::string> out;
  for (const auto& [key, value] : *tree->if_object()) out.push_back(json::to_string(value));
  return out;
}

std::string first_values(const std::vector<std::string>& values, std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + values[i];
  return out + "]";
}

TEST(Status, FreshStatusWritesTheSixtyAlwaysWrittenKeys) {
  const std::string text = status_to_json(new_status());
  auto tree = json::parse<json::Content>(text);
  ASSERT_TRUE(tree.ok());
  const auto& members = *tree->if_object();
  EXPECT_EQ(members.size(), 60u);
  EXPECT_EQ(text.rfind(R"({"endpoint":null,"net_error":null,"relay":null,"discovered":{},)", 0), 0u);
  EXPECT_TRUE(text.ends_with(
      R"("report":null,"report_seq":0,"crashes_waiting":0,"crashes_sent":null,"crashes_sending":false})"));
  for (std::string_view piece : {R"("screen_capture":{"Unsupported":"Not checked yet."})", R"("lock_screen":"unsupported")",
                                 R"("update":"Current")",
                                 R"("connection_history":{"version":1,"runs":[],"sessions":[]})"}) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece;
  }
  for (std::string_view omitted : {"clipboard_paused_until", "unsaved", "routes_dropped", "driver_update", "driver_install_error",
                                   "plugged_phones", "cable_failed", "desk_note"}) {
    EXPECT_EQ(tree->find(omitted), nullptr) << omitted;
  }
  EXPECT_EQ(json_record(static_cast<const Status*>(nullptr)).fields().size(), kStatusFields);
}

TEST(Status, ObjectAndArrayFormsFailWhereTheyMust) {
  // The fresh status with the omitted keys written: the 68 values in order.
  Status full = testing::full_status();
  const std::vector<std::string> values = member_values(status_to_json(full));
  ASSERT_EQ(values.size(), kStatusFields);
  std::string without_notes_and_connected = status_to_json(new_status());
  for (std::string_view key : {R"("notes":[],)", R"("connected":{},)"}) {
    without_notes_and_connected.erase(without_notes_and_connected.find(key), key.size());
  }
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"{}", "missing field `discovered` at line 1 column 2"},
      {without_notes_and_connected, "missing field `connected`"},
      {"[]", "invalid length 0, expected struct Status with 68 elements at line 1 column 2"},
      {first_values(values, 7), "invalid length 8, expected struct Status with 68 elements"},
      {first_values(values, 13), "invalid length 18, expected struct Status with 68 elements"},
      {first_values(values, 25), "invalid length 33, expected struct Status with 68 elements"},
      {first_values(values, 48), "invalid length 48, expected struct Status with 68 elements"},
      {first_values(values, 49), ""},
      // Without the last value, the one a window of an older build did not write.
      {first_values(values, 67), ""},
      {first_values(values, 68), ""},
      {first_values(values, 68).insert(first_values(values, 68).size() - 1, ",0"), "trailing characters"},
      {"null", "invalid type: null, expected struct Status at line 1 column 4"},
      {"0", "invalid type: integer `0`, expected struct Status at line 1 column 1"},
      {"true", "invalid type: boolean `true`, expected struct Status at line 1 column 4"},
      {"\"status\"", "invalid type: string \"status\", expected struct Status at line 1 column 8"},
      // Null for an update state or a readiness is the invalid type it is; the capture
      // and the lock screen keep their syntax error.
      {"{\"update\":null}", "invalid type: null, expected string or map at line 1 column 14"},
      {"{\"screen_decode\":null}", "invalid type: null, expected string or map at line 1 column 21"},
      {"{\"screen_extend\":5}", "invalid type: integer `5`, expected string or map at line 1 column 18"},
      {"{\"screen_capture\":null}", "expected value at line 1 column 19"},
      {"{\"lock_screen\":false}", "expected value at line 1 column 16"},
      {R"({"endpoint":null,"endpoint":null})", "duplicate field `endpoint` at line 1 column 27"},
      {R"({"report_seq":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 16"},
      {R"({"report_seq":18446744073709551616})", "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"{\"relay_setting\":\"\xff\"}", "invalid unicode code point at line 1 column 19"},
      {R"({"discovered":{"a":[{"id":"a","name":"n","addr":"1.2.3.4:5"},1)", "EOF while parsing a list at line 1 column 62"},
      // An unknown key is skipped however deep its value.
      {R"({"x":)" + std::string(1000, '[') + std::string(1000, ']') + "}", "missing field `discovered` at line 1 column 2006"},
  };
  for (const Case& c : cases) {
    auto v = parse_status(c.text);
    if (c.want.empty()) {
      EXPECT_TRUE(v.ok()) << c.text.substr(0, 80) << ": " << v.error().message();
    } else {
      ASSERT_FALSE(v.ok()) << c.text.substr(0, 80);
      EXPECT_EQ(v.error().message().rfind(c.want, 0), 0u) << v.error().message();
    }
  }
  // Null in place of a map is refused: only leaving a value off the end defaults it.
  std::vector<std::string> with_null = values;
  with_null[7] = "null";
  auto v = parse_status(first_values(with_null, 68));
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message().rfind("invalid type: null, expected a map", 0), 0u) << v.error().message();
  // 49 values: the other 19 take their defaults, and every value given stays in its place.
  auto short49 = parse_status(first_values(values, 49));
  ASSERT_TRUE(short49.ok());
  EXPECT_EQ(short49->notes, full.notes);
  EXPECT_EQ(short49->lock_screen, full.lock_screen);
  EXPECT_EQ(short49->update, update::State{});
  EXPECT_EQ(short49->connection_history->sessions.size(), 0u);
  EXPECT_FALSE(short49->crashes_sending);
  EXPECT_EQ(short49->driver_install_error, std::nullopt);
  auto short67 = parse_status(first_values(values, 67));
  ASSERT_TRUE(short67.ok());
  EXPECT_EQ(short67->crashes_sending, full.crashes_sending);
  EXPECT_EQ(short67->driver_install_error, std::nullopt);
}

TEST(Status, FullStatusRoundTripsByteForByte) {
  const std::string text = status_to_json(testing::full_status());
  auto once = parse_status(text);
  ASSERT_TRUE(once.ok()) << once.error().message();
  EXPECT_EQ(status_to_json(*once), text);
  // Blanks and line breaks between the tokens change nothing.
  const std::string spaced = json::to_pretty_string(*json::parse<json::Content>(text));
  ASSERT_NE(spaced.find('\n'), std::string::npos);
  auto again = parse_status(spaced);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(status_to_json(*again), text);
  // The seven omissible keys read back as the values that omit them.
  Status bare = new_status();
  EXPECT_EQ(status_to_json(*parse_status(status_to_json(bare))), status_to_json(bare));
}

TEST(Status, WriterNeverEmitsWhatTheReaderRefuses) {
  Status s = new_status();
  s.unsaved = Unsaved{"C:\\Downloads\\\xff\xfe-x", "line", 1};
  s.update = update::state::Ready{{"0.2.0", "n", {"u", "d", 1}}, std::string("setup-\xed\xa0\x80.exe")};
  s.report = report::Saved{"report-\x80.zip"};
  Watching w;
  w.peer = "p";
  w.pointer = Point{std::numeric_limits<double>::quiet_NaN(), 4.0};
  s.watching = w;
  const std::string text = status_to_json(s);
  EXPECT_NE(text.find(R"("dir":"C:\\Downloads\\)" "\xef\xbf\xbd\xef\xbf\xbd-x\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"file\":\"setup-\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd.exe\""), std::string::npos);
  EXPECT_NE(text.find(R"("pointer":{"x":null,"y":4.0})"), std::string::npos);
  auto back = parse_status(text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->unsaved->dir, "C:\\Downloads\\\xef\xbf\xbd\xef\xbf\xbd-x");
  EXPECT_EQ(back->watching->pointer, (Point{0.0, 4.0}));
  EXPECT_EQ(std::get<report::Saved>(*back->report).path, "report-\xef\xbf\xbd.zip");
}

TEST(Status, CopiesShareTheHistoryAndNothingElse) {
  SharedLog first_log;
  Status copy;
  {
    Status source = new_status();
    first_log = source.connection_history;
    copy = clone_status(source);
    EXPECT_EQ(copy.connection_history.get(), source.connection_history.get());
    EXPECT_EQ(first_log.use_count(), 3);
    source.notes.push_back({});
  }
  EXPECT_EQ(first_log.use_count(), 2);
  EXPECT_TRUE(copy.notes.empty());
  EXPECT_EQ(copy.connection_history->version, 1u);
  EXPECT_NE(new_status().connection_history.get(), new_status().connection_history.get());
  EXPECT_EQ(screen_extend_default(), new_status().screen_extend);
  EXPECT_NE(status_part_default().get(), status_part_default().get());
  // A full status copies whole: the same bytes.
  Status full = testing::full_status();
  EXPECT_EQ(status_to_json(clone_status(full)), status_to_json(full));
}


// The fourteen required keys, with nothing in them.
constexpr std::string_view kRequired =
    R"("discovered":{},"connected":{},"auth_failures":{},"pair_requests":{},"capture_running":false,)"
    R"("permissions_ok":false,"relay_setting":"","removing":[],"screen_capture":"Ready","mirroring":[],)"
    R"("screen_decode":"Ready","secure_input_peers":{},"notes":[],"ringing":{})";

TEST(Status, KeysAndValuesOfTheObjectForm) {
  struct Case {
    std::string_view members;  // after the required ones
    std::string_view want;     // the error's start
  };
  const Case cases[] = {
      {R"("driver":null,"driver":"x")", "duplicate field `driver`"},
      {R"("visits":{"07":{}})", "invalid type: string \"07\", expected u16"},
      {R"("forwards":{"65536":"Waiting"})", "invalid value: integer `65536`, expected u16"},
      {R"("endpoint":["a",1,2])", "trailing characters"},
      {R"("endpoint":["a"])", "invalid length 1, expected a tuple of size 2"},
      {R"("sends_in_flight":1.0)", "invalid type: floating point `1.0`, expected u64"},
      {R"("sends_in_flight":18446744073709551615)", ""},
      {R"("extended":null)", "invalid type: null, expected a map"},
  };
  for (const Case& c : cases) {
    const std::string text = "{" + std::string(kRequired) + "," + std::string(c.members) + "}";
    auto v = parse_status(text);
    if (c.want.empty()) {
      EXPECT_TRUE(v.ok()) << c.members << ": " << v.error().message();
    } else {
      ASSERT_FALSE(v.ok()) << c.members;
      EXPECT_EQ(v.error().message().rfind(c.want, 0), 0u) << v.error().message();
    }
  }
  // What the values that read give, with the required keys after the others.
  auto s = parse_status(R"({"\u0064river":"x","visits":{"7":{"a":1}},"forwards":{"8080":"Waiting"},)"
                        R"("relay":[null,true],"extended":{"a":null},"waking":{"a":1,"a":2},)"
                        R"("mirroring_relayed":[["a",1],["a",1]],"Driver":"y","zz":[1,{"a":[2]}],)" +
                        std::string(kRequired).replace(kRequired.find(R"("removing":[])"), 13, R"("removing":["a","a"])") + "}");
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->driver, "x");
  EXPECT_EQ(s->visits, (std::map<std::uint16_t, std::map<Id, std::uint64_t>>{{7, {{"a", 1}}}}));
  EXPECT_TRUE(std::holds_alternative<forward_state::Waiting>(s->forwards.at(8080)));
  EXPECT_EQ(s->relay, (std::pair<std::optional<std::string>, bool>{std::nullopt, true}));
  EXPECT_EQ(s->extended, (std::map<Id, std::optional<std::uint32_t>>{{"a", std::nullopt}}));
  EXPECT_EQ(s->waking, (TimeMap{{"a", 2}}));
  EXPECT_EQ(s->mirroring_relayed.size(), 1u);
  EXPECT_EQ(s->removing, (std::set<std::string>{"a"}));
}

// Publishing compares paths by their parts: a separator more or less is the same folder.
TEST(Status, UnchangedComparesPathsByTheirParts) {
  struct Case {
    const char* before;
    const char* after;
    bool same;
  } cases[] = {
      {"/home/a/Documents", "/home/a/Documents", true},
      {"/home/a/Documents", "/home/a/Documents/", true},
      {"/home/a/Documents", "/home/a//Documents", true},
      {"/home/a/Documents", "/home/a/./Documents", true},
      {"/home/a/Documents", "/home/a/Music", false},
      {"/home/a/Documents", "home/a/Documents", false},
      {"/home/a/Documents", "/home/a/../a/Documents", false},
  };
  for (const auto& c : cases) {
    Status a = new_status(), b = new_status();
    a.unsaved = Unsaved{c.before, "1 file", 5};
    b.unsaved = Unsaved{c.after, "1 file", 5};
    EXPECT_EQ(status_unchanged(a, b), c.same) << c.before << " / " << c.after;
    a.unsaved.reset();
    b.unsaved.reset();
    a.report = report::Saved{c.before};
    b.report = report::Saved{c.after};
    EXPECT_EQ(status_unchanged(a, b), c.same) << "report " << c.after;
    a.report.reset();
    b.report.reset();
    a.update = update::state::Ready{{}, c.before};
    b.update = update::state::Ready{{}, c.after};
    EXPECT_EQ(status_unchanged(a, b), c.same) << "update " << c.after;
  }
  Status a = new_status(), b = new_status();
  a.unsaved = Unsaved{"/x", "1 file", 5};
  b.unsaved = Unsaved{"/x/", "2 files", 5};
  EXPECT_FALSE(status_unchanged(a, b)) << "the line still counts";
  b = clone_status(a);
  b.sends_in_flight = 1;
  EXPECT_FALSE(status_unchanged(a, b)) << "every other field still counts";
}

}  // namespace
}  // namespace sk::ui
