// The road of files from one computer's send to the other's folder for
// received files, both halves in one process: the wire between them is a call.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/config/files/test_dir.h"
#include "core/transfer/chunks.h"
#include "core/transfer/sending/copied.h"
#include "core/transfer/hash.h"
#include "core/transfer/receiving/incoming.h"
#include "core/transfer/placing/received.h"
#include "core/transfer/sending/sends.h"
#include "core/transfer/placing/staging.h"
#include "core/transfer/testing.h"

namespace sk::transfer {
namespace {

namespace fs = std::filesystem;
using protocol::Message;
using sk::testing::TempDir;
using sk::testing::write_text;

// The receiving computer's host as the runtime builds it: staging folders,
// files placed in the offer's folder.
class ReceivingHost : public testing::RecordingHost {
 public:
  explicit ReceivingHost(const Path& root) : staging_{root} {}
  Result<std::optional<Path>> staging_folder() override {
    SK_TRY(Path p, staging::create_staging_dir(staging_, clock_));
    return std::optional<Path>(p);
  }
  Result<Path> place_file(const std::optional<Path>& folder, const std::string& name, const Path& written,
                          const ClipItem& offered) override {
    if (!folder) return written;
    return create_received_file(*folder, name, written, false);
  }

 private:
  staging::Staging staging_;
  ManualClock clock_;
};

struct Road : ::testing::Test {
  TempDir dir;
  std::shared_ptr<ReceivingHost> host = std::make_shared<ReceivingHost>(dir / "staging");
  std::shared_ptr<IncomingTransfers> b;
  Sends a_sends;
  FileHashes hashes;
  std::size_t seen = 0;  // messages of B already carried to A

  void SetUp() override {
    b = IncomingTransfers::create({dir / "staging" / "partial"});
    host->space = FreeSpace{true, 100ULL << 30};  // whatever this machine's disk holds
    b->set_host(host);
    fs::create_directories(dir / "Downloads");
  }

  // Serves one item from A over to B; `cut_after` chunks, then the connection closes.
  StreamEnd serve(const SendItem& item, std::uint32_t from, std::optional<std::uint32_t> cut_after = {}) {
    auto source = open_send_source(item);
    EXPECT_TRUE(source.ok());
    std::uint32_t handed = 0;
    StreamResult r = stream_item(*source, from, [&] { return still_wanted(a_sends, "B", item.seq, item.item); },
                                 [&](IncomingChunk c) {
                                   if (cut_after && handed == *cut_after) return false;
                                   ++handed;
                                   b->chunk_arrived("A", std::move(c), nullptr);
                                   return true;
                                 });
    if (r.end == StreamEnd::Sent) {
      b->sender_finished("A", item.seq, item.item);
      end_item(a_sends, "B", item.seq, item.item, Instant{});
    }
    return r.end;
  }

  // Carries B's new messages to A and answers them.
  void carry(std::optional<std::uint32_t> cut_after = {}) {
    std::vector<Message> fresh;
    {
      auto l = host->lock();
      fresh.assign(host->messages.begin() + static_cast<std::ptrdiff_t>(seen), host->messages.end());
      seen = host->messages.size();
    }
    for (const Message& m : fresh) {
      if (const auto* r = m.get<Message::FileRequest>()) {
        if (auto item = request_item(a_sends, "B", r->seq, r->item)) serve(*item, 0, cut_after);
      } else if (const auto* r = m.get<Message::FileResume>()) {
        if (auto item = resume_item(a_sends, "B", r->seq, r->item, r->hash, r->from)) serve(*item, r->from);
      }
    }
  }

  std::uint64_t send(const std::vector<Path>& chosen, std::uint64_t seq) {
    CopiedFiles files = collect_copied_files(chosen, kSendFileLimit, hashes);
    NewSend s = make_file_send(files, seq, "B", "B's name", true, Instant{});
    a_sends[seq] = s.send;
    const auto& offer = *s.offer.get<Message::FileOffer>();
    b->screen_file_offer("A", seq, offer.items);
    return offer.items.size();
  }

  IncomingOffer finished(std::size_t n) {
    EXPECT_TRUE(host->wait([&] { return host->finished.size() >= n; }));
    auto l = host->lock();
    return host->finished.at(n - 1).offer;
  }
};

TEST_F(Road, AFileCutOffPartWayCarriesOn) {
  std::string content(40 * kChunkSize + 123, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 65'536);
  write_text(dir / "big.bin", content);
  send({dir / "big.bin"}, 1);
  carry(16);  // the connection closes at 40%
  EXPECT_EQ(b->sender_session_ended("A", true), 1u);
  EXPECT_EQ(b->resume_from("A", true), 1u);
  auto resumes = [&] {
    auto l = host->lock();
    return host->messages.back();
  }();
  ASSERT_TRUE(resumes.get<Message::FileResume>());
  EXPECT_EQ(resumes.get<Message::FileResume>()->from, 16u);
  carry();
  IncomingOffer offer = finished(1);
  ASSERT_EQ(offer.saved.size(), 1u);
  SentFilesReport r = finish_sent_files(offer, dir / "Downloads", dir / "staging", "A");
  EXPECT_EQ(r.outcome.saved, 1u);
  auto got = content_hash(dir / "Downloads" / "big.bin");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->hash, util::digest_hex(content));
}

TEST_F(Road, AFolderOfManyFilesArrivesInOneNewFolder) {
  for (int i = 0; i < 300; ++i) {
    Path p = dir / "Tree" / ("s" + std::to_string(i % 3)) / ("t" + std::to_string(i % 2)) / ("f" + std::to_string(1000 + i));
    fs::create_directories(p.parent_path());
    write_text(p, std::to_string(i));
  }
  fs::create_directories(dir / "Downloads" / "Tree");  // the name is taken: a new one is made
  EXPECT_EQ(send({dir / "Tree"}, 1), 200u);
  carry();
  IncomingOffer offer = finished(1);
  EXPECT_EQ(offer.saved.size(), 200u);
  SentFilesReport r = finish_sent_files(offer, dir / "Downloads", dir / "staging", "A");
  EXPECT_EQ(r.outcome.saved, 200u);
  EXPECT_EQ(r.outcome.failed, 0u);
  std::size_t placed = 0;
  for (auto& e : fs::recursive_directory_iterator(dir / "Downloads" / "Tree (2)")) {
    if (!e.is_regular_file()) continue;
    ++placed;
    Path rel = e.path().lexically_relative(dir / "Downloads" / "Tree (2)");
    auto original = content_hash(dir / "Tree" / rel);
    ASSERT_TRUE(original.ok()) << rel;
    EXPECT_EQ(content_hash(e.path())->hash, original->hash);
  }
  EXPECT_EQ(placed, 200u);
  EXPECT_TRUE(fs::is_empty(dir / "Downloads" / "Tree"));
}

}  // namespace
}  // namespace sk::transfer
