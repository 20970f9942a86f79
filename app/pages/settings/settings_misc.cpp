// Screens from other computers, Update and Network, and the connection test
// button the network map borrows.

#include <fmt/format.h>

#include "app/pages/links.h"
#include "platform/opener/opener.h"
#include "app/pages/settings/settings_sections.h"
#include "app/pages/settings/small_blocks.h"
#include "app/ui/theme.h"
#include "app/pages/watch/watch_bar.h"
#include "app/ui/widgets.h"
#include "core/base/text.h"
#include "core/base/version.h"

namespace sk::ui {

using settings::send_settings_edit;
using theme::e;

namespace {

void row_name(Ui& row, std::string_view text) {
  Response cell = row.allocate({148, 24}, Sense::Hover, "row name");
  if (row.measuring()) return;
  row.child(cell.rect, [&](Ui& c) {
    c.add_space(4);
    row_caption(c, text);
  });
}

void install_button(Ui& ui, const std::string& text, const update::Available& a, std::optional<std::string>& out) {
  if (widgets::button(ui, text, false, true).clicked) out = a.version;
}

void download_button(Ui& ui, SettingsFrame& f) {
  if (ui.button("Open the download page").clicked && !ui.measuring() && f.services.opener)
    (void)f.services.opener->open_web(std::string(links::kDownload));
}

// A text field that sends its trimmed text when it is left, and takes over a
// value changed elsewhere while nobody types in it.
void relay_row(Ui& ui, SettingsFrame& f) {
  SettingsFieldState& st = f.st.commands["##relay"];
  Response r;
  ui.horizontal([&](Ui& row) {
    settings::slider_label(row, "Use my own relay");
    if (row.measuring()) {
      row.allocate({240, row.style().interact_height}, Sense::Hover);
      return;
    }
    r = row.text_field("relay", st.text, 240, "public relays");
  });
  if (!ui.measuring()) {
    bool was = std::exchange(f.st.command_focus["##relay"], r.focused);
    if (was && !r.focused) leave_relay_field(st, f.core);
    settings_text_field(ui, st.text, st.taken, r, core::latest_view(f.core)->config.relay_url, false);
  }
  if (f.config.relay_url != f.view->status.relay_setting) amber_line(ui, "restart to apply");
}

}  // namespace

bool desk_choice_entry(Ui& ui, ScreenDesk& desk) { return screen_desk_choice(ui, desk); }

namespace sections {

void screens_from_others(Ui& ui, SettingsFrame& f) {
  const Config& c = f.config;
  ui.horizontal([&](Ui& row) {
    row_name(row, "Desk size");
    ScreenDesk d = c.screen_desk;
    if (desk_choice_entry(row, d)) send_settings_edit(f.core, [&](Config& n) { n.screen_desk = d; });
  });
  ui.horizontal([&](Ui& row) {
    row_name(row, "Picture");
    ScreenMotion m = c.screen_motion;
    if (screen_motion_choice(row, m)) send_settings_edit(f.core, [&](Config& n) { n.screen_motion = m; });
  });
  ui.label("A screen already up takes either within a few seconds. Both are in the bar over the picture too.",
           {.size = 11.5f, .color = e(8), .wrap = true});
  ui.add_space(6);
  settings_switch(ui, f, c.resume_screen, "Come back as a screen by itself",
                  "When the computer this one was last a screen for is back -- after either of them restarted or "
                  "slept -- ask it for its screen again and show it full screen, the way a monitor comes back when it "
                  "is plugged in. Close or the chord lets it go for good.",
                  &Config::resume_screen);
  settings_switch(ui, f, c.screen_timings, "Show timings over the picture",
                  "How long each step takes, from the other computer capturing its screen to this one drawing it, in "
                  "the corner of a watched screen.",
                  &Config::screen_timings);
}

void update(Ui& ui, SettingsFrame& f) {
  std::shared_ptr<const View> v = core::latest_view(f.core);
  update::State state = v->status.update;
  bool auto_install = v->config.install_updates;
  std::optional<std::string> install;
  auto asker = [&] {
    if (f.st.update_asker)
      widgets::hint_text(ui, fmt::format("{} runs a newer Skerrivale, and asked this computer to look.", *f.st.update_asker));
  };
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, update::state::Found>) {
          widgets::small_secondary_text(ui, fmt::format("Version {} is out. This one is {}.", s.available.version,
                                                        kAppVersion));
          asker();
          ui.add_space(8);
          if (s.blocked) {
            amber_line(ui, *s.blocked, true);
            ui.add_space(8);
            download_button(ui, f);
            return;
          }
          if (s.by_hand) {
            amber_line(ui, *s.by_hand, true);
            ui.add_space(8);
          }
          install_button(ui, fmt::format("Install {}", s.available.version), s.available, install);
          widgets::hint_text(ui, "Skerrivale closes while it installs, and opens again when it is done.");
        } else if constexpr (std::is_same_v<T, update::state::Ready>) {
          widgets::small_secondary_text(ui, fmt::format("Version {} is downloaded. This one is {}.",
                                                        s.available.version, kAppVersion));
          asker();
          ui.add_space(8);
          install_button(ui, fmt::format("Install {} now", s.available.version), s.available, install);
          widgets::hint_text(ui, auto_install
                                     ? "Otherwise it installs by itself once nobody has used Skerrivale for a few "
                                       "minutes. It closes while it installs, and opens again when it is done."
                                     : "Skerrivale closes while it installs, and opens again when it is done.");
        } else if constexpr (std::is_same_v<T, update::state::Working>) {
          ui.label(s.text, {.size = 11.5f, .color = e(8), .wrap = true});
        } else if constexpr (std::is_same_v<T, update::state::Failed>) {
          amber_line(ui, fmt::format("The update did not install: {}", s.text), true);
          ui.add_space(8);
          download_button(ui, f);
        }
      },
      state);
  if (install && !ui.measuring()) core::send_request(f.core, ipc::req::InstallUpdate{*install});
}

void network(Ui& ui, SettingsFrame& f) {
  const Config& c = f.config;
  const View& v = *f.view;  // held for the frame, as the handle's newest is not
  ui.horizontal([&](Ui& row) {
    settings::slider_label(row, "This computer");
    if (!v.status.endpoint) {
      row.label("starting\u2026");
      return;
    }
    const std::string& text = v.status.endpoint->first;
    std::size_t cut = 0, count = 0;
    while (cut < text.size() && count < 16) {
      ++cut;
      while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
      ++count;
    }
    row.label(text.substr(0, cut), {.size = 11.5f, .family = Family::Monospace});
    row.label(fmt::format("udp {}", v.status.endpoint->second));
  });
  ui.horizontal([&](Ui& row) {
    settings::slider_label(row, "Relay");
    const auto& relay = v.status.relay;
    if (!relay) row.label("connecting\u2026");
    else if (relay->first && relay->second) row.label(fmt::format("connected \u00B7 {}", *relay->first));
    else amber_line(row, "not connected");
  });
  widgets::hint_text(ui, "Computers on the same network connect directly. Anywhere else, a direct path is punched "
                         "through both routers, with a relay as the fallback. The relay only ever sees encrypted "
                         "traffic.");
  ui.add_space(10);
  relay_row(ui, f);
  widgets::hint_text(ui, "Leave empty to use the free public relays, which need no setup. Every computer must point "
                         "at the same one.");
  ui.add_space(10);
  settings_switch(ui, f, c.bluetooth_discovery, "Find computers over Bluetooth",
                  "For networks that block the usual discovery: guest Wi-Fi with devices hidden from each other, a "
                  "conference network, a firewall that eats broadcasts. Bluetooth carries only a name and an address, "
                  "never your keyboard, clipboard or screen: the computers find each other that way and connect over "
                  "the network as they always do. Off until you switch it on.",
                  &Config::bluetooth_discovery);
  const auto& bt = v.status.bluetooth;
  bool ready = bt && std::holds_alternative<bluetooth::Ready>(*bt);
  if (c.bluetooth_discovery) {
    if (ready) ui.label("Looking, and findable", {.size = 11.5f, .color = e(11)});
    else if (bt && std::holds_alternative<bluetooth::Unavailable>(*bt))
      amber_line(ui, std::get<bluetooth::Unavailable>(*bt).why, true);
    else amber_line(ui, "restart to apply");
  } else if (ready) {
    amber_line(ui, "Still findable until Skerrivale restarts");
  }
  if (!c.cable_phones.empty()) cable_phones_row(ui, c.cable_phones.size(), f.core);
}

}  // namespace sections
}  // namespace sk::ui
