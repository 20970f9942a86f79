/*
 * Drives the registry as a connection and its housekeeping would, then checks what a recording
 * host was told. Offers go in through screen_file_offer or accept_file_offer, chunks through
 * chunk_arrived, and time moves only when a test advances the manual clock. Memory items settle
 * within the call that delivers their last chunk, so those tests assert at once. File items pass
 * through the writer, so their tests wait for the host or poll the partial folder.
 */
#include "core/transfer/receiving/incoming.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/base/log.h"
#include "core/config/files/test_dir.h"
#include "core/report/archive_testing.h"
#include "core/report/build.h"
#include "core/transfer/chunks.h"
#include "core/transfer/testing.h"
#include "core/util/sha256.h"

namespace sk::transfer {
namespace {

namespace fs = std::filesystem;
using protocol::Message;
using sk::testing::read_text;
using sk::testing::TempDir;
using testing::RecordingHost;

constexpr std::uint64_t GiB = 1ULL << 30;

// Size and hash are taken from the content, so a file offered this way can arrive whole and be
// saved.
ClipItem file(std::string name, std::string_view content, std::string folder = "") {
  return ClipItem::File{std::move(name), content.size(), util::digest_hex(content), std::move(folder)};
}
// Announces a length without any content, so offers of hundreds of GiB cost nothing. The hash is a
// filler, which suits tests that send no chunks for the item.
ClipItem sized_file(std::string name, std::uint64_t len) {
  return ClipItem::File{std::move(name), len, std::string(64, '0'), ""};
}
ClipItem rich(std::string_view content) {
  return ClipItem::Rich{protocol::ClipRichFormat::Text, content.size(), util::digest_hex(content)};
}
ClipItem image(std::uint64_t len) { return ClipItem::Image{protocol::ClipImageFormat::Png, 640, 480, len, std::string(64, 'a')}; }

IncomingChunk chunk(std::uint64_t seq, std::uint16_t item, std::uint32_t index, std::string_view data) {
  return IncomingChunk{Bytes(data.begin(), data.end()), seq, index, item};
}

struct Registry : ::testing::Test {
  TempDir dir;
  ManualClock clock;
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  std::shared_ptr<IncomingTransfers> reg;

  void SetUp() override {
    // No spawn function is given, so the default start of the writer applies.
    reg = IncomingTransfers::create({dir / "staging" / "partial", "this computer", std::chrono::milliseconds(100), &clock});
    host->staging = std::optional<Path>(dir / "staging" / "t1");
    // With the first member false, the zero does not count as a full disk and offers are admitted;
    // tests of the space check set it to true.
    host->space = FreeSpace{false, 0};
    reg->set_host(host);
  }

  // Copies the messages of one type, in sending order, under the host's lock, so a test can look
  // through them after it is released.
  template <typename T>
  std::vector<T> sent() {
    auto l = host->lock();
    std::vector<T> out;
    for (const auto& m : host->messages) {
      if (auto* v = m.get<T>()) out.push_back(*v);
    }
    return out;
  }
  std::vector<std::string> failure_texts() {
    auto l = host->lock();
    std::vector<std::string> out;
    for (const auto& f : host->failures) out.push_back(f.text);
    return out;
  }
  std::size_t part_files() {
    std::size_t n = 0;
    std::error_code ec;
    // With the error code, a missing folder counts as no part files instead of throwing.
    for (auto& e : fs::directory_iterator(dir / "staging" / "partial", ec)) n += e.path().extension() == ".part";
    return n;
  }
  // Offers items as a clipboard copy from "pc": the position in the list is the item number, and
  // false says it is not a file offer.
  void clipboard_offer(std::uint64_t seq, std::vector<ClipItem> items) {
    std::vector<Candidate> c;
    for (std::size_t i = 0; i < items.size(); ++i) c.push_back({static_cast<std::uint16_t>(i), items[i]});
    reg->accept_file_offer("pc", seq, false, c, std::nullopt, {});
  }
};

TEST_F(Registry, HostSlotAndDefaults) {
  log::Capture logs("warn");
  reg->set_host(std::make_shared<RecordingHost>());
  EXPECT_TRUE(logs.contains("incoming transfers already have a host"));

  auto bare = IncomingTransfers::create({dir / "p2", "this computer", std::chrono::milliseconds(100), &clock});
  TransferHost defaults;
  // The default name is the id's first ten characters, here cut from sixteen.
  EXPECT_EQ(defaults.computer_name("abcdefghijklmnop"), "abcdefghij");
  // No host: the clipboard offer is taken, but nothing goes anywhere.
  bare->accept_file_offer("pc", 1, false, {{0, rich("hi")}}, std::nullopt, {});
  // The single chunk completes the item, so it leaves the registry although the default host drops
  // the result.
  bare->chunk_arrived("pc", chunk(1, 0, 0, "hi"), nullptr);
  EXPECT_EQ(bare->item_count(), 0u);
}

// Sizes are rounded up to chunks of 65536 bytes, with two special cases: an empty item still takes
// one chunk, and a count too large for 32 bits is held at 4294967295.
TEST(Chunks, CountFollowsTheSize) {
  EXPECT_EQ(chunk_count(0), 1u);
  EXPECT_EQ(chunk_count(65'536), 1u);
  EXPECT_EQ(chunk_count(65'537), 2u);
  EXPECT_EQ(chunk_count(~0ULL), 4'294'967'295u);
}

// Three memory items end in the three ways that matter here: with content, empty, and with the
// right length but the wrong hash.
TEST_F(Registry, MemoryItemsArriveWhole) {
  clipboard_offer(5, {rich("hello"), rich(""), image(10)});
  // Items kept in memory need no disk, so the free space is not asked for, and an offer made up of
  // them alone leaves no offer record.
  EXPECT_EQ(host->free_space_asked, 0);
  EXPECT_EQ(reg->offer_count(), 0u);
  EXPECT_EQ(sent<Message::ClipboardRequest>().size(), 3u);
  reg->chunk_arrived("pc", chunk(5, 0, 0, "hello"), nullptr);
  // The chunk without data is what completes the empty item.
  reg->chunk_arrived("pc", chunk(5, 1, 0, ""), nullptr);
  reg->chunk_arrived("pc", chunk(5, 2, 0, "0123456789"), nullptr);  // not the offered hash
  ASSERT_EQ(host->arrived.size(), 2u);
  EXPECT_EQ(host->arrived[0].data, (Bytes{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_TRUE(host->arrived[1].data.empty());
  EXPECT_EQ(failure_texts(),
            std::vector<std::string>{"what arrived was not what was offered: content does not match the hash it was offered under"});
  auto cancels = sent<Message::ClipboardCancel>();
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].reason, "content does not match the hash it was offered under");
  // The sender gets the bare reason, while the host's text carries the "what arrived was not what
  // was offered" prefix.
  EXPECT_EQ(cancels[0].from_sender, false);
  EXPECT_TRUE(reg->snapshot_incoming().empty());
}

// Breaks one rule per item, in the order of the expected texts: chunk order, announced length, and
// length at the end. Each fault removes its own item and leaves the others receiving.
TEST_F(Registry, ChunkFaults) {
  clipboard_offer(1, {rich(std::string(10, 'x')), rich(std::string(100'000, 'y')), rich(std::string(100, 'z')),
                      rich(std::string(200'000, 'w'))});
  // Out of order.
  Bytes big(65'536, 'w');
  // An item of 200000 bytes takes four chunks, 0 to 3. After 0 and 1 the registry expects 2, so 3
  // is refused although it is a valid index.
  reg->chunk_arrived("pc", IncomingChunk{big, 1, 0, 3}, nullptr);
  reg->chunk_arrived("pc", IncomingChunk{big, 1, 1, 3}, nullptr);
  reg->chunk_arrived("pc", chunk(1, 3, 3, "w"), nullptr);
  // Too long.
  reg->chunk_arrived("pc", IncomingChunk{Bytes(65'536, 'y'), 1, 0, 1}, nullptr);
  // 65536 and 40000 make 105536, more than the 100000 announced, so the second chunk is refused
  // whole.
  reg->chunk_arrived("pc", IncomingChunk{Bytes(40'000, 'y'), 1, 1, 1}, nullptr);
  // Too short at the end.
  reg->chunk_arrived("pc", chunk(1, 2, 0, std::string(90, 'z')), nullptr);
  // Unknown item and repeated chunk of a finished one: ignored.
  reg->chunk_arrived("pc", chunk(9, 9, 0, "?"), nullptr);
  // Item 2 is already gone after its short ending, so this adds no second failure.
  reg->chunk_arrived("pc", chunk(1, 2, 0, "z"), nullptr);
  EXPECT_EQ(failure_texts(), (std::vector<std::string>{
                                 "what arrived was not what was offered: chunk 3 arrived where 2 was expected",
                                 "what arrived was not what was offered: sender exceeded the 100000 bytes it announced",
                                 "what arrived was not what was offered: got 90 bytes, expected 100",
                             }));
  auto cancels = sent<Message::ClipboardCancel>();
  ASSERT_EQ(cancels.size(), 3u);
  EXPECT_EQ(cancels[0].reason, "chunk 3 arrived where 2 was expected");
  EXPECT_EQ(cancels[0].item, 3);
  EXPECT_EQ(reg->item_count(), 1u);  // only the untouched first item is left
}

// Follows a file offer from screening to the finished record: part files on admission, chunks
// through the writer, placement by the host, then the offer handed over with its names and hashes.
TEST_F(Registry, FilesArriveIntoTheirOffer) {
  std::string a(100'000, 'a');
  // "a.txt" and "a.TXT" differ only in case, so the second is saved as "a (2).TXT", even though
  // the first belongs in docs/sub. folder_names keeps it as "a.TXT".
  std::vector<ClipItem> items = {file("a.txt", a, "docs/sub"), file("a.TXT", "x"), file("empty", "")};
  EXPECT_EQ(reg->screen_file_offer("pc", 7, items), 3u);
  EXPECT_EQ(sent<Message::FileRequest>().size(), 3u);
  EXPECT_EQ(part_files(), 3u);
  EXPECT_EQ(reg->snapshot_incoming(), (std::vector<std::string>{"pc", "pc", "pc"}));
  EXPECT_TRUE(reg->key_set_contains({"pc", 7}));
  EXPECT_EQ(reg->offer_folders(), std::vector<Path>{dir / "staging" / "t1"});

  // 100000 bytes are cut at the chunk size: 65536 first, then the remaining 34464.
  reg->chunk_arrived("pc", IncomingChunk{Bytes(a.begin(), a.begin() + 65'536), 7, 0, 0}, nullptr);
  reg->chunk_arrived("pc", IncomingChunk{Bytes(a.begin() + 65'536, a.end()), 7, 1, 0}, nullptr);
  reg->chunk_arrived("pc", chunk(7, 1, 0, "x"), nullptr);
  reg->chunk_arrived("pc", chunk(7, 2, 0, ""), nullptr);
  // Saving ends on the writer's side, so the finished offer has to be waited for.
  ASSERT_TRUE(host->wait([&] { return !host->finished.empty(); }));
  // offer refers into the host's own list, so the lock is held for as long as it is read.
  auto l = host->lock();
  const IncomingOffer& offer = host->finished[0].offer;
  EXPECT_EQ(offer.saved.size(), 3u);
  EXPECT_EQ(offer.failed, 0u);
  EXPECT_EQ(offer.names.at(1), "a (2).TXT");
  EXPECT_EQ(offer.folder_names.at(1), "a.TXT");
  EXPECT_EQ(offer.folders.at(0), (files::Components{"docs", "sub"}));
  EXPECT_TRUE(offer.file_offer);
  EXPECT_EQ(read_text(offer.saved.at(0).path), a);
  EXPECT_EQ(offer.saved.at(0).hash, util::digest_hex(a));
  ASSERT_EQ(host->placed.size(), 3u);
  EXPECT_EQ(host->placed[0].folder, std::optional<Path>(dir / "staging" / "t1"));
  l.unlock();
  EXPECT_TRUE(reg->snapshot_incoming().empty());
  EXPECT_EQ(reg->offer_count(), 0u);
}

// Of 250 items, 52 are refused: the one that is not a file, the second huge one, and positions 200
// to 249. That leaves 198.
TEST_F(Registry, ScreeningAFileOffer) {
  std::vector<ClipItem> items;
  for (int i = 0; i < 250; ++i) items.push_back(file("f" + std::to_string(i), "x"));
  items[3] = rich("not a file");
  items[4] = sized_file("huge1", 600 * GiB);
  // The first 600 GiB fit the limit of 1024 GiB for one send; the second would make 1200. The
  // small files after it are still taken, so a refused size is not counted.
  items[5] = sized_file("huge2", 600 * GiB);
  EXPECT_EQ(reg->screen_file_offer("pc", 1, items), 198u);
  auto cancels = sent<Message::FileCancel>();
  ASSERT_EQ(cancels.size(), 52u);
  EXPECT_EQ(cancels[0].item, 3);
  EXPECT_EQ(cancels[0].reason, "only files can be sent this way");
  EXPECT_EQ(cancels[1].item, 5);
  EXPECT_EQ(cancels[1].reason, "it is larger than Birch takes in one send");
  // The limit of 200 goes by position in the offer, so the two items refused earlier do not make
  // room for items 200 and 201.
  EXPECT_EQ(cancels[2].item, 200);
  EXPECT_EQ(cancels[2].reason, "no more than 200 files go in one send");
  EXPECT_EQ(cancels.back().item, 249);
  for (const auto& c : cancels) EXPECT_EQ(c.from_sender, false);
}

// An error for the staging folder refuses the whole offer: each item is cancelled with the error's
// text, and no record of the offer or its items stays.
TEST_F(Registry, NoStagingFolderCancelsEverything) {
  host->staging = Error("the app is closing");
  EXPECT_EQ(reg->screen_file_offer("pc", 1, {file("a", "1"), file("b", "2")}), 0u);
  auto cancels = sent<Message::FileCancel>();
  ASSERT_EQ(cancels.size(), 2u);
  EXPECT_EQ(cancels[1].reason, "it could not be saved on Birch: the app is closing");
  EXPECT_EQ(reg->offer_count(), 0u);
  EXPECT_TRUE(reg->snapshot_incoming().empty());
}

TEST_F(Registry, PerSenderLimits) {
  // Sixteen sends is the limit for one computer, so these all pass.
  for (std::uint64_t seq = 1; seq <= 16; ++seq) reg->screen_file_offer("pc", seq, {sized_file("f", 10)});
  // An earlier offer under the same seq is not among the others.
  reg->screen_file_offer("pc", 16, {sized_file("again", 10)});
  EXPECT_TRUE(sent<Message::FileCancel>().empty());
  reg->screen_file_offer("pc", 17, {sized_file("a", 1), sized_file("b", 1)});
  auto cancels = sent<Message::FileCancel>();
  ASSERT_EQ(cancels.size(), 2u);
  // The seventeenth send is refused as a whole, with one cancel for each of its two items.
  EXPECT_EQ(cancels[0].reason, "too many sends are already on their way to Birch");
  EXPECT_FALSE(reg->key_set_contains({"pc", 17}));  // no record, so not counted in flight
  // Another computer is not affected.
  reg->screen_file_offer("other", 1, {sized_file("c", 1)});
  EXPECT_EQ(sent<Message::FileCancel>().size(), 2u);
}

// Two limits that count what is already arriving from the same computer: the number of files, then
// their bytes.
TEST_F(Registry, FileCountAndByteLimits) {
  std::vector<ClipItem> many;
  for (int i = 0; i < 198; ++i) many.push_back(sized_file("f", 1));
  for (std::uint64_t seq = 0; seq < 5; ++seq) reg->screen_file_offer("pc", seq, many);  // 990 arriving
  std::vector<ClipItem> twenty(20, sized_file("g", 1));
  // With 990 files arriving, ten of these twenty reach the limit of 1000, and items 10 to 19 are
  // refused.
  reg->screen_file_offer("pc", 5, twenty);
  auto cancels = sent<Message::FileCancel>();
  ASSERT_EQ(cancels.size(), 10u);
  EXPECT_EQ(cancels[0].item, 10);
  EXPECT_EQ(cancels[0].reason, "too many files are already on their way to Birch");

  // A different sender starts from zero, so the files arriving from "pc" do not count here.
  reg->screen_file_offer("far", 1, {sized_file("big", 900 * GiB)});
  // On top of 900 GiB, 200 more would pass 1024 and are refused, while the 50 after them bring it
  // to 950 and are taken.
  reg->screen_file_offer("far", 2, {sized_file("more", 200 * GiB), sized_file("less", 50 * GiB)});
  cancels = sent<Message::FileCancel>();
  ASSERT_EQ(cancels.size(), 11u);
  EXPECT_EQ(cancels[10].item, 0);
  EXPECT_EQ(cancels[10].seq, 2u);
  EXPECT_EQ(cancels[10].reason, "more is already on its way to Birch than one send may carry");
}

// Of the 10 GiB free, 1 GiB is held back, which leaves 9 for files.
TEST_F(Registry, FreeSpaceKeepsAReserve) {
  host->space = FreeSpace{true, 10 * GiB};
  // 9.5 GiB is over the 9 that may be used.
  reg->screen_file_offer("pc", 1, {sized_file("big", 9 * GiB + GiB / 2)});
  // The first file uses up the 9 GiB exactly and is taken. The second then finds nothing left, so
  // files accepted earlier in the offer count against the space.
  reg->screen_file_offer("pc", 2, {sized_file("nine", 9 * GiB), sized_file("one", GiB)});
  auto cancels = sent<Message::FileCancel>();
  ASSERT_EQ(cancels.size(), 2u);
  // The sender is told of Birch's disk; Birch's own line keeps its own words.
  EXPECT_EQ(cancels[0].reason, "there is not enough free space on Birch");
  EXPECT_EQ(cancels[1].seq, 2u);
  EXPECT_EQ(cancels[1].item, 1);
  auto texts = failure_texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "there is not enough free space on this computer");
  // The first offer is over: its only file was turned down.
  auto l = host->lock();
  ASSERT_EQ(host->finished.size(), 1u);
  EXPECT_EQ(host->finished[0].offer.failed, 1u);
  EXPECT_EQ(host->finished[0].offer.first_failure, std::optional<std::string>("there is not enough free space on this computer"));
}

TEST_F(Registry, MemoryInFlightHasALimit) {
  // The limit is 256 MiB over all memory items: 200 are taken, 100 more would make 300 and are
  // refused, and the short text still fits.
  clipboard_offer(1, {image(200ULL << 20), image(100ULL << 20), rich("small")});
  EXPECT_EQ(sent<Message::ClipboardRequest>().size(), 2u);
  auto cancels = sent<Message::ClipboardCancel>();
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].item, 1);
  EXPECT_EQ(cancels[0].reason, "there is not enough memory free on Birch");
}

// Offering the same sequence number again replaces the item instead of adding a second one, and
// the file is requested again.
TEST_F(Registry, AnOfferAgainStartsOver) {
  reg->screen_file_offer("pc", 1, {sized_file("a", 5)});
  ASSERT_EQ(part_files(), 1u);
  reg->screen_file_offer("pc", 1, {sized_file("a", 5)});
  EXPECT_EQ(sent<Message::FileRequest>().size(), 2u);
  // The first part file goes with the item it belonged to.
  ASSERT_TRUE(testing::eventually([&] { return part_files() == 1; }));
  EXPECT_EQ(reg->item_count(), 1u);
}

// A plain file stands where the staging folder should be, so the partial folder cannot be made and
// no part file can be opened.
TEST_F(Registry, NowhereToWrite) {
  sk::testing::write_text(dir / "staging", "a file where the folder should be");
  reg->screen_file_offer("pc", 1, {file("a", "1")});
  auto cancels = sent<Message::FileCancel>();
  ASSERT_EQ(cancels.size(), 1u);
  // The rest of the reason is the system's own error text, so only the beginning is compared.
  EXPECT_EQ(cancels[0].reason.rfind("it could not be saved on Birch: ", 0), 0u);
  EXPECT_EQ(failure_texts(), std::vector<std::string>{"there was nowhere on this computer to write it"});
  // A clipboard offer's sender is not told.
  reg->accept_file_offer("pc", 2, false, {{0, file("b", "2")}}, std::nullopt, {});
  EXPECT_TRUE(sent<Message::ClipboardCancel>().empty());
  // The failed clipboard file is still reported to the host, which brings the count to two.
  EXPECT_EQ(failure_texts().size(), 2u);
}

// What the three refusals log reaches a report without the refused file's name.
TEST_F(Registry, AReportAfterARefusalHoldsNoFileName) {
  constexpr std::string_view kName = "tax return 2026.pdf";
  // Runs one refusal with the log captured, puts that text into a report as its log file, and
  // returns both the text as logged and as it stands in the finished archive.
  auto report_log = [&](const std::function<void()>& refuse) {
    log::Capture logs("info");
    refuse();
    const std::string text = logs.text();
    TempDir cache;
    sk::testing::write_text(cache / "skerrivale.log", text);
    auto zip = report::build_report_zip({}, std::nullopt, cache.path(), 1'700'000'000'000);
    EXPECT_TRUE(zip.ok());
    // Stays empty if the archive has no such entry, and the search for "[cut]" below then fails.
    std::string log_entry;
    for (auto& [name, bytes] : report::testing::unzip(zip.ok() ? *zip : std::string()))
      if (name == "skerrivale.log") log_entry = bytes;
    return std::pair{text, log_entry};
  };
  // One refusal for each wording: over the limit of one send, too little free space, and no place
  // to write. The last comes at the end because it replaces the staging folder with a file.
  const std::pair<std::string_view, std::function<void()>> refusals[] = {
      {"declining ", [&] { reg->screen_file_offer("pc", 1, {sized_file(std::string(kName), 1100 * GiB)}); }},
      {"turning down ",
       [&] {
         host->space = FreeSpace{true, GiB};
         reg->screen_file_offer("pc", 2, {sized_file(std::string(kName), 2 * GiB)});
         // Put back for the next case: 1 GiB free less the reserve of 1 GiB leaves nothing, so the
         // third offer could be refused for space instead.
         host->space = FreeSpace{false, 0};
       }},
      {"cannot receive ",
       [&] {
         fs::remove_all(dir / "staging");
         sk::testing::write_text(dir / "staging", "a file where the folder should be");
         reg->screen_file_offer("pc", 3, {file(std::string(kName), "1")});
       }},
  };
  for (const auto& [words, refuse] : refusals) {
    const auto [logged, reported] = report_log(refuse);
    // The name must be in the plain log first; otherwise its absence from the report would prove
    // nothing.
    ASSERT_NE(logged.find(std::string(words) + std::string(kName)), std::string::npos) << "[" << logged << "]";
    EXPECT_NE(reported.find(std::string(words) + "[cut]"), std::string::npos) << reported;
    EXPECT_EQ(reported.find("tax"), std::string::npos) << reported;
  }
}

// The part file gone before the first chunk: its write fails as one on a full disk does.
TEST_F(Registry, AFailedWriteIsToldToTheSenderAsThisComputersByName) {
  reg->screen_file_offer("pc", 1, {file("a", "1")});
  ASSERT_EQ(part_files(), 1u);
  for (const auto& e : fs::directory_iterator(dir / "staging" / "partial")) fs::remove(e.path());
  // This chunk is also the last, so the item is already in finishing_ when the failed write is
  // reported. It must still fail just once.
  reg->chunk_arrived("pc", chunk(1, 0, 0, "1"), nullptr);
  ASSERT_TRUE(host->wait([&] { return !host->finished.empty(); }));
  const std::string prefix = "it could not be saved here: ";
  const auto texts = failure_texts();
  ASSERT_EQ(texts.size(), 1u);
  ASSERT_EQ(texts[0].rfind(prefix, 0), 0u) << texts[0];
  // The error's wording depends on the system, so it is taken from the local text and expected
  // again, unchanged, in what the sender is told.
  const std::string error = texts[0].substr(prefix.size());
  EXPECT_FALSE(error.empty());
  auto cancels = sent<Message::FileCancel>();
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].reason, "it could not be saved on Birch: " + error);
}

// The throttle is shared: the first report of the second item, 50 ms after one for the first item,
// is dropped. The one at 110 ms passes and shows both chunks, 131072 bytes.
TEST_F(Registry, ProgressIsThrottled) {
  clipboard_offer(1, {rich(std::string(200'000, 'a')), rich(std::string(200'000, 'b'))});
  reg->chunk_arrived("pc", IncomingChunk{Bytes(65'536, 'a'), 1, 0, 0}, nullptr);
  clock.advance(std::chrono::milliseconds(50));
  reg->chunk_arrived("pc", IncomingChunk{Bytes(65'536, 'b'), 1, 0, 1}, nullptr);
  clock.advance(std::chrono::milliseconds(60));
  reg->chunk_arrived("pc", IncomingChunk{Bytes(65'536, 'b'), 1, 1, 1}, nullptr);
  ASSERT_EQ(host->progress.size(), 2u);
  EXPECT_EQ(host->progress[0].received, 65'536u);
  EXPECT_EQ(host->progress[1].received, 131'072u);
  // Progress that is already complete is not announced; the item's result speaks for it.
  reg->settle_outcome("pc", 1, 0, outcome::Progress{5, 5});
  EXPECT_EQ(host->progress.size(), 2u);
}

// Two files that arrive but cannot be kept: one whose offer is unknown, and one the host fails to
// place.
TEST_F(Registry, SavedFilesWithoutAnOfferOrAPlace) {
  fs::create_directories(dir / "w");
  sk::testing::write_text(dir / "w" / "orphan", "x");
  // No offer has sequence number 99, so the file is deleted without a failure being reported.
  reg->settle_outcome("pc", 99, 0, outcome::Saved{dir / "w" / "orphan", file("o", "x")});
  EXPECT_FALSE(fs::exists(dir / "w" / "orphan"));
  EXPECT_TRUE(host->failures.empty());

  // Placement now fails, so the item ends as failed after it arrived whole. The host's error shows
  // in the log, not in the failure text.
  host->place = [](const RecordingHost::Placed&) -> Result<Path> { return Error("disk full"); };
  log::Capture logs("warn");
  reg->screen_file_offer("pc", 3, {file("doc.txt", "hi")});
  reg->chunk_arrived("pc", chunk(3, 0, 0, "hi"), nullptr);
  ASSERT_TRUE(host->wait([&] { return !host->finished.empty(); }));
  EXPECT_EQ(failure_texts(), std::vector<std::string>{"it arrived, but could not be saved on this computer"});
  EXPECT_TRUE(logs.contains("could not save doc.txt from Name of pc: disk full"));
  EXPECT_TRUE(testing::eventually([&] { return part_files() == 0; }));
  // The sender delivered everything it offered, so it gets no cancel for a failure to place the
  // file.
  EXPECT_TRUE(sent<Message::FileCancel>().empty());
}

// from_sender settles whose transfer a cancel means. False points to this computer's own send,
// even though an item with that key is arriving. When it is absent, a known arriving item is taken
// first and anything else counts as an own send. True with an unknown key is nothing.
TEST_F(Registry, CancelsFromTheSender) {
  reg->screen_file_offer("pc", 1, {file("a", "1")});
  EXPECT_EQ(reg->cancelled_by_sender("pc", 1, 0, "x", false), CancelResult::OwnSend);
  EXPECT_EQ(reg->cancelled_by_sender("pc", 9, 0, "x", std::nullopt), CancelResult::OwnSend);
  EXPECT_EQ(reg->cancelled_by_sender("pc", 9, 0, "x", true), CancelResult::Nothing);
  EXPECT_EQ(reg->cancelled_by_sender("pc", 1, 0, "it was deleted", std::nullopt), CancelResult::Handled);
  EXPECT_EQ(failure_texts(), std::vector<std::string>{"Name of pc stopped sending it: it was deleted"});
  // A cancel that came from the sender is not answered with another.
  EXPECT_TRUE(sent<Message::FileCancel>().empty());
  EXPECT_EQ(host->finished.size(), 1u);
}

TEST_F(Registry, SessionEndWithoutResuming) {
  reg->screen_file_offer("pc", 1, {sized_file("a", 10), sized_file("b", 10), sized_file("c", 10)});
  // Zero is the number of items kept for a resume. All three fail together, and their one offer
  // finishes with them.
  EXPECT_EQ(reg->sender_session_ended("pc", false), 0u);
  EXPECT_EQ(reg->item_count(), 0u);
  ASSERT_EQ(host->finished.size(), 1u);
  EXPECT_EQ(host->finished[0].offer.failed, 3u);
  EXPECT_TRUE(reg->snapshot_incoming().empty());
  ASSERT_TRUE(testing::eventually([&] { return part_files() == 0; }));
}

// A dropped session that can resume: files wait and remember their next chunk, while clipboard
// text is let go.
TEST_F(Registry, SessionEndAndResume) {
  // Six full chunks and ten bytes make seven chunks, 0 to 6, so the item is still incomplete after
  // the five sent below.
  std::string content(6 * 65'536 + 10, 'r');
  reg->screen_file_offer("pc", 4, {file("later", "zz"), file("big", content)});
  clipboard_offer(2, {rich("text")});
  for (std::uint32_t i = 0; i < 5; ++i) {
    reg->chunk_arrived("pc", IncomingChunk{Bytes(65'536, 'r'), 4, i, 1}, nullptr);
  }
  EXPECT_EQ(reg->sender_session_ended("pc", true), 2u);
  EXPECT_EQ(reg->item_count(), 2u);  // the clipboard text is gone
  // Index 5 is the very chunk that is due, yet it is dropped, because a waiting item takes nothing
  // until a resume is asked for.
  reg->chunk_arrived("pc", IncomingChunk{Bytes(65'536, 'r'), 4, 5, 1}, nullptr);  // waiting: ignored
  EXPECT_EQ(reg->next_chunk_of({"pc", 4, 1}), std::optional<std::uint32_t>(5));

  // A sender that cannot resume is asked for nothing, and the items go on waiting, as the next
  // call shows.
  EXPECT_EQ(reg->resume_from("pc", false), 0u);
  EXPECT_EQ(reg->resume_from("pc", true), 2u);
  auto resumes = sent<Message::FileResume>();
  ASSERT_EQ(resumes.size(), 2u);
  EXPECT_EQ(resumes[0].item, 0);
  EXPECT_EQ(resumes[0].from, 0u);
  EXPECT_EQ(resumes[1].item, 1);
  // The resume names the first chunk still missing: 0 to 4 have arrived, so it asks from 5. The
  // untouched file asks from 0.
  EXPECT_EQ(resumes[1].from, 5u);
  EXPECT_EQ(resumes[1].hash, util::digest_hex(content));
  // Chunks still in flight from before are ignored; the resumed one is taken.
  for (std::uint32_t i = 2; i < 5; ++i) reg->chunk_arrived("pc", IncomingChunk{Bytes(65'536, 'r'), 4, i, 1}, nullptr);
  reg->chunk_arrived("pc", IncomingChunk{Bytes(65'536, 'r'), 4, 5, 1}, nullptr);
  EXPECT_EQ(reg->next_chunk_of({"pc", 4, 1}), std::optional<std::uint32_t>(6));
  // Dropping leftovers covers lower indexes only; a gap after a resume still fails the item.
  reg->chunk_arrived("pc", chunk(4, 1, 7, "r"), nullptr);
  EXPECT_EQ(failure_texts(), std::vector<std::string>{"what arrived was not what was offered: chunk 7 arrived where 6 was expected"});
}

// A newer copy drops the clipboard items still arriving from that computer and cancels each one,
// but leaves the file send alone.
TEST_F(Registry, ANewerClipboardCopy) {
  reg->screen_file_offer("pc", 1, {file("a", "1")});
  clipboard_offer(2, {rich("a"), rich("b")});
  auto dropped = reg->supersede_older_copies("pc");
  EXPECT_EQ(dropped, (std::vector<std::pair<std::uint64_t, std::uint16_t>>{{2, 0}, {2, 1}}));
  auto cancels = sent<Message::ClipboardCancel>();
  ASSERT_EQ(cancels.size(), 2u);
  EXPECT_EQ(cancels[0].reason, "a newer copy took its place");
  EXPECT_EQ(reg->item_count(), 1u);
}

// Covers both time limits at their edges: 15 seconds once the sender says it has finished, and 24
// hours without any activity.
TEST_F(Registry, GivingUpOnStalledItems) {
  reg->screen_file_offer("pc", 1, {sized_file("done-early", 10), sized_file("quiet", 10)});
  clipboard_offer(2, {rich("idle")});
  reg->sender_finished("pc", 1, 0);
  clock.advance(std::chrono::seconds(15));
  reg->expire_stale(clock.now());
  // Exactly 15 seconds is still within the grace, so all three items stay; the 100 ms added next
  // end the first one.
  EXPECT_EQ(reg->item_count(), 3u);
  clock.advance(std::chrono::milliseconds(100));
  log::Capture logs("warn");
  reg->expire_stale(clock.now());
  EXPECT_EQ(reg->item_count(), 2u);
  EXPECT_TRUE(logs.contains("gave up on done-early from Name of pc: the sender finished with chunks missing"));
  auto cancels = sent<Message::FileCancel>();
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].reason, "the sender finished with chunks missing");
  EXPECT_EQ(failure_texts(), std::vector<std::string>{"gave up waiting for it: the sender finished with chunks missing"});

  // A day, measured from admission: exactly a day stays.
  clock.advance(std::chrono::hours(24) - std::chrono::seconds(15) - std::chrono::milliseconds(100));
  reg->expire_stale(clock.now());
  EXPECT_EQ(reg->item_count(), 2u);
  clock.advance(std::chrono::milliseconds(500));
  reg->expire_stale(clock.now());
  EXPECT_EQ(reg->item_count(), 0u);
  auto clip = sent<Message::ClipboardCancel>();
  ASSERT_EQ(clip.size(), 1u);
  EXPECT_EQ(clip[0].reason, "nothing arrived for it for a day");
  // The clipboard text has no file name, so the log calls it "an item".
  EXPECT_TRUE(logs.contains("gave up on an item from Name of pc"));
}

// The grace after a sender's finish runs from its latest news, not from the finish alone.
TEST_F(Registry, BusySendersKeepFinishedItemsAlive) {
  reg->screen_file_offer("pc", 1, {sized_file("a", 10), sized_file("b", 100'000)});
  reg->sender_finished("pc", 1, 0);
  clock.advance(std::chrono::seconds(10));
  reg->chunk_arrived("pc", chunk(8, 8, 0, "?"), nullptr);  // unknown, still counts as news
  clock.advance(std::chrono::seconds(10));
  // Twenty seconds have passed since the finish but ten since the last chunk, so the item stays.
  reg->expire_stale(clock.now());
  EXPECT_EQ(reg->item_count(), 2u);
  // A waiting item goes after a day with the other reason.
  reg->sender_session_ended("pc", true);
  // Both files now wait for their sender, so after more than a day they go with the reason for one
  // that did not come back.
  clock.advance(std::chrono::hours(24) + std::chrono::seconds(1));
  reg->expire_stale(clock.now());
  EXPECT_EQ(reg->item_count(), 0u);
  auto cancels = sent<Message::FileCancel>();
  ASSERT_EQ(cancels.size(), 2u);
  EXPECT_EQ(cancels[0].reason, "the sender never came back to finish it");
}

}  // namespace
}  // namespace sk::transfer
