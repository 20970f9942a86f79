/*
 * Checks the document store client over real HTTP against an account service on loopback, and its
 * URL, field and timestamp helpers against tables of values. A fixture test signs in first,
 * because the uid and the token from that sign-in go into the paths and requests that follow.
 * Requests are coroutines, and run() blocks the test thread until one has finished. To make the
 * service fail on purpose, a test posts a script to one of its /_test routes and then sends the
 * request that should meet it. Tests that need TLS or an endless listing start a server of their
 * own.
 */
#include "core/account/sync/firestore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/account/testing.h"
#include "core/kit/task.h"
#include "core/relay/test_cert.h"
#include "tools/sk-account-service/testing.h"

namespace sk::account {
namespace {

using json::Value;
using Kind = FirestoreError::Kind;

// Drives one request coroutine to its end and returns what it produced, so that tests can be
// written as plain sequential code.
template <typename T>
T run(asio::awaitable<T> work) {
  // A static inside a function template exists once per T, so each result type gets its own
  // one-thread runtime, started at its first use and kept until the process ends.
  static auto rt = kit::Runtime::start("sk-firestore-test", 1);
  // An optional, so T needs no default constructor; the wrapper coroutine below fills it.
  std::optional<T> out;
  (*rt)->block_on([](asio::awaitable<T> w, std::optional<T>& o) -> asio::awaitable<void> {
    // The lambda takes the work and the slot as parameters instead of capturing them. Parameters
    // are kept in the coroutine's frame, while captures would stay in the lambda object and be
    // lost if that went first.
    o.emplace(co_await std::move(w));
  }(std::move(work), out));
  // Relies on block_on returning only once the wrapper has stored a value.
  return std::move(*out);
}

// Builds a document holding one typed field, in the shape the readers expect: doc_with("k",
// {"integerValue":"7"}) gives {"fields":{"k":{"integerValue":"7"}}}.
Value doc_with(std::string_view field, Value typed) {
  return Value::Object{{"fields", Value::Object{{std::string(field), std::move(typed)}}}};
}

// GoogleTest makes a new fixture object for each test, so documents, sign-ins and failure scripts
// of one test do not reach the next.
class FirestoreTest : public ::testing::Test {
 protected:
  // A failed ASSERT inside start() only leaves start(), but GoogleTest then skips the test body,
  // so no test runs with a null service_.
  void SetUp() override { start({}); }

  // Keeps the configuration in cfg_ before starting, because sign_in() and the tests that script
  // failures by URL read it later. It returns void because the ASSERT macros need that.
  void start(const account_service::ServiceConfig& cfg, HttpClientOptions options = {}) {
    cfg_ = cfg;
    auto s = account_service::Service::start(cfg_);
    ASSERT_TRUE(s) << s.error().to_string();
    service_ = std::move(*s);
    // The "/v1" belongs to the base given here; the client appends
    // "/projects/<id>/databases/(default)/documents" and the relative path itself.
    store_ = firestore::new_document_store(account_http_client(std::move(options)), cfg_.project_id,
                                           service_->url() + "/v1");
  }

  // Sends one instruction to the service's test routes. It must come before the request it is
  // meant to affect, and it stops only this helper when the service does not answer 200.
  void post_test(const std::string& route, const std::string& body) {
    httplib::Client c(service_->url());
    // Concerns this control client alone; the store under test has its own client from
    // account_http_client, with its own options.
    if (service_->url().starts_with("https")) c.enable_server_certificate_verification(false);
    auto r = c.Post("/_test/" + route, body, "application/json");
    // The result is tested first because it holds no response when the connection failed, and the
    // status could not be read then.
    ASSERT_TRUE(r && r->status == 200) << route;
  }

  // Uses EXPECT because the function returns a value, and a failing ASSERT would expand to a bare
  // return that does not compile here.
  account_service::testing::SignedIn sign_in() {
    auto s = account_service::testing::sign_in(*service_, cfg_);
    EXPECT_FALSE(s.id_token.empty());
    return s;
  }

  // Without an id this names a collection, as in "users/u/devices"; with one it names a document,
  // as in "users/u/devices/abc". An empty id therefore cannot be tested through this helper. A
  // refused segment records a failure and yields "".
  std::string path(const std::string& uid, std::string_view coll, std::string_view id = "") {
    auto p = id.empty() ? firestore::document_path({"users", uid, coll}) : firestore::document_path({"users", uid, coll, id});
    EXPECT_TRUE(p);
    return p ? *p : "";
  }

  account_service::ServiceConfig cfg_;
  std::unique_ptr<account_service::Service> service_;
  DocumentStore store_;
};

// Follows one document through write, read, listing and deletion, then creates a second one by
// commit. The steps depend on each other, so their order matters.
TEST_F(FirestoreTest, PatchGetDeleteAndCommitAgainstTheService) {
  auto s = sign_in();
  std::string doc = "/" + path(s.uid, "devices", "abc") + "/";  // slashes around are trimmed
  Value fields;
  firestore::string_value(fields, "name", "Desk");
  firestore::integer_value(fields, "battery", -1);
  firestore::double_value(fields, "scale", 1.5);
  firestore::boolean_value(fields, "charging", true);
  auto put = run(firestore_patch(store_, doc, fields, s.id_token));
  ASSERT_TRUE(put) << put.error().display();

  auto got = run(firestore_get(store_, doc, s.id_token));
  // There are two layers: the outer result says whether the request worked, the inner optional
  // whether the document exists. Hence the double dereference below.
  ASSERT_TRUE(got && *got) << (got ? "missing" : got.error().display());
  const Value& d = **got;
  EXPECT_EQ(firestore::doc_name_field(d), "abc");
  EXPECT_EQ(firestore::string_field(d, "name"), "Desk");
  EXPECT_EQ(firestore::integer_field(d, "battery"), std::nullopt);  // "-1" is no count
  // The same stored "-1" that is no unsigned count is still a number, so this reader gives -1.0.
  EXPECT_EQ(firestore::number_field(d, "battery"), -1.0);
  EXPECT_EQ(firestore::number_field(d, "scale"), 1.5);
  EXPECT_EQ(firestore::boolean_field(d, "charging"), true);

  auto listed = run(firestore_list(store_, path(s.uid, "devices"), s.id_token));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);

  ASSERT_TRUE(run(firestore_delete(store_, doc, s.id_token)));
  // A missing document is a successful answer with an empty optional, not an error, so the outer
  // result must hold while the inner one is empty.
  auto gone = run(firestore_get(store_, doc, s.id_token));
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  EXPECT_TRUE(run(firestore_delete(store_, doc, s.id_token)));

  // Lies in another collection, so it does not exist yet although the id "abc" was used above. The
  // first commit then writes it and the second finds it there.
  std::string mark = path(s.uid, "revoked", "abc");
  auto first = run(firestore_commit(store_, mark, "revoked_at", s.id_token));
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_TRUE(*first);
  auto second = run(firestore_commit(store_, mark, "revoked_at", s.id_token));
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  auto stamped = run(firestore_get(store_, mark, s.id_token));
  ASSERT_TRUE(stamped && *stamped);
  // The stamp is a timestampValue, for which there is no field reader, so the test takes the text
  // out of the JSON and hands it to parse_timestamp.
  const Value* at = (**stamped).find("fields")->find("revoked_at")->find("timestampValue");
  ASSERT_TRUE(at && at->if_string());
  EXPECT_TRUE(firestore::parse_timestamp(*at->if_string()));
}

TEST_F(FirestoreTest, IdsFromOutsideStayInsideTheirOwnSegment) {
  // An account id with "?" and "#": unencoded, the path would end at either.
  post_test("person", R"({"uid":"a?b#c d","email":"x@example.com"})");
  // Signs in after the person was replaced, so the uid returned is the awkward one; the next check
  // makes sure of that before paths are built on it.
  auto s = sign_in();
  ASSERT_EQ(s.uid, "a?b#c d");
  std::string doc = path(s.uid, "devices", "id?x#y");
  // Within a segment "?" becomes %3F, "#" becomes %23 and a space %20, while the "/" between
  // segments stays as it is.
  EXPECT_EQ(doc, "users/a%3Fb%23c%20d/devices/id%3Fx%23y");
  ASSERT_TRUE(run(firestore_patch(store_, doc, Value::Object{}, s.id_token)));
  auto listed = run(firestore_list(store_, path(s.uid, "devices"), s.id_token));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  // The id comes back decoded, which shows that the service took the encoded text as one segment
  // and not as a query or fragment.
  EXPECT_EQ(firestore::doc_name_field((*listed)[0]), "id?x#y");

  // One row per refused kind of segment. With the last one, "users/u/devices/.." would be read as
  // "users/u" once the dots are resolved.
  for (auto segments : {std::initializer_list<std::string_view>{"users", "", "devices"},
                        std::initializer_list<std::string_view>{"users", ".", "devices"},
                        std::initializer_list<std::string_view>{"users", "u", "devices", ".."}}) {
    EXPECT_FALSE(firestore::document_path(segments));
  }
}

// At 100 documents a page, 230 documents take three requests: 100, 100 and 30.
TEST_F(FirestoreTest, ListingFollowsEveryPageAndAsksForAHundred) {
  auto s = sign_in();
  for (int i = 0; i < 230; ++i) {
    // The zero padding makes text order equal number order ("d002" before "d010"), which the
    // index-by-index comparison below relies on.
    ASSERT_TRUE(run(firestore_patch(store_, path(s.uid, "devices", fmt::format("d{:03}", i)), Value::Object{}, s.id_token)));
  }
  auto listed = run(firestore_list(store_, path(s.uid, "devices"), s.id_token));
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), 230u);
  for (int i = 0; i < 230; ++i) EXPECT_EQ(firestore::doc_name_field((*listed)[i]), fmt::format("d{:03}", i));
  // The page count is taken from the service's own request log, since the joined list does not
  // show how many requests were made.
  auto log = json::parse<Value>(service_->requests_json());
  ASSERT_TRUE(log && log->if_array());
  int pages = 0;
  for (const Value& r : *log->if_array()) {
    std::string target = account_service::testing::member_text(r, "path");
    // Drops the 230 patches, whose paths go on with "/d000" and so on after "devices". A listing
    // with another page size would be dropped too and leave the count below three.
    if (target.find("/devices?pageSize=100") == std::string::npos) continue;
    ++pages;
    // A bare "+" in a query is commonly read as a space, which would change the page token.
    EXPECT_EQ(target.find('+'), std::string::npos) << target;
    if (std::size_t at = target.find("pageToken="); at != std::string::npos) {
      // The 10 is the length of "pageToken=", so the search starts behind the parameter's own "=".
      EXPECT_EQ(target.find('=', at + 10), std::string::npos) << target;  // the token's "=" is encoded
    }
  }
  EXPECT_EQ(pages, 3);
}

// Uses 150 documents so that the listing has a second page, on which a 404 must be reported
// instead of ending the list early.
TEST_F(FirestoreTest, ListingA404OnlyMeansEmptyOnTheFirstPage) {
  auto s = sign_in();
  for (int i = 0; i < 150; ++i) {
    ASSERT_TRUE(run(firestore_patch(store_, path(s.uid, "devices", fmt::format("d{:03}", i)), Value::Object{}, s.id_token)));
  }
  std::string coll = path(s.uid, "devices");
  std::string url_path = "/v1/projects/" + cfg_.project_id + "/databases/(default)/documents/" + coll;
  // The script names the path without the query, and its count of 1 leaves the later listing
  // unaffected.
  post_test("fail", R"({"method":"GET","path":")" + url_path + R"(","status":404,"count":1})");
  auto first = run(firestore_list(store_, coll, s.id_token));
  ASSERT_TRUE(first);
  // Empty although 150 documents are stored, so the result comes from the 404 and not from the
  // collection.
  EXPECT_TRUE(first->empty());

  // The skip of 1 lets the first page through, and the 404 meets the request for the second.
  post_test("fail", R"({"method":"GET","path":")" + url_path +
                        R"(","status":404,"count":1,"skip":1,"body":"{\"error\":{\"message\":\"gone\"}}"})");
  auto later = run(firestore_list(store_, coll, s.id_token));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind, Kind::Http);
  EXPECT_EQ(later.error().display(), "Firestore refused the request (404 Not Found): gone");
}

// The server hands out the token "same" with every page. The first request gets it, the second
// sends it and gets it again, and the client must stop there; otherwise the listing would go on
// without end.
TEST(FirestoreListing, ARepeatedPageTokenEndsWithAnError) {
  testing::LocalServer srv;
  int served = 0;
  srv.server().Get(".*", [&](const httplib::Request&, httplib::Response& rs) {
    ++served;
    rs.set_content(R"({"documents":[{"name":"x/d"}],"nextPageToken":"same"})", "application/json");
  });
  DocumentStore store = firestore::new_document_store(account_http_client(), "p", srv.url("/v1"));
  auto r = run(firestore_list(store, "users/u/devices", "token"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Http);
  EXPECT_EQ(served, 2);
}

// Each row scripts one reply and states the kind and text it turns into. A 401 gets its prefix
// from display(), a 403 shows the service's message alone, and other statuses carry the status
// line. For 599 the body is empty, so the status line also stands in for the message.
TEST_F(FirestoreTest, RefusalsBecomeTheirErrorKinds) {
  auto s = sign_in();
  std::string doc = path(s.uid, "devices", "a");
  std::string url_path = "/v1/projects/" + cfg_.project_id + "/databases/(default)/documents/" + doc;
  struct Case {
    int status;
    const char* body;
    Kind kind;
    std::string display;
  } cases[] = {
      {401, R"({"error":{"message":"expired"}})", Kind::Unauthenticated, "the sign-in was not accepted: expired"},
      {403, R"({"error":{"message":"Missing or insufficient permissions."}})", Kind::Denied,
       "Missing or insufficient permissions."},
      {500, R"({"error":{"message":"busy"}})", Kind::Http, "Firestore refused the request (500 Internal Server Error): busy"},
      {599, "", Kind::Http, "Firestore refused the request (599 <unknown status code>): 599 <unknown status code>"},
  };
  for (const Case& c : cases) {
    // Built as a JSON value so that the quotes inside the body are escaped when it is written into
    // the script as a string.
    Value script = Value::Object{{"path", url_path}, {"status", static_cast<std::uint64_t>(c.status)}, {"body", c.body}};
    post_test("fail", json::to_string(script));
    auto r = run(firestore_get(store_, doc, s.id_token));
    ASSERT_FALSE(r) << c.status;
    EXPECT_EQ(r.error().kind, c.kind) << c.status;
    EXPECT_EQ(r.error().display(), c.display);
  }
  // The status says success but the body is cut-off JSON, so the failure comes from parsing the
  // reply.
  post_test("fail", json::to_string(Value(Value::Object{{"path", url_path}, {"status", std::uint64_t{200}}, {"body", "{"}})));
  auto unreadable = run(firestore_get(store_, doc, s.id_token));
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().display().starts_with("Firestore sent an unreadable reply: ")) << unreadable.error().display();

  // The service's own refusal of a token it never issued.
  auto forged = run(firestore_get(store_, doc, "eyJ.forged"));
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error().kind, Kind::Unauthenticated);
  // The line break would begin a second header, "X-Other". The request fails with the text for an
  // unreachable store, not with a refusal from it.
  auto broken = run(firestore_get(store_, doc, "line\r\nX-Other: 1"));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().display().starts_with("could not reach Firestore: "));
}

// The commit must tell "already there" from a real failure. A 400 means false only when the body's
// error status is FAILED_PRECONDITION, a 409 means false even with an empty body, and any other
// 400 is an error.
TEST_F(FirestoreTest, CommitReadsThePreconditionRefusals) {
  auto s = sign_in();
  // Commits go to one address for the whole database, so the script matches this one and not the
  // document's path.
  std::string commit = "/v1/projects/" + cfg_.project_id + "/databases/(default)/documents:commit";
  struct Case {
    int status;
    const char* body;
    // None means the call must fail with the text in error; otherwise it is the value the commit
    // must return.
    std::optional<bool> written;
    const char* error;
  } cases[] = {
      {400, R"({"error":{"message":"FAILED_PRECONDITION: exists","status":"FAILED_PRECONDITION"}})", false, ""},
      {409, "", false, ""},
      {400, R"({"error":{"message":"bad"}})", std::nullopt, "Firestore refused the request (400 Bad Request): bad"},
  };
  for (const Case& c : cases) {
    post_test("fail", json::to_string(Value(Value::Object{
                          {"path", commit}, {"status", static_cast<std::uint64_t>(c.status)}, {"body", c.body}})));
    // Document "z" is not created elsewhere in this test, so a false here comes from the scripted
    // reply.
    auto r = run(firestore_commit(store_, path(s.uid, "revoked", "z"), "revoked_at", s.id_token));
    if (c.written) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(*r, *c.written);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
}

// Runs outside the fixture because the service has to be started with a certificate. The two
// stores differ only in whether their client was given that certificate as its CA file.
TEST(FirestoreTls, TheServicesCertificateIsChecked) {
  relay::testing::TestCert cert;
  account_service::ServiceConfig cfg;
  cfg.tls_cert = cert.cert.string();
  cfg.tls_key = cert.key.string();
  auto s = account_service::Service::start(cfg);
  ASSERT_TRUE(s);
  std::string base = (*s)->url() + "/v1";
  DocumentStore trusting =
      firestore::new_document_store(account_http_client({.ca_file = cfg.tls_cert}), cfg.project_id, base);
  DocumentStore stranger = firestore::new_document_store(account_http_client(), cfg.project_id, base);
  auto ok = run(firestore_get(trusting, "users/u/devices/a", "eyJ.x"));
  ASSERT_FALSE(ok);
  // The token was not issued by the service, so being refused as unauthenticated proves that the
  // TLS handshake succeeded and the request arrived.
  EXPECT_EQ(ok.error().kind, Kind::Unauthenticated) << ok.error().display();  // the service answered
  auto refused = run(firestore_get(stranger, "users/u/devices/a", "eyJ.x"));
  ASSERT_FALSE(refused);
  // Here the connection itself fails, so the error has the text for an unreachable store.
  EXPECT_TRUE(refused.error().display().starts_with("could not reach Firestore: ")) << refused.error().display();
}

// Builds URLs only and sends nothing. Slashes around the collection are dropped, and in the token
// "+", "/" and "=" become %2B, %2F and %3D, so "a+b/c=" survives being read as a query value.
TEST(FirestoreUrls, PathsAreTrimmedAndPageTokensEncoded) {
  DocumentStore store = firestore::new_document_store(account_http_client(), "p", "https://fs.example/v1");
  const std::string root = "https://fs.example/v1/projects/p/databases/(default)/documents";
  EXPECT_EQ(firestore_list_url(store, "/users/a/devices/", std::nullopt), root + "/users/a/devices?pageSize=100");
  EXPECT_EQ(firestore_list_url(store, "users/a/devices", std::nullopt), root + "/users/a/devices?pageSize=100");
  EXPECT_EQ(firestore_list_url(store, "users/a/devices", "a+b/c="),
            root + "/users/a/devices?pageSize=100&pageToken=a%2Bb%2Fc%3D");
}

TEST(FirestoreValues, BuildersAndReaders) {
  // Starts as a null value; the first builder turns it into an object.
  Value f;
  firestore::integer_value(f, "n", -1);
  firestore::double_value(f, "inf", std::numeric_limits<double>::infinity());
  firestore::string_value(f, "s", "x");
  firestore::string_value(f, "s", "y");  // replaced
  // The keys come out sorted, not in the order they were added. Integers are written as text, as
  // Firestore does for 64-bit values, and infinity becomes null because JSON has no literal for
  // it.
  EXPECT_EQ(firestore::document_body(f),
            R"({"fields":{"inf":{"doubleValue":null},"n":{"integerValue":"-1"},"s":{"stringValue":"y"}}})");

  // The text must be a whole unsigned 64-bit number: a leading "+" or zeros are accepted, a
  // trailing space is not. 18446744073709551615 is the largest value that fits, and one more gives
  // none instead of wrapping. A JSON number is accepted too if it is whole and not negative.
  struct IntCase {
    Value typed;
    std::optional<std::uint64_t> want;
  } ints[] = {
      {Value::Object{{"integerValue", "-1"}}, std::nullopt},
      {Value::Object{{"integerValue", "+7"}}, 7},
      {Value::Object{{"integerValue", "007"}}, 7},
      {Value::Object{{"integerValue", "18446744073709551615"}}, 18446744073709551615ull},
      {Value::Object{{"integerValue", "18446744073709551616"}}, std::nullopt},
      {Value::Object{{"integerValue", ""}}, std::nullopt},
      {Value::Object{{"integerValue", "+"}}, std::nullopt},
      {Value::Object{{"integerValue", "1 "}}, std::nullopt},
      {Value::Object{{"integerValue", std::uint64_t{12}}}, 12},
      {Value::Object{{"integerValue", 12.5}}, std::nullopt},
      {Value::Object{{"integerValue", std::int64_t{-3}}}, std::nullopt},
      {Value::Object{{"stringValue", "5"}}, std::nullopt},
  };
  for (const IntCase& c : ints) EXPECT_EQ(firestore::integer_field(doc_with("k", c.typed), "k"), c.want) << json::to_string(c.typed);

  // A doubleValue counts only as a JSON number, so in the fifth row the text "1" is passed over
  // and integerValue gives 2.0. Text in integerValue may have a sign, fraction and exponent, but
  // "inf" is refused.
  struct NumCase {
    Value typed;
    std::optional<double> want;
  } nums[] = {
      {Value::Object{{"integerValue", "42"}}, 42.0},
      {Value::Object{{"integerValue", "-3.5e2"}}, -350.0},
      {Value::Object{{"doubleValue", 0.5}}, 0.5},
      {Value::Object{{"doubleValue", nullptr}}, std::nullopt},
      {Value::Object{{"doubleValue", "1"}, {"integerValue", "2"}}, 2.0},
      {Value::Object{{"integerValue", "inf"}}, std::nullopt},
      {Value::Object{{"integerValue", "x"}}, std::nullopt},
  };
  for (const NumCase& c : nums) EXPECT_EQ(firestore::number_field(doc_with("k", c.typed), "k"), c.want) << json::to_string(c.typed);

  EXPECT_EQ(firestore::string_field(Value::Object{{"fields", "no"}}, "k"), std::nullopt);
  // A number under stringValue is not converted to text.
  EXPECT_EQ(firestore::string_field(doc_with("k", Value::Object{{"stringValue", 3}}), "k"), std::nullopt);
  EXPECT_EQ(firestore::doc_name_field(Value::Object{{"name", "projects/p/databases/(default)/documents/users/u/devices/abc"}}),
            "abc");
  EXPECT_EQ(firestore::doc_name_field(Value::Object{{"name", "plain"}}), "plain");
  // Nothing follows the last "/", so the id is empty, the same result as for a name that is not
  // text.
  EXPECT_EQ(firestore::doc_name_field(Value::Object{{"name", "ends/"}}), "");
  EXPECT_EQ(firestore::doc_name_field(Value::Object{{"name", 3}}), "");
}

TEST(FirestoreValues, Timestamps) {
  // 19723 days after the start of 1970, times 86400000 milliseconds.
  const std::uint64_t jan2024 = 1704067200000;
  // The day is checked against 31 and not against the month, so February 30 lands 60 days after
  // January 1, on March 1. Second 60 is accepted and adds 60000 ms, while 61 is refused. Times
  // before 1970 give none because the result is unsigned, and a numeric offset is refused even
  // when it is zero.
  struct Case {
    const char* text;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-01-01T00:00:00Z", jan2024},
      {"2024-01-01T00:00:00.5Z", jan2024 + 500},
      {"2024-01-01T00:00:00.123456Z", jan2024 + 123},
      {"2024-01-01T00:00:60Z", jan2024 + 60000},
      {"+2024-01-01T00:00:00Z", jan2024},
      {"2024-02-30T00:00:00Z", 1709251200000},  // runs on into March
      {"2024-03-01T00:00:00Z", 1709251200000},
      {"2024-01-01T00:00:00+00:00", std::nullopt},
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-00-01T00:00:00Z", std::nullopt},
      {"2024-01-32T00:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01T00:60:00Z", std::nullopt},
      {"2024-01-01T00:00:61Z", std::nullopt},
      {"-2024-01-01T00:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00.x5Z", std::nullopt},
      {"2024-01-01Z", std::nullopt},
      {"99999999999999999999-01-01T00:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(firestore::parse_timestamp(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace sk::account
