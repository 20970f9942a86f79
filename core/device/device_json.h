#pragma once
// The JSON form of device records: the same keys, order and omissions in peer
// messages, in the settings file and on the core pipe.

#include <string>

#include "core/base/error.h"
#include "core/device/device_info.h"
#include "core/json/record.h"
#include "core/json/value.h"

namespace sk {

const json::Record<DeviceInfo>& json_record(const DeviceInfo*);
const json::Record<Monitor>& json_record(const Monitor*);
const json::Record<Shown>& json_record(const Shown*);
const json::Record<Wake>& json_record(const Wake*);
const json::Enum<Os>& json_enum(const Os*);

namespace device {

// A rectangle in its clamped form.
struct RawRectCodec {
  static bool read(json::Reader& r, RawRect& out);
  static void write(json::Writer& w, const RawRect& v);
};

// A name from outside, cleaned on reading.
struct CleanNameCodec {
  static bool read(json::Reader& r, std::string& out);
  static void write(json::Writer& w, const std::string& v) { w.string(v); }
};

Result<DeviceInfo> device_info_from_content(const json::Content& value);

}  // namespace device

namespace protocol {
// One record at the reader's position, object or array form.
bool read_device_info(json::Reader& r, DeviceInfo& out);
}  // namespace protocol

namespace ipc {
// The record as one compact JSON object.
void write_device_info(std::string& out, const DeviceInfo& info);
}  // namespace ipc

}  // namespace sk
