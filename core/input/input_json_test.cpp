#include "core/input/input_json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace sk {
namespace {

Result<InjectEvent> read(std::string_view text) {
  json::Reader r(text);
  InjectEvent e{InjectEvent::ShowApps{}};
  if (!read_inject_event(r, e) || !r.finish()) return r.error();
  return e;
}

std::string write(const InjectEvent& e) {
  std::string line;
  write_inject_event(line, e);
  return line;
}

TEST(InjectEventJson, WrittenForms) {
  const struct {
    InjectEvent event;
    std::string_view text;
  } cases[] = {
      {{InjectEvent::MouseMove{812, -40.5}}, R"({"MouseMove":{"x":812.0,"y":-40.5}})"},
      {{InjectEvent::MouseRelMove{3, -1}}, R"({"MouseRelMove":{"dx":3.0,"dy":-1.0}})"},
      {{InjectEvent::MouseButton{MouseButton::Left, true}}, R"({"MouseButton":{"button":"Left","down":true}})"},
      {{InjectEvent::MouseWheel{0, -1}}, R"({"MouseWheel":{"dx":0.0,"dy":-1.0}})"},
      {{InjectEvent::Key{Key::KeyA, true, "a"}}, R"({"Key":{"code":"KeyA","down":true,"text":"a"}})"},
      {{InjectEvent::Key{Key::KeyA, false, std::nullopt}}, R"({"Key":{"code":"KeyA","down":false,"text":null}})"},
      {{InjectEvent::Key{Key::Enter, true, "\n\"\u00e9"}}, "{\"Key\":{\"code\":\"Enter\",\"down\":true,\"text\":\"\\n\\\"\u00e9\"}}"},
      {{InjectEvent::ShowApps{}}, R"("ShowApps")"},
      {{InjectEvent::RaiseWindow{394578}}, R"({"RaiseWindow":394578})"},
      {{InjectEvent::SyncLocks{{true, std::nullopt}}}, R"({"SyncLocks":{"caps":true}})"},
      {{InjectEvent::SyncLocks{{std::nullopt, false}}}, R"({"SyncLocks":{"num":false}})"},
      {{InjectEvent::SyncLocks{}}, R"({"SyncLocks":{}})"},
      {{InjectEvent::ReleaseAll{}}, R"("ReleaseAll")"},
      {{InjectEvent::MouseWheel{0, std::numeric_limits<float>::infinity()}}, R"({"MouseWheel":{"dx":0.0,"dy":null}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write(c.event), c.text);
    if (c.text.find("null}}") == std::string_view::npos || c.text.find("text") != std::string_view::npos) {
      const auto back = read(c.text);
      ASSERT_TRUE(back.ok()) << c.text << ": " << back.error().to_string();
      EXPECT_EQ(*back, c.event) << c.text;
    }
  }
}

TEST(InjectEventJson, LenientReadings) {
  const struct {
    std::string_view text;
    InjectEvent event;
  } cases[] = {
      {R"({"MouseButton":{"button":"Side","down":true}})", {InjectEvent::MouseButton{MouseButton::Unknown, true}}},
      {R"({"MouseButton":{"button":{"Back":null},"down":false}})", {InjectEvent::MouseButton{MouseButton::Back, false}}},
      {R"({"Key":{"code":"KeyA","down":false}})", {InjectEvent::Key{Key::KeyA, false, std::nullopt}}},
      {R"({"Key":{"code":"NoSuchKey","down":true,"text":null}})", {InjectEvent::Key{Key::Unknown, true, std::nullopt}}},
      {R"({"Key":["KeyA",true,null]})", {InjectEvent::Key{Key::KeyA, true, std::nullopt}}},
      {R"({"SyncLocks":{}})", {InjectEvent::SyncLocks{}}},
      {R"({"SyncLocks":[]})", {InjectEvent::SyncLocks{}}},
      {R"({"SyncLocks":{"caps":null,"num":null}})", {InjectEvent::SyncLocks{}}},
      {R"({"SyncLocks":[true]})", {InjectEvent::SyncLocks{{true, std::nullopt}}}},
      {R"({"MouseMove":[1,2]})", {InjectEvent::MouseMove{1, 2}}},
      {R"({"MouseWheel":{"dx":0,"dy":1}})", {InjectEvent::MouseWheel{0, 1}}},
      {R"({"RaiseWindow":18446744073709551615})", {InjectEvent::RaiseWindow{18446744073709551615u}}},
      {R"({"ShowApps":null})", {InjectEvent::ShowApps{}}},
      {R"({"ReleaseAll":null})", {InjectEvent::ReleaseAll{}}},
  };
  for (const auto& c : cases) {
    const auto got = read(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.event) << c.text;
  }
}

TEST(InjectEventJson, ReadingErrors) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"({"Key":["KeyA",false]})", "invalid length 2, expected struct variant InjectEvent::Key with 3 elements"},
      {R"({"MouseMove":[1]})", "invalid length 1, expected struct Point with 2 elements"},
      {R"({"MouseMove":5})", "invalid type: integer `5`, expected struct Point"},
      {R"("MouseMove")", "invalid type: unit variant, expected newtype variant"},
      {R"("Key")", "invalid type: unit variant, expected struct variant"},
      {R"({"MouseWheel":{"dx":0.0,"dy":null}})", "invalid type: null, expected f32"},
      {R"({"RaiseWindow":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"RaiseWindow":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"MouseButton":{"button":7,"down":true}})", "invalid type: integer `7`, expected variant identifier"},
      {"true", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"Jump":1})",
       "unknown variant `Jump`, expected one of `MouseMove`, `MouseRelMove`, `MouseButton`, "
       "`MouseWheel`, `Key`, `ShowApps`, `RaiseWindow`, `SyncLocks`, `ReleaseAll`"},
  };
  for (const auto& c : cases) {
    const auto got = read(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_NE(got.error().to_string().find(c.error), std::string::npos)
        << c.text << ": " << got.error().to_string();
  }
}

TEST(CapturedInputJson, LinesRoundTrip) {
  const CapturedInput cases[] = {
      {CapturedInput::Motion{10, 20.5, 1, -2}},
      {CapturedInput::Button{MouseButton::Forward, true}},
      {CapturedInput::Wheel{0, 0.25f}},
      {CapturedInput::Key{Key::KeyZ, true, "z"}},
      {CapturedInput::Key{Key::ShiftLeft, false, std::nullopt}},
  };
  for (const auto& c : cases) {
    std::string line;
    write_captured_input(line, c);
    json::Reader r(line);
    CapturedInput back{CapturedInput::Wheel{}};
    ASSERT_TRUE(read_captured_input(r, back) && r.finish()) << line;
    EXPECT_EQ(back, c) << line;
  }
}

}  // namespace
}  // namespace sk
