#pragma once
// A FIFO where a file is looked for, for tests that a reader never waits on one.
// A writer stands by, so that a reader that does wait is let through to an empty
// read and the test fails instead of hanging.

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace sk::testing {

class StandInFifo {
 public:
  explicit StandInFifo(std::filesystem::path path) : path_(std::move(path)) {
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
    if (made_) writer_ = std::thread([p = path_] {
      const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);  // until some reader opens
      if (fd >= 0) ::close(fd);
    });
  }
  ~StandInFifo() {
    if (!made_) return;
    // A reader end of our own lets the writer go if no reader came.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_.join();
    if (fd >= 0) ::close(fd);
  }
  StandInFifo(const StandInFifo&) = delete;
  StandInFifo& operator=(const StandInFifo&) = delete;

  bool made() const { return made_; }

 private:
  std::filesystem::path path_;
  bool made_ = false;
  std::thread writer_;
};

}  // namespace sk::testing
#endif
