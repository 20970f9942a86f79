// Worker threads that wait on the system for the person: the elevated display
// driver install and switching the lock-screen service.

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/thread.h"

namespace sk::runtime {

namespace {

// What the person sees under the button that asked; none clears it.
void note_driver_install(Runtime& rt, std::optional<std::string> failure) {
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.driver_install_error = std::move(failure);
  }
  mark_view_changed(rt);
}

void install_driver_body(const RuntimePtr& rt) {
  auto r = rt->platform ? rt->platform->run_elevated_and_wait({"--install-display-driver"}, std::chrono::seconds(180))
                        : Result<std::optional<int>>(Error("no platform"));
  std::optional<std::string> failure;
  if (!r) {
    log::warn(kTarget, "could not start installing the display driver: {}", r.error());
    // Windows' waiting start reports a refused prompt as a failure to start, in the system's
    // words that it was cancelled; the sentence of its own is for a platform that tells a
    // refusal apart.
    failure = is_declined(r.error()) ? "The display driver was not installed: you said no when Windows asked."
                                     : "The display driver could not be installed: " + r.error().to_string();
  } else if (!*r) {
    log::warn(kTarget, "installing the display driver is taking a long time; not waiting for it");
  } else if (**r == 0) {
    log::info(kTarget, "the display driver was put in place");
  } else {
    log::warn(kTarget, "installing the display driver failed (exit code {})", **r);
    failure = fmt::format("The display driver could not be installed: its installation ended with code {}.", **r);
  }
  note_driver_install(*rt, std::move(failure));
  rt->features.driver_install_running.store(false);
  rt->features.look_again.store(true);
}

void lock_screen_body(const RuntimePtr& rt, bool on) {
  auto r = rt->platform ? rt->platform->install_service(on) : Status(Error("no platform"));
  if (!r) log::warn(kTarget, "could not switch the lock screen {}: {}", on ? "on" : "off", r.error());
  rt->features.lock_screen_running.store(false);
  rt->features.look_again.store(true);
}

}  // namespace

void start_driver_install(Runtime& rt) {
  // The screens made here for others run on the driver an install would replace.
  bool screen_in_use = false;
  {
    std::lock_guard lock(rt.screens.extended_mu);
    screen_in_use = !rt.screens.extended_screens.empty();
  }
  if (screen_in_use) {
    log::info(kTarget, "not installing the display driver while a phone is using a screen of this computer");
    return;
  }
  if (rt.features.driver_install_running.exchange(true)) return;
  note_driver_install(rt, std::nullopt);
  auto t = Thread::spawn("install-driver", [self = rt.shared_from_this()] { install_driver_body(self); });
  if (!t) {
    log::warn(kTarget, "could not start installing the display driver: {}", t.error());
    note_driver_install(rt, "The display driver could not be installed: " + t.error().to_string());
    rt.features.driver_install_running.store(false);
    return;
  }
  t->detach();
}

void start_lock_screen_switch(Runtime& rt, bool on) {
  if (rt.features.lock_screen_running.exchange(true)) return;
  auto t = Thread::spawn("lock-screen", [self = rt.shared_from_this(), on] { lock_screen_body(self, on); });
  if (!t) {
    log::warn(kTarget, "could not switch the lock screen: {}", t.error());
    rt.features.lock_screen_running.store(false);
    return;
  }
  t->detach();
}

}  // namespace sk::runtime
