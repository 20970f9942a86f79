#pragma once
// Clipboard sharing in the runtime: whether this computer shares its clipboard
// now, the status note, the clip history the window shows, the text that
// follows the person each second, offers of long text, formatted text,
// pictures and files, and what arrives from other computers.
//
// Each part of ClipboardSharing has its own lock, taken alone, except that the
// clip history is published with history_mu held while view_mu is taken
// (history first), the pause is published with pause_mu held while view_mu
// is taken, and an asked send's outcome with note_mu held while view_mu is
// taken. No lock is held during a clipboard read or write, but
// put_mu during the write of an item received from another computer; put_mu is
// taken by those writes alone, on blocking tasks, and no other lock inside it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui/pause_text.h"
#include "core/base/clock.h"
#include "core/protocol/records.h"
#include "core/transfer/clip_history.h"
#include "core/transfer/sending/copied.h"
#include "core/transfer/receiving/incoming.h"
#include "core/transfer/sending/source.h"
#include "core/transfer/placing/staging.h"
#include "platform/api/clipboard.h"

namespace sk::runtime {
struct Runtime;
}

namespace sk::shared_clipboard {

inline constexpr const char* kTarget = "skerrivale::runtime::shared_clipboard";

// Inline texts and offered plain text are taken up to this many bytes.
inline constexpr std::size_t kMaxTextBytes = 1'000'000;
// A longer text goes to a computer that takes long text as an offered item.
inline constexpr std::size_t kInlineTextBytes = 32'768;
inline constexpr std::size_t kMaxOfferItems = 202;
inline constexpr std::size_t kFilesInOneCopy = 200;
// Why a received item that something newer overtook is not on the clipboard.
inline constexpr const char* kOvertaken = "something newer was copied before it arrived";

// What this computer last put on its own clipboard, so a copy that comes back
// is recognised: content hashes, and the path of each file by its hash.
struct PlacedHere {
  std::set<std::string> contents;
  std::map<std::string, std::filesystem::path> paths;
};

// The latest incoming copy with something to fetch.
struct LatestCopy {
  std::string peer;
  std::uint64_t seq = 0;
  std::uint64_t arrival = 0;
  // The plain text exchanged with that computer when its offer was taken.
  std::optional<std::string> plain;
};

struct ClipboardWatch {
  std::optional<std::string> last_hash;
  std::uint64_t writes_seen = 0;
  bool looked = false;
  bool running = false;
};

// An offer the other computers may still ask items of.
struct PendingOffer {
  bool for_all = false;
  std::uint64_t number = 0;
  std::string key;  // the items' hashes joined with "+"
  std::vector<transfer::OfferedItem> items;
  std::uint64_t seq = 0;
  // When it was offered, and when a computer last took an item of it.
  std::optional<Instant> offered_at;
  std::optional<Instant> taken_at;
};

struct ClipboardSharing {
  explicit ClipboardSharing(std::shared_ptr<platform::ClipboardBackend> b, std::uint64_t first_seq)
      : backend(std::move(b)), next_seq(first_seq) {}

  // The system clipboard; null where there is none (then nothing is read or written).
  const std::shared_ptr<platform::ClipboardBackend> backend;

  std::mutex pause_mu;
  bool pause_set = false;      // guarded by pause_mu
  std::uint64_t until_ms = 0;  // guarded by pause_mu

  std::mutex note_mu;
  std::optional<Instant> note_expires;  // guarded by note_mu
  std::uint64_t newest_ask = 0;         // guarded by note_mu: the number of the last send asked for

  std::mutex history_mu;
  clip_history::ClipHistory history;  // guarded by history_mu
  // Entries already counted in the connection history, by id.
  std::set<std::uint64_t> uses_counted;  // guarded by history_mu

  std::mutex placed_mu;
  PlacedHere placed_here;  // guarded by placed_mu

  std::mutex latest_mu;
  std::optional<LatestCopy> latest_copy;  // guarded by latest_mu

  // Numbers what arrives from other computers to go on the clipboard, on the
  // loop thread as the messages come: a copy's inline text before its offer.
  std::atomic<std::uint64_t> arrivals{0};
  // Held across a received item's clipboard write, so the writes keep that order.
  std::mutex put_mu;
  std::uint64_t put_arrival = 0;         // guarded by put_mu: what the clipboard holds now
  std::optional<std::string> put_plain;  // guarded by put_mu: its plain text

  std::mutex offers_mu;
  std::vector<PendingOffer> pending;  // guarded by offers_mu, in the order made
  std::uint64_t batch_number = 0;     // guarded by offers_mu

  // Numbers offers and file sends; only grows.
  std::atomic<std::uint64_t> next_seq;
  // Odd exactly while this program writes the clipboard.
  std::atomic<std::uint64_t> own_writes{0};

  std::mutex watch_mu;
  ClipboardWatch watch;  // guarded by watch_mu

  transfer::FileHashes file_hashes;

  // Where the files of clipboard offers are fetched into; none takes no files.
  std::mutex staging_mu;
  std::unique_ptr<staging::Staging> staging;  // guarded by staging_mu

  // The registry that fetches the items of offers taken; none fetches nothing.
  std::mutex incoming_mu;
  std::shared_ptr<transfer::IncomingTransfers> incoming;  // guarded by incoming_mu
};

using Runtime = runtime::Runtime;

// ---- state, pause and the status note
bool is_paused(Runtime& rt);
bool is_sharing_active(Runtime& rt);
// "clipboard sharing is paused on this computer" or "... is off ..."; another computer is told
// it with this one's name in place of "this computer".
std::string sharing_refusal_reason(Runtime& rt, std::string_view place = "this computer");
ClipboardState clipboard_state(Runtime& rt);
std::string pause_duration_text(std::uint32_t minutes);
// The PauseClipboard request: minutes pause, none resumes.
void pause_or_resume(Runtime& rt, std::optional<std::uint32_t> minutes);
void apply_pause_change(Runtime& rt);
void drop_pending_offers(Runtime& rt);
// Offers a day old, or taken more than 120 s ago, are dropped; the same copy is then
// offered afresh when asked again.
void expire_offers(Runtime& rt);
// Shown for six seconds.
void flash_status_note(Runtime& rt, std::string text);
// Each send the person asks for takes the next number; its outcome is flashed only
// while no later send was asked for.
std::uint64_t next_ask(Runtime& rt);
void flash_send_outcome(Runtime& rt, std::uint64_t ask, std::string text);
// Shown until replaced; none clears it.
void set_status_note(Runtime& rt, std::optional<std::string> text);
void clear_status_note_if(Runtime& rt, const std::string& text);
// The housekeeping tick's part: a pause that ran out, and a flashed note that expired.
void on_housekeeping(Runtime& rt);

// ---- the clip history
// Rebuilds the window's list from the history held by `held` (history_mu), then
// lets the lock go and marks the view.
void publish_history(Runtime& rt, std::unique_lock<std::mutex> held);
// Runs op on the clip history under its lock, and publishes when op says it changed it.
void change_history(Runtime& rt, const std::function<bool(clip_history::ClipHistory&)>& op);
// A record of a plain text to or from a computer, without its state.
clip_history::NewRecord text_record(ui::ClipDirection direction, const std::string& id, const std::string& name,
                                    const std::string& text);
// Records a text sent, or not, as a plain Clipboard message, and publishes.
void record_local_copy(Runtime& rt, const std::string& id, const std::string& text, bool queued);
void clear_clip_history(Runtime& rt);

// ---- texts
std::string size_text(std::uint64_t n);
struct ClipSummary {
  std::string what;
  std::string detail;
  std::vector<std::string> hashes;
  std::set<std::uint16_t> indexes;
  bool file_group = false;
};
std::pair<std::string, std::string> item_summary(const protocol::ClipItem& item);
std::vector<ClipSummary> summarize_items(const std::vector<protocol::ClipItem>& items);
// With `computer`, the limit is named as that computer's, for another computer to read.
std::string clipboard_limit_message(std::uint64_t limit, std::uint64_t size, std::string_view computer = {});
std::string join_names(const std::vector<std::string>& names);
std::string send_outcome_text(const std::vector<std::string>& names, const std::vector<std::string>& reasons);

// ---- text that follows the person (the watch) and arrives inline
// The loop's one-second tick.
void clipboard_watch_tick(Runtime& rt);
void clipboard_watch_task(Runtime& rt, const std::vector<std::string>& ids);
// A Clipboard message from another computer, before the engine sees it; false
// when the engine must not see it (an untrusted sender, a text too long).
bool on_clipboard_text(Runtime& rt, const std::string& from, const std::string& text);
// The PutText command: an inline text goes on the clipboard.
void put_text_task(Runtime& rt, std::string text, std::uint64_t arrival);

// ---- offers taken from other computers, and what arrives of them
void apply_remote_clipboard(Runtime& rt, const std::string& from, std::uint64_t seq,
                            std::vector<protocol::ClipItem> items);
bool check_copy_still_current(Runtime& rt, const std::string& peer, std::uint64_t seq, std::uint16_t index);
// The same check, giving the latest copy when it is that one.
std::optional<LatestCopy> copy_still_current(Runtime& rt, const std::string& peer, std::uint64_t seq,
                                             std::uint16_t index);
// Marks an item of a copy that something newer overtook, and says so in the log.
void mark_overtaken(Runtime& rt, const std::string& peer, std::uint64_t seq, std::uint16_t index);

// The next number of what arrives to go on the clipboard; taken on the loop thread.
std::uint64_t next_arrival(Runtime& rt);
// What became of putting a received item on the clipboard.
struct ReceivedPut {
  // None: something that arrived after it is on the clipboard, and it was not written.
  std::optional<Status> written;
  // Not written, but the clipboard holds its plain text all the same.
  bool plain_there = false;
};
// Every item received from another computer goes on the clipboard here. Items
// are written one at a time and in the order they arrived, so a copy's formatted
// form, which arrives after its inline text, stays whichever write comes last,
// and an older copy never replaces a newer one. Items of one copy share a number.
ReceivedPut put_received(Runtime& rt, std::uint64_t arrival, const std::optional<std::string>& plain,
                         const std::function<Status(platform::ClipboardBackend&)>& write);
// An item of a clipboard offer arrived whole and checked.
void receive_clipboard_item(Runtime& rt, const std::string& peer, std::uint64_t seq, std::uint16_t index,
                            std::vector<std::uint8_t> data, const protocol::ClipItem& item);

// A clipboard offer's files, once nothing of it is pending: onto the clipboard.
void put_received_files(Runtime& rt, const std::string& sender, std::uint64_t seq,
                        const transfer::IncomingOffer& offer);

// ---- offering this computer's clipboard
enum class OfferMode : std::uint8_t { One, All };
// Success, or the text for the person.
std::optional<std::string> offer_clipboard(Runtime& rt, const std::string& target, OfferMode mode,
                                           std::uint64_t number);
void send_clipboard_to(Runtime& rt, const std::string& id);
void send_clipboard_to_all(Runtime& rt);
// With the number of the person's ask the outcome is reported; the runtime's own
// sends (none) report nothing.
void spawn_clipboard_send(Runtime& rt, const std::string& id, std::optional<std::uint64_t> ask);
// The computer no longer holds what it was last offered (it went away), so the same copy
// goes to it again; a request for an item of that offer is turned away.
void forget_last_offer(Runtime& rt, const std::string& id);
// The items a computer may ask of an offer it was sent, or none.
std::optional<transfer::SendItem> offered_item(Runtime& rt, const std::string& asker, std::uint64_t seq,
                                               std::uint16_t item);

// ---- a kept copy back on the clipboard
// The CopyFromHistory command.
void copy_from_history(Runtime& rt, std::uint64_t id);
void copy_back_task(Runtime& rt, clip_history::ClipPayload kept);

}  // namespace sk::shared_clipboard
