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

const json::Record<Hello>& json_record(const Hello*);
const json::Enum<DeskKind>& json_enum(const DeskKind*);
const json::Enum<RefusalReason>& json_enum(const RefusalReason*);

// Each line without its line feed; the reader drops white space at the end first.
std::string hello_line(const Hello& hello);
std::string to_service_line(const ToService& request);
std::string from_service_line(const FromService& answer);

Result<Hello> read_hello(std::string_view line);
Result<ToService> read_to_service(std::string_view line);
Result<FromService> read_from_service(std::string_view line);

}  // namespace sk::hub
