// Whatever a program sends the local proxy: the request reader (HTTP and SOCKS, by the first
// byte) never crashes, answers at most once, and a head it rewrites reads back the same way.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <asio/io_context.hpp>
#include <asio/write.hpp>

#include "core/proxy/parse.h"
#include "core/proxy/testing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sk::proxy;
  const std::string in(reinterpret_cast<const char*>(data), size);

  auto head = rewrite_request_head(in);
  if (auto* ok = std::get_if<RewrittenHead>(&head)) {
    if (ok->head.size() < 21 || ok->head.compare(ok->head.size() - 21, 21, "Connection: close\r\n\r\n") != 0) std::abort();
    auto again = rewrite_request_head(ok->head);
    auto* same = std::get_if<RewrittenHead>(&again);
    if (!same || same->framing != ok->framing || same->head != ok->head) std::abort();
  }
  (void)parse_authority(in, 80);
  (void)parse_chunk_size(in);

  if (size == 0) return 0;
  asio::io_context io;
  auto [client_, server_] = testing::tcp_pair(io);
  // Plain references: clang 14 cannot capture a structured binding.
  auto& client = client_;
  auto& server = server_;
  asio::error_code ec;
  asio::write(client, asio::buffer(in), ec);
  client.shutdown(testing::Tcp::socket::shutdown_send, ec);
  testing::RecordingOpener opener([](const std::string&, std::uint16_t) -> asio::awaitable<TunnelOpen> {
    co_return TunnelOpen(std::make_unique<testing::MemoryTunnel>(std::make_shared<std::string>()));
  });
  testing::run(io, [&]() -> asio::awaitable<void> {
    (void)co_await parse_proxy_request(data[0], server, opener, 1080);
  });
  if (opener.asked().size() > 1) std::abort();
  return 0;
}
