#pragma once
// The short lines that make up one remembered thing in a list: a kept
// connection, a forgotten computer with its Undo, a computer's History submenu.
// They read the View and send nothing; a click comes back through a slot.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/ui/ui.h"
#include "core/config/rules.h"
#include "core/history/rows.h"
#include "core/view/view.h"

namespace sk::ui {

// The two lines of a kept connection: [name ·] when [· route], then what it was
// used for · how it ended (amber when that deserves attention).
void kept_connection_first_line(Ui& ui, const history::HistoryLine& row, bool show_name);
void kept_connection_second_line(Ui& ui, const history::HistoryLine& row);
// Both lines, 2 points apart, each wrapping rather than widening the block.
void history_row(Ui& ui, const history::HistoryLine& row, bool show_name);

// The body of a computer's History submenu: its last five connections, then
// "All connections…", which sets the flag and closes the menu.
void peer_history_menu(Ui& ui, const View& view, const std::string& id, bool& show_all_connections,
                       std::uint64_t now_ms);

// Who a forgotten computer was heard about from: the first of peers, known,
// paired and the forgetting notes that holds the id gives the name.
std::string forgotten_by_name(const View& view, const std::string& by, const std::string& entry_id);
// "Laptop · key q8hd3k2m5n" (or "Key q8hd3k2m5n"), then when and by whom.
void forgotten_lines(Ui& ui, const View& view, const ForgottenComputer& entry, std::uint64_t now_ms);
// The forgotten computer's two lines in a scope of their own, so a caller can
// measure them before choosing one row or two.
Rect inline_block(Ui& ui, const View& view, const ForgottenComputer& entry, std::uint64_t now_ms);
// A small "Undo" whose hover text explains it; a click puts the id in the slot.
Response undo_button(Ui& ui, std::string_view explanation, std::optional<std::string>& slot,
                     const ForgottenComputer& entry);

// The ids of the computers placed in the layout, each once, in byte order.
std::set<std::string> sorted_entries(const View& view);

}  // namespace sk::ui
