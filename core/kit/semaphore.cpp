#include "core/kit/semaphore.h"

namespace sk::kit {

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  std::lock_guard lock(mu_);
  if (free_ == 0 || !waiting_.empty()) return std::nullopt;
  --free_;
  return Permit(this);
}

void Semaphore::grant_locked() {
  while (free_ > 0 && !waiting_.empty()) {
    detail::Link* l = waiting_.pop();
    --free_;
    l->granted = true;
    l->core->fire();
  }
}

void Semaphore::Place::subscribe(detail::Link& l) {
  std::lock_guard lock(sem.mu_);
  l.granted = false;
  sem.waiting_.push(l);
  sem.grant_locked();
}

void Semaphore::Place::unsubscribe(detail::Link& l) {
  std::lock_guard lock(sem.mu_);
  sem.waiting_.remove(l);
}

asio::awaitable<Semaphore::Permit> Semaphore::acquire() {
  if (auto p = try_acquire()) co_return std::move(*p);
  Place place{*this};
  detail::Waiting<Place> w(place);
  try {
    co_await detail::wait_armed(w);
  } catch (...) {
    // Granted at the moment we were cancelled: pass it on.
    if (w.link(0).granted) release();
    throw;
  }
  co_return Permit(this);
}

Semaphore::Permit Semaphore::acquire_blocking() {
  if (auto p = try_acquire()) return std::move(*p);
  Place place{*this};
  detail::block_on(place);  // fired only by a grant
  return Permit(this);
}

void Semaphore::add_permits(std::size_t n) {
  std::lock_guard lock(mu_);
  free_ += n;
  grant_locked();
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(mu_);
  return free_;
}

void Semaphore::release() { add_permits(1); }

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  if (auto p = sem_.try_acquire()) return Guard(std::move(*p));
  return std::nullopt;
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  co_return Guard(co_await sem_.acquire());
}

}  // namespace sk::kit
