/*
 * Exercises key parsing, the key file and id shortening, with the file cases run against temporary
 * folders on the real file system. The published seed and public key serve as fixed input and
 * expected output. The creation tests also count the folder's entries, since a leftover temporary
 * file would be a second copy of the seed. The concurrency test forks real processes and compares
 * the ids they send back through a pipe.
 */
#include "core/config/identity.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "core/config/files/files.h"
#include "core/config/files/test_access.h"
#include "core/config/files/test_dir.h"

namespace sk::identity {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// RFC 8032 test vector 1.
constexpr const char* kSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr const char* kPublicHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// Encodes without padding, taking five bits at a time from the top of those pending. At most 12
// bits are pending (4 left over plus 8 new), so older bits shifted out of the buffer do not
// matter.
std::string to_base32(const IdentityKey::Seed& seed, bool lower) {
  const char* alphabet = lower ? "abcdefghijklmnopqrstuvwxyz234567" : "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (auto b : seed) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out.push_back(alphabet[(buffer >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  // A seed has 256 bits: 51 full groups and one bit over. That bit is shifted up by 4 to make the
  // 52nd character.
  if (bits > 0) out.push_back(alphabet[(buffer << (5 - bits)) & 31]);
  return out;
}

TEST(IdentityKey, FromSeedMatchesTheStandardVector) {
  auto seed = parse_key_text(kSeedHex);
  ASSERT_TRUE(seed);
  EXPECT_EQ(IdentityKey::from_seed(*seed).id(), kPublicHex);
}

TEST(KeyText, Forms) {
  const auto seed = *parse_key_text(kSeedHex);
  std::string upper = kSeedHex;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  struct Case {
    std::string text;
    bool valid;
  };
  // The upper-case text still has 64 characters, so it goes to the hex decoder and fails there.
  // Cutting two characters or adding two gives 62 or 66, which sends the text to base32, where
  // digits such as 0 and 1 do not exist. The \xFF case keeps the length at 64 but is not valid
  // UTF-8.
  const Case cases[] = {
      {kSeedHex, true},
      {std::string(kSeedHex) + "\n", true},
      {std::string("  ") + kSeedHex + "\r\n", true},
      {upper, false},
      {to_base32(seed, false), true},
      {to_base32(seed, true), true},
      {to_base32(seed, false) + "====", false},
      {"", false},
      {std::string(kSeedHex).substr(2), false},
      {std::string(kSeedHex) + "00", false},
      {"\xFF" + std::string(kSeedHex).substr(1), false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_key_text(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
    if (parsed) {
      EXPECT_EQ(*parsed, seed);
    }
  }
}

TEST(LoadOrCreate, MakesAnOwnerOnlyKeyInANewFolderAndReadsItBack) {
  TempDir dir;
  const auto folder = dir / "a" / "b";
  auto made = load_or_create_secret_key(folder);
  ASSERT_TRUE(made) << made.error().to_string();
  const std::string text = read_text(folder / "secret.key");
  ASSERT_EQ(text.size(), 65u);
  EXPECT_EQ(text.back(), '\n');
  // The first character that is not lower-case hex is at index 64, so the final newline is the
  // only one.
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), 64u);
  if (sk::testing::access_lists_kept()) {
    EXPECT_TRUE(sk::testing::owner_only(folder / "secret.key"));
  }
  // Nothing but the key is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

  // The file exists now, so this call takes the read path; equal ids show that the stored seed
  // gives the same key.
  auto again = load_or_create_secret_key(folder);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id(), made->id());
}

TEST(LoadOrCreate, InvalidKeyIsReportedAndLeftAlone) {
  TempDir dir;
  std::string upper = kSeedHex;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  // An empty file counts as an invalid key, not a missing one, so no new key may replace it.
  for (const std::string& content : {upper + "\n", std::string()}) {
    write_text(dir / "secret.key", content);
    auto r = load_or_create_secret_key(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), fsutil::path_text(dir / "secret.key") + " does not hold a valid key");
    EXPECT_EQ(read_text(dir / "secret.key"), content);
  }
}

TEST(LoadOrCreate, UnreadableKeyFileIsAReadError) {
  TempDir dir;
  // A directory under the key's name makes the read fail with an error other than not found, which
  // must not start key creation.
  std::filesystem::create_directory(dir / "secret.key");
  fsutil::set_retry_pause([](int) {});
  auto r = load_or_create_secret_key(dir.path());
  // Reset before the first ASSERT, because a failed ASSERT returns from the test at once and would
  // skip it.
  fsutil::set_retry_pause(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "reading " + fsutil::path_text(dir / "secret.key") + ": is a directory");
}

#ifndef _WIN32  // links and fork; Windows has its own cases
TEST(LoadOrCreate, AFailedPlacementLeavesNoCopyOfTheSeed) {
  TempDir dir;
  // A dangling link reads as missing but is a name that is taken.
  std::filesystem::create_symlink(dir / "nowhere", dir / "secret.key");
  // The read reports a missing file, so a key is generated and written to the temporary file.
  // Placement then finds the name taken, the second read fails as well, and the placement error
  // comes back.
  auto r = load_or_create_secret_key(dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "moving the key into " + fsutil::path_text(dir / "secret.key"));
  // The one entry left is the link itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(LoadOrCreate, ProcessesStartingAtOnceShareOneKey) {
  TempDir dir;
  constexpr int kProcesses = 8;
  // No byte is ever sent through go. A read on it returns at end of file, once the parent and all
  // children have closed their write ends, which is why each child closes its inherited copy
  // first.
  int go[2], ids[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(ids), 0);
  for (int i = 0; i < kProcesses; ++i) {
    // The child leaves through _exit, so it runs no destructors and the TempDir stays the parent's
    // to clean up.
    if (::fork() == 0) {
      ::close(go[1]);
      char c;
      (void)!::read(go[0], &c, 1);  // wait until every process is ready
      auto key = load_or_create_secret_key(dir.path());
      // A failed child still sends 64 characters, so the total length holds and the failure shows
      // in the id comparison. Writes this small are atomic on a pipe, so ids do not mix.
      std::string line = key ? key->id() : std::string(64, '!');
      (void)!::write(ids[1], line.data(), line.size());
      ::_exit(0);
    }
  }
  ::close(go[0]);
  ::close(ids[1]);
  ::close(go[1]);  // releases all of them together
  std::string all;
  char buf[512];
  // Ends when the last child has exited, as the parent has already closed its own write end.
  for (ssize_t n; (n = ::read(ids[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
  ::close(ids[0]);
  for (int i = 0; i < kProcesses; ++i) ::wait(nullptr);

  ASSERT_EQ(all.size(), 64u * kProcesses);
  auto on_disk = parse_key_text(read_text(dir / "secret.key"));
  ASSERT_TRUE(on_disk);
  const std::string id = IdentityKey::from_seed(*on_disk).id();
  for (int i = 0; i < kProcesses; ++i) EXPECT_EQ(all.substr(64u * i, 64), id);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}
#endif

TEST(ShortId, CutsAfterTenCharacters) {
  EXPECT_EQ(short_id(kPublicHex), "d75a980182");
  EXPECT_EQ(short_id("abc"), "abc");
  EXPECT_EQ(short_id(""), "");
  // Each character here takes two bytes, so the cut after ten characters falls at byte 20, not
  // byte 10.
  EXPECT_EQ(short_id("\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"),
            "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4");
}

}  // namespace
}  // namespace sk::identity
