#include "app/window/run.h"

#ifdef _WIN32
// Before SDL's OpenGL header brings in windows.h: the Direct3D 12 renderer's headers
// bring in Asio, which needs winsock2.h first.
#include <winsock2.h>
#endif
#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "app/window/drag_hover.h"
#include "app/window/window_manager.h"
#include "app/window/screen/screen_gl.h"
#include "app/ui/hit_test.h"
#include "app/ui/imgui_backend.h"
#include "core/base/log.h"
#include "core/kit/stages.h"
#include "core/base/text.h"
#include "platform/api/platform.h"
#include "platform/appearance/system_theme.h"

#ifdef _WIN32
#include <backends/imgui_impl_dx12.h>

#include "app/window/gpu_d3d12_win32.h"
#include "app/window/renderer_d3d12_win32.h"
#include "app/window/screen/screen_d3d12_win32.h"
#endif

namespace sk::gui {

namespace {
constexpr std::string_view kTarget = "skerrivale";
constexpr const char* kAppId = "app.skerrivale.desktop";

std::atomic<std::uint32_t> g_wake_type{0};
std::atomic<bool> g_wake_pending{false};

std::mutex g_renderer_mu;
std::optional<std::string> g_renderer;
std::atomic<Renderer> g_chosen{Renderer::OpenGl};

// A two-finger gesture's change of spread as a factor. The event gives how far
// the fingers moved from their centre; their places now give how far they are.
float pinch_step(const SDL_MultiGestureEvent& g) {
  if (g.numFingers != 2 || SDL_GetNumTouchFingers(g.touchId) < 2) return 1;
  const SDL_Finger* a = SDL_GetTouchFinger(g.touchId, 0);
  const SDL_Finger* b = SDL_GetTouchFinger(g.touchId, 1);
  if (!a || !b) return 1;
  float now = std::hypot(a->x - b->x, a->y - b->y) / 2;
  float before = now - g.dDist;
  if (!(before > 0.005f) || !std::isfinite(now)) return 1;
  return now / before;
}

void set_renderer(std::string text) {
  std::lock_guard lock(g_renderer_mu);
  if (!g_renderer) g_renderer = std::move(text);
}

using ReadPixels = void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
using Viewport = void (*)(GLint, GLint, GLsizei, GLsizei);
using ClearColor = void (*)(GLfloat, GLfloat, GLfloat, GLfloat);
using Clear = void (*)(GLbitfield);
using PixelStore = void (*)(GLenum, GLint);
using GenTextures = void (*)(GLsizei, GLuint*);
using DeleteTextures = void (*)(GLsizei, const GLuint*);
using BindTexture = void (*)(GLenum, GLuint);
using TexParameteri = void (*)(GLenum, GLenum, GLint);
using TexImage2D = void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);

// Small pictures (note icons) as linear-filtered, edge-clamped textures without mipmaps.
class GlTextures : public ui::TextureMaker {
 public:
  GlTextures() {
    gen_ = reinterpret_cast<GenTextures>(SDL_GL_GetProcAddress("glGenTextures"));
    delete_ = reinterpret_cast<DeleteTextures>(SDL_GL_GetProcAddress("glDeleteTextures"));
    bind_ = reinterpret_cast<BindTexture>(SDL_GL_GetProcAddress("glBindTexture"));
    param_ = reinterpret_cast<TexParameteri>(SDL_GL_GetProcAddress("glTexParameteri"));
    image_ = reinterpret_cast<TexImage2D>(SDL_GL_GetProcAddress("glTexImage2D"));
    store_ = reinterpret_cast<PixelStore>(SDL_GL_GetProcAddress("glPixelStorei"));
  }
  void* upload(int w, int h, const std::uint8_t* rgba) override {
    if (!gen_ || !delete_ || !bind_ || !param_ || !image_ || !store_) return nullptr;
    GLuint t = 0;
    gen_(1, &t);
    if (!t) return nullptr;
    bind_(GL_TEXTURE_2D, t);
    param_(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    param_(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    param_(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    param_(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    store_(GL_UNPACK_ALIGNMENT, 1);
    image_(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return reinterpret_cast<void*>(std::intptr_t(t));
  }
  void release(void* texture) override {
    GLuint t = GLuint(reinterpret_cast<std::intptr_t>(texture));
    if (delete_ && t) delete_(1, &t);
  }

 private:
  GenTextures gen_ = nullptr;
  DeleteTextures delete_ = nullptr;
  BindTexture bind_ = nullptr;
  TexParameteri param_ = nullptr;
  TexImage2D image_ = nullptr;
  PixelStore store_ = nullptr;
};

struct Gl {
  ReadPixels read_pixels = nullptr;
  Viewport viewport = nullptr;
  ClearColor clear_color = nullptr;
  Clear clear = nullptr;
  PixelStore pixel_store = nullptr;
  void (*finish)() = nullptr;  // optional: only a measurement waits for the drawing
  bool load() {
    finish = reinterpret_cast<void (*)()>(SDL_GL_GetProcAddress("glFinish"));
    read_pixels = reinterpret_cast<ReadPixels>(SDL_GL_GetProcAddress("glReadPixels"));
    viewport = reinterpret_cast<Viewport>(SDL_GL_GetProcAddress("glViewport"));
    clear_color = reinterpret_cast<ClearColor>(SDL_GL_GetProcAddress("glClearColor"));
    clear = reinterpret_cast<Clear>(SDL_GL_GetProcAddress("glClear"));
    pixel_store = reinterpret_cast<PixelStore>(SDL_GL_GetProcAddress("glPixelStorei"));
    return read_pixels && viewport && clear_color && clear && pixel_store;
  }
};

// FNV-1a over what a frame would draw.
std::uint64_t draw_hash(const ImDrawData* d, int w, int h) {
  std::uint64_t x = 1469598103934665603ull;
  auto mix = [&](const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
      x ^= b[i];
      x *= 1099511628211ull;
    }
  };
  mix(&w, sizeof w);
  mix(&h, sizeof h);
  if (!d) return x;
  for (int i = 0; i < d->CmdListsCount; ++i) {
    const ImDrawList* l = d->CmdLists[i];
    mix(l->VtxBuffer.Data, std::size_t(l->VtxBuffer.Size) * sizeof(ImDrawVert));
    mix(l->IdxBuffer.Data, std::size_t(l->IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& c : l->CmdBuffer) {
      mix(&c.ClipRect, sizeof c.ClipRect);
      mix(&c.TextureId, sizeof c.TextureId);
      mix(&c.ElemCount, sizeof c.ElemCount);
      // A watched screen's new picture changes only the callback's data.
      std::uint64_t picture = screen_gl::paint_key(c);
#ifdef _WIN32
      picture ^= screen_d3d12::paint_key(c);
#endif
      mix(&picture, sizeof picture);
    }
  }
  return x;
}

// One atlas per scale, shared by every window of the process.
std::shared_ptr<ui::FontSet> fonts_for(float scale) {
  static std::vector<std::weak_ptr<ui::FontSet>> sets;
  for (auto it = sets.begin(); it != sets.end();) {
    if (auto s = it->lock()) {
      if (s->scale() == scale) return s;
      ++it;
    } else {
      it = sets.erase(it);
    }
  }
  auto s = std::make_shared<ui::FontSet>(scale);
  sets.push_back(s);
  return s;
}
}  // namespace

ui::Vec2 window_size_from(const char* value) {
  const ui::Vec2 fallback{1000, 680};
  if (!value || !text::is_valid_utf8(value)) return fallback;
  std::string_view v(value);
  auto x = v.find('x');
  if (x == std::string_view::npos) return fallback;
  auto number = [](std::string_view s) -> std::optional<float> {
    if (s.empty()) return std::nullopt;
    std::string t(s);
    char* end = nullptr;
    errno = 0;
    float f = std::strtof(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(f) || t.find_first_of(" \t\n") != std::string::npos)
      return std::nullopt;
    return f;
  };
  auto w = number(v.substr(0, x));
  auto h = number(v.substr(x + 1));
  if (!w || !h) return fallback;
  return {*w, *h};
}

void choose_renderer(const char* env_value) {
  if (env_value && std::string_view(env_value) == kOpenGlKeyword) {
    log::info(kTarget, "drawing the window with OpenGL, as SKERRIVALE_RENDERER asks");
    set_renderer("OpenGL, as SKERRIVALE_RENDERER asks");
    g_chosen.store(Renderer::OpenGl);
    return;
  }
#ifdef _WIN32
  auto adapter = d3d12::probe_adapter();
  if (adapter) {
    log::info(kTarget, "drawing the window with Direct3D 12 on {}", *adapter);
    set_renderer(fmt::format("Direct3D 12 on {}", *adapter));
    g_chosen.store(Renderer::Direct3D12);
    return;
  }
  const std::string why = adapter.error().to_string();
#else
  // The adapter probe: this build has no Direct3D 12, so no adapter can answer.
  const std::string why = "this build has no Direct3D 12";
#endif
  log::info(kTarget, "drawing the window with OpenGL: there is no Direct3D 12 adapter here ({})", why);
  set_renderer("OpenGL: no Direct3D 12 adapter");
  g_chosen.store(Renderer::OpenGl);
}

Renderer chosen_renderer() { return g_chosen.load(); }

std::optional<std::string> renderer_description() {
  std::lock_guard lock(g_renderer_mu);
  return g_renderer;
}

float pixels_per_point(std::optional<std::uint32_t> percent) {
  if (!percent || *percent == 0 || *percent > 800) return 1;
  return float(*percent) / 100.f;
}

void wake_window() {
  std::uint32_t type = g_wake_type.load();
  if (type == 0 || g_wake_pending.exchange(true)) return;
  SDL_Event e{};
  e.type = type;
  if (SDL_PushEvent(&e) <= 0) g_wake_pending.store(false);
}

Result<void> write_screenshot(const std::string& path, const Screenshot& shot) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return Error(fmt::format("cannot write {}: {}", path, std::strerror(errno)));
  std::string head = fmt::format("{} {}\n", shot.width, shot.height);
  bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size() &&
            std::fwrite(shot.rgba.data(), 1, shot.rgba.size(), f) == shot.rgba.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) return Error(fmt::format("cannot write {}: {}", path, std::strerror(errno)));
  return {};
}

int screenshot_delay(const char* value) {
  if (!value) return 6;
  std::string_view v(value);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || v.size() > 9) return 6;
  int n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 6;
    n = n * 10 + (c - '0');
  }
  return n;
}

void Frame::repaint_after(double seconds) {
  if (std::isfinite(seconds)) repaint_after_ = std::min(repaint_after_, std::max(0.0, seconds));
}

// ---- one native window ----

class Window {
 public:
  SDL_Window* sdl = nullptr;
  SDL_GLContext gl = nullptr;
  ImGuiContext* imgui = nullptr;
  std::shared_ptr<ui::FontSet> fonts;
  std::unique_ptr<GlTextures> textures;
  // The font texture this window's backend made. Windows of one scale share the
  // atlas, whose texture is whichever backend set it last, and a backend that goes
  // deletes its own and clears the atlas's: each window draws from its own.
  ImTextureID font_texture = nullptr;
  // Its objects belong to this window's context: vertex arrays are not shared.
  std::unique_ptr<screen_gl::GlScreenPainter> screen;
#ifdef _WIN32
  // Set when the window draws with Direct3D 12 (then gl, glf, textures and screen stay empty).
  std::unique_ptr<d3d12::WindowRenderer> dx;
#endif
  std::unique_ptr<ui::ImGuiBackend> backend;
  std::unique_ptr<ui::Context> context;
  std::vector<ui::ItemRecord> last_items;
  std::vector<ui::Color> backgrounds;  // the first frame's, then each change
  std::unique_ptr<Content> content;
  theme::ThemeState theme;
  WindowOptions options;
  float scale = 1;
  bool borders = false;  // a frameless window's resize borders count now
  bool close_requested = false;
  bool closing = false;
  bool want_screenshot = false;
  std::optional<Screenshot> shot;
  std::vector<std::string> dropped;
  std::optional<ui::Vec2> drop_point;
  std::uint64_t native = 0;
  bool files_hovering = false;
  std::optional<ui::Vec2> hover_point;  // points, while files hover
  float pinch = 1;  // two fingers' spread since the last frame, as a factor
  // With no window manager to do it, full screen is the window moved over its whole
  // display; this is where it goes back to (pixels).
  std::optional<SDL_Rect> windowed;
  // What a watched screen forwards, gathered from the events in their order.
  std::array<bool, 5> pressed{}, released{};
  std::vector<ui::Input::Typed> typed;
  // The toolkit sees only the keys held when a frame begins: a key let go before the
  // frame that follows its press (a quick Enter on a slow frame) would never reach it.
  // So a key's second change before a frame (its release, or its next press), and
  // every event after it, wait for that frame.
  std::vector<SDL_Scancode> changed_keys;  // gone down or up since the last frame
  std::vector<SDL_Event> held;
  double due = 0;  // when the next frame is due at the latest
  bool dirty = true;
  // A frame whose drawing equals the last one shown is not rendered again
  // unless the system asks (exposed, resized): idle repaints then cost little.
  std::uint64_t shown_hash = 0;
  bool must_render = true;
  Gl glf;

  ~Window() {
    // The pictures' textures go while their GL context is still there.
    if (gl && sdl) SDL_GL_MakeCurrent(sdl, gl);
    context.reset();
    backend.reset();
    if (imgui) {
      ImGui::SetCurrentContext(imgui);
      if (gl) {
        SDL_GL_MakeCurrent(sdl, gl);
        ImGui_ImplOpenGL3_Shutdown();
      }
#ifdef _WIN32
      if (dx) dx->stop_toolkit();
#endif
      if (ImGui::GetIO().BackendPlatformUserData) ImGui_ImplSDL2_Shutdown();
      ImGui::DestroyContext(imgui);
    }
#ifdef _WIN32
    dx.reset();
#endif
    if (gl) SDL_GL_DeleteContext(gl);
    if (sdl) SDL_DestroyWindow(sdl);
  }

  std::uint32_t id() const { return SDL_GetWindowID(sdl); }

  // Buttons, the keys a watched screen takes, and text, as SDL reports them.
  void note_forwarded(const SDL_Event& e) {
    if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
      int i = -1;
      switch (e.button.button) {
        case SDL_BUTTON_LEFT: i = 0; break;
        case SDL_BUTTON_RIGHT: i = 1; break;
        case SDL_BUTTON_MIDDLE: i = 2; break;
        case SDL_BUTTON_X1: i = 3; break;
        case SDL_BUTTON_X2: i = 4; break;
        default: break;
      }
      if (i >= 0) (e.type == SDL_MOUSEBUTTONDOWN ? pressed : released)[std::size_t(i)] = true;
    } else if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
      if (const char* code = forwarded_code(e.key.keysym.scancode))
        typed.push_back({code, e.type == SDL_KEYDOWN, {}});
    } else if (e.type == SDL_TEXTINPUT) {
      typed.push_back({{}, false, e.text.text});
    }
  }
  void to_toolkit(const SDL_Event& e) {
    // The toolkit reads no drops, whose text SDL frees once the event is handled.
    if (e.type == SDL_DROPFILE || e.type == SDL_DROPTEXT) return;
    // A held key's repeats change nothing the toolkit sees.
    const bool change = (e.type == SDL_KEYDOWN && !e.key.repeat) || e.type == SDL_KEYUP;
    if (!held.empty() || (change && std::ranges::find(changed_keys, e.key.keysym.scancode) != changed_keys.end())) {
      held.push_back(e);
      return;
    }
    if (change) changed_keys.push_back(e.key.keysym.scancode);
    ImGui::SetCurrentContext(imgui);
    ImGui_ImplSDL2_ProcessEvent(&e);
  }
  // After a frame the held events go on, up to the next change that needs a frame
  // of its own (a key pressed twice before one), which then comes at once.
  void frame_done() {
    changed_keys.clear();
    if (held.empty()) return;
    for (const SDL_Event& e : std::exchange(held, {})) to_toolkit(e);
    dirty = true;
  }
  static const char* forwarded_code(SDL_Scancode sc) {
    switch (sc) {
      case SDL_SCANCODE_DOWN: return "ArrowDown";
      case SDL_SCANCODE_LEFT: return "ArrowLeft";
      case SDL_SCANCODE_RIGHT: return "ArrowRight";
      case SDL_SCANCODE_UP: return "ArrowUp";
      case SDL_SCANCODE_ESCAPE: return "Escape";
      case SDL_SCANCODE_TAB: return "Tab";
      case SDL_SCANCODE_BACKSPACE: return "Backspace";
      case SDL_SCANCODE_RETURN:
      case SDL_SCANCODE_KP_ENTER: return "Enter";  // one key to the person, as the toolkit gives both
      case SDL_SCANCODE_DELETE: return "Delete";
      case SDL_SCANCODE_HOME: return "Home";
      case SDL_SCANCODE_END: return "End";
      default: return nullptr;
    }
  }

  void apply_scale(float s) {
    scale = s;
    fonts = fonts_for(s);
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts = fonts->atlas();
    if (gl) {
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      ImGui_ImplOpenGL3_CreateFontsTexture();
      font_texture = io.Fonts->TexID;
    }
#ifdef _WIN32
    if (dx) dx->rebuild_fonts();
#endif
    if (backend) backend->set_fonts(*fonts);
    else backend = std::make_unique<ui::ImGuiBackend>(*fonts);
    backend->set_textures(texture_maker());
    backend->set_screen_painter(screen_painter());
  }

  ui::TextureMaker* texture_maker() {
#ifdef _WIN32
    if (dx) return dx.get();
#endif
    return textures.get();
  }
  ui::ScreenPainter* screen_painter() {
#ifdef _WIN32
    if (dx) return &dx->screen();
#endif
    return screen.get();
  }
  bool full_screen() const { return windowed || (SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP); }
  void set_full_screen(bool on) {
    if (!on) {
      if (auto back = std::exchange(windowed, std::nullopt)) {
        SDL_SetWindowSize(sdl, back->w, back->h);
        SDL_SetWindowPosition(sdl, back->x, back->y);
      }
      if (SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP) SDL_SetWindowFullscreen(sdl, 0);
      return;
    }
    if (full_screen()) return;
    if (manager_does_full_screen(sdl)) {
      SDL_SetWindowFullscreen(sdl, SDL_WINDOW_FULLSCREEN_DESKTOP);
      return;
    }
    // SDL would only mark the window full screen, and then report it at the display's
    // corner with the display's size while it stays where it was.
    SDL_Rect all;
    if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(sdl), &all) != 0) return;
    SDL_Rect was{};
    SDL_GetWindowPosition(sdl, &was.x, &was.y);
    SDL_GetWindowSize(sdl, &was.w, &was.h);
    windowed = was;
    SDL_SetWindowPosition(sdl, all.x, all.y);
    SDL_SetWindowSize(sdl, all.w, all.h);
    SDL_RaiseWindow(sdl);
  }
  void begin_screen_frame() {
    if (screen) screen->begin_frame();
  }
  // The size frames are drawn at, in pixels.
  void drawable_size(int& dw, int& dh) {
    if (gl) SDL_GL_GetDrawableSize(sdl, &dw, &dh);
    else SDL_GetWindowSize(sdl, &dw, &dh);
  }

  Screenshot read_back(int w, int h) {
    Screenshot s;
    s.width = w;
    s.height = h;
    s.rgba.assign(std::size_t(w) * std::size_t(h) * 4, 0);
    glf.pixel_store(GL_PACK_ALIGNMENT, 1);
    glf.read_pixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s.rgba.data());
    // GL rows start at the bottom.
    std::size_t row = std::size_t(w) * 4;
    std::vector<std::uint8_t> tmp(row);
    for (int y = 0; y < h / 2; ++y) {
      std::uint8_t* a = &s.rgba[std::size_t(y) * row];
      std::uint8_t* b = &s.rgba[std::size_t(h - 1 - y) * row];
      std::memcpy(tmp.data(), a, row);
      std::memcpy(a, b, row);
      std::memcpy(b, tmp.data(), row);
    }
    return s;
  }
};

namespace {

// A press in a frameless window: the window manager resizes or moves it, or
// the contents take it.
SDL_HitTestResult window_hit_test(SDL_Window* sdl, const SDL_Point* at, void* data) {
  auto* w = static_cast<Window*>(data);
  if (!w || !w->context || !(w->scale > 0)) return SDL_HITTEST_NORMAL;
  int pw = 0, ph = 0;
  SDL_GetWindowSize(sdl, &pw, &ph);
  ui::Vec2 p{float(at->x) / w->scale, float(at->y) / w->scale};
  ui::WindowHit hit =
      ui::window_hit({float(pw) / w->scale, float(ph) / w->scale}, p, w->borders, w->context->drag_at(p));
  using B = ui::Border;
  switch (hit.kind) {
    case ui::WindowHit::Kind::Move: return SDL_HITTEST_DRAGGABLE;
    case ui::WindowHit::Kind::Contents: return SDL_HITTEST_NORMAL;
    case ui::WindowHit::Kind::Resize: break;
  }
  switch (hit.border) {
    case B::NorthWest: return SDL_HITTEST_RESIZE_TOPLEFT;
    case B::North: return SDL_HITTEST_RESIZE_TOP;
    case B::NorthEast: return SDL_HITTEST_RESIZE_TOPRIGHT;
    case B::East: return SDL_HITTEST_RESIZE_RIGHT;
    case B::SouthEast: return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    case B::South: return SDL_HITTEST_RESIZE_BOTTOM;
    case B::SouthWest: return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    case B::West: return SDL_HITTEST_RESIZE_LEFT;
    case B::None: break;
  }
  return SDL_HITTEST_NORMAL;
}

// SDL has no open or closed hand: moving shows the four-way arrow.
SDL_SystemCursor system_cursor(ui::CursorShape shape) {
  switch (shape) {
    case ui::CursorShape::PointingHand: return SDL_SYSTEM_CURSOR_HAND;
    case ui::CursorShape::Grab:
    case ui::CursorShape::Grabbing: return SDL_SYSTEM_CURSOR_SIZEALL;
    case ui::CursorShape::ResizeNS: return SDL_SYSTEM_CURSOR_SIZENS;
    case ui::CursorShape::ResizeEW: return SDL_SYSTEM_CURSOR_SIZEWE;
    case ui::CursorShape::ResizeNESW: return SDL_SYSTEM_CURSOR_SIZENESW;
    case ui::CursorShape::ResizeNWSE: return SDL_SYSTEM_CURSOR_SIZENWSE;
    case ui::CursorShape::Arrow:
    case ui::CursorShape::Hidden: break;
  }
  return SDL_SYSTEM_CURSOR_ARROW;
}

}  // namespace

Loop::Loop(Platform* platform) : platform_(platform) {}

void Loop::show_cursor(ui::CursorShape shape) {
  const bool hide = shape == ui::CursorShape::Hidden;
  if (hide != cursor_hidden_) {
    SDL_ShowCursor(hide ? SDL_DISABLE : SDL_ENABLE);
    cursor_hidden_ = hide;
  }
  if (hide) return;
  int i = int(system_cursor(shape));
  if (i == cursor_shown_) return;
  if (cursors_.size() <= std::size_t(i)) cursors_.resize(std::size_t(i) + 1, nullptr);
  if (!cursors_[std::size_t(i)]) cursors_[std::size_t(i)] = SDL_CreateSystemCursor(SDL_SystemCursor(i));
  if (auto* c = static_cast<SDL_Cursor*>(cursors_[std::size_t(i)])) {
    SDL_SetCursor(c);
    cursor_shown_ = i;
  }
}

Result<std::unique_ptr<Loop>> Loop::start(Platform* platform) {
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_SetHint("SDL_VIDEO_X11_WMCLASS", kAppId);
  SDL_SetHint("SDL_APP_NAME", "Skerrivale");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_SetHint("SDL_SHUTDOWN_DBUS_ON_QUIT", "1");
  // SDL keeps the screen saver off while a window is open; whether this computer stays
  // awake is the runtime's choice (kept awake only while driven), not the window's.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
    return Error(fmt::format("cannot start the window system: {}", SDL_GetError()));
  std::uint32_t t = SDL_RegisterEvents(1);
  if (t == std::uint32_t(-1)) return Error("cannot register the wake-up event");
  g_wake_type.store(t);
  // Files dragged over a window show only in the system's messages.
  hear_drag_hover();
  std::unique_ptr<Loop> loop(new Loop(platform));
  loop->start_ticks_ = SDL_GetPerformanceCounter();
#ifndef _WIN32
  // Read before the first window opens, so that its first frame has the desktop's look.
  loop->system_theme_ = appearance::follow_system_theme([] { wake_window(); });
#endif
  return loop;
}

Loop::~Loop() {
  windows_.clear();
  for (void* c : cursors_)
    if (c) SDL_FreeCursor(static_cast<SDL_Cursor*>(c));
  g_wake_type.store(0);
  g_wake_pending.store(false);
  // A later loop (a test's next display) starts SDL afresh.
  SDL_Quit();
}

double Loop::now() const {
  return double(SDL_GetPerformanceCounter() - start_ticks_) / double(SDL_GetPerformanceFrequency());
}

std::size_t Loop::window_count() const { return windows_.size(); }

float Loop::scale_for(Window& w) {
  if (!platform_) return 1;
  int x = 0, y = 0, ww = 0, hh = 0;
  if (w.sdl) {
    SDL_GetWindowPosition(w.sdl, &x, &y);
    SDL_GetWindowSize(w.sdl, &ww, &hh);
  }
  auto monitors = platform_->monitors();
  if (monitors.empty()) return 1;
  const Monitor* pick = &monitors.front();
  for (const auto& m : monitors)
    if (m.primary) pick = &m;
  if (w.sdl) {
    int cx = x + ww / 2, cy = y + hh / 2;
    for (const auto& m : monitors)
      if (cx >= m.rect.x && cx < m.rect.x + m.rect.w && cy >= m.rect.y && cy < m.rect.y + m.rect.h) pick = &m;
  }
  return pixels_per_point(platform_->monitor_scale_at(*pick));
}

Result<Window*> Loop::open(const WindowOptions& options,
                           const std::function<std::unique_ptr<Content>(Window&)>& make_content) {
  // A window opened from another window's frame leaves that frame's contexts current.
  ImGuiContext* was_imgui = ImGui::GetCurrentContext();
  SDL_Window* was_window = SDL_GL_GetCurrentWindow();
  SDL_GLContext was_gl = SDL_GL_GetCurrentContext();
  struct Restore {
    ImGuiContext* imgui;
    SDL_Window* window;
    SDL_GLContext gl;
    ~Restore() {
      if (imgui) ImGui::SetCurrentContext(imgui);
      if (window && gl) SDL_GL_MakeCurrent(window, gl);
    }
  } restore{was_imgui, was_window, was_gl};
  auto w = std::make_unique<Window>();
  w->options = options;
  float s = scale_for(*w);
  const bool direct3d = chosen_renderer() == Renderer::Direct3D12;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
  std::uint32_t flags = (direct3d ? 0 : SDL_WINDOW_OPENGL) | SDL_WINDOW_HIDDEN;
  if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (options.borderless) flags |= SDL_WINDOW_BORDERLESS;
  int pw = int(std::max(1.f, std::round(options.size.x * s)));
  int ph = int(std::max(1.f, std::round(options.size.y * s)));
  w->sdl = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, pw, ph, flags);
  if (!w->sdl) return Error(fmt::format("cannot open the window: {}", SDL_GetError()));
  SDL_SetWindowMinimumSize(w->sdl, int(options.min_size.x * s), int(options.min_size.y * s));
  auto icon = theme::draw_icon(128);
  if (SDL_Surface* surf = SDL_CreateRGBSurfaceWithFormatFrom(icon.data(), 128, 128, 32, 128 * 4,
                                                             SDL_PIXELFORMAT_RGBA32)) {
    SDL_SetWindowIcon(w->sdl, surf);
    SDL_FreeSurface(surf);
  }
#ifdef _WIN32
  if (direct3d) {
    auto dx = d3d12::WindowRenderer::open(w->sdl);
    if (!dx) return Error("cannot start the window's Direct3D 12 renderer", dx.error());
    w->dx = std::move(*dx);
  }
#endif
  if (!direct3d) {
    w->gl = SDL_GL_CreateContext(w->sdl);
    if (!w->gl) return Error(fmt::format("cannot make the window's OpenGL context: {}", SDL_GetError()));
    SDL_GL_MakeCurrent(w->sdl, w->gl);
    SDL_GL_SetSwapInterval(0);
    if (!w->glf.load()) return Error("the OpenGL driver lacks basic functions");
  }
  w->fonts = fonts_for(s);
  w->scale = s;
  w->imgui = ImGui::CreateContext(w->fonts->atlas());
  ImGui::SetCurrentContext(w->imgui);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
#ifdef _WIN32
  if (direct3d) {
    if (!ImGui_ImplSDL2_InitForD3D(w->sdl)) return Error("cannot start the window's renderer");
    if (auto st = w->dx->start_toolkit(); !st) return st.error();
  }
#endif
  if (!direct3d) {
    // Made now rather than in the first frame, so the font texture is known to be this
    // window's; a frame that opened it goes on with the texture it began with.
    const ImTextureID was_texture = io.Fonts->TexID;
    if (!ImGui_ImplSDL2_InitForOpenGL(w->sdl, w->gl) || !ImGui_ImplOpenGL3_Init("#version 150") ||
        !ImGui_ImplOpenGL3_CreateDeviceObjects())
      return Error("cannot start the window's renderer");
    w->font_texture = io.Fonts->TexID;
    io.Fonts->SetTexID(was_texture);
    w->textures = std::make_unique<GlTextures>();
    w->screen = std::make_unique<screen_gl::GlScreenPainter>();
  }
  w->backend = std::make_unique<ui::ImGuiBackend>(*w->fonts);
  w->backend->set_textures(w->texture_maker());
  w->backend->set_screen_painter(w->screen_painter());
  w->context = std::make_unique<ui::Context>(*w->backend);
  w->native = native_window(w->sdl);
  SDL_ShowWindow(w->sdl);
  if (options.start_minimized) SDL_MinimizeWindow(w->sdl);
  Window* raw = w.get();
  if (options.borderless && SDL_SetWindowHitTest(raw->sdl, window_hit_test, raw) != 0)
    log::warn(kTarget, "the window cannot be moved or resized by its own edges: {}", SDL_GetError());
  windows_.push_back(std::move(w));
  raw->content = make_content(*raw);
  raw->due = now();
  return raw;
}

void Loop::close(Window* w) {
  std::erase_if(windows_, [&](const auto& p) { return p.get() == w; });
}

void Loop::frame(Window& w) {
  if (w.gl) SDL_GL_MakeCurrent(w.sdl, w.gl);
  ImGui::SetCurrentContext(w.imgui);
  // The program picks the scale: a monitor of another scale rebuilds the fonts.
  float s = scale_for(w);
  if (s != w.scale) {
    int pw = 0, ph = 0;
    SDL_GetWindowSize(w.sdl, &pw, &ph);
    float ratio = s / w.scale;
    w.apply_scale(s);
    SDL_SetWindowMinimumSize(w.sdl, int(w.options.min_size.x * s), int(w.options.min_size.y * s));
    SDL_SetWindowSize(w.sdl, int(std::round(pw * ratio)), int(std::round(ph * ratio)));
  }
  if (w.gl) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::GetIO().Fonts->SetTexID(w.font_texture);
  }
#ifdef _WIN32
  if (w.dx) w.dx->new_frame();
#endif
  ImGui_ImplSDL2_NewFrame();
  ImGuiIO& io = ImGui::GetIO();
  // SDL here reports pixels; the scale is ours alone.
  io.DisplayFramebufferScale = ImVec2(1, 1);
  int dw = 0, dh = 0;
  w.drawable_size(dw, dh);
  io.DisplaySize = ImVec2(float(dw), float(dh));
  ImGui::NewFrame();

  Content* content = w.content.get();
  w.theme.system_light = system_theme_ ? system_theme_->light() : std::nullopt;
  theme::apply_appearance(w.theme, content ? content->appearance() : 0);
  bool light = theme::light();
  theme::Visuals visuals = theme::install_style(theme::palette(light), light);
  ui::apply_imgui_style(visuals, w.scale);

  Frame f;
  f.pixels_per_point = w.scale;
  f.inner_size = {dw / w.scale, dh / w.scale};
  f.time = now();
  f.background = visuals.panel_fill;
  std::uint32_t flags = SDL_GetWindowFlags(w.sdl);
  f.minimized = flags & SDL_WINDOW_MINIMIZED;
  f.hidden = flags & SDL_WINDOW_HIDDEN;
  f.focused = flags & SDL_WINDOW_INPUT_FOCUS;
  f.fullscreen = w.full_screen();
  f.maximized = flags & SDL_WINDOW_MAXIMIZED;
  f.close_requested = std::exchange(w.close_requested, false);
  if (SDL_Rect d; SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(w.sdl), &d) == 0)
    f.monitor_size = ui::Vec2{d.w / w.scale, d.h / w.scale};
  {
    int x = 0, y = 0, ww = 0, wh = 0, top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowPosition(w.sdl, &x, &y);
    SDL_GetWindowSize(w.sdl, &ww, &wh);
    // No window manager draws a frame here: then the outside is the inside.
    if (SDL_GetWindowBordersSize(w.sdl, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
    f.outer_rect = ui::Rect{{(x - left) / w.scale, (y - top) / w.scale},
                            {(x + ww + right) / w.scale, (y + wh + bottom) / w.scale}};
  }
  f.dropped_files = std::move(w.dropped);
  f.drop_point = std::exchange(w.drop_point, std::nullopt);
  w.dropped.clear();
  f.screenshot = std::move(w.shot);
  w.shot.reset();

  if (w.options.keep_items) {
    f.items = &w.last_items;
    f.focused_item = w.context->focused();
    // Enough to tell how the look went; the first stays whatever follows.
    if ((w.backgrounds.empty() || !(w.backgrounds.back() == f.background)) && w.backgrounds.size() < 64)
      w.backgrounds.push_back(f.background);
    f.backgrounds = &w.backgrounds;
    int x = 0, y = 0;
    SDL_GetWindowPosition(w.sdl, &x, &y);
    f.screen_origin = {float(x), float(y)};
  }
  w.begin_screen_frame();
  w.backend->begin();
  w.backend->keep_items(w.options.keep_items);
  ui::Input input = w.backend->read_input(f.time);
  input.zoom *= std::exchange(w.pinch, 1.f);
  input.button_pressed = std::exchange(w.pressed, {});
  input.button_released = std::exchange(w.released, {});
  input.typed = std::exchange(w.typed, {});
  // The arrows from the window's own key events: each press, and each repeat of a
  // held key as the system makes them, moves a slider once (the toolkit repeats a
  // held key on a clock of its own, and only while frames come).
  if (!ImGui::GetIO().WantTextInput)
    for (const ui::Input::Typed& t : input.typed)
      if (t.down && (t.code == "ArrowLeft" || t.code == "ArrowRight"))
        input.keys.push_back(t.code == "ArrowLeft" ? ui::Key::Left : ui::Key::Right);
  if (w.files_hovering) {
    input.files_hovering = true;
    // The drag holds the pointer: the window hears of it only through the drag.
    if (w.hover_point) input.pointer = w.hover_point;
  }
  ui::Ui& ui = w.context->begin_frame(input, {{0, 0}, f.inner_size}, theme::facade_style(visuals));
  if (content) content->frame(ui, f);
  w.context->end_frame();
  w.borders = w.options.borderless && !f.fullscreen && !f.maximized;
  if (SDL_GetMouseFocus() == w.sdl) show_cursor(w.context->cursor());
  w.backend->end();
  if (w.options.keep_items) {
    std::vector<ui::ItemRecord> drawn = w.backend->take_items();
    // The content was handed the frame before's items: when this frame's differ, one
    // more frame hands it these, so what it writes catches up with what is shown.
    if (drawn != w.last_items) f.repaint_after(0.05);
    w.last_items = std::move(drawn);
  }
  ImGui::Render();
  std::uint64_t hash = draw_hash(ImGui::GetDrawData(), dw, dh);
  bool render = w.must_render || w.want_screenshot || hash != w.shown_hash;
  w.shown_hash = hash;
  w.must_render = false;
#ifdef _WIN32
  if (render && w.dx) {
    render = false;
    const bool shoot = std::exchange(w.want_screenshot, false);
    std::vector<std::uint8_t> pixels;
    if (auto st = w.dx->render(ImGui::GetDrawData(), dw, dh, visuals.panel_fill, shoot ? &pixels : nullptr); !st) {
      log::warn(kTarget, "the window could not draw a frame: {}", st.error().to_string());
      w.must_render = true;
    } else if (shoot) {
      w.shot = Screenshot{dw, dh, std::move(pixels)};
      f.repaint_after(0);
    }
  }
#endif
  if (render) {
    w.glf.viewport(0, 0, dw, dh);
    ui::Color clear = visuals.panel_fill;
    w.glf.clear_color(clear.r / 255.f, clear.g / 255.f, clear.b / 255.f, 1);
    w.glf.clear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (std::exchange(w.want_screenshot, false)) {
      w.shot = w.read_back(dw, dh);
      f.repaint_after(0);
    }
    if (kit::stages::on()) {
      // The drawing itself, apart from its showing: a software renderer draws at the swap.
      if (w.glf.finish) w.glf.finish();
      kit::stages::mark(kit::stages::Stage::WindowDrawn);
    }
    SDL_GL_SwapWindow(w.sdl);
    kit::stages::mark(kit::stages::Stage::WindowSwapped);
  }

  // Commands after the frame.
  if (f.screenshot_) {
    w.want_screenshot = true;
    f.repaint_after(0);
  }
  if (f.show_) {
    SDL_ShowWindow(w.sdl);
    // Out of the taskbar only: restoring a maximised window would shrink it.
    if (SDL_GetWindowFlags(w.sdl) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(w.sdl);
    SDL_RaiseWindow(w.sdl);
  }
  if (f.focus_ && !f.show_) SDL_RaiseWindow(w.sdl);
  if (f.hide_) SDL_HideWindow(w.sdl);
  if (f.minimize_) SDL_MinimizeWindow(w.sdl);
  if (f.maximized_) {
    if (*f.maximized_) SDL_MaximizeWindow(w.sdl);
    else SDL_RestoreWindow(w.sdl);
  }
  if (f.fullscreen_) w.set_full_screen(*f.fullscreen_);
  if (f.title_ && *f.title_ != w.options.title) {
    w.options.title = *f.title_;
    SDL_SetWindowTitle(w.sdl, f.title_->c_str());
  }
  // While the window fills its display by itself, a move or a size is for its place afterwards.
  if (f.move_to_) {
    if (w.windowed) w.windowed->x = f.move_to_->first, w.windowed->y = f.move_to_->second;
    else SDL_SetWindowPosition(w.sdl, f.move_to_->first, f.move_to_->second);
  }
  if (f.resize_to_) {
    const int rw = int(std::round(f.resize_to_->x * w.scale)), rh = int(std::round(f.resize_to_->y * w.scale));
    if (w.windowed) w.windowed->w = rw, w.windowed->h = rh;
    else SDL_SetWindowSize(w.sdl, rw, rh);
  }
  if (f.close_ || (f.close_requested && !f.cancel_close_)) w.closing = true;
  // ImGui needs a second frame to settle a press or a release it has just seen.
  if (w.context->wants_repaint() || io.MouseDown[0] || io.MouseReleased[0] || io.MouseClicked[0])
    f.repaint_after(1.0 / 60);
  w.due = f.time + f.repaint_after_;
  w.dirty = false;
}

void Loop::drag_over(const DragHover& h) {
  for (auto& w : windows_) {
    if (w->native == 0 || w->native != h.window) continue;
    switch (h.kind) {
      case DragHover::Kind::Enter:
        w->files_hovering = h.files;
        w->hover_point.reset();
        break;
      case DragHover::Kind::Move:
        if (w->files_hovering) {
          int x = 0, y = 0;
          SDL_GetWindowPosition(w->sdl, &x, &y);
          w->hover_point = ui::Vec2{float(h.root_x - x) / w->scale, float(h.root_y - y) / w->scale};
        }
        break;
      case DragHover::Kind::End:
        w->files_hovering = false;
        w->hover_point.reset();
        break;
    }
    w->dirty = true;
  }
}

Result<void> Loop::run() {
  if (windows_.empty()) return {};
  for (;;) {
    double t = now();
    double due = 1e300;
    for (const auto& w : windows_) due = std::min(due, w->dirty ? t : w->due);
    int timeout = int(std::clamp((due - t) * 1000.0, 0.0, 1000.0));
    SDL_Event e;
    bool got = timeout > 0 ? SDL_WaitEventTimeout(&e, timeout) != 0 : SDL_PollEvent(&e) != 0;
    while (got) {
      if (e.type == g_wake_type.load()) {
        g_wake_pending.store(false);
        for (auto& w : windows_) w->dirty = true;
      } else if (e.type == SDL_SYSWMEVENT) {
        if (auto h = drag_hover_of(e)) drag_over(*h);
      } else if (e.type == SDL_MULTIGESTURE) {
        // The toolkit hears no pinch: it goes to the window under the pointer as its zoom.
        float step = pinch_step(e.mgesture);
        for (auto& w : windows_)
          if (w->sdl == SDL_GetMouseFocus() && step != 1) {
            w->pinch *= step;
            w->dirty = true;
          }
      } else if (e.type == SDL_QUIT) {
        windows_.front()->close_requested = true;
        windows_.front()->dirty = true;
      } else {
        std::uint32_t id = 0;
        if (e.type == SDL_WINDOWEVENT) id = e.window.windowID;
        else if (e.type == SDL_MOUSEMOTION) id = e.motion.windowID;
        else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) id = e.button.windowID;
        else if (e.type == SDL_MOUSEWHEEL) id = e.wheel.windowID;
        else if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) id = e.key.windowID;
        else if (e.type == SDL_TEXTINPUT) id = e.text.windowID;
        else if (e.type == SDL_DROPFILE) id = e.drop.windowID;
        for (auto& w : windows_) {
          if (id != 0 && w->id() != id) continue;
          if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) w->close_requested = true;
          if (e.type == SDL_WINDOWEVENT) w->must_render = true;
          if (e.type == SDL_DROPFILE && e.drop.file) {
            w->files_hovering = false;
            w->dropped.emplace_back(e.drop.file);
            // A drag holds the pointer, so no motion came in: ask where it is now.
            int gx = 0, gy = 0, wx = 0, wy = 0;
            SDL_GetGlobalMouseState(&gx, &gy);
            SDL_GetWindowPosition(w->sdl, &wx, &wy);
            w->drop_point = ui::Vec2{float(gx - wx) / w->scale, float(gy - wy) / w->scale};
          }
          w->note_forwarded(e);
          w->to_toolkit(e);
          w->dirty = true;
        }
      }
      if (e.type == SDL_DROPFILE || e.type == SDL_DROPTEXT) SDL_free(e.drop.file);
      got = SDL_PollEvent(&e) != 0;
    }
    t = now();
    for (std::size_t i = 0; i < windows_.size(); ++i) {
      Window& w = *windows_[i];
      if (!w.dirty && t < w.due) continue;
      frame(w);
      w.frame_done();
    }
    // A window whose frame closed it goes; the main window's close ends the loop.
    if (windows_.front()->closing) break;
    std::erase_if(windows_, [](const auto& w) { return w->closing; });
  }
  windows_.clear();
  return {};
}

namespace testing {
std::shared_ptr<screen_gl::GlScreenState> screen_state(Window& w) {
  return w.screen ? w.screen->shared_state() : nullptr;
}
void use_renderer(Renderer r) { g_chosen.store(r); }
#ifdef _WIN32
const screen_d3d12::Counters* d3d12_screen(Window& w) { return w.dx ? &w.dx->screen().counters() : nullptr; }
#endif
}  // namespace testing

}  // namespace sk::gui
