/*
 * Exercises virtual screens against a simulated driver, and the monitor lookup against a small
 * fake display list. Resize workers are detached and cannot be joined, so the tests follow them
 * through captured log lines with a time limit and then check which size changes the simulation
 * recorded.
 */
#include "platform/display/screens.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/base/log.h"
#include "platform/display/simulated.h"

namespace sk::display {
namespace {

using namespace std::chrono_literals;

// Takes over the shared log filter and writer for its lifetime. The writer holds this pointer, so
// the destructor has to unhook it before lines goes; the mutex is needed because workers log from
// their own threads.
struct Logs {
  std::mutex mu;
  std::vector<std::string> lines;
  Logs() {
    log::set_filter("debug");
    log::set_writer([this](std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    });
  }
  ~Logs() {
    log::set_writer(nullptr);
    log::set_filter("");
  }
  bool wait_for(std::string_view text, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      {
        // Held only for the search and released before the sleep, otherwise a worker could not add
        // the awaited line.
        std::lock_guard lock(mu);
        for (const auto& l : lines)
          if (l.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

std::uint32_t word(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The top byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
  // fit a signed int.
  return std::uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24);
}

TEST(VirtualScreens, MadeTurnedAndTakenAway) {
  Logs logs;
  auto sim = std::make_shared<SimulatedDriver>();
  // Scale 3 fails plan_valid before the driver is opened, which is why no request at all is
  // recorded.
  auto bad = start_virtual_display(sim, "Desk \xC2\xB7 Skerrivale", "k", {1280, 800, 3, {}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "not a screen: ExtendPlan { width: 1280, height: 800, scale: 3, size_mm: None }");
  EXPECT_TRUE(sim->requests().empty());

  auto made = start_virtual_display(sim, "Desk \xC2\xB7 Skerrivale", "k", {1280, 800, 2, {}});
  ASSERT_TRUE(made.ok()) << made.error().to_string();
  auto& screen = **made;
  // Index 0 is the request made while opening the driver, so the add request comes second.
  const auto add = sim->requests().at(1);
  EXPECT_EQ(add.code, kIoctlAddScreen);
  // Three 4-byte words and a 128-byte EDID: 12 + 128 = 140.
  ASSERT_EQ(add.input.size(), 140u);
  EXPECT_EQ(word(add.input, 0), 2560u);
  EXPECT_EQ(word(add.input, 4), 1600u);
  EXPECT_EQ(word(add.input, 8), 60u);
  // EDID bytes 21 and 22 hold the size in whole centimetres, so 250 mm reads 25 and 156 mm rounds
  // to 16.
  EXPECT_EQ(add.input[12 + 21], 25);  // 250 mm
  EXPECT_EQ(add.input[12 + 22], 16);  // 156 mm
  EXPECT_TRUE(logs.wait_for("made virtual screen 1 \"Desk \xC2\xB7 Skerrivale\": 2560x1600 pixels", 1s));
  EXPECT_TRUE(logs.wait_for("virtual screen 1 is drawn 2560x1600", 2s));
  const auto rect = screen.find_monitor();
  ASSERT_TRUE(rect);
  EXPECT_TRUE(screen.has_size(*rect, {1280, 800, 2, {}}));
  EXPECT_FALSE(screen.has_size(*rect, {1280, 800, 1, {}}));

  // Shown at another size elsewhere: the rectangle no longer has the plan's size.
  sim->show_screen_as(1, 1920, 1200);
  ASSERT_TRUE(screen.find_monitor());
  EXPECT_FALSE(screen.has_size(*screen.find_monitor(), {1280, 800, 2, {}}));
  // Both turns pass because each is compared with the size at creation, not with the mode set
  // last.
  ASSERT_TRUE(screen.set_mode({800, 1280, 2, {}}).ok());
  ASSERT_TRUE(screen.set_mode({1280, 800, 2, {}}).ok());
  auto grow = screen.set_mode({1280, 720, 1, {}});
  ASSERT_FALSE(grow.ok());
  EXPECT_EQ(grow.error().message(), "1280x720 is a new size for a screen made at 2560x1600, not a turn of it");
  EXPECT_EQ(sim->screens().at(1).width, 2560u);

  // Drops the only owner, which runs the destructor and its remove request; the reference named
  // screen must not be used after this.
  made->reset();
  EXPECT_TRUE(sim->screens().empty());
  EXPECT_EQ(sim->requests().back().code, kIoctlRemoveScreen);
}

TEST(VirtualScreens, DriverAnswersThatFail) {
  SimulatedDriverOptions o;
  // Any reply length other than 4 has to be refused, because the id is read from exactly four
  // bytes.
  o.add_reply = 8;
  auto sim = std::make_shared<SimulatedDriver>(o);
  auto r = start_virtual_display(sim, "x", "k", {1920, 1080, 1, {}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "the display driver answered 8 bytes for a new screen");
  o.add_reply = 4;
  o.protocol = 0;
  sim->set_options(o);
  r = start_virtual_display(sim, "x", "k", {1920, 1080, 1, {}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), problem_text(DriverProblem::WrongVersion));
}

TEST(VirtualScreens, ResizeWorkersWaitForTheListAndStepAside) {
  Logs logs;
  SimulatedDriverOptions o;
  // Keeps the screen out of the list long enough for the first worker to be still retrying when
  // the second ask comes after 50 ms.
  o.list_after = 400ms;
  auto sim = std::make_shared<SimulatedDriver>(o);
  auto made = start_virtual_display(sim, "x", "k", {1920, 1080, 1, {}});
  ASSERT_TRUE(made.ok());
  std::this_thread::sleep_for(50ms);
  (*made)->resize_later({1280, 720, 1, {}});  // overtakes the first worker
  EXPECT_TRUE(logs.wait_for("virtual screen 1: an ask for 1920x1080 was overtaken", 1s));
  EXPECT_TRUE(logs.wait_for("virtual screen 1 is drawn 1280x720", 2s));
  const auto changes = sim->size_changes();
  // A single change shows that the overtaken worker left without setting 1920x1080.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].second, (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));

  // Dropped while its worker waits: the worker ends without a size change.
  o.never_listed = true;
  sim->set_options(o);
  auto other = start_virtual_display(sim, "y", "j", {1920, 1080, 1, {}});
  ASSERT_TRUE(other.ok());
  other->reset();
  EXPECT_TRUE(logs.wait_for("virtual screen 2: an ask for 1920x1080 was overtaken", 1s));
  // The count is still the one change from the first screen, so the dropped screen's worker made
  // none.
  EXPECT_EQ(sim->size_changes().size(), 1u);
}

TEST(FindVirtualMonitor, ByIdentityThenSerialOrByName) {
  const edid::Block e = edid::build_edid("Desk", "k", 1920, 1080, 500, 300);
  struct Fake final : DriverSystem {
    std::vector<DisplayPath> paths;
    std::optional<std::string> first_interface_path() override { return std::nullopt; }
    Result<std::unique_ptr<DriverHandle>> open(const std::string&) override { return Error("no"); }
    Result<std::vector<DisplayDevice>> display_devices() override { return std::vector<DisplayDevice>{}; }
    Result<std::vector<DisplayPath>> display_paths() override { return paths; }
    int change_display_size(const std::string&, std::uint32_t, std::uint32_t) override { return 0; }
  } sys;
  const std::uint16_t maker = std::uint16_t(e[8] | e[9] << 8), product = std::uint16_t(e[10] | e[11] << 8);
  std::vector<std::uint8_t> other_serial(e.begin(), e.end());
  // Flips one bit in the serial number and leaves maker and product equal, so only the serial
  // comparison can reject this entry.
  other_serial[12] ^= 1;
  // Three near misses stand before the match, each wrong in one respect, so the lookup must pass
  // over all of them to reach the last entry.
  sys.paths = {
      {true, maker, product, other_serial, "", {0, 0, 1, 1}, "serial differs"},
      {true, maker, std::uint16_t(product + 1), std::nullopt, "", {0, 0, 1, 1}, "product differs"},
      {false, 0, 0, std::nullopt, "Desk2", {0, 0, 1, 1}, "name differs"},
      {true, maker, product, std::nullopt, "", {5, 6, 7, 8}, "no stored EDID"},
  };
  auto f = find_virtual_monitor(sys, e, "Desk");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->device_name, "no stored EDID");
  // Without valid EDID ids the friendly name decides alone.
  sys.paths = {{false, 0, 0, std::nullopt, "Desk", {1, 2, 3, 4}, "by name"}};
  EXPECT_EQ(find_virtual_monitor(sys, e, "Desk")->device_name, "by name");
}

}  // namespace
}  // namespace sk::display
