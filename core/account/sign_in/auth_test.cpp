/*
 * Runs sign-in and renewal against a local HTTP server standing in for the services, with a clock
 * the tests set by hand. Each test registers the reply it wants, makes the call, and then checks
 * the result, the slot, the request bodies received or the session file. The exact error wording
 * is checked too, because the code under test sorts errors by their text. Table-driven cases cover
 * the limits of token reuse and of reading lifetimes.
 */
#include "core/account/sign_in/auth.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/account/testing.h"
#include "core/base/log.h"
#include "core/config/files/test_dir.h"

namespace sk::account {
namespace {

using testing::LocalServer;
using testing::run;
using sk::testing::TempDir;

// An open account wired to the local server and the manual clock. The server's handlers write to
// these members, hence the atomic counter and the mutex around the body.
struct Fixture {
  LocalServer srv;
  ManualClock clock;
  AccountHandle account;
  std::atomic<int> renewals{0};
  std::string last_body;
  std::mutex mu;

  explicit Fixture(std::optional<std::filesystem::path> dir = std::nullopt) {
    AccountOptions o;
    o.settings = {"proj", "api-key", "client.apps.googleusercontent.com", "client-secret"};
    // Uses the same loopback rule as the environment setting, so the handlers below must be
    // registered under the paths it makes, such as "/v1/token".
    o.urls = *urls_from_backend(srv.url());
    o.clock = &clock;
    account = open_account(dir, std::move(o));
  }
  // The token service answers with this status and body.
  void token_service(int status, std::string body) {
    // The status and body are copied into the handler, because it runs after this function has
    // returned.
    srv.server().Post("/v1/token", [this, status, body](const httplib::Request& rq, httplib::Response& rs) {
      ++renewals;
      {
        std::lock_guard l(mu);
        last_body = rq.body;
      }
      EXPECT_EQ(rq.get_param_value("key"), "api-key");
      EXPECT_EQ(rq.get_header_value("Content-Type"), "application/x-www-form-urlencoded");
      rs.status = status;
      rs.set_content(body, "application/json");
    });
  }
  // Without seconds_left the slot has no cached token, so a renewal has to ask the service. The
  // refresh token contains "/" and "+" to exercise the percent encoding.
  SessionSlot signed_in_slot(std::optional<std::uint64_t> seconds_left) {
    SessionSlot slot;
    slot.session = AccountSession{"uid-1", "a@b", "", "", "refresh/1+"};
    if (seconds_left) slot.token = AccountToken{"cached-id", "refresh/1+", clock.system_ms() + *seconds_left * 1000};
    return slot;
  }
  Result<std::string> renew(SessionSlot& slot) { return run(renew_account_session(*account, slot)); }
};

TEST(Renewal, ACachedTokenIsUsedWhileMoreThan300SecondsAreLeft) {
  Fixture f;
  f.token_service(200, R"({"id_token":"fresh-id","expires_in":"3600"})");
  struct Case { std::optional<std::uint64_t> left; const char* token; };
  // 301 and 300 sit on either side of the limit: the first reuses the cached token with no
  // request, the second renews. No cached token at all behaves like one with no time left.
  for (Case c : {Case{301, "cached-id"}, {300, "fresh-id"}, {0, "fresh-id"}, {std::nullopt, "fresh-id"}}) {
    // The fixture is shared by the cases, so the count starts again for each.
    f.renewals = 0;
    SessionSlot slot = f.signed_in_slot(c.left);
    auto got = f.renew(slot);
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    EXPECT_EQ(*got, c.token);
    EXPECT_EQ(f.renewals, c.token == std::string("fresh-id") ? 1 : 0) << (c.left ? *c.left : -1);
  }
  EXPECT_EQ(f.last_body, "grant_type=refresh_token&refresh_token=refresh%2F1%2B");
  // An expired token (its time already past) is renewed too.
  SessionSlot slot = f.signed_in_slot(10);
  // The token had 10 s left and the clock moves on 60 s, so its expiry is 50 s in the past. The
  // remainder must come out as zero and not wrap round.
  f.clock.set_system_ms(f.clock.system_ms() + 60'000);
  f.renewals = 0;
  EXPECT_EQ(*f.renew(slot), "fresh-id");
  EXPECT_EQ(f.renewals, 1);
  EXPECT_EQ(slot.token->expires_at, f.clock.system_ms() + 3'600'000);
  // The reply carries no refresh token, so the old one is kept.
  EXPECT_EQ(slot.token->refresh_token, "refresh/1+");
}

TEST(Renewal, RefusalsSayWhetherTheSessionIsGone) {
  struct Case { std::string message; std::string error; bool signed_out; };
  // The four bare codes mean the session is gone. The last three do not: a code with more text
  // after it, an empty message that falls back to the status line, and a text repeating the
  // refresh token, which must come out hidden.
  const Case cases[] = {
      {"INVALID_REFRESH_TOKEN", "the account is no longer signed in (INVALID_REFRESH_TOKEN)", true},
      {"USER_NOT_FOUND", "the account is no longer signed in (USER_NOT_FOUND)", true},
      {"TOKEN_EXPIRED", "the account is no longer signed in (TOKEN_EXPIRED)", true},
      {"USER_DISABLED", "the account is no longer signed in (USER_DISABLED)", true},
      {"INVALID_REFRESH_TOKEN : more", "Firebase would not renew the sign-in: INVALID_REFRESH_TOKEN : more", false},
      {"", "Firebase would not renew the sign-in: 400 Bad Request", false},
      {"bad token refresh/1+ seen", "Firebase would not renew the sign-in: bad token [hidden] seen", false},
  };
  for (const Case& c : cases) {
    Fixture f;
    // The message is pasted into the JSON as it stands, so a case must not contain quotes or
    // backslashes.
    f.token_service(400, R"({"error":{"message":")" + c.message + R"("}})");
    SessionSlot slot = f.signed_in_slot(std::nullopt);
    // A copy to compare with afterwards: a refusal must leave the session unchanged and put no
    // token in the slot.
    const SessionSlot before = slot;
    auto got = f.renew(slot);
    ASSERT_FALSE(got.ok()) << c.message;
    EXPECT_EQ(got.error().to_string(), c.error);
    EXPECT_EQ(auth::is_signed_out_error(got.error()), c.signed_out) << c.message;
    EXPECT_EQ(slot.session, before.session);
    EXPECT_FALSE(slot.token);
  }
}

TEST(Renewal, UnreadableRepliesAndUnreachableServiceAreErrors) {
  struct Case { int status; std::string body; std::string message; };
  // An empty ID token, one of the wrong type and a reply that is not an object all count as no
  // token. Only text that is not JSON is called unreadable.
  for (const Case& c : {Case{200, "not json", "Firebase sent an unreadable reply"},
                        {200, R"({"id_token":""})", "no ID token in the reply"},
                        {200, R"({"id_token":7})", "no ID token in the reply"},
                        {200, R"([])", "no ID token in the reply"}}) {
    Fixture f;
    f.token_service(c.status, c.body);
    SessionSlot slot = f.signed_in_slot(std::nullopt);
    auto got = f.renew(slot);
    ASSERT_FALSE(got.ok());
    // Compares the outermost message alone, since the unreadable case also carries the parser's
    // own text beneath it.
    EXPECT_EQ(got.error().message(), c.message) << c.body;
  }
  Fixture f;  // nobody serves /v1/token: 404
  SessionSlot slot = f.signed_in_slot(std::nullopt);
  // An empty refresh token with nothing cached ends the renewal before a request is made.
  slot.session->refresh_token.clear();
  EXPECT_EQ(f.renew(slot).error().message(), "waiting for the app to renew the account session");
}

TEST(Renewal, ANewRefreshTokenIsWrittenOnceAndTheSameOneNever) {
  TempDir dir;
  Fixture f(dir.path());
  // A refresh token different from the slot's "refresh/1+" must reach the session, the cached
  // token and the file. The lifetime of 60 is a JSON number here, giving an expiry 60000 ms ahead.
  f.token_service(200, R"({"id_token":"id-2","refresh_token":"refresh-2","expires_in":60})");
  SessionSlot slot = f.signed_in_slot(std::nullopt);
  ASSERT_TRUE(f.renew(slot).ok());
  EXPECT_EQ(slot.session->refresh_token, "refresh-2");
  EXPECT_EQ(slot.token->refresh_token, "refresh-2");
  EXPECT_EQ(slot.token->expires_at, f.clock.system_ms() + 60'000);
  auto saved = load_account_session(dir.path());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->refresh_token, "refresh-2");

  // The same token again, or none: the file stays as it is.
  std::filesystem::remove(dir / "account.json");
  f.srv.server().Post("/v1/token", [](const httplib::Request&, httplib::Response& rs) {
    rs.set_content(R"({"id_token":"id-3","refresh_token":"refresh-2"})", "application/json");
  });
  // Clearing the cached token forces another trip to the service.
  slot.token.reset();
  ASSERT_TRUE(f.renew(slot).ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "account.json"));
}

TEST(ReplySeconds, DigitsOrANonNegativeIntegerElse3600) {
  struct Case { const char* json; std::uint64_t seconds; };
  // 18446744073709551615 is the largest 64-bit value and is accepted; one more overflows and gives
  // 3600. "0" is a valid lifetime and not a failure. A leading space, a minus sign, a second plus
  // and a fraction are all refused.
  for (Case c : {Case{R"({"e":"3600"})", 3600}, {R"({"e":3600})", 3600}, {R"({"e":"+60"})", 60},
                 {R"({"e":"-5"})", 3600}, {R"({"e":-5})", 3600}, {R"({"e":"+"})", 3600}, {R"({"e":""})", 3600},
                 {R"({"e":"6x"})", 3600}, {R"({"e":1.5})", 3600}, {R"({"e":"18446744073709551616"})", 3600},
                 {R"({"e":"18446744073709551615"})", 18446744073709551615ull}, {R"({})", 3600}, {"[1]", 3600},
                 {R"({"e":"0"})", 0}, {R"({"e":" 5"})", 3600}, {R"({"e":"++5"})", 3600}}) {
    auto v = json::parse<json::Value>(c.json);
    ASSERT_TRUE(v.ok()) << c.json;
    EXPECT_EQ(auth::reply_seconds(*v, "e"), c.seconds) << c.json;
  }
}

TEST(ErrorTests, ReadTheOutermostMessageOnly) {
  EXPECT_TRUE(auth::is_signed_out_error(Error("the account is no longer signed in (X)")));
  // The same words one level down do not count, so code that wraps this error loses the signed-out
  // meaning.
  EXPECT_FALSE(auth::is_signed_out_error(Error("outer", Error("the account is no longer signed in (X)"))));
  for (const char* yes : {"INVALID_IDP_RESPONSE", "bad audience", "AUDIENCE", "x CLIENT_ID y", "INVALID_ID_TOKEN"}) {
    EXPECT_TRUE(auth::is_client_id_error(Error(yes))) << yes;
  }
  // The search is case-sensitive, and a shortened code does not match.
  for (const char* no : {"client_id", "Audience", "INVALID_IDP"}) EXPECT_FALSE(auth::is_client_id_error(Error(no))) << no;
  EXPECT_FALSE(auth::is_client_id_error(Error("outer", Error("CLIENT_ID"))));
}

// The identity service: answers the id_token form with `first`, the access_token form with `second`.
struct IdpFixture : Fixture {
  // Request bodies in order of arrival, so bodies[1] is the retry and the size shows whether there
  // was one.
  std::vector<std::string> bodies;
  void identity(int first_status, std::string first, int second_status = 200, std::string second = "") {
    srv.server().Post("/v1/accounts:signInWithIdp", [=, this](const httplib::Request& rq, httplib::Response& rs) {
      EXPECT_EQ(rq.get_param_value("key"), "api-key");
      EXPECT_EQ(rq.get_header_value("Content-Type"), "application/json");
      std::lock_guard l(mu);
      bodies.push_back(rq.body);
      // The form of the request picks the reply, so a test can refuse the ID token and still
      // accept the access token.
      const bool by_access = rq.body.find("access_token=") != std::string::npos;
      rs.status = by_access ? second_status : first_status;
      rs.set_content(by_access ? second : first, "application/json");
    });
  }
  Result<SignedIn> sign_in(GoogleIdentity id) { return run(auth::sign_in_with_idp(*account, std::move(id))); }
};

// A complete reply. Its lifetime is a string of digits, so the expiry should be 100000 ms after
// the clock.
constexpr const char* kGoodIdp =
    R"({"localId":"uid-9","refreshToken":"rt-9","idToken":"it-9","email":"e@x","displayName":"Eve","photoUrl":"p","expiresIn":"100"})";

TEST(SignInWithIdp, TheExchangeMakesASessionAndAToken) {
  IdpFixture f;
  f.identity(200, kGoodIdp);
  auto got = f.sign_in({"google-id", std::nullopt, "http://127.0.0.1:5555"});
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  EXPECT_EQ(got->session, (AccountSession{"uid-9", "e@x", "Eve", "p", "rt-9"}));
  EXPECT_EQ(got->token.id_token, "it-9");
  EXPECT_EQ(got->token.refresh_token, "rt-9");
  EXPECT_EQ(got->token.expires_at, f.clock.system_ms() + 100'000);
  ASSERT_EQ(f.bodies.size(), 1u);
  // The whole text is compared, so this also fixes the order of the members and the provider id.
  EXPECT_EQ(f.bodies[0], R"({"postBody":"id_token=google-id&providerId=google.com","requestUri":"http://127.0.0.1:5555","returnIdpCredential":true,"returnSecureToken":true})");
}

TEST(SignInWithIdp, MissingMembersAreNamedInTheirOrder) {
  struct Case { const char* body; const char* error; };
  // The last case lacks all the members and must name the account id, the first one checked. The
  // empty idToken in the third counts as missing.
  for (Case c : {Case{R"({"refreshToken":"r","idToken":"i"})", "Firebase did not return an account id"},
                 {R"({"localId":"u","idToken":"i"})", "Firebase did not return a refresh token"},
                 {R"({"localId":"u","refreshToken":"r","idToken":""})", "Firebase did not return an ID token"},
                 {R"({})", "Firebase did not return an account id"}}) {
    IdpFixture f;
    f.identity(200, c.body);
    auto got = f.sign_in({"g", std::nullopt, "http://127.0.0.1:1"});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().to_string(), c.error);
  }
  IdpFixture f;
  // Only the three required members: the email becomes empty and the lifetime falls back to 3600
  // s.
  f.identity(200, R"({"localId":"u","refreshToken":"r","idToken":"i"})");
  auto bare = f.sign_in({"g", std::nullopt, "http://127.0.0.1:1"});
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->token.expires_at, f.clock.system_ms() + 3'600'000);
  EXPECT_EQ(bare->session.email, "");
}

TEST(SignInWithIdp, AClientIdRefusalIsTriedOnceMoreWithTheAccessToken) {
  // Matches the client id test and also repeats the ID token, so the same text checks both the
  // retry and the masking.
  const std::string refused = R"({"error":{"message":"INVALID_IDP_RESPONSE : bad CLIENT_ID for google-id"}})";
  {
    IdpFixture f;
    f.identity(400, refused, 200, kGoodIdp);
    // The capture is in place before the sign-in so that it sees the line logged between the two
    // requests.
    log::Capture logs;
    auto got = f.sign_in({"google-id", "access-1", "http://127.0.0.1:1"});
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    ASSERT_EQ(f.bodies.size(), 2u);
    EXPECT_NE(f.bodies[1].find(R"("postBody":"access_token=access-1&providerId=google.com")"), std::string::npos);
    EXPECT_TRUE(logs.contains("Firebase did not recognise the desktop client id (INVALID_IDP_RESPONSE : bad "
                              "CLIENT_ID for [hidden]); using the access token instead"))
        << logs.text();
  }
  {
    IdpFixture f;  // no access token: fails at once
    f.identity(400, refused);
    auto got = f.sign_in({"google-id", std::nullopt, "http://127.0.0.1:1"});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().to_string(), "Firebase would not accept the Google sign-in: INVALID_IDP_RESPONSE : bad "
                                       "CLIENT_ID for [hidden]");
    // With no access token to fall back on, the refusal stands after one request.
    EXPECT_EQ(f.bodies.size(), 1u);
  }
  {
    IdpFixture f;  // another refusal is not retried
    // The access token form would succeed here, so a failed sign-in proves that no retry was made.
    f.identity(400, R"({"error":{"message":"QUOTA"}})", 200, kGoodIdp);
    auto got = f.sign_in({"google-id", "access-1", "http://127.0.0.1:1"});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().to_string(), "Firebase would not accept the Google sign-in: QUOTA");
  }
  {
    IdpFixture f;  // the second answer counts
    // The first refusal is dropped once a retry is made: the error must speak of the unreadable
    // second reply.
    f.identity(400, refused, 200, "not json");
    auto got = f.sign_in({"google-id", "access-1", "http://127.0.0.1:1"});
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().to_string().starts_with(
        "Firebase would not accept the Google sign-in: Firebase sent an unreadable reply: "))
        << got.error().to_string();
  }
}

}  // namespace
}  // namespace sk::account
