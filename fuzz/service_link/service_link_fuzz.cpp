// Any bytes from the lock-screen service: the line reader, the hello check and the
// FromService reader never crash, and the link state only ever holds what a desk
// line can say.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/base/log.h"
#include "platform/windows/link/link.h"

namespace {

// Hands the bytes out in chunks of a size the input picks, then ends.
struct BytesPipe : sk::windows::ServicePipe {
  std::string_view data;
  std::size_t chunk = 1;
  sk::Result<std::optional<std::string>> read_or_wake() override {
    const std::size_t n = std::min(chunk, data.size());
    std::string out(data.substr(0, n));
    data.remove_prefix(n);
    return std::optional<std::string>(std::move(out));
  }
  sk::Status write_all(std::string_view) override { return {}; }
  void wake() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (sk::log::set_filter("off"), true);
  (void)quiet;
  if (size == 0) return 0;
  // The first byte: the chunk size, and whether a good hello comes first so the
  // fuzzer spends its time on the later lines.
  std::string stream;
  if (data[0] & 0x80) stream = "{\"service\":1,\"app_version\":\"0.1.13\"}\n";
  stream.append(reinterpret_cast<const char*>(data + 1), size - 1);
  BytesPipe pipe;
  pipe.data = stream;
  pipe.chunk = (data[0] & 0x7F) + 1u;
  sk::windows::RequestQueue requests;
  sk::windows::LinkState link;
  (void)sk::windows::service_pipe_client(pipe, requests, link);
  const std::uint8_t showing = link.showing();
  if (showing > 2 && showing != sk::windows::kNothingShowing) std::abort();
  if (!link.connected && (link.admitted || showing != sk::windows::kNothingShowing)) std::abort();
  return 0;
}
