#pragma once
// Semaphore: counting permits handed out first come, first served; a permit
// goes back when its Permit is dropped, on whatever thread that happens.
// AsyncMutex: a semaphore of one permit, with a guard in place of the permit.
//
//   kit::Semaphore pool(8);
//   auto permit = co_await pool.acquire();     // or pool.try_acquire()
//   kit::AsyncMutex mu;
//   auto guard = co_await mu.lock();           // or mu.try_lock()

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

#include "core/kit/wait.h"

namespace sk::kit {

class Semaphore {
 public:
  explicit Semaphore(std::size_t permits) : free_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& o) noexcept : sem_(std::exchange(o.sem_, nullptr)) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        reset();
        sem_ = std::exchange(o.sem_, nullptr);
      }
      return *this;
    }
    ~Permit() { reset(); }
    bool held() const { return sem_ != nullptr; }
    explicit operator bool() const { return held(); }
    // Gives the permit back now.
    void reset() {
      if (sem_) std::exchange(sem_, nullptr)->release();
    }

   private:
    friend class Semaphore;
    explicit Permit(Semaphore* s) : sem_(s) {}
    Semaphore* sem_ = nullptr;
  };

  // A permit when one is free and nobody waits before us.
  std::optional<Permit> try_acquire();
  // Waits in line for a permit; throws operation_aborted when cancelled.
  asio::awaitable<Permit> acquire();
  // Blocks a plain thread until a permit is free.
  Permit acquire_blocking();

  // Adds permits (first to those waiting).
  void add_permits(std::size_t n);
  std::size_t available() const;

  // As a source: a waiting place in line that is granted a permit.
  struct Place {
    Semaphore& sem;
    void subscribe(detail::Link& l);
    void unsubscribe(detail::Link& l);
  };

 private:
  void release();
  void grant_locked();

  mutable std::mutex mu_;
  std::size_t free_;           // guarded by mu_
  detail::WaitList waiting_;   // guarded by mu_; first come, first served
};

class AsyncMutex {
 public:
  AsyncMutex() = default;

  class Guard {
   public:
    Guard() = default;
    bool owns() const { return permit_.held(); }
    explicit operator bool() const { return owns(); }
    void unlock() { permit_.reset(); }

   private:
    friend class AsyncMutex;
    explicit Guard(Semaphore::Permit p) : permit_(std::move(p)) {}
    Semaphore::Permit permit_;
  };

  std::optional<Guard> try_lock();
  // Waits in line (first come, first served); throws operation_aborted when cancelled.
  asio::awaitable<Guard> lock();

 private:
  Semaphore sem_{1};
};

}  // namespace sk::kit
