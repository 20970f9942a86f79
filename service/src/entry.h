#pragma once
// The program's entry: the first argument picks the mode; the mode's outcome is
// the exit status and, for an error, one line on standard error.

#include <string>
#include <vector>

namespace sk::service {

// Arguments without the program path.
int run_program(const std::vector<std::string>& args);

}  // namespace sk::service
