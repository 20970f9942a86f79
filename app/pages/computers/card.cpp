// A computer's card: header with its controls, the state line, the notices and
// the bottom section (actions, or the forget confirmation).

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/pages/computers/computers.h"
#include "app/ui/theme.h"
#include "app/pages/view_texts.h"
#include "app/ui/widgets.h"
#include "core/base/text.h"
#include "core/config/identity.h"

namespace sk::ui::computers {
namespace {
using theme::e;

constexpr float kSmall = 11.5f;

// The More button: three dots, a frame while active, the computer menu in its popup.
void more_button(Ui& ui, const CardInput& in, CardActions& out) {
  Response r = ui.allocate({22, ui.style().interact_height}, Sense::Click, "More", true);
  if (ui.measuring()) return;
  Context& ctx = ui.context();
  if (r.clicked) {
    if (ctx.popup_open(r.id)) ctx.close_popup();
    else ctx.open_popup(r.id);
  }
  ui.hover_text(r, "More");
  bool open = ctx.popup_open(r.id);
  bool active = r.hovered || open;
  Painter p = ui.painter();
  if (active) {
    p.fill_rect(r.rect, e(3), 6);
    p.stroke_rect(r.rect.shrink(0.5f), e(6), 6, 1);
  }
  Vec2 c = r.rect.center();
  Color dots = active ? e(7) : e(8);
  for (float dx : {-4.5f, 0.f, 4.5f}) p.fill_circle({c.x + dx, c.y}, 1.4f, dots);
  ui.record({ItemKind::MenuButton, r.id, "More", 13, Family::Proportional, dots, r.rect, true, open, "More", 0});
  std::vector<std::string> lines = info_lines(in.row);
  ui.popup(r.id, {r.rect.min.x, r.rect.max.y + 2}, [&](Ui& menu) { computer_more_menu(menu, in, lines, out); });
}

Color battery_colour(unsigned level) {
  if (level <= 20) return e(13);
  if (level <= 50) return e(12);
  if (level <= 80) return e(8);
  return e(11);
}

void battery_gauge(Ui& ui, unsigned level, bool charging) {
  level = std::min(level, 100u);
  std::string hover = charging ? fmt::format("Battery {} %, charging", level) : fmt::format("Battery {} %", level);
  Response r = ui.allocate({26, 12}, Sense::Hover, "battery");
  if (ui.measuring()) return;
  ui.hover_text(r, hover);
  Painter p = ui.painter();
  Vec2 c = r.rect.center();
  Rect body{{c.x - 13, c.y - 4.5f}, {c.x + 13, c.y + 4.5f}};
  p.fill_rect(body, e(6), 4);
  if (level > 0) {
    float w = std::max(body.width() * float(level) / 100, body.height());
    p.fill_rect(Rect::from_size(body.min, {w, body.height()}), battery_colour(level), 4);
  }
  if (charging) {
    std::vector<Vec2> upper{c + Vec2{1.4f, -6}, c + Vec2{-3.1f, 1}, c + Vec2{0.8f, 1}};
    std::vector<Vec2> lower{c + Vec2{-1.2f, 6}, c + Vec2{3.3f, -1}, c + Vec2{-0.6f, -1}};
    for (const auto* t : {&upper, &lower}) {
      p.fill_convex(*t, e(2));
      p.polyline(*t, e(2), 2, true);
    }
    for (const auto* t : {&upper, &lower}) p.fill_convex(*t, e(7));
  }
  ui.record({ItemKind::Custom, r.id, hover, kSmall, Family::Proportional, battery_colour(level), r.rect, true, false,
             hover, 0});
}

void chip(Ui& ui, const CardChip& chip) {
  Color fill = theme::blend(e(1), chip.colour, 0.18f);
  Vec2 ts = ui.context().backend().measure_text(chip.text, 10.5f, Family::Proportional, 0);
  Response r = ui.allocate(ts + Vec2{10, 2}, Sense::Hover, chip.text);
  ui.painter().fill_rect(r.rect, fill, 4);
  ui.child({r.rect.min + Vec2{5, 1}, r.rect.max}, [&](Ui& in) { in.label(chip.text, {.size = 10.5f, .color = chip.colour}); });
}

Vec2 measure_controls(Ui& ui, const CardInput& in) {
  Vec2 size;
  ui.measure([&](Ui& m) {
    CardActions ignored;
    size = m.horizontal([&](Ui& row) { card_header_controls(row, in, ignored); }).size();
  });
  return size;
}

void name_label(Ui& ui, const Row& row, Color colour, float limit) {
  name_with_key(ui, 0, row.name, colour, identity::short_id(row.id), std::max(limit, 0.f));
}

void header(Ui& ui, const CardInput& in, CardActions& out) {
  float w = ui.available_width();
  float s = ui.style().item_spacing.x;
  float c1 = measure_controls(ui, in).x;
  float rest = c1 > 0 ? w - (s + c1) : w;
  float limit = rest < 80 ? w : rest - 1;
  Backend& b = ui.context().backend();
  std::string shown = fit_text(b, in.row.name, 13, Family::Semibold, std::max(limit, 0.f));
  Vec2 n = b.measure_text(shown, 13, Family::Semibold, 0);
  Vec2 c = measure_controls(ui, in);
  auto controls_at_right = [&](Rect row) {
    ui.child({{row.max.x - c.x, row.min.y + (row.height() - c.y) / 2}, {row.max.x, row.max.y}},
             [&](Ui& area) { area.horizontal([&](Ui& r) { card_header_controls(r, in, out); }); });
  };
  if (w >= n.x + s + c.x) {
    float h = std::max(n.y, c.y);
    Rect row = ui.allocate({w, h}, Sense::Hover, "card header").rect;
    ui.child({{row.min.x, row.min.y + (h - n.y) / 2}, row.max},
             [&](Ui& l) { name_label(l, in.row, in.state.name_colour, limit); });
    controls_at_right(row);
    return;
  }
  name_label(ui, in.row, in.state.name_colour, limit);
  if (c.x > 0) controls_at_right(ui.allocate({w, c.y}, Sense::Hover, "card header controls").rect);
}

void state_line(Ui& ui, const Row& row, std::uint64_t now_ms) {
  std::vector<std::pair<std::string, Color>> parts;
  for (auto& t : card_status_lines(row)) parts.emplace_back(std::move(t), e(8));
  if (auto l = link_text(row, now_ms)) parts.push_back(*l);
  Backend& b = ui.context().backend();
  const std::string sep = " \u00B7 ";
  float ws = b.measure_text(sep, kSmall, Family::Proportional, 0).x;
  float avail = ui.available_width();
  std::vector<std::pair<std::string, Color>> line;
  float width = 0;
  auto flush = [&] {
    ui.horizontal([&](Ui& r) {
      r.style().item_spacing.x = 0;
      for (const auto& [t, col] : line) r.label(t, {.size = kSmall, .color = col});
    });
    line.clear();
    width = 0;
  };
  for (const auto& [text, colour] : parts) {
    float wp = b.measure_text(text, kSmall, Family::Proportional, 0).x;
    if (!line.empty()) {
      if (avail < ws + width + wp) {
        flush();
      } else {
        line.emplace_back(sep, e(6));
        width += ws;
      }
    }
    line.emplace_back(text, colour);
    width += wp;
  }
  if (!line.empty()) flush();
}

bool on_account(const View& v, const Row& row) {
  if (v.account.state != AccountState::SignedIn) return false;
  return std::any_of(v.rows.begin(), v.rows.end(), [&](const Row& r) {
    return r.id == row.id && (r.trust == Trust::ViaAccount || r.on_account);
  });
}

void confirmation(Ui& ui, const CardInput& in, CardActions& out) {
  const Row& row = in.row;
  bool take_off = on_account(in.view, row);
  ui.add_space(2);
  widgets::small_text(ui, take_off ? fmt::format("Take {} off your account?", row.name) : fmt::format("Forget {}?", row.name), e(12));
  if (take_off) {
    widgets::hint_text(ui, "Every computer signed in to your account stops trusting its key within a minute. "
                           "Computers you let in by hand are left alone.");
    widgets::hint_text(ui, "It is taken off for good: if it is still running and signed in, it signs itself out, "
                           "and it cannot join your account again under the same key.");
  } else {
    widgets::hint_text(ui, "Forget everywhere tells that computer and every other one in the group to drop this "
                           "pairing. Only here leaves them alone -- that computer goes on trusting this one, and may "
                           "ask to connect again.");
  }
  ui.add_space(4);
  ui.horizontal([&](Ui& r) {
    auto close = [&] { out.forget = std::optional<std::string>(); };
    if (take_off) {
      if (widgets::button(r, "Remove it", true, false).clicked) {
        out.unpair = std::pair{row.id, ipc::ForgetScope::Everywhere};
        close();
      }
    } else {
      if (widgets::button(r, "Forget everywhere", true, false).clicked) {
        out.unpair = std::pair{row.id, ipc::ForgetScope::Everywhere};
        close();
      }
      if (widgets::button(r, "Only here", true, false).clicked) {
        out.unpair = std::pair{row.id, ipc::ForgetScope::Here};
        close();
      }
    }
    if (widgets::button(r, "Keep it", true, false).clicked) close();
  });
}
}  // namespace

std::vector<std::string> info_lines(const Row& row) {
  std::vector<std::string> out;
  if (row.trust) {
    switch (*row.trust) {
      case Trust::ByHand: out.emplace_back("Let in on this computer"); break;
      case Trust::ViaAccount: out.emplace_back("Trusted through your account"); break;
      case Trust::ViaPeer: out.emplace_back("Introduced by another computer"); break;
    }
  }
  if (row.info && !row.info->app_version.empty()) out.push_back(fmt::format("Skerrivale {}", row.info->app_version));
  out.push_back(fmt::format("Key {}", identity::short_id(row.id)));
  return out;
}

void card_header_controls(Ui& ui, const CardInput& in, CardActions& out) {
  // Drawn left to right as the header reads: chip, tags in their order, battery, More.
  const RowState& st = in.state;
  if (st.chip) chip(ui, *st.chip);
  for (const CardTag& t : st.tags) {
    Response r = ui.label(t.label, {.size = 13, .color = t.colour});
    ui.hover_text(r, t.hover);
  }
  if (in.row.info && in.row.info->battery) battery_gauge(ui, *in.row.info->battery, in.row.info->charging);
  more_button(ui, in, out);
}

void peer_card(Ui& ui, const CardInput& in, CardActions& out) {
  const Row& row = in.row;
  header(ui, in, out);
  state_line(ui, row, in.now_ms);
  card_notices(ui, in, out);
  if (in.send_files_error)
    ui.label(*in.send_files_error, {.size = 11.5f, .color = e(12), .wrap = true});
  ui.add_space(2);
  if (in.view.status.removing.count(row.id)) {
    widgets::small_text(ui, "Taking it off your account\u2026", e(10));
    return;
  }
  if (!in.forget_target || *in.forget_target != row.id) {
    float w = 0;
    ui.measure([&](Ui& m) {
      CardActions ignored;
      w = m.horizontal([&](Ui& r) { card_actions_row(r, in, ignored); }).width();
    });
    if (w > 0) {
      ui.add_space(4);
      ui.horizontal_wrapped([&](Ui& r) { card_actions_row(r, in, out); });
    }
    return;
  }
  confirmation(ui, in, out);
}

}  // namespace sk::ui::computers
