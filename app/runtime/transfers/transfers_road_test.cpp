// Files from one runtime to another over real endpoints on loopback: SendFiles
// on Alpha ends in Bravo's folder for received files; a send cut off part way
// carries on from where it stopped once the two are connected again, and ends,
// telling Alpha's person to send it again, when Bravo comes back without it; a
// file Bravo turns down or fails is told on Alpha's line, naming Bravo, and
// counted failed in its history; a finished send goes two minutes after Bravo
// finished it; named pipes and sockets are left out of what is sent and offered.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#ifdef __linux__
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "core/net/netns_testing.h"
#endif

#include "app/runtime/clipboard/clipboard.h"
#include "app/runtime/loopback_testing.h"
#include "core/config/files/files.h"
#include "core/config/files/test_fifo.h"
#include "core/transfer/chunks.h"
#include "core/transfer/hash.h"
#include "platform/sim/sim_clipboard.h"

namespace sk::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

std::string hash_of(const fs::path& p) {
  auto h = transfer::content_hash(p);
  return h ? h->hash : std::string("unreadable: ") + fsutil::path_text(p);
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

// A file of `chunks` whole chunks, each with a pattern of its own.
fs::path patterned_file(const fs::path& path, std::size_t chunks) {
  std::ofstream out(path, std::ios::binary);
  std::string piece(transfer::kChunkSize, '\0');
  for (std::size_t c = 0; c < chunks; ++c) {
    for (std::size_t i = 0; i < piece.size(); i += 512) piece[i] = static_cast<char>(c + i / 512);
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  }
  return path;
}

// Bigger than what the receiving side may hold in memory and in its windows, so a
// cut at a fifth comes before the sender is through.
constexpr std::size_t kBigChunks = 1024;

std::optional<transfer::OutgoingSend> send_of(testing::LoopbackComputer& c, std::uint64_t seq) {
  std::lock_guard lock(c.rt->transfers.sends_mu);
  auto it = c.rt->transfers.sends.find(seq);
  if (it == c.rt->transfers.sends.end()) return std::nullopt;
  return it->second;
}

bool no_sends(testing::LoopbackComputer& c) {
  std::lock_guard lock(c.rt->transfers.sends_mu);
  return c.rt->transfers.sends.empty();
}

// Alpha's manual clock moved on a second at a time, as its housekeeping would see it.
void pass(ManualClock& clock, Duration d, const std::function<bool()>& until = nullptr) {
  for (Duration done{}; done < d && !(until && until()); done += 1s) {
    clock.advance(1s);
    std::this_thread::sleep_for(2ms);
  }
}

// Sends the file or folder from Alpha and waits until Bravo has a fifth of its biggest
// file; answers the send's number.
std::optional<std::uint64_t> send_a_fifth(testing::LoopbackPair& pair, const fs::path& chosen) {
  post_command(*pair.a->rt, command::SendFiles{pair.b->id(), {fsutil::path_text(chosen)}});
  if (!eventually([&] { return offer_of(*pair.a).has_value(); }, 30s)) return std::nullopt;
  const std::uint64_t seq = *offer_of(*pair.a);
  auto send = send_of(*pair.a, seq);
  if (!send) return std::nullopt;
  std::uint16_t biggest = 0;
  for (std::uint16_t i = 0; i < send->items.size(); ++i)
    if (transfer::item_len(send->items[i].item) > transfer::item_len(send->items[biggest].item)) biggest = i;
  const transfer::ItemKey key{pair.a->id(), seq, biggest};
  if (!eventually([&] { return pair.b->rt->transfers.incoming->next_chunk_of(key).value_or(0) >= kBigChunks / 5; },
                  30s))
    return std::nullopt;
  return seq;
}

TEST(TransfersRoad, SendFilesEndsInTheReceivedFolderWithItsFolders) {
  testing::LoopbackPair pair;
  ASSERT_TRUE(pair.connect());
  auto& a = *pair.a;
  auto& b = *pair.b;
  const fs::path src = a.dir.path() / "chosen";
  fs::create_directories(src / "Photos" / "2024");
  // A name no one Windows code page holds: it goes as UTF-8 text from the window.
  const std::string lone = "notes \u03a9 \u4e2d\u6587.txt";
  sk::testing::write_text(src / fsutil::path_from_utf8(lone), "a lone file");
  sk::testing::write_text(src / "Photos" / "b.txt", "in the folder");
  std::string big(3 * transfer::kChunkSize + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13);
  sk::testing::write_text(src / "Photos" / "2024" / "a.jpg", big);

  post_command(*a.rt,
               command::SendFiles{b.id(), {fsutil::path_text(src) + "/" + lone, fsutil::path_text(src / "Photos")}});
  const fs::path received = b.dir.path() / "received";
  const std::string saved = fmt::format("3 files from Alpha saved to {}", fsutil::path_text(received));
  ASSERT_TRUE(eventually([&] { return note(*b.rt) == saved; }, 20s)) << note(*b.rt).value_or("(none)");
  for (const std::string& rel : {lone, std::string("Photos/b.txt"), std::string("Photos/2024/a.jpg")})
    EXPECT_EQ(hash_of(received / fsutil::path_from_utf8(rel)), hash_of(src / fsutil::path_from_utf8(rel))) << rel;
  EXPECT_TRUE(eventually([&] { return note(*a.rt) == std::nullopt; })) << "the sending note went with the send";
  std::lock_guard lock(a.rt->transfers.sends_mu);
  ASSERT_EQ(a.rt->transfers.sends.size(), 1u) << "Bravo resumes files, so the send is kept";
  EXPECT_TRUE(a.rt->transfers.sends.begin()->second.pending.empty());
}

TEST(TransfersRoad, ASendCutOffPartWayCarriesOnWhereItStopped) {
  ManualClock clock;
  testing::LoopbackPair pair(testing::LoopbackSetup{.clock = &clock}, {});
  ASSERT_TRUE(pair.connect());
  auto& a = *pair.a;
  auto& b = *pair.b;
  const fs::path file = patterned_file(a.dir.path() / "big.bin", kBigChunks);
  const auto seq = send_a_fifth(pair, file);
  ASSERT_TRUE(seq);
  const transfer::ItemKey key{a.id(), *seq, 0};
  {
    // Alpha's sending stops before its next chunk while the session is cut.
    std::lock_guard hold(a.rt->transfers.sends_mu);
    net::end_session(*a.rt->net, b.id());
    ASSERT_TRUE(eventually([&] { return !net::is_connected(*a.rt->net, b.id()) && !net::is_connected(*b.rt->net, a.id()); }));
  }
  ASSERT_TRUE(eventually([&] { return !b.connected_to(a.id()); })) << "Bravo's runtime saw the end";
  const std::uint32_t taken = b.rt->transfers.incoming->next_chunk_of(key).value_or(0);
  ASSERT_GT(taken, 0u);
  ASSERT_LT(taken, kBigChunks) << "the cut came after the whole file";
  // The note follows the end on Bravo's runtime thread, a moment after the status shows it.
  EXPECT_TRUE(eventually([&] {
    return note(*b.rt) == "Alpha went away with 1 file still to come; they carry on when it is back";
  })) << note(*b.rt).value_or("(none)");
  ASSERT_TRUE(eventually([&] { return send_of(a, *seq) && send_of(a, *seq)->interrupted_at; }))
      << "Alpha keeps the send, interrupted";

  // Longer than a dial's first back-off, and than Bravo has to ask once it is back.
  pass(clock, net::kFirstBackoff);
  ASSERT_TRUE(pair.connect());
  ASSERT_TRUE(eventually([&] {
    auto s = send_of(a, *seq);
    return s && !s->interrupted_at && !s->resumed_at;
  })) << "Bravo asked to carry on";
  pass(clock, transfer::kResumeWait + 3s);
  const fs::path received = b.dir.path() / "received" / "big.bin";
  auto taken_now = [&] { return b.rt->transfers.incoming->next_chunk_of(key).value_or(std::uint32_t{kBigChunks}); };
  ASSERT_TRUE(done_while_moving([&] { return fs::exists(received); }, taken_now, 30s))
      << note(*b.rt).value_or("(none)");
  EXPECT_EQ(hash_of(received), hash_of(file));
  auto taken_after = b.rt->transfers.incoming->next_chunk_of(key);
  EXPECT_FALSE(taken_after) << "the item is finished";
  EXPECT_TRUE(eventually([&] { return note(*a.rt) == std::nullopt; })) << note(*a.rt).value_or("(none)");
  EXPECT_TRUE(send_of(a, *seq)) << "kept for a later resume, as any finished send to Bravo";
}

TEST(TransfersRoad, AReceiverStartedAfreshMidSendEndsTheSendWithALineToSendItAgain) {
  ManualClock clock;
  testing::LoopbackPair pair(testing::LoopbackSetup{.clock = &clock}, {});
  ASSERT_TRUE(pair.connect());
  auto& a = *pair.a;
  const fs::path file = patterned_file(a.dir.path() / "big.bin", kBigChunks);
  const auto seq = send_a_fifth(pair, file);
  ASSERT_TRUE(seq);

  {
    // Bravo's program ends at once and starts again, knowing nothing of the send. Alpha's
    // sending stops before its next chunk meanwhile: the fresh start takes a while, and
    // the old Bravo could take the rest of the file in it.
    std::lock_guard hold(a.rt->transfers.sends_mu);
    pair.restart_b();
  }
  pass(clock, net::kFirstBackoff);
  ASSERT_TRUE(pair.connect());
  EXPECT_TRUE(eventually([&] { return send_of(a, *seq) && send_of(a, *seq)->resumed_at; }));
  EXPECT_EQ(note(*a.rt), "Sending 1 file to Bravo");
  EXPECT_EQ(snapshot_view(*a.rt).sends_in_flight, 1u);

  pass(clock, transfer::kResumeWait + 6s, [&] { return !send_of(a, *seq); });
  ASSERT_TRUE(eventually([&] { return !send_of(a, *seq); }));
  // The line is shown just after the send is taken out.
  EXPECT_TRUE(eventually([&] { return note(*a.rt) == "the transfer to Bravo broke off; send it again"; }))
      << note(*a.rt).value_or("(none)");
  EXPECT_EQ(snapshot_view(*a.rt).sends_in_flight, 0u);

  // Sent again, it arrives whole.
  post_command(*a.rt, command::SendFiles{pair.b->id(), {fsutil::path_text(file)}});
  const fs::path received = pair.b->dir.path() / "received" / "big.bin";
  // Bravo's line counts what has come, so a slow machine is told from a stuck send by it.
  ASSERT_TRUE(done_while_moving([&] { return fs::exists(received); }, [&] { return note(*pair.b->rt); }, 30s))
      << note(*pair.b->rt).value_or("(none)");
  EXPECT_EQ(hash_of(received), hash_of(file));
}

// Three files chosen on Alpha, one of them big.
fs::path three_files(testing::LoopbackComputer& a) {
  const fs::path src = a.dir.path() / "chosen";
  fs::create_directories(src);
  patterned_file(src / "big.bin", kBigChunks);
  sk::testing::write_text(src / "a.txt", "one");
  sk::testing::write_text(src / "b.txt", "two");
  return src;
}

bool lists(Runtime& rt, const std::string& id) {
  std::lock_guard lock(rt.view_mu);
  return rt.status.connected.count(id) > 0;
}

TEST(TransfersRoad, SendsToAReceiverThatDoesNotResumeEndWithTheSession) {
  testing::LoopbackPair pair;
  auto& a = *pair.a;
  auto& b = *pair.b;
  b.rt->local_device->write([](DeviceInfo& d) { d.resumes_files = false; });
  ASSERT_TRUE(pair.connect());
  {
    // The session ends before Bravo asks for any of the files: its runtime is held up
    // as it takes the offer.
    std::lock_guard held(b.rt->clip->note_mu);
    post_command(*a.rt, command::SendFiles{b.id(), {fsutil::path_text(three_files(a))}});
    ASSERT_TRUE(eventually([&] { return note(*a.rt) == "Sending 3 files to Bravo"; }, 30s))
        << note(*a.rt).value_or("(none)");
    net::end_session(*a.rt->net, b.id());
    ASSERT_TRUE(eventually([&] { return !net::is_connected(*b.rt->net, a.id()) && !lists(*a.rt, b.id()); }));
  }
  EXPECT_TRUE(eventually([&] { return no_sends(a); })) << "nothing of the send can be carried on with";
  // Alpha shows its sending line just before it hands the offer to the session, so the end
  // can come between the two: then the offer never went, and Alpha says "Bravo is not
  // connected" for the 6 s such a line stays.
  EXPECT_TRUE(eventually([&] { return note(*a.rt) == std::nullopt; }, 10s)) << note(*a.rt).value_or("(none)");
}

// The files counted on the computer's open session in the history the runtime's window shows.
history::Use files_use(Runtime& rt, const std::string& peer) {
  const history::Log log = *snapshot_view(rt).connection_history;
  for (auto it = log.sessions.rbegin(); it != log.sessions.rend(); ++it) {
    if (it->peer != peer || it->ended_as) continue;
    for (const history::Use& u : it->used)
      if (u.kind == history::UseKind::files) return u;
    break;
  }
  return history::Use{.kind = history::UseKind::files};
}

// Alpha sends a file of 64 chunks to Bravo and waits for Alpha's line to be `alphas` and
// Bravo's to be `bravos`, which their manual clocks keep; Alpha's history then counts the
// file failed. Alpha is told of Bravo by name, while Bravo's line speaks of itself.
void turned_down(testing::LoopbackPair& pair, const std::string& alphas, const std::string& bravos) {
  auto& a = *pair.a;
  const fs::path file = patterned_file(a.dir.path() / "big.bin", 64);
  post_command(*a.rt, command::SendFiles{pair.b->id(), {fsutil::path_text(file)}});
  ASSERT_TRUE(eventually([&] { return note(*a.rt) == alphas; }, 30s)) << note(*a.rt).value_or("(none)");
  EXPECT_TRUE(eventually([&] { return note(*pair.b->rt) == bravos; }, 30s)) << note(*pair.b->rt).value_or("(none)");
  const history::Use used = files_use(*a.rt, pair.b->id());
  EXPECT_EQ(used.failed, 1u);
}

// The reason of the first failed entry of that direction in the computer's clip history.
std::optional<std::string> failed_clip(Runtime& rt, ui::ClipDirection direction) {
  for (const ui::ClipEntry& e : snapshot_view(rt).clip_history) {
    if (e.direction != direction) continue;
    if (const auto* f = std::get_if<ui::clip_state::failed>(&e.state)) return f->reason;
  }
  return std::nullopt;
}

TEST(TransfersRoad, AFileTurnedDownForWantOfRoomIsToldOnTheSendersLineAndCountedFailed) {
  ManualClock clock, bravos_clock;
  // Bravo's volume has a megabyte free, less than it keeps free.
  auto small = [](const transfer::Path&) { return transfer::FreeSpace{true, 1 << 20}; };
  auto board_a = std::make_shared<sim::SimClipboard>();
  auto board_b = std::make_shared<sim::SimClipboard>();
  testing::LoopbackPair pair(testing::LoopbackSetup{.clipboard = board_a, .clock = &clock},
                             testing::LoopbackSetup{.clipboard = board_b, .clock = &bravos_clock, .free_space = small});
  ASSERT_TRUE(pair.connect());
  turned_down(pair, "Bravo could not take big.bin: there is not enough free space on Bravo",
              "1 file from Alpha did not arrive: there is not enough free space on this computer");
  EXPECT_EQ(files_use(*pair.a->rt, pair.b->id()).out, 0u);
  const auto seq = offer_of(*pair.a);
  ASSERT_TRUE(seq);
  EXPECT_TRUE(eventually([&] {
    auto send = send_of(*pair.a, *seq);
    return send && send->pending.empty();
  })) << "nothing is left to send";

  // A copied file is turned down alike, and Alpha's clip history names Bravo too.
  const fs::path copied = patterned_file(pair.a->dir.path() / "copied.bin", 64);
  board_a->copy({.files = std::vector<std::string>{fsutil::path_text(copied)}});
  apply_request(*pair.a->rt, ipc::req::SendClipboard{pair.b->id()});
  const std::string alphas = "Bravo gave up on it: there is not enough free space on Bravo";
  EXPECT_TRUE(eventually([&] { return failed_clip(*pair.a->rt, ui::ClipDirection::out) == alphas; }, 30s))
      << failed_clip(*pair.a->rt, ui::ClipDirection::out).value_or("(none)");
  const std::string bravos = "there is not enough free space on this computer";
  EXPECT_TRUE(eventually([&] { return failed_clip(*pair.b->rt, ui::ClipDirection::in) == bravos; }, 30s))
      << failed_clip(*pair.b->rt, ui::ClipDirection::in).value_or("(none)");
}

#ifdef __linux__
// Bravo's partial folder on a volume of a megabyte, which its free-space answer does not tell.
void disk_fills_part_way() {
  ManualClock clock, bravos_clock;
  auto roomy = [](const transfer::Path&) { return transfer::FreeSpace{true, 1ULL << 40}; };
  testing::LoopbackPair pair(testing::LoopbackSetup{.clock = &clock},
                             testing::LoopbackSetup{.clock = &bravos_clock, .free_space = roomy});
  const fs::path partial = pair.b->rt->transfers.incoming->partial_dir();
  fs::create_directories(partial);
  ASSERT_EQ(::mount("sk-partial", partial.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700"), 0)
      << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{partial};
  ASSERT_TRUE(pair.connect());
  turned_down(pair, "Bravo could not take big.bin: it could not be saved on Bravo: no space left on device",
              "1 file from Alpha did not arrive: it could not be saved here: no space left on device");
}

TEST(TransfersRoadOwnMounts, AFileWhoseDiskFillsPartWayIsToldOnTheSendersLineAndCountedFailed) {
  if (net::testing::inside_own_namespace()) {
    disk_fills_part_way();
    return;
  }
  auto outcome = net::testing::rerun_in_own_mount_namespace("TransfersRoadOwnMounts.*");
  if (outcome.skipped) GTEST_SKIP() << outcome.why;
  EXPECT_EQ(outcome.status, 0) << outcome.why;
}
#endif

TEST(TransfersRoad, AFinishedSendGoesTwoMinutesAfterItsReceiverFinishedIt) {
  ManualClock clock;
  testing::LoopbackPair pair(testing::LoopbackSetup{.clock = &clock}, {});
  ASSERT_TRUE(pair.connect());
  auto& a = *pair.a;
  const fs::path file = a.dir.path() / "a.txt";
  sk::testing::write_text(file, "a small file");
  post_command(*a.rt, command::SendFiles{pair.b->id(), {fsutil::path_text(file)}});
  ASSERT_TRUE(eventually([&] { return fs::exists(pair.b->dir.path() / "received" / "a.txt"); }, 30s));
  const auto seq = offer_of(a);
  ASSERT_TRUE(seq);
  ASSERT_TRUE(eventually([&] { return send_of(a, *seq) && send_of(a, *seq)->finished_at; }))
      << "kept, finished, for Bravo resumes files";
  // Alpha's clock has stood still since the finish.
  pass(clock, transfer::kFinishedSendLimit);
  EXPECT_TRUE(send_of(a, *seq)) << "exactly two minutes: kept";
  pass(clock, 4s, [&] { return !send_of(a, *seq); });
  EXPECT_TRUE(eventually([&] { return !send_of(a, *seq); }));
}

#ifndef _WIN32
TEST(TransfersRoad, AFolderHoldingAPipeAndASocketGoesOutAtOnceWithItsFileAlone) {
  sk::testing::TempDir dir;
  const fs::path src = dir / "chosen";
  fs::create_directories(src);
  sk::testing::UnwrittenFifo fifo(src / "pipe");
  ASSERT_TRUE(fifo.made());
  ASSERT_TRUE(sk::testing::bind_socket_at(src / "sock"));
  sk::testing::write_text(src / "kept.txt", "the one file");
  auto board_a = std::make_shared<sim::SimClipboard>();
  auto board_b = std::make_shared<sim::SimClipboard>();
  ManualClock clock;
  testing::LoopbackPair pair(testing::LoopbackSetup{.clipboard = board_a, .clock = &clock},
                             testing::LoopbackSetup{.clipboard = board_b});
  struct LetThrough {
    sk::testing::UnwrittenFifo& fifo;
    ~LetThrough() { fifo.let_readers_through(); }
  } let_through{fifo};
  ASSERT_TRUE(pair.connect());
  auto& a = *pair.a;
  auto& b = *pair.b;

  post_command(*a.rt, command::SendFiles{b.id(), {fsutil::path_text(fifo.path())}});
  ASSERT_TRUE(eventually([&] { return note(*a.rt) == "Nothing to send to Bravo"; }, 20s))
      << note(*a.rt).value_or("(none)");

  post_command(*a.rt, command::SendFiles{b.id(), {fsutil::path_text(src)}});
  const fs::path received = b.dir.path() / "received";
  const std::string saved = fmt::format("1 file from Alpha saved to {}", fsutil::path_text(received));
  ASSERT_TRUE(eventually([&] { return note(*b.rt) == saved; }, 20s)) << note(*b.rt).value_or("(none)");
  EXPECT_EQ(hash_of(received / "chosen" / "kept.txt"), hash_of(src / "kept.txt"));
  EXPECT_EQ(std::distance(fs::directory_iterator(received / "chosen"), fs::directory_iterator()), 1);

  board_a->copy({.files = std::vector<std::string>{fsutil::path_text(src)}});
  apply_request(*a.rt, ipc::req::SendClipboard{b.id()});
  ASSERT_TRUE(eventually([&] { return note(*b.rt) == "1 file from Alpha ready to paste"; }, 20s))
      << note(*b.rt).value_or("(none)");
  const auto files = board_b->content().files;
  ASSERT_TRUE(files && files->size() == 1u);
  EXPECT_EQ(fs::path((*files)[0]).filename(), "kept.txt");
  EXPECT_EQ(hash_of((*files)[0]), hash_of(src / "kept.txt"));
}
#endif

}  // namespace
}  // namespace sk::runtime
