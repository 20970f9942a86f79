#include <gtest/gtest.h>

#include "platform/opener/opener.h"
#include "app/pages/settings/settings_notices.h"
#include "app/pages/settings/settings_sections.h"
#include "app/pages/settings/settings_test.h"
#include "app/pages/settings/small_blocks.h"
#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"
#include "core/config/document.h"
#include "core/config/files/test_dir.h"
#include "core/config/store.h"
#include "core/device/device_json.h"

namespace sk::ui {
namespace {

using testing::SettingsFixture;
using testing::with;

TEST(ScreensFromOthers, ShownWhenDecodingWorksAndRadiosSendOnlyAChange) {
  SettingsFixture fx;
  fx.frame();
  EXPECT_FALSE(fx.rec.has("Desk size"));
  fx.show_view([](View& v) { v.status.screen_decode = capture::Ready{}; });
  fx.frame();
  ASSERT_TRUE(fx.rec.has("Desk size"));
  fx.rec.click("Sharpest");
  fx.frame();
  EXPECT_TRUE(fx.sent().empty());
  fx.rec.click("More space");
  fx.frame();
  auto sets = fx.sent_of<ipc::req::SetConfig>();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(*sets[0].config, with(*sets[0].base, [](Config& c) { c.screen_desk = ScreenDesk::MoreSpace; }));
}

TEST(UpdateSection, EachStateAndOneInstall) {
  SettingsFixture fx;
  FakeOpener opener;
  fx.services.opener = &opener;
  update::Available two{"2.0", "", {}};
  fx.show_view([&](View& v) { v.status.update = update::state::Found{two, std::string("Installed by the company."), {}}; });
  fx.st.update_asker = "Office";
  fx.frame();
  EXPECT_TRUE(fx.rec.has("Office runs a newer Skerrivale, and asked this computer to look."));
  EXPECT_FALSE(fx.rec.has("Install 2.0"));
  fx.rec.click("Open the download page");
  fx.frame();
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_EQ(opener.opened[0].rfind("web:", 0), 0u);

  fx.show_view([&](View& v) {
    v.status.update = update::state::Ready{two, "/tmp/x"};
    v.config.install_updates = false;
  });
  fx.frame();
  EXPECT_TRUE(fx.rec.has("Skerrivale closes while it installs, and opens again when it is done."));
  fx.rec.click("Install 2.0 now");
  fx.frame();
  fx.frame();
  auto installs = fx.sent_of<ipc::req::InstallUpdate>();
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(installs[0].version, "2.0");

  fx.st.scroll_to_update = true;
  fx.show_view([](View& v) { v.status.update = update::state::Current{}; });
  fx.frame();
  EXPECT_FALSE(fx.rec.has("Update"));
  EXPECT_TRUE(fx.st.scroll_to_update);  // kept until the section shows
}

TEST(NetworkSection, RowsAndTheRelayField) {
  SettingsFixture fx;
  fx.show_view([](View& v) {
    v.status.endpoint = std::pair{std::string("0123456789abcdefXYZ"), std::uint16_t(41641)};
    v.status.relay = std::pair{std::optional<std::string>(), true};
    v.status.relay_setting = "";
  });
  fx.frame();
  EXPECT_TRUE(fx.rec.has("0123456789abcdef"));
  EXPECT_TRUE(fx.rec.has("udp 41641"));
  EXPECT_TRUE(fx.rec.has("not connected"));
  ASSERT_TRUE(fx.focus("public relays"));
  fx.rec.type("public relays", "  relay.example.org:443 ");
  fx.frame();
  EXPECT_TRUE(fx.sent().empty());
  fx.click_away();
  auto sets = fx.sent_of<ipc::req::SetConfig>();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].config->relay_url, "relay.example.org:443");
  fx.frame();
  EXPECT_TRUE(fx.rec.has("restart to apply"));
}

// Leaving the field with the relay in force, spaces around it or not, sends
// nothing and leaves the field as typed.
TEST(NetworkSection, LeavingTheRelayFieldWithNothingToSendKeepsTheTypedSpaces) {
  struct Case {
    std::string saved, typed, shown;
  } cases[] = {
      {"", "   ", "   "},
      {"relay.example.org:443", " ", "relay.example.org:443 "},
  };
  for (const Case& c : cases) {
    SettingsFixture fx;
    fx.show(with(fx.view().config, [&](Config& n) { n.relay_url = c.saved; }));
    fx.frame();
    ASSERT_TRUE(fx.focus("public relays")) << c.saved;
    fx.rec.type("public relays", c.typed);
    fx.frame();
    fx.click_away();
    fx.frame();
    EXPECT_TRUE(fx.sent().empty()) << c.saved;
    ASSERT_TRUE(fx.field("public relays")) << c.saved;
    EXPECT_EQ(fx.field("public relays")->text, c.shown) << c.saved;
    EXPECT_FALSE(fx.field("public relays")->selected) << c.saved;
  }
}

// Over a core of its own that read a settings file naming a phone on a cable: the row ends the
// Network section, and its Forget empties the list there, after which no row is drawn.
TEST(NetworkSection, PhonesOnACableGetARowWhoseForgetEmptiesTheList) {
  sk::testing::TempDir dir;
  Config saved;
  saved.cable_phones = {"phone-serial-1"};
  std::string text;
  config::write_config_pretty(saved, text);
  sk::testing::write_text(dir.path() / "config.json", text);
  runtime::testing::FoldersIn folders{dir.path()};
  runtime::Setup setup;
  setup.folders = &folders;
  setup.start_thread = false;
  setup.start_endpoint = false;
  auto rt = runtime::new_runtime(config::open_config_in(dir.path()), nullptr, true, setup);
  auto core = core::new_local_core_handle(rt);

  Recorder rec({1000, 6000});
  SettingsState st;
  SettingsServices services;
  auto frame = [&] {
    core::refresh_view(*core);
    rec.frame([&](Ui& ui) { settings_page(ui, *core, st, services, 1'800'000'000'000); });
  };
  constexpr std::string_view kRow = "1 phone uses the cable by itself when plugged in";
  frame();
  ASSERT_TRUE(rec.has(kRow));
  ASSERT_TRUE(rec.has("Find computers over Bluetooth"));
  EXPECT_GT(rec.find(kRow)->rect.min.y, rec.find("Find computers over Bluetooth")->rect.min.y)
      << "at the end of the Network section";
  ASSERT_TRUE(rec.click("Forget"));
  frame();
  {
    std::lock_guard lock(rt->config_mu);
    EXPECT_TRUE(rt->config.cable_phones.empty()) << "the core forgot them";
  }
  EXPECT_TRUE(config::open_config_in(dir.path()).cable_phones.empty()) << "and saved that";
  frame();
  EXPECT_FALSE(rec.has(kRow));
  EXPECT_TRUE(rec.find_all("the cable by").empty());
}

TEST(NetworkSection, TwoPhonesOnACableAndTheirForget) {
  SettingsFixture fx({1000, 6000});
  fx.show(with(fx.view().config, [](Config& c) { c.cable_phones = {"a", "b"}; }));
  fx.frame();
  ASSERT_TRUE(fx.rec.has("2 phones use the cable by themselves when plugged in"));
  fx.rec.click("Forget");
  fx.frame();
  EXPECT_EQ(fx.sent_of<ipc::req::ForgetCablePhones>().size(), 1u);
}

TEST(NetworkSection, BluetoothLines) {
  SettingsFixture fx;
  fx.show_view([](View& v) { v.status.bluetooth = bluetooth::Ready{}; });
  fx.frame();
  EXPECT_TRUE(fx.rec.has("Still findable until Skerrivale restarts"));
  fx.show(with(fx.view().config, [](Config& c) { c.bluetooth_discovery = true; }));
  fx.show_view([](View& v) { v.status.bluetooth = bluetooth::Off{}; });
  fx.frame();
  EXPECT_TRUE(fx.rec.has("restart to apply"));
}

TEST(NoticePieces, LabelsAgesAndSlots) {
  EXPECT_EQ(screen_label(0), "Screen 1");
  EXPECT_EQ(screen_label(4294967295u), "New screen");
  std::uint64_t now = 1'800'000'000'000;
  EXPECT_EQ(vouch_age_text(now - 4999, now), "just now");
  EXPECT_EQ(vouch_age_text(now - 5000, now), "5 seconds ago");
  EXPECT_EQ(vouch_age_text(now - 89999, now), "89 seconds ago");
  EXPECT_EQ(vouch_age_text(now - 90000, now), "1 minute ago");
  EXPECT_EQ(vouch_age_text(now + 5, now), "just now");

  Recorder rec;
  Asker asker{"Laptop", "Linux", std::nullopt};
  std::optional<std::pair<std::string, std::uint32_t>> stop;
  auto draw = [&] {
    rec.frame([&](Ui& ui) {
      vouched_computer_lines(ui, "0123456789abcdef", "Laptop", asker, now, now);
      stop_button(ui, stop, "peer", 4);
    });
  };
  draw();
  EXPECT_TRUE(rec.has("Laptop \u00B7 key 0123456789"));
  EXPECT_TRUE(rec.has("Introduced by another computer, just now"));
  rec.click("Stop");
  draw();
  EXPECT_EQ(stop, (std::pair<std::string, std::uint32_t>{"peer", 4}));
}

}  // namespace
}  // namespace sk::ui

namespace sk::ui {
namespace {

TEST(ConnectionHistory, SummaryAndPage) {
  testing::SettingsFixture fx;
  fx.frame();
  EXPECT_TRUE(fx.rec.has("No connections yet"));
  auto log = std::make_shared<history::Log>();
  history::Session s;
  s.peer = "a";
  s.name = "Office";
  s.started = fx.now_ms - 120'000;
  log->sessions.push_back(s);
  fx.show_view([&](View& v) { v.status.connection_history = log; });
  fx.frame();
  EXPECT_TRUE(fx.rec.has("1 connection kept \u00B7 the newest with Office"));
  fx.rec.click("Show connection history  \u203A");
  fx.frame();
  EXPECT_TRUE(fx.st.open_connections);

  auto page = [&] { fx.rec.frame([&](Ui& ui) { connections_page(ui, *fx.core, fx.st, fx.now_ms); }); };
  page();
  EXPECT_TRUE(fx.rec.has("Office"));
  EXPECT_TRUE(fx.rec.has("Connected"));
  fx.rec.click("Clear");
  page();
  EXPECT_EQ(fx.sent_of<ipc::req::ClearConnectionHistory>().size(), 1u);
  EXPECT_FALSE(fx.st.back_to_settings);
  fx.rec.key(Key::Escape);
  page();
  EXPECT_TRUE(fx.st.back_to_settings);

  fx.show_view([&](View& v) { v.status.connection_history = std::make_shared<const history::Log>(); });
  page();
  EXPECT_FALSE(fx.rec.has("Clear"));
  EXPECT_TRUE(fx.rec.find_all("No connections yet. Each one").size() == 1);
}

}  // namespace
}  // namespace sk::ui

namespace sk::ui {
namespace {

TEST(ScreenSharing, SwitchesCaptureStateAndWatchers) {
  testing::SettingsFixture fx;
  fx.show(testing::with(fx.view().config, [](Config& c) { c.share_screen = false; }));
  fx.show_view([](View& v) {
    v.status.screen_capture = capture::Ready{};
    v.status.screen_extend = capture::Ready{};
    v.engine.local.monitors.resize(1);
    v.status.driver_update = DriverOffer{std::nullopt, "2.1", true};
    v.engine.peers["phone"].name = "Pixel";
    v.status.mirroring = {{"phone", 0, video::MirrorPlan{1920, 1080, 30, 100}}, {"ghost", 4294967295u, {}}};
    v.status.mirroring_relayed = {{"phone", 0}};
  });
  fx.frame();
  EXPECT_FALSE(fx.rec.has("Also through the meeting point, at lower quality"));
  EXPECT_FALSE(fx.rec.has("Lock this computer when the watching ends"));
  EXPECT_TRUE(fx.rec.has("Ready \u00B7 1 screen can be watched"));
  EXPECT_FALSE(fx.rec.has("Update the display driver"));
  EXPECT_TRUE(fx.rec.has("Screen 1 \u00B7 1920\u00D71080 at 30 fps \u00B7 watched by Pixel \u00B7 through the meeting point"));
  EXPECT_FALSE(fx.rec.find_all("New screen \u00B7 0\u00D70 at 0 fps \u00B7 watched by a device").empty());
  fx.rec.click("Stop");
  fx.frame();
  auto stops = fx.sent_of<ipc::req::StopSharing>();
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].peer, "phone");

  fx.show_view([](View& v) { v.status.screen_capture = capture::PermissionMissing{"Screen Recording", "Allow it."}; });
  fx.frame();
  fx.rec.click("Grant Screen Recording");
  fx.frame();
  EXPECT_EQ(fx.sent_of<ipc::req::RequestScreenCapture>().size(), 1u);
}

}  // namespace
}  // namespace sk::ui

namespace sk::ui {
namespace {

TEST(InternetSection, ChoicesRouteLinesAndThePortProblem) {
  testing::SettingsFixture fx;
  Config c = fx.view().config;
  c.share_internet = true;
  c.forwards = {{8080, "x", "10.0.0.5", 80, false}};
  fx.show(c);
  fx.show_view([](View& v) {
    v.engine.known["a"] = DeviceInfo{};
    v.engine.known["a"].name = "Alpha";
    v.engine.known["a"].shares_internet = true;
    v.engine.known["b"] = DeviceInfo{};
    v.engine.known["b"].name = "beta";
    v.engine.known["b"].shares_internet = true;
    v.status.connected["b"] = Link{};
    v.status.routing_for["b"] = 2;
    v.status.routing = Routing{"b", 1080, std::nullopt, Snapshot{1, 1, 1500, 999, std::nullopt}, proxy_state::On{}};
  });
  fx.frame();
  EXPECT_TRUE(fx.rec.has("beta \u00B7 2 connections open"));
  EXPECT_TRUE(fx.rec.has("Through beta \u00B7 1 connection open \u00B7 1.5 KB sent, 999 B received"));
  EXPECT_TRUE(fx.rec.has("This computer's proxy setting points at it"));
  std::vector<sharing::PeerChoice> choices = sharing::peer_choices(fx.view(), std::nullopt);
  sharing::sort_choices(choices);
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[0].name, "beta");  // connected first
  ASSERT_TRUE(fx.rec.click("This computer's own connection"));
  fx.frame();
  ASSERT_TRUE(fx.rec.click("beta"));
  fx.frame();
  auto routes = fx.sent_of<ipc::req::RouteInternet>();
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0].value, "b");
  // The drop-down keeps its width whatever its face reads.
  ASSERT_TRUE(fx.rec.find("This computer's own connection", ItemKind::Button));
  EXPECT_EQ(fx.rec.find("This computer's own connection", ItemKind::Button)->rect.width(), 240);
  fx.show(with(fx.view().config, [](Config& n) { n.internet_via = "b"; }));
  fx.frame();
  ASSERT_TRUE(fx.rec.find("beta", ItemKind::Button));
  EXPECT_EQ(fx.rec.find("beta", ItemKind::Button)->rect.width(), 240);

  fx.st.commands["##proxy port"].text = "8080";
  fx.frame();
  EXPECT_TRUE(fx.rec.has("Port 8080 here already leads to 10.0.0.5:80, under Port forwards."));
  fx.st.commands["##proxy port"].text = "0";
  fx.frame();
  EXPECT_TRUE(fx.rec.has("Choose a port for the proxy to listen on."));
  EXPECT_TRUE(fx.sent().empty());
}

TEST(ChoiceLists, RoutingStateAndNewScreenNames) {
  View v = core::initial_view();
  DeviceInfo b;
  b.id = "b";
  b.name = "B";
  b.shares_internet = true;
  v.engine.peers["b"] = b;
  Routing r{"b", 1080, std::nullopt, {}, {}};
  auto state = [&] { return sharing::routing_state(r, v).index(); };
  EXPECT_EQ(state(), 1u) << "not connected";
  v.status.connected["b"] = Link{3, true, std::nullopt, false};
  EXPECT_EQ(state(), 3u) << "working";
  v.engine.peers["b"].shares_internet = false;
  EXPECT_EQ(state(), 2u) << "stopped sharing";
  v.engine.peers.clear();
  EXPECT_EQ(state(), 3u) << "connected but not among the peers";
  r.error = "refused";
  v.status.connected.clear();
  ASSERT_EQ(state(), 0u) << "an error whatever the connection";
  EXPECT_EQ(std::get<sharing::route::Error>(sharing::routing_state(r, v)).text, "refused");

  v.engine.peers["b"] = b;
  v.status.extended = {{"a", std::nullopt}, {"b", std::nullopt}, {"c", 2u}};
  EXPECT_EQ(new_screen_names(v), (std::vector<std::string>{"a phone", "B"}));
}

TEST(ChoiceLists, RouteAndForwardEntries) {
  Recorder rec;
  std::vector<sharing::PeerChoice> candidates{{"b", "Desk", true}, {"c", "Desk", false}};
  std::optional<std::string> current;
  std::optional<std::optional<std::string>> choice;
  auto draw = [&] { rec.frame([&](Ui& ui) { route_choice_list(ui, current, "Own", candidates, choice); }); };
  draw();
  std::vector<std::pair<std::string, bool>> entries;
  for (const auto& it : rec.items()) entries.emplace_back(it.text, it.selected);
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, bool>>{
                         {"Own", true}, {"Desk", false}, {"Desk \u00B7 not connected", false}}))
      << "only the own connection is selected; same names both listed";
  // Selected: the selection fill under the accent text, the entry's text as it is.
  const ItemRecord* own = rec.find("Own");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->color, rec.style.accent);
  bool filled = false;
  for (const auto& sh : rec.shapes()) filled |= sh.kind == Shape::FillRect && sh.rect == own->rect && sh.color == rec.style.selection_fill;
  EXPECT_TRUE(filled);
  EXPECT_FALSE(choice) << "no click, untouched";
  ASSERT_TRUE(rec.click("Desk \u00B7 not connected"));
  draw();
  EXPECT_EQ(choice, std::optional<std::optional<std::string>>(std::string("c"))) << "a computer not connected can be chosen";
  current = "b";
  choice.reset();
  draw();
  ASSERT_TRUE(rec.click("Own"));
  draw();
  EXPECT_EQ(choice, std::optional<std::optional<std::string>>(std::optional<std::string>()));

  std::optional<std::string> chosen = "c";
  rec.frame([&](Ui& ui) { forward_peer_choice_list(ui, candidates, chosen); });
  ASSERT_TRUE(rec.has("Desk \u00B7 not connected"));
  EXPECT_TRUE(rec.find("Desk \u00B7 not connected")->selected);
  EXPECT_FALSE(rec.find("Desk")->selected);
  ASSERT_TRUE(rec.click("Desk"));
  rec.frame([&](Ui& ui) { forward_peer_choice_list(ui, candidates, chosen); });
  EXPECT_EQ(chosen, "b");
}

TEST(DemoMonitor, RecordReadsAsAPrimaryMonitorOfTheSize) {
  json::Content m = demo_monitors_json(2560, 1440);
  EXPECT_EQ(json::to_string(m), R"({"name":"","rect":{"x":0,"y":0,"w":2560,"h":1440},"primary":true})");
  auto read = json::from_tree<Monitor>(m);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->rect.w, 2560u);
  EXPECT_EQ(read->rect.h, 1440u);
  EXPECT_TRUE(read->primary);
  EXPECT_EQ(json::to_string(demo_monitors_json(4294967295u, 0)),
            R"({"name":"","rect":{"x":0,"y":0,"w":4294967295,"h":0},"primary":true})");
}

}  // namespace
}  // namespace sk::ui
