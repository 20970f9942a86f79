#pragma once
// The account back end: the four build settings of the Firebase project and the Google
// client, and the addresses of the five services behind them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sk::account {

struct FirebaseSettings {
  std::string project_id;
  std::string api_key;
  std::string client_id;
  std::string client_secret;
};

// The values this program was built with, each trimmed of Unicode white space.
FirebaseSettings firebase_defaults();
// The same rule for any four values (tests, other builds).
FirebaseSettings trimmed_settings(std::string_view project_id, std::string_view api_key,
                                  std::string_view client_id, std::string_view client_secret);

// Names of the empty build settings, in the order project id, API key, client id.
std::vector<std::string> missing_firebase_settings(const FirebaseSettings& settings);

// Where the five services live.
struct ServiceUrls {
  std::string identity;      // ends in "/v1"
  std::string token;         // its path ends in "/v1/token"
  std::string documents;     // ends in "/v1"
  std::string google_auth;   // path "/o/oauth2/v2/auth"
  std::string google_token;  // path "/token"
};

// The identity service's provider id for Google.
inline constexpr std::string_view kGoogleProviderId = "google.com";

// The real provider's addresses.
ServiceUrls provider_urls();
// All five hung from one base ("http://127.0.0.1:5000"); none unless the base is an
// http or https URL whose host is a loopback address.
std::optional<ServiceUrls> urls_from_backend(std::string_view base);
// provider_urls(), or the loopback back end SKERRIVALE_ACCOUNT_BACKEND names.
ServiceUrls service_urls();

}  // namespace sk::account
