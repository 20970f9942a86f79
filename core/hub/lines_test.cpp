#include "core/hub/lines.h"

#include <gtest/gtest.h>

namespace sk::hub {
namespace {

TEST(HubLines, HelloLineIsExact) {
  EXPECT_EQ(hello_line(Hello{1, "0.1.13"}), R"({"service":1,"app_version":"0.1.13"})");
}

TEST(HubLines, HellosReadInEveryForm) {
  const Hello want{1, "0.1.13"};
  for (const char* line : {R"({"service":1,"app_version":"0.1.13"})",
                           R"({"service":1,"app_version":"0.1.13","extra":[1,2]})",
                           R"({"app_version":"0.1.13","service":1})", R"([1,"0.1.13"])"}) {
    auto h = read_hello(line);
    ASSERT_TRUE(h.ok()) << line << ": " << h.error().to_string();
    EXPECT_EQ(*h, want) << line;
  }
}

TEST(HubLines, BadHellosGiveTheReadersError) {
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"[1]", "invalid length 1, expected struct Hello with 2 elements at line 1 column 3"},
      {R"({"service":-1,"app_version":"0.1.13"})",
       "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto h = read_hello(c.line);
    ASSERT_FALSE(h.ok()) << c.line;
    EXPECT_EQ(h.error().to_string(), c.error) << c.line;
  }
}

TEST(HubLines, RequestsWriteAndReadBack) {
  const ToService sas{ToService::SendSas{}};
  EXPECT_EQ(to_service_line(sas), R"("send_sas")");
  const ToService key{ToService::Inject{InjectEvent{InjectEvent::Key{Key::KeyQ, true, "q"}}}};
  const std::string line = to_service_line(key);
  EXPECT_EQ(line, R"({"inject":{"Key":{"code":"KeyQ","down":true,"text":"q"}}})");
  auto back = read_to_service(line);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(*back, key);
  auto braced = read_to_service(R"({"send_sas":null})");
  ASSERT_TRUE(braced.ok());
  EXPECT_EQ(*braced, sas);
}

TEST(HubLines, UnreadableRequests) {
  for (const char* line : {R"({"send_sas":0})", R"("inject")", R"({"x":1})",
                           R"({"inject":"ReleaseAll","x":1})", R"({"service":1,"app_version":"0.1.13"})", "7"}) {
    EXPECT_FALSE(read_to_service(line).ok()) << line;
  }
  EXPECT_EQ(read_to_service(R"({"x":1})").error().to_string(),
            "unknown variant `x`, expected `inject` or `send_sas` at line 1 column 4");
}

TEST(HubLines, AnswersWriteAndReadBack) {
  const FromService desk{FromService::Desk{DeskKind::LockScreen, true}};
  EXPECT_EQ(from_service_line(desk), R"({"desk":{"showing":"lock_screen","admitted":true}})");
  const FromService refused{FromService::Refused{RefusalReason::Stranger}};
  EXPECT_EQ(from_service_line(refused), R"({"refused":"stranger"})");
  struct Case {
    const char* line;
    FromService want;
  } cases[] = {
      {R"({"desk":{"showing":"lock_screen","admitted":true}})", desk},
      {R"({"desk":{"admitted":false,"showing":"prompt"}})", {FromService::Desk{DeskKind::Prompt, false}}},
      {R"({"desk":["desktop",true]})", {FromService::Desk{DeskKind::Desktop, true}}},
      {R"({"refused":"not_elevated"})", {FromService::Refused{RefusalReason::NotElevated}}},
      {"{\"refused\":\"own_desktop\"}  \r", {FromService::Refused{RefusalReason::OwnDesktop}}},
  };
  for (const auto& c : cases) {
    auto got = read_from_service(c.line);
    ASSERT_TRUE(got.ok()) << c.line << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.want) << c.line;
  }
}

TEST(HubLines, UnreadableAnswers) {
  for (const char* line : {R"({"desk":{"showing":"lock_screen"}})", R"({"desk":{"showing":"sofa","admitted":true}})",
                           R"({"refused":"grumpy"})", R"("desk")", "", "[]", "null"}) {
    EXPECT_FALSE(read_from_service(line).ok()) << line;
  }
  EXPECT_EQ(read_from_service("").error().to_string(), "EOF while parsing a value at line 1 column 0");
}

TEST(HubLines, LogNames) {
  EXPECT_EQ(desk_log_name(DeskKind::LockScreen), "LockScreen");
  EXPECT_EQ(refusal_log_name(RefusalReason::NotElevated), "NotElevated");
}

}  // namespace
}  // namespace sk::hub

namespace sk::hub {
namespace {

TEST(HubLines, DeskOrdersWriteAndReadBack) {
  const ToDesk key{ToDesk::Inject{DeskKind::LockScreen, InjectEvent{InjectEvent::Key{Key::KeyB, true, "b"}}}};
  EXPECT_EQ(to_desk_line(key), R"({"inject":{"at":"lock_screen","ev":{"Key":{"code":"KeyB","down":true,"text":"b"}}}})");
  EXPECT_EQ(to_desk_line(ToDesk{ToDesk::ReleaseAll{}}), R"("release_all")");
  struct Case {
    const char* line;
    ToDesk want;
  } cases[] = {
      {R"({"inject":{"at":"lock_screen","ev":{"Key":{"code":"KeyB","down":true,"text":"b"}}}})", key},
      {R"({"inject":{"ev":{"MouseMove":{"x":1.0,"y":2.0}},"at":"lock_screen"}})",
       {ToDesk::Inject{DeskKind::LockScreen, InjectEvent{InjectEvent::MouseMove{1.0, 2.0}}}}},
      {R"({"inject":["prompt","ShowApps"]})", {ToDesk::Inject{DeskKind::Prompt, InjectEvent{InjectEvent::ShowApps{}}}}},
      {R"({"release_all":null})", {ToDesk::ReleaseAll{}}},
      {R"("release_all")", {ToDesk::ReleaseAll{}}},
  };
  for (const auto& c : cases) {
    auto got = read_to_desk(c.line);
    ASSERT_TRUE(got.ok()) << c.line << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.want) << c.line;
  }
}

TEST(HubLines, ReadingErrorsNameWhatWasWanted) {
  struct Case {
    Result<bool> (*read)(std::string_view);
    const char* line;
    const char* error;
  };
  auto desk = [](std::string_view l) -> Result<bool> {
    auto r = read_to_desk(l);
    if (!r) return r.error();
    return true;
  };
  auto service = [](std::string_view l) -> Result<bool> {
    auto r = read_to_service(l);
    if (!r) return r.error();
    return true;
  };
  auto kind = [](std::string_view l) -> Result<bool> {
    auto r = read_desk_kind(l);
    if (!r) return r.error();
    return true;
  };
  auto answer = [](std::string_view l) -> Result<bool> {
    auto r = read_from_service(l);
    if (!r) return r.error();
    return true;
  };
  const Case cases[] = {
      {desk, R"({"inject":["prompt"]})",
       "invalid length 1, expected struct variant ToDesk::Inject with 2 elements at line 1 column 20"},
      {desk, R"("inject")", "invalid type: unit variant, expected struct variant at line 1 column 8"},
      {desk, R"({"x":1})", "unknown variant `x`, expected `inject` or `release_all` at line 1 column 4"},
      {service, R"({"send_sas":0})", "invalid type: integer `0`, expected unit at line 1 column 13"},
      {service, R"("inject")", "invalid type: unit variant, expected newtype variant at line 1 column 8"},
      {service, R"({"inject":"ReleaseAll","x":1})", "expected value at line 1 column 23"},
      {service, "", "EOF while parsing a value at line 1 column 0"},
      {service, "7", "invalid type: integer `7`, expected variant identifier at line 1 column 1"},
      {kind, R"("Desktop")",
       "unknown variant `Desktop`, expected one of `desktop`, `lock_screen`, `prompt` at line 1 column 9"},
      {answer, R"({"desk":{"showing":"lock_screen"}})", "missing field `admitted` at line 1 column 33"},
      {answer, R"({"desk":{"showing":"prompt","admitted":true,"showing":"prompt"}})",
       "duplicate field `showing` at line 1 column 53"},
  };
  for (const auto& c : cases) {
    auto got = c.read(c.line);
    ASSERT_FALSE(got.ok()) << c.line;
    EXPECT_EQ(got.error().to_string(), c.error) << c.line;
  }
}

TEST(HubLines, DeskKindLines) {
  EXPECT_EQ(desk_kind_line(DeskKind::LockScreen), R"("lock_screen")");
  for (DeskKind k : {DeskKind::Desktop, DeskKind::LockScreen, DeskKind::Prompt}) {
    auto back = read_desk_kind(desk_kind_line(k));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, k);
  }
  auto braced = read_desk_kind(R"({"prompt":null})");
  ASSERT_TRUE(braced.ok()) << braced.error().to_string();
  EXPECT_EQ(*braced, DeskKind::Prompt);
}

}  // namespace
}  // namespace sk::hub
