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
