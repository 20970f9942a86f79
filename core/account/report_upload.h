#pragma once
// Sending one report archive (a zip already in memory) to the report service, which answers
// with the report's id. The session's ID token goes along when there is one and the address
// may carry it; a report goes out all the same without.
//
//   auto progress = std::make_shared<reports::SendProgress>();
//   reports::SendResult r = co_await reports::send_archive(account, std::move(zip), info, progress);
//   if (auto* e = std::get_if<reports::SendError>(&r)) show(report_quota_text(*e));

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>

#include "core/account/account.h"
#include "core/account/http.h"
#include "core/base/error.h"

namespace sk::account {

namespace reports {

// Larger archives are refused before any traffic.
inline constexpr std::size_t kMaxArchiveBytes = 26'214'400;
// Only this much of the service's reply is read as its answer.
inline constexpr std::size_t kMaxAnswerBytes = 1u << 20;
inline constexpr std::chrono::seconds kReportTimeout{600};

struct ReportInfo {
  std::string version;  // "0.1.13"
  std::string os;       // "Linux (x86_64)"
  std::string words;    // what the person wrote, may be empty
  bool phone = false;
};

// Read by the caller while the upload writes them.
struct SendProgress {
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint64_t> sent{0};
};

// The service's reply; a member missing or not a text reads as empty.
struct Answer {
  std::string id, short_id, message, error;
};
Answer read_answer(std::string_view body);

struct SendError {
  enum class Kind { Unavailable, TooLarge, TooMany, Refused, Server, Network };
  Kind kind = Kind::Network;
  std::string text;           // Refused, Network
  std::uint16_t status = 0;   // Server
  bool operator==(const SendError&) const = default;

  // For log lines: "TooLarge", "Server(502)", "Refused(\"Slow down.\")".
  std::string debug_text() const;
};

struct Sent {
  std::string id, short_id;
  bool operator==(const Sent&) const = default;
};

using SendResult = std::variant<Sent, SendError>;

// SKERRIVALE_REPORT_URL when set and not blank, else the project's "sendReport" function.
std::string report_url(std::string_view project_id);

// Printable ASCII only, at most `max_chars` kept, then trimmed of spaces.
std::string header_text(std::string_view text, std::size_t max_chars);
// The trimmed words' first 2,000 characters, UTF-8 in base64url without padding.
std::string words_header(std::string_view words);
// "it took too long", "there was no connection to the server" or "the connection broke".
std::string network_error_text(const Error& error);

// The POST, its headers and its body; `total` and `sent` are set up and `sent` follows the
// body out. Fails when "Bearer <token>" is no valid header value.
Result<HttpRequest> build_report_request(std::string url, std::string archive, const ReportInfo& info,
                                         const std::optional<std::string>& id_token,
                                         std::shared_ptr<SendProgress> progress);

// How the service's status and answer decide the outcome.
SendResult decide(int status, const Answer& answer);

asio::awaitable<SendResult> send_archive(AccountState& account, std::string archive, ReportInfo info,
                                         std::shared_ptr<SendProgress> progress);

}  // namespace reports

// The sentence for the person.
std::string report_quota_text(const reports::SendError& error);

}  // namespace sk::account
