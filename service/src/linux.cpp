#include "service/src/linux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include <asio/io_context.hpp>

#include "platform/pipe/transport.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/input/input_json.h"
#include "core/sys/spawn_posix.h"
#include "service/src/logging/logging.h"

extern char** environ;

namespace sk::hub {

namespace {

Error errno_text(int err) { return Error::format("{} (os error {})", std::strerror(err), err); }

bool env_set(const char* name) { return std::getenv(name) != nullptr; }

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

void append_line(const std::string& path, std::string line) {
  line.push_back('\n');
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// Everything or the error; a socket's peer gone is an error here, never a signal.
Status write_fully(int fd, std::string_view bytes, bool socket) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = socket ? ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                             : ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      return errno_text(errno);
    }
  }
  return {};
}

void poke(int event_fd) {
  const std::uint64_t one = 1;
  (void)!::write(event_fd, &one, sizeof one);
}

// The socket's folder is made when missing, but an existing one is only checked:
// its mode is not this program's to change.
Status root_only_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    return errno_text(errno).wrap(fmt::format("making {}", folder.string()));
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno_text(errno).wrap(fmt::format("{} is not a folder of its own", folder.string()));
  struct stat st {};
  const int got = ::fstat(fd, &st);
  ::close(fd);
  if (got != 0) return errno_text(errno).wrap(fmt::format("looking at {}", folder.string()));
  if (st.st_uid != 0 || (st.st_mode & 022) != 0) {
    return Error::format("{} may be changed by others than the system", folder.string());
  }
  return {};
}

// Waits on one descriptor and an eventfd that wake() and close() poke.
enum class Ready { Fd, Woken, TimedOut, Failed };
Ready wait_either(int fd, int wake_fd, int timeout_ms) {
  while (true) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int n = ::poll(fds, 2, timeout_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Ready::Failed;
    }
    if (n == 0) return Ready::TimedOut;
    if (fds[1].revents & POLLIN) {
      std::uint64_t count;
      (void)!::read(wake_fd, &count, sizeof count);
      return Ready::Woken;
    }
    return Ready::Fd;
  }
}

class SocketClient : public PipeClient {
 public:
  SocketClient(int fd) : fd_(fd), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~SocketClient() override {
    ::close(fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  Result<std::uint32_t> process_id() override {
    SK_CHECK(credentials());
    if (cred_.pid <= 0) return Error("no process id");
    return static_cast<std::uint32_t>(cred_.pid);
  }

  Status open_process() override {
    // A pidfd stands for the process itself, so a reused number cannot pass for it.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, cred_.pid, 0));
    if (pidfd_ < 0) return Error::format("could not open process {} (error {})", cred_.pid, errno);
    return {};
  }

  Result<std::uint32_t> session() override { return static_cast<std::uint32_t>(cred_.uid); }

  Result<std::filesystem::path> image_path() override {
    std::error_code ec;
    auto path = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", cred_.pid), ec);
    if (ec) return Error::format("could not read the program of process {}", cred_.pid);
    return path;
  }

  Result<bool> elevated() override {
    std::ifstream status(fmt::format("/proc/{}/status", cred_.pid));
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Uid:", 0) != 0) continue;
      unsigned real = 0, effective = 1;
      if (std::sscanf(line.c_str() + 4, "%u %u", &real, &effective) != 2) break;
      return effective == 0;
    }
    return Error("could not read whether it is elevated");
  }

  bool still_running() override {
    if (pidfd_ < 0) return false;
    pollfd p{pidfd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }

  Result<Read> read(std::optional<Duration> timeout) override {
    const int ms = timeout ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*timeout).count()) : -1;
    while (true) {
      switch (wait_either(fd_, wake_fd_, ms)) {
        case Ready::Woken:
          return Read{Got::Woken, {}};
        case Ready::TimedOut:
          return Read{Got::TimedOut, {}};
        case Ready::Failed:
          return errno_text(errno);
        case Ready::Fd:
          break;
      }
      char buf[kReadChunk];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return errno_text(errno);
      }
      if (n == 0) return Read{Got::End, {}};
      return Read{Got::Bytes, std::string(buf, static_cast<std::size_t>(n))};
    }
  }

  Status write_all(std::string_view bytes) override { return write_fully(fd_, bytes, true); }
  void wake() override { poke(wake_fd_); }

 private:
  Status credentials() {
    socklen_t len = sizeof cred_;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred_, &len) != 0) return errno_text(errno);
    return {};
  }

  int fd_;
  int wake_fd_;
  int pidfd_ = -1;
  ucred cred_{};
};

class SocketListener : public PipeListener {
 public:
  SocketListener(std::unique_ptr<asio::io_context> io, std::unique_ptr<ipc::transport::CorePipeListener> l)
      : io_(std::move(io)), listener_(std::move(l)), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~SocketListener() override {
    listener_.reset();
    ::close(wake_fd_);
  }

  Result<std::unique_ptr<PipeClient>> accept() override {
    const int fd = listener_->acceptor.native_handle();
    while (true) {
      switch (wait_either(fd, wake_fd_, -1)) {
        case Ready::Woken:
          closed_ = true;
          return Error("the pipe was closed");
        case Ready::Failed:
          return errno_text(errno);
        default:
          break;
      }
      const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return errno_text(errno);
      }
      return std::unique_ptr<PipeClient>(std::make_unique<SocketClient>(client));
    }
  }

  void close() override { poke(wake_fd_); }

 private:
  std::unique_ptr<asio::io_context> io_;
  std::unique_ptr<ipc::transport::CorePipeListener> listener_;
  int wake_fd_;
  bool closed_ = false;
};

class SpawnedHelper;

class FdInput : public HelperInput {
 public:
  explicit FdInput(int fd) : fd_(fd) {}
  ~FdInput() override { ::close(fd_); }
  Status write_all(std::string_view bytes) override { return write_fully(fd_, bytes, false); }

 private:
  int fd_;
};

class FdSource : public desk::ByteSource {
 public:
  explicit FdSource(int fd, bool owned = true) : fd_(fd), owned_(owned) {}
  ~FdSource() override {
    if (owned_) ::close(fd_);
  }
  Result<std::string> read() override {
    char buf[kReadChunk];
    while (true) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno_text(errno);
      }
      return std::string(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  bool owned_;
};

class SpawnedHelper : public HelperProcess {
 public:
  SpawnedHelper(pid_t pid, int pidfd, int in, int out) : pid_(pid), pidfd_(pidfd), in_(in), out_(out) {}
  ~SpawnedHelper() override {
    terminate();
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (pidfd_ >= 0) ::close(pidfd_);
  }
  std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }
  std::unique_ptr<HelperInput> take_input() override { return std::make_unique<FdInput>(std::exchange(in_, -1)); }
  std::unique_ptr<desk::ByteSource> take_output() override {
    return std::make_unique<FdSource>(std::exchange(out_, -1));
  }
  bool wait_exit(Duration at_most) override {
    if (reaped_) return true;
    pollfd p{pidfd_, POLLIN, 0};
    const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(at_most).count());
    while (::poll(&p, 1, ms) < 0 && errno == EINTR) {
    }
    if (!(p.revents & POLLIN)) return false;
    reap();
    return true;
  }
  void terminate() override {
    if (reaped_) return;
    ::kill(pid_, SIGKILL);
    reap();
  }

 private:
  void reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  pid_t pid_;
  int pidfd_;
  int in_, out_;
  bool reaped_ = false;
};

class SpawnLauncher : public HelperLauncher {
 public:
  explicit SpawnLauncher(std::filesystem::path program) : program_(std::move(program)) {}
  std::optional<std::uint32_t> console_session() override { return linux_console_session(); }

  Result<std::unique_ptr<HelperProcess>> start(std::uint32_t session) override {
    int a[2], b[2];
    if (::pipe2(a, O_CLOEXEC) != 0) return errno_text(errno).wrap("making a pipe for the desk helper");
    if (::pipe2(b, O_CLOEXEC) != 0) {
      const int err = errno;
      ::close(a[0]);
      ::close(a[1]);
      return errno_text(err).wrap("making a pipe for the desk helper");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, a[0], 0);
    posix_spawn_file_actions_adddup2(&actions, b[1], 1);
    std::string path = program_.string();
    char desk_arg[] = "--desk";
    char* argv[] = {path.data(), desk_arg, nullptr};
    pid_t pid = -1;
    // The service blocks its stop signals for sigwait and ignores SIGPIPE: the helper starts
    // clean, so that a plain kill of it works as for any program.
    const int err = sys::spawn_program(pid, path.c_str(), &actions, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(a[0]);
    ::close(b[1]);
    if (err != 0) {
      ::close(a[1]);
      ::close(b[0]);
      return Error::format("could not start the desk helper in session {} (error {})", session, err);
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return std::unique_ptr<HelperProcess>(std::make_unique<SpawnedHelper>(pid, pidfd, a[1], b[0]));
  }

 private:
  std::filesystem::path program_;
};

}  // namespace

bool test_mode() {
  return env_set("SKERRIVALE_SIM_CONSOLE_UID") || env_set("SKERRIVALE_SIM_DESK") || env_set("SKERRIVALE_SIM_INJECTED");
}

std::optional<std::uint32_t> linux_console_session() {
  if (!test_mode()) return std::nullopt;
  const auto uid = env("SKERRIVALE_SIM_CONSOLE_UID");
  if (!uid) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(uid->c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v >= 0xFFFFFFFFul) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

Result<std::unique_ptr<PipeListener>> listen_on_socket(const std::filesystem::path& path) {
  const auto listening = [&](Error e) { return std::move(e).wrap(fmt::format("listening on {}", path.string())); };
  if (Status folder = root_only_folder(path.parent_path()); !folder) return listening(std::move(folder).error());
  auto io = std::make_unique<asio::io_context>();
  auto made = ipc::transport::core_pipe_security(io->get_executor(), path.string());
  if (!made) return listening(std::move(made).error());
  // Any account may connect; who it is decides what it may do.
  if (::chmod(path.c_str(), 0666) != 0) return listening(errno_text(errno));
  return std::unique_ptr<PipeListener>(std::make_unique<SocketListener>(std::move(io), std::move(*made)));
}

void linux_press_ctrl_alt_del() {
  if (!test_mode()) return;
  const auto log = env("SKERRIVALE_SIM_INJECTED");
  if (!log) return;
  std::thread([path = *log] { append_line(path, R"("send_sas")"); }).detach();
}

std::unique_ptr<HelperLauncher> make_spawn_launcher(std::filesystem::path program) {
  return std::make_unique<SpawnLauncher>(std::move(program));
}

std::unique_ptr<PipeClient> make_socket_client(int fd) { return std::make_unique<SocketClient>(fd); }
std::unique_ptr<HelperInput> make_fd_input(int fd) { return std::make_unique<FdInput>(fd); }

Result<std::filesystem::path> own_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error(ec.message());
  return path;
}

}  // namespace sk::hub

namespace sk::desk {

namespace {

class SimDeskFacts : public DeskFacts {
 public:
  std::optional<std::u16string> input_desktop_name() override {
    const std::string desk = read_desk();
    if (desk == "desktop") return u"Default";
    if (desk == "lock_screen" || desk == "prompt") return u"Winlogon";
    return std::nullopt;
  }
  OwnerAnswer input_desktop_owner() override { return {0, DeskOwner::Nobody}; }
  std::optional<std::uint32_t> own_session() override { return 1; }
  std::optional<ProcessSnapshot> processes() override {
    ProcessSnapshot s;
    if (read_desk() == "prompt") s.entries.push_back({u"consent.exe", 4242});
    return s;
  }
  std::optional<std::uint32_t> session_of(std::uint32_t) override { return 1; }

 private:
  static std::string read_desk() {
    const char* path = std::getenv("SKERRIVALE_SIM_DESK");
    if (!path || !*path) return {};
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return std::string(text::trim_white_space(text));
  }
};

// Outside test mode this system has no secure desktop to look at.
class NoDeskFacts : public DeskFacts {
 public:
  std::optional<std::u16string> input_desktop_name() override { return std::nullopt; }
  OwnerAnswer input_desktop_owner() override { return {0, DeskOwner::Nobody}; }
  std::optional<std::uint32_t> own_session() override { return std::nullopt; }
  std::optional<ProcessSnapshot> processes() override { return std::nullopt; }
  std::optional<std::uint32_t> session_of(std::uint32_t) override { return std::nullopt; }
};

class SimInjector : public DeskInjector {
 public:
  explicit SimInjector(std::optional<std::string> log) : log_(std::move(log)) {}
  void inject(const InjectEvent& event) override {
    if (!log_) return;
    std::string line;
    write_inject_event(line, event);
    hub::append_line(*log_, std::move(line));
  }

 private:
  std::optional<std::string> log_;
};

void watch_desk_in_front(DeskFacts* facts) {
  WatchState state;
  while (true) {
    if (auto kind = watch_step(state, *facts)) {
      std::string line = hub::desk_kind_line(*kind);
      line.push_back('\n');
      std::string_view rest = line;
      while (!rest.empty()) {
        const ssize_t n = ::write(1, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        // The service has closed the pipe: nothing more to report to.
        if (n <= 0) ::_exit(0);
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
    }
    std::this_thread::sleep_for(watch_pause(state));
  }
}

}  // namespace

std::unique_ptr<DeskFacts> make_linux_desk_facts() {
  if (hub::test_mode()) return std::make_unique<SimDeskFacts>();
  return std::make_unique<NoDeskFacts>();
}

std::unique_ptr<DeskInjector> make_linux_injector() {
  return std::make_unique<SimInjector>(hub::test_mode() ? hub::env("SKERRIVALE_SIM_INJECTED") : std::nullopt);
}

Status run_desk_helper() {
  // Each thread keeps its own facts, as each keeps its own cache.
  static DeskFacts* const watch_facts = make_linux_desk_facts().release();
  try {
    std::thread(watch_desk_in_front, watch_facts).detach();
  } catch (const std::system_error& e) {
    return Error(e.what());
  }
  auto facts = make_linux_desk_facts();
  auto injector = make_linux_injector();
  hub::FdSource input(0, false);
  return run_input_loop(input, *facts, *injector);
}

}  // namespace sk::desk
