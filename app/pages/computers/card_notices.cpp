// The boxed notices on a computer card, tested and drawn in a fixed order.

#include <fmt/format.h>

#include "app/pages/computers/computers.h"
#include "app/ui/texts.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "core/device/languages.h"

namespace sk::ui::computers {
namespace {
using theme::e;

Color with_alpha(Color c, std::uint8_t a) { return {c.r, c.g, c.b, a}; }

// One notice box spanning the card; the hover text, when given, belongs to the whole box.
void notice(Ui& ui, Color c, std::string_view title, const std::function<void(Ui&)>& body,
            std::string_view hover = {}) {
  ui.add_space(2);
  bool light = theme::light();
  auto content = [&](Ui& in) {
    in.set_min_width(in.available_width());
    in.style().item_spacing.y = 3;
    in.label(title, {.size = 11.5f, .family = Family::Semibold, .color = c, .wrap = true});
    if (body) body(in);
  };
  float w = ui.available_width();
  Vec2 size;
  ui.measure([&](Ui& m) { size = m.child({m.cursor() + Vec2{8, 5}, {m.cursor().x + w - 8, m.region().max.y}}, content).size(); });
  Response r = ui.allocate({w, size.y + 11}, Sense::Hover, title);
  Painter p = ui.painter();
  p.fill_rect(r.rect, with_alpha(c, light ? 18 : 22), 6);
  p.stroke_rect(r.rect, with_alpha(c, light ? 56 : 64), 6, 1);
  ui.child({r.rect.min + Vec2{8, 5}, r.rect.max - Vec2{8, 6}}, content);
  ui.hover_text(r, hover);
  ui.add_space(2);
}

void hint(Ui& ui, std::string_view text) { widgets::hint_text(ui, text); }
}  // namespace

void card_notices(Ui& ui, const CardInput& in, CardActions& out) {
  const Row& row = in.row;
  const Status& s = in.view.status;
  const std::string& name = row.name;
  Color amber = e(12);

  if (auto it = s.desk_peers.find(row.id); it != s.desk_peers.end()) {
    if (it->second == protocol::DeskKind::prompt) {
      notice(ui, amber, fmt::format("{} is asking for administrator rights", name), [](Ui& b) {
        hint(b, "A prompt for rights is in front there. Only a Skerrivale running as administrator on that PC can "
                "answer it from here.");
      });
    } else if (it->second == protocol::DeskKind::lock_screen) {
      notice(ui, amber, fmt::format("{} is locked", name), [](Ui& b) {
        hint(b, "Its lock screen is in front. Keys and clicks from here reach it, so you can sign in, and its own "
                "user is told you did.");
      });
    }
  }
  if (auto it = s.secure_input_peers.find(row.id); it != s.secure_input_peers.end()) {
    notice(ui, amber, fmt::format("Keys are held by {} on {}", it->second, name), [](Ui& b) {
      hint(b, "That app has the keyboard to itself over there -- a Mac app can ask for it, and a Windows app that "
              "runs as administrator has it whether it asked or not -- so nothing typed there reaches this computer "
              "until it lets go.");
    });
  }
  if (row.online) {
    const auto& own = in.view.engine.local.keyboard_languages;
    auto peer = in.view.engine.peers.find(row.id);
    if (peer != in.view.engine.peers.end() && !own.empty()) {
      if (auto tag = device::language_missing(own.front(), peer->second.keyboard_languages)) {
        notice(ui, amber, fmt::format("Has no {} keyboard layout", device::language_name(*tag)), [](Ui& b) {
          hint(b, "Keys cross as positions, and that computer's layout puts other letters on them. Add the layout "
                  "there, or type in one both have.");
        });
      }
    }
  }
  if (row.info && row.older) {
    std::function<void(Ui&)> body;
    if (row.online && row.info->updates_when_asked) {
      body = [&](Ui& b) {
        if (s.asked_to_update.count(row.id)) {
          b.label("Asked to look for an update", {.size = 11.5f, .color = e(9)});
          return;
        }
        Response r = widgets::button(b, "Ask it to update", true, false);
        b.hover_text(r, "Make it look for a newer Skerrivale now. It offers the update there, or installs it by "
                        "itself once nobody is using it.");
        if (r.clicked) out.ask_update = row.id;
      };
    }
    notice(ui, amber, fmt::format("Runs an older Skerrivale, {}", row.info->app_version), body);
  }
  if (const auto& skew = row.needs_update) {
    std::string title, hover;
    switch (update::compare_app_versions(*skew)) {
      case update::OlderSide::This:
        title = "Update Skerrivale here to connect";
        hover = "This computer is the older of the two, and Settings offers the newer version once it is out.";
        break;
      case update::OlderSide::Other:
        title = fmt::format("Update Skerrivale on {} to connect", name);
        hover = "It runs a version this one cannot talk to.";
        break;
      case update::OlderSide::Unknown:
        title = "Update Skerrivale on both to connect";
        hover = "These two run versions of Skerrivale that cannot talk to each other.";
        break;
    }
    std::string versions = skew->their_app ? fmt::format("Skerrivale {} there, {} here", *skew->their_app, skew->our_app)
                                           : fmt::format("another Skerrivale there, {} here", skew->our_app);
    notice(ui, amber, title, [&](Ui& b) { hint(b, capitalize_first(versions)); }, hover);
  }
  if (auto it = s.input_asks.find(row.id); it != s.input_asks.end() && it->second.refused)
    notice(ui, amber, capitalize_first(*it->second.refused), {});
  if (row.dropped_us) {
    notice(ui, amber, fmt::format("{} no longer trusts this computer", name), [](Ui& b) {
      hint(b, "It was reinstalled, or this computer was taken off its list while this one was off. Pair asks it to "
              "let this computer back in; Forget takes it off the list here.");
    });
  } else if (const auto& r = row.refusal) {
    std::string text = r->by_us ? fmt::format("this computer turned it away: {}", r->reason) : r->reason;
    notice(ui, e(13), capitalize_first(text), {});
  }
}

}  // namespace sk::ui::computers
