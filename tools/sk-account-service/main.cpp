// sk-account-service: a loopback stand-in for the account's outside services (sign-in,
// identity, tokens, document store), for tests and trying the account out on one machine.
//
//   sk-account-service [--tls-cert FILE --tls-key FILE] [--project-id ID] [--api-key KEY]
//                      [--client-id ID] [--client-secret SECRET]
//
// Prints the base URL once it listens on 127.0.0.1 (a port the system picks).

#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "tools/sk-account-service/service.h"
#include "tools/stand_in.h"

namespace {

constexpr std::string_view kUsage =
    "usage: sk-account-service [--tls-cert FILE --tls-key FILE] [--project-id ID] [--api-key KEY] "
    "[--client-id ID] [--client-secret SECRET]\n";

}  // namespace

int main(int argc, char** argv) {
  sk::account_service::ServiceConfig cfg;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    std::string* slot = a == "--tls-cert"        ? &cfg.tls_cert
                        : a == "--tls-key"       ? &cfg.tls_key
                        : a == "--project-id"    ? &cfg.project_id
                        : a == "--api-key"       ? &cfg.api_key
                        : a == "--client-id"     ? &cfg.client_id
                        : a == "--client-secret" ? &cfg.client_secret
                                                 : nullptr;
    if (!slot) {
      std::cerr << "sk-account-service: unknown argument " << a << "\n" << kUsage;
      return 2;
    }
    if (i + 1 >= argc) {
      std::cerr << "sk-account-service: " << a << " needs a value\n" << kUsage;
      return 2;
    }
    *slot = argv[++i];
  }
  return sk::tools::serve_until_signalled("sk-account-service",
                                          [&] { return sk::account_service::Service::start(cfg); });
}
