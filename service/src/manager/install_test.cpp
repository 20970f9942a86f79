#include "service/src/manager/install.h"

#include <gtest/gtest.h>

#include <map>

#include "core/base/log.h"
#include "core/config/files/files.h"

namespace sk::install {
namespace {

struct Record {
  std::vector<std::string> calls;
  std::map<std::string, std::uint32_t> values;  // "key|value"
  bool installed = false;
  int stopped_after = 0;  // queries until the service reads stopped; -1: never
  std::uint32_t start_error = 0;
  std::uint32_t open_error = 0;
  bool policy_key_locked = false;
};

struct FakeService : ServiceHandle {
  Record& r;
  explicit FakeService(Record& rec) : r(rec) {}
  std::uint32_t update(const std::filesystem::path& image) override {
    r.calls.push_back("update " + fsutil::path_text(image));
    return 0;
  }
  std::uint32_t describe() override {
    r.calls.push_back("describe");
    return 0;
  }
  std::uint32_t set_failure_actions() override {
    r.calls.push_back("failure actions");
    return 0;
  }
  std::uint32_t start() override {
    r.calls.push_back("start");
    return r.start_error;
  }
  std::uint32_t send_stop() override {
    r.calls.push_back("stop");
    return 0;
  }
  bool is_stopped() override {
    r.calls.push_back("query");
    if (r.stopped_after < 0) return false;
    return r.stopped_after-- == 0;
  }
  std::uint32_t remove() override {
    r.calls.push_back("remove");
    r.installed = false;
    return 0;
  }
};

struct FakeManager : ServiceManager {
  Record& r;
  explicit FakeManager(Record& rec) : r(rec) {}
  Status open() override {
    r.calls.push_back("open manager");
    if (r.open_error) return Error::format("could not open the service manager (error {}): this needs an administrator",
                                           r.open_error);
    return {};
  }
  Made create(const std::filesystem::path& image) override {
    r.calls.push_back("create " + fsutil::path_text(image));
    if (r.installed) return {nullptr, kServiceExists};
    r.installed = true;
    return {std::make_unique<FakeService>(r), 0};
  }
  Made open_existing() override {
    if (!r.installed) return {nullptr, kServiceDoesNotExist};
    return {std::make_unique<FakeService>(r), 0};
  }
};

struct FakeRegistry : Registry {
  Record& r;
  explicit FakeRegistry(Record& rec) : r(rec) {}
  static std::string name(std::string_view k, std::string_view v) { return std::string(k) + "|" + std::string(v); }
  std::optional<std::uint32_t> read_dword(std::string_view k, std::string_view v) override {
    auto it = r.values.find(name(k, v));
    if (it == r.values.end()) return std::nullopt;
    return it->second;
  }
  Status write_dword(std::string_view k, std::string_view v) override {
    r.calls.push_back("write " + std::string(v));
    r.values[name(k, v)] = 1;
    return {};
  }
  bool delete_value(std::string_view k, std::string_view v) override {
    r.calls.push_back("delete " + std::string(v));
    if (r.policy_key_locked) return false;
    r.values.erase(name(k, v));
    return true;
  }
  void delete_key(std::string_view k) override {
    r.calls.push_back("delete key");
    r.values.erase(name(k, kMarkerValue));
  }
};

struct Rig {
  Record rec;
  FakeManager manager{rec};
  FakeRegistry registry{rec};
  ManualClock clock;
  CommandSystem system() {
    CommandSystem s;
    s.manager = &manager;
    s.registry = &registry;
    s.executable = "/pf/skerrivale-service";
    s.under_program_files = true;
    s.client_beside = true;
    s.clock = &clock;
    s.pause = [this] { clock.advance(std::chrono::milliseconds(200)); };
    return s;
  }
};

const std::string kPolicy = FakeRegistry::name(kPolicyKey, kPolicyValue);
const std::string kMarker = FakeRegistry::name(kMarkerKey, kMarkerValue);

TEST(InstallCommands, InstallTwiceKeepsThePolicyItFound) {
  Rig rig;
  log::Capture capture("info");
  ASSERT_TRUE(install_service(rig.system()).ok());
  EXPECT_EQ(rig.rec.calls, (std::vector<std::string>{"open manager", "create /pf/skerrivale-service", "describe",
                                                     "failure actions", "write SoftwareSASGeneration",
                                                     "write SetSoftwareSASGeneration", "start"}));
  rig.rec.calls.clear();
  rig.rec.start_error = kServiceAlreadyRunning;
  ASSERT_TRUE(install_service(rig.system()).ok());
  EXPECT_EQ(rig.rec.calls, (std::vector<std::string>{"open manager", "create /pf/skerrivale-service",
                                                     "update /pf/skerrivale-service", "describe", "failure actions",
                                                     "start"}));
  EXPECT_TRUE(capture.contains("the service was installed already; it now runs /pf/skerrivale-service"));
  EXPECT_TRUE(capture.contains("SoftwareSASGeneration is 1 already; left as it is"));
  EXPECT_EQ(capture.count("the service is running"), 2u);
}

TEST(InstallCommands, RefusalsBeforeAnythingChanges) {
  struct Case {
    const char* what;
    std::function<void(CommandSystem&, Record&)> set;
    const char* error;
    std::vector<std::string> calls;
  } cases[] = {
      {"outside Program Files", [](CommandSystem& s, Record&) { s.under_program_files = false; },
       "/pf/skerrivale-service is not under Program Files: a service run from a folder its user can write to would "
       "let any program of theirs run as SYSTEM. Install Skerrivale for all users first.",
       {}},
      {"no desktop program beside it", [](CommandSystem& s, Record&) { s.client_beside = false; },
       "skerrivale.exe is not beside /pf/skerrivale-service", {}},
      {"not an administrator", [](CommandSystem&, Record& r) { r.open_error = 5; },
       "could not open the service manager (error 5): this needs an administrator", {"open manager"}},
      {"would not start", [](CommandSystem&, Record& r) { r.start_error = 1053; },
       "installed the service, but it would not start (error 1053)",
       {"open manager", "create /pf/skerrivale-service", "describe", "failure actions", "write SoftwareSASGeneration",
        "write SetSoftwareSASGeneration", "start"}},
  };
  for (const auto& c : cases) {
    Rig rig;
    CommandSystem s = rig.system();
    c.set(s, rig.rec);
    Status done = install_service(s);
    ASSERT_FALSE(done.ok()) << c.what;
    EXPECT_EQ(done.error().to_string(), c.error) << c.what;
    EXPECT_EQ(rig.rec.calls, c.calls) << c.what;
  }
}

TEST(InstallCommands, UninstallTakesThePolicyOnlyWithItsMarker) {
  for (bool marker : {true, false}) {
    Rig rig;
    rig.rec.installed = true;
    rig.rec.stopped_after = 2;
    rig.rec.values[kPolicy] = 1;
    if (marker) rig.rec.values[kMarker] = 1;
    ASSERT_TRUE(uninstall_service(rig.system()).ok());
    std::vector<std::string> want{"open manager", "stop", "query", "query", "query", "remove"};
    if (marker) want.insert(want.end(), {"delete SoftwareSASGeneration", "delete key"});
    EXPECT_EQ(rig.rec.calls, want);
    EXPECT_EQ(rig.rec.values.count(kPolicy), marker ? 0u : 1u);
  }
  Rig rig;
  rig.rec.values[kPolicy] = 1;
  rig.rec.values[kMarker] = 1;
  log::Capture capture("info");
  ASSERT_TRUE(uninstall_service(rig.system()).ok());
  EXPECT_TRUE(capture.contains("the service was not installed"));
  EXPECT_TRUE(capture.contains("put SoftwareSASGeneration back as it was: not set"));
}

// A policy key that cannot be opened leaves the value in place: the log must not say otherwise.
TEST(InstallCommands, UninstallDoesNotClaimAPolicyItCouldNotReach) {
  Rig rig;
  rig.rec.values[kPolicy] = 1;
  rig.rec.values[kMarker] = 1;
  rig.rec.policy_key_locked = true;
  log::Capture capture("info");
  ASSERT_TRUE(uninstall_service(rig.system()).ok());
  EXPECT_EQ(rig.rec.values.count(kPolicy), 1u);
  EXPECT_FALSE(capture.contains("put SoftwareSASGeneration back"));
  EXPECT_EQ(rig.rec.calls.back(), "delete key");
}

TEST(InstallCommands, StopWaitsTwentySecondsAtMost) {
  Rig rig;
  rig.rec.installed = true;
  rig.rec.stopped_after = -1;
  Status done = stop_command(rig.system());
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().to_string(), "the service did not stop within twenty seconds");
  EXPECT_EQ(std::count(rig.rec.calls.begin(), rig.rec.calls.end(), "query"), 100);
  // Neither start nor stop of a service that is not there says anything.
  Rig none;
  EXPECT_TRUE(start_service(none.system()).ok());
  EXPECT_TRUE(stop_command(none.system()).ok());
  EXPECT_EQ(none.rec.calls, (std::vector<std::string>{"open manager", "open manager"}));
}

TEST(InstallCommands, ThisSystemHasNoServiceManager) {
  auto manager = make_unavailable_manager();
  auto registry = make_unavailable_registry();
  CommandSystem s;
  s.manager = manager.get();
  s.registry = registry.get();
  s.under_program_files = s.client_beside = true;
  for (auto command : {install_service, uninstall_service, start_service, stop_command}) {
    Status done = command(s);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().to_string(), "this system has no service manager");
  }
}

}  // namespace
}  // namespace sk::install
