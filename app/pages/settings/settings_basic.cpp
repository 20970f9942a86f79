// This computer, the account, blocked / forgotten / adding computers, keyboard,
// pointer and Labs: the sections of a first setup that only edit settings or
// send one request.

#include <fmt/format.h>

#include "app/pages/settings/settings_sections.h"
#include "app/ui/texts.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "core/base/text.h"
#include "core/config/identity.h"

namespace sk::ui {

using settings::send_settings_edit;
using settings::slider_row;
using settings::SliderSetting;
using theme::e;

// Puts `right` against the right end of a row that may already hold other items. The callback runs
// twice, once in measure() to learn its width and once to draw, so whatever it does beyond drawing
// has to be held back while measuring.
void at_right_end(Ui& row, const std::function<void(Ui&)>& right) {
  Vec2 size = row.measure(right);
  // With 300 left in the row, content 80 wide and an item spacing of 8, the gap is 212. The
  // spacing is taken off because the row puts one between neighbouring items.
  float gap = row.available_width() - size.x - row.style().item_spacing.x;
  // A row with no room to spare gets no gap, and the content simply follows what is already there.
  if (gap > 0) row.add_space(gap);
  right(row);
}

// Draws both parts on one row when they fit, otherwise `left` on its own line and `right` below
// it, still at the right end. Counting the measuring inside at_right_end, `left` runs twice and
// `right` three times for one call, so neither may act on a click while measuring.
void label_and_right(Ui& ui, const std::function<void(Ui&)>& left, const std::function<void(Ui&)>& right) {
  Vec2 lw = ui.measure(left), rw = ui.measure(right);
  // Widths of 150 and 60 with a spacing of 8 need 218. At 217 the parts are stacked.
  if (ui.available_width() >= lw.x + ui.style().item_spacing.x + rw.x) {
    ui.horizontal([&](Ui& row) {
      left(row);
      at_right_end(row, right);
    });
    return;
  }
  // Drawn straight into the column rather than in a row, so a long left part has the full width to
  // itself.
  ui.scope([&](Ui& s) { left(s); });
  ui.horizontal([&](Ui& row) { at_right_end(row, right); });
}

void amber_line(Ui& ui, std::string_view text, bool wrap) {
  ui.label(text, {.size = 11.5f, .color = e(12), .wrap = wrap});
}

// Adds its 4 points of space only when there is a message, so a caller can call it unconditionally
// and the layout does not shift when nothing failed.
void failure_line(Ui& ui, const std::optional<std::string>& why) {
  if (!why) return;
  ui.add_space(4);
  amber_line(ui, *why, true);
}

void red_line(Ui& ui, std::string_view text, bool wrap) {
  ui.label(text, {.size = 11.5f, .color = e(13), .wrap = wrap});
}

// Brings a text field up to date when its setting changes elsewhere, without taking away what is
// being typed. `taken` is the setting's value as last copied into the field, `current` its value
// now, and `hold` is the caller's word that an edit is still waiting to be sent.
void settings_text_field(Ui& ui, std::string& text, std::string& taken, const Response& field,
                         const std::string& current, bool hold) {
  // The comparison is with `taken`, not with `text`. If the setting was and still is "Desk" while
  // the field says "Des", nothing happens; once the setting becomes "Den", the field follows it.
  if (hold || field.focused || current == taken) return;
  text = current;
  taken = current;
  // The field was drawn with the old text this frame; the next one shows the new.
  ui.context().request_repaint();
}

// The button is drawn in measuring passes too, because its size counts there. Only the request is
// held back.
void unblock_button(Ui& ui, core::CoreHandle& core, const std::string& id) {
  if (widgets::button(ui, "Unblock", true, false).clicked && !ui.measuring())
    core::send_request(core, ipc::req::Unblock{id});
}

// One row for a forgotten computer. It sends nothing itself: `undo` is passed on to undo_button,
// and forgotten() looks at it once all the rows are drawn.
void unforget_explanation(Ui& ui, const View& v, const ForgottenComputer& entry,
                          std::optional<std::string>& undo, std::uint64_t now_ms) {
  std::string_view why =
      entry.here_only
          ? "Stop turning it away here. Your own computers that still trust it bring it back; anybody else's word "
            "for it is a question for you. It is not let in by this alone."
          : "Stop turning it away here. The rest of the group still has it forgotten. If a computer lists it, you "
            "are asked rather than it being turned away; or pair with it again. It is not let in by this alone.";
  label_and_right(
      ui, [&](Ui& l) { inline_block(l, v, entry, now_ms); }, [&](Ui& r) { undo_button(r, why, undo, entry); });
  ui.add_space(4);
}

// Shares the caller's `undo` with the rows drawn above the fold, so an undo from either list
// leaves by the same single request.
void forgotten_rest_list(Ui& ui, std::span<const ForgottenComputer> rest, const View& v,
                         std::optional<std::string>& undo, std::uint64_t now_ms) {
  for (const ForgottenComputer& entry : rest) unforget_explanation(ui, v, entry, undo, now_ms);
}

// Sends the typed name if it is worth sending. Called from settings_tick after a pause in typing,
// and from this_computer when the field loses focus.
void commit_name_edit(NameEdit& edit, core::CoreHandle& core) {
  // Cleared before any of the early returns, so an edit that is turned down is not tried again on
  // every tick and no longer holds off settings_text_field.
  edit.last_edit.reset();
  // Nothing differs from the value last taken from the settings. `base` is not moved on here;
  // settings_text_field does that when the new name comes back in the view.
  if (edit.text == edit.base) return;
  std::string name(text::trim_white_space(edit.text));
  auto v = core::latest_view(core);
  // Needs a view to compare with, and refuses a name that is blank or already set. " Desk " trims
  // to "Desk", so with that name in place no edit goes out.
  if (!v || name.empty() || name == v->config.device_name) return;
  send_settings_edit(core, [&](Config& c) { c.device_name = name; });
}

// A switch bound to one setting; its change leaves in the frame it flips.
void settings_switch(Ui& ui, SettingsFrame& f, bool value, std::string_view label, std::string_view hint,
                    bool Config::*field) {
  // option_with_hint gives a value only when the switch was flipped. The edit writes through the
  // member pointer, so one function serves every bool in Config and touches no other field.
  if (auto v = widgets::option_with_hint(ui, value, label, hint); v && !ui.measuring()) {
    bool on = *v;
    send_settings_edit(f.core, [&](Config& c) { c.*field = on; });
  }
}

// Sends a name once typing has paused for half a second. With the last change at 10.0, a tick at
// 10.3 does nothing and one at 10.5 commits. `now_s` must come from the same clock as the frame's
// now_s, which is what last_edit is stamped with.
void settings_tick(SettingsState& st, core::CoreHandle& core, double now_s) {
  if (st.name.last_edit && now_s - *st.name.last_edit >= 0.5) commit_name_edit(st.name, core);
}

namespace sections {

// The name is edited in a buffer kept in SettingsState, so half-typed text survives from frame to
// frame. It is sent by settings_tick after a pause, or here as soon as the field is left.
void this_computer(Ui& ui, SettingsFrame& f) {
  NameEdit& edit = f.st.name;
  // Filled from the settings once. From then on settings_text_field decides when the buffer may be
  // replaced.
  if (!edit.started) {
    edit.text = edit.base = f.config.device_name;
    edit.started = true;
  }
  Response field;
  ui.horizontal([&](Ui& row) {
    settings::slider_label(row, "Name");
    // A measuring pass reserves the field's 240 points without running the real text field, so the
    // buffer is not touched and `field` keeps its default values.
    if (row.measuring()) {
      row.allocate({240, row.style().interact_height}, Sense::Hover);
      return;
    }
    field = row.text_field("device name", edit.text, 240, {}, 1, 64);
  });
  if (!ui.measuring()) {
    // Each change restarts the half-second wait in settings_tick.
    if (field.changed) edit.last_edit = f.now_s;
    // True in the one frame where focus is lost: edit.focused still holds the previous frame's
    // answer. It therefore has to be updated after this test, not before.
    if (edit.focused && !field.focused) {
      commit_name_edit(edit, f.core);
      // commit_name_edit does not send a blank name, so the field goes back to the current one
      // instead of staying empty.
      if (text::trim_white_space(edit.text).empty()) edit.text = edit.base = f.config.device_name;
    }
    edit.focused = field.focused;
    // The hold covers the time between leaving off typing and the commit, when the field may be
    // unfocused but its text has not been sent.
    settings_text_field(ui, edit.text, edit.base, field, core::latest_view(f.core)->config.device_name,
                        edit.last_edit.has_value());
  }
  widgets::hint_text(ui, "Shown on your other computers and in the layout.");
}

void account(Ui& ui, SettingsFrame& f, const Account& a) {
  // Every request from this section goes through here, so a measuring pass can run the same
  // buttons without sending anything.
  auto send = [&](ipc::Request r) {
    if (!ui.measuring()) core::send_request(f.core, std::move(r));
  };
  switch (a.state) {
    case AccountState::Unconfigured: {
      ui.label("Signing in is not set up in this build, so the only way to add a computer is to let it in from the "
               "list when it appears on this network.",
               {.size = 11.5f, .color = e(8), .wrap = true});
      ui.add_space(4);
      std::string missing;
      // The separator goes in front of every name but the first, so "A" and "B" become "A, B" with
      // nothing trailing.
      for (const auto& m : a.missing) missing += (missing.empty() ? "" : ", ") + m;
      widgets::hint_text(ui, fmt::format("Set {} and build again. docs/account-sync.md has the steps.", missing));
      break;
    }
    case AccountState::SignedOut:
      if (widgets::button(ui, "Sign in with Google", false, true).clicked) send(ipc::req::SignIn{});
      ui.add_space(6);
      widgets::hint_text(ui, "Computers signed in to the same Google account trust each other wherever they are, "
                             "with nothing to copy between them, and share the screen layout and the settings below.");
      // An error is red here, where nobody is signed in, and amber in the signed-in state, where
      // the account itself still stands.
      if (a.error) {
        ui.add_space(6);
        red_line(ui, capitalize_first(*a.error), true);
      }
      ui.add_space(9);
      break;
    case AccountState::SigningIn:
      ui.horizontal([&](Ui& row) {
        widgets::spinner(row);
        widgets::small_secondary_text(row, "Waiting for the browser");
      });
      ui.add_space(6);
      widgets::hint_text(ui, "Finish signing in on the page that opened, then come back here.");
      break;
    case AccountState::SignedIn:
      ui.horizontal([&](Ui& row) {
        // The 9 by 9 cell leaves one point clear on each side of a circle 7 across.
        Response dot = row.allocate({9, 9}, Sense::Hover, "account dot");
        row.painter().fill_circle(dot.rect.center(), 3.5f, e(11));
        row.label(a.who, {.size = 13, .color = e(7)});
      });
      ui.add_space(6);
      ui.horizontal([&](Ui& row) {
        // The number of computers is shown together with the time of the last sync, and neither
        // appears before there has been one.
        if (a.synced_ms) {
          widgets::small_secondary_text(row, fmt::format("{} computer{} on this account", a.devices, plural(a.devices)));
          widgets::separator_dot(row);
          widgets::small_hint_text(row, fmt::format("synced {}", format_ago(*a.synced_ms, f.now_ms)));
        } else {
          widgets::small_hint_text(row, "not synced yet");
        }
      });
      ui.add_space(9);
      ui.horizontal([&](Ui& row) {
        if (row.button("Sign out").clicked) send(ipc::req::SignOut{});
        if (widgets::button(row, "Sync now", true, false).clicked) send(ipc::req::SyncAccountNow{});
      });
      ui.add_space(6);
      widgets::hint_text(ui, "The screen layout and the settings below follow this account. Signing out here removes "
                             "this computer from it and leaves the rest alone.");
      if (a.error) {
        ui.add_space(6);
        amber_line(ui, capitalize_first(*a.error), true);
      }
      ui.add_space(9);
      break;
  }
}

void blocked(Ui& ui, SettingsFrame& f, const std::vector<std::string>& ids) {
  widgets::hint_text(ui, "Requests from these keys are answered No without anybody here being asked. Unblock one to "
                         "let it ask again.");
  ui.add_space(8);
  for (const std::string& id : ids) {
    // The row shows the shortened id, while the button is given the full one, which is what the
    // request carries.
    label_and_right(
        ui, [&](Ui& l) { widgets::small_secondary_text(l, identity::short_id(id)); },
        [&](Ui& r) { unblock_button(r, f.core, id); });
  }
}

// Shows the first eight entries and folds the others away under a header that opens on a click.
// The rows only note which computer to undo; the request goes out at the end, after both lists
// have been walked.
void forgotten(Ui& ui, SettingsFrame& f, const std::vector<ForgottenComputer>& entries) {
  widgets::hint_text(ui, "Computers taken out of the trust group, which this one goes on turning away when another "
                         "computer still lists them. Undo stops that here, and lets nothing in by itself: the computer "
                         "can then be paired, or let in when you are asked about it, the usual way.");
  ui.add_space(8);
  std::optional<std::string> undo;
  // With 11 entries, 8 are shown here and the header below reads "3 more". With 8 or fewer there
  // is no header.
  std::size_t shown = std::min<std::size_t>(entries.size(), 8);
  for (std::size_t i = 0; i < shown; ++i) unforget_explanation(ui, *f.view, entries[i], undo, f.now_ms);
  if (entries.size() > 8) {
    // The "more" header keeps one id whatever the count.
    SectionMemory& more = f.st.sections["##forgotten more"];
    // An empty body_height marks a header that has not been seen yet. It starts closed, and the
    // zero stored here keeps later frames from closing it again.
    if (!more.body_height) {
      more.open = false;
      more.body_height = 0;
    }
    std::string title = fmt::format("{} more", entries.size() - 8);
    ui.horizontal([&](Ui& row) {
      // The header is painted by hand, so its clickable area is the title's measured width plus 14
      // for the arrow in front of it.
      Response h = row.allocate(row.context().backend().measure_text(title, 11.5f, Family::Proportional, 0) +
                                    Vec2{14, 0},
                                Sense::Click, "forgotten more", true);
      // Flipped before the arrow and the list are drawn, so both show the new state in the same
      // frame.
      if (h.clicked) more.open = !more.open;
      // The space is already allocated at this point, which is all a measuring pass needs.
      if (row.measuring()) return;
      Painter p = row.painter();
      widgets::collapse_arrow(p, Rect::from_size({h.rect.min.x, h.rect.center().y - 5}, {10, 10}), more.open ? 1 : 0,
                              e(9));
      p.text({h.rect.min.x + 14, h.rect.min.y}, title, 11.5f, Family::Proportional, e(8));
      row.record({ItemKind::Button, h.id, title, 11.5f, Family::Proportional, e(8), h.rect, true, more.open, {}, 0});
    });
    if (more.open) {
      // The list is laid out in a child region, set in by 12 and one gap below the header. The
      // column is then moved on by hand: a body 100 high with a gap of 8 adds 108. Without that,
      // whatever comes next would be drawn over the list.
      float gap = ui.style().item_spacing.y;
      Rect used = ui.child({ui.cursor() + Vec2{12, gap}, ui.region().max}, [&](Ui& in) {
        // subspan(8) requires at least eight entries, which the enclosing test guarantees. If the
        // 8 changes, it has to change in every place in this function.
        forgotten_rest_list(in, std::span(entries).subspan(8), *f.view, undo, f.now_ms);
      });
      ui.add_space(used.height() + gap);
    }
  }
  // One optional holds the choice, so at most one request leaves per frame.
  if (undo && !ui.measuring()) core::send_request(f.core, ipc::req::UndoForgetting{*undo});
}

// Without sign-in set up, only the way through the local network is described. In the other
// account states signing in comes first and the local way second.
void adding(Ui& ui, const Account& account) {
  if (account.state == AccountState::Unconfigured) {
    widgets::hint_text(ui, "A computer on this network appears in the list on the left. Pair asks the person at it to "
                           "let you in, and Allow there is what pairs the two.");
    return;
  }
  widgets::hint_text(ui, "Sign the same Google account in above, on both computers. Each publishes its key under your "
                         "account and trusts the keys it finds beside it, wherever in the world the two are.");
  ui.add_space(8);
  widgets::hint_text(ui, "A computer on this network that is not on your account still appears in the list on the "
                         "left. Pair asks the person at it to let you in, and Allow there is what pairs the two.");
}

// Switches show the values in f.config and send their changes as edits. Nothing is written to that
// config directly.
void keyboard(Ui& ui, SettingsFrame& f) {
  const Config& c = f.config;
  widgets::hint_text(ui, "Keys are rewritten as they cross, so the other computer is sent what it expects rather than "
                         "what your keyboard did. These apply between a Mac and a PC; two Macs or two PCs already "
                         "agree, and nothing is changed for them however these are set.");
  ui.add_space(10);
  settings_switch(
      ui, f, c.swap_meta_control, "Swap Cmd and Ctrl across platforms",
      "Applies when a Mac is driving a PC, or a PC a Mac. Two PCs agree about Ctrl already. With this on, Ctrl is the "
      "other computer's Cmd, so Ctrl+C copies; the key beside it sends the real Control that a terminal needs, so "
      "Win+C is what interrupts a running command on a Mac. With it off the two are the other way round: Ctrl+C "
      "interrupts and Win+C copies. Either way, while a terminal is in front on the Mac, Ctrl is the real Control, so "
      "Ctrl+C interrupts and Ctrl+R searches, and Ctrl+Shift+C and Ctrl+Shift+V copy and paste as they do in Windows "
      "Terminal. Which apps count as terminals is set on the Mac, under Terminals.",
      &Config::swap_meta_control);
  settings_switch(ui, f, c.remap_shortcuts, "Translate shortcuts across platforms",
                 "Ctrl+Left becomes Option+Left, Home becomes Cmd+Left, Alt+Tab becomes Cmd+Tab and so on, between a "
                 "Mac and a PC. A tap of the Windows key opens the Mac's applications, the way it opens the Start menu "
                 "at home.",
                 &Config::remap_shortcuts);
}

void pointer(Ui& ui, SettingsFrame& f) {
  const Config& c = f.config;
  settings_switch(ui, f, c.swap_scroll_direction, "Swap scroll direction across platforms",
                 "Applies when a Mac is driving a PC, or a PC a Mac. macOS scrolls naturally out of the box and "
                 "Windows does not, so the wheel would otherwise feel backwards over there.",
                 &Config::swap_scroll_direction);
  settings_switch(ui, f, c.scroll_invert_y, "Turn the wheel round",
                 "Up becomes down on every other computer, whoever it is. For a wheel that feels wrong over there and "
                 "right here.",
                 &Config::scroll_invert_y);
  settings_switch(ui, f, c.scroll_invert_x, "Turn sideways scrolling round", "", &Config::scroll_invert_x);
  slider_row(ui, "Scroll speed", SliderSetting::ScrollScaleY, c, f.core);
  slider_row(ui, "Sideways", SliderSetting::ScrollScaleX, c, f.core);
  widgets::hint_text(ui, "How far one notch of the wheel scrolls on another computer, compared with here.");
  ui.add_space(8);
  settings_switch(ui, f, c.hide_cursor, "Hide this cursor while away",
                 "Hides the local pointer while it is on another computer.", &Config::hide_cursor);
  ui.add_space(8);
  // A slider with its explanation and the space after it. Scroll speed and Sideways call
  // slider_row directly instead, because they share one hint.
  auto slider = [&](std::string_view label, SliderSetting s, std::string_view hint, float after) {
    slider_row(ui, label, s, c, f.core);
    widgets::hint_text(ui, hint);
    ui.add_space(after);
  };
  slider("Pointer speed", SliderSetting::PointerSpeed, "How fast the pointer moves once it is on another computer.", 6);
  slider("Edge resistance", SliderSetting::EdgeResistance,
         "How far to push against the edge before crossing over. 0 crosses immediately.", 6);
  slider("Wait at the edge", SliderSetting::SwitchDelay,
         "How long the pointer has to stay against the edge before it crosses. 0 crosses as soon as it gets there.", 6);
  slider("Or touch it twice", SliderSetting::DoubleTap,
         "Touch the edge, come away, and touch it again within this long to cross at once. 0 turns it off; with both "
         "set, either one crosses.",
         10);
  widgets::hint_text(ui, "Corners the pointer never crosses from, however hard it is pushed there. The hot corners on "
                         "a Mac, the Start button and the clock on a PC.");
  ui.add_space(8);
  // Each corner is one bit of dead_corners, so the values must stay distinct powers of two. A mask
  // of 5 is Top left and Bottom left.
  static constexpr std::pair<const char*, std::uint8_t> kCorners[] = {
      {"Top left", 1}, {"Top right", 2}, {"Bottom left", 4}, {"Bottom right", 8}};
  for (auto [label, bit] : kCorners) {
    if (auto v = widgets::option_with_hint(ui, (c.dead_corners & bit) != 0, label, ""); v && !ui.measuring()) {
      bool on = *v;
      std::uint8_t b = bit;
      // The bit is changed in the config handed to the edit, not in the copy this frame was drawn
      // from, so the other corners keep whatever they hold there. From 5, turning on Top right
      // gives 7, and turning off Top left gives 4.
      send_settings_edit(f.core, [&](Config& n) { n.dead_corners = on ? (n.dead_corners | b) : (n.dead_corners & ~b); });
    }
  }
  // The size means something only while at least one corner is set, so the slider is left out when
  // the mask is zero.
  if (c.dead_corners != 0) {
    slider_row(ui, "Corner size", SliderSetting::CornerSize, c, f.core);
    widgets::hint_text(ui, "How far a dead corner reaches along each edge. It is measured on the screen the pointer is "
                           "on, so the seam where two of your monitors meet is not a corner.");
  }
  ui.add_space(10);
  widgets::hint_text(ui, "A drag never crosses: while a mouse button is down the edge is a wall, so a window being "
                         "moved or a file on its way to a folder stays on the computer it started on.");
  ui.add_space(6);
  widgets::hint_text(ui, "Scroll Lock, while the pointer is on another computer, keeps it there until you press it "
                         "again -- for a game or a remote desktop that puts the cursor back in the middle of its "
                         "window. Ctrl+Alt+Escape always brings it home.");
  ui.add_space(8);
  // Bound to relative_mouse alone; the hint above about Scroll Lock describes the state in which
  // it matters.
  settings_switch(ui, f, c.relative_mouse, "Send mouse motion while locked",
                 "While Scroll Lock holds the pointer on a computer, that computer is told how far the mouse moved "
                 "rather than where the pointer is. A game that puts the cursor back in the middle of its window every "
                 "frame reads the motion and plays; told places instead, its view lurches. Unlocking puts the pointer "
                 "in the middle of that screen.",
                 &Config::relative_mouse);
  ui.add_space(10);
  slider("Dim the screens here", SliderSetting::DimInactive,
         "How far to darken this computer's screens while the pointer is on another one and nobody is driving this "
         "one, so that a glance says where the typing will land. 0 turns it off. Whatever is watching one of these "
         "screens from another computer sees it undimmed.",
         8);
  settings_switch(ui, f, c.nudge, "Push at an edge to pair what is beyond it",
                 "Push the pointer hard at an edge of your desk with nothing beyond it, and an unpaired computer on "
                 "this network is asked to let you in -- and takes its place against the edge you pushed. That "
                 "computer still asks its own owner first. Any row's Not this one takes a computer off the offer for "
                 "good.",
                 &Config::nudge);
}

void labs(Ui& ui, SettingsFrame& f) {
  const Config& c = f.config;
  settings_switch(ui, f, c.labs, "Show features in Labs",
                 "Sharing this computer's internet connection, port forwards, and Use as a screen on a computer or a "
                 "phone. They work, but have not yet been tried on every kind of computer, so they are kept out of the "
                 "way until you ask for them.",
                 &Config::labs);
  // labs_visible can be true with the switch off. The line explains why the features are still on
  // show, and is left out when the switch itself accounts for it.
  if (!c.labs && labs_visible(c)) {
    widgets::small_hint_text(ui, "Shown anyway: one of them is in use on this computer");
    ui.add_space(6);
  }
  widgets::hint_text(ui, "Hiding them turns nothing off. Something in Labs that goes wrong is worth a report: Send a "
                         "report, under Help.");
}

}  // namespace sections
}  // namespace sk::ui
