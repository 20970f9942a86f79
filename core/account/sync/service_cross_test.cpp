// The account's own client against the loopback service, the whole way a person goes: the
// browser sign-in, the identity service, a renewal and the document store.

#include <gtest/gtest.h>

#include <thread>

#include "core/account/sign_in/auth.h"
#include "core/account/sync/firestore.h"
#include "core/account/sign_in/oauth.h"
#include "core/kit/task.h"
#include "tools/sk-account-service/service.h"
#include "tools/sk-browse/browse.h"

namespace sk::account {
namespace {

// Each stage uses what the one before produced: the browser sign-in gives an identity, the
// identity a session, the session a renewed token, and the token opens the store. The ASSERT after
// each stage keeps the next from reading an empty result.
TEST(AccountAgainstService, SignInRenewAndWriteADocument) {
  account_service::ServiceConfig cfg;
  cfg.person.uid = "cross uid?";  // reaches the store only as one encoded segment
  auto service = account_service::Service::start(cfg);
  ASSERT_TRUE(service) << service.error().to_string();
  // Sign-in, token and store addresses all derive from the service's one base URL, so the whole
  // run stays on loopback.
  auto urls = urls_from_backend((*service)->url());
  ASSERT_TRUE(urls);
  AccountOptions options;
  options.settings = trimmed_settings(cfg.project_id, cfg.api_key, cfg.client_id, cfg.client_secret);
  options.urls = *urls;
  AccountHandle account = open_account(std::nullopt, options);

  auto rt = kit::Runtime::start("sk-cross-test", 1);
  ASSERT_TRUE(rt);
  std::thread browser;
  // Starts as an error, so a sign-in that never calls open_page fails the check below with this
  // text.
  Result<browse::Page> page = Error("the page was never opened");
  std::optional<Result<GoogleIdentity>> identity;
  GoogleSignIn sign_in{account->client, account->settings, urls->google_auth, urls->google_token};
  sign_in.open_page = [&](const std::string& url) {
    // Browsing gets its own thread because the sign-in has to be free to answer the browser's
    // return to loopback. The url is copied since the thread may outlive the call; page is shared
    // by reference and read only after the join.
    browser = std::thread([&page, url] { page = browse::browse(url); });
  };
  (*rt)->block_on([](GoogleSignIn s, std::optional<Result<GoogleIdentity>>& out) -> asio::awaitable<void> {
    out.emplace(co_await google_loopback_sign_in(std::move(s)));
  }(std::move(sign_in), identity));
  // Not joinable when no page was opened. Otherwise the join must come before page is read, and
  // destroying an unjoined thread would end the process.
  if (browser.joinable()) browser.join();
  ASSERT_TRUE(page) << page.error().to_string();
  EXPECT_EQ(page->title, "Signed in");
  ASSERT_TRUE(identity && *identity) << (identity ? identity->error().to_string() : "no outcome");

  std::optional<Result<SignedIn>> signed_in;
  (*rt)->block_on([](AccountHandle a, GoogleIdentity id, std::optional<Result<SignedIn>>& out) -> asio::awaitable<void> {
    out.emplace(co_await auth::sign_in_with_idp(*a, std::move(id)));
  }(account, **identity, signed_in));
  ASSERT_TRUE(signed_in && *signed_in) << (signed_in ? signed_in->error().to_string() : "");
  // The session carries the uid in its raw form; encoding happens only when a path is built.
  EXPECT_EQ((*signed_in)->session.uid, "cross uid?");
  EXPECT_EQ((*signed_in)->session.email, cfg.person.email);

  SessionSlot slot{(*signed_in)->session, std::nullopt};  // no cached token: a renewal goes out
  std::optional<Result<std::string>> token;
  (*rt)->block_on([](AccountHandle a, SessionSlot& s, std::optional<Result<std::string>>& out) -> asio::awaitable<void> {
    out.emplace(co_await renew_account_session(*a, s));
  }(account, slot, token));
  ASSERT_TRUE(token && *token) << (token ? token->error().to_string() : "");

  // Gives "users/cross%20uid%3F/devices/mine".
  auto path = firestore::document_path({"users", "cross uid?", "devices", "mine"});
  ASSERT_TRUE(path);
  json::Value fields;
  firestore::string_value(fields, "name", "Desk");
  std::optional<FirestoreStatus> put;
  std::optional<FirestoreResult<std::optional<json::Value>>> got;
  (*rt)->block_on([](DocumentStore st, std::string p, json::Value f, std::string t, std::optional<FirestoreStatus>& w,
                     std::optional<FirestoreResult<std::optional<json::Value>>>& r) -> asio::awaitable<void> {
    // Both requests share one coroutine, so the read starts after the write has finished. The path
    // and token are passed on by copy because the read needs them again.
    w.emplace(co_await firestore_patch(st, p, std::move(f), t));
    r.emplace(co_await firestore_get(st, p, t));
  }(account->store, *path, fields, **token, put, got));
  ASSERT_TRUE(put && *put) << (put ? put->error().display() : "");
  // Three layers are checked in turn: the coroutine stored an outcome, the request succeeded, and
  // the document exists.
  ASSERT_TRUE(got && *got && **got);
  EXPECT_EQ(firestore::string_field(***got, "name"), "Desk");
}

}  // namespace
}  // namespace sk::account
