#pragma once
// What the hub's tasks share: where the desktop program must live, the desktop in
// front as the helper last reported it, and the current helper's queue.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "core/hub/lines.h"
#include "service/src/desk/queue.h"

namespace sk::hub {

// A change-notifying DeskKind. Every write wakes every waiter, also when the value
// is the same; a waiter learns of a change by comparing versions.
class Showing {
 public:
  explicit Showing(DeskKind initial = DeskKind::Desktop) : value_(initial) {}

  void write(DeskKind kind);
  // The value and its version, read together.
  std::pair<DeskKind, std::uint64_t> read() const;

  // Called after every write until taken out; must not write to this value.
  std::uint64_t add_waker(std::function<void()> waker);
  void remove_waker(std::uint64_t id);

 private:
  mutable std::mutex mu_;
  DeskKind value_;             // guarded by mu_
  std::uint64_t version_ = 0;  // guarded by mu_
  // Taken after mu_ is released, never together with it.
  std::mutex wake_mu_;
  std::uint64_t next_id_ = 1;                                // guarded by wake_mu_
  std::map<std::uint64_t, std::function<void()>> wakers_;  // guarded by wake_mu_
};

struct HubShared {
  explicit HubShared(std::filesystem::path program) : client_program(std::move(program)) {}

  // The desktop program's full path: the service's folder with the client's file name.
  const std::filesystem::path client_program;
  Showing showing;

  // Queues for the helper when one runs; dropped otherwise. Never waits.
  void queue(ToDesk order);
  // Puts a new helper's sending end in, or empties it (none).
  void set_helper(std::optional<DeskSender> sender);
  bool has_helper() const;

 private:
  mutable std::mutex to_helper_mu_;
  std::optional<DeskSender> to_helper_;
};

}  // namespace sk::hub
