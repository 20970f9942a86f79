#include "platform/windows/input/inject_core.h"

#include <cmath>
#include <limits>

#include "platform/windows/input/scan_codes.h"
#include "core/sys/wide.h"
#include "platform/windows/base/win32_values.h"

namespace sk::windows {

namespace w = win32;

namespace {

// To a 32-bit integer, held at the ends of its range; NaN gives 0.
std::int32_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

// A movement that is not a number or infinite would make the remainder NaN for good
// and lose every later move: it counts as no movement.
double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

std::int32_t absolute_axis(double at, std::int32_t origin, std::int32_t extent) {
  const double scaled = std::round((at - origin) * 65535.0 / (extent - 1));
  const std::int32_t v = saturate(scaled);
  return v < 0 ? 0 : (v > 65535 ? 65535 : v);
}

struct ButtonBits {
  std::uint32_t data, down, up;
};

std::optional<ButtonBits> button_bits(MouseButton b) {
  switch (b) {
    case MouseButton::Left: return ButtonBits{0, w::kMouseLeftDown, w::kMouseLeftUp};
    case MouseButton::Right: return ButtonBits{0, w::kMouseRightDown, w::kMouseRightUp};
    case MouseButton::Middle: return ButtonBits{0, w::kMouseMiddleDown, w::kMouseMiddleUp};
    case MouseButton::Back: return ButtonBits{w::kXButton1, w::kMouseXDown, w::kMouseXUp};
    case MouseButton::Forward: return ButtonBits{w::kXButton2, w::kMouseXDown, w::kMouseXUp};
    case MouseButton::Unknown: break;
  }
  return std::nullopt;
}

bool holds_either(const std::set<Key>& keys, Key a, Key b) { return keys.count(a) || keys.count(b); }

}  // namespace

InputRecord mouse_record(std::int32_t dx, std::int32_t dy, std::uint32_t data, std::uint32_t flags) {
  InputRecord r;
  r.type = w::kInputMouse;
  r.dx = dx;
  r.dy = dy;
  r.mouse_data = data;
  r.flags = flags;
  return r;
}

InputRecord key_record(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
  InputRecord r;
  r.type = w::kInputKeyboard;
  r.vk = vk;
  r.scan = scan;
  r.flags = flags;
  return r;
}

std::vector<InputRecord> SendInputCalls::call(std::size_t i) const {
  const std::size_t begin = i == 0 ? 0 : call_ends[i - 1];
  return {records.begin() + static_cast<std::ptrdiff_t>(begin),
          records.begin() + static_cast<std::ptrdiff_t>(call_ends[i])};
}

std::optional<InputRecord> scan_record(Key code, bool up) {
  const auto row = scan_of_key(code);
  if (!row) return std::nullopt;
  const std::uint32_t up_flag = up ? w::kKeyUp : 0;
  if (code == Key::Pause) return key_record(static_cast<std::uint16_t>(w::kVkPause), 0, up_flag);
  return key_record(0, row->scan, w::kKeyScanCode | (row->extended ? w::kKeyExtended : 0) | up_flag);
}

std::array<InputRecord, 2> mask_tap_records() {
  return {key_record(static_cast<std::uint16_t>(w::kVkUnassigned), 0, 0),
          key_record(static_cast<std::uint16_t>(w::kVkUnassigned), 0, w::kKeyUp)};
}

std::vector<InjectEvent> InjectCore::expand_release_all(InjectBook& book) {
  std::vector<InjectEvent> out;
  book.text_keys.clear();
  for (Key k : book.held_keys) out.push_back(InjectEvent{InjectEvent::Key{k, false, std::nullopt}});
  for (MouseButton b : book.held_buttons) out.push_back(InjectEvent{InjectEvent::MouseButton{b, false}});
  book.held_keys.clear();
  book.held_buttons.clear();
  return out;
}

void InjectCore::apply(const InjectEvent& event, InjectDesk& desk, SendInputCalls& out, const Offer* offer) {
  if (!offer || !*offer) {
    inject_locally(event, desk, out);
    return;
  }
  if (std::holds_alternative<InjectEvent::ReleaseAll>(event.event)) {
    for (const InjectEvent& release : expand_release_all(book_)) {
      if (!(*offer)(release)) inject_locally(release, desk, out);
    }
  }
  if ((*offer)(event)) {
    taken_by_service(event);
  } else {
    inject_locally(event, desk, out);
  }
}

// The service sent it: only the book follows.
void InjectCore::taken_by_service(const InjectEvent& event) {
  if (std::holds_alternative<InjectEvent::ReleaseAll>(event.event)) {
    book_.held_keys.clear();
    book_.held_buttons.clear();
    book_.text_keys.clear();
  } else if (const auto* b = std::get_if<InjectEvent::MouseButton>(&event.event)) {
    if (!b->down) book_.held_buttons.erase(b->button);
  } else if (const auto* k = std::get_if<InjectEvent::Key>(&event.event)) {
    if (!k->down) {
      book_.text_keys.erase(k->code);
      book_.held_keys.erase(k->code);
    }
  }
}

void InjectCore::inject_locally(const InjectEvent& event, InjectDesk& desk, SendInputCalls& out) {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, InjectEvent::MouseMove>) {
          const VirtualScreen s = desk.virtual_screen();
          if (s.cx < 2 || s.cy < 2) return;
          out.records.push_back(mouse_record(absolute_axis(e.x, s.x, s.cx), absolute_axis(e.y, s.y, s.cy), 0,
                                             w::kMouseMove | w::kMouseVirtualDesk | w::kMouseAbsolute));
          out.end_call();
        } else if constexpr (std::is_same_v<T, InjectEvent::MouseRelMove>) {
          book_.move_rest_x += finite_or_zero(e.dx);
          book_.move_rest_y += finite_or_zero(e.dy);
          const double tx = std::trunc(book_.move_rest_x), ty = std::trunc(book_.move_rest_y);
          book_.move_rest_x -= tx;
          book_.move_rest_y -= ty;
          if (tx == 0 && ty == 0) return;
          out.records.push_back(mouse_record(saturate(tx), saturate(ty), 0, w::kMouseMove));
          out.end_call();
        } else if constexpr (std::is_same_v<T, InjectEvent::MouseButton>) {
          const auto bits = button_bits(e.button);
          if (!bits) return;
          if (e.down) {
            book_.held_buttons.insert(e.button);
          } else {
            book_.held_buttons.erase(e.button);
          }
          out.records.push_back(mouse_record(0, 0, bits->data, e.down ? bits->down : bits->up));
          out.end_call();
        } else if constexpr (std::is_same_v<T, InjectEvent::MouseWheel>) {
          book_.wheel_rest_x += finite_or_zero(e.dx * 120.0f);
          book_.wheel_rest_y += finite_or_zero(e.dy * 120.0f);
          const float wx = std::trunc(book_.wheel_rest_x), wy = std::trunc(book_.wheel_rest_y);
          if (wx == 0 && wy == 0) return;
          if (wy != 0) {
            book_.wheel_rest_y -= wy;
            out.records.push_back(mouse_record(0, 0, static_cast<std::uint32_t>(saturate(wy)), w::kMouseWheel));
          }
          if (wx != 0) {
            book_.wheel_rest_x -= wx;
            out.records.push_back(mouse_record(0, 0, static_cast<std::uint32_t>(saturate(wx)), w::kMouseHWheel));
          }
          out.end_call();
        } else if constexpr (std::is_same_v<T, InjectEvent::Key>) {
          key(e, desk, out);
        } else if constexpr (std::is_same_v<T, InjectEvent::ShowApps>) {
          inject_locally(InjectEvent{InjectEvent::Key{Key::MetaLeft, true, std::nullopt}}, desk, out);
          inject_locally(InjectEvent{InjectEvent::Key{Key::MetaLeft, false, std::nullopt}}, desk, out);
        } else if constexpr (std::is_same_v<T, InjectEvent::RaiseWindow>) {
          out.raise_window = e.id;
        } else if constexpr (std::is_same_v<T, InjectEvent::SyncLocks>) {
          const bool caps = desk.caps_on(), num = desk.num_on();
          const auto tap = [&](Key k) {
            inject_locally(InjectEvent{InjectEvent::Key{k, true, std::nullopt}}, desk, out);
            inject_locally(InjectEvent{InjectEvent::Key{k, false, std::nullopt}}, desk, out);
          };
          if (e.locks.caps && *e.locks.caps != caps) tap(Key::CapsLock);
          if (e.locks.num && *e.locks.num != num) tap(Key::NumLock);
        } else if constexpr (std::is_same_v<T, InjectEvent::ReleaseAll>) {
          for (const InjectEvent& release : expand_release_all(book_)) inject_locally(release, desk, out);
        }
      },
      event.event);
}

void InjectCore::press_by_scan(Key code, SendInputCalls& out) {
  book_.held_keys.insert(code);
  out.records.push_back(*scan_record(code, false));
  out.end_call();
}

void InjectCore::key(const InjectEvent::Key& k, InjectDesk& desk, SendInputCalls& out) {
  const auto row = scan_of_key(k.code);
  if (!row) return;
  if (!k.down) {
    const bool typed = book_.text_keys.erase(k.code) > 0;
    const bool held = book_.held_keys.erase(k.code) > 0;
    if (typed && !held) return;
    out.records.push_back(*scan_record(k.code, true));
    out.end_call();
    return;
  }
  if (!k.text) {
    press_by_scan(k.code, out);
    return;
  }
  std::array<std::uint8_t, 256> state{};
  if (holds_either(book_.held_keys, Key::ShiftLeft, Key::ShiftRight)) state[w::kVkShift] = 0x80;
  if (holds_either(book_.held_keys, Key::ControlLeft, Key::ControlRight)) state[w::kVkControl] = 0x80;
  if (holds_either(book_.held_keys, Key::AltLeft, Key::AltRight)) state[w::kVkMenu] = 0x80;
  if (desk.caps_on()) state[w::kVkCapital] = 1;
  if (desk.text_of(row->scan, row->extended, state) == k.text) {
    press_by_scan(k.code, out);
    return;
  }
  // This layout makes something else from that key: type the text itself.
  book_.text_keys.insert(k.code);
  const std::u16string units = to_wide(*k.text);
  if (units.empty()) return;
  for (char16_t unit : units) {
    out.records.push_back(key_record(0, unit, w::kKeyUnicode));
    out.records.push_back(key_record(0, unit, w::kKeyUnicode | w::kKeyUp));
  }
  out.end_call();
}

}  // namespace sk::windows
