#pragma once
// The hello that opens the core pipe in each direction, and the check of the
// other side's: the same build, or why not.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/record.h"

namespace sk::ipc {

inline constexpr std::uint32_t kPipeProtocol = 3;

struct Hello {
  std::uint32_t ipc = 0;
  std::string app_version;
  bool operator==(const Hello&) const = default;
};

const json::Record<Hello>& json_record(const Hello*);

// Why the other side is another build.
struct HelloMismatch {
  enum class Kind { Older, Build, Version };
  Kind kind = Kind::Older;
  std::string theirs;  // Version only
  bool operator==(const HelloMismatch&) const = default;
};

// "Older", "Build", or "Version { theirs: \"0.1.12\" }".
// Pretty: one field a line, as the alternate debug form.
std::string debug_text(const HelloMismatch& m, bool pretty = false);

// {"ipc":3,"app_version":"0.1.13"}
std::string serialize_ipc_hello(const Hello& hello);
// This build's hello.
Hello own_hello();
const std::string& own_hello_text();

// None when the bytes are a hello of this build.
std::optional<HelloMismatch> check_hello(std::string_view bytes);

}  // namespace sk::ipc
