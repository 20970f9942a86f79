/*
 * Serves the platform interface on an X11 desktop. Short requests share one server connection, one
 * thread at a time, while window listings use a second one opened on first need; injection and the
 * hooks are handed the display's name and the shared state. open() checks what the server offers
 * and builds the object with its injection, and the hooks join later through start_hooks(). Calls
 * that steer the hooks leave a wish in the shared state and then wake their thread. Teardown runs
 * in a set order, hooks first. Capture, decoding, notifications and battery readings are passed on
 * to their own modules.
 */
#include "platform/x11/x11_platform.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/base/log.h"
#include "platform/api/rules.h"
#include "platform/capture/session.h"
#include "platform/decode/decode.h"
#include "platform/x11/capture_source.h"
#include "platform/x11/input/hooks.h"
#include "platform/x11/input/injection.h"
#include "platform/x11/power.h"
#include "platform/x11/toasts.h"
#include "platform/x11/window_list.h"

// Xlib last: its macros (Status, Bool, None) clash with names above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>

namespace sk::x11 {

namespace {

constexpr const char* kTarget = "skerrivale_platform::x11";
constexpr const char* kWindowsTarget = "skerrivale_platform::window_list::x11";

// Copies the name out because Xlib allocates it and wants it back through XFree. None has no name
// and asking for it would be a protocol error, so it gives an empty string before any request.
std::string atom_name(Display* d, Atom a) {
  if (a == None) return {};
  char* text = XGetAtomName(d, a);
  if (!text) return {};
  std::string out(text);
  XFree(text);
  return out;
}

// Reads a text property of the root window.
std::optional<std::string> root_text_property(Display* d, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units, so 1 << 20 reads at most 4 MiB.
  if (XGetWindowProperty(d, DefaultRootWindow(d), property, 0, 1 << 20, False, type, &actual,
                         &format, &count, &after, &data) != Success ||
      !data)
    return std::nullopt;
  // The copy is made and the data freed before the type is judged, so that a property of another
  // type does not leak. The count is in items, which equals bytes just for format 8, hence the
  // format check below.
  std::string out(reinterpret_cast<char*>(data), count);
  XFree(data);
  if (actual != type || format != 8) return std::nullopt;
  return out;
}

// Physical size by the monitor list rules: the DPI the millimetres imply must be
// known (40 to 1200) and not exactly 96, which servers report when they do not know.
std::optional<SizeMm> physical_size(std::int32_t w, std::int32_t h, int mm_w, int mm_h) {
  if (mm_w <= 0 || mm_h <= 0) return std::nullopt;
  // Example: 800 px over 200 mm is 101.6, rounded to 102 and kept; 800 px over 211 mm is 96.3,
  // rounded to 96 and treated as unknown.
  const double dpi_x = std::round(w * 25.4 / mm_w);
  const double dpi_y = std::round(h * 25.4 / mm_h);
  if (!platform::size_from_raw_dpi(w, h, dpi_x, dpi_y)) return std::nullopt;
  // SizeMm holds 16-bit sides, so a larger figure is capped at 65535 instead of wrapping round.
  auto side = [](int mm) { return static_cast<std::uint16_t>(mm > 65535 ? 65535 : mm); };
  return SizeMm{side(mm_w), side(mm_h)};
}

}  // namespace

// The result has at least one monitor, since an empty answer from the server is replaced by the
// whole screen. Takes no lock itself: the caller keeps other threads off the connection.
std::vector<Monitor> read_monitors(Display* d) {
  std::vector<Monitor> out;
  int count = 0;
  // True asks for active monitors only. On failure the list is null, which the loop, the free and
  // the fallback below all allow for.
  XRRMonitorInfo* list = XRRGetMonitors(d, DefaultRootWindow(d), True, &count);
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = list[i];
    Monitor mon;
    mon.name = platform::monitor_name(atom_name(d, m.name), out.size());
    mon.primary = m.primary;
    mon.rect = {m.x, m.y, m.width, m.height};
    mon.size_mm = physical_size(m.width, m.height, m.mwidth, m.mheight);
    out.push_back(std::move(mon));
  }
  if (list) XRRFreeMonitors(list);
  if (out.empty()) {
    // A server without monitor information: the whole screen is one monitor.
    const int s = DefaultScreen(d);
    Monitor mon;
    mon.name = platform::monitor_name("", 0);
    mon.primary = true;
    mon.rect = {0, 0, DisplayWidth(d, s), DisplayHeight(d, s)};
    mon.size_mm = physical_size(mon.rect.w, mon.rect.h, DisplayWidthMM(d, s), DisplayHeightMM(d, s));
    out.push_back(std::move(mon));
  }
  return out;
}

// Walks the resource database line by line and lets the first Xft.dpi line decide, even when its
// value is no number. With "Xcursor.size:\t24\nXft.dpi:\t144\n" the first line ends at 16, the
// search goes on at 17 and the result is 144.
std::optional<std::int64_t> read_xft_dpi(Display* d) {
  const auto db = root_text_property(d, XA_RESOURCE_MANAGER, XA_STRING);
  if (!db) return std::nullopt;
  std::size_t at = 0;
  while (at < db->size()) {
    std::size_t end = db->find('\n', at);
    if (end == std::string::npos) end = db->size();
    std::string_view line(db->data() + at, end - at);
    at = end + 1;
    constexpr std::string_view key = "Xft.dpi:";
    if (line.substr(0, key.size()) != key) continue;
    // A copy of its own, so that strtod meets a terminator at the end of this line and cannot read
    // a number from the next one. It skips the tab that usually follows the colon.
    const std::string value(line.substr(key.size()));
    char* stop = nullptr;
    const double dpi = std::strtod(value.c_str(), &stop);
    if (stop == value.c_str() || !std::isfinite(dpi)) return std::nullopt;
    // Limited before rounding, because llround on a value outside the integer's range has no
    // defined result. Infinities and NaN were turned away above.
    return static_cast<std::int64_t>(std::llround(std::fmax(std::fmin(dpi, 1e9), -1e9)));
  }
  return std::nullopt;
}

// Fails when the display cannot be opened, has no RandR, or injection cannot start. A screen saver
// extension that is absent or too old is no failure: it is noted and apply_awake() copes without
// it.
Result<std::shared_ptr<X11Platform>> X11Platform::open(X11Options options) {
  auto ops = open_display(options.display);
  if (!ops) return std::move(ops).error();
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(ops->get(), &event_base, &error_base))
    return Error("the X server has no RandR extension");
  // Suspending the saver came with version 1.1 of the extension.
  int saver_major = 0, saver_minor = 0;
  const bool has_saver =
      XScreenSaverQueryExtension(ops->get(), &event_base, &error_base) &&
      XScreenSaverQueryVersion(ops->get(), &saver_major, &saver_minor) &&
      (saver_major > 1 || (saver_major == 1 && saver_minor >= 1));
  // The constructor is private, so make_shared cannot reach it. The object must exist before
  // injection opens, since injection is given its shared_; from here on the options are read from
  // the object, the local ones having been moved away.
  auto self = std::shared_ptr<X11Platform>(new X11Platform(std::move(options), std::move(*ops)));
  auto injection = Injection::open(self->options_.display, self->shared_);
  if (!injection) return std::move(injection).error();
  self->injection_ = std::move(*injection);
  self->has_saver_ = has_saver;
  return self;
}

// The base takes its slots before the options are moved into the member, and the battery reads the
// bus name from that member, not from the emptied parameter.
X11Platform::X11Platform(X11Options options, DisplayPtr ops)
    : platform::PlatformBase(options.slots),
      options_(std::move(options)),
      ops_(std::move(ops)),
      toasts_(std::make_unique<Toasts>()),
      battery_(std::make_unique<Battery>(options_.system_bus)) {}

X11Platform::~X11Platform() {
  // Cleared first, so that a wake_hooks() or settle() from here on finds null and not a pointer to
  // hooks being destroyed.
  live_hooks_.store(nullptr);
  hooks_.reset();  // stops the hooks thread before the rest goes
  injection_.reset();
  toasts_.reset();
}

Result<void> X11Platform::start_hooks() {
  auto hooks = Hooks::start(options_.display, slots(), shared_, hooks_running_);
  if (!hooks) return std::move(hooks).error();
  hooks_ = std::move(*hooks);
  // Published after hooks_ owns the object. If starting fails this stays null, and the setters
  // still store their flags while waking nobody.
  live_hooks_.store(hooks_.get());
  return {};
}

// Injection comes first: once the server has taken its events, the hooks can wait for what those
// events sent them.
void X11Platform::settle() {
  injection_->sync();
  if (Hooks* h = live_hooks_.load()) h->settle();
  toasts_->settle();
}

void X11Platform::wake_hooks() {
  if (Hooks* h = live_hooks_.load()) h->wake();
}

std::vector<Monitor> X11Platform::monitors() {
  std::lock_guard lock(ops_mu_);
  return read_monitors(ops_.get());
}

std::optional<std::int64_t> X11Platform::effective_dpi_near(const Monitor&) {
  std::lock_guard lock(ops_mu_);
  return read_xft_dpi(ops_.get());
}

std::optional<CursorPoint> X11Platform::cursor_position() {
  std::lock_guard lock(ops_mu_);
  Window root_ret = None, child = None;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  // False means that the pointer is on another screen than this root window, so it has no place
  // here.
  if (!XQueryPointer(ops_.get(), DefaultRootWindow(ops_.get()), &root_ret, &child, &rx, &ry,
                     &wx, &wy, &mask))
    return std::nullopt;
  return CursorPoint{double(rx), double(ry)};
}

void X11Platform::warp_cursor(double x, double y) {
  const int ix = platform::round_to_i32(x);
  const int iy = platform::round_to_i32(y);
  {
    // With the hooks' put-back: one they decided before this warp is then not made after it.
    std::lock_guard moving(shared_.pointer_mu);
    std::lock_guard lock(ops_mu_);
    Display* d = ops_.get();
    // The protocol carries 16-bit coordinates; the server keeps the pointer on screen.
    auto clamp16 = [](int v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); };
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, clamp16(ix), clamp16(iy));
    XSync(d, False);  // moved before anyone asks where it is
    {
      std::lock_guard last(shared_.warp_mu);
      // The rounded place as asked for, before the 16-bit limit and the server's own. It is
      // written ahead of the repark flag, so that whoever sees the flag finds the new place.
      shared_.last_warp = CursorPoint{double(ix), double(iy)};
    }
    shared_.repark = true;
  }
  // Called after the locks above are released, so that the woken thread does not run straight into
  // them.
  wake_hooks();
}

// exchange() returns the old value, so the hooks are woken on a real change and a repeated call
// costs them nothing. The three setters below work the same way.
void X11Platform::set_pointer_away(bool on) {
  if (shared_.pointer_away.exchange(on) != on) wake_hooks();
}

void X11Platform::set_hide_cursor(bool on) {
  if (shared_.hide_cursor.exchange(on) != on) wake_hooks();
}

void X11Platform::set_keys_away(bool on) {
  if (shared_.keys_away.exchange(on) != on) wake_hooks();
}

void X11Platform::set_pointer_frozen(bool on) {
  if (shared_.frozen.exchange(on) != on) wake_hooks();
}

// Raising a window is a request to the window manager and not an input event, so it is taken out
// here and the rest goes to injection.
void X11Platform::inject(InjectEvent event) {
  if (const auto* raise = std::get_if<InjectEvent::RaiseWindow>(&event.event)) return raise_window(raise->id);
  injection_->inject(std::move(event));
}

void X11Platform::raise_window(std::uint64_t id) {
  Activation asked;
  {
    // Held for the request alone; logging happens after the connection is free again.
    std::lock_guard lock(ops_mu_);
    asked = ask_to_activate(ops_.get(), id);
  }
  if (asked == Activation::NoClientList)
    log::info(kWindowsTarget, "no window manager here lists windows, so none is raised");
  else if (asked == Activation::NotAClient)
    log::info(kWindowsTarget, "the window to raise has gone");
}

bool X11Platform::lists_windows() {
  std::lock_guard lock(ops_mu_);
  return has_client_list(ops_.get());
}

// A listing makes many round trips and pictures: it keeps off the connection the cursor uses.
WindowListing X11Platform::window_list() {
  std::lock_guard lock(listing_mu_);
  // A connection that failed to open is not remembered: listing_ stays null and the next call
  // tries again.
  if (!listing_) {
    auto d = open_display(options_.display);
    if (!d) {
      log::debug(kWindowsTarget, "no windows listed: {}", d.error());
      return {};
    }
    listing_ = std::move(*d);
  }
  return list_windows(listing_.get());
}

// Reads the layout field of the keyboard rules the server keeps on its root window. The string
// views point into text, which therefore has to outlive them.
std::vector<std::string> X11Platform::keyboard_layouts() {
  std::lock_guard lock(ops_mu_);
  Display* d = ops_.get();
  const Atom names = XInternAtom(d, "_XKB_RULES_NAMES", False);
  const auto text = root_text_property(d, names, XA_STRING);
  if (!text) return {};
  // rules, model, layout, variant, options: NUL-separated.
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  // The <= lets a field that ends exactly at the end of the text count, even an empty one. Five
  // fields at most are taken, and the third is the one wanted.
  while (at <= text->size() && parts.size() < 5) {
    std::size_t end = text->find('\0', at);
    if (end == std::string::npos) end = text->size();
    parts.emplace_back(text->data() + at, end - at);
    at = end + 1;
  }
  if (parts.size() < 3) return {};
  std::vector<std::string> layouts;
  std::string_view list = parts[2];
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view one = list.substr(0, comma);
    if (!one.empty()) layouts.emplace_back(one);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  // The layout in use first, then the others, each name once.
  XkbStateRec state{};
  // Group 0 is in front already. Group 2 of "us,de,fr" is moved to the front and the others keep
  // their order: fr, us, de.
  if (XkbGetState(d, XkbUseCoreKbd, &state) == Success && state.group < layouts.size() &&
      state.group > 0)
    std::rotate(layouts.begin(), layouts.begin() + state.group, layouts.begin() + state.group + 1);
  std::vector<std::string> out;
  // One layout can be configured twice with different variants, and the variant is not part of
  // this list.
  for (auto& l : layouts)
    if (std::find(out.begin(), out.end(), l) == out.end()) out.push_back(std::move(l));
  return out;
}

LockState X11Platform::lock_key_state() {
  std::lock_guard lock(ops_mu_);
  return read_lock_state(ops_.get());
}

LockState read_lock_state(Display* d) {
  // A keyboard without an indicator of that name counts as having the lock off.
  auto named = [&](const char* name) {
    Bool on = False;
    if (!XkbGetNamedIndicator(d, XInternAtom(d, name, False), nullptr, &on, nullptr, nullptr))
      return false;
    return on == True;
  };
  return {named("Caps Lock"), named("Num Lock")};
}

void X11Platform::keep_system_awake(bool on) {
  std::lock_guard lock(ops_mu_);
  awake_.system = on;
  apply_awake();
}

void X11Platform::keep_display_on(bool on) {
  std::lock_guard lock(ops_mu_);
  awake_.display = on;
  apply_awake();
}

// Asks awake_ whether the two wishes together changed anything, so that suspensions and
// resumptions reach the server strictly in turn.
void X11Platform::apply_awake() {
  const std::optional<bool> suspend = awake_.change();
  if (!suspend) return;
  if (!has_saver_) {
    // change() has already noted the wish as told, and the flag keeps the message to one per
    // object however often the wishes switch.
    if (!told_no_saver_)
      log::debug(kTarget, "the X server has no screen saver extension to keep the display on with");
    told_no_saver_ = true;
    return;
  }
  // The suspension lasts while this connection does, so it ends with the process too.
  XScreenSaverSuspend(ops_.get(), *suspend ? True : False);
  // The request has no reply to wait for, so without a flush it could sit in Xlib's buffer until
  // some later call.
  XFlush(ops_.get());
}

void X11Platform::wake_display() {
  std::lock_guard lock(ops_mu_);
  XForceScreenSaver(ops_.get(), ScreenSaverReset);
  XFlush(ops_.get());
}

void X11Platform::beep() {
  std::lock_guard lock(ops_mu_);
  // Zero per cent rings at the keyboard's own base volume.
  XBell(ops_.get(), 0);
  XFlush(ops_.get());
}

PowerStatus X11Platform::power_status() { return battery_->read(); }

bool X11Platform::tracks_cursor() { return true; }

// The icon is left out: the service takes pixels, and a notification reads well without it.
void X11Platform::show_notification(std::string_view tag, std::string_view title,
                                    std::string_view text,
                                    std::optional<std::vector<std::uint8_t>>) {
  toasts_->show(tag, title, text);
}

void X11Platform::withdraw_notifications(std::vector<std::string> ids) {
  toasts_->withdraw(std::move(ids));
}

std::optional<std::string> X11Platform::capture_support() { return std::nullopt; }

std::vector<std::string> X11Platform::sendable_codecs() { return {"h264"}; }

// Reads the monitors anew, so the index counts in the list as it is now. The codec name is not
// looked at, h264 being the one offered by sendable_codecs().
Result<std::shared_ptr<CaptureSession>> X11Platform::start_screen_capture(
    std::size_t monitor, const video::MirrorPlan& plan, std::string_view, FrameSink sink) {
  capture::CaptureOptions o;
  // The display name is captured by value, so the callback does not depend on this object staying
  // alive.
  o.open_screen = [display = options_.display](const Monitor& m) {
    return open_screen_source(m, {display, true});
  };
  return capture::start_capture(monitors(), monitor, plan, std::move(sink), std::move(o));
}

std::vector<std::string> X11Platform::watchable_codecs() { return decode::watchable_codecs(); }

std::optional<std::string> X11Platform::probe_h264_decoder() { return decode::probe_h264_decoder(); }

Result<std::shared_ptr<video::VideoDecoder>> X11Platform::choose_decoder(std::uint32_t width,
                                                                         std::uint32_t height,
                                                                         std::string_view codec) {
  return decode::choose_decoder(width, height, codec);
}

}  // namespace sk::x11
