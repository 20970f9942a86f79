#include "core/config/document.h"

#include <algorithm>
#include <cmath>

#include "core/config/document_json.h"
#include "core/config/reinterpret.h"

namespace sk {

const json::Record<Paired>& json_record(const Paired*) {
  static const json::Record<Paired> r("struct Paired", {
                                                           json::field<&Paired::name, device::CleanNameCodec>("name"),
                                                           json::field<&Paired::relay>("relay").or_default(),
                                                           json::field<&Paired::via_account>("via_account").or_default(),
                                                           json::field<&Paired::introduced>("introduced").or_default(),
                                                           json::field<&Paired::since>("since").or_default().when_set(),
                                                       });
  return r;
}

namespace {
const json::Record<RawOffset>& offset_record() {
  static const json::Record<RawOffset> r("struct RawOffset", {
                                                                 json::field<&RawOffset::x>("x"),
                                                                 json::field<&RawOffset::y>("y"),
                                                             });
  return r;
}
}  // namespace

const json::Record<Layout>& json_record(const Layout*) {
  static const json::Record<Layout> r("struct Layout", {
                                                           json::field<&Layout::updated_at>("updated_at"),
                                                           json::field<&Layout::positions>("positions"),
                                                       });
  return r;
}

const json::Record<WatchPlace>& json_record(const WatchPlace*) {
  using W = WatchPlace;
  static const json::Record<W> r("struct WatchPlace", {
                                                          json::field<&W::x>("x"),
                                                          json::field<&W::y>("y"),
                                                          json::field<&W::w, json::NullKeepsDefault<float>>("w"),
                                                          json::field<&W::h, json::NullKeepsDefault<float>>("h"),
                                                          json::field<&W::scale, json::NullKeepsDefault<float>>("scale"),
                                                      });
  return r;
}

const json::Record<Forward>& json_record(const Forward*) {
  static const json::Record<Forward> r("struct Forward", {
                                                             json::field<&Forward::local_port>("local_port"),
                                                             json::field<&Forward::peer>("peer"),
                                                             json::field<&Forward::host>("host"),
                                                             json::field<&Forward::port>("port"),
                                                             json::field<&Forward::enabled>("enabled").or_default(),
                                                         });
  return r;
}

const json::Record<ForgettingNote>& json_record(const ForgettingNote*) {
  using N = ForgettingNote;
  static const json::Record<N> r("struct ForgettingNote", {
                                                              json::field<&N::name>("name").or_default().when_set(),
                                                              json::field<&N::by>("by").or_default().when_set(),
                                                              json::field<&N::undone>("undone").or_default().when_set(),
                                                          });
  return r;
}

// Null coordinates: NullKeepsDefault's rule.
const json::Record<Point>& json_record(const Point*) {
  static const json::Record<Point> r("struct Point", {
                                                         json::field<&Point::x, json::NullKeepsDefault<double>>("x"),
                                                         json::field<&Point::y, json::NullKeepsDefault<double>>("y"),
                                                     });
  return r;
}

const json::Enum<Appearance>& json_enum(const Appearance*) {
  static const json::Enum<Appearance> e({"system", "light", "dark"}, json::Enum<Appearance>::lenient());
  return e;
}

const json::Enum<ScreenDesk>& json_enum(const ScreenDesk*) {
  static const json::Enum<ScreenDesk> e({"Sharpest", "LargerText", "MoreSpace"}, json::Enum<ScreenDesk>::lenient());
  return e;
}

const json::Enum<ScreenMotion>& json_enum(const ScreenMotion*) {
  static const json::Enum<ScreenMotion> e({"Smooth", "Sharp"}, json::Enum<ScreenMotion>::lenient());
  return e;
}

namespace {
Config make_default_config() { return Config::make_default(); }
}  // namespace

const json::Record<Config>& json_record(const Config*) {
  using C = Config;
  using config::ForgottenNotesCodec;
  using config::HotkeyListCodec;
  using json::NullKeepsDefault;
  static const json::Record<C> r(
      "struct Config",
      {
          json::field<&C::device_id>("device_id").or_default(),
          json::field<&C::device_name>("device_name").or_default(),
          json::field<&C::legacy_device_id>("legacy_device_id").or_default(),
          json::field<&C::paired>("paired").or_default(),
          json::field<&C::relay_url>("relay_url").or_default(),
          json::field<&C::layout>("layout").or_default(),
          json::field<&C::known_devices>("known_devices").or_default(),
          json::field<&C::enabled>("enabled").or_default(),
          json::field<&C::share_clipboard>("share_clipboard").or_default(),
          json::field<&C::share_clipboard_images>("share_clipboard_images").or_default(),
          json::field<&C::share_clipboard_files>("share_clipboard_files").or_default(),
          json::field<&C::max_clipboard_mb>("max_clipboard_mb").or_default(),
          json::field<&C::share_screen>("share_screen").or_default(),
          json::field<&C::mirror_relayed>("mirror_relayed").or_default(),
          json::field<&C::allow_blackout>("allow_blackout").or_default(),
          json::field<&C::lock_after_blackout>("lock_after_blackout").or_default(),
          json::field<&C::watch_window>("watch_window").or_default(),
          json::field<&C::watch_places>("watch_places").or_default().when_set(),
          json::field<&C::screen_desk>("screen_desk").or_default(),
          json::field<&C::screen_motion>("screen_motion").or_default(),
          json::field<&C::screen_for>("screen_for").or_default().when_set(),
          json::field<&C::resume_screen>("resume_screen").or_default(),
          json::field<&C::screen_timings>("screen_timings").or_default(),
          json::field<&C::notifications>("notifications").or_default(),
          json::field<&C::notification_toasts>("notification_toasts").or_default(),
          json::field<&C::announce_computers>("announce_computers").or_default(),
          json::field<&C::notification_apps>("notification_apps").or_default(),
          json::field<&C::appearance>("appearance").or_default(),
          json::field<&C::hide_cursor>("hide_cursor").or_default(),
          json::field<&C::swap_meta_control>("swap_meta_control").or_default(),
          json::field<&C::remap_shortcuts>("remap_shortcuts").or_default(),
          json::field<&C::terminal_apps>("terminal_apps").or_default(),
          json::field<&C::swap_scroll_direction>("swap_scroll_direction").or_default(),
          json::field<&C::pointer_speed, NullKeepsDefault<double>>("pointer_speed").or_default(),
          json::field<&C::edge_resistance, NullKeepsDefault<double>>("edge_resistance").or_default(),
          json::field<&C::share_internet>("share_internet").or_default(),
          json::field<&C::bluetooth_discovery>("bluetooth_discovery").or_default(),
          json::field<&C::phones_by_cable>("phones_by_cable").or_default(),
          json::field<&C::cable_phones>("cable_phones").or_default().when_set(),
          json::field<&C::internet_via>("internet_via").or_default().when_set(),
          json::field<&C::proxy_port>("proxy_port").or_default(),
          json::field<&C::set_system_proxy>("set_system_proxy").or_default(),
          json::field<&C::forwards>("forwards").or_default(),
          json::field<&C::open_ports>("open_ports").or_default(),
          json::field<&C::relative_mouse>("relative_mouse").or_default(),
          json::field<&C::scroll_invert_x>("scroll_invert_x").or_default(),
          json::field<&C::scroll_invert_y>("scroll_invert_y").or_default(),
          json::field<&C::scroll_scale_x, NullKeepsDefault<double>>("scroll_scale_x").or_default(),
          json::field<&C::scroll_scale_y, NullKeepsDefault<double>>("scroll_scale_y").or_default(),
          json::field<&C::dim_inactive, NullKeepsDefault<double>>("dim_inactive").or_default(),
          json::field<&C::nudge>("nudge").or_default(),
          json::field<&C::no_nudge>("no_nudge").or_default(),
          json::field<&C::switch_delay_ms>("switch_delay_ms").or_default(),
          json::field<&C::switch_double_tap_ms>("switch_double_tap_ms").or_default(),
          json::field<&C::dead_corners>("dead_corners").or_default(),
          json::field<&C::dead_corner_px, NullKeepsDefault<double>>("dead_corner_px").or_default(),
          json::field<&C::start_minimized>("start_minimized").or_default(),
          json::field<&C::enter_command>("enter_command").or_default(),
          json::field<&C::exit_command>("exit_command").or_default(),
          json::field<&C::hotkeys, HotkeyListCodec>("hotkeys").or_default(),
          json::field<&C::keep_awake>("keep_awake").or_default(),
          json::field<&C::run_elevated>("run_elevated").or_default(),
          json::field<&C::autostart>("autostart").or_default(),
          json::field<&C::install_updates>("install_updates").or_default(),
          json::field<&C::detailed_log>("detailed_log").or_default(),
          json::field<&C::crash_reports>("crash_reports").or_default(),
          json::field<&C::labs>("labs").or_default(),
          json::field<&C::prefs_updated_at>("prefs_updated_at").or_default(),
          json::field<&C::blocked>("blocked").or_default(),
          json::field<&C::forgotten>("forgotten").or_default(),
          json::field<&C::forgotten_here>("forgotten_here").or_default().when_set(),
          json::field<&C::forgotten_notes, ForgottenNotesCodec>("forgotten_notes").or_default().when_set(),
          json::field<&C::last_seen>("last_seen").or_default(),
          json::field<&C::welcome_done>("welcome_done").or_default(),
      },
      &make_default_config);
  return r;
}

namespace json {

bool Codec<RawOffset>::read(Reader& r, RawOffset& out) {
  if (!offset_record().read(r, out)) return false;
  out.x = std::clamp(out.x, -kMaxOffset, kMaxOffset);
  out.y = std::clamp(out.y, -kMaxOffset, kMaxOffset);
  return true;
}

void Codec<RawOffset>::write(Writer& w, const RawOffset& v) { offset_record().write(w, v); }

}  // namespace json

namespace config {

bool ForgottenNotesCodec::read(json::Reader& r, ForgottenNotes& out) {
  // Not an object at all: no notes, once the value has proved well-formed.
  if (r.peek() != '{') {
    out.clear();
    return r.skip_value_within_depth();
  }
  return json::read_object(r, "a map", [&](json::Reader& r, std::string_view key) {
    std::string id(key);
    ForgettingNote note;
    bool understood = false;
    if (!read_then_interpret(r, note, understood)) return false;
    // A note that cannot be read costs that note alone: emptying the whole list for it would
    // throw away what is known of every other forgotten computer.
    if (understood)
      out.insert_or_assign(std::move(id), std::move(note));
    else
      out.erase(id);
    return true;
  });
}

bool read_forgotten_notes(json::Reader& r, ForgottenNotes& out) { return ForgottenNotesCodec::read(r, out); }

Result<ForgottenNotes> forgotten_notes_from_value(const json::Value& value) {
  return json::from_tree<ForgottenNotes>(value);
}

bool read_layout(json::Reader& r, Layout& out) { return json::read(r, out); }
bool read_raw_offset(json::Reader& r, RawOffset& out) { return json::read(r, out); }

Result<std::map<std::string, RawOffset>> positions_from_value(const json::Value& value) {
  return json::from_tree<std::map<std::string, RawOffset>>(value);
}

void write_point_i32(std::string& out, std::int32_t x, std::int32_t y) {
  json::Writer w(out);
  json::write(w, RawOffset{x, y});
}

void write_layout(std::string& out, const Layout& layout) {
  json::Writer w(out);
  json::write(w, layout);
}

void write_config_pretty(const Config& config, std::string& out) {
  json::Writer w(out, json::Writer::Style::Pretty);
  json::write(w, config);
}

void write_config_compact(const Config& config, std::string& out) {
  json::Writer w(out);
  json::write(w, config);
}

Result<Config> parse_config_json(std::string_view bytes) { return json::parse<Config>(bytes); }

bool read_config_json(json::Reader& reader, Config& out) { return json::read(reader, out); }

Result<Config> config_from_value(const json::Value& value) { return json::from_tree<Config>(value); }

}  // namespace config

namespace ipc {
void write_xy_f64(std::string& out, double x, double y) {
  json::Writer w(out);
  json::write(w, Point{x, y});
}
}  // namespace ipc

}  // namespace sk
