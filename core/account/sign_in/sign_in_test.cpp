#include "core/account/sign_in/sign_in.h"

#include "core/account/sign_in/oauth.h"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "core/account/testing.h"
#include "core/base/log.h"
#include "core/config/files/test_dir.h"

namespace sk::account {
namespace {

using testing::LocalServer;
using testing::run;
using sk::testing::TempDir;

// Follows the authorisation URL to the listener as a browser would, with the code Google gave.
void follow(const std::string& url, const std::string& tail) {
  const QueryPairs q = parse_redirect_query(url);
  const std::string redirect = *find_pair(q, "redirect_uri");
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address_v4("127.0.0.1"),
             static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)))});
  const std::string line = "GET /?state=" + *find_pair(q, "state") + tail + " HTTP/1.1\r\n\r\n";
  asio::error_code ec;
  asio::write(s, asio::buffer(line), ec);
  std::string reply;
  asio::read(s, asio::dynamic_buffer(reply), ec);
}

struct Services {
  LocalServer srv;
  std::string idp_reply =
      R"({"localId":"uid-7","refreshToken":"rt-7-secret","idToken":"it-7-secret","email":"","displayName":"","expiresIn":"3600"})";
  int idp_status = 200;
  Services() {
    srv.server().Post("/token", [](const httplib::Request&, httplib::Response& rs) {
      rs.set_content(R"({"id_token":"google-id-secret"})", "application/json");
    });
    srv.server().Post("/v1/accounts:signInWithIdp", [this](const httplib::Request&, httplib::Response& rs) {
      rs.status = idp_status;
      rs.set_content(idp_reply, "application/json");
    });
  }
};

struct SignInRun {
  int check_ins = 0;
  int views = 0;
  std::vector<std::thread> browsers;
  std::vector<std::string> opened;

  void sign_in(const AccountHandle& account, std::string tail = "&code=the-code-secret") {
    SignInHooks hooks;
    hooks.open_page = [this, tail](const std::string& url) {
      opened.push_back(url);
      browsers.emplace_back([url, tail] { follow(url, tail); });
    };
    hooks.check_in_now = [this] { ++check_ins; };
    hooks.view_changed = [this] { ++views; };
    run(firebase_sign_in(account, std::move(hooks)));
    for (auto& b : browsers) b.join();
    browsers.clear();
  }
};

AccountHandle open_with(Services& s, std::optional<std::filesystem::path> dir,
                        FirebaseSettings settings = {"proj", "key", "cid", "csecret"}) {
  AccountOptions o;
  o.settings = std::move(settings);
  o.urls = *urls_from_backend(s.srv.url());
  return open_account(dir, std::move(o));
}

void expect_status(const AccountState& a, SignInState state, std::string_view who, std::string_view uid,
                   std::uint64_t devices) {
  const AccountStatus st = a.copy_status();
  EXPECT_EQ(st.state, state);
  EXPECT_EQ(st.who, who);
  EXPECT_EQ(st.uid, uid);
  EXPECT_EQ(st.devices, devices);
}

TEST(SignInTask, ASignInIsKeptInTheFileTheSlotAndTheStatus) {
  Services s;
  TempDir dir;
  AccountHandle a = open_with(s, dir.path());
  a->status.devices = 3;
  SignInRun r;
  log::Capture logs;
  r.sign_in(a);
  expect_status(*a, SignInState::SignedIn, "Signed in", "uid-7", 3);
  EXPECT_FALSE(a->copy_status().error);
  ASSERT_TRUE(a->slot.session && a->slot.token);
  EXPECT_EQ(a->slot.token->id_token, "it-7-secret");
  EXPECT_EQ(load_account_session(dir.path()), a->slot.session);
  EXPECT_EQ(r.check_ins, 1);
  EXPECT_EQ(r.views, 1);
  EXPECT_TRUE(logs.contains("signed in to the account as Signed in")) << logs.text();
  EXPECT_EQ(logs.text().find("secret"), std::string::npos) << logs.text();
}

TEST(SignInTask, AFailureSignsOutWithTheErrorAndKeepsTheEarlierSession) {
  Services s;
  TempDir dir;
  const AccountSession earlier{"uid-1", "a@b", "", "", "rt-1"};
  ASSERT_TRUE(save_account_session(earlier, dir.path()).ok());
  AccountHandle a = open_with(s, dir.path());
  s.idp_status = 400;
  s.idp_reply = R"({"error":{"message":"QUOTA_EXCEEDED for google-id-secret"}})";
  SignInRun r;
  log::Capture logs;
  r.sign_in(a);
  expect_status(*a, SignInState::SignedOut, "", "", 0);
  EXPECT_EQ(a->copy_status().error, "Firebase would not accept the Google sign-in: QUOTA_EXCEEDED for [hidden]");
  EXPECT_EQ(a->slot.session, earlier);
  EXPECT_EQ(load_account_session(dir.path()), earlier);
  EXPECT_EQ(r.check_ins, 0);
  EXPECT_EQ(r.views, 1);
  EXPECT_TRUE(logs.contains("sign-in failed: Firebase would not accept the Google sign-in: ")) << logs.text();
  EXPECT_EQ(logs.text().find("secret"), std::string::npos) << logs.text();

  // A declined sign-in reads as such.
  r.sign_in(a, "&error=access_denied");
  EXPECT_EQ(a->copy_status().error, "sign-in was declined");
}

TEST(SignInTask, AnUnconfiguredBuildFailsAtOnceAndShowsNoError) {
  Services s;
  AccountHandle a = open_with(s, std::nullopt, {"proj", "", "", ""});
  SignInRun r;
  log::Capture logs;
  run(firebase_sign_in(a, {.open_page = [&](const std::string& u) { r.opened.push_back(u); },
                           .view_changed = [&] { ++r.views; }}));
  EXPECT_EQ(a->copy_status().state, SignInState::Unconfigured);
  EXPECT_FALSE(a->copy_status().error);
  EXPECT_TRUE(r.opened.empty());
  EXPECT_EQ(r.views, 1);
  EXPECT_TRUE(logs.contains(
      "sign-in failed: this build has no Firebase project in it (set SKERRIVALE_FIREBASE_API_KEY, SKERRIVALE_GOOGLE_CLIENT_ID)"))
      << logs.text();
}

TEST(SignInTask, WithoutAFolderTheSignInHoldsForThisRunOnly) {
  Services s;
  AccountHandle a = open_with(s, std::nullopt);
  SignInRun r;
  log::Capture logs;
  r.sign_in(a);
  EXPECT_EQ(a->copy_status().state, SignInState::SignedIn);
  EXPECT_FALSE(logs.contains("could not remember the sign-in")) << logs.text();
}

}  // namespace
}  // namespace sk::account
