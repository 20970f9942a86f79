#include "core/status/parts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "core/status/test_support.h"

namespace sk::ui {
namespace {

using testing::Case;
using testing::rewrite;

template <typename T>
void check(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    std::string_view want = c.want.empty() ? c.text : c.want;
    EXPECT_EQ(rewrite<T>(c.text), want) << c.text;
  }
}

TEST(StatusParts, LinksRefusalsAskersAndSightings) {
  check<Link>({
      {"{}", R"({"rtt_ms":null,"direct":null})"},
      {R"({"rtt_ms":5,"direct":false,"public_relay":false,"cable":false})", R"({"rtt_ms":5,"direct":false,"public_relay":false})"},
      {"[5,true]", R"({"rtt_ms":5,"direct":true})"},
      {"[5]", "error: invalid length 1, expected struct Link with 4 elements at line 1 column 3"},
      {"[5,true,null,false,1]", "error: trailing characters at line 1 column 20"},
      {R"({"rtt_ms":4294967296})", "error: invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {R"({"rtt_ms":2.5})", "error: invalid type: floating point `2.5`, expected u32 at line 1 column 13"},
      {"\"Link\"", "error: invalid type: string \"Link\", expected struct Link at line 1 column 6"},
  });
  check<Refusal>({
      {R"({"reason":"r"})", "error: missing field `by_us` at line 1 column 14"},
      {R"(["no",true])", R"({"reason":"no","by_us":true})"},
  });
  check<Asker>({
      {R"({"name":"a","os":"Windows","introduced_by":null})", R"({"name":"a","os":"Windows"})"},
      {R"(["a","Linux"])", R"({"name":"a","os":"Linux"})"},
      {R"({"os":"Linux"})", "error: missing field `name` at line 1 column 14"},
  });
  check<Discovered>({
      {R"({"id":"i","name":"n","addr":"10.0.0.2:24800"})", R"({"id":"i","name":"n","addr":"10.0.0.2:24800","protocol":4})"},
      {R"(["i","n","[fe80::0001%3]:80",5,"0.1"])", R"({"id":"i","name":"n","addr":"[fe80::1%3]:80","protocol":5,"app_version":"0.1"})"},
      {R"({"id":"i","name":"n","addr":"10.0.0.2"})", "error: invalid socket address syntax at line 1 column 38"},
      {R"({"id":"i","name":"n","addr":"[::1]:65536"})", "error: invalid socket address syntax at line 1 column 41"},
      {R"({"id":"i","name":"n","addr":5})", "error: invalid type: integer `5`, expected socket address at line 1 column 29"},
      {R"({"id":"i","name":"n","addr":"1.2.3.4:1","protocol":65536})", "error: invalid value: integer `65536`, expected u16 at line 1 column 56"},
      {R"({"id":"i","name":"n","addr":"1.2.3.4:1","app_version":null})", "error: invalid type: null, expected a string at line 1 column 58"},
  });
  using AuthFailures = std::map<std::string, std::tuple<std::string, Refusal, std::uint64_t>>;
  check<AuthFailures>({
      {R"({"b":["B",["x",false],7],"A":["a",{"reason":"y","by_us":true},1]})",
       R"({"A":["a",{"reason":"y","by_us":true},1],"b":["B",{"reason":"x","by_us":false},7]})"},
      {R"({"b":["B",["x",false]]})", "error: invalid length 2, expected a tuple of size 3 at line 1 column 22"},
      {"null", "error: invalid type: null, expected a map at line 1 column 4"},
  });
  check<std::map<std::string, Link>>({{R"({"a":{"rtt_ms":1},"a":[2,true]})", R"({"a":{"rtt_ms":2,"direct":true}})"}});
}

TEST(StatusParts, ClipboardNotesPhonesReports) {
  check<ClipEntry>({
      {R"({"id":1,"when_ms":2,"direction":"in","peer":"p","peer_name":"P","what":"Text","detail":"d","state":{"failed":"it did not arrive"},"can_copy":true})", ""},
      {R"([1,2,"out","p","P","Text","d",{"moving":null}])",
       R"({"id":1,"when_ms":2,"direction":"out","peer":"p","peer_name":"P","what":"Text","detail":"d","state":"moving","can_copy":false})"},
      {R"([1,2,"out","p","P","Text","d"])", "error: invalid length 7, expected struct ClipEntry with 9 elements at line 1 column 30"},
      {R"([1,2,"out","p","P","Text","d","failed"])", "error: invalid type: unit variant, expected newtype variant at line 1 column 38"},
      {R"([1,2,"Out","p","P","Text","d","done"])", "error: unknown variant `Out`, expected `out` or `in` at line 1 column 10"},
      {R"({"id":-1})", "error: invalid value: integer `-1`, expected u64 at line 1 column 8"},
  });
  check<std::optional<Unsaved>>({
      {"null", ""},
      {R"(["d","l",3])", R"({"dir":"d","line":"l","since_ms":3})"},
      {R"({"dir":"d","line":"l"})", "error: missing field `since_ms` at line 1 column 22"},
  });
  check<Note>({
      {R"(["f","p","k","a","t","b",0,true])", R"({"from":"f","phone":"p","key":"k","app":"a","title":"t","body":"b","when_ms":0,"can_reply":true})"},
      {R"(["f","p","k","a","t","b",0])", "error: invalid length 7, expected struct Note with 9 elements at line 1 column 27"},
  });
  check<std::optional<ReportOutcome>>({
      {"null", ""},
      {R"({"Writing":null})", "\"Writing\""},
      {R"({"Sending":[5,10]})", R"({"Sending":{"sent":5,"total":10}})"},
      {R"({"Sending":{"sent":5}})", "error: missing field `total` at line 1 column 21"},
      {"\"Sent\"", "error: invalid type: unit variant, expected newtype variant at line 1 column 6"},
      {"\"stopped\"",
       "error: unknown variant `stopped`, expected one of `Writing`, `Saved`, `Failed`, `Sending`, `Sent`, `NotSent`, "
       "`Stopped` at line 1 column 9"},
  });
  check<std::vector<PluggedPhone>>({{R"([["s","n"]])", R"([{"serial":"s","name":"n"}])"}, {"null", "error: invalid type: null, expected a sequence at line 1 column 4"}});
  check<std::optional<BluetoothState>>({{R"({"Off":null})", "\"Off\""}, {R"({"Unavailable":"no radio"})", ""}, {"\"Unavailable\"", "error: invalid type: unit variant, expected newtype variant at line 1 column 13"}});
}

TEST(StatusParts, ScreensCapabilitiesRoutingTestsAndAsks) {
  check<std::optional<Watching>>({
      {R"(["p",0,null,3])",
       R"({"peer":"p","monitor":0,"plan":null,"dropped":3,"pointer":null,"source":null,"decode":null,"extended":false,"relayed":false,"blackout":false,"blackout_note":null})"},
      {R"(["p",0,null])", "error: invalid length 3, expected struct Watching with 11 elements at line 1 column 12"},
      {R"({"peer":"p","monitor":1,"dropped":0,"plan":[1280,720,15],"pointer":{"x":null,"y":2}})",
       R"({"peer":"p","monitor":1,"plan":{"width":1280,"height":720,"fps":15,"detail":100},"dropped":0,"pointer":{"x":0.0,"y":2.0},"source":null,"decode":null,"extended":false,"relayed":false,"blackout":false,"blackout_note":null})"},
      {R"({"peer":"p","monitor":1,"dropped":0,"source":{"capture_ms":5,"send_ms":2,"fps":30}})", "error: missing field `bitrate_kbps` at line 1 column 82"},
      {R"({"peer":"p","monitor":1,"dropped":0,"decode":{"stream":7,"width":1920,"height":1080}})", "error: missing field `codec` at line 1 column 84"},
  });
  check<Capture>({
      {R"({"PermissionMissing":{"help":"h","name":"n"}})", R"({"PermissionMissing":{"name":"n","help":"h"}})"},
      {R"({"PermissionMissing":["n"]})", "error: invalid length 1, expected struct variant Capture::PermissionMissing with 2 elements at line 1 column 26"},
      {R"({"Ready":null,"Unsupported":"x"})", "error: expected value at line 1 column 14"},
      {"null", "error: expected value at line 1 column 1"},
  });
  check<Readiness>({{R"({"PermissionMissing":{"name":"n","help":"h"}})", "error: unknown variant `PermissionMissing`, expected `Ready` or `Unsupported` at line 1 column 20"},
                    {"\"ready\"", "error: unknown variant `ready`, expected `Ready` or `Unsupported` at line 1 column 7"},
                    {"null", "error: invalid type: null, expected string or map at line 1 column 4"},
                    {"true", "error: invalid type: boolean `true`, expected string or map at line 1 column 4"}});
  check<std::optional<DriverOffer>>({{R"({"beside":"2"})", R"({"installed":null,"beside":"2","restart":false})"}, {R"({"installed":"1","restart":true})", "error: missing field `beside` at line 1 column 32"}});
  check<std::optional<Routing>>({
      {R"({"via":"v","port":1080})", R"({"via":"v","port":1080,"stats":{"open":0,"opened":0,"sent":0,"received":0},"system_proxy":"Off"})"},
      {R"(["v",1,"e",[1,2,3,4],{"Failed":"no"}])", R"({"via":"v","port":1,"error":"e","stats":{"open":1,"opened":2,"sent":3,"received":4},"system_proxy":{"Failed":"no"}})"},
      {R"({"via":"v","port":65536})", "error: invalid value: integer `65536`, expected u16 at line 1 column 23"},
      {R"({"via":"v","port":1,"system_proxy":"on"})", "error: unknown variant `on`, expected one of `Off`, `On`, `Unsupported`, `Failed` at line 1 column 39"},
  });
  check<std::map<std::uint16_t, ForwardState>>({
      {R"({"3389":"Off","80":{"Listening":{"open":1,"opened":3,"sent":120,"received":64}},"443":"Waiting"})",
       R"({"80":{"Listening":{"open":1,"opened":3,"sent":120,"received":64}},"443":"Waiting","3389":"Off"})"},
      {R"({"65536":"Off"})", "error: invalid value: integer `65536`, expected u16 at line 1 column 9"},
      {R"({"80":"Listening"})", "error: invalid type: unit variant, expected newtype variant at line 1 column 17"},
  });
  check<LinkTest>({
      {R"({"stage":"done","started_ms":0})", R"({"stage":"done","started_ms":0,"direct":null,"via":null,"latency":null,"download":null,"upload":null,"loss":null,"error":null})"},
      {R"({"stage":"done","started_ms":0,"latency":[1,2,3,null,4294967295],"download":{"bits_per_sec":null,"bytes":5,"ms":0}})",
       R"({"stage":"done","started_ms":0,"direct":null,"via":null,"latency":{"min_ms":1.0,"median_ms":2.0,"max_ms":3.0,"jitter_ms":0.0,"samples":4294967295},"download":{"bits_per_sec":0.0,"bytes":5,"ms":0},"upload":null,"loss":null,"error":null})"},
      {R"({"stage":"Done","started_ms":0})", "error: unknown variant `Done`, expected one of `latency`, `download`, `upload`, `done`, `failed` at line 1 column 15"},
      {R"({"started_ms":0})", "error: missing field `stage` at line 1 column 16"},
  });
  LinkTest nan_loss;
  nan_loss.loss = std::nan("");
  EXPECT_EQ(rewrite<LinkTest>(json::to_string(nan_loss)), json::to_string(LinkTest{}));
  check<LockScreen>({
      {R"({"on":{"connected":true,"later":[1]}})", R"({"on":{"connected":true}})"},
      {R"({"on":[false]})", R"({"on":{"connected":false}})"},
      {R"({"on":[]})", "error: invalid length 0, expected struct variant LockScreen::On with 1 element at line 1 column 8"},
      {"\"on\"", "error: invalid type: unit variant, expected struct variant at line 1 column 4"},
      {"\"lockScreen\"", "error: unknown variant `lockScreen`, expected one of `unsupported`, `per_user`, `off`, `stopped`, `on` at line 1 column 12"},
  });
  check<std::map<std::string, InputAsk>>({{R"({"p":{"asked_ms":1}})", R"({"p":{"asked_ms":1,"refused":null}})"}, {R"({"p":[1]})", "error: invalid length 1, expected struct InputAsk with 2 elements at line 1 column 8"}});
  check<std::optional<ActionError>>({{R"({"distrusted":""})", ""}, {"\"forget\"", "error: invalid type: unit variant, expected newtype variant at line 1 column 8"}, {R"({"forget":null})", "error: invalid type: null, expected a string at line 1 column 14"}});
}

}  // namespace
}  // namespace sk::ui
