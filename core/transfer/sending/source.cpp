#include "core/transfer/sending/source.h"

#include <algorithm>

#include "core/config/files/files.h"
#include "core/transfer/chunks.h"
#include "core/transfer/disk/file_io.h"
#include "fmt/format.h"

namespace sk::transfer {

std::optional<SendItem> clone_file_items(const std::vector<OfferedItem>& items, std::uint64_t offer_seq,
                                         std::uint64_t seq, std::uint16_t item) {
  if (seq != offer_seq || item >= items.size()) return std::nullopt;
  return SendItem{items[item].source, items[item].item, seq, item};
}

Result<SendSource> open_send_source(SendItem item) {
  SendSource out;
  out.seq = item.seq;
  out.item = item.item;
  out.size = item_len(item.offered);
  out.chunks = chunk_count(out.size);
  if (auto* bytes = std::get_if<SharedBytes>(&item.source.from)) {
    out.reader = *bytes;
    return out;
  }
  const Path& path = std::get<Path>(item.source.from);
  std::error_code code;
  Fd fd = file_io::open_for_reading(path, code);
  if (!fd.valid()) return fsutil::system_error(code).wrap(fmt::format("opening {}", fsutil::path_text(path)));
  out.reader = std::move(fd);
  return out;
}

Result<std::optional<IncomingChunk>> read_send_source(SendSource& source, std::uint32_t n) {
  if (n >= source.chunks) return std::optional<IncomingChunk>();
  std::uint64_t offset = static_cast<std::uint64_t>(n) * kChunkSize;
  std::uint64_t end = std::min(source.size, offset + kChunkSize);
  std::uint64_t len = end > offset ? end - offset : 0;
  IncomingChunk chunk{Bytes(len), source.seq, n, source.item};
  if (auto* bytes = std::get_if<SharedBytes>(&source.reader)) {
    if (!*bytes || (*bytes)->size() < end) {
      return Error(fmt::format("item is shorter than the {} bytes offered", source.size));
    }
    std::copy((*bytes)->begin() + static_cast<std::ptrdiff_t>(offset),
              (*bytes)->begin() + static_cast<std::ptrdiff_t>(end), chunk.data.begin());
    return std::optional<IncomingChunk>(std::move(chunk));
  }
  const Fd& fd = std::get<Fd>(source.reader);
  if (source.position != offset) {
    source.position.reset();
    if (auto e = file_io::seek_to(fd, offset)) return fsutil::system_error(e);
  }
  source.position.reset();
  std::uint64_t got = 0;
  while (got < len) {
    std::size_t r = 0;
    if (auto e = file_io::read_some(fd, {chunk.data.data() + got, static_cast<std::size_t>(len - got)}, r))
      return fsutil::system_error(e);
    if (r == 0) break;
    got += r;
  }
  if (got < len) return Error(fmt::format("file is shorter than the {} bytes offered", source.size));
  source.position = end;
  return std::optional<IncomingChunk>(std::move(chunk));
}

}  // namespace sk::transfer

namespace sk::clipboard {

std::vector<protocol::ClipItem> clone_clip_items(const std::vector<transfer::OfferedItem>& items) {
  std::vector<protocol::ClipItem> out;
  out.reserve(items.size());
  for (const auto& i : items) out.push_back(i.item);
  return out;
}

std::string clip_kind_text(const protocol::ClipItem& item) {
  if (auto* img = std::get_if<protocol::ClipItem::Image>(&item.value)) {
    return fmt::format("image {}x{}", img->width, img->height);
  }
  if (auto* f = std::get_if<protocol::ClipItem::File>(&item.value)) {
    return f->folder.empty() ? f->name : fmt::format("{}/{}", f->folder, f->name);
  }
  return "formatted text";
}

}  // namespace sk::clipboard
