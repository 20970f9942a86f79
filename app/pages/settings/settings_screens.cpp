// The Screen sharing section: this computer as the watched side.

#include <fmt/format.h>

#include "app/pages/settings/settings_notices.h"
#include "app/pages/settings/settings_sections.h"
#include "app/ui/texts.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"

namespace sk::ui {

using theme::e;

namespace {

std::string device_name(const View& v, const std::string& id) {
  auto it = v.engine.peers.find(id);
  return it != v.engine.peers.end() ? it->second.name : "a device";
}

void info_line(Ui& ui, const std::string& text) { ui.label(text, {.size = 11.5f, .color = e(14), .wrap = true}); }

void driver_offer(Ui& ui, SettingsFrame& f, const View& v) {
  const auto& offer = *v.status.driver_update;
  ui.add_space(4);
  if (offer.restart) {
    widgets::hint_text(ui, fmt::format("Display driver {} is in place, and Windows starts it when the computer "
                                       "restarts. Until then screens are made with the one before it.",
                                       offer.beside));
    return;
  }
  if (!offer.installed)
    widgets::hint_text(ui, fmt::format("This version of Skerrivale carries display driver {}, and the one in place is "
                                       "from an earlier Skerrivale. Updating it asks for administrator rights once.",
                                       offer.beside));
  else
    widgets::hint_text(ui, fmt::format("This version of Skerrivale carries display driver {}, and {} is the one in "
                                       "place. Updating it asks for administrator rights once.",
                                       offer.beside, *offer.installed));
  ui.add_space(4);
  if (!v.status.extended.empty())
    widgets::hint_text(ui, "It can be updated once no phone is using this computer as a screen.");
  else if (ui.button("Update the display driver").clicked && !ui.measuring())
    core::send_request(f.core, ipc::req::InstallDisplayDriver{});
  failure_line(ui, v.status.driver_install_error);  // until the next installation starts
}

void capture_state(Ui& ui, SettingsFrame& f, const View& v) {
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, capture::Ready>) {
          std::size_t n = v.engine.local.monitors.size();
          widgets::small_hint_text(ui, fmt::format("Ready \u00B7 {} screen{} can be watched", n, plural(n)));
          if (std::holds_alternative<capture::Ready>(v.status.screen_extend)) {
            widgets::small_hint_text(ui, "A phone can also ask for a new screen of its own");
            if (v.status.driver_update) driver_offer(ui, f, v);
          } else {
            ui.add_space(2);
            widgets::hint_text(ui, std::get<capture::Unsupported>(v.status.screen_extend).why);
            // Where there is no driver of ours to install, the reason is all there is to say.
            if (v.facts.driver_install) {
              ui.add_space(4);
              if (ui.button("Install the display driver").clicked && !ui.measuring())
                core::send_request(f.core, ipc::req::InstallDisplayDriver{});
              failure_line(ui, v.status.driver_install_error);
            }
          }
        } else if constexpr (std::is_same_v<T, capture::Unsupported>) {
          amber_line(ui, "Not available on this computer");
          ui.add_space(2);
          widgets::hint_text(ui, s.why);
        } else {
          amber_line(ui, fmt::format("{} permission needed", s.name));
          ui.add_space(2);
          widgets::hint_text(ui, s.help);
          ui.add_space(4);
          if (ui.button(fmt::format("Grant {}", s.name)).clicked && !ui.measuring())
            core::send_request(f.core, ipc::req::RequestScreenCapture{});
        }
      },
      v.status.screen_capture);
}

}  // namespace

namespace sections {

void screen_sharing(Ui& ui, SettingsFrame& f) {
  const Config& c = f.config;
  std::shared_ptr<const View> view = core::latest_view(f.core);
  const View& v = *view;
  settings_switch(ui, f, c.share_screen, "Let my phone watch this computer's screen",
                  "A paired phone can open a live picture of one of this computer's screens and drive it by touch. "
                  "Nothing is sent until the phone asks, and who is watching is shown here, in the list on the left "
                  "and at the top of the window.",
                  &Config::share_screen);
  if (c.share_screen)
    settings_switch(ui, f, c.mirror_relayed, "Also through the meeting point, at lower quality",
                    "When no direct path can be found, the picture goes through the meeting point instead: smaller "
                    "and slower, at most 1280\u00D7720 and 15 frames a second through the public one. It is encrypted "
                    "end to end; the meeting point only passes it on.",
                    &Config::mirror_relayed);
  settings_switch(ui, f, c.allow_blackout, "Let a device watching this computer black out its screens",
                  "Whoever is watching can turn this computer's screens black, so people near it cannot see what is "
                  "being done. The picture they are sent is not blacked out. While the screens are black, this "
                  "computer's own mouse and keyboard do nothing, and Ctrl+Alt+Esc here brings everything back. The "
                  "black screens say who is using the computer.",
                  &Config::allow_blackout);
  if (c.allow_blackout) {
    float gap = ui.style().item_spacing.y;
    Rect used = ui.child({ui.cursor() + Vec2{14, 0}, ui.region().max}, [&](Ui& in) {
      settings_switch(in, f, c.lock_after_blackout, "Lock this computer when the watching ends",
                      "So that the screens come back to a lock screen rather than to whatever was left open.",
                      &Config::lock_after_blackout);
    });
    if (!ui.measuring())
      ui.painter().line({used.min.x - 7, used.min.y}, {used.min.x - 7, used.max.y}, e(5), 1);
    ui.add_space(used.height() + gap);
  }
  capture_state(ui, f, v);
  if (!v.status.curtain.empty()) {
    std::string who;
    for (const auto& d : v.status.curtain) who += (who.empty() ? "" : ", ") + d;
    ui.add_space(4);
    info_line(ui, fmt::format("Screens blacked out for {}", who));
  }
  if (v.status.mirroring.empty() && v.status.extended.empty()) return;
  ui.add_space(8);
  for (const auto& [peer, index] : v.status.extended) {
    if (index)
      widgets::small_hint_text(ui, fmt::format("{} was made for {}, and goes away when it stops watching",
                                               screen_label(*index), device_name(v, peer)));
    else
      amber_line(ui, fmt::format("Making a screen for {}", device_name(v, peer)));
  }
  std::optional<std::pair<std::string, std::uint32_t>> stop;
  for (const auto& [peer_, monitor_, plan_] : v.status.mirroring) {
    // Plain references: clang 14 cannot capture a structured binding.
    auto& peer = peer_;
    auto& monitor = monitor_;
    auto& plan = plan_;
    ui.horizontal([&](Ui& row) {
      bool relayed = v.status.mirroring_relayed.contains({peer, monitor});
      row.label(fmt::format("{} \u00B7 {}\u00D7{} at {} fps \u00B7 watched by {}{}", screen_label(monitor), plan.width,
                            plan.height, plan.fps, device_name(v, peer),
                            relayed ? " \u00B7 through the meeting point" : ""),
                {.size = 11.5f, .color = e(14)});
      stop_button(row, stop, peer, monitor);
    });
  }
  if (stop && !ui.measuring()) core::send_request(f.core, ipc::req::StopSharing{stop->first, stop->second});
}

}  // namespace sections
}  // namespace sk::ui
