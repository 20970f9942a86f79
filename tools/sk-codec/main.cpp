// sk-codec MODE: reads one document on standard input and writes it back in its
// canonical form on standard output, or prints the reader's error and exits 1.
//   settings          a settings document, written in the indented layout of config.json
//   message           a peer message in JSON, written as the peer writes it
//   datagram          a datagram as hexadecimal byte pairs, written as the message it holds
//   datagram-encode   a peer message in JSON, written as its compact datagram in hex
//                     pairs, or "declined" when it has no compact form
//   status, view, rows, engine, facts, account, history
//                     a window payload (a row list for rows, a connection history for
//                     history), written compactly as the core writes it
//   settings-tree     a settings document, written as the value tree the core compares
//                     (keys in byte order, every float at 64 bits)
//   fresh-status      no input read: the status of a core that has told nothing yet

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/config/document.h"
#include "tools/sk-codec/message_modes.h"
#include "tools/sk-codec/window_modes.h"

namespace {

int usage() {
  std::fputs(
      "usage: sk-codec settings|message|datagram|datagram-encode|status|view|rows|engine|facts|account|"
      "history|settings-tree|fresh-status < input\n",
      stderr);
  return 2;
}

int settings(const std::string& input) {
  auto parsed = sk::config::parse_config_json(input);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", parsed.error().to_string().c_str());
    return 1;
  }
  std::string out;
  sk::config::write_config_pretty(*parsed, out);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return usage();
  const std::string_view mode = argv[1];
  int status = 0;
  if (mode == "fresh-status") return sk::codec::window_mode(mode, "", status), status;
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (sk::codec::window_mode(mode, input, status)) return status;
  if (mode == "settings") return settings(input);
  if (mode == "message") return sk::codec::message(input);
  if (mode == "datagram") return sk::codec::datagram(input);
  if (mode == "datagram-encode") return sk::codec::datagram_encode(input);
  return usage();
}
