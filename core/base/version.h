#pragma once
// The program's version, as it is written in hellos, reports and the start line.

namespace sk {

inline constexpr const char* kAppVersion = "0.1.13";

}  // namespace sk
