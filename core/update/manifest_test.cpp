/*
 * Exercises the signed-manifest path end to end: a key pair derived from a seed file signs small
 * JSON texts, and verify_manifest must accept them or refuse with an exact message. The refusal
 * table also pins the order of the checks, since some inputs are wrong in two ways. Further tables
 * cover the download check, the Content-Range reader and the RFC 3339 reader. The manifest tests
 * share the key pair from key() and the text kGood, neither of which changes once made.
 */
#include "core/update/manifest.h"

#include <sodium.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/base/encoding.h"
#include "core/util/sha256.h"

namespace sk::update {
namespace {

// The test signing pair; the dev build trusts its public half.
struct TestKey {
  // The expectations are the EXPECT_ kind because the fatal ASSERT_ forms return from the
  // function, which a constructor does not allow.
  TestKey() {
    EXPECT_GE(sodium_init(), 0);
    std::ifstream in(std::string(SK_SOURCE_DIR) + "/tests/keys/release-test.seed");
    std::string hex;
    in >> hex;
    auto seed = encoding::from_hex_lower(hex);
    EXPECT_TRUE(seed && seed->size() == crypto_sign_SEEDBYTES);
    if (seed) crypto_sign_seed_keypair(pk, sk, seed->data());
    public_hex = encoding::hex_lower(std::string_view(reinterpret_cast<const char*>(pk), sizeof pk));
  }
  // Ed25519 signatures are deterministic, so signing the same text again gives the same result.
  // The 64 raw bytes become 88 characters of base64, the length that the cut and split signatures
  // in Refusals count from.
  std::string sign(std::string_view m) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(m.data()), m.size(), sk);
    return encoding::base64_encode(sig);
  }
  unsigned char pk[crypto_sign_PUBLICKEYBYTES]{};
  unsigned char sk[crypto_sign_SECRETKEYBYTES]{};
  std::string public_hex;
};

// Built on first use, inside a running test, so a failed expectation in the constructor is
// reported there and the seed file is read once. Being static, its public_hex outlives the string
// views that tests put in their key lists.
const TestKey& key() {
  static const TestKey k;
  return k;
}

// Leaves out notes and carries the unknown fields extra and other, so reading it shows both the
// default and the skipping.
constexpr std::string_view kGood =
    R"({"version":"0.1.14","published":"2025-03-01T09:30:00Z","artifacts":{"linux-x86_64":)"
    R"({"url":"https://example.test/a","sha256":"ab","size":5,"extra":1}},"other":[]})";

std::string verify_text(std::string_view manifest, std::string_view sig, std::vector<std::string_view> keys) {
  auto m = verify_manifest(manifest, sig, keys);
  return m ? "ok" : m.error().to_string();
}

TEST(VerifyManifest, ASignedManifestReadsWithItsDefaults) {
  const std::vector<std::string_view> keys{key().public_hex};
  auto m = verify_manifest(kGood, key().sign(kGood) + "\n", keys);
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->version, "0.1.14");
  EXPECT_EQ(m->notes, kDownloadPage);
  EXPECT_EQ(m->published, "2025-03-01T09:30:00Z");
  ASSERT_EQ(m->artifacts.count("linux-x86_64"), 1u);
  EXPECT_EQ(m->artifacts["linux-x86_64"], (Artifact{"https://example.test/a", "ab", 5}));
  // Records may also come as arrays with the values in field order: version, notes, published,
  // artifacts, and url, sha256, size inside.
  const std::string arrays = R"(["0.2.0","n","",{"linux-x86_64":["u","cd",7]}])";
  auto a = verify_manifest(arrays, key().sign(arrays), keys);
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->notes, "n");
  EXPECT_EQ(a->artifacts["linux-x86_64"].size, 7u);
}

TEST(VerifyManifest, Refusals) {
  const std::string good_sig = key().sign(kGood);
  std::string changed(kGood);
  changed.back() = ' ';  // unreadable JSON too: the signature must fail first
  std::string appended = std::string(kGood) + "x";
  const std::string zero(64, '0');
  const std::string identity = "01" + std::string(62, '0');  // a point of small order
  std::string upper = key().public_hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string pk = key().public_hex;
  const std::string no_artifacts = R"({"version":"1.0.0"})";
  const std::string twice = R"({"version":"1.0.0","version":"1.0.1","artifacts":{}})";
  // The signature's raw bytes, cut to 63 or extended to 65 below and encoded again, so the base64
  // is well formed and the decoded length alone is wrong.
  const std::string sig_raw = [&] {
    auto b = encoding::base64_decode(good_sig);
    return std::string(b->begin(), b->end());
  }();
  struct Case {
    std::string manifest, sig;
    // Views into the strings above, which must live until the loop ends. The 62-digit key is cut
    // from a string_view because substr on the string itself would give a temporary that is gone
    // by then.
    std::vector<std::string_view> keys;
    std::string want;
  };
  // A malformed key fails the check even when a good one follows it. The base64 positions are
  // offsets: a line end inside makes 89 characters, 22 groups of four with one left over at 88,
  // while 86 characters leave two over at 84. An oversized input reports its size, not a bad
  // signature, and the signature is measured before the white space around it is dropped.
  const Case cases[] = {
      {changed, good_sig, {pk}, "the manifest is not signed by the release key"},
      {appended, good_sig, {pk}, "the manifest is not signed by the release key"},
      {std::string(kGood), good_sig, {zero}, "this build has no release key, so updates cannot be verified"},
      {std::string(kGood), good_sig, {}, "this build has no release key, so updates cannot be verified"},
      {std::string(kGood), good_sig, {upper, pk},
       "a built-in public key is not hex: not an even number of the digits 0-9 and a-f"},
      {std::string(kGood), good_sig, {std::string_view(pk).substr(0, 62)}, "a built-in public key is not 32 bytes"},
      {std::string(kGood), good_sig, {identity, pk},
       "a built-in public key is not valid: not a point of the Ed25519 group"},
      {std::string(kGood), good_sig, {zero, pk}, "ok"},
      {std::string(kGood), "\xff" + good_sig, {pk}, "the signature is not text: invalid utf-8"},
      {std::string(kGood), good_sig.substr(0, 40) + "\n" + good_sig.substr(40), {pk},
       "the signature is not base64: invalid length at 88"},
      {std::string(kGood), good_sig.substr(0, 86), {pk}, "the signature is not base64: invalid length at 84"},
      {std::string(kGood), encoding::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(sig_raw.data()), 63)),
       {pk}, "the signature is not 64 bytes"},
      {std::string(kGood), encoding::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>((sig_raw + "x").data()), 65)),
       {pk}, "the signature is not 64 bytes"},
      {std::string(kGood), "  " + good_sig + "\r\n", {pk}, "ok"},
      {no_artifacts, key().sign(no_artifacts), {pk},
       "the manifest is signed but not readable: missing field `artifacts` at line 1 column 19"},
      {twice, key().sign(twice), {pk},
       "the manifest is signed but not readable: duplicate field `version` at line 1 column 28"},
      {std::string(kGood) + std::string(kManifestMax, ' '), good_sig, {pk}, "the manifest is more than 65536 bytes"},
      {std::string(kGood), good_sig + std::string(kManifestMax, ' '), {pk}, "the signature is more than 65536 bytes"},
  };
  for (const Case& c : cases) EXPECT_EQ(verify_text(c.manifest, c.sig, c.keys), c.want) << c.manifest << " / " << c.sig;
}

TEST(VerifyManifest, AManifestOfExactlyTheLimitPasses) {
  std::string m(kGood);
  // The padding is signed too, and spaces after the JSON do not stop it from being read.
  m.resize(kManifestMax, ' ');
  EXPECT_EQ(verify_text(m, key().sign(m), {key().public_hex}), "ok");
}

TEST(VerifyManifest, TheBuildTrustsTheTestKeyOnlyInTheDevBuild) {
  const auto keys = release_keys();
  ASSERT_EQ(keys.size(), 1u);
  if (keys[0] == std::string(64, '0')) {
    EXPECT_EQ(verify_manifest(kGood, key().sign(kGood)).error().message(),
              "this build has no release key, so updates cannot be verified");
    // Returns from the test, so the two checks below do not run.
    GTEST_SKIP() << "this build carries the placeholder key";
  }
  EXPECT_EQ(keys[0], key().public_hex);
  EXPECT_TRUE(verify_manifest(kGood, key().sign(kGood)));
}

TEST(CheckDownload, LengthThenDigest) {
  const std::string bytes = "hello";
  const std::string digest = util::digest_hex(bytes);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string not_hex = digest;
  not_hex[0] = 'g';
  struct Case {
    Artifact a;
    std::string want;
  };
  // The digest compares without regard to letter case. A sha256 of the wrong length or with a
  // non-hex digit counts as a mismatch, and the message gives the real digest.
  const Case cases[] = {
      {{"", digest, 5}, "ok"},
      {{"", upper, 5}, "ok"},
      {{"", digest, 6}, "it is 5 bytes, not 6"},
      {{"", digest.substr(0, 63), 5}, "its SHA-256 is " + digest},
      {{"", digest + "0", 5}, "its SHA-256 is " + digest},
      {{"", not_hex, 5}, "its SHA-256 is " + digest},
      {{"", "", 5}, "its SHA-256 is " + digest},
  };
  for (const Case& c : cases) {
    auto r = check_download(bytes, c.a);
    EXPECT_EQ(r ? "ok" : r.error().to_string(), c.want) << c.a.sha256 << " " << c.a.size;
  }
}

TEST(ContentRange, StartOffset) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> want;
  };
  // A missing end or total is no error, and extra spaces or a plus sign pass. The unit is
  // case-sensitive and needs a space after it, not a tab. 18446744073709551615 is the largest
  // value that fits in 64 bits; one more gives none.
  const Case cases[] = {
      {"bytes 1000-4999/5000", 1000},
      {" \tbytes 1000-4999/5000 ", 1000},
      {"bytes  +7 -8/9", 7},
      {"bytes 12", 12},
      {"bytes 18446744073709551615-/x", 18446744073709551615ull},
      {"bytes 18446744073709551616-1/2", std::nullopt},
      {"Bytes 1-2/3", std::nullopt},
      {"bytes\t1-2/3", std::nullopt},
      {"bytes -1-2/3", std::nullopt},
      {"bytes -2/3", std::nullopt},
      {"bytes 1\n-2/3", std::nullopt},
      {"bytes 1\xc3\xa9-2", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(content_range_start(c.value), c.want) << c.value;
}

TEST(Rfc3339, ReadsAndShows) {
  struct Case {
    std::string text;
    std::optional<std::string> shown;
  };
  // The fraction is shown with 3, 6 or 9 digits, as few as keep its value, and dropped when zero:
  // .5 becomes .500. An offset is required, with its colon, and 29 February passes in 2024 but not
  // in 2025.
  const Case cases[] = {
      {"2025-03-01T09:30:00Z", "2025-03-01 09:30:00 +00:00"},
      {"2025-03-01t11:30:00+02:00", "2025-03-01 11:30:00 +02:00"},
      {"2025-03-01 09:30:00.5-01:30", "2025-03-01 09:30:00.500 -01:30"},
      {"2025-03-01T09:30:00.000250Z", "2025-03-01 09:30:00.000250 +00:00"},
      {"2025-03-01T09:30:00.000000001Z", "2025-03-01 09:30:00.000000001 +00:00"},
      {"2025-03-01T09:30:00.000Z", "2025-03-01 09:30:00 +00:00"},
      {"2024-02-29T00:00:00Z", "2024-02-29 00:00:00 +00:00"},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2025-03-01T09:30:00", std::nullopt},
      {"2025-03-01T24:00:00Z", std::nullopt},
      {"2025-03-01T09:30:00.Z", std::nullopt},
      {"2025-03-01T09:30:00+0200", std::nullopt},
      {"2025-03-01T09:30:00Z ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto p = read_rfc3339(c.text);
    EXPECT_EQ(p ? std::optional(p->shown) : std::nullopt, c.shown) << c.text;
  }
  // 11:00 at +02:00 is 09:00 UTC, so it is the earlier instant although its text sorts later.
  EXPECT_LT(read_rfc3339("2025-03-01T11:00:00+02:00")->instant, read_rfc3339("2025-03-01T09:30:00Z")->instant);
  EXPECT_EQ(read_rfc3339("2025-03-01T11:30:00+02:00")->instant, read_rfc3339("2025-03-01T09:30:00Z")->instant);
}

}  // namespace
}  // namespace sk::update
