#pragma once
// The updater's state as windows see it, the installer record of the update
// manifest, and how two program versions compare.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/record.h"

namespace sk::update {

// The installer of one platform.
struct Artifact {
  std::string url;
  std::string sha256;  // 64 hex digits
  std::uint64_t size = 0;
  friend bool operator==(const Artifact&, const Artifact&) = default;
};

// The update on offer.
struct Available {
  std::string version;
  std::string notes;
  Artifact artifact;
  friend bool operator==(const Available&, const Available&) = default;
};

namespace state {
struct Current {
  friend bool operator==(const Current&, const Current&) = default;
};
struct Found {
  Available available;
  std::optional<std::string> blocked;  // why the installer cannot update this copy
  std::optional<std::string> by_hand;  // why it waits to be asked
  friend bool operator==(const Found&, const Found&) = default;
};
struct Ready {
  Available available;
  std::string file;  // where the fetched installer lies
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct Working {
  std::string text;
  friend bool operator==(const Working&, const Working&) = default;
};
struct Failed {
  std::string text;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace state

using State = std::variant<state::Current, state::Found, state::Ready, state::Working, state::Failed>;

const json::Record<Artifact>& json_record(const Artifact*);
const json::Record<Available>& json_record(const Available*);
namespace state {
const json::Record<Found>& json_record(const Found*);
const json::Record<Ready>& json_record(const Ready*);
const json::Variants<State>& json_variants(const State*);
}  // namespace state

// Which of two computers runs the older program: This (here), Other (there), or
// Unknown when that cannot be told.
enum class OlderSide : std::uint8_t { This, Other, Unknown };

// theirs and ours are peer-protocol numbers; the version texts are compared as
// semantic versions only when the protocols agree.
OlderSide compare_app_versions(std::optional<std::uint16_t> theirs, std::uint16_t ours,
                             const std::optional<std::string>& their_app, std::string_view our_app);

// True when both texts are semantic versions and the candidate orders after
// the current one, the build part included.
bool is_newer_version(std::string_view current, std::string_view candidate);

// True when both texts are semantic versions and a comes before b (major, minor,
// patch, then the pre-release part).
bool is_older_version(std::string_view a, std::string_view b);

}  // namespace sk::update
