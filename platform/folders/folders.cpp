#include "platform/folders/folders.h"

#include <fmt/format.h>

#include "core/config/files/files.h"

namespace sk::platform {

namespace {
constexpr std::uint32_t kAttributeDirectory = 0x10;
constexpr std::uint32_t kAttributeReparsePoint = 0x400;
}  // namespace

Error not_a_folder_error(const Path& path) {
  return Error::format("{} is a link or a file, not a folder; not writing there", fsutil::path_text(path));
}

Error set_rights_error(const Path& path, std::uint32_t code) {
  return Error::format("could not set who may write to {} (error {})", fsutil::path_text(path), code);
}

bool plain_folder_attributes(std::uint32_t attributes) {
  return (attributes & kAttributeDirectory) != 0 && (attributes & kAttributeReparsePoint) == 0;
}

Result<std::optional<Path>> protected_updates_folder(const FolderSystem& system) {
  if (!system.elevated()) return std::optional<Path>();
  SK_TRY(const Path product, system.program_data());
  const Path updates = product / kUpdatesFolderName;
  Status made = system.secure(product);
  if (made) made = system.secure(updates);
  if (!made)
    return std::move(made).error().wrap(
        "Running as administrator, so the update is installed from a folder only administrators can write, and "
        "that folder could not be made safe");
  return std::optional<Path>(updates);
}

}  // namespace sk::platform
