#include "app/ipc/request.h"

#include <limits>

#include <gtest/gtest.h>

namespace sk::ipc {
namespace {

template <std::size_t... I>
std::vector<Request> one_of_each(std::index_sequence<I...>) {
  return {Request(std::in_place_index<I>)...};
}

TEST(Request, EveryKindRoundTripsByName) {
  auto all = one_of_each(std::make_index_sequence<std::variant_size_v<Request>>{});
  ASSERT_EQ(all.size(), 72u);
  EXPECT_EQ(request_name(all[39]), "SyncAccountNow");
  for (const auto& r : all) {
    auto text = write_request(r);
    ASSERT_TRUE(text.ok());
    auto back = read_request(*text);
    ASSERT_TRUE(back.ok()) << *text << ": " << back.error().to_string();
    EXPECT_EQ(back->index(), r.index()) << *text;
    EXPECT_EQ(request_variant_id(request_name(r)), static_cast<int>(r.index()));
  }
}

TEST(Request, WrittenForms) {
  struct Case {
    Request r;
    const char* text;
  };
  const Case cases[] = {
      {req::DismissNudge{}, R"("DismissNudge")"},
      {req::BlackOut{true}, R"({"BlackOut":true})"},
      {req::PauseClipboard{}, R"({"PauseClipboard":null})"},
      {req::AnswerRequest{"d1", RequestAnswer::NotNow}, R"({"AnswerRequest":{"id":"d1","answer":"NotNow"}})"},
      {req::SetViewSize{1280, 720}, R"({"SetViewSize":{"width":1280,"height":720}})"},
      {req::SetViewMonitor{ViewRect{-1920, 0, 1920, 1080}}, R"({"SetViewMonitor":[-1920,0,1920,1080]})"},
      {req::ShowAs{"p", Mirror{2}}, R"({"ShowAs":{"peer":"p","show":{"Mirror":2}}})"},
      {req::ShowAs{"p", ExtendScreen{}}, R"({"ShowAs":{"peer":"p","show":"Extend"}})"},
      {req::MoveDevice{"p", {-1920, 0}}, R"({"MoveDevice":{"id":"p","to":{"x":-1920,"y":0}}})"},
      {req::WatchPointer{1.0, 0.25, false}, R"({"WatchPointer":{"fx":1.0,"fy":0.25,"fullscreen":false}})"},
      {req::WatchWheel{1e-7f, -2.0f}, R"({"WatchWheel":{"dx":1e-7,"dy":-2.0}})"},
      {req::WatchPointer{std::numeric_limits<double>::infinity(), 0.1, true},
       R"({"WatchPointer":{"fx":null,"fy":0.1,"fullscreen":true}})"},
      {req::WatchText{"a\"\\\b\t\n\f\r\x01\x1f\u00e9"}, "{\"WatchText\":\"a\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\u00e9\"}"},
      {req::Report{"w", std::nullopt, "me", true}, R"({"Report":{"words":"w","about":null,"reply_to":"me","reveal":true}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(*write_request(c.r), c.text);
  EXPECT_EQ(write_request(req::SendFiles{"p", {"ok", "\xff"}}).error().to_string(),
            "path contains invalid UTF-8 characters");
}

TEST(Request, ReadRules) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {R"( {"DismissNudge" : null} )", true},
      {R"({"DismissNudge":0})", false},
      {R"({"DismissNudge":{}})", false},
      {R"("dismissNudge")", false},
      {R"("Unpair")", false},
      {R"("Wake")", false},
      {R"({"Wake":"d1"})", true},
      {R"({"Unpair":{"reach":"Here","id":"d1","extra":[1,{"a":2}]}})", true},
      {R"({"Unpair":["d1","Everywhere"]})", true},
      {R"({"Unpair":["d1"]})", false},
      {R"({"Unpair":["d1","Here",3]})", false},
      {R"({"Unpair":{"id":"d1","id":"d2","reach":"Here"}})", false},
      {R"({"Unpair":{"id":"d1"}})", false},
      {R"({"AnswerRequest":{"answer":{"Allow":null},"id":"d1"}})", true},
      {R"({"AnswerRequest":{"answer":"Maybe","id":"d1"}})", false},
      {R"({"Report":{"words":"","reveal":false}})", true},
      {R"({"Report":{"words":""}})", false},
      {R"({"WatchWheel":{"dx":1,"dy":-2}})", true},
      {R"({"WatchPointer":{"fx":null,"fy":0,"fullscreen":false}})", false},
      {R"({"SetViewSize":{"width":-1,"height":2}})", false},
      {R"({"SetViewSize":{"width":1.5,"height":2}})", false},
      {R"({"WatchButton":{"button":"Fifth","down":true}})", true},
      {R"({"ShowAs":{"peer":"p","show":"Mirror"}})", false},
      {R"({"ShowAs":{"peer":"p","show":{"Extend":null}}})", true},
      {R"({"SetViewMonitor":null})", true},
      {R"({"SetViewMonitor":[0,0,-1,5]})", false},
      {R"({"SetViewMonitor":[0,0,1]})", false},
      {R"({"SetViewMonitor":{"x":0,"y":0,"width":1,"height":1}})", false},
      {R"({"PauseClipboard":15})", true},
      {R"({"PauseClipboard":-1})", false},
      {R"({"BlackOut":true,"Wake":"x"})", false},
      {R"({"RingPeer":{"id":"p","on":true,"x":1}})", true},
      {R"("SignIn" "SignOut")", false},
      {R"("SignIn" x)", false},
      {R"({"MoveDevice":{"id":"p","to":[3,4]}})", true},
      {R"({"SetConfig":{"base":{},"config":{"device_name":"Otter"}}})", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_request(c.text).ok(), c.ok) << c.text;

  auto button = read_request(R"({"WatchButton":{"button":"Fifth","down":true}})");
  EXPECT_EQ(*write_request(*button), R"({"WatchButton":{"button":"Unknown","down":true}})");
  auto arr = read_request(R"({"AnswerRequest":["d1","Block"]})");
  auto obj = read_request(R"({"AnswerRequest":{"answer":"Block","id":"d1"}})");
  ASSERT_TRUE(arr.ok() && obj.ok());
  EXPECT_EQ(*arr, *obj);
  auto cfg = read_request(R"({"SetConfig":[{"device_id":"d1"},{"device_id":"d1","device_name":"Otter"}]})");
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(std::get<req::SetConfig>(*cfg).config->device_name, "Otter");
  // What a refused variant's value says it expected.
  EXPECT_EQ(read_request(R"({"SetConfig":7})").error().message().rfind(
                "invalid type: integer `7`, expected struct variant Request::SetConfig", 0),
            0u);
}

TEST(Request, NestingStopsAt128Levels) {
  auto nested = [](int levels) {
    // The request's own object is the first level; the rest is an unknown field's value.
    std::string inner;
    for (int i = 0; i < levels - 2; ++i) inner += '[';
    for (int i = 0; i < levels - 2; ++i) inner += ']';
    return R"({"RingPeer":{"id":"p","on":true,"x":)" + inner + "}}";
  };
  EXPECT_TRUE(read_request(nested(127)).ok());
  EXPECT_FALSE(read_request(nested(128)).ok());
}

}  // namespace
}  // namespace sk::ipc
