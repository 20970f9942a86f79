#pragma once
// What the computer cards and their menus asked for in one frame. Cards never
// send while drawing: they write these slots, and the computers page applies
// the record once after the whole page is drawn, so a card measured and then
// drawn in the same frame still asks once.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ipc/request.h"
#include "core/view/view.h"

namespace sk::ui {

class FilePicker;

struct CardActions {
  // Outer none: untouched. Inner none: stop routing.
  std::optional<std::optional<std::string>> route_internet;
  std::optional<std::pair<std::string, bool>> ring;
  std::optional<std::string> ctrl_alt_del;
  std::optional<std::string> test_link;
  std::optional<std::string> send_clipboard;
  std::optional<std::string> send_files_to;
  // Outer none: untouched. Inner none: close the confirmation.
  std::optional<std::optional<std::string>> forget;
  bool show_all_connections = false;
  std::optional<std::pair<std::string, ipc::ForgetScope>> unpair;
  std::optional<std::string> ask_update;
  std::optional<std::pair<std::string, std::uint32_t>> watch;
  std::optional<std::string> new_screen;
  std::optional<std::string> invite_extend;
  std::optional<std::string> ask_input;
  std::optional<std::string> wake;
  std::optional<std::string> pair;
  std::optional<std::string> cancel_pending;
};

// The screen number a new (extended) screen is shown under.
inline constexpr std::uint32_t kNewScreen = 0xffffffffu;

// Window state the record changes besides the requests it sends.
struct CardEffects {
  std::vector<ipc::Request> requests;
  std::optional<std::string> send_files_to;  // the file chooser opens next frame
  std::optional<std::string> map_focus;      // the network map's selected computer
  // The window's own watch and extend actions, which know what it already shows.
  std::optional<std::pair<std::string, std::uint32_t>> watch;
  std::optional<std::string> new_screen;
  bool show_network_map = false;
  bool show_connections = false;
};

// Drops the forget target unless a trusted row still has that id; before the rows are drawn.
void keep_forget_target(std::optional<std::string>& target, const View& v);

// "Send files…" for one computer: the system's file chooser, titled with its name. Files picked
// leave as one request; why the chooser could not open is kept in `errors` under the computer,
// for its card, until the next try.
std::optional<ipc::Request> choose_files_to_send(FilePicker* picker, const std::string& to, const std::string& name,
                                                 std::map<std::string, std::string>& errors);

// Applies each filled slot once; `forget_target` is the window's, kept between frames.
void apply_card_actions(const CardActions& a, std::optional<std::string>& forget_target, CardEffects& out);

}  // namespace sk::ui
