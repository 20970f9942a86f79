#include "platform/capture/row_workers.h"

#include <string>

namespace sk::capture {

RowWorkers::RowWorkers(unsigned helpers) {
  for (unsigned i = 0; i < helpers; ++i) {
    auto t = Thread::spawn("skerrivale-rows-" + std::to_string(i + 1), [this, i] { work(i + 1); });
    if (!t) break;
    threads_.push_back(std::move(*t));
  }
}

RowWorkers::~RowWorkers() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  start_cv_.notify_all();
  for (Thread& t : threads_) t.join();
}

void RowWorkers::run(unsigned parts, const std::function<void(unsigned)>& job) {
  if (parts == 0) return;
  if (parts == 1 || threads_.empty()) {
    for (unsigned p = 0; p < parts; ++p) job(p);
    return;
  }
  {
    std::lock_guard lock(mu_);
    job_ = &job;
    parts_ = parts;
    left_ = parts - (parts + width() - 1) / width();  // what the caller leaves to the helpers
    ++round_;
  }
  start_cv_.notify_all();
  // Part 0 here, and every width()-th part after it.
  for (unsigned p = 0; p < parts; p += width()) job(p);
  std::unique_lock lock(mu_);
  done_cv_.wait(lock, [&] { return left_ == 0; });
  job_ = nullptr;
}

void RowWorkers::work(unsigned index) {
  std::uint64_t seen = 0;
  std::unique_lock lock(mu_);
  for (;;) {
    start_cv_.wait(lock, [&] { return stop_ || round_ != seen; });
    if (stop_) return;
    seen = round_;
    const auto* job = job_;
    const unsigned parts = parts_, stride = unsigned(threads_.size()) + 1;
    lock.unlock();
    unsigned done = 0;
    for (unsigned p = index; p < parts; p += stride, ++done) (*job)(p);
    lock.lock();
    left_ -= done;
    if (left_ == 0) done_cv_.notify_one();
  }
}

}  // namespace sk::capture
