#pragma once
// Views for the window's tests: the core running, set up and sharing, with
// nothing else in it yet.

#include "core/view/view.h"

namespace sk::window::testing {

inline ui::View settled_view() {
  ui::View v;
  v.status = ui::new_status();
  v.status.permissions_ok = true;
  v.facts.os = Os::Linux;
  v.config.enabled = true;
  v.config.welcome_done = true;
  return v;
}

}  // namespace sk::window::testing
