#pragma once
// The clip history: every clipboard item and clipboard file group that went to
// or came from another computer, with the stage it has reached and, where kept,
// a copy of the content to put back on the clipboard. The runtime holds it
// under its own lock and calls these with that lock held; each operation that
// changes a stage answers whether it did, so the caller knows to publish.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/clock.h"
#include "core/status/parts.h"
#include "core/transfer/receiving/items.h"

namespace sk::clip_history {

using ui::ClipDirection;

struct ClipStage {
  enum Kind : std::uint8_t { Offered, Moving, Done, Failed, Skipped };
  Kind kind = Offered;
  std::string reason;  // Failed and Skipped only

  bool before_done() const { return kind < Done; }
  bool operator==(const ClipStage&) const = default;
};

// "Offered", "Failed(\"reason\")": the stage as log lines write it.
std::string stage_text(const ClipStage& stage);

// The clipboard offer and the items of it that an entry stands for; a file
// group stands for all file items of one offer and settles as a whole.
struct OfferOrigin {
  bool files = false;
  std::uint64_t seq = 0;
  std::set<std::uint16_t> items;
  bool operator==(const OfferOrigin&) const = default;
};
using ClipOrigin = std::optional<OfferOrigin>;

namespace payload {
struct Text {
  std::shared_ptr<const std::string> text;
};
struct Rich {
  std::string html;
  std::optional<std::string> plain;
};
struct Picture {
  std::shared_ptr<const transfer::Bytes> encoded;
  std::string description;
};
struct Files {
  std::vector<transfer::SavedFile> placed;
};
}  // namespace payload
using ClipPayload = std::variant<payload::Text, payload::Rich, payload::Picture, payload::Files>;

// What a payload counts toward the cap.
std::uint64_t payload_size(const ClipPayload& p);

struct ClipRecord {
  std::uint64_t id = 0;
  std::uint64_t when_ms = 0;
  ClipDirection direction = ClipDirection::out;
  std::string peer;
  std::string peer_name;
  std::string what;
  std::string detail;
  ClipStage state;
  std::vector<std::string> texts;  // clipboard sharing's, to recognise the content later
  std::optional<std::string> note;  // the last failure reason given for one of its items
  std::optional<ClipPayload> payload;
  ClipOrigin origin;
  std::set<std::uint16_t> sent;  // outgoing: items sent whole
  bool unasked = false;  // an echo of the computer's own content, not asked for yet: not shown
};

inline constexpr std::size_t kMaxEntries = 100;
inline constexpr std::uint64_t kPayloadCap = 64ULL << 20;
inline constexpr std::size_t kSkipRepeatWindow = 8;

struct ClipHistory {
  std::deque<ClipRecord> records;  // oldest first
  std::uint64_t next_id = 0;       // never reset, also not by clearing
};

struct NewRecord {
  ClipDirection direction = ClipDirection::out;
  std::string peer;
  std::string peer_name;
  std::string what;
  std::string detail;
  ClipStage state;
  ClipOrigin origin;
  std::vector<std::string> texts;
};

// Adds an entry, unless it is Skipped and one of the 8 newest has the same
// direction, computer, what, detail and stage: then false, and no id is used.
bool add_record(ClipHistory& h, NewRecord r, const Clock& clock);

// The newest entry of that direction and computer whose offer origin has the seq and item.
ClipRecord* find_entry(ClipHistory& h, ClipDirection direction, const std::string& peer, std::uint64_t seq,
                       std::uint16_t item);

bool mark_failed(ClipHistory& h, ClipDirection direction, const std::string& peer, std::uint64_t seq,
                 std::uint16_t item, const std::string& reason);
bool mark_skipped(ClipHistory& h, const std::string& peer, std::uint64_t seq, std::uint16_t item,
                  const std::string& reason);
// An outgoing entry's item was asked for: Offered becomes Moving and the entry is shown.
bool mark_moving(ClipHistory& h, const std::string& peer, std::uint64_t seq, std::uint16_t item);
// An outgoing item was sent whole; the entry is Done once every item of its offer is.
bool mark_item_sent(ClipHistory& h, const std::string& peer, std::uint64_t seq, std::uint16_t item);
// The computer's session ended: its Moving entries, either way, fail with the text.
bool fail_moving(ClipHistory& h, const std::string& peer, const std::string& text);

// How putting an incoming item on the clipboard went: done, or failed with the error.
bool put_item_or_fail(ClipHistory& h, const std::string& peer, std::uint64_t seq, std::uint16_t item,
                      const std::optional<std::string>& error, std::optional<ClipPayload> payload);

// An incoming clipboard file group once all its files arrived or failed.
bool settle_file_group(ClipHistory& h, const std::string& peer, std::uint64_t seq,
                       std::vector<transfer::SavedFile> placed, std::uint64_t missing,
                       const std::optional<std::string>& error);

void set_newest_payload(ClipHistory& h, ClipPayload payload);
void trim_payloads(ClipHistory& h);
void clear(ClipHistory& h);

// The entries the window shows, oldest first.
std::vector<const ClipRecord*> visible(const ClipHistory& h);
// The same as the status carries them.
std::vector<ui::ClipEntry> to_view(const ClipHistory& h);

// The detail of a copied text: "“{}” · {} character{}".
std::string text_preview(std::string_view text);

}  // namespace sk::clip_history
