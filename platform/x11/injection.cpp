#include "platform/x11/injection.h"

#include <thread>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/kit/stages.h"
#include "platform/x11/keymap.h"
#include "platform/x11/keysym_text.h"
#include "platform/x11/x11_platform.h"

// Xlib last: its macros (Status, Bool, None) clash with names above.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

namespace sk::x11 {

namespace {

int clamp16(std::int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

std::optional<KeySym> keysym_at(Display* d, int keycode, unsigned mods) {
  XkbStateRec state{};
  if (XkbGetState(d, XkbUseCoreKbd, &state) != Success) return std::nullopt;
  unsigned consumed = 0;
  KeySym sym = NoSymbol;
  if (!XkbLookupKeySym(d, static_cast<KeyCode>(keycode), XkbBuildCoreState(mods, state.group),
                       &consumed, &sym) ||
      sym == NoSymbol)
    return std::nullopt;
  return sym;
}

}  // namespace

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
  keyboard_.text_of = [this](int keycode, bool shift) { return text_of(keycode, shift); };
  keyboard_.locks = [this] { return read_lock_state(dpy_.get()); };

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
}

std::optional<std::string> Injection::text_of(int keycode, bool shift) {
  unsigned mods = shift ? ShiftMask : 0;
  if (read_lock_state(dpy_.get()).caps) mods |= LockMask;
  const auto sym = keysym_at(dpy_.get(), keycode, mods);
  if (!sym) return std::nullopt;
  const auto c = keysym_char(static_cast<std::uint32_t>(*sym));
  if (!c) return std::nullopt;
  std::string out;
  text::append_utf8(out, *c);
  return out;
}

void Injection::type_char(char32_t c) {
  Display* d = dpy_.get();
  const KeySym sym = char_keysym(c);
  const KeyCode kc = XKeysymToKeycode(d, sym);
  if (kc != 0) {
    for (unsigned mods : {0u, unsigned(ShiftMask)}) {
      const auto here = keysym_at(d, kc, mods);
      if (!here || *here != sym) continue;
      const int shift_kc = *keycode_from_key(Key::ShiftLeft);
      if (mods) send({XAction::KeyCode, shift_kc, 0, true});
      send({XAction::KeyCode, kc, 0, true});
      send({XAction::KeyCode, kc, 0, false});
      if (mods) send({XAction::KeyCode, shift_kc, 0, false});
      return;
    }
  }
  if (spare_keycodes_.empty()) return;
  // No key types it: lend a key without symbols that character for a moment.
  const int spare = spare_keycodes_[next_spare_++ % spare_keycodes_.size()];
  KeySym one = sym;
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
