#include "service/src/shared.h"


namespace sk::hub {

void Showing::write(DeskKind kind) {
  {
    std::lock_guard lock(mu_);
    value_ = kind;
    ++version_;
  }
  // Held while the wakers run, so one taken out is never called afterwards.
  std::lock_guard wake(wake_mu_);
  for (const auto& [id, w] : wakers_) w();
}

std::pair<DeskKind, std::uint64_t> Showing::read() const {
  std::lock_guard lock(mu_);
  return {value_, version_};
}

std::uint64_t Showing::add_waker(std::function<void()> waker) {
  std::lock_guard lock(wake_mu_);
  const std::uint64_t id = next_id_++;
  wakers_.emplace(id, std::move(waker));
  return id;
}

void Showing::remove_waker(std::uint64_t id) {
  std::lock_guard lock(wake_mu_);
  wakers_.erase(id);
}

void HubShared::queue(ToDesk order) {
  std::lock_guard lock(to_helper_mu_);
  // A helper that has gone leaves a closed queue: the value is lost, as it would be.
  if (to_helper_) (void)to_helper_->try_send(std::move(order));
}

void HubShared::set_helper(std::optional<DeskSender> sender) {
  std::optional<DeskSender> old;
  {
    std::lock_guard lock(to_helper_mu_);
    old = std::exchange(to_helper_, std::move(sender));
  }
}

bool HubShared::has_helper() const {
  std::lock_guard lock(to_helper_mu_);
  return to_helper_.has_value();
}

}  // namespace sk::hub
