#pragma once
// The computers page: one card per row, grouped, the phone notes under them and
// the text for an empty list. Nothing here sends: cards write `CardActions`,
// notes write their slots, and the page's owner applies both after drawing.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/pages/computers/card_actions.h"
#include "app/pages/frame/note_icons.h"
#include "app/ui/ui.h"
#include "core/view/view.h"

namespace sk::ui::computers {

// A status tag at the right end of a card's header.
struct CardTag {
  std::string label;
  std::string hover;
  Color colour;
};
// The highlighted chip left of the tags.
struct CardChip {
  std::string text;
  Color colour;
};

struct ScreenEntry {
  std::uint32_t number = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What the action row may offer, worked out per row.
struct RowFlags {
  bool offers_watch = false;
  bool relayed = false;
  bool mirrors = false;
  bool is_phone = false;
  bool takes_screen = false;
  bool can_ask_new_screen = false;
};

struct RowInputs {
  bool pointer_here = false;
  bool locked = false;
  std::optional<std::string> controlled_by;
  bool can_watch_here = false;
};

// What a card shows about its row besides the row itself.
struct RowState {
  Color name_colour;
  Color dot_colour;
  std::optional<CardChip> chip;
  std::vector<CardTag> tags;
  std::vector<ScreenEntry> screens;
  RowFlags flags;
};

RowState row_state(const Row& row, const RowInputs& in);
// The inputs of a row from the View: where the pointer is, who controls this one.
RowInputs row_inputs(const View& v, const Row& row, bool can_watch_here);

// What one card is drawn from.
struct CardInput {
  const View& view;
  const Row& row;
  const RowState& state;
  const std::optional<std::string>& forget_target;
  std::optional<std::pair<std::string, std::uint32_t>> watched;  // the screen the window shows now
  std::uint64_t now_ms = 0;
  const std::string* send_files_error = nullptr;  // why its last "Send files…" could not choose any
};

void peer_card(Ui& ui, const CardInput& in, CardActions& out);
// More button, battery, tags and chip, drawn right to left.
void card_header_controls(Ui& ui, const CardInput& in, CardActions& out);
// How it came to be trusted, its program and its key.
std::vector<std::string> info_lines(const Row& row);
void card_notices(Ui& ui, const CardInput& in, CardActions& out);
void card_actions_row(Ui& ui, const CardInput& in, CardActions& out);
void computer_more_menu(Ui& ui, const CardInput& in, const std::vector<std::string>& lines, CardActions& out);
void watch_screens_menu(Ui& ui, const std::vector<ScreenEntry>& screens, const Row& row, bool can_ask_new_screen,
                        const View& view, CardActions& out);
// "Screen 2 · 2560×1440", "New screen · 1280×800".
std::string watch_entry_text(const ScreenEntry& s);

// ---- the page

// The group heading of a row: "Connected", "On this network", "Adding", "Away".
int row_group(const Row& row);
std::string_view group_heading(int group);

// What lasts between frames on the page: the note icons and the reply being typed.
struct NotesState {
  NoteIcons icons;
  std::optional<std::pair<std::string, std::string>> reply;  // (from, key)
  std::string reply_text;
};

struct NoteSlots {
  std::optional<std::pair<std::string, std::string>> dismiss;
  std::optional<ipc::req::ReplyToNote> reply;
};

// The notes in the order given (the page passes them newest first).
void phone_notes(Ui& ui, const std::vector<Note>& notes, NotesState& st, const NoteIcons::Fetch& fetch,
                 NoteSlots& out, std::uint64_t now_ms);
// Requests from the notes' slots; the reply state is closed as they say.
std::vector<ipc::Request> apply_note_slots(const NoteSlots& slots, NotesState& st);

// "No other computers yet" and its hints; sets `show_setup` when asked.
void empty_list(Ui& ui, const View& v, bool setup_open, bool& show_setup);

// Where a card of a computer that can take files was drawn, for files dropped on it.
struct CardRect {
  std::string id;
  Rect rect;
};
// The computer of the first recorded card holding the point, edges included.
std::optional<std::string> drop_target(const std::vector<CardRect>& cards, Vec2 at);

struct PageInput {
  const View& view;
  const std::optional<std::string>& forget_target;
  std::optional<std::pair<std::string, std::uint32_t>> watched;
  bool setup_open = false;
  bool can_watch_here = false;
  std::uint64_t now_ms = 0;
  std::optional<std::string> selected;  // the chosen card; only placed computers' cards can be chosen
  std::set<std::string> placed;
  std::optional<Rect> visible;  // the list's visible part; card rectangles are cut to it
  const std::map<std::string, std::string>* send_files_errors = nullptr;  // by computer
};
struct PageOutput {
  // Outer none: untouched. Inner none: no card chosen any more.
  std::optional<std::optional<std::string>> selection;
  std::vector<CardRect> card_rects;
  CardActions cards;
  NoteSlots notes;
  bool show_setup = false;
};

// The whole list: headings, cards, the empty text and the notes.
void computers_list(Ui& ui, const PageInput& in, NotesState& notes, const NoteIcons::Fetch& fetch, PageOutput& out);

}  // namespace sk::ui::computers
