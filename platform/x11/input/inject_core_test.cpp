/*
 * Feeds single events to InjectCore and compares the exact list of X actions that comes back, then
 * looks into the book for what must stay behind. The fixture tests use one core with a keyboard
 * that knows a single key, so remainders and held keys carry over from one apply to the next and
 * the order of statements matters. The layout test builds its keyboard from small tables and takes
 * a new core for each case. No X server is involved: the keyboard is a set of lambdas that read
 * variables the tests own and may change between events.
 */
#include "platform/x11/input/inject_core.h"

#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>

#include <gtest/gtest.h>

#include "core/base/text.h"
#include "platform/x11/input/keymap.h"

namespace sk::x11 {
namespace {

// Dereferences without a check, so it is only for keys that have a keycode; Fn and Unknown have
// none and must not be passed.
int kc(Key k) { return *keycode_from_key(k); }
// Equality of XAction compares all its fields, so b stays 0 and ch keeps its default here, as in
// what the core sends.
XAction key_act(Key k, bool down) { return {XAction::KeyCode, kc(k), 0, down}; }
XAction button(int b, bool down) { return {XAction::Button, b, 0, down}; }

// GoogleTest makes a new fixture for each TEST_F, so the book starts empty in each test and fills
// up only within it.
struct InjectCoreTest : ::testing::Test {
  std::vector<XAction> apply(InjectEvent e) { return core.apply(e, keyboard); }

  InjectCore core;
  std::string layout_makes = "q";  // what the KeyQ key types here
  LockState locks;
  // The lambdas hold this, so a change to layout_makes or locks counts from the next event on.
  // key_for finds no key, which turns any text the layout does not agree with into TypeChar
  // actions, and no key shifts to the third level.
  LocalKeyboard keyboard{
      [this](int keycode, KeyLevel) -> std::optional<std::string> {
        // The level is ignored: KeyQ makes the same text with or without Shift. Other keys make
        // nothing, so text sent with them would be typed as text.
        if (keycode == kc(Key::KeyQ)) return layout_makes;
        return std::nullopt;
      },
      [](char32_t) { return std::optional<TypedKey>(); }, [](int) { return false; },
      [this] { return locks; }};
};

// 0.4 and 0.8 are below one pixel and send nothing; the third event reaches 1.2, sends 1 and keeps
// 0.2. Then 0.2 - 2.5 = -2.3 sends -2, because truncation goes towards zero, while y sends 3 of
// its 3.9.
TEST_F(InjectCoreTest, RelativeMotionKeepsItsFractions) {
  EXPECT_TRUE(apply({InjectEvent::MouseRelMove{0.4, 0}}).empty());
  EXPECT_TRUE(apply({InjectEvent::MouseRelMove{0.4, 0}}).empty());
  EXPECT_EQ(apply({InjectEvent::MouseRelMove{0.4, 0}}), (std::vector<XAction>{{XAction::MoveBy, 1, 0}}));
  // Compared with a tolerance because 0.4 has no exact binary form and the sum is slightly off.
  EXPECT_NEAR(core.book().move_rest_x, 0.2, 1e-9);
  EXPECT_EQ(apply({InjectEvent::MouseRelMove{-2.5, 3.9}}), (std::vector<XAction>{{XAction::MoveBy, -2, 3}}));
}

// One bad axis drops the whole relative event: the finite dy of 1 beside NaN or infinity must not
// reach the remainder, or the later move by 1, 1 would come out as 1, 3.
TEST_F(InjectCoreTest, BadMotionIsDroppedOrHeld) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(apply({InjectEvent::MouseMove{nan, 5}}).empty());
  EXPECT_TRUE(apply({InjectEvent::MouseRelMove{nan, 1}}).empty());
  EXPECT_TRUE(apply({InjectEvent::MouseRelMove{inf, 1}}).empty());
  // Only NaN stops an absolute move. Infinity and far points are clamped to the ends of the 32-bit
  // range.
  EXPECT_EQ(apply({InjectEvent::MouseMove{1e12, -inf}}),
            (std::vector<XAction>{{XAction::MoveTo, 2147483647, -2147483648}}));
  // The whole 1e300 is taken off the remainder before clamping, so the excess is lost instead of
  // being paid out by later events.
  EXPECT_EQ(apply({InjectEvent::MouseRelMove{1e300, 0}}),
            (std::vector<XAction>{{XAction::MoveBy, 2147483647, 0}}));
  // Nothing of the bad events stays behind for the next one.
  EXPECT_EQ(apply({InjectEvent::MouseRelMove{1, 1}}), (std::vector<XAction>{{XAction::MoveBy, 1, 1}}));
  // Absolute points are rounded, with halves away from zero, unlike relative motion, which is
  // truncated and keeps its fraction.
  EXPECT_EQ(apply({InjectEvent::MouseMove{10.5, -0.5}}), (std::vector<XAction>{{XAction::MoveTo, 11, -1}}));
}

TEST_F(InjectCoreTest, WheelNotches) {
  EXPECT_EQ(apply({InjectEvent::MouseWheel{0, 1}}), (std::vector<XAction>{button(4, true), button(4, false)}));
  // Vertical first, then horizontal.
  EXPECT_EQ(apply({InjectEvent::MouseWheel{1, -1}}),
            (std::vector<XAction>{button(5, true), button(5, false), button(7, true), button(7, false)}));
  // Half a notch is 60 of 120 units on each axis, so nothing is sent until the same event comes
  // again and fills both notches.
  EXPECT_TRUE(apply({InjectEvent::MouseWheel{-0.5f, 0.5f}}).empty());
  EXPECT_EQ(apply({InjectEvent::MouseWheel{-0.5f, 0.5f}}),
            (std::vector<XAction>{button(4, true), button(4, false), button(6, true), button(6, false)}));
  // The vertical notch is lost with the NaN beside it; were it kept, the rest would not be zero
  // for the checks below.
  EXPECT_TRUE(apply({InjectEvent::MouseWheel{std::nanf(""), 1}}).empty());
  // Cut to 100 notches, each a press and a release, so 200 actions.
  EXPECT_EQ(apply({InjectEvent::MouseWheel{0, 1e30f}}).size(), 2u * InjectCore::kMaxNotches);
  EXPECT_TRUE(std::isfinite(core.book().wheel_rest_y));
  // An event of zero would pay out notches left over from the huge one, so an empty result shows
  // that the cut ones are gone.
  EXPECT_TRUE(apply({InjectEvent::MouseWheel{0, 0}}).empty());
}

// X numbers 4 to 7 are the wheel directions, which is why Back and Forward are 8 and 9. An Unknown
// button must leave before the book is touched, or ReleaseAll would later find an entry it has no
// button for.
TEST_F(InjectCoreTest, Buttons) {
  const struct {
    MouseButton b;
    int x;
  } cases[] = {{MouseButton::Left, 1}, {MouseButton::Middle, 2}, {MouseButton::Right, 3},
               {MouseButton::Back, 8}, {MouseButton::Forward, 9}};
  for (const auto& c : cases) {
    EXPECT_EQ(apply({InjectEvent::MouseButton{c.b, true}}), (std::vector<XAction>{button(c.x, true)}));
    EXPECT_EQ(core.book().held_buttons.count(c.b), 1u);
    EXPECT_EQ(apply({InjectEvent::MouseButton{c.b, false}}), (std::vector<XAction>{button(c.x, false)}));
    EXPECT_EQ(core.book().held_buttons.count(c.b), 0u);
  }
  EXPECT_TRUE(apply({InjectEvent::MouseButton{MouseButton::Unknown, true}}).empty());
  EXPECT_TRUE(core.book().held_buttons.empty());
}

// With no modifier held the core asks text_of, gets the same "q" and presses the key itself. The
// key is then in held_keys until its up, which carries no text.
TEST_F(InjectCoreTest, KeyTypedByItsKeyWhenTheLayoutAgrees) {
  EXPECT_EQ(apply({InjectEvent::Key{Key::KeyQ, true, "q"}}), (std::vector<XAction>{key_act(Key::KeyQ, true)}));
  EXPECT_EQ(core.book().held_keys.count(Key::KeyQ), 1u);
  EXPECT_EQ(apply({InjectEvent::Key{Key::KeyQ, false, std::nullopt}}), (std::vector<XAction>{key_act(Key::KeyQ, false)}));
  EXPECT_TRUE(core.book().held_keys.empty());
}

// "a" differs from the text sent, so each of the two characters becomes its own TypeChar, counted
// by code point and not by byte.
TEST_F(InjectCoreTest, KeyTypedAsTextWhenTheLayoutDiffers) {
  layout_makes = "a";
  EXPECT_EQ(apply({InjectEvent::Key{Key::KeyQ, true, "q\u00e9"}}),
            (std::vector<XAction>{{XAction::TypeChar, 0, 0, false, U'q'},
                                  {XAction::TypeChar, 0, 0, false, U'\u00e9'}}));
  EXPECT_TRUE(core.book().held_keys.empty());
  // The key was never pressed here, so its up sends nothing and only clears the entry in
  // text_keys.
  EXPECT_TRUE(apply({InjectEvent::Key{Key::KeyQ, false, std::nullopt}}).empty());
  EXPECT_TRUE(core.book().text_keys.empty());
}

// The missing keycode is checked before the text, so even "x" on an Unknown key types nothing.
TEST_F(InjectCoreTest, KeysWithoutAKeyAndStrayReleases) {
  EXPECT_TRUE(apply({InjectEvent::Key{Key::Fn, true, std::nullopt}}).empty());
  EXPECT_TRUE(apply({InjectEvent::Key{Key::Unknown, true, "x"}}).empty());
  EXPECT_TRUE(core.book().held_keys.empty());
  // A release of a key never pressed here is still sent.
  EXPECT_EQ(apply({InjectEvent::Key{Key::KeyB, false, std::nullopt}}), (std::vector<XAction>{key_act(Key::KeyB, false)}));
  // A repeated down is sent again and leaves the book as it was.
  apply({InjectEvent::Key{Key::KeyB, true, std::nullopt}});
  EXPECT_EQ(apply({InjectEvent::Key{Key::KeyB, true, std::nullopt}}), (std::vector<XAction>{key_act(Key::KeyB, true)}));
  EXPECT_EQ(core.book().held_keys, (std::set<Key>{Key::KeyB}));
}

// KeyQ goes to text_keys and not to held_keys, so ReleaseAll sends no up for it. The second
// ReleaseAll is empty because the first one emptied the book.
TEST_F(InjectCoreTest, ReleaseAllLetsGoOfKeysThenButtons) {
  apply({InjectEvent::Key{Key::ControlLeft, true, std::nullopt}});
  apply({InjectEvent::MouseButton{MouseButton::Left, true}});
  layout_makes = "a";
  apply({InjectEvent::Key{Key::KeyQ, true, "q"}});
  EXPECT_EQ(apply({InjectEvent::ReleaseAll{}}),
            (std::vector<XAction>{key_act(Key::ControlLeft, false), button(1, false)}));
  EXPECT_TRUE(core.book().held_keys.empty());
  EXPECT_TRUE(core.book().held_buttons.empty());
  EXPECT_TRUE(core.book().text_keys.empty());
  EXPECT_TRUE(apply({InjectEvent::ReleaseAll{}}).empty());
}

// Caps Lock is off and Num Lock on here. A lock is tapped only when the wanted state is given and
// differs. The taps do not change the fake locks, so the later events still compare with the same
// state.
TEST_F(InjectCoreTest, SyncLocksAndShowApps) {
  locks = {false, true};
  EXPECT_EQ(apply({InjectEvent::SyncLocks{{true, std::nullopt}}}),
            (std::vector<XAction>{key_act(Key::CapsLock, true), key_act(Key::CapsLock, false)}));
  EXPECT_TRUE(apply({InjectEvent::SyncLocks{{false, true}}}).empty());
  EXPECT_EQ(apply({InjectEvent::SyncLocks{{std::nullopt, false}}}),
            (std::vector<XAction>{key_act(Key::NumLock, true), key_act(Key::NumLock, false)}));
  EXPECT_EQ(apply({InjectEvent::ShowApps{}}),
            (std::vector<XAction>{key_act(Key::MetaLeft, true), key_act(Key::MetaLeft, false)}));
  EXPECT_TRUE(core.book().held_keys.empty());
  EXPECT_TRUE(apply({InjectEvent::RaiseWindow{42}}).empty());
}

// A few keys of three layouts, by level: plain, Shift, third, third with Shift.
struct Layout {
  // Levels left out of a table are null pointers, which the lookup must test before making a
  // string.
  std::map<Key, std::array<const char*, 4>> keys;
  bool third_on_alt_right = false;
};

// Only the keys the cases need are listed; an unlisted key makes nothing. Without a third level,
// right Alt is here an ordinary Alt that has to be let go before typing.
const Layout kUs{{
    {Key::KeyA, {"a", "A"}}, {Key::KeyQ, {"q", "Q"}}, {Key::KeyT, {"t", "T"}},
    {Key::KeyY, {"y", "Y"}}, {Key::KeyZ, {"z", "Z"}}, {Key::Digit2, {"2", "@"}},
    {Key::Digit3, {"3", "#"}}, {Key::Equal, {"=", "+"}}, {Key::Comma, {",", "<"}},
    {Key::BracketLeft, {"[", "{"}}, {Key::Backslash, {"\\", "|"}},
}};
const Layout kDe{{
    {Key::KeyA, {"a", "A"}}, {Key::KeyE, {"e", "E", "\u20ac"}}, {Key::KeyQ, {"q", "Q", "@"}},
    {Key::KeyY, {"z", "Z"}}, {Key::KeyZ, {"y", "Y"}}, {Key::Digit3, {"3", "\u00a7"}},
    {Key::Digit8, {"8", "(", "["}}, {Key::Minus, {"\u00df", "?", "\\"}},
    {Key::BracketRight, {"+", "*", "~"}}, {Key::Backslash, {"#", "'"}},
    {Key::IntlBackslash, {"<", ">", "|"}},
}, true};
const Layout kFr{{
    {Key::KeyA, {"q", "Q"}}, {Key::KeyE, {"e", "E", "\u20ac"}}, {Key::KeyQ, {"a", "A"}},
    {Key::Digit0, {"\u00e0", "0", "@"}}, {Key::Digit2, {"\u00e9", "2", "~"}},
    {Key::Slash, {"!", "\u00a7"}},
}, true};

// What the layout's keys make, Caps Lock swapping the first two levels of letters.
LocalKeyboard keyboard_of(const Layout& layout, const bool& caps) {
  // Layout and caps are held by reference, so both must outlive the keyboard returned.
  auto made = [&layout, &caps](Key k, KeyLevel level) -> std::optional<std::string> {
    const auto found = layout.keys.find(k);
    if (found == layout.keys.end()) return std::nullopt;
    const auto& levels = found->second;
    // A letter is one ASCII byte, so Caps Lock leaves the French é and à keys alone. isalpha needs
    // the cast, since a negative char is undefined behaviour there.
    const bool letter = std::isalpha(static_cast<unsigned char>(levels[0][0])) && levels[0][1] == 0;
    // Caps Lock and Shift cancel out: with both on, the KeyA of kUs gives "a", with either alone
    // "A". The third level ignores Caps Lock.
    const bool shift = level.shift != (caps && letter && !level.third);
    const char* text = levels[(level.third ? 2 : 0) + (shift ? 1 : 0)];
    if (!text || !*text) return std::nullopt;
    return text;
  };
  return {
      [made](int keycode, KeyLevel level) -> std::optional<std::string> {
        const auto k = key_from_keycode(keycode);
        return k ? made(*k, level) : std::nullopt;
      },
      [made, &layout](char32_t c) -> std::optional<TypedKey> {
        std::string wanted;
        text::append_utf8(wanted, c);
        // The first match wins, so the level with the fewest modifiers is preferred. The level
        // returned is the one to hold, with Caps Lock already counted: for "a" under Caps Lock on
        // kUs it is the Shift level.
        for (const KeyLevel level : {KeyLevel{}, KeyLevel{true}, KeyLevel{false, true}, KeyLevel{true, true}}) {
          if (level.third && !layout.third_on_alt_right) continue;
          for (const auto& [k, levels] : layout.keys)
            if (made(k, level) == wanted)
              return TypedKey{kc(k), level.shift,
                              level.third ? std::optional<int>(kc(Key::AltRight)) : std::nullopt};
        }
        return std::nullopt;
      },
      [&layout](int keycode) { return layout.third_on_alt_right && keycode == kc(Key::AltRight); },
      [&caps] { return LockState{caps, false}; }};
}

// A key of a text typed elsewhere, on this computer's layout with these keys held:
// what is sent, and the book just as before but for the key typed as text.
TEST(InjectCoreLayouts, TypedTextMakesTheCharacterWhateverIsHeld) {
  using Actions = std::vector<XAction>;
  auto dn = [](Key k) { return key_act(k, true); };
  auto up = [](Key k) { return key_act(k, false); };
  auto lent = [](char32_t c) { return XAction{XAction::TypeChar, 0, 0, false, c}; };
  const Key kShL = Key::ShiftLeft, kShR = Key::ShiftRight, kCtl = Key::ControlLeft,
            kAltR = Key::AltRight;
  // sent is what the text's down alone gives, not the downs of the held keys. For "#" on kDe,
  // Shift with Digit3 makes "§", so Shift goes up, Backslash is tapped and Shift comes down again.
  // Control with AltGr on kDe is typed as text although KeyQ agrees, since AltGr counts there as a
  // level key and leaves Control without an Alt.
  const struct {
    const char* name;
    const Layout& here;
    std::vector<Key> held;
    bool caps;
    Key code;
    const char* text;
    Actions sent;
  } cases[] = {
      {"us agrees", kUs, {}, false, Key::KeyA, "a", {dn(Key::KeyA)}},
      {"us agrees with Shift", kUs, {kShL}, false, Key::KeyZ, "Z", {dn(Key::KeyZ)}},
      {"Control and Alt with a letter stay a shortcut", kUs, {kCtl, Key::AltLeft}, false, Key::KeyT, "t",
       {dn(Key::KeyT)}},
      {"de: Shift held stays held", kDe, {kShL}, false, Key::KeyZ, "Z", {dn(Key::KeyY), up(Key::KeyY)}},
      {"de: Shift let go for #", kDe, {kShL}, false, Key::Digit3, "#",
       {up(kShL), dn(Key::Backslash), up(Key::Backslash), dn(kShL)}},
      {"de: right Shift let go for +", kDe, {kShR}, false, Key::Equal, "+",
       {up(kShR), dn(Key::BracketRight), up(Key::BracketRight), dn(kShR)}},
      {"de: Shift kept for >", kDe, {kShL}, false, Key::Period, ">",
       {dn(Key::IntlBackslash), up(Key::IntlBackslash)}},
      {"de: AltGr by position", kDe, {kAltR}, false, Key::KeyQ, "@", {dn(Key::KeyQ)}},
      {"de: Windows AltGr loses its Control", kDe, {kCtl, kAltR}, false, Key::KeyQ, "@",
       {up(kCtl), dn(Key::KeyQ), up(Key::KeyQ), dn(kCtl)}},
      {"de: Shift and AltGr let go", kDe, {kShL, kAltR}, false, Key::KeyS, "ß",
       {up(kShL), up(kAltR), dn(Key::Minus), up(Key::Minus), dn(kShL), dn(kAltR)}},
      {"de: AltGr pressed for [", kDe, {}, false, Key::BracketLeft, "[",
       {dn(kAltR), dn(Key::Digit8), up(Key::Digit8), up(kAltR)}},
      {"de: Caps Lock by position", kDe, {}, true, Key::KeyA, "A", {dn(Key::KeyA)}},
      {"de: Caps Lock, plain for Z", kDe, {}, true, Key::KeyZ, "Z", {dn(Key::KeyY), up(Key::KeyY)}},
      {"de: Caps Lock and Shift for z", kDe, {kShL}, true, Key::KeyZ, "z", {dn(Key::KeyY), up(Key::KeyY)}},
      {"us: AltGr's Alt let go, Shift pressed", kUs, {kAltR}, false, Key::KeyQ, "@",
       {up(kAltR), dn(kShL), dn(Key::Digit2), up(Key::Digit2), up(kShL), dn(kAltR)}},
      {"us: Windows AltGr's Control and Alt let go", kUs, {kCtl, kAltR}, false, Key::KeyQ, "@",
       {up(kCtl), up(kAltR), dn(kShL), dn(Key::Digit2), up(Key::Digit2), up(kShL), dn(kCtl), dn(kAltR)}},
      {"us: Meta let go", kUs, {Key::MetaLeft}, false, Key::KeyA, "a",
       {up(Key::MetaLeft), dn(Key::KeyA), up(Key::KeyA), dn(Key::MetaLeft)}},
      {"us: Caps Lock, Shift pressed for a", kUs, {}, true, Key::KeyA, "a",
       {dn(kShL), dn(Key::KeyA), up(Key::KeyA), up(kShL)}},
      {"us: no key, Shift let go", kUs, {kShL}, false, Key::KeyQ, "Ω",
       {up(kShL), lent(U'Ω'), dn(kShL)}},
      {"us: no key for two", kUs, {}, false, Key::KeyQ, "qé",
       {dn(Key::KeyQ), up(Key::KeyQ), lent(U'é')}},
      {"de: no key, AltGr let go", kDe, {kAltR}, false, Key::KeyW, "\u0142",
       {up(kAltR), lent(U'\u0142'), dn(kAltR)}},
      {"fr: right Shift by position", kFr, {kShR}, false, Key::Digit2, "2", {dn(Key::Digit2)}},
      {"fr: Caps Lock on another key", kFr, {}, true, Key::KeyA, "A", {dn(Key::KeyQ), up(Key::KeyQ)}},
      {"fr: no key, right Shift let go", kFr, {kShR}, false, Key::KeyZ, "Z",
       {up(kShR), lent(U'Z'), dn(kShR)}},
      {"fr: Shift let go, AltGr pressed", kFr, {kShL}, false, Key::Digit2, "@",
       {up(kShL), dn(kAltR), dn(Key::Digit0), up(Key::Digit0), up(kAltR), dn(kShL)}},
      {"fr: another key", kFr, {}, false, Key::KeyQ, "q", {dn(Key::KeyA), up(Key::KeyA)}},
      {"fr: Shift let go for !", kFr, {kShL}, false, Key::Digit1, "!",
       {up(kShL), dn(Key::Slash), up(Key::Slash), dn(kShL)}},
      {"fr: Shift let go, AltGr kept", kFr, {kShL, kAltR}, false, Key::KeyE, "€",
       {up(kShL), dn(Key::KeyE), up(Key::KeyE), dn(kShL)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InjectCore core;
    // The keyboard refers to this variable, so it has to live as long as the keyboard does.
    bool caps = c.caps;
    const LocalKeyboard keyboard = keyboard_of(c.here, caps);
    // Pressed without text, so each goes into held_keys as a plain key.
    for (Key k : c.held) core.apply({InjectEvent::Key{k, true, std::nullopt}}, keyboard);
    const std::set<Key> held(c.held.begin(), c.held.end());
    EXPECT_EQ(core.apply({InjectEvent::Key{c.code, true, c.text}}, keyboard), c.sent);
    // A lone down of the key itself means it was pressed by position; typed text ends each press
    // within the same event.
    const bool by_position = c.sent == Actions{dn(c.code)};
    std::set<Key> held_after = held;
    if (by_position) held_after.insert(c.code);
    EXPECT_EQ(core.book().held_keys, held_after);
    EXPECT_EQ(core.book().text_keys, by_position ? std::set<Key>{} : std::set<Key>{c.code});
    const Actions released = core.apply({InjectEvent::Key{c.code, false, std::nullopt}}, keyboard);
    EXPECT_EQ(released, by_position ? Actions{up(c.code)} : Actions{});
    // type_text lets modifiers go and presses them again only in the actions it sends, so the book
    // must still hold the same set.
    EXPECT_EQ(core.book().held_keys, held);
    EXPECT_TRUE(core.book().text_keys.empty());
    // What is held is still let go of, all of it.
    Actions all;
    // Both sets are sorted by Key, so the ups come in that order and not in the order of pressing.
    for (Key k : held) all.push_back(up(k));
    EXPECT_EQ(core.apply({InjectEvent::ReleaseAll{}}, keyboard), all);
  }
}

}  // namespace
}  // namespace sk::x11
