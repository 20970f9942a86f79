/*
 * Runs the service in process and checks it from outside over loopback HTTP, using the routes a
 * real client would use plus the /_test/ routes that script it. The fixture starts one service
 * from config_ and points one client at it; its helpers build each request from that same config_,
 * so both sides agree on ids and keys. A code from the authorisation page buys Google tokens,
 * those buy an ID token and a refresh token from the identity service, and the ID token then opens
 * the document routes. The TLS test stands apart, because it needs certificates in the config
 * before the service starts.
 */
#include "tools/sk-account-service/service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "core/base/encoding.h"
#include "core/json/value.h"
#include "core/relay/test_cert.h"
#include "tools/sk-account-service/testing.h"

namespace sk::account_service {
namespace {

using json::Value;

using namespace testing;

// A body that is not JSON becomes a default Value and the parse error is dropped, so a bad reply
// shows up in the caller's checks on members.
Value parse(const std::string& body) {
  auto v = json::parse<Value>(body);
  return v ? *v : Value();
}

// A member that is missing or not a string reads as "", so comparing with "" cannot tell absent
// from empty.
std::string text(const Value& v, std::string_view key) { return member_text(v, key); }

// The "status" of the document store's error reply.
std::string error_status(const std::string& body) {
  Value v = parse(body);
  const Value* e = v.find("error");
  return e ? text(*e, "status") : "";
}

// Handles both error shapes: OAuth replies give "error" as a plain string such as "invalid_grant",
// while the other services give an object whose "message" is returned. A reply with no "error"
// yields "".
std::string error_message(const std::string& body) {
  Value v = parse(body);
  const Value* e = v.find("error");
  if (e && e->if_string()) return *e->if_string();
  return e ? text(*e, "message") : "";
}

// GoogleTest builds a new fixture for each TEST_F, so people, documents and scripted failures do
// not leak between tests. The leading :: is needed because plain "testing" here names
// sk::account_service::testing.
class ServiceTest : public ::testing::Test {
 protected:
  // The service must start first, since its port is known only afterwards. A fatal failure here
  // makes GoogleTest skip the test body, so the tests use client_ without checking it.
  void SetUp() override {
    auto s = Service::start(config_);
    ASSERT_TRUE(s) << s.error().to_string();
    service_ = std::move(*s);
    client_ = std::make_unique<httplib::Client>(service_->url());
  }

  // An empty client stands for the configured client id; the refusal cases pass another one.
  std::string auth_url(std::string redirect = kRedirect, std::string client = "") const {
    return auth_target(config_, std::move(redirect), std::move(client));
  }

  // The code the authorisation page sends the browser back with.
  std::string code() {
    // The client does not follow redirects by default, so the 302 itself can be examined and
    // nothing has to listen at kRedirect.
    auto r = client_->Get(auth_url());
    EXPECT_TRUE(r);
    if (!r) return "";
    EXPECT_EQ(r->status, 302);
    std::string loc = r->get_header_value("Location");
    EXPECT_TRUE(loc.starts_with(std::string(kRedirect) + "?")) << loc;
    EXPECT_EQ(query_value(loc, "state"), "the-state");
    return query_value(loc, "code");
  }

  // Sends kRedirect and kVerifier along with the code, so the code must come from an auth_url()
  // that kept the default redirect.
  httplib::Result token(const std::string& code) { return exchange_code(*client_, config_, code); }

  httplib::Result idp(const std::string& post_body, const std::string& key) {
    return sign_in_with_idp(*client_, post_body, key);
  }

  // The namespace must be spelled out, because this method's own name hides the free function. A
  // failed step gives empty texts, which the expectation reports without ending the test.
  SignedIn sign_in() {
    SignedIn s = testing::sign_in(*service_, config_);
    EXPECT_FALSE(s.id_token.empty());
    return s;
  }

  // The token goes into the form body as it is, without percent encoding.
  httplib::Result renew(const std::string& refresh) {
    return client_->Post("/v1/token?key=" + config_.api_key, "grant_type=refresh_token&refresh_token=" + refresh,
                         "application/x-www-form-urlencoded");
  }

  // rel carries its own separator: "/users/u1" names a document path, while ":commit" gives
  // ".../documents:commit", a method on the root.
  std::string docs(const std::string& rel) const {
    return "/v1/projects/" + config_.project_id + "/databases/(default)/documents" + rel;
  }

  httplib::Headers bearer(const std::string& t) const { return {{"Authorization", "Bearer " + t}}; }

  // Returns void because ASSERT_TRUE needs it; a failure leaves only this helper, and the calling
  // test carries on with the failure recorded.
  void post_test(const std::string& route, const std::string& body) {
    auto r = client_->Post("/_test/" + route, body, "application/json");
    ASSERT_TRUE(r && r->status == 200) << route;
  }

  // start() takes its config by value, so a change made here after SetUp alters the requests the
  // helpers build but not the running service.
  ServiceConfig config_;
  std::unique_ptr<Service> service_;
  // Declared after service_ so that it is destroyed first, letting go of its connection before the
  // service shuts down.
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(ServiceTest, SignInCrossesEveryServiceAndRecordsItsSecrets) {
  // Has to come before code(), as the person set here applies to sign-ins from now on.
  post_test("person", R"({"uid":"u1","email":"a@example.com","name":"A"})");
  auto t = token(code());
  ASSERT_TRUE(t);
  ASSERT_EQ(t->status, 200) << t->body;
  Value google = parse(t->body);
  std::string gid = text(google, "id_token"), access = text(google, "access_token");
  ASSERT_FALSE(gid.empty());

  // Either Google token alone is enough to sign in, and both must lead to the same person.
  for (const std::string& post : {"id_token=" + gid, "access_token=" + access}) {
    auto r = idp(post + "&providerId=google.com", config_.api_key);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    Value v = parse(r->body);
    EXPECT_EQ(text(v, "localId"), "u1");
    EXPECT_EQ(text(v, "email"), "a@example.com");
    EXPECT_EQ(text(v, "displayName"), "A");
    EXPECT_EQ(text(v, "expiresIn"), "3600");
    auto renewed = renew(text(v, "refreshToken"));
    ASSERT_TRUE(renewed && renewed->status == 200);
    // With /_test/rotate not switched on, a renewal hands back the same refresh token beside a new
    // ID token.
    EXPECT_EQ(text(parse(renewed->body), "refresh_token"), text(v, "refreshToken"));
    EXPECT_FALSE(text(parse(renewed->body), "id_token").empty());
  }

  auto secrets = service_->secrets();
  // The configured client secret counts as a secret too, although no reply hands it out.
  for (const std::string& s : {gid, access, config_.client_secret}) {
    EXPECT_NE(std::find(secrets.begin(), secrets.end(), s), secrets.end()) << s;
  }
  auto listed = client_->Get("/_test/secrets");
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->body.find(gid), std::string::npos);
}

TEST_F(ServiceTest, TokenEndpointChecksCodeVerifierClientAndSecret) {
  // Each case spoils one field of an otherwise valid exchange. The wrong verifier differs from
  // kVerifier only in its last letter, j for k, so a check on length or prefix would let it
  // through.
  struct Case {
    const char* name;
    std::string field, value;
    int status;
    const char* error;
  } cases[] = {
      {"wrong verifier", "code_verifier", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXj", 400, "invalid_grant"},
      {"wrong client", "client_id", "someone-else", 401, "invalid_client"},
      {"wrong secret", "client_secret", "guess", 401, "invalid_client"},
      {"no secret", "client_secret", "", 401, "invalid_client"},
      {"other redirect", "redirect_uri", "http://127.0.0.1:5556", 400, "redirect_uri_mismatch"},
      {"unknown code", "code", "4/made-up", 400, "invalid_grant"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh code, so no result depends on whether an earlier refusal used one up.
    httplib::Params p{{"code", code()},
                      {"client_id", config_.client_id},
                      {"redirect_uri", kRedirect},
                      {"grant_type", "authorization_code"},
                      {"code_verifier", kVerifier},
                      {"client_secret", config_.client_secret}};
    // Params is a multimap: without the erase, emplace would send the field twice, good value and
    // bad. The "no secret" case therefore sends client_secret with an empty value instead of
    // leaving it out.
    p.erase(c.field);
    p.emplace(c.field, c.value);
    auto r = client_->Post("/token", httplib::detail::params_to_query_str(p), "application/x-www-form-urlencoded");
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(error_message(r->body), c.error) << c.name;
  }
  // A code is spent by its first exchange.
  std::string once = code();
  auto first = token(once);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  auto again = token(once);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 400);
}

TEST_F(ServiceTest, AuthorisationPageRefusesWhatGoogleWouldNot) {
  struct Case {
    const char* name;
    std::string url;
  } cases[] = {
      {"unknown client", auth_url(kRedirect, "nobody")},
      {"remote redirect", auth_url("https://elsewhere.example/cb")},
      {"loopback lookalike", auth_url("http://127.0.0.1.elsewhere.example:80")},
      {"no port", auth_url("http://127.0.0.1/")},
      {"no challenge", "/o/oauth2/v2/auth?client_id=" + config_.client_id + "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5555"
                       "&response_type=code&scope=openid&state=s"},
  };
  for (const Case& c : cases) {
    auto r = client_->Get(c.url);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, 400) << c.name;
    // A refusal has to be answered in place: a Location header could send the browser to the very
    // address that was just refused.
    EXPECT_FALSE(r->has_header("Location")) << c.name;
  }
  // The scripted error still travels by redirect with the state intact, but without a code.
  post_test("fail", R"({"path":"/o/oauth2/v2/auth","error":"access_denied"})");
  auto r = client_->Get(auth_url());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  std::string loc = r->get_header_value("Location");
  EXPECT_EQ(query_value(loc, "error"), "access_denied");
  EXPECT_EQ(query_value(loc, "state"), "the-state");
  EXPECT_EQ(query_value(loc, "code"), "");
}

TEST_F(ServiceTest, IdentityAndTokenServicesRefuseAsTheRealOnesDo) {
  // Signed in before the table is built, since one case needs a valid refresh token to show that
  // the wrong key alone is refused.
  SignedIn s = sign_in();
  struct Case {
    const char* name;
    // Holds the reply itself: the requests are sent in order while the array is initialised, and
    // the loop below only checks them. Some cases are wrong in two ways and so fix the order of
    // checks: with a wrong key and an unknown token the key is reported, and with another provider
    // and an unknown token the provider is.
    httplib::Result r;
    const char* message;
  } cases[] = {
      {"wrong key", idp("id_token=x&providerId=google.com", "wrong"), "API key not valid. Please pass a valid API key."},
      {"unknown google token", idp("id_token=x&providerId=google.com", config_.api_key),
       "INVALID_IDP_RESPONSE : the Google credential was not recognised"},
      {"other provider", idp("id_token=x&providerId=facebook.com", config_.api_key),
       "INVALID_PROVIDER_ID : Provider Id is not supported."},
      {"unknown refresh token", renew("AMf-nothing"), "INVALID_REFRESH_TOKEN"},
      {"renewal with a wrong key",
       client_->Post("/v1/token?key=wrong", "grant_type=refresh_token&refresh_token=" + s.refresh_token,
                     "application/x-www-form-urlencoded"),
       "API key not valid. Please pass a valid API key."},
  };
  for (Case& c : cases) {
    ASSERT_TRUE(c.r) << c.name;
    EXPECT_EQ(c.r->status, 400) << c.name;
    EXPECT_EQ(error_message(c.r->body), c.message) << c.name;
  }
  // The token works before the revocation, so the refusal afterwards can only come from revoking
  // the person's uid.
  auto ok = renew(s.refresh_token);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  post_test("revoke", R"({"uid":")" + s.uid + R"("})");
  auto refused = renew(s.refresh_token);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(error_message(refused->body), "INVALID_REFRESH_TOKEN");
}

TEST_F(ServiceTest, DocumentsNeedTheOwnersBearerToken) {
  SignedIn s = sign_in();
  // This document is never written, so a 404 proves that the request passed the token, owner and
  // path checks.
  std::string mine = docs("/users/" + s.uid + "/devices/d1");
  // The statuses separate the reasons: 401 for a token that is missing, unknown or sent without
  // "Bearer ", 403 for another person's tree, 400 for a malformed path. Decoded, "a%2Fb" would
  // become two segments and name a different place.
  struct Case {
    const char* name;
    httplib::Headers headers;
    std::string path;
    int status;
  } cases[] = {
      {"no token", {}, mine, 401},
      {"unknown token", bearer("eyJ.forged"), mine, 401},
      {"not a bearer", {{"Authorization", s.id_token}}, mine, 401},
      {"another person's document", bearer(s.id_token), docs("/users/someone-else/devices/d1"), 403},
      {"encoded slash", bearer(s.id_token), docs("/users/" + s.uid + "/devices/a%2Fb"), 400},
      {"dot dot", bearer(s.id_token), docs("/users/" + s.uid + "/devices/.."), 400},
      {"empty segment", bearer(s.id_token), docs("/users/" + s.uid + "//devices"), 400},
      {"own missing document", bearer(s.id_token), mine, 404},
  };
  for (const Case& c : cases) {
    auto r = client_->Get(c.path, c.headers);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name << ": " << r->body;
  }
  // Comes after the table because it ends every ID token issued so far, including the one those
  // cases rely on.
  post_test("expire", "");
  auto r = client_->Get(mine, bearer(s.id_token));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(error_status(r->body), "UNAUTHENTICATED");
}

TEST_F(ServiceTest, PatchGetDeleteAndCommitWithItsPrecondition) {
  SignedIn s = sign_in();
  auto h = bearer(s.id_token);
  std::string doc = docs("/users/" + s.uid + "/state/prefs");
  auto put = client_->Patch(doc, h, R"({"fields":{"n":{"integerValue":"-3"},"on":{"booleanValue":true}}})",
                            "application/json");
  ASSERT_TRUE(put);
  ASSERT_EQ(put->status, 200) << put->body;
  std::string first_update = text(parse(put->body), "updateTime");

  auto got = client_->Get(doc, h);
  ASSERT_TRUE(got && got->status == 200);
  Value v = parse(got->body);
  EXPECT_EQ(text(v, "name"), "projects/" + config_.project_id + "/databases/(default)/documents/users/" + s.uid +
                                 "/state/prefs");
  EXPECT_EQ(text(*v.find("fields")->find("n"), "integerValue"), "-3");
  EXPECT_EQ(v.find("fields")->find("on")->find("booleanValue")->if_bool() != nullptr, true);

  // A patch replaces the fields whole and moves the update time on.
  auto again = client_->Patch(doc, h, R"({"fields":{"n":{"integerValue":4}}})", "application/json");
  ASSERT_TRUE(again && again->status == 200);
  Value second = parse(again->body);
  // Update times are compared as text, so they must sort in time order, and two quick patches must
  // still get different times.
  EXPECT_GT(text(second, "updateTime"), first_update);
  // Sent as the number 4 but returned as the string "4": integers come back in one form whichever
  // way they were written.
  EXPECT_EQ(text(*second.find("fields")->find("n"), "integerValue"), "4");
  EXPECT_EQ(second.find("fields")->find("on"), nullptr);

  // Refused in turn: a plus sign in an integer, a number where a string belongs, an unknown value
  // type, a body without "fields", and text that is not JSON.
  for (const char* bad : {R"({"fields":{"n":{"integerValue":"+4"}}})", R"({"fields":{"n":{"stringValue":4}}})",
                          R"({"fields":{"n":{"madeUpValue":1}}})", R"({"nofields":{}})", "not json"}) {
    auto r = client_->Patch(doc, h, bad, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << bad;
  }

  auto del = client_->Delete(doc, h);
  ASSERT_TRUE(del && del->status == 200);
  auto gone = client_->Get(doc, h);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 404);
  // Deleting a document that is already gone succeeds, so a client can repeat a delete without
  // treating it as an error.
  auto del_again = client_->Delete(doc, h);
  ASSERT_TRUE(del_again);
  EXPECT_EQ(del_again->status, 200);

  // A write names its document by resource name, which lacks the leading "/v1/" that docs() puts
  // in request paths.
  std::string name = "projects/" + config_.project_id + "/databases/(default)/documents/users/" + s.uid + "/revoked/x";
  // The fields are empty and the server fills in revoked_at with its own time. The exists:false
  // precondition makes the write a create only.
  std::string commit = R"({"writes":[{"update":{"name":")" + name +
                       R"(","fields":{}},"updateTransforms":[{"fieldPath":"revoked_at","setToServerValue":"REQUEST_TIME"}],)"
                       R"("currentDocument":{"exists":false}}]})";
  auto made = client_->Post(docs(":commit"), h, commit, "application/json");
  ASSERT_TRUE(made);
  ASSERT_EQ(made->status, 200) << made->body;
  auto mark = client_->Get(docs("/users/" + s.uid + "/revoked/x"), h);
  ASSERT_TRUE(mark && mark->status == 200);
  EXPECT_FALSE(text(*parse(mark->body).find("fields")->find("revoked_at"), "timestampValue").empty());
  // The very same commit now fails, because the first one made the document.
  auto exists = client_->Post(docs(":commit"), h, commit, "application/json");
  ASSERT_TRUE(exists);
  EXPECT_EQ(exists->status, 409);
  EXPECT_EQ(error_status(exists->body), "ALREADY_EXISTS");
}

TEST_F(ServiceTest, ListingComesInPagesOfAHundred) {
  SignedIn s = sign_in();
  auto h = bearer(s.id_token);
  // Zero padding (d000 to d249) makes text order match number order.
  for (int i = 0; i < 250; ++i) {
    auto r = client_->Patch(docs("/users/" + s.uid + "/devices/" + fmt::format("d{:03}", i)), h, R"({"fields":{}})",
                            "application/json");
    ASSERT_TRUE(r && r->status == 200);
  }
  // A document one level down is not a member of the collection.
  ASSERT_TRUE(client_->Patch(docs("/users/" + s.uid + "/devices/d000/more/x"), h, R"({"fields":{}})", "application/json"));
  std::vector<std::size_t> sizes;
  std::string page_token, last;
  // Three pages are expected; the limit of five ends the test even if the service keeps handing
  // out page tokens.
  for (int page = 0; page < 5; ++page) {
    std::string url = docs("/users/" + s.uid + "/devices?pageSize=100");
    if (!page_token.empty()) url += "&pageToken=" + httplib::detail::encode_query_param(page_token);
    auto r = client_->Get(url, h);
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
    Value v = parse(r->body);
    const Value* list = v.find("documents");
    ASSERT_TRUE(list && list->if_array());
    sizes.push_back(list->if_array()->size());
    for (const Value& d : *list->if_array()) {
      // last is kept across pages, so strictly rising names also rule out repeats where one page
      // ends and the next begins.
      EXPECT_GT(text(d, "name"), last);
      last = text(d, "name");
    }
    page_token = text(v, "nextPageToken");
    if (page_token.empty()) break;
  }
  // 250 documents make 100, 100 and 50. Counting the nested document would make the last page 51.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
  // An empty collection is an empty reply, not a 404.
  auto empty = client_->Get(docs("/users/" + s.uid + "/revoked?pageSize=100"), h);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->body, "{}");
}

TEST_F(ServiceTest, ScriptedFailuresAnswerTheirCountThenStopAndRequestsAreListed) {
  SignedIn s = sign_in();
  // Limited to GET and count 2, so two reads get 503 and the third reaches the document store.
  post_test("fail", R"({"method":"GET","path":"/v1/projects/","status":503,"body":"busy","count":2})");
  std::string doc = docs("/users/" + s.uid + "/devices/d");
  std::vector<int> seen;
  for (int i = 0; i < 3; ++i) {
    auto r = client_->Get(doc, bearer(s.id_token));
    ASSERT_TRUE(r);
    seen.push_back(r->status);
  }
  // The closing 404 is the store's real answer, as the document was never written.
  EXPECT_EQ(seen, (std::vector<int>{503, 503, 404}));
  auto listed = client_->Get("/_test/requests");
  ASSERT_TRUE(listed);
  Value v = parse(listed->body);
  ASSERT_TRUE(v.if_array());
  const auto& all = *v.if_array();
  ASSERT_GE(all.size(), 3u);
  // The last entry is the document read, not the request that fetched this list.
  EXPECT_EQ(text(all.back(), "method"), "GET");
  EXPECT_EQ(text(all.back(), "path"), doc);
  EXPECT_EQ(*all.back().find("status")->if_unsigned(), 404u);
  // Both views must give the same text, which also shows that fetching the list added no entry to
  // it.
  EXPECT_EQ(service_->requests_json(), listed->body);
}

// Uses TEST and not the fixture, whose SetUp would already have started a service over plain http.
TEST(ServiceTls, ServesHttpsThatOnlyATrustingClientAccepts) {
  relay::testing::TestCert cert;
  ServiceConfig cfg;
  cfg.tls_cert = cert.cert.string();
  cfg.tls_key = cert.key.string();
  auto s = Service::start(cfg);
  ASSERT_TRUE(s) << s.error().to_string();
  ASSERT_TRUE((*s)->url().starts_with("https://127.0.0.1:"));

  httplib::Client trusting((*s)->url());
  // The served certificate itself is given as the CA file, so verification can succeed without the
  // system's trust store.
  trusting.set_ca_cert_path(cfg.tls_cert.c_str());
  trusting.enable_server_certificate_verification(true);
  auto ok = trusting.Post("/v1/token?key=" + cfg.api_key, "grant_type=refresh_token&refresh_token=x",
                          "application/x-www-form-urlencoded");
  ASSERT_TRUE(ok) << httplib::to_string(ok.error());
  // The refresh token is unknown, so 400 is expected; getting a status at all shows that the TLS
  // handshake worked.
  EXPECT_EQ(ok->status, 400);

  httplib::Client stranger((*s)->url());
  stranger.enable_server_certificate_verification(true);
  auto refused = stranger.Get("/v1/token");
  // The handshake fails, so there is no reply and the Result is empty instead of carrying an HTTP
  // status.
  EXPECT_FALSE(refused);

  // A certificate without its key must stop the start, not fall back quietly to plain http.
  ServiceConfig half;
  half.tls_cert = cfg.tls_cert;
  EXPECT_FALSE(Service::start(half));
}

}  // namespace
}  // namespace sk::account_service
