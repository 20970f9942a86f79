#include "core/base/thread.h"

#include "core/base/panic.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/syscall.h>
#endif

#include <cstdlib>
#include <cstring>
#ifdef _WIN32
#include <condition_variable>
#include <mutex>
#endif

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

#ifdef _WIN32
// winpthreads loses threads detached just after they were made: under wine, a loop that made
// short threads and detached each at once soon had one that never started (in every run beside
// a busy loop per core, most within a few hundred threads), and threads made detached never
// did. So here every thread starts detached, and a join waits for the end of its body instead,
// then for the system's end of the thread: under wine a process that ends while one of its
// threads is still on its way out is now and then killed by the wine server, or faults (the
// program of tests/wine-own/thread_end.cpp shows it with none of our code).
struct Ending {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;  // under mu
  // The thread's own handle, taken as it starts, before done; none when the system gave none.
  HANDLE os = nullptr;
  Ending() = default;
  Ending(const Ending&) = delete;
  Ending& operator=(const Ending&) = delete;
  ~Ending() {
    if (os) ::CloseHandle(os);
  }
};
// The running thread's own: a thread that joins itself returns at once, as pthread_join does.
thread_local const Ending* t_ending = nullptr;
#endif

struct Start {
  std::string name;
  std::function<void()> body;
#ifdef _WIN32
  std::shared_ptr<Ending> ending;
#endif
};

void* run(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  set_thread_name(start->name);
  set_up_signal_stack();
#ifdef _WIN32
  start->ending->os = ::OpenThread(SYNCHRONIZE, FALSE, ::GetCurrentThreadId());
  t_ending = start->ending.get();
#endif
  // An exception out of the body ends the thread as a panic, not the process.
  panic::guard(start->body);
#ifdef _WIN32
  // What the body holds goes before a join returns, as it would with the thread.
  std::shared_ptr<Ending> ending = std::move(start->ending);
  start.reset();
  t_ending = nullptr;
  {
    std::lock_guard lock(ending->mu);
    ending->done = true;
  }
  ending->cv.notify_all();
#endif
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
#ifdef _WIN32
  // winpthreads keeps no name for a detached thread (and ours all are): the system's own
  // description is the name Windows shows, where the system has one.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (!set_description) return;
  const std::string os = os_thread_name(name);
  wchar_t wide[16] = {};
  if (::MultiByteToWideChar(CP_UTF8, 0, os.data(), static_cast<int>(os.size()), wide, 15) > 0 || os.empty())
    set_description(::GetCurrentThread(), wide);
#else
  pthread_setname_np(pthread_self(), os_thread_name(name).c_str());
#endif
}

struct Thread::Handle {
#ifdef _WIN32
  std::shared_ptr<Ending> ending;
#else
  pthread_t id;
#endif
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
#ifdef _WIN32
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto ending = std::make_shared<Ending>();
  auto start = std::make_unique<Start>(Start{name, std::move(body), ending});
#else
  auto start = std::make_unique<Start>(Start{name, std::move(body)});
#endif
  pthread_t id;
  int rc = pthread_create(&id, &attr, &run, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return Error(fmt::format("starting thread {}: {}", name, std::strerror(rc)));
  start.release();
  Thread t;
#ifdef _WIN32
  t.handle_ = std::make_unique<Handle>(Handle{std::move(ending)});
#else
  t.handle_ = std::make_unique<Handle>(Handle{id});
#endif
  return t;
}

void Thread::join() {
  if (!handle_) return;
#ifdef _WIN32
  Ending& e = *handle_->ending;
  if (&e != t_ending) {
    {
      std::unique_lock lock(e.mu);
      e.cv.wait(lock, [&] { return e.done; });
    }
    if (e.os) ::WaitForSingleObject(e.os, INFINITE);
  }
#else
  pthread_join(handle_->id, nullptr);
#endif
  handle_.reset();
}

void Thread::detach() {
  if (!handle_) return;
#ifndef _WIN32
  pthread_detach(handle_->id);
#endif
  handle_.reset();
}

}  // namespace sk
