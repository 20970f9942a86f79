#pragma once
// The JSON forms of the input records. InjectEvent travels in this form to the
// service and its desk helper; CapturedInput lines script the in-memory
// platform's input in test mode.

#include <string>

#include "core/input/input.h"
#include "core/input/lock_keys_json.h"
#include "core/json/reader.h"

namespace sk {

// One InjectEvent from a reader standing at a value: a bare name for the variants
// without payload, or a one-member object. On success the reader stands after it.
bool read_inject_event(json::Reader& r, InjectEvent& out);
// Appends the event's JSON form; cannot fail.
void write_inject_event(std::string& line, const InjectEvent& event);

// {"Motion":{"x":..,"y":..,"dx":..,"dy":..}}, {"Button":{"button":"Left","down":true}},
// {"Wheel":{"dx":0.0,"dy":1.0}}, {"Key":{"code":"KeyA","down":true,"text":"a"}}.
bool read_captured_input(json::Reader& r, CapturedInput& out);
void write_captured_input(std::string& line, const CapturedInput& input);

}  // namespace sk
