#include "platform/x11/overlay_surface.h"

#include "platform/x11/display.h"
#include "platform/x11/x11_platform.h"

// Xlib last: its macros clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace sk::x11 {
namespace {

constexpr int kDot = 26;
constexpr unsigned long kDotColour = 0xF02800;  // RGB(240, 40, 0)

class X11Surface final : public overlay::Surface {
 public:
  explicit X11Surface(DisplayPtr d) : d_(std::move(d)) {}
  ~X11Surface() override {
    if (dot_) XDestroyWindow(d_.get(), dot_);
    XSync(d_.get(), False);
  }

  bool can_exclude_from_capture() const override { return false; }
  std::vector<RawRect> monitors() override {
    std::vector<RawRect> out;
    for (const Monitor& m : read_monitors(d_.get())) out.push_back(m.rect);
    return out;
  }
  std::optional<overlay::WindowId> make_window(const RawRect& r) override {
    const Window w = make(r.x, r.y, unsigned(std::max(1, r.w)), unsigned(std::max(1, r.h)), 0);
    if (!w) return std::nullopt;
    return overlay::WindowId(w);
  }
  // A root-window capture reads every window above it.
  bool exclude_from_capture(overlay::WindowId) override { return false; }
  void destroy_window(overlay::WindowId w) override {
    XDestroyWindow(d_.get(), Window(w));
    XFlush(d_.get());
  }
  void set_alpha(overlay::WindowId, std::uint8_t) override {}
  void repaint(overlay::WindowId, bool, const std::optional<overlay::CurtainLabel>&) override {}
  void raise(overlay::WindowId w) override {
    XRaiseWindow(d_.get(), Window(w));
    XFlush(d_.get());
  }

  std::optional<overlay::WindowId> make_dot() override {
    if (!dot_) {
      dot_ = make(0, 0, kDot, kDot, kDotColour);
      if (!dot_) return std::nullopt;
      // Round: a disc as the window's shape.
      Display* d = d_.get();
      const Pixmap mask = XCreatePixmap(d, dot_, kDot, kDot, 1);
      GC gc = XCreateGC(d, mask, 0, nullptr);
      XSetForeground(d, gc, 0);
      XFillRectangle(d, mask, gc, 0, 0, kDot, kDot);
      XSetForeground(d, gc, 1);
      XFillArc(d, mask, gc, 0, 0, kDot, kDot, 0, 360 * 64);
      XShapeCombineMask(d, dot_, ShapeBounding, 0, 0, mask, ShapeSet);
      XShapeCombineMask(d, dot_, ShapeInput, 0, 0, None, ShapeSet);
      XFreeGC(d, gc);
      XFreePixmap(d, mask);
      XFlush(d);
    }
    return overlay::WindowId(dot_);
  }
  bool exclude_dot(overlay::WindowId) override { return false; }
  void place_dot(overlay::WindowId w, std::int32_t left, std::int32_t top) override {
    XMoveWindow(d_.get(), Window(w), left, top);
    XMapRaised(d_.get(), Window(w));
    // Synced, so that once the overlay says it has settled the server has drawn it.
    XSync(d_.get(), False);
  }
  void hide_dot(overlay::WindowId w) override {
    XUnmapWindow(d_.get(), Window(w));
    XSync(d_.get(), False);
  }

 private:
  Window make(int x, int y, unsigned w, unsigned h, unsigned long background) {
    Display* d = d_.get();
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = background;
    a.border_pixel = 0;
    const Window win = XCreateWindow(d, DefaultRootWindow(d), x, y, w, h, 0, CopyFromParent,
                                     InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixel | CWBorderPixel, &a);
    // Clicks pass through to what lies below.
    if (win) XShapeCombineRectangles(d, win, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    return win;
  }

  DisplayPtr d_;
  Window dot_ = 0;
};

}  // namespace

std::unique_ptr<overlay::Surface> make_overlay_surface(const std::string& display) {
  auto d = open_display(display);
  if (!d) return nullptr;
  return std::make_unique<X11Surface>(std::move(*d));
}

overlay::OverlayOptions overlay_options(const std::string& display) {
  overlay::OverlayOptions o;
  o.make_surface = [display] { return make_overlay_surface(display); };
  o.surface_excludes = false;
  return o;
}

}  // namespace sk::x11
