// The program as a person starts it: `skerrivale --connect` on a scripted core,
// on an Xvfb server of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/json/codec.h"
#include "core/json/value.h"
#include "core/view/view.h"
#include "app/window/test_views.h"
#include "platform/x11/testing/xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

// Starts the built program as a separate process and judges it from outside: by the files it
// writes, by X calls on the test's server, by its output and by its exit code. The Program fixture
// gives each test a display and a temporary folder, and Child owns every process started. Nothing
// tells a test that the program is ready, so each one polls for a file with a bounded wait before
// it goes on. The order matters: the fake core's pipe must exist before a window connects to it,
// and the drawn items must be on file before a test clicks or takes the display away.
extern char** environ;

namespace sk::window {
namespace {

namespace fs = std::filesystem;

// Owns one process: the destructor ends and reaps it, so an ASSERT that leaves a test early leaves
// nothing running. Pass it by reference, since a copy would stop the same process when it is
// destroyed.
struct Child {
  pid_t pid = -1;
  ~Child() { stop(); }
  void stop() {
    // The guard makes a second stop do nothing, and it keeps -1 away from kill, which would take
    // it as every process the user may signal.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  // Its exit code once it has ended within the limit; none while it runs.
  std::optional<int> ended(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    // The check comes before the clock, so even a limit of zero looks once.
    do {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        // The process is reaped and its number may be given to another one, so the destructor must
        // not signal it.
        pid = -1;
        // Death by a signal maps as in a shell: signal 11 gives 139, which no test can mistake for
        // exit code 0 or 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    // The process is still owned here, and the destructor will stop it.
    return std::nullopt;
  }
};

// Runs args[0] as a path, with no search through PATH. With an output file given, both standard
// output and standard error go there; otherwise the child keeps the test's own streams.
bool spawn(Child& c, std::vector<std::string> args, const std::vector<std::string>& env,
           const std::string& output = {}) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The test's entries go in before the inherited ones, so where a name such as DISPLAY occurs
  // twice, a lookup from the front finds the test's value.
  std::vector<std::string> envs = env;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  // Pointers are taken only once envs has stopped growing, since growth may move the strings they
  // point into.
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard error becomes a duplicate of the descriptor just opened, so both share one file
    // position and neither writes over the other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  const bool ok = posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return ok;
}

// A file that is missing reads as an empty string, which lets callers poll for contents before the
// file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A View with this computer and one connected peer, "Studio". The peer has to appear consistently
// in the engine's maps, the placement, the status and the rows. It is placed at x 1920, the width
// of the first monitor, so the two touch without a gap. The dark appearance is what the screenshot
// test's pixel colour depends on.
ui::View one_placed_computer() {
  ui::View v = testing::settled_view();
  v.config.appearance = Appearance::dark;
  DeviceInfo me, b;
  me.id = "me";
  me.name = "Here";
  b.id = "bbbbbbbbbbbbbbbb";
  b.name = "Studio";
  Monitor m{"M", {0, 0, 1920, 1080}, true, std::nullopt, 1.0f, std::nullopt};
  me.monitors = {m};
  b.monitors = {m};
  v.engine.local = me;
  v.engine.peers[b.id] = b;
  v.engine.known[b.id] = b;
  v.engine.placed = {{me, {0, 0}}, {b, {1920, 0}}};
  v.status.connected[b.id] = ui::Link{3, true, std::nullopt, false};
  ui::Row r;
  r.id = b.id;
  r.name = b.name;
  r.trust = ui::Trust::ByHand;
  r.online = true;
  r.info = b;
  r.link = ui::Link{3, true, std::nullopt, false};
  v.rows.push_back(r);
  return v;
}

// The server belongs to a single test because some tests destroy it midway. The folder carries the
// process id, so test processes running side by side do not share files.
struct Program : ::testing::Test {
  std::optional<x11::testing::Xvfb> xvfb;
  fs::path dir;
  void SetUp() override {
    auto x = x11::testing::Xvfb::start({.screens = {"1920x1200x24"}});
    if (!x) GTEST_SKIP() << "no Xvfb here: " << x.error().message();
    xvfb.emplace(std::move(*x));
    dir = fs::temp_directory_path() / ("sk-window-" + std::to_string(getpid()));
    fs::create_directories(dir / "config");
  }
  void TearDown() override {
    std::error_code ec;
    // TearDown also runs after SetUp has skipped, and then dir is still empty. Setting SK_KEEP
    // leaves the files for a look after a failure.
    if (!dir.empty() && !std::getenv("SK_KEEP")) fs::remove_all(dir, ec);
  }
  void set_resources(const char* db) {
    ::Display* d = XOpenDisplay(xvfb->display().c_str());
    ASSERT_TRUE(d);
    XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(db), int(std::strlen(db)));
    // Closing the connection also sends the buffered property change, so a program started
    // afterwards finds it on the root window.
    XCloseDisplay(d);
  }
  // Once the program's window has drawn, its display goes away: the program says so
  // and ends with exit code 1, once, with no static destruction under its threads
  // still running.
  void lose_the_display_once_drawn(Child& program, const fs::path& items, const fs::path& output);
  // Runs the window on the fake core until its screenshot is written.
  std::string screenshot(std::vector<std::string> extra_env = {}) {
    std::string view;
    ui::serialize_view(one_placed_computer(), view);
    std::ofstream(dir / "script") << "after 0 " << view << "\n";
    std::string pipe = (dir / "pipe").string();
    // Destroyed in reverse order, so on an early exit too the window ends before the core it is
    // connected to.
    Child core, window;
    EXPECT_TRUE(spawn(core, {SK_FAKE_CORE, "--requests", (dir / "requests").string(), (dir / "script").string(), pipe},
                      {}));
    // Waits up to 2 seconds (200 times 10 ms) for the core to make its pipe, which the window
    // needs in order to connect.
    for (int i = 0; i < 200 && !fs::exists(pipe); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> env = {"DISPLAY=" + xvfb->display(),
                                    "SKERRIVALE_CONFIG_DIR=" + (dir / "config").string(),
                                    "SKERRIVALE_SCREENSHOT=" + (dir / "shot").string(),
                                    "SKERRIVALE_SCREENSHOT_AFTER=2",
                                    "LIBGL_ALWAYS_SOFTWARE=1",
                                    "ASAN_OPTIONS=detect_leaks=0",
                                    "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
    // Extras can add a name but not replace one set above, as the earlier entry is the one found
    // first.
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    EXPECT_TRUE(spawn(window, {SK_PROGRAM, "--connect", pipe}, env));
    for (int i = 0; i < 600 && !fs::exists(dir / "shot"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // That the file exists does not mean its last byte is written, so the writer gets a moment
    // more before it is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    window.stop();
    core.stop();
    return slurp(dir / "shot");
  }
};

TEST_F(Program, ScreenshotOfTheWindowOnAScriptedCore) {
  std::string shot = screenshot();
  ASSERT_GE(shot.size(), 9u);
  ASSERT_EQ(shot.substr(0, 9), "1000 680\n");
  // The text header is 9 bytes and each pixel takes 4, so the whole file is 2,720,009 bytes.
  ASSERT_EQ(shot.size(), 9u + 1000u * 680u * 4u);
  auto px = [&](int x, int y) {
    const char* p = shot.data() + 9 + (std::size_t(y) * 1000 + std::size_t(x)) * 4;
    // A plain char may be signed, and a channel of 200 would then read as -56.
    return std::array<int, 3>{(unsigned char)p[0], (unsigned char)p[1], (unsigned char)p[2]};
  };
  EXPECT_EQ(px(150, 640), (std::array<int, 3>{21, 24, 30})) << "the dark panel fill low in the side panel";
  std::string requests = slurp(dir / "requests");
  EXPECT_NE(requests.find(R"("SetViewSize":{"width":1000,"height":680})"), std::string::npos) << requests;
}

// 144 dpi against the usual 96 is a scale of 1.5, which turns 1000 x 680 into 1500 x 1020.
// GDK_SCALE=2 is set as well to show that it neither replaces that scale nor multiplies it.
TEST_F(Program, TheMonitorScaleAloneSetsTheSize) {
  set_resources("Xft.dpi:\t144\n");
  std::string shot = screenshot({"GDK_SCALE=2"});
  ASSERT_GE(shot.size(), 10u);
  EXPECT_EQ(shot.substr(0, 10), "1500 1020\n");
}

// A core with discovery stays off the network: in a namespace of its own where
// one can be made, and speaking only to loopback in any case.
std::vector<std::string> isolated(std::vector<std::string> args) {
  // Making a network namespace needs root here, and the trial run shows whether the system permits
  // it. unshare replaces itself with the program, so the Child's pid, signals and exit code are
  // still the program's.
  if (geteuid() == 0 && std::system("unshare -n true 2>/dev/null") == 0) args.insert(args.begin(), {"/usr/bin/unshare", "-n"});
  return args;
}

struct DrawnItem {
  std::string text, kind;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // on the screen, in pixels
};
// What the window wrote where SKERRIVALE_ITEMS points; empty until it has.
std::vector<DrawnItem> drawn_items(const fs::path& file) {
  std::vector<DrawnItem> out;
  auto tree = json::parse<json::Value>(slurp(file));
  // A file that is missing or only half written does not parse and counts as nothing drawn yet, so
  // the caller's poll simply tries again.
  if (!tree) return out;
  const json::Value* w = tree->find("window");
  const json::Value* items = tree->find("items");
  // A number may be held as a float, an unsigned or a signed value, so all three are tried;
  // anything else counts as 0.
  auto num = [](const json::Value* v) {
    if (!v) return 0.f;
    if (auto* f = v->if_float()) return float(*f);
    if (auto* u = v->if_unsigned()) return float(*u);
    if (auto* i = v->if_signed()) return float(*i);
    return 0.f;
  };
  if (!w || !items || !items->if_array()) return out;
  const float x = num(w->find("x")), y = num(w->find("y"));
  for (const json::Value& it : *items->if_array()) {
    const json::Value* r = it.find("rect");
    const json::Value* t = it.find("text");
    const json::Value* k = it.find("kind");
    if (!r || !r->if_array() || r->if_array()->size() != 4 || !t || !t->if_string() || !k || !k->if_string())
      continue;
    const auto& a = *r->if_array();
    // Rectangles are relative to the window. With the window at x 750, an edge at 300 lies at 1050
    // on the screen, the coordinate a simulated click needs.
    out.push_back({*t->if_string(), *k->if_string(), x + num(&a[0]), y + num(&a[1]), x + num(&a[2]), y + num(&a[3])});
  }
  return out;
}

constexpr const char* kTextB =
    "Skerrivale is already running on this computer without a window (--headless), so there is no window to show. "
    "Quit it and start Skerrivale again to have one.";

// Both copies share one configuration folder, which is how the second can learn of the first.
TEST_F(Program, BesideAHeadlessCopyTheMessageWindowSaysSoAndOkEndsIt) {
  const std::string config = "SKERRIVALE_CONFIG_DIR=" + (dir / "config").string();
  Child headless, second;
  ASSERT_TRUE(spawn(headless, isolated({SK_PROGRAM, "--headless"}),
                    {"DISPLAY=", config, "SKERRIVALE_DISCOVERY_TARGET=127.255.255.255:24800",
                     "SKERRIVALE_UPDATE_MANIFEST=http://127.0.0.1:9/version.json", "ASAN_OPTIONS=detect_leaks=0"}));
  // The second copy must not start before the first has recorded itself, or it could find no one
  // to report. The wait is at most 10 seconds.
  for (int i = 0; i < 400 && slurp(dir / "config" / "instance.holder") != "headless"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(slurp(dir / "config" / "instance.holder"), "headless");

  const fs::path items = dir / "items";
  ASSERT_TRUE(spawn(second, {SK_PROGRAM},
                    {"DISPLAY=" + xvfb->display(), config, "SKERRIVALE_ITEMS=" + items.string(),
                     "LIBGL_ALWAYS_SOFTWARE=1", "ASAN_OPTIONS=detect_leaks=0",
                     "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"}));
  std::vector<DrawnItem> drawn;
  // The pointer returned points into drawn and is lost when drawn is assigned again, so the ones
  // kept are fetched after the loop.
  auto find = [&](const std::string& text, const std::string& kind) -> const DrawnItem* {
    for (const DrawnItem& d : drawn)
      if (d.text == text && d.kind == kind) return &d;
    return nullptr;
  };
  for (int i = 0; i < 600 && !find("OK", "button"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    drawn = drawn_items(items);
  }
  ASSERT_TRUE(find(kTextB, "label")) << slurp(items);
  const DrawnItem* ok = find("OK", "button");
  ASSERT_TRUE(ok) << slurp(items);

  ::Display* x = XOpenDisplay(xvfb->display().c_str());
  ASSERT_TRUE(x);
  ::Window root = DefaultRootWindow(x), parent = 0, *kids = nullptr, shown = 0;
  unsigned n = 0;
  if (XQueryTree(x, root, &root, &parent, &kids, &n))
    for (unsigned i = 0; i < n; ++i) {
      char* name = nullptr;
      if (XFetchName(x, kids[i], &name) && name && std::string(name) == "Skerrivale") shown = kids[i];
      if (name) XFree(name);
    }
  if (kids) XFree(kids);
  ASSERT_TRUE(shown) << "no window titled Skerrivale";
  XWindowAttributes a{};
  XGetWindowAttributes(x, shown, &a);
  int at_x = 0, at_y = 0;
  ::Window child = 0;
  // The attributes give a position relative to the parent window; translating the corner to the
  // root gives the place on the screen.
  XTranslateCoordinates(x, shown, root, 0, 0, &at_x, &at_y, &child);
  EXPECT_EQ(a.width, 420);
  EXPECT_EQ(a.height, 140);
  EXPECT_EQ(at_x, (1920 - 420) / 2) << "centred";
  EXPECT_EQ(at_y, (1200 - 140) / 2) << "centred";
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(x, shown, &hints, &supplied));
  EXPECT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize) && hints.min_width == hints.max_width &&
              hints.min_height == hints.max_height)
      << "not resizable";

  // The motion goes first, as the button events carry no position of their own and land where the
  // pointer is.
  XTestFakeMotionEvent(x, -1, int((ok->x0 + ok->x1) / 2), int((ok->y0 + ok->y1) / 2), CurrentTime);
  XTestFakeButtonEvent(x, 1, True, CurrentTime);
  XTestFakeButtonEvent(x, 1, False, CurrentTime);
  // The wait below makes no X calls, so without the flush the click could stay in this
  // connection's buffer.
  XFlush(x);
  // A timeout gives no value, which does not equal 0, so a window that ignores the click fails
  // here too.
  EXPECT_EQ(second.ended(std::chrono::seconds(15)), 0) << "OK ends it with exit code 0";
  XCloseDisplay(x);
}

void Program::lose_the_display_once_drawn(Child& program, const fs::path& items, const fs::path& output) {
  for (int i = 0; i < 1200 && drawn_items(items).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(drawn_items(items).empty()) << "the window drew nothing\n" << slurp(output);
  // Ends the server under the running program. Nothing after this may use xvfb.
  xvfb.reset();
  const auto code = program.ended(std::chrono::seconds(60));
  const std::string out = slurp(output);
  ASSERT_TRUE(code) << "still running after its display went away\n" << out;
  EXPECT_EQ(*code, 1) << out;
  EXPECT_NE(out.find("went away; the program ends"), std::string::npos) << out;
  EXPECT_EQ(out.find("XIO:"), std::string::npos) << "Xlib's own end ran\n" << out;
  // AddressSanitizer also ends a process with code 1 by default, so the exit code alone would not
  // tell its report from the intended end; the output has to be searched as well.
  EXPECT_EQ(out.find("ERROR: AddressSanitizer"), std::string::npos) << out;
  EXPECT_EQ(out.find("runtime error:"), std::string::npos) << out;
}

TEST_F(Program, AConnectWindowWhoseDisplayGoesEndsOnce) {
  std::string view;
  ui::serialize_view(one_placed_computer(), view);
  std::ofstream(dir / "script") << "after 0 " << view << "\n";
  const std::string pipe = (dir / "pipe").string();
  const fs::path items = dir / "items", output = dir / "window.out";
  // The core runs on until the test ends, so the display is the one thing the window loses.
  Child core, window;
  ASSERT_TRUE(spawn(core, {SK_FAKE_CORE, "--requests", (dir / "requests").string(), (dir / "script").string(), pipe},
                    {}));
  for (int i = 0; i < 200 && !fs::exists(pipe); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(spawn(window, {SK_PROGRAM, "--connect", pipe},
                    {"DISPLAY=" + xvfb->display(), "SKERRIVALE_CONFIG_DIR=" + (dir / "config").string(),
                     "SKERRIVALE_ITEMS=" + items.string(), "LIBGL_ALWAYS_SOFTWARE=1", "ASAN_OPTIONS=detect_leaks=0",
                     "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"},
                    output.string()));
  lose_the_display_once_drawn(window, items, output);
}

// The whole program holds more connections to the display (its window's, the input
// hooks', the injector's, the clipboard's), each on a thread of its own.
TEST_F(Program, TheWholeProgramWhoseDisplayGoesEndsOnce) {
  const fs::path items = dir / "items", output = dir / "program.out";
  // A home of its own keeps what the program writes there inside the folder that TearDown removes.
  fs::create_directories(dir / "home");
  Child program;
  ASSERT_TRUE(spawn(program, isolated({SK_PROGRAM}),
                    {"DISPLAY=" + xvfb->display(), "HOME=" + (dir / "home").string(),
                     "SKERRIVALE_CONFIG_DIR=" + (dir / "config").string(), "SKERRIVALE_ITEMS=" + items.string(),
                     "SKERRIVALE_DISCOVERY_TARGET=127.255.255.255:24800",
                     "SKERRIVALE_UPDATE_MANIFEST=http://127.0.0.1:9/version.json", "LIBGL_ALWAYS_SOFTWARE=1",
                     "ASAN_OPTIONS=detect_leaks=0", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"},
                    output.string()));
  lose_the_display_once_drawn(program, items, output);
}

}  // namespace
}  // namespace sk::window
