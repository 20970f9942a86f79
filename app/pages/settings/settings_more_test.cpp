/*
 * Drives the settings page through a fixture that draws frames into a recorder, then checks the
 * recorded text and shapes and the requests the page sent to the core. A typical test shapes the
 * view, draws a frame, queues a click or an edit, draws again so the page can answer it, and reads
 * the requests. Reading takes requests off the queue, so a later count covers only what came after
 * the last read. Tests of edited fields also call settings_hidden directly, since hiding the page
 * is what sends or drops an unfinished edit. A few tests leave the page out and check helpers such
 * as byte_text, read_port and follow_update_asks on plain values.
 */
#include <gtest/gtest.h>

#include "app/pages/settings/settings_sections.h"
#include "app/pages/settings/settings_test.h"
#include "app/ui/texts.h"
#include "app/ui/theme.h"
#include "platform/opener/opener.h"
#include "platform/sim/sim_platform.h"

namespace sk::ui {
namespace {

using testing::SettingsFixture;
using testing::with;

// A SetConfig carries both the config it started from and the one it asks for. Applying f to the
// base must give exactly the requested config, so a second field changed by accident fails. The
// last condition rejects a request that changes nothing, which means f must set a value the base
// does not already hold.
bool differs_only(const ipc::req::SetConfig& s, const std::function<void(Config&)>& f) {
  return *s.config == with(*s.base, f) && !(*s.config == *s.base);
}

TEST(ClipboardSection, SharingOffHidesTheRestAndSwitchesSendTheirField) {
  SettingsFixture fx;
  fx.frame();
  EXPECT_TRUE(fx.rec.has("Pause for 15 minutes"));
  EXPECT_TRUE(fx.rec.has("Pause for an hour"));
  fx.rec.click("Include files");
  // A click only takes effect in the frame drawn after it, so the requests are read after this
  // frame and not straight after the click.
  fx.frame();
  auto sets = fx.sent_of<ipc::req::SetConfig>();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(differs_only(sets[0], [](Config& c) { c.share_clipboard_files = false; }));
  // show() is not called here, yet the page is expected to draw the new setting: a sent change has
  // to come back in the view that the next frame reads.
  fx.frame();
  EXPECT_TRUE(fx.rec.has("Files are not shared from or to this computer."));

  fx.show(with(fx.view().config, [](Config& c) { c.share_clipboard = false; }));
  fx.frame();
  EXPECT_FALSE(fx.rec.has("Include images"));
  EXPECT_FALSE(fx.rec.find("Largest item", ItemKind::Slider));
  EXPECT_TRUE(fx.rec.has("Clipboard sharing is off on this computer, so nothing is sent or taken."));
  // The earlier SetConfig was taken by sent_of, so an empty queue here means that drawing with
  // sharing off sends nothing by itself.
  EXPECT_TRUE(fx.sent().empty());
}

TEST(ClipboardSection, PausedLineOffersResume) {
  SettingsFixture fx;
  // The pause is measured against the fixture's own clock, so one minute past now_ms is still
  // running when the frame is drawn.
  fx.show_view([&](View& v) { v.status.clipboard_paused_until = fx.now_ms + 60'000; });
  fx.frame();
  EXPECT_FALSE(fx.rec.has("Pause for an hour"));
  ASSERT_TRUE(fx.rec.click("Resume now"));
  fx.frame();
  auto p = fx.sent_of<ipc::req::PauseClipboard>();
  ASSERT_GE(p.size(), 1u);
  // Resuming uses the same request as pausing, with a value that tests false.
  EXPECT_FALSE(p[0].value);
}

TEST(ClipboardHistory, ShowsTheNewestTwelveUntilAskedForAll) {
  SettingsFixture fx;
  // Entries are added oldest first, so item 0 is the oldest and the first to drop out of a
  // shortened list. The helper replaces the whole history, so it can be called again with another
  // length.
  auto entries = [&](int n) {
    fx.show_view([&](View& v) {
      v.status.clip_history.clear();
      for (int i = 0; i < n; ++i) {
        ClipEntry e;
        e.id = std::uint64_t(i);
        e.when_ms = fx.now_ms - 1000;
        e.what = "item " + std::to_string(i);
        e.peer_name = "Office";
        e.state = clip_state::done{};
        // Only the newest entry can be copied, which makes "Copy" a single button and ties it to a
        // known id: with 13 entries that is 12.
        e.can_copy = i == n - 1;
        v.status.clip_history.push_back(e);
      }
    });
  };
  // Twelve is the boundary: the whole list fits, so item 0 shows and no "Show all" is offered.
  // With 13 the newest twelve are items 1 to 12, and item 0 is hidden.
  entries(12);
  fx.frame();
  EXPECT_TRUE(fx.rec.has("item 0"));
  EXPECT_TRUE(fx.rec.find_all("Show all").empty());
  entries(13);
  fx.frame();
  EXPECT_FALSE(fx.rec.has("item 0"));
  EXPECT_EQ(std::count_if(fx.rec.items().begin(), fx.rec.items().end(), [](auto& it) { return it.text == "Copy"; }),
            1);
  ASSERT_TRUE(fx.rec.click("Show all 13"));
  // One frame answers the click and sets the state; the next draws the longer list.
  fx.frame();
  fx.frame();
  EXPECT_TRUE(fx.rec.has("item 0"));
  ASSERT_TRUE(fx.rec.click("Copy"));
  fx.frame();
  auto copies = fx.sent_of<ipc::req::CopyFromHistory>();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].value, 12u);
  ASSERT_TRUE(fx.rec.click("Clear"));
  fx.frame();
  EXPECT_EQ(fx.sent_of<ipc::req::ClearClipboardHistory>().size(), 1u);
  // Clearing also folds the list again, so a history that later grows past twelve starts out
  // shortened.
  EXPECT_FALSE(fx.st.show_all_clips);
}

// The same switch has two paths. Without a platform service set by the test it only sends the
// setting and tells the user which process to restart; with one, it starts an elevated copy and
// this process asks to quit.
TEST(ApplicationSection, AdministratorSwitchInAThinWindowAndInProcess) {
  SettingsFixture fx;
  fx.show_view([](View& v) { v.facts.elevated = false; });
  fx.frame();
  ASSERT_TRUE(fx.rec.click("Run as administrator"));
  fx.frame();
  auto sets = fx.sent_of<ipc::req::SetConfig>();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(differs_only(sets[0], [](Config& c) { c.run_elevated = true; }));
  fx.frame();
  EXPECT_TRUE(fx.rec.has("This window is drawing a core in another process; restart that one as administrator."));

  SettingsFixture in;
  sim::SimPlatform platform;
  in.services.platform = &platform;
  in.show_view([](View& v) { v.facts.elevated = false; });
  // The fake gives this answer to the next elevated start. A refusal must leave the setting
  // unsent, or the config would say administrator while the process still runs without those
  // rights.
  platform.answer_elevated(declined_error());
  in.frame();
  in.rec.click("Run as administrator");
  in.frame();
  in.frame();
  EXPECT_TRUE(in.sent().empty());
  EXPECT_TRUE(in.rec.has("You said no when Windows asked, so Skerrivale is still running without administrator rights."));
  // The refused attempt is still recorded, so the arguments of the start can be checked even
  // though no copy took over.
  ASSERT_EQ(platform.elevated_starts().size(), 1u);
  EXPECT_NE(std::find(platform.elevated_starts()[0].begin(), platform.elevated_starts()[0].end(), "--replacing"),
            platform.elevated_starts()[0].end());
  // An empty answer stands for a start that worked. Now the setting goes out once and this process
  // asks to quit.
  platform.answer_elevated({});
  in.rec.click("Run as administrator");
  in.frame();
  EXPECT_TRUE(in.st.quit_requested);
  EXPECT_EQ(in.sent_of<ipc::req::SetConfig>().size(), 1u);
}

// The system's login list is changed first and the config only after that succeeds, so the saved
// setting cannot claim a sign-in start that the system refused.
TEST(ApplicationSection, LoginListFailureShowsAndSendsNothing) {
  SettingsFixture fx;
  autostart::FakeLoginList login;
  login.fail = "access denied";
  fx.services.login = &login;
  fx.frame();
  fx.rec.click("Start when I sign in");
  fx.frame();
  // The first frame answers the click and meets the failure; the second draws the message it left
  // behind.
  fx.frame();
  EXPECT_TRUE(fx.sent().empty());
  EXPECT_TRUE(fx.rec.has("Could not change the login setting: access denied"));
  login.fail.reset();
  fx.rec.click("Start when I sign in");
  fx.frame();
  fx.frame();
  EXPECT_EQ(fx.sent_of<ipc::req::SetConfig>().size(), 1u);
  EXPECT_FALSE(fx.rec.has("Could not change the login setting: access denied"));
  // Both clicks asked for true. The failed first one did not turn the switch, or the second would
  // have asked for false.
  EXPECT_EQ(login.calls, (std::vector<bool>{true, true}));
}

// The row depends on the reported state: absent in the fixture's starting view, shown but sending
// nothing for per_user, and working for stopped.
TEST(ApplicationSection, LockScreenBlockByState) {
  SettingsFixture fx;
  fx.frame();
  EXPECT_FALSE(fx.rec.has("Reach this PC when it is locked"));
  fx.show_view([](View& v) { v.status.lock_screen = lock_screen::per_user{}; });
  fx.frame();
  fx.rec.click("Reach this PC when it is locked");
  fx.frame();
  EXPECT_TRUE(fx.sent().empty());
  fx.show_view([](View& v) { v.status.lock_screen = lock_screen::stopped{}; });
  fx.frame();
  fx.rec.click("Reach this PC when it is locked");
  fx.frame();
  auto lock = fx.sent_of<ipc::req::SetLockScreen>();
  ASSERT_EQ(lock.size(), 1u);
  // Stopped counts as already switched on, so a click there asks for false and turns it off.
  EXPECT_FALSE(lock[0].value);
}

// A command is kept byte for byte, including the spaces at both ends, unlike the device name,
// which is trimmed before it is sent.
TEST(ApplicationSection, CommandIsSentAsTypedWhenTheFieldIsLeft) {
  SettingsFixture fx;
  fx.frame();
  ASSERT_TRUE(fx.focus("a command"));
  // Focus is remembered per command field under the field's label, so renaming a label also
  // changes the key used here.
  EXPECT_TRUE(fx.st.command_focus["When the pointer arrives"]);
  ASSERT_TRUE(fx.rec.type("a command", "  ddcutil setvcp 60 1 "));
  // Two frames with the field still focused show that typing alone sends nothing; leaving the
  // field is what commits the text.
  fx.frame();
  fx.frame();
  EXPECT_TRUE(fx.sent().empty());
  fx.click_away();
  auto sets = fx.sent_of<ipc::req::SetConfig>();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(differs_only(sets[0], [](Config& c) { c.enter_command = "  ddcutil setvcp 60 1 "; }));
}

// Screens from other computers: the desk size and picture in force are drawn filled, the others bare.
TEST(ScreensSection, TheChosenDeskSizeAndPictureShow) {
  SettingsFixture fx({1000, 8000});  // the whole page in view
  fx.show_view([](View& v) {
    v.config.screen_desk = ScreenDesk(1);
    v.status.screen_decode = capture::Ready{};  // the section shows only where pictures can be decoded
  });
  fx.frames(2);
  // Gives the colour of the last visible filled rectangle covering the button's centre. Shapes are
  // recorded in drawing order, so the last match is the one on top. A missing button gives
  // kTransparent and not a null dereference.
  auto fill_under = [&](std::string_view text) {
    const ItemRecord* it = fx.rec.find(text, ItemKind::Button);
    Color top = kTransparent;
    if (!it) return top;
    for (const auto& s : fx.rec.shapes())
      if (s.kind == Shape::FillRect && s.rect.contains(it->rect.center()) && s.color.a) top = s.color;
    return top;
  };
  // The second desk choice was set above, so "Larger text" alone is filled among the desk sizes.
  // The picture quality is not set by this test, so "Smooth" is simply the fixture's starting
  // choice.
  EXPECT_EQ(fill_under("Larger text"), theme::e(2));
  EXPECT_EQ(fill_under("Sharpest"), theme::e(0));
  EXPECT_EQ(fill_under("More space"), theme::e(0));
  EXPECT_EQ(fill_under("Smooth"), theme::e(2));
  EXPECT_EQ(fill_under("Sharp"), theme::e(0));
}

TEST(ApplicationSection, AppearanceAndHelpButtons) {
  SettingsFixture fx;
  fx.frame();
  // The three choices sit in their frame: the deepest fill, the card border, 2 inside it.
  const ItemRecord* system = fx.rec.find("System", ItemKind::Button);
  const ItemRecord* dark = fx.rec.find("Dark", ItemKind::Button);
  ASSERT_TRUE(system && dark);
  // The expected frame runs from the top left of "System" to the right edge of "Dark", grown by 2
  // on each side. This relies on "System" being the first choice in the row and "Dark" the last.
  const Rect around{system->rect.min - Vec2{2, 2}, {dark->rect.max.x + 2, system->rect.max.y + 2}};
  bool filled = false, stroked = false;
  for (const auto& s : fx.rec.shapes()) {
    // The rectangle has to match exactly, so a change to the padding or to the order of the
    // choices fails here even if the frame still looks right.
    if (s.rect != around || s.radius != 6) continue;
    filled = filled || (s.kind == Shape::FillRect && s.color == theme::e(0));
    stroked = stroked || (s.kind == Shape::StrokeRect && s.color == theme::e(5) && s.width == 1);
  }
  EXPECT_TRUE(filled && stroked) << "the appearance choice's frame";
  fx.rec.click("Dark");
  fx.frame();
  auto sets = fx.sent_of<ipc::req::SetConfig>();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(differs_only(sets[0], [](Config& c) { c.appearance = Appearance::dark; }));
  fx.rec.click("Send a report\u2026");
  fx.frame();
  EXPECT_TRUE(fx.st.open_report);
  fx.rec.click("Keep a detailed log next time");
  fx.frame();
  // The appearance change was already taken by the earlier read, so one request here is the log
  // switch alone. Opening the report went through the state flag and added no SetConfig.
  sets = fx.sent_of<ipc::req::SetConfig>();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(differs_only(sets[0], [](Config& c) { c.detailed_log = true; }));
}

TEST(SettingsPage, ACardFollowsItsBodyByTheNextFrame) {
  SettingsFixture fx;
  fx.show_view([](View& v) { v.account.state = AccountState::SignedOut; });
  // A card takes its height from the body as last measured, so the second frame is the first in
  // which the two are sure to agree.
  fx.frames(2);
  // The white card under a text, with the card's corner radius.
  auto card_under = [&](std::string_view text) -> std::optional<Rect> {
    const ItemRecord* it = fx.rec.find(text);
    if (!it) return std::nullopt;
    // Later matches overwrite earlier ones, leaving the topmost card. It must cover the text's
    // top, bottom and left edge; the right edge is not compared, so a long line that runs past the
    // card still counts as inside it.
    std::optional<Rect> card;
    for (const Shape& s : fx.rec.shapes())
      if (s.kind == Shape::FillRect && s.radius == 8 && s.color == theme::e(2) && s.rect.min.y <= it->rect.min.y &&
          s.rect.max.y >= it->rect.max.y && s.rect.min.x <= it->rect.min.x)
        card = s.rect;
    return card;
  };
  ASSERT_TRUE(card_under("Sign in with Google"));
  std::string why = "the browser was closed before signing in finished";
  fx.show_view([&](View& v) { v.account.error = why; });
  fx.frames(2);
  // The error is stored in lower case and shown with a capital first letter, so the search has to
  // use the shown form.
  EXPECT_TRUE(card_under(capitalize_first(why))) << "the card grew round the new line";
  // A card that grew without moving the layout would cover the next section. Comparing this header
  // with the card's new bottom edge catches that.
  const ItemRecord* next = fx.rec.find("Adding a computer", ItemKind::Button);
  ASSERT_TRUE(next);
  EXPECT_GT(next->rect.min.y, card_under(capitalize_first(why))->max.y) << "what follows moved down";
}

}  // namespace
}  // namespace sk::ui

namespace sk::ui {
namespace {

TEST(SettingsTexts, BytesAndPorts) {
  // Units step by 1000, with one decimal for values under 10 of a unit and none above. The unit is
  // chosen before rounding: 9960 is 9.96 KB and reads "10.0 KB", and 999600 is 999.6 KB and reads
  // "1000 KB", not "1.0 MB". TB is the largest unit, so bigger values just gain digits.
  struct {
    std::uint64_t n;
    const char* text;
  } bytes[] = {{0, "0 B"},         {999, "999 B"},        {1000, "1.0 KB"},   {1500, "1.5 KB"},
               {9960, "10.0 KB"},  {12345, "12 KB"},      {999600, "1000 KB"}, {1000000, "1.0 MB"},
               {2'000'000'000'000'000, "2000 TB"}};
  for (auto b : bytes) EXPECT_EQ(byte_text(b.n), b.text) << b.n;
  // Zero is the answer for text that is not a usable port. Spaces around the number, a leading
  // plus and leading zeros are accepted, while 65536 gives 0 and does not wrap round. A plus with
  // no digits is refused too.
  struct {
    const char* text;
    std::uint16_t port;
  } ports[] = {{"+3389", 3389}, {" 3389 ", 3389}, {"03389", 3389}, {"65535", 65535}, {"65536", 0},
               {"3389x", 0},    {"-1", 0},        {"", 0},         {"+", 0}};
  for (auto p : ports) EXPECT_EQ(read_port(p.text), p.port) << p.text;
}

// Starts with two paired computers, of which only Office is connected and can carry a forward. The
// phone stays paired throughout and must never count as a computer to go through.
struct ForwardsFixture : testing::SettingsFixture {
  ForwardsFixture() {
    Config c = view().config;
    c.labs = true;
    c.paired["office-id"] = Paired{"Office"};
    c.paired["phone-id"] = Paired{"Phone"};
    show(c);
    // Pairing lives in the config, while names, platform and connection come from the engine and
    // status parts of the view, so both have to be filled in.
    show_view([](View& v) {
      v.engine.known["office-id"].name = "Office";
      v.engine.known["phone-id"].name = "Phone";
      v.engine.known["phone-id"].platform = "Android";
      v.status.connected["office-id"] = Link{};
    });
    frame();
  }
  // Fills the editor and clicks "Add port forward"; gives the problem shown.
  std::optional<std::string> add(const std::string& listen, bool office, const std::string& host,
                                 const std::string& port) {
    // The editor's state is written directly and not typed. The first frame draws the button with
    // these values, the second answers the click. A result of nullopt means the forward was
    // accepted.
    st.forward.listen_text = listen;
    st.forward.host_text = host;
    st.forward.port_text = port;
    st.forward.chosen_peer = office ? std::optional<std::string>("office-id") : std::nullopt;
    frame();
    EXPECT_TRUE(rec.click("Add port forward"));
    frame();
    return st.forward.problem;
  }
};

TEST(PortForwards, EditorChecksInOrderAndAddsTheForward) {
  ForwardsFixture fx;
  // The rows show the order of the checks, because the first failure decides the message:
  // listening port, computer, target port, empty host, malformed host, then a clash with the
  // proxy. The first row also lacks a computer and a target port, yet only the listening port is
  // mentioned. An empty target port is read as 0, hence "no port 0".
  struct Case {
    std::string listen;
    bool office;
    std::string host, port;
    std::string problem;
  } cases[] = {
      {"", false, "localhost", "", "Choose a port for this computer to listen on."},
      {"8080", false, "localhost", "3389", "Choose a computer for it to go through."},
      {"8080", true, "localhost", "", "localhost has no port 0 to connect to."},
      {"8080", true, "", "80", "No host was given."},
      {"8080", true, "my pc", "80", "my pc is not a name or an address."},
      {"1080", true, "localhost", "3389", "Port 1080 is the proxy's, under Internet connection."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fx.add(c.listen, c.office, c.host, c.port), c.problem) << c.listen << " " << c.host;
    EXPECT_TRUE(fx.sent().empty());
  }
  // Both port texts come down to 3389, and the brackets round the IPv6 address are stripped before
  // it is stored.
  EXPECT_EQ(fx.add(" +3389 ", true, "[fe80::1]", "03389"), std::nullopt);
  auto sets = fx.sent_of<ipc::req::SetConfig>();
  ASSERT_EQ(sets.size(), 1u);
  ASSERT_EQ(sets[0].config->forwards.size(), 1u);
  EXPECT_EQ(sets[0].config->forwards[0], (Forward{3389, "office-id", "fe80::1", 3389, true}));
  // After a success the listening port is emptied and the host returns to localhost, but the
  // chosen computer stays, so several forwards through it can be added in a row.
  EXPECT_EQ(fx.st.forward.listen_text, "");
  EXPECT_EQ(fx.st.forward.host_text, "localhost");
  EXPECT_EQ(fx.st.forward.chosen_peer, "office-id");
  fx.frame();
  EXPECT_TRUE(fx.rec.has("localhost:3389 \u2192 fe80::1:3389 through Office"));
  // Nothing in the status mentions this forward yet, and the row says it is starting until
  // something does.
  EXPECT_TRUE(fx.rec.has("Starting\u2026"));
}

// "Through" keeps its width whether it asks for a computer or names the one chosen.
TEST(PortForwards, ThroughIsOneWidthWhateverItShows) {
  ForwardsFixture fx;
  const ItemRecord* face = fx.rec.find("Choose a computer", ItemKind::Button);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->rect.width(), 240);
  ASSERT_TRUE(fx.rec.click("Choose a computer"));
  fx.frame();
  ASSERT_TRUE(fx.rec.click("Office"));
  fx.frame();
  EXPECT_EQ(fx.st.forward.chosen_peer, "office-id");
  fx.frame();
  // The button is looked up again because its text is now the chosen name and the earlier record
  // came from another frame.
  face = fx.rec.find("Office", ItemKind::Button);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->rect.width(), 240);
}

TEST(PortForwards, RowsShowStateAndEditByPosition) {
  ForwardsFixture fx;
  Config c = fx.view().config;
  // The first host is the computer itself, written in capitals with a trailing dot; the row
  // recognises it and shows "Office:3389". The second goes through an id that is not paired, so it
  // has no name and reads "another computer".
  c.forwards = {{3389, "office-id", "LOCALHOST.", 3389, true},
                {22, "gone-id", "10.0.0.5", 22, false},
                {5900, "office-id", "127.0.0.1", 5900, true}};
  c.open_ports = {3389};
  fx.show(c);
  fx.show_view([](View& v) {
    v.status.forwards[3389] = forward_state::Listening{{1, 3, 2048, 10, std::string("refused")}};
    // This forward is switched off, so the row must read "Off" and ignore a failure still reported
    // for its port.
    v.status.forwards[22] = forward_state::Failed{"never shown"};
    v.status.forwards[5900] = forward_state::Waiting{};
    // Visits are listed per open port by computer id, and the names come from the engine's known
    // computers. The counts 1 and 2 cover the singular and plural wording.
    v.status.visits[3389] = {{"a-id", 1}, {"b-id", 2}};
    v.engine.known["a-id"].name = "Anna";
    v.engine.known["b-id"].name = "Ben";
  });
  fx.frame();
  EXPECT_TRUE(fx.rec.has("localhost:3389 \u2192 Office:3389"));
  EXPECT_TRUE(fx.rec.has("Listening \u00B7 1 connection open \u00B7 2.0 KB sent, 10 B received"));
  EXPECT_TRUE(fx.rec.has("Last problem: refused"));
  EXPECT_TRUE(fx.rec.has("localhost:22 \u2192 10.0.0.5:22 through another computer"));
  EXPECT_TRUE(fx.rec.has("Off"));
  EXPECT_TRUE(fx.rec.has("Office is not connected \u00B7 nothing listens until it is"));
  EXPECT_TRUE(fx.rec.has("Anna \u00B7 1 connection open"));
  EXPECT_TRUE(fx.rec.has("Ben \u00B7 2 connections open"));
  // Three buttons share the text "Remove", so a click by text could not say which is meant. The
  // middle one is clicked by its id.
  std::vector<const ItemRecord*> removes;
  for (const auto& it : fx.rec.items())
    if (it.text == "Remove") removes.push_back(&it);
  ASSERT_EQ(removes.size(), 3u);
  fx.rec.context().queue_click(removes[1]->id);
  fx.frame();
  auto sets = fx.sent_of<ipc::req::SetConfig>();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].base->forwards.size(), 3u);
  ASSERT_EQ(sets[0].config->forwards.size(), 2u);
  // Removing the middle of 3389, 22 and 5900 leaves 5900 in second place, which proves the row was
  // removed by its own position.
  EXPECT_EQ(sets[0].config->forwards[1].local_port, 5900);
  fx.rec.click("Close");
  fx.frame();
  sets = fx.sent_of<ipc::req::SetConfig>();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(sets[0].config->open_ports.empty());
}

TEST(PortForwards, OpenAPortAndNoComputerToGoThrough) {
  ForwardsFixture fx;
  // Zero, letters and a number past 65535 get the same message, and the text stays in the field so
  // it can be corrected.
  for (const char* bad : {"0", "abc", "70000"}) {
    fx.st.forward.open_port_text = bad;
    fx.frame();
    fx.rec.click("Open");
    fx.frame();
    EXPECT_EQ(fx.st.forward.open_port_problem, "A port is a number from 1 to 65535.");
    EXPECT_EQ(fx.st.forward.open_port_text, bad);
  }
  EXPECT_TRUE(fx.sent().empty());
  fx.st.forward.open_port_text = " 22 ";
  fx.frame();
  fx.rec.click("Open");
  fx.frame();
  auto sets = fx.sent_of<ipc::req::SetConfig>();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].config->open_ports, (std::set<std::uint16_t>{22}));
  EXPECT_EQ(fx.st.forward.open_port_text, "");

  // The phone is still paired after this, yet the page says there is no computer to go through, so
  // it is not counted as one.
  fx.show(with(fx.view().config, [](Config& c) { c.paired.erase("office-id"); }));
  fx.frame();
  EXPECT_TRUE(fx.rec.has("There is no other computer to forward a port through yet. Pair one first."));
  EXPECT_FALSE(fx.rec.has("Add port forward"));
}

TEST(PendingEdits, GoOutOnceWhenThePageIsHidden) {
  SettingsFixture fx;
  fx.show(with(fx.view().config, [](Config& c) { c.device_name = "Desk"; }));
  fx.frame();
  // The typed text joins the existing name, giving "Desk 2 " with a trailing space that is trimmed
  // off when it is sent.
  ASSERT_TRUE(fx.rec.type("Desk", " 2 "));
  fx.frame();
  ASSERT_TRUE(fx.focus("a command"));
  ASSERT_TRUE(fx.rec.type("a command", " run me "));
  fx.frame();
  // Stands for a hotkey recording under way. Hiding the page must cancel it in the core and clear
  // it here, or the next chord could still be captured with no page to show it.
  fx.st.pending_hotkey_action = HotkeyAction::simple(HotkeyAction::Kind::lock);
  // The name is still unsent although the focus has moved to another field: its edit waits, and
  // hiding the page is what sends it here.
  EXPECT_TRUE(fx.sent().empty());

  settings_hidden(fx.st, *fx.core);
  // Taken in one read and sorted by kind, because reading empties the queue and a second call
  // would find nothing.
  auto sent = fx.sent();
  std::vector<ipc::req::SetConfig> sets;
  int cancels = 0;
  for (auto& r : sent) {
    if (auto* s = std::get_if<ipc::req::SetConfig>(&r)) sets.push_back(std::move(*s));
    cancels += std::holds_alternative<ipc::req::CancelRecording>(r);
  }
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(fx.st.pending_hotkey_action);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_TRUE(differs_only(sets[0], [](Config& c) { c.device_name = "Desk 2"; }));
  EXPECT_TRUE(differs_only(sets[1], [](Config& c) { c.enter_command = " run me "; })) << "kept as typed";
  // It runs in every frame the page is away: nothing goes out twice.
  settings_hidden(fx.st, *fx.core);
  commit_settings_edits(fx.st, *fx.core);
  EXPECT_TRUE(fx.sent().empty());
}

// The proxy port field, left and then the page: a port sent once, or the port in force back in the
// field where nothing was sent; a refused port stays for correcting only while its reason shows.
TEST(PendingEdits, ProxyPortFieldEndsWithThePortInForce) {
  struct Case {
    const char* typed;
    std::optional<std::uint16_t> sent;  // by leaving the field
    const char* after_leaving;          // the field's text then
    bool reason_shown;
    const char* after_page;  // once the page is hidden
  };
  // Three outcomes when the field is left: a port that cannot be used stays with a reason shown,
  // unreadable text such as "80a" or 65536 falls back to 1080 at once, and a new port is sent and
  // rewritten plainly, so "+2080" becomes "2080". Other spellings of the port in force, such as
  // "01080", send nothing and are tidied only when the page is hidden.
  const Case cases[] = {
      {"8080", std::nullopt, "8080", true, "1080"},  // another forward's port
      {"0", std::nullopt, "0", true, "1080"},
      {"01080", std::nullopt, "01080", false, "1080"},
      {" 1080 ", std::nullopt, " 1080 ", false, "1080"},
      {"+2080", 2080, "2080", false, "2080"},
      {"80a", std::nullopt, "1080", false, "1080"},
      {"65536", std::nullopt, "1080", false, "1080"},
  };
  for (const Case& c : cases) {
    SettingsFixture fx({1000, 8000});
    fx.show(with(fx.view().config, [](Config& n) {
      n.labs = true;
      // The forward on 8080 is switched off, but its port is still reserved, so the proxy may not
      // take it.
      n.forwards = {{8080, "x", "10.0.0.5", 80, false}};
    }));
    fx.frame();
    const ItemRecord* port = fx.rec.find("1080", ItemKind::Field);
    ASSERT_NE(port, nullptr);
    // The press gives the field focus first; without it, clicking elsewhere would not count as
    // leaving the field.
    fx.press_at(port->rect.center());
    // This reference is used across several frames and after the page is hidden, so the page must
    // keep the entry in place and not rebuild it.
    SettingsFieldState& field = fx.st.commands["##proxy port"];
    field.text = c.typed;
    fx.frame();
    fx.click_away();
    fx.frame();
    auto sets = fx.sent_of<ipc::req::SetConfig>();
    ASSERT_EQ(sets.size(), c.sent ? 1u : 0u) << c.typed;
    if (c.sent) {
      EXPECT_TRUE(differs_only(sets[0], [&](Config& n) { n.proxy_port = *c.sent; })) << c.typed;
    }
    EXPECT_EQ(field.text, c.after_leaving) << c.typed;
    // Either reason will do: the clash with a forward for 8080, or the request to choose a port
    // for 0. The searches match part of a line, and their counts are added.
    EXPECT_EQ(fx.rec.find_all("under Port forwards.").size() + fx.rec.find_all("Choose a port").size() > 0,
              c.reason_shown)
        << c.typed;

    settings_hidden(fx.st, *fx.core);
    EXPECT_TRUE(fx.sent().empty()) << c.typed << ": a refused or unchanged port sends nothing";
    EXPECT_EQ(field.text, c.after_page) << c.typed;
    // The text and the copy of the setting it was taken from agree again, so no edit is left to go
    // out later.
    EXPECT_EQ(field.taken, c.after_page) << c.typed;
    fx.frame();
    EXPECT_NE(fx.rec.find(c.after_page, ItemKind::Field), nullptr) << c.typed << ": the page shown again";
  }
}

// Every field edited, then the page hidden: one change each, name first, then relay, port and the
// two commands, each over the one before it.
TEST(PendingEdits, FieldsGoOutInTheirOrder) {
  SettingsFixture fx({1000, 8000});
  fx.show(with(fx.view().config, [](Config& n) {
    n.labs = true;
    n.device_name = "Desk";
  }));
  fx.frame();
  fx.st.name.text = "Desk 2";
  // The relay and the proxy port share this map with the two commands, under keys of their own.
  // The name has a separate state.
  fx.st.commands["##relay"].text = "relay.example:4433";
  fx.st.commands["##proxy port"].text = "2080";
  fx.st.commands["When the pointer arrives"].text = "arrive";
  fx.st.commands["When it leaves"].text = "leave";
  // No frame is drawn after the edits, so this single call has to find and send them without the
  // fields being drawn or left.
  settings_hidden(fx.st, *fx.core);
  auto sets = fx.sent_of<ipc::req::SetConfig>();
  ASSERT_EQ(sets.size(), 5u);
  EXPECT_TRUE(differs_only(sets[0], [](Config& c) { c.device_name = "Desk 2"; }));
  EXPECT_TRUE(differs_only(sets[1], [](Config& c) { c.relay_url = "relay.example:4433"; }));
  EXPECT_TRUE(differs_only(sets[2], [](Config& c) { c.proxy_port = 2080; }));
  EXPECT_TRUE(differs_only(sets[3], [](Config& c) { c.enter_command = "arrive"; }));
  EXPECT_TRUE(differs_only(sets[4], [](Config& c) { c.exit_command = "leave"; }));
  // Each request must start from the config the previous one asked for. If they all started from
  // the same base, a later one would put the earlier fields back.
  for (std::size_t i = 1; i < sets.size(); ++i) EXPECT_EQ(*sets[i].base, *sets[i - 1].config) << i;
}

// Leaving the page with edits that send nothing still leaves every field showing what is in force.
TEST(PendingEdits, FieldsThatSendNothingShowTheSettingInForce) {
  SettingsFixture fx({1000, 8000});
  fx.show(with(fx.view().config, [](Config& n) {
    n.labs = true;
    n.device_name = "Desk";
    n.relay_url = "relay.example:4433";
    n.enter_command = "arrive";
  }));
  fx.frame();
  // A name of spaces only is empty once trimmed, so it is not sent and the name in force returns.
  fx.st.name.text = "   ";
  // Marks an edit as still waiting. It must be cleared along with the text, or the dropped edit
  // would stay pending.
  fx.st.name.last_edit = 1.0;
  // Equal to the relay in force once trimmed, so it counts as no change, and the field goes back
  // to the trimmed form.
  fx.st.commands["##relay"].text = "  relay.example:4433 ";
  fx.st.commands["When the pointer arrives"].text = "arrive";
  settings_hidden(fx.st, *fx.core);
  EXPECT_TRUE(fx.sent().empty());
  EXPECT_EQ(fx.st.name.text, "Desk");
  EXPECT_EQ(fx.st.name.base, "Desk");
  EXPECT_FALSE(fx.st.name.last_edit);
  EXPECT_EQ(fx.st.commands["##relay"].text, "relay.example:4433");
  EXPECT_EQ(fx.st.commands["##relay"].taken, "relay.example:4433");
  EXPECT_EQ(fx.st.commands["When the pointer arrives"].taken, "arrive");

  // A name sent is the field's text and saved copy at once.
  fx.st.name.text = " Desk 2 ";
  settings_hidden(fx.st, *fx.core);
  ASSERT_EQ(fx.sent_of<ipc::req::SetConfig>().size(), 1u);
  EXPECT_EQ(fx.st.name.text, "Desk 2");
  EXPECT_EQ(fx.st.name.base, "Desk 2");
}

// A value changed elsewhere reaches a field a frame after the field was drawn
// with the old one, so taking it asks for that frame; a field already in step
// asks for nothing.
TEST(SettingsTextFields, AValueTakenOverAsksForTheFrameThatShowsIt) {
  struct Case {
    std::string before, after;
    std::function<void(Config&)> change;
  } cases[] = {
      {"Desk", "Studio", [](Config& n) { n.device_name = "Studio"; }},
      {"relay.one:443", "relay.two:443", [](Config& n) { n.relay_url = "relay.two:443"; }},
      {"1080", "2080", [](Config& n) { n.proxy_port = 2080; }},
      {"arrive", "arrive here", [](Config& n) { n.enter_command = "arrive here"; }},
  };
  for (const Case& c : cases) {
    SettingsFixture fx({1000, 8000});
    fx.show(with(fx.view().config, [](Config& n) {
      n.labs = true;
      n.device_name = "Desk";
      n.relay_url = "relay.one:443";
      n.enter_command = "arrive";
    }));
    // Enough frames for the page to stop asking for repaints by itself; otherwise the later
    // repaint check could pass for an unrelated reason.
    fx.frames(30);
    ASSERT_TRUE(fx.rec.find(c.before, ItemKind::Field)) << c.before;
    ASSERT_FALSE(fx.rec.context().wants_repaint()) << c.before << ": the page settles";
    fx.show(with(fx.view().config, c.change));
    // This frame draws the old value and only then takes the new one. Without a repaint request
    // the stale text could stay on screen until something else caused a frame.
    fx.frame();
    EXPECT_TRUE(fx.rec.find(c.before, ItemKind::Field)) << c.before << ": drawn before it took the value";
    EXPECT_TRUE(fx.rec.context().wants_repaint()) << c.before;
    fx.frame();
    EXPECT_TRUE(fx.rec.find(c.after, ItemKind::Field)) << c.after;
    EXPECT_FALSE(fx.rec.context().wants_repaint()) << c.after;
    // A value taken from the config is not an edit by the user, so it must not be sent back to the
    // core.
    EXPECT_TRUE(fx.sent().empty()) << c.after;
  }
}

TEST(PendingEdits, UpdateAskIsTakenWithinAMinuteOfAnOffer) {
  SettingsState st;
  View v = core::initial_view();
  v.status.update_asks = 4;  // asked before this window started: not this window's
  v.status.update = update::state::Found{};
  // The first call only notes the count of 4, even with an update on offer. From then on a higher
  // count means a new ask.
  EXPECT_FALSE(follow_update_asks(st, v, 0));

  v.status.update_asks = 5;
  v.status.update_asked_by = "Studio";
  v.status.update = update::state::Current{};
  // The new ask is first seen at 10 seconds, with nothing on offer. It stays open for a minute
  // from then, so the offer at 69.5 is 59.5 seconds later and still counts; the call at 60 does
  // not restart the minute.
  EXPECT_FALSE(follow_update_asks(st, v, 10));
  EXPECT_FALSE(follow_update_asks(st, v, 60));
  v.status.update = update::state::Working{"Fetching"};
  EXPECT_TRUE(follow_update_asks(st, v, 69.5));
  EXPECT_EQ(st.update_asker, "Studio");
  EXPECT_TRUE(st.scroll_to_update);
  EXPECT_FALSE(follow_update_asks(st, v, 70)) << "taken once";

  v.status.update_asks = 6;
  v.status.update_asked_by.reset();
  v.status.update = update::state::Current{};
  EXPECT_FALSE(follow_update_asks(st, v, 100));
  v.status.update = update::state::Ready{};
  // The ask was seen at 100, so 160.5 is half a second too late. It has lapsed for good, and the
  // same offer does not revive it at 161.
  EXPECT_FALSE(follow_update_asks(st, v, 160.5)) << "older than a minute";
  EXPECT_FALSE(follow_update_asks(st, v, 161));
  v.status.update_asks = 7;
  // With an offer already in place, a new ask is taken in the very call that first sees it. No
  // name was given, so the general wording is used.
  EXPECT_TRUE(follow_update_asks(st, v, 200));
  EXPECT_EQ(st.update_asker, "Another computer");
}

}  // namespace
}  // namespace sk::ui

namespace sk::ui {
namespace {

using testing::SettingsFixture;

// Each control that acts on this computer shows only where the core says the computer has what it acts on.
TEST(SettingsControls, EachIsOfferedOnlyWhereThisComputerHasWhatItActsOn) {
  // The fact is held as a pointer to member, so one loop can switch a different flag for each row
  // while the rest of the view stays the same.
  struct Case {
    const char* text;
    bool Facts::*fact;
  };
  const Case cases[] = {
      {"Install the display driver", &Facts::driver_install},
      {"Point this computer's own proxy setting at it", &Facts::system_proxy},
      {"Install updates by itself", &Facts::installer},
  };
  for (const Case& c : cases) {
    for (bool has : {false, true}) {
      SettingsFixture fx;
      fx.show(with(fx.view().config, [](Config& n) { n.labs = true; }));
      fx.show_view([&](View& v) {
        v.status.screen_capture = capture::Ready{};
        // The install button needs a missing driver as well as the fact, so the view reports one
        // in both runs and only the fact decides.
        v.status.screen_extend = capture::Unsupported{"No display driver is in place."};
        v.facts.*c.fact = has;
      });
      fx.frame();
      EXPECT_EQ(fx.rec.has(c.text), has) << c.text << (has ? " missing" : " offered without what it acts on");
      EXPECT_TRUE(fx.rec.has("No display driver is in place.")) << "the reason shows either way";
    }
  }
}

// The proxy's address for programs: beside the switch for the system's setting it speaks of programs
// that do not follow that setting; where there is none, of programs.
TEST(SettingsControls, ProxyHintSpeaksOfASystemSettingOnlyWhereThereIsOne) {
  for (bool system_proxy : {false, true}) {
    SettingsFixture fx({1000, 8000});
    fx.show(with(fx.view().config, [](Config& n) {
      n.labs = true;
      // Not the usual 1080, so the hint has to read the port from the config to match.
      n.proxy_port = 1090;
    }));
    fx.show_view([&](View& v) { v.facts.system_proxy = system_proxy; });
    fx.frame();
    std::string hint = system_proxy
                           ? "Programs that do not follow the system setting can be given 127.0.0.1:1090 themselves, "
                             "as a SOCKS5 or an HTTP proxy. Names are looked up on the other computer, so the "
                             "computers on its network answer to their names."
                           : "Programs can be given 127.0.0.1:1090 as a SOCKS5 or an HTTP proxy. Names are looked up "
                             "on the other computer, so the computers on its network answer to their names.";
    EXPECT_TRUE(fx.rec.has(hint)) << system_proxy;
    EXPECT_EQ(fx.rec.find_all("follow the system setting").size(), system_proxy ? 1u : 0u) << system_proxy;
  }
}

// A failed installation reads under the button that asked for it, whichever of the two it was.
TEST(SettingsControls, DriverInstallFailureShowsUnderItsButton) {
  struct Case {
    const char* button;
    std::function<void(View&)> set;
  };
  const Case cases[] = {
      {"Install the display driver", [](View& v) { v.status.screen_extend = capture::Unsupported{"Not in place."}; }},
      {"Update the display driver",
       [](View& v) {
         // Extending already works here, so the offer of a newer driver brings the update button
         // in place of the install button.
         v.status.screen_extend = capture::Ready{};
         v.status.driver_update = DriverOffer{std::string("1.0"), "2.0", false};
       }},
  };
  const std::string failure = "The display driver could not be installed: its installation ended with code 5.";
  for (const Case& c : cases) {
    SettingsFixture fx;
    fx.show_view([&](View& v) {
      v.facts.driver_install = true;
      v.status.screen_capture = capture::Ready{};
      c.set(v);
    });
    fx.frame();
    EXPECT_FALSE(fx.rec.has(failure));
    fx.show_view([&](View& v) { v.status.driver_install_error = failure; });
    fx.frame();
    const ItemRecord* button = fx.rec.find(c.button);
    const ItemRecord* line = fx.rec.find(failure);
    ASSERT_NE(button, nullptr) << c.button;
    ASSERT_NE(line, nullptr) << c.button;
    // The message must start at or below the button's bottom edge and less than 20 further down,
    // so it reads as belonging to that button and not to the next row.
    EXPECT_GE(line->rect.min.y, button->rect.max.y) << c.button;
    EXPECT_LT(line->rect.min.y - button->rect.max.y, 20) << c.button;
  }
}

TEST(SettingsControls, ConfigFolderThatCannotBeOpenedSaysWhyUnderTheRow) {
  SettingsFixture fx;
  FakeOpener opener;
  opener.fail = true;
  fx.services.opener = &opener;
  fx.services.config_folder = "/home/a/.config/skerrivale";
  fx.frame();
  fx.rec.click("Open config folder");
  fx.frame();
  fx.frame();
  const ItemRecord* button = fx.rec.find("Open config folder");
  const ItemRecord* line = fx.rec.find("Could not open the config folder: the opener failed");
  ASSERT_NE(button, nullptr);
  ASSERT_NE(line, nullptr);
  EXPECT_GE(line->rect.min.y, button->rect.max.y);
  opener.fail = false;
  fx.rec.click("Open config folder");
  fx.frame();
  fx.frame();
  EXPECT_FALSE(fx.rec.has("Could not open the config folder: the opener failed"));
  // The failed first attempt is not in this list, so the single entry is the retry, and it carries
  // the configured folder unchanged.
  EXPECT_EQ(opener.opened, std::vector<std::string>{"folder:/home/a/.config/skerrivale"});

  // Nothing to open folders with at all.
  fx.services.opener = nullptr;
  fx.rec.click("Open config folder");
  fx.frame();
  fx.frame();
  EXPECT_TRUE(fx.rec.has("Could not open the config folder: this window has nothing to open folders with"));
}

// The built-in Ctrl+Alt+F12 carries the system's word while it is kept, as a hand-made one does; once
// replaced, the word is said once, under the row that replaced it.
TEST(HotkeysSection, BuiltInChordTheSystemKeepsCarriesItsWord) {
  const std::string linux_word = "Linux switches to a text console with it, and away from the desktop";
  struct Case {
    Os os;
    bool replaced;
    std::size_t words;
  };
  // On Linux the word appears once in both cases: on the built-in row while that is kept, and
  // under the replacement afterwards. A count of 2 would mean both rows carry it. Windows does not
  // keep this chord, so nothing is said there.
  for (const Case& c : {Case{Os::Linux, false, 1}, Case{Os::Linux, true, 1}, Case{Os::Windows, false, 0}}) {
    SettingsFixture fx;
    fx.show_view([&](View& v) {
      v.facts.os = c.os;
      if (c.replaced)
        v.config.hotkeys = {{{false, true, true, false, sk::Key::F12}, HotkeyAction::simple(HotkeyAction::Kind::home)}};
    });
    fx.frame();
    EXPECT_EQ(fx.rec.find_all(linux_word).size(), c.words) << int(c.os) << " replaced " << c.replaced;
    EXPECT_EQ(fx.rec.has("Replaced below"), c.replaced);
  }
}

// In a build without sign-in, adding a computer says nothing of signing in.
TEST(AddingSection, LeavesSignInOutInABuildWithoutIt) {
  for (AccountState state : {AccountState::Unconfigured, AccountState::SignedOut}) {
    SettingsFixture fx;
    fx.show_view([&](View& v) { v.account.state = state; });
    fx.frame();
    // One of the two texts must show and the other must not, so both checks follow from this
    // single flag.
    bool signing = state != AccountState::Unconfigured;
    EXPECT_EQ(fx.rec.has("Sign the same Google account in above, on both computers. Each publishes its key under your "
                         "account and trusts the keys it finds beside it, wherever in the world the two are."),
              signing);
    EXPECT_EQ(fx.rec.has("A computer on this network appears in the list on the left. Pair asks the person at it to "
                         "let you in, and Allow there is what pairs the two."),
              !signing);
  }
}

// A request to show the Update or the Clipboard history section brings its header to the top of the page.
TEST(SettingsPage, AScrollRequestBringsTheHeaderToTheTop) {
  struct Case {
    const char* title;
    bool SettingsState::*wanted;
  };
  for (Case c : {Case{"Clipboard history", &SettingsState::scroll_to_clipboard_history},
                 Case{"Update", &SettingsState::scroll_to_update}}) {
    SettingsFixture fx;
    fx.show_view([](View& v) { v.status.update = update::state::Working{"Fetching"}; });
    // The page is drawn inside a scroll area of its own, so there is something to scroll and a
    // header brought to the top lands at y 0.
    auto draw = [&] {
      fx.rec.frame([&](Ui& ui) {
        ui.scroll_area("page", 680, [&](Ui& in) { settings_page(in, *fx.core, fx.st, fx.services, fx.now_ms); });
      });
    };
    draw();
    fx.st.*c.wanted = true;
    // The first draw sees the request and learns where the header is; the second draws the page at
    // the new position.
    draw();
    draw();
    // The request has to be used up. Left set, it would pull the page back to this header whenever
    // the user scrolled away.
    EXPECT_FALSE(fx.st.*c.wanted) << c.title;
    const ItemRecord* head = nullptr;
    // The title may also appear as plain text, so only a button counts, which is what a section
    // header is recorded as.
    for (const auto& it : fx.rec.items())
      if (it.kind == ItemKind::Button && it.text == c.title) head = &it;
    ASSERT_NE(head, nullptr) << c.title;
    EXPECT_EQ(head->rect.min.y, 0.f) << c.title;
  }
}

}  // namespace
}  // namespace sk::ui
