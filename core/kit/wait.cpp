#include "core/kit/wait.h"

#include <mutex>

#ifdef _WIN32
#include <windows.h>
#endif

namespace sk::kit::detail {

#ifdef _WIN32
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept {
  WaitOnAddress(&word, &expected, sizeof expected, INFINITE);
}
void futex_wake(std::atomic<std::uint32_t>& word) noexcept { WakeByAddressSingle(&word); }
#endif

struct WaitService::Impl {
  std::mutex mu;
  AsyncCoreBase* head = nullptr;  // guarded by mu
};

WaitService::WaitService(asio::execution_context& ctx)
    : asio::execution_context::service(ctx), impl_(new Impl) {}

WaitService::~WaitService() { delete impl_; }

void WaitService::add(AsyncCoreBase& c) {
  std::lock_guard lock(impl_->mu);
  c.prev = nullptr;
  c.next = impl_->head;
  if (impl_->head) impl_->head->prev = &c;
  impl_->head = &c;
}

void WaitService::remove(AsyncCoreBase& c) {
  std::lock_guard lock(impl_->mu);
  if (c.prev) c.prev->next = c.next; else if (impl_->head == &c) impl_->head = c.next;
  if (c.next) c.next->prev = c.prev;
  c.prev = c.next = nullptr;
}

// Destroying a suspended coroutine can end others (a dropped sender closes a
// channel), so the list is taken one core at a time with the lock released.
void WaitService::shutdown() {
  for (;;) {
    AsyncCoreBase* victim = nullptr;
    {
      std::lock_guard lock(impl_->mu);
      for (AsyncCoreBase* c = impl_->head; c; c = c->next) {
        if (c->claim_for_shutdown()) {
          victim = c;
          break;
        }
      }
    }
    if (!victim) return;
    delete victim;
  }
}

}  // namespace sk::kit::detail
