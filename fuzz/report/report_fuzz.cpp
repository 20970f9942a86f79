// Any bytes as a log line, a log, a settings file and a crash file: scrubbing and
// filtering end, keep one line per line, and never grow a line without bound; the
// settings summary leaves a tree that prints; a crash file either reads or is none.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "core/json/codec.h"
#include "core/report/contents.h"
#include "core/report/crash.h"
#include "core/report/scrub.h"

namespace {

std::size_t count_lines(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    char tmpl[] = "/tmp/report-fuzz-XXXXXX";
    std::filesystem::path p = ::mkdtemp(tmpl);
    std::filesystem::create_directories(p / "crashes");
    return p;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  const std::string_view line = in.substr(0, in.find('\n'));
  const std::string scrubbed = sk::report::scrub_line(line);
  if (scrubbed.find('\n') != std::string::npos) std::abort();
  // Every mark written in place of something is at most 7 bytes per input byte.
  if (scrubbed.size() > 8 * line.size() + 16) std::abort();

  const std::string text = sk::report::scrub_text(in);
  if (!in.empty() && !text.ends_with('\n')) std::abort();
  if (count_lines(text) > count_lines(in) + 1) std::abort();
  const std::string kept = sk::report::filter_log(in, size % 2 == 0);
  if (count_lines(kept) > count_lines(in) + 1) std::abort();

  if (auto tree = sk::json::parse<sk::json::Value>(in)) {
    sk::report::summarise_config(*tree);
    (void)sk::report::scrub_json(*tree);
  }

  const auto file = scratch() / "crashes/1-1.json";
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(in.data(), static_cast<std::streamsize>(size));
  const auto read = sk::report::read_crashes(scratch());
  if (read.size() > 1) std::abort();
  return 0;
}
