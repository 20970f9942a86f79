// Files from one runtime to another over real endpoints on loopback: SendFiles
// on Alpha ends in Bravo's folder for received files, and a send cut off part
// way carries on from where it stopped once the two are connected again.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/runtime/loopback_testing.h"
#include "core/transfer/chunks.h"
#include "core/transfer/hash.h"

namespace sk::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

std::string hash_of(const fs::path& p) {
  auto h = transfer::content_hash(p);
  return h ? h->hash : std::string("unreadable: ") + p.string();
}

// The number of the one send Alpha has made, once it is made.
std::optional<std::uint64_t> offer_of(testing::LoopbackComputer& c) {
  std::lock_guard lock(c.rt->transfers.sends_mu);
  if (c.rt->transfers.sends.empty()) return std::nullopt;
  return c.rt->transfers.sends.begin()->first;
}

std::optional<std::string> note(Runtime& rt) { return snapshot_view(rt).clipboard; }

// Waits until `done` holds while `taken` keeps moving; false once it has stood still for
// `still`: a send that stopped fails, a slow machine only takes longer.
template <typename Done, typename Taken>
bool done_while_moving(Done done, Taken taken, std::chrono::seconds still) {
  auto last = taken();
  auto moved = std::chrono::steady_clock::now();
  while (!done()) {
    if (auto now = taken(); now != last) {
      last = now;
      moved = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - moved > still) {
      return done();
    }
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(TransfersRoad, SendFilesEndsInTheReceivedFolderWithItsFolders) {
  testing::LoopbackPair pair;
  ASSERT_TRUE(pair.connect());
  auto& a = *pair.a;
  auto& b = *pair.b;
  const fs::path src = a.dir.path() / "chosen";
  fs::create_directories(src / "Photos" / "2024");
  sk::testing::write_text(src / "notes.txt", "a lone file");
  sk::testing::write_text(src / "Photos" / "b.txt", "in the folder");
  std::string big(3 * transfer::kChunkSize + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13);
  sk::testing::write_text(src / "Photos" / "2024" / "a.jpg", big);

  post_command(*a.rt, command::SendFiles{b.id(), {(src / "notes.txt").string(), (src / "Photos").string()}});
  const fs::path received = b.dir.path() / "received";
  const std::string saved = fmt::format("3 files from Alpha saved to {}", received.string());
  ASSERT_TRUE(eventually([&] { return note(*b.rt) == saved; }, 20s)) << note(*b.rt).value_or("(none)");
  for (const char* rel : {"notes.txt", "Photos/b.txt", "Photos/2024/a.jpg"})
    EXPECT_EQ(hash_of(received / rel), hash_of(src / rel)) << rel;
  EXPECT_TRUE(eventually([&] { return note(*a.rt) == std::nullopt; })) << "the sending note went with the send";
  std::lock_guard lock(a.rt->transfers.sends_mu);
  ASSERT_EQ(a.rt->transfers.sends.size(), 1u) << "Bravo resumes files, so the send is kept";
  EXPECT_TRUE(a.rt->transfers.sends.begin()->second.pending.empty());
}

TEST(TransfersRoad, ASendCutOffPartWayCarriesOnWhereItStopped) {
  testing::LoopbackPair pair;
  ASSERT_TRUE(pair.connect());
  auto& a = *pair.a;
  auto& b = *pair.b;
  // Bigger than what the receiving side may hold in memory and in its windows,
  // so the cut at a fifth comes before the sender is through.
  constexpr std::size_t kChunks = 1024;
  const fs::path file = a.dir.path() / "big.bin";
  {
    std::ofstream out(file, std::ios::binary);
    std::string piece(transfer::kChunkSize, '\0');
    for (std::size_t c = 0; c < kChunks; ++c) {
      for (std::size_t i = 0; i < piece.size(); i += 512) piece[i] = static_cast<char>(c + i / 512);
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
  }
  post_command(*a.rt, command::SendFiles{b.id(), {file.string()}});
  ASSERT_TRUE(eventually([&] { return offer_of(a).has_value(); }, 30s));
  const transfer::ItemKey key{a.id(), *offer_of(a), 0};
  ASSERT_TRUE(eventually([&] { return b.rt->transfers.incoming->next_chunk_of(key).value_or(0) >= kChunks / 5; },
                         30s));
  {
    // Alpha's sending stops before its next chunk while the session is cut.
    std::lock_guard hold(a.rt->transfers.sends_mu);
    net::end_session(*a.rt->net, b.id());
    ASSERT_TRUE(eventually([&] { return !net::is_connected(*a.rt->net, b.id()) && !net::is_connected(*b.rt->net, a.id()); }));
  }
  ASSERT_TRUE(eventually([&] { return !b.connected_to(a.id()); })) << "Bravo's runtime saw the end";
  const std::uint32_t taken = b.rt->transfers.incoming->next_chunk_of(key).value_or(0);
  ASSERT_GT(taken, 0u);
  ASSERT_LT(taken, kChunks) << "the cut came after the whole file";
  // The note follows the end on Bravo's runtime thread, a moment after the status shows it.
  EXPECT_TRUE(eventually([&] {
    return note(*b.rt) == "Alpha went away with 1 file still to come; they carry on when it is back";
  })) << note(*b.rt).value_or("(none)");
  {
    std::lock_guard lock(a.rt->transfers.sends_mu);
    ASSERT_EQ(a.rt->transfers.sends.count(key.seq), 1u) << "Alpha keeps the send";
  }

  ASSERT_TRUE(pair.connect());
  const fs::path received = b.dir.path() / "received" / "big.bin";
  auto taken_now = [&] { return b.rt->transfers.incoming->next_chunk_of(key).value_or(std::uint32_t{kChunks}); };
  ASSERT_TRUE(done_while_moving([&] { return fs::exists(received); }, taken_now, 30s))
      << note(*b.rt).value_or("(none)");
  EXPECT_EQ(hash_of(received), hash_of(file));
  auto taken_after = b.rt->transfers.incoming->next_chunk_of(key);
  EXPECT_FALSE(taken_after) << "the item is finished";
}

}  // namespace
}  // namespace sk::runtime
