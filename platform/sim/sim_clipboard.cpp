#include "platform/sim/sim_clipboard.h"

#include <fmt/format.h>

namespace sk::sim {

namespace {

template <typename T>
Result<T> kind(const std::optional<T>& v, std::string_view what) {
  if (!v) return Error::format("no {} on the clipboard", what);
  return *v;
}

}  // namespace

Status SimClipboard::fail_or_record(std::string call) {
  calls_.push_back(std::move(call));
  if (failure_) return Error(*failure_);
  return {};
}

Status SimClipboard::write(std::string call, SimClipContent content) {
  std::lock_guard lock(mu_);
  if (auto s = fail_or_record(std::move(call)); !s) return s;
  content_ = std::move(content);
  ++changes_;
  return {};
}

Result<std::string> SimClipboard::read_text() {
  std::lock_guard lock(mu_);
  if (auto s = fail_or_record("read_text"); !s) return std::move(s).error();
  return kind(content_.text, "text");
}

Result<std::string> SimClipboard::read_html() {
  std::lock_guard lock(mu_);
  if (auto s = fail_or_record("read_html"); !s) return std::move(s).error();
  return kind(content_.html, "HTML");
}

Result<std::vector<std::string>> SimClipboard::read_files() {
  std::lock_guard lock(mu_);
  if (auto s = fail_or_record("read_files"); !s) return std::move(s).error();
  return kind(content_.files, "file list");
}

Result<platform::ClipboardPicture> SimClipboard::read_picture() {
  std::lock_guard lock(mu_);
  if (auto s = fail_or_record("read_picture"); !s) return std::move(s).error();
  return kind(content_.picture, "picture");
}

Status SimClipboard::write_text(std::string_view text) {
  return write(fmt::format("write_text {}", text), {.text = std::string(text)});
}

Status SimClipboard::write_html(std::string_view html, std::string_view plain) {
  return write(fmt::format("write_html {} | {}", html, plain),
               {.text = std::string(plain), .html = std::string(html)});
}

Status SimClipboard::write_picture(const platform::ClipboardPicture& picture,
                                   const std::vector<std::uint8_t>& png) {
  return write(fmt::format("write_picture {}x{} png {}", picture.width, picture.height,
                           png.size()),
               {.picture = picture, .png = png});
}

Status SimClipboard::write_files(const std::vector<std::string>& paths) {
  return write(fmt::format("write_files {}", fmt::join(paths, " ")), {.files = paths});
}

bool SimClipboard::marked_private() {
  std::lock_guard lock(mu_);
  calls_.push_back("marked_private");
  return content_.marked_private;
}

std::uint64_t SimClipboard::change_count() {
  std::lock_guard lock(mu_);
  return changes_;
}

void SimClipboard::copy(SimClipContent content) {
  std::lock_guard lock(mu_);
  content_ = std::move(content);
  ++changes_;
}

SimClipContent SimClipboard::content() const {
  std::lock_guard lock(mu_);
  return content_;
}

void SimClipboard::set_failure(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  failure_ = std::move(text);
}

std::vector<std::string> SimClipboard::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace sk::sim
