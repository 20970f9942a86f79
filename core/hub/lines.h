#pragma once
// The lines of the lock-screen service's pipe: one compact JSON value per line in
// each direction, the hellos first.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/error.h"
#include "core/input/input.h"
#include "core/json/record.h"

namespace sk::hub {

// The first line in each direction; both fields must match.
struct Hello {
  std::uint32_t service = 0;
  std::string app_version;
  friend bool operator==(const Hello&, const Hello&) = default;
};

enum class DeskKind : std::uint8_t { Desktop, LockScreen, Prompt };
enum class RefusalReason : std::uint8_t { OwnDesktop, Stranger, NotElevated };

// "Desktop", "LockScreen", "Prompt": how log lines name the desk.
std::string_view desk_log_name(DeskKind kind);
// "OwnDesktop", "Stranger", "NotElevated".
std::string_view refusal_log_name(RefusalReason reason);

namespace to_service {
struct Inject {
  InjectEvent event;
  friend bool operator==(const Inject&, const Inject&) = default;
};
struct SendSas {
  friend bool operator==(const SendSas&, const SendSas&) = default;
};
}  // namespace to_service

namespace from_service {
struct Desk {
  DeskKind showing = DeskKind::Desktop;
  bool admitted = false;
  friend bool operator==(const Desk&, const Desk&) = default;
};
struct Refused {
  RefusalReason reason = RefusalReason::OwnDesktop;
  friend bool operator==(const Refused&, const Refused&) = default;
};
}  // namespace from_service

// A request from the desktop program: {"inject":EVENT} or "send_sas".
struct ToService {
  using Inject = to_service::Inject;
  using SendSas = to_service::SendSas;
  std::variant<Inject, SendSas> request;
  friend bool operator==(const ToService&, const ToService&) = default;
};

// An answer of the service: {"desk":{"showing":..,"admitted":..}} or {"refused":REASON}.
struct FromService {
  using Desk = from_service::Desk;
  using Refused = from_service::Refused;
  std::variant<Desk, Refused> answer;
  friend bool operator==(const FromService&, const FromService&) = default;
};

namespace to_desk {
struct Inject {
  DeskKind at = DeskKind::Desktop;
  InjectEvent ev;
  friend bool operator==(const Inject&, const Inject&) = default;
};
struct ReleaseAll {
  friend bool operator==(const ReleaseAll&, const ReleaseAll&) = default;
};
const json::Record<Inject>& json_record(const Inject*);
}  // namespace to_desk

// An order on the desk helper's standard input: {"inject":{"at":KIND,"ev":EVENT}}
// or "release_all".
struct ToDesk {
  using Inject = to_desk::Inject;
  using ReleaseAll = to_desk::ReleaseAll;
  std::variant<Inject, ReleaseAll> order;
  friend bool operator==(const ToDesk&, const ToDesk&) = default;
};

const json::Record<Hello>& json_record(const Hello*);
const json::Enum<DeskKind>& json_enum(const DeskKind*);
const json::Enum<RefusalReason>& json_enum(const RefusalReason*);

// Each line without its line feed; the reader drops white space at the end first.
std::string hello_line(const Hello& hello);
std::string to_service_line(const ToService& request);
std::string from_service_line(const FromService& answer);

std::string to_desk_line(const ToDesk& order);
// The helper's report: the wire name as a JSON string, "lock_screen".
std::string desk_kind_line(DeskKind kind);

Result<Hello> read_hello(std::string_view line);
Result<ToDesk> read_to_desk(std::string_view line);
Result<DeskKind> read_desk_kind(std::string_view line);
Result<ToService> read_to_service(std::string_view line);
Result<FromService> read_from_service(std::string_view line);

}  // namespace sk::hub
