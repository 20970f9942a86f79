#pragma once
// The records that travel inside peer messages. Each owns its texts and lists.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/config/config.h"  // Point
#include "core/input/input.h"    // LockKeys

namespace sk::protocol {

using Bytes = std::vector<std::uint8_t>;

// One computer of the trust group, as rosters carry it.
struct RosterEntry {
  std::string id;
  std::string name;  // cleaned on reading
  std::optional<std::string> relay;  // an http or https URL, or absent
  std::uint64_t since = 0;  // ms since 1970; 0 when not known
  bool operator==(const RosterEntry&) const = default;
};

// One computer that was forgotten in the group, and when.
struct Forgotten {
  std::string id;
  std::uint64_t at = 0;
  bool operator==(const Forgotten&) const = default;
};

// One connection in a reported path graph.
struct PathLink {
  std::string id;
  std::optional<bool> direct;  // false: through a relay; absent: not known
  std::optional<std::uint32_t> rtt_ms;
  bool operator==(const PathLink&) const = default;
};

// The path graph as the sending computer sees it.
struct Paths {
  std::optional<std::string> relay;
  std::vector<PathLink> links;
  std::optional<std::string> internet_via;
  std::optional<std::string> watching;
  std::optional<std::string> driving;
  std::vector<std::string> watched_by;
  std::optional<std::string> driven_by;
  bool operator==(const Paths&) const = default;
};

// What a computer's input desktop shows. Written "desktop", "lock_screen", "prompt".
enum class DeskKind : std::uint8_t { desktop = 0, lock_screen = 1, prompt = 2 };

enum class ClipImageFormat : std::uint8_t { Png = 0, Unknown = 1 };
enum class ClipRichFormat : std::uint8_t { Html = 0, Text = 1, Unknown = 2 };

// The kinds of offered item, named ClipItem::Image and so on.
namespace clip {

struct Image {
  ClipImageFormat format = ClipImageFormat::Png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t len = 0;
  std::string hash;  // SHA-256 of the PNG bytes, 64 lower-case hex digits
  bool operator==(const Image&) const = default;
};
struct File {
  std::string name;
  std::uint64_t len = 0;
  std::string hash;
  std::string folder;  // the holding folder inside a copied folder, "/"-joined; empty for a lone file
  bool operator==(const File&) const = default;
};
struct Rich {
  ClipRichFormat format = ClipRichFormat::Text;
  std::uint64_t len = 0;
  std::string hash;
  bool operator==(const Rich&) const = default;
};

}  // namespace clip

// One offered clipboard or file item. Its bytes travel in chunks outside the messages.
struct ClipItem {
  using Image = clip::Image;
  using File = clip::File;
  using Rich = clip::Rich;

  std::variant<Image, File, Rich> value;

  ClipItem() = default;
  ClipItem(Image v) : value(std::move(v)) {}
  ClipItem(File v) : value(std::move(v)) {}
  ClipItem(Rich v) : value(std::move(v)) {}
  bool operator==(const ClipItem&) const = default;
};

// One top-level window of the computer that sends its window list.
struct WindowEntry {
  std::uint64_t id = 0;
  std::string app;    // at most 200 characters, cleaned
  std::string title;  // at most 200 characters, cleaned
  bool minimized = false;
  bool front = false;
  std::optional<std::string> icon;  // name of a WindowIcon of the same list
  bool operator==(const WindowEntry&) const = default;
};

// A picture for window entries: PNG bytes, named by their digest.
struct WindowIcon {
  std::string name;
  Bytes png;
  bool operator==(const WindowIcon&) const = default;
};

// The only way the sending side makes a window entry, so a sent entry is already clean:
// app and title are cut and cleaned, the flags false and no icon.
WindowEntry new_window_entry(std::uint64_t id, std::string_view app, std::string_view title);

}  // namespace sk::protocol
