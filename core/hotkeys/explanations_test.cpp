#include "core/hotkeys/explanations.h"

#include <gtest/gtest.h>

namespace sk::hotkeys {
namespace {

Chord chord(bool control, bool alt, bool shift, bool meta, Key key) { return {shift, control, alt, meta, key}; }

TEST(HotkeyExplanations, FirstRuleThatFitsGivesTheSentence) {
  struct Case {
    Chord c;
    Os os;
    std::string starts;  // empty: no sentence
  } cases[] = {
      {chord(true, true, true, false, Key::Escape), Os::MacOs, "⌃⌥⇧Esc is Skerrivale's own way home"},
      {chord(true, true, false, false, Key::Delete), Os::Windows, "Ctrl+Alt+Delete: Windows keeps it to itself"},
      {chord(true, true, true, false, Key::Delete), Os::Windows, ""},
      {chord(false, false, false, true, Key::KeyL), Os::Linux, "Win+L: the desktop locks the screen with it."},
      {chord(true, true, false, false, Key::F12), Os::Linux, "Ctrl+Alt+F12: Linux switches to a text console"},
      {chord(false, false, false, false, Key::PrintScreen), Os::Windows, "PrintScreen: Windows takes screenshots"},
      {chord(false, false, true, true, Key::Digit4), Os::MacOs, "⇧⌘4: macOS takes screenshots"},
      {chord(true, true, true, false, Key::KeyE), Os::Windows, "Ctrl+Alt+Shift+E: on many keyboards AltGr"},
      {chord(false, true, false, false, Key::KeyE), Os::MacOs, "⌥E: on many keyboards Option"},
      {chord(true, false, false, false, Key::KeyC), Os::Unknown, "Ctrl+C is a shortcut most apps have"},
      {chord(true, false, false, false, Key::KeyC), Os::MacOs, ""},
      {chord(false, false, false, true, Key::KeyC), Os::MacOs, "⌘C is a shortcut most apps have"},
      {chord(true, true, false, false, Key::KeyK), Os::Linux, ""},
      {chord(true, true, false, false, Key::F12), Os::Windows, ""},
  };
  for (const auto& c : cases) {
    auto got = hotkey_explanations(c.c, c.os);
    if (c.starts.empty()) {
      EXPECT_FALSE(got) << *got;
    } else {
      ASSERT_TRUE(got) << c.starts;
      EXPECT_EQ(got->substr(0, c.starts.size()), c.starts);
    }
  }
}

}  // namespace
}  // namespace sk::hotkeys
