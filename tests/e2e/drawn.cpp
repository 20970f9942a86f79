/*
 * Turns the JSON a window writes about its drawing into a Drawn, and answers questions about it.
 * read_drawn gives a whole drawing or none, so a caller that polls can simply try again; the other
 * two functions work on its result alone.
 */
#include "tests/e2e/drawn.h"

#include "core/config/files/test_dir.h"
#include "core/json/codec.h"
#include "core/json/value.h"

namespace sk::e2e {
namespace {

// JSON numbers come as three kinds, such as 12.5, 12 and -3, and each is read as a float. A
// missing value stays apart from 0, which is a valid coordinate.
std::optional<float> number(const json::Value* v) {
  if (!v) return std::nullopt;
  if (auto* f = v->if_float()) return float(*f);
  if (auto* u = v->if_unsigned()) return float(*u);
  if (auto* s = v->if_signed()) return float(*s);
  return std::nullopt;
}

bool flag(const json::Value* v, bool otherwise) {
  auto* b = v ? v->if_bool() : nullptr;
  return b ? *b : otherwise;
}

}  // namespace

std::optional<Drawn> read_drawn(const std::string& path) {
  std::string text = sk::testing::read_text(path);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.empty()) return std::nullopt;
  auto tree = json::parse<json::Value>(text);
  if (!tree) return std::nullopt;
  const json::Value* window = tree->find("window");
  const json::Value* items = tree->find("items");
  auto x = number(window ? window->find("x") : nullptr), y = number(window ? window->find("y") : nullptr);
  auto ppp = number(window ? window->find("pixels_per_point") : nullptr);
  auto w = number(window ? window->find("width") : nullptr), h = number(window ? window->find("height") : nullptr);
  // Past this check window is not null, since x was read from it; the lookups of the backgrounds
  // below rely on that.
  if (!x || !y || !ppp || !w || !h || !items || !items->if_array()) return std::nullopt;
  Drawn d;
  d.pixels_per_point = *ppp;
  d.window = {*x, *y, *x + *w, *y + *h};
  d.line = std::move(text);
  if (const json::Value* bg = window->find("background"); bg && bg->if_string()) d.background = *bg->if_string();
  if (const json::Value* all = window->find("backgrounds"); all && all->if_array())
    for (const json::Value& bg : *all->if_array())
      if (bg.if_string()) d.backgrounds.push_back(*bg.if_string());
  for (const json::Value& it : *items->if_array()) {
    const json::Value* rect = it.find("rect");
    const auto* r = rect ? rect->if_array() : nullptr;
    const json::Value* t = it.find("text");
    const json::Value* k = it.find("kind");
    // One malformed item voids the whole drawing, so no caller acts on a list with an item left
    // out.
    if (!r || r->size() != 4 || !t || !t->if_string() || !k || !k->if_string()) return std::nullopt;
    float v[4];
    for (int i = 0; i < 4; ++i) {
      auto n = number(&(*r)[i]);
      if (!n) return std::nullopt;
      v[i] = *n;
    }
    DrawnItem item;
    item.text = *t->if_string();
    item.kind = *k->if_string();
    item.rect = {v[0], v[1], v[2], v[3]};
    // Only shifted by the window's corner, not scaled: with the window at 100,50, a rect of 10,20
    // to 110,50 lies at 110,70 to 210,100 on the display.
    item.screen = {v[0] + *x, v[1] + *y, v[2] + *x, v[3] + *y};
    item.enabled = flag(it.find("enabled"), true);
    item.selected = flag(it.find("selected"), false);
    if (const json::Value* hover = it.find("hover"); hover && hover->if_string()) item.hover = *hover->if_string();
    item.menu = flag(it.find("menu"), false);
    d.items.push_back(std::move(item));
  }
  return d;
}

std::string caption_of(const Drawn& d, const DrawnItem& it) {
  // The reach is 30 points in pixels, so 60 at a scale of 2. A label above must end within it; one
  // to the left may be 20 times as far off, 1200 pixels at that scale.
  const float near = 30 * d.pixels_per_point;
  const DrawnItem* left = nullptr;
  const DrawnItem* above = nullptr;
  for (const DrawnItem& l : d.items) {
    if (l.kind != "label" || l.text.empty()) continue;
    const bool on_line = l.rect.y0 < it.rect.y1 && l.rect.y1 > it.rect.y0;
    // The label ending furthest right is the nearest one; one pixel of overlap is let through.
    if (on_line && l.rect.x1 <= it.rect.x0 + 1 && (!left || l.rect.x1 > left->rect.x1)) left = &l;
    const bool over = l.rect.x0 < it.rect.x1 && l.rect.x1 > it.rect.x0;
    if (over && l.rect.y1 <= it.rect.y0 + 1 && it.rect.y0 - l.rect.y1 <= near && (!above || l.rect.y1 > above->rect.y1))
      above = &l;
  }
  // A label on the line wins over one above, unless it is too far left.
  if (left && it.rect.x0 - left->rect.x1 <= 20 * near) return left->text;
  return above ? above->text : std::string();
}

std::string drawn_text(const Drawn& d) {
  std::string out;
  for (const DrawnItem& it : d.items) {
    if (it.kind == "separator") continue;
    out += "  " + it.kind + " '" + it.text.substr(0, 80) + "' at " + std::to_string(int(it.rect.x0)) + "," +
           std::to_string(int(it.rect.y0)) + (it.enabled ? "" : " (disabled)") + "\n";
  }
  return out;
}

}  // namespace sk::e2e
