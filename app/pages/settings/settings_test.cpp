/*
 * Draws the Settings page and its parts into a recorder frame by frame, feeds it pointer, key and
 * text input, and checks what was drawn and which requests left. A test usually puts a config or
 * view in place, draws a frame, queues input and draws again, because a queued click or key acts
 * in the frame that follows it. Reading the sent requests also empties them, so a later read holds
 * just what was sent since. A settings request carries both the base it was made from and the
 * resulting config, so comparing the two shows that one field changed and nothing else did.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "app/pages/settings/settings_sections.h"
#include "app/pages/settings/settings_test.h"
#include "app/ui/theme.h"

namespace sk::ui {
namespace {

using testing::SettingsFixture;
using testing::with;
using settings::SliderSetting;

// Gives the titles in the order they were drawn, so a comparison checks order as well as presence.
// Headers are recorded as buttons, and the list is just a filter that keeps other buttons out: its
// own order has no effect, but a new section's title must be added here or the tests will not see
// that section. A title drawn twice comes out twice.
std::vector<std::string> section_titles(const Recorder& rec) {
  static const std::vector<std::string> all = {
      "Blocked computers",  "Forgotten computers", "Adding a computer",          "Keyboard",  "Pointer",
      "Hotkeys",            "Clipboard",           "Clipboard history",          "Connection history",
      "Screen sharing",     "Screens from other computers", "Network",          "Internet connection",
      "Port forwards",      "Update",              "Application",                "Labs",      "Help"};
  std::vector<std::string> out;
  for (const auto& it : rec.items())
    if (it.kind == ItemKind::Button && std::find(all.begin(), all.end(), it.text) != all.end()) out.push_back(it.text);
  return out;
}

TEST(SettingsPage, ColumnIsAtMost660WideAndCentred) {
  // At 800 points the spare 140 is split, giving a left edge of 70. At 661 half the spare point
  // would be 0.5, yet 0 is expected, so the column starts on a whole point. Below 660 the column
  // takes the whole width.
  struct Case {
    float width, left, column;
  } cases[] = {{800, 70, 660}, {661, 0, 660}, {660, 0, 660}, {500, 0, 500}};
  for (auto c : cases) {
    SettingsFixture fx({c.width, 680});
    fx.frame();
    const ItemRecord* head = fx.rec.find("Adding a computer");
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->rect.min.x, c.left) << c.width;
    EXPECT_EQ(head->rect.width(), c.column) << c.width;
  }
}

// Draws the page twice: first with the fixture's own settings, where six conditional sections are
// absent, then with a reason given for each of the six.
TEST(SettingsPage, SectionsFollowTheirConditions) {
  SettingsFixture fx;
  fx.frame();
  EXPECT_EQ(section_titles(fx.rec),
            (std::vector<std::string>{"Adding a computer", "Keyboard", "Pointer", "Hotkeys", "Clipboard",
                                      "Clipboard history", "Connection history", "Screen sharing", "Network",
                                      "Application", "Labs", "Help"}));
  // Adding a computer follows the Account card by 16 points of space.
  EXPECT_TRUE(fx.rec.has("ACCOUNT"));
  EXPECT_TRUE(fx.rec.has("THIS COMPUTER"));

  Config c = fx.view().config;
  // One forward is enough to bring up both "Internet connection" and "Port forwards" while the
  // labs switch is off; the "Shown anyway" line checked below explains why they are there.
  c.forwards.push_back({8080, "peer", "localhost", 80, true});
  c.forgotten["gone-computer-id"] = 5;
  fx.show(c);
  fx.show_view([](View& v) {
    v.blocked = {"blocked-id-1234567890"};
    v.status.screen_decode = capture::Ready{};
    v.status.update = update::state::Working{"fetching"};
  });
  fx.frame();
  EXPECT_EQ(section_titles(fx.rec),
            (std::vector<std::string>{"Blocked computers", "Forgotten computers", "Adding a computer", "Keyboard",
                                      "Pointer", "Hotkeys", "Clipboard", "Clipboard history", "Connection history",
                                      "Screen sharing", "Screens from other computers", "Network",
                                      "Internet connection", "Port forwards", "Update", "Application", "Labs",
                                      "Help"}));
  EXPECT_TRUE(fx.rec.has("Shown anyway: one of them is in use on this computer"));
  // Showing extra sections is a matter of drawing alone and must not send an edit.
  EXPECT_TRUE(fx.sent().empty());
}

TEST(SettingsPage, LabsSwitchShowsItsSectionsFromTheNextFrame) {
  SettingsFixture fx;
  fx.frame();
  ASSERT_TRUE(fx.rec.click("Show features in Labs"));
  fx.frame();
  auto sets = fx.sent_of<ipc::req::SetConfig>();
  ASSERT_EQ(sets.size(), 1u);
  // The expected config is built from the request's own base, so a second field changed by
  // accident would fail here too.
  EXPECT_EQ(*sets[0].config, with(*sets[0].base, [](Config& c) { c.labs = true; }));
  // The frame that handles the click still draws from the settings it began with. The edit leaves
  // in that frame, and the two sections appear in the next one.
  EXPECT_FALSE(fx.rec.has("Internet connection"));
  fx.frame();
  EXPECT_TRUE(fx.rec.has("Internet connection"));
  EXPECT_TRUE(fx.rec.has("Port forwards"));
  // With labs switched on the sections need no excuse, so the line about one being in use must be
  // absent.
  EXPECT_FALSE(fx.rec.has("Shown anyway: one of them is in use on this computer"));
}

TEST(SettingsPage, KeyboardCollapsesASectionWhichStaysCollapsedWhileHidden) {
  SettingsFixture fx;
  fx.show_view([](View& v) { v.blocked = {"blocked-id-1234567890"}; });
  fx.frame();
  ASSERT_TRUE(fx.rec.has("Unblock"));
  // Tab walks to the first focusable item: the name field, then the header.
  std::uint32_t header = fx.rec.find("Blocked computers")->id;
  // The bound ends the walk if the header cannot be reached with Tab; the assertion after the loop
  // then reports it instead of the test hanging.
  for (int i = 0; i < 20 && fx.rec.context().focused() != header; ++i) {
    fx.rec.key(Key::Tab);
    fx.frame();
  }
  ASSERT_EQ(fx.rec.context().focused(), header);
  fx.rec.key(Key::Space);
  fx.frame();
  // The body is looked for after a second has passed on the recorder's clock, not in the very
  // frame of the key press.
  fx.rec.advance(1);
  fx.frame();
  EXPECT_FALSE(fx.rec.has("Unblock"));
  // Emptying the list takes the whole section away, header included. Whether it is open is kept in
  // the page's state under the section's title, so it has to come back collapsed when the list
  // fills again.
  fx.show_view([](View& v) { v.blocked.clear(); });
  fx.frame();
  EXPECT_FALSE(fx.rec.has("Blocked computers"));
  fx.show_view([](View& v) { v.blocked = {"blocked-id-1234567890"}; });
  fx.frame();
  EXPECT_TRUE(fx.rec.has("Blocked computers"));
  EXPECT_FALSE(fx.rec.has("Unblock"));
  EXPECT_TRUE(fx.sent().empty());
}

// Both edits are made with no frame between them. The first must already be in the handle's view
// when the second is built, or the second request would carry the old value and undo the first. A
// slider that handles several key presses in one frame relies on this.
TEST(SettingsEdit, SecondEditOfAFrameBuildsOnTheFirst) {
  SettingsFixture fx;
  settings::send_settings_edit(*fx.core, [](Config& c) { c.hide_cursor = false; });
  settings::send_settings_edit(*fx.core, [](Config& c) { c.nudge = false; });
  auto sets = fx.sent_of<ipc::req::SetConfig>();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_FALSE(sets[1].base->hide_cursor);
  EXPECT_EQ(*sets[1].config, with(*sets[1].base, [](Config& c) { c.nudge = false; }));
  EXPECT_FALSE(fx.view().config.nudge);
  EXPECT_TRUE(fx.core->refresh_wanted.load());
}

// Drags a slider from its value's place to another number's place.
void drag(SettingsFixture& fx, std::string_view label, double from_t, double to_t, int held_frames,
          std::vector<ipc::Request>* during) {
  const ItemRecord* s = fx.rec.find(label, ItemKind::Slider);
  ASSERT_NE(s, nullptr);
  // The rectangle is copied because the frames drawn below record the items afresh, and the
  // pointer to the old record should not be used after them.
  Rect r = s->rect;
  // The track is inset by 6 points at both ends, as in slider_row. With a slider 212 points wide
  // the track is 200, so 0.5 lands 106 points from the left edge.
  auto at = [&](double t) { return Vec2{float(r.min.x + 6 + t * (r.width() - 12)), r.center().y}; };
  Input& in = fx.rec.input();
  in.pointer = at(from_t);
  in.primary_pressed = in.primary_down = true;
  fx.frame();
  for (int i = 0; i < held_frames; ++i) {
    // Counting from i + 1 puts the last held frame exactly on the target, so the release happens
    // there without a further move. With no held frames the release would happen at the starting
    // place.
    in.pointer = at(from_t + (to_t - from_t) * (i + 1) / held_frames);
    in.primary_down = true;
    fx.frame();
  }
  // Taking the requests here separates those sent while the button was down from the one sent at
  // the release, which the caller reads afterwards. A caller that passes null for `during` drops
  // the first group unchecked.
  auto mid = fx.sent();
  if (during) *during = std::move(mid);
  // The button goes up in the same frame that reports the release. The slider commits in that
  // frame, while it is still the active item; the held frames before it move the shown number and
  // discard what they would have sent.
  in.primary_down = false;
  in.primary_released = true;
  fx.frame();
}

TEST(SettingsSlider, DragSendsOneEditAtTheRelease) {
  SettingsFixture fx;
  fx.frame();
  // Turns a speed into its place on the linear track from 0.25 to 3: 1.0 is at about 0.273 and 1.5
  // at about 0.455.
  auto t = [](double v) { return (v - 0.25) / 2.75; };
  std::vector<ipc::Request> during;
  drag(fx, "Pointer speed", t(1.0), t(1.5), 5, &during);
  EXPECT_TRUE(during.empty());
  auto sets = fx.sent_of<ipc::req::SetConfig>();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].base->pointer_speed, 1.0);
  EXPECT_EQ(*sets[0].config, with(*sets[0].base, [](Config& c) { c.pointer_speed = 1.5; }));
  fx.frame();
  // The slider's record carries its value with the unit as hover text, which lets a test read the
  // shown number without looking for the field.
  EXPECT_EQ(fx.rec.find("Pointer speed", ItemKind::Slider)->hover_text, "1.5\u00D7");
}

// Covers the correction slider_row makes when a stored number is off its step or out of range. For
// 0.55 the percent comes out as 55.00000000000001 and is corrected to 55, but storing that gives
// 0.55 again, so the config is unchanged and nothing leaves. 120 ms lies 2.4 steps of 50 up and
// becomes 100. A NaN takes the default. A clipboard limit above 512 counts as no limit and is left
// alone, while 0 is raised to 1.
TEST(SettingsSlider, StoredValuesAreCorrectedOnceAndOnlyWhenTheSettingChanges) {
  struct Case {
    std::function<void(Config&)> stored;
    std::optional<std::function<void(Config&)>> sent;
  } cases[] = {
      {[](Config& c) { c.dim_inactive = 0.55; }, std::nullopt},
      {[](Config& c) { c.pointer_speed = 5; }, [](Config& c) { c.pointer_speed = 3; }},
      {[](Config& c) { c.switch_delay_ms = 120; }, [](Config& c) { c.switch_delay_ms = 100; }},
      {[](Config& c) { c.pointer_speed = std::nan(""); }, [](Config& c) { c.pointer_speed = 1; }},
      {[](Config& c) { c.dead_corners = 1, c.dead_corner_px = 9; }, [](Config& c) { c.dead_corner_px = 8; }},
      {[](Config& c) { c.max_clipboard_mb = 17592186044416; }, std::nullopt},
      {[](Config& c) { c.max_clipboard_mb = 0; }, [](Config& c) { c.max_clipboard_mb = 1; }},
  };
  for (auto& c : cases) {
    SettingsFixture fx;
    Config stored = with(fx.view().config, c.stored);
    fx.show(stored);
    // Many frames are drawn to show that the correction does not repeat. The settings are read
    // again from the handle in every frame, so once the first correction is in the view the stored
    // and corrected numbers agree and no further edit is offered.
    for (int i = 0; i < 100; ++i) {
      fx.rec.frame([&](Ui& ui) {
        auto v = core::latest_view(*fx.core);
        Config copy = clone_config(v->config);
        for (auto s : {SliderSetting::PointerSpeed, SliderSetting::SwitchDelay, SliderSetting::CornerSize,
                       SliderSetting::DimInactive, SliderSetting::MaxClipboard})
          settings::slider_row(ui, "slider", s, copy, *fx.core);
      });
    }
    auto sets = fx.sent_of<ipc::req::SetConfig>();
    if (!c.sent) {
      EXPECT_TRUE(sets.empty());
      continue;
    }
    ASSERT_EQ(sets.size(), 1u);
    // The comparison starts from the whole stored config, so it also proves that the four other
    // sliders drawn alongside left their own fields as they were.
    EXPECT_EQ(*sets[0].config, with(stored, *c.sent));
  }
}

TEST(SettingsSlider, NumbersLandOnStepsAndConvertBack) {
  EXPECT_EQ(settings::slider_correct(SliderSetting::CornerSize, 10), 12);  // halves away from zero
  // Clamping comes first: 201 becomes 200, which is 48 steps of 4 above 8 and therefore stays put.
  EXPECT_EQ(settings::slider_correct(SliderSetting::CornerSize, 201), 200);
  EXPECT_EQ(settings::slider_correct(SliderSetting::PointerSpeed, 0.27), 0.25);
  // 1.12 is 17.4 steps of 0.05 above 0.25, so it goes to step 17. The sum is then rounded to the
  // step's two decimals, which is what lets an exact comparison with 1.1 hold.
  EXPECT_EQ(settings::slider_correct(SliderSetting::PointerSpeed, 1.12), 1.1);
  EXPECT_EQ(settings::slider_correct(SliderSetting::MaxClipboard, 0.2), 1);
  Config c;
  settings::slider_store(SliderSetting::DimInactive, 25, c);
  EXPECT_EQ(c.dim_inactive, 0.25);
  // A negative number is stored as 0. Converting it straight to the unsigned field would be
  // undefined behaviour in C++.
  settings::slider_store(SliderSetting::SwitchDelay, -3, c);
  EXPECT_EQ(c.switch_delay_ms, 0u);
  // Values are formatted with three decimals and then lose their trailing zeros and a bare point:
  // "1.500" becomes "1.5". For "300.000" the stripping stops at the point, so the zeros of 300
  // itself survive.
  EXPECT_EQ(settings::slider_value_text(SliderSetting::ScrollScaleY, 1.5), "1.5\u00D7");
  EXPECT_EQ(settings::slider_value_text(SliderSetting::EdgeResistance, 300), "300 px");
  EXPECT_EQ(settings::slider_value_text(SliderSetting::DimInactive, 25), "25 %");
}

TEST(SettingsSlider, LogarithmicSliderHasOneInTheMiddle) {
  SettingsFixture fx;
  fx.frame();
  // Its label, track and unit share one middle line.
  const ItemRecord* track = fx.rec.find("Scroll speed", ItemKind::Slider);
  const ItemRecord* unit = nullptr;
  // Other sliders use the same unit, so the text alone does not identify it. The first one whose
  // height range overlaps this track is taken.
  for (const auto& it : fx.rec.items())
    if (!unit && it.text == "\u00D7" && it.rect.min.y < track->rect.max.y && it.rect.max.y > track->rect.min.y) unit = &it;
  ASSERT_TRUE(unit);
  EXPECT_FLOAT_EQ(unit->rect.center().y, track->rect.center().y);
  // The range 0.1 to 10 is spread logarithmically, so the place t stands for 0.1 * 100^t. The
  // middle gives 1, the starting value, and three quarters gives about 3.162, the square root of
  // 10. The tolerance below leaves room for settling on a short decimal within the point under the
  // pointer.
  drag(fx, "Scroll speed", 0.5, 0.75, 1, nullptr);
  auto sets = fx.sent_of<ipc::req::SetConfig>();
  ASSERT_EQ(sets.size(), 1u);
  double v = sets[0].config->scroll_scale_y;
  EXPECT_NEAR(v, std::sqrt(10.0), 0.05);
  // Settled on a short decimal, not on the raw float under the pointer.
  EXPECT_EQ(v, std::round(v * 100) / 100);
}

// Keys that arrive in one frame are applied in order, each starting from the number the one before
// it left. Two Lefts from 1 therefore send 0.95 and 0.9 as separate edits. Edge resistance starts
// at 0, so its Left changes nothing and sends nothing, and just the Right is seen. Scroll speed
// has no step: from 1 the place moves from 0.5 to 0.51, which is about 1.047, and 1.05 is the
// shortest decimal within half a hundredth of the track either way.
TEST(SettingsSlider, LeftAndRightStepTheFocusedSliderAndEachPressIsSent) {
  struct Case {
    std::string label;
    std::vector<std::vector<Key>> frames;  // the keys of each frame
    std::vector<std::function<void(Config&)>> sent;
  } cases[] = {
      {"Pointer speed", {{Key::Right}}, {[](Config& c) { c.pointer_speed = 1.05; }}},
      {"Pointer speed",
       {{Key::Left, Key::Left}, {Key::Right}},
       {[](Config& c) { c.pointer_speed = 0.95; }, [](Config& c) { c.pointer_speed = 0.9; },
        [](Config& c) { c.pointer_speed = 0.95; }}},
      {"Edge resistance", {{Key::Left}, {Key::Right}}, {[](Config& c) { c.edge_resistance = 10; }}},
      {"Wait at the edge", {{Key::Right}}, {[](Config& c) { c.switch_delay_ms = 50; }}},
      {"Dim the screens here", {{Key::Right}}, {[](Config& c) { c.dim_inactive = 0.05; }}},
      // Without a step: a hundredth of the track, on the shortest decimal there.
      {"Scroll speed",
       {{Key::Right}, {Key::Right}, {Key::Left, Key::Left, Key::Left}},
       {[](Config& c) { c.scroll_scale_y = 1.05; }, [](Config& c) { c.scroll_scale_y = 1.1; },
        [](Config& c) { c.scroll_scale_y = 1.05; }, [](Config& c) { c.scroll_scale_y = 1; },
        [](Config& c) { c.scroll_scale_y = 0.95; }}},
  };
  for (const Case& c : cases) {
    SettingsFixture fx;
    fx.frame();
    // Keys go nowhere while the slider has no focus.
    fx.rec.key(Key::Right);
    fx.frame();
    EXPECT_TRUE(fx.sent().empty()) << c.label;
    // This click is there to give the slider the keyboard. It must leave the value where it was,
    // which the checks before the first key press confirm.
    ASSERT_TRUE(fx.rec.click(c.label)) << c.label;
    fx.frame();
    ASSERT_TRUE(fx.rec.find(c.label, ItemKind::Slider)) << c.label;
    EXPECT_EQ(fx.rec.context().focused(), fx.rec.find(c.label, ItemKind::Slider)->id) << c.label;
    EXPECT_TRUE(fx.sent().empty()) << c.label;
    std::vector<ipc::req::SetConfig> sets;
    for (const auto& keys : c.frames) {
      for (Key k : keys) fx.rec.key(k);
      fx.frame();
      for (auto& s : fx.sent_of<ipc::req::SetConfig>()) sets.push_back(std::move(s));
    }
    ASSERT_EQ(sets.size(), c.sent.size()) << c.label;
    for (std::size_t i = 0; i < sets.size(); ++i) {
      EXPECT_EQ(*sets[i].config, with(*sets[i].base, c.sent[i])) << c.label << " press " << i;
      // Within a case, each request must start from exactly what the previous one produced.
      // Otherwise a quick second press would be computed from a stale config and lose the first.
      if (i > 0) {
        EXPECT_EQ(*sets[i].base, *sets[i - 1].config) << c.label << " press " << i;
      }
    }
  }
}

// Calls the step function directly at the ends of the ranges. From 9.9 a hundredth of the track
// would overshoot, so the place is clamped to the end and gives 10. From 198 the next step would
// be 202 and is clamped to 200. The clipboard limit is logarithmic on the track but has a step of
// 1, so a key moves it from 64 to 63 rather than by a share of the track.
TEST(SettingsSlider, KeyStepsStayInTheRange) {
  struct Case {
    SliderSetting s;
    double from;
    int direction;
    double to;
  } cases[] = {
      {SliderSetting::ScrollScaleY, 10, 1, 10},     {SliderSetting::ScrollScaleY, 0.1, -1, 0.1},
      {SliderSetting::ScrollScaleX, 9.9, 1, 10},    {SliderSetting::MaxClipboard, 512, 1, 512},
      {SliderSetting::MaxClipboard, 64, -1, 63},    {SliderSetting::CornerSize, 8, -1, 8},
      {SliderSetting::CornerSize, 198, 1, 200},
  };
  for (const Case& c : cases)
    EXPECT_EQ(settings::slider_key_step(c.s, c.from, c.direction), c.to) << int(c.s) << " from " << c.from;
}

// The field right of a slider, on its line.
const ItemRecord* value_field(const Recorder& rec, std::string_view label) {
  // The field is found by its place: it starts at or beyond the slider's right edge and has
  // exactly the same middle height, which holds because both are laid out in one row with the same
  // height. The result is null when the slider or its field is not drawn, and a result should be
  // looked up again after another frame.
  const ItemRecord* s = rec.find(label, ItemKind::Slider);
  if (!s) return nullptr;
  for (const auto& it : rec.items())
    if (it.kind == ItemKind::Field && it.rect.min.x >= s->rect.max.x && it.rect.center().y == s->rect.center().y)
      return &it;
  return nullptr;
}

TEST(SettingsSlider, ValueFieldDraggedSidewaysSendsOnceAtTheRelease) {
  SettingsFixture fx;
  fx.frame();
  const ItemRecord* field = value_field(fx.rec, "Pointer speed");
  ASSERT_TRUE(field);
  EXPECT_EQ(field->text, "1");
  float inner = fx.rec.find("Pointer speed", ItemKind::Slider)->rect.width() - 12;
  Vec2 from = field->rect.center();
  Input& in = fx.rec.input();
  in.pointer = from;
  in.primary_pressed = in.primary_down = true;
  fx.frame();
  std::vector<std::string> shown;
  // The first move stays under the 3 points that turn a press into a drag, so the number holds
  // still. From 10 points on, the whole distance since the press counts, including those first
  // points.
  for (float dx : {1.f, 10.f, 25.f, 40.f}) {
    in.pointer = from + Vec2{dx, 0};
    in.primary_down = true;
    fx.frame();
    shown.push_back(fx.rec.find("Pointer speed", ItemKind::Slider)->hover_text);
  }
  EXPECT_TRUE(fx.sent().empty()) << "nothing leaves while the drag goes on";
  EXPECT_EQ(fx.view().config.pointer_speed, 1.0);
  EXPECT_EQ(shown.front(), "1\u00D7") << "a point is not yet a drag";
  // The drag adds 40 / inner to the place on the track, and the track spans 2.75. With an inner
  // width of 220 that would be 1 + 0.5 = 1.5, before the number is put on its step.
  double expected = settings::slider_correct(SliderSetting::PointerSpeed, 1.0 + 40 / double(inner) * 2.75);
  // Makes sure that 40 points are worth at least one step here; without this, a drag that did
  // nothing would satisfy the checks that follow.
  ASSERT_GT(expected, 1.0);
  EXPECT_EQ(shown.back(), settings::slider_value_text(SliderSetting::PointerSpeed, expected));
  in.primary_down = false;
  in.primary_released = true;
  fx.frame();
  auto sets = fx.sent_of<ipc::req::SetConfig>();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(*sets[0].config, with(*sets[0].base, [&](Config& c) { c.pointer_speed = expected; }));
  fx.frame();
  field = value_field(fx.rec, "Pointer speed");
  ASSERT_TRUE(field);
  EXPECT_FALSE(field->selected) << "a drag leaves the field without the keyboard";
  // Leaving a field normally commits the text being edited. The press had given the field the
  // keyboard and the drag threw its text away, so leaving must not send the older number over the
  // dragged one.
  fx.click_away();
  EXPECT_TRUE(fx.sent().empty()) << "the text the press put in the field is not sent again";

  // Far to the left stops at the range's start.
  fx.frame();
  from = value_field(fx.rec, "Pointer speed")->rect.center();
  fx.rec.press(from);
  fx.frame();
  // Two track widths to the left puts the place far below 0, and it is clamped there, giving the
  // lowest speed.
  fx.rec.move(from - Vec2{2 * inner, 0});
  fx.frame();
  fx.rec.release();
  fx.frame();
  sets = fx.sent_of<ipc::req::SetConfig>();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].config->pointer_speed, 0.25);

  // A press without a drag is the field's: it takes the keyboard for typing.
  fx.frame();
  from = value_field(fx.rec, "Pointer speed")->rect.center();
  fx.rec.press(from);
  fx.frame();
  // Two points is still short of the 3 a drag needs, so the press stays with the text field.
  fx.rec.move(from + Vec2{2, 0});
  fx.frame();
  fx.rec.release();
  fx.frame();
  EXPECT_TRUE(fx.sent().empty());
  field = value_field(fx.rec, "Pointer speed");
  ASSERT_TRUE(field);
  EXPECT_TRUE(field->selected);
  EXPECT_EQ(field->text, "0.25");
  // The added characters make the text "0.25e1". The field is read with strtod, which accepts an
  // exponent, so leaving it yields 2.5, a value already on a step.
  ASSERT_TRUE(fx.rec.type("0.25", "e1"));
  fx.frame();
  fx.click_away();
  sets = fx.sent_of<ipc::req::SetConfig>();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].config->pointer_speed, 2.5);
}

TEST(PointerSection, CornersSetTheirBitAloneAndShowTheSizeRow) {
  SettingsFixture fx;
  fx.frame();
  EXPECT_FALSE(fx.rec.find("Corner size", ItemKind::Slider));
  fx.rec.click("Bottom right");
  fx.frame();
  // Clicking a corner from a setting of none must set exactly one bit, 8 for the bottom right.
  EXPECT_EQ(fx.sent_of<ipc::req::SetConfig>().at(0).config->dead_corners, 8);
  fx.frame();
  EXPECT_TRUE(fx.rec.find("Corner size", ItemKind::Slider));

  // 0xF5 has the top left bit set along with bits above the four corners. Clearing that corner
  // gives 0xF4, so the remaining bits must pass through untouched.
  fx.show(with(fx.view().config, [](Config& c) { c.dead_corners = 0xF5; }));
  fx.frame();
  fx.rec.click("Top left");
  fx.frame();
  EXPECT_EQ(fx.sent_of<ipc::req::SetConfig>().at(0).config->dead_corners, 0xF4);
}

TEST(ThisComputer, NameIsTrimmedAndSentHalfASecondAfterTyping) {
  SettingsFixture fx;
  fx.show(with(fx.view().config, [](Config& c) { c.device_name = "Desk"; }));
  fx.frame();
  ASSERT_TRUE(fx.rec.type("Desk", "  "));
  fx.frame();
  settings_tick(fx.st, *fx.core, fx.rec.context().time() + 1);
  EXPECT_TRUE(fx.sent().empty());  // "Desk  " trims to the current name

  // The text and the time of the last edit are written straight into the state, which lets the
  // wait be tested to the tenth of a second without typing. At 0.4 seconds nothing leaves; at 0.5
  // the edit does, so the limit itself counts as reached.
  fx.st.name.text = "  Office  ";
  fx.st.name.last_edit = fx.rec.context().time();
  settings_tick(fx.st, *fx.core, *fx.st.name.last_edit + 0.4);
  EXPECT_TRUE(fx.sent().empty());
  settings_tick(fx.st, *fx.core, *fx.st.name.last_edit + 0.5);
  auto sets = fx.sent_of<ipc::req::SetConfig>();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].config->device_name, "Office");
  // What goes out is trimmed but the field keeps its spaces, so text is not pulled from under
  // someone who is still typing.
  EXPECT_EQ(fx.st.name.text, "  Office  ");
  // A name arriving from elsewhere is taken while nobody types.
  fx.show(with(fx.view().config, [](Config& c) { c.device_name = "Study"; }));
  fx.frame();
  EXPECT_EQ(fx.st.name.text, "Study");
}

TEST(ThisComputer, NameStopsAt64Characters) {
  SettingsFixture fx;
  fx.frame();
  fx.rec.type(fx.view().config.device_name, std::string(100, 'x'));
  fx.frame();
  // size() counts bytes, which equals characters here because the typed letter takes one byte.
  EXPECT_LE(fx.st.name.text.size(), 64u);
}

TEST(AccountCard, EachStateDrawsItsLinesAndButtons) {
  SettingsFixture fx;
  fx.show_view([](View& v) {
    v.account.state = AccountState::SignedIn;
    v.account.who = "ann@example.com";
    v.account.devices = 1;
    // The expected "3 minutes ago" depends on the fixture's clock standing at 1'800'000'000'000
    // ms; changing that clock means changing this number too.
    v.account.synced_ms = 1'800'000'000'000 - 3 * 60'000;
  });
  fx.frame();
  EXPECT_TRUE(fx.rec.has("1 computer on this account"));
  EXPECT_TRUE(fx.rec.has("synced 3 minutes ago"));
  fx.rec.click("Sync now");
  fx.frame();
  EXPECT_EQ(fx.sent_of<ipc::req::SyncAccountNow>().size(), 1u);
  fx.show_view([](View& v) { v.account.synced_ms.reset(); });
  fx.frame();
  EXPECT_TRUE(fx.rec.has("not synced yet"));
  // The computer count goes away together with the sync time, even though the view still says
  // there is one device.
  EXPECT_TRUE(fx.rec.find_all("on this account").empty());

  fx.show_view([](View& v) {
    v.account.state = AccountState::SignedOut;
    v.account.error = "the browser never came back";
  });
  fx.frame();
  // The error arrives with a small first letter and is shown as a sentence with a capital.
  const ItemRecord* err = fx.rec.find("The browser never came back");
  ASSERT_NE(err, nullptr);
  fx.rec.click("Sign in with Google");
  fx.frame();
  EXPECT_EQ(fx.sent_of<ipc::req::SignIn>().size(), 1u);

  fx.show_view([](View& v) {
    v.account.state = AccountState::Unconfigured;
    v.account.missing = {"SK_CLIENT_ID", "SK_ACCOUNT_URL"};
  });
  fx.frame();
  EXPECT_TRUE(fx.rec.has("Set SK_CLIENT_ID, SK_ACCOUNT_URL and build again. docs/account-sync.md has the steps."));
}

TEST(BlockedAndForgotten, RowsSendTheirRequests) {
  SettingsFixture fx({420, 680});
  Config c = fx.view().config;
  // The times rise with the index, so computer-8 was forgotten last and is listed first. Eight
  // rows are shown at once and the ninth, computer-0, waits behind "1 more".
  for (int i = 0; i < 9; ++i) c.forgotten["computer-" + std::to_string(i)] = 1000 + std::uint64_t(i);
  fx.show(c);
  fx.show_view([](View& v) { v.blocked = {"0123456789abcdef", "ffff"}; });
  fx.frame();
  EXPECT_TRUE(fx.rec.has("0123456789"));
  EXPECT_TRUE(fx.rec.has("1 more"));
  // The buttons share one text, so a click by name could not choose among them. Their records are
  // collected in drawing order and the wanted one is clicked by id. The pointers belong to the
  // frame just drawn, so the list is made again after the next.
  auto undo_buttons = [&] {
    std::vector<const ItemRecord*> out;
    for (const auto& it : fx.rec.items())
      if (it.text == "Undo") out.push_back(&it);
    return out;
  };
  EXPECT_EQ(undo_buttons().size(), 8u);
  fx.rec.click("Unblock");
  fx.frame();
  auto unblock = fx.sent_of<ipc::req::Unblock>();
  ASSERT_EQ(unblock.size(), 1u);
  // The row shows the first ten characters of the id, but the request has to carry the whole of
  // it.
  EXPECT_EQ(unblock[0].value, "0123456789abcdef");
  fx.rec.click("1 more");
  fx.frame();
  auto undos = undo_buttons();
  ASSERT_EQ(undos.size(), 9u);
  fx.rec.context().queue_click(undos.back()->id);
  fx.frame();
  auto sent = fx.sent_of<ipc::req::UndoForgetting>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value, "computer-0");  // the oldest, shown last
}

TEST(SettingsCard, LightThemeColours) {
  theme::set_light(true);
  SettingsFixture fx;
  fx.frame();
  const ItemRecord* caption = fx.rec.find("THIS COMPUTER");
  ASSERT_NE(caption, nullptr);
  bool white_card = false;
  for (const auto& s : fx.rec.shapes())
    if (s.kind == Shape::FillRect && s.color == Color{255, 255, 255, 255} && s.radius == 8 &&
        s.rect.min.y > caption->rect.max.y)
      white_card = true;
  EXPECT_TRUE(white_card);
  // The theme is set apart from the fixture and outlives it, so it is put back for the tests that
  // run afterwards.
  theme::set_light(false);
}

TEST(SettingsCard, FillBorderCornersAndTheBodyInsideMarginAndBorder) {
  struct Case {
    bool light;
    Color fill, border;
  } cases[] = {{true, {255, 255, 255, 255}, {217, 221, 230, 255}}, {false, {27, 31, 39, 255}, {39, 44, 54, 255}}};
  for (const Case& c : cases) {
    theme::set_light(c.light);
    // The empty body checks that a card with nothing in it still keeps its margins and border: 34
    // points high, with a body height of 0.
    for (bool empty : {false, true}) {
      Recorder rec({600, 400});
      rec.frame([&](Ui& ui) {
        settings_card(ui, [&](Ui& b) {
          if (!empty) b.label("inside");
        });
      });
      const Shape* fill = nullptr;
      const Shape* border = nullptr;
      for (const auto& s : rec.shapes()) {
        if (s.kind == Shape::FillRect && s.color == c.fill && !fill) fill = &s;
        if (s.kind == Shape::StrokeRect && s.color == c.border && !border) border = &s;
      }
      ASSERT_NE(fill, nullptr) << c.light;
      ASSERT_NE(border, nullptr) << c.light;
      EXPECT_EQ(fill->radius, 8);
      EXPECT_EQ(border->radius, 8);
      EXPECT_EQ(border->width, 1);
      const ItemRecord* inside = rec.find("inside");
      float body_h = inside ? inside->rect.height() : 0;
      // 16 points of margin and the 1-point border on each side of the body.
      EXPECT_EQ(fill->rect.height(), body_h + 34) << c.light << empty;
      EXPECT_EQ(fill->rect.width(), 600);
      if (inside) {
        EXPECT_EQ(inside->rect.min, (fill->rect.min + Vec2{17, 17}));
      }
    }
  }
  theme::set_light(false);
}

TEST(SettingsCard, SectionHeaderCapitalsAndTheArrowAfterTheTitle) {
  Recorder rec({600, 400});
  SettingsState st;
  rec.frame([&](Ui& ui) { collapsible_section(ui, st, "Port forwards", [](Ui& b) { b.label("body"); }); });
  const ItemRecord* head = rec.find("Port forwards");
  ASSERT_NE(head, nullptr);
  const Shape* caption = nullptr;
  const Shape* arrow = nullptr;
  for (const auto& s : rec.shapes()) {
    if (s.kind == Shape::Text && s.text == "PORT FORWARDS") caption = &s;
    // "closed" describes the outline of the arrow, whose ends are joined, and not the section,
    // which is open here and draws its body.
    if (s.kind == Shape::Line && s.text == "closed" && !arrow) arrow = &s;
  }
  ASSERT_NE(caption, nullptr);
  ASSERT_NE(arrow, nullptr);
  EXPECT_EQ(caption->width, 10.5f);
  EXPECT_EQ(caption->rect.min.x, head->rect.min.x + 2);
  // The 10-point square: 2 points and the item spacing after the caption.
  float square = caption->rect.max.x + rec.style.item_spacing.x + 2;
  float mid_x = 0;
  for (Vec2 pt : arrow->points) mid_x += pt.x / float(arrow->points.size());
  EXPECT_GT(mid_x, square);
  EXPECT_LT(mid_x, square + 10);
  // The card starts 4 points (and the spacing of one item) under the header.
  const ItemRecord* body = rec.find("body");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->rect.min.y, head->rect.max.y + rec.style.item_spacing.y + 4 + 17);

  // The header's own pieces: the square handed back is the arrow's, 10 by 10.
  Rect arrow_square;
  Recorder pieces({600, 400});
  pieces.frame([&](Ui& ui) { ui.horizontal([&](Ui& row) { settings_section_header(row, "Port forwards", arrow_square); }); });
  const ItemRecord* title = pieces.find("PORT FORWARDS");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(arrow_square.size(), (Vec2{10, 10}));
  EXPECT_EQ(arrow_square.min.x, title->rect.max.x + 2 + pieces.style.item_spacing.x);

  // A press on the arrow closes the section and another opens it: the square
  // itself takes no click from the header.
  auto press_on = [&](Vec2 at) {
    // Every draw uses the same state object and recorder, so the section remembers being closed
    // from one press to the next. Hovering, pressing and releasing get a frame each, as they would
    // with a real pointer, and a second passes before the result is read.
    auto draw = [&] { rec.frame([&](Ui& ui) { collapsible_section(ui, st, "Port forwards", [](Ui& b) { b.label("body"); }); }); };
    rec.input().pointer = at;
    draw();
    rec.press(at);
    draw();
    rec.release();
    draw();
    rec.advance(1);
    draw();
  };
  // The horizontal place comes from the header drawn alone in the second recorder, which has the
  // same width; the vertical place is taken from the header that will actually be pressed.
  const Vec2 on_arrow{arrow_square.center().x, head->rect.center().y};
  press_on(on_arrow);
  EXPECT_FALSE(st.sections["Port forwards"].open);
  EXPECT_FALSE(rec.has("body"));
  press_on(on_arrow);
  EXPECT_TRUE(st.sections["Port forwards"].open);
  EXPECT_TRUE(rec.has("body"));
}

}  // namespace
}  // namespace sk::ui

namespace sk::ui {
namespace {

TEST(HotkeysSection, ChoosingThenRecordingSavesTheChordOnce) {
  testing::SettingsFixture fx;
  Chord k{false, true, true, false, sk::Key::KeyK};
  Config c = fx.view().config;
  // The same chord stands first and last in the list. The later entry wins, so the first is struck
  // through and marked "Replaced below".
  c.hotkeys = {{k, HotkeyAction::simple(HotkeyAction::Kind::lock)},
               {{false, true, true, false, sk::Key::F12}, HotkeyAction::simple(HotkeyAction::Kind::pause)},
               {k, HotkeyAction::simple(HotkeyAction::Kind::next)}};
  fx.show(c);
  fx.frame();
  EXPECT_TRUE(fx.rec.has("Replaced below"));
  EXPECT_TRUE(fx.rec.has("Built in"));
  // The action and the built-in mark are muted, like the struck chord, not in the fainter hint colour.
  for (const char* text : {"Built in", "Replaced below", "Send Ctrl+Alt+Del", "Lock the pointer where it is"}) {
    const ItemRecord* it = fx.rec.find(text);
    ASSERT_NE(it, nullptr) << text;
    EXPECT_EQ(it->color, theme::e(8)) << text;
  }
  {
    std::lock_guard lock(fx.core->recorded_mu);
    fx.core->recorded = Chord{};  // recorded before the choice: never used
  }
  ASSERT_TRUE(fx.rec.click("Home"));
  fx.frame();
  auto sent = fx.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ipc::req::StartRecording>(sent[0]));
  fx.frame();
  EXPECT_TRUE(fx.rec.has("Press the keys for \"Bring the pointer home\" now\u2026"));
  EXPECT_TRUE(fx.sent().empty());
  {
    std::lock_guard lock(fx.core->recorded_mu);
    fx.core->recorded = k;
  }
  fx.frame();
  sent = fx.sent();
  // The recorded chord is cleared before the settings go out, so a following frame cannot pick it
  // up and add the hotkey twice.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ipc::req::ClearRecorded>(sent[0]));
  auto& set = std::get<ipc::req::SetConfig>(sent[1]);
  // Both old entries with this chord are dropped and the new one is appended, so three hotkeys
  // become two and the unrelated pause entry keeps its place in front.
  ASSERT_EQ(set.config->hotkeys.size(), 2u);
  EXPECT_EQ(set.config->hotkeys[0].action.kind, HotkeyAction::Kind::pause);
  EXPECT_EQ(set.config->hotkeys[1], (Hotkey{k, HotkeyAction::simple(HotkeyAction::Kind::home)}));
  fx.frame();
  EXPECT_TRUE(fx.rec.has("Add a hotkey for\u2026"));
}

// "Add a hotkey for…" starts the row of choices rather than standing on a line of its own.
TEST(HotkeysSection, CaptionLeadsTheRowOfChoices) {
  testing::SettingsFixture fx;
  fx.frame();
  const ItemRecord *caption = fx.rec.find("Add a hotkey for\u2026"), *home = fx.rec.find("Home");
  ASSERT_TRUE(caption && home);
  EXPECT_LT(caption->rect.max.x, home->rect.min.x);
  // Together the two vertical checks say that the height ranges overlap, which means one row even
  // if the caption and the button differ in height.
  EXPECT_LT(caption->rect.min.y, home->rect.max.y);
  EXPECT_GT(caption->rect.max.y, home->rect.min.y);
}

TEST(HotkeysSection, CancelAndClosingStopTheRecording) {
  testing::SettingsFixture fx;
  fx.frame();
  fx.rec.click("Lock");
  fx.frame();
  fx.frame();
  ASSERT_TRUE(fx.rec.click("Cancel"));
  fx.frame();
  auto sent = fx.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ipc::req::CancelRecording>(sent[1]));
  fx.frame();
  fx.rec.click("Lock");
  fx.frame();
  // Clicking the header closes the section while it is still recording. That has to cancel as the
  // button does, since the Cancel button goes out of sight with the section.
  fx.rec.click("Hotkeys");
  fx.frame();
  sent = fx.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ipc::req::CancelRecording>(sent[1]));
  EXPECT_FALSE(fx.st.pending_hotkey_action);
}

// Ctrl+Alt+Esc (Shift or not) is the way home and no hotkey: recorded, it is not added,
// and the section says why until another action is chosen.
TEST(HotkeysSection, TheWayHomeIsNotAdded) {
  for (bool shift : {false, true}) {
    testing::SettingsFixture fx;
    fx.frame();
    ASSERT_TRUE(fx.rec.click("Lock"));
    fx.frame();
    (void)fx.sent();
    {
      std::lock_guard lock(fx.core->recorded_mu);
      fx.core->recorded = Chord{shift, true, true, false, sk::Key::Escape};
    }
    fx.frame();
    auto sent = fx.sent();
    // The single request clears the recorded chord. A settings edit would make it two, so the
    // count also proves that no hotkey was saved.
    ASSERT_EQ(sent.size(), 1u) << "shift " << shift;
    EXPECT_TRUE(std::holds_alternative<ipc::req::ClearRecorded>(sent[0]));
    fx.frame();
    EXPECT_FALSE(fx.st.pending_hotkey_action);
    EXPECT_TRUE(fx.rec.has("Add a hotkey for\u2026"));
    EXPECT_EQ(fx.rec.find_all("is Skerrivale's own way home").size(), 1u);
    EXPECT_TRUE(fx.view().config.hotkeys.empty());
    ASSERT_TRUE(fx.rec.click("Home"));
    fx.frame();
    // The click is handled in the first frame, and the explanation has to be gone in the one after
    // it.
    fx.frame();
    EXPECT_TRUE(fx.rec.find_all("is Skerrivale's own way home").empty());
  }
}

// A settings file from before keeps its hotkey on the way home's chord: the row stays,
// says why it never acts, and can be removed.
TEST(HotkeysSection, RemoveAndExplanations) {
  testing::SettingsFixture fx;
  Config c = fx.view().config;
  c.hotkeys = {{{false, true, true, false, sk::Key::Escape}, HotkeyAction::simple(HotkeyAction::Kind::lock)}};
  fx.show(c);
  fx.frame();
  EXPECT_EQ(fx.rec.find_all("is Skerrivale's own way home").size(), 1u);
  fx.rec.click("Remove");
  fx.frame();
  auto sets = fx.sent_of<ipc::req::SetConfig>();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(sets[0].config->hotkeys.empty());
  // With no known computer of that id, the label falls back on the first ten of its thirteen
  // characters.
  EXPECT_EQ(hotkey_action_label(HotkeyAction::go_to("0123456789abc"), {}), "Go to 0123456789");
  EXPECT_EQ(hotkey_action_label(HotkeyAction::driver(std::nullopt), {}), "Stop being a screen");
}

// The two menus offer only the computers a hotkey could act on: "Go to…" those
// with a screen or that take input, "Be a screen for…" those that lend screens.
TEST(HotkeysSection, ComputerMenusListOnlyWhatTheyCanActOn) {
  // Opens a menu, reads its entries and clicks it again to close it, so the next call starts from
  // a closed menu. The checks inside are EXPECTs because a fatal gtest assertion cannot be used in
  // a function that returns a value.
  auto menu_entries = [](testing::SettingsFixture& fx, const char* menu) {
    fx.frame();
    EXPECT_TRUE(fx.rec.click(menu)) << menu;
    fx.frame();
    std::vector<std::string> out;
    for (const ItemRecord& it : fx.rec.items()) {
      if (it.kind == ItemKind::MenuItem) out.push_back(it.text);
      // Separators are counted on raised layers alone, which keeps the page's own dividing lines
      // out of the menu's list.
      if (it.kind == ItemKind::Separator && it.layer > 0) out.push_back("--");
    }
    EXPECT_TRUE(fx.rec.click(menu));
    fx.frame();
    return out;
  };
  {
    testing::SettingsFixture fx;
    fx.frame();
    EXPECT_FALSE(fx.rec.has("Go to\u2026")) << "nothing to go to";
    EXPECT_EQ(menu_entries(fx, "Be a screen for\u2026"),
              (std::vector<std::string>{"The next computer along", "Nobody"}));
  }
  testing::SettingsFixture fx;
  fx.show_view([](View& v) {
    auto add = [&](const char* id, const char* name, bool screen, bool input, bool extending) {
      DeviceInfo d;
      d.id = id;
      d.name = name;
      if (screen) d.monitors.push_back({.rect = {0, 0, 1920, 1080}, .primary = true});
      d.accepts_input = input;
      d.extending = extending;
      v.engine.peers[id] = d;
    };
    add("id-desk", "Desk", true, false, false);
    add("id-phone", "Phone", false, true, false);
    add("id-lend", "Lender", false, false, true);
    add("id-none", "Bare", false, false, false);
    add("id-b", "Desk2", true, false, true);
    add("id-a", "Desk2", true, false, false);
  });
  // Desk and the two Desk2 have a screen, and Phone has none but takes input, so these four
  // qualify. Lender and Bare have neither.
  EXPECT_EQ(menu_entries(fx, "Go to\u2026"), (std::vector<std::string>{"Desk", "Desk2", "Desk2", "Phone"}));
  // The separator stands between the computers and the two fixed entries. It was absent above,
  // where no computer could lend a screen.
  EXPECT_EQ(menu_entries(fx, "Be a screen for\u2026"),
            (std::vector<std::string>{"Desk2", "Lender", "--", "The next computer along", "Nobody"}));
  ASSERT_TRUE(fx.rec.click("Go to\u2026"));
  fx.frame();
  ASSERT_TRUE(fx.rec.click("Desk2"));
  fx.frame();
  EXPECT_EQ(fx.st.pending_hotkey_action, HotkeyAction::go_to("id-a")) << "equal names go by id";
}

}  // namespace
}  // namespace sk::ui
