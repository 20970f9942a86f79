// Check-in, sync, sign-out and removal against the loopback service, over real HTTP.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <fstream>
#include <thread>

#include "core/account/sign_in/auth.h"
#include "core/account/sign_in/sign_in.h"
#include "core/account/sync/checkin.h"
#include "core/account/sync/firestore.h"
#include "core/account/sync/sign_out.h"
#include "core/account/sync/sync.h"
#include "core/account/testing.h"
#include "core/json/reader.h"
#include "tools/sk-account-service/service.h"
#include "tools/sk-account-service/testing.h"
#include "tools/sk-browse/browse.h"

namespace sk::account {
namespace {

using json::Value;
using testing::run;

std::string new_computer_id() {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  char hex[2 * sizeof pk + 1];
  sodium_bin2hex(hex, sizeof hex, pk, sizeof pk);
  return hex;
}

// A document as the store lists it: its full name and its fields.
Value doc_of(const std::string& id, Value fields) {
  Value::Object o;
  o["name"] = Value("projects/p/databases/(default)/documents/users/u/devices/" + id);
  o["fields"] = std::move(fields);
  return Value(std::move(o));
}

// A signed-in account on a fresh service, and the two computers' ids.
struct AccountSync : ::testing::Test {
  account_service::ServiceConfig cfg;
  std::unique_ptr<account_service::Service> service;
  ManualClock clock;
  std::filesystem::path dir;

  void SetUp() override {
    ASSERT_EQ(sodium_init() >= 0, true);
    auto s = account_service::Service::start(cfg);
    ASSERT_TRUE(s) << s.error().to_string();
    service = std::move(*s);
    dir = std::filesystem::temp_directory_path() / ("sk-sync-test-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  AccountHandle signed_in_account() {
    auto person = account_service::testing::sign_in(*service, cfg);
    EXPECT_FALSE(person.refresh_token.empty());
    AccountOptions o;
    o.settings = trimmed_settings(cfg.project_id, cfg.api_key, cfg.client_id, cfg.client_secret);
    o.urls = *urls_from_backend(service->url());
    o.clock = &clock;
    AccountHandle a = open_account(dir, o);
    AccountSession session{person.uid, cfg.person.email, cfg.person.name, "", person.refresh_token};
    EXPECT_TRUE(save_account_session(session, dir));
    a->slot.session = session;
    a->status.state = SignInState::SignedIn;
    a->status.uid = person.uid;
    return a;
  }

  SyncInput input_for(const std::string& id, std::string name = "Desk") {
    SyncInput in;
    in.device.id = id;
    in.device.name = std::move(name);
    in.device.os = Os::Linux;
    in.device.app_version = "0.1.13";
    in.device.seen_at = clock.system_ms();
    in.device.battery = 42;
    return in;
  }

  void fail(const std::string& method, const std::string& path, int status) {
    httplib::Client c(service->url());
    std::string body = R"({"method":")" + method + R"(","path":")" + path + R"(","status":)" +
                       std::to_string(status) + R"(,"count":0})";
    auto r = c.Post("/_test/fail", body, "application/json");
    ASSERT_TRUE(r && r->status == 200);
  }

  void post_test(const std::string& route, const std::string& body) {
    httplib::Client c(service->url());
    auto r = c.Post("/_test/" + route, body, "application/json");
    ASSERT_TRUE(r && r->status == 200);
  }

  // The targets of every request the service has answered so far.
  std::vector<std::string> served() {
    httplib::Client c(service->url());
    auto r = c.Get("/_test/requests");
    std::vector<std::string> out;
    if (!r || r->status != 200) return out;
    auto list = json::parse<Value>(r->body);
    if (!list || !list->if_array()) return out;
    for (const Value& v : *list->if_array()) {
      out.push_back(account_service::testing::member_text(v, "method") + " " +
                    account_service::testing::member_text(v, "path"));
    }
    return out;
  }

  std::string doc_path(const AccountHandle& a, const std::string& collection, const std::string& id) {
    return "/v1/" + a->store.documents_name + "/users/" + a->status.uid + "/" + collection + "/" + id;
  }

  std::optional<Value> get_doc(const AccountHandle& a, const std::string& collection, const std::string& id) {
    auto token = run(renew(a));
    auto path = firestore::document_path({"users", a->slot.session ? a->slot.session->uid : a->status.uid,
                                          collection, id});
    auto got = run(firestore_get(a->store, *path, token));
    EXPECT_TRUE(got);
    return got ? *got : std::nullopt;
  }

  static asio::awaitable<std::string> renew(AccountHandle a) {
    auto guard = co_await a->session.lock();
    auto t = co_await renew_account_session(*a, a->slot);
    co_return t ? *t : std::string();
  }
};

TEST_F(AccountSync, TwoComputersFindEachOtherAndShareTheNewerSettings) {
  const std::string me = new_computer_id(), other = new_computer_id();
  AccountHandle a = signed_in_account();
  AccountHandle b = signed_in_account();

  auto first = run(account_checkin(a, me, input_for(me)));
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->devices.empty());
  EXPECT_EQ(a->copy_status().devices, 1u);
  EXPECT_FALSE(a->copy_status().error);
  ASSERT_TRUE(a->slot.revoked);  // the first sync read the revoked collection

  SyncInput in = input_for(other, "Laptop");
  in.prefs.pointer_speed = 1.5;
  in.prefs.updated_at = clock.system_ms();
  auto second = run(account_checkin(b, other, in));
  ASSERT_TRUE(second);
  ASSERT_EQ(second->devices.size(), 1u);
  EXPECT_EQ(second->devices[0].id, me);
  EXPECT_EQ(second->devices[0].name, "Desk");
  EXPECT_EQ(second->devices[0].os, Os::Linux);
  EXPECT_EQ(second->devices[0].battery, 42);
  EXPECT_FALSE(second->prefs);  // pushed, not taken

  auto again = run(account_checkin(a, me, input_for(me)));
  ASSERT_TRUE(again);
  EXPECT_EQ(a->copy_status().devices, 2u);
  ASSERT_TRUE(again->prefs);
  EXPECT_EQ(again->prefs->pointer_speed, 1.5);
  auto entries = account_trust_entries(again->devices);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, other);
  EXPECT_EQ(entries[0].second.name, "Laptop");
  EXPECT_TRUE(entries[0].second.via_account);
  EXPECT_EQ(collect_account_versions(again->devices).at(other), "0.1.13");
}

// While one request of a group waits unanswered, the others of its group are answered.
TEST_F(AccountSync, TheReadsAndTheWritesOfASyncGoOutSideBySide) {
  struct Case {
    std::string held_method, held;       // under users/<uid>/
    std::vector<std::string> meanwhile;  // method and start of the target, under users/<uid>/
  };
  const std::vector<Case> cases = {
      {"GET", "devices", {"GET state", "GET revoked"}},
      {"PATCH", "devices/", {"PATCH state/layout", "PATCH state/prefs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held_method + " " + c.held);
    const std::string me = new_computer_id();
    AccountHandle a = signed_in_account();
    const std::string root = "/v1/" + a->store.documents_name + "/users/" + a->status.uid + "/";
    SyncInput in = input_for(me);
    in.layout.updated_at = clock.system_ms();
    in.prefs.updated_at = clock.system_ms();
    in.prefs.nudge = false;
    post_test("hold", R"({"method":")" + c.held_method + R"(","path":")" + root + c.held + R"("})");

    std::optional<SyncResult> result;
    std::thread sync([&] { result = run(account_checkin(a, me, in)); });
    auto answered = [&](const std::string& want) {
      const std::size_t space = want.find(' ');
      const std::string prefix = want.substr(0, space + 1) + root + want.substr(space + 1);
      for (const std::string& s : served()) {
        if (s.starts_with(prefix)) return true;
      }
      return false;
    };
    for (const std::string& want : c.meanwhile) {
      while (!answered(want)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    post_test("release", "{}");
    sync.join();
    EXPECT_TRUE(result);
    EXPECT_FALSE(a->copy_status().error);
  }
}

TEST_F(AccountSync, ARemovedComputerSignsItselfOutAtItsNextCheckIn) {
  const std::string me = new_computer_id(), other = new_computer_id();
  AccountHandle a = signed_in_account();
  AccountHandle b = signed_in_account();
  ASSERT_TRUE(run(account_checkin(a, me, input_for(me))));
  ASSERT_TRUE(run(account_checkin(b, other, input_for(other))));

  Status removed = run(remove_from_account(other, a));
  ASSERT_TRUE(removed) << removed.error().to_string();
  EXPECT_TRUE(a->slot.revoked->ids.contains(other));
  auto listed = run(account_checkin(a, me, input_for(me)));
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->devices.empty());
  EXPECT_EQ(listed->revoked, std::vector<std::string>{other});

  // b's revoked listing is not due: its document is gone, so it asks for its own mark.
  EXPECT_FALSE(run(account_checkin(b, other, input_for(other))));
  auto st = b->copy_status();
  EXPECT_EQ(st.state, SignInState::SignedOut);
  EXPECT_EQ(st.error, std::string(kTakenOffText));
  EXPECT_EQ(st.devices, 0u);
  EXPECT_FALSE(b->slot.session);
  EXPECT_FALSE(std::filesystem::exists(dir / kSessionFile));
}

TEST_F(AccountSync, ARemovalWhoseMarkCannotBeWrittenKeepsTheComputerListed) {
  const std::string me = new_computer_id(), other = new_computer_id();
  AccountHandle a = signed_in_account();
  AccountHandle b = signed_in_account();
  ASSERT_TRUE(run(account_checkin(a, me, input_for(me))));
  ASSERT_TRUE(run(account_checkin(b, other, input_for(other))));
  fail("POST", "/v1/" + a->store.documents_name + ":commit", 500);

  Status removed = run(remove_from_account(other, a));
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(), "could not take that computer off your account");
  ASSERT_TRUE(removed.error().cause());
  EXPECT_TRUE(get_doc(a, "devices", other));  // not deleted
  EXPECT_FALSE(a->slot.revoked->ids.contains(other));
}

TEST_F(AccountSync, SignOutDeletesTheDocumentOrLeavesTheNotice) {
  struct Case {
    bool delete_fails;
    std::optional<std::string> error;
  };
  for (const Case& c : {Case{false, std::nullopt}, Case{true, std::string(kStillListedNotice)}}) {
    SCOPED_TRACE(c.delete_fails);
    const std::string me = new_computer_id();
    AccountHandle a = signed_in_account();
    AccountHandle look = signed_in_account();
    ASSERT_TRUE(run(account_checkin(a, me, input_for(me))));
    if (c.delete_fails) fail("DELETE", doc_path(a, "devices", me), 503);
    run([](AccountHandle a, std::string me) -> asio::awaitable<bool> {
      co_await sign_out_account(me, a);
      co_return true;
    }(a, me));
    auto st = a->copy_status();
    EXPECT_EQ(st.state, SignInState::SignedOut);
    EXPECT_EQ(st.error, c.error);
    EXPECT_TRUE(st.who.empty() && st.uid.empty());
    EXPECT_FALSE(a->slot.session);
    EXPECT_FALSE(std::filesystem::exists(dir / kSessionFile));
    httplib::Client h(service->url());
    ASSERT_TRUE(h.Post("/_test/fail", R"({"clear":true})", "application/json"));
    EXPECT_EQ(get_doc(look, "devices", me).has_value(), c.delete_fails);
  }
}

// The sign-out's renewal, with a service that rotates refresh tokens, writes nothing back;
// and a sign-in that finishes while the device document is being deleted stays signed in,
// its file and its status untouched by the sign-out's end.
TEST_F(AccountSync, ASignOutWritesNothingBackAndLeavesALaterSignInAlone) {
  const std::string me = new_computer_id();
  AccountHandle a = signed_in_account();
  httplib::Client h(service->url());
  auto file_text = [&] {
    std::ifstream in(dir / kSessionFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = file_text();
  ASSERT_TRUE(h.Post("/_test/rotate", R"({"on":true})", "application/json"));
  ASSERT_TRUE(h.Post("/_test/hold", R"({"method":"DELETE","path":")" + doc_path(a, "devices", me) + R"("})",
                     "application/json"));

  std::optional<bool> signed_out;
  std::thread out([&] { signed_out = run(sign_out_account(me, a)); });
  auto held = [&] {
    auto r = h.Get("/_test/held");
    return r && r->body == R"({"waiting":1})";
  };
  bool got = false;
  for (int i = 0; i < 5000 && !(got = held()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (!got) {
    (void)h.Post("/_test/release", "{}", "application/json");
    out.join();
    FAIL() << "the sign-out never asked to delete the device document";
  }
  EXPECT_EQ(file_text(), before) << "the sign-out's renewal wrote the session back";

  ASSERT_TRUE(h.Post("/_test/person", R"({"uid":"later-person","email":"later@example.com"})", "application/json"));
  std::thread browser;
  SignInHooks hooks;
  hooks.open_page = [&](const std::string& url) { browser = std::thread([url] { (void)browse::browse(url); }); };
  run(firebase_sign_in(a, std::move(hooks)));
  if (browser.joinable()) browser.join();
  ASSERT_EQ(a->copy_status().state, SignInState::SignedIn) << a->copy_status().error.value_or("");

  ASSERT_TRUE(h.Post("/_test/release", "{}", "application/json"));
  out.join();
  EXPECT_EQ(signed_out, false);
  const AccountStatus st = a->copy_status();
  EXPECT_EQ(st.state, SignInState::SignedIn);
  EXPECT_EQ(st.uid, "later-person");
  EXPECT_EQ(st.who, "later@example.com");
  EXPECT_FALSE(st.error);
  ASSERT_TRUE(a->slot.session);
  EXPECT_EQ(a->slot.session->uid, "later-person");
  EXPECT_EQ(load_account_session(dir), a->slot.session);
}

TEST_F(AccountSync, ARefusedRenewalSignsOutWithTheExpiredText) {
  const std::string me = new_computer_id();
  AccountHandle a = signed_in_account();
  httplib::Client h(service->url());
  ASSERT_TRUE(h.Post("/_test/revoke", R"({"uid":")" + a->status.uid + R"("})", "application/json"));
  EXPECT_FALSE(run(account_checkin(a, me, input_for(me))));
  auto st = a->copy_status();
  EXPECT_EQ(st.state, SignInState::SignedOut);
  EXPECT_EQ(st.error, std::string(kSessionExpired));
}

TEST(DeviceDocument, FieldsReadAsTheAccountGivesThem) {
  struct Case {
    const char* battery;  // integerValue text, or null for none
    const char* os;
    std::optional<std::uint8_t> want_battery;
    Os want_os;
  };
  for (const Case& c : {Case{"42", "Linux", 42, Os::Linux}, Case{"-1", "macOS", std::nullopt, Os::MacOs},
                        Case{"150", "Unknown", std::nullopt, Os::Unknown}, Case{nullptr, "BeOS", std::nullopt, Os::Unknown},
                        Case{"0", "Windows", 0, Os::Windows}}) {
    SCOPED_TRACE(c.os);
    AccountDevice d;
    d.id = "x";
    d.os = Os::Linux;
    Value f = device_fields(d);
    firestore::string_value(f, "os", c.os);
    if (c.battery) (*f.if_object())["battery"] = *json::parse<Value>(std::string(R"({"integerValue":")") + c.battery + "\"}");
    else f.if_object()->erase("battery");
    auto read = read_device(doc_of(new_computer_id(), std::move(f)));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->battery, c.want_battery);
    EXPECT_EQ(read->os, c.want_os);
  }
  EXPECT_FALSE(read_device(doc_of("not-a-key", Value(Value::Object{}))));
}

TEST(DeviceDocument, StaleWhenATextDiffersOrSeenIsOverTwoMinutesOld) {
  AccountDevice d;
  d.id = "x";
  d.name = "Desk";
  d.os = Os::Linux;
  d.app_version = "0.1.13";
  d.seen_at = 1'000'000;
  struct Case {
    std::uint64_t stored_seen;
    const char* stored_name;
    bool stale;
  };
  for (const Case& c : {Case{1'000'000 - 60'000, "Desk", false}, Case{1'000'000 - 121'000, "Desk", true},
                        Case{2'000'000, "Desk", false}, Case{1'000'000, "Other", true}}) {
    SCOPED_TRACE(c.stored_seen);
    AccountDevice stored = d;
    stored.seen_at = c.stored_seen;
    stored.name = c.stored_name;
    stored.battery = 7;  // never makes it stale by itself
    Value doc = doc_of("x", device_fields(stored));
    EXPECT_EQ(device_is_stale(&doc, d), c.stale);
  }
  EXPECT_TRUE(device_is_stale(nullptr, d));
}

}  // namespace
}  // namespace sk::account
