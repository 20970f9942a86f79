#include "tests/e2e/files.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace sk::e2e {
namespace {

namespace fs = std::filesystem;

// A kept send waits 30 s for a computer that came back to carry on with it, and the
// housekeeping tick looks every 3 s; a little more for the line to reach A's window.
constexpr std::chrono::seconds kBrokeOffBound = 30s + 3s + 3s;
constexpr std::size_t kFileBytes = 96u << 20;

std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void write_patterned(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (std::size_t n = 0; n < kFileBytes / block.size(); ++n) {
    for (std::size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<char>(n * 7 + i / 4096);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

bool same_bytes(const fs::path& x, const fs::path& y) {
  std::error_code ex, ey;
  const auto size = fs::file_size(x, ex);
  if (ex || size != fs::file_size(y, ey) || ey) return false;
  std::ifstream a(x, std::ios::binary), b(y, std::ios::binary);
  return std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b), {});
}

std::string line_of(const ui::View& v) { return v.status.clipboard.value_or("(none)"); }

// The MB that arrived, from B's line "Receiving from Alder: {} of {}"; 0 for any other line.
double arrived_mb(const std::string& line) {
  const std::string progress = "Receiving from Alder: ";
  if (line.rfind(progress, 0) != 0) return 0;
  return std::strtod(line.c_str() + progress.size(), nullptr);
}

}  // namespace

std::string send_through_restart(const FileRun& r) {
  const Copies& c = r.copies;
  const fs::path file = fs::path(r.dir) / "big.bin";
  write_patterned(file);
  const std::string send = R"({"SendFiles":{"to":")" + c.id_b + R"(","paths":[)" + json_text(file.string()) + "]}}";
  const std::string name = "Birch";
  c.a.send(send);
  const std::string sending = "Sending 1 file to " + name;
  // What A showed meanwhile, each change once, for a failure to say.
  std::string shown;
  std::string last_shown;
  if (!c.a.wait_view(
          [&](const ui::View& v) {
            const std::string now = line_of(v) + " (" + std::to_string(v.status.sends_in_flight) + " in flight)";
            if (now != last_shown) shown += (shown.empty() ? "" : "; ") + (last_shown = now);
            return v.status.clipboard == sending && v.status.sends_in_flight == 1;
          },
          kStep))
    return "A never showed \"" + sending + "\" with one send in flight; it showed " + shown +
           (same_bytes(fs::path(c.dir_b) / "received" / "big.bin", file) ? ", and B has the whole file" : "");
  // Killed once some of it is there, well before the end.
  if (!c.b.wait_view([](const ui::View& v) { return arrived_mb(line_of(v)) >= 4; }, kStep)) {
    auto v = c.b.latest();
    return "B never showed a part of it arriving; its line says " + (v ? line_of(*v) : std::string("nothing"));
  }
  r.b.kill_hard();
  if (auto v = c.a.latest(); !v || v->status.clipboard != sending) return "A's send ended before B was killed";
  r.wb.close();
  r.b.start();
  if (!r.wb.open(kStep)) return "B does not serve its socket again";
  // B's new run lists A once A has its session with that run (A's with the killed run
  // may stay until its idle time-out): A's 30 s start there.
  if (auto why = connected_both(c); !why.empty()) return why;

  const std::string broke_off = "the transfer to " + name + " broke off; send it again";
  if (!c.a.wait_view([&](const ui::View& v) { return v.status.clipboard == broke_off; }, kBrokeOffBound)) {
    auto v = c.a.latest();
    return "A's line did not say \"" + broke_off + "\" within " + std::to_string(kBrokeOffBound.count()) +
           " s of B's new run connecting; it says " + (v ? line_of(*v) : std::string("nothing"));
  }
  if (auto v = c.a.latest(); !v || v->status.sends_in_flight != 0) return "A still counts a send in flight";
  // The flashed line goes in its turn.
  if (!c.a.wait_view([](const ui::View& v) { return !v.status.clipboard; }, kStep)) return "A's line stayed";

  c.a.send(send);
  const fs::path received = fs::path(c.dir_b) / "received" / "big.bin";
  if (!wait_until([&] { return same_bytes(received, file); }, 4 * kStep))
    return "the file sent again did not arrive whole in " + received.string();
  if (!c.a.wait_view([](const ui::View& v) { return v.status.sends_in_flight == 0 && !v.status.clipboard; }, kStep))
    return "A's line stayed after the file arrived";
  return {};
}

}  // namespace sk::e2e
