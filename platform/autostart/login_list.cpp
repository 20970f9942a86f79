#include "platform/autostart/login_list.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/sys/wide.h"

namespace sk::autostart {

namespace {

namespace sp = system_proxy;
constexpr std::string_view kTarget = "skerrivale_platform::autostart";
constexpr std::size_t kRunUnits = 1024;
constexpr std::size_t kMarkBytes = 256;

Error read_error(std::string_view key, std::string_view name, std::uint32_t code) {
  return Error::format("reading HKCU\\{}\\{} failed (error {})", key, name, code);
}

// The shortcut, when APPDATA names a folder and the file is there.
std::optional<std::filesystem::path> existing_shortcut(const LoginSystem& s) {
  const auto appdata = s.appdata();
  if (!appdata) return std::nullopt;
  const auto shortcut = shortcut_path(*appdata);
  if (!s.file_info_readable(shortcut)) return std::nullopt;
  return shortcut;
}

Status clear_marks(sp::Registry& reg) {
  if (auto r = sp::delete_value(reg, kRunApprovalKey, kValueName); !r) return r;
  return sp::delete_value(reg, kShortcutApprovalKey, kShortcutName);
}

}  // namespace

std::filesystem::path shortcut_path(const std::filesystem::path& appdata) {
  return appdata / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup" / std::string(kShortcutName);
}

Result<std::optional<std::string>> read_run_value(sp::Registry& reg) {
  std::u16string buf(kRunUnits, u'\0');
  const sp::Registry::Read r = reg.read_string(kRunKey, kValueName, buf);
  if (r.code == sp::kErrorFileNotFound) return std::optional<std::string>();
  if (r.code != sp::kErrorSuccess) return read_error(kRunKey, kValueName, r.code);
  const std::size_t units = std::min<std::size_t>(r.bytes < 2 ? 0 : r.bytes / 2 - 1, kRunUnits);
  return std::optional(windows::from_wide(std::u16string_view(buf.data(), units)));
}

Status write_run_value(sp::Registry& reg, std::string_view command) {
  return sp::write_string_value(reg, kRunKey, kValueName, command);
}

Result<bool> is_approved(sp::Registry& reg, std::string_view key, std::string_view name) {
  std::array<std::uint8_t, kMarkBytes> buf{};
  const sp::Registry::Read r = reg.read_binary(key, name, buf);
  if (r.code == sp::kErrorFileNotFound) return true;
  if (r.code != sp::kErrorSuccess) return read_error(key, name, r.code);
  // Bit 0 of the first byte is the system's off mark.
  return r.bytes == 0 || (buf[0] & 1) == 0;
}

bool is_autostart_on(const LoginSystem& s) {
  auto warned = [](const Error& e) {
    log::warn(kTarget, "could not read the login list: {}", e.to_string());
    return false;
  };
  auto run = read_run_value(*s.registry);
  if (!run) return warned(run.error());
  if (*run) {
    auto approved = is_approved(*s.registry, kRunApprovalKey, kValueName);
    if (!approved) return warned(approved.error());
    if (*approved) return true;
  }
  if (!existing_shortcut(s)) return false;
  auto approved = is_approved(*s.registry, kShortcutApprovalKey, kShortcutName);
  if (!approved) return warned(approved.error());
  return *approved;
}

Status set_autostart(const LoginSystem& s, bool on) {
  sp::Registry& reg = *s.registry;
  if (auto r = clear_marks(reg); !r) return r;
  if (!on) {
    if (const auto appdata = s.appdata()) {
      if (auto r = s.remove_file(shortcut_path(*appdata)); !r) return r;
    }
    return sp::delete_value(reg, kRunKey, kValueName);
  }
  // The shortcut, approved again above, stays the login item.
  if (existing_shortcut(s)) return sp::delete_value(reg, kRunKey, kValueName);
  auto program = s.program_path();
  if (!program) return program.error();
  const std::u16string units = program->u16string();
  const std::string command = fmt::format("\"{}\"", windows::from_wide(units));
  auto current = read_run_value(reg);
  if (!current) return current.error();
  if (*current == command) return {};
  return write_run_value(reg, command);
}

}  // namespace sk::autostart
