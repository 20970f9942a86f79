/*
 * Writes a record under a ".part" name and then gives it its final name, so a reader looking for
 * ".json" does not meet half a record. write_crash_file builds both names in fixed buffers with
 * put_decimal and put_text, and leaves the system's work to write_new and place_new. A taken name
 * at either step leads to the next suffix, while a failure ends the attempt.
 */
#include "core/report/crash_file.h"

namespace sk::report::detail {

namespace {

constexpr std::uint64_t kMaxSuffix = 100;

char* put_text(char* p, const char* s) {
  while (*s) *p++ = *s++;
  return p;
}

}  // namespace

char* put_decimal(char* p, std::uint64_t v) {
  // The largest 64-bit value has 20 digits.
  char digits[20];
  int n = 0;
  // The body runs at least once, so 0 gives "0".
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

bool write_crash_file(const CrashDir& dir, std::uint64_t at_ms, std::uint64_t pid, const char* data,
                      std::size_t size, char* name, std::error_code* error) {
  std::error_code code;
  for (std::uint64_t n = 1; n <= kMaxSuffix; ++n) {
    char* p = put_decimal(name, at_ms);
    *p++ = '-';
    p = put_decimal(p, pid);
    if (n > 1) {
      *p++ = '-';
      p = put_decimal(p, n);
    }
    p = put_text(p, ".json");
    char* end = p;
    // The longest name is 20 + 1 + 20 + 1 + 3 + 5 + 5 = 55 characters and the closing zero, which
    // fits the 64 bytes.
    put_text(p, ".part")[0] = '\0';
    // Created exclusively: another thread of this process may be writing the same name.
    const Made part_made = write_new(dir, name, data, size, code);
    if (part_made == Made::taken) continue;
    if (part_made == Made::failed) break;
    char part[64];
    put_text(part, name)[0] = '\0';
    *end = '\0';
    // Never replaces a record of the same name.
    const Made placed = place_new(dir, part, name, code);
    if (placed == Made::done) return true;
    if (placed == Made::failed) break;
    // Keeps a reason for the caller in case this was the last suffix.
    code = std::make_error_code(std::errc::file_exists);
  }
  if (error) *error = code;
  return false;
}

}  // namespace sk::report::detail
