/*
 * Draws a three-step wizard for adding a computer: add_computer_wizard picks the page by the step,
 * and the page builds itself anew from the View and the facts it is given. Most clicks only fill
 * slots, which setup_requests turns into requests for the core; the chosen place is written
 * straight into the Welcome state. For a computer's Row, setup_lists decides whether it is shown,
 * setup_status gives its line and colour, and pair_or_allow_buttons gives its button. The layout
 * picture is scaled by picture_rects and painted by layout_picture.
 */
#include "app/pages/setup/setup_pages.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/pages/frame/notice_strip.h"
#include "app/ui/texts.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "core/config/identity.h"

namespace sk::ui {

using theme::e;

namespace {
// Palette entries by what they show.
Color main_text() { return e(7); }
Color muted() { return e(8); }
Color grey() { return e(9); }
Color blue() { return e(10); }
Color green() { return e(11); }
Color amber() { return e(12); }
Color red() { return e(13); }

// The setup cards' bodies: full width, tight rows.
void card_body(Ui& ui, const std::function<void(Ui&)>& body) {
  ui.scope([&](Ui& s) {
    s.set_min_width(s.available_width());
    s.style().item_spacing.y = 3;
    s.style().interact_height = 18;
    body(s);
  });
}

void permission_card(Ui& ui, std::string_view name, std::string_view mark, Color mark_colour,
                     std::string_view explanation, const std::function<void(Ui&)>& action) {
  card_frame(ui, false, false, [&](Ui& c) {
    card_body(c, [&](Ui& b) {
      notices::button_row(
          b, [&](Ui& l) { widgets::body_text(l, name); },
          [&](Ui& r) { widgets::small_text(r, mark, mark_colour); });
      widgets::hint_text(b, explanation);
      // Calling an empty std::function throws, and the administrator card passes one because it
      // has nothing to click.
      if (action) action(b);
    });
  });
  ui.add_space(5);
}

void permissions_page(Ui& ui, const View& v, const WelcomeFacts& f, SetupSlots& slots) {
  // Windows gets the "nothing to allow" text only while input_permission is 0; with any other
  // value the Accessibility card follows, and that text would contradict it.
  if (v.facts.os != Os::Windows || f.input_permission != 0) {
    page_title(ui, "Allow Skerrivale on this computer");
    muted_label(ui, "Your computer asks before an app may use its mouse and keyboard. This page notices by itself "
                    "once you have allowed it.");
  } else {
    page_title(ui, "One thing to know about Windows");
    muted_label(ui, "There is nothing to allow on Windows.");
  }
  ui.add_space(14);
  if (f.input_permission != 0) {
    // 0 leaves the card out, 2 is allowed, and any other value reads as "Needed". try_it_page
    // warns on exactly 1.
    bool allowed = f.input_permission == 2;
    permission_card(ui, "Accessibility", allowed ? "Allowed" : "Needed", allowed ? green() : amber(),
                    "Lets Skerrivale read this computer's mouse and keyboard, and lets your other computers drive it.",
                    [&](Ui& b) {
                      // Leaves only this lambda: an allowed card keeps its name, mark and
                      // explanation but loses the button and the instruction.
                      if (allowed) return;
                      b.add_space(4);
                      if (widgets::button(b, "Open System Settings", true, true).clicked) slots.permissions = true;
                      b.label("Turn on Skerrivale in the list that opens, then come back here.",
                              {.size = 11.5f, .color = grey(), .wrap = true});
                    });
  }
  if (f.capture_permission != 0) {
    // Read like the input permission, but a missing one is marked "Optional" in grey, and no later
    // step checks it.
    bool allowed = f.capture_permission == 2;
    permission_card(ui, "Screen Recording", allowed ? "Allowed" : "Optional", allowed ? green() : grey(),
                    "Only for watching this computer's screen from another computer or a phone. Everything else "
                    "works without it.",
                    [&](Ui& b) {
                      if (allowed) return;
                      b.add_space(4);
                      if (widgets::button(b, "Allow screen recording", true, false).clicked) slots.screen_capture = true;
                      b.label("Turn on Skerrivale in the list that opens, then quit and reopen Skerrivale.",
                              {.size = 11.5f, .color = grey(), .wrap = true});
                    });
  }
  if (f.suggest_elevation)
    permission_card(ui, "Apps that run as administrator", "Good to know", grey(),
                    "Installers, some games and the Task Manager take input only from a program that also runs as "
                    "administrator. If you use them on this PC, switch on Run as administrator under Settings \u2192 "
                    "Application. It can wait.",
                    {});
}

struct Place {
  const char* title;
  const char* hint;
};
// The index here is the value kept in w.choice. where_page relies on the order in its switch, and
// on the count in its loop bound and its test for a choice above 2, so a new or moved entry has to
// be carried through all three.
constexpr Place kPlaces[] = {
    {"On this network", "The same Wi-Fi or wired network as this computer."},
    {"Somewhere else", "At home while you are at work, say, or on another network."},
    {"Not installed there yet", "Get Skerrivale for it first."},
};

void account_block(Ui& ui, const Account& a, SetupSlots& slots) {
  switch (a.state) {
    case AccountState::SignedOut:
      if (widgets::button(ui, "Sign in with Google", false, true).clicked) slots.sign_in = true;
      // The error is drawn in this state only, under the button, so that signing in can be tried
      // again right beside it; while SigningIn shows, an error stays unseen.
      if (a.error) {
        ui.add_space(4);
        ui.label(capitalize_first(*a.error), {.size = 11.5f, .color = red(), .wrap = true});
      }
      break;
    case AccountState::SigningIn:
      ui.horizontal([&](Ui& row) {
        widgets::spinner(row);
        row.label("Waiting for the browser", {.size = 11.5f, .color = muted()});
      });
      widgets::hint_text(ui, "Finish signing in on the page that opened, then come back here.");
      break;
    case AccountState::SignedIn:
      dot_row(ui, green(), [&](Ui& r) { r.label(a.who, {.color = main_text()}); });
      widgets::hint_text(ui, "Now sign in on the other computer with the same account. It appears here by itself.");
      break;
    // Shares its body with default, so a state not listed above also reads as signing in being
    // unavailable.
    case AccountState::Unconfigured:
    default:
      widgets::small_text(ui, "Signing in is not set up in this build.", amber());
      widgets::hint_text(ui, "Only computers on this network can be added, from the list when they appear.");
      break;
  }
}

void computer_card(Ui& ui, const Row& row, const Status& status, PairSlots& slots) {
  auto [line_, colour_] = setup_status(row);
  // Plain references: clang 14 cannot capture a structured binding.
  auto& line = line_;
  auto& colour = colour_;
  card_frame(ui, false, false, [&](Ui& c) {
    card_body(c, [&](Ui& b) {
      notices::button_row(
          b,
          [&](Ui& l) {
            // "Ag" has a tall letter and a descender, so its height covers a full line. The dot's
            // box is one line high, while the block beside it holds two, name and status.
            float h = l.context().backend().measure_text("Ag", 13, Family::Semibold, 0).y;
            Response dot = l.allocate({9, h}, Sense::Hover, "dot");
            l.painter().fill_circle(dot.rect.center(), 3.5f, colour);
            computer_name_block(l, row, line);
          },
          [&](Ui& r) { pair_or_allow_buttons(r, row, status, slots); });
    });
  });
  ui.add_space(5);
}

void where_page(Ui& ui, Welcome& w, const View& v, SetupSlots& slots) {
  page_title(ui, "Where is your other computer?");
  muted_label(ui, "Skerrivale has to be running on both.");
  ui.add_space(12);
  // The whole card is the click target. Its selection frame is drawn from w.choice before the
  // click is looked at.
  for (std::uint8_t i = 0; i < 3; ++i) {
    Response r = card_frame(ui, true, w.choice == i, [&](Ui& c) {
      card_body(c, [&](Ui& b) {
        widgets::body_text(b, kPlaces[i].title);
        b.label(kPlaces[i].hint, {.size = 11.5f, .color = muted(), .wrap = true});
      });
    });
    // Found by its title in the recording, clicked as one target.
    ui.record({ItemKind::Custom, r.id, kPlaces[i].title, 13, Family::Semibold, main_text(), r.rect, true,
               w.choice == i, {}, 0});
    if (r.hovered) ui.set_cursor(CursorShape::PointingHand);
    // This card has already been drawn with the old choice, so its highlight follows on the next
    // frame, while the block below the cards uses the new choice at once.
    if (r.clicked) w.choice = i;
    ui.add_space(5);
  }
  // A choice above 2 matches no card: the page then ends after the three cards, with neither
  // advice nor the list of computers.
  if (w.choice > 2) return;
  ui.add_space(10);
  // Says whether the "Looking on this network" spinner may stand in for an empty list. The account
  // choice turns it off, as that computer need not be on this network and account_block gives its
  // own advice.
  bool footer = true;
  switch (w.choice) {
    case 0:
      widgets::hint_text(ui, "It appears below by itself once Skerrivale is running on it. Pair asks the person at it "
                             "to let this computer in: click Allow over there.");
      break;
    case 1:
      // A build without signing in is not told to sign in: the block under it
      // says it cannot, and what to do instead.
      if (v.account.state != AccountState::Unconfigured) {
        widgets::hint_text(ui, "Sign in to the same Google account here and on the other computer. They find each "
                               "other wherever they are, with nothing to copy between them.");
        ui.add_space(8);
      }
      account_block(ui, v.account, slots);
      footer = false;
      break;
    default:
      widgets::hint_text(ui, "Skerrivale for Mac and Windows is on its website:");
      ui.add_space(4);
      // setup_requests makes nothing of open_download, so whoever owns the slots has to act on it
      // separately.
      if (download_link_row(ui, w.link_copied).clicked && !ui.measuring()) slots.open_download = true;
      ui.add_space(8);
      widgets::hint_text(ui, "Once it is running there, it appears below by itself if it is on this network. If it is "
                             "somewhere else, choose that above.");
      break;
  }
  ui.add_space(8);
  // Tracks rows that were shown, not rows that exist: a trusted computer that is offline with
  // nothing pending is skipped, and if it is the only one the spinner still appears.
  bool any = false;
  for (const Row& row : v.rows) {
    if (!setup_lists(row)) continue;
    any = true;
    computer_card(ui, row, v.status, slots.pairing);
  }
  if (!any && footer) {
    ui.horizontal([&](Ui& row) {
      widgets::spinner(row);
      row.label("Looking on this network\u2026", {.size = 11.5f, .color = muted()});
    });
    widgets::hint_text(ui, "Not showing up? Both have to be on the same network, and some guest and office Wi-Fi "
                           "keeps computers apart. Somewhere else works then.");
  }
}

// Both tables are indexed by f.direction, in the order of the edge switch in layout_picture.
// Direction 1 gives "to the right of" and "right", and the picture marks the right side of this
// computer's box.
constexpr const char* kRelation[] = {"to the left of", "to the right of", "above", "below"};
constexpr const char* kSide[] = {"left", "right", "top", "bottom"};

void try_it_page(Ui& ui, const Welcome& w, const View& v, const WelcomeFacts& f) {
  // Once a name is set the success text replaces everything else, even if there is no neighbour
  // any more, so this test has to come before the one on f.neighbour.
  if (w.name) {
    check_header(ui, *w.name);
    ui.add_space(4);
    muted_label(ui, "The pointer crossed, and the keyboard went with it. Push it back the same way to come home. "
                    "What you copy on one can be pasted on the other.");
    ui.add_space(8);
    widgets::hint_text(ui, "To move a computer to another edge, drag it in the layout.");
    return;
  }
  page_title(ui, "Try it");
  if (!f.neighbour) {
    muted_label(ui, "No computer is connected yet. Go back a step to add one.");
    return;
  }
  const Neighbour& n = *f.neighbour;
  // Guards both table lookups below: a direction of 4 or more would read past their ends, so the
  // text then names the computer instead of an edge.
  bool edge = f.direction < 4;
  muted_label(ui, edge ? fmt::format("{} is {} this computer.", n.name, kRelation[f.direction])
                       : fmt::format("{} is connected.", n.name));
  if (n.boxes) {
    ui.add_space(10);
    layout_picture(ui, n, f.direction);
  }
  ui.add_space(10);
  ui.label(edge ? fmt::format("Push the pointer off the {} edge of your screen now.", kSide[f.direction])
                : fmt::format("Push the pointer off the edge of your screen where {} is in the layout.", n.name),
           {.size = 13, .family = Family::Semibold, .color = blue(), .wrap = true});
  ui.add_space(4);
  // The first obstacle that applies is the only one shown. With sharing paused and Accessibility
  // missing, the page speaks of the pause, and of Accessibility once sharing is on.
  if (!v.config.enabled)
    widgets::small_text(ui, "Sharing is paused. Switch it on at the top right first.", amber());
  else if (f.input_permission == 1)
    widgets::small_text(ui, "It cannot cross until Accessibility is allowed.", amber());
  else if (v.status.capture_error)
    widgets::small_text(ui, "This computer's own mouse cannot be read here, so it cannot cross from this one.", amber());
  else
    widgets::hint_text(ui, "To put it at another edge, drag it in the layout once you finish.");
}
}  // namespace

void pair_or_allow_buttons(Ui& ui, const Row& row, const Status& status, PairSlots& slots) {
  // An Asking row with no entry in pair_requests gets no button at all, because the Pair branch
  // needs a row with nothing pending. Allow is thus offered only while there is a request to
  // answer.
  if (row.pending == Pending::Asking && status.pair_requests.count(row.id)) {
    if (widgets::button(ui, "Allow", true, true).clicked) slots.allow = row.id;
  } else if (!row.pending && !row.needs_update && ((row.nearby && !row.trust) || row.dropped_us)) {
    // dropped_us brings the button even for a row that is trusted or not nearby; needs_update
    // withholds it in either case.
    if (widgets::button(ui, "Pair", true, true).clicked) slots.pair = row.id;
  } else if (row.pending == Pending::Request) {
    if (widgets::button(ui, "Cancel", true, false).clicked) slots.cancel = row.id;
  }
}

void computer_name_block(Ui& ui, const Row& row, std::string_view status) {
  ui.vertical([&](Ui& col) {
    widgets::body_text(col, row.name);
    col.label(status, {.size = 11.5f, .color = muted()});
  });
}

// Turns each filled slot into one request, in a fixed order: Pair, Cancel and Allow come before
// signing in and the permissions. The slots are read and not cleared, so calling this again with
// the same ones gives the same requests again; the caller needs fresh slots for each round of
// clicks.
std::vector<ipc::Request> setup_requests(const SetupSlots& s) {
  std::vector<ipc::Request> out;
  if (s.pairing.pair) out.emplace_back(ipc::req::RequestPairing{*s.pairing.pair});
  if (s.pairing.cancel) out.emplace_back(ipc::req::CancelPending{*s.pairing.cancel});
  if (s.pairing.allow) out.emplace_back(ipc::req::AnswerRequest{*s.pairing.allow, ipc::RequestAnswer::Allow});
  if (s.sign_in) out.emplace_back(ipc::req::SignIn{});
  if (s.permissions) out.emplace_back(ipc::req::RequestPermissions{});
  if (s.screen_capture) out.emplace_back(ipc::req::RequestScreenCapture{});
  return out;
}

// Being nearby counts only without trust: a trusted computer is listed only while it is online or
// something is pending. A nearby, untrusted one stays listed even when it needs an update or has
// refused, which lets setup_status say so.
bool setup_lists(const Row& row) { return row.online || row.pending || (row.nearby && !row.trust); }

// The order of the tests is the precedence: online hides everything else, and a pending request
// hides an update or an earlier refusal. Moving a test changes which line wins when several apply.
std::pair<std::string, Color> setup_status(const Row& row) {
  if (row.online) return {"Connected", green()};
  if (row.pending == Pending::Asking) {
    // An introduction takes the place of the words, so a row that has both shows only who
    // introduced it.
    if (row.introduced_by) return {fmt::format("Introduced by {}", *row.introduced_by), blue()};
    if (row.words) return {fmt::format("Asking to connect \u00B7 {}", *row.words), blue()};
    return {"Asking to connect", blue()};
  }
  if (row.pending == Pending::Request) {
    if (row.words) return {fmt::format("Waiting for Allow over there \u00B7 {}", *row.words), blue()};
    return {"Waiting for Allow over there", blue()};
  }
  if (row.needs_update) return {"Runs a Skerrivale this one cannot talk to", red()};
  if (row.refusal) return {"Turned down last time", red()};
  std::string line = row.os_label.empty() ? std::string() : fmt::format("{} \u00B7 ", row.os_label);
  return {line + fmt::format("key {}", identity::short_id(row.id)), amber()};
}

void page_title(Ui& ui, std::string_view text) {
  ui.label(text, {.size = 17, .family = Family::Semibold, .color = main_text(), .wrap = true});
  ui.add_space(4);
}

void muted_label(Ui& ui, std::string_view text) { ui.label(text, {.size = 13, .color = muted(), .wrap = true}); }

void wizard_buttons(Ui& ui, const WizardFlags& f) {
  // The order of the && matters: show_back comes first so that a hidden button is not drawn, and
  // the pointer last so that a null one still leaves the button on screen. The flags are only set,
  // never cleared.
  if (f.show_back && ui.button("Back").clicked && f.back_clicked) *f.back_clicked = true;
  if (widgets::button(ui, f.is_last ? "Finish" : "Continue", false, true, f.forward_enabled).clicked &&
      f.forward_clicked)
    *f.forward_clicked = true;
}

void skip_setup_button(Ui& ui, bool show, bool& clicked) {
  if (!show) return;
  Response r = widgets::button(ui, "Skip setup", true, false);
  ui.hover_text(r, "Settings \u2192 Help shows it again");
  if (r.clicked) clicked = true;
}

// Fits the boxes of all computers into r at one common scale, centred, keeping their proportions
// and relative places. Coordinates may be negative, as everything is measured from the smallest x
// and y found.
PictureRects picture_rects(Rect r, const Neighbour& n) {
  std::int64_t minx = std::min(n.own_box.x, n.box.x), miny = std::min(n.own_box.y, n.box.y);
  // Widening before the addition keeps x + w from overflowing when the box stores narrower
  // numbers.
  std::int64_t maxx = std::int64_t(n.own_box.x) + n.own_box.w, maxy = std::int64_t(n.own_box.y) + n.own_box.h;
  auto grow = [&](const RawRect& b) {
    minx = std::min<std::int64_t>(minx, b.x);
    miny = std::min<std::int64_t>(miny, b.y);
    maxx = std::max<std::int64_t>(maxx, std::int64_t(b.x) + b.w);
    maxy = std::max<std::int64_t>(maxy, std::int64_t(b.y) + b.h);
  };
  grow(n.box);
  for (const RawRect& b : n.others) grow(b);
  std::int64_t W = maxx - minx, H = maxy - miny;
  // Empty or negative extents become 1, so the divisions below cannot divide by zero.
  if (W < 2) W = 1;
  if (H < 2) H = 1;
  Rect inner = r.shrink(12);
  float sx = inner.width() / float(W), sy = inner.height() / float(H);
  // std::min hands back its first argument when a comparison with NaN fails, so a NaN sx would
  // win; the other scale is used instead.
  float s = std::isnan(sx) ? sy : std::isnan(sy) ? sx : std::min(sx, sy);
  // Two 1920x1080 boxes side by side make W 3840 and H 1080. In a 424x120 area the inner rect is
  // 400x96, so sx is about 0.104, sy about 0.089, and s takes the smaller. The picture is then
  // about 341 wide, with some 29 left free at either side.
  Vec2 o = inner.center() - Vec2{float(W), float(H)} * (s / 2);
  auto map = [&](const RawRect& b) {
    // The minimum is subtracted as integers, before the conversion to float, so that boxes far
    // from the origin lose no precision.
    Vec2 tl = Vec2{float(std::int64_t(b.x) - minx), float(std::int64_t(b.y) - miny)} * s + o;
    // Trims each side by 1.5, which leaves a gap of 3 between boxes that touch.
    return Rect{tl, tl + Vec2{float(b.w), float(b.h)} * s}.shrink(1.5f);
  };
  PictureRects out;
  for (const RawRect& b : n.others) out.others.push_back(map(b));
  out.peer = map(n.box);
  out.own = map(n.own_box);
  return out;
}

void layout_picture(Ui& ui, const Neighbour& n, std::uint8_t edge) {
  // Space is claimed before the return below, so a measuring pass still counts the 120 of height
  // though it paints and records nothing.
  Response area = ui.allocate({ui.available_width(), 120}, Sense::Hover, "layout picture");
  if (ui.measuring()) return;
  Painter p = ui.painter();
  p.fill_rect(area.rect, e(0), 6);
  PictureRects rects = picture_rects(area.rect, n);
  // Painted first, so that the two named computers lie on top wherever boxes overlap.
  for (const Rect& r : rects.others) {
    p.fill_rect(r, e(2), 4);
    p.stroke_rect(r, e(5), 4, 1);
  }
  Backend& b = ui.context().backend();
  auto computer = [&](const Rect& r, Color c, std::string_view name) {
    p.fill_rect(r, theme::blend(e(1), c, 0.16f), 4);
    p.stroke_rect(r, c, 4, 1);
    Vec2 ts = b.measure_text(name, 11.5f, Family::Proportional, 0);
    Vec2 at = r.center() - ts * 0.5f;
    p.text(at, name, 11.5f, Family::Proportional, main_text());
    // Painted, not laid out: recorded so that what the picture says can be read back.
    ui.record({ItemKind::Label, ui.make_id(fmt::format("layout picture/{}", name)), std::string(name), 11.5f,
               Family::Proportional, main_text(), Rect{at, at + ts}, true, false, {}, 0});
  };
  computer(rects.peer, green(), n.name);
  computer(rects.own, blue(), "This computer");
  const Rect& o = rects.own;
  // The edge is drawn last, over the box's own outline. Values from 4 up mark no edge, matching
  // the text in try_it_page that then names none.
  switch (edge) {
    case 0: p.line(o.min, {o.min.x, o.max.y}, blue(), 3); break;
    case 1: p.line({o.max.x, o.min.y}, o.max, blue(), 3); break;
    case 2: p.line(o.min, {o.max.x, o.min.y}, blue(), 3); break;
    case 3: p.line({o.min.x, o.max.y}, o.max, blue(), 3); break;
    default: break;
  }
}

void add_computer_wizard(Ui& ui, WizardContext& ctx) {
  ui.set_min_width(ui.available_width());
  switch (ctx.state.step) {
    case 0: permissions_page(ui, ctx.view, ctx.facts, ctx.slots); break;
    case 1: where_page(ui, ctx.state, ctx.view, ctx.slots); break;
    // Step 2 and anything above it land here, so a step past the end still shows the last page.
    default: try_it_page(ui, ctx.state, ctx.view, ctx.facts); break;
  }
}

}  // namespace sk::ui
