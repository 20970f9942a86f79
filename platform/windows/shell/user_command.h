#pragma once
// The person's enter and exit commands on Windows: cmd.exe's command line, the
// environment block beside it, and how an exit code reads. The rules need no Windows;
// run_user_command (Windows only) starts, waits and logs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sk::windows {

// The command line for cmd.exe at `cmd_path`: the program quoted, then "/S /C " and the
// command inside one pair of double quotes, which /S makes cmd take off again. The
// command itself is left as written: it is the person's to run.
std::u16string command_line_for(std::string_view cmd_path, std::string_view command);

// A CreateProcessW environment block: `current` (NAME=value entries as the process has
// them) with `vars` put in place of entries of the same name, names compared as Windows
// does without regard to case; sorted by name, each entry closed by a NUL, one NUL more.
std::u16string environment_block(const std::vector<std::string>& current,
                                 const std::vector<std::pair<std::string, std::string>>& vars);

// "exit code: 1"; a code with its highest bit set (an NTSTATUS) reads "exit code: 0xc0000005".
std::string exit_code_text(std::uint32_t code);

#ifdef _WIN32
// Starts `command` through cmd.exe without a console window, standard input from NUL,
// with `vars` in its environment, waits for it and logs how it went under
// skerrivale::runtime. Gives the exit code, or none when it did not start or could not
// be waited for.
struct UserCommand {
  std::string event, role, peer, line;
  std::vector<std::pair<std::string, std::string>> vars;
};
std::optional<std::uint32_t> run_user_command(const UserCommand& command);
#endif

}  // namespace sk::windows
