#pragma once
// Gate: a strand whose exclusion a thread outside the executor can also take. Work given to a
// gate runs one piece at a time, in order, on the inner executor's threads, as on a strand; in
// addition, any thread may ask to run a function inside the gate at once, which succeeds when
// nobody is inside and nothing waits, so that thread does the work itself instead of waking a
// worker and waiting for it.
//
//   auto gate = kit::make_gate(pool.executor());      // in place of asio::make_strand
//   asio::post(gate, [] { ... });                      // queued, as on a strand
//   if (!gate.try_run_here([&] { send_now(); })) queue_for_later();

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

namespace sk::kit {

namespace detail {

struct GateWork {
  virtual ~GateWork() = default;
  virtual void run() = 0;
};

template <typename F>
struct GateWorkOf final : GateWork {
  explicit GateWorkOf(F f) : f(std::move(f)) {}
  void run() override { std::move(f)(); }
  F f;
};

class GateState : public std::enable_shared_from_this<GateState> {
 public:
  explicit GateState(asio::any_io_executor inner);
  ~GateState();

  asio::execution_context& context() const noexcept { return *context_; }
  const asio::any_io_executor& inner() const noexcept { return inner_; }
  bool running_in_this_thread() const noexcept;

  // Queues the work; schedules a run on the inner executor when nobody is inside.
  void enqueue(std::unique_ptr<GateWork> w);
  // Takes the gate when it is free: true, and the caller must call leave() once done.
  bool try_enter();
  void leave();
  // The inner executor's context shuts down: queued work is destroyed unrun, as a strand's is.
  void drop_queued();

 private:
  friend struct GateRun;
  void run_queued();

  asio::any_io_executor inner_;
  asio::execution_context* context_;
  std::mutex mu_;
  std::deque<std::unique_ptr<GateWork>> queue_;  // guarded by mu_
  bool taken_ = false;  // guarded by mu_; a thread is inside, or a run is scheduled
};

// Marks the gate as the one this thread is inside, for running_in_this_thread.
class InsideMark {
 public:
  explicit InsideMark(const GateState* g);
  ~InsideMark();
  InsideMark(const InsideMark&) = delete;
  InsideMark& operator=(const InsideMark&) = delete;

 private:
  const GateState* prev_;
};

}  // namespace detail

class GateExecutor {
 public:
  GateExecutor(std::shared_ptr<detail::GateState> st, bool possibly = false, asio::any_io_executor work = {})
      : st_(std::move(st)), work_(std::move(work)), possibly_(possibly) {}

  bool running_in_this_thread() const noexcept { return st_->running_in_this_thread(); }

  // Runs f inside the gate on this thread at once, when nobody is inside and nothing waits;
  // false, f untouched, otherwise. f may throw: the gate is left all the same.
  template <typename F>
  bool try_run_here(F&& f) const {
    if (!st_->try_enter()) return false;
    struct Leave {
      detail::GateState& g;
      ~Leave() { g.leave(); }
    } leave{*st_};
    // Work posted meanwhile must not let the inner context run out of work.
    const auto work = asio::prefer(st_->inner(), asio::execution::outstanding_work.tracked);
    detail::InsideMark mark(st_.get());
    std::forward<F>(f)();
    return true;
  }

  // The executor properties Asio's I/O objects, coroutines and strands ask for.
  asio::execution_context& query(asio::execution::context_t) const noexcept { return st_->context(); }
  asio::execution::blocking_t query(asio::execution::blocking_t) const noexcept {
    return possibly_ ? asio::execution::blocking_t(asio::execution::blocking.possibly)
                     : asio::execution::blocking_t(asio::execution::blocking.never);
  }
  asio::execution::outstanding_work_t query(asio::execution::outstanding_work_t) const noexcept {
    return work_ ? asio::execution::outstanding_work_t(asio::execution::outstanding_work.tracked)
                 : asio::execution::outstanding_work_t(asio::execution::outstanding_work.untracked);
  }
  GateExecutor require(asio::execution::blocking_t::never_t) const { return {st_, false, work_}; }
  GateExecutor require(asio::execution::blocking_t::possibly_t) const { return {st_, true, work_}; }
  GateExecutor require(asio::execution::outstanding_work_t::tracked_t) const {
    return {st_, possibly_, work_ ? work_ : asio::prefer(st_->inner(), asio::execution::outstanding_work.tracked)};
  }
  GateExecutor require(asio::execution::outstanding_work_t::untracked_t) const { return {st_, possibly_, {}}; }
  GateExecutor require(asio::execution::relationship_t::fork_t) const { return *this; }
  GateExecutor require(asio::execution::relationship_t::continuation_t) const { return *this; }
  template <typename A>
  GateExecutor require(asio::execution::allocator_t<A>) const {
    return *this;
  }

  // Where the caller allows it (an I/O completion does), work runs on the calling thread when
  // that thread is inside already or finds the gate free: the thread that epoll woke carries a
  // packet through without waking a second worker. A never-blocking post always queues.
  template <typename F>
  void execute(F&& f) const {
    using Fn = std::decay_t<F>;
    if (possibly_) {
      if (st_->running_in_this_thread()) {
        Fn local(std::forward<F>(f));
        std::move(local)();
        return;
      }
      if (try_run_here([&] {
            Fn local(std::forward<F>(f));
            std::move(local)();
          }))
        return;
    }
    st_->enqueue(std::make_unique<detail::GateWorkOf<Fn>>(Fn(std::forward<F>(f))));
  }

  const asio::any_io_executor& inner_executor() const noexcept { return st_->inner(); }

  friend bool operator==(const GateExecutor& a, const GateExecutor& b) noexcept { return a.st_ == b.st_; }
  friend bool operator!=(const GateExecutor& a, const GateExecutor& b) noexcept { return a.st_ != b.st_; }

 private:
  std::shared_ptr<detail::GateState> st_;
  asio::any_io_executor work_;  // set while this copy counts as outstanding work
  bool possibly_;
};

// A new gate over `inner` (an io_context's executor, or any executor Asio takes).
GateExecutor make_gate(const asio::any_io_executor& inner);

// The gate `ex` runs on, if any: `ex` itself, or the gate beneath the strands it is.
std::optional<GateExecutor> gate_of(const asio::any_io_executor& ex);

// True when `ex` runs, through its gates and strands, on an io_context this thread does not run:
// what the caller starts there (a timer re-armed, a post) wakes that context's thread.
bool outside_its_context(const asio::any_io_executor& ex);

// The questions asked of an executor that stays, its layers (gates, strands, the io_context
// beneath) looked through once: asked for every packet and every send, the type checks would
// cost more than the answers. Each question stays its own: a thread in another strand over the
// same io_context is on the context's thread, yet not inside this strand.
class ContextCheck {
 public:
  explicit ContextCheck(const asio::any_io_executor& ex);
  // outside_its_context's answer.
  bool outside() const { return io_ && !io_->running_in_this_thread(); }
  // This thread is inside the executor itself: its strand, or the io_context it is. A gate, or
  // an executor that cannot tell, answers false.
  bool runs_here() const;
  // This thread has the executor to itself now: inside its gate (beneath any strands over it),
  // inside its strand or one beneath, or on its io_context's thread (the connectivity layer runs
  // each on one).
  bool inside() const;

 private:
  using Io = asio::io_context::executor_type;
  using Layer = std::variant<Io, asio::strand<Io>, asio::strand<asio::any_io_executor>, GateExecutor>;
  static bool running_here(const Layer& layer);
  std::optional<Io> io_;       // none: an executor that cannot tell
  std::optional<Layer> self_;  // none: a gate, or an executor that cannot tell
  std::vector<Layer> own_;     // inside() when any of these runs here
};

}  // namespace sk::kit
