/*
 * Lets one copy of the program run per folder and lets a later copy ask the first to show its
 * window. acquire_instance tries the lock; the winner writes what it is to instance.holder and may
 * start a listener, while a loser reads that file and leaves show.request if the holder has a
 * window. The listener turns the request into the show_window flag and a call to the repaint
 * function. That function is shared between threads under g_repaint_mu.
 */
#include "app/instance/instance.h"

#include <mutex>
#include <thread>

#include "app/instance/lock_file.h"
#include "core/base/kept.h"
#include "core/base/log.h"
#include "core/base/thread.h"

namespace sk::instance {

std::atomic<bool> show_window{false};

namespace {

std::mutex g_repaint_mu;
Kept<std::function<void()>> g_repaint;  // guarded by g_repaint_mu

constexpr std::size_t kThreadStack = 2 * 1024 * 1024;

// Cuts the first line off `rest` and leaves what follows. A carriage return is dropped only in
// front of a line feed, so "headless\r" with no line feed keeps it and is not recognised. The
// result points into the caller's text.
std::string_view first_line(std::string_view& rest, bool& had_lf) {
  auto lf = rest.find('\n');
  had_lf = lf != std::string_view::npos;
  std::string_view line = rest.substr(0, lf);
  rest = had_lf ? rest.substr(lf + 1) : std::string_view{};
  if (had_lf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The holder file as it stands; a file not there yet is waited for a little,
// since the holder may only just have taken the lock.
Holder read_holder_file(const std::filesystem::path& path, const Timing& t) {
  auto deadline = std::chrono::steady_clock::now() + t.holder_wait;
  for (;;) {
    auto got = fsutil::read_file(path);
    if (got.ok()) return read_holder(got.bytes);
    if (!got.not_found()) {
      log::warn(kTarget, "could not read {}: {}", fsutil::path_text(path), got.error());
      return Window{};
    }
    // Checked after the read, so the file is tried once even with a wait of zero. Running out of
    // time counts as Window, the same as text not understood.
    if (std::chrono::steady_clock::now() >= deadline) return Window{};
    std::this_thread::sleep_for(t.holder_retry);
  }
}

}  // namespace

std::string holder_text(const Holder& h) {
  if (std::holds_alternative<Headless>(h)) return "headless";
  if (auto* s = std::get_if<Serving>(&h)) return "serve\n" + s->pipe;
  return "window";
}

Holder read_holder(std::string_view text) {
  bool lf;
  std::string_view line = first_line(text, lf);
  if (line == "headless") return Headless{};
  // "serve" needs a line feed and a non-empty second line; otherwise the text reads as Window. The
  // pipe line itself may end without a line feed.
  if (line == "serve" && lf) {
    bool lf2;
    std::string_view pipe = first_line(text, lf2);
    if (!pipe.empty()) return Serving{std::string(pipe)};
  }
  return Window{};
}

void set_repaint(std::function<void()> repaint) {
  std::lock_guard lock(g_repaint_mu);
  *g_repaint = std::move(repaint);
}

void show_request_thread(std::filesystem::path folder) {
  auto request = folder / "show.request";
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Removing the file is the test itself, so each request is taken once, and several made within
    // the same second count as one.
    if (!take_file(request)) continue;
    // Set before the repaint call so that the frame it brings about can already see the flag.
    show_window = true;
    // Held during the call, so the repaint function must not call set_repaint, which would wait
    // for this same mutex forever.
    std::lock_guard lock(g_repaint_mu);
    if (*g_repaint) (*g_repaint)();
  }
}

// Trouble with the folder or the lock lets the program go on without a lock instead of refusing to
// start. Once the lock is held, the order matters: an old show.request is removed before the
// listener starts, or it would pop up the window at once.
InstanceOutcome acquire_instance(const std::filesystem::path& folder, bool replacing, const Holder& role,
                                 const Timing& t) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    log::warn(kTarget, "could not make {} for the instance lock: {}", fsutil::path_text(folder),
              fsutil::system_error(ec));
    return Proceed{};
  }
  auto lock_path = folder / "instance.lock";
  auto opened = open_lock_file(lock_path);
  if (!opened) {
    log::warn(kTarget, "could not open {}: {}; not checking for another copy", fsutil::path_text(lock_path),
              opened.error());
    return Proceed{};
  }
  fsutil::Fd fd = std::move(opened).value();
  // When not replacing, the deadline is already due, so one failed try is final. When replacing,
  // the defaults try every 200 ms for 20 seconds while the old copy ends.
  auto deadline = std::chrono::steady_clock::now() + (replacing ? t.replacing_for : std::chrono::milliseconds(0));
  for (;;) {
    Error failure;
    const LockTry tried = try_lock(fd, failure);
    if (tried == LockTry::Taken) break;
    if (tried == LockTry::Failed) {
      log::warn(kTarget, "could not lock {}: {}; not checking for another copy", fsutil::path_text(lock_path),
                failure);
      return Proceed{};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // The holder may have the lock but not yet have written this file, which is why reading it
      // allows a short wait.
      Holder holder = read_holder_file(folder / "instance.holder", t);
      if (std::holds_alternative<Window>(holder)) {
        log::info(kTarget, "Skerrivale is already running; asking it to show its window");
        if (Status asked = touch_file(folder / "show.request"); !asked)
          log::warn(kTarget, "could not ask it to: {}", asked.error());
      } else if (std::holds_alternative<Headless>(holder)) {
        log::info(kTarget, "Skerrivale is already running without a window (--headless)");
      } else {
        log::info(kTarget, "Skerrivale is already running without a window, serving on {}",
                  std::get<Serving>(holder).pipe);
      }
      return AlreadyRunning{std::move(holder)};
    }
    std::this_thread::sleep_for(t.retry);
  }
  (void)take_file(folder / "show.request");
  // Written whole under a temporary name and renamed, so a later copy never reads half of it.
  auto holder = folder / "instance.holder";
  auto tmp = folder / "instance.holder.tmp";
  // The lock is already held here, so no other copy is writing the same temporary name.
  Status wrote = fsutil::write_file_flushed(tmp, holder_text(role));
  if (wrote) {
    std::filesystem::rename(tmp, holder, ec);
    if (ec) wrote = fsutil::system_error(ec);
  }
  // Only a warning: the lock still keeps other copies out, though they may misjudge what this one
  // is.
  if (!wrote) log::warn(kTarget, "could not say what this copy is beside the instance lock: {}", wrote.error());
  if (t.watch) {
    // The thread is detached and never ends, so it takes its own copy of `folder`, which is only
    // borrowed here.
    auto th = Thread::spawn("skerrivale-instance", [folder] { show_request_thread(folder); }, kThreadStack);
    if (th)
      th->detach();
    else
      log::warn(kTarget, "could not watch for another copy asking for the window: {}", th.error());
  }
  // The caller must keep this value for as long as the program runs, since the lock goes when the
  // descriptor is closed.
  return Proceed{std::move(fd)};
}

}  // namespace sk::instance
