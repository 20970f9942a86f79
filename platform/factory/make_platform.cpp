#include "platform/factory/make_platform.h"

#include <cstdlib>

#include "platform/factory/make_platform_system.h"
#include "platform/sim/sim_platform.h"

namespace sk::platform {

namespace {
bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

PlatformPtr make_sim() {
  sim::SimOptions options = sim::sim_options_from_env();
  options.slots = process_callback_slots();
  auto p = std::make_shared<sim::SimPlatform>(std::move(options));
  // Without a desktop the program still has a screen to leave and come back to.
  p->set_monitors({sim::SimMonitor{"", true, RawRect{0, 0, 1920, 1080}}});
  p->set_cursor(CursorPoint{960, 540});
  // Nothing it starts gets administrator rights, so the program never asks it to.
  p->set_can_elevate(false);
  p->set_can_install_display_driver(false);
  if (auto beacon = system_beacon()) p->use_bluetooth(std::move(beacon));
  return p;
}
}  // namespace

PlatformPtr make_platform(Wanted wanted) {
  const bool test_mode = env_set("SKERRIVALE_SIM_INPUT") || env_set("SKERRIVALE_SIM_INJECTED");
  if (wanted == Wanted::Sim || test_mode) return make_sim();
  if (auto desktop = desktop_platform()) return desktop;
  return make_sim();
}

}  // namespace sk::platform
