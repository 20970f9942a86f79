// The Internet connection section: lending this computer's connection, going
// through another's, and the local proxy's port and system setting.

#include <fmt/format.h>

#include "app/pages/settings/settings_sections.h"
#include "app/ui/texts.h"
#include "app/ui/theme.h"
#include "app/pages/view_texts.h"
#include "app/ui/widgets.h"

namespace sk::ui {

using settings::send_settings_edit;
using theme::e;

namespace {

void route_lines(Ui& ui, SettingsFrame& f, const View& v) {
  const Routing& r = *v.status.routing;
  std::string name = peer_name(v, r.via);
  sharing::RouteState state = sharing::routing_state(r, v);
  if (auto* err = std::get_if<sharing::route::Error>(&state)) {
    red_line(ui, err->text, true);
  } else if (std::holds_alternative<sharing::route::NotConnected>(state)) {
    amber_line(ui, fmt::format("{} is not connected \u00B7 nothing gets through until it is", name), true);
  } else if (std::holds_alternative<sharing::route::NotSharing>(state)) {
    amber_line(ui,
               fmt::format("{} has stopped sharing its connection \u00B7 nothing gets through until it shares it again",
                           name),
               true);
  } else {
    ui.label(fmt::format("Through {} \u00B7 {} connection{} open \u00B7 {} sent, {} received", name, r.stats.open,
                         plural(r.stats.open), byte_text(r.stats.sent), byte_text(r.stats.received)),
             {.size = 11.5f, .color = e(11), .wrap = true});
  }
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, proxy_state::On>) {
          ui.label("This computer's proxy setting points at it");
        } else if constexpr (std::is_same_v<T, proxy_state::Unsupported>) {
          amber_line(ui,
                     "This operating system's proxy setting cannot be changed from here; give programs the address "
                     "below yourself.",
                     true);
        } else if constexpr (std::is_same_v<T, proxy_state::Failed>) {
          amber_line(ui, fmt::format("The proxy setting could not be changed: {}", s.why), true);
        } else if (f.config.set_system_proxy && !r.error) {
          ui.label("Setting this computer's proxy\u2026");
        }
      },
      r.system_proxy);
  if (r.stats.last_error) ui.label(fmt::format("Last problem: {}", *r.stats.last_error));
}

void proxy_port_row(Ui& ui, SettingsFrame& f) {
  SettingsFieldState& st = f.st.commands["##proxy port"];
  std::string current = std::to_string(core::latest_view(f.core)->config.proxy_port);
  if (st.taken.empty() && st.text.empty()) st.text = st.taken = current;
  Response r;
  ui.horizontal([&](Ui& row) {
    settings::slider_label(row, "Proxy port");
    if (row.measuring()) {
      row.allocate({80, row.style().interact_height}, Sense::Hover);
      return;
    }
    r = row.text_field("proxy port", st.text, 80);
  });
  if (!ui.measuring()) {
    bool was = std::exchange(f.st.command_focus["##proxy port"], r.focused);
    if (was && !r.focused) commit_proxy_port_field(st, f.core);
    settings_text_field(ui, st.text, st.taken, r, current, false);
  }
  std::optional<std::uint16_t> typed = parse_port(st.text);
  if (typed && *typed != f.config.proxy_port)
    if (auto problem = config::proxy_port_problem(f.config, *typed)) red_line(ui, *problem, true);
}

}  // namespace

namespace sections {

void internet(Ui& ui, SettingsFrame& f) {
  const Config& c = f.config;
  std::shared_ptr<const View> view = core::latest_view(f.core);
  const View& v = *view;
  settings_switch(ui, f, c.share_internet, "Let other computers use this computer's internet connection",
                  "A paired computer can send its web traffic through this one: from a hotel, the web sees it as "
                  "being here, and the computers on this network are in its reach. Everything it sends leaves from "
                  "this computer's address and uses this connection. Off until you switch it on.",
                  &Config::share_internet);
  if (c.share_internet) {
    for (const auto& [id, n] : v.status.routing_for)
      ui.label(fmt::format("{} \u00B7 {} connection{} open", peer_name(v, id), n, plural(n)),
               {.size = 11.5f, .color = e(11)});
    if (v.status.routing_for.empty()) ui.label("Nothing is coming through right now");
  }
  ui.add_space(10);
  std::vector<sharing::PeerChoice> choices = sharing::peer_choices(v, c.internet_via);
  sharing::sort_choices(choices);
  std::optional<std::optional<std::string>> picked;
  ui.horizontal([&](Ui& row) {
    settings::slider_label(row, "Send my traffic through");
    std::string face = c.internet_via ? peer_name(v, *c.internet_via) : "This computer's own connection";
    // 240 points however short its face: the row keeps its shape as the choice changes.
    row.menu_button(
        face, [&](Ui& m) { route_choice_list(m, c.internet_via, "This computer's own connection", choices, picked); },
        {}, 240);
  });
  if (picked && *picked != c.internet_via && !ui.measuring())
    core::send_request(f.core, ipc::req::RouteInternet{*picked});
  if (choices.empty())
    widgets::hint_text(ui, "No computer is offering its connection yet. Switch it on under Settings \u2192 Internet "
                           "connection on the computer at home, and it appears here.");
  if (v.status.routes_dropped) amber_line(ui, *v.status.routes_dropped, true);
  if (v.status.routing) route_lines(ui, f, v);
  ui.add_space(8);
  proxy_port_row(ui, f);
  // A system with no proxy setting of its own has nothing for the switch to write.
  if (v.facts.system_proxy) {
    settings_switch(ui, f, c.set_system_proxy, "Point this computer's own proxy setting at it",
                    "Browsers and most other programs follow the system's proxy setting, so with this on the whole "
                    "computer goes through the other one while a route is set, and the setting is put back the moment "
                    "it is not, and when Skerrivale quits. A proxy set by hand is written over meanwhile; on a PC it "
                    "is put back afterwards.",
                    &Config::set_system_proxy);
    widgets::hint_text(ui, fmt::format("Programs that do not follow the system setting can be given 127.0.0.1:{} "
                                       "themselves, as a SOCKS5 or an HTTP proxy. Names are looked up on the other "
                                       "computer, so the computers on its network answer to their names.",
                                       c.proxy_port));
  } else {
    widgets::hint_text(ui, fmt::format("Programs can be given 127.0.0.1:{} as a SOCKS5 or an HTTP proxy. Names are "
                                       "looked up on the other computer, so the computers on its network answer to "
                                       "their names.",
                                       c.proxy_port));
  }
}

}  // namespace sections
}  // namespace sk::ui
