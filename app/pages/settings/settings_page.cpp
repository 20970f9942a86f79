#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "app/pages/settings/settings.h"
#include "app/pages/settings/settings_sections.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "core/config/rules.h"

namespace sk::autostart {

Result<void> FakeLoginList::set_autostart(bool on) {
  calls.push_back(on);
  if (fail) return Error(*fail);
  return {};
}

}  // namespace sk::autostart

namespace sk::ui {

using theme::e;

namespace settings {

void send_settings_edit(core::CoreHandle& core, const std::function<void(Config&)>& edit) {
  std::shared_ptr<const View> current = core::latest_view(core);
  if (!current) return;
  Config base = clone_config(current->config);
  Config config = clone_config(base);
  edit(config);
  std::shared_ptr<const View> replaced;
  {
    // Read and replaced in one hold: a View the reader installs meanwhile is
    // built on, never put back by an older one.
    std::lock_guard lock(core.view_mu);
    View shown = clone_view(core.view ? *core.view : *current);
    shown.config = clone_config(config);
    replaced = std::exchange(core.view, std::make_shared<const View>(std::move(shown)));
  }
  core.refresh_wanted = true;
  core::send_request(core, ipc::req::SetConfig{ipc::ConfigBox(std::move(base)), ipc::ConfigBox(std::move(config))});
}

}  // namespace settings

void settings_card(Ui& ui, const std::function<void(Ui&)>& body, std::optional<float>* remembered) {
  // The body sits inside the margin and the border.
  constexpr float kInset = 16 + 1;
  constexpr float kRadius = 8;
  float w = ui.available_width();
  // The body's height from the frame before saves laying it out twice; a change
  // shows in the next frame, which is asked for.
  std::optional<float> known = remembered && !ui.measuring() ? *remembered : std::nullopt;
  float content = 0;
  if (known) {
    content = *known;
  } else {
    ui.measure([&](Ui& m) {
      content = m.child({m.cursor() + Vec2{kInset, kInset}, {m.cursor().x + w - kInset, m.region().max.y}},
                        [&](Ui& c) {
                          c.set_min_width(c.region().width());
                          body(c);
                        })
                    .height();
    });
  }
  Response r = ui.allocate({w, content + 2 * kInset}, Sense::Hover, "settings card");
  if (ui.measuring()) return;
  Painter p = ui.painter();
  auto [small, large] = theme::shadows(theme::light());
  (void)large;
  paint_shadow(p, r.rect, kRadius, small.color, small.offset, small.blur);
  p.fill_rect(r.rect, e(2), kRadius);
  p.stroke_rect(r.rect.shrink(0.5f), e(5), kRadius, 1);
  Rect used = ui.child({r.rect.min + Vec2{kInset, kInset}, {r.rect.max.x - kInset, ui.region().max.y}}, [&](Ui& c) {
    c.set_min_width(c.region().width());
    body(c);
  });
  if (remembered) {
    if (used.height() != content) ui.context().request_repaint();
    *remembered = used.height();
  }
}

namespace {

// Section titles are shown in capitals; the written title stays the identity.
std::string upper_ascii(std::string_view t) {
  std::string s(t);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

void titled_card(Ui& ui, SettingsState& st, std::string_view title, const std::function<void(Ui&)>& body) {
  ui.horizontal([&](Ui& row) {
    row.add_space(2);
    widgets::caption_text(row, upper_ascii(title));
  });
  settings_section_card(ui, body, &st.sections[std::string(title)].card_content);
}

}  // namespace

void settings_section_header(Ui& ui, std::string_view title, Rect& arrow) {
  ui.add_space(2);
  widgets::caption_text(ui, upper_ascii(title));
  ui.add_space(2);
  arrow = ui.allocate({10, 10}, Sense::Hover, "section arrow/" + std::string(title)).rect;
}

void settings_section_card(Ui& ui, const std::function<void(Ui&)>& body, std::optional<float>* remembered) {
  ui.add_space(4);
  settings_card(ui, body, remembered);
}

bool collapsible_section(Ui& ui, SettingsState& st, std::string_view title, const std::function<void(Ui&)>& body) {
  SectionMemory& mem = st.sections[std::string(title)];
  std::string id_text = "collapsible_section/" + std::string(title);
  const float w = ui.available_width();
  Rect arrow;
  Rect row = ui.horizontal([&](Ui& r) { settings_section_header(r, title, arrow); });
  // The header row is one click target, laid over its pieces after them, so a
  // press on the arrow's square opens the section as a press on the title does.
  Response head = ui.interact({row.min, {row.min.x + w, row.max.y}}, ui.make_id(id_text), Sense::Click, true);
  if (head.clicked) {
    mem.open = !mem.open;
  }
  float openness = ui.measuring() ? (mem.open ? 1.f : 0.f) : ui.context().animate_bool(head.id, mem.open);
  if (!ui.measuring()) {
    Painter p = ui.painter();
    bool lit = head.hovered || head.focused;
    Color c = theme::light() ? (lit ? Color{90, 99, 115, 255} : Color{111, 120, 137, 255})
                             : (lit ? Color{150, 158, 173, 255} : Color{122, 131, 149, 255});
    widgets::collapse_arrow(p, arrow, openness, c);
    ui.record({ItemKind::Button, head.id, std::string(title), 10.5f, Family::Semibold, e(9), head.rect, true,
               mem.open, {}, 0});
  }
  if (openness <= 0) return mem.open;
  if (openness >= 1 || !mem.body_height) {
    float before = ui.cursor().y + 4;
    settings_section_card(ui, body, &mem.card_content);
    if (openness >= 1 && !ui.measuring()) mem.body_height = ui.cursor().y - before;
    return mem.open;
  }
  // Opening or closing: the card, clipped to its share of the remembered height.
  ui.add_space(4);
  float shown = std::floor(*mem.body_height * openness);
  Response clip = ui.allocate({ui.available_width(), shown}, Sense::Hover, id_text + "/clip");
  if (ui.measuring()) return mem.open;
  ui.context().backend().push_clip(clip.rect, ui.layer());
  ui.child({clip.rect.min, {clip.rect.max.x, clip.rect.min.y + *mem.body_height}},
           [&](Ui& c) { settings_card(c, body, &mem.card_content); });
  ui.context().backend().pop_clip(ui.layer());
  return mem.open;
}

void settings_page(Ui& ui, core::CoreHandle& core, SettingsState& st, SettingsServices& services,
                   std::uint64_t now_ms) {
  Vec2 avail = ui.available();
  float w = std::min(avail.x, 660.f);
  float left = std::floor((avail.x - w) / 2);
  Rect col = Rect::from_size(ui.cursor() + Vec2{left, 0}, {w, avail.y});
  std::shared_ptr<const View> view = core::latest_view(core);
  if (!view) return;
  Config copy = clone_config(view->config);
  SettingsFrame f{core, view, copy, st, services, now_ms, ui.context().time()};
  Rect used = ui.child(col, [&](Ui& c) { settings_window(c, f); });
  ui.set_min_width(avail.x);
  ui.add_space(used.height());
}

void settings_window(Ui& ui, SettingsFrame& f) {
  const Config& c = f.config;
  SettingsState& st = f.st;
  ui.add_space(16);
  titled_card(ui, st, "This computer", [&](Ui& b) { sections::this_computer(b, f); });
  Account account = clone_account(core::latest_view(f.core)->account);
  ui.add_space(16);
  titled_card(ui, st, "Account", [&](Ui& b) { sections::account(b, f, account); });

  std::vector<std::string> blocked = core::latest_view(f.core)->blocked;
  auto section = [&](std::string_view title, const std::function<void(Ui&)>& body) {
    ui.add_space(16);
    return collapsible_section(ui, st, title, body);
  };
  if (!blocked.empty()) section("Blocked computers", [&](Ui& b) { sections::blocked(b, f, blocked); });
  std::vector<ForgottenComputer> forgotten = config::forgotten_computers(f.view->config);
  if (!forgotten.empty()) section("Forgotten computers", [&](Ui& b) { sections::forgotten(b, f, forgotten); });
  section("Adding a computer", [&](Ui& b) { sections::adding(b, f.view->account); });
  section("Keyboard", [&](Ui& b) { sections::keyboard(b, f); });
  section("Pointer", [&](Ui& b) { sections::pointer(b, f); });
  bool hotkeys_open = section("Hotkeys", [&](Ui& b) { sections::hotkeys(b, f); });
  if (!hotkeys_open && !ui.measuring()) sections::hotkeys_closed(f);
  section("Clipboard", [&](Ui& b) { sections::clipboard(b, f); });
  // A scroll request brings the header itself to the top, below the gap before it.
  auto scroll_if = [&](bool& wanted) {
    if (!wanted || ui.measuring()) return;
    wanted = false;
    ui.scroll_here();
  };
  ui.add_space(16);
  scroll_if(st.scroll_to_clipboard_history);
  collapsible_section(ui, st, "Clipboard history", [&](Ui& b) { sections::clipboard_history(b, f); });
  section("Connection history", [&](Ui& b) { sections::connection_history(b, f); });
  section("Screen sharing", [&](Ui& b) { sections::screen_sharing(b, f); });
  std::shared_ptr<const View> now = core::latest_view(f.core);
  if (std::holds_alternative<capture::Ready>(now->status.screen_decode))
    section("Screens from other computers", [&](Ui& b) { sections::screens_from_others(b, f); });
  section("Network", [&](Ui& b) { sections::network(b, f); });
  if (labs_visible(c)) {
    section("Internet connection", [&](Ui& b) { sections::internet(b, f); });
    section("Port forwards", [&](Ui& b) { sections::port_forwards(b, f); });
  }
  now = core::latest_view(f.core);
  if (!std::holds_alternative<update::state::Current>(now->status.update)) {
    ui.add_space(16);
    scroll_if(st.scroll_to_update);
    collapsible_section(ui, st, "Update", [&](Ui& b) { sections::update(b, f); });
  }
  section("Application", [&](Ui& b) { sections::application(b, f); });
  section("Labs", [&](Ui& b) { sections::labs(b, f); });
  section("Help", [&](Ui& b) { sections::help(b, f); });
  ui.add_space(12);
}

}  // namespace sk::ui
