// The relay's frame reader fed a byte stream in pieces, and every body handed to the readers of
// what frames carry: answers, records and addresses.
#include <cstddef>
#include <cstdint>

#include "core/relay/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sk::relay;
  if (size == 0) return 0;
  FrameReader r;
  // The first byte picks where the stream is cut, so frames also arrive split.
  const std::size_t cut = data[0] % (size);
  std::span<const std::uint8_t> in(data + 1, size - 1);
  r.feed(in.first(std::min(cut, in.size())));
  const Bytes challenge(32, 1);
  auto take = [&] {
    while (auto f = r.next()) {
      if (f->body.size() > *max_body(static_cast<std::uint8_t>(f->type))) __builtin_trap();
      (void)check_answer(f->body, challenge, {});
      (void)open_record(f->body);
      std::size_t pos = 0;
      (void)get_addr(f->body, pos);
    }
  };
  take();
  r.feed(in.subspan(std::min(cut, in.size())));
  take();
  return 0;
}
