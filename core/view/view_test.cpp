#include "core/view/view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/status/sample.h"
#include "core/status/test_support.h"

namespace sk::ui {
namespace {

using testing::Case;
using testing::rewrite;
using Rows = std::vector<Row>;

template <typename T>
void check(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    std::string_view want = c.want.empty() ? c.text : c.want;
    EXPECT_EQ(rewrite<T>(c.text), want) << c.text;
  }
}

constexpr std::string_view kBareRow =
    R"({"id":"i","name":"n","named":true,"os_label":"Windows","info":null,"trust":null,"online":false,"nearby":false,"pending":null,"introduced_by":null,"link":null,"refusal":null,"last_seen":null,"dropped_us":false,"needs_update":null,"older":false,"on_account":false})";

TEST(Rows, RequiredKeysDefaultsAndForms) {
  const std::string bare = "[" + std::string(kBareRow) + "]";
  const std::string seventeen = R"([["i","n",true,"Windows",null,"ByHand",true,false,{"Asking":null},"c","w",{},["r",false],5,false,{"ours":4,"our_app":"0.1.13"},true]])";
  check<Rows>({
      {R"([{"older":false,"dropped_us":false,"nearby":false,"online":false,"os_label":"Windows","named":true,"name":"n","id":"i","x":[{}]}])", bare},
      {seventeen,
       R"([{"id":"i","name":"n","named":true,"os_label":"Windows","info":null,"trust":"ByHand","online":true,"nearby":false,"pending":"Asking","introduced_by":"c","words":"w","link":{"rtt_ms":null,"direct":null},"refusal":{"reason":"r","by_us":false},"last_seen":5,"dropped_us":false,"needs_update":{"theirs":null,"ours":4,"their_app":null,"our_app":"0.1.13"},"older":true,"on_account":false}])"},
      {R"([["i","n",true,"Windows",null,null,true,false,null,null,null,null,null,null,false,null]])",
       "error: invalid length 16, expected struct Row with 18 elements at line 1 column 87"},
      {R"([{"id":"i","name":"n","named":true,"os_label":"","online":false,"nearby":false,"dropped_us":false}])",
       "error: missing field `older` at line 1 column 98"},
      {R"([{"id":"i","name":"n","name":"m"}])", "error: duplicate field `name` at line 1 column 28"},
      {R"([{"trust":{"ByHand":0}}])", "error: invalid type: integer `0`, expected unit at line 1 column 21"},
      {R"([{"trust":"byHand"}])", "error: unknown variant `byHand`, expected one of `ByHand`, `ViaAccount`, `ViaPeer` at line 1 column 18"},
      {R"([{"last_seen":-1}])", "error: invalid value: integer `-1`, expected u64 at line 1 column 16"},
      {R"([{"needs_update":{"ours":70000}}])", "error: invalid value: integer `70000`, expected u16 at line 1 column 30"},
      {R"([{"needs_update":[1,2,"a"]}])", "error: invalid length 3, expected struct Skew with 4 elements at line 1 column 26"},
      {"[]", ""},
      {"{}", "error: invalid type: map, expected a sequence at line 1 column 1"},
  });
  // A tree reads by the rules of text; an enum object of two keys is refused.
  auto tree = json::parse<json::Value>(bare);
  ASSERT_TRUE(ipc::deserialize_row(*tree).ok());
  auto bad = ipc::row_enum_from_content(*json::parse<json::Value>(R"({"ByHand":null,"ViaPeer":null})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "invalid value: map, expected map with a single key");
  EXPECT_EQ(*ipc::row_enum_from_content(json::Value("ViaPeer")), Trust::ViaPeer);
  EXPECT_EQ(*ipc::link_from_content(json::Value(nullptr)), std::nullopt);
  EXPECT_EQ(ipc::row_field_id("id"), 0);
  EXPECT_EQ(ipc::row_field_id("on_account"), 17);
  EXPECT_EQ(ipc::row_field_id("Id"), -1);
}

TEST(Engine, FormsAndFigures) {
  const std::string local = R"({"id":"me","name":"Me","os":"Windows","monitors":[]})";
  const std::string written_local = json::to_string(*json::parse<DeviceInfo>(local));
  const std::string base = R"({"peers":{"b":)" + local + R"(,"a":)" + local + R"(,"a":)" + local + R"(},"known":{},"local":)" + local +
                           R"(,"mode":{"Remote":["b",[1,2]]},"locked":false,"placed":[{"info":)" + local +
                           R"(,"offset":{"x":-3,"y":4}}]})";
  check<Engine>({
      {base, R"({"peers":{"a":)" + written_local + R"(,"b":)" + written_local + R"(},"known":{},"local":)" + written_local +
                 R"(,"mode":{"Remote":{"target":"b","pos":{"x":1.0,"y":2.0}}},"controlled_by":null,"locked":false,"placed":[{"info":)" +
                 written_local + R"(,"offset":{"x":-3,"y":4}}],"nudge":null,"recorded":null})"},
  });
  check<Mode>({{R"({"Local":null})", "\"Local\""},
               {"\"Remote\"", "error: invalid type: unit variant, expected struct variant at line 1 column 8"},
               {R"({"Remote":{"target":"b"}})", "error: missing field `pos` at line 1 column 24"}});
  check<Nudge>({
      {R"(["a","Desk",1,"left",1])", R"({"id":"a","name":"Desk","count":1,"side":"left","progress":1.0,"ready":false})"},
      {R"([null,"2 computers",2,"up"])", "error: invalid length 4, expected struct Nudge with 6 elements at line 1 column 27"},
      {R"({"name":"n","count":2.5,"side":"up","progress":0})", "error: invalid type: floating point `2.5`, expected u64 at line 1 column 23"},
      {R"({"name":"n","count":1,"side":"Up","progress":0})", "error: unknown variant `Up`, expected one of `left`, `right`, `up`, `down` at line 1 column 33"},
      {R"({"name":"n","count":1,"side":"up","progress":null})", R"({"id":null,"name":"n","count":1,"side":"up","progress":0.0,"ready":false})"},
  });
  Engine e;
  e.mode = mode::Remote{"b", Point{std::numeric_limits<double>::quiet_NaN(), 1.0}};
  e.nudge = Nudge{std::nullopt, "n", 1, Direction::down, std::numeric_limits<double>::infinity(), false};
  const std::string text = json::to_string(e);
  auto back = json::parse<Engine>(text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(std::get<mode::Remote>(back->mode).pos, (Point{0.0, 1.0}));
  EXPECT_EQ(back->nudge->progress, 0.0);
  const std::string eight = "[{},{}," + local + ",\"Local\",null,false,[],null]";
  EXPECT_EQ(rewrite<Engine>(eight), "error: invalid length 8, expected struct Engine with 9 elements at line 1 column " +
                                        std::to_string(eight.size()));
}

TEST(FactsAndAccount, Forms) {
  check<Facts>({
      {R"({"os":"Windows","permission_help":"p"})",
       R"({"os":"Windows","elevated":null,"permission_help":"p","driver_install":false,"system_proxy":false,"installer":false})"},
      {R"({"os":"Windows"})", "error: missing field `permission_help` at line 1 column 16"},
      {R"(["Linux",true])", "error: invalid length 2, expected struct Facts with 6 elements at line 1 column 14"},
  });
  check<Account>({
      {R"({"state":{"SignedOut":null},"who":"","devices":0,"missing":[]})", R"({"state":"SignedOut","who":"","devices":0,"synced_ms":null,"error":null,"missing":[]})"},
      {R"(["SignedIn","a@b",2,0,null,[]])", R"({"state":"SignedIn","who":"a@b","devices":2,"synced_ms":0,"error":null,"missing":[]})"},
      {R"(["SignedIn","a@b",2,0,null])", "error: invalid length 5, expected struct Account with 6 elements at line 1 column 27"},
      {R"({"state":"signedin"})", "error: unknown variant `signedin`, expected one of `Unconfigured`, `SignedOut`, `SigningIn`, `SignedIn` at line 1 column 19"},
      {R"({"state":"SignedIn","who":"","devices":-1})", "error: invalid value: integer `-1`, expected u64 at line 1 column 41"},
      {R"({"state":"SignedIn","who":"","devices":1,"synced_ms":1.5})", "error: invalid type: floating point `1.5`, expected u64 at line 1 column 56"},
      {R"({"state":"SignedIn","who":"","devices":1})", "error: missing field `missing` at line 1 column 41"},
  });
}

View sample_view() {
  View v;
  v.status = testing::full_status();
  v.config = Config::make_default();
  Row r;
  r.id = "peer";
  r.name = "Desk \"1\"\t";
  r.words = "apple bear";
  r.link = Link{};
  v.rows = {r, Row{}};
  v.blocked = {"x"};
  v.account.missing = {"SKERRIVALE_FIREBASE_API_KEY"};
  v.engine.mode = mode::Remote{"peer", {1.5, 2.0}};
  v.engine.recorded = Chord{true, false, false, false, Key::KeyA};
  v.facts = Facts{Os::Windows, true, "help", true, true, true};
  v.watch_dragging = true;
  v.cursor = Point{3.0, 4.0};
  return v;
}

TEST(View, WritesNineKeysAndReadsBack) {
  View v = sample_view();
  std::string text;
  serialize_view(v, text);
  auto tree = json::parse<json::Content>(text);
  ASSERT_TRUE(tree.ok());
  std::vector<std::string> keys;
  for (const auto& [k, value] : *tree->if_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "config", "rows", "blocked", "account", "engine", "facts",
                                            "watch_dragging", "cursor"}));
  auto back = parse_view(text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  std::string again;
  serialize_view(*back, again);
  EXPECT_EQ(again, text);
  // A copy edited by a page leaves its source alone but shares the history.
  View copy = clone_view(v);
  copy.config.device_name = "changed";
  copy.rows.pop_back();
  EXPECT_NE(v.config.device_name, "changed");
  EXPECT_EQ(v.rows.size(), 2u);
  EXPECT_EQ(copy.status.connection_history.get(), v.status.connection_history.get());
  // cursor may be absent from the object, not from the array.
  std::string no_cursor = text.substr(0, text.rfind(",\"cursor\"")) + "}";
  auto without = parse_view(no_cursor);
  ASSERT_TRUE(without.ok()) << without.error().message();
  EXPECT_FALSE(without->cursor);
  std::string no_drag = text.substr(0, text.rfind(",\"watch_dragging\"")) + "}";
  EXPECT_EQ(parse_view(no_drag).error().message().rfind("missing field `watch_dragging`", 0), 0u);
}

TEST(Versions, WhichSideMustUpdate) {
  using update::OlderSide;
  struct VCase {
    Skew skew;
    OlderSide want;
  };
  const VCase cases[] = {
      {{3, 4, "9.0.0", "0.1.0"}, OlderSide::Other},
      {{5, 4, "0.0.1", "0.1.0"}, OlderSide::This},
      {{std::nullopt, 4, std::nullopt, "0.1.0"}, OlderSide::Unknown},
      {{4, 4, "0.1.12", "0.1.13"}, OlderSide::Other},
      {{std::nullopt, 4, "0.2.0-beta.2", "0.2.0-beta.11"}, OlderSide::Other},
      {{std::nullopt, 4, "0.2.0", "0.2.0-rc.1"}, OlderSide::This},
      {{std::nullopt, 4, "0.1.13", "0.1.13"}, OlderSide::Unknown},
      {{std::nullopt, 4, "0.1", "0.1.13"}, OlderSide::Unknown},
      {{std::nullopt, 4, "01.1.13", "0.1.13"}, OlderSide::Unknown},
  };
  for (const VCase& c : cases) {
    EXPECT_EQ(update::compare_app_versions(c.skew), c.want) << json::to_string(c.skew);
  }
  EXPECT_TRUE(update::is_older_version("0.1.9", "0.1.10"));
  EXPECT_FALSE(update::is_older_version("0.1.10", "0.1.10+b"));
  EXPECT_FALSE(update::is_older_version("x", "0.1.10"));
}

}  // namespace
}  // namespace sk::ui
