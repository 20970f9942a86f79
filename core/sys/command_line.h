#pragma once
// Command lines as Windows programs split them: what the program, its service and the
// installer and browser starts hand to CreateProcessW and ShellExecuteW.

#include <span>
#include <string>
#include <string_view>

namespace sk::windows {

// One argument as Windows programs split their command line.
std::string quote_argument(std::string_view argument);
std::string join_texts(std::span<const std::string> texts, std::string_view separator);
// Every argument quoted, joined by spaces: the parameters of ShellExecute.
std::string command_parameters(std::span<const std::string> arguments);

}  // namespace sk::windows
