#pragma once
// The JSON descriptors of the settings record and its nested records.

#include <map>
#include <string>

#include "core/base/error.h"
#include "core/config/config.h"
#include "core/config/keys/hotkey_json.h"
#include "core/device/device_json.h"
#include "core/json/record.h"
#include "core/json/value.h"

namespace sk {

const json::Record<Config>& json_record(const Config*);
const json::Record<Paired>& json_record(const Paired*);
const json::Record<Layout>& json_record(const Layout*);
const json::Record<WatchPlace>& json_record(const WatchPlace*);
const json::Record<Forward>& json_record(const Forward*);
const json::Record<ForgettingNote>& json_record(const ForgettingNote*);
const json::Record<Point>& json_record(const Point*);
const json::Enum<Appearance>& json_enum(const Appearance*);
const json::Enum<ScreenDesk>& json_enum(const ScreenDesk*);
const json::Enum<ScreenMotion>& json_enum(const ScreenMotion*);

}  // namespace sk

namespace sk::json {

// An offset in the RawOffset form, clamped into -1048576 ... 1048576.
template <>
struct Codec<RawOffset> {
  static bool read(Reader& r, RawOffset& out);
  static void write(Writer& w, const RawOffset& v);
};

}  // namespace sk::json

namespace sk::config {

using ForgottenNotes = std::map<std::string, ForgettingNote>;

// The value of `forgotten_notes`: malformed JSON fails the document; a value
// that is not an object gives no notes, and a note that cannot be read is
// dropped alone.
struct ForgottenNotesCodec {
  static bool read(json::Reader& r, ForgottenNotes& out);
  static void write(json::Writer& w, const ForgottenNotes& v) { json::write(w, v); }
};

bool read_forgotten_notes(json::Reader& r, ForgottenNotes& out);
Result<ForgottenNotes> forgotten_notes_from_value(const json::Value& value);

bool read_layout(json::Reader& r, Layout& out);
bool read_raw_offset(json::Reader& r, RawOffset& out);
Result<std::map<std::string, RawOffset>> positions_from_value(const json::Value& value);

// Compact writers of the layout that the account and messages carry.
void write_point_i32(std::string& out, std::int32_t x, std::int32_t y);
void write_layout(std::string& out, const Layout& layout);
}  // namespace sk::config

namespace sk::ipc {
void write_xy_f64(std::string& out, double x, double y);
}  // namespace sk::ipc

namespace sk::config {
// The settings changed in the window, from a parsed object; errors carry no position.
Result<Config> config_from_value(const json::Value& value);
}  // namespace sk::config
