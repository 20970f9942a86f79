/*
 * Answers whether a display is configured from the environment, and turns the first SIGINT,
 * SIGTERM or SIGHUP into one callback on a waiting thread.
 */
#include "app/window/session.h"

#include <signal.h>

#include <cstdlib>

#include "core/base/log.h"
#include "core/base/thread.h"

namespace sk::window {

bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

void on_end_request(std::function<void()> ended) {
  // The start-up blocked these in every thread, so only sigwait takes them.
  auto waiter = Thread::spawn("skerrivale-window-signals", [ended = std::move(ended)] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    int sig = 0;
    // Ordinary thread code, not a signal handler, so the callback may lock and allocate.
    if (sigwait(&set, &sig) == 0) ended();
  });
  if (waiter) waiter->detach();
  else log::warn("skerrivale::ui", "Ctrl+C cannot end the window: {}", waiter.error().to_string());
}

}  // namespace sk::window
