#pragma once
// FIFOs and sockets where a file is looked for, for tests that a reader never
// waits on one: a reader that does wait is let through to an empty read, so that
// the test fails instead of hanging.

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace sk::testing {

// A writer stands by from the start.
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

// A FIFO nobody writes to. Once let_readers_through is called, whatever waits to read it
// is let through to an empty read, so that a reader that waits on it fails its test in
// place of hanging it.
class UnwrittenFifo {
 public:
  explicit UnwrittenFifo(std::filesystem::path path) : path_(std::move(path)) {
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
  }
  ~UnwrittenFifo() {
    stop_ = true;
    if (opener_.joinable()) opener_.join();
  }
  UnwrittenFifo(const UnwrittenFifo&) = delete;
  UnwrittenFifo& operator=(const UnwrittenFifo&) = delete;

  bool made() const { return made_; }
  const std::filesystem::path& path() const { return path_; }
  void let_readers_through() {
    if (!made_ || opener_.joinable()) return;
    opener_ = std::thread([this] {
      while (!stop_) {
        // Opens only while a reader has it open, which then goes on to the end of the data.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }

 private:
  std::filesystem::path path_;
  bool made_ = false;
  std::atomic<bool> stop_{false};
  std::thread opener_;
};

// A Unix domain socket's file at the path, its socket closed.
inline bool bind_socket_at(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool bound = s >= 0 && ::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  if (s >= 0) ::close(s);
  return bound;
}

}  // namespace sk::testing
#endif
