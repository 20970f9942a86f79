#include "core/kit/task.h"

#include "core/base/panic.h"

#include <condition_variable>
#include <deque>
#include <stdexcept>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/post.hpp>

#include "core/base/log.h"

namespace sk::kit {

namespace {
constexpr const char* kTarget = "sk::kit";
thread_local Runtime* t_runtime = nullptr;
}  // namespace

namespace detail {

struct TaskState {
  explicit TaskState(asio::strand<Executor> s) : strand(std::move(s)) {}
  // Dropped when the task ends: an executor must not outlive its context.
  std::optional<asio::strand<Executor>> strand;  // guarded by mu
  asio::cancellation_signal signal;  // used only on the strand
  std::mutex mu;
  bool done = false;  // guarded by mu
  WaitList waiting;   // guarded by mu

  bool is_done() {
    std::lock_guard lock(mu);
    return done;
  }
  void finish() {
    std::optional<asio::strand<Executor>> gone;
    std::lock_guard lock(mu);
    done = true;
    gone.swap(strand);
    waiting.fire_all();
  }
};

namespace {

// Marks the task ended when it completes, and also when the context is
// destroyed with the task still suspended (the handler is then dropped unrun).
struct Finish {
  std::shared_ptr<TaskState> st;
  explicit Finish(std::shared_ptr<TaskState> s) : st(std::move(s)) {}
  Finish(Finish&&) noexcept = default;
  Finish& operator=(Finish&&) = delete;
  ~Finish() {
    if (st) st->finish();
  }
  void operator()(std::exception_ptr) {
    auto s = std::move(st);
    s->finish();
  }
};

bool is_abort(const std::system_error& e) { return e.code() == asio::error::operation_aborted; }

asio::awaitable<void> guarded(asio::awaitable<void> body) {
  try {
    co_await std::move(body);
  } catch (const std::system_error& e) {
    if (!is_abort(e)) panic::report(e.what());
  } catch (...) {
    // A task that fails is a panic of its own: the runtime and its other tasks carry on.
    panic::report(panic::describe(std::current_exception()));
  }
}

class BlockingPool {
 public:
  static BlockingPool& get() {
    static BlockingPool* pool = new BlockingPool;  // lives as long as the process
    return *pool;
  }

  void submit(std::function<void()> job) {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    if (idle_ < jobs_.size() && threads_ < kMaxThreads) {
      auto t = Thread::spawn("sk-blocking", [this] { run(); });
      if (t) {
        ++threads_;
        t->detach();
      } else if (threads_ == 0) {
        log::error(kTarget, "no thread for blocking work: {}", t.error());
      }
    }
    cv_.notify_one();
  }

 private:
  static constexpr std::size_t kMaxThreads = 64;
  static constexpr auto kIdleExit = std::chrono::seconds(10);

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (jobs_.empty()) {
        ++idle_;
        bool got = cv_.wait_for(lock, kIdleExit, [this] { return !jobs_.empty(); });
        --idle_;
        if (!got) {
          --threads_;
          return;
        }
      }
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  std::size_t idle_ = 0;                    // guarded by mu_
  std::size_t threads_ = 0;                 // guarded by mu_
};

}  // namespace

void submit_blocking(std::function<void()> job) { BlockingPool::get().submit(std::move(job)); }

}  // namespace detail

// Task

bool Task::finished() const { return !st_ || st_->is_done(); }

void Task::abort() {
  if (!st_) return;
  std::optional<asio::strand<Executor>> strand;
  {
    std::lock_guard lock(st_->mu);
    if (st_->done) return;
    strand = st_->strand;
  }
  // The signal belongs to the task's strand, like the coroutine itself.
  asio::post(*strand, [st = st_] {
    if (!st->is_done()) st->signal.emit(asio::cancellation_type::terminal);
  });
}

void Task::join() {
  if (st_) detail::take_blocking(*this);
}

asio::awaitable<void> Task::async_join() {
  if (st_) co_await detail::take_async(*this);
}

asio::awaitable<void> Task::async_abort_and_join() {
  abort();
  co_await async_join();
}

std::optional<std::monostate> Task::try_take() {
  if (finished()) return std::monostate{};
  return std::nullopt;
}

void Task::subscribe(detail::Link& l) {
  std::lock_guard lock(st_->mu);
  detail::link_or_fire(st_->done, st_->waiting, l);
}

void Task::unsubscribe(detail::Link& l) {
  std::lock_guard lock(st_->mu);
  st_->waiting.remove(l);
}

Task spawn(const Executor& ex, asio::awaitable<void> body) {
  auto st = std::make_shared<detail::TaskState>(asio::make_strand(ex));
  auto slot = st->signal.slot();
  auto strand = *st->strand;
  asio::co_spawn(strand, detail::guarded(std::move(body)),
                 asio::bind_cancellation_slot(slot, detail::Finish(st)));
  return Task(std::move(st));
}

// TaskSet

void TaskSet::spawn(const Executor& ex, asio::awaitable<void> body) {
  std::erase_if(tasks_, [](const Task& t) { return t.finished(); });
  tasks_.push_back(kit::spawn(ex, std::move(body)));
}

void TaskSet::abort_all() {
  for (auto& t : tasks_) t.abort();
}

void TaskSet::join_all() {
  for (auto& t : tasks_) t.join();
  tasks_.clear();
}

asio::awaitable<void> TaskSet::async_join_all() {
  for (auto& t : tasks_) co_await t.async_join();
  tasks_.clear();
}

std::size_t TaskSet::size() {
  std::erase_if(tasks_, [](const Task& t) { return t.finished(); });
  return tasks_.size();
}

// Runtime

Runtime::Runtime(std::string name) : name_(std::move(name)), io_(std::make_unique<asio::io_context>()) {
  work_.emplace(io_->get_executor());
}

Result<std::unique_ptr<Runtime>> Runtime::start(std::string name, std::size_t workers) {
  std::unique_ptr<Runtime> rt(new Runtime(name));
  for (std::size_t i = 0; i < (workers == 0 ? 1 : workers); ++i) {
    // The worker keeps no reference to the runtime itself, which may go while it runs.
    Runtime* self = rt.get();
    asio::io_context* io = rt->io_.get();
    auto t = Thread::spawn(name, [self, io, name] {
      t_runtime = self;
      for (;;) {
        try {
          io->run();
          break;
        } catch (const std::exception& e) {
          log::error(kTarget, "a handler of runtime {} failed: {}", name, e.what());
        } catch (...) {
          log::error(kTarget, "a handler of runtime {} failed", name);
        }
      }
      t_runtime = nullptr;
    });
    if (!t) return t.error().wrap(fmt::format("starting runtime {}", name));
    rt->workers_.push_back(std::move(*t));
  }
  return rt;
}

Runtime::~Runtime() {
  if (current() != this) {
    shutdown();
    return;
  }
  // Its last owner let go inside a handler of its own: the context must outlive that
  // handler, so another thread joins the workers and then destroys it with its tasks.
  work_.reset();
  io_->stop();
  struct Rest {
    std::unique_ptr<asio::io_context> io;
    std::vector<Thread> workers;
  };
  auto rest = std::make_shared<Rest>(Rest{std::move(io_), std::move(workers_)});
  auto ender = Thread::spawn(name_ + "-end", [rest] {
    for (auto& t : rest->workers) t.join();
    rest->io.reset();
  });
  // Without that thread the context is left behind rather than destroyed under its worker.
  if (!ender) {
    log::error(kTarget, "ending runtime {}: {}", name_, ender.error());
    (void)new std::shared_ptr<Rest>(std::move(rest));
    return;
  }
  ender->detach();
}

void Runtime::shutdown() {
  if (current() == this) {
    // A worker cannot join itself: stop here, the destructor finishes the job.
    io_->stop();
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  work_.reset();
  io_->stop();
  for (auto& t : workers_) t.join();
  workers_.clear();
  // Destroying the context destroys every task still suspended on it.
  io_.reset();
}

void Runtime::block_on(asio::awaitable<void> body) {
  // A worker waiting for work queued behind itself would wait for ever.
  if (current() == this) throw std::logic_error("block_on called on a worker of the same runtime");
  std::exception_ptr err;
  auto run = [](asio::awaitable<void> b, std::exception_ptr& err) -> asio::awaitable<void> {
    try {
      co_await std::move(b);
    } catch (...) {
      err = std::current_exception();
    }
  };
  Task t = spawn(executor(), run(std::move(body), err));
  t.join();
  if (err) std::rethrow_exception(err);
}

Runtime* Runtime::current() { return t_runtime; }

void spawn_blocking(std::function<void()> f) {
  detail::submit_blocking([f = std::move(f)] { panic::guard(f); });
}

}  // namespace sk::kit
