#pragma once
// The window's drawing facade. Every view draws through `Ui`: it lays items out by
// its own size rules (so a measuring pass and the real pass agree to the point),
// keeps ids, hovering, pressing, keyboard focus and popups, and hands the finished
// shapes to a `Backend`: Dear ImGui on screen, or a recorder in unit tests.
//
// Sizes are in points; a backend turns them into pixels.

#include <array>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>
#include <vector>

#include "core/video/coding.h"

namespace sk::ui {

struct Vec2 {
  float x = 0;
  float y = 0;
  friend Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
  friend Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
  friend Vec2 operator*(Vec2 a, float s) { return {a.x * s, a.y * s}; }
  friend bool operator==(Vec2, Vec2) = default;
};

struct Rect {
  Vec2 min;
  Vec2 max;
  static Rect from_size(Vec2 at, Vec2 size) { return {at, at + size}; }
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  Vec2 size() const { return {width(), height()}; }
  Vec2 center() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2}; }
  bool contains(Vec2 p) const { return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y; }
  Rect shrink(float d) const { return {{min.x + d, min.y + d}, {max.x - d, max.y - d}}; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// RGBA bytes, alpha not premultiplied.
struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(Color, Color) = default;
};
inline constexpr Color kWhite{255, 255, 255, 255};
inline constexpr Color kBlack{0, 0, 0, 255};
inline constexpr Color kTransparent{0, 0, 0, 0};

enum class Family : std::uint8_t { Proportional, Semibold, Monospace };

struct TextFormat {
  float size = 13;
  Family family = Family::Proportional;
  std::optional<Color> color;  // none: the style's text colour
  bool wrap = false;           // wrap at the available width
};

enum class ItemKind : std::uint8_t {
  Label, Button, IconButton, Switch, Field, Slider, Link, MenuButton, MenuItem, Separator, Custom,
  Tooltip,  // a hover text shown this frame, where it is drawn
};
std::string_view item_kind_name(ItemKind kind);
// Keeps the first n code points of the UTF-8 text.
void cut_to_chars(std::string& s, std::size_t n);

enum class Sense : std::uint8_t { Hover, Click };

enum class Key : std::uint8_t { Tab, Space, Enter, Escape, Left, Right };

// The pointer's shape over a window: the arrow unless an item asks for another.
enum class CursorShape : std::uint8_t {
  Arrow, PointingHand, Grab, Grabbing, ResizeNS, ResizeEW, ResizeNESW, ResizeNWSE,
  Hidden  // no pointer drawn over the window
};

// What one frame's input holds, in points.
struct Input {
  std::optional<Vec2> pointer;  // none: outside the window
  bool primary_down = false;
  bool primary_pressed = false;
  bool primary_released = false;
  bool secondary_pressed = false;
  bool primary_double_clicked = false;
  Vec2 scroll;
  // The toolkit's zoom for this frame, as a factor: a pinch, or the wheel turned
  // with Ctrl held (whose turn stays in `scroll` too, for a watched screen to
  // pass on); 1 when neither.
  float zoom = 1;
  std::vector<Key> keys;  // pressed this frame, in order
  bool shift = false;
  double time = 0;  // seconds, monotonic
  bool files_hovering = false;  // files are dragged over the window; `pointer` is where
  // For a watched screen: presses and releases of the primary, secondary,
  // middle, first and second extra button, and the keys it forwards (by their
  // W3C code names) and the typed text, in the order they came.
  std::array<bool, 5> button_pressed{};
  std::array<bool, 5> button_released{};
  struct Typed {
    std::string code;  // empty: text
    bool down = false;
    std::string text;
  };
  std::vector<Typed> typed;
};

struct Response {
  std::uint32_t id = 0;
  Rect rect;
  bool hovered = false;
  bool clicked = false;
  bool secondary_clicked = false;
  bool changed = false;
  bool focused = false;
};

// One item as the recorder keeps it.
struct ItemRecord {
  ItemKind kind = ItemKind::Label;
  std::uint32_t id = 0;
  std::string text;
  float size = 13;
  Family family = Family::Proportional;
  Color color;
  Rect rect;
  bool enabled = true;
  bool selected = false;
  std::string hover_text;
  int layer = 0;
  bool opens_menu = false;  // a button whose click opens a menu under it
  friend bool operator==(const ItemRecord&, const ItemRecord&) = default;
};

// Gives the hover text to the item of this frame with that id, the last one drawn.
void give_hover_text(std::vector<ItemRecord>& items, std::uint32_t id, std::string_view text);

// The style values the layout reads; a scope may change them for its children.
struct Style {
  Vec2 item_spacing{8, 6};
  Vec2 button_padding{10, 4};
  float interact_height = 24;
  Color text{231, 234, 240, 255};
  Color accent{92, 124, 250, 255};
  float animation_time = 0.083f;
  // Widget fills and borders by state: idle, hovered, pressed.
  Color weak_fill[3] = {{27, 31, 39, 255}, {35, 40, 51, 255}, {43, 49, 61, 255}};
  Color border[3] = {{39, 44, 54, 255}, {55, 62, 76, 255}, {92, 124, 250, 255}};
  Color disabled_text{150, 158, 173, 255};
  Color field_fill{13, 15, 19, 255};
  Color selection_fill{40, 52, 98, 255};
  Color popup_fill{27, 31, 39, 255};
  Color popup_border{39, 44, 54, 255};
  float corner_radius = 6;
  // The shadow under popups and tooltips: no blur in the toolkit, so it is
  // stacked translucent rounded shapes.
  Color shadow{0, 0, 0, 112};
  Vec2 shadow_offset{0, 4};
  float shadow_blur = 16;
};

// What draws and measures; Dear ImGui on screen, the recorder in tests.
class Backend {
 public:
  virtual ~Backend() = default;
  // The size of a text at this size; wrap_width <= 0 keeps it on one line.
  virtual Vec2 measure_text(std::string_view text, float size, Family family, float wrap_width) = 0;
  virtual void fill_rect(Rect r, Color c, float radius, int layer) = 0;
  virtual void stroke_rect(Rect r, Color c, float radius, float width, int layer) = 0;
  virtual void fill_circle(Vec2 center, float radius, Color c, int layer) = 0;
  virtual void stroke_circle(Vec2 center, float radius, Color c, float width, int layer) = 0;
  virtual void polyline(const std::vector<Vec2>& points, Color c, float width, bool closed, int layer) = 0;
  virtual void fill_convex(const std::vector<Vec2>& points, Color c, int layer) = 0;
  virtual void text(Vec2 at, std::string_view text, float size, Family family, Color c, float wrap_width,
                    int layer) = 0;
  // An RGBA picture scaled into r; `key` names it so a backend can keep its texture.
  virtual void image(Rect r, std::string_view key, int width, int height, const std::uint8_t* rgba, int layer) {}
  // Whether the renderer draws decoded screen pictures itself now; else the
  // caller converts them on the processor and draws an image.
  virtual bool draws_screen_pictures() const { return false; }
  // A decoded picture stretched over r by the renderer; `serial` changes with
  // the picture, so a repaint of the same one uploads nothing.
  virtual void screen_picture(Rect r, std::shared_ptr<const video::DecodedPicture> picture, std::uint64_t serial,
                              int layer) {}
  virtual void push_clip(Rect r, int layer) = 0;
  virtual void pop_clip(int layer) = 0;
  // An editable one-line text. Returns true when the text changed; `focus` asks
  // for the keyboard; `active` tells whether it holds the keyboard now. `covered`:
  // the pointer over it belongs to something drawn over it (an open menu), which
  // takes its presses.
  struct FieldResult {
    bool changed = false;
    bool active = false;
    bool submitted = false;
  };
  // `max_chars` code points at most are kept while the person types or pastes; 0 for no limit.
  virtual FieldResult text_field(std::uint32_t id, Rect r, std::string& text, std::string_view hint, bool focus,
                                 bool multiline, int layer, bool covered, std::size_t max_chars) = 0;
  // Called once for each finished item, and for hover text given to it after.
  virtual void item(const ItemRecord&) {}
  virtual void item_hover_text(std::uint32_t id, std::string_view text) {}
  virtual void set_clipboard(std::string_view) {}
};

class Ui;

struct ButtonOptions {
  bool enabled = true;
  Vec2 min_size;
  bool selected = false;
  ItemKind kind = ItemKind::Button;
  float stroke = 1;  // border width
  bool opens_menu = false;
};

// What lasts between frames: the items of the last frame (for hit tests), which
// item is pressed, which has the keyboard, open popups, animations.
class Context {
 public:
  explicit Context(Backend& backend) : backend_(&backend) {}
  Backend& backend() { return *backend_; }
  Backend* swap_backend(Backend* b) { return std::exchange(backend_, b); }

  // Starts a frame over a screen area; the Ui lives until the next begin_frame.
  Ui& begin_frame(const Input& input, Rect screen, const Style& style);
  // Draws the popups and tooltips and finishes the frame.
  void end_frame();

  const Input& input() const { return input_; }
  double time() const { return input_.time; }
  // True while something animates and the window should draw again soon.
  bool wants_repaint() const { return animating_; }
  void request_repaint() { animating_ = true; }

  std::uint32_t focused() const { return focus_; }
  // The item the primary button went down on, while it is held (and in the
  // frame it is let go).
  std::uint32_t active() const { return active_; }
  void set_focus(std::uint32_t id) { focus_ = id; }
  // A click to deliver to the item with this id in the next frame (the recorder,
  // the tray, accessibility).
  void queue_click(std::uint32_t id) { queued_clicks_.push_back(id); }
  void queue_text(std::uint32_t id, std::string text) { queued_text_.emplace_back(id, std::move(text)); }

  // The toolkit's animation of a flag: 0 to 1 over the style's animation time.
  float animate_bool(std::uint32_t id, bool value);

  // Popups: one open at a time (menus nest through their own popup).
  bool popup_open(std::uint32_t id) const;
  void open_popup(std::uint32_t id) {
    popup_ = id;
    submenu_ = 0;
  }
  void close_popup() { popup_ = 0; submenu_ = 0; }
  // Where the open popup was drawn this frame.
  Rect popup_rect() const { return popup_rect_; }
  // The item the pointer is on: the topmost of the last frame's items under it
  // (a popup's box counts as one); 0 when none.
  std::uint32_t under_pointer() const { return input_.pointer ? hovered_at(*input_.pointer) : 0; }

  // The pointer's shape over this window for this frame; the last ask wins.
  void set_cursor(CursorShape shape) { cursor_ = shape; }
  CursorShape cursor() const { return cursor_; }
  // A place that moves a frameless window when pressed, except where an item
  // that takes clicks lies on it.
  void add_drag_area(Rect r) { drag_areas_.push_back(r); }
  // Between frames, for the window system: whether a press here moves the window.
  bool drag_at(Vec2 p) const;

 private:
  friend class Ui;
  struct Hit {
    std::uint32_t id;
    Rect rect;
    int layer;
    bool focusable;
    bool field;
    bool click;
  };
  std::uint32_t hovered_at(Vec2 p) const;
  void note_item(std::uint32_t id, Rect rect, int layer, bool focusable, bool field = false, bool click = false);
  // While a scroll area draws: what lies outside its view on its layer takes no pointer.
  void push_hit_clip(Rect view, int layer);
  void pop_hit_clip() { hit_clips_.pop_back(); }
  bool take_queued_click(std::uint32_t id);
  std::optional<std::string> take_queued_text(std::uint32_t id);

  Backend* backend_;
  Input input_;
  std::unique_ptr<Ui> root_;
  std::vector<Hit> last_hits_, hits_;
  std::vector<std::pair<Rect, int>> hit_clips_;  // innermost last
  std::vector<std::uint32_t> last_focus_order_, focus_order_;
  std::uint32_t active_ = 0;
  std::uint32_t focus_ = 0;
  bool focus_moved_ = false;
  std::uint32_t popup_ = 0;
  std::uint32_t submenu_ = 0;
  bool popup_seen_ = false;
  Rect popup_rect_, last_popup_rect_;
  std::vector<std::uint32_t> queued_clicks_;
  std::vector<std::pair<std::uint32_t, std::string>> queued_text_;
  struct Anim {
    float value;
    bool target;
    double updated;
  };
  std::unordered_map<std::uint32_t, Anim> anims_;
  std::unordered_map<std::uint32_t, double> hover_since_;
  bool animating_ = false;
  struct Tooltip {
    Vec2 at;
    std::string text;
  };
  std::optional<Tooltip> tooltip_;
  std::vector<std::function<void()>> deferred_;
  std::unordered_map<std::uint32_t, int> id_uses_;
  struct Scroll {
    float offset = 0;
    float content = 0;  // the content's height when last drawn
  };
  std::unordered_map<std::uint32_t, Scroll> scroll_;
  std::optional<float> scroll_request_;  // a place to bring to the top of its scroll area
  Rect screen_;
  Style style_;
  CursorShape cursor_ = CursorShape::Arrow;
  std::vector<Rect> drag_areas_;
};

// Draws shapes; in a measuring pass it draws nothing.
class Painter {
 public:
  Painter(Backend* backend, int layer) : b_(backend), layer_(layer) {}
  void fill_rect(Rect r, Color c, float radius = 0) const {
    if (b_) b_->fill_rect(r, c, radius, layer_);
  }
  // `r` filled but for `hole`, which something opaque drawn later covers: each
  // band around it is the same fill under a clip of its own, so a software
  // renderer does not pay for pixels drawn over again. The bands reach two
  // points into the hole and past each other, more than the clips' and the
  // cover's roundings to whole pixels take away.
  void fill_rect_around(Rect r, Rect hole, Color c, float radius = 0) const;
  void stroke_rect(Rect r, Color c, float radius = 0, float width = 1) const {
    if (b_) b_->stroke_rect(r, c, radius, width, layer_);
  }
  void fill_circle(Vec2 p, float radius, Color c) const {
    if (b_) b_->fill_circle(p, radius, c, layer_);
  }
  void stroke_circle(Vec2 p, float radius, Color c, float width = 1) const {
    if (b_) b_->stroke_circle(p, radius, c, width, layer_);
  }
  void line(Vec2 a, Vec2 b, Color c, float width = 1) const {
    if (b_) b_->polyline({a, b}, c, width, false, layer_);
  }
  void polyline(const std::vector<Vec2>& pts, Color c, float width, bool closed) const {
    if (b_) b_->polyline(pts, c, width, closed, layer_);
  }
  void fill_convex(const std::vector<Vec2>& pts, Color c) const {
    if (b_) b_->fill_convex(pts, c, layer_);
  }
  void text(Vec2 at, std::string_view t, float size, Family f, Color c, float wrap = 0) const {
    if (b_) b_->text(at, t, size, f, c, wrap, layer_);
  }
  template <typename Image>
  void image(Rect r, std::string_view key, const Image& img) const {
    if (b_) b_->image(r, key, int(img.width), int(img.height), img.rgba.data(), layer_);
  }
  bool draws_screen_pictures() const { return b_ && b_->draws_screen_pictures(); }
  void screen_picture(Rect r, std::shared_ptr<const video::DecodedPicture> picture, std::uint64_t serial) const {
    if (b_) b_->screen_picture(r, std::move(picture), serial, layer_);
  }
  bool drawing() const { return b_ != nullptr; }

 private:
  Backend* b_;
  int layer_;
};

// One layout region of a frame. Items go top to bottom, or left to right inside
// `horizontal`. A measuring Ui (see `measure`) places items by the same rules and
// submits nothing: no ids, no clicks, no drawing.
class Ui {
 public:
  Ui(Context& ctx, Rect region, Style style, bool measuring, int layer, std::uint32_t id_seed);

  Context& context() { return *ctx_; }
  Style& style() { return style_; }
  const Style& style() const { return style_; }
  bool measuring() const { return measuring_; }
  Painter painter() const { return Painter(measuring_ ? nullptr : &ctx_->backend(), layer_); }
  int layer() const { return layer_; }

  // Layout.
  Vec2 cursor() const { return cursor_; }
  Rect region() const { return region_; }
  float available_width() const;
  Vec2 available() const;
  void add_space(float points);
  void set_min_width(float w);
  // The area the items so far have taken.
  Rect used() const {
    float bottom = std::max(used_max_.y, region_.min.y);
    if (rtl_) return {{std::min(used_min_x_, region_.max.x), region_.min.y}, {region_.max.x, bottom}};
    return {region_.min, {std::max(used_max_.x, region_.min.x), bottom}};
  }
  // Whether a label here wraps by the area's rule: in a column or a row that
  // goes on below it does; a plain row keeps its labels on one line.
  bool wraps_text() const { return !horizontal_ || wrap_; }

  // Children laid out left to right in one row, each centred on the row's
  // height; returns the row's rectangle. A row measures its body once before
  // drawing it, so the body must draw the same when run twice.
  Rect horizontal(const std::function<void(Ui&)>& body);
  // A row whose items keep to its top (a mark beside the first line of a column).
  Rect horizontal_top(const std::function<void(Ui&)>& body);
  // A row that goes on below when the next item would pass the right edge; each
  // item is centred on its own line's height.
  Rect horizontal_wrapped(const std::function<void(Ui&)>& body);
  // Children right to left from the row's right end, each centred on the row's
  // height: the first one drawn ends at the right edge. The area takes the rest
  // of the row; a group nested in it keeps its own left-to-right order.
  Rect right_to_left(const std::function<void(Ui&)>& body);
  // Children top to bottom, also inside a horizontal row.
  Rect vertical(const std::function<void(Ui&)>& body);
  // Children in a nested scope whose style changes stay local.
  Rect scope(const std::function<void(Ui&)>& body);
  // A child region at a given rectangle (panels, cards); the parent's cursor moves
  // past it only when `advance` is set.
  Rect child(Rect r, const std::function<void(Ui&)>& body, bool advance = false);
  // A scrolled region `height` high; the offset lives in the context. With `held`
  // the region stays that far down whatever the person or scroll_here ask, but
  // never past the end of its content as last drawn (so at the top until drawn once).
  Rect scroll_area(std::string_view id, float height, const std::function<void(Ui&)>& body,
                   std::optional<float> held = std::nullopt);
  // Asks the scroll area around this place to bring it to the top of its view.
  void scroll_here();
  // The size the body would take here, without drawing it.
  Vec2 measure(const std::function<void(Ui&)>& body);

  // Reserves a rectangle of this size in the flow and senses it.
  Response allocate(Vec2 size, Sense sense, std::string_view id_text = {}, bool focusable = false);
  Response interact(Rect r, std::uint32_t id, Sense sense, bool focusable);

  // Items.
  Response label(std::string_view text, TextFormat f = {});
  // A push button in the style's colours, corner radius and padding.
  Response button(std::string_view text, TextFormat f = {}, ButtonOptions o = {});
  // A text that reacts like a web link; the caller opens the address.
  Response link(std::string_view text, TextFormat f = {});
  // A text field `width` wide (0: all available), `lines` high, taking at most `max_chars`
  // code points (0: any number). Changed when edited.
  Response text_field(std::string_view id_text, std::string& text, float width = 0, std::string_view hint = {},
                      int lines = 1, std::size_t max_chars = 0);
  Response slider(std::string_view id_text, float& value, float lo, float hi, float width = 160);
  void separator();

  // A button that opens a popup menu under it; the body draws the entries. A drop-down
  // given a width keeps it whatever its face reads.
  Response menu_button(std::string_view text, const std::function<void(Ui&)>& body, TextFormat f = {},
                       float min_width = 0);
  // An entry of an open menu; clicking closes the menu. A selected entry is
  // drawn on the selection fill in the accent colour.
  Response menu_item(std::string_view text, bool enabled = true, bool selected = false);
  // An entry of an open menu that opens its body below it, indented; one at a
  // time, and closed with the menu.
  Response submenu(std::string_view text, const std::function<void(Ui&)>& body);
  // A popup at a place, open while `ctx.popup_open(id)`.
  void popup(std::uint32_t id, Vec2 at, const std::function<void(Ui&)>& body);

  // The pointer's shape for this frame, and a place that moves a frameless
  // window; neither counts in a measuring pass.
  void set_cursor(CursorShape shape);
  void drag_area(Rect r);

  // Hover text for an item; shown after the pointer rests on it.
  void hover_text(const Response& r, std::string_view text);
  // Hover text for an item drawn disabled, shown while the pointer rests on it
  // (a disabled item is never hovered itself).
  void disabled_hover_text(const Response& r, std::string_view text);
  // Whether the pointer is over this rectangle and no popup covers it.
  bool pointer_over(Rect r) const;

  // Records an item; widgets made of shapes call this once they know their rect.
  void record(ItemRecord rec);
  std::uint32_t make_id(std::string_view text);
  bool enabled() const { return enabled_; }
  void set_enabled(bool on) { enabled_ = on; }

 private:
  Rect place(Vec2 size);
  Vec2 next_origin() const;
  // Where the next nested group begins: on a new line when the plan says it
  // will not fit, and down by its centring.
  Vec2 group_origin();
  void new_line();
  float line_offset(float height) const;
  Rect nested(bool row, const std::function<void(Ui&)>& body, bool wrap = false, bool centred = true,
             bool rtl = false);
  // Makes this a row that fills from its right end.
  void start_rtl();
  Color text_color(const TextFormat& f) const;
  void rest_tooltip(const Response& r, std::string_view text, bool on);

  Context* ctx_;
  Rect region_;
  Style style_;
  bool measuring_;
  int layer_;
  std::uint32_t seed_;
  bool horizontal_ = false;
  bool wrap_ = false;
  bool rtl_ = false;  // a row that fills from the right; the cursor is its left end so far
  Vec2 cursor_;
  Vec2 used_max_;
  float used_min_x_ = 0;  // right to left: the leftmost point taken
  float row_height_ = 0;
  bool first_in_line_ = true;
  bool enabled_ = true;
  // A row's items as its measuring pass placed them: size, line and that line's
  // height; the real pass centres the item of the same index on it.
  struct Planned {
    Vec2 size;
    int line = 0;
    float line_height = 0;
  };
  std::vector<Planned> plan_;
  bool planning_ = false;
  bool centred_ = true;
  std::size_t placed_ = 0;
  int line_ = 0;
};

// A soft shadow under a rounded rectangle: layers growing by a point each, the
// colour's alpha spread over them.
void paint_shadow(const Painter& p, Rect r, float radius, Color c, Vec2 offset, float blur);

// FNV-1a of a text with a seed: the id scheme of the facade.
std::uint32_t hash_id(std::uint32_t seed, std::string_view text);

}  // namespace sk::ui
