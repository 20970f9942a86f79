#include "core/base/thread.h"

#include "core/base/panic.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/syscall.h>
#endif

#include <cstdlib>
#include <cstring>

namespace sk {

namespace {
// The name is kept in a plain buffer, never in a thread-local with a destructor: under mingw
// such a destructor runs after the thread's thread-local storage has gone back to the heap,
// where another thread may already be using it, so a std::string there freed what that
// thread had written.
constexpr std::size_t kNameBytes = 128;
thread_local char t_name[kNameBytes + 1] = {};

constexpr std::size_t kSignalStackBytes = 64 * 1024;

#ifdef _WIN32
// Static construction runs on the thread that runs main.
const pthread_t g_main_thread = pthread_self();
bool is_main_thread() { return pthread_equal(pthread_self(), g_main_thread) != 0; }
#else
struct SignalStack {
  void* memory = nullptr;
  ~SignalStack() {
    if (!memory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    std::free(memory);
  }
};
thread_local SignalStack t_signal_stack;

bool is_main_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }
#endif

struct Start {
  std::string name;
  std::function<void()> body;
};

void* run(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  set_thread_name(start->name);
  set_up_signal_stack();
  // An exception out of the body ends the thread as a panic, not the process.
  panic::guard(start->body);
  return nullptr;
}
}  // namespace

std::string current_thread_name() { return signal_safe_thread_name(); }

std::string os_thread_name(std::string_view name) {
  if (name.size() <= 15) return std::string(name);
  std::size_t n = 15;
  // Step back over continuation bytes so a sequence is never split.
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return std::string(name.substr(0, n));
}

const char* signal_safe_thread_name() {
  if (t_name[0] != '\0') return t_name;
  return is_main_thread() ? "main" : "unnamed";
}

void set_up_signal_stack() {
#ifdef _WIN32
  // Windows has no alternate signal stacks; a used-up stack is a structured exception there.
#else
  stack_t current{};
  if (t_signal_stack.memory || (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))) return;
  void* memory = std::malloc(kSignalStackBytes);
  if (!memory) return;
  stack_t s{};
  s.ss_sp = memory;
  s.ss_size = kSignalStackBytes;
  if (::sigaltstack(&s, nullptr) != 0) {
    std::free(memory);
    return;
  }
  t_signal_stack.memory = memory;
#endif
}

void set_thread_name(std::string_view name) {
  std::size_t n = name.size() <= kNameBytes ? name.size() : kNameBytes;
  while (n < name.size() && n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  std::memcpy(t_name, name.data(), n);
  t_name[n] = '\0';
  pthread_setname_np(pthread_self(), os_thread_name(name).c_str());
}

struct Thread::Handle {
  pthread_t id;
};

Thread::Thread() = default;
Thread::Thread(Thread&&) noexcept = default;
Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (joinable()) detach();
    handle_ = std::move(other.handle_);
  }
  return *this;
}

Thread::~Thread() {
  if (joinable()) detach();
}

Result<Thread> Thread::spawn(std::string name, std::function<void()> body, std::size_t stack_size) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_size != 0) {
    if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
      pthread_attr_destroy(&attr);
      return Error(fmt::format("setting the stack size of thread {}: {}", name, std::strerror(rc)));
    }
  }
  auto start = std::make_unique<Start>(Start{name, std::move(body)});
  pthread_t id;
  int rc = pthread_create(&id, &attr, &run, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return Error(fmt::format("starting thread {}: {}", name, std::strerror(rc)));
  start.release();
  Thread t;
  t.handle_ = std::make_unique<Handle>(Handle{id});
  return t;
}

void Thread::join() {
  if (!handle_) return;
  pthread_join(handle_->id, nullptr);
  handle_.reset();
}

void Thread::detach() {
  if (!handle_) return;
  pthread_detach(handle_->id);
  handle_.reset();
}

}  // namespace sk
