// The runtime's transfer handlers, driven by hand: one runtime "Attic", one paired
// computer "Study" whose session is a pair of channels the test reads.

#include "app/runtime/transfers/transfers.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "app/runtime/clipboard/clipboard.h"
#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"
#include "core/base/log.h"
#include "core/config/files/files.h"
#include "core/config/files/test_dir.h"
#include "core/transfer/chunks.h"
#include "core/transfer/hash.h"
#include <fmt/format.h>

namespace sk::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using M = protocol::Message;
using testing::eventually;

// Makes a folder look two days old. The C++ library cannot set a folder's time
// on Windows: it opens folders as files.
void two_days_old(const fs::path& folder) {
#ifdef _WIN32
  const auto at = std::chrono::system_clock::now() - std::chrono::hours(48);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  // 100 ns ticks since 1601.
  const std::uint64_t ticks = std::uint64_t(ms) * 10'000 + 116'444'736'000'000'000ULL;
  // FILETIME wants the 64-bit tick count in two 32-bit halves, low half first, and the cast to
  // DWORD keeps just the low 32 bits.
  const FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS, and FILE_WRITE_ATTRIBUTES is
  // the right that SetFileTime needs.
  HANDLE h = CreateFileW(folder.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // ASSERT_NE returns from this helper alone, so after a failed open the calling test still runs
  // on with a folder that looks new.
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << folder;
  // The null argument leaves the creation time as it was; last access and last write are both
  // moved back.
  EXPECT_TRUE(SetFileTime(h, nullptr, &t, &t));
  CloseHandle(h);
#else
  fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(48));
#endif
}

// Builds a runtime with no thread and no endpoint of its own, then registers a session for the
// peer by hand. Messages go in through `from_peer`, which runs the handler on the calling thread.
// What the runtime answers is read back from `sent`, and file chunks from `bulk`.
struct TransferHandlers : ::testing::Test {
  sk::testing::TempDir dir;
  // Built from `dir`, so it must stay declared after it: members are initialised in declaration
  // order.
  testing::FoldersIn folders{dir.path()};
  RuntimePtr rt;
  const std::string peer = std::string(64, 'b');
  kit::Receiver<M> sent;
  kit::Receiver<net::BulkChunk> bulk;
  std::uint64_t serial = 0;

  void SetUp() override {
    runtime::Setup s;
    s.folders = &folders;
    // With no runtime thread, events are handled just when a test calls `on_network_event`, so
    // their order is the test's own.
    s.start_thread = false;
    s.start_endpoint = false;
    Config c;
    c.device_name = "Attic";
    rt = new_runtime(std::move(c), nullptr, false, s);
    // Pairing and the engine's peer entry are separate: this map decides whether the peer is
    // trusted, while `set_peer` supplies the device's name and what it can do.
    rt->shared_paired->write([&](net::PairedMap& m) { m[peer] = Paired{"Study"}; });
    set_peer("Study");
    auto [out_tx, out_rx] = kit::Channel<M>::unbounded();
    // Bounded, unlike the message queue: once `kBlobRequestCapacity` chunks lie unread in `bulk`,
    // whoever sends the next one has to wait. ASendAskedForIsInFlightInTheNextView relies on this.
    auto [blob_tx, blob_rx] = kit::Channel<net::BulkChunk>::bounded(net::kBlobRequestCapacity);
    auto [video_tx, video_rx] = kit::Channel<net::VideoItem>::unbounded();
    auto [end_tx, end_rx] = kit::Watch<bool>::make(false);
    sent = std::move(out_rx);
    bulk = std::move(blob_rx);
    // The serial identifies this session. Tests pass it back in Connected and Disconnected events
    // so that these refer to the session registered here.
    serial = net::register_session(*rt->net, peer, std::move(out_tx), std::move(blob_tx), std::move(video_tx), {},
                                   std::move(end_tx), true, net::Link{1, true, std::nullopt, false}, false)
                 .serial;
  }
  void set_peer(const std::string& name) {
    DeviceInfo d;
    d.id = peer;
    d.name = name;
    d.takes_files = d.resumes_files = true;
    std::lock_guard lock(rt->engine_mu);
    rt->engine.peers[peer] = d;
  }
  void from(const std::string& who, M m) { on_network_event(*rt, net::event::Message{who, std::move(m)}); }
  void from_peer(M m) { from(peer, std::move(m)); }
  // Takes what is queued at this moment without waiting. A test whose messages come from another
  // thread must join that thread first, or it may miss some.
  std::vector<M> drain() {
    std::vector<M> out;
    for (auto m = sent.try_recv(); m.item; m = sent.try_recv()) out.push_back(std::move(*m.item));
    return out;
  }
  std::optional<std::string> note() { return snapshot_view(*rt).clipboard; }

  // One file offered to the peer under seq 1, as SendFiles leaves it.
  transfer::OutgoingSend& offer_file(const fs::path& path, bool keep) {
    transfer::CopiedFiles files;
    // The result is dereferenced unchecked, so the file must exist and be readable before it is
    // offered.
    auto h = transfer::content_hash(path);
    files.files.push_back({path, "", h->hash, fs::file_size(path)});
    auto s = transfer::make_file_send(files, 1, peer, "Study", keep, rt->clock->now());
    std::lock_guard lock(rt->transfers.sends_mu);
    // Assigning through the map replaces an earlier send under seq 1, so a test may offer again in
    // a loop. The returned reference points into the map and is good only while that entry stays
    // there.
    return rt->transfers.sends[1] = std::move(s.send);
  }
  // Hands out a copy made under the lock, so a test can look through the sends without holding
  // `sends_mu`.
  transfer::Sends sends_copy() {
    std::lock_guard lock(rt->transfers.sends_mu);
    return rt->transfers.sends;
  }
};

std::string text_upper(std::string s) {
  // `toupper` is undefined for negative values, which a plain char may hold, hence the step
  // through unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. With no message,
// or a first message of another kind, it returns an empty cancel, and the caller's own checks then
// fail as well.
M::FileCancel cancel_of(const std::vector<M>& msgs) {
  EXPECT_EQ(msgs.size(), 1u);
  if (msgs.empty() || !msgs[0].get<M::FileCancel>()) return {};
  return *msgs[0].get<M::FileCancel>();
}

TEST_F(TransferHandlers, RequestsForWhatIsNotOfferedAreAnsweredWithACancel) {
  sk::testing::write_text(dir / "a.txt", "hello");
  const std::string hash = transfer::item_hash(offer_file(dir / "a.txt", true).items[0].item);
  struct Case {
    const char* what;
    M message;
    std::uint64_t seq;
    const char* reason;
  };
  // The send under seq 1 has the single item 0. The cases therefore miss on the send (99), on the
  // item (5), on the hash and on the starting chunk (2) in turn.
  const std::vector<Case> cases = {
      {"no such send", M::FileRequest{99, 0}, 99, "that transfer is over"},
      {"an item past the end", M::FileRequest{1, 5}, 1, "that transfer is over"},
      {"a resume with another hash", M::FileResume{1, 0, 0, std::string(64, '0')}, 1,
       "that transfer is over; send it again"},
      {"a resume with the hash in capitals", M::FileResume{1, 0, 0, text_upper(hash)}, 1,
       "that transfer is over; send it again"},
      {"a resume past the last chunk", M::FileResume{1, 0, 2, hash}, 1, "that transfer is over; send it again"},
  };
  for (const auto& c : cases) {
    from_peer(c.message);
    // Draining within the loop gives each case just its own answer, and `cancel_of` requires
    // exactly one.
    auto got = cancel_of(drain());
    EXPECT_EQ(got.seq, c.seq) << c.what;
    EXPECT_EQ(got.reason, c.reason) << c.what;
    EXPECT_EQ(got.from_sender, true) << c.what;
  }
  // Another computer asking for Study's send is not served it.
  const std::string other(64, 'c');
  // Den is paired here, so it is not turned away as a stranger: what stops the request is that
  // send 1 belongs to Study.
  rt->shared_paired->write([&](net::PairedMap& m) { m[other] = Paired{"Den"}; });
  from(other, M::FileRequest{1, 0});
  // Both queues belong to Study's session, so this shows that Den's request sent Study neither a
  // message nor a chunk.
  EXPECT_TRUE(drain().empty());
  EXPECT_FALSE(bulk.try_recv().item);
}

// A received file passed on to another computer still lies in its staging folder.
TEST_F(TransferHandlers, TheStagingSweepSparesAFolderASendReadsFrom) {
  const fs::path root = rt->transfers.staging_root;
  const fs::path read_from = root / "t1-0", idle = root / "t2-0";
  fs::create_directories(read_from);
  fs::create_directories(idle);
  sk::testing::write_text(read_from / "b.txt", "sent");
  sk::testing::write_text(idle / "c.txt", "not sent");
  offer_file(read_from / "b.txt", true);
  // Both two days old, so only being in use keeps one.
  for (const fs::path& p : {read_from, idle}) two_days_old(p);

  transfers::sweep_staging(*rt);
  EXPECT_TRUE(fs::exists(read_from / "b.txt"));
  // The idle folder's removal proves that two days is old enough to be swept, so the other one was
  // spared for its send and not for its age.
  EXPECT_FALSE(fs::exists(idle));
}

// The banner's folder is text that the window turns back into a path, so a staging
// folder whose name no Windows code page holds is found again from it.
TEST_F(TransferHandlers, SentFilesThatCouldNotBeSavedNameTheirKeptFolderAsTheWindowReadsIt) {
  const fs::path kept = rt->transfers.staging_root / fsutil::path_from_utf8("t9-\u03a9\u4e2d\u6587");
  fs::create_directories(kept);
  sk::testing::write_text(kept / "a.txt", "arrived");
  // Where the folder for received files belongs lies a file, so nothing can be saved.
  sk::testing::write_text(dir.path() / "received", "not a folder");
  // The offer is put together as if its one file, item 0, had already arrived in the kept folder,
  // which leaves the task nothing but the saving to do.
  transfer::IncomingOffer offer;
  offer.file_offer = true;
  offer.folder = kept;
  offer.saved[0] = {kept / "a.txt", "h"};
  offer.folder_names[0] = "a.txt";
  transfers::transfers_task(rt, peer, 1, std::move(offer));

  const auto unsaved = snapshot_view(*rt).unsaved;
  ASSERT_TRUE(unsaved);
  std::error_code ec;
  // Compares the folders themselves and not their spelling, so another way of writing the same
  // path passes. With `ec`, a missing path gives false where the other overload would throw.
  EXPECT_TRUE(fs::equivalent(fsutil::path_from_utf8(unsaved->dir), kept, ec)) << unsaved->dir;
  EXPECT_TRUE(unsaved->line.starts_with("1 file from Study arrived but could not be saved to ")) << unsaved->line;
  EXPECT_TRUE(fs::exists(kept / "a.txt"));
}

// The count of sends in flight changes with no line changing: windows must be told of it all the same.
TEST_F(TransferHandlers, ASendAskedForIsInFlightInTheNextView) {
  // More chunks than the session's queue holds, so the send stays under way while nobody reads.
  sk::testing::write_text(dir / "a.bin", std::string((net::kBlobRequestCapacity + 4) * transfer::kChunkSize, 'x'));
  offer_file(dir / "a.bin", true);
  EXPECT_EQ(snapshot_view(*rt).sends_in_flight, 0u);
  // Read before the request, so a rise can only come from what follows it.
  const std::uint64_t before = rt->change_counter.load();
  from_peer(M::FileRequest{1, 0});
  EXPECT_GT(rt->change_counter.load(), before);
  EXPECT_EQ(snapshot_view(*rt).sends_in_flight, 1u);
}

TEST_F(TransferHandlers, ClipboardRequestsAreRefusedWithTheirReasons) {
  {
    // The inner scope releases `config_mu` before the message is handled on this same thread,
    // because the handler has to read the setting.
    std::lock_guard lock(rt->config_mu);
    rt->config.share_clipboard = false;
  }
  from_peer(M::ClipboardRequest{4, 0});
  auto msgs = drain();
  ASSERT_EQ(msgs.size(), 1u);
  ASSERT_TRUE(msgs[0].get<M::ClipboardCancel>());
  // The name in the reason is this runtime's own, since the text is meant to be read on the other
  // computer.
  EXPECT_EQ(msgs[0].get<M::ClipboardCancel>()->reason, "clipboard sharing is off on Attic") << "told by name";
  {
    std::lock_guard lock(rt->config_mu);
    rt->config.share_clipboard = true;
  }
  from_peer(M::ClipboardRequest{4, 0});
  msgs = drain();
  ASSERT_EQ(msgs.size(), 1u);
  ASSERT_TRUE(msgs[0].get<M::ClipboardCancel>());
  // With sharing on, the same request gets past the first check and fails on the next one: no
  // clipboard was offered under seq 4.
  EXPECT_EQ(msgs[0].get<M::ClipboardCancel>()->reason, "that clipboard has been replaced");
}

// Makes `n` file items named f0.txt, f1.txt and so on, all with the same made-up hash. No such
// files exist; only the offer's handling looks at them.
std::vector<protocol::ClipItem> files(std::size_t n, std::uint64_t len = 10) {
  std::vector<protocol::ClipItem> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(protocol::ClipItem::File{"f" + std::to_string(i) + ".txt", len, std::string(64, 'a'), ""});
  return out;
}

TEST_F(TransferHandlers, AnOfferShowsItsNoteUntilNothingOfItIsTaken) {
  from_peer(M::FileOffer{1, files(1)});
  EXPECT_EQ(note(), "Receiving 1 file from Study");
  // Of the 1000 files offered the note counts 200, so it states what was accepted and not what was
  // offered.
  from_peer(M::FileOffer{2, files(1000)});
  EXPECT_EQ(note(), "Receiving 200 files from Study");
  // Every item turned down: the line goes.
  from_peer(M::FileOffer{3, files(2, 1ULL << 62)});
  EXPECT_EQ(note(), std::nullopt);
  // The first two offers are still held and the refused third was not added, although its refusal
  // took the line away.
  EXPECT_EQ(rt->transfers.incoming->offer_count(), 2u);
}

// Every file on its way here counts, while its computer is connected.
TEST_F(TransferHandlers, EachItemComingFromAConnectedComputerIsInFlight) {
  DeviceInfo d;
  d.id = peer;
  d.name = "Study";
  d.takes_files = d.resumes_files = true;
  // Uses the serial from SetUp, so the runtime sees the registered session itself come up.
  on_network_event(*rt, testing::connected(d, serial));
  from_peer(M::FileOffer{1, files(3, 200'000)});
  EXPECT_EQ(snapshot_view(*rt).sends_in_flight, 3u);
  on_network_event(*rt, net::event::Disconnected{peer, "connection lost", net::EndedAs::Lost, serial});
  EXPECT_EQ(snapshot_view(*rt).sends_in_flight, 0u) << "the files wait for it to come back";
}

// The stranger is not in the paired map. Its offer leaves no note and no entry, and Study's
// session carries no message because of it.
TEST_F(TransferHandlers, AnUntrustedComputersOfferIsIgnored) {
  const std::string stranger(64, 'd');
  from(stranger, M::FileOffer{1, files(1)});
  EXPECT_EQ(note(), std::nullopt);
  EXPECT_EQ(rt->transfers.incoming->offer_count(), 0u);
  EXPECT_TRUE(drain().empty());
}

TEST_F(TransferHandlers, ASessionEndKeepsFilesWaitingAndItsReturnCarriesOn) {
  from_peer(M::FileOffer{1, files(2, 200'000)});
  auto requests = drain();
  // One request for each item goes out as soon as the offer is taken.
  ASSERT_EQ(requests.size(), 2u);
  // The first chunk of item 0 arrives, then the session ends.
  net::event::ItemArrived chunk;
  chunk.id = peer;
  chunk.seq = 1;
  // A full chunk, as the first chunk of a 200,000-byte file has to be. `item` and `chunk` are left
  // at their defaults, which stand for item 0 and chunk 0.
  chunk.payload.assign(transfer::kChunkSize, 7);
  on_network_event(*rt, std::move(chunk));
  // The chunk is not necessarily stored when the event call returns. The session must not end
  // before it is counted, or the resume below could start at chunk 0.
  ASSERT_TRUE(eventually([&] { return rt->transfers.incoming->next_chunk_of({peer, 1, 0}) == 1u; }));
  on_network_event(*rt, net::event::Disconnected{peer, "connection lost", net::EndedAs::Lost, serial});
  EXPECT_EQ(note(), "Study went away with 2 files still to come; they carry on when it is back");

  net::event::Connected c;
  c.device.id = peer;
  c.device.name = "Study";
  c.device.resumes_files = true;
  // A new serial marks a new session. No second session is registered, so the resume messages
  // still arrive in `sent`.
  c.serial = serial + 1;
  // Must exist before the event, since it has to be in place when the line is logged.
  log::Capture logs("info");
  on_network_event(*rt, std::move(c));
  EXPECT_EQ(note(), "Carrying on with 2 files from Study");
  // The line is filed with the other transfer lines.
  EXPECT_TRUE(logs.contains("skerrivale::runtime::transfers] carrying on with 2 files from Study"));
  std::map<std::uint16_t, std::uint32_t> from_chunk;
  for (const auto& m : drain())
    if (auto* r = m.get<M::FileResume>()) from_chunk[r->item] = r->from;
  // Item 0 has its first chunk and goes on from chunk 1; item 1 has nothing and starts at 0. The
  // map makes the order of the two messages irrelevant.
  EXPECT_EQ(from_chunk, (std::map<std::uint16_t, std::uint32_t>{{0, 1}, {1, 0}}));
}

TEST_F(TransferHandlers, AReceivingNoteGoesOnlyWithItsOwnComputer) {
  // "Receiving 3 files from Study 2" begins with the whole of "Receiving 3 files from Study", so a
  // plain prefix match on the name would clear another computer's line.
  for (auto [line, stays] : std::vector<std::pair<std::string, bool>>{{"Receiving 3 files from Study 2", true},
                                                                        {"Receiving from Study 2: 1.0 MB of 2.0 MB", true},
                                                                        {"Receiving 3 files from Study", false},
                                                                        {"Receiving from Study: 1.0 MB of 2.0 MB", false}}) {
    shared_clipboard::set_status_note(*rt, line);
    transfers::on_peer_transfers_gone(*rt, peer, true, true);
    EXPECT_EQ(note().has_value(), stays) << line;
  }
}

// The read task on a thread of the test's own, over a queue it reads.
struct ReadTask {
  kit::Receiver<net::BulkChunk> queue;
  std::thread thread;
  ReadTask(TransferHandlers& t, bool resumes, std::uint32_t from = 0) {
    std::optional<transfer::SendItem> item;
    {
      // The lock covers just the lookup; opening the file and reading it happen without it.
      std::lock_guard lock(t.rt->transfers.sends_mu);
      item = transfer::request_item(t.rt->transfers.sends, t.peer, 1, 0);
    }
    auto source = transfer::open_send_source(std::move(*item));
    EXPECT_TRUE(source.ok());
    // With room for two chunks, the task can be at most two queued chunks and one in hand ahead of
    // the test, which lets a test step in halfway through a file.
    auto [tx, rx] = kit::Channel<net::BulkChunk>::bounded(2);
    queue = std::move(rx);
    // The sending end moves into the task, so the queue closes when the task is done. That is what
    // ends the tests' `recv` loops.
    thread = std::thread([&t, s = std::make_shared<transfer::SendSource>(std::move(*source)), q = std::move(tx), resumes,
                          from]() mutable {
      transfers::transfer_read_task(std::move(*s), t.peer, t.rt, std::move(q), from, true, resumes);
    });
  }
  // Joins while `queue` is still open, because members are destroyed after this body. A test must
  // therefore read the queue to its end or drop it first, or a task waiting for room would keep
  // the join waiting forever.
  ~ReadTask() {
    if (thread.joinable()) thread.join();
  }
};

fs::path chunks_file(const fs::path& dir, std::size_t chunks) {
  // Five bytes short of a whole number of chunks, so the last one is partial: 10 chunks are nine
  // full ones and one of `kChunkSize` - 5 bytes.
  std::string content(chunks * transfer::kChunkSize - 5, 'x');
  sk::testing::write_text(dir / "big.bin", content);
  return dir / "big.bin";
}

TEST_F(TransferHandlers, AFileTheReceiverCancelsStopsBeforeItsNextChunk) {
  auto path = chunks_file(dir.path(), 40);
  offer_file(path, true);
  ReadTask task(*this, true);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(task.queue.recv());
  // Handled before this call returns, so the cancel is in place before the test takes another
  // chunk.
  from_peer(M::FileCancel{1, 0, "not wanted", false});
  int after = 0;
  while (task.queue.recv()) ++after;
  // Joined here and not in the destructor, so that anything the task had to say is already in
  // `sent` when it is drained.
  task.thread.join();
  EXPECT_LE(after, 3) << "what was queued and the one in hand, then nothing";
  for (const auto& m : drain()) EXPECT_FALSE(m.get<M::FileDone>() || m.get<M::FileCancel>()) << m.name();
}

TEST_F(TransferHandlers, AClosedConnectionLeavesAResumableSendWaiting) {
  auto path = chunks_file(dir.path(), 10);
  for (bool resumes : {true, false}) {
    // `keep` follows `resumes`: the first round offers a send that may be resumed, and the second
    // replaces it with one that may not.
    offer_file(path, resumes);
    {
      ReadTask task(*this, resumes);
      // One chunk of ten is out and two more fit the queue, so the task cannot have finished when
      // the queue is dropped.
      ASSERT_TRUE(task.queue.recv());
      task.queue = {};  // the session ends
    }
    auto msgs = drain();
    auto sends = sends_copy();
    if (resumes) {
      EXPECT_TRUE(msgs.empty());
      ASSERT_TRUE(sends.count(1));
      EXPECT_EQ(sends[1].pending.size(), 1u) << "the item waits to be carried on with";
    } else {
      EXPECT_EQ(cancel_of(msgs).reason, "the connection it was going over closed");
      EXPECT_FALSE(sends.count(1)) << "the send is over";
    }
  }
}

TEST_F(TransferHandlers, AFileThatShrinksWhileSentIsCancelledWithTheReadError) {
  auto path = chunks_file(dir.path(), 10);
  offer_file(path, true);
  std::string reason;
  {
    ReadTask task(*this, true);
    ASSERT_TRUE(task.queue.recv());
    // At most four chunks (0 to 3) can have been read by now. Cut to two chunks, the file is sure
    // to fail a later read, well before chunk 9.
    fs::resize_file(path, transfer::kChunkSize * 2);
    // The empty loop makes room for the task to go on until it hits the error and closes the
    // queue.
    while (task.queue.recv()) {
    }
  }
  auto c = cancel_of(drain());
  // The size named is the one recorded when the file was offered, not what is left of it.
  EXPECT_EQ(c.reason, fmt::format("file is shorter than the {} bytes offered", 10 * transfer::kChunkSize - 5));
}

TEST_F(TransferHandlers, ASendStartsAtTheResumedChunkAndEndsWithDone) {
  auto path = chunks_file(dir.path(), 10);
  offer_file(path, true);
  {
    // Chunks count from 0, so 9 is the last of ten.
    ReadTask task(*this, true, 9);
    auto c = task.queue.recv();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->chunk, 9u);
    EXPECT_FALSE(task.queue.recv()) << "the last chunk only";
  }
  auto msgs = drain();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_TRUE(msgs[0].get<M::FileDone>());
  auto sends = sends_copy();
  ASSERT_TRUE(sends.count(1)) << "kept for a later resume";
  // The finishing time is set, yet the entry stays in the map, since the send was offered with
  // `keep`.
  EXPECT_TRUE(sends[1].finished_at.has_value());
}

TEST_F(TransferHandlers, AnOfferThatCannotGoIsNoSend) {
  sk::testing::write_text(dir / "a.txt", "hello");
  // Dropping the receiver closes the message queue while the session is still registered, so the
  // peer is found but the offer cannot be delivered.
  sent = {};  // the session's loop is over; its end is on its way
  transfers::send_files_task(rt, peer, {(dir / "a.txt").string()});
  EXPECT_TRUE(sends_copy().empty());
  EXPECT_EQ(note(), "Study is not connected");
}

// Sends to two computers on a runtime whose clock the test moves, through their
// computers' sessions ending and beginning.
TEST(KeptSends, EndWithALineWhenNobodyCarriesOnWithThem) {
  testing::Rig r;
  Runtime& rt = *r.rt;
  const std::string study(64, 's'), den(64, 'd');
  testing::trust(rt, study, "Study");
  testing::trust(rt, den, "Den");
  // Puts a send straight into the map with no items, since this test follows what becomes of the
  // entry and reads no file.
  auto put = [&](std::uint64_t seq, const std::string& to, bool keep, std::set<std::uint16_t> pending,
                 std::string note) {
    transfer::OutgoingSend s;
    s.peer = to;
    s.seq = seq;
    s.keep = keep;
    s.pending = std::move(pending);
    s.requested = true;
    s.note = std::move(note);
    std::lock_guard lock(rt.transfers.sends_mu);
    rt.transfers.sends[seq] = std::move(s);
  };
  auto seqs = [&] {
    std::set<std::uint64_t> out;
    std::lock_guard lock(rt.transfers.sends_mu);
    for (const auto& [seq, s] : rt.transfers.sends) out.insert(seq);
    return out;
  };
  auto note = [&] { return snapshot_view(rt).clipboard; };
  // Send 1 cannot be resumed, 2 and 4 can and have an item pending, and 3 has nothing left to
  // send.
  put(1, study, false, {0, 1}, "Sending 2 files to Study");
  put(2, study, true, {0}, "Sending 1 file to Study");
  put(3, study, true, {}, "Sending 4 files to Study");  // through, kept for a resume
  put(4, den, true, {0}, "Sending 1 file to Den");
  on_network_event(rt, testing::connected(testing::peer(den, "Den"), 1));
  // Den's absence starts here, at hour 0 on the test's clock, and lasts to the end.
  on_network_event(rt, net::event::Disconnected{den, "gone", net::EndedAs::Lost, 1});
  on_network_event(rt, testing::connected(testing::peer(study, "Study"), 1));
  // Set by hand so that the line of a send that ends with its session is showing when Study goes
  // away.
  shared_clipboard::set_status_note(rt, "Sending 2 files to Study");
  on_network_event(rt, net::event::Disconnected{study, "gone", net::EndedAs::Lost, 1});
  EXPECT_EQ(seqs(), (std::set<std::uint64_t>{2, 3, 4})) << "Study's send that cannot be carried on with went";
  EXPECT_EQ(note(), std::nullopt);
  // Sends 2 and 4 count although both computers are away; send 3 has nothing pending and does not.
  EXPECT_EQ(snapshot_view(rt).sends_in_flight, 2u);

  r.clock.advance(std::chrono::hours(23));
  on_network_event(rt, testing::connected(testing::peer(study, "Study"), 2));
  r.clock.advance(std::chrono::seconds(29));
  // 29 seconds after Study's return its sends are still waiting to be asked for.
  transfers::on_housekeeping(rt);
  EXPECT_EQ(seqs(), (std::set<std::uint64_t>{2, 3, 4}));
  r.clock.advance(std::chrono::seconds(1));
  // At 30 seconds both go, the finished send 3 as well. Den has been away for 23 h 0 min 30 s, so
  // send 4 stays.
  transfers::on_housekeeping(rt);
  EXPECT_EQ(seqs(), (std::set<std::uint64_t>{4})) << "Study came back and asked for neither";
  EXPECT_EQ(note(), "the transfer to Study broke off; send it again");

  // Brings Den's absence to 23 h 59 min 59 s (23 h 0 min 30 s plus 59 min 29 s), one second short
  // of the limit.
  r.clock.advance(std::chrono::hours(1) - std::chrono::seconds(31));
  transfers::on_housekeeping(rt);
  EXPECT_EQ(seqs(), (std::set<std::uint64_t>{4}));
  r.clock.advance(std::chrono::seconds(1));
  // Exactly 24 hours: the limit itself already ends the send.
  transfers::on_housekeeping(rt);
  EXPECT_TRUE(seqs().empty()) << "Den stayed away for a day";
  EXPECT_EQ(note(), "the transfer to Den broke off; send it again");
  EXPECT_EQ(snapshot_view(rt).sends_in_flight, 0u);
}

}  // namespace
}  // namespace sk::runtime
