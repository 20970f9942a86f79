#include "core/view/view.h"

#include "core/config/document_json.h"
#include "core/device/device_json.h"

namespace sk::ui {

using json::field;
using json::NullKeepsDefault;

const json::Enum<Trust>& json_enum(const Trust*) {
  static const json::Enum<Trust> e({"ByHand", "ViaAccount", "ViaPeer"});
  return e;
}

const json::Enum<Pending>& json_enum(const Pending*) {
  static const json::Enum<Pending> e({"Asking", "Request"});
  return e;
}

const json::Record<Skew>& json_record(const Skew*) {
  static const json::Record<Skew> r("struct Skew", {
      field<&Skew::theirs>("theirs"),
      field<&Skew::ours>("ours"),
      field<&Skew::their_app>("their_app"),
      field<&Skew::our_app>("our_app"),
  });
  return r;
}

const json::Record<Row>& json_record(const Row*) {
  static const json::Record<Row> r("struct Row", {
      field<&Row::id>("id"),
      field<&Row::name>("name"),
      field<&Row::named>("named"),
      field<&Row::os_label>("os_label"),
      field<&Row::info>("info"),
      field<&Row::trust>("trust"),
      field<&Row::online>("online"),
      field<&Row::nearby>("nearby"),
      field<&Row::pending>("pending"),
      field<&Row::introduced_by>("introduced_by").or_default(),
      field<&Row::words>("words").or_default().when_set(),
      field<&Row::link>("link"),
      field<&Row::refusal>("refusal"),
      field<&Row::last_seen>("last_seen"),
      field<&Row::dropped_us>("dropped_us"),
      field<&Row::needs_update>("needs_update"),
      field<&Row::older>("older"),
      field<&Row::on_account>("on_account").or_default(),
  });
  return r;
}

namespace mode {
const json::Record<Remote>& json_record(const Remote*) {
  static const json::Record<Remote> r("struct variant Mode::Remote", {
      field<&Remote::target>("target"),
      field<&Remote::pos>("pos"),
  });
  return r;
}

const json::Variants<Mode>& json_variants(const Mode*) {
  static const json::Variants<Mode> v("Mode", json::unit<Local>("Local"), json::fields<Remote>("Remote"));
  return v;
}
}  // namespace mode

const json::Record<Placed>& json_record(const Placed*) {
  static const json::Record<Placed> r("struct Placed", {
      field<&Placed::info>("info"),
      field<&Placed::offset>("offset"),
  });
  return r;
}

const json::Record<Nudge>& json_record(const Nudge*) {
  static const json::Record<Nudge> r("struct Nudge", {
      field<&Nudge::id>("id"),
      field<&Nudge::name>("name"),
      field<&Nudge::count>("count"),
      field<&Nudge::side>("side"),
      // Written null when not finite; read back as 0.0 rather than failing the view.
      field<&Nudge::progress, NullKeepsDefault<double>>("progress"),
      field<&Nudge::ready>("ready").or_default(),
  });
  return r;
}

const json::Record<Engine>& json_record(const Engine*) {
  static const json::Record<Engine> r("struct Engine", {
      field<&Engine::peers>("peers"),
      field<&Engine::known>("known"),
      field<&Engine::local>("local"),
      field<&Engine::mode>("mode"),
      field<&Engine::controlled_by>("controlled_by"),
      field<&Engine::locked>("locked"),
      field<&Engine::placed>("placed"),
      field<&Engine::nudge>("nudge"),
      field<&Engine::recorded>("recorded"),
  });
  return r;
}

const json::Record<Facts>& json_record(const Facts*) {
  static const json::Record<Facts> r("struct Facts", {
      field<&Facts::os>("os"),
      field<&Facts::elevated>("elevated"),
      field<&Facts::permission_help>("permission_help"),
      field<&Facts::driver_install>("driver_install").or_default(),
      field<&Facts::system_proxy>("system_proxy").or_default(),
      field<&Facts::installer>("installer").or_default(),
  });
  return r;
}

const json::Enum<AccountState>& json_enum(const AccountState*) {
  static const json::Enum<AccountState> e({"Unconfigured", "SignedOut", "SigningIn", "SignedIn"});
  return e;
}

const json::Record<Account>& json_record(const Account*) {
  static const json::Record<Account> r("struct Account", {
      field<&Account::state>("state"),
      field<&Account::who>("who"),
      field<&Account::devices>("devices"),
      field<&Account::synced_ms>("synced_ms"),
      field<&Account::error>("error"),
      field<&Account::missing>("missing"),
  });
  return r;
}

const json::Record<View>& json_record(const View*) {
  static const json::Record<View> r("struct View", {
      field<&View::status>("status"),
      field<&View::config>("config"),
      field<&View::rows>("rows"),
      field<&View::blocked>("blocked"),
      field<&View::account>("account"),
      field<&View::engine>("engine"),
      field<&View::facts>("facts"),
      field<&View::watch_dragging>("watch_dragging"),
      field<&View::cursor>("cursor"),
  });
  return r;
}

View clone_view(const View& view) { return view; }
Account clone_account(const Account& account) { return account; }
Config clone_config(const Config& config) { return config; }

void serialize_view(const View& view, std::string& out) {
  json::Writer w(out);
  json::write(w, view);
}

Result<View> parse_view(std::string_view text) { return json::parse<View>(text); }

}  // namespace sk::ui

namespace sk::ipc {

int row_field_id(std::string_view key) { return ui::json_record(static_cast<const ui::Row*>(nullptr)).find(key); }

bool read_row(json::Reader& r, std::vector<ui::Row>& out) { return json::read(r, out); }

Result<std::vector<ui::Row>> deserialize_row(const json::Value& tree) {
  return json::from_tree<std::vector<ui::Row>>(tree);
}
Result<std::optional<ui::Trust>> row_enum_from_content(const json::Value& tree) {
  return json::from_tree<std::optional<ui::Trust>>(tree);
}
Result<std::optional<ui::Pending>> row_enum2_from_content(const json::Value& tree) {
  return json::from_tree<std::optional<ui::Pending>>(tree);
}
Result<std::optional<ui::Skew>> row_part_from_content(const json::Value& tree) {
  return json::from_tree<std::optional<ui::Skew>>(tree);
}
Result<std::optional<ui::Link>> link_from_content(const json::Value& tree) {
  return json::from_tree<std::optional<ui::Link>>(tree);
}
Result<std::optional<ui::Refusal>> refusal_from_content(const json::Value& tree) {
  return json::from_tree<std::optional<ui::Refusal>>(tree);
}

}  // namespace sk::ipc
