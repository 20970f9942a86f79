/*
 * Stands in for a real display: drawing calls become entries in lists, and scripted input drives
 * the next frame. A test runs a frame, looks an item up by its text in that frame's results, and
 * queues a click, typing or a pointer move against it. The effect shows only after another frame
 * has run, so a first frame must come before anything can be found.
 */
#include "app/ui/recording.h"

#include <algorithm>
#include <cmath>

#include "core/base/text.h"

namespace sk::ui {

// Wraps by character, not by word. At size 10 in a proportional face each character is 5 wide, so
// "abc" with a wrap width of 12 breaks before "c" and measures 10 by 25.
Vec2 RecordingBackend::measure_text(std::string_view t, float size, Family family, float wrap_width) {
  if (t.empty()) return {0, size * 1.25f};
  float width = 0, widest = 0;
  int lines = 1;
  float per = size * (family == Family::Monospace ? 0.6f : 0.5f);
  for (char32_t c : text::Scalars(t)) {
    if (c == U'\n') {
      widest = std::max(widest, width);
      width = 0;
      ++lines;
      continue;
    }
    // The check for a width above zero lets a character wider than the limit still take a line,
    // instead of leaving an empty line before it.
    if (wrap_width > 0 && width + per > wrap_width && width > 0) {
      widest = std::max(widest, width);
      width = 0;
      ++lines;
    }
    width += per;
  }
  widest = std::max(widest, width);
  return {widest, lines * size * 1.25f};
}

void RecordingBackend::fill_rect(Rect r, Color c, float radius, int layer) {
  shapes.push_back({Shape::FillRect, r, radius, 0, c, {}, {}, layer});
}
void RecordingBackend::stroke_rect(Rect r, Color c, float radius, float width, int layer) {
  shapes.push_back({Shape::StrokeRect, r, radius, width, c, {}, {}, layer});
}
void RecordingBackend::fill_circle(Vec2 p, float radius, Color c, int layer) {
  shapes.push_back({Shape::FillCircle, {p - Vec2{radius, radius}, p + Vec2{radius, radius}}, radius, 0, c, {}, {}, layer});
}
void RecordingBackend::stroke_circle(Vec2 p, float radius, Color c, float width, int layer) {
  shapes.push_back(
      {Shape::StrokeCircle, {p - Vec2{radius, radius}, p + Vec2{radius, radius}}, radius, width, c, {}, {}, layer});
}
void RecordingBackend::polyline(const std::vector<Vec2>& pts, Color c, float width, bool closed, int layer) {
  // A line has no text of its own, so the text slot carries whether it was closed; the rectangle
  // stays empty.
  shapes.push_back({Shape::Line, {}, 0, width, c, pts, closed ? "closed" : "", layer});
}
void RecordingBackend::fill_convex(const std::vector<Vec2>& pts, Color c, int layer) {
  shapes.push_back({Shape::Convex, {}, 0, 0, c, pts, {}, layer});
}
void RecordingBackend::text(Vec2 at, std::string_view t, float size, Family family, Color c, float wrap, int layer) {
  // The width slot holds the font size for texts, and the rectangle is the measured extent from
  // the given corner.
  shapes.push_back({Shape::Text, Rect::from_size(at, measure_text(t, size, family, wrap)), 0, size, c, {},
                    std::string(t), layer, family});
}
void RecordingBackend::item_hover_text(std::uint32_t id, std::string_view t) { give_hover_text(items, id, t); }

Recorder::Recorder(Vec2 screen) : ctx_(backend_), screen_(screen) {}

void Recorder::frame(const std::function<void(Ui&)>& body) {
  backend_.items.clear();
  backend_.shapes.clear();
  Ui& ui = ctx_.begin_frame(input_, {{0, 0}, screen_}, style);
  body(ui);
  ctx_.end_frame();
  // Moving the lists out replaces the previous frame's results, so item pointers from the find
  // methods must not be kept across a frame.
  last_items_ = std::move(backend_.items);
  last_shapes_ = std::move(backend_.shapes);
  // A click is one frame long: press and release came and went.
  input_.keys.clear();
  // Only the one-frame events are reset. The pointer, the shift state and a held primary button
  // carry over, so a drag can span several frames until release().
  input_.primary_pressed = input_.primary_released = input_.secondary_pressed = false;
  input_.scroll = {};
  input_.zoom = 1;
  input_.time += 1.0 / 60;
}

const ItemRecord* Recorder::find(std::string_view t) const {
  for (const auto& it : last_items_)
    if (it.text == t) return &it;
  return nullptr;
}

const ItemRecord* Recorder::find(std::string_view t, ItemKind kind) const {
  for (const auto& it : last_items_)
    if (it.text == t && it.kind == kind) return &it;
  return nullptr;
}

std::vector<const ItemRecord*> Recorder::find_all(std::string_view part) const {
  std::vector<const ItemRecord*> out;
  for (const auto& it : last_items_)
    if (it.text.find(part) != std::string::npos) out.push_back(&it);
  return out;
}

// Looks first for an enabled item that is not a label, so a caption with the same text doesn't
// take the click from its control. A label with an id is the second choice.
bool Recorder::click(std::string_view t) {
  for (const auto& it : last_items_) {
    if (it.text == t && it.enabled && it.id != 0 && it.kind != ItemKind::Label) {
      ctx_.queue_click(it.id);
      return true;
    }
  }
  for (const auto& it : last_items_) {
    if (it.text == t && it.enabled && it.id != 0) {
      ctx_.queue_click(it.id);
      return true;
    }
  }
  return false;
}

bool Recorder::type(std::string_view field, std::string_view typed) {
  for (const auto& it : last_items_) {
    // A field can be named by its recorded text or by its hover text.
    if (it.kind == ItemKind::Field && it.enabled && (it.text == field || it.hover_text == field)) {
      ctx_.queue_text(it.id, std::string(typed));
      return true;
    }
  }
  return false;
}

void Recorder::key(Key k, bool shift) {
  input_.keys.push_back(k);
  input_.shift = shift;
}

void Recorder::press(Vec2 at) {
  input_.pointer = at;
  input_.primary_pressed = input_.primary_down = true;
}

void Recorder::release() {
  input_.primary_down = false;
  input_.primary_released = true;
}

// Unlike click(), this also accepts disabled items, so their hover text can be tested.
bool Recorder::hover(std::string_view t) {
  const ItemRecord* it = find(t);
  if (!it) return false;
  input_.pointer = it->rect.center();
  return true;
}

}  // namespace sk::ui
