#pragma once
// A file on its way from A to B when B's program is killed and started again: A's
// status line says the transfer broke off and clears, and the same file sent again
// arrives whole in B's folder for received files.

#include <string>

#include "tests/e2e/pairing.h"

namespace sk::e2e {

struct FileRun {
  const Copies& copies;
  Program& b;
  Window& wb;
  std::string dir;  // where the file to send is written
};

// Why it failed, or an empty text. B runs again afterwards, connected to A.
std::string send_through_restart(const FileRun& run);

}  // namespace sk::e2e
