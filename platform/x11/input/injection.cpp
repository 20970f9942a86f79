#include "platform/x11/input/injection.h"

#include <thread>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/kit/stages.h"
#include "platform/x11/input/keymap.h"
#include "platform/x11/input/keysym_text.h"
#include "platform/x11/x11_platform.h"

// Xlib last: its macros (Status, Bool, None) clash with names above.
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

namespace sk::x11 {

namespace {

int clamp16(std::int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// The levels of a key a character is looked for at, fewest modifiers first.
constexpr KeyLevel kLevels[] = {{false, false}, {true, false}, {false, true}, {true, true}};

}  // namespace

void Injection::XkbDescFree::operator()(_XkbDesc* xkb) const { XkbFreeKeyboard(xkb, 0, True); }

Result<std::unique_ptr<Injection>> Injection::open(const std::string& display,
                                                   SharedState& shared) {
  auto d = open_display(display);
  if (!d) return std::move(d).error();
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d->get(), &event, &error, &major, &minor))
    return Error("the X server has no XTEST extension");
  return std::unique_ptr<Injection>(new Injection(std::move(*d), shared));
}

Injection::Injection(DisplayPtr dpy, SharedState& shared) : dpy_(std::move(dpy)), shared_(shared) {
  Display* d = dpy_.get();
  keyboard_.text_of = [this](int keycode, KeyLevel level) { return text_of(keycode, level); };
  keyboard_.key_for = [this](char32_t c) { return key_for(c); };
  keyboard_.third_level_shift = [this](int keycode) {
    return keycode >= 0 && keycode < 256 && third_level_keys_[keycode];
  };
  keyboard_.locks = [this] { return read_lock_state(dpy_.get()); };

  int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  XkbQueryExtension(d, &opcode, &xkb_event_, &error, &major, &minor);
  // Told when the layout changes, so that it is read again.
  XkbSelectEvents(d, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                  XkbNewKeyboardNotifyMask | XkbMapNotifyMask);

  int min = 0, max = 0;
  XDisplayKeycodes(d, &min, &max);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
  if (map) {
    for (int kc = max; kc >= min && spare_keycodes_.size() < 4; --kc) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty &= map[(kc - min) * per + i] == NoSymbol;
      if (empty) spare_keycodes_.push_back(kc);
    }
    XFree(map);
  }
  read_keymap();
}

void Injection::read_keymap() {
  xkb_.reset(XkbGetMap(dpy_.get(), XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask,
                       XkbUseCoreKbd));
  third_level_keys_.fill(false);
  third_level_key_.reset();
  third_level_mask_ = 0;
  typed_for_.reset();
  typed_.clear();
  XkbDescPtr xkb = xkb_.get();
  if (!xkb || !xkb->map) return;
  for (int kc = xkb->min_key_code; kc <= xkb->max_key_code && kc < 256; ++kc) {
    bool third = false;
    for (int g = 0; g < XkbKeyNumGroups(xkb, kc); ++g)
      third |= XkbKeySymEntry(xkb, kc, 0, g) == XK_ISO_Level3_Shift;
    if (!third) continue;
    third_level_keys_[kc] = true;
    if (xkb->map->modmap) third_level_mask_ |= xkb->map->modmap[kc];
    // A key of the keyboard rather than the layout's hidden one, when there is one.
    if (!third_level_key_ || (key_from_keycode(kc) && !key_from_keycode(*third_level_key_)))
      third_level_key_ = kc;
  }
  if (third_level_mask_ == 0) third_level_mask_ = Mod5Mask;
}

// Read at most once an injection; a layout change the server told of before it is
// taken on the way.
const Injection::KeyboardState& Injection::state() {
  if (state_) return *state_;
  Display* d = dpy_.get();
  XkbStateRec s{};
  KeyboardState now;
  if (XkbGetState(d, XkbUseCoreKbd, &s) == Success) now = {s.group, s.locked_mods};
  state_ = now;
  bool changed = false;
  while (XQLength(d) > 0) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MappingNotify) {
      XRefreshKeyboardMapping(&e.xmapping);
      changed = true;
    } else if (e.type == xkb_event_) {
      const int kind = reinterpret_cast<XkbEvent*>(&e)->any.xkb_type;
      changed |= kind == XkbMapNotify || kind == XkbNewKeyboardNotify;
    }
  }
  if (changed) read_keymap();
  return *state_;
}

std::optional<unsigned long> Injection::keysym_at(int keycode, unsigned mods, int group) const {
  if (!xkb_ || keycode < 0 || keycode > 255) return std::nullopt;
  unsigned consumed = 0;
  KeySym sym = NoSymbol;
  if (!XkbTranslateKeyCode(xkb_.get(), static_cast<KeyCode>(keycode),
                           XkbBuildCoreState(mods, group), &consumed, &sym) ||
      sym == NoSymbol)
    return std::nullopt;
  return sym;
}

std::optional<std::string> Injection::text_of(int keycode, KeyLevel level) {
  const KeyboardState& s = state();
  const unsigned mods =
      s.locked | (level.shift ? ShiftMask : 0u) | (level.third ? third_level_mask_ : 0u);
  const auto sym = keysym_at(keycode, mods, s.group);
  if (!sym) return std::nullopt;
  const auto c = keysym_char(static_cast<std::uint32_t>(*sym));
  if (!c) return std::nullopt;
  std::string out;
  text::append_utf8(out, *c);
  return out;
}

// Every character the keyboard makes, found once for the group and the locks it has.
std::optional<TypedKey> Injection::key_for(char32_t c) {
  const KeyboardState s = state();
  if (typed_for_ != s) {
    typed_.clear();
    typed_for_ = s;
    XkbDescPtr xkb = xkb_.get();
    for (int kc = xkb ? xkb->min_key_code : 1; xkb && kc <= xkb->max_key_code && kc < 256; ++kc) {
      for (const KeyLevel& level : kLevels) {
        if (level.third && !third_level_key_) continue;
        const unsigned mods =
            s.locked | (level.shift ? ShiftMask : 0u) | (level.third ? third_level_mask_ : 0u);
        const auto sym = keysym_at(kc, mods, s.group);
        const auto made = sym ? keysym_char(static_cast<std::uint32_t>(*sym)) : std::nullopt;
        if (!made) continue;
        // The lowest keycode wins: the main keys come before the keypad.
        typed_.try_emplace(*made, TypedKey{kc, level.shift,
                                           level.third ? third_level_key_ : std::nullopt});
      }
    }
  }
  const auto found = typed_.find(c);
  if (found == typed_.end()) return std::nullopt;
  return found->second;
}

void Injection::type_char(char32_t c) {
  if (spare_keycodes_.empty()) return;
  Display* d = dpy_.get();
  // No key types it: lend a key without symbols that character for a moment.
  const int spare = spare_keycodes_[next_spare_++ % spare_keycodes_.size()];
  KeySym one = char_keysym(c);
  XChangeKeyboardMapping(d, spare, 1, &one, 1);
  XSync(d, False);
  send({XAction::KeyCode, spare, 0, true});
  send({XAction::KeyCode, spare, 0, false});
}

void Injection::send(const XAction& a) {
  Display* d = dpy_.get();
  XAction sent = a;
  if (a.kind == XAction::MoveTo || a.kind == XAction::MoveBy) {
    sent.a = clamp16(a.a);
    sent.b = clamp16(a.b);
  }
  // Noted before it is sent, so that the hooks never see it come back unnoted.
  if (shared_.hooks_listening.load()) shared_.own.add(sent, std::chrono::steady_clock::now());
  switch (sent.kind) {
    case XAction::MoveTo:
      XTestFakeMotionEvent(d, DefaultScreen(d), sent.a, sent.b, CurrentTime);
      break;
    case XAction::MoveBy:
      XTestFakeRelativeMotionEvent(d, sent.a, sent.b, CurrentTime);
      break;
    case XAction::Button:
      XTestFakeButtonEvent(d, static_cast<unsigned>(sent.a), sent.down ? True : False, CurrentTime);
      break;
    case XAction::KeyCode:
      XTestFakeKeyEvent(d, static_cast<unsigned>(sent.a), sent.down ? True : False, CurrentTime);
      break;
    case XAction::TypeChar:
      break;
  }
}

void Injection::perform(const XAction& a) {
  if (a.kind == XAction::TypeChar)
    type_char(a.ch);
  else
    send(a);
}

void Injection::sync() {
  std::lock_guard lock(mu_);
  XSync(dpy_.get(), False);
}

void Injection::inject(const InjectEvent& event) {
  kit::stages::mark(kit::stages::Stage::InjectCalled);
  {
    std::lock_guard lock(mu_);
    state_.reset();
    const std::vector<XAction> actions = core_.apply(event, keyboard_);
    if (actions.empty()) return;
    for (const XAction& a : actions) perform(a);
    XFlush(dpy_.get());
    kit::stages::mark(kit::stages::Stage::InjectFlushed);
  }
  // The flush woke the X server onto this CPU (a local socket wakes its reader there):
  // it plays the input before this thread goes on with what is left of its turn.
  std::this_thread::yield();
}

}  // namespace sk::x11
