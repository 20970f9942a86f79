// Any bytes from a window: the frame reader, the hello check and the Request
// reader never crash, and every request read, written and read again, is the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/write.hpp>

#include "app/ipc/frame.h"
#include "app/ipc/hello.h"
#include "app/ipc/request.h"

namespace {

using sk::ipc::FrameRead;
using Socket = asio::local::stream_protocol::socket;

asio::awaitable<void> read_all(Socket& s) {
  bool first = true;
  for (;;) {
    FrameRead f = co_await sk::ipc::read_ipc_frame(s);
    if (!f || !f->has_value()) co_return;
    std::string_view payload = **f;
    if (first) {
      (void)sk::ipc::check_hello(payload);
      first = false;
      continue;
    }
    if (payload.empty() || payload[0] != 0) continue;
    auto r = sk::ipc::read_request(payload.substr(1));
    if (!r) continue;
    auto text = sk::ipc::write_request(*r);
    if (!text) continue;
    auto again = sk::ipc::read_request(*text);
    if (!again) std::abort();
    auto text2 = sk::ipc::write_request(*again);
    if (!text2 || *text2 != *text) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)sk::ipc::check_hello(bytes);
  (void)sk::ipc::read_request(bytes);
  asio::io_context io;
  Socket a(io), b(io);
  asio::local::connect_pair(a, b);
  if (size > 0) asio::write(a, asio::buffer(data, size));
  a.close();
  asio::co_spawn(io, read_all(b), asio::detached);
  io.run();
  return 0;
}
