// The connection history: a summary on the Settings page and the whole list on
// a page of its own.

#include <fmt/format.h>

#include "app/pages/settings/settings_sections.h"
#include "app/pages/settings/small_blocks.h"
#include "app/ui/texts.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"

namespace sk::ui {

using theme::e;

// Shows past connections in two places: a one-line summary among the settings and the full list on
// its own page. Both take their rows from history_rows, which builds them from the view's history
// and keeps them in the page state. Rows are built again when there are none, when the history
// differs or when the clock enters another minute, so texts that depend on the time stay current
// without work in each frame. The summary and the page lead to each other through flags in the
// same state.
std::shared_ptr<const std::vector<history::HistoryLine>> history_rows(SettingsState& st, const View& v,
                                                                     std::uint64_t now_ms) {
  // Counts whole minutes, so 119,999 ms gives 1 and 120,000 ms gives 2: the rows are renewed as
  // the minute turns.
  std::uint64_t minute = now_ms / 60'000;
  if (!st.history.rows || st.history.log != v.status.connection_history || st.history.minute != minute) {
    st.history.log = v.status.connection_history;
    st.history.minute = minute;
    // A fresh vector replaces the old one, so a caller still holding the old rows is not
    // disturbed. Without a history it is empty rather than null, and callers can read it without a
    // test.
    st.history.rows = std::make_shared<const std::vector<history::HistoryLine>>(
        v.status.connection_history ? history::session_end_texts(*v.status.connection_history, std::nullopt, now_ms)
                                    : std::vector<history::HistoryLine>{});
  }
  return st.history.rows;
}

void connections_page(Ui& ui, core::CoreHandle& core, SettingsState& st, std::uint64_t now_ms) {
  std::shared_ptr<const View> v = core::latest_view(core);
  if (!v) return;
  auto rows = history_rows(st, *v, now_ms);
  float avail = ui.available_width();
  // The column is centred and at most 660 wide: with 1000 available the margin is 170 on each
  // side, and with 500 it fills the width.
  float w = std::min(avail, 660.f);
  bool back = false, clear = false;
  Rect used = ui.child({ui.cursor() + Vec2{std::floor((avail - w) / 2), 0}, {ui.cursor().x + std::floor((avail - w) / 2) + w, ui.region().max.y}}, [&](Ui& c) {
    c.add_space(4);
    c.horizontal([&](Ui& row) {
      if (widgets::button(row, "\u2039  Settings", false, false).clicked) back = true;
      if (!rows->empty())
        at_right_end(row, [&](Ui& r) {
          history_clear_button(r, clear);
        });
    });
    c.add_space(16);
    c.horizontal([&](Ui& row) {
      row.add_space(2);
      widgets::caption_text(row, "Connection history");
    });
    c.add_space(4);
    settings_card(c, [&](Ui& card) {
      if (rows->empty()) {
        widgets::hint_text(card, "No connections yet. Each one this computer has with another is listed here: when, "
                                 "how, what it was used for and how it ended.");
        // Leaves only the card; the note on how long connections are kept is still drawn below it.
        return;
      }
      for (std::size_t i = 0; i < rows->size(); ++i) {
        if (i > 0) {
          card.add_space(4);
          card.separator();
          card.add_space(2);
        }
        history_row(card, (*rows)[i], true);
      }
    });
    c.add_space(8);
    widgets::hint_text(c, "Kept on this computer for 30 days, up to 200 connections. It says when and how, never what "
                          "was typed, copied or shown, and it leaves this computer only in a report you send.");
    c.add_space(12);
  });
  ui.add_space(used.height());
  if (ui.measuring()) return;
  const auto& keys = ui.context().input().keys;
  if (back || std::find(keys.begin(), keys.end(), Key::Escape) != keys.end()) st.back_to_settings = true;
  if (clear) core::send_request(core, ipc::req::ClearConnectionHistory{});
}

namespace sections {

void connection_history(Ui& ui, SettingsFrame& f) {
  auto rows = history_rows(f.st, *f.view, f.now_ms);
  ui.horizontal([&](Ui& row) {
    if (rows->empty()) {
      widgets::small_hint_text(row, "No connections yet");
    } else {
      std::uint64_t n = 0;
      // One row can stand for several connections, so the counts are added up: rows of 1, 4 and 2
      // read as 7.
      for (const auto& r : *rows) n += r.count;
      widgets::small_hint_text(row, fmt::format("{} connection{} kept \u00B7 the newest with {}", n, plural(n),
                                                rows->front().name));
    }
    at_right_end(row, [&](Ui& r) {
      if (r.button("Show connection history  \u203A").clicked) f.st.open_connections = true;
    });
  });
  ui.add_space(4);
  widgets::hint_text(ui, "When this computer connected to each of the others, how, what each connection was used for "
                         "and how it ended. The place to look when a computer keeps dropping, or \"just stopped\".");
}

}  // namespace sections
}  // namespace sk::ui
