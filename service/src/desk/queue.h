#pragma once
// The queue of one desk helper run: the hub's pipe clients put values in, never
// waiting, and the writer thread takes them out in the order they were put in.
//
// A helper slow to read must not make it grow without end: past its bound, a pointer
// move that the next value makes needless goes (an absolute move followed by another
// move of the same desktop, or a relative one, which is added into a relative move
// after it). Keys, buttons, the wheel, releases and lock syncs are never dropped, so
// a queue of nothing else may still pass the bound.

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "core/hub/lines.h"

namespace sk::hub {

inline constexpr std::size_t kDeskQueueBound = 4096;

namespace detail {
struct DeskQueueState;
}

// The hub's end; the queue ends for the writer once this is gone.
class DeskSender {
 public:
  DeskSender() = default;
  explicit DeskSender(std::shared_ptr<detail::DeskQueueState> state) : state_(std::move(state)) {}
  DeskSender(DeskSender&& other) noexcept = default;
  DeskSender& operator=(DeskSender&& other) noexcept;
  ~DeskSender();

  // False when the writer has gone: the value is lost.
  bool try_send(ToDesk order) const;

 private:
  std::shared_ptr<detail::DeskQueueState> state_;
};

// The writer's end; sends fail once this is gone.
class DeskReceiver {
 public:
  DeskReceiver() = default;
  explicit DeskReceiver(std::shared_ptr<detail::DeskQueueState> state) : state_(std::move(state)) {}
  DeskReceiver(DeskReceiver&& other) noexcept = default;
  DeskReceiver& operator=(DeskReceiver&& other) noexcept;
  ~DeskReceiver();

  // Waits for the next value; none once the sender is gone and everything was taken.
  std::optional<ToDesk> recv();
  std::optional<ToDesk> try_recv();
  // How many values wait now.
  std::size_t waiting() const;

 private:
  std::shared_ptr<detail::DeskQueueState> state_;
};

std::pair<DeskSender, DeskReceiver> desk_queue(std::size_t bound = kDeskQueueBound);

}  // namespace sk::hub
