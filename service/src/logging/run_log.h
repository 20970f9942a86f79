#pragma once
// One run's log file: records up to a limit, then one closing line, then nothing,
// so a service that anyone may talk to cannot fill the disk.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace sk::logging {

class RunLog {
 public:
  using WriteAll = std::function<void(std::string_view bytes)>;
  RunLog(std::uint64_t limit, std::string_view limit_line, WriteAll write_all)
      : limit_(limit), limit_line_(limit_line), write_all_(std::move(write_all)) {}

  // From any thread.
  void write(std::string_view line);

 private:
  std::mutex mu_;
  const std::uint64_t limit_;
  const std::string limit_line_;
  const WriteAll write_all_;
  std::uint64_t written_ = 0;  // guarded by mu_
  bool full_ = false;          // guarded by mu_
};

}  // namespace sk::logging
