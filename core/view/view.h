#pragma once
// What the core tells a window: the computer rows, the engine as the window
// draws it, facts about this computer, the account, and the View that holds
// them with the status and the settings.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/config/config.h"
#include "core/config/keys/hotkey.h"
#include "core/config/document_json.h"
#include "core/config/keys/hotkey_json.h"
#include "core/device/device_info.h"
#include "core/device/device_json.h"
#include "core/json/value.h"
#include "core/status/status.h"
#include "core/update/update.h"

namespace sk::ui {

// ---- rows

enum class Trust : std::uint8_t { ByHand, ViaAccount, ViaPeer };
enum class Pending : std::uint8_t { Asking, Request };

// The versions of two computers that cannot talk to each other.
struct Skew {
  std::optional<std::uint16_t> theirs;  // their peer-protocol number, when known
  std::uint16_t ours = 0;
  std::optional<std::string> their_app;
  std::string our_app;
  friend bool operator==(const Skew&, const Skew&) = default;
};

// One computer as the window lists it.
struct Row {
  std::string id;
  std::string name;
  bool named = false;
  std::string os_label;
  std::optional<DeviceInfo> info;
  std::optional<Trust> trust;
  bool online = false;
  bool nearby = false;
  std::optional<Pending> pending;
  std::optional<std::string> introduced_by;
  std::optional<std::string> words;  // left out of the JSON when absent
  std::optional<Link> link;
  std::optional<Refusal> refusal;
  std::optional<std::uint64_t> last_seen;
  bool dropped_us = false;
  std::optional<Skew> needs_update;
  bool older = false;
  bool on_account = false;
  friend bool operator==(const Row&, const Row&) = default;
};

// ---- engine

namespace mode {
struct Local {
  friend bool operator==(const Local&, const Local&) = default;
};
struct Remote {
  std::string target;
  Point pos;
  friend bool operator==(const Remote&, const Remote&) = default;
};
}  // namespace mode
using Mode = std::variant<mode::Local, mode::Remote>;

struct Placed {
  DeviceInfo info;
  RawOffset offset;
  friend bool operator==(const Placed&, const Placed&) = default;
};

// The arrangement hint while the pointer pushes at an edge with nothing beyond.
struct Nudge {
  std::optional<std::string> id;
  std::string name;
  std::uint64_t count = 0;
  Direction side = Direction::left;
  double progress = 0.0;  // 0 to 1
  bool ready = false;
  friend bool operator==(const Nudge&, const Nudge&) = default;
};

struct Engine {
  std::map<std::string, DeviceInfo> peers;
  std::map<std::string, DeviceInfo> known;
  DeviceInfo local;
  Mode mode;
  std::optional<std::string> controlled_by;
  bool locked = false;
  std::vector<Placed> placed;
  std::optional<Nudge> nudge;
  std::optional<Chord> recorded;
  friend bool operator==(const Engine&, const Engine&) = default;
};

// ---- facts and account

struct Facts {
  Os os = Os::Unknown;
  std::optional<bool> elevated;  // none: the program cannot tell
  std::string permission_help;
  // What this computer has for the controls that act on it; none until the core says.
  bool driver_install = false;  // a display driver of ours to install
  bool system_proxy = false;    // a system proxy setting to point at the local proxy
  bool installer = false;       // an installer that updates the program in place
  friend bool operator==(const Facts&, const Facts&) = default;
};

enum class AccountState : std::uint8_t { Unconfigured, SignedOut, SigningIn, SignedIn };

struct Account {
  AccountState state = AccountState::Unconfigured;
  std::string who;
  std::uint64_t devices = 0;
  std::optional<std::uint64_t> synced_ms;
  std::optional<std::string> error;
  std::vector<std::string> missing;
  friend bool operator==(const Account&, const Account&) = default;
};

// ---- the view

struct View {
  Status status;
  Config config;
  std::vector<Row> rows;
  std::vector<std::string> blocked;
  Account account;
  Engine engine;
  Facts facts;
  bool watch_dragging = false;
  std::optional<Point> cursor;
};

const json::Enum<Trust>& json_enum(const Trust*);
const json::Enum<Pending>& json_enum(const Pending*);
const json::Record<Skew>& json_record(const Skew*);
const json::Record<Row>& json_record(const Row*);
const json::Record<Placed>& json_record(const Placed*);
const json::Record<Nudge>& json_record(const Nudge*);
const json::Record<Engine>& json_record(const Engine*);
const json::Record<Facts>& json_record(const Facts*);
const json::Enum<AccountState>& json_enum(const AccountState*);
const json::Record<Account>& json_record(const Account*);
const json::Record<View>& json_record(const View*);
namespace mode {
const json::Record<Remote>& json_record(const Remote*);
const json::Variants<Mode>& json_variants(const Mode*);
}  // namespace mode

// Deep copies; a copy shares only the status's connection history.
View clone_view(const View& view);
Account clone_account(const Account& account);
Config clone_config(const Config& config);

// The View as compact JSON; cannot fail.
void serialize_view(const View& view, std::string& out);
Result<View> parse_view(std::string_view text);

}  // namespace sk::ui

namespace sk::ipc {

// The field a row's key names (0 to 17, declaration order), or -1 for a key to
// skip; names compare exactly, case included.
int row_field_id(std::string_view key);
// The row list at the reader's position.
bool read_row(json::Reader& r, std::vector<ui::Row>& out);
// The row list from a value tree, by the rules of text.
Result<std::vector<ui::Row>> deserialize_row(const json::Value& tree);
Result<std::optional<ui::Trust>> row_enum_from_content(const json::Value& tree);
Result<std::optional<ui::Pending>> row_enum2_from_content(const json::Value& tree);
Result<std::optional<ui::Skew>> row_part_from_content(const json::Value& tree);
Result<std::optional<ui::Link>> link_from_content(const json::Value& tree);
Result<std::optional<ui::Refusal>> refusal_from_content(const json::Value& tree);

}  // namespace sk::ipc

namespace sk::update {
inline OlderSide compare_app_versions(const ui::Skew& s) {
  return compare_app_versions(s.theirs, s.ours, s.their_app, s.our_app);
}
}  // namespace sk::update
