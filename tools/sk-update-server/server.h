#pragma once
// A stand-in for the release storage on one loopback port: version.json, its
// signature made with a given Ed25519 seed, and the installer it names, with Range.
// On demand it lies about the installer the way broken servers and proxies do.
//
// The routes a test drives it by:
//
//   GET  /version.json, /version.json.sig, /Skerrivale-Update.exe
//   POST /_test/lie       {"lie","at","pause_ms","count"}: the next `count` installer
//                         requests (1 when not given) are answered with that lie
//   GET  /_test/requests  [{"path","range"}] of every request outside /_test/, in order

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace sk::update_server {

enum class Lie : std::uint8_t {
  None,
  FullToRange,  // a 200 with the whole installer to a Range request
  OneMore,      // the installer and one byte more
  FalseLength,  // declares `at` bytes and sends the whole installer (no Range)
  Cut,          // declares the whole length, sends `at` bytes and closes (no Range)
  Slow,         // waits `pause_ms` after each 16 KiB piece
};
std::optional<Lie> lie_named(std::string_view name);

struct Release {
  std::string version = "0.1.14";
  std::string installer;  // its bytes
  std::string platform = "linux-x86_64";
  std::string published;  // left out of the manifest when empty
};

struct Seen {
  std::string path;
  std::string range;  // the Range header, empty when none
};

class Server {
 public:
  // Listens on 127.0.0.1 with a port the system picks. seed_hex: 64 hex digits.
  static Result<std::unique_ptr<Server>> start(std::string_view seed_hex, Release release);
  virtual ~Server() = default;

  // "http://127.0.0.1:<port>"; the manifest is url() + "/version.json".
  virtual const std::string& url() const = 0;
  virtual void stop() = 0;

  // Signs and serves a manifest for the release.
  virtual void offer(Release release) = 0;
  // Serves these bytes as the manifest and its signature, as they are. With
  // `chunked` no length is declared.
  virtual void serve_raw(std::string manifest, std::string signature, bool chunked = false) = 0;
  virtual void lie(Lie lie, std::uint64_t at = 0, std::uint64_t pause_ms = 0, std::uint64_t count = 1) = 0;
  virtual std::vector<Seen> requests() const = 0;
  virtual std::string manifest() const = 0;
};

// The manifest the server writes for a release whose installer lies at `url`.
std::string manifest_for(const Release& release, std::string_view url);
// The signature file of the bytes under the seed, or an error for a bad seed.
Result<std::string> sign_with_seed(std::string_view seed_hex, std::string_view bytes);

}  // namespace sk::update_server
