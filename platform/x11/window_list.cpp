#include "platform/x11/window_list.h"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/protocol/records.h"
#include "core/util/sha256.h"
#include "platform/window_list/icons.h"

// Xlib last: its macros (Status, Bool, None) clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace sk::x11 {

namespace {

// How much of each property is read; a longer one is cut there.
constexpr long kMostClients = 65536;
constexpr long kMostTextUnits = 4096;  // in 32-bit units: 16 KiB of text, far past 200 characters
constexpr long kMostStates = 64;
constexpr long kMostIconValues = 1 << 20;
constexpr std::uint32_t kMostIconSide = 4096;

struct Atoms {
  Atom client_list, active, name, utf8, state, hidden, skip_taskbar, type, dock, desktop, icon;
  explicit Atoms(Display* d) {
    const char* names[] = {"_NET_CLIENT_LIST",         "_NET_ACTIVE_WINDOW",      "_NET_WM_NAME",
                           "UTF8_STRING",              "_NET_WM_STATE",           "_NET_WM_STATE_HIDDEN",
                           "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_WINDOW_TYPE",   "_NET_WM_WINDOW_TYPE_DOCK",
                           "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_ICON"};
    Atom got[std::size(names)] = {};
    XInternAtoms(d, const_cast<char**>(names), int(std::size(names)), False, got);
    Atom* out[] = {&client_list, &active, &name,   &utf8,    &state, &hidden,
                   &skip_taskbar, &type,  &dock,   &desktop, &icon};
    for (std::size_t i = 0; i < std::size(names); ++i) *out[i] = got[i];
  }
};

struct Property {
  Atom type = None;
  int format = 0;
  std::vector<unsigned long> values;  // format 32: one per item, as Xlib hands them
  std::string bytes;                  // format 8
};

// A property of the window of the wanted type (AnyPropertyType for any); none when it
// is absent, of another type or the window has gone.
std::optional<Property> read_property(Display* d, Window w, Atom property, Atom type, long most_units) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, most_units, False, type, &actual, &format, &count, &after,
                         &data) != Success)
    return std::nullopt;
  Property p;
  p.type = actual;
  p.format = format;
  if (data && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    p.values.assign(items, items + count);
  } else if (data && format == 8) {
    p.bytes.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data) XFree(data);
  if (actual == None || (type != AnyPropertyType && actual != type)) return std::nullopt;
  return p;
}

std::vector<unsigned long> values_of(Display* d, Window w, Atom property, Atom type, long most) {
  auto p = read_property(d, w, property, type, most);
  if (!p || p->format != 32) return {};
  return std::move(p->values);
}

// STRING is ISO Latin-1.
std::string latin1_text(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) text::append_utf8(out, char32_t(c));
  return out;
}

std::string title_of(Display* d, Window w, const Atoms& a) {
  if (auto p = read_property(d, w, a.name, a.utf8, kMostTextUnits); p && p->format == 8 && !p->bytes.empty())
    return text::lossy_utf8(p->bytes);
  auto p = read_property(d, w, XA_WM_NAME, AnyPropertyType, kMostTextUnits);
  if (!p || p->format != 8) return {};
  if (p->type == XA_STRING) return latin1_text(p->bytes);
  if (p->type == a.utf8) return text::lossy_utf8(p->bytes);
  // Compound text: Xlib knows its charsets.
  XTextProperty prop{};
  prop.value = reinterpret_cast<unsigned char*>(p->bytes.data());
  prop.encoding = p->type;
  prop.format = 8;
  prop.nitems = p->bytes.size();
  char** list = nullptr;
  int count = 0;
  std::string out;
  if (Xutf8TextPropertyToTextList(d, &prop, &list, &count) >= Success && list) {
    if (count > 0 && list[0]) out = text::lossy_utf8(list[0]);
    XFreeStringList(list);
  }
  return out;
}

// The class half of WM_CLASS names the application; the instance half stands in.
std::string app_of(Display* d, Window w) {
  auto p = read_property(d, w, XA_WM_CLASS, XA_STRING, kMostTextUnits);
  if (!p || p->format != 8) return {};
  const std::string_view both = p->bytes;
  const std::size_t cut = both.find('\0');
  const std::string_view instance = both.substr(0, cut);
  std::string_view klass = cut == std::string_view::npos ? std::string_view() : both.substr(cut + 1);
  klass = klass.substr(0, klass.find('\0'));
  return latin1_text(klass.empty() ? instance : klass);
}

bool holds(const std::vector<unsigned long>& list, unsigned long value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

struct IconPixels {
  std::uint32_t width = 0, height = 0;
  std::span<const unsigned long> argb;
};

// The smallest picture at least 64 a side, else the largest. The values end at a
// picture too large to scale or cut short by the read.
std::optional<IconPixels> pick_icon(std::span<const unsigned long> values) {
  std::optional<IconPixels> best;
  const auto side = [](const IconPixels& p) { return std::max(p.width, p.height); };
  const auto big_enough = [&](const IconPixels& p) { return std::min(p.width, p.height) >= window_list::kIconSide; };
  std::size_t at = 0;
  while (values.size() - at >= 2) {
    const unsigned long w = values[at] & 0xFFFFFFFFu, h = values[at + 1] & 0xFFFFFFFFu;
    if (w == 0 || h == 0 || w > kMostIconSide || h > kMostIconSide) break;
    if (w * h > values.size() - at - 2) break;
    IconPixels p{std::uint32_t(w), std::uint32_t(h), values.subspan(at + 2, w * h)};
    at += 2 + w * h;
    if (!best) {
      best = p;
    } else if (big_enough(p)) {
      if (!big_enough(*best) || side(p) < side(*best)) best = p;
    } else if (!big_enough(*best) && side(p) > side(*best)) {
      best = p;
    }
  }
  return best;
}

std::vector<std::uint8_t> straight_rgba(std::span<const unsigned long> argb) {
  std::vector<std::uint8_t> out(argb.size() * 4);
  for (std::size_t i = 0; i < argb.size(); ++i) {
    const unsigned long v = argb[i];
    out[i * 4 + 0] = std::uint8_t(v >> 16);
    out[i * 4 + 1] = std::uint8_t(v >> 8);
    out[i * 4 + 2] = std::uint8_t(v);
    out[i * 4 + 3] = std::uint8_t(v >> 24);
  }
  return out;
}

// Windows of one program mostly share their icon: each picture is made once per listing.
using IconCache = std::map<std::string, std::optional<std::string>>;

std::optional<std::string> icon_of(Display* d, Window w, const Atoms& a, window_list::IconStore& store,
                                   IconCache& cache) {
  if (store.total > window_list::kMostStoreBytes - 1) return std::nullopt;
  const std::vector<unsigned long> values = values_of(d, w, a.icon, XA_CARDINAL, kMostIconValues);
  const auto picked = pick_icon(values);
  if (!picked) return std::nullopt;
  std::vector<std::uint8_t> rgba = straight_rgba(picked->argb);
  std::string key = util::digest_hex(std::span<const std::uint8_t>(rgba));
  key += ':' + std::to_string(picked->width);
  if (auto hit = cache.find(key); hit != cache.end()) return hit->second;
  auto id = window_list::icon_picture(picked->width, picked->height, rgba, store);
  cache.emplace(std::move(key), id);
  return id;
}

// Left out as a task switcher leaves them: dialogs of another window, windows that keep
// out of the task bar, panels and the desktop itself, and untitled ones.
bool skipped(Display* d, Window w, const Atoms& a, const std::vector<unsigned long>& states,
             const std::string& title) {
  Window owner = None;
  if (XGetTransientForHint(d, w, &owner) && owner != None) return true;
  if (holds(states, a.skip_taskbar)) return true;
  const auto types = values_of(d, w, a.type, XA_ATOM, kMostStates);
  if (holds(types, a.dock) || holds(types, a.desktop)) return true;
  return title.empty();
}

}  // namespace

bool has_client_list(Display* d) {
  const Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  return read_property(d, DefaultRootWindow(d), list, XA_WINDOW, 0).has_value();
}

WindowListing list_windows(Display* d) {
  const Atoms a(d);
  const Window root = DefaultRootWindow(d);
  WindowListing listing;
  const auto list = read_property(d, root, a.client_list, XA_WINDOW, kMostClients);
  if (!list || list->format != 32) return listing;
  const auto active = values_of(d, root, a.active, XA_WINDOW, 1);
  const Window front = active.empty() ? None : Window(active[0]);

  window_list::IconStore store;
  IconCache cache;
  for (const unsigned long value : list->values) {
    if (listing.windows.size() >= window_list::kMostEntries) break;
    const Window w = Window(value);
    const std::string title = title_of(d, w, a);
    const auto states = values_of(d, w, a.state, XA_ATOM, kMostStates);
    if (skipped(d, w, a, states, title)) continue;
    protocol::WindowEntry entry = protocol::new_window_entry(w, app_of(d, w), title);
    entry.minimized = holds(states, a.hidden);
    entry.front = w == front;
    entry.icon = icon_of(d, w, a, store, cache);
    listing.windows.push_back(std::move(entry));
  }
  for (auto& [id, png] : store.icons) listing.icons.push_back(protocol::WindowIcon{id, std::move(png)});
  return listing;
}

Activation ask_to_activate(Display* d, std::uint64_t id) {
  const Atoms a(d);
  const Window root = DefaultRootWindow(d);
  const auto list = read_property(d, root, a.client_list, XA_WINDOW, kMostClients);
  if (!list || list->format != 32) return Activation::NoClientList;
  // Only a window the manager keeps: an id from an old list may name another window now.
  if (id > 0xFFFFFFFFu || !holds(list->values, id)) return Activation::NotAClient;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = Window(id);
  e.xclient.message_type = a.active;
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // from a pager: the person chose it
  e.xclient.data.l[1] = CurrentTime;
  e.xclient.data.l[2] = 0;
  XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
  return Activation::Asked;
}

}  // namespace sk::x11
