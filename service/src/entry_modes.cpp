#include <cstdio>

#include "core/base/log.h"
#include "service/src/entry.h"

namespace sk::service {

int run_modes(const std::vector<std::string>& args, const Modes& modes) {
  Status outcome;
  bool command = false;
  if (args.empty()) {
    modes.init_logging("service");
    outcome = modes.service();
  } else if (args[0] == "--desk") {
    modes.init_logging("desk");
    outcome = modes.desk();
  } else if (args[0] == "--install" || args[0] == "--uninstall" || args[0] == "--start" || args[0] == "--stop") {
    command = true;
    modes.init_logging("install");
    outcome = modes.command(args[0]);
  } else {
    outcome = Error::format("not an argument this program takes: {}", args[0]);
  }
  if (outcome) return 0;
  // An administrator's command records its error in its own log too.
  if (command) log::error("skerrivale_service", "{}: {}", args[0], outcome.error().to_string());
  const std::string line = "skerrivale-service: " + outcome.error().to_string() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 1;
}

}  // namespace sk::service
