// The record tables of the status parts.

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <charconv>
#include <cstring>

#include "core/config/document_json.h"
#include "core/status/parts.h"

namespace sk::ui {

using json::field;
using json::NullKeepsDefault;

// ---- computers connected, refused, asking and seen

const json::Record<Link>& json_record(const Link*) {
  static const json::Record<Link> r("struct Link", {
      field<&Link::rtt_ms>("rtt_ms"),
      field<&Link::direct>("direct"),
      field<&Link::public_relay>("public_relay").or_default().when_set(),
      field<&Link::cable>("cable").or_default().when_set(),
  });
  return r;
}

const json::Record<Refusal>& json_record(const Refusal*) {
  static const json::Record<Refusal> r("struct Refusal", {
      field<&Refusal::reason>("reason"),
      field<&Refusal::by_us>("by_us"),
  });
  return r;
}

const json::Record<Asker>& json_record(const Asker*) {
  static const json::Record<Asker> r("struct Asker", {
      field<&Asker::name>("name"),
      field<&Asker::os>("os"),
      field<&Asker::introduced_by>("introduced_by").or_default().when_set(),
  });
  return r;
}

std::optional<std::string> parse_socket_addr(std::string_view text) {
  std::string_view host, port;
  bool v6 = !text.empty() && text[0] == '[';
  if (v6) {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  unsigned port_value = 0;
  if (port.empty() || port.size() > 5) return std::nullopt;
  auto [pe, pec] = std::from_chars(port.data(), port.data() + port.size(), port_value);
  if (pec != std::errc() || pe != port.data() + port.size() || port_value > 65535) return std::nullopt;

  char buf[INET6_ADDRSTRLEN];
  std::string out;
  if (!v6) {
    std::string h(host);
    in_addr a4;
    if (inet_pton(AF_INET, h.c_str(), &a4) != 1) return std::nullopt;
    inet_ntop(AF_INET, &a4, buf, sizeof buf);
    out = buf;
  } else {
    std::string_view scope;
    std::size_t pct = host.find('%');
    if (pct != std::string_view::npos) {
      scope = host.substr(pct + 1);
      host = host.substr(0, pct);
    }
    std::string h(host);
    in6_addr a6;
    if (inet_pton(AF_INET6, h.c_str(), &a6) != 1) return std::nullopt;
    inet_ntop(AF_INET6, &a6, buf, sizeof buf);
    out = "[";
    out += buf;
    if (pct != std::string_view::npos) {
      std::uint32_t id = 0;
      if (scope.empty()) return std::nullopt;
      auto [se, sec] = std::from_chars(scope.data(), scope.data() + scope.size(), id);
      if (sec != std::errc() || se != scope.data() + scope.size()) return std::nullopt;
      if (id != 0) out += "%" + std::to_string(id);
    }
    out += "]";
  }
  out += ":" + std::to_string(port_value);
  return out;
}

bool SocketAddrCodec::read(json::Reader& r, std::string& out) {
  std::string_view s;
  if (!r.read_str(s, "socket address")) return false;
  auto addr = parse_socket_addr(s);
  if (!addr) return r.fail("invalid socket address syntax");
  out = std::move(*addr);
  return true;
}

const json::Record<Discovered>& json_record(const Discovered*) {
  static const json::Record<Discovered> r("struct Discovered", {
      field<&Discovered::id>("id"),
      field<&Discovered::name>("name"),
      field<&Discovered::addr, SocketAddrCodec>("addr"),
      field<&Discovered::protocol>("protocol").or_default(),
      field<&Discovered::app_version>("app_version").or_default().when_set(),
  });
  return r;
}

// ---- clipboard history

const json::Enum<ClipDirection>& json_enum(const ClipDirection*) {
  static const json::Enum<ClipDirection> e({"out", "in"});
  return e;
}

namespace clip_state {
const json::Variants<ClipState>& json_variants(const ClipState*) {
  static const json::Variants<ClipState> v("ClipState", json::unit<offered>("offered"), json::unit<moving>("moving"),
                                           json::unit<done>("done"), json::newtype<&failed::reason>("failed"),
                                           json::newtype<&skipped::reason>("skipped"));
  return v;
}
}  // namespace clip_state

const json::Record<ClipEntry>& json_record(const ClipEntry*) {
  using C = ClipEntry;
  static const json::Record<C> r("struct ClipEntry", {
      field<&C::id>("id"),
      field<&C::when_ms>("when_ms"),
      field<&C::direction>("direction"),
      field<&C::peer>("peer"),
      field<&C::peer_name>("peer_name"),
      field<&C::what>("what"),
      field<&C::detail>("detail"),
      field<&C::state>("state"),
      field<&C::can_copy>("can_copy").or_default(),
  });
  return r;
}

const json::Record<Unsaved>& json_record(const Unsaved*) {
  static const json::Record<Unsaved> r("struct Unsaved", {
      field<&Unsaved::dir>("dir"),
      field<&Unsaved::line>("line"),
      field<&Unsaved::since_ms>("since_ms"),
  });
  return r;
}

// ---- phone notes

const json::Record<Note>& json_record(const Note*) {
  static const json::Record<Note> r("struct Note", {
      field<&Note::from>("from"),
      field<&Note::phone>("phone"),
      field<&Note::key>("key"),
      field<&Note::app>("app"),
      field<&Note::title>("title"),
      field<&Note::body>("body"),
      field<&Note::when_ms>("when_ms"),
      field<&Note::can_reply>("can_reply"),
      field<&Note::icon>("icon").or_default().when_set(),
  });
  return r;
}

// ---- reports, phones on a cable, Bluetooth

namespace report {
const json::Record<Sending>& json_record(const Sending*) {
  static const json::Record<Sending> r("struct variant ReportOutcome::Sending", {
      field<&Sending::sent>("sent"),
      field<&Sending::total>("total"),
  });
  return r;
}

const json::Variants<ReportOutcome>& json_variants(const ReportOutcome*) {
  static const json::Variants<ReportOutcome> v(
      "ReportOutcome", json::unit<Writing>("Writing"), json::newtype<&Saved::path>("Saved"),
      json::newtype<&Failed::text>("Failed"), json::fields<Sending>("Sending"), json::newtype<&Sent::id>("Sent"),
      json::newtype<&NotSent::text>("NotSent"), json::unit<Stopped>("Stopped"));
  return v;
}
}  // namespace report

const json::Record<PluggedPhone>& json_record(const PluggedPhone*) {
  static const json::Record<PluggedPhone> r("struct PluggedPhone", {
      field<&PluggedPhone::serial>("serial"),
      field<&PluggedPhone::name>("name"),
  });
  return r;
}

const json::Record<CableFailure>& json_record(const CableFailure*) {
  static const json::Record<CableFailure> r("struct CableFailure", {
      field<&CableFailure::name>("name"),
      field<&CableFailure::why>("why"),
  });
  return r;
}

namespace bluetooth {
const json::Variants<BluetoothState>& json_variants(const BluetoothState*) {
  static const json::Variants<BluetoothState> v("BluetoothState", json::unit<Ready>("Ready"), json::unit<Off>("Off"),
                                                json::newtype<&Unavailable::why>("Unavailable"));
  return v;
}
}  // namespace bluetooth

// ---- watched and mirrored screens

const json::Record<SourceTiming>& json_record(const SourceTiming*) {
  using S = SourceTiming;
  static const json::Record<S> r("struct SourceTiming", {
      field<&S::capture_ms>("capture_ms"),
      field<&S::send_ms>("send_ms"),
      field<&S::bitrate_kbps>("bitrate_kbps"),
      field<&S::fps>("fps"),
  });
  return r;
}

const json::Record<Incoming>& json_record(const Incoming*) {
  static const json::Record<Incoming> r("struct Incoming", {
      field<&Incoming::stream>("stream"),
      field<&Incoming::width>("width"),
      field<&Incoming::height>("height"),
      field<&Incoming::codec>("codec"),
  });
  return r;
}

const json::Record<Watching>& json_record(const Watching*) {
  using W = Watching;
  static const json::Record<W> r("struct Watching", {
      field<&W::peer>("peer"),
      field<&W::monitor>("monitor"),
      field<&W::plan>("plan"),
      field<&W::dropped>("dropped"),
      field<&W::pointer>("pointer").or_default(),
      field<&W::source>("source").or_default(),
      field<&W::decode>("decode").or_default(),
      field<&W::extended>("extended").or_default(),
      field<&W::relayed>("relayed").or_default(),
      field<&W::blackout>("blackout").or_default(),
      field<&W::blackout_note>("blackout_note").or_default(),
  });
  return r;
}

// ---- screen capabilities

namespace capture {
const json::Record<PermissionMissing>& json_record(const PermissionMissing*) {
  static const json::Record<PermissionMissing> r("struct variant Capture::PermissionMissing", {
      field<&PermissionMissing::name>("name"),
      field<&PermissionMissing::help>("help"),
  });
  return r;
}

const json::Variants<Capture>& json_variants(const Capture*) {
  static const json::Variants<Capture> v("Capture", json::unit<Ready>("Ready"),
                                         json::fields<PermissionMissing>("PermissionMissing"),
                                         json::newtype<&Unsupported::why>("Unsupported"));
  return v;
}

// Null or another value that is no name is the invalid type it is. Capture, and
// LockScreen, keep the syntax error ("expected value") a status always gave them.
const json::Variants<Readiness>& json_variants(const Readiness*) {
  static const json::Variants<Readiness> v(json::OtherValuesInvalid{}, "Readiness", json::unit<Ready>("Ready"),
                                           json::newtype<&Unsupported::why>("Unsupported"));
  return v;
}
}  // namespace capture

const json::Record<DriverOffer>& json_record(const DriverOffer*) {
  static const json::Record<DriverOffer> r("struct DriverOffer", {
      field<&DriverOffer::installed>("installed"),
      field<&DriverOffer::beside>("beside"),
      field<&DriverOffer::restart>("restart").or_default(),
  });
  return r;
}

// ---- routing and port forwards

const json::Record<Snapshot>& json_record(const Snapshot*) {
  static const json::Record<Snapshot> r("struct Snapshot", {
      field<&Snapshot::open>("open"),
      field<&Snapshot::opened>("opened"),
      field<&Snapshot::sent>("sent"),
      field<&Snapshot::received>("received"),
      field<&Snapshot::last_error>("last_error").or_default().when_set(),
  });
  return r;
}

namespace proxy_state {
const json::Variants<SystemProxyState>& json_variants(const SystemProxyState*) {
  static const json::Variants<SystemProxyState> v("SystemProxyState", json::unit<Off>("Off"), json::unit<On>("On"),
                                                  json::unit<Unsupported>("Unsupported"),
                                                  json::newtype<&Failed::why>("Failed"));
  return v;
}
}  // namespace proxy_state

const json::Record<Routing>& json_record(const Routing*) {
  static const json::Record<Routing> r("struct Routing", {
      field<&Routing::via>("via"),
      field<&Routing::port>("port"),
      field<&Routing::error>("error").or_default().when_set(),
      field<&Routing::stats>("stats").or_default(),
      field<&Routing::system_proxy>("system_proxy").or_default(),
  });
  return r;
}

namespace forward_state {
const json::Variants<ForwardState>& json_variants(const ForwardState*) {
  static const json::Variants<ForwardState> v("ForwardState", json::unit<Off>("Off"), json::unit<Waiting>("Waiting"),
                                              json::newtype<&Listening::stats>("Listening"),
                                              json::newtype<&Failed::why>("Failed"));
  return v;
}
}  // namespace forward_state

// ---- link tests

const json::Enum<LinkTestStage>& json_enum(const LinkTestStage*) {
  static const json::Enum<LinkTestStage> e({"latency", "download", "upload", "done", "failed"});
  return e;
}

// Null figures: NullKeepsDefault's rule.
const json::Record<Latency>& json_record(const Latency*) {
  using L = Latency;
  static const json::Record<L> r("struct Latency", {
      field<&L::min_ms, NullKeepsDefault<double>>("min_ms"),
      field<&L::median_ms, NullKeepsDefault<double>>("median_ms"),
      field<&L::max_ms, NullKeepsDefault<double>>("max_ms"),
      field<&L::jitter_ms, NullKeepsDefault<double>>("jitter_ms"),
      field<&L::samples>("samples"),
  });
  return r;
}

const json::Record<Rate>& json_record(const Rate*) {
  static const json::Record<Rate> r("struct Rate", {
      field<&Rate::bits_per_sec, NullKeepsDefault<double>>("bits_per_sec"),
      field<&Rate::bytes>("bytes"),
      field<&Rate::ms>("ms"),
  });
  return r;
}

const json::Record<LinkTest>& json_record(const LinkTest*) {
  using T = LinkTest;
  static const json::Record<T> r("struct LinkTest", {
      field<&T::stage>("stage"),
      field<&T::started_ms>("started_ms"),
      field<&T::direct>("direct"),
      field<&T::via>("via"),
      field<&T::latency>("latency"),
      field<&T::download>("download"),
      field<&T::upload>("upload"),
      field<&T::loss>("loss"),
      field<&T::error>("error"),
  });
  return r;
}

// ---- lock screen, desks, asks and failed actions

namespace lock_screen {
const json::Record<on>& json_record(const on*) {
  static const json::Record<on> r("struct variant LockScreen::On", {
      field<&on::connected>("connected"),
  });
  return r;
}

const json::Variants<LockScreen>& json_variants(const LockScreen*) {
  static const json::Variants<LockScreen> v("LockScreen", json::unit<unsupported>("unsupported"),
                                            json::unit<per_user>("per_user"), json::unit<off>("off"),
                                            json::unit<stopped>("stopped"), json::fields<on>("on"));
  return v;
}
}  // namespace lock_screen

const json::Record<InputAsk>& json_record(const InputAsk*) {
  static const json::Record<InputAsk> r("struct InputAsk", {
      field<&InputAsk::asked_ms>("asked_ms"),
      field<&InputAsk::refused>("refused"),
  });
  return r;
}

namespace action_error {
const json::Variants<ActionError>& json_variants(const ActionError*) {
  static const json::Variants<ActionError> v("ActionError", json::newtype<&forget::text>("forget"),
                                             json::newtype<&invite::text>("invite"),
                                             json::newtype<&distrusted::text>("distrusted"));
  return v;
}
}  // namespace action_error

}  // namespace sk::ui

namespace sk::video {

namespace {
MirrorPlan plan_defaults() {
  MirrorPlan p;
  p.detail = 100;
  return p;
}
}  // namespace

const json::Record<MirrorPlan>& json_record(const MirrorPlan*) {
  static const json::Record<MirrorPlan> r("struct MirrorPlan",
                                          {
                                              json::field<&MirrorPlan::width>("width"),
                                              json::field<&MirrorPlan::height>("height"),
                                              json::field<&MirrorPlan::fps>("fps"),
                                              json::field<&MirrorPlan::detail>("detail").or_default(),
                                          },
                                          &plan_defaults);
  return r;
}

}  // namespace sk::video
