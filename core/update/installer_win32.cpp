// Windows: the installer is held open with FILE_SHARE_READ from its check until it
// has started, so nobody can write, rename or delete it in between; it starts
// through CreateProcessW, detached and out of any job, with no shell.

#include "core/update/installer.h"
#include "core/config/files/files.h"
#include "core/update/manifest.h"
#include "core/sys/command_line.h"
#include "core/sys/own_program.h"
#include "core/sys/wide.h"

#include <windows.h>

#include <fmt/format.h>

namespace sk::update {

namespace {

// DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB
constexpr DWORD kInstallerFlags = 0x01000208;

Error with_code(std::string what, DWORD code) { return Error(std::move(what), Error::format("error {}", code)); }

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit Handle(HANDLE v) : h(v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) ::CloseHandle(h);
  }
  bool ok() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

std::string utf8(const Path& p) {
  const std::wstring w = p.wstring();
  return windows::from_wide(std::u16string(w.begin(), w.end()));
}

std::wstring wide(std::string_view utf8_text) {
  const std::u16string w = windows::to_wide(utf8_text);
  return std::wstring(w.begin(), w.end());
}

Result<std::string> read_all(HANDLE file, const Path& path) {
  std::string out;
  char buf[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, buf, sizeof buf, &got, nullptr))
      return with_code(fmt::format("reading {}", fsutil::path_text(path)), ::GetLastError());
    if (got == 0) return out;
    out.append(buf, got);
  }
}

Status write_copy(const Path& copy, std::string_view bytes) {
  if (!::DeleteFileW(copy.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
    return with_code(fmt::format("removing {}", fsutil::path_text(copy)), ::GetLastError());
  Handle out(::CreateFileW(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.ok()) return with_code(fmt::format("creating {}", fsutil::path_text(copy)), ::GetLastError());
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD wrote = 0;
    if (!::WriteFile(out.h, bytes.data(), chunk, &wrote, nullptr) || wrote == 0)
      return with_code(fmt::format("writing {}", fsutil::path_text(copy)), ::GetLastError());
    bytes.remove_prefix(wrote);
  }
  if (!::FlushFileBuffers(out.h))
    return with_code(fmt::format("writing {}", fsutil::path_text(copy)), ::GetLastError());
  return {};
}

bool same_folder(const Path& a, const Path& b) { return a.lexically_normal() == b.lexically_normal(); }

}  // namespace

Result<void> start_installer(const Path& program, const StartMode& mode) {
  const std::vector<std::string> args = installer_arguments(mode);
  std::wstring line = wide(windows::quote_argument(utf8(program)) + " " + windows::command_parameters(args));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, kInstallerFlags, nullptr, nullptr,
                        &startup, &process))
    return with_code(fmt::format("starting {}", fsutil::path_text(program)), ::GetLastError());
  // Nobody waits for the installer.
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
}

Result<void> run_installer(const Path& installer, const Artifact& artifact, const StartMode& mode,
                           const std::optional<Path>& protected_folder) {
  const std::string name = fsutil::path_text(installer);
  // Others may only read it while it is held: what is checked is what starts.
  Handle in(::CreateFileW(installer.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in.ok()) return with_code(fmt::format("opening {}", name), ::GetLastError());
  auto bytes = read_all(in.h, installer);
  if (!bytes) return bytes.error();
  if (auto ok = check_download(*bytes, artifact); !ok) return ok.error().wrap("the download has changed since it was checked");
  const Path folder = installer.has_parent_path() ? installer.parent_path() : Path(".");
  if (protected_folder && !same_folder(*protected_folder, folder)) {
    if (!installer.has_filename()) return Error::format("{} names no file", name);
    const Path copy = *protected_folder / installer.filename();
    if (auto w = write_copy(copy, *bytes); !w) return w;
    return start_installer(copy, mode);
  }
  return start_installer(installer, mode);
}

bool installer_for_this_system() { return true; }

std::optional<Path> program_folder() {
  const auto exe = windows::own_program_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

std::optional<std::string> can_update_here(const std::optional<Path>& folder) {
  if (!folder) return std::nullopt;
  const Path probe = *folder / ".skerrivale-update-probe";
  HANDLE h = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    ::DeleteFileW(probe.c_str());
    return std::nullopt;
  }
  if (::GetLastError() == ERROR_ACCESS_DENIED) {
    return std::string(kAllUsersText);
  }
  return std::nullopt;
}

}  // namespace sk::update
