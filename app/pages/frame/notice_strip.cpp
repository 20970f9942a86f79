/*
 * Draws the notices that the view's status calls for, one framed card after another, and turns the
 * buttons pressed in them into requests. Drawing sends nothing: a click fills a field of
 * StripSlots, and strip_requests reads those fields once the frame is done. The set of declined
 * cables outlives the frame; drawing prunes it and strip_requests adds to it. Cards and button
 * rows are measured before they are drawn, so the callbacks given to them run more than once per
 * frame.
 */
#include "app/pages/frame/notice_strip.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/pages/settings/settings_notices.h"
#include "app/ui/texts.h"
#include "app/ui/theme.h"
#include "app/pages/view_texts.h"
#include "app/ui/widgets.h"

namespace sk::ui::notices {
namespace {
using theme::e;

void muted(Ui& ui, std::string_view text) { ui.label(text, {.size = 11.5f, .color = e(8), .wrap = true}); }

// The first row with this id gives the name. A peer without a row, such as a device that is not in
// the list, gets the fallback.
std::string row_name(const View& v, const std::string& id, std::string_view fallback) {
  for (const Row& r : v.rows)
    if (r.id == id) return r.name;
  return std::string(fallback);
}
}  // namespace

// Runs the body twice, first to learn its height and then to draw it over the painted background.
// Both runs have to lay out the same things, or the card will not fit its content. The background
// must be painted between them, because it needs the measured height and has to lie under the
// text.
void notice_frame(Ui& ui, Color accent, std::string_view id, const std::function<void(Ui&)>& body) {
  ui.scope([&](Ui& s) {
    float w = s.available_width();
    Vec2 size;
    s.measure([&](Ui& m) {
      // Measured at the width the body will get when drawn: with 300 available, 10 off both sides
      // leaves 280, so text wraps at the same places in both passes.
      size = m.child({m.cursor() + Vec2{10, 10}, {m.cursor().x + w - 10, m.region().max.y}}, body).size();
    });
    // The 20 gives back the margins above and below. A body 60 high takes a card of 80, and
    // shrinking that by 10 leaves 60 again.
    Response r = s.allocate({w, size.y + 20}, Sense::Hover, id);
    Painter p = s.painter();
    p.fill_rect(r.rect, theme::blend(e(1), accent, 0.12f), 6);
    p.stroke_rect(r.rect.shrink(0.5f), theme::blend(e(1), accent, 0.46f), 6, 1);
    s.child(r.rect.shrink(10), body);
  });
  ui.add_space(8);
}

void notice_skeleton(Ui& ui, std::string_view title, Color accent) {
  ui.set_min_width(ui.available_width());
  ui.style().item_spacing.y = 3;
  ui.label(title, {.size = 11.5f, .family = Family::Semibold, .color = accent, .wrap = true});
}

// Measures both groups first and picks one of two layouts from their widths. Inside a notice_frame
// the whole row is run for measuring and again for drawing, so on a wide row a group's callback
// runs four times a frame. It should therefore do nothing but lay out its widgets and react to
// clicks.
void button_row(Ui& ui, const std::function<void(Ui&)>& left, const std::function<void(Ui&)>& right) {
  Vec2 l, r;
  ui.measure([&](Ui& m) { l = m.horizontal(left).size(); });
  ui.measure([&](Ui& m) { r = m.horizontal(right).size(); });
  float w = ui.available_width(), s = ui.style().item_spacing.x;
  // Starts the right group its own measured width before the row's right edge and centres it in
  // the row's height. In a row ending at x 280, a group 90 wide starts at 190.
  auto right_at = [&](Rect row) {
    ui.child({{row.max.x - r.x, row.min.y + (row.height() - r.y) / 2}, row.max},
             [&](Ui& a) { a.horizontal(right); });
  };
  // The gap between the groups counts as well: 120 and 90 with a spacing of 8 need 218, so at 217
  // the row splits in two.
  if (w >= l.x + s + r.x) {
    // The taller group sets the row's height and the other is centred against it.
    float h = std::max(l.y, r.y);
    Rect row = ui.allocate({w, h}, Sense::Hover, "button row").rect;
    ui.child({{row.min.x, row.min.y + (h - l.y) / 2}, row.max}, [&](Ui& a) { a.horizontal(left); });
    right_at(row);
    return;
  }
  // A line of its own, whose texts wrap inside the width and whose pieces go on below.
  ui.horizontal_wrapped(left);
  // With nothing on the right no second row is allocated, which would leave a gap under the left
  // group.
  if (r.x > 0) right_at(ui.allocate({w, r.y}, Sense::Hover, "button row right").rect);
}

// Chooses by the position of the alternative inside ActionError, not by its type. Reordering or
// inserting alternatives there compiles without complaint but pairs errors with the wrong words,
// here and in action_error_hint, which uses the same numbering.
std::string action_error_title(const ActionError& err) {
  switch (err.index()) {
    case 0: return "Could not forget that computer";
    case 1: return "Could not ask that device to be a screen";
    default: return "Another program changed Skerrivale's settings";
  }
}

std::string action_error_hint(const ActionError& err) {
  switch (err.index()) {
    case 0: return "It is still trusted, here and on your other computers. Try again, or take it off at the account page.";
    case 1: return "Nothing was sent to it, so nothing over there is waiting to be answered.";
    default:
      return "So none of the computers they listed is trusted. The ones on your account come back by themselves; "
             "pair the others again. The commands run as the pointer comes and goes, and the ports open to your "
             "other computers, were cleared too.";
  }
}

// Only a count of exactly one gets the singular wording. The caller draws this for counts above
// zero, so "0 earlier runs" does not come up there.
std::string crash_sentence(std::uint64_t waiting) {
  std::string runs = waiting == 1 ? std::string("an earlier run") : fmt::format("{} earlier runs", waiting);
  return fmt::format("Something went wrong in {}. Sending what happened helps it get fixed.", runs);
}

// The order of the blocks is the order on screen. The status is read and left as it is, so a
// notice stays until a later view no longer has its cause; a declined cable is the exception, as
// it is hidden by the set kept on this side.
void draw_notices(Ui& ui, const View& v, std::set<std::string>& declined_cables, StripSlots& slots,
                  const std::function<void(Ui&)>& pairing, const std::function<void(Ui&)>& nudge) {
  const Status& s = v.status;
  // Held back while permission is lacking, so the permission notice below stands alone instead of
  // beside a capture error.
  if (s.permissions_ok && s.capture_error) {
    notice_frame(ui, e(13), "capture", [&](Ui& b) {
      notice_skeleton(b, "Input capture unavailable", e(13));
      muted(b, *s.capture_error);
    });
  }
  if (!s.permissions_ok) {
    notice_frame(ui, e(12), "permission", [&](Ui& b) {
      notice_skeleton(b, "Permission needed", e(12));
      muted(b, v.facts.permission_help);
      b.add_space(4);
      if (b.button("Open System Settings").clicked) slots.ask_permissions = true;
    });
  }
  if (s.net_error) {
    notice_frame(ui, e(13), "network", [&](Ui& b) {
      notice_skeleton(b, "Network problem", e(13));
      muted(b, *s.net_error);
    });
  }
  if (const auto& err = s.action_error) {
    // The visitor reads the same member from whichever alternative is held, so a new kind of error
    // needs a text member too.
    std::string text = std::visit([](const auto& x) { return x.text; }, *err);
    notice_frame(ui, e(13), "action error", [&](Ui& b) {
      notice_skeleton(b, action_error_title(*err), e(13));
      muted(b, capitalize_first(text));
      b.add_space(2);
      widgets::hint_text(b, action_error_hint(*err));
      // The empty left group is there so that the button lands at the right edge.
      button_row(b, [](Ui&) {}, [&](Ui& r) { dismiss_button(r, slots.dismiss_action_error); });
    });
  }
  // Asked only when there is something to send, no sending is under way and reports are not
  // already set to go by themselves.
  if (s.crashes_waiting > 0 && !s.crashes_sending && !v.config.crash_reports) {
    notice_frame(ui, e(10), "crashes", [&](Ui& b) {
      notice_skeleton(b, "Skerrivale stopped with an error", e(10));
      muted(b, crash_sentence(s.crashes_waiting));
      b.add_space(2);
      widgets::hint_text(b, "What goes is where in Skerrivale it failed and its error message, with names, addresses "
                            "and keys cut out. Not your log, settings or anything you copied.");
      button_row(b, [](Ui&) {}, [&](Ui& r) {
        settings::crash_report_prompt(r, slots.crash_discard, slots.crash_always, slots.crash_send);
      });
    });
  }
  // Forgets a refusal once its phone is unplugged, so plugging it in again brings the offer back.
  // While the phone stays plugged in, its serial stays in the set and the loop below skips it.
  std::erase_if(declined_cables, [&](const std::string& serial) {
    return std::none_of(s.plugged_phones.begin(), s.plugged_phones.end(),
                        [&](const PluggedPhone& p) { return p.serial == serial; });
  });
  for (const PluggedPhone& phone : s.plugged_phones) {
    if (declined_cables.count(phone.serial)) continue;
    // The serial in the id keeps the cards of two plugged phones apart, even when both have the
    // same name.
    notice_frame(ui, e(10), "cable " + phone.serial, [&](Ui& b) {
      notice_skeleton(b, fmt::format("{} is plugged in", phone.name), e(10));
      muted(b, "Skerrivale can carry its connection over the cable: quicker than the Wi-Fi, and it needs none.");
      b.add_space(2);
      widgets::hint_text(b, "The phone asks once whether to open Skerrivale for this computer: tick Always.");
      button_row(
          b, [&](Ui& l) { use_cable_button(l, slots.cable_use, phone.serial); },
          [&](Ui& r) { not_now_button(r, slots.cable_not_now, phone.serial); });
    });
  }
  if (const auto& f = s.cable_failed) {
    notice_frame(ui, e(13), "cable failure", [&](Ui& b) {
      notice_skeleton(b, fmt::format("Could not use the cable to {}", f->name), e(13));
      muted(b, capitalize_first(f->why));
      button_row(b, [](Ui&) {}, [&](Ui& r) { dismiss_button(r, slots.dismiss_cable_failure); });
    });
  }
  // Either callback may be empty, and calling an empty std::function would throw.
  if (pairing) pairing(ui);
  if (std::vector<std::string> making = new_screen_names(v); !making.empty()) {
    notice_frame(ui, e(12), "new screen", [&](Ui& b) {
      notice_skeleton(b, "Making a new screen", e(12));
      for (const auto& name : making)
        muted(b, fmt::format("For {}. Should macOS ask what to show on it, choose Extended Display.", name));
    });
  }
  if (!s.mirroring.empty()) {
    notice_frame(ui, e(14), "watched", [&](Ui& b) {
      notice_skeleton(b, "Your screen is being watched", e(14));
      for (const auto& m : s.mirroring) {
        const std::string& peer = std::get<0>(m);
        std::uint32_t monitor = std::get<1>(m);
        // A row for each watching peer and monitor. The stop slot takes both, since one peer may
        // watch several screens and the request must name which one to end.
        button_row(
            b, [&](Ui& l) { watched_screen_title(l, monitor, row_name(v, peer, "a device")); },
            [&](Ui& r) { stop_button(r, slots.stop, peer, monitor); });
      }
    });
  }
  if (nudge) nudge(ui);
  if (!s.waking.empty()) {
    std::string names;
    // The comma goes before every name but the first, giving "Desk, Attic" for two and plain
    // "Desk" for one.
    for (const auto& [id, _] : s.waking) names += (names.empty() ? "" : ", ") + peer_name(v, id);
    notice_frame(ui, e(10), "waking", [&](Ui& b) {
      notice_skeleton(b, fmt::format("Waking {}", names), e(10));
      muted(b, "A wake-up went out on its network. It connects by itself once it is up.");
      widgets::hint_text(b, "Only a computer set up to be woken from the network wakes: Wake on LAN in its firmware, "
                            "and on the network card or in its energy settings. Over Wi-Fi it hardly ever does.");
    });
  }
}

// Meant to run once after each drawn frame, on slots that were empty before it; slots left filled
// would send the same requests again. The fields are tested one by one, so several requests can
// come from one frame.
std::vector<ipc::Request> strip_requests(const StripSlots& slots, std::set<std::string>& declined_cables) {
  namespace req = ipc::req;
  std::vector<ipc::Request> out;
  if (slots.ask_permissions) out.emplace_back(req::RequestPermissions{});
  if (slots.dismiss_action_error) out.emplace_back(req::DismissActionError{});
  // Sending wins over discarding when both are set. The flag carries the difference between the
  // two send buttons: "Send" gives false, "Always send" gives true, even if crash_send is unset.
  if (slots.crash_send || slots.crash_always) out.emplace_back(req::SendCrashes{slots.crash_always});
  else if (slots.crash_discard) out.emplace_back(req::DiscardCrashes{});
  if (slots.cable_use) out.emplace_back(req::UseCable{*slots.cable_use});
  // Makes no request: the refusal is kept in the caller's set and takes effect at the next draw.
  if (slots.cable_not_now) declined_cables.insert(*slots.cable_not_now);
  if (slots.dismiss_cable_failure) out.emplace_back(req::DismissCableFailure{});
  if (slots.stop) out.emplace_back(req::StopSharing{slots.stop->first, slots.stop->second});
  return out;
}

}  // namespace sk::ui::notices
