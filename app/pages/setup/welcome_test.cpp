#include "app/pages/setup/welcome.h"

#include <gtest/gtest.h>

namespace sk::ui {
namespace {

DeviceInfo computer(std::string id, std::string name) {
  DeviceInfo d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.monitors.push_back(Monitor{"M", {0, 0, 1920, 1080}, true, std::nullopt, 1.0f, std::nullopt});
  return d;
}

View layout_view(RawOffset b_at) {
  View v;
  v.status = new_status();
  v.facts.os = Os::Linux;
  v.status.permissions_ok = true;
  v.engine.local = computer("me", "Me");
  DeviceInfo b = computer("b", "B");
  v.engine.known["b"] = b;
  v.engine.placed = {{v.engine.local, {0, 0}}, {b, b_at}};
  Row r;
  r.id = "b";
  r.name = "B";
  r.online = true;
  v.rows.push_back(r);
  return v;
}

TEST(Welcome, NeighbourAndDirection) {
  View alone;
  alone.status = new_status();
  alone.engine.local = computer("me", "Me");
  alone.engine.placed = {{alone.engine.local, {0, 0}}};
  EXPECT_FALSE(welcome_facts(alone, nullptr).neighbour);
  EXPECT_EQ(welcome_facts(alone, nullptr).direction, 255);

  auto right = welcome_facts(layout_view({1920, -100}), nullptr);
  ASSERT_TRUE(right.neighbour);
  EXPECT_EQ(right.neighbour->name, "B");
  EXPECT_EQ(right.direction, 1) << "right, centre a little higher";
  EXPECT_EQ(welcome_facts(layout_view({0, -1080}), nullptr).direction, 2) << "straight above";
}

TEST(Welcome, TryGivesStudioAndPointerOnAnUnknownId) {
  View v;
  v.status = new_status();
  auto f = welcome_facts(v, "try");
  ASSERT_TRUE(f.neighbour);
  EXPECT_EQ(f.neighbour->name, "Studio");
  EXPECT_EQ(f.neighbour->box, (RawRect{1920, -180, 2560, 1440}));
  EXPECT_EQ(f.direction, 1);
  v.engine.mode = mode::Remote{"0123456789abcdef", {}};
  EXPECT_EQ(welcome_facts(v, nullptr).pointer_on, "0123456789");
}

TEST(Welcome, StartStepFromTheEnvironment) {
  WelcomeFacts needs;
  needs.input_permission = 1;
  Welcome install = welcome_requested(needs, "install");
  EXPECT_EQ(install.step, 1);
  EXPECT_EQ(install.choice, 2);
  EXPECT_FALSE(install.attention) << "even when a permission needs attention";
  Welcome plain = welcome_requested(needs, "Install");
  EXPECT_EQ(plain.step, 0);
  EXPECT_TRUE(plain.attention);
  EXPECT_EQ(welcome_requested({}, nullptr).step, 1);
  View none;
  none.status = new_status();
  WelcomeFacts crossed = welcome_facts(none, "crossed");
  EXPECT_EQ(welcome_requested(crossed, "crossed").name, "Studio");
  EXPECT_EQ(welcome_requested(crossed, "crossed").step, 2);
}

// The administrator note is due only where the facts say the core lacks rights it could have;
// the "permissions" demonstration makes up the Mac's two permissions, except on Linux, which
// asks for neither: there the steps open where they would without it.
TEST(Welcome, AdministratorNoteAndThePermissionsDemonstrationFollowTheFacts) {
  struct Case {
    const char* what;
    Os os;
    std::optional<bool> elevated;
    bool run_elevated;
    const char* env;
    bool note;
    std::uint8_t input, capture, step;
  } cases[] = {
      {"Linux, elevation not known", Os::Linux, std::nullopt, false, nullptr, false, 0, 0, 1},
      {"Linux, the demonstration", Os::Linux, std::nullopt, false, "permissions", false, 0, 0, 1},
      {"Linux, the demonstration, run_elevated set", Os::Linux, std::nullopt, true, "permissions", false, 0, 0, 1},
      {"Windows, unelevated", Os::Windows, false, false, nullptr, true, 0, 0, 0},
      {"Windows, unelevated, the demonstration", Os::Windows, false, false, "permissions", true, 0, 0, 0},
      {"Windows, asked to elevate", Os::Windows, false, true, nullptr, false, 0, 0, 1},
      {"Windows, elevated", Os::Windows, true, false, nullptr, false, 0, 0, 1},
      {"Windows, elevated, the demonstration", Os::Windows, true, false, "permissions", false, 1, 1, 0},
      {"Mac, the demonstration", Os::MacOs, std::nullopt, false, "permissions", false, 1, 1, 0},
  };
  for (const Case& c : cases) {
    View v;
    v.status = new_status();
    v.status.permissions_ok = true;
    v.status.screen_capture = capture::Unsupported{"no"};
    v.facts.os = c.os;
    v.facts.elevated = c.elevated;
    v.config.run_elevated = c.run_elevated;
    WelcomeFacts f = welcome_facts(v, c.env);
    EXPECT_EQ(f.suggest_elevation, c.note) << c.what;
    EXPECT_EQ(f.input_permission, c.input) << c.what;
    EXPECT_EQ(f.capture_permission, c.capture) << c.what;
    EXPECT_EQ(welcome_requested(f, c.env).step, c.step) << c.what;
  }
}

TEST(Welcome, DueWhenAskedOrNothingPaired) {
  View v;
  v.status = new_status();
  v.config.welcome_done = true;
  v.config.paired["x"] = {};
  EXPECT_TRUE(welcome_due(v, "1"));
  EXPECT_FALSE(welcome_due(v, ""));
  EXPECT_FALSE(welcome_due(v, nullptr));
  v.config.welcome_done = false;
  v.config.paired.clear();
  EXPECT_TRUE(welcome_due(v, ""));
}

}  // namespace
}  // namespace sk::ui
