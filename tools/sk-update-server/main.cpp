// sk-update-server: a loopback stand-in for the release storage, for tests and for
// trying the update out on one machine. Prints its URL once it listens on 127.0.0.1
// (the manifest is <URL>/version.json) and stops on SIGINT or SIGTERM. With
// --cut-first N the first download of the installer breaks off after N bytes, as a
// network that drops does, for a test that cannot reach /_test/lie.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "tools/sk-update-server/server.h"
#include "tools/stand_in.h"

namespace {

int usage(int code) {
  std::cerr << "usage: sk-update-server --seed FILE --installer FILE [--version V] [--platform KEY] [--published DATE]"
               " [--cut-first BYTES]\n";
  return code;
}

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  std::string seed_file, installer_file;
  sk::update_server::Release release;
  std::optional<std::uint64_t> cut_first;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") return usage(0);
    if (i + 1 >= argc) return usage(2);
    const std::string v = argv[++i];
    if (a == "--seed") seed_file = v;
    else if (a == "--installer") installer_file = v;
    else if (a == "--version") release.version = v;
    else if (a == "--platform") release.platform = v;
    else if (a == "--published") release.published = v;
    else if (a == "--cut-first") cut_first = std::strtoull(v.c_str(), nullptr, 10);
    else return usage(2);
  }
  if (seed_file.empty() || installer_file.empty()) return usage(2);
  std::string seed;
  if (!read_file(seed_file, seed)) {
    std::cerr << "sk-update-server: cannot read " << seed_file << "\n";
    return 1;
  }
  while (!seed.empty() && (seed.back() == '\n' || seed.back() == '\r' || seed.back() == ' ')) seed.pop_back();
  if (!read_file(installer_file, release.installer)) {
    std::cerr << "sk-update-server: cannot read " << installer_file << "\n";
    return 1;
  }
  return sk::tools::serve_until_signalled("sk-update-server", [&] {
    auto server = sk::update_server::Server::start(seed, std::move(release));
    if (server && cut_first) (*server)->lie(sk::update_server::Lie::Cut, *cut_first);
    return server;
  });
}
