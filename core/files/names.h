#pragma once
// Names that other computers give the files they send, made safe to use as one
// path component on Windows (where received files may end up even when they
// arrive here): refused and invisible characters, device names, lengths. Pure
// functions; lengths count UTF-8 bytes and every cut falls between characters.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sk::files {

using Components = std::vector<std::string>;

inline constexpr std::size_t kMaxNameBytes = 200;
inline constexpr std::size_t kMaxFolderComponents = 16;
inline constexpr std::size_t kMaxFolderBytes = 800;  // sum of (component length + 1)
inline constexpr std::string_view kFallbackName = "file";

// Characters that change nothing visible and could make two names look alike.
bool is_invisible(char32_t c);
// Characters Windows refuses in a name: "*/:<>?\| and the C0 and C1 controls.
bool is_refused(char32_t c);
// Whether the stem (before the first ".", trailing dots and spaces dropped) is a
// Windows device name such as CON, COM1 or LPT³, ASCII case folded.
bool is_reserved_name(std::string_view name);

// A name Windows takes as one path component; never empty.
std::string sanitize_file_name(std::string_view name);
// At most max bytes, keeping the extension where it fits; never empty.
std::string shorten_name(std::string_view name, std::size_t max);
// An offered relative folder ("a\b/c") as safe components, ".", ".." and empty
// pieces dropped (never applied), at most 16 of them and 800 bytes.
Components folder_components(std::string_view folder);

// The name's stem and extension by the last dot that is neither the first nor
// the last character (no such dot: the whole name is the stem).
std::pair<std::string_view, std::string_view> split_extension(std::string_view name);

// Names made unique within one group, in order: each is sanitised, then numbered
// "stem (n).ext" from 2 while its lower-case form is taken.
class UniqueNames {
 public:
  std::string take(std::string_view offered);

 private:
  std::set<std::string> taken_;  // full lower-case forms
};

struct NamedItem {
  std::uint16_t item = 0;
  std::string name;
};

// Every item's name made unique among the items of the same folder (folders
// compared component by component; an item the map lacks sits in no folder).
std::map<std::uint16_t, std::string> names_per_folder(const std::vector<NamedItem>& entries,
                                                      const std::map<std::uint16_t, Components>& folders);

}  // namespace sk::files
