// The record tables of the peer message records.

#include "core/base/encoding.h"
#include "core/device/device_json.h"
#include "core/protocol/json.h"
#include "core/protocol/text.h"
#include "core/util/text.h"

namespace sk::protocol {
namespace {

using json::field;

// Window names are cut and cleaned on reading.
struct WireText {
  static bool read(json::Reader& r, std::string& out) {
    std::string_view s;
    if (!r.read_str(s)) return false;
    out = truncate_text(s);
    return true;
  }
  static void write(json::Writer& w, const std::string& v) { w.string(v); }
};

}  // namespace

bool RelayUrl::read(json::Reader& r, std::optional<std::string>& out) {
  if (!json::Codec<std::optional<std::string>>::read(r, out)) return false;
  if (out && !util::is_http_url(*out)) out.reset();
  return true;
}

void RelayUrl::write(json::Writer& w, const std::optional<std::string>& v) {
  json::Codec<std::optional<std::string>>::write(w, v);
}

bool Base64Codec::read(json::Reader& r, Bytes& out) {
  std::string_view s;
  if (!r.read_str(s)) return false;
  auto bytes = encoding::base64_decode(s);
  if (!bytes) return r.fail(bytes.error().message());
  out = std::move(*bytes);
  return true;
}

void Base64Codec::write(json::Writer& w, const Bytes& v) { w.string(encoding::base64_encode(v)); }

const json::Record<RosterEntry>& json_record(const RosterEntry*) {
  static const json::Record<RosterEntry> r("struct RosterEntry", {
      field<&RosterEntry::id>("id"),
      field<&RosterEntry::name, device::CleanNameCodec>("name"),
      field<&RosterEntry::relay, RelayUrl>("relay").or_default(),
      field<&RosterEntry::since>("since").or_default().when_set(),
  });
  return r;
}

const json::Record<Forgotten>& json_record(const Forgotten*) {
  static const json::Record<Forgotten> r("struct Forgotten", {
      field<&Forgotten::id>("id"),
      field<&Forgotten::at>("at"),
  });
  return r;
}

const json::Record<PathLink>& json_record(const PathLink*) {
  static const json::Record<PathLink> r("struct PathLink", {
      field<&PathLink::id>("id"),
      field<&PathLink::direct>("direct").or_default().when_set(),
      field<&PathLink::rtt_ms>("rtt_ms").or_default().when_set(),
  });
  return r;
}

const json::Record<Paths>& json_record(const Paths*) {
  static const json::Record<Paths> r("struct Paths", {
      field<&Paths::relay>("relay").or_default().when_set(),
      field<&Paths::links>("links").or_default(),
      field<&Paths::internet_via>("internet_via").or_default().when_set(),
      field<&Paths::watching>("watching").or_default().when_set(),
      field<&Paths::driving>("driving").or_default().when_set(),
      field<&Paths::watched_by>("watched_by").or_default().when_set(),
      field<&Paths::driven_by>("driven_by").or_default().when_set(),
  });
  return r;
}

const json::Record<WindowEntry>& json_record(const WindowEntry*) {
  static const json::Record<WindowEntry> r("struct WindowEntry", {
      field<&WindowEntry::id>("id"),
      field<&WindowEntry::app, WireText>("app"),
      field<&WindowEntry::title, WireText>("title").or_default(),
      field<&WindowEntry::minimized>("minimized").or_default().when_set(),
      field<&WindowEntry::front>("front").or_default().when_set(),
      field<&WindowEntry::icon>("icon").or_default().when_set(),
  });
  return r;
}

const json::Record<WindowIcon>& json_record(const WindowIcon*) {
  static const json::Record<WindowIcon> r("struct WindowIcon", {
      field<&WindowIcon::name>("name"),
      field<&WindowIcon::png, Base64Codec>("png"),
  });
  return r;
}

const json::Enum<DeskKind>& json_enum(const DeskKind*) {
  static const json::Enum<DeskKind> e({"desktop", "lock_screen", "prompt"});
  return e;
}

const json::Enum<ClipImageFormat>& json_enum(const ClipImageFormat*) {
  static const json::Enum<ClipImageFormat> e({"Png", "Unknown"},
                                             json::Enum<ClipImageFormat>::catch_all(ClipImageFormat::Unknown));
  return e;
}

const json::Enum<ClipRichFormat>& json_enum(const ClipRichFormat*) {
  static const json::Enum<ClipRichFormat> e({"Html", "Text", "Unknown"},
                                            json::Enum<ClipRichFormat>::catch_all(ClipRichFormat::Unknown));
  return e;
}

namespace clip {

const json::Record<Image>& json_record(const Image*) {
  static const json::Record<Image> r("struct variant ClipItem::Image", {
      field<&Image::format>("format"),
      field<&Image::width>("width"),
      field<&Image::height>("height"),
      field<&Image::len>("len"),
      field<&Image::hash>("hash"),
  });
  return r;
}

const json::Record<File>& json_record(const File*) {
  static const json::Record<File> r("struct variant ClipItem::File", {
      field<&File::name>("name"),
      field<&File::len>("len"),
      field<&File::hash>("hash"),
      field<&File::folder>("folder").or_default().when_set(),
  });
  return r;
}

const json::Record<Rich>& json_record(const Rich*) {
  static const json::Record<Rich> r("struct variant ClipItem::Rich", {
      field<&Rich::format>("format"),
      field<&Rich::len>("len"),
      field<&Rich::hash>("hash"),
  });
  return r;
}

}  // namespace clip

const json::Variants<decltype(ClipItem::value)>& clip_item_variants() {
  static const json::Variants<decltype(ClipItem::value)> v(
      "ClipItem", json::fields<clip::Image>("Image"), json::fields<clip::File>("File"),
      json::fields<clip::Rich>("Rich"));
  return v;
}

}  // namespace sk::protocol
