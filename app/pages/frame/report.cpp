/*
 * Draws the report dialog and turns its clicks into requests for the caller, who passes them on
 * through ReportOut. A click on Send or Save notes in `awaiting` the report_seq to wait for; from
 * then on the dialog reads the core's progress from the view's status. flags_of settles in one
 * place whether an outcome belongs to this dialog, and both the buttons and the status line follow
 * it. Nothing here writes or sends a report itself.
 */
#include "app/pages/frame/report.h"

#include <filesystem>

#include <fmt/format.h>

#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "core/base/text.h"
#include "core/config/files/files.h"

namespace sk::ui {

namespace {
using theme::e;

// The state of the dialog's own report for one frame. `outcome` points into the View and is set
// exactly when `shown` is true, so it must not outlive that View or be read without that check.
struct Flags {
  bool pending = false, shown = false, busy = false, sending = false, done = false;
  const ReportOutcome* outcome = nullptr;
};

// Tells this dialog's report from an earlier one by its number. With report_seq at 4, a click sets
// awaiting to 5: while the status says 4 the report is pending, and at 5 or more its outcome is
// shown. With awaiting empty neither holds, so a fresh dialog stays silent about an outcome left
// in the status.
Flags flags_of(const ReportDialog& d, const View& v) {
  Flags f;
  std::uint64_t seq = v.status.report_seq;
  f.pending = d.awaiting && seq < *d.awaiting;
  bool taken = d.awaiting && seq >= *d.awaiting;
  f.shown = taken && v.status.report.has_value();
  if (f.shown) f.outcome = &*v.status.report;
  bool writing = f.shown && std::holds_alternative<report::Writing>(*f.outcome);
  f.sending = f.shown && std::holds_alternative<report::Sending>(*f.outcome);
  // Covers the whole stretch from the click to an end state, including the gap before the core has
  // taken up the request. Send and Save are disabled by it.
  f.busy = f.pending || writing || f.sending;
  f.done = f.shown && (std::holds_alternative<report::Saved>(*f.outcome) ||
                       std::holds_alternative<report::Sent>(*f.outcome));
  return f;
}

// Counts in units of 1048576 bytes with one decimal, so 3145728 gives "3.0".
std::string mb(std::uint64_t bytes) { return fmt::format("{:.1f}", double(bytes) / 1048576.0); }

void heading(Ui& ui, std::string_view t) { ui.label(t, {.size = 13, .family = Family::Semibold}); }
void muted(Ui& ui, std::string_view t) { ui.label(t, {.size = 11.5f, .color = e(9), .wrap = true}); }

// Being signed in is not enough: without an account name there is nothing to reply to, and the
// email box is offered instead.
bool offers_account(const View& v) { return v.account.state == AccountState::SignedIn && !v.account.who.empty(); }

// Follows the same choice as the dialog's layout. With an account on offer only the tick box
// counts, and an address typed earlier is ignored; otherwise the typed text is used without its
// outer spaces, and a blank one means no reply is wanted.
std::optional<std::string> reply_address(const ReportDialog& d, const View& v) {
  if (offers_account(v)) return d.reply_to_account ? std::optional<std::string>(v.account.who) : std::nullopt;
  std::string t(text::trim_white_space(d.email));
  if (t.empty()) return std::nullopt;
  return t;
}
}  // namespace

void report_window_frame(Ui& ui, bool close_asked, bool& close, ReportDialog& d, const View& v, ReportOut& out) {
  if (close_asked) {
    close = true;
    return;
  }
  // Painted before the child, so the dialog is drawn on top of it.
  ui.painter().fill_rect(ui.region(), theme::e(1));
  ui.child(ui.region().shrink(18), [&](Ui& in) {
    in.scroll_area("report", in.available().y, [&](Ui& s) { draw_report_dialog(s, d, v, out); });
  });
}

// Gives an empty text when there is nothing to tell, and the dialog then leaves the line out.
// Sending with a total of 0 has no size to show yet, so it reads the same as a pending report.
std::string report_status_text(const ReportDialog& d, const View& v) {
  Flags f = flags_of(d, v);
  if (f.pending) return "Writing the report\u2026";
  if (!f.shown) return {};
  // The outcome can be read here because the two returns above leave only the shown state.
  return std::visit(
      [&](const auto& o) -> std::string {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, report::Writing>) return "Saving\u2026";
        else if constexpr (std::is_same_v<T, report::Saved>)
          return fmt::format("Saved as {} in Downloads.", fsutil::path_text(fsutil::path_from_utf8(o.path).filename()));
        else if constexpr (std::is_same_v<T, report::Failed>) return fmt::format("Could not save it: {}", o.text);
        else if constexpr (std::is_same_v<T, report::Sending>)
          return o.total == 0 ? std::string("Writing the report\u2026")
                              : fmt::format("Sending\u2026 {} of {} MB", mb(o.sent), mb(o.total));
        else if constexpr (std::is_same_v<T, report::Sent>) return "Sent. Report";
        else if constexpr (std::is_same_v<T, report::NotSent>) return "Couldn't send the report. Save it instead.";
        else return "Stopped. Nothing was sent.";
      },
      *f.outcome);
}

void draw_report_dialog(Ui& ui, ReportDialog& d, const View& v, ReportOut& out) {
  heading(ui, "What went wrong?");
  ui.add_space(4);
  ui.text_field("words", d.words, 0, "What you were doing, what you expected, and what happened instead.", 6);
  ui.add_space(12);
  heading(ui, "Which computer was it about?");
  ui.add_space(4);
  // The dialog stores the computer's id, so its name is looked up in the rows on each draw and a
  // renamed computer shows its new name.
  std::string face = "None in particular";
  if (d.about)
    for (const Row& r : v.rows)
      if (r.id == *d.about) {
        face = r.name;
        break;
      }
  ui.menu_button(
      face,
      [&](Ui& m) {
        if (m.menu_item("None in particular", true, !d.about).clicked) d.about.reset();
        for (const Row& r : v.rows)
          if (m.menu_item(r.name, true, d.about == r.id).clicked) d.about = r.id;
      },
      {}, 260);
  ui.add_space(12);
  if (offers_account(v)) {
    bool box = d.reply_to_account;
    // The widget gives back a value only when the box was flipped, so an idle frame leaves the
    // choice alone.
    if (auto flip = widgets::option_with_hint(ui, box, fmt::format("Reply to {}", v.account.who), ""))
      d.reply_to_account = *flip;
  } else {
    heading(ui, "Your email, if you would like an answer");
    ui.add_space(4);
    ui.text_field("email", d.email, 260, "optional");
  }
  ui.add_space(12);
  // The label is built before the click is handled: the section opens in the same frame, and the
  // arrow turns in the next.
  if (widgets::button(ui, d.open_what ? "What is in it \u25BE" : "What is in it \u25B8", true, false).clicked)
    d.open_what = !d.open_what;
  if (d.open_what) {
    widgets::hint_text(ui,
                       "What you wrote, and which computer it was about. Skerrivale's version, and this computer's "
                       "system, graphics, screens, and what it can capture and show. Its settings, and the computers "
                       "it knows by name. The last 30 days of its connections: when, how, and how each ended. The last "
                       "test of each link. What the clipboard carried, by kind and how it went. The log for this run "
                       "and the one before.");
    ui.add_space(6);
    widgets::hint_text(ui,
                       "Never in it: keys, passwords and sign-in tokens, which are not read at all; anything copied, "
                       "typed or on a screen; file names; the commands you set; which apps you listed. A key is "
                       "shortened to its first ten characters, an address on the internet loses its last part, and "
                       "your home folder is written as ~.");
  }
  ui.add_space(12);
  widgets::hint_text(ui,
                     "This sends this computer's log for this run and the one before, its recent connections, and what "
                     "Skerrivale knows about it: its system, graphics, screens and settings, with computer names. It "
                     "leaves out keys, passwords, sign-in tokens, anything copied and anything on a screen. It goes to "
                     "Wendrake, who make Skerrivale, only when you press Send; it is read only to fix what went wrong, "
                     "and deleted after 90 days. Save to Downloads keeps it on this computer instead, for you to pass "
                     "on yourself.");
  ui.add_space(12);

  // Taken before the buttons, so a click on Send or Save disables them from the next frame on.
  Flags f = flags_of(d, v);
  // The trimming is for this test only; the words go out as typed.
  bool words_given = !text::trim_white_space(d.words).empty();
  std::uint64_t seq = v.status.report_seq;
  ui.horizontal([&](Ui& row) {
    // Send needs some words and no report under way. Save needs only the latter, so a report
    // without a description can still be kept.
    Response send = widgets::button(row, "Send", false, true, words_given && !f.busy);
    if (!(words_given && !f.busy))
      row.disabled_hover_text(send, words_given ? "Wait for this one to finish" : "Say what went wrong first");
    if (send.clicked) {
      // Set together with the ask, since the number is what links the coming outcome to this
      // dialog. If report_seq is 4 now, the dialog waits for 5.
      d.awaiting = seq + 1;
      out.ask = ReportAsk{ReportAsk::Kind::Send, d.words, d.about, reply_address(d, v)};
    }
    if (widgets::button(row, "Save to Downloads", false, false, !f.busy).clicked) {
      d.awaiting = seq + 1;
      out.ask = ReportAsk{ReportAsk::Kind::Save, d.words, d.about, reply_address(d, v)};
    }
    // Stop takes the place of Close and Cancel, and only while the report is being sent, not while
    // it is pending or being written.
    if (f.sending) {
      Response stop = widgets::button(row, "Stop", false, false);
      row.hover_text(stop, "Stop sending it. What you wrote stays here.");
      // Leaves `awaiting` alone, so the dialog goes on following the same report and can show how
      // it ended.
      if (stop.clicked) out.ask = ReportAsk{ReportAsk::Kind::Stop, {}, {}, {}};
    } else if (widgets::button(row, f.done ? "Close" : "Cancel", false, false).clicked) {
      // Close and Cancel do the same thing; the word only tells whether a report has been saved or
      // sent.
      out.close = true;
    }
  });
  ui.add_space(8);

  std::string line = report_status_text(d, v);
  if (line.empty()) return;
  // A pending report has a line but no outcome yet. It has to return here, because the visit below
  // reads through the outcome pointer.
  if (!f.shown) {
    muted(ui, line);
    return;
  }
  // Gives each outcome its colour and extras. The last branch takes those that need only a muted
  // line, such as Writing and Stopped.
  std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, report::Saved>) {
          ui.horizontal([&](Ui& row) {
            row.label(line, {.size = 11.5f, .color = e(11)});
            // The line names just the file, while the full path goes out so that the folder can be
            // found.
            if (widgets::button(row, "Show in folder", true, false).clicked) out.show_file = o.path;
          });
        } else if constexpr (std::is_same_v<T, report::Failed>) {
          ui.label(line, {.size = 11.5f, .color = e(13), .wrap = true});
        } else if constexpr (std::is_same_v<T, report::Sending>) {
          muted(ui, line);
          // Without a known total there is no share to draw, and the division below would be by
          // zero.
          if (o.total > 0) {
            Rect bar = ui.allocate({ui.available_width(), 4}, Sense::Hover, "progress").rect;
            // Capped so the fill can't run past its track. With 1048576 of 3145728 bytes sent, a
            // third of the bar is filled.
            double frac = std::min(1.0, double(o.sent) / double(o.total));
            ui.painter().fill_rect(bar, e(0), 2);
            ui.painter().fill_rect({bar.min, {bar.min.x + float(frac) * bar.width(), bar.max.y}}, e(10), 2);
          }
        } else if constexpr (std::is_same_v<T, report::Sent>) {
          ui.horizontal([&](Ui& row) {
            row.label(line, {.size = 11.5f, .color = e(11)});
            row.label(o.id, {.size = 13, .family = Family::Semibold, .color = e(11)});
            Response copy = widgets::button(row, "Copy", true, false);
            row.hover_text(copy, "Copy the report's id");
            // Copies the bare id without the sentence around it.
            if (copy.clicked) row.context().backend().set_clipboard(o.id);
          });
          muted(ui, "If you write to us about it, quote that.");
        } else if constexpr (std::is_same_v<T, report::NotSent>) {
          ui.label(line, {.size = 11.5f, .color = e(13), .wrap = true});
          // The outcome's own text explains the failure below the fixed sentence, which points to
          // saving instead.
          muted(ui, o.text);
        } else {
          muted(ui, line);
        }
      },
      *f.outcome);
}

}  // namespace sk::ui
