/*
 * Holds the status as plain values that can be copied, compared and turned into JSON. Where
 * something is in one of several states, each state is a small struct and a std::variant holds the
 * current one, so data such as a failure's reason exists only in the state it belongs to. A
 * variant starts as its first alternative, which makes the order of alternatives part of the
 * meaning. The functions at the end give JSON code the descriptor for a type, chosen by pointer
 * type and namespace.
 */
#pragma once
// The records nested in the status: links, refusals and computers asking or
// seen; clipboard history; phone notes; reports, phones and Bluetooth; watched
// and mirrored screens; screen capabilities; routing and forwards; link tests;
// lock screen, desks and pending asks. Each owns its texts.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/config/config.h"  // Point
#include "core/config/document_json.h"
#include "core/json/record.h"
#include "core/video/mirror_plan.h"

namespace sk::ui {

// ---- computers connected, refused, asking and seen

struct Link {
  // Links are also built by position: Link{7, true, std::nullopt, false} is 7 ms, direct, no relay
  // answer, no cable. A field added or moved among these shifts such values, sometimes without a
  // compile error.
  std::optional<std::uint32_t> rtt_ms;
  std::optional<bool> direct;        // none: the path is still being worked out
  std::optional<bool> public_relay;  // for a relayed path: the public relays or our own
  bool cable = false;
  // Compares every field, so a new one joins the comparison by itself. An empty optional equals
  // only another empty one: a path not yet worked out differs from one known to be relayed.
  friend bool operator==(const Link&, const Link&) = default;
};

struct Refusal {
  std::string reason;
  bool by_us = false;  // this computer turned the other away
  friend bool operator==(const Refusal&, const Refusal&) = default;
};

struct Asker {
  std::string name;
  std::string os;
  // None and an empty text are different values here and compare unequal.
  std::optional<std::string> introduced_by;
  friend bool operator==(const Asker&, const Asker&) = default;
};

// A socket address as its text: "1.2.3.4:80", "[::1]:80", "[fe80::1%3]:80".
// Reading checks the text; writing gives the text held.
struct SocketAddrCodec {
  static bool read(json::Reader& r, std::string& out);
  // Nothing is parsed on the way out, so a text set by code needs to come from parse_socket_addr
  // first.
  static void write(json::Writer& w, const std::string& v) { w.string(v); }
};
// The canonical text of a socket address, or none when it is not one.
std::optional<std::string> parse_socket_addr(std::string_view text);

struct Discovered {
  std::string id;
  std::string name;
  // Addresses compare as text. "[::1]:80" and "[0:0:0:0:0:0:0:1]:80" name the same socket but
  // would be unequal, which is why the canonical form matters.
  std::string addr;  // a socket address, canonical text
  std::uint16_t protocol = 4;
  std::string app_version;
  friend bool operator==(const Discovered&, const Discovered&) = default;
};

// ---- clipboard history

enum class ClipDirection : std::uint8_t { out, in };

namespace clip_state {
// The first alternative of ClipState, so a ClipEntry made without a state is offered. The empty
// structs define equality too, because comparing two variants needs it from each alternative.
struct offered {
  friend bool operator==(const offered&, const offered&) = default;
};
struct moving {
  friend bool operator==(const moving&, const moving&) = default;
};
struct done {
  friend bool operator==(const done&, const done&) = default;
};
// Holds the same kind of text as skipped, yet the two never compare equal: a variant compares
// which alternative it holds before the contents.
struct failed {
  std::string reason;
  friend bool operator==(const failed&, const failed&) = default;
};
struct skipped {
  std::string reason;
  friend bool operator==(const skipped&, const skipped&) = default;
};
}  // namespace clip_state
using ClipState = std::variant<clip_state::offered, clip_state::moving, clip_state::done, clip_state::failed,
                               clip_state::skipped>;

struct ClipEntry {
  std::uint64_t id = 0;
  std::uint64_t when_ms = 0;
  ClipDirection direction = ClipDirection::out;
  std::string peer;
  std::string peer_name;
  std::string what;
  std::string detail;
  ClipState state;
  bool can_copy = false;
  friend bool operator==(const ClipEntry&, const ClipEntry&) = default;
};

// A received item that could not be saved.
struct Unsaved {
  // Replacing bytes loses them: two folders that differ just in such bytes can read the same once
  // written, and the text may no longer open the folder.
  std::string dir;  // a path; bytes that are not UTF-8 are written as U+FFFD
  std::string line;
  std::uint64_t since_ms = 0;
  friend bool operator==(const Unsaved&, const Unsaved&) = default;
};

// ---- phone notes

struct Note {
  std::string from;
  std::string phone;
  std::string key;
  std::string app;
  std::string title;
  std::string body;
  std::uint64_t when_ms = 0;
  bool can_reply = false;
  // Carries the hash in place of the picture, so comparing notes compares 64 characters and not
  // image data. The type does not enforce the length.
  std::optional<std::string> icon;  // SHA-256 of the picture, 64 hex digits
  friend bool operator==(const Note&, const Note&) = default;
};

// ---- reports, phones on a cable, Bluetooth

namespace report {
// First in ReportOutcome, so a default outcome means a report being written.
struct Writing {
  friend bool operator==(const Writing&, const Writing&) = default;
};
struct Saved {
  std::string path;
  friend bool operator==(const Saved&, const Saved&) = default;
};
struct Failed {
  std::string text;
  friend bool operator==(const Failed&, const Failed&) = default;
};
// Check total before working out a share: 512 of 2048 is a quarter, but with total still 0 there
// is nothing to divide by.
struct Sending {
  std::uint64_t sent = 0;
  std::uint64_t total = 0;  // 0 while the report is still being written
  friend bool operator==(const Sending&, const Sending&) = default;
};
struct Sent {
  std::string id;
  friend bool operator==(const Sent&, const Sent&) = default;
};
struct NotSent {
  std::string text;
  friend bool operator==(const NotSent&, const NotSent&) = default;
};
struct Stopped {
  friend bool operator==(const Stopped&, const Stopped&) = default;
};
}  // namespace report
using ReportOutcome = std::variant<report::Writing, report::Saved, report::Failed, report::Sending, report::Sent,
                                   report::NotSent, report::Stopped>;

struct PluggedPhone {
  std::string serial;
  std::string name;
  friend bool operator==(const PluggedPhone&, const PluggedPhone&) = default;
};

struct CableFailure {
  std::string name;
  std::string why;
  friend bool operator==(const CableFailure&, const CableFailure&) = default;
};

namespace bluetooth {
// As the first alternative this is also what a default BluetoothState says, so a state not yet
// known has to be set to something else explicitly.
struct Ready {
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct Off {
  friend bool operator==(const Off&, const Off&) = default;
};
struct Unavailable {
  std::string why;
  friend bool operator==(const Unavailable&, const Unavailable&) = default;
};
}  // namespace bluetooth
using BluetoothState = std::variant<bluetooth::Ready, bluetooth::Off, bluetooth::Unavailable>;

// ---- watched and mirrored screens

struct SourceTiming {
  // None means no figure, which is not the same as 0 ms. The 16 bits hold at most 65535 ms, so a
  // longer time must be limited before it is stored.
  std::optional<std::uint16_t> capture_ms;
  std::optional<std::uint16_t> send_ms;
  std::uint32_t bitrate_kbps = 0;
  // Holds up to 255; a larger rate would wrap when converted, 300 becoming 44.
  std::uint8_t fps = 0;
  friend bool operator==(const SourceTiming&, const SourceTiming&) = default;
};

struct Incoming {
  std::uint64_t stream = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string codec;
  friend bool operator==(const Incoming&, const Incoming&) = default;
};

struct Watching {
  std::string peer;
  std::uint32_t monitor = 0;
  // This, pointer, source and decode come and go independently, so check each before reading it.
  // Equality reaches into them, so MirrorPlan and Point need an operator== of their own.
  std::optional<video::MirrorPlan> plan;
  std::uint64_t dropped = 0;
  std::optional<Point> pointer;
  std::optional<SourceTiming> source;
  std::optional<Incoming> decode;
  bool extended = false;
  bool relayed = false;
  bool blackout = false;
  // Separate from the blackout flag: the type allows either to be set without the other.
  std::optional<std::string> blackout_note;
  friend bool operator==(const Watching&, const Watching&) = default;
};

// ---- screen capabilities

namespace capture {
// Shared by Capture and Readiness, and the default of both. Readiness has no place for
// PermissionMissing, so a Capture cannot simply be assigned to it.
struct Ready {
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct PermissionMissing {
  std::string name;
  std::string help;
  friend bool operator==(const PermissionMissing&, const PermissionMissing&) = default;
};
struct Unsupported {
  std::string why;
  friend bool operator==(const Unsupported&, const Unsupported&) = default;
};
}  // namespace capture
using Capture = std::variant<capture::Ready, capture::PermissionMissing, capture::Unsupported>;
using Readiness = std::variant<capture::Ready, capture::Unsupported>;

// A view of a literal, valid for the whole run. Putting it in a record's text field takes an
// explicit std::string(kNotCheckedYet), as a view does not convert by itself.
inline constexpr std::string_view kNotCheckedYet = "Not checked yet.";

struct DriverOffer {
  std::optional<std::string> installed;
  std::string beside;
  bool restart = false;
  friend bool operator==(const DriverOffer&, const DriverOffer&) = default;
};

// ---- routing and port forwards

struct Snapshot {
  // The counters are unsigned, so take differences with the larger value first: 5 - 7 gives
  // 18446744073709551614, not -2. Routing and a listening forward both carry this record.
  std::uint64_t open = 0;
  std::uint64_t opened = 0;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::optional<std::string> last_error;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

namespace proxy_state {
struct Off {
  friend bool operator==(const Off&, const Off&) = default;
};
struct On {
  friend bool operator==(const On&, const On&) = default;
};
struct Unsupported {
  friend bool operator==(const Unsupported&, const Unsupported&) = default;
};
struct Failed {
  std::string why;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace proxy_state
using SystemProxyState = std::variant<proxy_state::Off, proxy_state::On, proxy_state::Unsupported, proxy_state::Failed>;

struct Routing {
  std::string via;
  std::uint16_t port = 0;
  // Separate from the Failed state of system_proxy, which has its own text; one can be present
  // without the other.
  std::optional<std::string> error;
  Snapshot stats;
  SystemProxyState system_proxy;
  friend bool operator==(const Routing&, const Routing&) = default;
};

namespace forward_state {
// Unrelated to proxy_state::Off and bluetooth::Off despite the name; the namespaces keep the
// types, and so the variants, apart.
struct Off {
  friend bool operator==(const Off&, const Off&) = default;
};
struct Waiting {
  friend bool operator==(const Waiting&, const Waiting&) = default;
};
struct Listening {
  // The counters live in this state alone, so switching a forward to Waiting or Failed discards
  // them unless they are copied out first.
  Snapshot stats;
  friend bool operator==(const Listening&, const Listening&) = default;
};
struct Failed {
  std::string why;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace forward_state
using ForwardState =
    std::variant<forward_state::Off, forward_state::Waiting, forward_state::Listening, forward_state::Failed>;

// ---- link tests

enum class LinkTestStage : std::uint8_t { latency, download, upload, done, failed };

struct Latency {
  // With samples at 0 these zeros are defaults, not measured times. A NaN in one of them would
  // make the record unequal even to itself, so it would look changed at every comparison.
  double min_ms = 0.0;
  double median_ms = 0.0;
  double max_ms = 0.0;
  double jitter_ms = 0.0;
  std::uint32_t samples = 0;
  friend bool operator==(const Latency&, const Latency&) = default;
};

struct Rate {
  // Counts bits, while the next field counts bytes: 1250000 bytes in 1000 ms is 10000000 bits per
  // second. Nothing here keeps the three in step, and ms starts at 0, so test it before dividing.
  double bits_per_sec = 0.0;
  std::uint64_t bytes = 0;
  std::uint64_t ms = 0;
  friend bool operator==(const Rate&, const Rate&) = default;
};

struct LinkTest {
  // Starts at latency, the first stage. The results below are optional, so a test that is still
  // running, or that failed, can hold some of them and lack the others.
  LinkTestStage stage = LinkTestStage::latency;
  std::uint64_t started_ms = 0;
  std::optional<bool> direct;
  std::optional<std::string> via;
  std::optional<Latency> latency;
  std::optional<Rate> download;
  std::optional<Rate> upload;
  // For example, 3 packets lost of 200 is 0.015, not 1.5. None must not be shown as 0.0, which
  // says that nothing was lost.
  std::optional<double> loss;  // a fraction; none below 100 packets
  std::optional<std::string> error;
  friend bool operator==(const LinkTest&, const LinkTest&) = default;
};

// ---- lock screen, desks, asks and failed actions

namespace lock_screen {
// The default of LockScreen, so a status that was never filled in claims no lock screen support.
struct unsupported {
  friend bool operator==(const unsupported&, const unsupported&) = default;
};
struct per_user {
  friend bool operator==(const per_user&, const per_user&) = default;
};
struct off {
  friend bool operator==(const off&, const off&) = default;
};
struct stopped {
  friend bool operator==(const stopped&, const stopped&) = default;
};
struct on {
  bool connected = false;
  friend bool operator==(const on&, const on&) = default;
};
}  // namespace lock_screen
using LockScreen = std::variant<lock_screen::unsupported, lock_screen::per_user, lock_screen::off,
                                lock_screen::stopped, lock_screen::on>;

struct InputAsk {
  std::uint64_t asked_ms = 0;
  // An empty text still counts as present, so test the optional itself and not whether the text is
  // empty.
  std::optional<std::string> refused;
  friend bool operator==(const InputAsk&, const InputAsk&) = default;
};

namespace action_error {
// ActionError has no alternative for "no error": a default one is forget with an empty text, so
// its absence has to be expressed outside the variant.
struct forget {
  std::string text;
  friend bool operator==(const forget&, const forget&) = default;
};
struct invite {
  std::string text;
  friend bool operator==(const invite&, const invite&) = default;
};
struct distrusted {
  std::string text;
  friend bool operator==(const distrusted&, const distrusted&) = default;
};
}  // namespace action_error
using ActionError = std::variant<action_error::forget, action_error::invite, action_error::distrusted>;

// ---- descriptors

const json::Record<Link>& json_record(const Link*);
// The pointer's type picks the overload, so a null pointer of the right type is enough to choose
// one. The result is a reference the caller does not own.
const json::Record<Refusal>& json_record(const Refusal*);
const json::Record<Asker>& json_record(const Asker*);
const json::Record<Discovered>& json_record(const Discovered*);
const json::Enum<ClipDirection>& json_enum(const ClipDirection*);
const json::Record<ClipEntry>& json_record(const ClipEntry*);
const json::Record<Unsaved>& json_record(const Unsaved*);
const json::Record<Note>& json_record(const Note*);
const json::Record<PluggedPhone>& json_record(const PluggedPhone*);
const json::Record<CableFailure>& json_record(const CableFailure*);
const json::Record<SourceTiming>& json_record(const SourceTiming*);
const json::Record<Incoming>& json_record(const Incoming*);
const json::Record<Watching>& json_record(const Watching*);
const json::Record<DriverOffer>& json_record(const DriverOffer*);
const json::Record<Snapshot>& json_record(const Snapshot*);
const json::Record<Routing>& json_record(const Routing*);
const json::Enum<LinkTestStage>& json_enum(const LinkTestStage*);
const json::Record<Latency>& json_record(const Latency*);
const json::Record<Rate>& json_record(const Rate*);
const json::Record<LinkTest>& json_record(const LinkTest*);
const json::Record<InputAsk>& json_record(const InputAsk*);

namespace clip_state {
// Declared in clip_state because argument-dependent lookup on a ClipState pointer searches std and
// the namespace of the alternatives, not sk::ui where the alias stands. Moved out, it would no
// longer be found that way from other namespaces. The same holds for the variants below.
const json::Variants<ClipState>& json_variants(const ClipState*);
}
namespace report {
const json::Record<Sending>& json_record(const Sending*);
const json::Variants<ReportOutcome>& json_variants(const ReportOutcome*);
}  // namespace report
namespace bluetooth {
const json::Variants<BluetoothState>& json_variants(const BluetoothState*);
}
namespace capture {
const json::Record<PermissionMissing>& json_record(const PermissionMissing*);
const json::Variants<Capture>& json_variants(const Capture*);
// Capture and Readiness are different variant types although they share alternatives, so each
// needs its own descriptor and the two overloads do not clash.
const json::Variants<Readiness>& json_variants(const Readiness*);
}  // namespace capture
namespace proxy_state {
const json::Variants<SystemProxyState>& json_variants(const SystemProxyState*);
}
namespace forward_state {
const json::Variants<ForwardState>& json_variants(const ForwardState*);
}
namespace lock_screen {
// Of the lock screen states, this one alone carries a field, and so it has a record of its own.
const json::Record<on>& json_record(const on*);
const json::Variants<LockScreen>& json_variants(const LockScreen*);
}  // namespace lock_screen
namespace action_error {
const json::Variants<ActionError>& json_variants(const ActionError*);
}

}  // namespace sk::ui

namespace sk::video {
// The picture plan as the status carries it; an absent detail reads as 100.
const json::Record<MirrorPlan>& json_record(const MirrorPlan*);
}  // namespace sk::video
