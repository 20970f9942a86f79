#pragma once
// The signed release manifest: its keys, its signature check and its reading,
// the installer check and the date a manifest was published.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/update/update.h"

namespace sk::update {

inline constexpr const char* kTarget = "skerrivale_core::update";
inline constexpr std::size_t kManifestMax = 65536;
// The artifact this build installs.
#ifdef _WIN32
inline constexpr std::string_view kPlatformKey = "windows-x86_64";
#else
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
#endif
// Where people get the program by hand; also the notes of a manifest that has none.
inline constexpr std::string_view kDownloadPage = "https://skerrivale.app/#download";

struct Manifest {
  std::string version;
  std::string notes;
  std::string published;
  std::map<std::string, Artifact> artifacts;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};
const json::Record<Manifest>& json_record(const Manifest*);

// The keys this build trusts, as the build setting gives them.
std::span<const std::string_view> release_keys();

// The manifest's JSON is read only after one of the keys accepted the signature.
Result<Manifest> verify_manifest(std::string_view manifest, std::string_view signature);
Result<Manifest> verify_manifest(std::string_view manifest, std::string_view signature,
                                 std::span<const std::string_view> keys);

// Nothing when the bytes are the installer the artifact names.
Result<void> check_download(std::span<const std::uint8_t> bytes, const Artifact& artifact);
inline Result<void> check_download(std::string_view bytes, const Artifact& artifact) {
  return check_download({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, artifact);
}
// The same check over a length and the bytes' digest, worked out as they came.
Result<void> check_download(std::uint64_t length, std::string_view digest, const Artifact& artifact);

// The start offset a Content-Range value names, or none.
std::optional<std::uint64_t> content_range_start(std::string_view value);

// An RFC 3339 date and time with its offset; T, t or a space between the halves.
struct Published {
  std::chrono::sys_time<std::chrono::nanoseconds> instant;
  std::int32_t offset_minutes = 0;
  std::string shown;  // 2025-03-01 09:30:00 +00:00, in its own offset
};
std::optional<Published> read_rfc3339(std::string_view text);

}  // namespace sk::update
