// The X11 layer against an Xvfb server of the test's own.
#include "platform/x11/x11_platform.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/clipboard/png.h"
#include "core/protocol/records.h"
#include "core/util/sha256.h"
#include "platform/x11/input/keymap.h"
#include "platform/x11/input/keysym_text.h"
#include "platform/x11/testing/xvfb.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>

namespace sk::x11 {
namespace {

// Another client of the same server: it moves the pointer as a user would and
// owns the window applications would have.
struct Client {
  // A connection of its own, so the server may take its requests before or after the platform's
  // unless one side syncs first. A failed open leaves d null, which bring_up() checks before a
  // test goes on.
  explicit Client(const std::string& name) : d(XOpenDisplay(name.c_str())) {
    // Told of a changed layout, so that its keys read the new one.
    if (d)
      XkbSelectEvents(d, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                      XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
  }
  ~Client() {
    if (d) XCloseDisplay(d);
  }
  Window root() const { return DefaultRootWindow(d); }

  // A mapped window over the whole screen, with the keyboard focus.
  Window open_window() {
    const int s = DefaultScreen(d);
    XSetWindowAttributes a{};
    // Motion is not selected, so the window's queue holds keys and buttons and the tests can count
    // them.
    a.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask;
    // Keeps the window out of any manager's hands: it is mapped at once, in the place and size
    // given.
    a.override_redirect = True;
    Window w = XCreateWindow(d, root(), 0, 0, DisplayWidth(d, s), DisplayHeight(d, s), 0,
                             CopyFromParent, InputOutput, CopyFromParent,
                             CWEventMask | CWOverrideRedirect, &a);
    XMapRaised(d, w);
    XSync(d, False);
    // Giving the focus to a window that is not viewable is a protocol error, so the window is
    // mapped first.
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    return w;
  }
  // Every event of these types the client got so far.
  std::vector<XEvent> events(std::initializer_list<int> types) {
    // The round trip brings in what the server had sent by now; the loop then empties the queue.
    // Events of other types are dropped for good, so a call with no types just clears the queue
    // and takes in layout changes.
    XSync(d, False);
    std::vector<XEvent> out;
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      // Xlib caches the key table, and a later XLookupString would go on using the old layout
      // without this refresh.
      if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
      // The number of XKB events is handed out by the server, so it has to be asked for. The two
      // version fields are read as well as written by the query, which is why they are set afresh
      // for each event.
      int xkb_event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion, opcode = 0;
      if (XkbQueryExtension(d, &opcode, &xkb_event, &error, &major, &minor) && e.type == xkb_event) {
        auto* xkb = reinterpret_cast<XkbEvent*>(&e);
        if (xkb->any.xkb_type == XkbMapNotify || xkb->any.xkb_type == XkbNewKeyboardNotify)
          XkbRefreshKeyboardMapping(&xkb->map);
      }
      if (std::find(types.begin(), types.end(), e.type) != types.end()) out.push_back(e);
    }
    return out;
  }
  // Every key and button event the window got so far.
  std::vector<XEvent> window_events() { return events({ButtonPress, ButtonRelease, KeyPress, KeyRelease}); }
  // The characters the window's key presses made, each one pressed with Control,
  // Alt or Super marked before it ("C-", "A-", "W-").
  std::string typed(std::vector<XEvent> got) {
    std::string out;
    for (XEvent& e : got) {
      if (e.type != KeyPress) continue;
      KeySym sym = NoSymbol;
      char buf[16];
      XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
      const auto c = keysym_char(static_cast<std::uint32_t>(sym));
      // Shift, Control and other keys that make no character add nothing to the text.
      if (!c) continue;
      if (e.xkey.state & ControlMask) out += "C-";
      if (e.xkey.state & Mod1Mask) out += "A-";
      if (e.xkey.state & Mod4Mask) out += "W-";
      text::append_utf8(out, *c);
    }
    return out;
  }
  CursorPoint pointer() {
    Window r, c;
    int rx = 0, ry = 0, wx, wy;
    unsigned m;
    XQueryPointer(d, root(), &r, &c, &rx, &ry, &wx, &wy, &m);
    return {double(rx), double(ry)};
  }
  unsigned buttons() {
    Window r, c;
    int rx, ry, wx, wy;
    unsigned m = 0;
    XQueryPointer(d, root(), &r, &c, &rx, &ry, &wx, &wy, &m);
    // The mask also carries Shift, Control and the locks, which must not count as buttons.
    return m & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
  }
  bool any_key_down() {
    // One bit for each of the 256 key codes.
    char keys[32];
    XQueryKeymap(d, keys);
    for (char k : keys)
      if (k) return true;
    return false;
  }
  // Buttons 4 and 5 are the wheel in the X core protocol, so a click of one of them is a notch up
  // or down.
  void click(unsigned button) {
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
    XSync(d, False);
  }
  void tap(Key k) {
    // The key must have a key code, since the result is used unchecked.
    XTestFakeKeyEvent(d, *keycode_from_key(k), True, CurrentTime);
    XTestFakeKeyEvent(d, *keycode_from_key(k), False, CurrentTime);
    XSync(d, False);
  }

  Display* d;
};

// Gives each test a server, a second client and a platform object, and records what the hooks
// report. The callback runs while the test thread goes on, so captured is touched under mu alone.
struct X11Test : ::testing::Test {
  void SetUp() override { bring_up(); }
  // A server of its own, its keyboard on this layout before anyone connects.
  void bring_up(const char* layout = nullptr) {
    // SetUp() has already brought up a server when a test calls this for another layout, so that
    // one is taken down first.
    TearDown();
    // Hooks start once per set of slots, so fresh slots let each new platform start its own.
    slots = std::make_shared<platform::CallbackSlots>();
    auto server = testing::Xvfb::start({{"1600x900x24"}});
    // An ASSERT leaves just this function and not the test that called it, which is why callers
    // follow up with HasFatalFailure().
    ASSERT_TRUE(server.ok()) << server.error().to_string();
    xvfb.emplace(std::move(*server));
    if (layout) {
      const auto set = testing::set_keyboard_layout(xvfb->display(), layout);
      ASSERT_TRUE(set.ok()) << set.error().to_string();
    }
    client.emplace(xvfb->display());
    ASSERT_NE(client->d, nullptr);
    auto p = X11Platform::open({xvfb->display(), slots});
    ASSERT_TRUE(p.ok()) << p.error().to_string();
    platform = *p;
  }
  void TearDown() override {
    // Both connections are closed before the server goes, because Xlib by default ends the process
    // when a server vanishes under an open connection.
    platform.reset();
    client.reset();
    xvfb.reset();
    std::lock_guard lock(mu);
    captured.clear();
  }
  void start_capture() {
    ASSERT_TRUE(platform
                    ->start_input_hooks([this](const CapturedInput& in) {
                      // Stays held while answer runs, so an answer must not call take_captured(),
                      // and a test must not call it while an answer is waiting for that test. The
                      // tests set answer before the hooks start, as nothing guards the member
                      // itself.
                      std::lock_guard lock(mu);
                      captured.push_back(in);
                      return answer(in);
                    })
                    .ok());
    // Waits for the hooks to be ready, so that input made right afterwards is heard.
    platform->settle();
  }
  std::vector<CapturedInput> take_captured() {
    // Settles before taking the lock: the hooks need mu to deliver what is still on its way, and
    // the other order would block them.
    platform->settle();
    std::lock_guard lock(mu);
    // Leaves an empty list behind, so that each call returns what came since the last one.
    return std::exchange(captured, {});
  }

  std::shared_ptr<platform::CallbackSlots> slots = std::make_shared<platform::CallbackSlots>();
  std::optional<testing::Xvfb> xvfb;
  std::optional<Client> client;
  std::shared_ptr<X11Platform> platform;
  std::mutex mu;
  std::vector<CapturedInput> captured;
  // What the answers go by, apart from the platform's own flag, which a test sets separately.
  // Atomic because the test writes it while the callback reads it.
  std::atomic<bool> platform_away{false};
  std::function<InputAnswer(const CapturedInput&)> answer = [](const CapturedInput&) {
    return InputAnswer::Pass;
  };
};

TEST_F(X11Test, MonitorListMatchesTheServer) {
  Display* d = client->d;
  // Two monitors side by side on the one screen, the second primary.
  auto add = [&](const char* name, int x, int w, int mm_w, bool primary) {
    XRRMonitorInfo m{};
    m.name = XInternAtom(d, name, False);
    m.primary = primary;
    m.x = x;
    m.y = 0;
    m.width = w;
    m.height = 900;
    m.mwidth = mm_w;
    // Keeps the same density both ways: 200 mm over 800 px gives 225 mm over 900 px, and 211 mm
    // gives 237.
    m.mheight = mm_w * 900 / w;
    m.noutput = 0;
    XRRSetMonitor(d, client->root(), &m);
  };
  add("LEFT", 0, 800, 200, false);    // about 102 DPI: a real size
  add("RIGHT", 800, 800, 211, true);  // 800 px in 211 mm is 96 DPI: unknown
  // The monitors are set on this connection and read on the platform's, so the server must have
  // taken them before the platform asks.
  XSync(d, False);
  const auto list = platform->monitors();
  int count = 0;
  XRRMonitorInfo* server = XRRGetMonitors(d, client->root(), True, &count);
  // Compared with the server's own list, position by position, so the order is checked along with
  // the fields.
  ASSERT_EQ(list.size(), std::size_t(count));
  for (int i = 0; i < count; ++i) {
    char* name = XGetAtomName(d, server[i].name);
    EXPECT_EQ(list[i].name, name);
    XFree(name);
    EXPECT_EQ(list[i].primary, bool(server[i].primary));
    EXPECT_EQ(list[i].rect, (RawRect{server[i].x, server[i].y, server[i].width, server[i].height}));
  }
  XRRFreeMonitors(server);
  for (const Monitor& m : list) {
    if (m.name == "LEFT") {
      EXPECT_EQ(m.size_mm, (SizeMm{200, 225}));
    }
    if (m.name == "RIGHT") {
      EXPECT_EQ(m.size_mm, std::nullopt);
    }
    EXPECT_EQ(m.scale, 1.0f);
  }
}

TEST_F(X11Test, ScaleFromXftDpi) {
  const Monitor any = platform->monitors().at(0);
  // The fresh server has no resource database yet, so no scale is known.
  EXPECT_EQ(platform->monitor_scale_at(any), std::nullopt);
  const struct {
    const char* db;
    std::optional<std::uint32_t> scale;
  } cases[] = {{"Xft.dpi:\t120\n", 125u},
               {"Xcursor.size:\t24\nXft.dpi:\t144\n", 150u},
               {"Xft.dpi:\t47\n", std::nullopt},
               {"Xft.dpi:\t961\n", std::nullopt},
               {"Xft.dpi:\tlarge\n", std::nullopt}};
  for (const auto& c : cases) {
    // Replaces the whole property, so no case sees the value of the one before.
    XChangeProperty(client->d, client->root(), XA_RESOURCE_MANAGER, XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(c.db),
                    int(std::strlen(c.db)));
    XSync(client->d, False);
    EXPECT_EQ(platform->monitor_scale_at(any), c.scale) << c.db;
  }
}

TEST_F(X11Test, WarpThenCursorPositionAgree) {
  const struct {
    double x, y;
    // 10.5 rounds up to 11 and 20.4 down to 20. The server stops -50 at 0. 1e12 is cut to the
    // 16-bit limit and then to 1599, the last column of a 1600 pixel screen, and NaN becomes 0.
    CursorPoint at;
  } cases[] = {{100, 200, {100, 200}}, {10.5, 20.4, {11, 20}}, {-50, 5, {0, 5}},
               {1e12, std::nan(""), {1599, 0}}};
  for (const auto& c : cases) {
    platform->warp_cursor(c.x, c.y);
    EXPECT_EQ(platform->cursor_position(), c.at);
    // Asked on the other connection too. It agrees at once because the warp waits for the server
    // before it returns.
    EXPECT_EQ(client->pointer(), c.at);
  }
}

TEST_F(X11Test, MotionByAnotherClientArrivesWithItsDeltas) {
  platform->warp_cursor(400, 300);
  start_capture();
  XTestFakeRelativeMotionEvent(client->d, 7, -3, CurrentTime);
  XSync(client->d, False);
  // Lets the hooks finish with the relative step before the absolute one is made, so that 420, 310
  // is measured from 407, 297 and comes as 13, 13.
  platform->settle();
  XTestFakeMotionEvent(client->d, 0, 420, 310, CurrentTime);
  XSync(client->d, False);
  EXPECT_EQ(take_captured(), (std::vector<CapturedInput>{
                                 {CapturedInput::Motion{407, 297, 7, -3}},
                                 {CapturedInput::Motion{420, 310, 13, 13}},
                             }));
}

// Hooks held up while a run of steps goes by read them all at once, when the server
// already has the pointer at the end of the run: each step still comes with the place
// it took the pointer to, from where the pointer stood when capture began.
TEST_F(X11Test, MotionsReadLateComeWithThePlaceEachOneReached) {
  std::mutex hold_mu;
  std::condition_variable hold_cv;
  bool holding = false, go = false;
  answer = [&](const CapturedInput& in) {
    std::unique_lock lock(hold_mu);
    // Just the first key stops here; its release finds holding set and passes. The hooks are then
    // stuck inside the callback while the server goes on moving the pointer.
    if (std::holds_alternative<CapturedInput::Key>(in.event) && !holding) {
      holding = true;
      hold_cv.notify_all();
      // Waiting lets go of hold_mu but not of the fixture's mu, so until go is set the test must
      // neither settle nor take what was captured.
      hold_cv.wait(lock, [&] { return go; });
    }
    return InputAnswer::Pass;
  };
  start_capture();
  const CursorPoint start = client->pointer();
  client->tap(Key::ShiftLeft);
  {
    std::unique_lock lock(hold_mu);
    // Without this wait the steps could be made before the hooks are held, and each would be read
    // as it came.
    hold_cv.wait(lock, [&] { return holding; });
  }
  for (int i = 0; i < 10; ++i) {
    XTestFakeRelativeMotionEvent(client->d, 10, 0, CurrentTime);
    // Synced one by one, so the server has made all ten moves and stands 100 pixels further right
    // before the hooks read the first.
    XSync(client->d, False);
  }
  {
    std::lock_guard lock(hold_mu);
    go = true;
  }
  hold_cv.notify_all();
  std::vector<CapturedInput::Motion> motions;
  for (const CapturedInput& in : take_captured())
    if (const auto* m = std::get_if<CapturedInput::Motion>(&in.event)) motions.push_back(*m);
  ASSERT_EQ(motions.size(), 10u);
  // Step 1 must report start.x + 10 and step 10 start.x + 100. Hooks that asked the server for the
  // place would report the last one ten times.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(motions[i], (CapturedInput::Motion{start.x + 10 * (i + 1), start.y, 10, 0})) << "step " << i + 1;
}

TEST_F(X11Test, ButtonsKeysAndTheWheelArrive) {
  start_capture();
  client->click(3);
  client->click(4);
  client->tap(Key::KeyA);
  EXPECT_EQ(take_captured(), (std::vector<CapturedInput>{
                                 {CapturedInput::Button{MouseButton::Right, true}},
                                 {CapturedInput::Button{MouseButton::Right, false}},
                                 {CapturedInput::Wheel{0, 1}},
                                 {CapturedInput::Key{Key::KeyA, true, "a"}},
                                 {CapturedInput::Key{Key::KeyA, false, std::nullopt}},
                             }));
}

TEST_F(X11Test, SwallowedInputMissesTheWindowWhileAwayAndReachesItAtHome) {
  answer = [this](const CapturedInput&) {
    return platform_away ? InputAnswer::Swallow : InputAnswer::Pass;
  };
  client->open_window();
  start_capture();
  // Set before the platform's flag, so that the answer is already Swallow when the hooks begin to
  // hold the input.
  platform_away = true;
  platform->set_pointer_away(true);
  platform->settle();
  client->click(1);
  client->tap(Key::KeyB);
  // The server hands held input to the hooks alone, so the window's queue stays empty though press
  // and release were made twice.
  EXPECT_TRUE(client->window_events().empty());
  EXPECT_EQ(take_captured().size(), 4u);  // the hooks still heard all of it

  platform_away = false;
  platform->set_pointer_away(false);
  platform->settle();
  client->click(1);
  client->tap(Key::KeyB);
  const auto events = client->window_events();
  // Press and release of the button, then of the key, which puts the key's press at index 2.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].type, ButtonPress);
  EXPECT_EQ(events[2].type, KeyPress);
  EXPECT_EQ(events[2].xkey.keycode, unsigned(*keycode_from_key(Key::KeyB)));
}

TEST_F(X11Test, AwayOrFrozenPointerStaysWhereItIs) {
  platform->warp_cursor(500, 400);
  start_capture();
  // Away and frozen must hold the pointer alike, so both go through the same steps.
  for (bool away : {true, false}) {
    if (away)
      platform->set_pointer_away(true);
    else
      platform->set_pointer_frozen(true);
    platform->settle();
    XTestFakeRelativeMotionEvent(client->d, 30, -10, CurrentTime);
    XSync(client->d, False);
    platform->settle();
    EXPECT_EQ(client->pointer(), (CursorPoint{500, 400})) << away;
    // The report gives the place the step would have led to, 530, 390, and its deltas, although
    // the pointer itself is kept at 500, 400.
    EXPECT_EQ(take_captured(), (std::vector<CapturedInput>{{CapturedInput::Motion{530, 390, 30, -10}}}));
    // Clears both flags, whichever one this round set, so that the next round starts with a free
    // pointer.
    platform->set_pointer_away(false);
    platform->set_pointer_frozen(false);
    platform->settle();
  }
  // A warp while away moves the place the pointer is kept at.
  platform->set_pointer_away(true);
  platform->warp_cursor(100, 100);
  platform->settle();
  XTestFakeRelativeMotionEvent(client->d, 5, 0, CurrentTime);
  XSync(client->d, False);
  platform->settle();
  EXPECT_EQ(client->pointer(), (CursorPoint{100, 100}));
  platform->set_pointer_away(false);
  platform->settle();
  XTestFakeRelativeMotionEvent(client->d, 5, 0, CurrentTime);
  XSync(client->d, False);
  platform->settle();
  // Moves from 100, 100, the place warped to while away, and not from the first park at 500, 400.
  EXPECT_EQ(client->pointer(), (CursorPoint{105, 100}));
}

// A motion of a parked pointer that brings it home, the program warping it there as it
// comes, leaves it there: no putting back on the park, of this motion or one before it,
// reaches the server after the warp, and the next motion is placed from there.
TEST_F(X11Test, PointerBroughtHomeByAParkedMotionStaysWhereItWasWarped) {
  const CursorPoint park{0, 450}, home{5, 450};
  const struct {
    const char* name;
    // The steps add up to 25, 25 and 35, none of which is the 5 that home lies from the park, so
    // ending at home can come from the warp alone.
    std::vector<int> steps;  // to the right; the last one brings the pointer home
  } cases[] = {{"one long step", {25}}, {"a long step, then a short one", {19, 6}},
               {"short steps wandering off the park", {10, 10, 10, 5}}};
  std::atomic<std::size_t> motions{0}, home_at{0};
  answer = [&](const CapturedInput& in) {
    // motions is counted up before the comparison, so home_at at 0 matches nothing until a case
    // sets it. The homecoming runs inside the callback, while later work on the same motion is
    // still to come.
    if (std::holds_alternative<CapturedInput::Motion>(in.event) && ++motions == home_at.load()) {
      platform->set_pointer_away(false);
      platform->warp_cursor(home.x, home.y);
    }
    return InputAnswer::Swallow;
  };
  start_capture();
  for (const auto& c : cases) {
    // The flag is still off from the last homecoming, so this warp sets the new park before the
    // pointer is held there.
    platform->warp_cursor(park.x, park.y);
    platform->set_pointer_away(true);
    platform->settle();
    // Throws away what the warp and the parking may have caused, before the counters start again.
    take_captured();
    motions = 0;
    home_at = c.steps.size();
    // Sent without a sync between them, so the hooks can find several steps waiting at once.
    for (int dx : c.steps) XTestFakeRelativeMotionEvent(client->d, dx, 0, CurrentTime);
    XSync(client->d, False);
    platform->settle();
    const CursorPoint at = client->pointer();
    EXPECT_EQ(std::pair(at.x, at.y), std::pair(home.x, home.y)) << c.name;
    take_captured();
    XTestFakeRelativeMotionEvent(client->d, 0, -1, CurrentTime);
    XSync(client->d, False);
    const std::vector<CapturedInput> next = take_captured();
    ASSERT_EQ(next.size(), 1u) << c.name;
    const auto& m = std::get<CapturedInput::Motion>(next[0].event);
    // One step up from home must be reported at 5, 449. A place still worked out from the park
    // would show up here.
    EXPECT_EQ(std::pair(m.x, m.y), std::pair(home.x, home.y - 1)) << c.name << ": the next motion's place";
  }
}

// Short steps of a parked pointer are neither asked about nor undone one by one,
// yet the pointer ends where it was parked, by settling or once input pauses, and
// a move to a place near the origin still gets its whole way.
TEST_F(X11Test, ParkedPointerComesBackAfterShortSteps) {
  platform->warp_cursor(500, 400);
  start_capture();
  platform->set_pointer_away(true);
  platform->settle();
  auto sum = [](const std::vector<CapturedInput>& in) {
    CursorPoint d{};
    for (const auto& e : in) {
      const auto& m = std::get<CapturedInput::Motion>(e.event);
      // Each short step is reported at the park itself, with its own deltas, since the pointer
      // counts as not having left.
      EXPECT_EQ((CursorPoint{m.x, m.y}), (CursorPoint{500, 400}));
      d.x += m.dx;
      d.y += m.dy;
    }
    return d;
  };
  // Every fourth step goes left: 30 steps of 1 and 10 of -1 make the 20 expected below. Equal
  // numbers each way would hide steps that were lost.
  for (int i = 0; i < 40; ++i) XTestFakeRelativeMotionEvent(client->d, i % 4 == 3 ? -1 : 1, 0, CurrentTime);
  XSync(client->d, False);
  platform->settle();
  EXPECT_EQ(client->pointer(), (CursorPoint{500, 400}));
  EXPECT_EQ(sum(take_captured()), (CursorPoint{20, 0}));

  XTestFakeMotionEvent(client->d, 0, 3, 2, CurrentTime);
  XSync(client->d, False);
  platform->settle();
  EXPECT_EQ(client->pointer(), (CursorPoint{500, 400}));
  const std::vector<CapturedInput> moved = take_captured();
  ASSERT_EQ(moved.size(), 2u);
  // The way from 500, 400 to 3, 2 is -497, -398 and comes as two motions. The second carries -500,
  // -400, which leaves 3, 2 for the first; this test checks the second alone.
  EXPECT_EQ(std::get<CapturedInput::Motion>(moved[1].event), (CapturedInput::Motion{3, 2, -500, -400}));

  // Without anyone settling, a pause in the input puts it back too.
  XTestFakeRelativeMotionEvent(client->d, -3, 2, CurrentTime);
  XSync(client->d, False);
  // Polled through the other client, because settling would itself put the pointer back. The
  // deadline is generous and a good run ends long before it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (client->pointer() != CursorPoint{500, 400} && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(client->pointer(), (CursorPoint{500, 400}));
}

// The injected input is known without asking the server, off the screen too, and
// another client's input in between is still the user's.
TEST_F(X11Test, InjectedMotionIsNotTakenForTheUsersWhileTheUsersStillCounts) {
  platform->warp_cursor(400, 300);
  start_capture();
  // Two of the moves lead off the screen, where the server stops the pointer short of the place
  // asked for. The last two end each round at 300 + 1, 200.
  const InjectEvent ours[] = {{InjectEvent::MouseRelMove{5, 5}}, {InjectEvent::MouseMove{-50, 5}},
                              {InjectEvent::MouseMove{5000, 5000}}, {InjectEvent::MouseMove{300, 200}},
                              {InjectEvent::MouseRelMove{1, 0}}};
  int users = 0;
  for (int round = 0; round < 20; ++round) {
    for (const InjectEvent& e : ours) {
      platform->inject(e);
      // Rounds 0, 5, 10 and 15 mix in a user's step after each of the five injections, 20 in all.
      // The last round has none, so the pointer's final place is known.
      if (round % 5 == 0) {
        XTestFakeRelativeMotionEvent(client->d, 2, -1, CurrentTime);
        // Synced: another connection's request may otherwise be taken after our later moves.
        XSync(client->d, False);
        ++users;
      }
    }
  }
  XSync(client->d, False);
  const auto captured = take_captured();
  // One report too many means that an injected move was taken for the user's, one too few that a
  // user's step was taken for ours.
  ASSERT_EQ(captured.size(), std::size_t(users));
  for (const auto& e : captured) {
    const auto& m = std::get<CapturedInput::Motion>(e.event);
    // Just the deltas are compared, as the place depends on which injected move went before.
    EXPECT_EQ((CursorPoint{m.dx, m.dy}), (CursorPoint{2, -1}));
  }
  EXPECT_EQ(client->pointer(), (CursorPoint{301, 200}));
}

// While the keys follow a watched picture the hooks hold the keyboard alone: a key sent on
// misses the window; one let through (Escape leaving the picture's full screen) reaches it,
// its release too, and the keyboard is held again after it.
TEST_F(X11Test, KeysAwayGrabsOnlyTheKeyboardAndLetsThroughWhatIsPassed) {
  answer = [](const CapturedInput& in) {
    const auto* k = std::get_if<CapturedInput::Key>(&in.event);
    // Everything but Escape is swallowed among the keys; buttons pass, as they are no keys at all.
    return k && k->code != Key::Escape ? InputAnswer::Swallow : InputAnswer::Pass;
  };
  client->open_window();
  start_capture();
  platform->set_keys_away(true);
  platform->settle();
  client->click(1);
  client->tap(Key::KeyC);
  platform->settle();
  auto events = client->window_events();
  // Press and release of the button. The C key, tapped in the same stretch, must have left
  // nothing.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, ButtonPress);

  // The second round shows that letting Escape through did not give up the keyboard for good, and
  // that it can be let through again.
  for (int round = 0; round < 2; ++round) {
    client->tap(Key::Escape);
    platform->settle();
    client->tap(Key::KeyC);
    platform->settle();
    events = client->window_events();
    ASSERT_EQ(events.size(), 2u) << "round " << round;
    EXPECT_EQ(events[0].type, KeyPress);
    EXPECT_EQ(events[1].type, KeyRelease);
    for (const XEvent& e : events) EXPECT_EQ(e.xkey.keycode, unsigned(*keycode_from_key(Key::Escape)));
  }
  // Two for the button, two for the first C, and two rounds of Escape and C at four each.
  EXPECT_EQ(take_captured().size(), 12u);  // the hooks heard every button and key
}

TEST_F(X11Test, HotkeySwallowedAtHomeIsGrabbedFromThenOn) {
  answer = [](const CapturedInput& in) {
    const auto* k = std::get_if<CapturedInput::Key>(&in.event);
    return k && k->code == Key::F12 ? InputAnswer::Swallow : InputAnswer::Pass;
  };
  client->open_window();
  start_capture();
  client->tap(Key::F12);  // the first press teaches the hooks to grab it
  platform->settle();
  // Drops whatever the window got of the first press, which came before the key was grabbed and is
  // not judged here.
  client->window_events();
  client->tap(Key::F12);
  client->tap(Key::KeyD);
  platform->settle();
  const auto events = client->window_events();
  // Both events belong to D, so the second F12 left neither a press nor a release in the window.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].xkey.keycode, unsigned(*keycode_from_key(Key::KeyD)));
  EXPECT_EQ(take_captured().size(), 6u);
}

// A hotkey brings the keys home while the server already holds the keys typed after
// it: those reach the window, and the hotkey's own press does not.
TEST_F(X11Test, KeysTypedRightAfterTheHotkeyThatBringsThemHomeReachTheWindow) {
  using Setter = void (X11Platform::*)(bool);
  Setter set_away = nullptr;
  answer = [&](const CapturedInput& in) {
    const auto* k = std::get_if<CapturedInput::Key>(&in.event);
    if (!k || !platform_away) return InputAnswer::Pass;
    // The press of H falls through to Swallow although it has just brought the keys home. Its
    // release finds platform_away cleared and passes.
    if (k->code == Key::KeyH && k->down) {
      platform_away = false;
      ((*platform).*set_away)(false);  // as the runtime does, inside the callback
    }
    return InputAnswer::Swallow;
  };
  client->open_window();
  start_capture();
  // Holding the pointer and holding the keys alone are two ways of being away, and the keys must
  // come home from either.
  for (Setter each : {&X11Platform::set_pointer_away, &X11Platform::set_keys_away}) {
    set_away = each;
    // Set after set_away, because the callback uses that pointer once it sees this flag.
    platform_away = true;
    ((*platform).*set_away)(true);
    platform->settle();
    client->window_events();
    // One batch: the server has taken all of it before the hooks hear the first key.
    for (Key key : {Key::KeyH, Key::KeyD})
      for (bool down : {true, false})
        XTestFakeKeyEvent(client->d, *keycode_from_key(key), down, CurrentTime);
    XSync(client->d, False);
    platform->settle();
    // The release of H may or may not reach the window and is left out. Its press is kept in the
    // list, so one that got through fails the comparison.
    std::vector<std::pair<int, unsigned>> got;
    for (const XEvent& e : client->window_events())
      if (e.type == KeyPress || e.xkey.keycode != unsigned(*keycode_from_key(Key::KeyH)))
        got.emplace_back(e.type, e.xkey.keycode);
    const unsigned d = *keycode_from_key(Key::KeyD);
    EXPECT_EQ(got, (std::vector<std::pair<int, unsigned>>{{KeyPress, d}, {KeyRelease, d}}))
        << (set_away == &X11Platform::set_pointer_away ? "pointer away" : "keys away");
  }
}

TEST_F(X11Test, InjectedKeysReachTheWindowAndAreNotCapturedAgain) {
  client->open_window();
  start_capture();
  platform->inject({InjectEvent::Key{Key::KeyE, true, std::nullopt}});
  platform->inject({InjectEvent::Key{Key::KeyE, false, std::nullopt}});
  platform->inject({InjectEvent::MouseMove{300, 200}});
  platform->inject({InjectEvent::MouseRelMove{5, 5}});
  platform->inject({InjectEvent::MouseButton{MouseButton::Middle, true}});
  platform->inject({InjectEvent::MouseButton{MouseButton::Middle, false}});
  platform->inject({InjectEvent::MouseWheel{0, -1}});
  platform->settle();
  const auto events = client->window_events();
  // Two each for the key, the middle button and the wheel notch, which X reports as a press and
  // release of button 5.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].type, KeyPress);
  EXPECT_EQ(events[0].xkey.keycode, unsigned(*keycode_from_key(Key::KeyE)));
  EXPECT_EQ(events[1].type, KeyRelease);
  EXPECT_EQ(events[2].xbutton.button, 2u);
  EXPECT_EQ(events[4].xbutton.button, 5u);
  // The relative step starts from the place just injected: 300 + 5, 200 + 5.
  EXPECT_EQ(client->pointer(), (CursorPoint{305, 205}));
  // The hooks listen to the same server that got these events, and must know them as the program's
  // own.
  EXPECT_TRUE(take_captured().empty());
  // The hooks still hear everyone else.
  client->click(1);
  EXPECT_EQ(take_captured().size(), 2u);
}

TEST_F(X11Test, TextTheLayoutCannotTypeIsTyped) {
  const Window w = client->open_window();
  (void)w;
  // The sharp s is not on the layout this server starts with, so the key's position cannot produce
  // it and the text has to decide.
  platform->inject({InjectEvent::Key{Key::KeyQ, true, "\u00df"}});
  platform->inject({InjectEvent::Key{Key::KeyQ, false, std::nullopt}});
  platform->settle();
  const auto events = client->window_events();
  ASSERT_EQ(events.size(), 2u);
  // A copy to write to for XLookupString. The client has read any changed key table by now, since
  // window_events() takes those notices in on the way.
  XKeyEvent press = events[0].xkey;
  KeySym sym = NoSymbol;
  char buf[8];
  XLookupString(&press, buf, sizeof buf, &sym, nullptr);
  // For Latin-1 characters the keysym equals the code point, here 0xdf.
  EXPECT_EQ(sym, KeySym(0xdf));
  EXPECT_FALSE(client->any_key_down());
}

// Keys typed on a computer with another layout, as it sends them: the character it
// made arrives, whatever this keyboard makes with that key and whatever is held.
TEST_F(X11Test, TextTypedOnAnotherLayoutArrivesAsTyped) {
  using Events = std::vector<InjectEvent>;
  auto press = [](Key k) { return InjectEvent{InjectEvent::Key{k, true, std::nullopt}}; };
  auto release = [](Key k) { return InjectEvent{InjectEvent::Key{k, false, std::nullopt}}; };
  auto tap = [](Events& out, Key k, const char* text) {
    out.push_back({InjectEvent::Key{k, true, text}});
    out.push_back({InjectEvent::Key{k, false, std::nullopt}});
  };
  // Presses the modifiers in order, taps each key with its text, then lets go of the modifiers, so
  // a whole word can be typed under one held Shift.
  auto held = [&](std::vector<Key> mods, std::vector<std::pair<Key, const char*>> keys) {
    Events out;
    for (Key m : mods) out.push_back(press(m));
    for (const auto& [k, text] : keys) tap(out, k, text);
    for (Key m : mods) out.push_back(release(m));
    return out;
  };
  const Key kShL = Key::ShiftLeft, kAltR = Key::AltRight, kCtl = Key::ControlLeft;
  // Turns Caps Lock on and leaves Num Lock as it is. Plain A must still give "a" and Shift with B
  // "B", which a keyboard left to itself would turn round.
  Events caps{{InjectEvent::SyncLocks{{true, std::nullopt}}}};
  tap(caps, Key::KeyA, "a");
  for (const InjectEvent& e : held({kShL}, {{Key::KeyB, "B"}})) caps.push_back(e);
  tap(caps, Key::Digit1, "1");
  // Shift is held for H, let go for i and held again for the exclamation mark, which checks the
  // change between the two states.
  Events hi = held({kShL}, {{Key::KeyH, "H"}});
  tap(hi, Key::KeyI, "i");
  for (const InjectEvent& e : held({kShL}, {{Key::Digit1, "!"}})) hi.push_back(e);
  const struct {
    const char* name;
    const char* layout;
    Events events;
    std::string typed;
    // Where the layouts agree, the keys must go through untouched. Elsewhere other key codes or
    // modifiers may be needed, so the text alone is compared.
    bool by_position;  // the window got the events' keys, just those
  } cases[] = {
      {"us to us", "us", hi, "Hi!", true},
      {"us to de", "de", held({kShL}, {{Key::Digit3, "#"}, {Key::Equal, "+"}, {Key::Comma, "<"}}),
       "#+<", false},
      {"us to de, Shift held", "de",
       held({kShL}, {{Key::KeyZ, "Z"}, {Key::KeyA, "A"}, {Key::KeyP, "P"}, {Key::KeyY, "Y"}}), "ZAPY",
       false},
      {"de to us with AltGr", "us",
       held({kAltR}, {{Key::KeyQ, "@"}, {Key::KeyE, "\u20ac"}, {Key::Digit8, "["},
                      {Key::Digit7, "{"}, {Key::Minus, "\\"}}),
       "@\u20ac[{\\", false},
      {"de to de with AltGr", "de", held({kAltR}, {{Key::KeyQ, "@"}}), "@", true},
      {"Windows AltGr into us", "us", held({kCtl, kAltR}, {{Key::KeyQ, "@"}}), "@", false},
      {"Windows AltGr into de", "de", held({kCtl, kAltR}, {{Key::KeyQ, "@"}}), "@", false},
      {"Caps Lock on", "us", caps, "aB1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so that no lock, held key or changed key table carries over.
    bring_up(c.layout);
    ASSERT_FALSE(HasFatalFailure());
    client->open_window();
    start_capture();
    for (const InjectEvent& e : c.events) platform->inject(e);
    platform->settle();
    const auto events = client->events({KeyPress, KeyRelease});
    // Compares press or release and key code, in order. The modifiers are among them, so an extra
    // release of Shift would be noticed; lock events are no keys and are skipped.
    if (c.by_position) {
      std::vector<std::pair<bool, unsigned>> sent, got;
      for (const InjectEvent& e : c.events)
        if (const auto* k = std::get_if<InjectEvent::Key>(&e.event))
          sent.emplace_back(k->down, *keycode_from_key(k->code));
      for (const XEvent& e : events) got.emplace_back(e.type == KeyPress, e.xkey.keycode);
      EXPECT_EQ(got, sent);
    }
    // typed() would put "C-" or "A-" in front of a character made with Control or Alt in effect,
    // so "@" alone shows that the held modifiers were kept out of it.
    EXPECT_EQ(client->typed(events), c.typed);
    EXPECT_FALSE(client->any_key_down());
    EXPECT_TRUE(take_captured().empty());
  }
}

// A layout changed while the program runs is the one typed with from then on.
TEST_F(X11Test, TextIsTypedWithALayoutChangedWhileRunning) {
  // Names the layout, so that the change further down is sure to be one.
  bring_up("us");
  ASSERT_FALSE(HasFatalFailure());
  client->open_window();
  auto shifted = [&](Key k, const char* text) {
    platform->inject({InjectEvent::Key{Key::ShiftLeft, true, std::nullopt}});
    platform->inject({InjectEvent::Key{k, true, text}});
    platform->inject({InjectEvent::Key{k, false, std::nullopt}});
    platform->inject({InjectEvent::Key{Key::ShiftLeft, false, std::nullopt}});
    platform->settle();
  };
  shifted(Key::Digit3, "#");
  EXPECT_EQ(client->typed(client->events({KeyPress})), "#");
  const auto set = testing::set_keyboard_layout(xvfb->display(), "de");
  ASSERT_TRUE(set.ok()) << set.error().to_string();
  client->events({});  // the client reads the new layout
  // Shift with this key makes another character on the German layout, so "#" has to be found on
  // another key; Y and Z trade places there too. Using the old table would show in both.
  shifted(Key::Digit3, "#");
  shifted(Key::KeyZ, "Z");
  EXPECT_EQ(client->typed(client->events({KeyPress})), "#Z");
  EXPECT_FALSE(client->any_key_down());
}

// A level shift of this layout (AltGr) makes text with the key it shifts; Control
// and Alt as themselves make a shortcut, which has none.
TEST_F(X11Test, CapturedTextCountsTheLayoutsLevelShifts) {
  const struct {
    const char* layout;
    std::vector<Key> held;
    Key key;
    std::optional<std::string> text;
  } cases[] = {
      {"de", {}, Key::KeyQ, "q"},
      {"de", {Key::ShiftLeft}, Key::KeyQ, "Q"},
      {"de", {Key::AltRight}, Key::KeyQ, "@"},
      {"de", {Key::ControlLeft, Key::AltRight}, Key::KeyQ, std::nullopt},
      {"us", {Key::AltRight}, Key::KeyQ, std::nullopt},
      {"us", {Key::ControlLeft, Key::AltLeft}, Key::KeyQ, std::nullopt},
      {"us", {Key::ControlLeft, Key::AltLeft}, Key::KeyZ, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.layout << " with " << c.held.size() << " held, key "
                                      << key_name(c.key));
    bring_up(c.layout);
    ASSERT_FALSE(HasFatalFailure());
    start_capture();
    Display* d = client->d;
    // All of it sent before the hooks take any: the modifiers are let go of before
    // the hooks read the key's text.
    for (Key k : c.held) XTestFakeKeyEvent(d, *keycode_from_key(k), True, CurrentTime);
    client->tap(c.key);
    for (Key k : c.held) XTestFakeKeyEvent(d, *keycode_from_key(k), False, CurrentTime);
    XSync(d, False);
    std::vector<CapturedInput::Key> got;
    // The held modifiers are captured as well, so just the key under test is kept.
    for (const CapturedInput& in : take_captured())
      if (const auto* k = std::get_if<CapturedInput::Key>(&in.event); k && k->code == c.key) got.push_back(*k);
    // The press must have its text judged by the modifiers as they were at that moment, not as
    // they are when the hooks get round to it. The release has none.
    EXPECT_EQ(got, (std::vector<CapturedInput::Key>{{c.key, true, c.text}, {c.key, false, std::nullopt}}));
  }
}

TEST_F(X11Test, ReleaseAllLetsGoOfWhatInjectionHolds) {
  platform->inject({InjectEvent::Key{Key::ShiftLeft, true, std::nullopt}});
  platform->inject({InjectEvent::Key{Key::KeyF, true, std::nullopt}});
  platform->inject({InjectEvent::MouseButton{MouseButton::Left, true}});
  // Makes sure that all three are down on the server first; otherwise the checks after the release
  // would pass without proving anything.
  platform->settle();
  EXPECT_TRUE(client->any_key_down());
  EXPECT_EQ(client->buttons(), unsigned(Button1Mask));
  platform->inject({InjectEvent::ReleaseAll{}});
  platform->settle();
  EXPECT_FALSE(client->any_key_down());
  EXPECT_EQ(client->buttons(), 0u);
}

TEST_F(X11Test, BadInjectionsNeitherCrashNorLeaveAnythingHeld) {
  start_capture();
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  // Numbers that are not finite or far out of range, a button and keys that are unknown, text that
  // is a control character or not UTF-8, a release without a press, a lock change that asks for
  // nothing and a window nobody has.
  const std::vector<InjectEvent> bad = {
      {InjectEvent::MouseMove{nan, nan}},
      {InjectEvent::MouseMove{inf, -inf}},
      {InjectEvent::MouseMove{1e300, -1e300}},
      {InjectEvent::MouseRelMove{nan, 1}},
      {InjectEvent::MouseRelMove{1e300, -1e300}},
      {InjectEvent::MouseWheel{std::nanf(""), 1e30f}},
      {InjectEvent::MouseWheel{-1e30f, 0}},
      {InjectEvent::MouseButton{MouseButton::Unknown, true}},
      {InjectEvent::Key{Key::Unknown, true, std::nullopt}},
      {InjectEvent::Key{Key::Fn, true, "\x01"}},
      {InjectEvent::Key{Key::KeyA, false, std::nullopt}},
      {InjectEvent::Key{Key::KeyG, true, std::string("\xff\xfe", 2)}},
      {InjectEvent::Key{Key::KeyG, false, std::nullopt}},
      {InjectEvent::SyncLocks{{std::nullopt, std::nullopt}}},
      {InjectEvent::RaiseWindow{~std::uint64_t{0}}},
  };
  for (const auto& e : bad) platform->inject(e);
  platform->settle();
  // The hooks must have lived through it too, and the click at the end shows that they still
  // report.
  EXPECT_TRUE(platform->input_hooks_running());
  EXPECT_FALSE(client->any_key_down());
  EXPECT_EQ(client->buttons(), 0u);
  EXPECT_TRUE(take_captured().empty());
  client->click(1);
  EXPECT_EQ(take_captured().size(), 2u);
}

TEST_F(X11Test, HooksStartOncePerObjectAndOncePerProcess) {
  EXPECT_EQ(platform->service_link_state(), 255);
  start_capture();
  EXPECT_TRUE(platform->input_hooks_running());
  // A second start on the same object succeeds but keeps the first callback; the count at the end
  // would be 0 if this one had taken over.
  EXPECT_TRUE(platform->start_input_hooks([](const CapturedInput&) { return InputAnswer::Swallow; }).ok());
  // Given the same slots on purpose, which makes the two objects share the once-per-process rule.
  auto other = X11Platform::open({xvfb->display(), slots});
  ASSERT_TRUE(other.ok());
  const auto refused = (*other)->start_input_hooks([](const CapturedInput&) { return InputAnswer::Pass; });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "capture already started");
  client->click(2);
  EXPECT_EQ(take_captured().size(), 2u);  // the first callback still hears
}

TEST_F(X11Test, LockKeysAndLayouts) {
  EXPECT_EQ(platform->lock_key_state(), (LockState{false, false}));
  // An absent value leaves that lock alone: Caps Lock goes on here and Num Lock stays off. The
  // next change switches both.
  platform->inject({InjectEvent::SyncLocks{{true, std::nullopt}}});
  platform->settle();
  EXPECT_EQ(platform->lock_key_state(), (LockState{true, false}));
  platform->inject({InjectEvent::SyncLocks{{false, true}}});
  platform->settle();
  EXPECT_EQ(platform->lock_key_state(), (LockState{false, true}));
  const auto layouts = platform->keyboard_layouts();
  ASSERT_FALSE(layouts.empty());
  EXPECT_EQ(layouts[0], "us");
}

// What a window manager keeps about its clients, put on the windows by hand: no
// manager runs on the test's server.
struct Desktop {
  explicit Desktop(Client& c) : client(c), d(c.d) {}
  Atom atom(const char* name) { return XInternAtom(d, name, False); }
  // Never mapped: the listing goes by the properties and the client list, so the windows need not
  // be visible.
  Window window() { return XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0); }
  void text(Window w, const char* property, const char* type, std::string_view value) {
    // The size is passed along, so values with NUL bytes inside, such as WM_CLASS, arrive whole.
    XChangeProperty(d, w, atom(property), atom(type), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()), int(value.size()));
  }
  void values(Window w, const char* property, Atom type, std::vector<unsigned long> v) {
    // Xlib takes format 32 data as an array of long, even where a long has 64 bits, hence the
    // element type.
    XChangeProperty(d, w, atom(property), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(v.data()), int(v.size()));
  }
  // One picture of an icon property: width, height and its pixels, all of one ARGB colour.
  static void picture(std::vector<unsigned long>& icon, unsigned long side, unsigned long argb) {
    icon.push_back(side);
    icon.push_back(side);
    icon.insert(icon.end(), side * side, argb);
  }
  // The client messages the root got so far.
  std::vector<XClientMessageEvent> messages() {
    std::vector<XClientMessageEvent> out;
    for (const XEvent& e : client.events({ClientMessage})) out.push_back(e.xclient);
    return out;
  }
  Client& client;
  Display* d;
};

TEST_F(X11Test, TheWindowManagersClientsAreListedAndRaised) {
  log::Capture logs("skerrivale_platform::window_list::x11=info");
  Desktop desk(*client);
  // The request to activate a window is sent to the root as a client message, and this mask lets
  // the client see it in the manager's place.
  XSelectInput(client->d, client->root(), SubstructureNotifyMask);
  const Window editor = desk.window(), viewer = desk.window(), dialog = desk.window(),
               panel = desk.window(), dock = desk.window(), untitled = desk.window();
  // The platform looks at these windows over another connection, so they must exist on the server
  // first.
  XSync(client->d, False);
  // Without a manager's client list nothing is listed or raised.
  EXPECT_FALSE(platform->lists_windows());
  EXPECT_TRUE(platform->window_list().windows.empty());
  platform->inject({InjectEvent::RaiseWindow{editor}});
  EXPECT_TRUE(logs.contains("no window manager here lists windows, so none is raised"));

  const unsigned long red = 0xFFC81E0Au;  // 200, 30, 10, opaque
  std::vector<unsigned long> icons;
  // Each size has its own colour, so the pixel checked later tells which of the three was picked.
  Desktop::picture(icons, 16, 0xFF0000FFu);
  Desktop::picture(icons, 128, 0xFF00FF00u);
  Desktop::picture(icons, 64, red);
  std::vector<unsigned long> red_only;
  // The same picture as the editor's 64 one; the two windows must end up sharing a single icon.
  Desktop::picture(red_only, 64, red);
  desk.text(editor, "_NET_WM_NAME", "UTF8_STRING", "Notes \u2014 draft \u2713");
  // Both names are set, and the UTF-8 one must win.
  desk.text(editor, "WM_NAME", "STRING", "not this one");
  // Two strings, each with its terminator: 5 + 1 + 5 + 1 bytes. The second is the one expected as
  // the application's name.
  desk.text(editor, "WM_CLASS", "STRING", std::string_view("notes\0Notes\0", 12));
  desk.values(editor, "_NET_WM_ICON", XA_CARDINAL, icons);
  desk.text(viewer, "WM_NAME", "STRING", "Caf\xe9");  // Latin-1
  // The second string is empty here, so the name has to come from the first.
  desk.text(viewer, "WM_CLASS", "STRING", std::string_view("viewer\0\0", 8));
  desk.values(viewer, "_NET_WM_STATE", XA_ATOM, {desk.atom("_NET_WM_STATE_HIDDEN")});
  desk.values(viewer, "_NET_WM_ICON", XA_CARDINAL, red_only);
  desk.text(dialog, "_NET_WM_NAME", "UTF8_STRING", "Save as");
  // A dialog belongs to the window it is transient for and is not listed on its own. The panel,
  // the dock and the window without a title drop out as well, which leaves two of six.
  XSetTransientForHint(client->d, dialog, editor);
  desk.text(panel, "_NET_WM_NAME", "UTF8_STRING", "Tasks");
  desk.values(panel, "_NET_WM_STATE", XA_ATOM, {desk.atom("_NET_WM_STATE_SKIP_TASKBAR")});
  desk.text(dock, "_NET_WM_NAME", "UTF8_STRING", "Dock");
  desk.values(dock, "_NET_WM_WINDOW_TYPE", XA_ATOM, {desk.atom("_NET_WM_WINDOW_TYPE_DOCK")});
  desk.text(untitled, "WM_CLASS", "STRING", std::string_view("bare\0Bare\0", 10));
  desk.values(client->root(), "_NET_CLIENT_LIST", XA_WINDOW, {editor, viewer, dialog, panel, dock, untitled});
  // The viewer is hidden and active at once, an unlikely pair that shows the two marks being read
  // independently.
  desk.values(client->root(), "_NET_ACTIVE_WINDOW", XA_WINDOW, {viewer});
  XSync(client->d, False);

  EXPECT_TRUE(platform->lists_windows());
  const WindowListing listing = platform->window_list();
  ASSERT_EQ(listing.icons.size(), 1u) << "two windows, one picture";
  const protocol::WindowIcon& icon = listing.icons[0];
  // An icon is named by the digest of its PNG bytes, which is how equal pictures come to share one
  // entry.
  EXPECT_EQ(icon.name, util::digest_hex(std::span<const std::uint8_t>(icon.png)));
  auto image = clipboard::decode_png_rgba(icon.png);
  ASSERT_TRUE(image.ok());
  ASSERT_EQ(image->width, 64u);
  ASSERT_EQ(image->height, 64u);
  // The 64 picture itself: neither the smaller one nor the larger one.
  EXPECT_EQ(std::vector<std::uint8_t>(image->rgba.begin() + (32 * 64 + 32) * 4, image->rgba.begin() + (32 * 64 + 33) * 4),
            (std::vector<std::uint8_t>{200, 30, 10, 255}));

  // Builds what is expected with the one shared icon's name, so both windows are also checked to
  // refer to it.
  auto entry = [&](Window w, const char* app, const char* title, bool minimized, bool front) {
    protocol::WindowEntry e = protocol::new_window_entry(w, app, title);
    e.minimized = minimized;
    e.front = front;
    e.icon = icon.name;
    return e;
  };
  EXPECT_EQ(listing.windows, (std::vector<protocol::WindowEntry>{
                                 entry(editor, "Notes", "Notes \u2014 draft \u2713", false, false),
                                 entry(viewer, "viewer", "Caf\u00e9", true, true),
                             }));

  // Raising asks the manager, as a pager does, and only for its own clients.
  desk.messages();
  // An id that is not in the client list comes first; it must send nothing, so the single message
  // below belongs to the editor.
  platform->inject({InjectEvent::RaiseWindow{0x7FFFFFF0}});
  platform->inject({InjectEvent::RaiseWindow{editor}});
  std::vector<XClientMessageEvent> got;
  // The message comes by way of the server from another connection, so it is waited for, up to 500
  // times 10 ms.
  for (int i = 0; i < 500 && got.empty(); ++i) {
    got = desk.messages();
    if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].window, editor);
  EXPECT_EQ(got[0].message_type, desk.atom("_NET_ACTIVE_WINDOW"));
  EXPECT_EQ(got[0].format, 32);
  // 2 is the EWMH source value for a pager, which tells the manager that the user asked for this
  // directly.
  EXPECT_EQ(got[0].data.l[0], 2);
  EXPECT_TRUE(logs.contains("the window to raise has gone"));
  EXPECT_TRUE(desk.messages().empty());
}

TEST(AwakeWishes, EitherSuspendsTheSaverAndOnlyBothOffResumeIt) {
  AwakeWishes w;
  // Nothing is wished and nothing was told, so there is nothing to send.
  EXPECT_EQ(w.change(), std::nullopt);
  w.system = true;
  EXPECT_EQ(w.change(), true);
  w.display = true;
  EXPECT_EQ(w.change(), std::nullopt);  // told once: the server counts suspensions
  w.system = false;
  // The display wish still holds the suspension, so dropping the other one changes nothing.
  EXPECT_EQ(w.change(), std::nullopt);
  w.display = false;
  EXPECT_EQ(w.change(), false);
  EXPECT_EQ(w.change(), std::nullopt);
}

TEST_F(X11Test, StayingAwakeTogglesWithoutProtocolErrors) {
  int event_base = 0, error_base = 0;
  // Asked on the test's own connection, since what is expected of the log depends on whether this
  // server has the extension.
  const bool has_saver = XScreenSaverQueryExtension(client->d, &event_base, &error_base);
  log::Capture logs("skerrivale_platform::x11=debug");
  // Each round suspends and resumes twice: the second wish and the first one's end change nothing,
  // the last three calls each do. Two rounds show that the count comes back to where it began.
  for (int round = 0; round < 2; ++round) {
    platform->keep_system_awake(true);
    platform->keep_display_on(true);
    platform->keep_system_awake(false);
    platform->keep_display_on(false);
    platform->keep_display_on(true);
    platform->keep_display_on(false);
  }
  // A round trip on the platform's connection brings back any error it caused.
  EXPECT_FALSE(platform->monitors().empty());
  const std::string said = logs.text();
  EXPECT_EQ(said.find("failed"), std::string::npos) << said;
  const std::string_view missing = "no screen saver extension";
  if (has_saver) {
    EXPECT_EQ(said.find(missing), std::string::npos) << said;
  } else {
    const auto first = said.find(missing);
    EXPECT_NE(first, std::string::npos) << said;
    // The search goes on just behind the first hit, so a second message would be found: the
    // platform says it once, however many changes follow.
    EXPECT_EQ(said.find(missing, first + 1), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace sk::x11
