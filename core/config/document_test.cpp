#include "core/config/document.h"

#include <cmath>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/config/document_json.h"
#include "core/json/reader.h"

namespace sk::config {
namespace {

std::string pretty(const Config& c) {
  std::string out;
  write_config_pretty(c, out);
  return out;
}

std::string error_of(std::string_view text) {
  auto r = parse_config_json(text);
  return r ? std::string("ok") : r.error().to_string();
}

Config parsed(std::string_view text) {
  auto r = parse_config_json(text);
  EXPECT_TRUE(r) << r.error().to_string() << " in " << text;
  return r ? *r : Config{};
}

std::vector<std::string> top_level_names(const std::string& text) {
  std::vector<std::string> names;
  std::regex member("\n  \"([a-z_]+)\": ");
  for (std::sregex_iterator it(text.begin(), text.end(), member), end; it != end; ++it) names.push_back((*it)[1]);
  return names;
}

Config full_config() {
  Config c = Config::make_default();
  c.device_id = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
  c.device_name = "Studio \"Mac\"\t\\";
  c.legacy_device_id = "0f0e0d0c-0b0a-4908-8706-050403020100";
  c.paired["b"] = Paired{"Bee", "https://relay.example/", true, false, 1700000000123};
  c.paired["a"] = Paired{"Ay", std::nullopt, false, true, 0};
  c.relay_url = "https://my.relay/";
  c.layout = Layout{42, {{"a", {-5, 7}}, {"b", {1048576, -1048576}}}};
  DeviceInfo d;
  d.id = "a";
  d.name = "Ay";
  d.os = Os::Linux;
  d.monitors = {Monitor{"Left", RawRect{-1920, 0, 1920, 1080}, false, SizeMm{600, 340}, 1.25f, Shown{"b", 1}},
                Monitor{"Main", RawRect{0, 0, 2560, 1440}, true, std::nullopt, 2.0f, std::nullopt}};
  d.app_version = "0.1.13";
  d.updates_when_asked = d.mirroring = d.extending = d.accepts_input = d.compact_lanes = true;
  d.shape = 18446744073709551615ULL;
  d.keyboard_languages = {"sv-SE", "en-US"};
  d.platform = "Tab9 Pro";
  d.battery = 0;
  d.charging = d.windows = d.resumes_files = true;
  d.wake = {Wake{{0, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, std::array<std::uint8_t, 4>{192, 168, 1, 255}, true},
            Wake{{1, 2, 3, 4, 5, 6}, std::nullopt, false}};
  c.known_devices["a"] = d;
  c.enabled = false;
  c.max_clipboard_mb = 18446744073709551615ULL;
  c.watch_places["a/0"] = WatchPlace{-120, 80, 1280.0f, 720.0f, 1.5f};
  c.screen_desk = ScreenDesk::MoreSpace;
  c.screen_motion = ScreenMotion::Sharp;
  c.screen_for = "b";
  c.notification_apps = {"chat", "mail"};
  c.appearance = Appearance::dark;
  c.terminal_apps = {"org.example.term"};
  c.pointer_speed = 0.1;
  c.edge_resistance = 1e16;
  c.cable_phones = {"phone-1"};
  c.internet_via = "b";
  c.proxy_port = 65535;
  c.forwards = {Forward{8080, "b", "web.lan", 80, true}, Forward{2222, "a", "ssh.lan", 22, false}};
  c.open_ports = {22, 443};
  c.scroll_scale_x = 0.000001;
  c.scroll_scale_y = 0.00001;
  c.dim_inactive = -0.0;
  c.no_nudge = {"x"};
  c.switch_delay_ms = 250;
  c.switch_double_tap_ms = 300;
  c.dead_corners = 255;
  c.dead_corner_px = 24.5;
  c.enter_command = "notify-send \"here\"";
  c.exit_command = "\x01";
  c.hotkeys = {
      {Chord{false, true, true, false, Key::End}, HotkeyAction::simple(HotkeyAction::Kind::home)},
      {Chord{true, false, false, true, Key::KeyK}, HotkeyAction::go_to("b")},
      {Chord{true, true, true, true, Key::ArrowUp}, HotkeyAction::towards(Direction::up)},
      {Chord{false, false, false, false, Key::F12}, HotkeyAction::driver(std::nullopt)},
      {Chord{false, false, true, false, Key::Unknown}, HotkeyAction::driver("a")},
  };
  c.prefs_updated_at = 99;
  c.blocked = {"evil"};
  c.forgotten = {{"gone", 18446744073709551615ULL}};
  c.forgotten_here = {{"here", 5}};
  c.forgotten_notes = {{"gone", ForgettingNote{"Old", "a", true}}, {"here", ForgettingNote{}}};
  c.last_seen = {{"a", 7}};
  c.welcome_done = true;
  return c;
}

TEST(SettingsDocument, DefaultRecordLayout) {
  const Config c = Config::make_default();
  const std::string text = pretty(c);
  EXPECT_TRUE(text.starts_with("{\n  \"device_id\": \"" + c.device_id + "\",\n")) << text;
  EXPECT_TRUE(text.ends_with("\n  \"welcome_done\": false\n}"));
  const std::vector<std::string> expected = {
      "device_id", "device_name", "legacy_device_id", "paired", "relay_url", "layout", "known_devices", "enabled",
      "share_clipboard", "share_clipboard_images", "share_clipboard_files", "max_clipboard_mb", "share_screen",
      "mirror_relayed", "allow_blackout", "lock_after_blackout", "watch_window", "screen_desk", "screen_motion",
      "resume_screen", "screen_timings", "notifications", "notification_toasts", "announce_computers",
      "notification_apps", "appearance", "hide_cursor", "swap_meta_control", "remap_shortcuts", "terminal_apps",
      "swap_scroll_direction", "pointer_speed", "edge_resistance", "share_internet", "bluetooth_discovery",
      "phones_by_cable", "proxy_port", "set_system_proxy", "forwards", "open_ports", "relative_mouse",
      "scroll_invert_x", "scroll_invert_y", "scroll_scale_x", "scroll_scale_y", "dim_inactive", "nudge", "no_nudge",
      "switch_delay_ms", "switch_double_tap_ms", "dead_corners", "dead_corner_px", "start_minimized",
      "enter_command", "exit_command", "hotkeys", "keep_awake", "run_elevated", "autostart", "install_updates",
      "detailed_log", "crash_reports", "labs", "prefs_updated_at", "blocked", "forgotten", "last_seen",
      "welcome_done"};
  ASSERT_EQ(expected.size(), 68u);
  EXPECT_EQ(top_level_names(text), expected);
  EXPECT_NE(text.find("\n  \"legacy_device_id\": null,\n  \"paired\": {},\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"layout\": {\n    \"updated_at\": 0,\n    \"positions\": {}\n  },\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"hotkeys\": [],\n"), std::string::npos);
  EXPECT_EQ(parsed(text), c);
}

TEST(SettingsDocument, FullRecordRoundTripsByteForByte) {
  const Config c = full_config();
  const std::string text = pretty(c);
  EXPECT_EQ(top_level_names(text).size(), 74u);
  const Config back = parsed(text);
  EXPECT_EQ(back, c);
  EXPECT_EQ(pretty(back), text);
  for (const char* piece : {"\"edge_resistance\": 1e+16,", "\"scroll_scale_x\": 1e-6,", "\"scroll_scale_y\": 0.00001,",
                            "\"dim_inactive\": -0.0,", "\"device_name\": \"Studio \\\"Mac\\\"\\t\\\\\",",
                            "\"exit_command\": \"\\u0001\",", "\"scale\": 1.25,"})
    EXPECT_NE(text.find(piece), std::string::npos) << piece;

  // The compact form carries the same record without any white space.
  std::string compact;
  write_config_compact(c, compact);
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  EXPECT_EQ(compact.find("\": "), std::string::npos);
  json::Reader r(compact);
  Config from_compact;
  ASSERT_TRUE(read_config_json(r, from_compact)) << r.error().to_string();
  EXPECT_EQ(from_compact, c);
}

TEST(SettingsDocument, Errors) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"labs":true,"labs":true})", "duplicate field `labs` at line 1 column 19"},
      {"{} x", "trailing characters at line 1 column 4"},
      {R"("text")", "invalid type: string \"text\", expected struct Config at line 1 column 6"},
      {R"({"proxy_port":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 19"},
      {R"({"proxy_port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 16"},
      {R"({"max_clipboard_mb":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 23"},
      {R"({"max_clipboard_mb":1e3})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 23"},
      {R"({"device_name":null})", "invalid type: null, expected a string at line 1 column 19"},
      {R"({"hotkeys":null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {R"({"paired":[]})", "invalid type: sequence, expected a map at line 1 column 11"},
      {R"({"blocked":"x"})", "invalid type: string \"x\", expected a sequence at line 1 column 14"},
      {R"({"open_ports":[-1]})", "invalid value: integer `-1`, expected u16 at line 1 column 17"},
      {R"({"forgotten":null})", "invalid type: null, expected a map at line 1 column 17"},
      {R"({"paired":{"x":{}}})", "missing field `name` at line 1 column 17"},
      {R"({"paired":{"x":[]}})", "invalid length 0, expected struct Paired with 5 elements at line 1 column 17"},
      {R"({"layout":{}})", "missing field `updated_at` at line 1 column 12"},
      {R"({"layout":{"updated_at":0}})", "missing field `positions` at line 1 column 26"},
      {R"({"layout":{"updated_at":0,"positions":{"a":[1]}}})",
       "invalid length 1, expected struct RawOffset with 2 elements at line 1 column 46"},
      {R"({"layout":{"updated_at":0,"positions":{"a":{"x":1.5,"y":0}}}})",
       "invalid type: floating point `1.5`, expected i32 at line 1 column 51"},
      {R"({"forwards":[{"local_port":1,"peer":"p","port":2}]})", "missing field `host` at line 1 column 49"},
      {R"({"watch_places":{"a/0":{"x":1,"y":2,"w":3,"h":4}}})", "missing field `scale` at line 1 column 48"},
      {R"({"watch_places":{"a/0":[2147483648,0,1,1,1]}})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 34"},
      {R"({"appearance":[}})", "expected value at line 1 column 16"},
      {R"({"unknown":[1,}})", "expected value at line 1 column 15"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(SettingsDocument, ArrayForm) {
  const Config three = parsed(R"(["id", "name", null])");
  EXPECT_EQ(three.device_id, "id");
  EXPECT_EQ(three.device_name, "name");
  EXPECT_TRUE(three.enabled);
  EXPECT_EQ(three.proxy_port, 1080);

  // The array form of a whole record: its 74 values in order.
  const std::string all = R"(["id","n",null,{},"",{"updated_at":0,"positions":{}},{},true,true,true,true,64,true,true,false,true,false,{},"Sharpest","Smooth",null,false,false,false,true,false,[],"system",true,false,true,[],false,1.0,0.0,false,false,true,[],null,1080,true,[],[],true,false,false,1.0,1.0,0.0,true,[],0,0,0,24.0,false,"","",[],true,false,false,true,false,false,false,0,[],{},{},{},{},true)";
  const Config whole = parsed(all + "]");
  EXPECT_TRUE(whole.welcome_done);
  EXPECT_EQ(error_of(all + ",1]"), "trailing characters at line 1 column " + std::to_string(all.size() + 2));
  EXPECT_EQ(error_of(all + ",]"), "trailing comma at line 1 column " + std::to_string(all.size() + 2));
  EXPECT_EQ(parsed("[]").proxy_port, 1080);
}

// The text's reader stops at the first element too many; a parsed value's array is counted whole.
json::Value tree(std::string_view text) {
  json::Value value;
  json::Reader r(text);
  EXPECT_TRUE(json::read(r, value)) << text;
  return value;
}

TEST(SettingsDocument, AnArrayWithAnElementTooManyFromAParsedValue) {
  const std::string all = R"(["id","n",null,{},"",{"updated_at":0,"positions":{}},{},true,true,true,true,64,true,true,false,true,false,{},"Sharpest","Smooth",null,false,false,false,true,false,[],"system",true,false,true,[],false,1.0,0.0,false,false,true,[],null,1080,true,[],[],true,false,false,1.0,1.0,0.0,true,[],0,0,0,24.0,false,"","",[],true,false,false,true,false,false,false,0,[],{},{},{},{},true)";
  struct Case {
    std::string text, from_text;
    std::size_t elements;
  };
  const Case cases[] = {
      {R"({"layout":{"updated_at":0,"positions":{"a":[3,4,5]}}})", "trailing characters at line 1 column 49", 3},
      {all + ",1,2]", "trailing characters at line 1 column " + std::to_string(all.size() + 2), 76},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.text), c.from_text) << c.text;
    auto read = config_from_value(tree(c.text));
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().to_string(), fmt::format("invalid length {}, expected fewer elements in array", c.elements))
        << c.text;
  }
  auto positions = positions_from_value(tree(R"({"a":[3,4,5]})"));
  ASSERT_FALSE(positions);
  EXPECT_EQ(positions.error().to_string(), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(positions_from_value(tree(R"({"a":[3,4]})"))->at("a"), (RawOffset{3, 4}));
}

TEST(SettingsDocument, MemberValues) {
  EXPECT_EQ(parsed(R"({"pointer_speed": 2})").pointer_speed, 2.0);
  EXPECT_FALSE(parsed(R"({"legacy_device_id": null, "screen_for": null, "internet_via": null})").screen_for);
  EXPECT_EQ(parsed(R"({"Device_Id": "x", "Device_Id": "y"})").device_id.size(), 36u);  // unknown, skipped
  EXPECT_EQ(parsed(R"({"\u0064evice_id": "x"})").device_id, "x");
  EXPECT_NE(parsed("{}").device_id, parsed("{}").device_id);
  EXPECT_EQ(parsed("{}\n\n ").proxy_port, 1080);

  const Config sets = parsed(R"({"blocked": ["b", "a", "b"], "open_ports": [443, 22, 22], "last_seen": {"x": 5, "x": 7}})");
  EXPECT_EQ(sets.blocked, (TextSet{"a", "b"}));
  EXPECT_EQ(sets.open_ports, (std::set<std::uint16_t>{22, 443}));
  EXPECT_EQ(sets.last_seen.at("x"), 7u);

  const Config nested = parsed(R"({
    "paired": {"b": {"name": "  Two\u0007words\u200b "}, "a": ["Ay", null, true], "ab": {"name": "x", "relay": ""}},
    "layout": {"updated_at": 1, "positions": {"a": {"x": 2000000, "y": -2000000}, "b": [3, 4]}},
    "forwards": [{"local_port": 1, "peer": "p", "host": "h", "port": 2}, [3, "p", "h", 4]],
    "watch_places": {"a/0": [10, 20, 800, 600, 1]}
  })");
  EXPECT_EQ(nested.paired.at("b").name, "Two words");
  EXPECT_EQ(nested.paired.at("a"), (Paired{"Ay", std::nullopt, true, false, 0}));
  EXPECT_EQ(nested.paired.at("ab").relay, "");
  EXPECT_EQ(nested.layout.positions.at("a"), (RawOffset{1048576, -1048576}));
  EXPECT_EQ(nested.layout.positions.at("b"), (RawOffset{3, 4}));
  EXPECT_TRUE(nested.forwards[0].enabled);
  EXPECT_TRUE(nested.forwards[1].enabled);
  EXPECT_EQ(nested.watch_places.at("a/0"), (WatchPlace{10, 20, 800.0f, 600.0f, 1.0f}));
  const std::string text = pretty(nested);
  EXPECT_NE(text.find("\"a\": {\n      \"name\": \"Ay\",\n      \"relay\": null,\n      \"via_account\": true,\n"
                      "      \"introduced\": false\n    },"),
            std::string::npos)
      << text;
  EXPECT_LT(text.find("\"a\": {"), text.find("\"ab\": {"));
  EXPECT_LT(text.find("\"ab\": {"), text.find("\"b\": {"));
}

TEST(SettingsDocument, NonFiniteFloatCostsOnlyItself) {
  Config c = full_config();
  c.pointer_speed = std::nan("");
  c.dead_corner_px = INFINITY;
  c.watch_places["a/0"].w = NAN;
  const std::string text = pretty(c);
  EXPECT_NE(text.find("\"pointer_speed\": null,"), std::string::npos);
  EXPECT_NE(text.find("\"w\": null,"), std::string::npos);
  const Config back = parsed(text);
  EXPECT_EQ(back.pointer_speed, 1.0);
  EXPECT_EQ(back.dead_corner_px, 24.0);
  EXPECT_EQ(back.watch_places.at("a/0").w, 0.0f);
  EXPECT_EQ(back.watch_places.at("a/0").h, 720.0f);
  EXPECT_EQ(back.paired, c.paired);
  EXPECT_EQ(error_of(R"({"proxy_port": null})"), "invalid type: null, expected u16 at line 1 column 19");
}

// A number beyond the float range would narrow to an infinity and be written back as
// null: it keeps the default like null does, and the text settles after one save.
TEST(SettingsDocument, FloatBeyondRangeKeepsDefault) {
  const Config first = parsed(R"({"watch_places":{"k":{"x":1,"y":2,"w":1e39,"h":0.1,"scale":-1e39}}})");
  EXPECT_EQ(first.watch_places.at("k"), (WatchPlace{1, 2, 0.0f, 0.1f, 1.0f}));
  const std::string once = pretty(first);
  const std::string twice = pretty(parsed(once));
  EXPECT_EQ(once, twice);
  EXPECT_NE(once.find("\"w\": 0.0,"), std::string::npos) << once;
  // The largest float and the values that round down to it still read as themselves.
  EXPECT_EQ(parsed(R"({"watch_places":{"k":{"x":0,"y":0,"w":3.4028235e38,"h":3.40282356e38,"scale":1}}})").watch_places.at("k").h,
            3.4028235e38f);
}

TEST(SettingsDocument, LenientEnums) {
  struct Case {
    std::string value;
    Appearance appearance;
  };
  const Case cases[] = {
      {R"("dark")", Appearance::dark},   {R"("\u0064ark")", Appearance::dark}, {R"({"light": null})", Appearance::light},
      {R"("Dark")", Appearance::system}, {"2", Appearance::system},           {"true", Appearance::system},
      {"null", Appearance::system},      {"[\"dark\"]", Appearance::system},  {R"({"dark": true})", Appearance::system},
      {R"({"dark": null, "light": null})", Appearance::system},
  };
  for (const auto& c : cases) {
    const Config cfg = parsed(R"({"appearance": )" + c.value + R"(, "labs": true})");
    EXPECT_EQ(cfg.appearance, c.appearance) << c.value;
    EXPECT_TRUE(cfg.labs);
  }
  EXPECT_EQ(parsed(R"({"screen_desk": {"MoreSpace": null}})").screen_desk, ScreenDesk::MoreSpace);
  EXPECT_EQ(parsed(R"({"screen_desk": {"MoreSpace": true}})").screen_desk, ScreenDesk::Sharpest);
  EXPECT_EQ(parsed(R"({"screen_motion": "sharp"})").screen_motion, ScreenMotion::Smooth);
  EXPECT_EQ(parsed(R"({"screen_motion": "Sharp"})").screen_motion, ScreenMotion::Sharp);
}

TEST(SettingsDocument, HotkeyList) {
  struct Case {
    std::string element;
    bool kept;
  };
  const Case cases[] = {
      {R"({"chord": {"control": true, "alt": true, "key": "KeyH"}, "action": "home"})", true},
      {R"([{"key": "End"}, {"go_to": "abc"}])", true},
      {R"({"chord": [false, true, true, false, "End"], "action": {"home": null}})", true},
      {R"({"chord": {"key": "NoSuchKey"}, "action": "lock"})", true},
      {R"({"chord": {"key": "End"}, "action": {"driver": null}})", true},
      {R"({"chord": {"key": "End"}, "action": {"direction": {"left": null}}})", true},
      {R"({"chord": {"key": "End"}, "action": "fly"})", false},
      {R"({"chord": {"key": "End"}, "action": "Home"})", false},
      {R"({"chord": {"shift": null, "key": "End"}, "action": "home"})", false},
      {R"({"chord": {"key": "End"}, "action": "go_to"})", false},
      {R"({"chord": {"key": "End"}, "action": {"go_to": null}})", false},
      {R"({"chord": {"key": "End"}, "action": {"home": 1}})", false},
      {R"({"chord": {"key": "End"}, "action": {"home": null, "lock": null}})", false},
      {R"({"chord": {"key": "End"}, "action": {}})", false},
      {R"({"chord": {"key": "End"}, "action": {"direction": "Left"}})", false},
      {R"({"chord": {"key": "End"}, "action": {"driver": 5}})", false},
      {R"({"chord": {"key": "End"}, "action": 4})", false},
      {R"({"chord": {"key": 4}, "action": "home"})", false},
      {R"({"chord": {"alt": true}, "action": "home"})", false},
      {R"({"chord": {"key": "End"}})", false},
      {R"([{"key": "End"}])", false},
      {R"([{"key": "End"}, "home", 1])", false},
      {R"({"chord": {"key": "End"}, "chord": {"key": "End"}, "action": "home"})", false},
      {R"([false, true, true, false])", false},
  };
  for (const auto& c : cases) {
    const Config cfg = parsed(R"({"hotkeys": [{"chord": {"key": "KeyA"}, "action": "next"}, )" + c.element +
                              R"(, {"chord": {"key": "KeyB"}, "action": "pause"}], "labs": true})");
    ASSERT_EQ(cfg.hotkeys.size(), c.kept ? 3u : 2u) << c.element;
    EXPECT_EQ(cfg.hotkeys.front().chord.key, Key::KeyA);
    EXPECT_EQ(cfg.hotkeys.back().chord.key, Key::KeyB);
    EXPECT_TRUE(cfg.labs);
  }
  // Broken JSON inside the list fails the document.
  EXPECT_EQ(error_of(R"({"hotkeys": [{"chord": }]})"), "expected value at line 1 column 24");
  EXPECT_EQ(error_of(R"({"hotkeys": {}})"), "invalid type: map, expected a sequence at line 1 column 13");
}

TEST(SettingsDocument, HotkeyWrittenForms) {
  auto compact = [](const auto& v) { return json::to_string(v); };
  EXPECT_EQ(compact(Chord{false, true, true, false, Key::End}), R"({"control":true,"alt":true,"key":"End"})");
  EXPECT_EQ(compact(Chord{}), R"({"key":"Unknown"})");
  EXPECT_EQ(compact(HotkeyAction::simple(HotkeyAction::Kind::send_ctrl_alt_del)), R"("send_ctrl_alt_del")");
  EXPECT_EQ(compact(HotkeyAction::go_to("abc")), R"({"go_to":"abc"})");
  EXPECT_EQ(compact(HotkeyAction::towards(Direction::right)), R"({"direction":"right"})");
  EXPECT_EQ(compact(HotkeyAction::driver(std::nullopt)), R"({"driver":null})");
  EXPECT_EQ(compact(Hotkey{Chord{true, false, false, false, Key::KeyA}, HotkeyAction::driver("x")}),
            R"({"chord":{"shift":true,"key":"KeyA"},"action":{"driver":"x"}})");

  std::string out;
  json::Writer w(out);
  w.begin_object();
  ipc::write_key_code(w, "code", Key::KeyA);
  ipc::write_key_code(w, "key", Key::Unknown);
  w.end_object();
  EXPECT_EQ(out, R"({"code":"KeyA","key":"Unknown"})");
}

TEST(SettingsDocument, RecordedChord) {
  struct Case {
    std::string text;
    std::string result;  // "none", a compact chord, or the error
  };
  const Case cases[] = {
      {"null", "none"},
      {R"({"key": "F12"})", R"({"key":"F12"})"},
      {R"([false, true, true, false, "End"])", R"({"control":true,"alt":true,"key":"End"})"},
      {R"([true, true, true, true])", "invalid length 4, expected struct Chord with 5 elements at line 1 column 24"},
      {R"({"shift": 1, "key": "End"})", "invalid type: integer `1`, expected a boolean at line 1 column 11"},
      {R"({"key": "End", "key": "End"})", "duplicate field `key` at line 1 column 20"},
      {R"({"shift": true})", "missing field `key` at line 1 column 15"},
      {R"("End")", "invalid type: string \"End\", expected struct Chord at line 1 column 5"},
      {R"({"key": {"ShiftLeft": null}})", R"({"key":"ShiftLeft"})"},
      {R"({"key": {"ShiftLeft": 1}})", "invalid type: integer `1`, expected unit at line 1 column 23"},
  };
  for (const auto& c : cases) {
    json::Reader r(c.text);
    std::optional<Chord> chord;
    std::string got;
    if (read_chord(r, chord) && r.finish())
      got = chord ? json::to_string(*chord) : "none";
    else
      got = r.error().to_string();
    EXPECT_EQ(got, c.result) << c.text;
  }
}

TEST(SettingsDocument, ForgottenNotes) {
  struct Case {
    std::string value;
    ForgottenNotes notes;
  };
  const Case cases[] = {
      {"[]", {}},
      {"null", {}},
      {R"({"a": "plain"})", {}},
      {R"({"a": ["Name", null, true]})", {{"a", ForgettingNote{"Name", std::nullopt, true}}}},
      {R"({"a": {"name": "N", "other": [1]}})", {{"a", ForgettingNote{"N"}}}},
      {R"({"a": {}, "b": []})", {{"a", {}}, {"b", {}}}},
      {R"({"a": {"name": "first"}, "a": {"name": "later"}})", {{"a", ForgettingNote{"later"}}}},
      // A bad note costs that note alone.
      {R"({"a": {"name": "N"}, "b": ["x", null, true, 4], "c": {"name": "M", "name": "M"}, "d": {"by": 5}})",
       {{"a", ForgettingNote{"N"}}}},
  };
  for (const auto& c : cases) {
    const Config cfg = parsed(R"({"forgotten_notes": )" + c.value + R"(, "labs": true})");
    EXPECT_EQ(cfg.forgotten_notes, c.notes) << c.value;
    EXPECT_TRUE(cfg.labs);
  }
  EXPECT_EQ(json::to_string(ForgettingNote{}), "{}");
  EXPECT_EQ(json::to_string(ForgettingNote{"N", "b", false}), R"({"name":"N","by":"b"})");
  EXPECT_EQ(error_of(R"({"forgotten_notes": {"a": [}})"), "expected value at line 1 column 28");
}

TEST(SettingsDocument, NestedWriters) {
  std::string out;
  write_layout(out, Layout{5, {{"b", {-1, 2}}, {"a", {3, -4}}}});
  EXPECT_EQ(out, R"({"updated_at":5,"positions":{"a":{"x":3,"y":-4},"b":{"x":-1,"y":2}}})");
  out.clear();
  ipc::write_xy_f64(out, 1, NAN);
  EXPECT_EQ(out, R"({"x":1.0,"y":null})");
}

}  // namespace
}  // namespace sk::config

namespace sk::config {
namespace {

TEST(SettingsDocument, NestingLimits) {
  const std::string deep(200, '[');
  EXPECT_EQ(error_of(R"({"appearance": )" + deep).substr(0, 24), "recursion limit exceeded");
  EXPECT_EQ(error_of(R"({"hotkeys": [)" + deep).substr(0, 24), "recursion limit exceeded");
  EXPECT_EQ(error_of(R"({"forgotten_notes": )" + deep).substr(0, 24), "recursion limit exceeded");
  // An unknown member may nest without limit, as long as it is well-formed.
  const std::string very_deep(100000, '[');
  const std::string closing(100000, ']');
  EXPECT_EQ(parsed(R"({"future": )" + very_deep + closing + R"(, "labs": true})").labs, true);
}

TEST(SettingsDocument, FromAParsedValue) {
  json::Value value;
  json::Reader r(R"({"labs": false, "labs": true, "proxy_port": 8080,
                     "hotkeys": [{"chord": {"key": "End"}, "action": "fly"}, {"chord": {"key": "End"}, "action": "home"}]})");
  ASSERT_TRUE(json::read(r, value));
  auto c = config_from_value(value);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_TRUE(c->labs);  // the tree kept the later of the repeated names
  EXPECT_EQ(c->proxy_port, 8080);
  ASSERT_EQ(c->hotkeys.size(), 1u);
  EXPECT_EQ(hotkeys_from_value(*value.find("hotkeys")), c->hotkeys);

  json::Value bad;
  json::Reader rb(R"({"proxy_port": 70000})");
  ASSERT_TRUE(json::read(rb, bad));
  auto e = config_from_value(bad);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().to_string(), "invalid value: integer `70000`, expected u16");
}

// A hotkey's parts read from a parsed value say what kind of value they met, and an
// array too long is measured whole, as the settings text says it too.
TEST(SettingsDocument, HotkeyPartsOfTheWrongKindOrLength) {
  struct Case {
    std::string_view text, want;
  };
  const Case hotkeys[] = {
      {R"([{"key":"End"},"home",1])", "invalid length 3, expected 2 elements in sequence"},
      {R"([{"key":"End"},null])", "invalid type: null, expected string or map"},
      {R"([{"key":"End"},[1]])", "invalid type: sequence, expected string or map"},
      {R"([{"key":"End"},{"direction":true}])", "invalid type: boolean `true`, expected string or map"},
      {R"({"chord":{"key":7},"action":"home"})", "invalid type: integer `7`, expected string or map"},
      {R"({"chord":{"key":{}},"action":"home"})", "invalid value: map, expected map with a single key"},
      {R"({"chord":[false,false,false,false,"End",1],"action":"home"})",
       "invalid length 6, expected 5 elements in sequence"},
      {R"({"chord":[false,false,false,false,"End"],"action":"home"})", ""},
  };
  for (const auto& c : hotkeys) {
    auto h = hotkey_from_value(tree(c.text));
    EXPECT_EQ(h ? std::string() : h.error().to_string(), c.want) << c.text;
  }
  auto chord = chord_from_value(tree(R"([true,false,false,false,"KeyA",{},2])"));
  ASSERT_FALSE(chord);
  EXPECT_EQ(chord.error().to_string(), "invalid length 7, expected 5 elements in sequence");
  // In the settings text the same element is dropped from the list alone.
  EXPECT_EQ(parsed(R"({"hotkeys": [[{"key": "End"}, "home", 1], [{"key": "Home"}, "home"]]})").hotkeys.size(), 1u);
}

}  // namespace
}  // namespace sk::config
