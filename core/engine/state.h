#pragma once
// The input-sharing state of one computer and the events its operations
// return. Operations never send, inject or draw: they change the state and
// return an ordered list of events that the runtime carries out.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/base/clock.h"
#include "core/config/config.h"
#include "core/config/keys/hotkey.h"
#include "core/config/input_settings.h"
#include "core/device/device_info.h"
#include "core/engine/code_set.h"
#include "core/engine/keys.h"
#include "core/input/input.h"
#include "core/protocol/message.h"
#include "core/wake/wake.h"

namespace sk::engine {

using EngineSettings = InputSettings;

inline constexpr std::uint8_t kNoSide = 255;
// Sides: 0 left, 1 right, 2 up, 3 down; a crossing also records these.
inline constexpr std::uint8_t kShownScreens = 4, kNoEdge = 5;

struct EngineEvent {
  struct ToComputer {
    std::string id;
    protocol::Message message;
    bool operator==(const ToComputer&) const = default;
  };
  struct ToAll {
    protocol::Message message;
    bool operator==(const ToAll&) const = default;
  };
  struct PointerAway {
    bool away = false;
    bool operator==(const PointerAway&) const = default;
  };
  struct WarpCursor {
    double x = 0, y = 0;
    bool operator==(const WarpCursor&) const = default;
  };
  struct Inject {
    InjectEvent event;
    bool operator==(const Inject&) const = default;
  };
  struct PutClipboard {
    std::string content;
    bool operator==(const PutClipboard&) const = default;
  };
  struct OfferClipboard {
    std::string id;
    bool operator==(const OfferClipboard&) const = default;
  };
  struct SaveLayout {
    bool operator==(const SaveLayout&) const = default;
  };
  struct ViewChanged {
    bool operator==(const ViewChanged&) const = default;
  };
  struct AskToPair {
    std::string id;
    bool operator==(const AskToPair&) const = default;
  };
  struct SetSharing {
    bool on = false;
    bool operator==(const SetSharing&) const = default;
  };
  struct BeScreenFor {
    std::optional<std::string> id;
    bool operator==(const BeScreenFor&) const = default;
  };
  struct BeScreenForNext {
    bool operator==(const BeScreenForNext&) const = default;
  };
  struct WakeComputer {
    std::string id;
    bool operator==(const WakeComputer&) const = default;
  };
  struct EndBlackout {
    bool operator==(const EndBlackout&) const = default;
  };

  // The kind number is the position here.
  using Value = std::variant<ToComputer, ToAll, PointerAway, WarpCursor, Inject, PutClipboard, OfferClipboard,
                             SaveLayout, ViewChanged, AskToPair, SetSharing, BeScreenFor, BeScreenForNext,
                             WakeComputer, EndBlackout>;
  Value value;

  template <typename T>
    requires(!std::is_same_v<std::decay_t<T>, EngineEvent> && std::is_constructible_v<Value, T &&>)
  EngineEvent(T&& v) : value(std::forward<T>(v)) {}
  EngineEvent() = default;

  std::size_t kind() const { return value.index(); }
  template <typename T>
  bool is() const { return std::holds_alternative<T>(value); }
  template <typename T>
  const T* get() const { return std::get_if<T>(&value); }
  bool operator==(const EngineEvent&) const = default;
};

using Events = std::vector<EngineEvent>;

struct Mode {
  enum class Kind : std::uint8_t { Local, Remote };
  Kind kind = Kind::Local;
  std::string target;  // Remote: the computer this one drives
  Point pos;           // Remote: the pointer in layout coordinates
  bool is_local() const { return kind == Kind::Local; }
  bool is_remote() const { return kind == Kind::Remote; }
  bool targets(const std::string& id) const { return kind == Kind::Remote && target == id; }
};

struct InputTransition {
  enum class Kind : std::uint8_t { Moved, Hotkey, EscapedHome, PictureEscaped, LetGo, DriverEntered, DriverLeft };
  Kind kind = Kind::Moved;
  std::uint64_t at_ms = 0;  // wall clock, ms since 1970
  std::string from;         // Moved
  std::string to;           // Moved
  std::uint8_t how = 0;     // Moved
  Chord chord;              // Hotkey
  HotkeyAction action;      // Hotkey
  std::string id;           // PictureEscaped, DriverEntered, DriverLeft

  static InputTransition moved(std::string from, std::string to, std::uint8_t how);
  static InputTransition hotkey(Chord chord, HotkeyAction action);
  static InputTransition simple(Kind kind, std::string id = {});
};

struct EdgeApproach {
  double pressure = 0;
  std::uint64_t since = 0;
  std::uint8_t side = kNoSide;
  bool double_tap = false;
};

// The offer to pair a computer that asks to be let in, shown at a free edge.
struct Nudge {
  std::string name;
  std::uint32_t count = 0;
  std::uint8_t side = 0;
  double progress = 0;
  std::optional<std::string> id;
  bool ready = false;
  bool operator==(const Nudge&) const = default;
};

struct PendingAsk {
  std::string id;
  std::string name;
  bool operator==(const PendingAsk&) const = default;
};

struct EngineState {
  // Computers and arrangement.
  DeviceInfo local;
  EngineSettings settings;
  Layout layout;
  std::map<std::string, DeviceInfo> peers;
  std::map<std::string, DeviceInfo> known;
  std::set<std::string> forgotten_here;
  std::vector<PendingAsk> pending_asks;
  wake::WakeLimiter wake_limiter;

  // Where the pointer is.
  Mode mode;
  std::optional<std::string> controlled_by;
  std::string pointer_holder;
  Point home_point;
  std::optional<std::string> picture_peer;
  bool live_pointer = false;
  std::optional<std::string> picture_escaped;
  bool watch_placing = false;
  std::optional<std::string> terminal_in_front;

  // Local cursor tracking.
  std::optional<Point> last_pos;
  Point warp_target;
  std::uint8_t warp_state = 2;
  std::uint64_t warp_discard_since = 0;
  bool stale_delta = false;

  // Engine clock: last raw and last monotonic milliseconds.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> clock;

  // Edges.
  std::optional<EdgeApproach> approach;
  std::uint8_t push_side = kNoSide;
  double push_total = 0;
  std::uint8_t last_left_side = kNoSide;
  std::uint64_t last_left_ms = 0;
  std::optional<std::pair<std::string, double>> wake_push;
  std::optional<Nudge> nudge;
  std::optional<std::uint64_t> nudge_since;
  std::optional<std::pair<std::string, std::uint8_t>> arrival;

  // Held input.
  CodeSet modifiers_down;
  CodeSet keys_passed;
  CodeSet buttons_passed;
  CodeSet buttons_down;
  CodeSet keys_consumed;
  CodeSet keys_masked;
  keys::KeyRemapper key_remap;

  // Flags and the recorded chord.
  std::optional<bool> caps_lock;
  std::optional<bool> num_lock;
  bool locked = false;
  bool recording = false;
  bool relative_sent = false;
  bool blacked_out = false;
  std::optional<Chord> recorded;

  std::deque<InputTransition> history;

  // Where wall-clock readings come from; tests put a manual clock here.
  const Clock* wall = &system_clock();
};

inline constexpr std::size_t kHistoryLimit = 48;

}  // namespace sk::engine
