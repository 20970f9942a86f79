#pragma once
// The recording backend: the fake every view's unit tests draw into. It keeps each
// item and shape of a frame, measures text by a fixed rule, and drives the next
// frame with clicks, typing and keys aimed at items found by their text.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/ui.h"

namespace sk::ui {

struct Shape {
  enum Kind : std::uint8_t { FillRect, StrokeRect, FillCircle, StrokeCircle, Line, Convex, Text, Image } kind;
  Rect rect;      // rectangles; for circles the bounding box
  float radius = 0;
  float width = 0;
  Color color;
  std::vector<Vec2> points;
  std::string text;
  int layer = 0;
  Family family = Family::Proportional;  // texts
};

class RecordingBackend : public Backend {
 public:
  // Text is 0.5 x size per character wide (0.6 in monospace) and 1.25 x size high.
  Vec2 measure_text(std::string_view text, float size, Family family, float wrap_width) override;
  void fill_rect(Rect r, Color c, float radius, int layer) override;
  void stroke_rect(Rect r, Color c, float radius, float width, int layer) override;
  void fill_circle(Vec2 center, float radius, Color c, int layer) override;
  void stroke_circle(Vec2 center, float radius, Color c, float width, int layer) override;
  void polyline(const std::vector<Vec2>& points, Color c, float width, bool closed, int layer) override;
  void fill_convex(const std::vector<Vec2>& points, Color c, int layer) override;
  void text(Vec2 at, std::string_view text, float size, Family family, Color c, float wrap_width, int layer) override;
  void image(Rect r, std::string_view key, int, int, const std::uint8_t*, int layer) override {
    shapes.push_back({Shape::Image, r, 0, 0, kWhite, {}, std::string(key), layer});
  }
  void push_clip(Rect, int) override {}
  void pop_clip(int) override {}
  FieldResult text_field(std::uint32_t, Rect, std::string&, std::string_view, bool, bool, int, bool,
                         std::size_t) override {
    return {};
  }
  void item(const ItemRecord& rec) override { items.push_back(rec); }
  void item_hover_text(std::uint32_t id, std::string_view text) override;
  void set_clipboard(std::string_view text) override { clipboard = std::string(text); }

  std::vector<ItemRecord> items;
  std::vector<Shape> shapes;
  std::string clipboard;
};

// Runs frames on a recording backend and scripts the input of the next one.
class Recorder {
 public:
  explicit Recorder(Vec2 screen = {1000, 680});

  // One frame: begin, the body, end. The items and shapes of it stay until the next.
  void frame(const std::function<void(Ui&)>& body);

  const std::vector<ItemRecord>& items() const { return last_items_; }
  const std::vector<Shape>& shapes() const { return last_shapes_; }
  // The first item with exactly this text (and kind, when given); null when none.
  const ItemRecord* find(std::string_view text) const;
  const ItemRecord* find(std::string_view text, ItemKind kind) const;
  // Items whose text contains the part.
  std::vector<const ItemRecord*> find_all(std::string_view part) const;
  bool has(std::string_view text) const { return find(text) != nullptr; }

  // Aimed at the last frame's item with this text; delivered in the next frame.
  // False when no enabled item has the text.
  bool click(std::string_view text);
  bool type(std::string_view field_text_or_hint, std::string_view typed);
  void key(Key k, bool shift = false);
  // Puts the pointer on an item's centre (hover) for the next frames.
  bool hover(std::string_view text);
  // The primary button as a person works it, for the next frame: down at a point,
  // the pointer moved while held, up where the pointer is.
  void press(Vec2 at);
  void move(Vec2 to) { input_.pointer = to; }
  void release();
  void advance(double seconds) { input_.time += seconds; }

  Context& context() { return ctx_; }
  RecordingBackend& backend() { return backend_; }
  Input& input() { return input_; }
  Style style;

 private:
  RecordingBackend backend_;
  Context ctx_;
  Vec2 screen_;
  Input input_;
  std::vector<ItemRecord> last_items_;
  std::vector<Shape> last_shapes_;
};

}  // namespace sk::ui
