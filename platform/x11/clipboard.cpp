#include "platform/x11/clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>

#include "core/base/log.h"
#include "core/base/thread.h"
#include "platform/x11/display.h"
#include "platform/x11/uri_list.h"

namespace sk::x11 {

namespace {

constexpr std::string_view kLog = "skerrivale::clipboard";
// A conversion step the owner leaves unanswered this long is a failed read.
constexpr auto kStepTimeout = std::chrono::seconds(2);
// Above this, data goes in pieces (INCR).
constexpr std::size_t kPieceSize = 262144;

using Clock = std::chrono::steady_clock;

// A length for XGetWindowProperty, in 32-bit units, that takes at most one unit
// more than `bytes`: enough to tell that there is more without taking it all.
long units_past(std::uint64_t bytes) {
  return static_cast<long>(std::min<std::uint64_t>(bytes / 4 + 1, LONG_MAX / 4));
}

struct Atoms {
  Atom clipboard, targets, timestamp, utf8, text_plain, html, png, uri_list, gnome_files,
      private_hint, incr, property, time_probe;
};

}  // namespace

struct X11Clipboard::Impl {
  DisplayPtr display;
  Window window = 0;
  Atoms atoms{};
  int xfixes_event = 0;
  int wake[2] = {-1, -1};
  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> changes{0};
  Thread thread;
  PngDecoder decode_png;
  std::uint64_t max_item = 0;  // bytes; reads of more fail
  std::atomic<std::uint64_t> most_held{0};

  std::mutex mu;
  std::deque<std::function<void()>> tasks;

  // The X thread's own state from here on.
  bool owning = false;
  Time owned_at = CurrentTime;
  std::map<Atom, std::shared_ptr<const std::string>> held;  // target -> bytes, while owning
  // Incremental sends under way: each waits for its requestor to delete the property.
  struct Outgoing {
    Window requestor;
    Atom property;
    Atom type;
    std::shared_ptr<const std::string> data;
    std::size_t sent = 0;
    Clock::time_point deadline;
  };
  std::vector<Outgoing> outgoing;
  // Last conversion per target and the change count it was made at.
  struct Cached {
    std::uint64_t at;
    Result<std::string> data;
    bool too_large;
    bool unanswered;
  };
  std::map<Atom, Cached> cache;
  // Where conversions arrive; another after a transfer was dropped.
  Atom receive = None;
  unsigned dropped = 0;
  bool last_too_large = false;  // whether the last read failed for its size
  bool last_unanswered = false;  // whether the owner let the last read's step time out
  bool last_cached = false;      // whether the last read's answer was the change's kept one

  ~Impl() {
    if (wake[0] >= 0) close(wake[0]);
    if (wake[1] >= 0) close(wake[1]);
  }

  // Runs fn on the X thread and waits for its answer.
  template <typename T>
  T call(std::function<T()> fn) {
    std::promise<T> done;
    auto answer = done.get_future();
    {
      std::lock_guard lock(mu);
      tasks.push_back([&] { done.set_value(fn()); });
    }
    const char b = 1;
    [[maybe_unused]] auto n = ::write(wake[1], &b, 1);
    return answer.get();
  }

  void run() {
    Display* d = display.get();
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake[0], POLLIN, 0}};
    while (!stopping) {
      char buf[64];
      while (::read(wake[0], buf, sizeof buf) > 0) {
      }
      for (;;) {
        std::function<void()> task;
        {
          std::lock_guard lock(mu);
          if (tasks.empty()) break;
          task = std::move(tasks.front());
          tasks.pop_front();
        }
        task();
      }
      while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        dispatch(e);
      }
      if (stopping) break;
      expire_outgoing();
      poll(fds, 2, outgoing.empty() ? -1 : 500);
    }
  }

  void dispatch(XEvent& e) {
    if (e.type == xfixes_event + XFixesSelectionNotify) {
      auto& n = reinterpret_cast<XFixesSelectionNotifyEvent&>(e);
      if (n.selection == atoms.clipboard) ++changes;
    } else if (e.type == SelectionRequest) {
      answer(e.xselectionrequest);
    } else if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) {
      send_next_piece(e.xproperty.window, e.xproperty.atom);
    } else if (e.type == SelectionClear) {
      if (e.xselectionclear.selection == atoms.clipboard) {
        owning = false;
        held.clear();
      }
    }
  }

  // Waits for an event that match accepts, serving all others meanwhile.
  bool wait_for(const std::function<bool(const XEvent&)>& match, XEvent& out) {
    Display* d = display.get();
    const auto deadline = Clock::now() + kStepTimeout;
    for (;;) {
      while (XPending(d) > 0) {
        XNextEvent(d, &out);
        if (match(out)) return true;
        dispatch(out);
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left));
    }
  }

  // The largest piece written in one request, in bytes.
  std::size_t piece_size() const {
    const auto units = static_cast<std::size_t>(XMaxRequestSize(display.get()));
    return std::min(kPieceSize, units * 4 - 1024);
  }

  void send_next_piece(Window requestor, Atom property) {
    auto it = std::find_if(outgoing.begin(), outgoing.end(), [&](const Outgoing& o) {
      return o.requestor == requestor && o.property == property;
    });
    if (it == outgoing.end()) return;
    const std::size_t n = std::min(piece_size(), it->data->size() - it->sent);
    // The last piece is empty: it tells the requestor the data is complete.
    XChangeProperty(display.get(), requestor, property, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->data->data() + it->sent),
                    static_cast<int>(n));
    XFlush(display.get());
    if (n == 0) {
      XSelectInput(display.get(), requestor, NoEventMask);
      outgoing.erase(it);
    } else {
      it->sent += n;
      it->deadline = Clock::now() + kStepTimeout;
    }
  }

  void expire_outgoing() {
    const auto now = Clock::now();
    std::erase_if(outgoing, [&](const Outgoing& o) {
      if (o.deadline > now) return false;
      log::debug(kLog, "a paster stopped taking the clipboard after {} of {} bytes", o.sent,
                 o.data->size());
      XSelectInput(display.get(), o.requestor, NoEventMask);
      return true;
    });
  }

  void answer(const XSelectionRequestEvent& req) {
    Display* d = display.get();
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = d;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = None;
    // Old clients leave the property None and mean the target's name.
    const Atom prop = req.property == None ? req.target : req.property;
    if (owning && req.selection == atoms.clipboard && req.owner == window &&
        (req.time == CurrentTime || req.time >= owned_at)) {
      if (req.target == atoms.targets) {
        std::vector<long> list = {static_cast<long>(atoms.targets),
                                  static_cast<long>(atoms.timestamp)};
        for (const auto& [target, _] : held) list.push_back(static_cast<long>(target));
        XChangeProperty(d, req.requestor, prop, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()),
                        static_cast<int>(list.size()));
        reply.property = prop;
      } else if (req.target == atoms.timestamp) {
        const long t = static_cast<long>(owned_at);
        XChangeProperty(d, req.requestor, prop, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&t), 1);
        reply.property = prop;
      } else if (auto it = held.find(req.target); it != held.end()) {
        const auto& data = *it->second;
        if (data.size() <= piece_size()) {
          XChangeProperty(d, req.requestor, prop, req.target, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
        } else {
          // In pieces: announce the size, then a piece each time the requestor
          // deletes the property.
          XSelectInput(d, req.requestor, PropertyChangeMask);
          const long size = static_cast<long>(data.size());
          XChangeProperty(d, req.requestor, prop, atoms.incr, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          outgoing.push_back({req.requestor, prop, req.target, it->second, 0,
                              Clock::now() + kStepTimeout});
        }
        reply.property = prop;
      }
    }
    XSendEvent(d, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
  }

  // A server time for taking the selection: a zero-length append to our own
  // window's property comes back as a PropertyNotify carrying it.
  Time server_time() {
    Display* d = display.get();
    XChangeProperty(d, window, atoms.time_probe, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(d);
    XEvent e;
    const bool got = wait_for(
        [&](const XEvent& ev) {
          return ev.type == PropertyNotify && ev.xproperty.window == window &&
                 ev.xproperty.atom == atoms.time_probe;
        },
        e);
    return got ? e.xproperty.time : CurrentTime;
  }

  Result<void> own(std::map<Atom, std::string> data) {
    Display* d = display.get();
    const Time t = server_time();
    XSetSelectionOwner(d, atoms.clipboard, window, t);
    if (XGetSelectionOwner(d, atoms.clipboard) != window) {
      return Error("another application kept the clipboard");
    }
    owning = true;
    owned_at = t;
    held.clear();
    for (auto& [target, bytes] : data) {
      held[target] = std::make_shared<const std::string>(std::move(bytes));
    }
    return {};
  }

  // The owner's data for one target, converted into a property of our window.
  Result<std::string> convert(Atom target) {
    Display* d = display.get();
    XDeleteProperty(d, window, receive);
    XConvertSelection(d, atoms.clipboard, target, receive, window, CurrentTime);
    XFlush(d);
    XEvent e;
    const bool got = wait_for(
        [&](const XEvent& ev) {
          return ev.type == SelectionNotify && ev.xselection.requestor == window &&
                 ev.xselection.selection == atoms.clipboard;
        },
        e);
    char* name = XGetAtomName(d, target);
    const std::string target_name = name ? name : "?";
    if (name) XFree(name);
    if (!got) {
      last_unanswered = true;
      return Error::format("the clipboard's owner did not answer for {}", target_name);
    }
    if (e.xselection.property == None) {
      return Error::format("the clipboard has no {}", target_name);
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window, e.xselection.property, 0, units_past(max_item), True,
                           AnyPropertyType, &type, &format, &count, &after, &data) != Success) {
      return Error::format("reading the clipboard's {} failed", target_name);
    }
    std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
    if (type == atoms.incr) return read_pieces(target, target_name);
    if (type == None) return Error::format("the clipboard's {} went before it was read", target_name);
    if (const std::uint64_t size = std::uint64_t(count) * (format / 8) + after; size > max_item) {
      // A read that leaves some behind does not delete.
      XDeleteProperty(d, window, e.xselection.property);
      XFlush(d);
      return too_large(target_name, size);
    }
    // Xlib hands 32-bit items over as longs.
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    std::string bytes(reinterpret_cast<const char*>(data), count * unit);
    const bool want_atoms = target == atoms.targets;
    if ((want_atoms && type != XA_ATOM) || (!want_atoms && (type != target || format != 8))) {
      return Error::format("the clipboard's owner answered {} with another type", target_name);
    }
    return bytes;
  }

  // The rest of an incremental answer: the first read deleted the INCR property,
  // which asks the owner for the first piece; each read with delete asks for the next.
  Result<std::string> read_pieces(Atom target, const std::string& target_name) {
    Display* d = display.get();
    std::string bytes;
    for (;;) {
      XEvent e;
      const bool got = wait_for(
          [&](const XEvent& ev) {
            return ev.type == PropertyNotify && ev.xproperty.window == window &&
                   ev.xproperty.atom == receive && ev.xproperty.state == PropertyNewValue;
          },
          e);
      if (!got) {
        last_unanswered = true;
        return Error::format("the clipboard's owner stopped sending {} after {} bytes",
                             target_name, bytes.size());
      }
      // Never more than the room left, so that a sender cannot make us hold more.
      const std::uint64_t room = max_item - bytes.size();
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, window, receive, 0, units_past(room), True, AnyPropertyType,
                             &type, &format, &count, &after, &data) != Success) {
        return Error::format("reading the clipboard's {} failed", target_name);
      }
      std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
      if (type == None) {
        return Error::format("the clipboard's {} went before it was read", target_name);
      }
      if (type != target || format != 8) {
        return Error::format("the clipboard's owner answered {} with another type", target_name);
      }
      if (count == 0) return bytes;
      if (count + after > room) return drop_pieces(target_name, bytes.size() + count + after);
      bytes.append(reinterpret_cast<const char*>(data), count);
      if (bytes.size() > most_held) most_held = bytes.size();
    }
  }

  // Pieces have no way to say stop. Deleting the property spares an owner that
  // waits on the delete; conversions from here on use a fresh property, so what
  // it still sends never mixes with the next copy.
  Error drop_pieces(const std::string& target_name, std::uint64_t seen) {
    Display* d = display.get();
    XDeleteProperty(d, window, receive);
    receive = XInternAtom(d, fmt::format("SKERRIVALE_CLIP_{}", ++dropped).c_str(), False);
    XFlush(d);
    return too_large(target_name, seen);
  }

  Error too_large(const std::string& target_name, std::uint64_t seen) {
    last_too_large = true;
    log::warn(kLog, "dropped the clipboard's {} at {} bytes, past the largest item allowed ({} bytes)",
              target_name, seen, max_item);
    return Error::format("the clipboard's {} is larger than the largest item allowed ({} bytes)",
                         target_name, max_item);
  }

  // Brings the change count up to date: a round trip gets every notification
  // the server sent before it.
  void catch_up() {
    XSync(display.get(), False);
    XEvent e;
    while (XPending(display.get()) > 0) {
      XNextEvent(display.get(), &e);
      dispatch(e);
    }
  }

  Result<std::string> read(Atom target) {
    last_too_large = false;
    last_unanswered = false;
    last_cached = false;
    if (owning) {
      catch_up();
    }
    if (owning) {
      auto it = held.find(target);
      if (it == held.end()) return Error("the clipboard does not hold that kind");
      return *it->second;
    }
    catch_up();
    const std::uint64_t now = changes;
    if (auto it = cache.find(target); it != cache.end() && it->second.at == now) {
      last_too_large = it->second.too_large;
      last_unanswered = it->second.unanswered;
      last_cached = true;
      return it->second.data;
    }
    auto data = convert(target);
    cache.insert_or_assign(target, Cached{now, data, last_too_large, last_unanswered});
    return data;
  }

  // An owner too slow to say what it holds may be a password manager: its copy
  // counts as private. Said once for each copy, not at every look.
  bool private_for_silence(std::string_view what) {
    if (!last_unanswered) return false;
    if (!last_cached) {
      log::info(kLog, "the clipboard's owner did not answer for {} in time; keeping what it holds as private", what);
    }
    return true;
  }

  bool marked_private() {
    if (owning) catch_up();
    if (owning) return false;  // what we write is never marked
    auto targets = read(atoms.targets);
    if (!targets) return private_for_silence("its list of formats");
    bool listed = false;
    const auto* list = reinterpret_cast<const long*>(targets->data());
    for (std::size_t i = 0; i < targets->size() / sizeof(long); ++i) {
      if (static_cast<Atom>(list[i]) == atoms.private_hint) listed = true;
    }
    if (!listed) return false;
    auto hint = read(atoms.private_hint);
    if (!hint) return private_for_silence("its password mark");
    return *hint == "secret";
  }
};

X11Clipboard::X11Clipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Clipboard::~X11Clipboard() {
  impl_->stopping = true;
  const char b = 1;
  [[maybe_unused]] auto n = ::write(impl_->wake[1], &b, 1);
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->window) XDestroyWindow(impl_->display.get(), impl_->window);
}

Result<std::unique_ptr<X11Clipboard>> X11Clipboard::open(const std::string& display,
                                                         std::uint64_t max_item_bytes,
                                                         PngDecoder decode_png) {
  auto impl = std::make_unique<Impl>();
  impl->decode_png = std::move(decode_png);
  impl->max_item = max_item_bytes;
  auto d = open_display(display);
  if (!d) return std::move(d).error().wrap("opening the clipboard's X connection");
  impl->display = std::move(*d);
  Display* x = impl->display.get();
  int error_base = 0;
  if (!XFixesQueryExtension(x, &impl->xfixes_event, &error_base)) {
    return Error("the X server lacks XFixes");
  }
  if (pipe2(impl->wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    return Error::format("making the clipboard's wake pipe: {}", strerror(errno));
  }
  const char* names[] = {"CLIPBOARD",
                         "TARGETS",
                         "TIMESTAMP",
                         "UTF8_STRING",
                         "text/plain;charset=utf-8",
                         "text/html",
                         "image/png",
                         "text/uri-list",
                         "x-special/gnome-copied-files",
                         "x-kde-passwordManagerHint",
                         "INCR",
                         "SKERRIVALE_CLIP",
                         "SKERRIVALE_TIME"};
  static_assert(sizeof(Atoms) / sizeof(Atom) == std::size(names));
  XInternAtoms(x, const_cast<char**>(names), std::size(names), False,
               reinterpret_cast<Atom*>(&impl->atoms));
  impl->receive = impl->atoms.property;
  XSetWindowAttributes attrs{};
  attrs.event_mask = PropertyChangeMask;
  impl->window = XCreateWindow(x, DefaultRootWindow(x), -10, -10, 1, 1, 0, CopyFromParent,
                               InputOnly, CopyFromParent, CWEventMask, &attrs);
  XFixesSelectSelectionInput(x, impl->window, impl->atoms.clipboard,
                             XFixesSetSelectionOwnerNotifyMask |
                                 XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XSync(x, False);
  Impl* raw = impl.get();
  auto thread = Thread::spawn("skerrivale-clipboard", [raw] { raw->run(); });
  if (!thread) {
    XDestroyWindow(x, impl->window);
    return std::move(thread).error().wrap("starting the clipboard thread");
  }
  impl->thread = std::move(*thread);
  return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(impl)));
}

Result<std::string> X11Clipboard::read_text() {
  return impl_->call<Result<std::string>>([this] {
    auto text = impl_->read(impl_->atoms.utf8);
    // Text too large in one form is as large in the other.
    if (!text && !impl_->last_too_large) text = impl_->read(impl_->atoms.text_plain);
    return text;
  });
}

Result<std::string> X11Clipboard::read_html() {
  return impl_->call<Result<std::string>>([this] { return impl_->read(impl_->atoms.html); });
}

Result<std::vector<std::string>> X11Clipboard::read_files() {
  return impl_->call<Result<std::vector<std::string>>>(
      [this]() -> Result<std::vector<std::string>> {
        auto list = impl_->read(impl_->atoms.uri_list);
        if (!list && !impl_->last_too_large) list = impl_->read(impl_->atoms.gnome_files);
        if (!list) return std::move(list).error();
        auto paths = paths_from_uri_list(*list);
        if (paths.empty()) return Error("the clipboard lists no local files");
        return paths;
      });
}

Result<platform::ClipboardPicture> X11Clipboard::read_picture() {
  if (!impl_->decode_png) return Error("no PNG decoder to read clipboard pictures with");
  auto png = impl_->call<Result<std::string>>([this] { return impl_->read(impl_->atoms.png); });
  if (!png) return std::move(png).error();
  // Decoded here, off the X thread, so that a large picture holds up no other read.
  return impl_->decode_png(std::vector<std::uint8_t>(png->begin(), png->end()));
}

Result<void> X11Clipboard::write_text(std::string_view text) {
  std::string t(text);
  return impl_->call<Result<void>>([this, t] {
    return impl_->own({{impl_->atoms.utf8, t}, {impl_->atoms.text_plain, t}});
  });
}

Result<void> X11Clipboard::write_html(std::string_view html, std::string_view plain) {
  std::string h = platform::wrap_html(html), p(plain);
  return impl_->call<Result<void>>([this, h, p] {
    return impl_->own(
        {{impl_->atoms.html, h}, {impl_->atoms.utf8, p}, {impl_->atoms.text_plain, p}});
  });
}

Result<void> X11Clipboard::write_picture(const platform::ClipboardPicture&,
                                   const std::vector<std::uint8_t>& png) {
  // Applications here take pictures as PNG; the pixels are for systems that want them.
  std::string bytes(png.begin(), png.end());
  return impl_->call<Result<void>>([this, bytes] { return impl_->own({{impl_->atoms.png, bytes}}); });
}

Result<void> X11Clipboard::write_files(const std::vector<std::string>& paths) {
  std::string list = uri_list(paths), gnome = gnome_copied_files(paths);
  return impl_->call<Result<void>>([this, list, gnome] {
    return impl_->own({{impl_->atoms.uri_list, list}, {impl_->atoms.gnome_files, gnome}});
  });
}

bool X11Clipboard::marked_private() {
  return impl_->call<bool>([this] { return impl_->marked_private(); });
}

std::uint64_t X11Clipboard::most_held_in_pieces() const { return impl_->most_held; }

std::uint64_t X11Clipboard::change_count() {
  return impl_->call<std::uint64_t>([this] {
    impl_->catch_up();
    return impl_->changes.load();
  });
}

}  // namespace sk::x11
