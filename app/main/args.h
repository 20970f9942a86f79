#pragma once
// The command line's tests: whole arguments compared byte for byte, and the
// value after an option, which is the next argument unless that one is another
// option (two hyphens and more).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sk::main {

using Args = std::vector<std::string>;

bool args_contain(const Args& args, std::string_view text);
// The value after the first `option`, or none.
std::optional<std::string> value_after(const Args& args, std::string_view option);
std::optional<std::string> serve_pipe_arg(const Args& args);
std::string serve_pipe_or_default(const Args& args);

}  // namespace sk::main
