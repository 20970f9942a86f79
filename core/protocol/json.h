#pragma once
// JSON forms of the records inside peer messages, for the toolkit's json::parse and
// json::to_string (the trust code measures roster entries with the compact writer).

#include "core/json/codec.h"
#include "core/json/record.h"
#include "core/protocol/records.h"

namespace sk::protocol {

const json::Record<RosterEntry>& json_record(const RosterEntry*);
const json::Record<Forgotten>& json_record(const Forgotten*);
const json::Record<PathLink>& json_record(const PathLink*);
const json::Record<Paths>& json_record(const Paths*);
const json::Record<WindowEntry>& json_record(const WindowEntry*);
const json::Record<WindowIcon>& json_record(const WindowIcon*);
const json::Enum<DeskKind>& json_enum(const DeskKind*);
const json::Enum<ClipImageFormat>& json_enum(const ClipImageFormat*);
const json::Enum<ClipRichFormat>& json_enum(const ClipRichFormat*);

namespace clip {
const json::Record<Image>& json_record(const Image*);
const json::Record<File>& json_record(const File*);
const json::Record<Rich>& json_record(const Rich*);
}  // namespace clip

const json::Variants<decltype(ClipItem::value)>& clip_item_variants();

// A relay address: one that is no usable http or https URL reads as absent, without error.
struct RelayUrl {
  static bool read(json::Reader& r, std::optional<std::string>& out);
  static void write(json::Writer& w, const std::optional<std::string>& v);
};

// Byte strings as strict standard Base64 text.
struct Base64Codec {
  static bool read(json::Reader& r, Bytes& out);
  static void write(json::Writer& w, const Bytes& v);
};

}  // namespace sk::protocol

namespace sk::json {

template <>
struct Codec<protocol::ClipItem> {
  static bool read(Reader& r, protocol::ClipItem& out) { return protocol::clip_item_variants().read(r, out.value); }
  static void write(Writer& w, const protocol::ClipItem& v) { protocol::clip_item_variants().write(w, v.value); }
};

}  // namespace sk::json
