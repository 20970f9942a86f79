#include "core/config/config.h"

#include <gtest/gtest.h>

namespace sk {
namespace {

TEST(DefaultConfig, FreshUuidEachTime) {
  const Config a = Config::make_default();
  const Config b = Config::make_default();
  EXPECT_NE(a.device_id, b.device_id);
  for (const auto& id : {a.device_id, b.device_id}) {
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t pos : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[pos], '-');
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos);
    for (char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  }
  EXPECT_FALSE(a.device_name.empty());
}

TEST(DefaultConfig, MemberDefaults) {
  const Config c = Config::make_default();
  for (bool on : {c.enabled, c.share_clipboard, c.share_clipboard_images, c.share_clipboard_files,
                  c.share_screen, c.mirror_relayed, c.lock_after_blackout, c.notification_toasts,
                  c.hide_cursor, c.remap_shortcuts, c.phones_by_cable, c.set_system_proxy,
                  c.relative_mouse, c.nudge, c.keep_awake, c.install_updates})
    EXPECT_TRUE(on);
  for (bool off : {c.allow_blackout, c.watch_window, c.resume_screen, c.screen_timings,
                   c.notifications, c.announce_computers, c.swap_meta_control, c.swap_scroll_direction,
                   c.share_internet, c.bluetooth_discovery, c.scroll_invert_x, c.scroll_invert_y,
                   c.start_minimized, c.run_elevated, c.autostart, c.detailed_log, c.crash_reports,
                   c.labs, c.welcome_done})
    EXPECT_FALSE(off);
  EXPECT_EQ(c.max_clipboard_mb, 64u);
  EXPECT_EQ(c.proxy_port, 1080);
  EXPECT_EQ(c.pointer_speed, 1.0);
  EXPECT_EQ(c.scroll_scale_x, 1.0);
  EXPECT_EQ(c.scroll_scale_y, 1.0);
  EXPECT_EQ(c.dead_corner_px, 24.0);
  EXPECT_EQ(c.edge_resistance, 0.0);
  EXPECT_EQ(c.dim_inactive, 0.0);
  EXPECT_EQ(c.dead_corners, 0);
  EXPECT_EQ(c.switch_delay_ms + c.switch_double_tap_ms + c.prefs_updated_at, 0u);
  EXPECT_FALSE(c.legacy_device_id.has_value());
  EXPECT_TRUE(c.hotkeys.empty());
}

TEST(CloneConfig, StampsIncreaseAndCopiesAreIndependent) {
  Config original = Config::make_default();
  original.paired["abc"] = Paired{"Laptop", std::nullopt, false, false, 0};
  auto first = config::clone_config(original);
  auto second = config::clone_config(original);
  auto third = config::clone_config(original);
  EXPECT_GE(first.copy_stamp, 1u);
  EXPECT_EQ(second.copy_stamp, first.copy_stamp + 1);
  EXPECT_EQ(third.copy_stamp, first.copy_stamp + 2);
  EXPECT_EQ(first.config, original);
  first.config.paired.erase("abc");
  EXPECT_EQ(original.paired.size(), 1u);
}

TEST(TerminalApps, BuiltInList) {
  struct Case {
    std::string_view id;
    bool terminal;
  };
  const Case cases[] = {
      {"COM.APPLE.TERMINAL", true}, {"org.tabby", true},  {"org.tabby1", false},
      {"org.tabby ", false},        {"", false},          {"com.mitchellh.ghostty.debug", true},
      {"\xC3\x84pple", false},
  };
  for (const auto& c : cases) EXPECT_EQ(config::is_default_terminal_app(c.id), c.terminal) << c.id;
}

}  // namespace
}  // namespace sk
