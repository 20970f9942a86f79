#pragma once
// The registry of everything other computers are sending here, from the moment
// an offer is admitted until each item is saved, handed over in memory or given
// up. One per runtime, shared by its event handlers, its housekeeping, the
// offer admission and the writer thread's reports. Everything it has to tell
// the rest of the program goes through its TransferHost, never under its lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/base/clock.h"
#include "core/transfer/receiving/host.h"
#include "core/transfer/receiving/items.h"
#include "core/transfer/receiving/writer.h"
#include "core/util/sha256.h"

namespace sk::transfer {

inline constexpr std::size_t kFileOfferItemLimit = 200;
inline constexpr std::uint64_t kSendByteLimit = 1ULL << 40;  // 1 TiB
inline constexpr std::size_t kMaxSendsPerSender = 16;
inline constexpr std::size_t kMaxFilesPerSender = 1000;
inline constexpr std::uint64_t kFreeSpaceReserve = 1ULL << 30;
inline constexpr std::uint64_t kMemoryReserveLimit = 16ULL << 20;
// Offered sizes of all items kept in memory at once, over every computer.
inline constexpr std::uint64_t kMemoryInFlightLimit = 256ULL << 20;
inline constexpr Duration kDoneGrace = std::chrono::seconds(15);
inline constexpr Duration kIdleLimit = std::chrono::hours(24);

// An offered file that clipboard sharing already finds on this computer.
struct LocalCopy {
  Path source;
  std::string hash;
  std::string name;
  std::string folder;
};

struct Candidate {
  std::uint16_t item = 0;
  ClipItem offered;
};

// cancelled_by_sender's answers.
enum class CancelResult : int { Handled = 0, OwnSend = 1, Nothing = 2 };

class IncomingTransfers {
 public:
  struct Options {
    Path partial_dir;
    std::string place_label = "this computer";
    Duration progress_interval = std::chrono::milliseconds(100);
    const Clock* clock = nullptr;  // the system clock when null
    FileWriter::Spawn spawn;       // the writer thread's start; default when empty
  };
  static std::shared_ptr<IncomingTransfers> create(Options options);
  ~IncomingTransfers();

  // Fills the host slot once; a second host is dropped with a warning.
  void set_host(std::shared_ptr<TransferHost> host);

  const Path& partial_dir() const { return partial_dir_; }
  const std::string& place_label() const { return place_label_; }

  // A new part file in the partial folder (made when missing).
  Result<Path> new_part_path();

  // Queries.
  std::vector<std::string> snapshot_incoming() const;  // the sender of each item, once per item
  std::vector<Path> offer_folders() const;
  bool key_set_contains(const OfferKey& key) const;

  // A chunk of an arriving item from the connection.
  void chunk_arrived(const std::string& peer, IncomingChunk chunk, Hold hold);

  // Acting on what one step produced for one item.
  void settle_outcome(const std::string& peer, std::uint64_t seq, std::uint16_t item, ItemOutcome outcome);
  void settle_item(const std::string& peer, std::uint64_t seq, std::uint16_t item, std::optional<SavedFile> saved,
                   std::optional<std::string> failure);

  // Admission. Answers how many items of the FileOffer passed the screen.
  std::size_t screen_file_offer(const std::string& peer, std::uint64_t seq, const std::vector<ClipItem>& items);
  void accept_file_offer(const std::string& peer, std::uint64_t seq, bool file_offer,
                         const std::vector<Candidate>& candidates, std::optional<Path> destination,
                         const std::map<std::uint16_t, LocalCopy>& local_copies);

  // What the sending computer says and does.
  void sender_finished(const std::string& peer, std::uint64_t seq, std::uint16_t item);
  CancelResult cancelled_by_sender(const std::string& peer, std::uint64_t seq, std::uint16_t item,
                                   const std::string& reason, std::optional<bool> from_sender);
  std::uint64_t sender_session_ended(const std::string& peer, bool resumable);
  std::uint64_t resume_from(const std::string& peer, bool resumable);
  std::vector<std::pair<std::uint64_t, std::uint16_t>> supersede_older_copies(const std::string& peer);

  // Gives up on stalled items (the housekeeping tick).
  void expire_stale(Instant now);

  // For tests and the fuzz target.
  std::size_t item_count() const;
  std::size_t offer_count() const;
  std::optional<std::uint32_t> next_chunk_of(const ItemKey& key) const;

 private:
  struct MemorySink {
    Bytes data;
    util::Sha256 sha;
  };
  struct FileSink {
    Path path;
    std::uint64_t file_id = 0;
  };
  struct IncomingItem {
    std::variant<MemorySink, FileSink> sink;
    ClipItem offered;
    Instant last_activity{};
    std::uint64_t received_bytes = 0;
    std::uint32_t next_chunk = 0;
    bool waiting_for_sender = false;
    bool resume_asked = false;
    bool sender_done = false;
  };
  struct Expired {
    std::string peer;
    std::string reason;
    std::uint64_t seq;
    std::uint16_t item;
  };

  explicit IncomingTransfers(Options options);

  std::shared_ptr<TransferHost> host() const;
  Instant now() const { return clock_->now(); }

  // Under the lock.
  ItemOutcome take_chunk(const std::string& peer, IncomingChunk& chunk, Hold& hold);
  std::optional<ItemOutcome> writer_reported(const WriterReport& report);
  void dispose(IncomingItem& item);
  void insert_item(ItemKey key, IncomingItem item);
  void register_file_item(const ItemKey& key, const ClipItem& offered, const Path& part);
  bool register_memory_item(const ItemKey& key, const ClipItem& offered);
  std::vector<Expired> collect_expired(Instant now);
  // One pending item of the offer settled; the offer comes out once nothing is pending.
  void settle_in(std::map<OfferKey, IncomingOffer>::iterator o, const std::string& peer, std::uint64_t seq,
                 std::uint16_t item, std::optional<SavedFile> saved, std::optional<std::string> failure,
                 std::optional<IncomingOffer>& finished);
  void drop_for_session_end(const std::string& peer, const std::set<std::uint64_t>& keep);

  // Why an item is not taken, as this computer reads it (naming itself by the place label) and
  // as the computer that offered it is told (naming this one as that computer knows it).
  struct Reason {
    std::string here;
    std::string told;
  };
  // The name the offering computer is told this one by; asked of the host, never under the lock.
  std::string told_name(TransferHost& host) const;
  Reason about_this_computer(fmt::format_string<const std::string&> pattern, const std::string& told) const;
  // What the sender is told for "it could not be saved here: {}".
  static std::string not_saved_on(const std::string& told, const std::string& error);

  void on_writer_report(WriterReport report);
  void turn_down(const std::string& peer, const std::string& name, std::uint64_t seq, std::uint16_t item,
                 bool file_offer, const ClipItem& offered, const Reason& reason);
  void send_cancel(const std::string& peer, bool file_offer, std::uint64_t seq, std::uint16_t item,
                   std::string reason);

  const Path partial_dir_;
  const std::string place_label_;
  const Duration progress_interval_;
  const Clock* clock_;
  std::atomic<std::uint64_t> part_counter_{0};

  mutable std::mutex host_mu_;
  std::shared_ptr<TransferHost> host_;

  mutable std::mutex mu_;  // every map and counter below, and the writer
  std::optional<FileWriter> writer_;
  std::map<ItemKey, IncomingItem> items_;
  std::map<std::uint64_t, ItemKey> finishing_;
  std::map<std::string, Instant> last_arrival_;
  std::uint64_t next_file_id_ = 0;
  std::optional<Instant> last_progress_;
  std::map<OfferKey, IncomingOffer> offers_;
  std::set<OfferKey> file_offers_;
};

}  // namespace sk::transfer
