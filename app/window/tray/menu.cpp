/*
 * Keeps a tray icon and its menu in step with a tree of items, and turns clicks and picks back
 * into actions. The host's callbacks only record what happened in the shared part of the state and
 * wake the program; a later take_actions drains that record and looks each picked id up among the
 * ids of the last built menu. apply_menu does nothing, changes entries in place or rebuilds,
 * depending on how much differs from the items it last kept. Until create_tray has succeeded there
 * is no icon, and both of those calls do nothing.
 */
#include "app/window/tray/menu.h"

#include <cmath>

#include <fmt/format.h>

#include "app/ui/theme.h"
#include "core/base/log.h"
#include "core/base/text.h"

namespace sk::tray {

namespace {
constexpr std::string_view kTarget = "skerrivale::tray::real";

template <typename T>
constexpr std::string_view kind_name() {
  // These names go into menu ids, so each kind needs its own; a kind added without a branch here
  // would come out as Quit.
  if constexpr (std::is_same_v<T, act::Open>) return "Open";
  else if constexpr (std::is_same_v<T, act::Home>) return "Home";
  else if constexpr (std::is_same_v<T, act::GoTo>) return "GoTo";
  else if constexpr (std::is_same_v<T, act::UseAsScreen>) return "UseAsScreen";
  else if constexpr (std::is_same_v<T, act::BeScreenFor>) return "BeScreenFor";
  else if constexpr (std::is_same_v<T, act::TogglePause>) return "TogglePause";
  else if constexpr (std::is_same_v<T, act::PauseClipboard>) return "PauseClipboard";
  else if constexpr (std::is_same_v<T, act::SendClipboard>) return "SendClipboard";
  else if constexpr (std::is_same_v<T, act::SendClipboardToAll>) return "SendClipboardToAll";
  else if constexpr (std::is_same_v<T, act::Wake>) return "Wake";
  else if constexpr (std::is_same_v<T, act::SendFiles>) return "SendFiles";
  else if constexpr (std::is_same_v<T, act::TestLink>) return "TestLink";
  else if constexpr (std::is_same_v<T, act::Report>) return "Report";
  else return "Quit";
}

// The action's value as its debug form writes it; empty for kinds without one.
template <typename T>
std::optional<std::string> value_of(const T& a) {
  // Chosen by which member the kind has. An optional id that is unset gives "None", which still
  // differs from the nullopt of a kind with no value.
  if constexpr (requires { a.id; }) {
    if constexpr (std::is_same_v<decltype(a.id), std::string>) {
      return text::debug_quoted(a.id);
    } else {
      return a.id ? fmt::format("Some({})", text::debug_quoted(*a.id)) : std::string("None");
    }
  } else if constexpr (requires { a.minutes; }) {
    return a.minutes ? fmt::format("Some({})", *a.minutes) : std::string("None");
  } else {
    return std::nullopt;
  }
}

// Appends to `st.entries` in depth-first order, a submenu before its children and separators
// included. walk_update counts the same way, so the two must change together.
void build(const std::vector<TrayItem>& items, std::vector<MenuEntry>& out, TrayState& st,
           std::unordered_map<std::string, int>& uses) {
  for (const TrayItem& it : items) {
    MenuEntry e;
    if (it.text.empty() && it.children.empty()) {
      e.kind = MenuEntry::Kind::Separator;
      st.entries.push_back(e.kind);
      out.push_back(std::move(e));
      continue;
    }
    e.text = it.text;
    e.enabled = it.enabled;
    // Children win over an action: an item with both becomes a submenu, and its action gets no id.
    if (!it.children.empty()) {
      e.kind = MenuEntry::Kind::Submenu;
      st.entries.push_back(e.kind);
      build(it.children, e.children, st, uses);
    } else {
      e.kind = MenuEntry::Kind::Item;
      st.entries.push_back(e.kind);
      if (it.action) {
        std::string id = action_id(*it.action);
        // Repeated actions still need distinct ids: the first Open is "Open", the second "Open#2".
        int n = ++uses[id];
        if (n > 1) id = fmt::format("{}#{}", id, n);
        e.id = id;
        st.ids.emplace_back(std::move(id), *it.action);
      }
    }
    out.push_back(std::move(e));
  }
}

// Both trees must have the same shape, since `old` is indexed by the positions of `now`;
// menu_items_equal has to have passed first. `index` runs on through the whole recursion.
void walk_update(const std::vector<TrayItem>& now, const std::vector<TrayItem>& old, TrayHost& host,
                 std::size_t& index) {
  for (std::size_t i = 0; i < now.size(); ++i) {
    const TrayItem& a = now[i];
    const TrayItem& b = old[i];
    bool sep = a.text.empty() && a.children.empty();
    if (!sep && (a.text != b.text || a.enabled != b.enabled)) {
      if (auto r = host.update_entry(index, a.text, a.enabled); !r)
        log::warn(kTarget, "tray menu entry not changed: {}", r.error().message());
    }
    // Counted for separators and unchanged entries too, or every later update would land on the
    // wrong entry.
    ++index;
    walk_update(a.children, b.children, host, index);
  }
}

void collect(const std::vector<TrayItem>& items, std::vector<const TrayItem*>& out) {
  for (const auto& it : items) {
    out.push_back(&it);
    collect(it.children, out);
  }
}
}  // namespace

// Compares kind, then the written value, so a member that value_of does not write has no say here.
bool action_eq(const TrayAction& a, const TrayAction& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        return value_of(x) == value_of(std::get<T>(b));
      },
      a);
}

std::string action_id(const TrayAction& a) {
  return std::visit(
      [](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        auto v = value_of(x);
        return v ? fmt::format("{}({})", kind_name<T>(), *v) : std::string(kind_name<T>());
      },
      a);
}

// Full equality, text and enabled state included: when it holds for the whole menu, the host need
// not be called.
bool menu_item_eq(const TrayItem& a, const TrayItem& b) {
  if (a.enabled != b.enabled || a.text != b.text || a.action.has_value() != b.action.has_value()) return false;
  if (a.action && !action_eq(*a.action, *b.action)) return false;
  if (a.children.size() != b.children.size()) return false;
  for (std::size_t i = 0; i < a.children.size(); ++i)
    if (!menu_item_eq(a.children[i], b.children[i])) return false;
  return true;
}

// Same shape and same actions, whatever the wording or enabled state. The ids handed out by build
// therefore stay valid, and updating entries in place is enough.
bool menu_items_equal(const std::vector<TrayItem>& a, const std::vector<TrayItem>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const TrayItem& x = a[i];
    const TrayItem& y = b[i];
    // Empty text is half of what makes a separator, and an entry cannot turn into or out of one in
    // place.
    if (x.text.empty() != y.text.empty()) return false;
    if (x.action.has_value() != y.action.has_value()) return false;
    if (x.action && !action_eq(*x.action, *y.action)) return false;
    if (x.children.empty() != y.children.empty()) return false;
    if (!menu_items_equal(x.children, y.children)) return false;
  }
  return true;
}

// Depth first, with separators and submenu heads included. The pointers lead into `items`, so they
// last only while that vector lives unchanged.
std::vector<const TrayItem*> collect_menu_ids(const std::vector<TrayItem>& items) {
  std::vector<const TrayItem*> out;
  collect(items, out);
  return out;
}

void create_tray(TrayState& state, std::unique_ptr<TrayHost> host, std::function<void()> wake) {
  if (!host) return;
  // Weak, so the callbacks held by the host do not keep the shared state alive; once it is gone an
  // event is dropped, though `wake` still runs.
  std::weak_ptr<Shared> weak = state.shared;
  TrayHost::Callbacks cb;
  cb.clicked = [weak, wake] {
    if (auto s = weak.lock()) s->clicked.store(true);
    if (wake) wake();
  };
  cb.picked = [weak, wake](const std::string& id) {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mu);
      s->menu_events.push_back(id);
    }
    if (wake) wake();
  };
  auto r = host->create(ui::theme::draw_icon(32), 32, "Skerrivale", std::move(cb));
  if (!r) {
    log::warn(kTarget, "no tray icon: {}", r.error().message());
    return;
  }
  state.icon = std::move(host);
  state.tooltip = "Skerrivale";
}

std::vector<TrayAction> take_actions(TrayState& state) {
  std::vector<TrayAction> out;
  if (!state.icon) return out;
  // Several clicks since the last call become one Open, placed ahead of the picks.
  if (state.shared->clicked.exchange(false)) out.emplace_back(act::Open{});
  std::vector<std::string> events;
  {
    // Only the swap is done under the lock, so a pick arriving meanwhile waits briefly and lands
    // in the next batch.
    std::lock_guard lock(state.shared->mu);
    events.swap(state.shared->menu_events);
  }
  // Ids come from the action rather than the position, so a pick queued before a rebuild still
  // finds its action if the new menu has it, and is dropped otherwise.
  for (const auto& id : events) {
    for (const auto& [known, action] : state.ids) {
      if (known == id) {
        out.push_back(action);
        break;
      }
    }
  }
  return out;
}

void apply_menu(TrayState& state, std::vector<TrayItem> items, const std::string& tooltip) {
  if (!state.icon) return;
  // Cut before comparing, so a change beyond the cut does not reach the host.
  std::string tip = cut_tooltip(tooltip);
  if (tip != state.tooltip) {
    if (auto r = state.icon->set_tooltip(tip); !r) log::debug(kTarget, "tooltip refused: {}", r.error().message());
    state.tooltip = tip;  // remembered as given either way
  }
  // `has_menu` makes the first call build a menu even when `items` is empty and so equal to the
  // initial state.
  if (state.has_menu && items.size() == state.items.size()) {
    bool same = true;
    for (std::size_t i = 0; i < items.size() && same; ++i) same = menu_item_eq(items[i], state.items[i]);
    if (same) return;
  }
  if (state.has_menu && menu_items_equal(items, state.items)) {
    std::size_t index = 0;
    walk_update(items, state.items, *state.icon, index);
    state.items = std::move(items);
    return;
  }
  std::vector<MenuEntry> menu;
  // build only appends, so what the previous menu left must go first.
  state.entries.clear();
  state.ids.clear();
  std::unordered_map<std::string, int> uses;
  build(items, menu, state, uses);
  if (auto r = state.icon->set_menu(menu); !r) log::warn(kTarget, "tray menu not set: {}", r.error().message());
  state.has_menu = true;
  state.items = std::move(items);
}

// Keeps at most 127 UTF-16 units without splitting a character. After 126 ASCII letters an emoji
// would make 128, so it is left out and 126 remain.
std::string cut_tooltip(std::string_view t) {
  std::size_t units = 0;
  std::size_t end = 0;
  for (auto it = text::Scalars(t).begin(); it != text::Scalars(t).end(); ++it) {
    std::size_t u = *it >= 0x10000 ? 2 : 1;
    if (units + u > 127) break;
    units += u;
    // Units set the limit, but the cut is made in bytes of the source text.
    end += it.bytes().size();
  }
  return text::lossy_utf8(t.substr(0, end));
}

namespace {
// One decimal below ten, none from there: 3.14 gives "3.1" and 42.7 gives "43".
std::string number(double v) { return v < 10 ? fmt::format("{:.1f}", v) : fmt::format("{:.0f}", v); }
}  // namespace

std::string round_trip_text(double ms) { return number(ms) + " ms"; }

// Steps are decimal: 1'500'000 gives "1.5 Mbit/s", and anything under a million is shown in
// kbit/s.
std::string rate_text(std::uint64_t b) {
  if (b >= 1'000'000'000) return number(double(b) / 1e9) + " Gbit/s";
  if (b >= 1'000'000) return number(double(b) / 1e6) + " Mbit/s";
  return number(double(b) / 1e3) + " kbit/s";
}

}  // namespace sk::tray
