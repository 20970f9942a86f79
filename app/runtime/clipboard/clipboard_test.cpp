/*
 * Exercises clipboard sharing from both ends: judging offers, putting arrivals on the clipboard in
 * the right order, offering and sending what was copied here, and letting go of old offers. Most
 * tests build a Rig, feed it events or call the tasks directly, and then look at the history, the
 * status note, the simulated clipboard and the messages queued for the other computer. Time moves
 * only when a test advances the manual clock. Where two tasks have to overlap, a clipboard whose
 * read can be held fixes their order.
 */
#include "app/runtime/clipboard/clipboard.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"
#include "core/base/log.h"
#include "core/clipboard/png.h"
#include "core/config/files/files.h"
#include "core/config/files/test_dir.h"
#include "core/util/sha256.h"
#include "platform/sim/sim_clipboard.h"

namespace sk::shared_clipboard {
namespace {

using namespace std::chrono_literals;
using M = protocol::Message;
using protocol::ClipItem;
using runtime::testing::eventually;

// The in-memory clipboard, whose next text read can be held until the test lets it
// go, to force the order of two tasks that read it.
class HeldClipboard : public sim::SimClipboard {
 public:
  // Holds at most one read each time it is armed: hold_ is cleared before the wait, so a second
  // reader passes straight through while the first is blocked. The real read happens after the
  // release and outside mu_, so it returns what the clipboard holds at that moment.
  Result<std::string> read_text() override {
    {
      std::unique_lock lock(mu_);
      if (hold_) {
        hold_ = false;
        held_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return !held_; });
      }
    }
    return SimClipboard::read_text();
  }
  // Has to be called before the task that is to be held is started, or its read may already have
  // gone by.
  void hold_next_read() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  // Returns once a reader is blocked inside read_text. It has no timeout, so without an armed hold
  // and a coming read it waits forever.
  void wait_until_held() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return held_; });
  }
  // Lets the blocked reader go on. Both waits share one condition variable, so everyone is woken
  // and checks its own condition.
  void release() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Armed: the next read is to be held.
  bool hold_ = false;
  // A reader is blocked right now; release() ends that by clearing it.
  bool held_ = false;
};

// One runtime on a manual clock with an in-memory clipboard, and a computer
// "peer" connected to it whose queued messages the test reads.
struct Rig {
  // The order of the members matters. The folders are built from the directory's path, and the
  // runtime gets pointers to the folders and the clock, so it is declared after them and destroyed
  // before them.
  sk::testing::TempDir dir;
  runtime::testing::FoldersIn folders{dir.path()};
  ManualClock clock;
  std::shared_ptr<HeldClipboard> board = std::make_shared<HeldClipboard>();
  runtime::RuntimePtr rt;
  // The receiving end of the session's message queue. It belongs to no session until connect()
  // replaces it.
  kit::Receiver<M> out;
  const std::string peer = std::string(64, 'b');
  std::uint64_t serial = 0;  // of the session connect() made

  // Sets up the runtime so that the peer is paired and known to the engine, yet has no session.
  // Tests that need its messages call connect() as well.
  explicit Rig(Config c = {}) {
    c.device_name = "Here";
    runtime::Setup s;
    s.folders = &folders;
    s.clock = &clock;
    // Without the runtime's own thread, commands wait in parked_commands and housekeeping runs
    // only when a test asks for it.
    s.start_thread = false;
    s.clipboard = board;
    rt = runtime::new_runtime(std::move(c), nullptr, false, s);
    // Accepted files need a staging folder; without this object they would be recorded as failed
    // instead of moving.
    rt->clip->staging = std::make_unique<staging::Staging>();
    rt->clip->staging->root = dir.path() / "staging";
    rt->shared_paired->write([&](net::PairedMap& m) { m[peer] = Paired{"Bravo"}; });
    std::lock_guard lock(rt->engine_mu);
    rt->engine.peers[peer] = device();
  }
  DeviceInfo device() const {
    DeviceInfo d;
    d.id = peer;
    d.name = "Bravo";
    d.monitors = {Monitor{}};
    // The peer starts with these abilities switched on. A test that needs a lesser computer clears
    // the flag in engine.peers.
    d.long_text = d.rich_clipboard = d.copies_folders = true;
    return d;
  }
  // Registers a session and keeps only its message queue. The receiving ends for bulk data, video
  // and the end signal go out of scope when this returns. The serial is kept because ending the
  // session later has to name it.
  void connect() {
    auto [tx, rx] = kit::Channel<M>::unbounded();
    auto [blob_tx, blob_rx] = kit::Channel<net::BulkChunk>::unbounded();
    auto [video_tx, video_rx] = kit::Channel<net::VideoItem>::unbounded();
    auto [end_tx, end_rx] = kit::Watch<bool>::make(false);
    out = std::move(rx);
    serial = net::register_session(*rt->net, peer, std::move(tx), std::move(blob_tx), std::move(video_tx), {},
                                   std::move(end_tx), true, net::Link{1, true, std::nullopt, false}, false)
                 .serial;
  }
  // Empties the queue, so each call returns only what was sent since the one before.
  std::vector<M> sent() {
    std::vector<M> v;
    while (auto r = out.try_recv()) v.push_back(std::move(*r.item));
    return v;
  }
  // Drains the queue through sent(), so messages of other types are thrown away with it.
  template <typename T>
  std::vector<T> sent_of() {
    std::vector<T> v;
    for (auto& m : sent())
      if (auto* x = m.get<T>()) v.push_back(*x);
    return v;
  }
  std::vector<ui::ClipEntry> history() { return runtime::snapshot_view(*rt).clip_history; }
  std::optional<std::string> note() { return runtime::snapshot_view(*rt).clipboard; }
  // Changes the configuration directly under its lock and nothing else. To see the engine and the
  // device record follow a change, a test has to go through apply_request.
  void set(const std::function<void(Config&)>& f) {
    std::lock_guard lock(rt->config_mu);
    f(rt->config);
  }
};

// The reason of a skipped or failed entry; an entry in another state gives an empty string.
std::string reason_of(const ui::ClipEntry& e) {
  if (auto* s = std::get_if<ui::clip_state::skipped>(&e.state)) return s->reason;
  if (auto* f = std::get_if<ui::clip_state::failed>(&e.state)) return f->reason;
  return "";
}

// The hash defaults to a fixed text, so two such items count as the same content unless the test
// names a hash.
ClipItem rich(protocol::ClipRichFormat f, std::uint64_t len, std::string hash = "h") {
  return ClipItem::Rich{f, len, std::move(hash)};
}
// The hash is made from the width alone: pictures of different widths are different content, and
// two of the same width are not.
ClipItem image(std::uint32_t w, std::uint32_t h, std::uint64_t len = 10) {
  return ClipItem::Image{protocol::ClipImageFormat::Png, w, h, len, "i" + std::to_string(w)};
}
ClipItem file(std::string name, std::uint64_t len) { return ClipItem::File{name, len, "f" + name, ""}; }

TEST(ClipboardTexts, SizesSummariesAndSentences) {
  // Whole kilobytes are rounded with halves going to the even number, so 1536 bytes (1.5) and 2560
  // bytes (2.5) both read 2 KB. The unit is chosen before rounding, which is why one byte less
  // than a megabyte reads 1024 KB.
  struct {
    std::uint64_t n;
    const char* text;
  } sizes[] = {{1, "1 bytes"},          {1023, "1023 bytes"},        {1024, "1 KB"},
               {1536, "2 KB"},          {2560, "2 KB"},              {1048575, "1024 KB"},
               {1048576, "1.0 MB"},     {1073741824, "1.0 GB"}};
  for (const auto& s : sizes) EXPECT_EQ(size_text(s.n), s.text) << s.n;

  // The files form one group although formatting stands between them, and the group keeps their
  // places in the list: 0, 2, 3 and 4. Three names are spelled out and the fourth is counted. The
  // sizes add up to 1027 bytes, shown as 1 KB.
  auto four = summarize_items({file("a", 1), rich(protocol::ClipRichFormat::Unknown, 5), file("b", 1),
                               ClipItem::File{"c", 1, "fc", "Photos/2024"}, file("d", 1024)});
  ASSERT_EQ(four.size(), 2u);
  EXPECT_EQ(four[0].what, "Formatted text");
  EXPECT_EQ(four[1].what, "4 files");
  EXPECT_EQ(four[1].detail, "a, b, Photos/2024/c, and 1 more \u00b7 1 KB");
  EXPECT_EQ(four[1].indexes, (std::set<std::uint16_t>{0, 2, 3, 4}));
  EXPECT_TRUE(summarize_items({}).empty());
  EXPECT_EQ(item_summary(image(640, 480, 2048)).second, "640 \u00d7 480 \u00b7 2 KB");

  EXPECT_EQ(pause_duration_text(1), "for a minute");
  EXPECT_EQ(pause_duration_text(15), "for 15 minutes");
  // 90 minutes is not a whole number of hours, so it stays in minutes, while 60 and 120 turn into
  // hours.
  EXPECT_EQ(pause_duration_text(90), "for 90 minutes");
  EXPECT_EQ(pause_duration_text(60), "for an hour");
  EXPECT_EQ(pause_duration_text(120), "for 2 hours");

  EXPECT_EQ(join_names({"A", "B", "C"}), "A, B and C");
  // The same reason from two computers is said once.
  EXPECT_EQ(send_outcome_text({"A", "B"}, {"C is off", "C is off"}), "Clipboard sent to A and B. C is off");
  EXPECT_EQ(send_outcome_text({}, {}), "No computer is connected, so the clipboard was not sent");
  // The sentence depends on whether the item would fit alone. 100 MB exceeds 64 MB by itself; 40
  // MB does not, so the rest of the copy is what fills the limit.
  EXPECT_EQ(clipboard_limit_message(64ULL << 20, 100ULL << 20),
            "100.0 MB is over the 64.0 MB limit set in Settings \u2192 Clipboard");
  EXPECT_EQ(clipboard_limit_message(64ULL << 20, 40ULL << 20, "Birch"),
            "everything else in the same copy fills the limit set in Settings \u2192 Clipboard on Birch");
}

TEST(ClipboardState, PauseResumeAndTheNote) {
  Rig r;
  pause_or_resume(*r.rt, 60);
  // A second pause replaces the first and does not add to it: the end is 15 minutes, or 900,000
  // ms, from now, not 60 or 75 minutes.
  pause_or_resume(*r.rt, 15);
  EXPECT_TRUE(is_paused(*r.rt));
  EXPECT_EQ(runtime::snapshot_view(*r.rt).clipboard_paused_until, r.clock.system_ms() + 15 * 60'000);
  EXPECT_TRUE(r.rt->local_device->read([](const DeviceInfo& d) { return d.clipboard_off; }));
  EXPECT_EQ(sharing_refusal_reason(*r.rt), "clipboard sharing is paused on this computer");
  {
    std::lock_guard lock(r.rt->engine_mu);
    EXPECT_FALSE(r.rt->engine.settings.share_clipboard);
  }
  // At exactly 15 minutes sharing counts as active again, before housekeeping has run. The tick
  // below is what clears the shown end time and this computer's clipboard_off flag.
  r.clock.advance(15min);
  EXPECT_TRUE(is_sharing_active(*r.rt));
  log::Capture cap;
  runtime::on_housekeeping_tick(*r.rt);
  EXPECT_TRUE(cap.contains("the clipboard's pause is over"));
  EXPECT_FALSE(runtime::snapshot_view(*r.rt).clipboard_paused_until);
  EXPECT_FALSE(r.rt->local_device->read([](const DeviceInfo& d) { return d.clipboard_off; }));

  // Switched off in the settings: the engine and this computer's record follow,
  // and a pause is not taken.
  Config base, edited;
  edited.share_clipboard = false;
  // The request carries the configuration before and after the edit, which here differ in one
  // switch.
  runtime::apply_request(*r.rt, ipc::req::SetConfig{base, edited});
  EXPECT_TRUE(r.rt->local_device->read([](const DeviceInfo& d) { return d.clipboard_off; }));
  {
    std::lock_guard lock(r.rt->engine_mu);
    EXPECT_FALSE(r.rt->engine.settings.share_clipboard);
  }
  pause_or_resume(*r.rt, 15);
  EXPECT_FALSE(is_paused(*r.rt));

  // A flashed note goes away by itself: it is still there after 5 seconds and gone at the tick
  // after 9. A note that was set stays, and clearing it by text works only if the text matches.
  flash_status_note(*r.rt, "hello");
  r.clock.advance(5s);
  runtime::on_housekeeping_tick(*r.rt);
  EXPECT_EQ(r.note(), "hello");
  r.clock.advance(4s);
  runtime::on_housekeeping_tick(*r.rt);
  EXPECT_EQ(r.note(), std::nullopt);
  set_status_note(*r.rt, "kept");
  clear_status_note_if(*r.rt, "other");
  EXPECT_EQ(r.note(), "kept");
}

TEST(ClipboardTake, OffersAreJudgedItemByItem) {
  Rig r;
  // The session is needed because the refusals are read from its queue further down.
  r.connect();
  r.set([](Config& c) { c.max_clipboard_mb = 64; });
  // Indexes 0, 2 and 7 are taken and the other six refused. The 10-byte picture, the 1,000,000
  // bytes of text and the 40 MB file leave about 23 MB of the 64, so the last file fails on the
  // budget, while the 100 MB file fails on the limit itself.
  std::vector<ClipItem> items = {image(8000, 4000), image(8001, 4000), rich(protocol::ClipRichFormat::Text, 1'000'000),
                                 rich(protocol::ClipRichFormat::Text, 1'000'001, "t2"),
                                 rich(protocol::ClipRichFormat::Html, (8ULL << 20) + 1, "h2"),
                                 rich(protocol::ClipRichFormat::Unknown, 3, "u"), file("big", 100ULL << 20),
                                 file("forty", 40ULL << 20), file("again", 40ULL << 20)};
  apply_remote_clipboard(*r.rt, r.peer, 7, items);
  // Keyed by the detail text, which works because the refused items all differ in size or name.
  std::map<std::string, std::string> skipped;
  for (const auto& e : r.history())
    if (std::holds_alternative<ui::clip_state::skipped>(e.state)) skipped[e.detail] = reason_of(e);
  EXPECT_EQ(skipped["8001 \u00d7 4000 \u00b7 10 bytes"],
            "more than 32 megapixels, the most a picture on the clipboard can have");
  EXPECT_EQ(skipped[size_text(1'000'001)], "1.0 MB of text is too much to take");
  EXPECT_EQ(skipped[size_text((8ULL << 20) + 1)], "8.0 MB of formatting is too much to take; the plain text came");
  EXPECT_EQ(skipped["3 bytes"], "a kind of formatting this version cannot read; the plain text came");
  EXPECT_EQ(skipped["big \u00b7 100.0 MB"], "100.0 MB is over the 64.0 MB limit set in Settings \u2192 Clipboard");
  EXPECT_EQ(skipped["again \u00b7 40.0 MB"],
            "everything else in the same copy fills the limit set in Settings \u2192 Clipboard");
  // Every refusal is answered, so the sender's entries end.
  auto cancels = r.sent_of<M::ClipboardCancel>();
  std::set<std::uint16_t> answered;
  for (const auto& c : cancels) {
    EXPECT_EQ(c.seq, 7u);
    EXPECT_EQ(c.from_sender, false);
    answered.insert(c.item);
  }
  EXPECT_EQ(answered, (std::set<std::uint16_t>{1, 3, 4, 5, 6, 8}));
  // What was taken is recorded moving, and it is the latest copy.
  int moving = 0;
  // Adds one for each entry still moving, since the comparison gives a bool.
  for (const auto& e : r.history()) moving += std::holds_alternative<ui::clip_state::moving>(e.state);
  EXPECT_EQ(moving, 3);  // the picture, the text and the files
  // The note names the last item accepted, not the first.
  EXPECT_EQ(r.note(), "Receiving forty from Bravo");
  EXPECT_TRUE(check_copy_still_current(*r.rt, r.peer, 7, 0));
  // Offer 6 is not the latest, so the answer is false. The call also tries to mark that item as
  // overtaken, which matches no entry made here.
  EXPECT_FALSE(check_copy_still_current(*r.rt, r.peer, 6, 0));
}

TEST(ClipboardTake, TheRestOfALongCopyAndAPausedCopy) {
  // The cap is 202 items, so these lengths leave one item and three, covering the singular and the
  // plural. The files are empty, so the size limit plays no part.
  for (std::size_t n : {203u, 205u}) {
    Rig r;
    std::vector<ClipItem> items;
    for (std::size_t i = 0; i < n; ++i) items.push_back(file("f" + std::to_string(i), 0));
    apply_remote_clipboard(*r.rt, r.peer, 1, items);
    bool found = false;
    for (const auto& e : r.history())
      if (e.what == "The rest of the copy") {
        found = true;
        EXPECT_EQ(e.detail, n == 203 ? "1 more item" : "3 more items");
        EXPECT_EQ(reason_of(e), "no more than 200 files go in one copy");
      }
    EXPECT_TRUE(found);
  }
  Rig r;
  pause_or_resume(*r.rt, 15);
  // Both refusals apply at once, and the pause is the one that gets named. The switch is changed
  // after the pause because a pause is not taken while sharing is off.
  r.set([](Config& c) { c.share_clipboard = false; });
  apply_remote_clipboard(*r.rt, r.peer, 1, {image(10, 10), rich(protocol::ClipRichFormat::Text, 5)});
  auto h = r.history();
  ASSERT_EQ(h.size(), 2u);
  for (const auto& e : h) EXPECT_EQ(reason_of(e), "clipboard sharing is paused on this computer");
  // A copy refused as a whole never becomes the latest one.
  EXPECT_FALSE(check_copy_still_current(*r.rt, r.peer, 1, 0));
}

// Bravo reads what it is told on its own screen: where this computer's record says "this
// computer", Bravo is told this computer's name.
TEST(ClipboardTake, ARefusalToldToTheOfferingComputerNamesThisOne) {
  // One refusal seen from both sides: here is the reason in this computer's history, told the
  // reason in the cancel message. Reasons that mention no computer locally, such as those about a
  // limit or a version, still gain the name when told.
  struct Case {
    const char* what;
    std::function<void(Rig&)> set_up;
    ClipItem item;
    const char* here;
    const char* told;
  } cases[] = {
      {"images off", [](Rig& r) { r.set([](Config& c) { c.share_clipboard_images = false; }); }, image(10, 10),
       "images are not shared on this computer (Settings \u2192 Clipboard)",
       "images are not shared on Here (Settings \u2192 Clipboard)"},
      {"files off", [](Rig& r) { r.set([](Config& c) { c.share_clipboard_files = false; }); }, file("f", 5),
       "files are not shared on this computer (Settings \u2192 Clipboard)",
       "files are not shared on Here (Settings \u2192 Clipboard)"},
      {"sharing off", [](Rig& r) { r.set([](Config& c) { c.share_clipboard = false; }); },
       rich(protocol::ClipRichFormat::Text, 5), "clipboard sharing is off on this computer",
       "clipboard sharing is off on Here"},
      {"paused", [](Rig& r) { pause_or_resume(*r.rt, 15); }, rich(protocol::ClipRichFormat::Text, 5),
       "clipboard sharing is paused on this computer", "clipboard sharing is paused on Here"},
      {"image kind", [](Rig&) {}, ClipItem::Image{protocol::ClipImageFormat::Unknown, 1, 1, 10, "i"},
       "a kind of image this version cannot read", "a kind of image the version on Here cannot read"},
      {"image over the limit", [](Rig& r) { r.set([](Config& c) { c.max_clipboard_mb = 64; }); },
       image(10, 10, 100ULL << 20), "100.0 MB is over the 64.0 MB limit set in Settings \u2192 Clipboard",
       "100.0 MB is over the 64.0 MB limit set in Settings \u2192 Clipboard on Here"},
      {"file over the limit", [](Rig& r) { r.set([](Config& c) { c.max_clipboard_mb = 64; }); },
       file("big", 100ULL << 20), "100.0 MB is over the 64.0 MB limit set in Settings \u2192 Clipboard",
       "100.0 MB is over the 64.0 MB limit set in Settings \u2192 Clipboard on Here"},
      {"long text", [](Rig&) {}, rich(protocol::ClipRichFormat::Text, 1'000'001), "1.0 MB of text is too much to take",
       "1.0 MB of text is too much for Here to take"},
      {"long formatting", [](Rig&) {}, rich(protocol::ClipRichFormat::Html, (8ULL << 20) + 1),
       "8.0 MB of formatting is too much to take; the plain text came",
       "8.0 MB of formatting is too much for Here to take; the plain text came"},
      {"formatting kind", [](Rig&) {}, rich(protocol::ClipRichFormat::Unknown, 3),
       "a kind of formatting this version cannot read; the plain text came",
       "a kind of formatting the version on Here cannot read; the plain text came"},
  };
  for (const auto& c : cases) {
    // A new Rig for each case, so exactly one entry and one answer must exist, and settings from
    // one case cannot reach the next.
    Rig r;
    r.connect();
    c.set_up(r);
    apply_remote_clipboard(*r.rt, r.peer, 1, {c.item});
    auto h = r.history();
    ASSERT_EQ(h.size(), 1u) << c.what;
    EXPECT_EQ(reason_of(h[0]), c.here) << c.what;
    auto cancels = r.sent_of<M::ClipboardCancel>();
    ASSERT_EQ(cancels.size(), 1u) << c.what;
    EXPECT_EQ(cancels[0].reason, c.told) << c.what;
  }
}

TEST(ClipboardTake, TextFromAComputerNotTrustedNeverArrives) {
  Rig r;
  const std::string stranger(64, 'c');
  // This id was never paired, so neither its text nor its offer may leave a history entry or
  // become the latest copy.
  runtime::on_network_event(*r.rt, net::event::Message{stranger, M::Clipboard{"psst"}});
  runtime::on_network_event(*r.rt, net::event::Message{stranger, M::ClipboardOffer{1, {image(10, 10)}}});
  EXPECT_TRUE(r.history().empty());
  EXPECT_FALSE(check_copy_still_current(*r.rt, stranger, 1, 0));
  std::string too_long(1'000'001, 'x');
  runtime::on_network_event(*r.rt, net::event::Message{r.peer, M::Clipboard{too_long}});
  runtime::on_network_event(*r.rt, net::event::Message{r.peer, M::Clipboard{"hello"}});
  auto h = r.history();
  // Two entries, both from the paired computer: the text one byte over 1,000,000 is refused and
  // the short one is moving.
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(reason_of(h[0]), "1.0 MB of text is too much to take");
  EXPECT_TRUE(std::holds_alternative<ui::clip_state::moving>(h[1].state));
  // Only the trusted, short text reached the engine and became PutText.
  auto cmd = r.rt->parked_commands->try_recv();
  // The first receive must give the PutText for "hello", and the second must find the queue empty;
  // a command for either of the other texts would show up here.
  ASSERT_TRUE(cmd);
  ASSERT_TRUE(std::holds_alternative<runtime::command::PutText>(*cmd.item));
  EXPECT_EQ(std::get<runtime::command::PutText>(*cmd.item).text, "hello");
  EXPECT_FALSE(r.rt->parked_commands->try_recv());
  // Nothing runs parked commands here, so the task is called by hand, with the arrival number the
  // command carries. Only then does the entry go from moving to done.
  put_text_task(*r.rt, "hello", std::get<runtime::command::PutText>(*cmd.item).arrival);
  EXPECT_EQ(r.board->content().text, "hello");
  EXPECT_TRUE(std::holds_alternative<ui::clip_state::done>(r.history()[1].state));
}

TEST(ClipboardTake, ArrivingItemsGoOnTheClipboard) {
  Rig r;
  // Six by four pixels at four bytes each, 96 bytes in all.
  std::vector<std::uint8_t> pixels(6 * 4 * 4, 0x7f);
  auto png = *clipboard::encode_png_rgba(6, 4, pixels);
  const std::string html = "<b>bold</b>";
  // The hash is that of the real bytes, because the offer made again below is recognized by it.
  ClipItem pic = ClipItem::Image{protocol::ClipImageFormat::Png, 6, 4, png.size(), util::digest_hex(png)};
  ClipItem fmt_item = rich(protocol::ClipRichFormat::Html, html.size(), util::digest_hex(html));
  // The copy's plain text comes before its offer; a later text does not replace it.
  runtime::on_network_event(*r.rt, net::event::Message{r.peer, M::Clipboard{"bold"}});
  apply_remote_clipboard(*r.rt, r.peer, 3, {pic, fmt_item});
  // Overwrites the last text held for the peer after the offer was taken. The HTML must still be
  // written with "bold", the text remembered with its offer.
  runtime::note_last_sent(*r.rt, r.peer, 0, "a later copy's text");
  receive_clipboard_item(*r.rt, r.peer, 3, 1, {html.begin(), html.end()}, fmt_item);
  EXPECT_EQ(r.board->calls().back(), "write_html <b>bold</b> | bold");
  // The picture belongs to the same copy as the HTML and has the same arrival number, so it may
  // replace it although it was offered first.
  receive_clipboard_item(*r.rt, r.peer, 3, 0, png, pic);
  EXPECT_EQ(r.board->content().picture->rgba, pixels);
  EXPECT_EQ(r.note(), "Image from Bravo ready to paste");
  EXPECT_EQ(r.rt->clip->own_writes.load() % 2, 0u);
  // What it put there is not fetched again when it is offered back.
  apply_remote_clipboard(*r.rt, r.peer, 4, {pic});
  // Offer 4 held only what is already on the clipboard, so nothing was accepted and offer 3 is
  // still the latest.
  EXPECT_TRUE(check_copy_still_current(*r.rt, r.peer, 3, 0));

  // A damaged picture fails its entry and leaves the clipboard alone.
  apply_remote_clipboard(*r.rt, r.peer, 5, {image(3, 3)});
  receive_clipboard_item(*r.rt, r.peer, 5, 0, {1, 2, 3}, image(3, 3));
  // rfind from position 0 tests for a prefix, so the rest of the decoder's message is left open.
  EXPECT_EQ(reason_of(r.history().back()).rfind("could not put it on the clipboard: reading PNG header", 0), 0u);
  EXPECT_EQ(r.board->content().picture->rgba, pixels);
}

// A copy with formatting arrives as its plain text and then an offer of the
// formatted form; the two go on the clipboard from different tasks, in any
// order, and other copies may come in between. Whatever the order, the newest
// copy is what is pasted, and a copy's own plain text never replaces its
// formatted form.
TEST(ClipboardTake, AFormattedCopyAndItsPlainTextInAnyOrder) {
  // The two arrivals and the two writes are separate steps, so that each case can interleave them
  // as it likes.
  enum class Do { Text, Offer, PutFormatted, PutText };
  struct Step {
    Do what;
    int from;          // 0 or 1: which computer
    std::string data;  // the text, or the HTML offered or arriving
    // The offer's number, used when it is offered and again when its bytes arrive. Steps that deal
    // with plain text leave it at zero.
    std::uint64_t seq = 0;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // What the clipboard must hold in the end; an empty html means that no formatted form is
    // there.
    std::optional<std::string> text, html;
    // Entries of inline texts by their text, and whether each went on the clipboard.
    std::map<std::string, bool> texts_done = {};
  };
  // Rank follows arrival, not the order of writing. In the third case "one", its offer and "two"
  // arrive in that order, so once "two" is written neither piece of the older copy may replace it.
  // In the first case the plain text comes after its own formatted form: the clipboard is left
  // alone, yet its entry still ends as done because that text is already there.
  const std::vector<Case> cases = {
      {"formatted, then its plain text",
       {{Do::Text, 0, "one"}, {Do::Offer, 0, "<b>one</b>", 3}, {Do::PutFormatted, 0, "<b>one</b>", 3},
        {Do::PutText, 0, "one"}},
       "one", "<b>one</b>", {{"one", true}}},
      {"plain text, then its formatted form",
       {{Do::Text, 0, "one"}, {Do::Offer, 0, "<b>one</b>", 3}, {Do::PutText, 0, "one"},
        {Do::PutFormatted, 0, "<b>one</b>", 3}},
       "one", "<b>one</b>", {{"one", true}}},
      {"a newer plain copy from the same computer, put before the older text",
       {{Do::Text, 0, "one"}, {Do::Offer, 0, "<b>one</b>", 3}, {Do::Text, 0, "two"}, {Do::PutText, 0, "two"},
        {Do::PutFormatted, 0, "<b>one</b>", 3}, {Do::PutText, 0, "one"}},
       "two", std::nullopt, {{"one", false}, {"two", true}}},
      {"a newer plain copy from another computer, put before the older text",
       {{Do::Text, 0, "one"}, {Do::Offer, 0, "<b>one</b>", 3}, {Do::Text, 1, "two"},
        {Do::PutFormatted, 0, "<b>one</b>", 3}, {Do::PutText, 1, "two"}, {Do::PutText, 0, "one"}},
       "two", std::nullopt, {{"one", false}, {"two", true}}},
      {"a newer formatted copy from another computer, then the older pieces",
       {{Do::Text, 0, "one"}, {Do::Offer, 0, "<b>one</b>", 3}, {Do::Text, 1, "two"}, {Do::Offer, 1, "<i>two</i>", 8},
        {Do::PutFormatted, 1, "<i>two</i>", 8}, {Do::PutText, 0, "one"}, {Do::PutFormatted, 0, "<b>one</b>", 3},
        {Do::PutText, 1, "two"}},
       "two", "<i>two</i>", {{"one", false}, {"two", true}}},
      {"a newer formatted copy from the same computer, put before both plain texts",
       {{Do::Text, 0, "one"}, {Do::Offer, 0, "<b>one</b>", 3}, {Do::PutFormatted, 0, "<b>one</b>", 3},
        {Do::Text, 0, "two"}, {Do::Offer, 0, "<i>two</i>", 4}, {Do::PutFormatted, 0, "<i>two</i>", 4},
        {Do::PutText, 0, "two"}, {Do::PutText, 0, "one"}},
       "two", "<i>two</i>", {{"one", false}, {"two", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    const std::string peers[] = {r.peer, std::string(64, 'c')};
    // The second computer is only paired. It needs no session, since its messages are handed
    // straight to on_network_event.
    r.rt->shared_paired->write([&](net::PairedMap& m) { m[peers[1]] = Paired{"Charlie"}; });
    auto formatted = [](const std::string& html) {
      return rich(protocol::ClipRichFormat::Html, html.size(), util::digest_hex(html));
    };
    // Finds an incoming text by the quoted text its detail starts with. Each case uses different
    // texts, so the first match is the right one.
    auto entry_of = [&](const std::string& text) -> std::optional<ui::ClipEntry> {
      for (const auto& e : r.history())
        if (e.direction == ui::ClipDirection::in && e.what == "Text" && e.detail.starts_with("\u201c" + text + "\u201d"))
          return e;
      return std::nullopt;
    };
    // The PutText commands the engine asked for, by their text, run when the step says.
    std::map<std::string, runtime::RuntimeCommand> put_texts;
    for (const auto& s : c.steps) {
      const std::string& from = peers[s.from];
      switch (s.what) {
        case Do::Text:
          runtime::on_network_event(*r.rt, net::event::Message{from, M::Clipboard{s.data}});
          // Empties the queue after each text and keeps the commands for later. That is what lets
          // a case write the texts in another order than they came in.
          while (auto cmd = r.rt->parked_commands->try_recv())
            if (auto* put = std::get_if<runtime::command::PutText>(&*cmd.item)) put_texts.emplace(put->text, *cmd.item);
          break;
        case Do::Offer:
          runtime::on_network_event(*r.rt, net::event::Message{from, M::ClipboardOffer{s.seq, {formatted(s.data)}}});
          break;
        case Do::PutFormatted:
          receive_clipboard_item(*r.rt, from, s.seq, 0, {s.data.begin(), s.data.end()}, formatted(s.data));
          break;
        case Do::PutText: {
          auto cmd = put_texts.find(s.data);
          // Fails if a case tries to put a text that never arrived or for which the engine asked
          // for no write.
          ASSERT_NE(cmd, put_texts.end()) << s.data;
          // The command's work is finished on another thread, so the step waits for its entry
          // before the next one starts; otherwise the order under test would be left to chance.
          runtime::on_command(*r.rt, cmd->second);
          // The command's task has run once the text's entry is no longer moving.
          ASSERT_TRUE(eventually([&] {
            auto e = entry_of(s.data);
            return e && !std::holds_alternative<ui::clip_state::moving>(e->state);
          })) << s.data;
          break;
        }
      }
    }
    EXPECT_EQ(r.board->content().text, c.text);
    EXPECT_EQ(r.board->content().html, c.html);
    for (const auto& [text, done] : c.texts_done) {
      auto e = entry_of(text);
      ASSERT_TRUE(e) << text;
      if (done) {
        EXPECT_TRUE(std::holds_alternative<ui::clip_state::done>(e->state)) << text << ": " << reason_of(*e);
      } else {
        EXPECT_EQ(reason_of(*e), "something newer was copied before it arrived") << text;
      }
    }
    // An even counter means that every write begun was also ended, the refused and repeated ones
    // included.
    EXPECT_EQ(r.rt->clip->own_writes.load() % 2, 0u);
  }
}

TEST(ClipboardOffer, WhatIsOfferedAndWhy) {
  Rig r;
  r.board->copy({.text = "secret", .marked_private = true});
  // The private mark is answered even though no computer is connected yet.
  EXPECT_EQ(offer_clipboard(*r.rt, r.peer, OfferMode::One, 0),
            "The app it was copied from marked the clipboard private, so it stays on this computer");
  offer_clipboard(*r.rt, r.peer, OfferMode::One, 0);
  ASSERT_EQ(r.history().size(), 1u);  // the repeat is not recorded again

  r.board->copy({.text = "short"});
  // The caller gets the general sentence, while the history entry holds the real cause, the
  // missing connection.
  EXPECT_EQ(offer_clipboard(*r.rt, r.peer, OfferMode::One, 0), "There is nothing on the clipboard to send");
  EXPECT_EQ(reason_of(r.history().back()), "Bravo is not connected");

  r.connect();
  // 32,768 bytes is the longest text that goes as a plain clipboard message; with one byte more,
  // the single message sent is of another type.
  for (std::size_t n : {32'768u, 32'769u}) {
    r.board->copy({.text = std::string(n, 'x')});
    EXPECT_EQ(offer_clipboard(*r.rt, r.peer, OfferMode::One, 0), std::nullopt);
    auto sent = r.sent();
    ASSERT_EQ(sent.size(), 1u) << n;
    EXPECT_EQ(sent[0].is<M::Clipboard>(), n == 32'768u) << n;
  }
  r.board->copy({.text = std::string(1'000'001, 'x')});
  EXPECT_EQ(offer_clipboard(*r.rt, r.peer, OfferMode::One, 0), "There is nothing on the clipboard to send");

  // Text with its formatting; sent again unchanged, nothing goes.
  r.board->copy({.text = "plain", .html = "<i>plain</i>"});
  EXPECT_EQ(offer_clipboard(*r.rt, r.peer, OfferMode::One, 0), std::nullopt);
  auto offers = r.sent_of<M::ClipboardOffer>();
  ASSERT_EQ(offers.size(), 1u);
  // Only the formatted form is an item of the offer; the plain text is not listed beside it.
  ASSERT_EQ(offers[0].items.size(), 1u);
  auto item = offered_item(*r.rt, r.peer, offers[0].seq, 0);
  ASSERT_TRUE(item);
  EXPECT_EQ(offer_clipboard(*r.rt, r.peer, OfferMode::One, 0), std::nullopt);
  // Sending the same content again succeeds without a message, because the peer is already known
  // to have been offered it.
  EXPECT_TRUE(r.sent().empty());
  // Pausing forgets what was offered.
  pause_or_resume(*r.rt, 15);
  EXPECT_FALSE(offered_item(*r.rt, r.peer, offers[0].seq, 0));
}

TEST(ClipboardOffer, FoldersLeftOutAreCountedAsTheyHappen) {
  Rig r;
  r.connect();
  sk::testing::TempDir files;
  // Two folders with the same name in different places, each given one file below, and one folder
  // with nothing in it.
  for (const char* d : {"one/Photos", "two/Photos", "Empty"}) std::filesystem::create_directories(files.path() / d);
  std::ofstream(files.path() / "one/Photos/a.jpg") << "a";
  std::ofstream(files.path() / "two/Photos/b.jpg") << "b";
  r.board->copy({.files = std::vector<std::string>{fsutil::path_text(files.path() / "one/Photos"),
                                                   fsutil::path_text(files.path() / "two/Photos"),
                                                   fsutil::path_text(files.path() / "Empty")}});
  EXPECT_EQ(offer_clipboard(*r.rt, r.peer, OfferMode::One, 0), std::nullopt);
  for (const auto& e : r.history()) EXPECT_FALSE(std::holds_alternative<ui::clip_state::skipped>(e.state)) << e.what;
  auto offers = r.sent_of<M::ClipboardOffer>();
  ASSERT_EQ(offers.size(), 1u);
  // The two files are offered and the empty folder adds no item. It is not reported as skipped
  // either.
  EXPECT_EQ(offers[0].items.size(), 2u);

  // Without copies_folders every folder is refused and counted, the empty one too.
  {
    std::lock_guard lock(r.rt->engine_mu);
    // From here on the peer counts as one that cannot take folders, which turns the same copy into
    // a refusal.
    r.rt->engine.peers[r.peer].copies_folders = false;
  }
  EXPECT_EQ(offer_clipboard(*r.rt, r.peer, OfferMode::One, 0), "There is nothing on the clipboard to send");
  const auto last = r.history().back();
  // All three folders are counted, under the word the summary uses for files.
  EXPECT_EQ(last.what, "3 files");
  EXPECT_TRUE(reason_of(last).ends_with("once Bravo is on a newer Skerrivale")) << reason_of(last);
}

TEST(ClipboardBack, AKeptCopyOfFilesSomeGone) {
  Rig r;
  sk::testing::TempDir files;
  std::vector<transfer::SavedFile> kept;
  for (const char* n : {"a", "b", "c"}) {
    std::ofstream(files.path() / n) << n;
    kept.push_back({files.path() / n, std::string("h") + n});
  }
  // One file is removed before the copy is put back: the two that remain go on the clipboard and
  // the note counts the missing one.
  std::filesystem::remove(files.path() / "b");
  copy_back_task(*r.rt, clip_history::payload::Files{kept});
  EXPECT_EQ(r.note(), "2 files (1 file no longer there) back on the clipboard, ready to paste");
  EXPECT_EQ(r.board->content().files->size(), 2u);
  // With every file gone there is nothing to put back, and the note says so instead of reporting
  // success.
  std::filesystem::remove(files.path() / "a");
  std::filesystem::remove(files.path() / "c");
  copy_back_task(*r.rt, clip_history::payload::Files{kept});
  EXPECT_EQ(r.note(), "Could not put that back on the clipboard: the files are no longer where they were");
  copy_back_task(*r.rt, clip_history::payload::Rich{"<p>x</p>", std::nullopt});
  // Formatted text kept without plain text is written with nothing after the bar.
  EXPECT_EQ(r.board->calls().back(), "write_html <p>x</p> | ");
  EXPECT_EQ(r.note(), "Formatted text back on the clipboard, ready to paste");
}

TEST(ClipboardWatch, CopyingABAndASendsEachOnce) {
  Rig r;
  r.connect();
  {
    std::lock_guard lock(r.rt->engine_mu);
    // The watch is given the peer by name below; this flag marks it in the engine as wanting what
    // is copied here.
    r.rt->engine.peers[r.peer].wants_clipboard = true;
  }
  auto look = [&] { clipboard_watch_task(*r.rt, {r.peer}); };
  r.board->copy({.text = "before"});
  look();  // the first look only records
  std::vector<std::string> texts;
  // The second "A" repeats what was sent last and must not go. The last one must, because "B" went
  // in between: the comparison is with the latest text, not with everything sent before.
  for (const char* t : {"A", "A", "B", "A"}) {
    r.board->copy({.text = t});
    look();
    for (auto& c : r.sent_of<M::Clipboard>()) texts.push_back(c.value);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"A", "B", "A"}));
  r.board->copy({.text = "hidden", .marked_private = true});
  look();
  EXPECT_TRUE(r.sent().empty());
}

// While a send the person asked for runs, the watch leaves that computer to it: each copy
// goes once, the asked send says what went, and of two asks only the later one's outcome shows.
TEST(ClipboardWatch, AnAskedSendAndTheWatchInEitherOrder) {
  Rig r;
  r.connect();
  auto look = [&] { clipboard_watch_task(*r.rt, {r.peer}); };
  // Drains the queue, so each call sees only the texts sent since the previous one.
  auto texts = [&] {
    std::vector<std::string> out;
    for (auto& c : r.sent_of<M::Clipboard>()) out.push_back(c.value);
    return out;
  };
  // An ask stays in asked_sends until its task has ended. Waiting for that makes the later count
  // final, so a repeated message could not slip in after it.
  auto asks_done = [&] {
    return eventually([&] {
      std::lock_guard lock(r.rt->last_sent_mu);
      return r.rt->asked_sends.empty();
    });
  };
  r.board->copy({.text = "before"});
  look();  // the first look only records

  // The asked send reads first and is held; the watch looks meanwhile.
  r.board->copy({.text = "one"});
  // Armed before the ask so that the asked send is the reader caught. The watch's own look then
  // passes unheld on this thread.
  r.board->hold_next_read();
  send_clipboard_to(*r.rt, r.peer);
  r.board->wait_until_held();
  look();
  r.board->release();
  ASSERT_TRUE(eventually([&] { return r.note().has_value(); }));
  EXPECT_EQ(r.note(), "Clipboard sent to Bravo");
  ASSERT_TRUE(asks_done());
  EXPECT_EQ(texts(), std::vector<std::string>{"one"});

  // The watch reads first and is held; the person asks meanwhile.
  set_status_note(*r.rt, std::nullopt);
  r.board->copy({.text = "two"});
  r.board->hold_next_read();
  // The watch needs its own thread here, because its read blocks until release() is called from
  // this one.
  std::thread watch(look);
  r.board->wait_until_held();
  send_clipboard_to(*r.rt, r.peer);
  ASSERT_TRUE(eventually([&] { return r.note().has_value(); }));
  EXPECT_EQ(r.note(), "Clipboard sent to Bravo");
  // The asked send has already reported by now. The watch goes on with its read afterwards and
  // must find that this text is not its to send.
  r.board->release();
  watch.join();
  ASSERT_TRUE(asks_done());
  EXPECT_EQ(texts(), std::vector<std::string>{"two"});

  // Two asks, the first held: the second's outcome stays.
  set_status_note(*r.rt, std::nullopt);
  r.board->copy({.text = "three"});
  r.board->hold_next_read();
  send_clipboard_to(*r.rt, r.peer);
  r.board->wait_until_held();
  send_clipboard_to(*r.rt, r.peer);
  // The first ask is still held, so this note can only be the second one's. After the release the
  // first must neither change it nor send the text again.
  ASSERT_TRUE(eventually([&] { return r.note().has_value(); }));
  r.board->release();
  ASSERT_TRUE(asks_done());
  EXPECT_EQ(r.note(), "Clipboard sent to Bravo");
  EXPECT_EQ(texts(), std::vector<std::string>{"three"});
}

// Each copy offered to one computer lets go of the offers before it, and of the bytes they held.
TEST(ClipboardOffers, AnOfferToOneComputerLetsGoOfTheOlderOnes) {
  Rig r;
  r.connect();
  // Weak pointers watch the HTML without keeping it alive; a shared pointer here would hide
  // whether the offers let go of it.
  std::vector<std::weak_ptr<const transfer::Bytes>> html;
  for (int i = 0; i < 5; ++i) {
    const std::string n = std::to_string(i);
    r.board->copy({.text = "copy " + n, .html = "<b>copy " + n + "</b>"});
    ASSERT_EQ(offer_clipboard(*r.rt, r.peer, OfferMode::One, 0), std::nullopt) << i;
    std::lock_guard lock(r.rt->clip->offers_mu);
    // The newest offer is the last in pending and the HTML is its first item. The lock lasts to
    // the end of the loop's turn, so pending cannot change while it is read.
    html.push_back(std::get<transfer::SharedBytes>(r.rt->clip->pending.back().items.at(0).source.from));
  }
  const auto offers = r.sent_of<M::ClipboardOffer>();
  ASSERT_EQ(offers.size(), 5u);
  {
    std::lock_guard lock(r.rt->clip->offers_mu);
    // Five offers went out and only the newest is still pending, so the first four buffers must
    // have expired while the fifth is alive.
    ASSERT_EQ(r.rt->clip->pending.size(), 1u);
    EXPECT_EQ(r.rt->clip->pending[0].seq, offers.back().seq);
  }
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(html[i].expired()) << "the HTML of offer " << i << " is still held";
  EXPECT_FALSE(html[4].expired());
}

// A computer that went away and came back has none of what it was offered: the same copy
// goes to it again.
TEST(ClipboardOffers, TheSameCopyIsOfferedAgainAfterAReconnection) {
  Rig r;
  r.connect();
  // connect() only registers the session with the network layer; this event is how the runtime
  // learns of it. The serial ties the two together.
  runtime::on_network_event(*r.rt, runtime::testing::connected(r.device(), r.serial));
  // Two by two pixels at four bytes each make the 16 bytes.
  r.board->copy({.picture = platform::ClipboardPicture{2, 2, std::vector<std::uint8_t>(16, 0x80)}});
  ASSERT_EQ(offer_clipboard(*r.rt, r.peer, OfferMode::One, 0), std::nullopt);
  const auto first = r.sent_of<M::ClipboardOffer>();
  ASSERT_EQ(first.size(), 1u);
  // While it stays, the same copy does not go twice.
  ASSERT_EQ(offer_clipboard(*r.rt, r.peer, OfferMode::One, 0), std::nullopt);
  ASSERT_TRUE(r.sent_of<M::ClipboardOffer>().empty());

  // The session is taken out first and the runtime is told afterwards, both with the serial of the
  // session that ended. connect() then stores a new serial and a new queue.
  net::unregister_session(*r.rt->net, r.peer, r.serial);
  runtime::on_network_event(*r.rt, net::event::Disconnected{r.peer, "restarted", net::EndedAs::TheyClosed, r.serial});
  r.connect();
  runtime::on_network_event(*r.rt, runtime::testing::connected(r.device(), r.serial));
  ASSERT_EQ(offer_clipboard(*r.rt, r.peer, OfferMode::One, 0), std::nullopt);
  const auto again = r.sent_of<M::ClipboardOffer>();
  ASSERT_EQ(again.size(), 1u) << "the copy was not offered after the computer came back";
  ASSERT_EQ(again[0].items.size(), 1u);
  // The item is the same content as before. The offer's number is not compared.
  EXPECT_EQ(again[0].items[0], first[0].items[0]);
}

// The first mark is when the copy was offered, the second when a computer took an item:
// an offer nobody takes still goes after a day.
TEST(ClipboardOffers, OffersExpireADayAfterOfferingOrTwoMinutesAfterTaking) {
  struct Case {
    const char* what;
    std::chrono::milliseconds offered_ago;
    std::optional<std::chrono::milliseconds> taken_ago;
    bool kept;
  };
  // Both limits are inclusive: 86,400 s, a day, and 120 s after taking are still kept, and the
  // next step over either ends the offer. The last case shows that a recent taking does not extend
  // the day.
  const Case cases[] = {
      {"never taken, a day old", 86'400s, std::nullopt, true},
      {"never taken, a day and a second", 86'401s, std::nullopt, false},
      {"taken exactly 120 s ago", 1000s, 120s, true},
      {"taken 120 s and a fraction ago", 1000s, 120'001ms, false},
      {"a day and a second whatever the taking says", 86'401s, 1s, false},
  };
  for (const auto& c : cases) {
    // The shared Rig of the runtime tests, not the one defined above.
    runtime::testing::Rig r;
    Runtime& rt = *r.rt;
    const Instant now = r.clock.now();
    {
      std::lock_guard lock(rt.clip->offers_mu);
      shared_clipboard::PendingOffer p;
      p.key = "k";
      p.offered_at = now - c.offered_ago;
      if (c.taken_ago) p.taken_at = now - *c.taken_ago;
      rt.clip->pending.push_back(p);
    }
    // Notes "k" as the last thing offered to this computer, in the slot for offers, to match the
    // key of the pending offer.
    runtime::note_last_sent(rt, "b", 1, "k");
    shared_clipboard::expire_offers(rt);
    {
      std::lock_guard lock(rt.clip->offers_mu);
      EXPECT_EQ(rt.clip->pending.size(), c.kept ? 1u : 0u) << c.what;
    }
    // note_last_sent returns true when the value differs from the one held. An expired offer must
    // have cleared it, so "k" counts as new; a kept offer leaves it, and the same copy would not
    // be sent again.
    EXPECT_EQ(runtime::note_last_sent(rt, "b", 1, "k"), !c.kept) << c.what << ": an offer gone is sent again";
  }
}

}  // namespace
}  // namespace sk::shared_clipboard
