#pragma once
// Tasks: coroutines spawned on an executor, each on its own strand, that can be
// aborted and joined; a runtime of named worker threads; a pool for blocking
// work.
//
//   kit::Runtime rt("skerrivale-runtime", 2);
//   kit::Task t = kit::spawn(rt.executor(), feed(std::move(rx)));
//   t.abort_and_join();           // returns once the task has ended
//   kit::spawn_blocking([] { sweep(); });
//   int n = co_await kit::run_blocking([] { return count(); });
//
// Aborting cancels the operation the task waits on (the kit's waits, Asio's
// timers and sockets); the coroutine unwinds with operation_aborted and every
// later wait in it throws the same. A task that ends with any other exception
// is logged at error level; the runtime carries on.

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <string>
#include <type_traits>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include "core/base/error.h"
#include "core/base/thread.h"
#include "core/kit/wait.h"

namespace sk::kit {

using Executor = asio::any_io_executor;

namespace detail {
struct TaskState;
}

// A handle to a spawned task. Dropping it leaves the task running.
class Task {
 public:
  Task() = default;

  bool valid() const { return st_ != nullptr; }
  bool finished() const;

  // Asks the task to stop and returns at once; nothing once it has ended.
  void abort();
  // Blocks a plain thread (never one of the task's own workers) until the task ended.
  void join();
  asio::awaitable<void> async_join();
  void abort_and_join() {
    abort();
    join();
  }
  asio::awaitable<void> async_abort_and_join();

  // As a source: ready once the task has ended.
  using value_type = std::monostate;
  std::optional<value_type> try_take();
  void subscribe(detail::Link& l);
  void unsubscribe(detail::Link& l);

 private:
  friend Task spawn(const Executor& ex, asio::awaitable<void> body);
  explicit Task(std::shared_ptr<detail::TaskState> st) : st_(std::move(st)) {}
  std::shared_ptr<detail::TaskState> st_;
};

// Starts body on its own strand of ex.
Task spawn(const Executor& ex, asio::awaitable<void> body);

// Tasks that end together: dropping the set aborts every task still running.
class TaskSet {
 public:
  TaskSet() = default;
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  TaskSet(TaskSet&&) = default;
  TaskSet& operator=(TaskSet&&) = default;
  ~TaskSet() { abort_all(); }

  void spawn(const Executor& ex, asio::awaitable<void> body);
  void abort_all();
  void join_all();
  asio::awaitable<void> async_join_all();
  // Tasks still running.
  std::size_t size();

 private:
  std::vector<Task> tasks_;
};

// An io_context run by named worker threads. Destroying it (or shutdown())
// stops the workers and destroys every task still suspended on it, running
// their destructors.
class Runtime {
 public:
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // Starts workers threads named name.
  static Result<std::unique_ptr<Runtime>> start(std::string name, std::size_t workers);

  Executor executor() { return io_->get_executor(); }
  asio::io_context& context() { return *io_; }
  const std::string& name() const { return name_; }

  // Runs body on the runtime and blocks the calling thread (not a worker) until
  // it ends; throws what it throws.
  void block_on(asio::awaitable<void> body);

  void shutdown();

  // The runtime whose worker this thread is, or null.
  static Runtime* current();

 private:
  explicit Runtime(std::string name);
  std::string name_;
  // Held by pointer: a runtime let go on its own worker hands the context to a thread that
  // destroys it once that worker has left the handler running on it.
  std::unique_ptr<asio::io_context> io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<Thread> workers_;
  std::mutex mu_;
  bool stopped_ = false;  // guarded by mu_
};

// Whether this thread is a worker of some Runtime.
inline bool on_runtime_thread() { return Runtime::current() != nullptr; }

// Runs f on the blocking pool and forgets it; an exception it throws is logged.
void spawn_blocking(std::function<void()> f);

namespace detail {
// Submits a job to the blocking pool.
void submit_blocking(std::function<void()> job);

template <typename R>
struct BlockingResult {
  std::mutex mu;
  bool done = false;             // guarded by mu
  std::optional<R> value;        // guarded by mu
  std::exception_ptr error;      // guarded by mu
  WaitList waiting;              // guarded by mu
};

template <typename R>
struct BlockingDone {
  std::shared_ptr<BlockingResult<R>> st;
  void subscribe(Link& l) {
    std::lock_guard lock(st->mu);
    link_or_fire(st->done, st->waiting, l);
  }
  void unsubscribe(Link& l) {
    std::lock_guard lock(st->mu);
    st->waiting.remove(l);
  }
};
}  // namespace detail

// Runs f on the blocking pool; the coroutine resumes with its result or its
// exception. Cancelling the coroutine stops the wait, not f.
template <typename F>
auto run_blocking(F f) -> asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  using Slot = std::conditional_t<std::is_void_v<R>, bool, R>;
  auto st = std::make_shared<detail::BlockingResult<Slot>>();
  detail::submit_blocking([st, f = std::move(f)]() mutable {
    std::optional<Slot> v;
    std::exception_ptr e;
    try {
      if constexpr (std::is_void_v<R>) {
        f();
        v.emplace(true);
      } else {
        v.emplace(f());
      }
    } catch (...) {
      e = std::current_exception();
    }
    // Moved, not copied: this thread keeps no reference once it unlocks.
    std::lock_guard lock(st->mu);
    st->value = std::move(v);
    st->error = std::move(e);
    st->done = true;
    st->waiting.fire_all();
  });
  detail::BlockingDone<Slot> done{st};
  std::optional<Slot> value;
  std::exception_ptr error;
  for (;;) {
    {
      // Moved out, so that the pool thread never drops the last reference
      // to what this coroutine rethrows.
      std::lock_guard lock(st->mu);
      if (st->done) {
        value = std::move(st->value);
        error = std::exchange(st->error, nullptr);
        break;
      }
    }
    co_await detail::wait_any(done);
  }
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*value);
}

}  // namespace sk::kit
