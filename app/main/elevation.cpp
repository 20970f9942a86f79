#include "app/main/elevation.h"

#include "core/base/log.h"

namespace sk::main {

namespace {
constexpr const char* kTarget = "skerrivale";
}

bool restart_elevated(bool asked, Platform& platform, std::vector<std::string> args) {
  if (!asked || !platform.can_elevate() || platform.is_elevated()) return false;
  if (auto r = platform.run_elevated(std::move(args)); !r) {
    log::warn(kTarget, "could not start as administrator: {}", r.error());
    return false;
  }
  log::info(kTarget, "starting again as administrator");
  return true;
}

}  // namespace sk::main
