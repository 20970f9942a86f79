#include "service/src/pipe/pipe_server.h"

#include <gtest/gtest.h>

#include "core/base/log.h"
#include "service/src/pipe/testing.h"

namespace sk::hub {
namespace {

using testing::ScriptedClient;

constexpr const char* kHello = "{\"service\":1,\"app_version\":\"0.1.13\"}\n";
const std::string kKeyLine = R"({"inject":{"Key":{"code":"KeyB","down":true,"text":"b"}}})"
                             "\n";

struct Rig {
  HubShared shared{"/pf/skerrivale"};
  std::optional<std::uint32_t> console = 1000;
  int sas = 0;
  PipeSystem system;
  DeskReceiver queue;

  Rig() {
    system.console_session = [this] { return console; };
    system.press_ctrl_alt_del = [this] { ++sas; };
    auto [tx, rx] = desk_queue();
    shared.set_helper(std::move(tx));
    queue = std::move(rx);
  }
  std::vector<std::string> queued() {
    std::vector<std::string> out;
    while (auto got = queue.try_recv()) out.push_back(to_desk_line(*got));
    return out;
  }
};

TEST(ReadPipeLine, FramingRules) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;  // "" stands for a wake between chunks
    std::vector<std::string> lines;
    const char* error;  // after the lines, or null for the end of the stream
  };
  const std::string full(kMaxLine, 'a');
  const Case cases[] = {
      {"a line of exactly the limit", {full + "\n"}, {full}, nullptr},
      {"a last line without a line feed", {"abc"}, {"abc"}, nullptr},
      {"carriage return and blanks dropped", {"x \t\r\n", "y\xe2\x80\x83\n"}, {"x", "y"}, nullptr},
      {"chunks with wakes in between", {"{\"a\"", "", ":1}\n"}, {"{\"a\":1}"}, nullptr},
      {"an empty line is a line", {"\n"}, {""}, nullptr},
      {"one byte over the limit", {full + "b"}, {}, "a line longer than 65536 bytes"},
      {"not UTF-8", {"ok\n\xff\xfe\n"}, {"ok"}, "a line that is not UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const Case& c : cases) {
    ScriptedClient client;
    for (const std::string& p : c.chunks) {
      if (p.empty()) {
        client.then([&client] { client.wake(); });
      } else {
        // The reader hands over at most 8 KiB at a time.
        for (std::size_t at = 0; at < p.size(); at += kReadChunk) client.say(p.substr(at, kReadChunk));
      }
    }
    LineBuffers buffers;
    std::vector<std::string> got;
    std::optional<std::string> error;
    while (true) {
      auto line = read_pipe_line(client, buffers);
      if (!line) {
        error = line.error().to_string();
        break;
      }
      if (line->kind == PipeLine::Kind::End) break;
      if (line->kind == PipeLine::Kind::Line) got.push_back(line->text);
    }
    EXPECT_EQ(got, c.lines) << c.name;
    EXPECT_EQ(error.value_or(""), c.error ? c.error : "") << c.name;
  }
}

TEST(Admission, VerdictsInOrder) {
  struct Case {
    Client client;
    DeskKind desk;
    std::optional<RefusalReason> want;
  } cases[] = {
      {{false, true, true}, DeskKind::LockScreen, RefusalReason::Stranger},
      {{true, false, true}, DeskKind::LockScreen, RefusalReason::Stranger},
      {{true, true, true}, DeskKind::Desktop, RefusalReason::OwnDesktop},
      {{true, true, false}, DeskKind::Prompt, RefusalReason::NotElevated},
      {{true, true, true}, DeskKind::Prompt, std::nullopt},
      {{true, true, false}, DeskKind::LockScreen, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(admission_verdict(c.client, c.desk), c.want);
}

TEST(ClientIdentification, PathsAndFacts) {
  EXPECT_TRUE(same_path("C:\\Program Files\\Skerrivale\\SKERRIVALE.EXE", "c:\\program files\\skerrivale\\skerrivale.exe"));
  // char8_t text is UTF-8 on every system; plain char text is the ANSI code page on Windows.
  EXPECT_TRUE(same_path(std::filesystem::path(u8"/pf/ÄPFEL/skerrivale"), std::filesystem::path(u8"/pf/äpfel/skerrivale")));
  EXPECT_FALSE(same_path("C:\\PROGRA~1\\Skerrivale\\skerrivale.exe", "C:\\Program Files\\Skerrivale\\skerrivale.exe"));
  EXPECT_FALSE(same_path("/pf//skerrivale", "/pf/skerrivale"));

  EXPECT_EQ(client_facts({1, true, false}, 1), (Client{true, true, false}));
  EXPECT_EQ(client_facts({std::nullopt, true, true}, 1), (Client{false, true, true}));
  EXPECT_EQ(client_facts({1, true, false}, std::nullopt), (Client{false, true, false}));
  EXPECT_EQ(client_facts({0xFFFFFFFFu, true, false}, 0xFFFFFFFFu).console, false);
  EXPECT_EQ(client_log_form({true, true, false}), "Client { console: true, ours: true, elevated: false }");
}

TEST(HandleClient, TurnedAwayBeforeTheConversation) {
  struct Case {
    const char* name;
    std::function<void(ScriptedClient&)> set;
    const char* error;
    const char* written;
  } cases[] = {
      {"another program", [](ScriptedClient& c) { c.image = "/home/u/skerrivale"; },
       "process 7 is not /pf/skerrivale", ""},
      {"the same path in capitals is ours, and then says nothing",
       [](ScriptedClient& c) { c.image = "/PF/SKERRIVALE"; c.silence(); }, "process 7 said no hello", ""},
      {"gone already", [](ScriptedClient& c) { c.running = false; },
       "process 7 had ended by the time it was looked at", ""},
      {"silent", [](ScriptedClient& c) { c.silence(); }, "process 7 said no hello", ""},
      {"closes at once", [](ScriptedClient&) {}, "process 7 said no hello", ""},
      {"unreadable hello", [](ScriptedClient& c) { c.say("[1]\n"); },
       "its hello: invalid length 1, expected struct Hello with 2 elements at line 1 column 3", ""},
      {"another protocol", [](ScriptedClient& c) { c.say("{\"service\":2,\"app_version\":\"0.1.13\"}\n"); },
       "process 7 is 0.1.13, and this is 0.1.13", kHello},
      {"another version", [](ScriptedClient& c) { c.say("{\"service\":1,\"app_version\":\"0.1.13 \"}\n"); },
       "process 7 is 0.1.13 , and this is 0.1.13", kHello},
  };
  for (const auto& c : cases) {
    Rig rig;
    ScriptedClient client;
    c.set(client);
    Status done = handle_client(client, rig.shared, rig.system);
    ASSERT_FALSE(done.ok()) << c.name;
    EXPECT_EQ(done.error().to_string(), c.error) << c.name;
    EXPECT_EQ(client.written, c.written) << c.name;
  }
}

TEST(HandleClient, OwnDesktopRefusedOncePerDeskLineWhileCtrlAltDelStillWorks) {
  Rig rig;
  ScriptedClient client;
  client.say(kHello);
  client.say(kKeyLine + kKeyLine + "\"send_sas\"\n{\"send_sas\":null}\n\n{\"x\":1}\n" + kHello);
  log::Capture capture("info");
  ASSERT_TRUE(handle_client(client, rig.shared, rig.system).ok());
  EXPECT_EQ(client.lines(), (std::vector<std::string>{R"({"service":1,"app_version":"0.1.13"})",
                                                      R"({"desk":{"showing":"desktop","admitted":false}})",
                                                      R"({"refused":"own_desktop"})"}));
  EXPECT_EQ(rig.sas, 2);
  EXPECT_TRUE(rig.queued().empty());
  EXPECT_TRUE(capture.contains("process 7 connected: Client { console: true, ours: true, elevated: false }"));
  EXPECT_TRUE(capture.contains(
      "a line from process 7 this build cannot read: EOF while parsing a value at line 1 column 0"));
  EXPECT_EQ(capture.count("this build cannot read"), 3u);
  EXPECT_TRUE(capture.contains("process 7 disconnected"));
}

TEST(HandleClient, LockScreenInputReachesTheHelperAndIsLetGoWhenTheDeskChanges) {
  Rig rig;
  rig.shared.showing.write(DeskKind::LockScreen);
  ScriptedClient client;
  client.say(kHello);
  client.say(kKeyLine);
  client.then([&] { rig.shared.showing.write(DeskKind::Desktop); });
  client.say(kKeyLine);
  client.then([&] { rig.shared.showing.write(DeskKind::LockScreen); });
  client.then([&] { rig.shared.showing.write(DeskKind::LockScreen); });
  client.say(kKeyLine);
  log::Capture capture("info");
  ASSERT_TRUE(handle_client(client, rig.shared, rig.system).ok());
  EXPECT_EQ(client.lines(), (std::vector<std::string>{
                                R"({"service":1,"app_version":"0.1.13"})",
                                R"({"desk":{"showing":"lock_screen","admitted":true}})",
                                R"({"desk":{"showing":"desktop","admitted":false}})",
                                R"({"refused":"own_desktop"})",
                                R"({"desk":{"showing":"lock_screen","admitted":true}})",
                                R"({"desk":{"showing":"lock_screen","admitted":true}})",
                            }));
  const std::string key = R"({"inject":{"at":"lock_screen","ev":{"Key":{"code":"KeyB","down":true,"text":"b"}}}})";
  EXPECT_EQ(rig.queued(), (std::vector<std::string>{key, R"("release_all")", key, R"("release_all")"}));
  EXPECT_EQ(capture.count("input from process 7 reached LockScreen"), 2u);
  EXPECT_TRUE(capture.contains("input from process 7 refused at Desktop: OwnDesktop"));
}

TEST(HandleClient, StrangersAndPromptsAreRefusedWithTheirReason) {
  {
    Rig rig;
    rig.shared.showing.write(DeskKind::LockScreen);
    ScriptedClient client;
    client.uid = 1001;  // not the console's
    client.say(std::string(kHello) + kKeyLine + kKeyLine + "\"send_sas\"\n\"send_sas\"\n");
    ASSERT_TRUE(handle_client(client, rig.shared, rig.system).ok());
    EXPECT_EQ(client.lines(), (std::vector<std::string>{R"({"service":1,"app_version":"0.1.13"})",
                                                        R"({"desk":{"showing":"lock_screen","admitted":false}})",
                                                        R"({"refused":"stranger"})", R"({"refused":"stranger"})",
                                                        R"({"refused":"stranger"})"}));
    EXPECT_EQ(rig.sas, 0);
    EXPECT_TRUE(rig.queued().empty());
  }
  for (bool elevated : {false, true}) {
    Rig rig;
    rig.shared.showing.write(DeskKind::Prompt);
    ScriptedClient client;
    client.elevated_ = elevated;
    client.say(std::string(kHello) + kKeyLine);
    ASSERT_TRUE(handle_client(client, rig.shared, rig.system).ok());
    EXPECT_EQ(client.lines().back(), elevated ? R"({"desk":{"showing":"prompt","admitted":true}})"
                                              : R"({"refused":"not_elevated"})");
    EXPECT_EQ(rig.queued().size(), elevated ? 2u : 0u);  // the event, then the release at the end
  }
}

TEST(HandleClient, AnOverlongLineEndsTheConnectionAfterLettingGo) {
  Rig rig;
  rig.shared.showing.write(DeskKind::LockScreen);
  ScriptedClient client;
  client.say(std::string(kHello) + kKeyLine);
  const std::string flood(kMaxLine + 1, 'z');
  for (std::size_t at = 0; at < flood.size(); at += kReadChunk) client.say(flood.substr(at, kReadChunk));
  client.say("\n");
  log::Capture capture("info");
  Status done = handle_client(client, rig.shared, rig.system);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().to_string(), "a line longer than 65536 bytes");
  EXPECT_TRUE(capture.contains("process 7 disconnected"));
  EXPECT_EQ(rig.queued().back(), R"("release_all")");
}

TEST(HandleClient, InputWithNoHelperRunningIsDroppedSilently) {
  Rig rig;
  rig.shared.set_helper(std::nullopt);
  rig.shared.showing.write(DeskKind::LockScreen);
  ScriptedClient client;
  client.say(std::string(kHello) + kKeyLine);
  ASSERT_TRUE(handle_client(client, rig.shared, rig.system).ok());
  EXPECT_EQ(client.lines().size(), 2u);
}

}  // namespace
}  // namespace sk::hub
