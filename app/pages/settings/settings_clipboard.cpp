// The Clipboard and Clipboard history sections, and the pause line both use.

#include <fmt/format.h>

#include "app/pages/settings/settings_sections.h"
#include "app/ui/texts.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"

namespace sk::ui {

using theme::e;

// Draws the switches for sharing the clipboard and the list of past copies, with a pause line that
// both use. What is drawn comes from the frame's view and config, and the pause, resume, copy and
// clear buttons turn into requests to the core. Both sections judge a pause through
// clipboard_paused with the frame's own time, so they agree within one frame. The page itself
// keeps just whether the history is unfolded. Drawing code can also run to measure, so these
// requests are held back while the Ui is measuring.
std::string shared_clipboard::pause_duration_text(std::uint32_t minutes) {
  if (minutes == 60) return "for an hour";
  if (minutes == 1) return "for a minute";
  if (minutes % 60 == 0 && minutes > 0) return fmt::format("for {} hours", minutes / 60);
  return fmt::format("for {} minutes", minutes);
}

// A pause counts only while sharing is on and its end still lies ahead. At the very millisecond it
// ends the test is already false, so an old end time left in the status does no harm.
bool clipboard_paused(const View& v, std::uint64_t now_ms) {
  const auto& until = v.status.clipboard_paused_until;
  return until && v.config.share_clipboard && *until > now_ms;
}

// Takes one of two forms: the end of the pause with a way to resume, or the buttons that start
// one. The history section calls it only during a pause, so only the first form appears there.
void clipboard_pause_line(Ui& ui, core::CoreHandle& core, const View& v, std::uint64_t now_ms) {
  auto send = [&](std::optional<std::uint32_t> minutes) {
    // An empty optional asks for the pause to end; a number asks for one that many minutes long.
    if (!ui.measuring()) core::send_request(core, ipc::req::PauseClipboard{minutes});
  };
  if (clipboard_paused(v, now_ms)) {
    amber_line(ui,
               fmt::format("Clipboard sharing is paused until {}, so nothing is sent or taken.",
                           format_date_time(*v.status.clipboard_paused_until)),
               true);
    ui.add_space(4);
    if (widgets::button(ui, "Resume now", true, false).clicked) send(std::nullopt);
    return;
  }
  ui.horizontal([&](Ui& row) {
    for (std::uint32_t minutes : {15u, 60u}) {
      Response b = widgets::button(row, "Pause " + shared_clipboard::pause_duration_text(minutes), true, false);
      row.hover_text(b, "For a password, or a presentation: nothing is sent from here or taken here until then, and "
                        "sharing comes back by itself. A restart ends the pause.");
      if (b.clicked) send(minutes);
    }
  });
}

namespace {

// Only ever sets copy to true, so the caller must start it at false for each row and send the
// request itself.
void clip_history_row(Ui& ui, const ClipEntry& entry, bool& copy, std::uint64_t now_ms) {
  ui.horizontal([&](Ui& row) {
    row.label(entry.what, {.size = 13, .family = Family::Semibold});
    row.label(fmt::format("{} {}", entry.direction == ClipDirection::out ? "to" : "from", entry.peer_name),
              {.size = 11.5f, .color = e(8)});
    at_right_end(row, [&](Ui& r) {
      if (entry.can_copy) {
        Response b = widgets::button(r, "Copy", true, false);
        r.hover_text(b, "Put this back on the clipboard, ready to paste here or on the next computer");
        if (b.clicked) copy = true;
      }
      r.label(format_ago(entry.when_ms, now_ms), {.size = 11.5f, .color = e(9)});
    });
  });
}

void state_line(Ui& ui, const ClipEntry& entry) {
  bool out = entry.direction == ClipDirection::out;
  std::string text;
  Color c = e(8);
  // The last branch takes every state not named above it and reads s.reason, so a new state needs
  // either a reason or a branch of its own to compile. In both directions the wording is told from
  // this computer's side.
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, clip_state::offered>) {
          text = fmt::format("Offered; {} has not asked for it. It asks only for what it can take, and its own list "
                             "says why not.",
                             entry.peer_name);
        } else if constexpr (std::is_same_v<T, clip_state::moving>) {
          text = out ? "Sending\u2026" : "Receiving\u2026";
          c = e(14);
        } else if constexpr (std::is_same_v<T, clip_state::done>) {
          text = out ? "Sent" : "On the clipboard, ready to paste";
          c = e(11);
        } else if constexpr (std::is_same_v<T, clip_state::failed>) {
          text = "Failed: " + s.reason;
          c = e(13);
        } else {
          text = (out ? "Not sent: " : "Not taken: ") + s.reason;
          c = e(12);
        }
      },
      entry.state);
  ui.label(text, {.size = 11.5f, .color = c, .wrap = true});
}

}  // namespace

namespace sections {

void clipboard(Ui& ui, SettingsFrame& f) {
  const Config& c = f.config;
  settings_switch(ui, f, c.share_clipboard, "Share clipboard",
                  "What you copy on one computer is ready to paste on the next. Formatted text -- a table, a heading, "
                  "a link -- keeps its formatting.",
                  &Config::share_clipboard);
  if (!c.share_clipboard) return;
  ui.add_space(4);
  clipboard_pause_line(ui, f.core, *f.view, f.now_ms);
  ui.add_space(4);
  settings_switch(ui, f, c.share_clipboard_images, "Include images",
                  "Text arrives instantly; an image is transferred in the background and replaces it when it lands.",
                  &Config::share_clipboard_images);
  settings_switch(ui, f, c.share_clipboard_files, "Include files",
                  "Copied files are transferred in the background and are ready to paste once the last one has "
                  "arrived. Folders are not shared yet.",
                  &Config::share_clipboard_files);
  ui.add_space(8);
  settings::slider_row(ui, "Largest item", settings::SliderSetting::MaxClipboard, c, f.core);
  widgets::hint_text(ui, "Clipboard content larger than this is not accepted from other computers.");
}

void clipboard_history(Ui& ui, SettingsFrame& f) {
  const Config& c = f.config;
  const View& v = *f.view;
  const auto& list = v.status.clip_history;
  // At most one notice is drawn, the most sweeping first: sharing off, then a pause, then kinds of
  // content left out.
  if (!c.share_clipboard) {
    amber_line(ui, "Clipboard sharing is off on this computer, so nothing is sent or taken.", true);
    ui.add_space(6);
  } else if (clipboard_paused(v, f.now_ms)) {
    clipboard_pause_line(ui, f.core, v, f.now_ms);
    ui.add_space(6);
  } else if (!c.share_clipboard_images || !c.share_clipboard_files) {
    // Both switches off has to be tested first, because the test for images alone would be true
    // then too.
    std::string what = !c.share_clipboard_images && !c.share_clipboard_files ? "images and files"
                       : !c.share_clipboard_images                          ? "images"
                                                                            : "files";
    amber_line(ui, fmt::format("{} are not shared from or to this computer.", capitalize_first(what)), true);
    ui.add_space(6);
  }
  if (list.empty()) {
    widgets::hint_text(ui, "Nothing has been copied between this computer and another yet. Each copy that goes to "
                           "another computer, or comes from one, is listed here with what became of it.");
    return;
  }
  std::optional<std::uint64_t> copy;
  bool clear = false;
  std::size_t n = list.size();
  std::size_t shown = f.st.show_all_clips ? n : std::min<std::size_t>(n, 12);
  for (std::size_t k = 0; k < shown; ++k) {
    // Walks the list from its back, so the last entry is drawn first. With 30 entries and the list
    // folded, k runs from 0 to 11 and draws list[29] down to list[18].
    const ClipEntry& entry = list[n - 1 - k];
    if (k > 0) {
      ui.add_space(4);
      // The style's spacing is dropped for the separator alone and put back at once; left at zero,
      // it would squeeze the rows that follow.
      float gap = ui.style().item_spacing.y;
      ui.style().item_spacing.y = 0;
      ui.separator();
      ui.style().item_spacing.y = gap;
      ui.add_space(2);
    }
    bool clicked = false;
    clip_history_row(ui, entry, clicked, f.now_ms);
    if (clicked) copy = entry.id;
    if (!entry.detail.empty()) ui.label(entry.detail, {.size = 11.5f, .color = e(8), .wrap = true});
    state_line(ui, entry);
  }
  ui.add_space(8);
  bool flip = false;
  ui.horizontal([&](Ui& row) {
    // The same 12 as the folded length above: with 12 entries or fewer there is nothing to unfold.
    // Change the two together.
    if (n > 12) {
      std::string text = f.st.show_all_clips ? "Show fewer" : fmt::format("Show all {}", n);
      if (widgets::button(row, text, true, false).clicked) flip = true;
    }
    if (widgets::button(row, "Clear", true, false).clicked) clear = true;
  });
  widgets::hint_text(ui, "Kept only while Skerrivale runs, and never written down. Copy puts an entry back on the "
                         "clipboard while what it carried is still kept -- the newest 64 MB of it; files are put back "
                         "from where they are, if they are still there. A copy marked private by a password manager "
                         "is listed without its text and cannot be put back. When a copy does not arrive, the same "
                         "list on the other computer says what happened at its end.");
  // Clicks were only noted while drawing. Acting on them here keeps the rows of one pass
  // consistent, and a measuring pass stops before it can change anything.
  if (ui.measuring()) return;
  if (flip) f.st.show_all_clips = !f.st.show_all_clips;
  if (copy) core::send_request(f.core, ipc::req::CopyFromHistory{*copy});
  if (clear) {
    core::send_request(f.core, ipc::req::ClearClipboardHistory{});
    f.st.show_all_clips = false;
  }
}

}  // namespace sections
}  // namespace sk::ui
