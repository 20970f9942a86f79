#pragma once
// The on-screen backend of the facade: Dear ImGui draw lists, its font atlas and
// its text field. Points become pixels at the window's pixels-per-point.

#include <cstdint>
#include <map>
#include <string>
#include <memory>
#include <utility>
#include <vector>

#include "app/ui/theme.h"
#include "app/ui/ui.h"

struct ImFont;
struct ImFontAtlas;
struct ImDrawList;

namespace sk::ui {

// One atlas for all windows of the process: each family baked at every text size
// the views use, times the scale.
class FontSet {
 public:
  explicit FontSet(float pixels_per_point);
  ~FontSet();
  FontSet(const FontSet&) = delete;
  FontSet& operator=(const FontSet&) = delete;

  ImFontAtlas* atlas() { return atlas_.get(); }
  float scale() const { return scale_; }
  // The baked font nearest at or above the size, and the pixel size to draw at.
  std::pair<ImFont*, float> font(Family family, float size_points) const;

 private:
  std::unique_ptr<ImFontAtlas> atlas_;
  float scale_;
  std::map<std::pair<int, int>, ImFont*> fonts_;  // (family, size x 10) -> font
};

// Pictures as textures of the window's renderer (its GL context is current).
class TextureMaker {
 public:
  virtual ~TextureMaker() = default;
  virtual void* upload(int width, int height, const std::uint8_t* rgba) = 0;  // null on failure
  virtual void release(void* texture) = 0;
};

// Decoded screen pictures drawn by the renderer, as paint callbacks in a draw list.
class ScreenPainter {
 public:
  virtual ~ScreenPainter() = default;
  virtual bool ready() const = 0;
  // r in pixels.
  virtual void paint(ImDrawList* list, Rect r, std::shared_ptr<const video::DecodedPicture> picture,
                     std::uint64_t serial) = 0;
};

class ImGuiBackend : public Backend {
 public:
  explicit ImGuiBackend(FontSet& fonts) : fonts_(&fonts) {}
  ~ImGuiBackend() override;
  // Without one, pictures are not drawn.
  void set_textures(TextureMaker* maker) { textures_ = maker; }
  // Without one, screen pictures are left to the caller.
  void set_screen_painter(ScreenPainter* painter) { screen_ = painter; }
  void set_fonts(FontSet& fonts) { fonts_ = &fonts; }
  float scale() const { return fonts_->scale(); }

  // Around the facade's frame, inside ImGui::NewFrame / ImGui::Render.
  void begin();
  void end();
  // This frame's input from ImGui's, in points.
  Input read_input(double time) const;

  Vec2 measure_text(std::string_view text, float size, Family family, float wrap_width) override;
  void fill_rect(Rect r, Color c, float radius, int layer) override;
  void stroke_rect(Rect r, Color c, float radius, float width, int layer) override;
  void fill_circle(Vec2 center, float radius, Color c, int layer) override;
  void stroke_circle(Vec2 center, float radius, Color c, float width, int layer) override;
  void polyline(const std::vector<Vec2>& points, Color c, float width, bool closed, int layer) override;
  void fill_convex(const std::vector<Vec2>& points, Color c, int layer) override;
  void text(Vec2 at, std::string_view text, float size, Family family, Color c, float wrap_width, int layer) override;
  void image(Rect r, std::string_view key, int width, int height, const std::uint8_t* rgba, int layer) override;
  bool draws_screen_pictures() const override { return screen_ && screen_->ready(); }
  void screen_picture(Rect r, std::shared_ptr<const video::DecodedPicture> picture, std::uint64_t serial,
                      int layer) override;
  void push_clip(Rect r, int layer) override;
  void pop_clip(int layer) override;
  FieldResult text_field(std::uint32_t id, Rect r, std::string& text, std::string_view hint, bool focus,
                         bool multiline, int layer, bool covered, std::size_t max_chars) override;
  void set_clipboard(std::string_view text) override;
  // The frame's items, kept only when asked: harnesses find them by text.
  void keep_items(bool on) { keep_items_ = on; }
  void item(const ItemRecord& rec) override {
    if (keep_items_) items_.push_back(rec);
  }
  void item_hover_text(std::uint32_t id, std::string_view text) override {
    if (keep_items_) give_hover_text(items_, id, text);
  }
  std::vector<ItemRecord> take_items() { return std::exchange(items_, {}); }

 private:
  ImDrawList* list(int layer) const;
  FontSet* fonts_;
  ImDrawList* main_ = nullptr;
  TextureMaker* textures_ = nullptr;
  ScreenPainter* screen_ = nullptr;
  // Pictures by key, with whether this frame drew them; the others are let go after it.
  std::map<std::string, std::pair<void*, bool>, std::less<>> pictures_;
  bool keep_items_ = false;
  std::vector<ItemRecord> items_;
};

// Puts the theme's colours into ImGui's own style (its text field and scroll bars).
void apply_imgui_style(const theme::Visuals& v, float scale);

}  // namespace sk::ui
