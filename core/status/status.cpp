#include "core/status/status.h"

#include <filesystem>

#include "core/config/document_json.h"
#include "core/config/files/files.h"
#include "core/protocol/json.h"

namespace sk::ui {

using json::field;

const json::Record<Status>& json_record(const Status*) {
  using S = Status;
  // Required in both forms; Optional values may be absent from an object but the
  // array form still needs them; the rest have defaults (their initialisers).
  static const json::Record<S> r(
      "struct Status",
      {
          field<&S::endpoint>("endpoint"),
          field<&S::net_error>("net_error"),
          field<&S::relay>("relay"),
          field<&S::discovered>("discovered"),
          field<&S::connected>("connected"),
          field<&S::auth_failures>("auth_failures"),
          field<&S::pair_requests>("pair_requests"),
          field<&S::account_versions>("account_versions").or_default(),
          field<&S::capture_running>("capture_running"),
          field<&S::permissions_ok>("permissions_ok"),
          field<&S::capture_error>("capture_error"),
          field<&S::relay_setting>("relay_setting"),
          field<&S::clipboard>("clipboard"),
          field<&S::clipboard_paused_until>("clipboard_paused_until").or_default().when_set(),
          field<&S::clip_history>("clip_history").or_default(),
          field<&S::sends_in_flight>("sends_in_flight").or_default(),
          field<&S::unsaved>("unsaved").or_default().when_set(),
          field<&S::routes_dropped>("routes_dropped").or_default().when_set(),
          field<&S::removing>("removing"),
          field<&S::action_error>("action_error"),
          field<&S::screen_capture>("screen_capture"),
          field<&S::mirroring>("mirroring"),
          field<&S::mirroring_relayed>("mirroring_relayed").or_default(),
          field<&S::curtain>("curtain").or_default(),
          field<&S::screen_decode>("screen_decode"),
          field<&S::screen_extend>("screen_extend").or_default(),
          field<&S::driver_update>("driver_update").or_default().when_set(),
          field<&S::lock_screen>("lock_screen").or_default(),
          field<&S::extended>("extended").or_default(),
          field<&S::extend_invites>("extend_invites").or_default(),
          field<&S::plugged_phones>("plugged_phones").or_default().when_set(),
          field<&S::cable_failed>("cable_failed").or_default().when_set(),
          field<&S::cables_running>("cables_running").or_default(),
          field<&S::watching>("watching"),
          field<&S::driver>("driver").or_default(),
          field<&S::watch_error>("watch_error"),
          field<&S::mirror_asked>("mirror_asked").or_default(),
          field<&S::driver_asked>("driver_asked").or_default(),
          field<&S::driver_asks>("driver_asks").or_default(),
          field<&S::input_asks>("input_asks").or_default(),
          field<&S::bluetooth>("bluetooth"),
          field<&S::secure_input_here>("secure_input_here"),
          field<&S::secure_input_peers>("secure_input_peers"),
          field<&S::desk_peers>("desk_peers").or_default(),
          field<&S::desk_note>("desk_note").or_default().when_set(),
          field<&S::last_front_app>("last_front_app"),
          field<&S::rung_by>("rung_by"),
          field<&S::notes>("notes"),
          field<&S::ringing>("ringing"),
          field<&S::waking>("waking").or_default(),
          field<&S::asked_to_update>("asked_to_update").or_default(),
          field<&S::update_asks>("update_asks").or_default(),
          field<&S::update_asked_by>("update_asked_by").or_default(),
          field<&S::update>("update").or_default(),
          field<&S::quitting_for_update>("quitting_for_update").or_default(),
          field<&S::routing>("routing").or_default(),
          field<&S::routing_for>("routing_for").or_default(),
          field<&S::forwards>("forwards").or_default(),
          field<&S::visits>("visits").or_default(),
          field<&S::paths>("paths").or_default(),
          field<&S::link_tests>("link_tests").or_default(),
          field<&S::connection_history>("connection_history").or_default(),
          field<&S::report>("report").or_default(),
          field<&S::report_seq>("report_seq").or_default(),
          field<&S::crashes_waiting>("crashes_waiting").or_default(),
          field<&S::crashes_sent>("crashes_sent").or_default(),
          field<&S::crashes_sending>("crashes_sending").or_default(),
          field<&S::driver_install_error>("driver_install_error").or_default().when_set(),
      });
  return r;
}

Status new_status() { return Status{}; }

Status clone_status(const Status& status) { return status; }

Readiness screen_extend_default() { return capture::Unsupported{std::string(kNotCheckedYet)}; }

SharedLog status_part_default() { return std::make_shared<const history::Log>(); }

void write_status(json::Writer& w, const Status& status) { json::write(w, status); }

std::string status_to_json(const Status& status) {
  std::string out;
  // Roughly what each part takes, so the text seldom moves while it grows.
  out.reserve(4096 + 2048 * status.connected.size() + 200 * status.clip_history.size() +
              (status.connection_history ? 400 * status.connection_history->sessions.size() : 0));
  json::Writer w(out);
  write_status(w, status);
  return out;
}

Result<Status> parse_status(std::string_view text) { return json::parse<Status>(text); }

namespace {

// A path's text made of its parts alone: no empty part (a doubled or trailing separator) and
// no "." but a leading one, so two texts of one path give one text.
std::string path_by_parts(const std::string& text) {
  const std::filesystem::path dot(".");
  std::filesystem::path out;
  bool first = true;
  for (const auto& part : fsutil::path_from_utf8(text)) {
    if (part.empty() || (!first && part == dot)) continue;
    out /= part;
    first = false;
  }
  return fsutil::path_text(out);
}

Status with_paths_by_parts(const Status& s) {
  Status out = clone_status(s);
  if (out.unsaved) out.unsaved->dir = path_by_parts(out.unsaved->dir);
  if (out.report)
    if (auto* saved = std::get_if<report::Saved>(&*out.report)) saved->path = path_by_parts(saved->path);
  if (auto* ready = std::get_if<update::state::Ready>(&out.update)) ready->file = path_by_parts(ready->file);
  return out;
}

}  // namespace

bool status_unchanged(const Status& before, const Status& after) {
  return status_to_json(with_paths_by_parts(before)) == status_to_json(with_paths_by_parts(after));
}

}  // namespace sk::ui

namespace sk::json {

bool Codec<ui::SharedLog>::read(Reader& r, ui::SharedLog& out) {
  auto log = std::make_shared<history::Log>();
  if (!Codec<history::Log>::read(r, *log)) return false;
  out = std::move(log);
  return true;
}

void Codec<ui::SharedLog>::write(Writer& w, const ui::SharedLog& v) {
  if (v) {
    Codec<history::Log>::write(w, *v);
  } else {
    Codec<history::Log>::write(w, history::Log{});
  }
}

}  // namespace sk::json
