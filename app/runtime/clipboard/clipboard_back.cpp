// Putting a copy kept in the clip history back on this computer's clipboard.

#include <fmt/format.h>

#include "app/clipboard/clipboard.h"
#include "app/runtime/clipboard/clipboard.h"
#include "app/runtime/runtime.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/transfer/disk/file_io.h"
#include "core/transfer/receiving/items.h"
#include "core/util/sha256.h"

namespace sk::shared_clipboard {

namespace {

// A regular file that is not a link; one that cannot be examined counts as gone.
bool still_a_file(const std::filesystem::path& p) {
  const auto e = transfer::file_io::entry(p, /*follow_links=*/false);
  return e && e->kind == transfer::file_io::Kind::file;
}

struct Outcome {
  Status written;
  std::string label;
};

Outcome put_back(ClipboardSharing& c, const clip_history::ClipPayload& kept, PlacedHere& placed) {
  namespace p = clip_history::payload;
  if (auto* t = std::get_if<p::Text>(&kept))
    return {clipboard::set_text(*c.backend, t->text ? *t->text : std::string()), "Text"};
  if (auto* r = std::get_if<p::Rich>(&kept)) {
    placed.contents.insert(util::digest_hex(r->html));
    return {clipboard::set_formatted_text(*c.backend, text::lossy_utf8(r->html), r->plain), "Formatted text"};
  }
  if (auto* pic = std::get_if<p::Picture>(&kept)) {
    if (pic->encoded) placed.contents.insert(util::digest_hex(std::span<const std::uint8_t>(*pic->encoded)));
    return {clipboard::set_image(*c.backend, pic->encoded ? std::span<const std::uint8_t>(*pic->encoded)
                                                          : std::span<const std::uint8_t>()),
            "Image"};
  }
  const auto& files = std::get<p::Files>(kept).placed;
  std::vector<std::filesystem::path> paths;
  for (const auto& f : files) {
    if (!still_a_file(f.path)) continue;
    paths.push_back(f.path);
    placed.contents.insert(f.hash);
    placed.paths[f.hash] = f.path;
  }
  if (paths.empty()) return {Error("the files are no longer where they were"), {}};
  const std::uint64_t gone = files.size() - paths.size();
  std::string label = transfer::count_text(paths.size());
  if (gone) label = fmt::format("{} ({} no longer there)", label, transfer::count_text(gone));
  return {clipboard::set_files(*c.backend, paths), std::move(label)};
}

}  // namespace

void copy_from_history(Runtime& rt, std::uint64_t id) {
  std::optional<clip_history::ClipPayload> kept;
  {
    std::lock_guard lock(rt.clip->history_mu);
    for (const auto& r : rt.clip->history.records)
      if (r.id == id) kept = r.payload;
  }
  if (!kept || !rt.clip->backend) {
    flash_status_note(rt, "That copy is no longer kept");
    return;
  }
  {
    std::lock_guard lock(rt.clip->latest_mu);
    rt.clip->latest_copy.reset();
  }
  runtime::spawn_runtime_task(rt, [kept = std::move(*kept)](Runtime& r) { copy_back_task(r, kept); });
}

void copy_back_task(Runtime& rt, clip_history::ClipPayload kept) {
  auto& c = *rt.clip;
  PlacedHere placed;
  c.own_writes.fetch_add(1);
  auto out = put_back(c, kept, placed);
  c.own_writes.fetch_add(1);
  if (!out.written) {
    const std::string chain = out.written.error().to_string();
    log::warn(kTarget, "could not put a copy back on the clipboard: {}", chain);
    flash_status_note(rt, "Could not put that back on the clipboard: " + chain);
    return;
  }
  log::info(kTarget, "clipboard: {} put back from the history", out.label);
  {
    std::lock_guard lock(c.placed_mu);
    c.placed_here = std::move(placed);
  }
  {
    // A text put back goes again even to the computer it came from.
    std::lock_guard lock(rt.last_sent_mu);
    rt.last_sent.clear();
  }
  flash_status_note(rt, out.label + " back on the clipboard, ready to paste");
}

}  // namespace sk::shared_clipboard
