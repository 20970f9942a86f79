/*
 * Describes the updater's records to the JSON layer and puts version texts in order. The
 * json_record and json_variants functions hand out static tables that tie JSON names to members.
 * Version comparison runs in stages: parse_semver splits a text into views, compare_release orders
 * the numbers and the pre-release part, and compare_build breaks a tie where the caller wants
 * that. A text that does not parse makes is_newer_version and is_older_version answer false.
 */
#include "core/update/update.h"

#include <charconv>
#include <vector>

namespace sk::update {

using json::field;

// The order of the fields matters as well as their names, because a record can also be read from
// an array such as ["u","s",3]. The struct name appears in error messages.
const json::Record<Artifact>& json_record(const Artifact*) {
  static const json::Record<Artifact> r("struct Artifact", {
      field<&Artifact::url>("url"),
      field<&Artifact::sha256>("sha256"),
      field<&Artifact::size>("size"),
  });
  return r;
}

const json::Record<Available>& json_record(const Available*) {
  static const json::Record<Available> r("struct Available", {
      field<&Available::version>("version"),
      field<&Available::notes>("notes"),
      field<&Available::artifact>("artifact"),
  });
  return r;
}

namespace state {

const json::Record<Found>& json_record(const Found*) {
  static const json::Record<Found> r("struct variant State::Found", {
      field<&Found::available>("available"),
      field<&Found::blocked>("blocked"),
      field<&Found::by_hand>("by_hand"),
  });
  return r;
}

const json::Record<Ready>& json_record(const Ready*) {
  static const json::Record<Ready> r("struct variant State::Ready", {
      field<&Ready::available>("available"),
      field<&Ready::file>("file"),
  });
  return r;
}

// Current has no content and is written as the bare text "Current". Found and Ready hold an object
// of their fields, while Working and Failed hold their text directly, as in {"Failed":"x"}.
const json::Variants<State>& json_variants(const State*) {
  static const json::Variants<State> v(json::OtherValuesInvalid{}, "State", json::unit<Current>("Current"), json::fields<Found>("Found"),
                                       json::fields<Ready>("Ready"), json::newtype<&Working::text>("Working"),
                                       json::newtype<&Failed::text>("Failed"));
  return v;
}

}  // namespace state

namespace {

// The identifiers are views into the text that was parsed, so a Semver must not outlive it. An
// empty pre means a release, since the parser refuses a dash with nothing after it.
struct Semver {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string_view> pre;
  std::vector<std::string_view> build;
};

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Refuses leading zeros, and from_chars reports a value above 2^64-1 as an error instead of
// wrapping.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool parse_identifiers(std::string_view s, bool numeric_rule, std::vector<std::string_view>& out) {
  for (;;) {
    std::size_t dot = s.find('.');
    std::string_view id = s.substr(0, dot);
    if (id.empty()) return false;
    for (char c : id) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    // Pre-release 01 is refused, while build identifiers are parsed without this rule and may keep
    // leading zeros.
    if (numeric_rule && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
    out.push_back(id);
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

std::optional<Semver> parse_semver(std::string_view s) {
  Semver v;
  // The build part is cut off first because it may contain dashes: in 1.2.3+7-a, looking for the
  // dash first would take a for a pre-release.
  std::size_t plus = s.find('+');
  if (plus != std::string_view::npos) {
    if (!parse_identifiers(s.substr(plus + 1), false, v.build)) return std::nullopt;
    s = s.substr(0, plus);
  }
  std::size_t dash = s.find('-');
  if (dash != std::string_view::npos) {
    if (!parse_identifiers(s.substr(dash + 1), true, v.pre)) return std::nullopt;
    s = s.substr(0, dash);
  }
  std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = s.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    if (!parse_number(s.substr(0, dot), *parts[i])) return std::nullopt;
    s = i < 2 ? s.substr(dot + 1) : std::string_view();
  }
  return v;
}

// Identifier lists in the semantic-version order: numbers by value and below
// words, words by their bytes, a list that is a prefix of another first.
std::strong_ordering compare_ids(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = is_digits(a[i]), bn = is_digits(b[i]);
    if (an && bn) {
      // Without leading zeros, more digits means a larger number, so 9 comes before 10 and nothing
      // has to be converted or can overflow.
      if (a[i].size() != b[i].size()) return a[i].size() <=> b[i].size();
      if (auto c = a[i].compare(b[i]); c != 0) return c <=> 0;
    } else if (an != bn) {
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a[i].compare(b[i]); c != 0) {
      return c <=> 0;
    }
  }
  return a.size() <=> b.size();
}

std::strong_ordering compare_release(const Semver& a, const Semver& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release comes before its release.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  return compare_ids(a.pre, b.pre);
}

// Build identifiers: digits by value with leading zeros ignored, then by length
// (0 before 00 before 1), digits before words, words by their bytes, the
// shorter list first, no build part before any.
std::strong_ordering compare_build(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = is_digits(a[i]), bn = is_digits(b[i]);
    if (an && bn) {
      // find_first_not_of gives npos for a text of zeros, and substr would throw on that, so the
      // position is held to the length: 00 becomes empty and 01 becomes 1.
      std::string_view x = a[i].substr(std::min(a[i].find_first_not_of('0'), a[i].size()));
      std::string_view y = b[i].substr(std::min(b[i].find_first_not_of('0'), b[i].size()));
      if (x.size() != y.size()) return x.size() <=> y.size();
      if (auto c = x.compare(y); c != 0) return c <=> 0;
      if (a[i].size() != b[i].size()) return a[i].size() <=> b[i].size();
    } else if (an != bn) {
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a[i].compare(b[i]); c != 0) {
      return c <=> 0;
    }
  }
  return a.size() <=> b.size();
}

std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_semver(a);
  auto vb = parse_semver(b);
  if (!va || !vb) return std::nullopt;
  auto c = compare_release(*va, *vb);
  if (c == 0) c = compare_build(va->build, vb->build);
  return c;
}

}  // namespace

bool is_newer_version(std::string_view current, std::string_view candidate) {
  auto c = compare_versions(current, candidate);
  return c && *c < 0;
}

// Leaves the build part out, unlike is_newer_version: 0.1.13 is not older than 0.1.13+1, yet
// 0.1.13+1 counts as newer than 0.1.13.
bool is_older_version(std::string_view a, std::string_view b) {
  auto va = parse_semver(a);
  auto vb = parse_semver(b);
  return va && vb && compare_release(*va, *vb) < 0;
}

OlderSide compare_app_versions(std::optional<std::uint16_t> theirs, std::uint16_t ours,
                             const std::optional<std::string>& their_app, std::string_view our_app) {
  // Different protocol numbers settle it before the texts are looked at: theirs 3 and ours 4 gives
  // Other. A missing number falls through to the version texts.
  if (theirs && *theirs != ours) return *theirs < ours ? OlderSide::Other : OlderSide::This;
  if (!their_app) return OlderSide::Unknown;
  if (is_newer_version(*their_app, our_app)) return OlderSide::Other;
  if (is_newer_version(our_app, *their_app)) return OlderSide::This;
  // Equal versions end here, and so does a text that is not a semantic version.
  return OlderSide::Unknown;
}

}  // namespace sk::update
