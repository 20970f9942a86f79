// Arbitrary packets at an endpoint that also holds an established connection: nothing may crash
// it. An input is a run of packets, each a big-endian 16-bit length and its bytes; a packet whose
// first byte is odd comes from the connected peer's address, the others from a stranger.

#include <sodium.h>

#include <cstddef>
#include <cstdint>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "core/quic/endpoint.h"
#include "core/quic/memory.h"

namespace {

using namespace sk::quic;

struct World {
  asio::io_context io;
  std::shared_ptr<MemoryNetwork> net = MemoryNetwork::make();
  Addr server_addr{asio::ip::make_address("10.0.0.1"), 443};
  Addr client_addr{asio::ip::make_address("10.0.0.2"), 5000};
  Addr stranger_addr{asio::ip::make_address("10.0.0.3"), 6000};
  std::shared_ptr<PacketTransport> stranger = net->attach(io.get_executor(), stranger_addr);
  std::shared_ptr<PacketTransport> impostor = net->attach(io.get_executor(), Addr(asio::ip::make_address("10.0.0.4"), 1));
  Endpoint server, client;
  Connection conn;

  World() {
    if (sodium_init() < 0) std::abort();
    server = make(server_addr, true);
    client = make(client_addr, false);
    asio::co_spawn(io, [this]() -> asio::awaitable<void> {
      std::vector<Addr> to{server_addr};
      std::vector<std::string> alpn{"skerrivale/4"};
      auto c = co_await client.dial(to, server.public_key(), alpn, std::chrono::seconds(5));
      if (c.ok()) conn = c.value();
      for (;;) {
        auto in = co_await server.accept();
        if (!in) co_return;
        (void)co_await in->finish(std::chrono::seconds(5));
      }
    }, asio::detached);
    for (int i = 0; i < 1000 && !conn; ++i) io.run_one();
  }

  Endpoint make(const Addr& at, bool accept) {
    EndpointConfig c;
    randombytes_buf(c.secret_key.data(), c.secret_key.size());
    c.alpns = {"skerrivale/4", "skerrivale/3"};
    c.accept_incoming = accept;
    c.max_pending = 16;
    auto ep = Endpoint::bind_on(io.get_executor(), std::move(c), net->attach(io.get_executor(), at));
    if (!ep.ok()) std::abort();
    return std::move(ep).value();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World* w = new World();
  // Packets "from the peer" go out of a transport that claims the peer's address as its own.
  static std::shared_ptr<PacketTransport> as_client = w->net->attach(w->io.get_executor(), w->client_addr);
  std::size_t off = 0;
  while (off + 2 <= size) {
    std::size_t n = static_cast<std::size_t>(data[off]) << 8 | data[off + 1];
    off += 2;
    n = std::min(n, size - off);
    if (n == 0) continue;
    const bool from_peer = data[off] & 1;
    (from_peer ? w->impostor : w->stranger)->send(Addr(), w->server_addr, {data + off, n}, n);
    off += n;
  }
  w->io.poll();
  return 0;
}
