/*
 * Finds controls by where they are drawn relative to a computer's name, and judges each click or
 * key by what the window draws next. Choosing an entry and sending the clipboard both open the
 * card's menu first, wait for their entry and then press it. One entry, found enabled or disabled,
 * stands for the open menu throughout. Failures travel up as text for the caller to return, and an
 * empty string means success.
 */
#include "tests/e2e/journeys/cards.h"

#include <X11/keysym.h>

#include <cmath>

namespace sk::e2e {
namespace {

const char* const kSend = "Send the clipboard";

bool menu_open(const Drawn& d) { return shows(d, any_item(kSend, "menu item", Part::Any)); }

}  // namespace

Find on_card(std::string name, std::string text, std::string kind) {
  // Captures copies, since the returned function is called after the parameters are gone.
  return [=](const Drawn& d) -> std::optional<DrawnItem> {
    auto label = item(name, "label", Part::Side)(d);
    if (!label) return std::nullopt;
    std::optional<DrawnItem> best;
    for (const DrawnItem& it : d.items) {
      if (it.text != text || it.kind != kind || !in_part(d, it, Part::Side) || it.rect.x0 < label->rect.x1) continue;
      const float off = std::fabs(it.rect.cy() - label->rect.cy());
      // Centres up to 12 points apart count as one line, so 24 pixels at 2 pixels per point. Of
      // several matches the closest wins, and on a tie the first drawn.
      if (off > 12 * d.pixels_per_point) continue;
      if (!best || off < std::fabs(best->rect.cy() - label->rect.cy())) best = it;
    }
    return best;
  };
}

std::string open_card_menu(Person& p, const std::string& name) {
  // Without this check a menu already open would get another click on its dots.
  if (auto d = p.drawn(); d && menu_open(*d)) return {};
  return press(p, "the three dots on " + name + "'s card", on_card(name, "More", "menu button"), menu_open);
}

std::string choose_on_card(Person& p, const std::string& name, const std::string& entry,
                           const std::function<bool(const Drawn&)>& done, const std::string& kind) {
  if (auto why = open_card_menu(p, name); !why.empty()) return why;
  const Find chosen = item(entry, kind, Part::Any);
  if (!wait_for(p, chosen, kWait)) {
    std::string offered;
    if (auto d = p.drawn())
      for (const DrawnItem& it : d->items)
        if (it.kind == "menu item" || it.kind == "menu button")
          offered += (offered.empty() ? "" : ", ") + ("\"" + it.text + "\"");
    return "the menu of " + name + "'s card in " + p.name + "'s window offers no \"" + entry + "\" (it offers " +
           offered + ")";
  }
  return press(p, "\"" + entry + "\" in the menu of " + name + "'s card", chosen, done);
}

std::string close_menu(Person& p) {
  tap(*p.screen, XK_Escape);
  if (!wait_drawn(p, [](const Drawn& d) { return !menu_open(d); }, kWait))
    return "Escape left the menu of " + p.name + "'s window open";
  return {};
}

std::string send_clipboard(Person& p, const std::string& name) {
  if (auto why = open_card_menu(p, name); !why.empty()) return why;
  const Find send = item(kSend, "menu item", Part::Any);
  if (!wait_for(p, send, kWait)) {
    auto d = p.drawn();
    // The wait above needs an enabled entry; any_item also finds a disabled one, whose hover text
    // gives the reason.
    auto off = d ? any_item(kSend, "menu item", Part::Any)(*d) : std::nullopt;
    return "\"" + std::string(kSend) + "\" on " + name + "'s card in " + p.name + "'s window stays disabled" +
           (off && !off->hover.empty() ? ": \"" + off->hover + "\"" : "");
  }
  // Done once the menu is gone, which does not show that the clipboard arrived.
  return press(p, "\"" + std::string(kSend) + "\" on " + name + "'s card", send,
               [](const Drawn& d) { return !menu_open(d); });
}

}  // namespace sk::e2e
