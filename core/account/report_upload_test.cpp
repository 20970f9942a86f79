#include "core/account/report_upload.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/account/testing.h"
#include "tools/sk-report-service/service.h"

namespace sk::account::reports {
namespace {

using K = SendError::Kind;

class ReportUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = report_service::Service::start();
    ASSERT_TRUE(s) << s.error().to_string();
    service_ = std::move(*s);
    AccountOptions o;
    o.settings = {"proj", "api-key", "client.apps.googleusercontent.com", "client-secret"};
    account_ = open_account(std::nullopt, std::move(o));
    point_at(service_->url() + "/sendReport");
  }
  void TearDown() override { unsetenv("SKERRIVALE_REPORT_URL"); }

  static void point_at(const std::string& url) { setenv("SKERRIVALE_REPORT_URL", url.c_str(), 1); }

  void sign_in_with_token(std::string token) {
    account_->slot.session = AccountSession{.uid = "u1", .refresh_token = "refresh-secret"};
    account_->slot.token = AccountToken{std::move(token), "refresh-secret", account_->clock->system_ms() + 3'600'000};
  }

  SendResult send(std::string archive, ReportInfo info = {"0.1.13", "Linux (x86_64)", "", false}) {
    return testing::run(send_archive(*account_, std::move(archive), std::move(info), progress_));
  }

  std::unique_ptr<report_service::Service> service_;
  AccountHandle account_;
  std::shared_ptr<SendProgress> progress_ = std::make_shared<SendProgress>();
};

TEST_F(ReportUploadTest, TheStatusAndAnswerDecide) {
  struct Case {
    int status;
    std::string body;
    SendResult want;
  } cases[] = {
      {200, R"({"id": "r1", "short": "AB12"})", Sent{"r1", "AB12"}},
      {200, R"({"id": "r1"})", SendError{K::Refused, "The answer had no report id in it."}},
      {200, "not json", SendError{K::Refused, "The answer had no report id in it."}},
      {200, R"({"id": "r1", "short": 12})", SendError{K::Refused, "The answer had no report id in it."}},
      {429, R"({"message": "Slow down."})", SendError{K::Refused, "Slow down."}},
      {429, "", SendError{K::TooMany}},
      {503, R"({"message": "Later."})", SendError{K::Unavailable}},
      {404, "", SendError{K::Unavailable}},
      {413, "", SendError{K::TooLarge}},
      {500, "", SendError{K::Server, {}, 500}},
      {302, "", SendError{K::Server, {}, 302}},
      {400, R"({"error": "bad_zip"})", SendError{K::Refused, "It was turned down (400, bad_zip)."}},
      {400, "", SendError{K::Refused, "It was turned down (400)."}},
      {403, R"({"message": "Not you."})", SendError{K::Refused, "Not you."}},
  };
  for (const auto& c : cases) {
    service_->answer(c.status, c.body);
    EXPECT_EQ(send("PK"), c.want) << c.status << " " << c.body;
  }
  EXPECT_EQ(report_quota_text(SendError{K::Server, {}, 500}), "The server had a problem (500). Try again in a moment.");
  EXPECT_EQ(report_quota_text(SendError{K::TooLarge}), "It is larger than the 25 MB a report can be.");
  EXPECT_EQ(SendError(K::Refused, "Slow \"down\".").debug_text(), R"(Refused("Slow \"down\"."))");
  EXPECT_EQ(SendError(K::Server, {}, 502).debug_text(), "Server(502)");
}

// Past the answer's limit the reply is no answer, however it goes on.
TEST_F(ReportUploadTest, AReplyIsReadOnlyUpToOneMebibyte) {
  const std::string pad(kMaxAnswerBytes, 'x');
  service_->answer(200, R"({"short": "AB12", "pad": ")" + pad + R"("})");
  EXPECT_EQ(send("PK"), SendResult(SendError{K::Refused, "The answer had no report id in it."}));
}

TEST_F(ReportUploadTest, TheSizeLimitIsTwentyFiveMebibytes) {
  EXPECT_EQ(send(std::string(kMaxArchiveBytes + 1, 'z')), SendResult(SendError{K::TooLarge}));
  EXPECT_TRUE(service_->reports().empty());
  EXPECT_EQ(progress_->total.load(), 0u);

  EXPECT_EQ(send(std::string(kMaxArchiveBytes, 'z')), SendResult(Sent{"report-1", "R1"}));
  auto got = service_->reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body.size(), kMaxArchiveBytes);
  EXPECT_EQ(got[0].headers.at("content-length"), "26214400");
  EXPECT_EQ(progress_->total.load(), kMaxArchiveBytes);
  EXPECT_EQ(progress_->sent.load(), kMaxArchiveBytes);
}

TEST_F(ReportUploadTest, HeadersCarryTheCleanedInfo) {
  const std::string words = "  " + std::string(3000, 'w') + "\n";
  ASSERT_EQ(send("PK", {"0.1.\xc3\xa9" "13", std::string(100, 'o'), words, false}), SendResult(Sent{"report-1", "R1"}));
  const auto h = service_->reports().at(0).headers;
  EXPECT_EQ(h.at("content-type"), "application/zip");
  EXPECT_EQ(h.at("accept"), "application/json");
  EXPECT_EQ(h.at("x-skerrivale-version"), "0.1.13");
  EXPECT_EQ(h.at("x-skerrivale-os"), std::string(64, 'o'));
  EXPECT_EQ(h.at("x-skerrivale-platform"), "desktop");
  EXPECT_EQ(h.at("x-skerrivale-words"), words_header(std::string(2000, 'w')));
  EXPECT_FALSE(h.contains("authorization"));

  struct Case {
    std::string in;
    std::string want;
  } cases[] = {{"", ""}, {"  ", ""}, {" it froze ", "aXQgZnJvemU"}, {"\xc3\xa9", "w6k"}};
  for (const auto& c : cases) EXPECT_EQ(words_header(c.in), c.want) << c.in;
  EXPECT_EQ(header_text(" a\tb\x01" "c ", 32), "abc");
  EXPECT_EQ(header_text("abcdef", 3), "abc");
}

// The ID token goes to loopback or https only: to any other address the report goes without it.
TEST_F(ReportUploadTest, TheIdTokenGoesOnlyWhereItIsSafe) {
  sign_in_with_token("id-token-1");
  ASSERT_EQ(send("PK"), SendResult(Sent{"report-1", "R1"}));
  EXPECT_EQ(service_->reports().at(0).headers.at("authorization"), "Bearer id-token-1");

  // "localhost" is a name, not a written loopback address, so it counts as elsewhere.
  std::string elsewhere = service_->url();
  elsewhere.replace(elsewhere.find("127.0.0.1"), 9, "localhost");
  point_at(elsewhere + "/sendReport");
  ASSERT_EQ(send("PK"), SendResult(Sent{"report-2", "R2"}));
  EXPECT_FALSE(service_->reports().at(1).headers.contains("authorization"));
}

// A token near its end is renewed before the upload; a renewal that fails sends the
// report all the same, without the token.
TEST(ReportUploadRenewal, AnAgeingTokenIsRenewedFirstAndAFailedRenewalSendsWithoutOne) {
  const struct {
    int status;
    std::string reply;
    std::optional<std::string> want;
  } cases[] = {
      {200, R"({"id_token": "fresh-id", "expires_in": "3600"})", "Bearer fresh-id"},
      {400, R"({"error": {"message": "TOKEN_EXPIRED"}})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = report_service::Service::start();
    ASSERT_TRUE(s) << s.error().to_string();
    testing::LocalServer tokens;
    int renewals = 0;
    tokens.server().Post("/v1/token", [&](const httplib::Request&, httplib::Response& rs) {
      ++renewals;
      rs.status = c.status;
      rs.set_content(c.reply, "application/json");
    });
    AccountOptions o;
    o.settings = {"proj", "api-key", "client.apps.googleusercontent.com", "client-secret"};
    o.urls = *urls_from_backend(tokens.url());
    auto account = open_account(std::nullopt, std::move(o));
    account->slot.session = AccountSession{.uid = "u1", .refresh_token = "refresh-secret"};
    account->slot.token = AccountToken{"old-id", "refresh-secret", account->clock->system_ms() + 60'000};
    setenv("SKERRIVALE_REPORT_URL", ((*s)->url() + "/sendReport").c_str(), 1);
    auto progress = std::make_shared<SendProgress>();
    const SendResult got =
        testing::run(send_archive(*account, "PK", {"0.1.13", "Linux (x86_64)", "", false}, progress));
    unsetenv("SKERRIVALE_REPORT_URL");
    ASSERT_EQ(got, SendResult(Sent{"report-1", "R1"})) << c.status;
    EXPECT_EQ(renewals, 1);
    const auto received = (*s)->reports();
    const auto& headers = received.at(0).headers;
    if (c.want) {
      EXPECT_EQ(headers.at("authorization"), *c.want);
    } else {
      EXPECT_FALSE(headers.contains("authorization"));
    }
  }
}

TEST_F(ReportUploadTest, ATokenThatMakesNoHeaderFailsTheBuilding) {
  auto progress = std::make_shared<SendProgress>();
  struct Case {
    std::optional<std::string> token;
    bool ok;
    bool authorised;
  } cases[] = {{std::nullopt, true, false}, {"", true, false}, {"abc", true, true}, {"a\r\nX: y", false, false}};
  for (const auto& c : cases) {
    auto r = build_report_request("http://127.0.0.1:1/", "PK", {}, c.token, progress);
    ASSERT_EQ(r.ok(), c.ok) << c.token.value_or("-");
    if (!r) continue;
    bool has = false;
    for (const auto& h : r->headers) has = has || h.name == "Authorization";
    EXPECT_EQ(has, c.authorised);
    EXPECT_EQ(r->carries_secret, c.authorised);
    EXPECT_EQ(r->timeout, std::chrono::milliseconds(600'000));
  }
}

TEST_F(ReportUploadTest, NoConnectionIsANetworkFailure) {
  const std::string url = service_->url();
  service_->stop();
  point_at(url);
  EXPECT_EQ(send("PK"), SendResult(SendError{K::Network, "there was no connection to the server"}));
  EXPECT_EQ(report_quota_text(SendError{K::Network, "there was no connection to the server"}),
            "It didn't get through: there was no connection to the server.");
  struct Case {
    Error error;
    std::string want;
  } cases[] = {{Error("the request timed out", Error("x")), "it took too long"},
               {Error("could not connect"), "there was no connection to the server"},
               {Error("the reply is larger than 16 MiB"), "the connection broke"}};
  for (const auto& c : cases) EXPECT_EQ(network_error_text(c.error), c.want);
}

TEST_F(ReportUploadTest, TheAddressComesFromTheEnvironmentOrTheProject) {
  const std::string fallback = "https://us-central1-proj.cloudfunctions.net/sendReport";
  struct Case {
    std::optional<std::string> env;
    std::string want;
  } cases[] = {{std::nullopt, fallback}, {"   ", fallback}, {" http://127.0.0.1:9/r \n", "http://127.0.0.1:9/r"}};
  for (const auto& c : cases) {
    if (c.env) point_at(*c.env);
    else unsetenv("SKERRIVALE_REPORT_URL");
    EXPECT_EQ(report_url("proj"), c.want);
  }
}

}  // namespace
}  // namespace sk::account::reports
