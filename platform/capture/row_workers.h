#pragma once
// Threads that stay for the life of their owner and share out one job at a time:
// run(parts, job) calls job(0) .. job(parts - 1), part 0 on the calling thread, the
// rest on the workers, and returns once every part is done. Starting threads per
// picture would cost more than a part of a 1080p conversion takes.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "core/base/thread.h"

namespace sk::capture {

class RowWorkers {
 public:
  // Helper threads besides the caller; fewer when the system will not start them.
  explicit RowWorkers(unsigned helpers);
  ~RowWorkers();
  RowWorkers(const RowWorkers&) = delete;
  RowWorkers& operator=(const RowWorkers&) = delete;

  // How many parts run side by side: the helpers that started and the caller.
  unsigned width() const { return unsigned(threads_.size()) + 1; }
  void run(unsigned parts, const std::function<void(unsigned part)>& job);

 private:
  void work(unsigned index);

  std::mutex mu_;
  std::condition_variable start_cv_, done_cv_;
  const std::function<void(unsigned)>* job_ = nullptr;  // guarded by mu_
  unsigned parts_ = 0;                                 // guarded by mu_
  std::uint64_t round_ = 0;                            // guarded by mu_
  unsigned left_ = 0;                                  // parts not yet done; guarded by mu_
  bool stop_ = false;                                  // guarded by mu_
  std::vector<Thread> threads_;
};

}  // namespace sk::capture
