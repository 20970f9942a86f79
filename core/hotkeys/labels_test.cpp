#include "core/hotkeys/labels.h"

#include <gtest/gtest.h>

namespace sk {
namespace {

TEST(KeyLabel, NamesKeysForPeople) {
  struct Case {
    Key key;
    const char* label;
  } cases[] = {{Key::KeyA, "A"},         {Key::Digit7, "7"},     {Key::Backspace, "\u232b"},
               {Key::Escape, "Esc"},     {Key::ArrowLeft, "\u2190"}, {Key::Numpad5, "Num 5"},
               {Key::NumpadEnter, "Num Enter"}, {Key::NumLock, "NumLock"}, {Key::F5, "F5"},
               {Key::Backquote, "Backquote"}, {Key::Space, "Space"}};
  for (const auto& c : cases) EXPECT_EQ(hotkeys::key_label(c.key), c.label) << c.label;
}

TEST(ChordText, WordsOrSymbols) {
  Chord chord{true, true, true, false, Key::End};
  EXPECT_EQ(hotkey::chord_text(chord, Os::Windows), "Ctrl+Alt+Shift+End");
  EXPECT_EQ(hotkey::chord_text(chord, Os::MacOs), "\u2303\u2325\u21e7End");
  EXPECT_EQ(hotkey::chord_text(Chord{false, false, false, true, Key::KeyL}, Os::Unknown), "Win+L");
}

}  // namespace
}  // namespace sk
