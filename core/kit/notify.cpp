#include "core/kit/notify.h"

namespace sk::kit {

void Notify::notify_waiters() {
  std::lock_guard lock(mu_);
  ++round_;
  waiting_.fire_all();
}

// Everyone waiting is woken to race for the permit; the losers wait again.
// That keeps the permit from being lost when the woken party is cancelled.
void Notify::notify_one() {
  std::lock_guard lock(mu_);
  permit_ = true;
  waiting_.fire_all();
}

Notify::Ticket Notify::ticket() {
  std::lock_guard lock(mu_);
  return Ticket(*this, round_);
}

asio::awaitable<void> Notify::async_wait() {
  auto t = ticket();
  co_await t.async_wait();
}

bool Notify::ready_locked(Ticket& t) {
  if (t.done_) return true;
  if (round_ != t.round_) return t.done_ = true;
  if (permit_) {
    permit_ = false;
    return t.done_ = true;
  }
  return false;
}

std::optional<std::monostate> Notify::Ticket::try_take() {
  std::lock_guard lock(n_->mu_);
  if (n_->ready_locked(*this)) return std::monostate{};
  return std::nullopt;
}

void Notify::Ticket::subscribe(detail::Link& l) {
  std::lock_guard lock(n_->mu_);
  detail::link_or_fire(done_ || n_->round_ != round_ || n_->permit_, n_->waiting_, l);
}

void Notify::Ticket::unsubscribe(detail::Link& l) {
  std::lock_guard lock(n_->mu_);
  n_->waiting_.remove(l);
}

void Notify::Ticket::wait() { detail::take_blocking(*this); }

asio::awaitable<void> Notify::Ticket::async_wait() { co_await detail::take_async(*this); }

}  // namespace sk::kit
