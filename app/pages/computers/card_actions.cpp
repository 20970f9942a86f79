#include "app/pages/computers/card_actions.h"

#include <algorithm>

#include "core/base/log.h"
#include "platform/opener/opener.h"

namespace sk::ui {

std::optional<ipc::Request> choose_files_to_send(FilePicker* picker, const std::string& to, const std::string& name,
                                                 std::map<std::string, std::string>& errors) {
  errors.erase(to);
  Result<std::vector<std::string>> picked =
      picker ? picker->pick_files("Send files to " + name)
             : Result<std::vector<std::string>>(Error("this window has no file chooser"));
  if (!picked) {
    log::warn("skerrivale::ui", "file picker: {}", picked.error().to_string());
    errors[to] = "Could not choose files to send: " + picked.error().to_string();
    return std::nullopt;
  }
  if (picked->empty()) return std::nullopt;
  return ipc::req::SendFiles{to, std::move(*picked)};
}

void keep_forget_target(std::optional<std::string>& target, const View& v) {
  if (!target) return;
  bool trusted = std::any_of(v.rows.begin(), v.rows.end(),
                             [&](const Row& r) { return r.id == *target && r.trust.has_value(); });
  if (!trusted) target.reset();
}

void apply_card_actions(const CardActions& a, std::optional<std::string>& forget_target, CardEffects& out) {
  namespace req = ipc::req;
  auto& r = out.requests;
  // The order the requests go in when one frame fills several slots.
  if (a.forget) forget_target = *a.forget;
  if (a.unpair) r.emplace_back(req::Unpair{a.unpair->first, a.unpair->second});
  if (a.ring) r.emplace_back(req::RingPeer{a.ring->first, a.ring->second});
  if (a.ctrl_alt_del) r.emplace_back(req::SendCtrlAltDel{*a.ctrl_alt_del});
  if (a.wake) r.emplace_back(req::Wake{*a.wake});
  if (a.ask_update) r.emplace_back(req::AskToUpdate{*a.ask_update});
  if (a.route_internet) r.emplace_back(req::RouteInternet{*a.route_internet});
  if (a.show_all_connections) out.show_connections = true;
  if (a.test_link) {
    r.emplace_back(req::TestLink{*a.test_link});
    out.map_focus = *a.test_link;
    out.show_network_map = true;
  }
  if (a.send_files_to) out.send_files_to = *a.send_files_to;
  if (a.send_clipboard) r.emplace_back(req::SendClipboard{*a.send_clipboard});
  if (a.pair) r.emplace_back(req::RequestPairing{*a.pair});
  if (a.cancel_pending) r.emplace_back(req::CancelPending{*a.cancel_pending});
  if (a.ask_input) r.emplace_back(req::AskInput{*a.ask_input});
  if (a.watch) out.watch = *a.watch;
  if (a.new_screen) out.new_screen = *a.new_screen;
  if (a.invite_extend) r.emplace_back(req::InviteExtend{*a.invite_extend});
}

}  // namespace sk::ui
