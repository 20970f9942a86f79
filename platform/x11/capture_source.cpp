#include "platform/x11/capture_source.h"

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "platform/capture/encoder.h"
#include "platform/x11/display.h"
#include "platform/x11/x11_platform.h"

// Xlib last: its macros clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

namespace sk::x11 {
namespace {

using namespace std::chrono_literals;

// How often the monitor list is read for a monitor gone or resized.
constexpr auto kMonitorCheck = 200ms;

std::optional<RawRect> find_rect(Display* d, const std::string& name, const RawRect& fallback,
                                 bool allow_fallback) {
  const std::vector<Monitor> list = read_monitors(d);
  for (const Monitor& m : list)
    if (m.name == name) return m.rect;
  if (allow_fallback)
    for (const Monitor& m : list)
      if (m.rect == fallback) return m.rect;
  return std::nullopt;
}

class X11Source final : public capture::ScreenSource {
 public:
  X11Source(DisplayPtr d, Monitor monitor, bool shm)
      : d_(std::move(d)), monitor_(std::move(monitor)), shm_(shm) {}
  ~X11Source() override {
    drop_image();
    if (damage_) XDamageDestroy(d_.get(), damage_);
    if (region_) XFixesDestroyRegion(d_.get(), region_);
  }

  Result<void> open() {
    Display* d = d_.get();
    const auto r = find_rect(d, monitor_.name, monitor_.rect, true);
    if (!r) return Error::format("this computer no longer has a screen called {}", monitor_.name);
    rect_ = *r;
    if (rect_.w <= 0 || rect_.h <= 0) return {};  // the caller says it has no size
    int ev = 0, err = 0;
    if (XDamageQueryExtension(d, &ev, &err)) {
      damage_event_ = ev + XDamageNotify;
      damage_ = XDamageCreate(d, DefaultRootWindow(d), XDamageReportNonEmpty);
      region_ = XFixesCreateRegion(d, nullptr, 0);
    }
    if (shm_) shm_ = XShmQueryExtension(d);
    if (shm_ && (!make_image() || !grab())) {
      // A server that cannot share memory with us (another machine's): plain copies then.
      shm_ = false;
    }
    SK_CHECK(make_image());
    checked_at_ = MonoClock::now();
    return {};
  }

  RawRect rect() const override { return rect_; }
  std::uint8_t rotation() const override { return 0; }
  std::span<const std::uint8_t> picture() const override { return pixels_; }
  std::size_t stride() const override { return stride_; }
  bool reading() const override { return image_ != nullptr; }

  Result<void> first_picture() override {
    SK_CHECK(grab());
    fresh_ = true;
    return {};
  }

  Result<capture::Acquired> acquire() override {
    Display* d = d_.get();
    const Instant now = MonoClock::now();
    if (now - checked_at_ >= kMonitorCheck) {
      checked_at_ = now;
      const auto r = find_rect(d, monitor_.name, rect_, false);
      if (!r || *r != rect_) {
        log::debug(capture::kCaptureTarget, "acquire: lost ({})",
                   r ? "the screen moved or changed size" : "the screen is gone");
        return capture::Acquired::Lost;
      }
    }
    bool changed = fresh_ || !damage_;
    fresh_ = false;
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (damage_ && e.type == damage_event_) changed = true;
    }
    if (damage_ && changed) {
      // Only damage on this monitor counts; the rest of the root window is not ours.
      XDamageSubtract(d, damage_, None, region_);
      int n = 0;
      XRectangle bounds;
      XRectangle* rects = XFixesFetchRegionAndBounds(d, region_, &n, &bounds);
      bool ours = false;
      for (int i = 0; i < n && !ours; ++i)
        ours = rects[i].x < rect_.x + rect_.w && rects[i].x + rects[i].width > rect_.x &&
               rects[i].y < rect_.y + rect_.h && rects[i].y + rects[i].height > rect_.y;
      if (rects) XFree(rects);
      changed = ours || n == 0;
    }
    if (!changed) return capture::Acquired::Nothing;
    if (auto g = grab(); !g) {
      log::debug(capture::kCaptureTarget, "acquire: lost ({})", g.error());
      return capture::Acquired::Lost;
    }
    return capture::Acquired::New;
  }

  bool hears_changes() const override { return damage_ != 0; }

  // Damage arrives on the connection: waiting on it wakes the loop as the screen changes.
  void wait_for_change(std::chrono::nanoseconds limit) override {
    Display* d = d_.get();
    if (XEventsQueued(d, QueuedAfterFlush) > 0) return;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    ::poll(&p, 1, int(std::max<std::int64_t>(0, ms)));
  }

  void release() override { drop_image(); }

  std::optional<RawRect> rect_now() override {
    return find_rect(d_.get(), monitor_.name, rect_, false);
  }

  Result<void> reopen() override {
    const auto r = rect_now();
    if (!r) return Error("that screen is no longer connected");
    rect_ = *r;
    SK_CHECK(make_image());
    checked_at_ = MonoClock::now();
    return {};
  }
  std::uint8_t rotation_now() override { return 0; }

 private:
  Result<void> make_image() {
    drop_image();
    Display* d = d_.get();
    const int s = DefaultScreen(d);
    Visual* visual = DefaultVisual(d, s);
    const int depth = DefaultDepth(d, s);
    if (shm_) {
      image_ = XShmCreateImage(d, visual, unsigned(depth), ZPixmap, nullptr, &info_,
                               unsigned(rect_.w), unsigned(rect_.h));
      if (!image_) return Error("could not start reading this screen: no shared image");
      info_.shmid = shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * image_->height,
                           IPC_CREAT | 0600);
      if (info_.shmid < 0) {
        drop_image();
        return Error("could not start reading this screen: no shared memory");
      }
      info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
      info_.readOnly = False;
      if (info_.shmaddr == reinterpret_cast<char*>(-1) || !XShmAttach(d, &info_)) {
        shmctl(info_.shmid, IPC_RMID, nullptr);
        info_.shmaddr = nullptr;
        drop_image();
        return Error("could not start reading this screen: shared memory refused");
      }
      XSync(d, False);
      shmctl(info_.shmid, IPC_RMID, nullptr);  // gone once both sides detach
      attached_ = true;
      if (image_->bits_per_pixel != 32 || image_->byte_order != LSBFirst) {
        drop_image();
        return Error("this screen's pixels are not 32-bit BGRA, which sending it needs");
      }
      pixels_ = {reinterpret_cast<const std::uint8_t*>(image_->data),
                 std::size_t(image_->bytes_per_line) * std::size_t(rect_.h)};
      stride_ = std::size_t(image_->bytes_per_line);
    } else {
      // A marker image: XGetImage makes a new one every grab.
      image_ = XCreateImage(d, visual, unsigned(depth), ZPixmap, 0, nullptr, 1, 1, 32, 0);
      if (!image_) return Error("could not start reading this screen");
      stride_ = std::size_t(rect_.w) * 4;
      copy_.assign(stride_ * std::size_t(rect_.h), 0);
      pixels_ = copy_;
    }
    return {};
  }

  void drop_image() {
    if (!image_) return;
    if (attached_) {
      XShmDetach(d_.get(), &info_);
      XSync(d_.get(), False);
      attached_ = false;
    }
    if (info_.shmaddr) {
      shmdt(info_.shmaddr);
      info_.shmaddr = nullptr;
      image_->data = nullptr;
    }
    XDestroyImage(image_);
    image_ = nullptr;
    pixels_ = {};
  }

  Result<void> grab() {
    Display* d = d_.get();
    if (!image_) return Error("this screen is not being read");
    if (shm_) {
      if (!XShmGetImage(d, DefaultRootWindow(d), image_, rect_.x, rect_.y, AllPlanes))
        return Error("could not copy the screen");
      return {};
    }
    XImage* img = XGetImage(d, DefaultRootWindow(d), rect_.x, rect_.y, unsigned(rect_.w),
                            unsigned(rect_.h), AllPlanes, ZPixmap);
    if (!img) return Error("could not copy the screen");
    if (img->bits_per_pixel != 32 || img->byte_order != LSBFirst) {
      XDestroyImage(img);
      return Error("this screen's pixels are not 32-bit BGRA, which sending it needs");
    }
    for (std::int32_t r = 0; r < rect_.h; ++r)
      std::memcpy(copy_.data() + std::size_t(r) * stride_,
                  img->data + std::size_t(r) * std::size_t(img->bytes_per_line), stride_);
    XDestroyImage(img);
    return {};
  }

  DisplayPtr d_;
  Monitor monitor_;
  bool shm_;
  RawRect rect_;
  XImage* image_ = nullptr;
  XShmSegmentInfo info_{};
  bool attached_ = false;
  std::vector<std::uint8_t> copy_;
  std::span<const std::uint8_t> pixels_;
  std::size_t stride_ = 0;
  Damage damage_ = 0;
  XserverRegion region_ = 0;
  int damage_event_ = -1;
  bool fresh_ = false;
  Instant checked_at_;
};

}  // namespace

Result<std::unique_ptr<capture::ScreenSource>> open_screen_source(const Monitor& monitor,
                                                                  SourceOptions options) {
  SK_TRY(DisplayPtr d, open_display(options.display));
  auto s = std::make_unique<X11Source>(std::move(d), monitor, options.use_shm);
  SK_CHECK(s->open());
  return std::unique_ptr<capture::ScreenSource>(std::move(s));
}

}  // namespace sk::x11
