#pragma once
// The status snapshot: the core's whole state as a window sees it. Every View
// carries a copy; copies share the connection history and own everything else.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/history/history.h"
#include "core/protocol/json.h"
#include "core/protocol/records.h"
#include "core/status/id.h"
#include "core/status/parts.h"
#include "core/update/update.h"

namespace sk::ui {

using TimeMap = std::map<Id, std::uint64_t>;  // ms since 1970, by id
using TextMap = std::map<Id, std::string>;
// Replaced whole, never changed in place, so copies on other threads stay safe.
using SharedLog = std::shared_ptr<const history::Log>;

struct Status {
  std::optional<std::pair<std::string, std::uint16_t>> endpoint;
  std::optional<std::string> net_error;
  std::optional<std::pair<std::optional<std::string>, bool>> relay;
  std::map<Id, std::pair<Discovered, std::uint64_t>> discovered;
  std::map<Id, Link> connected;
  std::map<Id, std::tuple<std::string, Refusal, std::uint64_t>> auth_failures;
  std::map<Id, std::pair<Asker, std::uint64_t>> pair_requests;
  TextMap account_versions;
  bool capture_running = false;
  bool permissions_ok = false;
  std::optional<std::string> capture_error;
  std::string relay_setting;
  std::optional<std::string> clipboard;
  std::optional<std::uint64_t> clipboard_paused_until;
  std::vector<ClipEntry> clip_history;
  std::uint64_t sends_in_flight = 0;
  std::optional<Unsaved> unsaved;
  std::optional<std::string> routes_dropped;
  std::set<std::string> removing;
  std::optional<ActionError> action_error;
  Capture screen_capture = capture::Unsupported{std::string(kNotCheckedYet)};
  std::vector<std::tuple<std::string, std::uint32_t, video::MirrorPlan>> mirroring;
  std::set<std::pair<std::string, std::uint32_t>> mirroring_relayed;
  std::vector<std::string> curtain;
  Readiness screen_decode = capture::Unsupported{std::string(kNotCheckedYet)};
  Readiness screen_extend = capture::Unsupported{std::string(kNotCheckedYet)};
  std::optional<DriverOffer> driver_update;
  LockScreen lock_screen;
  std::map<Id, std::optional<std::uint32_t>> extended;
  TimeMap extend_invites;
  std::vector<PluggedPhone> plugged_phones;
  std::optional<CableFailure> cable_failed;
  bool cables_running = false;
  std::optional<Watching> watching;
  std::optional<std::string> driver;
  std::optional<std::string> watch_error;
  std::optional<std::string> mirror_asked;
  std::optional<std::string> driver_asked;
  std::uint64_t driver_asks = 0;
  std::map<Id, InputAsk> input_asks;
  std::optional<BluetoothState> bluetooth;
  std::optional<std::string> secure_input_here;
  TextMap secure_input_peers;
  std::map<Id, protocol::DeskKind> desk_peers;
  std::optional<std::string> desk_note;
  std::optional<std::string> last_front_app;
  std::optional<std::string> rung_by;
  std::vector<Note> notes;
  TimeMap ringing;
  TimeMap waking;
  TimeMap asked_to_update;
  std::uint64_t update_asks = 0;
  std::optional<std::string> update_asked_by;
  update::State update;
  bool quitting_for_update = false;
  std::optional<Routing> routing;
  std::map<Id, std::uint64_t> routing_for;
  std::map<std::uint16_t, ForwardState> forwards;
  std::map<std::uint16_t, std::map<Id, std::uint64_t>> visits;
  std::map<Id, protocol::Paths> paths;
  std::map<Id, LinkTest> link_tests;
  SharedLog connection_history = std::make_shared<const history::Log>();
  std::optional<ReportOutcome> report;
  std::uint64_t report_seq = 0;
  std::uint64_t crashes_waiting = 0;
  std::optional<std::string> crashes_sent;
  bool crashes_sending = false;
  // Kept after the others, so an array form written without it reads the rest in place.
  std::optional<std::string> driver_install_error;  // the last asked installation's failure
};

inline constexpr std::size_t kStatusFields = 68;

const json::Record<Status>& json_record(const Status*);

// The status of a core that has told nothing yet: everything empty, the three
// screen capabilities "Not checked yet.", and a connection history of its own.
Status new_status();
// A copy that shares only the connection history with its source.
Status clone_status(const Status& status);
// The values a status read without these keys holds.
Readiness screen_extend_default();
SharedLog status_part_default();

// Whether a window would be shown nothing new: every field as written, except that the
// folders and files it names (the unsaved folder, a saved report, a fetched installer) are
// the same when their parts are, whatever separators stand between them.
bool status_unchanged(const Status& before, const Status& after);

// Compact JSON; cannot fail.
void write_status(json::Writer& w, const Status& status);
std::string status_to_json(const Status& status);
// The whole text as one Status (object or array form).
Result<Status> parse_status(std::string_view text);

}  // namespace sk::ui

namespace sk::json {

// The connection history behind its shared handle: reading makes a fresh one.
template <>
struct Codec<ui::SharedLog> {
  static bool read(Reader& r, ui::SharedLog& out);
  static void write(Writer& w, const ui::SharedLog& v);
};

}  // namespace sk::json
