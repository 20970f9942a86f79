// Any bytes from a pipe client or on the desk channel: the line reader, the request,
// order and desk readers, and a whole conversation never crash, never hold more
// than one line, and what reads back writes to the same value.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/base/log.h"
#include "core/hub/lines.h"
#include "service/src/pipe/pipe_server.h"
#include "service/src/pipe/testing.h"

namespace {

template <typename T, typename Read, typename Write>
void round_trip(std::string_view text, Read read, Write write) {
  auto got = read(text);
  if (!got) return;
  auto again = read(write(*got));
  if (!again || !(*again == *got)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  sk::log::set_filter("off");
  const std::uint8_t which = data[0] % 4;
  const std::size_t chunk = 1 + data[1] * 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  using namespace sk::hub;
  switch (which) {
    case 0: {
      // A conversation after a good hello, at the lock screen, with a helper queue.
      HubShared shared("/pf/skerrivale");
      shared.showing.write(DeskKind::LockScreen);
      auto [tx, rx] = desk_queue();
      shared.set_helper(std::move(tx));
      PipeSystem system;
      system.console_session = [] { return std::optional<std::uint32_t>(1000); };
      testing::ScriptedClient client;
      client.say("{\"service\":1,\"app_version\":\"0.1.13\"}\n");
      for (std::size_t at = 0; at < bytes.size(); at += chunk) client.say(std::string(bytes.substr(at, chunk)));
      (void)handle_client(client, shared, system);
      break;
    }
    case 1: {
      testing::ScriptedClient client;
      for (std::size_t at = 0; at < bytes.size(); at += chunk) client.say(std::string(bytes.substr(at, chunk)));
      LineBuffers buffers;
      while (true) {
        auto line = read_pipe_line(client, buffers);
        if (!line || line->kind == PipeLine::Kind::End) break;
        if (line->text.size() > kMaxLine || buffers.line.size() > kMaxLine + 1) std::abort();
      }
      break;
    }
    case 2:
      round_trip<ToService>(bytes, read_to_service, to_service_line);
      break;
    case 3:
      round_trip<ToDesk>(bytes, read_to_desk, to_desk_line);
      round_trip<DeskKind>(bytes, read_desk_kind, desk_kind_line);
      break;
  }
  return 0;
}
