#include "core/report/crash.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/json/codec.h"

namespace sk::report {

using json::field;

const json::Record<Crash>& json_record(const Crash*) {
  static const json::Record<Crash> r("struct Crash", {
      field<&Crash::at_ms>("at_ms"),
      field<&Crash::version>("version"),
      field<&Crash::os>("os"),
      field<&Crash::thread>("thread"),
      field<&Crash::location>("location"),
      field<&Crash::message>("message"),
      field<&Crash::backtrace>("backtrace"),
  });
  return r;
}

std::vector<StoredCrash> read_crashes(const std::filesystem::path& cache) {
  namespace fs = std::filesystem;
  std::vector<StoredCrash> out;
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(cache / "crashes", ec), end; !ec && it != end; it.increment(ec)) {
    // A record still being written ends in ".json.part" and is not one yet.
    if (it->path().extension() == ".json" && it->is_regular_file(ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    if (auto crash = json::parse<Crash>(text.str())) out.push_back({std::move(*crash), f});
  }
  return out;
}

}  // namespace sk::report
