/*
 * Checks how the account is set up: trimming settings and naming the missing ones, deriving
 * service URLs from one base, the first status after opening, and masking secrets in texts and
 * errors. The OpenAccount tests go through options(), which points the services at a loopback
 * base. The table test saves a session file, opens the account on that folder, then reads both the
 * copied status and the slot.
 */
#include "core/account/account.h"

#include <gtest/gtest.h>

#include "core/account/mask.h"
#include "core/base/log.h"
#include "core/config/files/test_dir.h"

namespace sk::account {
namespace {

using sk::testing::TempDir;

const FirebaseSettings kConfigured{"proj", "key", "client.apps.googleusercontent.com", "s3cret"};

// The result of urls_from_backend is dereferenced unchecked, so the base given here must be one it
// accepts.
AccountOptions options(FirebaseSettings settings = kConfigured) {
  AccountOptions o;
  o.settings = std::move(settings);
  o.urls = *urls_from_backend("http://127.0.0.1:9");
  return o;
}

TEST(FirebaseSettings, TrimmedAndTheEmptyOnesNamed) {
  const FirebaseSettings s = trimmed_settings(" p\t", "\xe2\x80\x83", "", " secret ");
  EXPECT_EQ(s.project_id, "p");
  EXPECT_EQ(s.api_key, "");  // an em space is white space
  EXPECT_EQ(s.client_secret, "secret");
  // The names come back in a fixed order: project, API key, client id.
  EXPECT_EQ(missing_firebase_settings(s),
            (std::vector<std::string>{"SKERRIVALE_FIREBASE_API_KEY", "SKERRIVALE_GOOGLE_CLIENT_ID"}));
  EXPECT_EQ(missing_firebase_settings({}), (std::vector<std::string>{"SKERRIVALE_FIREBASE_PROJECT_ID",
                                                                     "SKERRIVALE_FIREBASE_API_KEY",
                                                                     "SKERRIVALE_GOOGLE_CLIENT_ID"}));
  EXPECT_TRUE(missing_firebase_settings(kConfigured).empty());
  EXPECT_TRUE(missing_firebase_settings({"p", "k", "c", ""}).empty()) << "an empty secret is allowed";
}

TEST(ServiceUrls, OneLoopbackBaseGivesAllFive) {
  // The slash at the end of the base must not be doubled in the results, hence "/v1" and not
  // "//v1" below.
  auto urls = urls_from_backend("http://127.0.0.1:4100/");
  ASSERT_TRUE(urls);
  EXPECT_EQ(urls->identity, "http://127.0.0.1:4100/v1");
  EXPECT_EQ(urls->token, "http://127.0.0.1:4100/v1/token");
  EXPECT_EQ(urls->documents, "http://127.0.0.1:4100/v1");
  EXPECT_EQ(urls->google_auth, "http://127.0.0.1:4100/o/oauth2/v2/auth");
  EXPECT_EQ(urls->google_token, "http://127.0.0.1:4100/token");
  for (const char* refused : {"http://example.com:4100", "https://10.0.0.2", "http://localhost:4100",
                              "http://127.0.0.1.nip.io", "file:///tmp/x", "http://127.0.0.1:4100/?a=b",
                              "http://user@127.0.0.1:4100", "", "127.0.0.1:4100"}) {
    EXPECT_FALSE(urls_from_backend(refused)) << refused;
  }
  EXPECT_TRUE(urls_from_backend("https://[::1]:8443"));
  for (const std::string& u : {provider_urls().identity, provider_urls().token, provider_urls().documents,
                               provider_urls().google_auth, provider_urls().google_token}) {
    EXPECT_TRUE(u.starts_with("https://")) << u;
  }
}

TEST(OpenAccount, StateFromSettingsAndSession) {
  struct Case {
    const char* name;
    FirebaseSettings settings;
    std::optional<AccountSession> file;
    SignInState state;
    const char* who;
    std::vector<std::string> missing;
  };
  const Case cases[] = {
      {"no session", kConfigured, std::nullopt, SignInState::SignedOut, "", {}},
      {"email", kConfigured, AccountSession{"u", "a@b", "Ann", "", "r"}, SignInState::SignedIn, "a@b", {}},
      {"name only", kConfigured, AccountSession{"u", "", "Ann", "", "r"}, SignInState::SignedIn, "Ann", {}},
      {"neither", kConfigured, AccountSession{"u", "", "", "", "r"}, SignInState::SignedIn, "Signed in", {}},
      {"no API key", {"proj", "", "c", ""}, AccountSession{"u", "a@b", "", "", "r"}, SignInState::Unconfigured, "",
       {"SKERRIVALE_FIREBASE_API_KEY"}},
  };
  for (const Case& c : cases) {
    // A folder per case, so a session saved by one case cannot be loaded by the next.
    TempDir dir;
    if (c.file) {
      ASSERT_TRUE(save_account_session(*c.file, dir.path()).ok());
    }
    // Must exist before open_account runs, as the sign-in line is logged during that call.
    log::Capture logs;
    AccountHandle a = open_account(dir.path(), options(c.settings));
    const AccountStatus st = a->copy_status();
    EXPECT_EQ(st.state, c.state) << c.name;
    EXPECT_EQ(st.who, c.who) << c.name;
    EXPECT_EQ(st.missing, c.missing) << c.name;
    EXPECT_EQ(st.uid, c.state == SignInState::SignedIn ? "u" : "") << c.name;
    EXPECT_EQ(st.devices, 0u);
    EXPECT_FALSE(st.error);
    EXPECT_EQ(a->slot.session, c.file) << c.name << ": a session read is kept in every state";
    EXPECT_FALSE(a->slot.token);
    // The line is expected in the case without an API key too: it depends on the session being
    // loaded, not on the state.
    if (c.file) {
      EXPECT_TRUE(logs.contains("signed in to the account as " + session_label(*c.file))) << c.name;
    }
  }
}

TEST(OpenAccount, WithoutAFolderNothingIsReadAndTheStoreIsNamed) {
  AccountHandle a = open_account(std::nullopt, options());
  EXPECT_EQ(a->copy_status().state, SignInState::SignedOut);
  EXPECT_FALSE(a->config_dir);
  EXPECT_EQ(a->store.documents_name, "projects/proj/databases/(default)/documents");
  EXPECT_EQ(a->store.documents_url, "http://127.0.0.1:9/v1/projects/proj/databases/(default)/documents");
  // The store must share the account's client, not build a second one; this compares the handles,
  // so equal settings would not be enough.
  EXPECT_EQ(a->store.client, a->client);
}

TEST(SecretMask, HidesEverySecretInHandAndItsEncodedForm) {
  SecretMask mask{"tok/1", "", "abc"};
  // The slash in "tok/1" becomes %2F when URL-encoded, and that form must be hidden too. Two
  // adjacent matches give two marks.
  EXPECT_EQ(mask.apply("x tok/1 y tok%2F1 abcabc"), "x [hidden] y [hidden] [hidden][hidden]");
  EXPECT_EQ(mask.apply("nothing here"), "nothing here");
  SecretMask inner{"abcdef"};
  // The shorter secret is a prefix of the longer one and is added later. Replacing it first would
  // turn "abcdef" into "[hidden]def" and leave the tail readable.
  inner.add(SecretMask{"abc"});
  EXPECT_EQ(inner.apply("abcdef abc"), "[hidden] [hidden]") << "the longer secret goes whole";
  // The second secret sits in the cause, so masking only the outer message would not pass.
  const Error e("refused abc", Error("because tok/1"));
  EXPECT_EQ(mask.apply(e).to_string(), "refused [hidden]: because [hidden]");
}

}  // namespace
}  // namespace sk::account
