#include "core/account/report_upload.h"

#include <cstdlib>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/account/sign_in/auth.h"
#include "core/base/encoding.h"
#include "core/base/text.h"
#include "core/json/codec.h"
#include "core/json/value.h"

namespace sk::account {
namespace reports {
namespace {

// How the cloud provider addresses an HTTPS function: region, project id, function name.
constexpr std::string_view kFunctionUrl = "https://{0}-{1}.cloudfunctions.net/{2}";
constexpr std::size_t kMaxWordsChars = 2000;

std::string member_text(const json::Value& v, std::string_view key, bool& ok) {
  const json::Value* m = v.find(key);
  if (!m) return {};
  if (!m->if_string()) {
    ok = false;
    return {};
  }
  return *m->if_string();
}

// What a header value may hold: visible ASCII, spaces and tabs.
bool valid_header_value(std::string_view v) {
  for (unsigned char c : v) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// The ID token for the request when the session gives one; a failure is no failure.
asio::awaitable<std::optional<std::string>> current_id_token(AccountState& account) {
  // Awaitables are named: GCC 12 mishandles temporaries with destructors inside co_await.
  auto locking = account.session.lock();
  auto guard = co_await std::move(locking);
  if (!account.slot.session) co_return std::nullopt;
  auto renewing = renew_account_session(account, account.slot);
  auto token = co_await std::move(renewing);
  if (!token) co_return std::nullopt;
  co_return std::move(*token);
}

}  // namespace

Answer read_answer(std::string_view body) {
  auto tree = json::parse<json::Value>(body);
  if (!tree || !tree->if_object()) return {};
  bool ok = true;
  Answer a{member_text(*tree, "id", ok), member_text(*tree, "short", ok), member_text(*tree, "message", ok),
           member_text(*tree, "error", ok)};
  return ok ? a : Answer{};
}

std::string SendError::debug_text() const {
  switch (kind) {
    case Kind::Unavailable: return "Unavailable";
    case Kind::TooLarge: return "TooLarge";
    case Kind::TooMany: return "TooMany";
    case Kind::Refused: return "Refused(" + text::debug_quoted(text) + ")";
    case Kind::Server: return fmt::format("Server({})", status);
    case Kind::Network: return "Network(" + text::debug_quoted(text) + ")";
  }
  return "Network";
}

std::string report_url(std::string_view project_id) {
  if (const char* env = std::getenv("SKERRIVALE_REPORT_URL"); env && text::is_valid_utf8(env)) {
    std::string_view trimmed = text::trim_white_space(env);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return fmt::format(fmt::runtime(kFunctionUrl), "us-central1", project_id, "sendReport");
}

std::string header_text(std::string_view in, std::size_t max_chars) {
  std::string out;
  for (char c : in) {
    if (out.size() >= max_chars) break;
    if (c >= 0x20 && c <= 0x7e) out += c;
  }
  const std::size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

std::string words_header(std::string_view words) {
  const std::string_view cut = text::first_scalars(text::trim_white_space(words), kMaxWordsChars);
  return encoding::base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(cut.data()), cut.size()));
}

std::string network_error_text(const Error& error) {
  switch (http_failure_kind(error)) {
    case HttpFailure::TimedOut: return "it took too long";
    case HttpFailure::NoConnection: return "there was no connection to the server";
    case HttpFailure::Other: break;
  }
  return "the connection broke";
}

Result<HttpRequest> build_report_request(std::string url, std::string archive, const ReportInfo& info,
                                         const std::optional<std::string>& id_token,
                                         std::shared_ptr<SendProgress> progress) {
  HttpRequest rq;
  rq.method = "POST";
  rq.url = std::move(url);
  rq.timeout = kReportTimeout;
  rq.headers = {{"Content-Type", "application/zip"},
                {"Content-Length", std::to_string(archive.size())},
                {"Accept", "application/json"},
                {"X-Skerrivale-Version", header_text(info.version, 32)},
                {"X-Skerrivale-Os", header_text(info.os, 64)},
                {"X-Skerrivale-Platform", info.phone ? "phone" : "desktop"},
                {"X-Skerrivale-Words", words_header(info.words)}};
  if (id_token && !id_token->empty()) {
    std::string value = "Bearer " + *id_token;
    if (!valid_header_value(value)) return Error("the ID token makes no valid header");
    rq.headers.push_back({"Authorization", std::move(value)});
    rq.carries_secret = true;
  }
  progress->total.store(archive.size());
  progress->sent.store(0);
  rq.on_sent = [progress](std::uint64_t sent) { progress->sent.store(sent); };
  rq.body = std::move(archive);
  return rq;
}

SendResult decide(int status, const Answer& answer) {
  using K = SendError::Kind;
  if (status >= 200 && status <= 299) {
    if (!answer.short_id.empty()) return Sent{answer.id, answer.short_id};
    return SendError{K::Refused, "The answer had no report id in it."};
  }
  if (status == 404 || status == 503) return SendError{K::Unavailable};
  if (status == 413) return SendError{K::TooLarge};
  if (status == 429 && answer.message.empty()) return SendError{K::TooMany};
  if (status >= 400 && status <= 499) {
    if (!answer.message.empty()) return SendError{K::Refused, answer.message};
    return SendError{K::Refused, answer.error.empty()
                                     ? fmt::format("It was turned down ({}).", status)
                                     : fmt::format("It was turned down ({}, {}).", status, answer.error)};
  }
  return SendError{K::Server, {}, static_cast<std::uint16_t>(status)};
}

asio::awaitable<SendResult> send_archive(AccountState& account, std::string archive, ReportInfo info,
                                         std::shared_ptr<SendProgress> progress) {
  auto getting = current_id_token(account);
  std::optional<std::string> token = co_await std::move(getting);
  std::string url = report_url(account.settings.project_id);
  if (archive.size() > kMaxArchiveBytes) co_return SendError{SendError::Kind::TooLarge};
  // A token only travels encrypted or on loopback; elsewhere the report goes without it.
  if (token && !may_carry_secret(url)) token.reset();
  auto request = build_report_request(std::move(url), std::move(archive), info, token, std::move(progress));
  if (!request) co_return SendError{SendError::Kind::Network, network_error_text(request.error())};
  auto sending = account.client->async_send(std::move(*request));
  auto reply = co_await std::move(sending);
  if (!reply) co_return SendError{SendError::Kind::Network, network_error_text(reply.error())};
  std::string_view body = reply->body;
  co_return decide(reply->status, read_answer(body.substr(0, kMaxAnswerBytes)));
}

}  // namespace reports

std::string report_quota_text(const reports::SendError& error) {
  using K = reports::SendError::Kind;
  switch (error.kind) {
    case K::Unavailable: return "Reports can't be taken in yet.";
    case K::TooLarge: return "It is larger than the 25 MB a report can be.";
    case K::TooMany: return "As many reports as are taken in a day have been sent. Try again tomorrow.";
    case K::Refused: return error.text;
    case K::Server: return fmt::format("The server had a problem ({}). Try again in a moment.", error.status);
    case K::Network: return "It didn't get through: " + error.text + ".";
  }
  return error.text;
}

}  // namespace sk::account
