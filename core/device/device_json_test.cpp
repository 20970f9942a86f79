#include "core/device/device_json.h"

#include <gtest/gtest.h>

namespace sk {
namespace {

std::string read_error(std::string_view text) {
  json::Reader r(text);
  DeviceInfo d;
  if (protocol::read_device_info(r, d) && r.finish()) return "ok";
  return r.error().to_string();
}

DeviceInfo read_ok(std::string_view text) {
  json::Reader r(text);
  DeviceInfo d;
  EXPECT_TRUE(protocol::read_device_info(r, d) && r.finish()) << r.error().to_string() << " in " << text;
  return d;
}

std::string write(const DeviceInfo& d) {
  std::string out;
  ipc::write_device_info(out, d);
  return out;
}

constexpr const char* kHead = R"("id": "x", "name": "n", "os": "Linux", "monitors": [])";

std::string with(std::string_view extra) { return std::string("{") + kHead + ", " + std::string(extra) + "}"; }

TEST(DeviceInfoJson, MinimalRecordWritesOnlyItsAlwaysKeys) {
  DeviceInfo d = read_ok(R"({"id": "x", "name": "n", "os": "Amiga", "monitors": []})");
  EXPECT_EQ(d.os, Os::Unknown);
  EXPECT_EQ(write(d), R"({"id":"x","name":"n","os":"Unknown","monitors":[],"app_version":"","mirroring":false,"platform":null})");
  d.battery = 0;
  d.shape = 18446744073709551615ULL;
  const std::string text = write(d);
  EXPECT_NE(text.find(R"("shape":18446744073709551615)"), std::string::npos);
  EXPECT_NE(text.find(R"("battery":0)"), std::string::npos);
  EXPECT_EQ(read_ok(text), d);
}

TEST(DeviceInfoJson, ReadingRules) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"id": "x", "name": "n", "os": "Linux"})", "missing field `monitors` at line 1 column 39"},
      {R"(["x", "n", "Linux"])", "invalid length 3, expected struct DeviceInfo with 32 elements at line 1 column 19"},
      {with(R"("name": "again")"), "duplicate field `name` at line 1 column 62"},
      {with(R"("battery": 256)"), "invalid value: integer `256`, expected u8 at line 1 column 70"},
      {with(R"("battery": -1)"), "invalid value: integer `-1`, expected u8 at line 1 column 69"},
      {with(R"("wake": {})"), "invalid type: map, expected a list of ways to wake a computer at line 1 column 65"},
      {with(R"("wake": [{"mac": "00:1a:2b:3c:4d"}])"),
       "00:1a:2b:3c:4d is not a hardware address at line 1 column 89"},
      {with(R"("wake": [{"mac": "00:1a:2b:3c:4d:5e", "broadcast": "192.168.001.255"}])"),
       "invalid IPv4 address syntax at line 1 column 124"},
      {with(R"("wake": [{"mac": "00:1a:2b:3c:4d:5e", "broadcast": 5}])"),
       "invalid type: integer `5`, expected IPv4 address at line 1 column 108"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;

  const DeviceInfo four = read_ok(R"(["x", "n\u200b\tm", "Windows", []])");
  EXPECT_EQ(four.name, "n m");
  EXPECT_EQ(four.os, Os::Windows);
  EXPECT_EQ(read_ok(with(R"("platform": "  Tab_9 (Pro)!  ", "battery": null, "unknown": {"a": [1]})")).platform,
            "Tab9 Pro");
  EXPECT_FALSE(read_ok(with(R"("platform": "!!!")")).platform);
}

TEST(DeviceInfoJson, MonitorsAndWakeLists) {
  const DeviceInfo d = read_ok(
      R"({"id": "x", "name": "n", "os": "MacOs", "monitors": [
        {"name": "A", "rect": {"x": 0, "y": 0, "w": -5, "h": 100000}, "primary": true},
        ["B", [2000000, 1, 2, 3], false, [600, 340], 100, {"device": "peer", "screen": 2}],
        {"name": "C", "rect": [0, 0, 1, 1], "primary": false, "scale": 0.1, "shows": null},
        {"name": "D", "rect": [0, 0, 1, 1], "primary": false, "scale": null}
      ], "wake": [{"mac": "00-1A-2B-3C-4D-5E"}, ["00:1A-2b:3C-4d:5E", "10.0.0.255", true]]})");
  ASSERT_EQ(d.monitors.size(), 4u);
  EXPECT_EQ(d.monitors[0].rect, (RawRect{0, 0, 0, 65536}));
  EXPECT_EQ(d.monitors[0].scale, 1.0f);
  EXPECT_EQ(d.monitors[1].rect.x, 1048576);
  EXPECT_EQ(d.monitors[1].size_mm, (SizeMm{600, 340}));
  EXPECT_EQ(d.monitors[1].scale, 8.0f);
  EXPECT_EQ(d.monitors[1].shows, (Shown{"peer", 2}));
  EXPECT_EQ(d.monitors[2].scale, 0.25f);
  EXPECT_EQ(d.monitors[3].scale, 1.0f);  // null reads as the default, so one NaN cannot spoil a settings file
  EXPECT_EQ(d.wake[0].mac, d.wake[1].mac);
  const std::string text = write(d);
  EXPECT_NE(text.find(R"({"name":"A","rect":{"x":0,"y":0,"w":0,"h":65536},"primary":true,"scale":1.0})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("wake":[{"mac":"00:1a:2b:3c:4d:5e"},{"mac":"00:1a:2b:3c:4d:5e","broadcast":"10.0.0.255","wired":true}])"),
            std::string::npos)
      << text;
  EXPECT_EQ(read_ok(text), d);

  auto monitors = [](int count, int bad_at) {
    std::string list;
    for (int i = 0; i < count; ++i) {
      if (i) list += ",";
      list += i == bad_at ? R"({"name": 5, "rect": [0,0,1,1], "primary": false})"
                          : R"({"name": "m", "rect": [0,0,1,1], "primary": false})";
    }
    return with(R"("shared_screens": [)" + list + "]");
  };
  EXPECT_EQ(read_ok(monitors(40, -1)).shared_screens.size(), 32u);
  EXPECT_NE(read_error(monitors(40, 34)), "ok");

  auto wakes = [](int count, int bad_at) {
    std::string list;
    for (int i = 0; i < count; ++i) {
      if (i) list += ",";
      list += i == bad_at ? R"({"mac": "nope"})" : R"({"mac": "00:00:00:00:00:01"})";
    }
    return with(R"("wake": [)" + list + "]");
  };
  EXPECT_EQ(read_ok(wakes(12, 9)).wake.size(), 8u);
  EXPECT_NE(read_error(wakes(12, 2)), "ok");
  EXPECT_NE(read_error(wakes(12, 9) + "x"), "ok");
}

TEST(DeviceInfoJson, FromAParsedValue) {
  json::Content value;
  json::Reader r(R"({"id": "x", "name": " n ", "os": "Linux", "monitors": [], "name": "m"})");
  ASSERT_TRUE(json::read(r, value));
  // A content tree keeps the repeated name, which the record refuses.
  auto d = device::device_info_from_content(value);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().to_string(), "duplicate field `name`");
}

}  // namespace
}  // namespace sk
