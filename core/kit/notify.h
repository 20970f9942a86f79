#pragma once
// Notify: wakes tasks and threads that wait on it.
//
//   notify_waiters()  wakes everyone waiting now and stores nothing: a wait
//                     that begins later waits for the next call.
//   notify_one()      the one-permit form: wakes one waiting party, or keeps a
//                     single permit (never more) for the next wait.
//
// To wait for something that another party signals, take the ticket first and
// look at the condition second, so a signal in between is not missed:
//
//   auto ticket = notify.ticket();
//   if (!done()) co_await ticket.async_wait();

#include <cstdint>
#include <mutex>
#include <optional>
#include <variant>

#include "core/kit/wait.h"

namespace sk::kit {

class Notify {
 public:
  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify_waiters();
  void notify_one();

  class Ticket {
   public:
    // Blocks a plain thread until a notify_waiters after the ticket was taken,
    // or a permit.
    void wait();
    asio::awaitable<void> async_wait();

    using value_type = std::monostate;
    std::optional<value_type> try_take();
    void subscribe(detail::Link& l);
    void unsubscribe(detail::Link& l);

   private:
    friend class Notify;
    Ticket(Notify& n, std::uint64_t round) : n_(&n), round_(round) {}
    Notify* n_;
    std::uint64_t round_;
    bool done_ = false;
  };

  Ticket ticket();
  // Shorthands that take a ticket and wait on it at once.
  void wait() { ticket().wait(); }
  asio::awaitable<void> async_wait();

 private:
  bool ready_locked(Ticket& t);

  std::mutex mu_;
  std::uint64_t round_ = 0;  // guarded by mu_; raised by notify_waiters
  bool permit_ = false;      // guarded by mu_
  detail::WaitList waiting_; // guarded by mu_
};

}  // namespace sk::kit
