#pragma once
// Facts of the operating system that a diagnostics report carries. Nothing is
// gathered on this platform yet, so the record is an empty object.

#include "core/json/value.h"

namespace sk::platform {

inline json::Value platform_diagnostics() { return json::Value(json::Value::Object{}); }

}  // namespace sk::platform
