#include "core/kit/gate.h"

#include <algorithm>
#include <typeinfo>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

namespace sk::kit {

namespace detail {

namespace {
thread_local const GateState* t_inside = nullptr;

// Destroys every gate's queued work when the context shuts down, while the objects that work
// refers to still exist; a strand's queue goes the same way.
class GateService : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;
  explicit GateService(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

  void add(const std::shared_ptr<GateState>& g) {
    std::lock_guard lock(mu_);
    std::erase_if(gates_, [](const std::weak_ptr<GateState>& w) { return w.expired(); });
    gates_.push_back(g);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<GateState>> gates;
    {
      std::lock_guard lock(mu_);
      gates.swap(gates_);
    }
    for (auto& w : gates)
      if (auto g = w.lock()) g->drop_queued();
  }

  std::mutex mu_;
  std::vector<std::weak_ptr<GateState>> gates_;
};

asio::execution_context::id GateService::id;
}  // namespace

// The scheduled run on the inner executor: what was queued when it starts, then again later if
// more came, so that one busy gate does not keep a worker from everything else.
struct GateRun {
  std::shared_ptr<GateState> g;
  void operator()() const { g->run_queued(); }
};

InsideMark::InsideMark(const GateState* g) : prev_(t_inside) { t_inside = g; }
InsideMark::~InsideMark() { t_inside = prev_; }

GateState::GateState(asio::any_io_executor inner)
    : inner_(std::move(inner)), context_(&asio::query(inner_, asio::execution::context)) {}

GateState::~GateState() = default;

bool GateState::running_in_this_thread() const noexcept { return t_inside == this; }

void GateState::enqueue(std::unique_ptr<GateWork> w) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(w));
    if (taken_) return;
    taken_ = true;
  }
  asio::post(inner_, GateRun{shared_from_this()});
}

bool GateState::try_enter() {
  std::lock_guard lock(mu_);
  if (taken_) return false;
  taken_ = true;
  return true;
}

void GateState::leave() {
  {
    std::lock_guard lock(mu_);
    if (queue_.empty()) {
      taken_ = false;
      return;
    }
  }
  asio::post(inner_, GateRun{shared_from_this()});
}

void GateState::run_queued() {
  std::deque<std::unique_ptr<GateWork>> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(queue_);
  }
  struct Finish {
    GateState& g;
    std::deque<std::unique_ptr<GateWork>>& rest;
    ~Finish() {
      // After a throw the pieces not run yet keep their place at the front.
      {
        std::lock_guard lock(g.mu_);
        while (!rest.empty()) {
          g.queue_.push_front(std::move(rest.back()));
          rest.pop_back();
        }
      }
      g.leave();
    }
  } finish{*this, batch};
  InsideMark mark(this);
  while (!batch.empty()) {
    auto w = std::move(batch.front());
    batch.pop_front();
    w->run();
  }
}

void GateState::drop_queued() {
  // Destroyed outside the lock: a destructor may queue more, which goes in the next pass.
  for (;;) {
    std::deque<std::unique_ptr<GateWork>> gone;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) return;
      gone.swap(queue_);
    }
  }
}

}  // namespace detail

GateExecutor make_gate(const asio::any_io_executor& inner) {
  auto st = std::make_shared<detail::GateState>(inner);
  asio::use_service<detail::GateService>(st->context()).add(st);
  return GateExecutor(std::move(st));
}

std::optional<GateExecutor> gate_of(const asio::any_io_executor& ex) {
  asio::any_io_executor at = ex;
  // target() trusts the type it is given: ask for the one the executor holds.
  while (at.target_type() == typeid(asio::strand<asio::any_io_executor>))
    at = asio::any_io_executor(at.target<asio::strand<asio::any_io_executor>>()->get_inner_executor());
  if (at.target_type() != typeid(GateExecutor)) return std::nullopt;
  return *at.target<GateExecutor>();
}

ContextCheck::ContextCheck(const asio::any_io_executor& ex) {
  using AnyStrand = asio::strand<asio::any_io_executor>;
  using IoStrand = asio::strand<Io>;
  // target() trusts the type it is given: ask for the one the executor holds.
  const auto& top = ex.target_type();
  if (top == typeid(AnyStrand))
    self_ = Layer(*ex.target<AnyStrand>());
  else if (top == typeid(IoStrand))
    self_ = Layer(*ex.target<IoStrand>());
  else if (top == typeid(Io))
    self_ = Layer(*ex.target<Io>());

  if (auto gate = gate_of(ex)) {
    own_.emplace_back(*gate);
  } else {
    for (asio::any_io_executor at = ex;;) {
      const auto& type = at.target_type();
      if (type == typeid(AnyStrand)) {
        const AnyStrand s = *at.target<AnyStrand>();
        own_.emplace_back(s);
        at = s.get_inner_executor();
        continue;
      }
      if (type == typeid(IoStrand)) {
        const IoStrand s = *at.target<IoStrand>();
        own_.emplace_back(s);
        own_.emplace_back(s.get_inner_executor());
      } else if (type == typeid(Io)) {
        own_.emplace_back(*at.target<Io>());
      }
      break;
    }
  }

  asio::any_io_executor at = ex;
  for (;;) {
    const auto& type = at.target_type();
    if (type == typeid(Io)) {
      io_ = *at.target<Io>();
      return;
    }
    if (type == typeid(asio::strand<Io>))
      at = asio::any_io_executor(at.target<asio::strand<Io>>()->get_inner_executor());
    else if (type == typeid(asio::strand<asio::any_io_executor>))
      at = at.target<asio::strand<asio::any_io_executor>>()->get_inner_executor();
    else if (type == typeid(GateExecutor))
      at = at.target<GateExecutor>()->inner_executor();
    else
      return;
  }
}

bool ContextCheck::running_here(const Layer& layer) {
  return std::visit([](const auto& l) { return l.running_in_this_thread(); }, layer);
}

bool ContextCheck::runs_here() const { return self_ && running_here(*self_); }

bool ContextCheck::inside() const {
  for (const Layer& l : own_)
    if (running_here(l)) return true;
  return false;
}

bool outside_its_context(const asio::any_io_executor& ex) { return ContextCheck(ex).outside(); }

}  // namespace sk::kit
