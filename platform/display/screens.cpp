/*
 * Creates a virtual screen by sending the driver a pixel size and a generated EDID, and returns a
 * handle whose destructor asks the driver to take the screen away. Getting the screen drawn at a
 * size is separate work: a detached worker looks the monitor up in the display list and retries
 * the change until it succeeds, is overtaken or runs out of time. Workers hold copies of the
 * screen's identity and share only the driver system and a generation counter with the handle, so
 * they can outlive it. Raising that counter retires the workers started before.
 */
#include "platform/display/screens.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "core/base/log.h"
#include "core/base/thread.h"

namespace sk::display {
namespace {

using namespace std::chrono_literals;

std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

// Appends the low byte first, so 60 becomes 3C 00 00 00.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

struct ScreenCore {
  std::shared_ptr<DriverSystem> system;
  std::string name;  // the EDID's name text
  edid::Block edid{};
  std::uint32_t id = 0;
  std::uint32_t width = 0, height = 0;
  // Held by shared pointer because a detached worker may still read it after the handle is gone.
  std::shared_ptr<std::atomic<std::uint64_t>> generation =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

void resize_worker(std::shared_ptr<DriverSystem> system, std::string name, edid::Block edid,
                   std::uint32_t id, std::uint32_t w, std::uint32_t h,
                   std::shared_ptr<std::atomic<std::uint64_t>> generation, std::uint64_t own) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    // Tested at the start of each round, so a sleeping worker steps aside when it next wakes. A
    // change already being made is not called back.
    if (generation->load() != own) {
      log::debug(kDisplayTarget, "virtual screen {}: an ask for {}x{} was overtaken", id, w, h);
      return;
    }
    std::string reason;
    if (auto found = find_virtual_monitor(*system, edid, name); !found) {
      reason = "the screen is not in the display list";
    } else if (const int r = system->change_display_size(found->device_name, w, h); r == 0) {
      log::info(kDisplayTarget, "virtual screen {} is drawn {}x{}", id, w, h);
      return;
    } else {
      reason = fmt::format("Windows answered {}", r);
    }
    // Tested after the attempt, so a worker that is not overtaken tries at least once.
    if (std::chrono::steady_clock::now() >= deadline) {
      log::warn(kDisplayTarget, "virtual screen {} kept its old shape: {} to a change to {}x{}", id,
                reason, w, h);
      return;
    }
    std::this_thread::sleep_for(150ms);
  }
}

void spawn_resize_worker(const ScreenCore& s, std::uint32_t w, std::uint32_t h) {
  // fetch_add returns the old value, hence the + 1. The first worker owns 1; the next ask makes
  // the counter 2, and the first worker then finds 2 != 1 and ends.
  const std::uint64_t own = s.generation->fetch_add(1) + 1;
  // Everything is captured by copy, because s belongs to a handle that may be destroyed while the
  // thread runs.
  auto t = Thread::spawn("skerrivale-resize", [system = s.system, name = s.name, edid = s.edid, id = s.id, w, h,
                                               generation = s.generation, own] {
    resize_worker(system, name, edid, id, w, h, generation, own);
  });
  if (!t) log::warn(kDisplayTarget, "virtual screen {} kept its old shape: {}", s.id, t.error());
  else t->detach();
}

class VirtualScreen final : public VirtualDisplayHandle {
 public:
  VirtualScreen(ScreenCore core, std::unique_ptr<DriverHandle> device)
      : s_(std::move(core)), device_(std::move(device)) {
    // Reads s_ and not core, which has been moved from by now.
    spawn_resize_worker(s_, s_.width, s_.height);
  }
  ~VirtualScreen() override {
    log::info(kDisplayTarget, "taking virtual screen {} away", s_.id);
    // Retires waiting workers before the screen goes, so they do not keep looking for it. device_
    // is destroyed only after this body, so the request below still has its handle.
    s_.generation->fetch_add(1);
    std::vector<std::uint8_t> in;
    put32(in, s_.id);
    if (auto r = device_->ioctl(kIoctlRemoveScreen, in, {}); !r)
      log::warn(kDisplayTarget, "virtual screen {} would not go on request: {}", s_.id,
                Error("the display driver refused: " + r.error().to_string()));
  }

  std::optional<RawRect> find_monitor() const override {
    auto f = find_virtual_monitor(*s_.system, s_.edid, s_.name);
    if (!f) return std::nullopt;
    return f->rect;
  }
  void move_to(std::int32_t, std::int32_t) override {}
  bool has_size(const RawRect& rect, const video::ExtendPlan& plan) const override {
    // Widened to 64 bits before multiplying so that a large plan cannot wrap into a match; a
    // negative side counts as 0.
    return std::uint64_t(std::max(rect.w, 0)) == std::uint64_t(plan.width) * plan.scale &&
           std::uint64_t(std::max(rect.h, 0)) == std::uint64_t(plan.height) * plan.scale;
  }
  // True means only that the ask was handed on; whether the size was reached shows in the log.
  bool resize_later(const video::ExtendPlan& plan) override {
    spawn_resize_worker(s_, plan.width * plan.scale, plan.height * plan.scale);
    return true;
  }
  Result<void> set_mode(const video::ExtendPlan& plan) override {
    if (!plan_valid(plan)) return Error("not a screen: " + video::debug_text(plan));
    const std::uint32_t w = plan.width * plan.scale, h = plan.height * plan.scale;
    // width and height keep the size the screen was made at, even after a turn. A screen made at
    // 2560x1600 therefore accepts 1600x2560 and later 2560x1600 again, but not 1280x720.
    if (!((w == s_.width && h == s_.height) || (w == s_.height && h == s_.width)))
      return Error::format("{}x{} is a new size for a screen made at {}x{}, not a turn of it", w, h,
                           s_.width, s_.height);
    std::vector<std::uint8_t> in;
    for (std::uint32_t v : {s_.id, w, h, 60u}) put32(in, v);
    if (auto r = device_->ioctl(kIoctlSetMode, in, {}); !r)
      return Error("the display driver refused: " + r.error().to_string());
    log::info(kDisplayTarget, "virtual screen {} reshaped to {}x{} pixels", s_.id, w, h);
    spawn_resize_worker(s_, w, h);
    return {};
  }

 private:
  ScreenCore s_;
  std::unique_ptr<DriverHandle> device_;
};

}  // namespace

std::optional<FoundMonitor> find_virtual_monitor(DriverSystem& system, const edid::Block& edid,
                                                 std::string_view name) {
  auto paths = system.display_paths();
  if (!paths) return std::nullopt;
  for (const DisplayPath& p : *paths) {
    if (p.edid_ids_valid) {
      if (p.manufacturer != le16(&edid[8]) || p.product_code != le16(&edid[10])) continue;
      // Bytes 12 to 15 are the EDID serial number, which tells apart two screens of the same maker
      // and product. A path with no stored EDID, or a short one, is accepted on those two ids
      // alone.
      if (p.stored_edid && p.stored_edid->size() >= 16 &&
          std::memcmp(p.stored_edid->data() + 12, edid.data() + 12, 4) != 0)
        continue;
    } else if (p.friendly_name != name) {
      continue;
    }
    return FoundMonitor{p.rect, p.device_name};
  }
  return std::nullopt;
}

bool plan_valid(const video::ExtendPlan& plan) {
  return plan.width > 0 && plan.height > 0 && (plan.scale == 1 || plan.scale == 2);
}

Result<std::shared_ptr<VirtualDisplayHandle>> start_virtual_display(
    std::shared_ptr<DriverSystem> system, std::string_view name, std::string_view key,
    const video::ExtendPlan& plan) {
  if (!plan_valid(plan)) return Error("not a screen: " + video::debug_text(plan));
  auto opened = open_driver(*system);
  if (auto* p = std::get_if<DriverProblem>(&opened)) return Error(problem_text(*p));
  OpenDriver& o = std::get<OpenDriver>(opened);
  if (o.protocol == 0) return Error(problem_text(DriverProblem::WrongVersion));
  const std::uint32_t w = plan.width * plan.scale, h = plan.height * plan.scale;
  // Millimetres at 130 logical pixels to the inch: 1280 gives 250 and 800 gives 156. Logical size
  // is used so that the scale does not change the physical size, and the clamp keeps the value
  // within 16 bits.
  auto mm = [](std::uint32_t logical) {
    const double v = std::round(logical / 130.0 * 25.4);
    return std::uint16_t(std::clamp(v, 0.0, 65535.0));
  };
  const std::uint16_t wmm = plan.size_mm ? (*plan.size_mm)[0] : mm(plan.width);
  const std::uint16_t hmm = plan.size_mm ? (*plan.size_mm)[1] : mm(plan.height);
  ScreenCore core;
  core.system = system;
  core.edid = edid::build_edid(name, key, w, h, wmm, hmm);
  // The request is width, height and 60 as 32-bit words, followed by the EDID block.
  std::vector<std::uint8_t> in;
  for (std::uint32_t v : {w, h, 60u}) put32(in, v);
  in.insert(in.end(), core.edid.begin(), core.edid.end());
  std::array<std::uint8_t, 16> out{};
  auto n = o.handle->ioctl(kIoctlAddScreen, in, out);
  // The request's error alone is the system's words, which do not say who refused.
  if (!n) return Error("the display driver refused: " + n.error().to_string());
  // The answer must be exactly the four bytes of the new id, which later requests send back to
  // name this screen.
  if (*n != 4) return Error::format("the display driver answered {} bytes for a new screen", *n);
  std::memcpy(&core.id, out.data(), 4);
  log::info(kDisplayTarget, "made virtual screen {} \"{}\": {}x{} pixels", core.id, name, w, h);
  core.name = edid::edid_display_name(name);
  core.width = w;
  core.height = h;
  return std::shared_ptr<VirtualDisplayHandle>(
      std::make_shared<VirtualScreen>(std::move(core), std::move(o.handle)));
}

}  // namespace sk::display
