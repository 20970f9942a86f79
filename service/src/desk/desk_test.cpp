#include "service/src/desk/desk.h"

#include <gtest/gtest.h>

#include <deque>

#include "core/base/log.h"

namespace sk::desk {
namespace {

struct FakeDesk : DeskFacts {
  std::optional<std::u16string> name = u"Winlogon";
  OwnerAnswer owner{0, DeskOwner::System};
  std::optional<std::uint32_t> own = 2;
  std::optional<ProcessSnapshot> snapshot = ProcessSnapshot{};
  std::map<std::uint32_t, std::optional<std::uint32_t>> sessions;
  int scans = 0;

  std::optional<std::u16string> input_desktop_name() override { return name; }
  OwnerAnswer input_desktop_owner() override { return owner; }
  std::optional<std::uint32_t> own_session() override { return own; }
  std::optional<ProcessSnapshot> processes() override {
    ++scans;
    return snapshot;
  }
  std::optional<std::uint32_t> session_of(std::uint32_t pid) override {
    auto it = sessions.find(pid);
    return it == sessions.end() ? std::nullopt : it->second;
  }
};

ProcessSnapshot consent_in(std::uint32_t pid, std::u16string name = u"CONSENT.EXE") {
  return ProcessSnapshot{{{u"explorer.exe", 1}, {std::move(name), pid}}, true};
}

TEST(DeskInFront, NamesAndOwners) {
  struct Case {
    const char* what;
    std::function<void(FakeDesk&)> set;
    std::optional<DeskKind> want;
  } cases[] = {
      {"DEFAULT", [](FakeDesk& d) { d.name = u"DEFAULT"; }, DeskKind::Desktop},
      {"Defaults", [](FakeDesk& d) { d.name = u"Defaults"; }, std::nullopt},
      {"WinlogonX", [](FakeDesk& d) { d.name = u"WinlogonX"; }, std::nullopt},
      {"unreadable", [](FakeDesk& d) { d.name.reset(); }, std::nullopt},
      {"lone surrogate", [](FakeDesk& d) { d.name = std::u16string(u"Default") + char16_t(0xD800); }, std::nullopt},
      {"winlogon, nothing else", [](FakeDesk&) {}, DeskKind::LockScreen},
      {"consent.exe in this session", [](FakeDesk& d) { d.snapshot = consent_in(9); d.sessions[9] = 2; },
       DeskKind::Prompt},
      {"consent.exe elsewhere only", [](FakeDesk& d) { d.snapshot = consent_in(9); d.sessions[9] = 3; },
       DeskKind::LockScreen},
      {"screen saver of SYSTEM", [](FakeDesk& d) { d.name = u"Screen-saver"; }, DeskKind::LockScreen},
      {"screen saver of the administrators",
       [](FakeDesk& d) { d.name = u"screen-SAVER"; d.owner.owner = DeskOwner::Administrators; }, DeskKind::LockScreen},
      {"screen saver of the user", [](FakeDesk& d) { d.name = u"Screen-saver"; d.owner.owner = DeskOwner::Someone; },
       std::nullopt},
      {"screen saver's owner unknown", [](FakeDesk& d) { d.name = u"Screen-saver"; d.owner.error = 5; }, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeDesk desk;
    c.set(desk);
    InFrontCache cache;
    ManualClock clock;
    EXPECT_EQ(desk_in_front(desk, cache, clock), c.want) << c.what;
  }
}

// A Winlogon desktop that cannot be told apart from a prompt is taken for one, so a
// client that is not elevated is never let in there.
TEST(DeskInFront, AFailedPromptScanFailsClosed) {
  struct Case {
    const char* what;
    std::function<void(FakeDesk&)> set;
  } cases[] = {
      {"no own session", [](FakeDesk& d) { d.own.reset(); }},
      {"no snapshot", [](FakeDesk& d) { d.snapshot.reset(); }},
      {"a walk failing early", [](FakeDesk& d) { d.snapshot->complete = false; }},
      {"consent.exe of unknown session", [](FakeDesk& d) { d.snapshot = consent_in(9); }},
  };
  for (const auto& c : cases) {
    FakeDesk desk;
    c.set(desk);
    InFrontCache cache;
    ManualClock clock;
    EXPECT_EQ(desk_in_front(desk, cache, clock), DeskKind::Prompt) << c.what;
  }
}

TEST(DeskInFront, WinlogonAnswerIsReusedFor200ms) {
  FakeDesk desk;
  InFrontCache cache;
  ManualClock clock;
  EXPECT_EQ(desk_in_front(desk, cache, clock), DeskKind::LockScreen);
  desk.snapshot = consent_in(9);
  desk.sessions[9] = 2;
  clock.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(desk_in_front(desk, cache, clock), DeskKind::LockScreen);
  EXPECT_EQ(desk.scans, 1);
  desk.name = u"WINLOGON";  // the same word, read differently: scanned again
  EXPECT_EQ(desk_in_front(desk, cache, clock), DeskKind::Prompt);
  EXPECT_EQ(desk.scans, 2);
  desk.name = u"WINLOGON";
  desk.snapshot = ProcessSnapshot{};
  clock.advance(std::chrono::milliseconds(200));
  EXPECT_EQ(desk_in_front(desk, cache, clock), DeskKind::LockScreen);
  EXPECT_EQ(desk.scans, 3);
}

struct Chunks : ByteSource {
  std::deque<std::string> chunks;
  Result<std::string> read() override {
    if (chunks.empty()) return std::string();
    std::string p = std::move(chunks.front());
    chunks.pop_front();
    if (p == "!") return Error("broken");
    return p;
  }
};

struct Recorder : DeskInjector {
  std::vector<InjectEvent> played;
  void inject(const InjectEvent& e) override { played.push_back(e); }
};

const InjectEvent kReleaseAll{InjectEvent::ReleaseAll{}};
const InjectEvent kKey{InjectEvent::Key{Key::KeyB, true, "b"}};
const std::string kLockKey =
    R"({"inject":{"at":"lock_screen","ev":{"Key":{"code":"KeyB","down":true,"text":"b"}}}})";

TEST(DeskHelperLoop, PlaysOnlyOnTheDeskLetInForAndLetsGoAtTheEnd) {
  FakeDesk desk;
  Chunks in;
  const std::string desktop_key =
      R"({"inject":{"at":"desktop","ev":{"Key":{"code":"KeyB","down":true,"text":"b"}}}})";
  in.chunks = {kLockKey.substr(0, 10), kLockKey.substr(10) + "\r\n" + desktop_key + "\n" + desktop_key + "\n",
               "\"release_all\"\n" + desktop_key + "\n", "\n" + kLockKey + "\n" + desktop_key};
  Recorder injector;
  log::Capture capture("info");
  ManualClock clock;
  ASSERT_TRUE(run_input_loop(in, desk, injector, clock).ok());
  EXPECT_EQ(injector.played, (std::vector<InjectEvent>{kKey, kReleaseAll, kKey, kReleaseAll}));
  EXPECT_EQ(capture.count("not injecting what was let in at Desktop: Some(LockScreen) is in front now"), 2u);
  EXPECT_EQ(capture.count("a line from the service this build cannot read"), 1u);
  EXPECT_TRUE(capture.contains("the service has gone; so does the helper"));
}

TEST(DeskHelperLoop, ABrokenInputStillLetsGo) {
  FakeDesk desk;
  desk.name.reset();
  Chunks in;
  in.chunks = {kLockKey + "\n", "!"};
  Recorder injector;
  log::Capture capture("info");
  ManualClock clock;
  EXPECT_FALSE(run_input_loop(in, desk, injector, clock).ok());
  EXPECT_EQ(injector.played, (std::vector<InjectEvent>{kReleaseAll}));
  EXPECT_TRUE(capture.contains("not injecting what was let in at LockScreen: None is in front now"));
}

TEST(DeskWatch, ReportsEachChangeOnce) {
  FakeDesk desk;
  WatchState state;
  ManualClock clock;
  std::vector<std::optional<DeskKind>> seen;
  std::vector<Duration> pauses;
  const std::optional<std::u16string> names[] = {u"Winlogon", u"Winlogon", std::nullopt, u"Winlogon", u"Default",
                                                 u"Default"};
  for (const auto& n : names) {
    desk.name = n;
    seen.push_back(watch_step(state, desk, clock));
    pauses.push_back(watch_pause(state));
    clock.advance(std::chrono::seconds(1));
  }
  EXPECT_EQ(seen, (std::vector<std::optional<DeskKind>>{DeskKind::LockScreen, std::nullopt, std::nullopt,
                                                        std::nullopt, DeskKind::Desktop, std::nullopt}));
  EXPECT_EQ(pauses.front(), std::chrono::milliseconds(200));
  EXPECT_EQ(pauses.back(), std::chrono::seconds(1));
}

}  // namespace
}  // namespace sk::desk
