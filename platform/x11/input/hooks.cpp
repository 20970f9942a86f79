#include "platform/x11/input/hooks.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <future>
#include <unordered_map>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/kit/stages.h"
#include "platform/x11/display.h"
#include "platform/x11/input/hook_core.h"
#include "platform/x11/input/keymap.h"
#include "platform/x11/input/keysym_text.h"
#include "platform/x11/x11_platform.h"

// Xlib last: its macros (Status, Bool, None) clash with names above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

namespace sk::x11 {

namespace {
constexpr const char* kTarget = "skerrivale_platform::x11";
// How long input pauses before a parked pointer that wandered is put back.
constexpr int kParkPauseMs = 20;

struct DeviceKind {
  bool xtest = false;
  bool absolute = false;
};
}  // namespace

struct Hooks::State {
  std::string display_name;
  const platform::CallbackSlots& slots;
  SharedState& shared;
  std::atomic<bool>& running;
  int wake_fd = -1;
  std::atomic<bool> stop{false};
  std::mutex settle_mu;
  std::condition_variable settle_cv;
  std::uint64_t settle_asked = 0;  // under settle_mu
  std::uint64_t settle_done = 0;   // under settle_mu

  DisplayPtr dpy;
  // Grabs live on a connection of their own: the server sends no raw events to the
  // client that holds a grab.
  DisplayPtr grab_dpy;
  Window root = None;
  int xi_opcode = 0;
  int randr_event = 0;
  int xkb_event = 0;
  std::unordered_map<int, DeviceKind> devices;
  HookCore core;

  bool pointer_grabbed = false;
  bool keyboard_grabbed = false;
  bool parked = false;
  bool cursor_hidden = false;
  bool grab_retry = false;
  bool grabbed_keys[256] = {};
  // By keycode, the modifiers each key held now sets, in the order its raw events came:
  // a key's text is read with these, not with the server's state when the hooks get
  // to it, which has moved on when they lag behind the typing.
  std::array<unsigned, 256> held_key_mods{};

  State(std::string name, const platform::CallbackSlots& s, SharedState& sh,
        std::atomic<bool>& r)
      : display_name(std::move(name)), slots(s), shared(sh), running(r), core(s, sh) {}

  Result<void> set_up();
  void run();
  void read_devices();
  void handle(XEvent& e);
  void handle_grab_connection(bool readable);
  void drain_events(bool readable);
  void handle_raw(XIRawEvent* raw);
  void warp(const MotionOutcome& out);
  void put_back_parked();
  void handle_grabbed_key(XKeyEvent& k);
  std::optional<CursorPoint> query_pointer();
  std::optional<std::string> text_of(int keycode);
  bool shifts_level(int keycode);
  unsigned modifiers_of(int keycode);
  void reconcile();
  void release_everything();
};

Result<void> Hooks::State::set_up() {
  auto d = open_display(display_name);
  if (!d) return std::move(d).error();
  dpy = std::move(*d);
  auto g = open_display(display_name);
  if (!g) return std::move(g).error();
  grab_dpy = std::move(*g);
  Display* x = dpy.get();
  root = DefaultRootWindow(x);
  int event = 0, error = 0;
  if (!XQueryExtension(x, "XInputExtension", &xi_opcode, &event, &error))
    return Error("the X server has no XInput extension");
  int major = 2, minor = 2;
  if (XIQueryVersion(x, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1))
    return Error("the X server's XInput is older than 2.1");
  if (!XRRQueryExtension(x, &randr_event, &error)) return Error("the X server has no RandR");
  int xkb_opcode = 0, xkb_error = 0, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
  if (!XkbQueryExtension(x, &xkb_opcode, &xkb_event, &xkb_error, &xkb_major, &xkb_minor))
    return Error("the X server has no XKB extension");
  int fixes_event = 0, fixes_error = 0;
  if (!XFixesQueryExtension(x, &fixes_event, &fixes_error))
    return Error("the X server has no XFixes extension");

  unsigned char raw_mask[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(raw_mask, XI_RawMotion);
  XISetMask(raw_mask, XI_RawButtonPress);
  XISetMask(raw_mask, XI_RawButtonRelease);
  XISetMask(raw_mask, XI_RawKeyPress);
  XISetMask(raw_mask, XI_RawKeyRelease);
  unsigned char hierarchy_mask[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(hierarchy_mask, XI_HierarchyChanged);
  XIEventMask masks[2] = {{XIAllMasterDevices, sizeof raw_mask, raw_mask},
                          {XIAllDevices, sizeof hierarchy_mask, hierarchy_mask}};
  XISelectEvents(x, root, masks, 2);
  XRRSelectInput(x, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask |
                              RROutputChangeNotifyMask);
  XkbSelectEvents(x, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                  XkbNewKeyboardNotifyMask | XkbMapNotifyMask);

  read_devices();
  core.set_monitors([&] {
    std::vector<RawRect> rects;
    for (const Monitor& m : read_monitors(x)) rects.push_back(m.rect);
    return rects;
  }());
  XSync(x, False);
  shared.hooks_listening.store(true);
  // Where the pointer starts: a motion read behind the input is placed from the one
  // before it, the first one included.
  if (const std::optional<CursorPoint> at = query_pointer(); at && XQLength(x) == 0) {
    std::lock_guard lock(shared.warp_mu);
    shared.last_warp = at;
  }
  return {};
}

void Hooks::State::read_devices() {
  devices.clear();
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(dpy.get(), XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    DeviceKind kind;
    kind.xtest = std::strstr(info[i].name, "XTEST") != nullptr;
    for (int c = 0; c < info[i].num_classes; ++c) {
      const XIAnyClassInfo* any = info[i].classes[c];
      if (any->type != XIValuatorClass) continue;
      const auto* v = reinterpret_cast<const XIValuatorClassInfo*>(any);
      if (v->number == 0 && v->mode == XIModeAbsolute) kind.absolute = true;
    }
    devices[info[i].deviceid] = kind;
  }
  if (info) XIFreeDeviceInfo(info);
}

std::optional<CursorPoint> Hooks::State::query_pointer() {
  Window root_ret = None, child = None;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(dpy.get(), root, &root_ret, &child, &rx, &ry, &wx, &wy, &mask))
    return std::nullopt;
  return CursorPoint{double(rx), double(ry)};
}

std::optional<std::string> Hooks::State::text_of(int keycode) {
  XkbStateRec state{};
  if (XkbGetState(dpy.get(), XkbUseCoreKbd, &state) != Success) return std::nullopt;
  unsigned consumed = 0;
  KeySym sym = NoSymbol;
  unsigned mods = state.locked_mods | state.latched_mods;
  for (unsigned m : held_key_mods) mods |= m;
  const unsigned core_state = XkbBuildCoreState(mods, state.group);
  if (!XkbLookupKeySym(dpy.get(), static_cast<KeyCode>(keycode), core_state, &consumed, &sym))
    return std::nullopt;
  const auto c = keysym_char(static_cast<std::uint32_t>(sym));
  if (!c) return std::nullopt;
  std::string out;
  text::append_utf8(out, *c);
  return out;
}

// Whether the key shifts the level or the group in the layout's current group.
bool Hooks::State::shifts_level(int keycode) {
  XkbStateRec state{};
  if (XkbGetState(dpy.get(), XkbUseCoreKbd, &state) != Success) return false;
  unsigned consumed = 0;
  KeySym sym = NoSymbol;
  if (!XkbLookupKeySym(dpy.get(), static_cast<KeyCode>(keycode), XkbBuildCoreState(0, state.group),
                       &consumed, &sym))
    return false;
  switch (sym) {
    case XK_ISO_Level3_Shift:
    case XK_ISO_Level3_Latch:
    case XK_ISO_Level5_Shift:
    case XK_ISO_Level5_Latch:
    case XK_Mode_switch:  // also ISO_Group_Shift
    case XK_ISO_Group_Latch:
      return true;
    default:
      return false;
  }
}

// The modifiers a key sets while it is held; the lock keys' count through the locks.
unsigned Hooks::State::modifiers_of(int keycode) {
  const KeySym sym = XkbKeycodeToKeysym(dpy.get(), static_cast<KeyCode>(keycode), 0, 0);
  switch (sym) {
    case NoSymbol:
    case XK_Caps_Lock:
    case XK_Shift_Lock:
    case XK_Num_Lock:
      return 0;
    default:
      return XkbKeysymToModifiers(dpy.get(), sym);
  }
}

void Hooks::State::handle_raw(XIRawEvent* raw) {
  const auto found = devices.find(raw->sourceid);
  const DeviceKind kind = found == devices.end() ? DeviceKind{} : found->second;
  switch (raw->evtype) {
    case XI_RawMotion: {
      kit::stages::mark(kit::stages::Stage::HooksRead);
      RawMotion m;
      m.xtest = kind.xtest;
      m.absolute_device = kind.absolute;
      const double* value = raw->raw_values;
      const double* applied = raw->valuators.values;
      CursorPoint moved{};
      for (int i = 0; i < raw->valuators.mask_len * 8 && i < 2; ++i) {
        if (!XIMaskIsSet(raw->valuators.mask, i)) continue;
        (i == 0 ? m.vx : m.vy) = *value++;
        (i == 0 ? moved.x : moved.y) = *applied++;
      }
      if (!m.vx && !m.vy) return;  // scrolling or other axes only
      m.moved = moved;
      warp(core.on_motion(m, [this] { return query_pointer(); }, [this] { return XQLength(dpy.get()) > 0; }));
      break;
    }
    case XI_RawButtonPress:
    case XI_RawButtonRelease:
      core.on_button(raw->detail, raw->evtype == XI_RawButtonPress, kind.xtest);
      break;
    case XI_RawKeyPress:
    case XI_RawKeyRelease: {
      const bool press = raw->evtype == XI_RawKeyPress;
      if (raw->detail > 0 && raw->detail < 256)
        held_key_mods[raw->detail] = press ? modifiers_of(raw->detail) : 0;
      const std::optional<Key> key = key_from_keycode(raw->detail);
      const bool level_shift = press && key && is_modifier_key(*key) && shifts_level(raw->detail);
      const KeyOutcome out = core.on_key(raw->detail, press, kind.xtest,
                                         [this](int keycode) { return text_of(keycode); },
                                         level_shift);
      if (out.grab_from_now_on && raw->detail > 0 && raw->detail < 256 &&
          !grabbed_keys[raw->detail]) {
        grabbed_keys[raw->detail] = true;
        XGrabKey(grab_dpy.get(), raw->detail, AnyModifier, root, False, GrabModeAsync,
                 GrabModeSync);
        // A round trip, not a flush: the server takes its clients' requests in no set
        // order, so a flushed grab could still be waiting behind the key's next press.
        XSync(grab_dpy.get(), False);
        log::debug(kTarget, "keycode {} is grabbed from now on", raw->detail);
      }
      break;
    }
    default:
      break;
  }
}

// A key press that activated one of our passive grabs froze the keyboard until we
// say whether it goes on to the application in front. So does every key while we
// hold the whole keyboard.
void Hooks::State::handle_grabbed_key(XKeyEvent& k) {
  if (k.type != KeyPress && !keyboard_grabbed) return;
  // The raw event comes on the other connection; make sure it has been answered.
  XSync(dpy.get(), False);
  drain_events(false);
  const bool swallowed = core.swallow_grabbed(static_cast<int>(k.keycode));
  if (keyboard_grabbed) {
    const bool away = shared.pointer_away.load(), keys_away = shared.keys_away.load();
    if (!swallowed && !away && keys_away) {
      // Let through while the keys follow a watched picture (Escape leaving its full
      // screen): the key goes on to the window in front, which ends the grab, and the
      // reconcile after it takes the keyboard again. Its release follows its press.
      XAllowEvents(grab_dpy.get(), ReplayKeyboard, k.time);
      keyboard_grabbed = false;
    } else if (away || keys_away) {
      XAllowEvents(grab_dpy.get(), SyncKeyboard, k.time);
    } else {
      // This key brought the keys home: the keys after it, still held back by the
      // server, reach the application instead of being lost to the grab.
      if (k.type == KeyPress && !swallowed)
        XAllowEvents(grab_dpy.get(), ReplayKeyboard, k.time);
      else
        XUngrabKeyboard(grab_dpy.get(), CurrentTime);
      keyboard_grabbed = false;
    }
    XSync(grab_dpy.get(), False);
    return;
  }
  XAllowEvents(grab_dpy.get(), swallowed ? AsyncKeyboard : ReplayKeyboard, k.time);
  // Taken before anything else happens: what the thawed keyboard sends next depends on it.
  XSync(grab_dpy.get(), False);
}

void Hooks::State::warp(const MotionOutcome& out) {
  core.put_back(out, [this](CursorPoint to) {
    XWarpPointer(dpy.get(), None, root, 0, 0, 0, 0, static_cast<int>(to.x), static_cast<int>(to.y));
    // Taken before the next motion is read: left in the buffer, it would reach the server
    // after the warp home that motion may bring, and undo it.
    XSync(dpy.get(), False);
  });
}

void Hooks::State::put_back_parked() {
  if (core.park_unsettled()) warp(core.settle_park([this] { return query_pointer(); }));
}

// Handles what Xlib holds, reading the socket once first when poll found data there.
// A reply read on the way (a round trip) queues the events before it in Xlib, so
// the queue is all there is to look at afterwards.
void Hooks::State::drain_events(bool readable) {
  Display* x = dpy.get();
  if (readable) XEventsQueued(x, QueuedAfterReading);
  while (XQLength(x) > 0) {
    XEvent e;
    XNextEvent(x, &e);
    handle(e);
  }
}

// Only keys that a grab froze matter here; the rest is input swallowed by the grabs.
void Hooks::State::handle_grab_connection(bool readable) {
  Display* g = grab_dpy.get();
  if (readable) XEventsQueued(g, QueuedAfterReading);
  while (XQLength(g) > 0) {
    XEvent e;
    XNextEvent(g, &e);
    if (e.type == KeyPress || e.type == KeyRelease) handle_grabbed_key(e.xkey);
    if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
  }
}

void Hooks::State::handle(XEvent& e) {
  Display* x = dpy.get();
  if (e.type == GenericEvent && e.xcookie.extension == xi_opcode) {
    if (XGetEventData(x, &e.xcookie)) {
      if (e.xcookie.evtype == XI_HierarchyChanged)
        read_devices();
      else
        handle_raw(static_cast<XIRawEvent*>(e.xcookie.data));
      XFreeEventData(x, &e.xcookie);
    }
    return;
  }
  if (e.type == randr_event + RRScreenChangeNotify || e.type == randr_event + RRNotify) {
    XRRUpdateConfiguration(&e);
    std::vector<RawRect> rects;
    for (const Monitor& m : read_monitors(x)) rects.push_back(m.rect);
    core.set_monitors(std::move(rects));
    platform::deliver_display_change(slots);
    return;
  }
  if (e.type == xkb_event) {
    auto* xkb = reinterpret_cast<XkbEvent*>(&e);
    if (xkb->any.xkb_type == XkbMapNotify || xkb->any.xkb_type == XkbNewKeyboardNotify)
      XkbRefreshKeyboardMapping(&xkb->map);
    return;
  }
  if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
}

// Brings the grabs, the parked pointer and the cursor in line with the flags.
void Hooks::State::reconcile() {
  Display* x = dpy.get();
  Display* g = grab_dpy.get();
  const bool away = shared.pointer_away.load();
  const bool keys_away = shared.keys_away.load();
  const bool frozen = shared.frozen.load();
  grab_retry = false;

  const bool want_park = away || frozen;
  if (want_park != parked) {
    parked = want_park;
    shared.repark = false;
    core.park_at(want_park ? query_pointer() : std::nullopt);
  } else if (parked && shared.repark.exchange(false)) {
    core.park_at(query_pointer());
  }
  if (away && !pointer_grabbed) {
    pointer_grabbed =
        XGrabPointer(g, root, False, ButtonPressMask | ButtonReleaseMask,
                     GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
    grab_retry |= !pointer_grabbed;
  } else if (!away && pointer_grabbed) {
    XUngrabPointer(g, CurrentTime);
    pointer_grabbed = false;
  }
  const bool want_keyboard = away || keys_away;
  if (want_keyboard && !keyboard_grabbed) {
    // Held one key at a time, so that the key which brings the keys home is the last
    // one the grab takes.
    keyboard_grabbed =
        XGrabKeyboard(g, root, False, GrabModeAsync, GrabModeSync, CurrentTime) == GrabSuccess;
    if (keyboard_grabbed) XAllowEvents(g, SyncKeyboard, CurrentTime);
    grab_retry |= !keyboard_grabbed;
  } else if (!want_keyboard && keyboard_grabbed) {
    XUngrabKeyboard(g, CurrentTime);
    keyboard_grabbed = false;
  }
  const bool want_hidden = away && shared.hide_cursor.load();
  if (want_hidden != cursor_hidden) {
    if (want_hidden)
      XFixesHideCursor(x, root);
    else
      XFixesShowCursor(x, root);
    cursor_hidden = want_hidden;
  }
  XFlush(x);
  XFlush(g);
}

void Hooks::State::release_everything() {
  Display* x = dpy.get();
  Display* g = grab_dpy.get();
  if (pointer_grabbed) XUngrabPointer(g, CurrentTime);
  if (keyboard_grabbed) XUngrabKeyboard(g, CurrentTime);
  XUngrabKey(g, AnyKey, AnyModifier, root);
  XSync(g, False);
  if (cursor_hidden) XFixesShowCursor(x, root);
  shared.hooks_listening.store(false);
  XSync(x, False);
}

void Hooks::State::run() {
  Display* x = dpy.get();
  Display* g = grab_dpy.get();
  const int xfd = ConnectionNumber(x);
  const int gfd = ConnectionNumber(g);
  running = true;
  log::info(kTarget, "input capture started on the X display");
  reconcile();
  bool x_ready = true, g_ready = true;
  while (!stop.load()) {
    std::uint64_t asked;
    {
      std::lock_guard lock(settle_mu);
      asked = settle_asked;
    }
    // A round trip first: everything the server meant for us before it is then queued.
    if (asked != settle_done) {
      XSync(g, False);
      XSync(x, False);
    }
    drain_events(x_ready);
    handle_grab_connection(g_ready);
    if (asked != settle_done) {
      put_back_parked();
      // Input a thawed keyboard let through has reached us by now, and a parked
      // pointer is back in its place.
      XSync(x, False);
      drain_events(false);
    }
    reconcile();
    if (asked != settle_done) {
      {
        std::lock_guard lock(settle_mu);
        settle_done = asked;
      }
      settle_cv.notify_all();
    }
    x_ready = g_ready = false;
    if (XQLength(x) > 0 || XQLength(g) > 0) continue;
    pollfd fds[3] = {{xfd, POLLIN, 0}, {wake_fd, POLLIN, 0}, {gfd, POLLIN, 0}};
    // A grab another client holds is tried again soon; a parked pointer that wandered
    // goes back once input pauses.
    const bool unsettled = core.park_unsettled();
    kit::stages::mark(kit::stages::Stage::HooksIdle);
    const int r = poll(fds, 3, unsettled ? kParkPauseMs : grab_retry ? 50 : -1);
    kit::stages::mark(kit::stages::Stage::HooksWoke);
    if (r < 0 && errno != EINTR) break;
    if (r == 0 && unsettled) put_back_parked();
    x_ready = (fds[0].revents & POLLIN) != 0;
    g_ready = (fds[2].revents & POLLIN) != 0;
    if (fds[1].revents & POLLIN) {
      std::uint64_t n;
      if (read(wake_fd, &n, sizeof n) < 0) {
      }
    }
    if ((fds[0].revents | fds[2].revents) & (POLLERR | POLLHUP)) {
      log::error(kTarget, "the X display went away; input capture stops");
      break;
    }
  }
  release_everything();
  running = false;
  {
    std::lock_guard lock(settle_mu);
    settle_done = ~std::uint64_t{0};
  }
  settle_cv.notify_all();
}

Result<std::unique_ptr<Hooks>> Hooks::start(const std::string& display,
                                            const platform::CallbackSlots& slots,
                                            SharedState& shared, std::atomic<bool>& running) {
  auto state = std::make_unique<State>(display, slots, shared, running);
  state->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wake_fd < 0) return Error::format("eventfd: {}", std::strerror(errno));
  std::unique_ptr<Hooks> hooks(new Hooks(std::move(state)));
  hooks->wake_fd_ = hooks->state_->wake_fd;
  std::promise<Result<void>> ready;
  auto ready_f = ready.get_future();
  State* s = hooks->state_.get();
  auto thread = Thread::spawn(
      "skerrivale-hooks",
      [s, &ready] {
        Result<void> r = s->set_up();
        const bool ok = r.ok();
        ready.set_value(std::move(r));
        if (ok) s->run();
      },
      2 << 20);
  if (!thread) return std::move(thread).error();
  hooks->thread_ = std::move(*thread);
  Result<void> up = ready_f.get();
  if (!up.ok()) {
    hooks->thread_.join();
    return std::move(up).error();
  }
  return hooks;
}

Hooks::Hooks(std::unique_ptr<State> state) : state_(std::move(state)) {}

Hooks::~Hooks() {
  if (state_) state_->stop = true;
  wake();
  if (thread_.joinable()) thread_.join();
  if (wake_fd_ >= 0) close(wake_fd_);
}

void Hooks::settle() {
  std::unique_lock lock(state_->settle_mu);
  const std::uint64_t mine = ++state_->settle_asked;
  lock.unlock();
  wake();
  lock.lock();
  state_->settle_cv.wait(lock, [&] { return state_->settle_done >= mine; });
}

void Hooks::wake() {
  if (wake_fd_ < 0) return;
  const std::uint64_t one = 1;
  if (write(wake_fd_, &one, sizeof one) < 0) {
  }
}

}  // namespace sk::x11
