#include "platform/appearance/system_theme.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/bluez/testing/private_bus.h"
#include "platform/x11/testing/xvfb.h"

#include <X11/Xlib.h>

namespace sk::appearance {
namespace {

// An _XSETTINGS_SETTINGS property as a settings manager writes it, in either byte order.
class Settings {
 public:
  explicit Settings(bool big) : big_(big) {
    b_ = {std::uint8_t(big ? 1 : 0), 0, 0, 0};
    u32(7);  // serial
    u32(0);  // count, filled in as settings are added
  }
  Settings& integer(std::string_view name, std::uint32_t v) {
    head(0, name);
    u32(v);
    return done();
  }
  Settings& string(std::string_view name, std::string_view v) {
    head(1, name);
    u32(std::uint32_t(v.size()));
    padded(v);
    return done();
  }
  Settings& colour(std::string_view name) {
    head(2, name);
    for (int i = 0; i < 4; ++i) u16(0x1234);
    return done();
  }
  std::vector<std::uint8_t> bytes() const { return b_; }

 private:
  void u16(std::uint32_t v) { put(v, 2); }
  void u32(std::uint32_t v) { put(v, 4); }
  void put(std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) {
      int shift = 8 * (big_ ? n - 1 - i : i);
      b_.push_back(std::uint8_t(v >> shift));
    }
  }
  void padded(std::string_view s) {
    b_.insert(b_.end(), s.begin(), s.end());
    while (b_.size() % 4) b_.push_back(0);
  }
  void head(std::uint8_t type, std::string_view name) {
    b_.push_back(type);
    b_.push_back(0);
    u16(std::uint32_t(name.size()));
    padded(name);
    u32(3);  // last change
  }
  Settings& done() {
    ++count_;
    std::vector<std::uint8_t> c;
    std::swap(c, b_);
    b_.assign(c.begin(), c.begin() + 8);
    u32(count_);
    b_.insert(b_.end(), c.begin() + 12, c.end());
    return *this;
  }
  bool big_;
  std::uint32_t count_ = 0;
  std::vector<std::uint8_t> b_;
};

TEST(SystemTheme, PortalColourScheme) {
  EXPECT_EQ(scheme_light(1), false) << "prefers dark";
  EXPECT_EQ(scheme_light(2), true) << "prefers light";
  EXPECT_EQ(scheme_light(0), std::nullopt) << "no preference tells nothing";
  EXPECT_EQ(scheme_light(3), std::nullopt);
}

TEST(SystemTheme, ThemeNames) {
  struct Case {
    std::string_view name;
    std::optional<bool> light;
  } cases[] = {{"Adwaita", true},      {"Adwaita-dark", false}, {"Breeze-Dark", false},
               {"dark", true},         {"-dark", false},        {"Darkly", true},
               {"Yaru-dark-x", true},  {"", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(theme_name_light(c.name), c.light) << c.name;
}

TEST(SystemTheme, XSettingsThemeNameInEitherByteOrder) {
  for (bool big : {false, true}) {
    Settings s(big);
    s.integer("Net/DoubleClickTime", 400).colour("Gtk/Colour").string("Gtk/FontName", "Cantarell 11");
    s.string("Net/ThemeName", "Adwaita-dark").string("Net/IconThemeName", "Adwaita");
    EXPECT_EQ(xsettings_theme_name(s.bytes()), "Adwaita-dark") << (big ? "big-endian" : "little-endian");
  }
}

TEST(SystemTheme, XSettingsWithoutAThemeNameOrCutShort) {
  Settings without(false);
  without.string("Net/IconThemeName", "Adwaita");
  EXPECT_EQ(xsettings_theme_name(without.bytes()), std::nullopt);
  Settings with(false);
  with.string("Net/ThemeName", "Adwaita-dark");
  std::vector<std::uint8_t> b = with.bytes();
  for (std::size_t cut = 0; cut < b.size(); ++cut)
    EXPECT_EQ(xsettings_theme_name(std::span(b.data(), cut)), std::nullopt) << cut << " bytes";
  b[0] = 2;
  EXPECT_EQ(xsettings_theme_name(b), std::nullopt) << "no such byte order";
}

TEST(SystemTheme, ThePortalWinsWhenBothTell) {
  const std::optional<bool> none, light = true, dark = false;
  EXPECT_EQ(system_light(light, dark), light);
  EXPECT_EQ(system_light(dark, light), dark);
  EXPECT_EQ(system_light(none, light), light);
  EXPECT_EQ(system_light(none, dark), dark);
  EXPECT_EQ(system_light(none, none), none);
}

// A desktop portal with the appearance setting alone, on its own thread.
class Portal {
 public:
  Portal(const std::string& address, std::uint32_t scheme) : scheme_(scheme) {
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Read", "ss", "v", Portal::read, 0),
        SD_BUS_SIGNAL("SettingChanged", "ssv", 0),
        SD_BUS_VTABLE_END,
    };
    int r = sd_bus_new(&bus_);
    if (r >= 0) r = sd_bus_set_address(bus_, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
    if (r >= 0) r = sd_bus_start(bus_);
    if (r >= 0)
      r = sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                   vtable, this);
    if (r >= 0) r = sd_bus_request_name(bus_, "org.freedesktop.portal.Desktop", 0);
    ok_ = r >= 0;
    thread_ = std::thread([this] {
      while (!stop_) {
        {
          std::lock_guard lock(mu_);
          while (sd_bus_process(bus_, nullptr) > 0) {
          }
          if (std::exchange(announce_, false))
            sd_bus_emit_signal(bus_, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                               "SettingChanged", "ssv", "org.freedesktop.appearance", "color-scheme", "u", scheme_);
          sd_bus_flush(bus_);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~Portal() {
    stop_ = true;
    thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  bool ok() const { return ok_; }
  void turn(std::uint32_t scheme) {
    std::lock_guard lock(mu_);
    scheme_ = scheme;
    announce_ = true;
  }

 private:
  static int read(sd_bus_message* m, void* self, sd_bus_error*) {
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'v', "v");
    if (r >= 0) r = sd_bus_message_append(reply, "v", "u", static_cast<Portal*>(self)->scheme_);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r < 0 ? r : 1;
  }
  sd_bus* bus_ = nullptr;
  bool ok_ = false;
  std::mutex mu_;
  std::uint32_t scheme_;
  bool announce_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// An XSETTINGS manager on the display, saying this theme name.
class XSettingsManager {
 public:
  XSettingsManager(const std::string& display, const std::string& theme) : d_(XOpenDisplay(display.c_str())) {
    if (!d_) return;
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    settings_ = XInternAtom(d_, "_XSETTINGS_SETTINGS", False);
    say(theme);
    Atom selection = XInternAtom(d_, "_XSETTINGS_S0", False);
    XSetSelectionOwner(d_, selection, w_, CurrentTime);
    XClientMessageEvent m{};
    m.type = ClientMessage;
    m.window = DefaultRootWindow(d_);
    m.message_type = XInternAtom(d_, "MANAGER", False);
    m.format = 32;
    m.data.l[0] = CurrentTime;
    m.data.l[1] = long(selection);
    m.data.l[2] = long(w_);
    XSendEvent(d_, DefaultRootWindow(d_), False, StructureNotifyMask, reinterpret_cast<XEvent*>(&m));
    XSync(d_, False);
  }
  ~XSettingsManager() {
    if (d_) XCloseDisplay(d_);
  }
  void say(const std::string& theme) {
    Settings s(false);
    s.string("Net/ThemeName", theme);
    auto b = s.bytes();
    XChangeProperty(d_, w_, settings_, settings_, 8, PropModeReplace, b.data(), int(b.size()));
    XSync(d_, False);
  }

 private:
  Display* d_;
  ::Window w_ = 0;
  Atom settings_ = 0;
};

// The desktop's bus and display, named in the environment as a session names them.
class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    auto x = x11::testing::Xvfb::start();
    if (!x) GTEST_SKIP() << "no Xvfb here: " << x.error().message();
    xvfb_.emplace(std::move(*x));
    auto b = sk::testing::PrivateBus::start();
    if (!b) GTEST_SKIP() << "no dbus-daemon here: " << b.error().message();
    bus_ = std::move(*b);
    if (const char* was = std::getenv("DBUS_SESSION_BUS_ADDRESS")) bus_was_ = was;
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("DISPLAY");
    if (bus_was_) setenv("DBUS_SESSION_BUS_ADDRESS", bus_was_->c_str(), 1);
    else unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // Whether the follower says `want` within a few seconds, and was told of the change.
  static bool says(const SystemTheme& t, std::optional<bool> want, std::atomic<int>& changes, int before) {
    for (int i = 0; i < 500; ++i) {
      if (t.light() == want && changes > before) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::optional<x11::testing::Xvfb> xvfb_;
  std::unique_ptr<sk::testing::PrivateBus> bus_;
  std::optional<std::string> bus_was_;
};

TEST_F(Desktop, XSettingsAloneAndItsChanges) {
  XSettingsManager manager(xvfb_->display(), "Adwaita");
  std::atomic<int> changes{0};
  auto theme = follow_system_theme([&] { ++changes; });
  EXPECT_EQ(theme->light(), true) << "read before the start returns";
  int seen = changes;
  manager.say("Adwaita-dark");
  EXPECT_TRUE(says(*theme, false, changes, seen)) << "the theme name turned dark";
}

TEST_F(Desktop, ThePortalOverXSettingsAndItsChanges) {
  XSettingsManager manager(xvfb_->display(), "Adwaita");
  Portal portal(bus_->address(), 1);
  ASSERT_TRUE(portal.ok());
  std::atomic<int> changes{0};
  auto theme = follow_system_theme([&] { ++changes; });
  EXPECT_EQ(theme->light(), false) << "the portal's dark over the light theme name";
  int seen = changes;
  portal.turn(2);
  EXPECT_TRUE(says(*theme, true, changes, seen)) << "the portal turned light";
  manager.say("Adwaita-dark");
  seen = changes;
  portal.turn(0);
  EXPECT_TRUE(says(*theme, false, changes, seen)) << "no preference: the theme name tells";
}

TEST(SystemTheme, NothingAnswersHere) {
  // The tests' bus address has nobody listening, and no display is named.
  unsetenv("DISPLAY");
  auto theme = follow_system_theme({});
  ASSERT_NE(theme, nullptr);
  EXPECT_EQ(theme->light(), std::nullopt);
}

}  // namespace
}  // namespace sk::appearance
