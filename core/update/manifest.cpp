#include "core/update/manifest.h"

#include <sodium.h>

#include <array>
#include <charconv>
#include <stdexcept>

#include <fmt/format.h>

#include "core/base/encoding.h"
#include "core/base/kept.h"
#include "core/base/text.h"
#include "core/json/codec.h"
#include "core/util/sha256.h"

#ifndef SK_RELEASE_KEYS
#define SK_RELEASE_KEYS "0000000000000000000000000000000000000000000000000000000000000000"
#endif

namespace sk::update {

using json::field;

namespace {

Manifest manifest_defaults() {
  Manifest m;
  m.notes = std::string(kDownloadPage);
  return m;
}

std::vector<std::string_view> split_keys(std::string_view list) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (std::string_view k = list.substr(0, comma); !k.empty()) out.push_back(k);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

using PublicKey = std::array<unsigned char, crypto_sign_PUBLICKEYBYTES>;

Result<std::vector<PublicKey>> usable_keys(std::span<const std::string_view> keys) {
  std::vector<PublicKey> out;
  for (std::string_view text : keys) {
    auto bytes = encoding::from_hex_lower(text);
    if (!bytes) {
      return Error("a built-in public key is not hex", Error("not an even number of the digits 0-9 and a-f"));
    }
    if (bytes->size() != crypto_sign_PUBLICKEYBYTES) return Error("a built-in public key is not 32 bytes");
    PublicKey key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    if (std::all_of(key.begin(), key.end(), [](unsigned char b) { return b == 0; })) continue;  // placeholder
    if (crypto_core_ed25519_is_valid_point(key.data()) != 1) {
      return Error("a built-in public key is not valid", Error("not a point of the Ed25519 group"));
    }
    out.push_back(key);
  }
  if (out.empty()) return Error("this build has no release key, so updates cannot be verified");
  return out;
}

}  // namespace

const json::Record<Manifest>& json_record(const Manifest*) {
  static const json::Record<Manifest> r("struct Manifest",
                                        {
                                            field<&Manifest::version>("version"),
                                            field<&Manifest::notes>("notes").or_default(),
                                            field<&Manifest::published>("published").or_default(),
                                            field<&Manifest::artifacts>("artifacts"),
                                        },
                                        manifest_defaults);
  return r;
}

std::span<const std::string_view> release_keys() {
  static const Kept<std::vector<std::string_view>> keys(split_keys(SK_RELEASE_KEYS));
  return *keys;
}

Result<Manifest> verify_manifest(std::string_view manifest, std::string_view signature) {
  return verify_manifest(manifest, signature, release_keys());
}

Result<Manifest> verify_manifest(std::string_view manifest, std::string_view signature,
                                 std::span<const std::string_view> keys) {
  auto usable = usable_keys(keys);
  if (!usable) return usable.error();
  // Nothing this size is fetched; bytes handed in from elsewhere get the same cap.
  if (manifest.size() > kManifestMax) return Error::format("the manifest is more than {} bytes", kManifestMax);
  if (signature.size() > kManifestMax) return Error::format("the signature is more than {} bytes", kManifestMax);
  if (!text::is_valid_utf8(signature)) return Error("the signature is not text", Error("invalid utf-8"));
  auto sig = encoding::base64_decode(text::trim_white_space(signature));
  if (!sig) return sig.error().wrap("the signature is not base64");
  if (sig->size() != crypto_sign_BYTES) return Error("the signature is not 64 bytes");
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  const auto* bytes = reinterpret_cast<const unsigned char*>(manifest.data());
  bool signed_by_key = false;
  for (const PublicKey& key : *usable) {
    if (crypto_sign_verify_detached(sig->data(), bytes, manifest.size(), key.data()) == 0) {
      signed_by_key = true;
      break;
    }
  }
  if (!signed_by_key) return Error("the manifest is not signed by the release key");
  auto m = json::parse<Manifest>(manifest);
  if (!m) return m.error().wrap("the manifest is signed but not readable");
  return m;
}

Result<void> check_download(std::span<const std::uint8_t> bytes, const Artifact& artifact) {
  if (bytes.size() != artifact.size) return Error::format("it is {} bytes, not {}", bytes.size(), artifact.size);
  return check_download(bytes.size(), util::digest_hex(bytes), artifact);
}

Result<void> check_download(std::uint64_t length, std::string_view digest, const Artifact& artifact) {
  if (length != artifact.size) return Error::format("it is {} bytes, not {}", length, artifact.size);
  // The digest is all hex digits, so only a manifest text of 64 hex digits can match it.
  if (!text::equal_ascii_case(digest, artifact.sha256)) return Error::format("its SHA-256 is {}", digest);
  return {};
}

namespace {

bool is_http_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_http(std::string_view s) {
  while (!s.empty() && is_http_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_http_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::uint64_t> content_range_start(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (!(c == '\t' || (u >= 0x20 && u < 0x7f))) return std::nullopt;
  }
  value = trim_http(value);
  constexpr std::string_view kUnit = "bytes ";
  if (!value.starts_with(kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());
  std::string_view first = trim_http(value.substr(0, value.find('-')));
  if (first.starts_with('+')) first.remove_prefix(1);
  if (first.empty() || first.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(first.data(), first.data() + first.size(), n);
  if (ec != std::errc() || p != first.data() + first.size()) return std::nullopt;
  return n;
}

namespace {

bool digits_at(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<Published> read_rfc3339(std::string_view s) {
  using namespace std::chrono;
  int y, mo, d, h, mi, sec;
  if (!digits_at(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits_at(s, 5, 2, mo) || s[7] != '-' ||
      !digits_at(s, 8, 2, d) || !(s[10] == 'T' || s[10] == 't' || s[10] == ' ') || !digits_at(s, 11, 2, h) ||
      s[13] != ':' || !digits_at(s, 14, 2, mi) || s[16] != ':' || !digits_at(s, 17, 2, sec)) {
    return std::nullopt;
  }
  const year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!date.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    const std::size_t start = ++pos;
    int scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits_at(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits_at(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  Published p;
  p.offset_minutes = offset;
  p.instant = sys_days(date) + hours(h) + minutes(mi) + seconds(sec) + nanoseconds(nanos) - minutes(offset);
  std::string fraction;
  if (nanos != 0) {
    if (nanos % 1000000 == 0) fraction = fmt::format(".{:03}", nanos / 1000000);
    else if (nanos % 1000 == 0) fraction = fmt::format(".{:06}", nanos / 1000);
    else fraction = fmt::format(".{:09}", nanos);
  }
  const int a = offset < 0 ? -offset : offset;
  p.shown = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}{} {}{:02}:{:02}", y, mo, d, h, mi, sec, fraction,
                        offset < 0 ? '-' : '+', a / 60, a % 60);
  return p;
}

}  // namespace sk::update
