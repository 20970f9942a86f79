#include "platform/x11/testing/clipboard_app.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/x11/display.h"

// Last: Xlib's macros (None, Bool, Status) clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace sk::x11::testing {

// Written with plain Xlib, as other applications are.
struct ClipboardApp::Impl {
  using Item = ClipboardApp::Item;
  explicit Impl(const std::string& display) : d_(std::move(*open_display(display))) {
    window_ = XCreateSimpleWindow(d_.get(), DefaultRootWindow(d_.get()), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = atom("CLIPBOARD");
  }
  ~Impl() {
    stop_ = true;
    if (server_.joinable()) server_.join();
  }

  Atom atom(const std::string& name) { return XInternAtom(d_.get(), name.c_str(), False); }

  // Takes the selection; answers only while answering is set.
  void own(std::map<std::string, Item> items, bool answering = true) {
    if (server_.joinable()) {
      stop_ = true;
      server_.join();
      stop_ = false;
    }
    items_.clear();
    pieces_.clear();
    for (auto& [target, item] : items)
      items_[atom(target)] = {atom(item.type), item.data, item.piece, item.refused};
    XSetSelectionOwner(d_.get(), clipboard_, window_, CurrentTime);
    XSync(d_.get(), False);
    if (answering) server_ = std::thread([this] { serve(); });
  }

  // What a paster gets for target: the type's name and the bytes, or nothing.
  std::optional<Item> convert(const std::string& target) {
    Display* d = d_.get();
    const Atom prop = atom("FAKE_PASTE");
    XConvertSelection(d, clipboard_, atom(target), prop, window_, CurrentTime);
    XFlush(d);
    for (int i = 0; i < 500; ++i) {
      XEvent e;
      if (XCheckTypedWindowEvent(d, window_, SelectionNotify, &e)) {
        if (e.xselection.property == None) return std::nullopt;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        XGetWindowProperty(d, window_, prop, 0, 1 << 24, True, AnyPropertyType, &type, &format,
                           &count, &after, &data);
        const std::size_t unit = format == 32 ? sizeof(long) : format / 8;
        char* name = XGetAtomName(d, type);
        Item item{name ? name : "", std::string(reinterpret_cast<char*>(data), count * unit)};
        if (name) XFree(name);
        if (data) XFree(data);
        return item;
      }
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      poll(&fd, 1, 20);
    }
    return std::nullopt;
  }

  std::vector<std::string> targets() {
    std::vector<std::string> out;
    auto t = convert("TARGETS");
    if (!t) return out;
    const auto* atoms = reinterpret_cast<const long*>(t->data.data());
    for (std::size_t i = 0; i < t->data.size() / sizeof(long); ++i) {
      char* name = XGetAtomName(d_.get(), static_cast<Atom>(atoms[i]));
      out.emplace_back(name);
      XFree(name);
    }
    return out;
  }

  // The next piece each time a paster deletes the property; an empty one ends it.
  void send_piece(const XPropertyEvent& e) {
    auto it = std::find_if(pieces_.begin(), pieces_.end(), [&](const Sending& s) {
      return s.requestor == e.window && s.property == e.atom;
    });
    if (it == pieces_.end()) return;
    const std::size_t n = std::min(it->item->piece, it->item->data.size() - it->sent);
    XChangeProperty(d_.get(), it->requestor, it->property, it->item->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->item->data.data() + it->sent),
                    static_cast<int>(n));
    XFlush(d_.get());
    it->sent += n;
    sent_ += n;
    if (n == 0) pieces_.erase(it);
  }

  void serve() {
    Display* d = d_.get();
    while (!stop_) {
      XEvent e;
      if (XCheckTypedEvent(d, PropertyNotify, &e)) {
        if (e.xproperty.state == PropertyDelete) send_piece(e.xproperty);
        continue;
      }
      if (!XCheckTypedEvent(d, SelectionRequest, &e)) {
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        poll(&fd, 1, 20);
        continue;
      }
      const auto& req = e.xselectionrequest;
      XSelectionEvent reply{SelectionNotify, 0, True, d, req.requestor, req.selection,
                            req.target, None, req.time};
      if (auto it = items_.find(req.target); it != items_.end() && it->second.refused) {
        // The reply goes out with no property.
      } else if (it != items_.end() && it->second.piece > 0) {
        XSelectInput(d, req.requestor, PropertyChangeMask);
        const long size = static_cast<long>(it->second.data.size());
        XChangeProperty(d, req.requestor, req.property, atom("INCR"), 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        pieces_.push_back({req.requestor, req.property, &it->second, 0});
        reply.property = req.property;
      } else if (it != items_.end()) {
        XChangeProperty(d, req.requestor, req.property, it->second.type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(it->second.data.data()),
                        static_cast<int>(it->second.data.size()));
        reply.property = req.property;
      } else if (req.target == atom("TARGETS")) {
        std::vector<long> list;
        for (auto& [target, _] : items_) list.push_back(static_cast<long>(target));
        XChangeProperty(d, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()),
                        static_cast<int>(list.size()));
        reply.property = req.property;
      }
      XSendEvent(d, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
      XFlush(d);
    }
  }

  struct Held {
    Atom type;
    std::string data;
    std::size_t piece;
    bool refused;
  };
  struct Sending {
    Window requestor;
    Atom property;
    const Held* item;
    std::size_t sent;
  };

  DisplayPtr d_;
  Window window_;
  Atom clipboard_;
  std::map<Atom, Held> items_;
  std::vector<Sending> pieces_;
  std::atomic<std::size_t> sent_{0};
  std::atomic<bool> stop_{false};
  std::thread server_;
};

ClipboardApp::ClipboardApp(const std::string& display) : impl_(std::make_unique<Impl>(display)) {}
ClipboardApp::~ClipboardApp() = default;
void ClipboardApp::own(std::map<std::string, Item> items, bool answering) { impl_->own(std::move(items), answering); }
std::optional<ClipboardApp::Item> ClipboardApp::convert(const std::string& target) { return impl_->convert(target); }
std::vector<std::string> ClipboardApp::targets() { return impl_->targets(); }
std::size_t ClipboardApp::sent_in_pieces() const { return impl_->sent_; }

}  // namespace sk::x11::testing
