#include "service/src/desk/queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/base/log.h"

namespace sk::hub {

namespace {
constexpr std::string_view kTarget = "skerrivale_service::hub";

const InjectEvent* event_of(const ToDesk& order) {
  const auto* inject = std::get_if<ToDesk::Inject>(&order.order);
  return inject ? &inject->ev : nullptr;
}

// Folds `earlier` into `later` when the later value makes it needless: true when
// `earlier` may go.
bool fold_into(const ToDesk& earlier, ToDesk& later) {
  const InjectEvent* a = event_of(earlier);
  const InjectEvent* b = event_of(later);
  if (!a || !b) return false;
  // Played only while its desktop is in front: one for another desktop replaces nothing.
  if (std::get<ToDesk::Inject>(earlier.order).at != std::get<ToDesk::Inject>(later.order).at) return false;
  const bool b_absolute = std::holds_alternative<InjectEvent::MouseMove>(b->event);
  if (std::holds_alternative<InjectEvent::MouseMove>(a->event)) return b_absolute;
  const auto* rel = std::get_if<InjectEvent::MouseRelMove>(&a->event);
  if (!rel) return false;
  if (b_absolute) return true;
  auto* next = std::get_if<InjectEvent::MouseRelMove>(&std::get<ToDesk::Inject>(later.order).ev.event);
  if (!next) return false;
  next->dx += rel->dx;
  next->dy += rel->dy;
  return true;
}

}  // namespace

namespace detail {

struct DeskQueueState {
  explicit DeskQueueState(std::size_t b) : bound(b) {}
  const std::size_t bound;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<ToDesk> items;  // guarded by mu
  bool sender_gone = false;    // guarded by mu
  bool receiver_gone = false;  // guarded by mu
  bool dropped = false;        // guarded by mu: once per run, so once per queue

  // Drops the oldest value that the one after it makes needless; true when one went.
  bool make_room() {
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
      if (fold_into(items[i], items[i + 1])) {
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
      }
    }
    return false;
  }
};

}  // namespace detail

DeskSender& DeskSender::operator=(DeskSender&& other) noexcept {
  if (this != &other) {
    DeskSender gone(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

DeskSender::~DeskSender() {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  state_->sender_gone = true;
  state_->cv.notify_all();
}

bool DeskSender::try_send(ToDesk order) const {
  if (!state_) return false;
  bool first_drop = false;
  {
    std::lock_guard lock(state_->mu);
    if (state_->receiver_gone) return false;
    state_->items.push_back(std::move(order));
    if (state_->items.size() > state_->bound && state_->make_room()) {
      first_drop = !std::exchange(state_->dropped, true);
    }
    state_->cv.notify_one();
  }
  if (first_drop) {
    log::warn(kTarget, "the desk helper is slow to read: over {} values wait, so pointer moves that later ones "
              "replace are dropped",
              state_->bound);
  }
  return true;
}

DeskReceiver& DeskReceiver::operator=(DeskReceiver&& other) noexcept {
  if (this != &other) {
    DeskReceiver gone(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

DeskReceiver::~DeskReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  state_->receiver_gone = true;
  state_->items.clear();
}

std::optional<ToDesk> DeskReceiver::recv() {
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return !state_->items.empty() || state_->sender_gone; });
  if (state_->items.empty()) return std::nullopt;
  ToDesk order = std::move(state_->items.front());
  state_->items.pop_front();
  return order;
}

std::optional<ToDesk> DeskReceiver::try_recv() {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  if (state_->items.empty()) return std::nullopt;
  ToDesk order = std::move(state_->items.front());
  state_->items.pop_front();
  return order;
}

std::size_t DeskReceiver::waiting() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mu);
  return state_->items.size();
}

std::pair<DeskSender, DeskReceiver> desk_queue(std::size_t bound) {
  auto state = std::make_shared<detail::DeskQueueState>(bound);
  return {DeskSender(state), DeskReceiver(state)};
}

}  // namespace sk::hub
