// The file routines' parts that are the same on every system.

#include <atomic>
#include <string>
#include <system_error>
#include <chrono>
#include <thread>

#include "core/config/files/files.h"

namespace sk::fsutil {
namespace {

void real_pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Atomic, so that the pause can be swapped while another thread is in the retry loop.
std::atomic<PauseFn> g_pause{&real_pause};

constexpr int kReadAttempts = 5;
constexpr int kReadPauseMs = 150;

}  // namespace

namespace {

class FileKindCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "skerrivale-file-kind"; }
  std::string message(int) const override { return "not a regular file"; }
};

}  // namespace

std::error_code not_a_regular_file() {
  // Error categories compare by address, so one static object serves all the codes; the value 1 is
  // non-zero, which makes ok() false.
  static const FileKindCategory category;
  return std::error_code(1, category);
}

Error system_error(std::error_code code) {
  std::string text = code.message();
  // Only a leading ASCII capital changes: 'P' (80) becomes 'p' (112).
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return Error(std::move(text));
}

bool ReadFile::not_found() const {
  // The second condition covers a path such as "f/g" where "f" is a plain file.
  return code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory;
}

Error ReadFile::error() const { return system_error(code); }

ReadFile read_file_with_retry(const Path& path) {
  ReadFile r;
  for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
    r = read_file(path);
    if (r.ok() || r.not_found()) return r;
    // No pause follows the last attempt, so five failures cost four pauses, 600 ms in all.
    if (attempt < kReadAttempts) g_pause.load()(kReadPauseMs);
  }
  return r;
}

void set_retry_pause(PauseFn pause) { g_pause = pause ? pause : &real_pause; }

}  // namespace sk::fsutil
