#include "platform/windows/input/hook_core.h"

#include <algorithm>
#include <cstring>

#include "core/base/log.h"
#include "platform/windows/input/inject_core.h"
#include "platform/windows/input/scan_codes.h"
#include "core/sys/wide.h"
#include "platform/windows/base/win32_values.h"

namespace sk::windows {

namespace w = win32;

namespace {

constexpr std::string_view kTarget = "skerrivale_platform::windows";

constexpr std::array<std::uint32_t, 8> kModifierVks = {w::kVkLShift,   w::kVkRShift, w::kVkLControl,
                                                       w::kVkRControl, w::kVkLMenu,  w::kVkRMenu,
                                                       w::kVkLWin,     w::kVkRWin};

constexpr std::uint8_t bit(int i) { return static_cast<std::uint8_t>(1u << i); }
constexpr std::uint8_t kShiftBits = 0x03, kControlBits = 0x0C, kAltBits = 0x30, kWinBits = 0xC0;

bool is_control_char(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string_view hook_name(HookSystem::Hook hook) {
  return hook == HookSystem::Hook::Mouse ? "mouse" : "keyboard";
}

template <typename T>
T read_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

}  // namespace

HookFlags& process_hook_flags() {
  static HookFlags flags;
  return flags;
}

std::optional<RawInput> parse_raw_input(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kHeader = 24;
  if (bytes.size() < kHeader) return std::nullopt;
  const auto type = read_at<std::uint32_t>(bytes, 0);
  const auto size = read_at<std::uint32_t>(bytes, 4);
  if (size < kHeader || size > bytes.size()) return std::nullopt;
  const bool device = read_at<std::uint64_t>(bytes, 8) != 0;
  const auto data = bytes.subspan(kHeader, size - kHeader);
  if (type == w::kRimTypeKeyboard && data.size() >= 16) {
    return RawKeyboard{device, read_at<std::uint16_t>(data, 0), read_at<std::uint16_t>(data, 2),
                       read_at<std::uint32_t>(data, 12)};
  }
  if (type == w::kRimTypeMouse && data.size() >= 24) {
    return RawMouse{device, read_at<std::uint16_t>(data, 0), read_at<std::int32_t>(data, 12),
                    read_at<std::int32_t>(data, 16), read_at<std::uint32_t>(data, 20)};
  }
  return std::nullopt;
}

std::optional<std::string> key_text_of_units(std::u16string_view units, int result) {
  if (result <= 0) return std::nullopt;
  units = units.substr(0, std::min<std::size_t>(static_cast<std::size_t>(std::min(result, 8)), units.size()));
  std::string text = from_wide(units);
  if (text.empty()) return std::nullopt;
  for (char16_t u : units) {
    if (is_control_char(u)) return std::nullopt;
  }
  return text;
}

std::optional<int> modifier_bit_of_vk(std::uint32_t vk) {
  for (int i = 0; i < 8; ++i) {
    if (kModifierVks[static_cast<std::size_t>(i)] == vk) return i;
  }
  return std::nullopt;
}

std::optional<int> modifier_bit_of_key(Key key) {
  if (!is_modifier_key(key)) return std::nullopt;
  return static_cast<int>(key) - static_cast<int>(kFirstModifierKey);
}

std::optional<std::uint8_t> power_event_of(std::uint32_t kind) {
  if (kind == w::kPbtApmSuspend) return 0;
  if (kind == w::kPbtApmResumeSuspend || kind == w::kPbtApmResumeAutomatic) return 1;
  return std::nullopt;
}

HookFlags::Point absolute_delta(HookFlags::Point from, HookFlags::Point to, HookSystem& system) {
  HookFlags::Point d{to.x - from.x, to.y - from.y};
  // At a screen's outer edge the cursor stops one short of where the device went.
  if (d.x != 0) {
    const int s = d.x > 0 ? 1 : -1;
    if (!system.on_a_monitor({to.x + s, to.y})) d.x += s;
  }
  if (d.y != 0) {
    const int s = d.y > 0 ? 1 : -1;
    if (!system.on_a_monitor({to.x, to.y + s})) d.y += s;
  }
  return d;
}

HookCore::HookCore(const platform::CallbackSlots& slots, HookFlags& flags, HookSystem& system)
    : slots_(slots), flags_(flags), system_(system) {}

HookAnswer HookCore::on_mouse(const MouseHookEvent& e) {
  const bool injected = (e.flags & w::kLlmhfInjected) != 0;
  if (injected && (e.message == w::kWmMouseMove || e.extra_info == kInjectionMarker)) return {};
  if (!injected) flags_.mouse_hook_heard.store(true, std::memory_order_relaxed);

  CapturedInput input;
  switch (e.message) {
    case w::kWmMouseMove: {
      flags_.mouse_hook_moved.store(true, std::memory_order_relaxed);
      const bool hold = flags_.pointer_away.load(std::memory_order_relaxed) ||
                        flags_.pointer_frozen.load(std::memory_order_relaxed);
      return {hold, false};
    }
    case w::kWmLButtonDown: input.event = CapturedInput::Button{MouseButton::Left, true}; break;
    case w::kWmLButtonUp: input.event = CapturedInput::Button{MouseButton::Left, false}; break;
    case w::kWmRButtonDown: input.event = CapturedInput::Button{MouseButton::Right, true}; break;
    case w::kWmRButtonUp: input.event = CapturedInput::Button{MouseButton::Right, false}; break;
    case w::kWmMButtonDown: input.event = CapturedInput::Button{MouseButton::Middle, true}; break;
    case w::kWmMButtonUp: input.event = CapturedInput::Button{MouseButton::Middle, false}; break;
    case w::kWmXButtonDown:
    case w::kWmXButtonUp: {
      const MouseButton b = (e.mouse_data >> 16) == w::kXButton1 ? MouseButton::Back : MouseButton::Forward;
      input.event = CapturedInput::Button{b, e.message == w::kWmXButtonDown};
      break;
    }
    case w::kWmMouseWheel:
    case w::kWmMouseHWheel: {
      const auto steps = static_cast<float>(static_cast<std::int16_t>(e.mouse_data >> 16) / 120.0);
      input.event = e.message == w::kWmMouseWheel ? CapturedInput::Wheel{0, steps} : CapturedInput::Wheel{steps, 0};
      break;
    }
    default:
      return {};
  }
  return {platform::call_input(slots_, input) == InputAnswer::Swallow, false};
}

std::optional<Key> HookCore::key_of(const KeyHookEvent& e) {
  if (e.vk == w::kVkPacket) return std::nullopt;
  std::uint32_t scan = e.scan;
  bool extended = (e.flags & w::kLlkhfExtended) != 0;
  if (scan == 0) {
    const std::uint32_t mapped = system_.map_virtual_key(e.vk, w::kMapVkToVscEx);
    const std::uint32_t high = (mapped >> 8) & 0xFF;
    if (high == 0x00 || high == 0xE0) {
      scan = mapped & 0xFF;
      if (high == 0xE0) extended = true;
      if (scan == 0) return std::nullopt;
    } else if (high == 0xE1) {
      scan = 0x45;
      extended = false;
    } else {
      return std::nullopt;
    }
  }
  if (scan > 0xFFFF) return std::nullopt;
  return key_from_scan(static_cast<std::uint16_t>(scan), extended);
}

std::optional<std::string> HookCore::text_for(const KeyHookEvent& e, std::uint32_t scan) {
  const bool away = flags_.pointer_away.load(std::memory_order_relaxed) ||
                    flags_.keys_away.load(std::memory_order_relaxed);
  if (!away && flags_.dead_key_pending.exchange(false)) {
    // A dead key typed while away still waits in this thread's keyboard state.
    (void)system_.key_text(w::kVkSpace, system_.map_virtual_key(w::kVkSpace, w::kMapVkToVsc), {}, 0);
  }
  std::uint8_t mods;
  {
    std::lock_guard lock(passed_mu_);
    mods = swallowed_;
    for (int i = 0; i < 8; ++i) {
      if ((passed_ & bit(i)) && system_.async_key_down(kModifierVks[static_cast<std::size_t>(i)])) mods |= bit(i);
    }
  }
  const bool control = mods & kControlBits, alt = mods & kAltBits;
  if ((mods & kWinBits) || control != alt) return std::nullopt;
  std::array<std::uint8_t, 256> state{};
  if (mods & kShiftBits) state[w::kVkShift] = 0x80;
  if (control) state[w::kVkControl] = 0x80;
  if (alt) state[w::kVkMenu] = 0x80;
  state[w::kVkCapital] = system_.caps_toggled() ? 1 : 0;
  if (away) {
    auto t = system_.key_text(e.vk, scan, state, 0);
    if (t.result != 0) flags_.dead_key_pending.store(t.result < 0);
    return t.text;
  }
  return system_.key_text(e.vk, scan, state, 4).text;
}

HookAnswer HookCore::on_key(const KeyHookEvent& e) {
  const bool injected = (e.flags & w::kLlkhfInjected) != 0;
  if (!injected) flags_.keyboard_hook_heard.store(true, std::memory_order_relaxed);
  if (injected && e.extra_info == kInjectionMarker) return {};
  bool down;
  if (e.message == w::kWmKeyDown || e.message == w::kWmSysKeyDown) {
    down = true;
  } else if (e.message == w::kWmKeyUp || e.message == w::kWmSysKeyUp) {
    down = false;
  } else {
    return {};
  }

  InputAnswer answer = InputAnswer::Pass;
  if (const auto key = key_of(e)) {
    CapturedInput::Key k{*key, down, std::nullopt};
    if (down) k.text = text_for(e, e.scan != 0 ? e.scan : scan_of_key(*key)->scan);
    answer = platform::call_input(slots_, CapturedInput{std::move(k)});
    if (const auto b = modifier_bit_of_key(*key)) {
      std::lock_guard lock(held_mu_);
      if (down) {
        held_ |= bit(*b);
        raw_up_ &= static_cast<std::uint8_t>(~bit(*b));
      } else {
        held_ &= static_cast<std::uint8_t>(~bit(*b));
      }
      suspect_ &= static_cast<std::uint8_t>(~bit(*b));
    }
  }
  if (const auto b = modifier_bit_of_vk(e.vk)) {
    std::lock_guard lock(passed_mu_);
    if (down) {
      (answer != InputAnswer::Pass ? swallowed_ : passed_) |= bit(*b);
    } else {
      swallowed_ &= static_cast<std::uint8_t>(~bit(*b));
      passed_ &= static_cast<std::uint8_t>(~bit(*b));
    }
  }
  if (answer == InputAnswer::SwallowAndMask) return {true, true};
  return {answer != InputAnswer::Pass, false};
}

void HookCore::on_raw(const RawInput& raw) {
  if (const auto* m = std::get_if<RawMouse>(&raw)) {
    on_raw_mouse(*m);
    return;
  }
  const auto& k = std::get<RawKeyboard>(raw);
  flags_.raw_keyboard_seen.store(true, std::memory_order_relaxed);
  if (k.extra_info == kInjectionMarker) return;
  flags_.raw_keyboard_heard.store(true, std::memory_order_relaxed);
  if (!(k.flags & w::kRiKeyE1)) {
    const auto key = key_from_scan(k.make_code, (k.flags & w::kRiKeyE0) != 0);
    if (const auto b = key ? modifier_bit_of_key(*key) : std::nullopt) {
      std::lock_guard lock(held_mu_);
      if (k.flags & w::kRiKeyBreak) {
        raw_up_ |= bit(*b);
      } else {
        raw_up_ &= static_cast<std::uint8_t>(~bit(*b));
      }
    }
  }
  if (k.device) flags_.raw_keyboard_hardware.store(true, std::memory_order_relaxed);
}

void HookCore::on_raw_mouse(const RawMouse& m) {
  const bool absolute = (m.flags & w::kMouseMoveAbsolute) != 0;
  if (m.extra_info == kInjectionMarker) {
    // Our own absolute move: where it put the cursor is the next delta's start.
    if (absolute) {
      const auto at = system_.cursor_position();
      std::lock_guard lock(flags_.warp_mu);
      flags_.last_warp = at;
    }
    return;
  }
  if (m.device) flags_.raw_mouse_hardware.store(true, std::memory_order_relaxed);
  flags_.raw_mouse_moved.store(true, std::memory_order_relaxed);
  flags_.raw_mouse_seen.store(true, std::memory_order_relaxed);
  const auto cursor = system_.cursor_position();
  HookFlags::Point d{m.last_x, m.last_y};
  if (absolute) {
    std::lock_guard lock(flags_.warp_mu);
    d = cursor && flags_.last_warp ? absolute_delta(*flags_.last_warp, *cursor, system_) : HookFlags::Point{};
    flags_.last_warp = cursor;
  }
  if (!cursor || (d.x == 0 && d.y == 0)) return;
  (void)platform::call_input(slots_, CapturedInput{CapturedInput::Motion{double(cursor->x), double(cursor->y),
                                                                            double(d.x), double(d.y)}});
}

bool HookCore::hook_health(HookHealth& health, bool hook_heard, bool raw_heard, bool elevated_owner,
                           HookSystem::Hook hook) {
  if (hook_heard) {
    health = {};
    return false;
  }
  const std::uint32_t remembered = health.backoff_left;
  if (health.backoff_left > 0) --health.backoff_left;
  // A program above this one takes input the hook is not shown: no miss.
  if (!raw_heard || elevated_owner) return false;
  ++health.misses;
  if (health.misses < 2 || remembered >= 2) return false;
  health.misses = 0;
  health.backoff_period = health.backoff_period == 0 ? 2 : std::min<std::uint32_t>(health.backoff_period * 2, 64);
  health.backoff_left = health.backoff_period;
  if (system_.reinstall_hook(hook)) {
    log::warn(kTarget,
              "the {} hook stopped hearing input while raw input still did -- Windows removes a hook that is "
              "slow to answer -- and was put back",
              hook_name(hook));
  } else {
    log::error(kTarget, "the {} hook stopped hearing input and could not be put back", hook_name(hook));
  }
  return true;
}

void HookCore::on_timer() {
  const bool keyboard_heard = flags_.keyboard_hook_heard.exchange(false);
  // Another program took raw input over: the hook hears what raw input no longer does.
  const auto reclaim = [&](bool hook_heard, std::atomic<bool>& raw_heard, const std::atomic<bool>& raw_seen,
                           HookSystem::Hook kind) {
    const auto again = [&] {
      return kind == HookSystem::Hook::Mouse ? system_.register_raw_mouse() : system_.register_raw_keyboard();
    };
    const bool raw = raw_heard.exchange(false);
    if (hook_heard && !raw) {
      log::warn(kTarget, "raw {} input was taken over; re-registered (ok={})", hook_name(kind), again());
    } else if (!raw_seen.load()) {
      (void)again();
    }
  };
  reclaim(flags_.mouse_hook_moved.exchange(false), flags_.raw_mouse_moved, flags_.raw_mouse_seen,
          HookSystem::Hook::Mouse);
  reclaim(keyboard_heard, flags_.raw_keyboard_heard, flags_.raw_keyboard_seen, HookSystem::Hook::Keyboard);

  const bool raw_mouse_hw = flags_.raw_mouse_hardware.exchange(false);
  const bool mouse_heard = flags_.mouse_hook_heard.exchange(false);
  hook_health(mouse_health_, mouse_heard, raw_mouse_hw, raw_mouse_hw && !mouse_heard && system_.elevated_under_cursor(),
              HookSystem::Hook::Mouse);
  const bool raw_keys_hw = flags_.raw_keyboard_hardware.exchange(false);
  const bool reinstalled = hook_health(keyboard_health_, keyboard_heard, raw_keys_hw,
                                       raw_keys_hw && !keyboard_heard && system_.elevated_in_front(),
                                       HookSystem::Hook::Keyboard);
  release_modifiers(reinstalled);
}

void HookCore::release_modifiers(bool keyboard_reinstalled) {
  std::uint8_t released = 0;
  {
    std::lock_guard lock(held_mu_);
    if (keyboard_reinstalled) {
      released = raw_up_ & held_;
      held_ &= static_cast<std::uint8_t>(~released);
      suspect_ &= static_cast<std::uint8_t>(~released);
    }
    const std::uint8_t candidates = raw_up_ & held_;
    const std::uint8_t confirmed = candidates & suspect_;
    suspect_ = candidates & static_cast<std::uint8_t>(~confirmed);
    held_ &= static_cast<std::uint8_t>(~confirmed);
    released |= confirmed;
  }
  if (released == 0) return;
  {
    std::lock_guard lock(passed_mu_);
    swallowed_ &= static_cast<std::uint8_t>(~released);
    passed_ &= static_cast<std::uint8_t>(~released);
  }
  for (int i = 0; i < 8; ++i) {
    if (!(released & bit(i))) continue;
    const Key key = static_cast<Key>(static_cast<int>(kFirstModifierKey) + i);
    log::warn(kTarget, "letting go of {}: the keyboard let go of it where the hook did not hear", key_name(key));
    (void)platform::call_input(slots_, CapturedInput{CapturedInput::Key{key, false, std::nullopt}});
  }
}

void HookCore::on_desktop_switch() {
  {
    std::lock_guard lock(passed_mu_);
    swallowed_ = 0;
  }
  {
    std::lock_guard lock(held_mu_);
    held_ = 0;
    suspect_ = 0;
  }
  platform::call_system_event(slots_, 2);
}

}  // namespace sk::windows
