#pragma once
// The window run: SDL2 windows with an OpenGL 3 context (or, on Windows, a
// Direct3D 12 swap chain) and a Dear ImGui context each, the frame loop (frames on events, wake-ups and due repaints only), the
// pixels-per-point the program chooses from the monitor under the window, and
// screenshots of the back buffer.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui/theme.h"
#include "app/ui/ui.h"
#include "core/base/error.h"

namespace sk {
class Platform;
namespace screen_gl {
struct GlScreenState;
}
namespace screen_d3d12 {
struct Counters;
}
}

namespace sk::gui {

namespace theme = ui::theme;

// The inner size from SKERRIVALE_WINDOW ("1280x800", points), else 1000 x 680.
ui::Vec2 window_size_from(const char* value);

// The word SKERRIVALE_RENDERER takes to ask for OpenGL, after the name of the
// toolkit's OpenGL renderer.
inline constexpr std::string_view kOpenGlKeyword = "glow";
// Picks the renderer for the windows opened after it: Direct3D 12 when an adapter
// takes it (Windows only), else OpenGL; logs why and sets the renderer description
// once.
void choose_renderer(const char* env_value);
enum class Renderer : std::uint8_t { OpenGl, Direct3D12 };
// OpenGL until choose_renderer picks otherwise.
Renderer chosen_renderer();
// How the window is drawn, once chosen.
std::optional<std::string> renderer_description();

// Pixels per point for a monitor's scale in percent; 1 when unknown or odd.
float pixels_per_point(std::optional<std::uint32_t> percent);

// Wakes the window loop from any thread: one frame soon. Does nothing before
// the loop runs.
void wake_window();

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // rows from the top
};
// "W H\n" then the RGBA bytes.
Result<void> write_screenshot(const std::string& path, const Screenshot& shot);
// SKERRIVALE_SCREENSHOT_AFTER: whole seconds with an optional "+"; else 6.
int screenshot_delay(const char* value);

class Window;

}  // namespace sk::gui

namespace sk::appearance {
class SystemTheme;
}

namespace sk::gui {

// What one frame of a window may ask of its native window.
struct Frame {
  float pixels_per_point = 1;
  ui::Vec2 inner_size;  // points
  double time = 0;      // seconds since the loop started
  bool minimized = false;
  bool hidden = false;
  bool focused = false;
  bool fullscreen = false;
  bool maximized = false;
  bool close_requested = false;  // the person closed the window; cancel_close keeps it
  std::optional<ui::Vec2> monitor_size;  // points: the display the window is on
  std::optional<ui::Rect> outer_rect;    // points: the window with its frame, on the desktop
  std::vector<std::string> dropped_files;
  std::optional<ui::Vec2> drop_point;  // points, where they were let go
  std::optional<Screenshot> screenshot;  // delivered the frame after it was asked for
  // With WindowOptions::keep_items (test harnesses): the last frame's items, the
  // item holding the keyboard, and the window's inside on the screen, in pixels.
  const std::vector<ui::ItemRecord>* items = nullptr;
  std::uint32_t focused_item = 0;
  ui::Vec2 screen_origin;
  // The colour the frame is drawn on; with keep_items also the window's first
  // frame's, followed by each change since.
  ui::Color background;
  const std::vector<ui::Color>* backgrounds = nullptr;

  // Commands, carried out after the frame.
  void show() { show_ = true; }
  void hide() { hide_ = true; }
  void minimize() { minimize_ = true; }
  void close() { close_ = true; }
  void cancel_close() { cancel_close_ = true; }
  void set_fullscreen(bool on) { fullscreen_ = on; }
  void set_maximized(bool on) { maximized_ = on; }
  void request_screenshot() { screenshot_ = true; }
  void set_title(std::string title) { title_ = std::move(title); }
  // The window's outer top-left corner, in physical pixels.
  void move_to(int x, int y) { move_to_ = std::pair{x, y}; }
  void resize_to(ui::Vec2 inner_points) { resize_to_ = inner_points; }
  // Brings the window to the front with the keyboard.
  void focus() { focus_ = true; }
  // Draw again after this long at the latest.
  void repaint_after(double seconds);
  // What the frame asked of full screen, if anything (for the window's tests).
  std::optional<bool> fullscreen_asked() const { return fullscreen_; }
  bool focus_asked() const { return focus_; }

 private:
  friend class Window;
  friend class Loop;
  bool show_ = false, hide_ = false, minimize_ = false, close_ = false, cancel_close_ = false, screenshot_ = false,
       focus_ = false;
  std::optional<bool> fullscreen_;
  std::optional<bool> maximized_;
  std::optional<std::string> title_;
  std::optional<std::pair<int, int>> move_to_;
  std::optional<ui::Vec2> resize_to_;
  double repaint_after_ = 1.0;
};

// The contents of one native window.
class Content {
 public:
  virtual ~Content() = default;
  virtual void frame(ui::Ui& ui, Frame& frame) = 0;
  // The appearance setting to apply this frame (0 system, 1 light, 2 dark).
  virtual std::uint8_t appearance() { return 0; }
};

struct WindowOptions {
  std::string title = "Skerrivale";
  ui::Vec2 size{1000, 680};
  ui::Vec2 min_size{780, 540};
  bool resizable = true;
  bool start_minimized = false;
  bool keep_items = false;
  // No system frame: the window's own resize borders and drag areas serve.
  bool borderless = false;
};

// The loop with its windows. Everything runs on the thread that made it.
class Loop {
 public:
  // Starts SDL's video (once per process) and the loop's wake-up event.
  static Result<std::unique_ptr<Loop>> start(Platform* platform);
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Opens a native window; its content is made once the window and its
  // renderer exist.
  Result<Window*> open(const WindowOptions& options,
                       const std::function<std::unique_ptr<Content>(Window&)>& make_content);
  void close(Window* w);
  // Runs until the main (first) window closes.
  Result<void> run();
  double now() const;
  std::size_t window_count() const;

 private:
  Loop(Platform* platform);
  void frame(Window& w);
  float scale_for(Window& w);
  void drag_over(const struct DragHover& h);

  Platform* platform_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::uint64_t start_ticks_ = 0;
  void* shared_gl_ = nullptr;
  // The system's pointer shapes, made when first asked for.
  std::vector<void*> cursors_;
  int cursor_shown_ = -1;
  bool cursor_hidden_ = false;  // SDL draws no pointer over its windows
  std::unique_ptr<appearance::SystemTheme> system_theme_;  // none: nothing tells
  void show_cursor(ui::CursorShape shape);
  friend class Window;
};

namespace testing {
// The window's watched-screen drawing state, for tests; null when it draws with Direct3D 12.
std::shared_ptr<screen_gl::GlScreenState> screen_state(Window& w);
// The renderer for the windows opened next, whatever choose_renderer found.
void use_renderer(Renderer r);
#ifdef _WIN32
// What the Direct3D 12 drawing did; null when the window draws with OpenGL.
const screen_d3d12::Counters* d3d12_screen(Window& w);
#endif
}  // namespace testing

}  // namespace sk::gui
