#pragma once
// Input records shared by the input hooks, the engine and the injector.
// CapturedInput is one local event handed to the input callback; InjectEvent is
// one remote event to be played on this computer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/config/keys/keys.h"

namespace sk {

// The alternatives are declared outside their records: a nested struct with member
// initialisers is not yet default-constructible inside its enclosing class, which
// would leave the variants unable to emplace them.
namespace input_events {

// Cursor position in desktop pixels when the event arrived, and the movement.
struct Motion {
  double x = 0, y = 0, dx = 0, dy = 0;
  friend bool operator==(const Motion&, const Motion&) = default;
};
struct Button {
  MouseButton button = MouseButton::Unknown;
  bool down = false;
  friend bool operator==(const Button&, const Button&) = default;
};
// Steps; one step is a wheel delta of 120. dx positive to the right, dy away from the user.
struct Wheel {
  float dx = 0, dy = 0;
  friend bool operator==(const Wheel&, const Wheel&) = default;
};
struct CapturedKey {
  sk::Key code = sk::Key::Unknown;
  bool down = false;
  std::optional<std::string> text;  // only on a down
  friend bool operator==(const CapturedKey&, const CapturedKey&) = default;
};

// A point of this computer's desktop (0,0 is the primary monitor's top-left corner).
struct MouseMove {
  double x = 0, y = 0;
  friend bool operator==(const MouseMove&, const MouseMove&) = default;
};
struct MouseRelMove {
  double dx = 0, dy = 0;
  friend bool operator==(const MouseRelMove&, const MouseRelMove&) = default;
};
struct MouseButtonEvent {
  sk::MouseButton button = sk::MouseButton::Unknown;
  bool down = false;
  friend bool operator==(const MouseButtonEvent&, const MouseButtonEvent&) = default;
};
// Notches; fractions allowed.
struct MouseWheel {
  float dx = 0, dy = 0;
  friend bool operator==(const MouseWheel&, const MouseWheel&) = default;
};
struct InjectKey {
  sk::Key code = sk::Key::Unknown;
  bool down = false;
  std::optional<std::string> text;  // what the key typed where it was pressed
  friend bool operator==(const InjectKey&, const InjectKey&) = default;
};
struct ShowApps {
  friend bool operator==(const ShowApps&, const ShowApps&) = default;
};
struct RaiseWindow {
  std::uint64_t id = 0;
  friend bool operator==(const RaiseWindow&, const RaiseWindow&) = default;
};
// Wanted Caps Lock and Num Lock states; absent leaves that lock as it is.
struct LockKeys {
  std::optional<bool> caps;
  std::optional<bool> num;
  friend bool operator==(const LockKeys&, const LockKeys&) = default;
};
struct SyncLocks {
  LockKeys locks;
  friend bool operator==(const SyncLocks&, const SyncLocks&) = default;
};
struct ReleaseAll {
  friend bool operator==(const ReleaseAll&, const ReleaseAll&) = default;
};

}  // namespace input_events

using LockKeys = input_events::LockKeys;

// One local input event, lent to the input callback for the length of the call.
struct CapturedInput {
  using Motion = input_events::Motion;
  using Button = input_events::Button;
  using Wheel = input_events::Wheel;
  using Key = input_events::CapturedKey;

  std::variant<Motion, Button, Wheel, Key> event;

  friend bool operator==(const CapturedInput&, const CapturedInput&) = default;
};

// "motion", "a click", "the wheel" or "a key": how log lines name an event.
constexpr std::string_view captured_noun(const CapturedInput& input) {
  constexpr std::string_view nouns[] = {"motion", "a click", "the wheel", "a key"};
  return nouns[input.event.index()];
}

// The input callback's answer.
enum class InputAnswer : std::uint8_t {
  Pass = 0,            // the event goes on to the system
  Swallow = 1,         // the system drops it
  SwallowAndMask = 2,  // keys only: swallowed, after a harmless key tap
};

// One remote input event to play here. Variants in their wire order.
struct InjectEvent {
  using MouseMove = input_events::MouseMove;
  using MouseRelMove = input_events::MouseRelMove;
  using MouseButton = input_events::MouseButtonEvent;
  using MouseWheel = input_events::MouseWheel;
  using Key = input_events::InjectKey;
  using ShowApps = input_events::ShowApps;
  using RaiseWindow = input_events::RaiseWindow;
  using SyncLocks = input_events::SyncLocks;
  using ReleaseAll = input_events::ReleaseAll;

  std::variant<MouseMove, MouseRelMove, MouseButton, MouseWheel, Key, ShowApps, RaiseWindow,
               SyncLocks, ReleaseAll>
      event;

  friend bool operator==(const InjectEvent&, const InjectEvent&) = default;
};

}  // namespace sk
