#pragma once
// The overlay's windows as a test sees them: no real windows, the curtain's label and
// the monitors it covers recorded, and whether they stay out of a screen capture set
// by the test.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/overlay/overlay.h"

namespace sk::runtime::testing {

struct SurfaceBook {
  std::mutex mu;
  bool excludes = true;                               // guarded by mu
  std::vector<RawRect> monitors{{0, 0, 1920, 1080}};  // guarded by mu
  std::optional<overlay::CurtainLabel> label;         // guarded by mu: the last one painted
  int windows = 0;                                    // guarded by mu: made and not destroyed
  int locks = 0;                                      // guarded by mu: see `locking_into`

  std::optional<std::string> line1() {
    std::lock_guard lock(mu);
    return label ? std::optional(label->line1) : std::nullopt;
  }
  int locks_now() {
    std::lock_guard lock(mu);
    return locks;
  }
};

class RecordingSurface final : public overlay::Surface {
 public:
  explicit RecordingSurface(std::shared_ptr<SurfaceBook> book) : book_(std::move(book)) {}
  bool can_exclude_from_capture() const override { return true; }
  std::vector<RawRect> monitors() override {
    std::lock_guard lock(book_->mu);
    return book_->monitors;
  }
  std::optional<overlay::WindowId> make_window(const RawRect&) override {
    std::lock_guard lock(book_->mu);
    ++book_->windows;
    return ++next_;
  }
  bool exclude_from_capture(overlay::WindowId) override {
    std::lock_guard lock(book_->mu);
    return book_->excludes;
  }
  void destroy_window(overlay::WindowId) override {
    std::lock_guard lock(book_->mu);
    --book_->windows;
  }
  void set_alpha(overlay::WindowId, std::uint8_t) override {}
  void repaint(overlay::WindowId, bool, const std::optional<overlay::CurtainLabel>& label) override {
    std::lock_guard lock(book_->mu);
    book_->label = label;
  }
  void raise(overlay::WindowId) override {}
  std::optional<overlay::WindowId> make_dot() override { return std::nullopt; }
  bool exclude_dot(overlay::WindowId) override { return true; }
  void place_dot(overlay::WindowId, std::int32_t, std::int32_t) override {}
  void hide_dot(overlay::WindowId) override {}

 private:
  std::shared_ptr<SurfaceBook> book_;
  overlay::WindowId next_ = 0;
};

// Overlay settings whose surface records into `book` and whose lock counts there.
inline overlay::OverlayOptions recording_overlay(const std::shared_ptr<SurfaceBook>& book) {
  overlay::OverlayOptions o;
  o.make_surface = [book]() -> std::unique_ptr<overlay::Surface> { return std::make_unique<RecordingSurface>(book); };
  o.lock_computer = [book] {
    std::lock_guard lock(book->mu);
    ++book->locks;
  };
  o.install_panic_hook = false;
  o.surface_excludes = true;
  return o;
}

}  // namespace sk::runtime::testing
