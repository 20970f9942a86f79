#pragma once
// What one InjectEvent becomes as SendInput records, kept apart from Win32 so tests
// drive it with plain values, and shared with the service's desk helper: the book
// of held keys and buttons, the remainders of relative motion and of the wheel,
// and the choice between a scan code and typed text.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/input/input.h"

namespace sk::windows {

// Every record this program sends carries this in its extra information, so the
// hooks and raw input let it pass. The desk helper uses the same value.
inline constexpr std::uint32_t kInjectionMarker = 0x534B5256;  // "SKRV"

// One INPUT record; time is always 0 and the extra information the marker.
struct InputRecord {
  std::uint32_t type = 0;  // INPUT_MOUSE or INPUT_KEYBOARD
  std::int32_t dx = 0, dy = 0;
  std::uint32_t mouse_data = 0;
  std::uint16_t vk = 0, scan = 0;
  std::uint32_t flags = 0;
  std::uintptr_t extra_info = kInjectionMarker;
  friend bool operator==(const InputRecord&, const InputRecord&) = default;
};

InputRecord mouse_record(std::int32_t dx, std::int32_t dy, std::uint32_t data, std::uint32_t flags);
InputRecord key_record(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags);

// The records of one or more SendInput calls, in order.
struct SendInputCalls {
  std::vector<InputRecord> records;
  std::vector<std::size_t> call_ends;  // one past the last record of each call
  // RaiseWindow is the adapter's: it needs the window itself.
  std::optional<std::uint64_t> raise_window;

  void clear() {
    records.clear();
    call_ends.clear();
    raise_window.reset();
  }
  void end_call() { call_ends.push_back(records.size()); }
  std::size_t calls() const { return call_ends.size(); }
  std::vector<InputRecord> call(std::size_t i) const;
};

// The keys and buttons held here, and what is left to send.
struct InjectBook {
  std::set<Key> held_keys;
  std::set<MouseButton> held_buttons;
  std::set<Key> text_keys;  // keys whose last down was typed as text
  double move_rest_x = 0, move_rest_y = 0;
  float wheel_rest_x = 0, wheel_rest_y = 0;  // in wheel-delta units, 120 a notch
};

// The virtual screen (SM_XVIRTUALSCREEN ... SM_CYVIRTUALSCREEN).
struct VirtualScreen {
  std::int32_t x = 0, y = 0, cx = 0, cy = 0;
};

// What the injector asks of this computer.
class InjectDesk {
 public:
  virtual ~InjectDesk() = default;
  virtual VirtualScreen virtual_screen() = 0;
  virtual bool caps_on() = 0;  // the toggle bit of VK_CAPITAL
  virtual bool num_on() = 0;
  // The text the key at this scan code types here with this key state: the virtual
  // key by MapVirtualKeyExW, then ToUnicodeEx without changing the keyboard state.
  virtual std::optional<std::string> text_of(std::uint16_t scan, bool extended,
                                             const std::array<std::uint8_t, 256>& state) = 0;
};

class InjectCore {
 public:
  // Offers an event to the service; true when it took it (see windows/link.h).
  using Offer = std::function<bool(const InjectEvent&)>;

  // Applies one event: offered first when `offer` is given, injected here when not
  // taken. The calls to make are appended to `out`.
  void apply(const InjectEvent& event, InjectDesk& desk, SendInputCalls& out, const Offer* offer = nullptr);
  // Injects one event here, without offering it.
  void inject_locally(const InjectEvent& event, InjectDesk& desk, SendInputCalls& out);

  const InjectBook& book() const { return book_; }

  // Every held key's release, then every held button's; empties the book.
  static std::vector<InjectEvent> expand_release_all(InjectBook& book);

 private:
  void key(const InjectEvent::Key& k, InjectDesk& desk, SendInputCalls& out);
  void press_by_scan(Key code, SendInputCalls& out);
  void taken_by_service(const InjectEvent& event);

  InjectBook book_;
};

// The record of a key by its row: VK_PAUSE by virtual key, the rest by scan code.
std::optional<InputRecord> scan_record(Key code, bool up);

// The harmless tap that masks a swallowed key: 0xE8 down and up, in one call.
std::array<InputRecord, 2> mask_tap_records();

}  // namespace sk::windows
