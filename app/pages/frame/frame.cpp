#include "app/pages/frame/frame.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <fmt/format.h>

#include "app/pages/computers/entry_lines.h"
#include "app/pages/frame/notice_strip.h"
#include "app/pages/watch/screen_window.h"
#include "app/ui/texts.h"
#include "app/ui/theme.h"
#include "app/pages/view_texts.h"
#include "app/ui/widgets.h"
#include "app/window/tray/view_menu.h"
#include "core/base/number.h"
#include "core/base/text.h"
#include "core/base/version.h"

namespace sk::ui {

namespace {
using theme::e;

constexpr float kSideMin = 228, kSideMax = 400;

// The side panel's right edge, a few points either side of its line, drags its width.
void side_resize(Ui& ui, MainState& st, float left, float top, float bottom) {
  const Input& in = ui.context().input();
  const float edge = left + st.side_width;
  const Rect grip{{edge - 3, top}, {edge + 4, bottom}};
  const bool over = in.pointer && grip.contains(*in.pointer);
  if (in.primary_pressed && over) st.side_drag = std::pair{in.pointer->x, st.side_width};
  if (st.side_drag && in.pointer)
    st.side_width = std::clamp(st.side_drag->second + in.pointer->x - st.side_drag->first, kSideMin, kSideMax);
  if (st.side_drag && !in.primary_down) st.side_drag.reset();
  if (over || st.side_drag) ui.set_cursor(CursorShape::ResizeEW);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

bool back_to_screen(const MainState& st) { return st.watched && !st.watch_window; }
Page back_target(const MainState& st) { return back_to_screen(st) ? Page::WatchedScreen : Page::LayoutMap; }
std::string back_text(const MainState& st) { return back_to_screen(st) ? "Back to the screen" : "Back to the layout"; }

// An icon-and-text button of the navigation bar; recorded under its text.
Response nav_button(Ui& ui, std::string_view icon, const std::string& text, bool selected) {
  Backend& b = ui.context().backend();
  Vec2 is = b.measure_text(icon, 15, Family::Proportional, 0);
  Vec2 ts = b.measure_text(text, 13, Family::Proportional, 0);
  Vec2 size{is.x + 5 + ts.x + 16, std::max({is.y, ts.y, ui.style().interact_height})};
  Response r = ui.allocate(size, Sense::Click, text, true);
  if (ui.measuring()) return r;
  Painter p = ui.painter();
  if (selected) {
    p.fill_rect(r.rect, e(4), 6);
    p.stroke_rect(r.rect, e(6), 6, 1);
  } else if (r.hovered) {
    p.fill_rect(r.rect, e(3), 6);
  }
  float cy = r.rect.center().y;
  p.text({r.rect.min.x + 8, cy - is.y / 2}, icon, 15, Family::Proportional, selected ? e(7) : e(8));
  p.text({r.rect.min.x + 8 + is.x + 5, cy - ts.y / 2}, text, 13, Family::Proportional, e(7));
  ui.record({ItemKind::Button, r.id, text, 13, Family::Proportional, e(7), r.rect, true, selected, {}, 0});
  return r;
}

std::pair<std::string, Color> routing_pill(const View& v) {
  const auto& r = *v.status.routing;
  std::string name = peer_name(v, r.via);
  sharing::RouteState state = sharing::routing_state(r, v);
  if (std::holds_alternative<sharing::route::Error>(state))
    return {fmt::format("Internet through {} is not working", name), e(13)};
  if (std::holds_alternative<sharing::route::NotConnected>(state))
    return {fmt::format("Internet through {}, which is not connected", name), e(12)};
  if (std::holds_alternative<sharing::route::NotSharing>(state))
    return {fmt::format("{} has stopped sharing its connection", name), e(12)};
  return {fmt::format("Internet through {}", name), e(14)};
}

void banner(Ui& ui, const std::string& title, Color accent, const std::function<void(Ui&)>& body) {
  notices::notice_frame(ui, accent, title, [&](Ui& in) {
    notices::notice_skeleton(in, title, accent);
    body(in);
  });
}

void error_body(Ui& ui, const std::string& text) { ui.label(text, {.size = 11.5f, .color = e(8), .wrap = true}); }
}  // namespace

Page page_from_env(const char* value) {
  if (!value || !text::is_valid_utf8(value)) return Page::LayoutMap;
  std::string_view v(value);
  if (v == "input" || v == "settings") return Page::Settings;
  if (v == "map") return Page::NetworkMap;
  if (v == "connections") return Page::Connections;
  return Page::LayoutMap;
}

std::optional<float> scroll_from_env(const char* value) {
  if (!value || !text::is_valid_utf8(value)) return std::nullopt;
  std::optional<double> v = parse_double(value);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  // Far past any page, the end of it still.
  return static_cast<float>(std::clamp(*v, -double(FLT_MAX), double(FLT_MAX)));
}

std::string version_mismatch_text(const LinkProblem& p) {
  switch (p.kind) {
    case LinkProblem::Kind::Stopped:
      return "The Skerrivale this window was showing has stopped, so what is here is how it last was. Start "
             "Skerrivale again.";
    case LinkProblem::Kind::OtherVersion:
      return fmt::format("Skerrivale {} is running in the background and this window is {}, so it cannot show it. "
                         "Quit Skerrivale and start it again.",
                         p.theirs, kAppVersion);
    case LinkProblem::Kind::OtherBuild:
      return fmt::format("This window and the Skerrivale running in the background are different builds of {}, so "
                         "it cannot show it. Quit Skerrivale and start it again.",
                         kAppVersion);
    case LinkProblem::Kind::Older:
      return "The Skerrivale running in the background is older than this window, so it cannot show it. Quit "
             "Skerrivale and start it again.";
    case LinkProblem::Kind::None: break;
  }
  return {};
}

std::vector<std::pair<std::string, Color>> status_pills(const View& v, std::uint64_t now_ms) {
  std::vector<std::pair<std::string, Color>> out;
  const Status& s = v.status;
  if (auto line = tray::tray_status_text(v)) out.push_back(*line);
  if (s.clipboard) out.emplace_back(*s.clipboard, e(8));
  if (s.clipboard_paused_until && v.config.share_clipboard && *s.clipboard_paused_until > now_ms)
    out.emplace_back(fmt::format("Clipboard paused until {}", format_date_time(*s.clipboard_paused_until)), e(12));
  if (s.unsaved) out.emplace_back(s.unsaved->line, e(12));
  if (!s.mirroring.empty()) {
    std::vector<std::string> names;
    for (const auto& m : s.mirroring) {
      auto it = v.engine.peers.find(std::get<0>(m));
      std::string n = it == v.engine.peers.end() ? "a device" : it->second.name;
      if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    }
    out.emplace_back(fmt::format("Screen shared with {}{}{}", join(names, ", "),
                                 s.mirroring_relayed.empty() ? "" : " \u00B7 through the meeting point",
                                 s.curtain.empty() ? "" : " \u00B7 blacked out here"),
                     e(14));
  } else if (!s.curtain.empty()) {
    out.emplace_back(fmt::format("Screens blacked out for {}", join(s.curtain, ", ")), e(14));
  }
  if (s.rung_by) out.emplace_back(fmt::format("{} is looking for this computer", *s.rung_by), e(14));
  if (s.secure_input_here) out.emplace_back(fmt::format("Keyboard held by {}", *s.secure_input_here), e(12));
  if (s.desk_note) out.emplace_back(*s.desk_note, e(12));
  if (s.routing) out.push_back(routing_pill(v));
  if (!s.routing_for.empty()) {
    std::vector<std::string> names;
    for (const auto& [id, _] : s.routing_for) names.push_back(peer_name(v, id));
    out.emplace_back(fmt::format("{} using this internet connection", join(names, ", ")), e(14));
  }
  return out;
}

void status_strip(Ui& ui, MainState& st, const View& v, Wishes& out, std::uint64_t now_ms) {
  Rect row{ui.cursor(), {ui.region().max.x, ui.cursor().y + std::max(ui.style().interact_height, 24.f)}};
  // The row's own space first, so the pills and buttons drawn on it get the pointer.
  ui.allocate({row.width(), row.height()}, Sense::Hover, "status strip");
  // The navigation bar first, from the right end, so the pills know where to stop.
  Vec2 nav = ui.measure([&](Ui& m) {
    Wishes ignored;
    MainState copy = st;
    m.horizontal([&](Ui& r) { draw_navigation(r, copy, v, ignored); });
  });
  float nav_left = row.max.x - nav.x;
  ui.child({{row.min.x, row.min.y}, {nav_left - 8, row.max.y}}, [&](Ui& left) {
    left.horizontal([&](Ui& r) {
      const Status& s = v.status;
      for (const auto& [text_, colour_] : status_pills(v, now_ms)) {
        // Plain references: clang 14 cannot capture a structured binding.
        auto& text = text_;
        auto& colour = colour_;
        bool clip = (s.clipboard && text == *s.clipboard) || text.rfind("Clipboard paused until ", 0) == 0;
        bool unsaved = s.unsaved && text == s.unsaved->line;
        float h = ui.context().backend().measure_text(text, 11.5f, Family::Proportional, 0).y + 4;
        r.child(Rect::from_size({r.cursor().x + (r.cursor().x > row.min.x ? 6 : 0), row.min.y + (row.height() - h) / 2},
                                {1e5f, h}),
                [&](Ui& c) {
                  Response p = widgets::status_chip(c, text, colour, clip || unsaved);
                  if (clip) c.hover_text(p, text.rfind("Clipboard paused", 0) == 0
                                                ? "Nothing is sent from here or taken here until then"
                                                : "Clipboard history");
                  if (unsaved) c.hover_text(p, "Show them");
                  if (p.clicked && clip) {
                    st.page = Page::Settings;
                    st.scroll_to_clipboard = true;
                  }
                  if (p.clicked && unsaved) out.show_unsaved = s.unsaved->dir;
                  r.add_space(p.rect.width() + 6);
                },
                false);
      }
    });
  });
  ui.child({{nav_left, row.min.y + (row.height() - nav.y) / 2}, {row.max.x, row.max.y}},
           [&](Ui& n) { n.horizontal([&](Ui& r) { draw_navigation(r, st, v, out); }); });
}

void draw_navigation(Ui& ui, MainState& st, const View& v, Wishes& out) {
  // Drawn left to right here; the bar reads from its right end: settings,
  // network map, the sharing switch, its word.
  bool enabled = out.enabled.value_or(v.config.enabled);
  bool on_settings = st.page == Page::Settings || st.page == Page::Connections;
  bool on_map = st.page == Page::NetworkMap;
  std::string settings_text = on_settings ? back_text(st) : "Settings";
  std::string map_text = on_map ? back_text(st) : "Network map";
  Backend& b = ui.context().backend();
  float label_w = std::max(b.measure_text("Sharing", 11.5f, Family::Proportional, 0).x,
                           b.measure_text("Paused", 11.5f, Family::Proportional, 0).x);
  Vec2 word_at = ui.cursor();
  ui.add_space(label_w + 3);
  Response sw = widgets::toggle(ui, enabled, "Sharing");
  if (sw.changed) out.enabled = enabled;
  ui.add_space(6);
  Vec2 map_at = ui.cursor();
  Vec2 map_size = ui.measure([&](Ui& m) { nav_button(m, "\u2316", map_text, on_map); });
  ui.add_space(map_size.x + 2);
  Response settings = nav_button(ui, "\u2699", settings_text, on_settings);
  bool settings_clicked = settings.clicked;
  if (settings_clicked) {
    st.page = on_settings ? back_target(st) : Page::Settings;
    on_map = false;
    map_text = "Network map";
  }
  ui.child(Rect::from_size(map_at, map_size), [&](Ui& m) {
    Response r = nav_button(m, "\u2316", map_text, on_map);
    if (r.clicked && !settings_clicked) st.page = on_map ? back_target(st) : Page::NetworkMap;
  });
  float word_h = b.measure_text("Sharing", 11.5f, Family::Proportional, 0).y;
  ui.child(Rect::from_size({word_at.x, sw.rect.center().y - word_h / 2}, {label_w, word_h}), [&](Ui& w) {
    w.label(enabled ? "Sharing" : "Paused", {.size = 11.5f, .color = enabled ? e(7) : e(8)});
  });
}

void side_panel(Ui& ui, MainState& st, const View& v, Wishes& out) {
  const Status& s = v.status;
  if (st.link.kind != LinkProblem::Kind::None) {
    banner(ui,
           st.link.kind == LinkProblem::Kind::Stopped ? "Skerrivale is not running"
                                                      : "This window cannot show Skerrivale",
           e(13), [&](Ui& b) { error_body(b, version_mismatch_text(st.link)); });
  }
  auto pairing = [&](Ui& strip) {
    // Computers that asked by themselves; those a trusted computer vouched for are listed apart.
    for (const auto& [id_, req_] : s.pair_requests) {
      // Plain references: clang 14 cannot capture a structured binding.
      auto& id = id_;
      auto& req = req_;
      const Asker& asker = req.first;
      if (asker.introduced_by) continue;
      banner(strip, notices::pairing_title(id, asker), e(10),
             [&](Ui& b) { notices::pairing_prompt_body(b, asker, id, v, out.answer); });
    }
    std::size_t vouched = std::count_if(s.pair_requests.begin(), s.pair_requests.end(),
                                        [](const auto& kv) { return kv.second.first.introduced_by.has_value(); });
    if (vouched)
      banner(strip, notices::vouched_title(vouched), e(10),
             [&](Ui& b) { notices::vouched_prompt(b, v, out.answer, wall_ms()); });
  };
  auto nudge = [&](Ui& strip) {
    if (const auto& n = v.engine.nudge)
      banner(strip, notices::nudge_title(*n), e(10), [&](Ui& b) { notices::nudge_body(b, *n, e(10), out.nudge); });
  };
  notices::draw_notices(ui, v, st.declined_cables, out.strip, pairing, nudge);
  ui.add_space(4);
  keep_forget_target(st.forget_target, v);
  // A chosen computer that was forgotten since is let go before the list is drawn.
  if (st.chosen && std::none_of(v.rows.begin(), v.rows.end(), [&](const Row& r) {
        return r.id == *st.chosen && r.trust.has_value();
      }))
    st.chosen.reset();
  computers::PageInput in{v, st.forget_target};
  in.selected = st.chosen;
  in.placed = sorted_entries(v);
  in.visible = st.side_visible;
  in.send_files_errors = &st.send_files_errors;
  // The screen a view shows now: on the watched page, or in a window of its own.
  if (st.watched && (st.page == Page::WatchedScreen || st.watch_window))
    in.watched = std::pair{*st.watched, st.watched_monitor < 0 ? kNewScreen : std::uint32_t(st.watched_monitor)};
  in.setup_open = st.welcome.has_value();
  in.can_watch_here = std::holds_alternative<capture::Ready>(s.screen_decode);
  in.now_ms = wall_ms();
  computers::PageOutput page;
  computers::computers_list(ui, in, st.notes, st.note_icon_bytes, page);
  if (page.selection) {
    st.chosen = *page.selection;
    // The card points at its computer on the layout map: chosen there too, and brought into view.
    st.layout_map.selected = *page.selection;
    st.layout_map.reveal = *page.selection;
  }
  if (!ui.measuring()) st.card_rects = std::move(page.card_rects);
  for (auto& r : computers::apply_note_slots(page.notes, st.notes)) out.notes.push_back(std::move(r));
  if (page.show_setup) show_setup_again(st, v);
  CardActions& actions = page.cards;
  apply_card_actions(actions, st.forget_target, out.cards);
}

void first_start_pages(Ui& ui, Welcome& w, const View& v, const WelcomeFacts& facts, SetupSlots& slots,
                       bool& done) {
  float width = std::min(540.f, ui.available_width());
  float left = std::floor((ui.available_width() - width) / 2);
  ui.child({{ui.cursor().x + left, ui.cursor().y}, {ui.cursor().x + left + width, ui.region().max.y}}, [&](Ui& col) {
    int att = w.attention ? 1 : 0;
    int total = 2 + att;
    int current = w.step == 0 ? 1 : w.step == 1 ? 1 + att : 2 + att;
    col.add_space(20);
    col.add_space(2);
    widgets::caption_text(col, fmt::format("Setting up \u00B7 step {} of {}", current, total));
    col.add_space(4);
    // The card: margins 20, radius 8, the theme's card colours and shadows.
    constexpr float kMargin = 20;
    WizardContext ctx{w, v, facts, slots};
    auto body = [&](Ui& card) { add_computer_wizard(card, ctx); };
    float inner_h = 0;
    col.measure([&](Ui& m) {
      inner_h = m.child({m.cursor() + Vec2{kMargin, kMargin}, m.region().max - Vec2{kMargin, 0}}, body).height();
    });
    Response card = col.allocate({col.available_width(), inner_h + 2 * kMargin}, Sense::Hover, "setup card");
    if (!col.measuring()) {
      Painter p = col.painter();
      auto [small, large] = theme::shadows(theme::light());
      paint_shadow(p, card.rect, 8, large.color, large.offset, large.blur);
      paint_shadow(p, card.rect, 8, small.color, small.offset, small.blur);
      p.fill_rect(card.rect, e(2), 8);
      p.stroke_rect(card.rect, e(5), 8, 1);
    }
    col.child(card.rect.shrink(kMargin), body);
    col.add_space(12);
    WizardFlags flags;
    bool skip = false, next = false, back = false;
    flags.is_last = w.step == 2;
    flags.forward_enabled = w.step == 0 ? facts.input_permission != 1 : w.step == 1 ? facts.neighbour.has_value() : true;
    flags.show_back = w.step == 2 || (w.step == 1 && w.attention);
    flags.forward_clicked = &next;
    flags.back_clicked = &back;
    bool skip_shown = w.step != 2 || !w.name;
    notices::button_row(
        col, [&](Ui& row) { skip_setup_button(row, skip_shown, skip); },
        [&](Ui& row) { wizard_buttons(row, flags); });
    col.add_space(20);
    if (skip) {
      done = true;
    } else if (next) {
      if (w.step == 2) done = true;
      else ++w.step;
    } else if (back) {
      if (w.step == 2) w.step = 1;
      else if (w.step == 1 && w.attention) w.step = 0;
      w.name.reset();
    }
  });
}

void show_setup_again(MainState& st, const View& v) {
  const char* env = std::getenv("SKERRIVALE_WELCOME");
  st.welcome = welcome_requested(welcome_facts(v, env), env);
  st.page = Page::LayoutMap;
}

void central_panel(Ui& ui, MainState& st, const View& v, Wishes& out) {
  switch (st.page) {
    case Page::Settings:
      if (st.settings_page) ui.scroll_area("settings", ui.available().y, st.settings_page, st.settings_scroll);
      else ui.label("Settings", widgets::semibold_text(17));
      break;
    case Page::WatchedScreen: {
      if (st.watched_page) {
        st.watched_page(ui);
        break;
      }
      bool gone = st.link.kind != LinkProblem::Kind::None;
      watch::NoPicture what = st.watched ? watch::no_picture(v, gone, *st.watched, st.watched_monitor)
                              : gone     ? watch::NoPicture{watch::NoPicture::Kind::CoreGone, {}}
                                         : watch::NoPicture{};
      std::string title =
          st.link.kind == LinkProblem::Kind::Stopped ? "Skerrivale is not running" : "This window cannot show Skerrivale";
      watch::no_picture_notice(ui, what, title, version_mismatch_text(st.link), out.watch_again);
      break;
    }
    case Page::NetworkMap: {
      int tab = map::draw_network_map(st.network_map, ui, v, out.map.requests, wall_ms());
      if (tab == 0) out.map.tab = 0;
      break;
    }
    case Page::Connections:
      if (st.connections_page) ui.scroll_area("connections", ui.available().y, st.connections_page);
      else ui.label("Connections", widgets::semibold_text(17));
      break;
    case Page::LayoutMap:
    default:
      if (st.welcome) {
        WelcomeFacts facts = welcome_facts(v, std::getenv("SKERRIVALE_WELCOME"));
        Welcome& w = *st.welcome;
        if (w.step == 0) {
          if (facts.attention()) w.attention = true;
          else if (!w.attention) w.step = 1;
        }
        if (w.step == 1 && facts.neighbour && !w.placed) w.step = 2;
        w.placed = facts.neighbour.has_value();
        if (w.step == 2 && !w.name) {
          if (facts.pointer_on) w.name = facts.pointer_on;
        }
        bool done = false;
        first_start_pages(ui, w, v, facts, out.setup, done);
        if (done) {
          st.welcome.reset();
          if (!v.config.welcome_done) out.welcome_done = true;
        }
      } else {
        editor::draw_layout_map(out.map, st.layout_map, ui, v, st.pointer ? st.pointer : v.cursor, true, wall_ms());
      }
      break;
  }
}

void draw_main(Ui& ui, MainState& st, const View& v, Wishes& out, std::uint64_t now_ms) {
  Rect all = ui.region();
  Painter p = ui.painter();
  // The window is cleared to this page's fill, the panel fill, before it is drawn.
  // Top bar: margins 14, 12, 9, 9.
  float top = all.min.y;
  if (!st.bare) {
    float bar_h = std::max(20.f, ui.style().interact_height) + 18;
    Rect bar{all.min, {all.max.x, all.min.y + bar_h}};
    ui.child({bar.min + Vec2{14, 9}, bar.max - Vec2{12, 9}}, [&](Ui& b) { status_strip(b, st, v, out, now_ms); });
    p.fill_rect({{all.min.x, bar.max.y}, {all.max.x, bar.max.y + 1}}, e(5));
    top = bar.max.y + 1;
  }
  // Side panel: 300 wide at first, margins 12, 12, 11, 10.
  float left = all.min.x;
  bool full = st.fullscreen && st.page == Page::WatchedScreen;
  if (!full) {
    if (!ui.measuring()) side_resize(ui, st, all.min.x, top, all.max.y);
    Rect side{{all.min.x, top}, {all.min.x + st.side_width, all.max.y}};
    ui.child({side.min + Vec2{12, 11}, side.max - Vec2{12, 10}}, [&](Ui& s) {
      st.side_visible = Rect::from_size(s.cursor(), s.available());
      s.scroll_area("side", s.available().y, [&](Ui& in) { side_panel(in, st, v, out); });
    });
    p.fill_rect({{side.max.x, side.min.y}, {side.max.x + 1, side.max.y}}, e(5));
    left = side.max.x + 1;
  }
  // Central page: margin 12, 4 full screen, none bare.
  float m = st.bare && full ? 0 : full ? 4 : 12;
  Rect centre{{left, top}, all.max};
  ui.child({centre.min + Vec2{m, m}, centre.max - Vec2{m, m}}, [&](Ui& c) { central_panel(c, st, v, out); });
}

}  // namespace sk::ui
