/*
 * Turns the history into JSON text and back through one static table per type, which holds either
 * the names of its enumerators or its members with the rules for leaving them out. Writing and
 * reading share these tables, from the log down to runs, sessions, paths and uses. A session's
 * live part and a log's copy number are in no table, so they do not reach the file.
 */
#include "core/history/history.h"

namespace sk::history {

using json::field;

const json::Enum<RunEnd>& json_enum(const RunEnd*) {
  static const json::Enum<RunEnd> e({"quit", "update", "crashed"});
  return e;
}

const json::Enum<Route>& json_enum(const Route*) {
  static const json::Enum<Route> e({"direct", "relay"});
  return e;
}

// Names pair with enumerators by position, so both lists must keep the same order: the third name,
// watch_out, stands for UseKind::watch_out.
const json::Enum<UseKind>& json_enum(const UseKind*) {
  static const json::Enum<UseKind> e({"pointer_out", "pointer_in", "watch_out", "watch_in", "extend_out",
                                      "extend_in", "clipboard", "files", "internet_out", "internet_in", "forward"});
  return e;
}

const json::Enum<EndReason>& json_enum(const EndReason*) {
  static const json::Enum<EndReason> e({"TheyClosed", "WeClosed", "Update", "TimedOut", "Lost", "Forgotten",
                                        "Protocol", "Crashed", "Refused", "Mismatch"});
  return e;
}

// A run can also be read from a plain array, where the place of a value picks its member, so the
// order here is part of the format: [1,"a",null,{"quit":null}] gives started 1, app "a", no end
// time and quit.
const json::Record<Run>& json_record(const Run*) {
  static const json::Record<Run> r("struct Run", {
      field<&Run::started>("started"),
      field<&Run::app>("app"),
      field<&Run::ended>("ended").or_default().when_set(),
      field<&Run::how>("how").or_default().when_set(),
  });
  return r;
}

const json::Record<PathRecord>& json_record(const PathRecord*) {
  using P = PathRecord;
  static const json::Record<P> r("struct PathRecord", {
      field<&P::first>("first").or_default().when_set(),
      field<&P::last>("last").or_default().when_set(),
      field<&P::lan>("lan").or_default().when_set(),
      field<&P::relay>("relay").or_default().when_set(),
      field<&P::changes>("changes").or_default().when_set(),
      field<&P::rtt_ms>("rtt_ms").or_default().when_set(),
  });
  return r;
}

const json::Record<Use>& json_record(const Use*) {
  static const json::Record<Use> r("struct Use", {
      field<&Use::kind>("kind"),
      field<&Use::secs>("secs").or_default().when_set(),
      field<&Use::codec>("codec").or_default().when_set(),
      field<&Use::size>("size").or_default().when_set(),
      field<&Use::out>("out").or_default().when_set(),
      field<&Use::in>("in").or_default().when_set(),
      field<&Use::failed>("failed").or_default().when_set(),
      field<&Use::bytes_out>("bytes_out").or_default().when_set(),
      field<&Use::bytes_in>("bytes_in").or_default().when_set(),
  });
  return r;
}

const json::Record<Session>& json_record(const Session*) {
  using S = Session;
  // An empty path is still written, as {}, while an empty list of uses is left out.
  static const json::Record<S> r("struct Session", {
      field<&S::peer>("peer"),
      field<&S::name>("name"),
      field<&S::os>("os"),
      field<&S::app>("app"),
      field<&S::started>("started"),
      field<&S::ended>("ended").or_default().when_set(),
      field<&S::path>("path").or_default(),
      field<&S::used>("used").or_default().when_set(),
      field<&S::ended_as>("ended_as").or_default().when_set(),
      field<&S::reason>("reason").or_default().when_set(),
  });
  return r;
}

const json::Record<Log>& json_record(const Log*) {
  static const json::Record<Log> r("struct Log", {
      field<&Log::version>("version"),
      field<&Log::runs>("runs").or_default(),
      field<&Log::sessions>("sessions").or_default(),
  });
  return r;
}

void write_history(json::Writer& w, const Log& log) { json::write(w, log); }

std::string write_history(const Log& log) {
  std::string out;
  // Only a starting size: ten sessions reserve 64 + 10 * 160 = 1664 bytes, and the string grows if
  // the text is longer.
  out.reserve(64 + log.sessions.size() * 160);
  json::Writer w(out);
  write_history(w, log);
  return out;
}

Result<Log> read_connection_log(std::string_view bytes) { return json::parse<Log>(bytes); }

}  // namespace sk::history
