/*
 * Builds the shared account object and works out its first status from the settings and the
 * session file. The HTTP client is set before the document store, which keeps a handle to the same
 * client. The new object is filled without taking its locks, since nobody else holds it until it
 * is returned.
 */
#include "core/account/account.h"

#include "core/base/log.h"

namespace sk::account {

namespace firestore {
DocumentStore new_document_store(HttpClientHandle client, std::string_view project_id,
                                 std::string_view documents_base) {
  const std::string name = fmt::format("projects/{}/databases/(default)/documents", project_id);
  return {fmt::format("{}/{}", documents_base, name), name, std::move(client)};
}
}  // namespace firestore

std::string session_label(const AccountSession& s) {
  if (!s.email.empty()) return s.email;
  if (!s.name.empty()) return s.name;
  return "Signed in";
}

AccountHandle open_account(const std::optional<std::filesystem::path>& config_dir) {
  return open_account(config_dir, AccountOptions{});
}

AccountHandle open_account(const std::optional<std::filesystem::path>& config_dir, AccountOptions options) {
  auto a = std::make_shared<AccountState>();
  a->settings = std::move(options.settings);
  a->urls = std::move(options.urls);
  a->client = options.client ? std::move(options.client) : account_http_client();
  a->store = firestore::new_document_store(a->client, a->settings.project_id, a->urls.documents);
  a->config_dir = config_dir;
  a->clock = options.clock;

  std::optional<AccountSession> session;
  if (config_dir) session = load_account_session(*config_dir);

  AccountStatus& st = a->status;
  st.missing = missing_firebase_settings(a->settings);
  // Missing settings win over a session: the state is Unconfigured and who and uid stay unset, yet
  // the session is still logged and kept in the slot.
  if (!st.missing.empty()) {
    st.state = SignInState::Unconfigured;
  } else if (!session) {
    st.state = SignInState::SignedOut;
  } else {
    st.state = SignInState::SignedIn;
    st.who = session_label(*session);
    st.uid = session->uid;
  }
  if (session) {
    log::info("skerrivale_core::account", "signed in to the account as {}", session_label(*session));
  }
  // Moved last, because the status and the log line above still read the session.
  a->slot.session = std::move(session);
  return a;
}

}  // namespace sk::account
