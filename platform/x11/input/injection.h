#pragma once
// Plays injected events with XTest on a connection of its own. Every event it
// sends goes into the shared book first, so that the hooks know it as this
// program's own when it comes back.

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/x11/display.h"
#include "platform/x11/input/inject_core.h"
#include "platform/x11/shared_state.h"

struct _XkbDesc;

namespace sk::x11 {

class Injection {
 public:
  static Result<std::unique_ptr<Injection>> open(const std::string& display, SharedState& shared);

  void inject(const InjectEvent& event);
  // Waits until the server has taken everything injected so far.
  void sync();

 private:
  // The group and the locked modifiers (Caps Lock, Num Lock) the keyboard has now.
  struct KeyboardState {
    int group = 0;
    unsigned locked = 0;
    friend bool operator==(const KeyboardState&, const KeyboardState&) = default;
  };
  struct XkbDescFree {
    void operator()(_XkbDesc* xkb) const;
  };

  Injection(DisplayPtr dpy, SharedState& shared);
  void perform(const XAction& a);
  void send(const XAction& a);  // one XTest request, noted in the book
  void type_char(char32_t c);
  void read_keymap();
  const KeyboardState& state();
  std::optional<unsigned long> keysym_at(int keycode, unsigned mods, int group) const;
  std::optional<std::string> text_of(int keycode, KeyLevel level);
  std::optional<TypedKey> key_for(char32_t c);

  std::mutex mu_;  // the whole of one injection; events are applied one at a time
  DisplayPtr dpy_;
  SharedState& shared_;
  InjectCore core_;
  LocalKeyboard keyboard_;
  int xkb_event_ = -1;
  std::unique_ptr<_XkbDesc, XkbDescFree> xkb_;  // the keymap, read again when the server changes it
  std::array<bool, 256> third_level_keys_{};   // by keycode
  std::optional<int> third_level_key_;         // the one pressed for the third level
  unsigned third_level_mask_ = 0;
  std::optional<KeyboardState> state_;  // read once an injection, when first asked
  // The keys and levels of the characters, for the state they were found in.
  std::optional<KeyboardState> typed_for_;
  std::unordered_map<char32_t, TypedKey> typed_;
  std::vector<int> spare_keycodes_;  // keycodes without symbols, for typing any character
  std::size_t next_spare_ = 0;
};

}  // namespace sk::x11
