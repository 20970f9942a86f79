// The runtime over the X11 layer on an Xvfb of the test's own: what this desktop tells
// the other computers and does for them.

#include <gtest/gtest.h>

#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"
#include "platform/bluez/testing/private_bus.h"
#include "platform/x11/testing/fake_upower.h"
#include "platform/x11/testing/xvfb.h"
#include "platform/x11/x11_platform.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace sk::runtime {
namespace {

using M = protocol::Message;
using testing::eventually;
using testing::Rig;

// A throwaway X server, a plain Xlib client that plays the window manager on it, and the platform
// object under test. A test first checks `skipped`, then sets up the desktop through `d`, and only
// then calls `open`, so the platform finds the properties already there.
struct DesktopRig {
  std::optional<x11::testing::Xvfb> server;
  Display* d = nullptr;  // a client of the server's own, standing in for the window manager
  std::shared_ptr<x11::X11Platform> platform;
  std::string skipped;

  // Where no server starts, `skipped` holds the reason and `d` stays null, so a test has to look
  // at `skipped` before it touches the display.
  DesktopRig() {
    auto s = x11::testing::Xvfb::start();
    if (!s) {
      skipped = "no Xvfb here: " + s.error().to_string();
      return;
    }
    server.emplace(std::move(*s));
    d = XOpenDisplay(server->display().c_str());
  }
  // Both connections are let go in the body, while the server still runs: `server` is a member and
  // is destroyed after it.
  ~DesktopRig() {
    platform.reset();
    if (d) XCloseDisplay(d);
  }
  // The platform object as the program opens it, once the desktop is set up.
  std::shared_ptr<x11::X11Platform> open(std::string system_bus = {}) {
    auto p = x11::X11Platform::open(
        {server->display(), std::make_shared<platform::CallbackSlots>(), std::move(system_bus)});
    // A failed open is recorded here and leaves `platform` null, which the caller has to assert
    // on.
    EXPECT_TRUE(p.ok()) << p.error().to_string();
    if (p) platform = *p;
    return platform;
  }
  Atom atom(const char* name) { return XInternAtom(d, name, False); }
  // Xlib takes format 32 data as an array of longs, even where a long has 64 bits, hence the
  // element type. The count is in elements, not bytes.
  void values(Window w, const char* property, Atom type, std::vector<unsigned long> v) {
    XChangeProperty(d, w, atom(property), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(v.data()), int(v.size()));
  }
};

TEST(Desktop, AWatchingPhoneGetsTheManagersWindowsAndRaisesOne) {
  DesktopRig desk;
  if (!desk.skipped.empty()) GTEST_SKIP() << desk.skipped;
  ASSERT_NE(desk.d, nullptr);
  const Window root = DefaultRootWindow(desk.d);
  const Window notes = XCreateSimpleWindow(desk.d, root, 0, 0, 10, 10, 0, 0, 0);
  const std::string title = "Shopping list";
  XChangeProperty(desk.d, notes, desk.atom("_NET_WM_NAME"), desk.atom("UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
  // WM_CLASS is two strings, instance then class, each with its own null. The length is given by
  // hand because of the null in the middle: 6 + 6 = 12.
  XChangeProperty(desk.d, notes, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>("notes\0Notes\0"), 12);
  // Width and height come first, then one ARGB value per pixel: 2 x 2 makes the four added below.
  std::vector<unsigned long> icon = {2, 2};
  icon.insert(icon.end(), 4, 0xFF3060C0u);
  desk.values(notes, "_NET_WM_ICON", XA_CARDINAL, icon);
  desk.values(root, "_NET_CLIENT_LIST", XA_WINDOW, {notes});
  desk.values(root, "_NET_ACTIVE_WINDOW", XA_WINDOW, {notes});
  // Requests to a window manager are sent to the root window under the substructure masks; without
  // this selection the raise further down would not reach this client.
  XSelectInput(desk.d, root, SubstructureNotifyMask);
  // The platform has a connection of its own, so the server must have handled these requests
  // before it opens.
  XSync(desk.d, False);

  Rig r(desk.open());
  ASSERT_TRUE(desk.platform);
  auto& rt = *r.rt;
  EXPECT_TRUE(rt.local_device->read([](const DeviceInfo& i) { return i.windows; }))
      << "this computer tells the others it lists its windows";

  auto to_phone = testing::session_for(rt, "phone");
  testing::trust(rt, "phone", "Phone");
  {
    // An entry put in by hand makes the phone count as watching; no video runs.
    std::lock_guard lock(rt.screens.outgoing_mu);
    rt.screens.outgoing.streams[video::StreamKey{"phone", 0}] = video::StreamEntry{};
  }
  on_network_event(rt, net::event::Message{"phone", M{M::WindowsRequest{}}});
  std::optional<M::Windows> answer;
  ASSERT_TRUE(eventually([&] {
    for (auto& m : testing::drain(to_phone))
      if (auto* w = m.get<M::Windows>()) answer = *w;
    return answer.has_value();
  }));
  ASSERT_EQ(answer->icons.size(), 1u);
  protocol::WindowEntry want = protocol::new_window_entry(notes, "Notes", title);
  want.front = true;
  // The icon's name is taken from the answer, so the test checks that the entry refers to the icon
  // sent, not how icons are named.
  want.icon = answer->icons[0].name;
  EXPECT_EQ(answer->windows, std::vector<protocol::WindowEntry>{want});
  EXPECT_EQ(answer->reason, std::nullopt);

  // The phone drives this computer and picks the window from its list.
  {
    std::lock_guard lock(rt.engine_mu);
    rt.engine.controlled_by = "phone";
  }
  on_network_event(rt, net::event::Message{"phone", M{M::RaiseWindow{notes}}});
  std::optional<XClientMessageEvent> asked;
  ASSERT_TRUE(eventually([&] {
    // The round trip brings in events already sent, and False keeps them queued. XPending then
    // guards XNextEvent, which would block on an empty queue.
    XSync(desk.d, False);
    while (XPending(desk.d)) {
      XEvent e;
      XNextEvent(desk.d, &e);
      if (e.type == ClientMessage) asked = e.xclient;
    }
    return asked.has_value();
  }));
  // The message arrives through the root window, but its window field names the one to raise.
  EXPECT_EQ(asked->window, notes);
  EXPECT_EQ(asked->message_type, desk.atom("_NET_ACTIVE_WINDOW"));
}

TEST(Desktop, TheBatteryUPowerReportsIsAnnounced) {
  DesktopRig desk;
  if (!desk.skipped.empty()) GTEST_SKIP() << desk.skipped;
  auto bus = sk::testing::PrivateBus::start();
  ASSERT_TRUE(bus.ok()) << bus.error().to_string();
  auto upower = x11::testing::FakeUPower::start((*bus)->address());
  ASSERT_TRUE(upower.ok()) << upower.error().to_string();
  (*upower)->set(x11::testing::FakeBattery{63, 1});

  // The platform is given the private bus as its system bus, so the battery read is the fake one.
  Rig r(desk.open((*bus)->address()));
  ASSERT_TRUE(desk.platform);
  auto& rt = *r.rt;
  auto to_peer = testing::session_for(rt, "peer");
  const auto battery = [&] {
    return rt.local_device->read([](const DeviceInfo& i) { return std::pair(i.battery, i.charging); });
  };
  // The tick is called directly, so the test waits for no timer.
  on_housekeeping_tick(rt);
  EXPECT_EQ(battery(), std::pair(std::optional<std::uint8_t>(63), true));
  std::optional<DeviceInfo> told;
  for (auto& m : testing::drain(to_peer))
    if (auto* d = m.get<M::DeviceInfo>()) told = d->value;
  ASSERT_TRUE(told) << "the other computers hear of it";
  EXPECT_EQ(told->battery, std::optional<std::uint8_t>(63));
  EXPECT_TRUE(told->charging);

  // A computer without a battery has none to tell.
  (*upower)->set(std::nullopt);
  on_housekeeping_tick(rt);
  // The charging flag has to fall back as well: it was true with the battery at 63.
  EXPECT_EQ(battery(), std::pair(std::optional<std::uint8_t>(), false));
}

}  // namespace
}  // namespace sk::runtime
