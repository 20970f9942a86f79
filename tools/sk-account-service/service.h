#pragma once
// A stand-in for the account's five outside services, on one loopback port:
//
//   GET  /o/oauth2/v2/auth?...            the authorisation page: a 302 back to the redirect URI
//   POST /token                           the OAuth token endpoint (code, verifier, client id, secret)
//   POST /v1/accounts:signInWithIdp?key=  the identity service
//   POST /v1/token?key=                   the token service (refresh tokens, revocable)
//   /v1/projects/<p>/databases/(default)/documents/...   the document store, in memory
//
// and the routes a test drives it by, under /_test/:
//
//   POST /_test/person   {"uid","email","name","picture"}: who signs in from now on
//   POST /_test/fail     {"method","path","status","body","count","skip"}: after letting `skip`
//                        through, answer the next `count` requests whose path starts with
//                        `path` (and method, when given) so (count 0: until cleared);
//                        {"path":"/o/oauth2/v2/auth","error":E} sends the browser back with
//                        error=E instead of a code; {"clear":true} clears every script
//   POST /_test/revoke   {"uid"} or {"refresh_token"}: refresh tokens refused from now on
//   POST /_test/expire   every ID token issued so far stops being accepted
//   POST /_test/rotate   {"on"}: each renewal hands out a new refresh token, the old one refused
//   POST /_test/hold     {"method","path"}: the next request whose path starts with `path` (and
//                        method, when given) waits unanswered until /_test/release
//   POST /_test/release  lets held requests go on
//   GET  /_test/held     {"waiting"}: how many requests are held now
//   GET  /_test/requests [{"method","path","status"}] of every request served, in order
//   GET  /_test/secrets  every secret handed out (codes, tokens), for leak checks
//
// Only loopback redirect URIs are taken, so an issued code never leaves the machine.

#include <memory>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace sk::account_service {

struct Person {
  std::string uid = "skerrivale-test-person";
  std::string email = "person@example.com";
  std::string name = "Test Person";
  std::string picture;
};

struct ServiceConfig {
  std::string project_id = "skerrivale-test";
  std::string api_key = "sk-test-api-key";
  std::string client_id = "sk-test-client.apps.googleusercontent.com";
  std::string client_secret = "sk-test-client-secret";
  // The provider id the identity service expects in "postBody".
  std::string provider_id = "google.com";
  // Both set: https with this certificate and key (PEM files).
  std::string tls_cert;
  std::string tls_key;
  Person person;
};

class Service {
 public:
  // Listens on 127.0.0.1 with a port the system picks, serving on threads of its own.
  static Result<std::unique_ptr<Service>> start(ServiceConfig config);
  virtual ~Service() = default;

  // "http://127.0.0.1:<port>" (https with a certificate): the base all five services hang from.
  virtual const std::string& url() const = 0;
  // Ends the listener and waits for the serving thread; the destructor does it too.
  virtual void stop() = 0;
  // Blocks until stop() (from another thread or a signal).
  virtual void wait() = 0;

  // The same facts the /_test/ routes give, for tests in process.
  virtual std::vector<std::string> secrets() const = 0;
  virtual std::string requests_json() const = 0;
};

}  // namespace sk::account_service
