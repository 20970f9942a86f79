#include "platform/windows/link/link.h"

#include <functional>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/log.h"
#include "platform/windows/input/inject_core.h"

namespace sk::windows {
namespace {

using Step = std::function<Result<std::optional<std::string>>()>;

Step bytes(std::string b) {
  return [b] { return Result<std::optional<std::string>>(std::optional<std::string>(b)); };
}

// A pipe that plays a script of reads; when it runs out the service has closed it.
struct ScriptedPipe : ServicePipe {
  std::deque<Step> script;
  std::string written;
  bool woken = false;
  Result<std::optional<std::string>> read_or_wake() override {
    if (std::exchange(woken, false)) return std::optional<std::string>();
    if (script.empty()) return std::optional<std::string>(std::string());
    Step s = std::move(script.front());
    script.pop_front();
    return s();
  }
  Status write_all(std::string_view b) override {
    written.append(b);
    return {};
  }
  void wake() override { woken = true; }
};

struct LogLines {
  std::mutex mu;
  std::vector<std::string> lines;
  LogLines() {
    log::set_filter("debug");
    log::set_writer([this](std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    });
  }
  ~LogLines() {
    log::set_writer(nullptr);
    log::set_filter("");
  }
  int count(std::string_view part) {
    std::lock_guard lock(mu);
    int n = 0;
    for (const auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
};

constexpr const char* kHello = "{\"service\":1,\"app_version\":\"0.1.13\"}\n";

TEST(LinkClient, WritesItsHelloFirstAndChecksTheServices) {
  struct Case {
    std::string reply;
    std::string error;  // empty: connected
  } cases[] = {
      {kHello, ""},
      {"[1,\"0.1.13\"]\r\n", ""},
      {"{\"service\":1,\"app_version\":\"0.1.12\"}\n",
       "the service is 0.1.12 and this is 0.1.13: one of them is mid-update"},
      {"{\"service\":2,\"app_version\":\"0.1.13\"}\n",
       "the service is 0.1.13 and this is 0.1.13: one of them is mid-update"},
      {"[1]\n", "the service's hello: invalid length 1, expected struct Hello with 2 elements at line 1 column 3"},
      {"{\"service\":1", "the service closed the pipe before saying hello"},
  };
  for (const auto& c : cases) {
    ScriptedPipe pipe;
    pipe.script.push_back(bytes(c.reply));
    RequestQueue q;
    LinkState link;
    const Status s = service_pipe_client(pipe, q, link);
    EXPECT_EQ(pipe.written, kHello) << c.reply;
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << c.reply << ": " << s.error().to_string();
      EXPECT_TRUE(link.connected) << c.reply;
    } else {
      ASSERT_FALSE(s.ok()) << c.reply;
      EXPECT_EQ(s.error().to_string(), c.error);
      EXPECT_FALSE(link.connected);
    }
  }
}

TEST(LinkClient, DeskAndRefusedLines) {
  LogLines logs;
  ScriptedPipe pipe;
  RequestQueue q;
  LinkState link;
  // A desk line longer than any buffer, split over reads, with members the build skips.
  const std::string padding(20000, 'x');
  const std::string long_desk = "{\"desk\":{\"showing\":\"lock_screen\",\"admitted\":true,\"pad\":\"" + padding + "\"}}\n";
  pipe.script = {bytes(kHello), bytes(long_desk.substr(0, 5000)), bytes(long_desk.substr(5000)),
                 [&] {
                   EXPECT_EQ(link.showing(), 1);
                   EXPECT_TRUE(link.admitted);
                   return Result<std::optional<std::string>>(std::optional<std::string>(
                       "{\"refused\":\"stranger\"}\n\ngarbage\n\xff\xfe\n"));
                 },
                 [&] {
                   EXPECT_TRUE(link.admitted);  // a refusal changes nothing
                   return Result<std::optional<std::string>>(
                       std::optional<std::string>("{\"desk\":[\"prompt\",false]}\n"));
                 }};
  EXPECT_TRUE(service_pipe_client(pipe, q, link).ok());
  EXPECT_EQ(link.showing(), 2);
  EXPECT_FALSE(link.admitted);
  EXPECT_EQ(logs.count("the service says LockScreen is in front; this core's input reaches it"), 1);
  EXPECT_EQ(logs.count("the service did not act on something: Stranger"), 1);
  EXPECT_EQ(logs.count("a line from the service this build cannot read: EOF while parsing a value at line 1 column 0"), 1);
  EXPECT_EQ(logs.count("a line from the service this build cannot read: a line that is not UTF-8"), 1);
  EXPECT_EQ(logs.count("a line from the service this build cannot read"), 3);
}

struct ChordRig {
  LockScreenClient client;
  InjectCore core;
  struct Desk : InjectDesk {
    VirtualScreen virtual_screen() override { return {0, 0, 100, 100}; }
    bool caps_on() override { return false; }
    bool num_on() override { return false; }
    std::optional<std::string> text_of(std::uint16_t, bool, const std::array<std::uint8_t, 256>&) override {
      return std::nullopt;
    }
  } desk;
  // Records of every local SendInput call.
  SendInputCalls local;
  void inject(const InjectEvent& e) {
    const InjectCore::Offer offer = [this](const InjectEvent& ev) { return offer_to_service(client, ev); };
    core.apply(e, desk, local, &offer);
  }
  void press_and_release(std::initializer_list<Key> keys) {
    for (Key k : keys) inject(InjectEvent{InjectEvent::Key{k, true, std::nullopt}});
    for (Key k : keys) inject(InjectEvent{InjectEvent::Key{k, false, std::nullopt}});
  }
  std::vector<std::string> queued() {
    std::vector<std::string> out;
    for (const auto& r : client.requests->take_all()) out.push_back(hub::to_service_line(r));
    return out;
  }
};

TEST(LinkChord, CtrlAltDelWhileConnectedAsksTheService) {
  for (bool admitted : {false, true}) {
    ChordRig rig;
    rig.client.link->connected = true;
    rig.client.link->admitted = admitted;
    rig.press_and_release({Key::ControlRight, Key::AltLeft, Key::Delete});
    const auto q = rig.queued();
    EXPECT_EQ(std::count(q.begin(), q.end(), "\"send_sas\""), 1);
    for (const auto& r : rig.local.records) EXPECT_NE(r.scan, 0x53) << "Delete injected here";
    if (admitted) {
      EXPECT_EQ(q.size(), 5u);  // four modifier events and the request
      EXPECT_EQ(rig.local.calls(), 0u);
    } else {
      EXPECT_EQ(q.size(), 1u);
      EXPECT_EQ(rig.local.calls(), 4u);
    }
  }
}

TEST(LinkChord, NotConnectedEverythingIsInjectedHere) {
  ChordRig rig;
  rig.press_and_release({Key::ControlLeft, Key::AltRight, Key::Delete});
  EXPECT_EQ(rig.local.calls(), 6u);
  EXPECT_TRUE(rig.queued().empty());
}

TEST(LinkChord, ReleaseAllForgetsTheModifiers) {
  ChordTracker t;
  auto key = [](Key k, bool down) { return InjectEvent{InjectEvent::Key{k, down, std::nullopt}}; };
  t.look(key(Key::ControlLeft, true));
  t.look(key(Key::AltLeft, true));
  t.look(InjectEvent{InjectEvent::ReleaseAll{}});
  EXPECT_EQ(t.look(key(Key::Delete, true)), ChordTracker::Outcome::Pass);
  EXPECT_EQ(t.look(key(Key::Delete, false)), ChordTracker::Outcome::Pass);
}

// A connector that hands out scripted pipes, or says there is no service.
struct ScriptedConnector : ServiceConnector {
  std::deque<std::function<Opened()>> opens;
  Opened open() override {
    auto f = std::move(opens.front());
    opens.pop_front();
    return f();
  }
};

TEST(LinkLoop, RetriesQuietlyWithoutAServiceAndDropsStaleRequests) {
  LogLines logs;
  ScriptedConnector connector;
  RequestQueue q;
  LinkState link;
  auto none = [] { return ServiceConnector::Opened{nullptr, Error("the file was not found").wrap("opening the service's pipe"), true}; };
  connector.opens = {none, none, [&] {
                       auto pipe = std::make_unique<ScriptedPipe>();
                       pipe->script = {bytes(kHello), bytes("{\"desk\":[\"desktop\",true]}\n")};
                       ServicePipe* raw = pipe.get();
                       (void)raw;
                       return ServiceConnector::Opened{std::move(pipe), {}, false};
                     }};
  std::vector<std::chrono::seconds> pauses;
  service_link_loop(connector, q, link, [&](std::chrono::seconds s) {
    pauses.push_back(s);
    EXPECT_FALSE(link.connected);
    EXPECT_EQ(link.showing(), kNothingShowing);
    q.push(hub::ToService{hub::ToService::SendSas{}});  // typed while down
    return pauses.size() < 3;
  });
  EXPECT_EQ(pauses, (std::vector<std::chrono::seconds>(3, std::chrono::seconds(10))));
  EXPECT_EQ(logs.count("no service to reach the lock screen with: opening the service's pipe: the file was not found"), 1);
  EXPECT_EQ(logs.count("the service closed its pipe"), 1);
  EXPECT_EQ(q.take_all().size(), 1u);  // only the one queued in the last pause
}

TEST(LinkLoop, RequestsAreWrittenInOrderWhileConnected) {
  ScriptedConnector connector;
  RequestQueue q;
  LinkState link;
  ScriptedPipe* seen = nullptr;
  std::string written;
  connector.opens = {[&] {
    auto pipe = std::make_unique<ScriptedPipe>();
    seen = pipe.get();
    pipe->script = {bytes(kHello), [&] {
                      q.push(hub::ToService{hub::ToService::Inject{InjectEvent{InjectEvent::ShowApps{}}}});
                      q.push(hub::ToService{hub::ToService::SendSas{}});
                      return Result<std::optional<std::string>>(std::optional<std::string>());
                    },
                    [&] {
                      written = seen->written;
                      return Result<std::optional<std::string>>(Error("the pipe has been ended"));
                    }};
    return ServiceConnector::Opened{std::move(pipe), {}, false};
  }};
  LogLines logs;
  service_link_loop(connector, q, link, [](std::chrono::seconds) { return false; });
  EXPECT_EQ(written, std::string(kHello) + "{\"inject\":\"ShowApps\"}\n\"send_sas\"\n");
  EXPECT_EQ(logs.count("the service's pipe: the pipe has been ended"), 1);
}

TEST(LinkLines, ReaderKeepsPartialLines) {
  LineReader r;
  r.feed("ab");
  EXPECT_EQ(r.next_line(), std::nullopt);
  r.feed("c\nd\n\ne");
  EXPECT_EQ(r.next_line(), "abc");
  EXPECT_EQ(r.next_line(), "d");
  EXPECT_EQ(r.next_line(), "");
  EXPECT_EQ(r.next_line(), std::nullopt);
  r.feed("f\n");
  EXPECT_EQ(r.next_line(), "ef");
}

TEST(LinkHello, OfThisBuild) {
  EXPECT_EQ(hub::hello_line(hello_of_this_build()), "{\"service\":1,\"app_version\":\"0.1.13\"}");
  EXPECT_FALSE(hello_equal(hello_of_this_build(), hub::Hello{1, "0.1.13 "}));
}

}  // namespace
}  // namespace sk::windows
