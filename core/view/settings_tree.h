#pragma once
// The settings as a JSON value tree, which the core compares member by member
// to tell which settings a window changed. Same keys, forms and left-out members
// as the settings file.

#include "core/base/error.h"
#include "core/config/config.h"
#include "core/json/value.h"

namespace sk::ipc {

// The object of the settings' members: floats at 64 bits (32-bit ones widened
// exactly), null for a float that is not finite.
Result<json::Value::Object> config_to_value(const Config& config);

}  // namespace sk::ipc
