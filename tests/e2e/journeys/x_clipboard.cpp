/*
 * Speaks both sides of the X CLIPBOARD protocol over Xlib. Pasting opens a short-lived connection,
 * asks the owner to convert the selection and reads the answer from a property on its own hidden
 * window, joining the pieces when the answer's type is INCR. Copying keeps a connection and a
 * thread alive: a caller queues a task and wakes the thread through a pipe, and the thread takes
 * the selection, then answers requests from the formats it holds. Large answers advance when the
 * reader deletes the piece it has read, so both sides depend on PropertyNotify events.
 */
#include "tests/e2e/journeys/x_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

// Last: Xlib's macros (None, Bool, Status) clash with other headers.
#include <X11/Xatom.h>

#include "tests/e2e/journeys/x_selection.h"

namespace sk::e2e {
namespace {

using Clock = std::chrono::steady_clock;
// A step of a paste the other side leaves unanswered this long has failed.
constexpr auto kStep = std::chrono::seconds(5);

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// Atom 0 gives an empty name without asking the server. Otherwise Xlib allocates the string, so it
// is copied and then released with XFree.
std::string name_of(Display* d, Atom a) {
  char* n = a ? XGetAtomName(d, a) : nullptr;
  std::string out = n ? n : "";
  if (n) XFree(n);
  return out;
}

// Waits for an event of `w` that `match` takes; the others go to `other`, if any.
bool next_event(Display* d, Window w, const std::function<bool(const XEvent&)>& match, XEvent& out,
                const std::function<void(const XEvent&)>& other = {}) {
  // Set once, so unrelated events cannot stretch the wait beyond kStep.
  const auto end = Clock::now() + kStep;
  for (;;) {
    // Xlib may already have read events into its own queue, where poll would not see them, so the
    // queue is emptied before sleeping.
    while (XPending(d) > 0) {
      XNextEvent(d, &out);
      if (out.xany.window == w && match(out)) return true;
      if (other) other(out);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    poll(&fd, 1, int(left));
  }
}

// A property's whole value, deleted once read; none when it is not there.
std::optional<Pasted> take_property(Display* d, Window w, Atom prop) {
  Pasted out;
  long offset = 0;
  for (;;) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Offsets and lengths count 32-bit units, so one read takes at most 4 MiB of the property.
    // Delete stays False because the value must survive until its last part has been read.
    if (XGetWindowProperty(d, w, prop, offset, 1 << 20, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) != Success)
      return std::nullopt;
    if (type == 0) {
      if (data) XFree(data);
      return std::nullopt;
    }
    // Xlib hands 32-bit items over as longs.
    const std::size_t unit = format == 32 ? sizeof(long) : std::size_t(format / 8);
    out.type = name_of(d, type);
    out.bytes.append(reinterpret_cast<const char*>(data), count * unit);
    if (data) XFree(data);
    // 4194304 items of format 8 advance the offset by 4194304 * 8 / 32 = 1048576 units, exactly
    // the length asked for.
    offset += long(count * std::size_t(format) / 32);
    if (after == 0) break;
  }
  XDeleteProperty(d, w, prop);
  XFlush(d);
  return out;
}

}  // namespace

Atom answer_property(const XSelectionRequestEvent& req) { return req.property ? req.property : req.target; }

void notify_paster(Display* d, const XSelectionRequestEvent& req, Atom property) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = d;
  reply.requestor = req.requestor;
  reply.selection = req.selection;
  reply.target = req.target;
  reply.time = req.time;
  reply.property = property;
  // With an empty event mask the server delivers the event to the client that created the
  // requestor window, whatever that client has selected.
  XSendEvent(d, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(d);
}

std::optional<Pasted> paste(const std::string& display, const std::string& format) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return std::nullopt;
  XSetWindowAttributes attrs{};
  // Selected as the window is made, before anything is asked, so that no PropertyNotify of a
  // transfer in pieces is missed.
  attrs.event_mask = PropertyChangeMask;
  const Window w = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                 CopyFromParent, CWEventMask, &attrs);
  const Atom clipboard = atom(d, "CLIPBOARD"), prop = atom(d, "SK_JOURNEY_PASTE"), incr = atom(d, "INCR");
  std::optional<Pasted> out;
  XConvertSelection(d, clipboard, atom(d, format.c_str()), prop, w, CurrentTime);
  XFlush(d);
  XEvent e;
  // A SelectionNotify whose property is 0 is the owner's refusal; it leaves `out` empty, as does
  // silence for kStep.
  if (next_event(d, w, [](const XEvent& ev) { return ev.type == SelectionNotify; }, e) &&
      e.xselection.property != 0) {
    out = take_property(d, w, prop);
    // For an INCR answer the read above has already deleted the placeholder, which tells the owner
    // to start sending. The placeholder's own PropertyNewValue event, written before
    // SelectionNotify, was dropped by the first wait and so is not mistaken for a piece.
    if (out && out->type == name_of(d, incr)) {
      // In pieces: each piece is a new value of the property, the empty one ends it.
      Pasted whole;
      for (;;) {
        // Our own deletions raise PropertyNotify too, hence the test for PropertyNewValue. Each
        // piece gets a fresh kStep, so a long transfer may take longer than that in total.
        const bool got = next_event(
            d, w,
            [&](const XEvent& ev) {
              return ev.type == PropertyNotify && ev.xproperty.atom == prop && ev.xproperty.state == PropertyNewValue;
            },
            e);
        auto piece = got ? take_property(d, w, prop) : std::nullopt;
        if (!piece) {
          // A missing piece discards what came before it, so a caller never gets a truncated
          // value.
          out.reset();
          break;
        }
        whole.type = piece->type;
        if (piece->bytes.empty()) {
          out = std::move(whole);
          break;
        }
        whole.bytes += piece->bytes;
      }
    }
  }
  XDestroyWindow(d, w);
  XCloseDisplay(d);
  return out;
}

std::vector<std::string> offered(const std::string& display) {
  std::vector<std::string> names;
  auto targets = paste(display, "TARGETS");
  if (!targets || targets->type != "ATOM") return names;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return names;
  // Atoms belong to the server, not to a connection, so those paste() fetched on its own closed
  // connection can be named on this one.
  const auto* list = reinterpret_cast<const long*>(targets->bytes.data());
  for (std::size_t i = 0; i < targets->bytes.size() / sizeof(long); ++i) names.push_back(name_of(d, Atom(list[i])));
  XCloseDisplay(d);
  return names;
}

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::vector<std::string> paths_of_uri_list(const std::string& list) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find('\n', at);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string scheme = "file://";
    if (line.rfind(scheme, 0) != 0) continue;
    std::string path;
    bool ok = true;
    for (std::size_t i = scheme.size(); i < line.size() && ok; ++i) {
      if (line[i] != '%') {
        path += line[i];
        continue;
      }
      // In "%20" hi is 2 and lo is 0, giving 2 * 16 + 0 = 32, a space. A cut-off or non-hex escape
      // makes lo -1; the character then appended does not matter, as the whole line is dropped.
      const int hi = i + 2 < line.size() ? hex_digit(line[i + 1]) : -1;
      const int lo = hi >= 0 ? hex_digit(line[i + 2]) : -1;
      ok = lo >= 0;
      path += char(hi * 16 + lo);
      i += 2;
    }
    if (ok && path.rfind('/', 0) == 0) out.push_back(path);
  }
  return out;
}

std::string Copier::copy_files(const std::vector<std::string>& paths) {
  const std::string uri = uri_list_of(paths);
  // The second format goes without the final CRLF. With no paths `uri` is empty and size() - 2
  // wraps to a huge count, which substr clamps, leaving just "copy\n".
  return copy({{"text/uri-list", uri}, {"x-special/gnome-copied-files", "copy\n" + uri.substr(0, uri.size() - 2)}});
}

std::string uri_list_of(const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& p : paths) {
    out += "file://";
    // Taken as unsigned, so bytes above 127 are valid for isalnum and print as two hex digits: a
    // space becomes %20, the byte 0xC3 becomes %C3.
    for (unsigned char c : p) {
      if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
        out += char(c);
      } else {
        char esc[4];
        std::snprintf(esc, sizeof esc, "%%%02X", c);
        out += esc;
      }
    }
    out += "\r\n";
  }
  return out;
}

// While the thread runs, the display connection is used on it alone; callers reach it through
// `tasks`, under `mu`, and the `wake` pipe.
struct Copier::Impl {
  Display* d = nullptr;
  Window w = 0;
  Atom clipboard = 0, targets = 0, timestamp = 0, incr = 0, stamp = 0;
  int wake[2] = {-1, -1};
  std::atomic<bool> stopping{false};
  std::thread thread;

  std::mutex mu;
  std::vector<std::function<void()>> tasks;  // run on the thread

  // The thread's own from here on.
  std::map<Atom, std::string> held;
  Time owned_at = CurrentTime;
  // Answers going in pieces: the next piece when the paster deletes the property.
  struct Piecing {
    Window to;
    Atom prop, type;
    std::string data;
    std::size_t sent = 0;
    Clock::time_point deadline;
  };
  std::vector<Piecing> piecing;

  ~Impl() {
    // The flag is set before the byte is written, so the woken thread sees it, and the join comes
    // before closing what the thread uses. If open() gave up early there is no thread to join and
    // the write in poke() simply fails.
    stopping = true;
    poke();
    if (thread.joinable()) thread.join();
    if (d) XCloseDisplay(d);
    for (int fd : wake)
      if (fd >= 0) close(fd);
  }

  void poke() {
    const char b = 1;
    // The result can be ignored: if the non-blocking pipe is full, there are already bytes in it
    // to wake the thread.
    [[maybe_unused]] auto n = ::write(wake[1], &b, 1);
  }

  // XMaxRequestSize counts 4-byte units, and 1024 bytes are kept back for the rest of the request.
  // 65535 units give 262140 - 1024 = 261116, so 65536 wins; 4096 units give 15360.
  std::size_t piece_size() const { return std::min<std::size_t>(65536, std::size_t(XMaxRequestSize(d)) * 4 - 1024); }

  void run() {
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake[0], POLLIN, 0}};
    while (!stopping) {
      char buf[64];
      // The pipe is emptied before the tasks are taken. A task queued after the swap then still
      // has its byte in the pipe to end the poll; the other order could swallow that byte and
      // leave copy() waiting.
      while (::read(wake[0], buf, sizeof buf) > 0) {
      }
      std::vector<std::function<void()>> now;
      {
        std::lock_guard lock(mu);
        now.swap(tasks);
      }
      for (auto& t : now) t();
      while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        handle(e);
      }
      const auto t = Clock::now();
      std::erase_if(piecing, [&](const Piecing& p) { return p.deadline < t; });
      // While pieces are outstanding the sleep lasts at most a second, so that pasters who stopped
      // reading are dropped; otherwise an event or a poke ends it.
      poll(fds, 2, piecing.empty() ? -1 : 1000);
    }
  }

  void handle(const XEvent& e) {
    if (e.type == SelectionRequest) {
      answer(e.xselectionrequest);
    } else if (e.type == SelectionClear && e.xselectionclear.selection == clipboard) {
      held.clear();
    } else if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) {
      next_piece(e.xproperty.window, e.xproperty.atom);
    }
  }

  void next_piece(Window to, Atom prop) {
    auto it = std::find_if(piecing.begin(), piecing.end(),
                           [&](const Piecing& p) { return p.to == to && p.prop == prop; });
    if (it == piecing.end()) return;
    // Once everything is sent n is 0, and that empty value ends the transfer: with pieces of
    // 65536, 150000 bytes go as 65536, 65536, 18928 and 0.
    const std::size_t n = std::min(piece_size(), it->data.size() - it->sent);
    XChangeProperty(d, to, prop, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->data.data() + it->sent), int(n));
    XFlush(d);
    if (n == 0) {
      XSelectInput(d, to, NoEventMask);
      piecing.erase(it);
      return;
    }
    it->sent += n;
    it->deadline = Clock::now() + kStep;
  }

  void answer(const XSelectionRequestEvent& req) {
    const Atom prop = answer_property(req);
    Atom answered = 0;
    // A request stamped before we took the selection was meant for an earlier owner and is
    // refused.
    const bool ours = req.selection == clipboard && !held.empty() && (req.time == CurrentTime || req.time >= owned_at);
    if (ours && req.target == targets) {
      std::vector<long> list = {long(targets), long(timestamp)};
      for (const auto& [t, _] : held) list.push_back(long(t));
      XChangeProperty(d, req.requestor, prop, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
      answered = prop;
    } else if (ours && req.target == timestamp) {
      const long t = long(owned_at);
      XChangeProperty(d, req.requestor, prop, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&t), 1);
      answered = prop;
    } else if (auto it = held.find(req.target); ours && it != held.end()) {
      if (it->second.size() <= piece_size()) {
        XChangeProperty(d, req.requestor, prop, req.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(it->second.data()), int(it->second.size()));
      } else {
        // Must come before the property is written: the paster's deletion starts the pieces, and
        // if it went unseen the transfer would stall.
        XSelectInput(d, req.requestor, PropertyChangeMask);
        const long size = long(it->second.size());
        XChangeProperty(d, req.requestor, prop, incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        // The bytes are copied, so a later copy() or the loss of the selection does not disturb
        // pieces under way.
        piecing.push_back({req.requestor, prop, req.target, it->second, 0, Clock::now() + kStep});
      }
      answered = prop;
    }
    notify_paster(d, req, answered);
  }

  // The server's time now, from a property change of the window's own, to take the
  // selection with as ICCCM asks.
  Time server_time() {
    // Appending nothing leaves the value as it is but still raises a PropertyNotify carrying the
    // server's time. Other events met during the wait go to handle(), so pasters are still served.
    XChangeProperty(d, w, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(d);
    XEvent e;
    const bool got = next_event(
        d, w,
        [&](const XEvent& ev) { return ev.type == PropertyNotify && ev.xproperty.atom == stamp; }, e,
        [&](const XEvent& ev) { handle(ev); });
    return got ? e.xproperty.time : CurrentTime;
  }

  std::string own(std::map<std::string, std::string> formats) {
    const Time t = server_time();
    XSetSelectionOwner(d, clipboard, w, t);
    // XSetSelectionOwner reports nothing, and the server ignores a request whose time is stale, so
    // the owner is asked for. On failure the formats held before stay as they were.
    if (XGetSelectionOwner(d, clipboard) != w) return "the copying application could not take the clipboard";
    held.clear();
    for (auto& [name, bytes] : formats) held[atom(d, name.c_str())] = std::move(bytes);
    owned_at = t;
    return {};
  }
};

std::unique_ptr<Copier> Copier::open(const std::string& display) {
  auto impl = std::make_unique<Impl>();
  impl->d = XOpenDisplay(display.c_str());
  if (!impl->d || pipe2(impl->wake, O_NONBLOCK | O_CLOEXEC) != 0) return nullptr;
  Display* d = impl->d;
  XSetWindowAttributes attrs{};
  attrs.event_mask = PropertyChangeMask;
  impl->w = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                          CWEventMask, &attrs);
  impl->clipboard = atom(d, "CLIPBOARD");
  impl->targets = atom(d, "TARGETS");
  impl->timestamp = atom(d, "TIMESTAMP");
  impl->incr = atom(d, "INCR");
  impl->stamp = atom(d, "SK_JOURNEY_STAMP");
  XSync(d, False);
  // Stays valid when the unique_ptr moves into the Copier, since the Impl itself does not move and
  // its destructor joins the thread.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<Copier>(new Copier(std::move(impl)));
}

Copier::Copier(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Copier::~Copier() = default;

std::string Copier::copy(std::map<std::string, std::string> formats) {
  std::promise<std::string> done;
  auto answer = done.get_future();
  {
    std::lock_guard lock(impl_->mu);
    // Capturing by reference works because copy() blocks on the future until this task has set its
    // result.
    impl_->tasks.push_back([&] { done.set_value(impl_->own(std::move(formats))); });
  }
  impl_->poke();
  return answer.get();
}

}  // namespace sk::e2e
