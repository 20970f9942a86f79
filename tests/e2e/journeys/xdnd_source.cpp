/*
 * Plays the source side of XDND with a small window of its own. A drag presses on that window,
 * takes XdndSelection, moves in steps while telling the drop-aware window under the pointer where
 * it is, and drops once a window has accepted. Incoming events are read in pump(), which answers
 * requests for the list and records the target's replies in flags that the drag tests between
 * steps. There is no thread here, so the target is served just while pump() runs, and waits for
 * its replies must go through it.
 */
#include "tests/e2e/journeys/xdnd_source.h"

#include <poll.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tests/e2e/journeys/x_clipboard.h"
#include "tests/e2e/person.h"

#include <X11/Xatom.h>

#include "tests/e2e/journeys/x_selection.h"

namespace sk::e2e {

struct DragSource::Impl {
  Display* d = nullptr;
  ::Window w = 0;
  int x = 0, y = 0;
  Atom aware = 0, selection = 0, enter = 0, position = 0, status = 0, leave = 0, drop = 0, finished = 0,
       copy = 0, uri_list = 0, targets = 0;

  // What the window under the pointer has said.
  ::Window target = 0;
  bool waiting = false;  // a position sent, its status not come
  bool accepted = false;
  bool asked = false;  // the target asked for the list
  bool done = false;   // XdndFinished came
  std::string list;

  ~Impl() {
    if (d) XCloseDisplay(d);
  }

  Atom atom(const char* name) { return XInternAtom(d, name, False); }

  bool takes_drops(::Window win) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The tests run left to right, so `data` is read only once the property is known to hold one
    // atom. A version below 3 counts as not taking drops.
    const bool ok = XGetWindowProperty(d, win, aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after, &data) ==
                        Success &&
                    type == XA_ATOM && count == 1 && *reinterpret_cast<const long*>(data) >= 3;
    if (data) XFree(data);
    return ok;
  }

  // The window under the point that takes drops, other than ours; 0 when there is none.
  ::Window window_at(int px, int py) {
    const ::Window root = DefaultRootWindow(d);
    ::Window at = 0;
    int wx = 0, wy = 0;
    XTranslateCoordinates(d, root, root, px, py, &wx, &wy, &at);
    // Each call names the child containing the point, so the walk goes down from the top-level
    // window to the first aware one, which finds a program's window inside a window manager's
    // frame. Reaching our own window, or one with no child there, ends in 0.
    while (at && at != w) {
      if (takes_drops(at)) return at;
      ::Window inner = 0;
      XTranslateCoordinates(d, root, at, px, py, &wx, &wy, &inner);
      at = inner;
    }
    return 0;
  }

  void say(::Window to, Atom type, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = d;
    e.xclient.window = to;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(w);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, to, False, NoEventMask, &e);
    XFlush(d);
  }

  void answer(const XSelectionRequestEvent& req) {
    const Atom prop = answer_property(req);
    Atom answered = 0;
    if (req.selection == selection && req.target == uri_list) {
      XChangeProperty(d, req.requestor, prop, uri_list, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
      answered = prop;
      asked = true;
    } else if (req.selection == selection && req.target == targets) {
      const long t = long(uri_list);
      XChangeProperty(d, req.requestor, prop, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&t),
                      1);
      answered = prop;
    }
    notify_paster(d, req, answered);
  }

  // Handles what came; the event `match` takes is kept in `out` and ends the wait.
  bool pump(std::chrono::milliseconds limit, const std::function<bool(const XEvent&)>& match = {},
            XEvent* out = nullptr) {
    const auto end = Clock::now() + limit;
    for (;;) {
      while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == SelectionRequest) {
          answer(e.xselectionrequest);
        } else if (e.type == ClientMessage && ::Window(e.xclient.data.l[0]) == target && target) {
          // The sender was compared with the present target, so a late reply from a window the
          // drag has left changes nothing.
          if (e.xclient.message_type == status) {
            waiting = false;
            accepted = e.xclient.data.l[1] & 1;
          } else if (e.xclient.message_type == finished) {
            done = true;
          }
        }
        // The event is handled before `match` sees it, so a match may test the flags, as the wait
        // for `done` does. Without a match the call serves events for the whole limit and returns
        // false.
        if (match && match(e)) {
          if (out) *out = e;
          return true;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      poll(&fd, 1, int(left));
    }
  }

  // Tells the window under (px, py) where the drag is, once the last place was answered.
  void over(int px, int py) {
    const ::Window now = window_at(px, py);
    if (now != target) {
      if (target) say(target, leave, 0, 0, 0, 0);
      target = now;
      // The new window owes no answer yet; clearing `waiting` lets its first position go out at
      // once, even if the old window never replied.
      waiting = accepted = false;
      // Version 5, one type in the message itself.
      if (target) say(target, enter, 5L << 24, long(uri_list), 0, 0);
    }
    // One position is in flight at a time; places passed while its status is awaited are skipped,
    // not queued.
    if (target && !waiting) {
      // The point is packed with x in the high 16 bits: (300, 200) becomes 300 * 65536 + 200 =
      // 19661000.
      say(target, position, 0, (long(px) << 16) | long(py), CurrentTime, long(copy));
      waiting = true;
    }
  }
};

// Halfway between the window's far edge and the screen's, if more than 80 pixels remain, else 80
// from the screen's edge. On a width of 1920, x1 = 1200 gives (1200 + 1920) / 2 = 1560 and x1 =
// 1900 gives 1840.
std::pair<int, int> spare_place(const Drawn& d, int width, int height) {
  const int x = d.window.x1 + 80 < width ? int(d.window.x1 + width) / 2 : width - 80;
  const int y = d.window.y1 + 80 < height ? int(d.window.y1 + height) / 2 : height - 80;
  return {x, y};
}

std::unique_ptr<DragSource> DragSource::open(const std::string& display, int x, int y, int size) {
  auto impl = std::make_unique<Impl>();
  impl->d = XOpenDisplay(display.c_str());
  if (!impl->d) return nullptr;
  Impl& s = *impl;
  s.x = x, s.y = y;
  XSetWindowAttributes attrs{};
  // Keeps a window manager from placing or framing the window, so its middle stays at (x, y),
  // where the press will land.
  attrs.override_redirect = True;
  attrs.background_pixel = 0x4a7bd0;
  attrs.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
  s.w = XCreateWindow(s.d, DefaultRootWindow(s.d), x - size / 2, y - size / 2, unsigned(size), unsigned(size), 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask,
                      &attrs);
  s.aware = s.atom("XdndAware");
  s.selection = s.atom("XdndSelection");
  s.enter = s.atom("XdndEnter");
  s.position = s.atom("XdndPosition");
  s.status = s.atom("XdndStatus");
  s.leave = s.atom("XdndLeave");
  s.drop = s.atom("XdndDrop");
  s.finished = s.atom("XdndFinished");
  s.copy = s.atom("XdndActionCopy");
  s.uri_list = s.atom("text/uri-list");
  s.targets = s.atom("TARGETS");
  XMapRaised(s.d, s.w);
  XFlush(s.d);
  if (!s.pump(5s, [&](const XEvent& e) { return e.type == MapNotify && e.xmap.window == s.w; })) return nullptr;
  return std::unique_ptr<DragSource>(new DragSource(std::move(impl)));
}

DragSource::DragSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DragSource::~DragSource() = default;

std::string DragSource::drag_files(Screen& hands, const std::vector<std::string>& paths, int x, int y) {
  Impl& s = *impl_;
  s.list = uri_list_of(paths);
  s.target = 0;
  s.waiting = s.accepted = s.asked = s.done = false;
  glide_to(hands, s.x, s.y);
  if (!wait_until([&] { return hands.pointer() == Pointer{s.x, s.y}; }, 2s))
    return "the pointer never reached the file manager's window";
  std::this_thread::sleep_for(150ms);
  hands.button(1, true);
  XEvent press{};
  if (!s.pump(5s, [&](const XEvent& e) { return e.type == ButtonPress && e.xbutton.window == s.w; }, &press)) {
    hands.button(1, false);
    return "the file manager's window never felt the press on it";
  }
  // Taken with the press's own server time, and before the first XdndEnter, so that a target can
  // ask for the list as soon as it hears of the drag.
  XSetSelectionOwner(s.d, s.selection, s.w, press.xbutton.time);
  XFlush(s.d);

  // Small steps a frame or so apart, as a hand moves, each told to the window under it.
  const int n = std::max(8, std::max(std::abs(x - s.x), std::abs(y - s.y)) / 8);
  int at_x = s.x, at_y = s.y;
  for (int i = 1; i <= n; ++i) {
    // Places are computed from the start, so rounding does not add up: 100 pixels in 12 steps pass
    // 8, 16 and 25 and end exactly at 100.
    const int nx = s.x + (x - s.x) * i / n, ny = s.y + (y - s.y) * i / n;
    hands.move_by(nx - at_x, ny - at_y);
    at_x = nx, at_y = ny;
    s.over(at_x, at_y);
    // Sets the pace of the hand and also reads the status that lets the next over() send a
    // position.
    s.pump(15ms);
  }
  // The last place answered, as a person waits for the window to light up.
  const auto end = Clock::now() + kWait;
  while ((s.waiting || !s.target) && Clock::now() < end) {
    s.pump(100ms);
    // Looks again while no window has been found, in case one starts taking drops late.
    if (!s.target) s.over(at_x, at_y);
  }
  if (!s.target || !s.accepted) {
    // A window that was entered is told the drag has left before the button goes up, so it does
    // not wait for a drop.
    if (s.target) s.say(s.target, s.leave, 0, 0, 0, 0);
    hands.button(1, false);
    return !s.target ? "no window under the pointer takes dropped files"
                     : s.waiting ? "the window under the pointer never answered the drag"
                                 : "the window under the pointer would not take the files";
  }
  std::this_thread::sleep_for(150ms);
  hands.button(1, false);
  XEvent release{};
  // The press gave our window an automatic pointer grab, so the release is reported to it although
  // the pointer is over another window.
  if (!s.pump(5s, [&](const XEvent& e) { return e.type == ButtonRelease && e.xbutton.window == s.w; }, &release))
    return "the file manager's window never felt the button let go";
  s.say(s.target, s.drop, 0, long(release.xbutton.time), 0, 0);
  // The target fetches the list during this wait, through answer() inside pump(). Whether it did
  // so decides which failure is reported.
  if (!s.pump(kWait, [&](const XEvent&) { return s.done; }))
    return s.asked ? "the window the files were dropped on never said it was done with them"
                   : "the window the files were dropped on never asked for them";
  return {};
}

}  // namespace sk::e2e
