#pragma once
// What the hooks thread decides, kept apart from Win32 so tests drive it with plain
// values: which low-level hook and raw-input events become CapturedInput, the key
// text rules, the modifier bookkeeping, and the timer's keeping of raw input and
// both hooks alive.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "platform/api/slots.h"

namespace sk::windows {

// State shared by the platform object and the hooks thread; one per process.
struct HookFlags {
  std::atomic<bool> pointer_away{false}, pointer_frozen{false}, keys_away{false};
  std::atomic<bool> mouse_hook_heard{false}, mouse_hook_moved{false}, keyboard_hook_heard{false};
  std::atomic<bool> raw_mouse_moved{false}, raw_mouse_seen{false}, raw_mouse_hardware{false};
  std::atomic<bool> raw_keyboard_seen{false}, raw_keyboard_heard{false}, raw_keyboard_hardware{false};
  std::atomic<bool> dead_key_pending{false};

  // The last cursor position known for absolute raw motion; warp_cursor sets it too.
  struct Point {
    std::int32_t x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
  };
  std::mutex warp_mu;
  std::optional<Point> last_warp;
};

HookFlags& process_hook_flags();

// KBDLLHOOKSTRUCT and MSLLHOOKSTRUCT, as far as the hooks read them.
struct KeyHookEvent {
  std::uint32_t message = 0;
  std::uint32_t vk = 0;
  std::uint32_t scan = 0;
  std::uint32_t flags = 0;
  std::uintptr_t extra_info = 0;
};
struct MouseHookEvent {
  std::uint32_t message = 0;
  std::uint32_t mouse_data = 0;
  std::uint32_t flags = 0;
  std::uintptr_t extra_info = 0;
};

// RAWINPUT's keyboard and mouse data.
struct RawKeyboard {
  bool device = false;  // a device handle was given
  std::uint16_t make_code = 0, flags = 0;
  std::uint32_t extra_info = 0;
};
struct RawMouse {
  bool device = false;
  std::uint16_t flags = 0;  // MOUSE_MOVE_ABSOLUTE and the like
  std::int32_t last_x = 0, last_y = 0;
  std::uint32_t extra_info = 0;
};
using RawInput = std::variant<RawKeyboard, RawMouse>;

// A RAWINPUT record as GetRawInputData gives it (64-bit layout: a 24-byte header,
// then the data); none for a record that is too short or of another type.
std::optional<RawInput> parse_raw_input(std::span<const std::uint8_t> bytes);

// What the hooks ask of the system.
class HookSystem {
 public:
  virtual ~HookSystem() = default;
  // MapVirtualKeyExW with the layout of the foreground window's thread.
  virtual std::uint32_t map_virtual_key(std::uint32_t code, std::uint32_t kind) = 0;
  virtual bool async_key_down(std::uint32_t vk) = 0;
  virtual bool caps_toggled() = 0;
  // ToUnicodeEx into 8 units with the foreground layout: its result and the text.
  struct KeyText {
    std::optional<std::string> text;
    int result = 0;
  };
  virtual KeyText key_text(std::uint32_t vk, std::uint32_t scan, const std::array<std::uint8_t, 256>& state,
                           std::uint32_t flags) = 0;
  virtual std::optional<HookFlags::Point> cursor_position() = 0;
  virtual bool on_a_monitor(HookFlags::Point p) = 0;
  // A program that outranks this one owns the window under the cursor / in front.
  virtual bool elevated_under_cursor() = 0;
  virtual bool elevated_in_front() = 0;
  virtual bool register_raw_mouse() = 0;
  virtual bool register_raw_keyboard() = 0;
  enum class Hook : std::uint8_t { Mouse, Keyboard };
  // Unhooks the old handle and installs the hook again; true on success.
  virtual bool reinstall_hook(Hook hook) = 0;
};

// The text of ToUnicodeEx's units: none when empty or holding a control character.
std::optional<std::string> key_text_of_units(std::u16string_view units, int result);

// The eight modifiers' bits: left Shift (bit 0) ... right Windows key (bit 7).
std::optional<int> modifier_bit_of_vk(std::uint32_t vk);
std::optional<int> modifier_bit_of_key(Key key);

// What a hook procedure answers.
struct HookAnswer {
  bool swallow = false;   // return 1; otherwise hand the event on
  bool mask_tap = false;  // send the masking tap first (windows::mask_tap_records)
};

struct HookHealth {
  std::uint32_t misses = 0, backoff_left = 0, backoff_period = 0;
};

class HookCore {
 public:
  HookCore(const platform::CallbackSlots& slots, HookFlags& flags, HookSystem& system);

  HookAnswer on_mouse(const MouseHookEvent& e);
  HookAnswer on_key(const KeyHookEvent& e);
  void on_raw(const RawInput& raw);
  void on_timer();
  void on_desktop_switch();

  const HookHealth& mouse_health() const { return mouse_health_; }
  const HookHealth& keyboard_health() const { return keyboard_health_; }

 private:
  std::optional<Key> key_of(const KeyHookEvent& e);
  std::optional<std::string> text_for(const KeyHookEvent& e, std::uint32_t scan);
  void on_raw_mouse(const RawMouse& m);
  bool hook_health(HookHealth& health, bool hook_heard, bool raw_heard, bool elevated_owner,
                   HookSystem::Hook hook);
  void release_modifiers(bool keyboard_reinstalled);

  const platform::CallbackSlots& slots_;
  HookFlags& flags_;
  HookSystem& system_;
  HookHealth mouse_health_, keyboard_health_;

  // Modifiers whose down the hook swallowed / let pass, and whose up it has not seen.
  std::mutex passed_mu_;
  std::uint8_t swallowed_ = 0, passed_ = 0;
  // Modifiers the hook saw go down; raw input saw go up; suspected let go unheard.
  std::mutex held_mu_;
  std::uint8_t held_ = 0, raw_up_ = 0, suspect_ = 0;
};

// The movement of absolute raw motion, one step further at a screen's outer edge.
HookFlags::Point absolute_delta(HookFlags::Point from, HookFlags::Point to, HookSystem& system);

// What WM_POWERBROADCAST tells the system-event callback: 0 suspend, 1 resumed.
std::optional<std::uint8_t> power_event_of(std::uint32_t kind);

}  // namespace sk::windows
