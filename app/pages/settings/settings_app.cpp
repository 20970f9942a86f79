// The Application and Help sections: how the program itself behaves, the three
// switches that act in this process first, quick actions, and diagnostics.

#include <filesystem>

#include <fmt/format.h>

#include "app/pages/links.h"
#include "platform/opener/opener.h"
#include "app/pages/settings/settings_sections.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "core/base/log.h"
#include "core/base/version.h"
#include "core/config/files/files.h"
#include "platform/api/platform.h"

namespace sk::ui {

using settings::send_settings_edit;
using theme::e;

namespace {

constexpr const char* kTarget = "skerrivale::ui::settings";

#ifndef SK_WEBSITE_URL
#define SK_WEBSITE_URL "https://skerrivale.example/"
#endif

void warning(Ui& ui, const std::string& text) {
  amber_line(ui, text, true);
  ui.add_space(9);
}

void flip_autostart(SettingsFrame& f, bool on) {
  Result<void> r = f.services.login ? f.services.login->set_autostart(on)
                                    : Result<void>(Error("this build has no login list"));
  if (!r) {
    log::warn(kTarget, "could not change the login list: {}", r.error().to_string());
    f.st.login_setting_error = fmt::format("Could not change the login setting: {}", r.error().message());
    return;
  }
  f.st.login_setting_error.reset();
  send_settings_edit(f.core, [&](Config& c) { c.autostart = on; });
}

void flip_elevated(SettingsFrame& f, bool on, bool elevated) {
  f.st.elevation_note.reset();
  if (!on || elevated) {
    send_settings_edit(f.core, [&](Config& c) { c.run_elevated = on; });
    return;
  }
  if (!f.services.platform) {
    send_settings_edit(f.core, [](Config& c) { c.run_elevated = true; });
    f.st.elevation_note = "This window is drawing a core in another process; restart that one as administrator.";
    return;
  }
  Result<void> r = f.services.platform->run_elevated(f.services.relaunch_arguments);
  if (r) {
    send_settings_edit(f.core, [](Config& c) { c.run_elevated = true; });
    f.st.quit_requested = true;
  } else if (is_declined(r.error())) {
    f.st.elevation_note = "You said no when Windows asked, so Skerrivale is still running without administrator rights.";
  } else {
    log::warn(kTarget, "could not start as administrator: {}", r.error().to_string());
    f.st.elevation_note = "Could not start as administrator: " + r.error().to_string();
  }
}

void open_config_folder(SettingsFrame& f) {
  if (f.services.config_folder.empty()) return;
  Result<void> r = f.services.opener ? f.services.opener->open_folder(f.services.config_folder)
                                     : Result<void>(Error("this window has nothing to open folders with"));
  if (!r) {
    log::warn(kTarget, "could not open the config folder: {}", r.error().to_string());
    f.st.config_folder_error = fmt::format("Could not open the config folder: {}", r.error().to_string());
    return;
  }
  f.st.config_folder_error.reset();
}

void lock_screen_block(Ui& ui, SettingsFrame& f, const LockScreen& k, std::optional<bool> elevated) {
  bool shown = std::holds_alternative<lock_screen::stopped>(k) || std::holds_alternative<lock_screen::on>(k);
  auto v = widgets::option_with_hint(
      ui, shown, "Reach this PC when it is locked",
      "Your other computers' pointer and keys work on the lock screen and on the screen Ctrl+Alt+Del brings up, so you "
      "can type this PC's password from another keyboard. Any computer that can drive this one can then type there "
      "too. Windows asks for an administrator to set it up.");
  if (v && !ui.measuring() && !std::holds_alternative<lock_screen::per_user>(k))
    core::send_request(f.core, ipc::req::SetLockScreen{*v});
  if (std::holds_alternative<lock_screen::per_user>(k)) {
    amber_line(ui,
               "Skerrivale is installed just for you on this PC, and this needs it installed for everyone. Run the "
               "installer again and choose Install for all users.",
               true);
  } else if (std::holds_alternative<lock_screen::stopped>(k)) {
    amber_line(ui,
               "The part of Skerrivale that reaches the lock screen is not running. Turn this off and on again to put "
               "it back.",
               true);
  } else if (std::holds_alternative<lock_screen::on>(k) && elevated == false) {
    widgets::hint_text(ui, "Prompts for administrator rights take input from another computer only while Skerrivale "
                           "runs as administrator.");
  }
  ui.add_space(6);
}

void command_row(Ui& ui, SettingsFrame& f, std::string_view label, std::string Config::*field) {
  SettingsFieldState& st = f.st.commands[std::string(label)];
  Response r;
  ui.horizontal([&](Ui& row) {
    settings::slider_label(row, label);
    if (row.measuring()) {
      row.allocate({240, row.style().interact_height}, Sense::Hover);
      return;
    }
    r = row.text_field(label, st.text, 240, "a command");
  });
  if (ui.measuring()) return;
  bool was = f.st.command_focus[std::string(label)];
  f.st.command_focus[std::string(label)] = r.focused;
  if (was && !r.focused) commit_command_field(st, f.core, field);
  settings_text_field(ui, st.text, st.taken, r, core::latest_view(f.core)->config.*field, false);
}

void appearance_row(Ui& ui, SettingsFrame& f) {
  ui.horizontal([&](Ui& row) {
    settings::slider_label(row, "Appearance");
    std::vector<Segment> segments = {{0, "System"}, {1, "Light"}, {2, "Dark"}};
    std::optional<std::uint8_t> clicked;
    choice_frame(row, [&](Ui& in) { segmented_choice(in, segments, std::uint8_t(f.config.appearance), clicked); });
    if (clicked && !row.measuring()) {
      Appearance a = Appearance(*clicked);
      send_settings_edit(f.core, [&](Config& c) { c.appearance = a; });
    }
  });
}

}  // namespace

namespace sections {

void application(Ui& ui, SettingsFrame& f) {
  const Config& c = f.config;
  const View& v = *f.view;  // held for the frame, as the handle's newest is not
  std::optional<bool> elevated = v.facts.elevated;
  appearance_row(ui, f);
  widgets::hint_text(ui, "System follows what this computer is set to, and turns with it when it turns.");
  ui.add_space(11);
  if (auto on = widgets::option_with_hint(ui, c.autostart, "Start when I sign in",
                                          "Skerrivale is up and sharing by the time you reach the desktop, so the "
                                          "pointer crosses without you opening anything.");
      on && !ui.measuring())
    flip_autostart(f, *on);
  if (f.st.login_setting_error) warning(ui, *f.st.login_setting_error);
  if (elevated) {
    if (auto on = widgets::option_with_hint(
            ui, c.run_elevated, "Run as administrator",
            "Apps that run as administrator -- installers, some games, the Task Manager -- take input only from a "
            "program that does too, and while one of them is in front the keyboard cannot be read for another "
            "computer either: the pointer keeps crossing and the keys stop. Windows asks for consent at every start.");
        on && !ui.measuring())
      flip_elevated(f, *on, *elevated);
    if (f.st.elevation_note) warning(ui, *f.st.elevation_note);
    widgets::hint_text(ui, *elevated ? "Running as administrator" : "Running without administrator rights");
    ui.add_space(6);
  }
  if (!std::holds_alternative<lock_screen::unsupported>(v.status.lock_screen))
    lock_screen_block(ui, f, v.status.lock_screen, elevated);
  settings_switch(ui, f, c.keep_awake, "Keep this computer awake while another is using it",
                 "Its own keyboard and mouse are idle then, which is what would put it to sleep. The display is woken "
                 "when the pointer arrives either way.",
                 &Config::keep_awake);
  settings_switch(ui, f, c.start_minimized, "Start minimized",
                 "Opens in the background rather than putting the window in front of you.", &Config::start_minimized);
  settings_switch(ui, f, c.notification_toasts, "Show your phone's notifications on this computer too",
                 "As well as the cards in this window, which is where they are either way. What a phone sends at all "
                 "is decided on the phone.",
                 &Config::notification_toasts);
  // Ends without a reference tag: one would mean nothing to the person reading it.
  settings_switch(ui, f, c.announce_computers, "Tell me when computers come and go",
                 "A notification when another computer comes online or goes off, and when files sent here have "
                 "landed, while this window is not in front. A computer that drops and is back within a minute and a "
                 "half is not mentioned, nor is anything that connects as Skerrivale starts.",
                 &Config::announce_computers);
  // Without an installer for this system nothing could install an update by itself.
  if (v.facts.installer)
    settings_switch(ui, f, c.install_updates, "Install updates by itself",
                    "A new version is downloaded when it comes out and installed once nobody has used Skerrivale for "
                    "a few minutes, never while the pointer, a screen or a connection is going through it. Off, it "
                    "waits for you to click Install.",
                    &Config::install_updates);
  ui.horizontal([&](Ui& row) {
    if (row.button("Bring pointer home").clicked && !row.measuring())
      core::send_request(f.core, ipc::req::ReturnHome{});
    if (row.button("Open config folder").clicked && !row.measuring()) open_config_folder(f);
    if (row.button("Quit Skerrivale").clicked) f.st.quit_requested = true;
  });
  // A press that opened nothing says why under its row, rather than seeming to do nothing.
  failure_line(ui, f.st.config_folder_error);
  ui.add_space(10);
  command_row(ui, f, "When the pointer arrives", &Config::enter_command);
  command_row(ui, f, "When it leaves", &Config::exit_command);
  widgets::hint_text(ui, "Run through your shell, as you, whenever the pointer comes to this computer or goes -- your "
                         "own to another computer, or another computer's here. SKERRIVALE_EVENT is enter or exit, "
                         "SKERRIVALE_ROLE is driving or driven, and SKERRIVALE_PEER names the other computer. For "
                         "switching a monitor's input, a keyboard's light, or a note in a log.");
  if (elevated == true) {
    ui.add_space(4);
    amber_line(ui,
               "Not run while Skerrivale runs as administrator: any program of yours can change them, and they would "
               "run with administrator rights.",
               true);
  }
  ui.add_space(6);
  widgets::hint_text(ui, "Ctrl+Alt+Esc brings the pointer home from any computer, whatever else is going on.");
  ui.add_space(2);
  widgets::hint_text(ui, "Closing the window keeps Skerrivale running in the background. Use Quit to stop sharing.");
  ui.add_space(2);
  ui.horizontal([&](Ui& row) {
    widgets::small_hint_text(row, fmt::format("Version {}", kAppVersion));
    widgets::separator_dot(row);
    std::string_view site = SK_WEBSITE_URL;
    if (row.link(links::host_of(site), {.size = 11.5f}).clicked && !row.measuring() && f.services.opener)
      (void)f.services.opener->open_web(std::string(site));
  });
}

void help(Ui& ui, SettingsFrame& f) {
  const View& v = *f.view;  // held for the frame, as the handle's newest is not
  ui.horizontal([&](Ui& row) {
    Response report = row.button("Send a report\u2026");
    row.hover_text(report, "Tell us what went wrong, with this computer's log and settings attached.");
    if (report.clicked) f.st.open_report = true;
    Response log = row.button("Show the log");
    row.hover_text(log, "The folder the log is kept in, with this run's selected");
    if (log.clicked && !row.measuring() && f.services.opener && !f.services.log_folder.empty()) {
      std::filesystem::path file = fsutil::path_from_utf8(f.services.log_folder) / "skerrivale.log";
      std::error_code ec;
      if (std::filesystem::exists(file, ec)) (void)f.services.opener->show_file(fsutil::path_text(file));
      else (void)f.services.opener->open_folder(f.services.log_folder);
    }
    Response setup = row.button("Show the setup again");
    row.hover_text(setup, "The steps shown on the first start: permissions, adding a computer, and trying it");
    if (setup.clicked) f.st.show_setup_again = true;
  });
  ui.add_space(8);
  settings_switch(ui, f, f.config.detailed_log, "Keep a detailed log next time",
                 "The next time Skerrivale starts it writes down much more of what it does, for that run only, and "
                 "this box clears itself. For when somebody helping you asks for it.",
                 &Config::detailed_log);
  if (f.services.detailed_log_this_run) {
    widgets::small_secondary_text(ui, "This run's log is the detailed one");
    ui.add_space(6);
  }
  settings_switch(ui, f, f.config.crash_reports, "Send crash reports",
                 "When Skerrivale stops with an error, the next start sends where it failed and the error's message, "
                 "with names, addresses and keys cut out -- not the log, the settings or anything copied. Off, it asks "
                 "first.",
                 &Config::crash_reports);
  if (v.status.crashes_sent) {
    widgets::small_secondary_text(ui, fmt::format("Crashes from an earlier run were sent, as {}", *v.status.crashes_sent));
    ui.add_space(6);
  }
  widgets::hint_text(ui, "Skerrivale keeps a log of what it does on this computer, for this run and the one before. "
                         "Nothing in it leaves the computer unless you send a report, or pass one on yourself.");
}

}  // namespace sections
}  // namespace sk::ui
