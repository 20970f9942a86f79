#pragma once
// The bodies of the first-start steps: what to allow, where the other computer is
// (with the computers that can be added), and trying the first crossing. Like the
// cards, nothing here sends: clicks fill `SetupSlots`, which the window sends once
// after drawing.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui/ui.h"
#include "app/pages/setup/welcome.h"
#include "app/ipc/request.h"
#include "core/view/view.h"

namespace sk::ui {

// One computer id per button kind; a later click replaces an earlier one.
struct PairSlots {
  std::optional<std::string> allow;
  std::optional<std::string> pair;
  std::optional<std::string> cancel;
};

// The one button that fits a row's pairing state: Allow, Pair or Cancel (or none).
void pair_or_allow_buttons(Ui& ui, const Row& row, const Status& status, PairSlots& slots);
// The name above a one-line status text.
void computer_name_block(Ui& ui, const Row& row, std::string_view status);

struct SetupSlots {
  PairSlots pairing;
  bool sign_in = false;
  bool permissions = false;
  bool screen_capture = false;
  bool open_download = false;  // the download page's link was clicked
};
// Pair, Cancel, Allow, then the others: each at most once.
std::vector<ipc::Request> setup_requests(const SetupSlots& slots);

// Whether the Where page lists a row, and its status line with its colour.
bool setup_lists(const Row& row);
std::pair<std::string, Color> setup_status(const Row& row);

void page_title(Ui& ui, std::string_view text);
void muted_label(Ui& ui, std::string_view text);

// "Back" (when shown) and the forward button ("Finish" on the last page, else
// "Continue"), left to right as they read, so the forward button ends the row.
// The clicked flags are only ever set.
struct WizardFlags {
  bool is_last = false;
  bool forward_enabled = true;
  bool* forward_clicked = nullptr;
  bool show_back = false;
  bool* back_clicked = nullptr;
};
void wizard_buttons(Ui& ui, const WizardFlags& flags);
void skip_setup_button(Ui& ui, bool show, bool& clicked);

// The mapped rectangles of the layout picture in the area r: the others, the
// connected computer, this one. Each box shrunk by 1.5 points.
struct PictureRects {
  std::vector<Rect> others;
  Rect peer;
  Rect own;
};
PictureRects picture_rects(Rect r, const Neighbour& n);
void layout_picture(Ui& ui, const Neighbour& n, std::uint8_t edge);

struct WizardContext {
  Welcome& state;
  const View& view;
  const WelcomeFacts& facts;
  SetupSlots& slots;
};
// The page the state names, into the setup frame's card.
void add_computer_wizard(Ui& ui, WizardContext& ctx);

}  // namespace sk::ui
