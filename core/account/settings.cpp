/*
 * Gathers the account settings fixed at build time and picks the addresses the account code talks
 * to. The settings come from macros with fallbacks here, and go through one trimming step. The
 * addresses are the provider's own, unless the environment names a usable loopback base, and then
 * all five hang from that base. A base that does not qualify is logged and the provider's
 * addresses are used.
 */
#include "core/account/settings.h"

#include <cstdlib>

#include <curl/curl.h>

#include "core/account/http.h"
#include "core/base/log.h"
#include "core/base/text.h"

#ifndef SKERRIVALE_FIREBASE_PROJECT_ID
#define SKERRIVALE_FIREBASE_PROJECT_ID "skerrivale-desktop"
#endif
#ifndef SKERRIVALE_FIREBASE_API_KEY
#define SKERRIVALE_FIREBASE_API_KEY ""
#endif
#ifndef SKERRIVALE_GOOGLE_CLIENT_ID
#define SKERRIVALE_GOOGLE_CLIENT_ID ""
#endif
#ifndef SKERRIVALE_GOOGLE_CLIENT_SECRET
#define SKERRIVALE_GOOGLE_CLIENT_SECRET ""
#endif

namespace sk::account {

// A value of nothing but white space becomes empty, so missing_firebase_settings reports it like a
// blank one.
FirebaseSettings trimmed_settings(std::string_view project_id, std::string_view api_key,
                                  std::string_view client_id, std::string_view client_secret) {
  auto trim = [](std::string_view s) { return std::string(text::trim_white_space(s)); };
  return {trim(project_id), trim(api_key), trim(client_id), trim(client_secret)};
}

FirebaseSettings firebase_defaults() {
  return trimmed_settings(SKERRIVALE_FIREBASE_PROJECT_ID, SKERRIVALE_FIREBASE_API_KEY,
                          SKERRIVALE_GOOGLE_CLIENT_ID, SKERRIVALE_GOOGLE_CLIENT_SECRET);
}

// An empty client_secret is not reported.
std::vector<std::string> missing_firebase_settings(const FirebaseSettings& s) {
  std::vector<std::string> out;
  if (s.project_id.empty()) out.emplace_back("SKERRIVALE_FIREBASE_PROJECT_ID");
  if (s.api_key.empty()) out.emplace_back("SKERRIVALE_FIREBASE_API_KEY");
  if (s.client_id.empty()) out.emplace_back("SKERRIVALE_GOOGLE_CLIENT_ID");
  return out;
}

ServiceUrls provider_urls() {
  return {"https://identitytoolkit.googleapis.com/v1", "https://securetoken.googleapis.com/v1/token",
          "https://firestore.googleapis.com/v1", "https://accounts.google.com/o/oauth2/v2/auth",
          "https://oauth2.googleapis.com/token"};
}

std::optional<ServiceUrls> urls_from_backend(std::string_view base) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::string scheme, host, path;
  bool parsed = curl_url_set(u, CURLUPART_URL, std::string(base).c_str(), 0) == CURLUE_OK;
  auto part = [&](CURLUPart which) {
    // curl allocates the text, so it is copied and then released with curl_free, which accepts
    // null. A part that is absent reads as empty.
    char* out = nullptr;
    std::string s;
    if (curl_url_get(u, which, &out, 0) == CURLUE_OK && out) s = out;
    curl_free(out);
    return s;
  };
  if (parsed) {
    scheme = part(CURLUPART_SCHEME);
    host = part(CURLUPART_HOST);
    path = part(CURLUPART_PATH);
    // The addresses are made by adding paths to the base text, so a query or fragment would end up
    // in front of them.
    parsed = part(CURLUPART_QUERY).empty() && part(CURLUPART_FRAGMENT).empty() &&
             part(CURLUPART_USER).empty();
  }
  curl_url_cleanup(u);
  if (!parsed || (scheme != "http" && scheme != "https") || !is_loopback_host(host)) return std::nullopt;
  std::string root(base);
  while (!root.empty() && root.back() == '/') root.pop_back();
  return ServiceUrls{root + "/v1", root + "/v1/token", root + "/v1", root + "/o/oauth2/v2/auth",
                     root + "/token"};
}

ServiceUrls service_urls() {
  const char* env = std::getenv("SKERRIVALE_ACCOUNT_BACKEND");
  // Unset and empty mean the same, and neither logs a warning.
  if (!env || !*env) return provider_urls();
  if (auto urls = urls_from_backend(env)) {
    log::info("skerrivale_core::account", "using the account back end at {}", env);
    return *urls;
  }
  log::warn("skerrivale_core::account",
            "SKERRIVALE_ACCOUNT_BACKEND is not an http address on this computer; using the real services");
  return provider_urls();
}

}  // namespace sk::account
