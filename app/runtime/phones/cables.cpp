// Phones on a cable: the watch's events, and the window's three cable requests.

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"

namespace sk::runtime {

// Keeps three places in step as phones come and go: the plugged set under plugged_mu, cable_phones
// in the settings, and the status under view_mu. Each lock on the plugged set is dropped before
// the settings are saved. The request functions clear an old failure or the remembered phones.
void on_cable_event(Runtime& rt, CableEvent ev) {
  auto& f = rt.features;
  std::visit(
      [&](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, cables::Phones>) {
          std::lock_guard lock(rt.view_mu);
          rt.status.plugged_phones = std::move(e.list);
        } else if constexpr (std::is_same_v<T, cables::Plugged>) {
          {
            std::lock_guard lock(f.plugged_mu);
            f.plugged.insert(e.id);
          }
          save_and_apply_settings(rt, [&](Config& c) { c.cable_phones.insert(e.id); });
          std::lock_guard lock(rt.view_mu);
          rt.status.cable_failed.reset();
        } else if constexpr (std::is_same_v<T, cables::Unplugged>) {
          bool was;
          {
            std::lock_guard lock(f.plugged_mu);
            was = f.plugged.erase(e.id) > 0;
          }
          // Only a phone found in the plugged set leaves the settings; an unplug for an unknown
          // id, or one after forget_cable_phones, changes nothing there.
          if (was) save_and_apply_settings(rt, [&](Config& c) { c.cable_phones.erase(e.id); });
        } else {
          std::lock_guard lock(rt.view_mu);
          // The remaining kind of event carries a failure, shown until a plug-in, a new request or
          // a dismissal clears it.
          rt.status.cable_failed = std::move(e.failure);
        }
      },
      ev);
  note_change(rt);
}

void use_cable(Runtime& rt, const std::string& phone) {
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.cable_failed.reset();
  }
  // Without a cable service the request only clears the old failure.
  if (auto service = rt.features.cables) service->use_cable(phone);
  note_change(rt);
}

void dismiss_cable_failure(Runtime& rt) {
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.cable_failed.reset();
  }
  note_change(rt);
}

void forget_cable_phones(Runtime& rt) {
  {
    std::lock_guard lock(rt.features.plugged_mu);
    rt.features.plugged.clear();
  }
  save_and_apply_settings(rt, [](Config& c) { c.cable_phones.clear(); });
}

}  // namespace sk::runtime
