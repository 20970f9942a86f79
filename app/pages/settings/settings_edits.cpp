// What the Settings page's text fields do when they are left, and what the
// window does for the page in frames where it does not show it.

#include "app/pages/settings/settings_sections.h"
#include "core/base/text.h"
#include "core/config/rules.h"

namespace sk::ui {

using settings::send_settings_edit;

namespace {

constexpr std::string_view kEnterCommand = "When the pointer arrives";
constexpr std::string_view kExitCommand = "When it leaves";
constexpr std::string_view kRelay = "##relay";
constexpr std::string_view kProxyPort = "##proxy port";

SettingsFieldState* field_of(SettingsState& st, std::string_view key) {
  auto it = st.commands.find(std::string(key));
  return it == st.commands.end() ? nullptr : &it->second;
}

// Sends a relay that is not the one in force; whether it did.
bool send_new_relay(core::CoreHandle& core, const std::string& relay) {
  auto v = core::latest_view(core);
  if (!v || relay == v->config.relay_url) return false;
  send_settings_edit(core, [&](Config& c) { c.relay_url = relay; });
  return true;
}

}  // namespace

void commit_command_field(SettingsFieldState& st, core::CoreHandle& core, std::string Config::*field) {
  auto v = core::latest_view(core);
  if (!v || st.text == st.taken) return;
  // Kept exactly as typed: the core runs it; this window never does.
  std::string typed = st.text;
  if (typed != v->config.*field) send_settings_edit(core, [&](Config& c) { c.*field = typed; });
  st.taken = typed;
}

void commit_relay_field(SettingsFieldState& st, core::CoreHandle& core) {
  if (st.text == st.taken) return;
  std::string trimmed(text::trim_white_space(st.text));
  send_new_relay(core, trimmed);
  st.text = st.taken = trimmed;
}

void leave_relay_field(SettingsFieldState& st, core::CoreHandle& core) {
  if (st.text == st.taken) return;
  std::string trimmed(text::trim_white_space(st.text));
  // Nothing to send keeps what was typed, spaces and all.
  if (send_new_relay(core, trimmed)) st.text = st.taken = trimmed;
}

void commit_proxy_port_field(SettingsFieldState& st, core::CoreHandle& core) {
  auto v = core::latest_view(core);
  if (!v || st.text == st.taken) return;
  std::optional<std::uint16_t> port = parse_port(st.text);
  if (!port) {
    st.text = st.taken = std::to_string(v->config.proxy_port);
  } else if (*port != v->config.proxy_port && !config::proxy_port_problem(v->config, *port)) {
    std::uint16_t p = *port;
    send_settings_edit(core, [&](Config& c) { c.proxy_port = p; });
  }
}

void commit_settings_edits(SettingsState& st, core::CoreHandle& core) {
  if (st.name.last_edit || st.name.text != st.name.base) {
    commit_name_edit(st.name, core);
    // Whatever was typed, the field now shows the name in force: a blank one is not left standing.
    if (auto v = core::latest_view(core)) st.name.text = st.name.base = v->config.device_name;
  }
  if (auto* s = field_of(st, kRelay)) commit_relay_field(*s, core);
  if (auto* s = field_of(st, kProxyPort); s && s->text != s->taken) {
    commit_proxy_port_field(*s, core);
    // Left behind, the field shows the port in force: a refused port it kept for correcting, or
    // the one in force written another way ("01080"), is not left standing without its reason.
    if (auto v = core::latest_view(core)) s->text = s->taken = std::to_string(v->config.proxy_port);
  }
  if (auto* s = field_of(st, kEnterCommand)) commit_command_field(*s, core, &Config::enter_command);
  if (auto* s = field_of(st, kExitCommand)) commit_command_field(*s, core, &Config::exit_command);
}

void settings_hidden(SettingsState& st, core::CoreHandle& core) {
  if (st.pending_hotkey_action) {
    st.pending_hotkey_action.reset();
    core::cancel_recording(core);
  }
  commit_settings_edits(st, core);
}

bool follow_update_asks(SettingsState& st, const View& v, double now_s) {
  auto& ask = st.update_ask;
  if (!ask.seen) {
    ask.seen = true;
    ask.count = v.status.update_asks;
  } else if (v.status.update_asks != ask.count) {
    ask.count = v.status.update_asks;
    ask.name = v.status.update_asked_by.value_or("Another computer");
    ask.at = now_s;
  }
  if (!ask.name) return false;
  if (now_s - ask.at > 60) {
    ask.name.reset();
    return false;
  }
  bool found = std::visit(
      [](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        return std::is_same_v<T, update::state::Found> || std::is_same_v<T, update::state::Ready> ||
               std::is_same_v<T, update::state::Working>;
      },
      v.status.update);
  if (!found) return false;
  st.update_asker = std::exchange(ask.name, std::nullopt);
  st.scroll_to_update = true;
  return true;
}

}  // namespace sk::ui
