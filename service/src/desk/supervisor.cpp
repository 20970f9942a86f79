#include "service/src/desk/supervisor.h"

#include <algorithm>
#include <thread>

#include "core/base/log.h"
#include "core/base/thread.h"
#include "core/base/text.h"

namespace sk::hub {

namespace {
constexpr std::string_view kTarget = "skerrivale_service::hub";
}

void SupervisorSignals::console_changed() {
  std::lock_guard lock(mu_);
  ++console_;
  cv_.notify_all();
}

void SupervisorSignals::stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  cv_.notify_all();
}

bool SupervisorSignals::stopping() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

SupervisorSignals::Woke SupervisorSignals::wait_run(std::uint64_t& seen) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return stopped_ || output_ended_ || console_ != seen; });
  if (stopped_) return Woke::Stopped;
  if (console_ != seen) {
    seen = console_;
    return Woke::ConsoleChanged;
  }
  return Woke::OutputEnded;
}

bool SupervisorSignals::pause(Duration d) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [&] { return stopped_; });
}

void SupervisorSignals::begin_run() {
  std::lock_guard lock(mu_);
  output_ended_ = false;
}

void SupervisorSignals::output_ended() {
  std::lock_guard lock(mu_);
  output_ended_ = true;
  cv_.notify_all();
}

std::uint64_t SupervisorSignals::console_version() const {
  std::lock_guard lock(mu_);
  return console_;
}

Duration next_backoff(Duration backoff) {
  return std::min<Duration>(backoff * 2, kLongestBackoff);
}

void write_to_desk(std::unique_ptr<HelperInput> input, DeskReceiver queue) {
  while (auto order = queue.recv()) {
    std::string line;
    line.reserve(128);
    line = to_desk_line(*order);
    line.push_back('\n');
    if (!input->write_all(line)) break;
  }
  // Later sends fail and are ignored; the helper reads the end of its input.
  queue = DeskReceiver();
  input.reset();
}

void read_helper_lines(HubShared& shared, desk::ByteSource& output) {
  std::string pending;
  while (true) {
    auto got = output.read();
    if (!got || got->empty()) return;
    pending.append(*got);
    std::size_t lf;
    while ((lf = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, lf);
      pending.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!text::is_valid_utf8(line)) return;
      auto kind = read_desk_kind(line);
      if (!kind) {
        log::warn(kTarget, "a line from the helper this build cannot read: {}", kind.error().to_string());
        continue;
      }
      shared.showing.write(*kind);
    }
    // A helper writing junk without line feeds must not grow this for ever.
    if (pending.size() > 65536) pending.clear();
  }
}

void supervise_desk_helper(HubShared& shared, SupervisorSignals& signals, const SupervisorSetup& setup) {
  Clock& clock = *setup.clock;
  auto pause = [&](Duration d) { return setup.pause ? setup.pause(d) && !signals.stopping() : signals.pause(d); };
  Duration backoff = kFirstBackoff;
  std::uint64_t seen = signals.console_version();
  while (!signals.stopping()) {
    const auto session = setup.launcher->console_session();
    if (!session) {
      if (!pause(kNoConsolePoll)) return;
      continue;
    }
    const Instant started_at = clock.now();
    bool restart_now = false;
    bool stopped = false;

    auto started = setup.launcher->start(*session);
    if (!started) {
      log::warn(kTarget, "{}", started.error().to_string());
    } else {
      std::unique_ptr<HelperProcess> helper = std::move(*started);
      log::info(kTarget, "the desk helper is process {} in session {}", helper->pid(), *session);
      auto [tx, rx] = desk_queue();
      shared.set_helper(std::move(tx));
      struct Writing {
        std::unique_ptr<HelperInput> input;
        DeskReceiver queue;
      };
      auto w = std::make_shared<Writing>(Writing{helper->take_input(), std::move(rx)});
      // Without the writer the helper reads the end of its input at once, and ends.
      auto writer = Thread::spawn("skerrivale-desk-writer",
                                  [w] { write_to_desk(std::move(w->input), std::move(w->queue)); });
      if (!writer) log::warn(kTarget, "the desk helper gets no input: {}", writer.error().to_string());
      else writer->detach();
      signals.begin_run();
      std::unique_ptr<desk::ByteSource> output = helper->take_output();
      std::thread reader([&shared, &signals, out = output.get()] {
        read_helper_lines(shared, *out);
        signals.output_ended();
      });

      const auto woke = signals.wait_run(seen);
      if (woke == SupervisorSignals::Woke::OutputEnded) {
        log::warn(kTarget, "the desk helper ended");
      } else {
        restart_now = woke == SupervisorSignals::Woke::ConsoleChanged;
        stopped = woke == SupervisorSignals::Woke::Stopped;
      }
      // Its input closed first, so the helper lets go of what it holds before it goes.
      shared.set_helper(std::nullopt);
      if (woke != SupervisorSignals::Woke::OutputEnded) helper->wait_exit(kHelperGrace);
      helper->terminate();
      reader.join();
      shared.showing.write(DeskKind::Desktop);
    }
    if (stopped || signals.stopping()) return;

    if (clock.now() - started_at >= kLongRun || restart_now) {
      backoff = kFirstBackoff;
      continue;
    }
    const Duration next = next_backoff(backoff);
    if (!pause(backoff)) return;
    backoff = next;
  }
}

}  // namespace sk::hub
