#pragma once
// The JSON form of LockKeys: {"caps":true} with each member left out when absent;
// {} and [] read as both absent.

#include "core/input/input.h"
#include "core/json/record.h"

namespace sk::input_events {

const json::Record<LockKeys>& json_record(const LockKeys*);

}  // namespace sk::input_events
