// The Clipboard section's choices at work, set in Birch's Settings. With
// "Include images" off, a picture copied on Alder stays there when the pointer
// goes over, and Birch's clipboard history says it was not taken because images
// are not shared on this computer. With "Include files" off, a copied file sent
// with "Send the clipboard" stays on Alder, and the history says files are not
// shared. With "Largest item" at 1 MB, a 2 MiB file stays on Alder, and the
// history names the limit. Alder's history says each time that Birch gave up on
// it, and why.

#include <filesystem>
#include <fstream>

#include "core/clipboard/png.h"
#include "tests/e2e/journeys/cards.h"
#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/pointer.h"
#include "tests/e2e/journeys/x_clipboard.h"

namespace sk::e2e {
namespace {

namespace fs = std::filesystem;

// The person's clipboard history, scrolled into view, shows this state line.
// Why not, or empty.
std::string history_says(Person& p, const std::string& line) {
  const Find said = any_item(line, "label", Part::Page);
  if (auto why = scroll_to(p, "the line \"" + line + "\" in " + p.name + "'s clipboard history", said); !why.empty()) {
    std::string seen;
    if (auto d = p.drawn())
      for (const DrawnItem& it : d->items)
        if (it.text.rfind("Not ", 0) == 0 || it.text.rfind("Failed: ", 0) == 0 || it.text == "Sent" ||
            it.text.rfind("On the clipboard", 0) == 0)
          seen += (seen.empty() ? "" : ", ") + ("\"" + it.text + "\"");
    return why + (seen.empty() ? "" : " (its history shows " + seen + ")");
  }
  return {};
}

// Nothing of this format comes when pasting on the display, a few seconds after
// the copy would have gone.
std::string nothing_pastes(const std::string& display, const std::string& format, const std::string& what) {
  std::this_thread::sleep_for(3s);
  if (auto p = paste(display, format)) return what + " pasted on Birch as " + format + " all the same";
  return {};
}

// An item Birch's settings kept out: Birch's history says why, Alder's that Birch gave up
// on it, and nothing of it pastes on Birch. Why not, after `with`, or empty.
std::string refused(Person& a, Person& b, const std::string& db, const std::string& with, const std::string& on_b,
                    const std::string& on_a, const std::string& format, const std::string& what) {
  if (auto why = history_says(b, on_b); !why.empty()) return with + why;
  if (auto why = history_says(a, on_a); !why.empty()) return with + why;
  if (auto why = nothing_pastes(db, format, what); !why.empty()) return with + why;
  return {};
}

std::string write_file(const fs::path& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string bytes(size, '\0');
  std::uint32_t x = 0x9e3779b9;
  for (auto& c : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = char(x);
  }
  if (!out.write(bytes.data(), std::streamsize(bytes.size())).flush()) return "cannot write " + path.string();
  return {};
}

std::string clipboard_settings(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  const std::string da = j.args().display_a, db = j.args().display_b;
  const fs::path folder = fs::path(j.args().run) / "alder files";
  fs::create_directories(folder);
  const fs::path small = folder / "notes.bin", large = folder / "scan.bin";
  if (auto why = write_file(small, 40'000); !why.empty()) return why;
  if (auto why = write_file(large, 2u << 20); !why.empty()) return why;
  if (auto why = j.start_paired("SKERRIVALE_TAB=settings", "SKERRIVALE_TAB=settings"); !why.empty()) return why;
  auto copier = Copier::open(da);
  if (!copier) return "cannot open " + da + " for an application that copies";

  // Images off: a picture stays on Alder.
  if (auto why = switch_to(b, "Include images", "share_clipboard_images", false); !why.empty()) return why;
  clipboard::RgbaImage img{64, 48, std::vector<std::uint8_t>(64 * 48 * 4, 0x80)};
  auto png = clipboard::encode_png_rgba(img.width, img.height, img.rgba);
  if (!png) return "the journey's picture does not encode: " + png.error().message();
  if (auto why = copier->copy({{"image/png", std::string(png->begin(), png->end())}}); !why.empty()) return why;
  if (auto why = cross_to_b(a, b); !why.empty()) return why;
  const std::string no_images =
      "Not taken: images are not shared on this "
      "computer (Settings \u2192 Clipboard)";
  const std::string gave_up_image =
      "Failed: Birch gave up on it: images are not shared on Birch (Settings "
      "\u2192 Clipboard)";
  if (auto why = refused(a, b, db, "with \"Include images\" off on Birch, ", no_images, gave_up_image, "image/png",
                         "the picture copied on Alder");
      !why.empty())
    return why;
  if (auto why = come_home(a, b); !why.empty()) return why;
  j.say(
      "with \"Include images\" off on Birch, a picture copied on Alder does "
      "not paste there when the pointer goes "
      "over; Birch's history says \"" +
      no_images + "\" and Alder's \"" + gave_up_image + "\"");
  if (auto why = switch_to(b, "Include images", "share_clipboard_images", true); !why.empty()) return why;

  // Files off: a copied file stays on Alder.
  if (auto why = switch_to(b, "Include files", "share_clipboard_files", false); !why.empty()) return why;
  if (auto why = copier->copy_files({small.string()}); !why.empty()) return why;
  if (auto why = send_clipboard(a, b.name); !why.empty()) return why;
  const std::string no_files =
      "Not taken: files are not shared on this "
      "computer (Settings \u2192 Clipboard)";
  const std::string gave_up_file =
      "Failed: Birch gave up on it: files are not shared on Birch (Settings "
      "\u2192 Clipboard)";
  if (auto why = refused(a, b, db, "with \"Include files\" off on Birch, ", no_files, gave_up_file, "text/uri-list",
                         "the file copied on Alder");
      !why.empty())
    return why;
  j.say(
      "with \"Include files\" off on Birch, a file copied on Alder and sent "
      "does not paste there; Birch's history "
      "says \"" +
      no_files + "\" and Alder's \"" + gave_up_file + "\"");
  if (auto why = switch_to(b, "Include files", "share_clipboard_files", true); !why.empty()) return why;

  // The size limit: 1 MB keeps a 2 MiB file on Alder.
  if (auto why = type_and_leave(b, "Largest item", "1"); !why.empty()) return why;
  if (!wait_until([&] { return number_setting(b, "max_clipboard_mb") == 1.0; }, kWait))
    return "after 1 was typed into \"Largest item\" on Birch, config.json's "
           "max_clipboard_mb does not hold 1";
  if (auto why = copier->copy_files({large.string()}); !why.empty()) return why;
  if (auto why = send_clipboard(a, b.name); !why.empty()) return why;
  const std::string too_large =
      "Not taken: 2.0 MB is over the 1.0 MB limit "
      "set in Settings \u2192 Clipboard";
  const std::string gave_up_large =
      "Failed: Birch gave up on it: 2.0 MB is over the 1.0 MB limit set in "
      "Settings \u2192 Clipboard on Birch";
  if (auto why = refused(a, b, db, "with \"Largest item\" at 1 MB on Birch, ", too_large, gave_up_large,
                         "text/uri-list", "the 2 MiB file copied on Alder");
      !why.empty())
    return why;
  j.say(
      "with \"Largest item\" at 1 MB on Birch, a 2 MiB file copied on Alder "
      "and sent does not paste there; "
      "Birch's history says \"" +
      too_large + "\" and Alder's \"" + gave_up_large + "\"");
  return {};
}

const bool registered = add_journey("clipboard_settings", clipboard_settings);

}  // namespace
}  // namespace sk::e2e
