// The report archive saved for the person and the window list sent to watching phones.

#include <gtest/gtest.h>

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"
#include "core/base/log.h"
#include "app/runtime/reports/diagnostics.h"
#include "core/account/session/session.h"
#include "core/account/settings.h"
#include "core/json/codec.h"
#include "core/report/archive_testing.h"
#include "core/report/crash.h"

namespace sk::runtime {
namespace {

using namespace std::chrono_literals;
using M = protocol::Message;
using testing::eventually;
using testing::Rig;

// The received folder of a test's own, or none at all.
class ReceivedIn final : public config::FolderSource {
 public:
  explicit ReceivedIn(std::optional<std::filesystem::path> dir) : dir_(std::move(dir)) {}
  std::optional<std::string> env(const char*) const override { return std::nullopt; }
  std::optional<config::Path> user_config_dir() const override { return std::nullopt; }
  std::optional<config::Path> user_cache_dir() const override { return std::nullopt; }
  std::optional<config::Path> user_download_dir() const override { return dir_; }

 private:
  std::optional<std::filesystem::path> dir_;
};

struct Reporter {
  explicit Reporter(std::optional<std::filesystem::path> downloads) : folders(std::move(downloads)) {
    Setup s;
    s.folders = &folders;
    s.clock = &clock;
    s.start_thread = false;
    s.start_endpoint = false;
    rt = new_runtime(Config{}, nullptr, false, s);
  }
  ui::ReportOutcome wait_outcome() {
    std::optional<ui::ReportOutcome> out;
    eventually([&] {
      out = snapshot_view(*rt).report;
      return out && !std::holds_alternative<ui::report::Writing>(*out);
    });
    return out.value_or(ui::report::Writing{});
  }
  ReceivedIn folders;
  ManualClock clock;
  RuntimePtr rt;
};

TEST(ReportThread, AReportIsSavedIntoTheDownloadsFolderAndShownWhenAsked) {
  sk::testing::TempDir dir;
  Reporter r(dir.path());
  log::Capture logs("info");
  std::vector<std::filesystem::path> shown;
  r.rt->features.show_file = [&](const std::filesystem::path& p) -> Status {
    shown.push_back(p);
    return Error("no file manager here");
  };
  diagnostics::spawn_report_sender(*r.rt, ipc::req::Report{"it froze", std::nullopt, "  me@example.org ", true});
  EXPECT_EQ(snapshot_view(*r.rt).report_seq, 1u);
  auto outcome = r.wait_outcome();
  auto* saved = std::get_if<ui::report::Saved>(&outcome);
  ASSERT_TRUE(saved) << "a report that cannot be shown is still saved";
  EXPECT_EQ(std::filesystem::path(saved->path).parent_path(), dir.path());
  EXPECT_TRUE(std::filesystem::exists(saved->path));
  EXPECT_EQ(shown, std::vector<std::filesystem::path>{saved->path});
  EXPECT_TRUE(logs.contains("a report was saved"));
  EXPECT_TRUE(logs.contains("could not show the report: no file manager here"));
  auto archive = diagnostics::build_diagnostics(*r.rt, "", std::nullopt, "  me@example.org ", 0);
  ASSERT_TRUE(archive.ok());
  auto files = report::testing::unzip(*archive);
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.first);
  // Without config and cache folders: no settings, no logs, no crash records.
  EXPECT_EQ(names, (std::vector<std::string>{"report.txt", "environment.json", "history.json", "link-tests.json",
                                             "clipboard.json"}));
  const std::string& text = files[0].second;
  EXPECT_TRUE(text.starts_with("Skerrivale report, written 1970-01-01 ")) << text;
  EXPECT_NE(text.find("\nWhat went wrong\n(nothing was written)\n\nAbout: no computer in particular\n"
                      "Skerrivale 0.1.13 (protocol 4) on "),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("\nLast connections\nNone kept.\n\nLast runs\n\nReply to: me@example.org\n")) << text;
}

TEST(ReportThread, WithoutADownloadsFolderTheReportFails) {
  Reporter r(std::nullopt);
  log::Capture logs("warn");
  diagnostics::spawn_report_sender(*r.rt, ipc::req::Report{"x", std::nullopt, std::nullopt, false});
  EXPECT_EQ(r.wait_outcome(), ui::ReportOutcome(ui::report::Failed{"there is no Downloads folder to save it in"}));
  EXPECT_TRUE(logs.contains("could not save a report: there is no Downloads folder to save it in"));
}

// Tokens short enough for the scrubbing to pass over are still cut by value.
TEST(Diagnostics, TheAccountsTokensAreAmongTheSecrets) {
  sk::testing::TempDir config;
  auto sealed = account::seal_refresh_token("kept-refresh-1", config.path());
  ASSERT_TRUE(sealed.ok());
  sk::testing::write_text(config / std::string(account::kSessionFile),
                          account::account_session_text({.uid = "u1", .refresh_token = "kept-refresh-1"}, *sealed));
  auto has = [](const std::vector<std::string>& all, const std::string& s) {
    return std::find(all.begin(), all.end(), s) != all.end();
  };
  // --report has no running account: the file's token and the built-in client secret.
  const auto from_disk = diagnostics::report_secrets(config.path());
  EXPECT_TRUE(has(from_disk, "kept-refresh-1"));
  const std::string built_in = account::firebase_defaults().client_secret;
  if (!built_in.empty()) {
    EXPECT_TRUE(has(from_disk, built_in));
  }

  account::AccountOptions o;
  o.settings = {"proj", "api-key", "client.apps.googleusercontent.com", "client-secret-9"};
  auto a = account::open_account(std::nullopt, std::move(o));
  a->slot.session = account::AccountSession{.uid = "u1", .refresh_token = "live-refresh-3"};
  a->slot.token = account::AccountToken{"live-id-2", "live-refresh-3", 0};
  const auto running = diagnostics::report_secrets(config.path(), a.get());
  for (const char* s : {"kept-refresh-1", "client-secret-9", "live-id-2", "live-refresh-3"})
    EXPECT_TRUE(has(running, s)) << s;
  EXPECT_FALSE(has(running, "")) << "an empty secret would cut nothing but is no secret either";
}

TEST(Diagnostics, TheSnapshotOfTheStatusAndSettings) {
  Rig r;
  Runtime& rt = *r.rt;
  const std::string far_id(64, 'f');
  Config config;
  config.paired[far_id] = Paired{"Far"};
  config.relay_url = "https://relay.example.org";
  ui::Status s;
  s.net_error = "no network";
  s.watch_error = "the watch ended";
  s.action_error = ui::action_error::forget{"could not forget"};
  ui::Routing routing;
  routing.via = std::string(64, 'a');
  routing.error = "the route failed";
  s.routing = routing;
  ui::LinkTest test;
  test.started_ms = 5;
  s.link_tests[far_id] = test;
  ui::ClipEntry clip;
  clip.when_ms = 9;
  clip.direction = ui::ClipDirection::in;
  clip.peer_name = "Far";
  clip.what = "text";
  clip.detail = "secret words";
  clip.state = ui::clip_state::failed{"the reason stays here"};
  s.clip_history.push_back(clip);

  EXPECT_EQ(diagnostics::wrong_now(s), (std::vector<std::string>{"no network", "could not forget", "the watch ended",
                                                                 "the route failed"}));
  const json::Value facts = diagnostics::collect_facts(rt, s, config);
  const auto* computers = facts.find("computers")->if_array();
  ASSERT_TRUE(computers && computers->size() == 1);
  EXPECT_EQ(json::to_string((*computers)[0]),
            R"({"key":"ffffffffff","link":null,"name":"Far","platform":null,"trust":"paired here","version":null})");
  EXPECT_EQ(json::to_string(*facts.find("routing")), R"({"error":"the route failed","via":"aaaaaaaaaa"})");
  EXPECT_EQ(json::to_string(*facts.find("relay")), R"({"connected":null,"custom":true})");
  EXPECT_EQ(*facts.find("port"), json::Value(nullptr));
  EXPECT_EQ(*facts.find("protocol"), json::Value(4));
  EXPECT_EQ(*facts.find("version"), json::Value("0.1.13"));
  EXPECT_EQ(json::to_string(diagnostics::link_tests_tree(s)),
            "{\"" + far_id +
                R"(":{"direct":null,"download":null,"error":null,"latency":null,"loss":null,"stage":"latency","started_ms":5,"upload":null,"via":null}})");
  EXPECT_EQ(json::to_string(diagnostics::clipboard_tree(s)),
            R"([{"computer":"Far","direction":"in","kind":"text","outcome":"failed","when_ms":9}])");

  const std::vector<std::pair<std::vector<std::string>, std::string>> starts{
      {{"--serve", "--headless"}, "serve"}, {{"--headless"}, "headless"}, {{}, "window"}, {{"--serve=x"}, "window"}};
  for (const auto& [args, want] : starts) EXPECT_EQ(diagnostics::started_as(args), want);
}

// The facts name how this process's window draws, once it has chosen; a core
// without a window here has nothing to name.
TEST(Diagnostics, TheRendererIsTheWindowsOnceChosen) {
  ManualClock clock;
  std::optional<std::string> chosen;
  auto facts_with = [&](std::function<std::optional<std::string>()> renderer) {
    ::sk::runtime::Setup s;
    s.clock = &clock;
    s.start_thread = false;
    s.start_endpoint = false;
    s.renderer = std::move(renderer);
    auto rt = new_runtime(Config{}, nullptr, false, s);
    return *diagnostics::collect_facts(*rt, ui::Status{}, Config{}).find("renderer");
  };
  EXPECT_EQ(facts_with(nullptr), json::Value(nullptr));
  auto window = [&] { return chosen; };
  EXPECT_EQ(facts_with(window), json::Value(nullptr)) << "before the window has chosen";
  chosen = "OpenGL: no Direct3D 12 adapter";
  EXPECT_EQ(facts_with(window), json::Value("OpenGL: no Direct3D 12 adapter"));
}

TEST(Diagnostics, AReportAboutAnUnknownComputerNamesItsShortId) {
  Rig r;
  const auto in = diagnostics::report_input(*r.rt, "", std::string(64, 'c'), std::nullopt, 0);
  EXPECT_EQ(in.computer, std::string(10, 'c'));
  ASSERT_EQ(in.about.size(), 2u);
  EXPECT_TRUE(in.about[0].starts_with("Skerrivale 0.1.13 (protocol 4) on ")) << in.about[0];
  EXPECT_TRUE(in.wrong_now.empty());
}

TEST(CrashRequests, DiscardingLetsTheWaitingRecordsGo) {
  Rig r;
  Runtime& rt = *r.rt;
  const auto cache = r.dir.path() / "cache";
  for (std::uint64_t at : {1, 2})
    ASSERT_TRUE(report::store_crash(cache, report::Crash{at, "0.1.13", "Linux", "t", std::nullopt, "boom", ""}).ok());
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.crashes_waiting = 2;
  }
  log::Capture logs("info");
  const std::uint64_t changes = rt.change_counter.load();
  apply_request(rt, ipc::req::DiscardCrashes{});
  EXPECT_TRUE(report::read_crashes(cache).empty());
  EXPECT_EQ(snapshot_view(rt).crashes_waiting, 0u);
  EXPECT_GT(rt.change_counter.load(), changes);
  EXPECT_TRUE(logs.contains("the waiting crashes were let go unsent"));
  EXPECT_FALSE(logs.contains("DiscardCrashes is not available"));
}

// A platform whose window listing waits until the test lets it go.
class ListingPlatform final : public testing::StubPlatform {
 public:
  WindowListing window_list() override {
    listings += 1;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return released; });
    return {{protocol::new_window_entry(7, "Editor", "notes.txt")}, {}};
  }
  void release() {
    {
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
  }
  std::atomic<int> listings{0};
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
};

std::vector<M::Windows> windows_sent(kit::Receiver<M>& rx) {
  std::vector<M::Windows> out;
  for (auto& m : testing::drain(rx))
    if (auto* w = m.get<M::Windows>()) out.push_back(*w);
  return out;
}

TEST(WindowList, ANameIsAddedOnceAndOnlyWhileTheListIsKept) {
  using List = std::optional<std::vector<std::string>>;
  struct Case {
    const char* what;
    List before;
    std::string name;
    List after;
  };
  const std::vector<std::string> ab{"a", "b"};
  const Case cases[] = {
      {"switched off", std::nullopt, "a", std::nullopt},
      {"byte-equal", ab, "b", ab},
      {"another case", ab, "B", std::vector<std::string>{"a", "b", "B"}},
      {"a byte more", ab, std::string("b\0", 2), std::vector<std::string>{"a", "b", std::string("b\0", 2)}},
      {"empty but kept", std::vector<std::string>{}, "", std::vector<std::string>{""}},
  };
  for (const auto& c : cases) {
    List list = c.before;
    window_list::add_name_once(list, c.name);
    EXPECT_EQ(list, c.after) << c.what;
  }
}

TEST(WindowList, OneListingAnswersEveryWatchingPhoneThatAskedMeanwhile) {
  auto p = std::make_shared<ListingPlatform>();
  Rig r(p);
  auto& rt = *r.rt;
  log::Capture logs("info");
  auto to_a = testing::session_for(rt, "a");
  auto to_b = testing::session_for(rt, "b");
  auto to_c = testing::session_for(rt, "c");
  for (const char* id : {"a", "b", "c"}) testing::trust(rt, id, id);
  {
    std::lock_guard lock(rt.screens.outgoing_mu);
    rt.screens.outgoing.streams[video::StreamKey{"a", 0}] = video::StreamEntry{};
    rt.screens.outgoing.streams[video::StreamKey{"b", 1}] = video::StreamEntry{};
  }
  auto ask = [&](const char* id) { on_network_event(rt, net::event::Message{id, M{M::WindowsRequest{}}}); };
  ask("a");
  ask("b");
  ask("b");
  ask("c");  // watches nothing: refused at once, even while a listing runs
  auto refused = windows_sent(to_c);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].reason, "Only a phone watching this computer's screen can see its windows.");
  EXPECT_TRUE(refused[0].windows.empty());

  p->release();
  ASSERT_TRUE(eventually([&] { return logs.contains("for 2 watcher(s)"); }));
  EXPECT_TRUE(logs.contains("listing 1 windows, with 0 icons in 0 bytes, for 2 watcher(s)"));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(rt.screens.window_list_waiters->mu);
    return !rt.screens.window_list_waiters->ids.has_value();
  }));
  for (auto* rx : {&to_a, &to_b}) {
    // The listing's thread answers after it logs and lets the waiters go.
    std::vector<M::Windows> got;
    eventually([&] {
      for (auto& w : windows_sent(*rx)) got.push_back(std::move(w));
      return !got.empty();
    });
    ASSERT_EQ(got.size(), 1u) << "one answer each";
    EXPECT_EQ(got[0].windows.size(), 1u);
    EXPECT_EQ(got[0].reason, std::nullopt);
  }
  // A request after the listing ended starts a new one.
  ask("a");
  ASSERT_TRUE(eventually([&] { return windows_sent(to_a).size() == 1; }));
  EXPECT_EQ(p->listings.load(), 2);
}

}  // namespace
}  // namespace sk::runtime
