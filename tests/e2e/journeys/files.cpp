// Files. A file of 64 MiB copied on A (a file list on A's clipboard, as a file manager
// copies it) goes with "Send the clipboard" on B's card; while it goes B's window
// shows its progress in the clipboard note, and then B's clipboard offers it as a file
// list naming a whole copy. A second file, dragged from a file manager's window of the
// journey's own and dropped on B's card in A's window, lands whole in B's folder for
// received files, and B's note names that folder.

#include <gnutls/crypto.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/e2e/journeys/cards.h"
#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/x_clipboard.h"
#include "tests/e2e/journeys/xdnd_source.h"

namespace sk::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kBig = 64ull << 20;
constexpr std::uint64_t kDropped = 3ull << 20;

// Bytes that do not repeat, as a photo's or an archive's do.
std::string write_file(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block((1 << 20) / 8);
  std::uint64_t x = seed | 1;
  for (std::uint64_t left = size; left > 0;) {
    for (auto& v : block) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      v = x;
    }
    const std::uint64_t n = std::min<std::uint64_t>(left, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(n));
    left -= n;
  }
  if (!out.flush()) return "cannot write " + path.string();
  return {};
}

// The file's SHA-256 as hex, or empty when it does not read.
std::string sha256_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  gnutls_hash_hd_t h = nullptr;
  if (gnutls_hash_init(&h, GNUTLS_DIG_SHA256) < 0) return {};
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), std::streamsize(buf.size()));
    if (in.gcount() > 0) gnutls_hash(h, buf.data(), std::size_t(in.gcount()));
  }
  unsigned char digest[32];
  gnutls_hash_deinit(h, digest);
  std::string hex;
  for (unsigned char c : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  return hex;
}

// Why the copy at `got` is not the file at `sent`, or empty.
std::string not_whole(const fs::path& got, const fs::path& sent) {
  std::error_code ec;
  const auto size = fs::file_size(got, ec);
  if (ec) return got.string() + " is not there";
  const auto want = fs::file_size(sent);
  if (size != want) return got.string() + " holds " + std::to_string(size) + " bytes of " + std::to_string(want);
  if (sha256_of(got) != sha256_of(sent)) return got.string() + " has other bytes than the file sent";
  return {};
}

// The texts of the chips in a window's top strip, the clipboard note among them.
std::vector<std::string> top_strip(const Drawn& d) {
  std::vector<std::string> out;
  for (const DrawnItem& it : d.items)
    if (it.rect.y0 < 40 * d.pixels_per_point && (it.kind == "button" || it.kind == "label")) out.push_back(it.text);
  return out;
}

// Each distinct line once, in the order first seen.
struct Seen {
  std::vector<std::string> lines;
  bool add(const std::string& l) {
    if (std::find(lines.begin(), lines.end(), l) != lines.end()) return false;
    lines.push_back(l);
    return true;
  }
  // Whether a line read "Receiving from Alder: X MB of Y MB" with X short of Y.
  bool part_way() const {
    for (const auto& l : lines) {
      double x = 0, y = 0;
      if (std::sscanf(l.c_str(), "Receiving from Alder: %lf MB of %lf MB", &x, &y) == 2 && x < y) return true;
    }
    return false;
  }
};

// While the copy goes: A's note (`note_a`, a prefix) and B's progress, until `arrived`
// holds. Why it failed, or empty.
std::string watch_it_go(Person& a, Person& b, const std::string& note_a, const std::function<bool()>& arrived,
                        Seen& seen_a, Seen& seen_b) {
  const std::string progress = "Receiving from Alder: ";
  auto moved = Clock::now();
  for (;;) {
    if (auto d = a.drawn())
      for (const auto& l : top_strip(*d))
        if (l.rfind(note_a, 0) == 0) seen_a.add(l);
    if (auto d = b.drawn())
      for (const auto& l : top_strip(*d))
        if (l.rfind(progress, 0) == 0 && seen_b.add(l)) moved = Clock::now();
    if (arrived()) break;
    if (Clock::now() - moved > kWait)
      return "it never arrived, and Birch's note stopped at " +
             (seen_b.lines.empty() ? std::string("nothing about it") : "\"" + seen_b.lines.back() + "\"");
    std::this_thread::sleep_for(50ms);
  }
  if (seen_a.lines.empty()) return "Alder's window never showed a note beginning \"" + note_a + "\"";
  if (!seen_b.part_way()) return "Birch's window never showed how far it had come in its clipboard note";
  return {};
}

std::string progress_line(const Seen& a, const Seen& b) {
  return "Alder's note read \"" + a.lines.front() + "\" while Birch's went " + std::to_string(b.lines.size()) +
         " steps from \"" + b.lines.front() + "\" to \"" + b.lines.back() + "\"";
}

std::string files(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  const std::string da = j.args().display_a, db = j.args().display_b;
  const fs::path folder = fs::path(j.args().run) / "alder files";
  fs::create_directories(folder);
  const fs::path big = folder / "survey 2026.bin", dropped = folder / "dropped photo.raw";
  if (auto why = write_file(big, kBig, 0x5eed); !why.empty()) return why;
  if (auto why = write_file(dropped, kDropped, 0xd20b); !why.empty()) return why;
  if (auto why = j.start_paired(); !why.empty()) return why;

  // Copied in a file manager: the list of files in both forms file managers here give.
  auto copier = Copier::open(da);
  if (!copier) return "cannot open " + da + " for a file manager that copies";
  if (auto why = copier->copy_files({big.string()}); !why.empty()) return why;
  if (auto why = send_clipboard(a, b.name); !why.empty()) return why;
  Seen seen_a, seen_b;
  auto offers_files = [&] {
    const auto listed = offered(db);
    return std::find(listed.begin(), listed.end(), "text/uri-list") != listed.end();
  };
  if (auto why = watch_it_go(a, b, "Clipboard sent to Birch", offers_files, seen_a, seen_b); !why.empty())
    return "the 64 MiB file copied on Alder and sent with \"Send the clipboard\": " + why;
  j.say("while the 64 MiB file went, " + progress_line(seen_a, seen_b));

  auto list = paste(db, "text/uri-list");
  const auto paths = list ? paths_of_uri_list(list->bytes) : std::vector<std::string>{};
  if (paths.size() != 1)
    return "Birch's clipboard offers a file list naming " + std::to_string(paths.size()) + " files rather than one";
  if (auto why = not_whole(paths[0], big); !why.empty()) return "the file Birch's clipboard names: " + why;
  auto gnome = paste(db, "x-special/gnome-copied-files");
  if (!gnome || paths_of_uri_list(gnome->bytes) != paths)
    return "Birch's clipboard does not name " + paths[0] + " for file managers that read x-special/gnome-copied-files";
  j.say("Birch's clipboard then offers it as a file list, and the file it names is whole: 64 MiB with the same "
        "SHA-256");

  // A file dragged from a file manager and dropped on B's card in A's window.
  auto d = a.drawn();
  auto card = d ? item(b.name, "label", Part::Side)(*d) : std::nullopt;
  if (!card) return "Alder's window shows no card of Birch to drop a file on";
  const auto [sx, sy] = spare_place(*d, a.screen->width(), a.screen->height());
  auto source = DragSource::open(da, sx, sy, 120);
  if (!source) return "the file manager's window did not open on " + da;
  const fs::path received = fs::path(b.dir()) / "received";
  auto landed = [&]() -> std::optional<fs::path> {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(received, ec))
      if (e.is_regular_file() && not_whole(e.path(), dropped).empty()) return e.path();
    return std::nullopt;
  };
  if (auto why = source->drag_files(*a.screen, {dropped.string()}, int(card->screen.cx()), int(card->screen.cy()));
      !why.empty())
    return "dropping a file on Birch's card in Alder's window: " + why;
  if (!wait_until([&] { return landed().has_value(); }, kWait))
    return "the file dropped on Birch's card never landed whole in " + received.string();
  const std::string saved = "1 file from Alder saved to " + received.string();
  if (!wait_drawn(b, [&](const Drawn& d) { return shows_text(d, saved); }, kWait))
    return "Birch's window never said \"" + saved + "\"";
  j.say("the file dropped on Birch's card lands whole in " + landed()->string() + ", and Birch's note says \"" + saved +
        "\"");
  return {};
}

const bool registered = add_journey("files", files);

}  // namespace
}  // namespace sk::e2e
