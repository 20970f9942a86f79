/*
 * Starts child processes with fork and exec, polls for their end, and keeps the newest line that a
 * window's child prints. A Program's pid goes back to -1 once its child is reaped, which turns
 * later calls into no-ops. A Window adds a pipe to the child's input and a thread that reads its
 * output. That thread and the callers share last_, parsed_ and views_ under mu_, while pid_,
 * in_fd_ and reader_ have no lock and belong to the calling thread.
 */
#include "tests/e2e/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

namespace sk::e2e {

// The condition is tested before the clock, so it runs at least once even with a zero limit.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    if (cond()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(5ms);
  }
}

namespace {

// Starts argv with its standard output and error appended to log (and its input
// and output on pipes where asked); the child's end of each pipe is its own.
pid_t spawn(const std::vector<std::string>& argv, const std::string& log, int* in_fd, int* out_fd) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  // Close-on-exec keeps these ends out of other children: a stray copy of the write end would stop
  // a child from seeing its input end. dup2 clears the flag on the copies the child needs.
  if (in_fd && ::pipe2(in, O_CLOEXEC) != 0) return -1;
  if (out_fd && ::pipe2(out, O_CLOEXEC) != 0) return -1;
  const int logfd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // Built before the fork, because a child forked while reader threads run should not allocate.
  // The pointers borrow argv's strings.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_fd ? in[0] : ::open("/dev/null", O_RDONLY), 0);
    ::dup2(out_fd ? out[1] : logfd, 1);
    ::dup2(logfd, 2);
    ::signal(SIGPIPE, SIG_DFL);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (logfd >= 0) ::close(logfd);
  if (in_fd) {
    ::close(in[0]);
    *in_fd = in[1];
  }
  // Were the write end kept open here, the reader would never see the end of the output.
  if (out_fd) {
    ::close(out[1]);
    *out_fd = out[0];
  }
  return pid;
}

// A child can be reaped only once, so callers drop the pid afterwards.
bool reap(pid_t pid, std::chrono::milliseconds limit, int* status) {
  return wait_until([&] { return ::waitpid(pid, status, WNOHANG) == pid; }, limit);
}

}  // namespace

void Program::start() {
  pid_ = spawn({"/bin/sh", "-c", "exec " + line_}, log_, nullptr, nullptr);
}

bool Program::running() {
  if (pid_ <= 0) return false;
  int st = 0;
  // This collects the exit status and discards it, so wait_exit has none to give afterwards.
  if (::waitpid(pid_, &st, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

std::optional<int> Program::wait_exit(std::chrono::milliseconds limit) {
  int st = 0;
  if (pid_ <= 0 || !reap(pid_, limit, &st)) return std::nullopt;
  pid_ = -1;
  // Death by a signal is told as a shell tells it: SIGKILL, 9, gives 137.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

void Program::kill_hard() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int st = 0;
  reap(pid_, 10s, &st);
  pid_ = -1;
}

void Program::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGINT);
  int st = 0;
  // kill_hard needs the pid, so it is cleared only afterwards.
  if (!reap(pid_, 10s, &st)) kill_hard();
  pid_ = -1;
}

Window::Window(std::string sk_pipe, std::string socket, std::string log_path)
    : pipe_(std::move(sk_pipe)), socket_(std::move(socket)), log_(std::move(log_path)) {}

Window::~Window() { close(); }

bool Window::open(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    // The last try's child and reader must be gone first: assigning to a thread that is still
    // joinable ends the program.
    close();
    struct stat st {};
    if (::stat(socket_.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    int out = -1;
    pid_ = spawn({pipe_, socket_}, log_, &in_fd_, &out);
    if (pid_ < 0) return false;
    std::uint64_t before;
    {
      // Counted before the reader starts, so a View that beats the wait below still counts as new.
      std::lock_guard lock(mu_);
      before = views_;
    }
    reader_ = std::thread([this, out] { read_loop(out); });
    std::unique_lock lock(mu_);
    // The core sends a first View unasked; none means the copy is not serving yet.
    if (cv_.wait_for(lock, 2s, [&] { return views_ > before; })) return true;
  }
  return false;
}

void Window::close() {
  if (in_fd_ >= 0) ::close(in_fd_);
  in_fd_ = -1;
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int st = 0;
    reap(pid_, 5s, &st);
  }
  pid_ = -1;
  // Joined last, since the reader leaves once the child's end of the pipe is closed.
  if (reader_.joinable()) reader_.join();
}

void Window::send(const std::string& line) {
  std::string l = line + "\n";
  if (in_fd_ >= 0) (void)!::write(in_fd_, l.data(), l.size());
}

void Window::read_loop(int fd) {
  std::string buf;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    buf.append(chunk, static_cast<std::size_t>(n));
    std::size_t nl;
    // Only the newest whole line is kept: after "v1\nv2\nv3", v2 is stored, "v3" waits in buf for
    // its end, and views_ rises by one.
    std::optional<std::string> newest;
    while ((nl = buf.find('\n')) != std::string::npos) {
      newest = buf.substr(0, nl);
      buf.erase(0, nl + 1);
    }
    if (newest) {
      std::lock_guard lock(mu_);
      last_ = std::move(*newest);
      parsed_.reset();
      ++views_;
      cv_.notify_all();
    }
  }
  ::close(fd);
}

std::optional<ui::View> Window::latest() {
  std::lock_guard lock(mu_);
  // Parsed on demand and kept until the next line comes. A line that does not parse gives none,
  // not an older View.
  if (!parsed_ && !last_.empty()) {
    if (auto v = ui::parse_view(last_)) parsed_ = std::move(*v);
  }
  if (!parsed_) return std::nullopt;
  return ui::clone_view(*parsed_);
}

std::string Window::latest_text() {
  std::lock_guard lock(mu_);
  return last_;
}

bool Window::wait_view(const std::function<bool(const ui::View&)>& pred, std::chrono::milliseconds limit) {
  return wait_until(
      [&] {
        // Only the newest View is tested at each poll, so a state that passes quickly can be
        // missed. pred runs without mu_ held.
        auto v = latest();
        return v && pred(*v);
      },
      limit);
}

void dump_file(const std::string& title, const std::string& path) {
  std::ifstream in(path);
  std::cerr << "----- " << title << " (" << path << ")\n" << in.rdbuf() << "\n----- end of " << title << "\n";
}

}  // namespace sk::e2e
