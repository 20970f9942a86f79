#include "app/pages/computers/computers.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "app/ui/texts.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "core/base/text.h"

namespace sk::ui::computers {
namespace {
using theme::e;

bool blank(std::string_view s) { return text::trim_white_space(s).empty(); }
}  // namespace

RowInputs row_inputs(const View& v, const Row& row, bool can_watch_here) {
  RowInputs in;
  if (const auto* r = std::get_if<mode::Remote>(&v.engine.mode)) in.pointer_here = r->target == row.id;
  in.locked = v.engine.locked;
  in.controlled_by = v.engine.controlled_by;
  in.can_watch_here = can_watch_here;
  return in;
}

RowState row_state(const Row& row, const RowInputs& in) {
  RowState s;
  s.name_colour = e(7);
  if (row.online) {
    s.dot_colour = e(11);
  } else if (row.nearby) {
    s.dot_colour = row.refusal ? e(13) : e(12);
  } else if (!row.pending) {
    s.name_colour = e(8);
    s.dot_colour = e(9);
  } else {
    s.dot_colour = e(10);
  }
  if (in.pointer_here) s.chip = CardChip{in.locked ? "Pointer locked here" : "Pointer here", e(14)};
  if (in.controlled_by && *in.controlled_by == row.id)
    s.tags.push_back({"\U0001F5B1", fmt::format("{} is controlling this computer", row.name), e(12)});

  enum class Path { None, Direct, Relayed } path = Path::None;
  if (row.online && row.link && row.link->direct) {
    if (*row.link->direct) path = Path::Direct;
    else if (row.info && row.info->mirrors_relayed) path = Path::Relayed;
  }
  if (const auto& info = row.info) {
    RowFlags& f = s.flags;
    f.offers_watch = path != Path::None && (info->mirroring || info->monitors.empty()) && in.can_watch_here;
    f.relayed = path == Path::Relayed;
    f.mirrors = info->mirroring;
    f.is_phone = info->monitors.empty();
    f.takes_screen = info->takes_screen;
    f.can_ask_new_screen = row.online && row.link && row.link->direct == true && info->extending;
    const auto& list = info->monitors.empty() ? info->shared_screens : info->monitors;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const RawRect& r = list[i].rect;
      s.screens.push_back({std::uint32_t(i), std::uint32_t(std::max(0, r.w)), std::uint32_t(std::max(0, r.h))});
    }
  }
  return s;
}

int row_group(const Row& row) {
  if (row.online) return 0;
  if (row.nearby) return 1;
  if (row.pending) return 2;
  return 3;
}

std::string_view group_heading(int group) {
  static constexpr std::string_view kHeadings[] = {"Connected", "On this network", "Adding", "Away"};
  return kHeadings[std::clamp(group, 0, 3)];
}

// ---- phone notes

void phone_notes(Ui& ui, const std::vector<Note>& notes, NotesState& st, const NoteIcons::Fetch& fetch,
                 NoteSlots& out, std::uint64_t now_ms) {
  ui.set_min_width(ui.available_width());
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const Note& n = notes[i];
    ui.scope([&](Ui& s) {
      if (i > 0) widgets::separator_dot(s);
      std::string title = blank(n.title) ? n.app : fmt::format("{} \u00B7 {}", n.app, n.title);
      TextFormat tf{.size = 13, .family = Family::Semibold, .color = e(7)};
      const clipboard::RgbaImage* icon = n.icon ? st.icons.resolve(*n.icon, fetch) : nullptr;
      if (icon) {
        s.horizontal([&](Ui& row) {
          Response r = row.allocate({18, 18}, Sense::Hover, "note icon");
          // Named apart from every other picture the window draws.
          row.painter().image(r.rect, "note-icon-" + *n.icon, *icon);
          row.label(title, tf);
        });
      } else {
        s.label(title, tf);
      }
      if (!blank(n.body)) s.label(n.body, {.wrap = true});
      std::string source = n.when_ms ? fmt::format("{} \u00B7 {}", n.phone, format_ago(n.when_ms, now_ms)) : n.phone;
      widgets::small_secondary_text(s, source);
      bool replying = st.reply && st.reply->first == n.from && st.reply->second == n.key;
      s.horizontal([&](Ui& row) {
        if (n.can_reply) {
          if (replying) {
            if (row.button("Cancel").clicked) st.reply.reset();
          } else if (row.button("Reply").clicked) {
            st.reply_text.clear();
            st.reply = std::pair{n.from, n.key};
          }
        }
        if (row.button("Dismiss").clicked) out.dismiss = std::pair{n.from, n.key};
      });
      if (replying) {
        Response field = s.text_field("note reply", st.reply_text, 0, "Reply");
        const auto& keys = s.context().input().keys;
        bool enter = std::find(keys.begin(), keys.end(), Key::Enter) != keys.end();
        bool submit = field.clicked || (enter && field.focused);
        if (widgets::button(s, "Send", false, true).clicked) submit = true;
        if (submit && !blank(st.reply_text)) out.reply = ipc::req::ReplyToNote{n.from, n.key, st.reply_text};
      }
    });
  }
}

std::vector<ipc::Request> apply_note_slots(const NoteSlots& slots, NotesState& st) {
  std::vector<ipc::Request> out;
  if (slots.reply) {
    out.emplace_back(*slots.reply);
    st.reply.reset();
    st.reply_text.clear();
  }
  if (slots.dismiss) {
    out.emplace_back(ipc::req::DismissNote{slots.dismiss->first, slots.dismiss->second});
    if (st.reply == slots.dismiss) {
      st.reply.reset();
      st.reply_text.clear();
    }
  }
  return out;
}

// ---- the empty list

void empty_list(Ui& ui, const View& v, bool setup_open, bool& show_setup) {
  ui.set_min_width(ui.available_width());
  ui.label("No other computers yet", {.size = 11.5f, .family = Family::Semibold, .color = e(8)});
  ui.add_space(2);
  widgets::hint_text(ui, "Computers on this network appear here by themselves once Skerrivale is running on them.");
  if (v.account.state != AccountState::Unconfigured)
    widgets::hint_text(ui, "Somewhere else? Sign in to the same Google account on both.");
  if (!setup_open) {
    ui.add_space(4);
    if (widgets::button(ui, "Show me how", true, false).clicked) show_setup = true;
  }
}

// ---- the list

namespace {
const CardRect* card_at(const std::vector<CardRect>& cards, Vec2 at) {
  for (const CardRect& c : cards)
    if (at.x >= c.rect.min.x && at.x <= c.rect.max.x && at.y >= c.rect.min.y && at.y <= c.rect.max.y) return &c;
  return nullptr;
}
}  // namespace

std::optional<std::string> drop_target(const std::vector<CardRect>& cards, Vec2 at) {
  if (const CardRect* c = card_at(cards, at)) return c->id;
  return std::nullopt;
}

void computers_list(Ui& ui, const PageInput& in, NotesState& notes, const NoteIcons::Fetch& fetch, PageOutput& out) {
  const View& v = in.view;
  int last_group = -1;
  for (const Row& row : v.rows) {
    int g = row_group(row);
    if (g != last_group) {
      if (last_group >= 0) ui.add_space(8);
      widgets::caption_text(ui, group_heading(g));
      ui.add_space(6);
      last_group = g;
    }
    RowState state = row_state(row, row_inputs(v, row, in.can_watch_here));
    CardInput card{v, row, state, in.forget_target, in.watched, in.now_ms};
    if (in.send_files_errors)
      if (auto it = in.send_files_errors->find(row.id); it != in.send_files_errors->end()) card.send_files_error = &it->second;
    const bool selectable = in.placed.count(row.id) > 0;
    const bool chosen = in.selected == row.id;
    // The dot is drawn on the card, so a click on it is the card's; sensed only for
    // hovering, it would take that click from the card.
    bool dot_clicked = false;
    Response framed = card_frame(ui, selectable, chosen, [&](Ui& c) {
      c.set_min_width(c.available_width());
      c.style().item_spacing.y = 3;
      c.style().interact_height = 18;
      c.horizontal_top([&](Ui& line) {
        // The status dot, centred on the name's line, then the card's column.
        float h = std::max(c.context().backend().measure_text("Ag", 13, Family::Semibold, 0).y, 18.f);
        Response dot = line.allocate({7, h}, selectable ? Sense::Click : Sense::Hover, "dot");
        dot_clicked = dot_clicked || dot.clicked;
        line.painter().fill_circle(dot.rect.center(), 3.5f, state.dot_colour);
        line.record({ItemKind::Custom, dot.id, "status dot", 0, Family::Proportional, state.dot_colour,
                     Rect::from_size(dot.rect.center() - Vec2{3.5f, 3.5f}, {7, 7}), true, false, {}, 0});
        line.vertical([&](Ui& col) { peer_card(col, card, out.cards); });
      });
    });
    if (!ui.measuring()) {
      if (row.online && row.info && (!row.info->monitors.empty() || row.info->takes_files)) {
        Rect r = framed.rect;
        if (in.visible) {
          r = {{std::max(r.min.x, in.visible->min.x), std::max(r.min.y, in.visible->min.y)},
               {std::min(r.max.x, in.visible->max.x), std::min(r.max.y, in.visible->max.y)}};
        }
        if (r.min.x <= r.max.x && r.min.y <= r.max.y) out.card_rects.push_back({row.id, r});
      }
      if (selectable && ui.pointer_over(framed.rect)) ui.set_cursor(CursorShape::PointingHand);
      if (selectable && (framed.clicked || dot_clicked)) out.selection = chosen ? std::nullopt : std::optional<std::string>(row.id);
    }
    ui.add_space(5);
  }
  const Input& input = ui.context().input();
  if (input.files_hovering && input.pointer && !ui.measuring()) {
    if (const CardRect* c = card_at(out.card_rects, *input.pointer)) ui.painter().stroke_rect(c->rect, e(10), 6, 2);
  }
  if (v.rows.empty()) {
    ui.add_space(8);
    ui.scope([&](Ui& s) {
      Vec2 size;
      s.measure([&](Ui& m) {
        bool ignored = false;
        size = m.child({m.cursor() + Vec2{10, 10}, m.region().max - Vec2{10, 0}},
                       [&](Ui& inner) { empty_list(inner, v, in.setup_open, ignored); }).size();
      });
      Response r = s.allocate({s.available_width(), size.y + 20}, Sense::Hover, "empty list");
      s.painter().stroke_rect(r.rect, e(5), 6, 1);
      s.child(r.rect.shrink(10), [&](Ui& inner) { empty_list(inner, v, in.setup_open, out.show_setup); });
    });
  }
  std::set<std::string> keys;
  for (const Note& n : v.status.notes)
    if (n.icon) keys.insert(*n.icon);
  notes.icons.keep_only(keys);
  if (!v.status.notes.empty()) {
    std::vector<Note> shown(v.status.notes.rbegin(), v.status.notes.rend());
    ui.add_space(16);
    widgets::caption_text(ui, "From your phone");
    ui.add_space(4);
    ui.scope([&](Ui& s) {
      auto body = [&](Ui& inner, NoteSlots& slots) { phone_notes(inner, shown, notes, fetch, slots, in.now_ms); };
      Vec2 size;
      s.measure([&](Ui& m) {
        NoteSlots ignored;
        size = m.child({m.cursor() + Vec2{16, 16}, m.region().max - Vec2{16, 0}},
                       [&](Ui& inner) { body(inner, ignored); }).size();
      });
      Response r = s.allocate({s.available_width(), size.y + 32}, Sense::Hover, "notes card");
      Painter p = s.painter();
      auto [small, large] = theme::shadows(theme::light());
      paint_shadow(p, r.rect, 8, large.color, large.offset, large.blur);
      paint_shadow(p, r.rect, 8, small.color, small.offset, small.blur);
      p.fill_rect(r.rect, e(2), 8);
      p.stroke_rect(r.rect, e(5), 8, 1);
      s.child(r.rect.shrink(16), [&](Ui& inner) { body(inner, out.notes); });
    });
  }
}

}  // namespace sk::ui::computers
