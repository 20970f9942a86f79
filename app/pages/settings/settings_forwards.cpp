// The Port forwards section: the forwards with their live state, the ports
// paired computers may reach, and the two rows that add to them.

#include <algorithm>

#include <fmt/format.h>

#include "app/pages/settings/settings_sections.h"
#include "app/ui/texts.h"
#include "app/pages/view_texts.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "core/base/text.h"
#include "core/proxy/host_port.h"

namespace sk::ui {

using settings::send_settings_edit;
using theme::e;

// Draws the port forwards with their live state, the row of fields that adds one, and the ports
// opened to paired computers. The helpers for byte counts, port numbers and lists of computers
// come first, and the section at the end brings them together. Which forwards and ports exist
// comes from the frame's config, while how they are doing comes from the frame's view, looked up
// by port number. Clicks are noted during drawing and become edits of the config outside measuring
// passes. Half-typed fields and their error texts live in the page's ForwardEditor, so they last
// from one frame to the next.
std::string byte_text(std::uint64_t n) {
  if (n < 1000) return fmt::format("{} B", n);
  static const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  // Units step by 1000: 1500 becomes 1.5 and reads "1.5 KB", and 25,000,000 is divided once more
  // and reads "25 MB". The limit on unit keeps the index inside the table, so beyond terabytes
  // just the number grows.
  double x = double(n) / 1000;
  std::size_t unit = 0;
  while (x >= 1000 && unit < 3) {
    x /= 1000;
    ++unit;
  }
  // One decimal below 10; a value that rounds up to 10 keeps it ("10.0 KB").
  return x < 10 ? fmt::format("{:.1f} {}", x, kUnits[unit]) : fmt::format("{:.0f} {}", x, kUnits[unit]);
}

// Takes surrounding white space, one leading plus and leading zeros, so " +01080 " gives 1080.
// Nothing comes back for blank text, a lone plus, other characters or a number above 65535. Zero
// is returned as 0, and refusing it is up to the caller.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  text = text::trim_white_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + std::uint32_t(c - '0');
    // Checked after each digit, so v never goes past 655359 and a long row of digits cannot
    // overflow it.
    if (v > 65535) return std::nullopt;
  }
  return std::uint16_t(v);
}

// Folds unreadable text and a typed 0 into the same 0, which callers treat as no usable port.
std::uint16_t read_port(std::string_view text) { return parse_port(text).value_or(0); }

namespace sharing {

// Connected computers come first, then names without regard to case: bob and Zed, both connected,
// come before anna, who is not. The stable sort leaves computers with equal names in the order
// they came in, so they do not trade places between frames.
void sort_choices(std::vector<PeerChoice>& choices) {
  std::stable_sort(choices.begin(), choices.end(), [](const auto& a, const auto& b) {
    if (a.connected != b.connected) return a.connected;
    return text::to_lower(a.name) < text::to_lower(b.name);
  });
}

}  // namespace sharing

std::string choice_entry_text(const sharing::PeerChoice& c) {
  return c.connected ? c.name : fmt::format("{} \u00B7 not connected", c.name);
}

namespace {
// A selectable entry, shown selected or not.
bool choice_entry(Ui& ui, const std::string& text, bool selected) { return ui.menu_item(text, true, selected).clicked; }
}  // namespace

// choice has two layers. Left empty, nothing was clicked; holding an empty optional, the entry
// with own_text was picked; holding an id, that computer was. The caller needs the outer layer to
// tell "no click" from "no computer".
void route_choice_list(Ui& ui, const std::optional<std::string>& current, std::string_view own_text,
                       const std::vector<sharing::PeerChoice>& candidates,
                       std::optional<std::optional<std::string>>& choice) {
  if (choice_entry(ui, std::string(own_text), !current)) choice = std::optional<std::string>();
  for (const auto& c : candidates)
    if (choice_entry(ui, choice_entry_text(c), current == c.id)) choice = c.id;
}

void forward_peer_choice_list(Ui& ui, const std::vector<sharing::PeerChoice>& candidates,
                              std::optional<std::string>& chosen) {
  for (const auto& c : candidates)
    if (choice_entry(ui, choice_entry_text(c), chosen == c.id)) chosen = c.id;
}

namespace {

void forward_state_line(Ui& ui, const View& v, const Forward& fw, const std::string& name) {
  if (!fw.enabled) {
    widgets::small_hint_text(ui, "Off");
    return;
  }
  // The config's switch was read first, so a forward just turned off says so even if the status
  // still has an entry for it. One turned on but without an entry is shown as starting.
  auto it = v.status.forwards.find(fw.local_port);
  if (it == v.status.forwards.end()) {
    widgets::small_hint_text(ui, "Starting\u2026");
    return;
  }
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, forward_state::Off>) {
          widgets::small_hint_text(ui, "Off");
        } else if constexpr (std::is_same_v<T, forward_state::Waiting>) {
          amber_line(ui, fmt::format("{} is not connected \u00B7 nothing listens until it is", name), true);
        } else if constexpr (std::is_same_v<T, forward_state::Listening>) {
          const Snapshot& st = s.stats;
          if (st.open == 0) widgets::small_hint_text(ui, "Listening");
          else
            ui.label(fmt::format("Listening \u00B7 {} connection{} open \u00B7 {} sent, {} received", st.open,
                                 plural(st.open), byte_text(st.sent), byte_text(st.received)),
                     {.size = 11.5f, .color = e(14), .wrap = true});
          if (st.last_error) widgets::small_hint_text(ui, "Last problem: " + *st.last_error);
        } else {
          red_line(ui, s.why, true);
        }
      },
      it->second);
}

void forward_editor(Ui& ui, SettingsFrame& f) {
  ForwardEditor& ed = f.st.forward;
  std::vector<sharing::PeerChoice> choices = sharing::forward_peer_choices(*f.view, f.config);
  sharing::sort_choices(choices);
  if (choices.empty()) {
    widgets::hint_text(ui, "There is no other computer to forward a port through yet. Pair one first.");
    return;
  }
  ui.horizontal([&](Ui& row) {
    settings::slider_label(row, "Listen on port");
    row.text_field("listen port", ed.listen_text, 80, "3389");
  });
  ui.horizontal([&](Ui& row) {
    settings::slider_label(row, "Through");
    // The stored id is looked up in this frame's list, so an id that is not among the choices
    // shows the prompt instead of a name.
    auto chosen = std::find_if(choices.begin(), choices.end(), [&](const auto& c) { return ed.chosen_peer == c.id; });
    std::string shown = chosen != choices.end() ? chosen->name : "Choose a computer";
    row.menu_button(shown, [&](Ui& m) { forward_peer_choice_list(m, choices, ed.chosen_peer); }, {}, 240);
  });
  ui.horizontal([&](Ui& row) {
    settings::slider_label(row, "To");
    row.text_field("forward host", ed.host_text, 180, "localhost");
    row.label(":", {.size = 13, .color = e(8)});
    row.text_field("forward port", ed.port_text, 60, "3389");
  });
  bool add = false;
  ui.horizontal([&](Ui& row) {
    settings::slider_label(row, "");
    add = row.button("Add port forward").clicked;
  });
  if (add && !ui.measuring()) {
    Forward fw;
    // Blank or unreadable fields become 0 or an empty id rather than stopping here, so
    // config::forward_problem judges the whole form in one place.
    fw.local_port = read_port(ed.listen_text);
    fw.peer = ed.chosen_peer.value_or("");
    std::string host(text::trim_white_space(ed.host_text));
    // Takes the brackets off an IPv6 address, so "[::1]" is stored as "::1". The size test also
    // keeps front() and back() away from an empty string.
    if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    fw.host = host;
    fw.port = read_port(ed.port_text);
    fw.enabled = true;
    // A refused forward leaves the fields as typed for correcting, and the reason stays up until
    // an add succeeds. After a success the chosen computer is kept and the other fields are reset.
    if (auto problem = config::forward_problem(f.config, fw)) {
      ed.problem = *problem;
    } else {
      ed.listen_text.clear();
      ed.port_text.clear();
      ed.host_text = "localhost";
      ed.problem.reset();
      send_settings_edit(f.core, [&](Config& c) { c.forwards.push_back(fw); });
    }
  }
  if (ed.problem) red_line(ui, *ed.problem, true);
}

void open_port_row(Ui& ui, SettingsFrame& f) {
  ForwardEditor& ed = f.st.forward;
  bool submit = false;
  ui.horizontal([&](Ui& row) {
    settings::slider_label(row, "Open a port");
    Response field = row.text_field("open port", ed.open_port_text, 80, "3389");
    if (row.button("Open").clicked || field.clicked) submit = true;
  });
  if (submit && !ui.measuring()) {
    std::uint16_t port = read_port(ed.open_port_text);
    // Blank text, "abc", "70000" and "0" all read as 0, so this one test covers them.
    if (port == 0) {
      ed.open_port_problem = "A port is a number from 1 to 65535.";
    } else {
      ed.open_port_text.clear();
      ed.open_port_problem.reset();
      send_settings_edit(f.core, [&](Config& c) { c.open_ports.insert(port); });
    }
  }
  if (ed.open_port_problem) red_line(ui, *ed.open_port_problem, true);
}

}  // namespace

namespace sections {

void port_forwards(Ui& ui, SettingsFrame& f) {
  const Config& c = f.config;
  // The frame's own View: the handle's newest can be replaced by an edit below,
  // or by the pipe reader, while this section still reads it.
  const View& v = *f.view;
  widgets::hint_text(ui, "For programs that cannot be pointed at a proxy: Remote Desktop, SSH, VNC, a database "
                         "client. A port here leads to a port somewhere else, through another computer -- give the "
                         "program localhost and the port here, and it reaches the place as that computer sees it. "
                         "localhost as the place is that computer itself, which has to have opened the port.");
  ui.add_space(8);
  std::optional<std::size_t> remove;
  std::optional<std::pair<std::size_t, bool>> flip;
  for (std::size_t i = 0; i < c.forwards.size(); ++i) {
    const Forward& fw = c.forwards[i];
    std::string name = peer_name(v, fw.peer);
    // With localhost as the place, the far computer is itself the destination: "localhost:3389 →
    // Desk:3389". Otherwise it is only the way there: "localhost:5432 → db:5432 through Desk".
    std::string title = proxy::is_localhost_name(fw.host)
                            ? fmt::format("localhost:{} \u2192 {}:{}", fw.local_port, name, fw.port)
                            : fmt::format("localhost:{} \u2192 {}:{} through {}", fw.local_port, fw.host, fw.port, name);
    label_and_right(
        ui, [&](Ui& l) { l.label(title, {.size = 13, .color = e(7), .wrap = true}); },
        [&](Ui& r) {
          // The toggle works on a copy, as the frame's config is read-only here; the new value
          // travels in flip with the row's index.
          bool on = fw.enabled;
          if (widgets::toggle(r, on, fmt::format("forward {}", i)).changed) flip = {i, on};
          if (widgets::button(r, "Remove", true, false).clicked) remove = i;
        });
    forward_state_line(ui, v, fw, name);
    ui.add_space(6);
  }
  // Applied after the loop, so the list is not changed while it is being walked. If both were set,
  // removing would win.
  if (!ui.measuring() && (remove || flip)) {
    send_settings_edit(f.core, [&](Config& n) {
      if (remove) {
        // The index comes from the config that was drawn, so it is checked against the size of the
        // one being edited.
        if (*remove < n.forwards.size()) n.forwards.erase(n.forwards.begin() + std::ptrdiff_t(*remove));
      } else if (flip->first < n.forwards.size()) {
        n.forwards[flip->first].enabled = flip->second;
      }
    });
  }
  forward_editor(ui, f);
  ui.add_space(12);
  ui.label("Let paired computers reach these ports on this computer", {.size = 13, .color = e(7), .wrap = true});
  widgets::hint_text(ui, "A port listed here can be reached by every computer paired with this one, through a port "
                         "forward to localhost -- Remote Desktop on 3389, SSH on 22. Nothing else on this computer can "
                         "be: a tunnel never reaches it otherwise, not even with its internet connection shared, and "
                         "sharing the connection is not needed for this. None until you add one.");
  ui.add_space(4);
  std::optional<std::uint16_t> close;
  for (std::uint16_t port : c.open_ports) {
    label_and_right(
        ui, [&](Ui& l) { l.label(fmt::format("Port {}", port), {.size = 13, .color = e(7)}); },
        [&](Ui& r) {
          if (widgets::button(r, "Close", true, false).clicked) close = port;
        });
    // Visits are grouped by port and then by computer id; a port without an entry gets no line.
    if (auto it = v.status.visits.find(port); it != v.status.visits.end())
      for (const auto& [id, n] : it->second)
        ui.label(fmt::format("{} \u00B7 {} connection{} open", peer_name(v, id), n, plural(n)),
                 {.size = 11.5f, .color = e(14)});
  }
  if (close && !ui.measuring()) send_settings_edit(f.core, [&](Config& n) { n.open_ports.erase(*close); });
  open_port_row(ui, f);
}

}  // namespace sections
}  // namespace sk::ui
