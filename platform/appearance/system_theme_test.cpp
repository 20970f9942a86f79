#include "platform/appearance/system_theme.h"

#include <gtest/gtest.h>

#include <vector>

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

TEST(SystemTheme, NothingAnswersHere) {
  // The tests' bus address has nobody listening, and no display is named.
  unsetenv("DISPLAY");
  auto theme = follow_system_theme({});
  ASSERT_NE(theme, nullptr);
  EXPECT_EQ(theme->light(), std::nullopt);
}

}  // namespace
}  // namespace sk::appearance
