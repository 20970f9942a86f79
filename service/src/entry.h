#pragma once
// The program's entry: the first argument picks the mode; the mode's outcome is
// the exit status and, for an error, one line on standard error.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace sk::service {

// Arguments without the program path.
int run_program(const std::vector<std::string>& args);

// What each mode is on this system.
struct Modes {
  std::function<void(std::string_view mode)> init_logging;
  std::function<Status()> service;
  std::function<Status()> desk;
  std::function<Status(const std::string& command)> command;  // "--install", "--uninstall", "--start", "--stop"
};

// The choice and the error ending that both systems share; the exit status.
int run_modes(const std::vector<std::string>& args, const Modes& modes);

}  // namespace sk::service
