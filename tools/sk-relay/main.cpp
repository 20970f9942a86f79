// sk-relay: the relay server computers behind different routers meet through.
//
//   sk-relay --listen 0.0.0.0:8443 --tls-cert cert.pem --tls-key key.pem [--rate-limit B/s] [--burst B]
//
// Prints the URL clients name in their settings once it listens (useful with port 0).

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include "core/base/log.h"
#include "core/relay/server.h"

namespace {

constexpr std::string_view kUsage =
    "usage: sk-relay --listen ADDR:PORT [--tls-cert FILE --tls-key FILE] [--rate-limit BYTES_PER_SECOND] "
    "[--burst BYTES]\n";

bool number(const char* text, std::uint64_t& out) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return false;
  out = v;
  return true;
}

// Every client holds a descriptor: take all the system allows.
void raise_open_files() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

}  // namespace

int main(int argc, char** argv) {
  sk::relay::ServerConfig cfg;
  bool listen = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::cerr << "sk-relay: " << a << " needs a value\n" << kUsage;
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--listen") {
      cfg.listen = value();
      listen = true;
    } else if (a == "--tls-cert") {
      cfg.tls_cert = value();
    } else if (a == "--tls-key") {
      cfg.tls_key = value();
    } else if (a == "--rate-limit" || a == "--burst") {
      std::uint64_t n = 0;
      const char* v = value();
      if (!number(v, n) || n == 0) {
        std::cerr << "sk-relay: " << a << " takes a positive number of bytes, not " << v << "\n";
        return 2;
      }
      if (a == "--rate-limit") {
        cfg.rate_limit = n;
      } else {
        cfg.burst = n;
      }
    } else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      std::cerr << "sk-relay: unknown argument " << a << "\n" << kUsage;
      return 2;
    }
  }
  if (!listen) {
    std::cerr << kUsage;
    return 2;
  }
  sk::log::set_filter(std::getenv("SKERRIVALE_LOG") ? std::getenv("SKERRIVALE_LOG") : "info");
  raise_open_files();
  asio::io_context io(1);
  auto server = sk::relay::Server::start(io.get_executor(), cfg);
  if (!server) {
    std::cerr << "sk-relay: " << server.error().to_string() << "\n";
    return 1;
  }
  std::cout << (*server)->url() << std::endl;
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const asio::error_code&, int) { (*server)->stop(); io.stop(); });
  io.run();
  return 0;
}
