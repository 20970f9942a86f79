// The files of another computer's clipboard, once they have all arrived or
// failed: their folders rebuilt, and the list put on this computer's clipboard.

#include <fmt/format.h>

#include "app/clipboard/clipboard.h"
#include "app/runtime/clipboard/clipboard.h"
#include "app/runtime/runtime.h"
#include "app/runtime/transfers/transfers.h"
#include "core/base/log.h"
#include "core/transfer/disk/file_io.h"
#include "core/transfer/placing/received.h"

namespace sk::shared_clipboard {

namespace {

constexpr const char* kTransfers = "skerrivale::runtime::transfers";

void settle(Runtime& rt, const std::string& sender, std::uint64_t seq, std::vector<transfer::SavedFile> placed,
            std::uint64_t failed, const std::optional<std::string>& error) {
  change_history(rt, [&](auto& h) { return clip_history::settle_file_group(h, sender, seq, std::move(placed), failed, error); });
}

}  // namespace

void put_received_files(Runtime& rt, const std::string& sender, std::uint64_t seq, const transfer::IncomingOffer& offer) {
  auto& c = *rt.clip;
  const std::string name = runtime::peer_display_name(rt, sender);
  if (offer.saved.empty()) {
    settle(rt, sender, seq, {}, offer.failed, std::nullopt);
    set_status_note(rt, std::nullopt);
    return;
  }
  const std::uint16_t first = offer.saved.begin()->first;
  if (!is_sharing_active(rt)) {
    const std::string reason = sharing_refusal_reason(rt);
    change_history(rt, [&](auto& h) { return clip_history::mark_skipped(h, sender, seq, first, reason); });
    set_status_note(rt, std::nullopt);
  } else if (auto taken = copy_still_current(rt, sender, seq, first); !taken || !c.backend) {
    set_status_note(rt, std::nullopt);
  } else {
    auto placed = transfer::place_clipboard_files(offer);
    std::vector<std::filesystem::path> paths;
    for (const auto& f : placed) paths.push_back(f.path);
    auto put = put_received(rt, taken->arrival, std::nullopt, [&](auto& b) { return clipboard::set_files(b, paths); });
    if (!put.written) {
      mark_overtaken(rt, sender, seq, first);
      set_status_note(rt, std::nullopt);
      runtime::transfers::sweep_staging(rt);
      return;
    }
    const Status& written = *put.written;
    std::optional<std::string> error;
    if (!written) error = written.error().to_string();
    settle(rt, sender, seq, placed, offer.failed, error);
    if (error) {
      log::warn(kTransfers, "could not put the files on the clipboard: {}", *error);
      set_status_note(rt, std::nullopt);
    } else {
      const std::string count = transfer::count_text(placed.size());
      log::info(kTransfers, "clipboard: {} from {}", count, name);
      PlacedHere fresh;
      for (const auto& f : placed) {
        fresh.contents.insert(f.hash);
        fresh.paths[f.hash] = f.path;
        if (const auto e = transfer::file_io::entry(f.path, /*follow_links=*/true))
          c.file_hashes.remember_path(f.path, e->size, e->modified_ns, f.hash);
      }
      {
        std::lock_guard lock(c.placed_mu);
        c.placed_here = std::move(fresh);
      }
      flash_status_note(rt, fmt::format("{} from {} ready to paste", count, name));
    }
  }
  runtime::transfers::sweep_staging(rt);
}

}  // namespace sk::shared_clipboard
