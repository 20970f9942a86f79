#pragma once
// The sending side's view of an item: where its bytes come from, the copy a
// send starts from, the opened source and the reading of one chunk.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/error.h"
#include "core/transfer/disk/fd.h"
#include "core/transfer/receiving/items.h"

namespace sk::transfer {

// Bytes kept in memory for an offer, shared by every send of it.
using SharedBytes = std::shared_ptr<const Bytes>;

struct ItemSource {
  std::variant<Path, SharedBytes> from;  // a file opened when a send starts, or shared bytes
};

struct OfferedItem {
  ItemSource source;
  ClipItem item;
};

struct SendItem {
  ItemSource source;
  ClipItem offered;
  std::uint64_t seq = 0;
  std::uint16_t item = 0;
};

struct SendSource {
  std::variant<Fd, SharedBytes> reader;
  std::optional<std::uint64_t> position;  // file position after the last chunk read, when known
  std::uint64_t seq = 0;
  std::uint64_t size = 0;
  std::uint32_t chunks = 0;
  std::uint16_t item = 0;
};

// The copy of one item of an offer; none for another offer or an index past the end.
std::optional<SendItem> clone_file_items(const std::vector<OfferedItem>& items, std::uint64_t offer_seq,
                                         std::uint64_t seq, std::uint16_t item);

// Opens the item; a file that will not open gives "opening {}" over the system's error.
Result<SendSource> open_send_source(SendItem item);

// Chunk n, none once n is past the last; a file that shrank since it was offered
// fails, one that grew is cut at the offered size.
Result<std::optional<IncomingChunk>> read_send_source(SendSource& source, std::uint32_t n);

}  // namespace sk::transfer

namespace sk::clipboard {

// The items of an offer message, in order.
std::vector<protocol::ClipItem> clone_clip_items(const std::vector<transfer::OfferedItem>& items);

// A short text naming an item in messages: "image 640x480", "photos/a.png", "formatted text".
std::string clip_kind_text(const protocol::ClipItem& item);

}  // namespace sk::clipboard
