#pragma once
// What the receiving side keeps of offered items: their keys, the chunks that
// carry them, the outcome of each step and the record of an offer.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/files/names.h"
#include "core/protocol/records.h"

namespace sk::transfer {

using Path = std::filesystem::path;
using Bytes = std::vector<std::uint8_t>;
using protocol::ClipItem;

// A token that comes with each chunk from the connection, which paces its
// reading on it; letting go of it (dropping the last copy) is all it asks.
using Hold = std::shared_ptr<const void>;

struct ItemKey {
  std::string peer;
  std::uint64_t seq = 0;
  std::uint16_t item = 0;
  auto operator<=>(const ItemKey&) const = default;
};

struct OfferKey {
  std::string peer;
  std::uint64_t seq = 0;
  auto operator<=>(const OfferKey&) const = default;
};

struct IncomingChunk {
  Bytes data;
  std::uint64_t seq = 0;
  std::uint32_t index = 0;
  std::uint16_t item = 0;
};

inline std::uint64_t item_len(const ClipItem& c) {
  return std::visit([](const auto& v) { return v.len; }, c.value);
}
inline const std::string& item_hash(const ClipItem& c) {
  return std::visit([](const auto& v) -> const std::string& { return v.hash; }, c.value);
}
inline const ClipItem::File* as_file(const ClipItem& c) { return std::get_if<ClipItem::File>(&c.value); }

// Sums and differences of byte counts stop at the ends instead of wrapping.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > ~0ULL - a ? ~0ULL : a + b; }
inline std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return b > a ? 0 : a - b; }

// "1 file", "{} files".
std::string count_text(std::uint64_t n);
// Bytes as megabytes of 1,048,576 with one decimal: "66.8 MB".
std::string mb_text(std::uint64_t bytes);

struct SavedFile {
  Path path;
  std::string hash;
  bool operator==(const SavedFile&) const = default;
};

// One offer with file items, from admission until nothing of it is pending.
struct IncomingOffer {
  std::optional<Path> folder;  // where the host places the finished files
  std::optional<std::string> first_failure;
  std::map<std::uint16_t, std::string> names;  // unique over the whole offer
  std::map<std::uint16_t, SavedFile> saved;
  std::uint64_t failed = 0;
  std::set<std::uint16_t> pending;
  std::map<std::uint16_t, std::string> folder_names;  // unique within each folder
  std::map<std::uint16_t, files::Components> folders;  // made by files::folder_components only
  bool file_offer = false;
};

namespace outcome {
struct Progress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
};
struct Saved {
  Path path;
  ClipItem offered;
};
struct InMemory {
  Bytes data;
  ClipItem offered;
};
struct Failed {
  std::string reason;
  bool verbatim = false;  // shown unchanged, else after "what arrived was not what was offered: "
  std::string write_error;  // a failed write: the system's words, told the sender after this computer's name
};
struct Ignored {};
}  // namespace outcome

using ItemOutcome = std::variant<outcome::Ignored, outcome::Progress, outcome::Saved, outcome::InMemory,
                                 outcome::Failed>;

}  // namespace sk::transfer
