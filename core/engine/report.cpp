// The input-state text of the diagnostics report. Typed content stays out of
// it: letters, digits and punctuation are counted, never named.

#include <fmt/format.h>

#include "core/config/identity.h"
#include "core/engine/engine.h"
#include "core/hotkeys/labels.h"

namespace sk::engine {

namespace {

// Escape to Num Lock and Print Screen to Media Track Previous are named; every
// other key, Media Stop included, is only counted.
bool named_in_report(std::uint8_t c) {
  // Both ends are included and compared by key code, so a letter given a code inside either range
  // would be named in reports.
  auto in = [c](Key first, Key last) {
    return c >= static_cast<std::uint8_t>(first) && c <= static_cast<std::uint8_t>(last);
  };
  return in(Key::Escape, Key::NumLock) || in(Key::PrintScreen, Key::MediaTrackPrevious);
}

// Shows at most two units and rounds down: 3,725,000 ms gives "1 h 2 min", dropping the last 5
// seconds, and 59,999 ms gives "59 s".
std::string age_text(std::uint64_t age) {
  if (age >= 3'600'000) return fmt::format("{} h {} min", age / 3'600'000, (age / 1000 % 3600) / 60);
  if (age >= 60'000) return fmt::format("{} min {} s", age / 60'000, age / 1000 % 60);
  return fmt::format("{} s", age / 1000);
}

std::string action_text(const EngineState& s, const HotkeyAction& a) {
  using Kind = HotkeyAction::Kind;
  switch (a.kind) {
    case Kind::home: return "Bring the pointer home";
    case Kind::go_to: return fmt::format("Go to {}", computer_label(s, a.computer.value_or("")));
    case Kind::direction: {
      static constexpr const char* kDirs[] = {"Left", "Right", "Up", "Down"};
      // The names must stay in the order of Direction's values. The mask keeps the index inside
      // the table, so a value of 4 would read as "Left".
      return fmt::format("Go {}", kDirs[static_cast<int>(a.direction) & 3]);
    }
    case Kind::next: return "Go to the next computer";
    case Kind::lock: return "Lock the pointer where it is";
    case Kind::pause: return "Pause sharing";
    case Kind::driver:
      return a.computer ? fmt::format("Be a screen for {}", computer_label(s, *a.computer)) : "Stop being a screen";
    case Kind::next_driver: return "Be a screen for the next computer";
    case Kind::send_ctrl_alt_del: return "Send Ctrl+Alt+Del";
  }
  // The switch has no default, so a compiler that warns about unhandled enum values can point out
  // a new kind; without a text it would give an empty string.
  return {};
}

// Names are looked up when the report is made, not when the transition was recorded, so an old
// entry shows a computer's current name.
std::string transition_text(const EngineState& s, const InputTransition& t) {
  using Kind = InputTransition::Kind;
  switch (t.kind) {
    case Kind::Moved: {
      std::string manner;
      // Values 0 to 3 are sides of the computer the pointer left: 1 coming from Desk reads "across
      // Desk's right edge". 4 is kShownScreens; kNoEdge and anything higher take the last branch.
      if (t.how <= 3) {
        static constexpr const char* kEdges[] = {"left", "right", "top", "bottom"};
        manner = fmt::format("across {}'s {} edge", computer_label(s, t.from), kEdges[t.how]);
      } else if (t.how == 4) {
        manner = "through a screen shown on a monitor";
      } else {
        manner = "sent, not pushed";
      }
      return fmt::format("The pointer went from {} to {}, {}", computer_label(s, t.from), computer_label(s, t.to),
                         manner);
    }
    case Kind::Hotkey:
      return fmt::format("Hotkey {}: {}", hotkey::chord_text(t.chord, s.local.os), action_text(s, t.action));
    case Kind::EscapedHome: return "Ctrl+Alt+Esc brought the pointer home";
    case Kind::PictureEscaped:
      return fmt::format("Ctrl+Alt+Esc took the keyboard back from {}'s picture", computer_label(s, t.id));
    case Kind::DriverEntered: return fmt::format("{} took this computer's pointer", computer_label(s, t.id));
    case Kind::DriverLeft: return fmt::format("{} let go of this computer's pointer", computer_label(s, t.id));
    case Kind::LetGo:
      return "Input went where Skerrivale cannot hear it (a locked screen, Ctrl+Alt+Del); everything held was let go "
             "of";
  }
  return {};
}

}  // namespace

// Tries this computer first, then known; peers is not consulted. An id found in neither is shown
// in its short form.
std::string computer_label(const EngineState& s, const std::string& id) {
  if (id == s.local.id) return s.local.name;
  if (auto it = s.known.find(id); it != s.known.end()) return it->second.name;
  return std::string(identity::short_id(id));
}

// Named keys come first, in the set's order, and the count of the others last: Escape, A and B
// held give Escape's label and "2 other keys".
std::string held_keys_text(const CodeSet& keys) {
  std::string out;
  int others = 0;
  auto part = [&](std::string_view p) {
    if (!out.empty()) out += ", ";
    out += p;
  };
  keys.for_each([&](std::uint8_t c) {
    if (named_in_report(c)) part(hotkeys::key_label(key_from_code(c)));
    else ++others;
  });
  if (others == 1) part("1 other key");
  else if (others > 1) part(fmt::format("{} other keys", others));
  return out.empty() ? "nothing" : out;
}

// Builds the whole report as one text and cuts it into lines at the end. It changes nothing in the
// state, and now_ms must be wall-clock time like at_ms, or the ages mean nothing.
std::vector<std::string> describe_input_state(const EngineState& s, std::uint64_t now_ms) {
  std::string text;
  if (s.history.empty()) {
    text += "Nothing yet.\n";
  } else {
    for (const auto& t : s.history) {
      // Both times are unsigned, so if the clock was set back a plain subtraction would wrap to an
      // enormous age; such entries show "0 s" instead.
      std::uint64_t age = now_ms > t.at_ms ? now_ms - t.at_ms : 0;
      text += fmt::format("{} before  \u00b7  {}\n", age_text(age), transition_text(s, t));
    }
  }
  text += fmt::format("Now: the pointer is on {}\n", computer_label(s, s.pointer_holder));
  if (s.controlled_by) text += fmt::format("Now: {} is driving this computer\n", computer_label(s, *s.controlled_by));
  if (s.locked) text += "Now: the pointer is locked where it is\n";
  // Joining the two sets lists or counts a key once even if it is in both.
  text += fmt::format("Held at this desk: {}\n", held_keys_text(s.modifiers_down | s.keys_passed));
  if (!s.keys_consumed.empty())
    text += fmt::format("Held for a hotkey, kept from everything: {}\n", held_keys_text(s.keys_consumed));
  // These are the keys the remapper sent, which can differ from those held at the desk.
  if (s.mode.is_remote())
    text += fmt::format("Held on {} as sent: {}\n", computer_label(s, s.mode.target), held_keys_text(s.key_remap.sent));
  std::string buttons;
  (s.buttons_down | s.buttons_passed).for_each([&](std::uint8_t b) {
    if (!buttons.empty()) buttons += ", ";
    buttons += hotkeys::button_label(mouse_button_from_code(b));
  });
  text += fmt::format("Buttons held: {}\n", buttons.empty() ? "nothing" : buttons);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Each piece of text ends in a newline, so after the last one start equals the size and no empty
  // line is added.
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::size_t end = nl;
    // Checking end against start first keeps an empty line from losing a character that belongs to
    // the line before.
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

}  // namespace sk::engine
