// Clipboard sharing's sentences and summaries for people.

#include <fmt/format.h>

#include <algorithm>

#include "app/ui/texts.h"
#include "app/runtime/clipboard/clipboard.h"
#include "core/transfer/receiving/items.h"
#include "core/transfer/sending/source.h"

namespace sk::shared_clipboard {

std::string size_text(std::uint64_t n) {
  // fmt rounds half to even, as the byte counts are meant to read.
  if (n < 1024) return fmt::format("{} bytes", n);
  if (n < (1ULL << 20)) return fmt::format("{:.0f} KB", double(n) / 1024);
  if (n < (1ULL << 30)) return fmt::format("{:.1f} MB", double(n) / 1048576);
  return fmt::format("{:.1f} GB", double(n) / 1073741824);
}

std::pair<std::string, std::string> item_summary(const protocol::ClipItem& item) {
  if (auto* i = std::get_if<protocol::ClipItem::Image>(&item.value))
    return {"Image", fmt::format("{} \u00d7 {} \u00b7 {}", i->width, i->height, size_text(i->len))};
  if (auto* r = std::get_if<protocol::ClipItem::Rich>(&item.value))
    return {r->format == protocol::ClipRichFormat::Text ? "Text" : "Formatted text", size_text(r->len)};
  return {"", ""};
}

std::vector<ClipSummary> summarize_items(const std::vector<protocol::ClipItem>& items) {
  std::vector<ClipSummary> out;
  std::vector<std::pair<std::uint16_t, const protocol::ClipItem*>> files;
  for (std::size_t i = 0; i < items.size() && i <= 0xffff; ++i) {
    const auto index = std::uint16_t(i);
    if (transfer::as_file(items[i])) {
      files.emplace_back(index, &items[i]);
      continue;
    }
    auto [what, detail] = item_summary(items[i]);
    out.push_back({std::move(what), std::move(detail), {transfer::item_hash(items[i])}, {index}, false});
  }
  if (files.empty()) return out;
  ClipSummary group;
  group.file_group = true;
  group.what = transfer::count_text(files.size());
  std::vector<std::string> names;
  std::uint64_t total = 0;
  for (const auto& [index, item] : files) {
    const auto* f = transfer::as_file(*item);
    if (names.size() < 3) names.push_back(clipboard::clip_kind_text(*item));
    total += f->len;
    group.hashes.push_back(f->hash);
    group.indexes.insert(index);
  }
  if (files.size() > 3) names.push_back(fmt::format("and {} more", files.size() - 3));
  group.detail = fmt::format("{} \u00b7 {}", fmt::join(names, ", "), size_text(total));
  out.push_back(std::move(group));
  return out;
}

std::string clipboard_limit_message(std::uint64_t limit, std::uint64_t size, std::string_view computer) {
  const std::string where = computer.empty() ? std::string() : fmt::format(" on {}", computer);
  if (size > limit)
    return fmt::format("{} is over the {} limit set in Settings \u2192 Clipboard{}", transfer::mb_text(size),
                       transfer::mb_text(limit), where);
  return fmt::format("everything else in the same copy fills the limit set in Settings \u2192 Clipboard{}", where);
}

std::string pause_duration_text(std::uint32_t minutes) {
  if (minutes == 60) return "for an hour";
  if (minutes % 60 != 0) return minutes == 1 ? "for a minute" : fmt::format("for {} minutes", minutes);
  return fmt::format("for {} hours", minutes / 60);
}

std::string join_names(const std::vector<std::string>& names) {
  if (names.size() <= 1) return names.empty() ? std::string() : names.front();
  std::vector<std::string> head(names.begin(), names.end() - 1);
  return fmt::format("{} and {}", fmt::join(head, ", "), names.back());
}

std::string send_outcome_text(const std::vector<std::string>& names, const std::vector<std::string>& reasons) {
  std::vector<std::string> distinct;
  for (const auto& r : reasons)
    if (std::find(distinct.begin(), distinct.end(), r) == distinct.end()) distinct.push_back(r);
  const std::string joined = fmt::format("{}", fmt::join(distinct, ". "));
  if (!names.empty()) {
    if (distinct.empty()) return fmt::format("Clipboard sent to {}", join_names(names));
    return fmt::format("Clipboard sent to {}. {}", join_names(names), joined);
  }
  return distinct.empty() ? "No computer is connected, so the clipboard was not sent" : joined;
}

}  // namespace sk::shared_clipboard
