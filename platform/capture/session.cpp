/*
 * Runs a screen capture on a thread of its own and hands the caller a session to steer it.
 * start_capture() spawns the thread and waits on Shared for its report; the thread opens source,
 * scaler and encoder, reports, then stays in Loop::run() until it is stopped or fails. Requests
 * travel from the session to the loop as atomics that each pass reads, while the report and the
 * failure text come back under the mutex. Pictures go from the source through the scaler into the
 * encoder, which is given the sink.
 */
#include "platform/capture/session.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/log.h"
#include "core/base/thread.h"
#include "core/kit/stages.h"
#include "core/video/coding.h"
#include "platform/capture/scaler.h"

namespace sk::capture {
namespace {

using namespace std::chrono_literals;

// Owned jointly by the starter or session and the thread, so it outlives whichever leaves first.
// The atomics need no lock; failure, report and thread_done are guarded by mu.
struct Shared {
  std::atomic<bool> stop{false};
  std::atomic<bool> keyframe_wanted{false};
  std::atomic<std::uint32_t> pending_bit_rate{0};
  std::atomic<std::uint8_t> max_fps{0};
  std::mutex mu;
  std::optional<std::string> failure;

  // The start report: none yet, then success (empty text) or a failure text.
  std::condition_variable report_cv;
  std::optional<std::optional<std::string>> report;
  bool thread_done = false;
};

class Session final : public CaptureSession {
 public:
  Session(std::shared_ptr<Shared> shared, Thread thread)
      : shared_(std::move(shared)), thread_(std::move(thread)) {}
  // The stop flag has to be set before the join, or the loop would never return. The loop's own
  // sleeps are at most 100 ms long, so the flag is soon seen.
  ~Session() override {
    shared_->stop = true;
    std::lock_guard lock(thread_mu_);
    if (thread_.joinable()) thread_.join();
  }
  void request_keyframe() override { shared_->keyframe_wanted = true; }
  // Zero means "no request" to the loop, so a requested rate of 0 is stored as 1.
  void set_bit_rate(std::uint32_t bps) override { shared_->pending_bit_rate = bps == 0 ? 1 : bps; }
  void set_max_fps(std::uint8_t fps) override { shared_->max_fps = fps; }
  std::optional<std::string> failure_text() const override {
    std::lock_guard lock(shared_->mu);
    return shared_->failure;
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::mutex thread_mu_;
  Thread thread_;
};

// Members are destroyed in reverse order: the encoder and the scaler go before the source. Loop
// keeps the same order.
struct Opened {
  std::unique_ptr<ScreenSource> source;
  VideoScaler scaler;
  std::unique_ptr<VideoEncoder> encoder;
};

Result<Opened> open_capture(const Monitor& monitor, const video::MirrorPlan& plan,
                            const CaptureOptions& o) {
  SK_TRY(std::unique_ptr<ScreenSource> source, o.open_screen(monitor));
  const RawRect r = source->rect();
  if (r.w <= 0 || r.h <= 0) return Error("that screen has no size");
  SK_TRY(VideoScaler scaler, VideoScaler::for_source(*source, plan.width, plan.height, plan.fps));
  SK_CHECK(source->first_picture());
  const std::uint32_t rate = video::plan_bit_rate(plan);
  SK_TRY(std::unique_ptr<EncoderTransform> t,
         open_encoder({plan.width, plan.height, plan.fps, rate}, o.encoders));
  auto encoder = std::make_unique<VideoEncoder>(std::move(t), rate, *o.clock);
  return Opened{std::move(source), std::move(scaler), std::move(encoder)};
}

// Paces and encodes one opened capture, all on the capture thread. It holds Shared and the options
// by reference; capture_thread's shared pointers keep both alive while it runs.
class Loop {
 public:
  Loop(Opened opened, const video::MirrorPlan& plan, FrameSink sink, Shared& shared,
       const CaptureOptions& o)
      : src_(std::move(opened.source)),
        scaler_(std::move(opened.scaler)),
        enc_(std::move(opened.encoder)),
        plan_(plan),
        sink_(std::move(sink)),
        sh_(shared),
        o_(o),
        clock_(*o.clock) {
    // The size and rotation at the start are what recover() compares with later.
    found_ = src_->rect();
    rotation_ = src_->rotation();
  }

  // Runs until told to stop (none) or a failure (its sentence).
  std::optional<Error> run() {
    started_at_ = clock_.now();
    deadline_ = started_at_;
    // Set 100 ms back so that the first recovery starts without a pause.
    last_recovery_at_ = started_at_ - 100ms;
    for (;;) {
      if (sh_.stop) return std::nullopt;
      // Taking the value also clears it, so each request is applied once, and of several made
      // between two passes the last counts.
      if (const std::uint32_t b = sh_.pending_bit_rate.exchange(0); b != 0) {
        enc_->transform().set_mean_bit_rate(b);
        enc_->current_bit_rate = b;
      }
      std::uint32_t r = plan_.fps;
      // The cap can only lower the plan's rate: 30 with a cap of 10 gives 10, an interval of 100
      // ms; a cap of 60 leaves 30.
      if (const std::uint8_t cap = sh_.max_fps; cap != 0) r = std::min<std::uint32_t>(r, cap);
      // Also turns a rate of 0 into 1, which the division below depends on.
      if (r < 2) r = 1;
      const Duration interval = std::chrono::nanoseconds(1'000'000'000 / r);
      const bool k = sh_.keyframe_wanted.exchange(false);
      const Instant now = clock_.now();
      // A wanted keyframe does not wait for the deadline. Otherwise the sleep is cut short: to 4
      // ms while an asynchronous encoder holds inputs, so its output is collected promptly, and to
      // 100 ms at other times, so stop and new requests are noticed.
      if (!k && deadline_ > now) {
        Duration cap = enc_->transform().asynchronous() && !enc_->pending_inputs().empty()
                           ? Duration(4ms)
                           : Duration(100ms);
        sleep(std::min<Duration>(deadline_ - now, cap));
        if (auto d = enc_->drain_encoder_events(sink_); !d) return d.error();
        continue;
      }
      // Still true after a failed reopen(), so the loop comes back to recover() until the screen
      // returns.
      if (!src_->reading()) {
        if (auto e = recover(k)) return e;
        continue;
      }
      auto got = src_->acquire();
      if (!got) return got.error();
      if (*got == Acquired::Lost) {
        // The source logs why, with the system's own words.
        if (auto e = recover(k)) return e;
        continue;
      }
      if (*got == Acquired::New) kit::stages::mark(kit::stages::Stage::ScreenTaken);
      // Keeps the time of the first change not yet encoded; later ones before the encode do not
      // move it.
      if (*got == Acquired::New && !captured_at_) captured_at_ = clock_.now();
      if (auto d = enc_->drain_encoder_events(sink_); !d) return d.error();
      if (!k && !captured_at_) {
        if (auto e = still_refresh()) return e;
        if (src_->hears_changes()) {
          // A change is taken when the source hears of it rather than one interval
          // after this look; the next picture still waits an interval after the last.
          if (last_began_) deadline_ = std::max(deadline_, *last_began_ + interval);
          // With the deadline still ahead there is no wait here; the next pass sleeps up to it and
          // then looks again.
          if (deadline_ <= clock_.now()) {
            const bool in_flight = enc_->transform().asynchronous() && !enc_->pending_inputs().empty();
            src_->wait_for_change(in_flight ? Duration(4ms) : std::min<Duration>(interval, 100ms));
            if (auto d = enc_->drain_encoder_events(sink_); !d) return d.error();
          }
        } else {
          // A source that cannot tell of changes is looked at once per interval.
          deadline_ = clock_.now() + interval;
        }
        continue;
      }
      const Instant at = captured_at_.value_or(clock_.now());
      const Instant began = clock_.now();
      if (auto e = encode(k, at)) return e;
      const Instant done = clock_.now();
      last_began_ = began;
      last_encoded_at_ = done;
      // Deadlines advance in whole intervals, so small delays do not add up. After an overrun the
      // next picture is due at once, but missed ones are not made up: a deadline of 0 ms, an
      // interval of 33 ms and an encode done at 100 ms give 100 ms. A keyframe restarts the rhythm
      // from its own end.
      deadline_ = k ? done + interval : std::max(deadline_ + interval, done);
      captured_at_.reset();
      // A new picture went out, so the screen may earn another refresh once it is still.
      refresh_settled_ = false;
    }
  }

 private:
  void sleep(Duration d) {
    if (o_.sleep)
      o_.sleep(d);
    else
      std::this_thread::sleep_for(d);
  }

  std::optional<Error> encode(bool keyframe, Instant captured_at) {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.now() - started_at_);
    // Picture times count from the start of run() and never go below zero; 1.5 s becomes 1 and
    // 500,000,000.
    const std::uint64_t ns = std::uint64_t(std::max<std::int64_t>(0, since.count()));
    const std::uint64_t secs = ns / 1'000'000'000;
    const auto nanos = std::uint32_t(ns % 1'000'000'000);
    // Straight into the encoder's own picture where both sides allow it: no copy between.
    if (auto frame = scaler_.converts_directly() ? enc_->transform().input_frame() : std::nullopt) {
      if (auto c = scaler_.convert_into(*src_, *frame); !c) return c.error();
      kit::stages::mark(kit::stages::Stage::ScreenConverted);
      if (auto r = enc_->encoder_input_frame(secs, nanos, plan_.fps, keyframe, captured_at, sink_); !r)
        return r.error();
      return std::nullopt;
    }
    // The result lies in memory the next scale() overwrites, so it goes to the encoder straight
    // away.
    auto pic = scaler_.scale(*src_);
    if (!pic) return pic.error();
    kit::stages::mark(kit::stages::Stage::ScreenConverted);
    if (auto r = enc_->encoder_input(*pic, secs, nanos, plan_.fps, keyframe, captured_at, sink_); !r)
      return r.error();
    return std::nullopt;
  }

  // Called on passes with nothing to send. Once a second has gone by since the last regular
  // picture, and five since the last refresh, it encodes the picture again as a keyframe at a
  // raised rate, then stays settled until run() encodes another.
  std::optional<Error> still_refresh() {
    if (refresh_settled_) return std::nullopt;
    const Instant now = clock_.now();
    if (last_encoded_at_ && now - *last_encoded_at_ >= 1s &&
        (!last_refresh_at_ || now - *last_refresh_at_ >= 5s)) {
      // A rate lowered below the starting one gets no refresh, and settling here ends the question
      // until the next picture.
      if (enc_->current_bit_rate < enc_->starting_bit_rate) {
        refresh_settled_ = true;
        return std::nullopt;
      }
      last_refresh_at_ = now;
      const std::uint32_t previous = enc_->current_bit_rate;
      // Widened to 64 bits because four times a large 32-bit rate would wrap. 1,000,000 gives
      // 4,000,000; 15,000,000 is held to 40,000,000.
      const std::uint64_t four = std::uint64_t(previous) * 4;
      const std::uint32_t rate = std::uint32_t(std::min<std::uint64_t>(four, 40'000'000));
      enc_->transform().set_mean_bit_rate(rate);
      enc_->current_bit_rate = rate;
      std::optional<Error> e = encode(true, now);
      // The old rate is put back before the error is looked at, so the raised one lasts for this
      // single picture either way.
      enc_->transform().set_mean_bit_rate(previous);
      enc_->current_bit_rate = previous;
      if (e) return e;
      refresh_settled_ = true;
      return std::nullopt;
    }
    refresh_settled_ = false;
    return std::nullopt;
  }

  // Makes one attempt to get a lost screen back. None means carry on, whether or not it worked; an
  // error ends the capture.
  std::optional<Error> recover(bool k) {
    // run() has already cleared the request, so it is put back for the first pass after the screen
    // returns.
    if (k) sh_.keyframe_wanted = true;
    const Instant now = clock_.now();
    // Keeps attempts 100 ms apart: if the last was 40 ms ago, this sleeps 60.
    if (now - last_recovery_at_ < 100ms) sleep(100ms - (now - last_recovery_at_));
    last_recovery_at_ = clock_.now();
    src_->release();
    const std::optional<RawRect> r = src_->rect_now();
    if (!r) return Error("that screen is no longer connected");
    const std::int32_t w = std::max(0, r->w), h = std::max(0, r->h);
    // Only width and height are compared, so a screen that merely moved carries on.
    if (w != found_.w || h != found_.h)
      return Error::format(
          "that screen is {}x{} now rather than {}x{}, and a screen already being sent cannot "
          "change size",
          w, h, found_.w, found_.h);
    // Not fatal: the source is left not reading, and the loop tries again.
    if (auto d = src_->reopen(); !d) {
      log::debug(kCaptureTarget, "waiting for the screen to come back: {}", d.error());
      return std::nullopt;
    }
    if (src_->rotation_now() != rotation_)
      return Error(
          "that screen was rotated while it was being sent, and a screen already being sent "
          "cannot turn");
    if (auto g = src_->first_picture(); !g) return g.error();
    // Counts the reopened screen as changed, so its picture is sent even if acquire() finds
    // nothing new.
    if (!captured_at_) captured_at_ = clock_.now();
    return std::nullopt;
  }

  std::unique_ptr<ScreenSource> src_;
  VideoScaler scaler_;
  std::unique_ptr<VideoEncoder> enc_;
  video::MirrorPlan plan_;
  FrameSink sink_;
  Shared& sh_;
  const CaptureOptions& o_;
  Clock& clock_;
  RawRect found_;
  std::uint8_t rotation_ = 0;
  Instant started_at_, deadline_, last_recovery_at_;
  std::optional<Instant> captured_at_, last_encoded_at_, last_refresh_at_;
  std::optional<Instant> last_began_;  // when the last regular picture went to the encoder
  bool refresh_settled_ = true;
};

// Takes everything by value, since the starter may give up and return while this still runs.
void capture_thread(Monitor monitor, video::MirrorPlan plan, FrameSink sink,
                    std::shared_ptr<Shared> sh, std::shared_ptr<const CaptureOptions> o) {
  auto report = [&](std::optional<std::string> failure) {
    std::lock_guard lock(sh->mu);
    // Assigning a whole optional fills the outer one even when the inner is empty, which is how
    // success differs from no report yet.
    sh->report = std::move(failure);
    sh->report_cv.notify_all();
  };
  try {
    auto opened = open_capture(monitor, plan, *o);
    if (!opened) {
      report(opened.error().to_string());
    } else {
      const std::string encoder = opened->encoder->name();
      report(std::nullopt);
      log::info(kCaptureTarget, "capturing {} at {}x{} {}fps with {}", monitor.name, plan.width,
                plan.height, plan.fps, encoder);
      Loop loop(std::move(*opened), plan, std::move(sink), *sh, *o);
      if (std::optional<Error> e = loop.run()) {
        log::warn(kCaptureTarget, "screen capture stopped: {}", *e);
        std::lock_guard lock(sh->mu);
        sh->failure = e->to_string();
      }
    }
  } catch (const std::exception& e) {
    const std::string text = fmt::format("the screen capture failed: {}", e.what());
    log::error(kCaptureTarget, "{}", text);
    // Said as any other failure: the starter still waiting hears it, and the runtime
    // polling a running capture learns that it ended.
    std::lock_guard lock(sh->mu);
    // A report already made is left alone, as the starter has its session by then and reads
    // failure instead.
    if (!sh->report) sh->report = std::optional<std::string>(text);
    sh->failure = text;
  }
  std::lock_guard lock(sh->mu);
  sh->thread_done = true;
  sh->report_cv.notify_all();
}

}  // namespace

Result<std::shared_ptr<CaptureSession>> start_capture(const std::vector<Monitor>& monitors,
                                                      std::size_t index,
                                                      const video::MirrorPlan& plan,
                                                      FrameSink sink, CaptureOptions options) {
  if (index >= monitors.size()) return Error::format("this computer has no screen {}", index);
  // NV12 halves the chroma both ways, so both sides must be even: 64x32 passes, 65x32 does not.
  if (plan.width == 0 || plan.height == 0 || plan.width % 2 || plan.height % 2)
    return Error::format("a screen cannot be sent as {}x{}", plan.width, plan.height);
  auto sh = std::make_shared<Shared>();
  auto o = std::make_shared<const CaptureOptions>(std::move(options));
  const Duration limit = o->start_limit;
  SK_TRY(Thread thread, Thread::spawn("skerrivale-screen-capture",
                                      [m = monitors[index], plan, sink = std::move(sink), sh,
                                       o]() mutable { capture_thread(m, plan, std::move(sink), sh, o); }));
  std::unique_lock lock(sh->mu);
  // The condition is tested before waiting, so a report made before this point is not missed.
  sh->report_cv.wait_for(lock, limit, [&] { return sh->report.has_value() || sh->thread_done; });
  if (!sh->report) {
    // A join could block for as long as the opening hangs, so the thread is let go. Should it open
    // after all, run() sees stop on its first pass and returns before any picture is taken.
    sh->stop = true;
    lock.unlock();
    thread.detach();
    return Error("this computer did not open its screen capture in time");
  }
  if (*sh->report) {
    std::string text = **sh->report;
    // Unlocked before the join because the thread takes mu once more to set thread_done; joining
    // with it held would deadlock.
    lock.unlock();
    thread.join();
    return Error(std::move(text));
  }
  lock.unlock();
  return std::shared_ptr<CaptureSession>(std::make_shared<Session>(sh, std::move(thread)));
}

}  // namespace sk::capture
