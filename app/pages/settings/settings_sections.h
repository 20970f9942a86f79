#pragma once
// The bodies of the Settings page's cards and sections, each drawn inside its
// card by the page, and the small shared pieces they are made of.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/pages/computers/entry_lines.h"
#include "app/pages/settings/settings.h"
#include "app/pages/view_texts.h"
#include "core/config/rules.h"

namespace sk::ui {

// Controls lent to the sections (and to the computers views).
void unblock_button(Ui& ui, core::CoreHandle& core, const std::string& id);
std::string hotkey_action_label(const HotkeyAction& a, const std::map<std::string, DeviceInfo>& known);
// The caption, when given, leads the same wrapping row as the choices.
void hotkey_action_picker(Ui& ui, std::optional<HotkeyAction>& chosen, const std::map<std::string, DeviceInfo>& peers,
                          std::string_view caption = {});
void hotkey_remove_button(Ui& ui, std::size_t position, std::optional<std::size_t>& removed);
void unforget_explanation(Ui& ui, const View& v, const ForgottenComputer& entry,
                          std::optional<std::string>& undo, std::uint64_t now_ms);
// The forgotten computers after the eighth, each as the section draws its rows.
void forgotten_rest_list(Ui& ui, std::span<const ForgottenComputer> rest, const View& v,
                         std::optional<std::string>& undo, std::uint64_t now_ms);
// "Clipboard sharing is paused until …" with "Resume now", or the two pause buttons.
void clipboard_pause_line(Ui& ui, core::CoreHandle& core, const View& v, std::uint64_t now_ms);
bool clipboard_paused(const View& v, std::uint64_t now_ms);
// The text-field step that takes over a value changed elsewhere into both the
// field's text and its saved copy, unless the field holds the keyboard or the
// caller holds it; a value taken asks for another frame.
using SettingsFieldState = SettingsState::FieldEdit;
void settings_text_field(Ui& ui, std::string& text, std::string& taken, const Response& field,
                         const std::string& current, bool hold);
// What leaving each text field does, from the handle's current settings.
void commit_command_field(SettingsFieldState& st, core::CoreHandle& core, std::string Config::*field);
void commit_relay_field(SettingsFieldState& st, core::CoreHandle& core);
// Leaving the relay field: the trimmed text goes out when it is not the relay in
// force; otherwise the field keeps what was typed.
void leave_relay_field(SettingsFieldState& st, core::CoreHandle& core);
void commit_proxy_port_field(SettingsFieldState& st, core::CoreHandle& core);
// A label at the left and the rest at the right end of one row, or two rows when
// they do not fit.
void label_and_right(Ui& ui, const std::function<void(Ui&)>& left, const std::function<void(Ui&)>& right);
// A switch bound to one setting; its change leaves in the frame it flips.
void settings_switch(Ui& ui, SettingsFrame& f, bool value, std::string_view label, std::string_view hint,
                     bool Config::*field);
// The rest of a row pushed to its right end.
void at_right_end(Ui& row, const std::function<void(Ui&)>& right);
// 11.5-point lines in the warning colours.
void amber_line(Ui& ui, std::string_view text, bool wrap = false);
void red_line(Ui& ui, std::string_view text, bool wrap = false);
// Why the control just above could not do what it was asked, when it could not.
void failure_line(Ui& ui, const std::optional<std::string>& why);

// "999 B", "1.0 KB", "10.0 KB", "1000 KB".
std::string byte_text(std::uint64_t n);
// A decimal port, with an optional "+"; anything else, or above 65535, is 0.
std::uint16_t read_port(std::string_view text);
// The same, with none for a text that is no port number.
std::optional<std::uint16_t> parse_port(std::string_view text);

namespace sharing {
struct PeerChoice {
  std::string id;
  std::string name;
  bool connected = false;
};
// The computers a forward may go through: paired, not this one, not a phone.
std::vector<PeerChoice> forward_peer_choices(const View& v, const Config& settings);
// The computers this one may send its traffic through.
std::vector<PeerChoice> peer_choices(const View& v, const std::optional<std::string>& internet_via);
// Connected first, then by name in lower case; stable.
void sort_choices(std::vector<PeerChoice>& choices);
}  // namespace sharing

// The name, or "{} · not connected".
std::string choice_entry_text(const sharing::PeerChoice& c);
// The "Send my traffic through" entries: the own connection, then the candidates.
// A click sets `choice`: inner none for the own connection, else the computer.
void route_choice_list(Ui& ui, const std::optional<std::string>& current, std::string_view own_text,
                       const std::vector<sharing::PeerChoice>& candidates,
                       std::optional<std::optional<std::string>>& choice);
// The "Through" entries of a port forward; a click puts the computer in `chosen`.
void forward_peer_choice_list(Ui& ui, const std::vector<sharing::PeerChoice>& candidates,
                              std::optional<std::string>& chosen);
// The desk size choice, changed in place; true when it changed.
bool desk_choice_entry(Ui& ui, ScreenDesk& desk);

// The history rows, rebuilt when the history or the minute changes.
std::shared_ptr<const std::vector<history::HistoryLine>> history_rows(SettingsState& st, const View& v,
                                                                     std::uint64_t now_ms);

namespace shared_clipboard {
std::string pause_duration_text(std::uint32_t minutes);
}

namespace sections {

void this_computer(Ui& ui, SettingsFrame& f);
void account(Ui& ui, SettingsFrame& f, const Account& account);
void blocked(Ui& ui, SettingsFrame& f, const std::vector<std::string>& ids);
void forgotten(Ui& ui, SettingsFrame& f, const std::vector<ForgottenComputer>& entries);
// Sign-in is left out in a build without it.
void adding(Ui& ui, const Account& account);
void keyboard(Ui& ui, SettingsFrame& f);
void pointer(Ui& ui, SettingsFrame& f);
void hotkeys(Ui& ui, SettingsFrame& f);
void hotkeys_closed(SettingsFrame& f);
void clipboard(Ui& ui, SettingsFrame& f);
void clipboard_history(Ui& ui, SettingsFrame& f);
void connection_history(Ui& ui, SettingsFrame& f);
void screen_sharing(Ui& ui, SettingsFrame& f);
void screens_from_others(Ui& ui, SettingsFrame& f);
void network(Ui& ui, SettingsFrame& f);
void internet(Ui& ui, SettingsFrame& f);
void port_forwards(Ui& ui, SettingsFrame& f);
void update(Ui& ui, SettingsFrame& f);
void application(Ui& ui, SettingsFrame& f);
void labs(Ui& ui, SettingsFrame& f);
void help(Ui& ui, SettingsFrame& f);

}  // namespace sections

}  // namespace sk::ui
