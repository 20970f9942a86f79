#pragma once
// The programs the driver runs: each copy of skerrivale from the shell line the
// script gave it, and one sk-pipe per copy as that copy's window.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/view/view.h"

namespace sk::e2e {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Polls cond until it holds or the time is up; true when it held.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit);

// One copy of the program, started by `sh -c "exec LINE"` so its pid is the program's.
class Program {
 public:
  Program(std::string name, std::string line, std::string log_path)
      : name_(std::move(name)), line_(std::move(line)), log_(std::move(log_path)) {}
  ~Program() { stop(); }
  void start();
  void kill_hard();  // SIGKILL, reaped
  void stop();       // Ctrl+C, then SIGKILL when it lingers
  bool running();
  // The exit status once it ended by itself within the limit, or none.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  const std::string& name() const { return name_; }
  const std::string& log_path() const { return log_; }
  pid_t pid() const { return pid_; }

 private:
  std::string name_, line_, log_;
  pid_t pid_ = -1;
};

// sk-pipe on a copy's socket: requests written as lines, each View it prints kept.
class Window {
 public:
  Window(std::string sk_pipe, std::string socket, std::string log_path);
  ~Window();
  // Connects (again), waiting until the copy serves its socket.
  bool open(std::chrono::milliseconds limit);
  void close();
  void send(const std::string& request_line);
  // Waits until the latest View satisfies pred.
  bool wait_view(const std::function<bool(const ui::View&)>& pred, std::chrono::milliseconds limit);
  std::optional<ui::View> latest();
  std::string latest_text();

 private:
  void read_loop(int fd);
  std::string pipe_, socket_, log_;
  pid_t pid_ = -1;
  int in_fd_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string last_;            // guarded by mu_
  std::uint64_t views_ = 0;     // guarded by mu_
  std::optional<ui::View> parsed_;  // guarded by mu_, of the text in last_
};

// Prints a file to standard error between marks, for a failed step.
void dump_file(const std::string& title, const std::string& path);

}  // namespace sk::e2e
