// Arbitrary offers, chunks and sender events against one registry with a
// recording host: never a crash, and nothing is placed outside the partial folder.

#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/base/log.h"
#include "core/transfer/disk/disk.h"
#include "core/transfer/receiving/incoming.h"
#include "core/transfer/testing.h"
#include "core/util/sha256.h"

namespace {

using namespace sk;
using namespace sk::transfer;

// The name is made once per process and kept, while the folder itself is removed after each input
// and made again under the same name.
const std::filesystem::path& root() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sk-fuzz-transfer-XXXXXX").string();
    log::set_filter("off");
    return std::filesystem::path(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

// The bytes behind the item stay in content after the call, so a later chunk can carry data that
// fits the size and hash offered here.
ClipItem make_item(FuzzedDataProvider& in, std::string& content) {
  content = in.ConsumeRandomLengthString(300);
  // Sizes from tiny to absurd; the hash is right only sometimes.
  std::uint64_t len = in.ConsumeBool() ? content.size() : in.ConsumeIntegral<std::uint64_t>();
  // A SHA-256 digest is 64 hex digits, so a random string of up to 70 also tries hashes that are
  // too short or too long.
  std::string hash = in.ConsumeBool() ? util::digest_hex(content) : in.ConsumeRandomLengthString(70);
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
      return ClipItem::File{in.ConsumeRandomLengthString(260), len, hash, in.ConsumeRandomLengthString(200)};
    case 1:
      // The remainder keeps image and rich text sizes under 1 GiB, whereas a file keeps the full
      // 64-bit range. A true size of at most 300 passes through unchanged.
      return ClipItem::Image{protocol::ClipImageFormat::Png, 1, 1, len % (1ULL << 30), hash};
    default:
      return ClipItem::Rich{protocol::ClipRichFormat::Html, len % (1ULL << 30), hash};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // The folder lives only while an input runs: the fuzzer leaves without running exit handlers.
  std::error_code ec;
  std::filesystem::create_directories(root(), ec);
  Path partial = root() / "partial";
  ManualClock clock;
  auto host = std::make_shared<testing::RecordingHost>();
  host->space = FreeSpace{in.ConsumeBool(), in.ConsumeIntegral<std::uint64_t>()};
  auto reg = IncomingTransfers::create({partial, "this computer", std::chrono::milliseconds(100), &clock});
  reg->set_host(host);
  const std::string peers[] = {"alpha", "beta"};
  std::string content;
  // This ends because every turn draws at least one byte, and the provider gives the lowest value
  // of a range once it runs dry.
  while (in.remaining_bytes() > 0) {
    // Small ranges make separate events meet on one transfer: 2 peers, 4 sequences and 5 items
    // give 40 combinations.
    const std::string& peer = peers[in.ConsumeIntegralInRange(0, 1)];
    std::uint64_t seq = in.ConsumeIntegralInRange<std::uint64_t>(0, 3);
    auto item = in.ConsumeIntegralInRange<std::uint16_t>(0, 4);
    switch (in.ConsumeIntegralInRange(0, 8)) {
      case 0:
      case 1: {
        std::vector<ClipItem> items(in.ConsumeIntegralInRange<std::size_t>(0, 6));
        // Each call overwrites content, so after an offer of three items only the third one's
        // bytes are left for case 2.
        for (auto& i : items) i = make_item(in, content);
        if (in.ConsumeBool()) {
          reg->screen_file_offer(peer, seq, items);
        } else {
          std::vector<Candidate> c;
          for (std::size_t i = 0; i < items.size(); ++i) c.push_back({static_cast<std::uint16_t>(i), items[i]});
          // This path runs without screening the same offer first, so accepting has to cope with
          // unscreened items.
          reg->accept_file_offer(peer, seq, false, c, std::nullopt, {});
        }
        break;
      }
      case 2: {
        std::string bytes = in.ConsumeBool() ? content : in.ConsumeRandomLengthString(70'000);
        auto index = in.ConsumeIntegralInRange<std::uint32_t>(0, 3);
        reg->chunk_arrived(peer, IncomingChunk{Bytes(bytes.begin(), bytes.end()), seq, index, item}, nullptr);
        break;
      }
      case 3: reg->sender_finished(peer, seq, item); break;
      case 4: {
        // Three states are tried: no value, false and true.
        std::optional<bool> from;
        if (in.ConsumeBool()) from = in.ConsumeBool();
        reg->cancelled_by_sender(peer, seq, item, "why", from);
        break;
      }
      case 5: reg->sender_session_ended(peer, in.ConsumeBool()); break;
      case 6: reg->resume_from(peer, in.ConsumeBool()); break;
      case 7: reg->supersede_older_copies(peer); break;
      default:
        clock.advance(std::chrono::seconds(in.ConsumeIntegralInRange(0, 100'000)));
        reg->expire_stale(clock.now());
        break;
    }
  }
  {
    auto lock = host->lock();
    for (const auto& p : host->placed) {
      // The comparison is by text alone: partial/a gives "a", while a sibling x of partial gives
      // "../x" and aborts. An empty result means the paths share no base.
      auto rel = p.written.lexically_relative(partial);
      if (rel.empty() || *rel.begin() == "..") std::abort();
    }
  }
  std::filesystem::remove_all(root(), ec);
  return 0;
}
