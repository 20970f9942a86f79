#include "app/main/args.h"

#include <algorithm>

#include "platform/pipe/transport.h"

namespace sk::main {

bool args_contain(const Args& args, std::string_view text) {
  return std::find(args.begin(), args.end(), text) != args.end();
}

std::optional<std::string> value_after(const Args& args, std::string_view option) {
  auto it = std::find(args.begin(), args.end(), option);
  if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
  const std::string& next = *std::next(it);
  if (next.size() >= 2 && next.starts_with("--")) return std::nullopt;
  return next;
}

std::optional<std::string> serve_pipe_arg(const Args& args) { return value_after(args, "--serve"); }

std::string serve_pipe_or_default(const Args& args) {
  return serve_pipe_arg(args).value_or(ipc::transport::core_pipe_name());
}

}  // namespace sk::main
