#include "app/pages/computers/entry_lines.h"

#include <fmt/format.h>

#include "app/ui/texts.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "core/base/text.h"
#include "core/config/identity.h"

namespace sk::ui {

using theme::e;

namespace {

void muted(Ui& ui, std::string_view text) { ui.label(text, {.size = 11.5f, .color = e(8)}); }
void faint(Ui& ui, std::string_view text) { ui.label(text, {.size = 11.5f, .color = e(9)}); }

bool blank(std::string_view s) { return text::trim_white_space(s).empty(); }

}  // namespace

void kept_connection_first_line(Ui& ui, const history::HistoryLine& row, bool show_name) {
  if (show_name) {
    ui.label(row.name, widgets::semibold_text(13));
    widgets::separator_dot(ui);
  }
  muted(ui, row.when);
  if (!row.route.empty()) {
    widgets::separator_dot(ui);
    muted(ui, row.route);
  }
}

void kept_connection_second_line(Ui& ui, const history::HistoryLine& row) {
  faint(ui, row.uses);
  widgets::separator_dot(ui);
  ui.label(row.ending, {.size = 11.5f, .color = row.trouble ? e(12) : e(8)});
}

void history_row(Ui& ui, const history::HistoryLine& row, bool show_name) {
  ui.scope([&](Ui& block) {
    block.style().item_spacing.y = 2;
    block.horizontal_wrapped([&](Ui& line) { kept_connection_first_line(line, row, show_name); });
    block.horizontal_wrapped([&](Ui& line) { kept_connection_second_line(line, row); });
  });
}

void peer_history_menu(Ui& ui, const View& view, const std::string& id, bool& show_all_connections,
                       std::uint64_t now_ms) {
  ui.set_min_width(360);
  std::vector<history::HistoryLine> rows;
  if (view.status.connection_history) rows = history::session_end_texts(*view.status.connection_history, id, now_ms);
  if (rows.empty()) {
    ui.label("No connections to it kept yet");
  } else {
    for (std::size_t i = 0; i < rows.size() && i < 5; ++i) {
      if (i > 0) ui.separator();
      history_row(ui, rows[i], false);
    }
  }
  ui.add_space(4);
  if (ui.button("All connections\u2026").clicked && !ui.measuring()) {
    show_all_connections = true;
    ui.context().close_popup();
  }
}

std::string forgotten_by_name(const View& view, const std::string& by, const std::string& entry_id) {
  // The first map that holds the id decides, even when its name is blank.
  std::optional<std::string> name;
  if (auto it = view.engine.peers.find(by); it != view.engine.peers.end()) name = it->second.name;
  else if (auto it = view.engine.known.find(by); it != view.engine.known.end()) name = it->second.name;
  else if (auto it = view.config.paired.find(by); it != view.config.paired.end()) name = it->second.name;
  else if (auto it = view.config.forgotten_notes.find(by); it != view.config.forgotten_notes.end()) name = it->second.name;
  std::string who = name && !blank(*name) ? *name : fmt::format("key {}", identity::short_id(by));
  if (by == entry_id) who += " itself";
  return who;
}

void forgotten_lines(Ui& ui, const View& view, const ForgottenComputer& entry, std::uint64_t now_ms) {
  std::string_view key = identity::short_id(entry.id);
  muted(ui, blank(entry.name) ? fmt::format("Key {}", key) : fmt::format("{} \u00B7 key {}", entry.name, key));
  std::string ago = format_ago(entry.forgotten_at, now_ms);
  std::string second;
  if (entry.here_only) second = fmt::format("Forgotten on this computer only, {}", ago);
  else if (entry.by.kind == ForgottenBy::Kind::ThisComputer) second = fmt::format("Forgotten everywhere from this computer, {}", ago);
  else if (entry.by.kind == ForgottenBy::Kind::Computer)
    second = fmt::format("Forgotten everywhere, heard from {}, {}", forgotten_by_name(view, entry.by.computer, entry.id), ago);
  else second = fmt::format("Forgotten everywhere, {}", ago);
  faint(ui, second);
}

Rect inline_block(Ui& ui, const View& view, const ForgottenComputer& entry, std::uint64_t now_ms) {
  return ui.vertical([&](Ui& block) { forgotten_lines(block, view, entry, now_ms); });
}

Response undo_button(Ui& ui, std::string_view explanation, std::optional<std::string>& slot,
                     const ForgottenComputer& entry) {
  Response b = widgets::button(ui, "Undo", true, false);
  ui.hover_text(b, explanation);
  if (b.clicked && !ui.measuring()) slot = entry.id;
  return b;
}

std::set<std::string> sorted_entries(const View& view) {
  std::set<std::string> ids;
  for (const Placed& p : view.engine.placed) ids.insert(p.info.id);
  return ids;
}

}  // namespace sk::ui
