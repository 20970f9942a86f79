#include "core/device/device_json.h"

#include "core/device/device_rules.h"
#include "core/device/names.h"
#include "core/util/text.h"

namespace sk {
namespace {

struct RawRectFields {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
};

const json::Record<RawRectFields>& rect_record() {
  static const json::Record<RawRectFields> r("struct RawRect", {
                                                                   json::field<&RawRectFields::x>("x"),
                                                                   json::field<&RawRectFields::y>("y"),
                                                                   json::field<&RawRectFields::w>("w"),
                                                                   json::field<&RawRectFields::h>("h"),
                                                               });
  return r;
}

// Clamped into 0.25 ... 8.0; a null scale reads as the default 1.0, by
// NullKeepsDefault's rule.
struct ScaleCodec {
  static bool read(json::Reader& r, float& out) {
    bool was_null;
    if (!r.null_or(was_null)) return false;
    if (was_null) {
      out = 1.0f;
      return true;
    }
    json::Number n;
    if (!r.read_number(n, "f32")) return false;
    out = device::clamp_scale(n.as_double());
    return true;
  }
  static void write(json::Writer& w, float v) { w.f32(v); }
};

template <std::size_t Max>
struct MonitorListCodec {
  // Every entry is read and checked; those after the 32nd are dropped.
  static bool read(json::Reader& r, std::vector<Monitor>& out) {
    out.reserve(4);  // most computers have one to four: no regrowing on the way
    return json::read_array(r, "a sequence", [&](json::Reader& r) {
      if (out.size() < Max) {
        if (json::read(r, out.emplace_back())) return true;
        out.pop_back();  // a half-read monitor is not kept
        return false;
      }
      Monitor dropped;
      return json::read(r, dropped);
    });
  }
  static void write(json::Writer& w, const std::vector<Monitor>& v) { json::write(w, v); }
};

struct WakeListCodec {
  // The first eight entries are read; the rest only have to be well-formed.
  static bool read(json::Reader& r, std::vector<Wake>& out) {
    return json::read_array(r, "a list of ways to wake a computer", [&](json::Reader& r) {
      if (out.size() >= kMaxWakeTargets) return r.skip_value_within_depth();
      return json::read(r, out.emplace_back());
    });
  }
  static void write(json::Writer& w, const std::vector<Wake>& v) { json::write(w, v); }
};

struct MacCodec {
  static bool read(json::Reader& r, std::array<std::uint8_t, 6>& out) {
    std::string_view text;
    if (!r.read_str(text)) return false;
    auto mac = util::parse_hex_digits(text);
    if (!mac) return r.fail(mac.error().message());
    out = *mac;
    return true;
  }
  static void write(json::Writer& w, const std::array<std::uint8_t, 6>& v) { w.string(device::format_mac(v)); }
};

struct BroadcastCodec {
  static bool read(json::Reader& r, std::optional<std::array<std::uint8_t, 4>>& out) {
    bool was_null;
    if (!r.null_or(was_null)) return false;
    if (was_null) {
      out.reset();
      return true;
    }
    std::string_view text;
    if (!r.read_str(text, "IPv4 address")) return false;
    out = device::parse_ipv4(text);
    if (!out) return r.fail("invalid IPv4 address syntax");
    return true;
  }
  static void write(json::Writer& w, const std::optional<std::array<std::uint8_t, 4>>& v) {
    if (v) w.string(device::format_ipv4(*v));
    else w.null();
  }
};

struct PlatformCodec {
  static bool read(json::Reader& r, std::optional<std::string>& out) {
    bool was_null;
    if (!r.null_or(was_null)) return false;
    out.reset();
    if (was_null) return true;
    std::string_view text;
    if (!r.read_str(text)) return false;
    out = device::clean_platform(text);
    return true;
  }
  static void write(json::Writer& w, const std::optional<std::string>& v) {
    if (v) w.string(*v);
    else w.null();
  }
};

}  // namespace

namespace device {

bool RawRectCodec::read(json::Reader& r, RawRect& out) {
  RawRectFields f;
  if (!rect_record().read(r, f)) return false;
  out = clamp_rect(f.x, f.y, f.w, f.h);
  return true;
}

void RawRectCodec::write(json::Writer& w, const RawRect& v) {
  rect_record().write(w, RawRectFields{v.x, v.y, v.w, v.h});
}

bool CleanNameCodec::read(json::Reader& r, std::string& out) {
  std::string_view text;
  if (!r.read_str(text)) return false;
  out = clean_name(text);
  return true;
}

Result<DeviceInfo> device_info_from_content(const json::Content& value) {
  return json::from_tree<DeviceInfo>(value);
}

}  // namespace device

const json::Enum<Os>& json_enum(const Os*) {
  static const json::Enum<Os> e({"MacOs", "Windows", "Linux", "Unknown"}, json::Enum<Os>::catch_all(Os::Unknown));
  return e;
}

const json::Record<Shown>& json_record(const Shown*) {
  static const json::Record<Shown> r("struct Shown", {
                                                         json::field<&Shown::device>("device"),
                                                         json::field<&Shown::screen>("screen"),
                                                     });
  return r;
}

const json::Record<Monitor>& json_record(const Monitor*) {
  static const json::Record<Monitor> r(
      "struct Monitor", {
                            json::field<&Monitor::name, device::CleanNameCodec>("name"),
                            json::field<&Monitor::rect, device::RawRectCodec>("rect"),
                            json::field<&Monitor::primary>("primary"),
                            json::field<&Monitor::size_mm>("size_mm").or_default().when_set(),
                            json::field<&Monitor::scale, ScaleCodec>("scale").or_default(),
                            json::field<&Monitor::shows>("shows").or_default().when_set(),
                        });
  return r;
}

const json::Record<Wake>& json_record(const Wake*) {
  static const json::Record<Wake> r("struct Wake", {
                                                       json::field<&Wake::mac, MacCodec>("mac"),
                                                       json::field<&Wake::broadcast, BroadcastCodec>("broadcast")
                                                           .or_default()
                                                           .when_set(),
                                                       json::field<&Wake::wired>("wired").or_default().when_set(),
                                                   });
  return r;
}

const json::Record<DeviceInfo>& json_record(const DeviceInfo*) {
  using D = DeviceInfo;
  static const json::Record<D> r(
      "struct DeviceInfo",
      {
          json::field<&D::id>("id"),
          json::field<&D::name, device::CleanNameCodec>("name"),
          json::field<&D::os>("os"),
          json::field<&D::monitors, MonitorListCodec<kMaxMonitors>>("monitors"),
          json::field<&D::app_version>("app_version").or_default(),
          json::field<&D::updates_when_asked>("updates_when_asked").or_default().when_set(),
          json::field<&D::mirroring>("mirroring").or_default(),
          json::field<&D::mirrors_relayed>("mirrors_relayed").or_default().when_set(),
          json::field<&D::extending>("extending").or_default().when_set(),
          json::field<&D::takes_screen>("takes_screen").or_default().when_set(),
          json::field<&D::wants_clipboard>("wants_clipboard").or_default().when_set(),
          json::field<&D::shared_screens, MonitorListCodec<kMaxMonitors>>("shared_screens").or_default().when_set(),
          json::field<&D::accepts_input>("accepts_input").or_default().when_set(),
          json::field<&D::shape>("shape").or_default().when_set(),
          json::field<&D::keyboard_languages>("keyboard_languages").or_default().when_set(),
          json::field<&D::rich_clipboard>("rich_clipboard").or_default().when_set(),
          json::field<&D::long_text>("long_text").or_default().when_set(),
          json::field<&D::compact_lanes>("compact_lanes").or_default().when_set(),
          json::field<&D::platform, PlatformCodec>("platform").or_default(),
          json::field<&D::battery>("battery").or_default().when_set(),
          json::field<&D::charging>("charging").or_default().when_set(),
          json::field<&D::laser>("laser").or_default().when_set(),
          json::field<&D::privacy>("privacy").or_default().when_set(),
          json::field<&D::notifications>("notifications").or_default().when_set(),
          json::field<&D::notification_icons>("notification_icons").or_default().when_set(),
          json::field<&D::windows>("windows").or_default().when_set(),
          json::field<&D::shares_internet>("shares_internet").or_default().when_set(),
          json::field<&D::clipboard_off>("clipboard_off").or_default().when_set(),
          json::field<&D::copies_folders>("copies_folders").or_default().when_set(),
          json::field<&D::takes_files>("takes_files").or_default().when_set(),
          json::field<&D::resumes_files>("resumes_files").or_default().when_set(),
          json::field<&D::wake, WakeListCodec>("wake").or_default().when_set(),
      });
  return r;
}

namespace protocol {
bool read_device_info(json::Reader& r, DeviceInfo& out) { return json::read(r, out); }
}  // namespace protocol

namespace ipc {
void write_device_info(std::string& out, const DeviceInfo& info) {
  json::Writer w(out);
  json::write(w, info);
}
}  // namespace ipc

}  // namespace sk
