#pragma once
// Showing a saved file in the system's file manager.

#include <filesystem>

#include "core/base/error.h"

namespace sk::runtime {

// The folder holding the file opened, or the file shown selected where the file
// manager can do that; the path is always one argument, never a command line.
Status show_in_file_manager(const std::filesystem::path& file);

}  // namespace sk::runtime
