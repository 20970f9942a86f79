// Typed reading and writing against RapidJSON's DOM on the same bytes: a settings-
// like document of about 50 KB and a small pointer message.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/json/record.h"

namespace sk::bench {

// These structs are filled by position in sample_settings, so the order of their members matters:
// swapping two of the same type still compiles but changes the document.
struct Rect {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
};
struct Monitor {
  std::string name;
  Rect rect;
  bool primary = false;
  std::optional<std::array<std::uint16_t, 2>> size_mm;
  float scale = 1.0f;
};
// platform is the last member because sample_settings leaves it out of the braces, which keeps it
// empty.
struct Device {
  std::string id;
  std::string name;
  std::string os;
  std::vector<Monitor> monitors;
  std::string app_version;
  bool mirroring = false;
  bool extending = false;
  std::uint64_t shape = 0;
  std::vector<std::string> keyboard_languages;
  std::optional<std::string> platform;
};
struct Paired {
  std::string name;
  std::optional<std::string> relay;
  bool via_account = false;
  bool introduced = false;
  std::uint64_t since = 0;
};
// The maps are ordered by key, so the same settings are walked in the same order on each run and
// the text does not vary between runs.
struct Settings {
  std::string device_id;
  std::string device_name;
  std::optional<std::string> legacy_device_id;
  std::map<std::string, Paired> paired;
  std::string relay_url;
  std::map<std::string, Device> known_devices;
  bool enabled = true, share_clipboard = true, share_screen = true, hide_cursor = false, labs = false;
  std::uint64_t max_clipboard_mb = 64;
  double pointer_speed = 1.0, edge_resistance = 0.25, scroll_scale_x = 1.0, scroll_scale_y = 1.0;
  std::uint16_t proxy_port = 8080;
  std::vector<std::string> notification_apps;
  std::map<std::string, std::uint64_t> forgotten, last_seen;
  std::uint64_t prefs_updated_at = 0;
};

// The parameter has no name because only its type matters: it picks the overload for the struct.
// The table is a function-local static, built on the first call and then reused, so later calls
// pay only for the lookup. Each member is tied to its key here, and one left off the list is
// unknown to the table.
const json::Record<Rect>& json_record(const Rect*) {
  static const json::Record<Rect> r("struct RawRect", {json::field<&Rect::x>("x"), json::field<&Rect::y>("y"),
                                                       json::field<&Rect::w>("w"), json::field<&Rect::h>("h")});
  return r;
}
const json::Record<Monitor>& json_record(const Monitor*) {
  static const json::Record<Monitor> r("struct Monitor", {
      json::field<&Monitor::name>("name"),
      json::field<&Monitor::rect>("rect"),
      json::field<&Monitor::primary>("primary").or_default(),
      json::field<&Monitor::size_mm>("size_mm").when_set(),
      json::field<&Monitor::scale>("scale").or_default(),
  });
  return r;
}
// The name given to the table, like those for Rect and Settings, differs from the C++ struct's
// name, so renaming the struct does not touch it.
const json::Record<Device>& json_record(const Device*) {
  static const json::Record<Device> r("struct DeviceInfo", {
      json::field<&Device::id>("id"),
      json::field<&Device::name>("name"),
      json::field<&Device::os>("os"),
      json::field<&Device::monitors>("monitors"),
      json::field<&Device::app_version>("app_version").or_default(),
      json::field<&Device::mirroring>("mirroring").or_default(),
      json::field<&Device::extending>("extending").or_default().when_set(),
      json::field<&Device::shape>("shape").or_default().when_set(),
      json::field<&Device::keyboard_languages>("keyboard_languages").or_default().when_set(),
      json::field<&Device::platform>("platform"),
  });
  return r;
}
const json::Record<Paired>& json_record(const Paired*) {
  static const json::Record<Paired> r("struct Paired", {
      json::field<&Paired::name>("name"),
      json::field<&Paired::relay>("relay"),
      json::field<&Paired::via_account>("via_account").or_default(),
      json::field<&Paired::introduced>("introduced").or_default(),
      json::field<&Paired::since>("since").or_default().when_set(),
  });
  return r;
}
// Unlike the other tables, this one marks each of its fields or_default. A new member needs its
// line here as well as in the struct.
const json::Record<Settings>& json_record(const Settings*) {
  static const json::Record<Settings> r("struct Config", {
      json::field<&Settings::device_id>("device_id").or_default(),
      json::field<&Settings::device_name>("device_name").or_default(),
      json::field<&Settings::legacy_device_id>("legacy_device_id").or_default(),
      json::field<&Settings::paired>("paired").or_default(),
      json::field<&Settings::relay_url>("relay_url").or_default(),
      json::field<&Settings::known_devices>("known_devices").or_default(),
      json::field<&Settings::enabled>("enabled").or_default(),
      json::field<&Settings::share_clipboard>("share_clipboard").or_default(),
      json::field<&Settings::share_screen>("share_screen").or_default(),
      json::field<&Settings::hide_cursor>("hide_cursor").or_default(),
      json::field<&Settings::labs>("labs").or_default(),
      json::field<&Settings::max_clipboard_mb>("max_clipboard_mb").or_default(),
      json::field<&Settings::pointer_speed>("pointer_speed").or_default(),
      json::field<&Settings::edge_resistance>("edge_resistance").or_default(),
      json::field<&Settings::scroll_scale_x>("scroll_scale_x").or_default(),
      json::field<&Settings::scroll_scale_y>("scroll_scale_y").or_default(),
      json::field<&Settings::proxy_port>("proxy_port").or_default(),
      json::field<&Settings::notification_apps>("notification_apps").or_default(),
      json::field<&Settings::forgotten>("forgotten").or_default(),
      json::field<&Settings::last_seen>("last_seen").or_default(),
      json::field<&Settings::prefs_updated_at>("prefs_updated_at").or_default(),
  });
  return r;
}

struct MouseMove {
  double x = 0, y = 0;
  std::uint64_t seq = 0, shape = 0;
};
const json::Record<MouseMove>& json_record(const MouseMove*) {
  static const json::Record<MouseMove> r("struct variant Message::MouseMove",
                                         {json::field<&MouseMove::x>("x"), json::field<&MouseMove::y>("y"),
                                          json::field<&MouseMove::seq>("seq"), json::field<&MouseMove::shape>("shape")});
  return r;
}
struct Leave {};
using Message = std::variant<MouseMove, Leave>;
// The strings name the alternatives apart from the C++ types. MouseMove is listed with its fields,
// while Leave has no members and is listed as a unit.
const json::Variants<Message>& json_variants(const Message*) {
  static const json::Variants<Message> v("Message", json::fields<MouseMove>("MouseMove"), json::unit<Leave>("Leave"));
  return v;
}

// Makes a repeatable 64-digit id from i, so the document is the same on each run and an id can be
// made again wherever it is needed. Each round mixes x by a shift and a multiplication, then takes
// its top four bits as a digit: 10 gives 'a'.
std::string hex_id(int i) {
  std::string s;
  // The 1 is added because zero would stay zero through each round, and id 0 would be 64 zeros.
  // The multiplier is odd, so different values of i start from different values of x.
  std::uint64_t x = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(i + 1);
  for (int k = 0; k < 64; ++k) {
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    s += "0123456789abcdef"[x >> 60];
  }
  return s;
}

// Fills the settings with 36 computers, each both paired and known under the same id. The
// proportions are fixed by i, so optional and flagged fields appear in some entries and not in
// others.
Settings sample_settings() {
  Settings s;
  s.device_id = hex_id(0);
  s.device_name = "Office desktop";
  s.relay_url = "https://relay.example.net";
  s.pointer_speed = 1.35;
  for (int i = 1; i <= 36; ++i) {
    // Only multiples of 3 get a relay, 12 of the 36; the rest hold an empty optional.
    s.paired[hex_id(i)] = Paired{"Laptop " + std::to_string(i), i % 3 ? std::optional<std::string>() : "https://r.example",
                                 i % 2 == 0, false, 1700000000000ull + static_cast<std::uint64_t>(i)};
    Device d{hex_id(i), "Laptop " + std::to_string(i), "Windows", {}, "4.2.1", true, i % 4 == 0, 3, {"en-GB", "de-DE"}};
    for (int m = 0; m < 2; ++m) {
      // The second monitor starts at x = 2560, right beside the first, and only the first is
      // primary.
      d.monitors.push_back(Monitor{"DELL U2720Q", {m * 2560, 0, 2560, 1440}, m == 0, std::array<std::uint16_t, 2>{597, 336},
                                   1.25f});
    }
    s.known_devices[hex_id(i)] = d;
    // Adding 100 gives ids 101 to 136, which differ from the paired ones, so the forgotten entries
    // are computers found nowhere else in the document.
    s.forgotten[hex_id(i + 100)] = 1690000000000ull + static_cast<std::uint64_t>(i);
    s.last_seen[hex_id(i)] = 1700000000000ull + static_cast<std::uint64_t>(i) * 1000;
  }
  for (int i = 0; i < 20; ++i) s.notification_apps.push_back("app.number." + std::to_string(i));
  return s;
}

// Built once, on the first call, and shared by the settings benchmarks, so both readers parse the
// same bytes. The reading benchmarks call it before their loop, which keeps the building out of
// the measured time.
const std::string& settings_text() {
  static const std::string text = json::to_pretty_string(sample_settings());
  return text;
}
const std::string& move_text() {
  // The move is wrapped in Message first, so the text is written through the variants table and
  // ReadMessageTyped can read it back as a Message.
  static const std::string text = json::to_string(Message(MouseMove{1523.5, 844.25, 918273, 2}));
  return text;
}

void ReadSettingsTyped(benchmark::State& state) {
  const std::string& text = settings_text();
  for (auto _ : state) {
    auto v = json::parse<Settings>(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
// A new Document is made each round, so its allocations and release are timed, just as the typed
// reader makes and drops a whole value.
void ReadSettingsRapidJsonDom(benchmark::State& state) {
  const std::string& text = settings_text();
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    benchmark::DoNotOptimize(d.HasParseError());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
void WriteSettingsPretty(benchmark::State& state) {
  Settings s = sample_settings();
  for (auto _ : state) {
    std::string out = json::to_pretty_string(s);
    benchmark::DoNotOptimize(out);
  }
  // The text comes from the same sample_settings through the same writer, so its size is also the
  // size of each round's output.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * settings_text().size()));
}
void WriteSettingsRapidJsonPretty(benchmark::State& state) {
  rapidjson::Document d;
  // The DOM is built once, outside the loop, so only writing is timed.
  d.Parse(settings_text().data(), settings_text().size());
  for (auto _ : state) {
    rapidjson::StringBuffer buf;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buf);
    // RapidJSON's own default is four spaces. The indent changes how many bytes each round writes.
    w.SetIndent(' ', 2);
    d.Accept(w);
    benchmark::DoNotOptimize(buf.GetString());
  }
  // Counts the bytes of settings_text rather than of buf, so both pretty writers' rates rest on
  // the same figure.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * settings_text().size()));
}

void ReadMessageTyped(benchmark::State& state) {
  const std::string& text = move_text();
  for (auto _ : state) {
    auto v = json::parse<Message>(text);
    benchmark::DoNotOptimize(v);
  }
}
void ReadMessageRapidJsonDom(benchmark::State& state) {
  const std::string& text = move_text();
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    benchmark::DoNotOptimize(d.HasParseError());
  }
}
void WriteMessageCompact(benchmark::State& state) {
  // Held as a Message, not a bare MouseMove, so the cost of choosing the alternative is part of
  // the measurement.
  Message m = MouseMove{1523.5, 844.25, 918273, 2};
  for (auto _ : state) {
    std::string out = json::to_string(m);
    benchmark::DoNotOptimize(out);
  }
}
void WriteMessageRapidJson(benchmark::State& state) {
  rapidjson::Document d;
  d.Parse(move_text().data(), move_text().size());
  for (auto _ : state) {
    // The buffer starts empty each round, so its growth is timed, as the new string is in
    // WriteMessageCompact.
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    d.Accept(w);
    benchmark::DoNotOptimize(buf.GetString());
  }
}

// Each typed benchmark is followed by its RapidJSON counterpart, so the two stand next to each
// other in the results.
BENCHMARK(ReadSettingsTyped);
BENCHMARK(ReadSettingsRapidJsonDom);
BENCHMARK(WriteSettingsPretty);
BENCHMARK(WriteSettingsRapidJsonPretty);
BENCHMARK(ReadMessageTyped);
BENCHMARK(ReadMessageRapidJsonDom);
BENCHMARK(WriteMessageCompact);
BENCHMARK(WriteMessageRapidJson);

}  // namespace sk::bench

BENCHMARK_MAIN();
