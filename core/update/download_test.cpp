/*
 * Runs the installer download and the manifest steps against a local HTTP server that can be told
 * to answer wrongly. Stand ties the three parts together: the server, the bytes it serves and an
 * Artifact computed from those same bytes, so an honest download passes its check. A download test
 * puts a part file in a fresh folder or sets a Lie, downloads, then compares the result, what is
 * left in the folder and the Range texts the server recorded. The last two tests need no server:
 * they call the address and date functions directly.
 */
#include "core/update/download.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/account/testing.h"
#include "core/base/log.h"
#include "core/config/files/test_dir.h"
#include "core/update/installer.h"
#include "core/update/manifest.h"
#include "core/util/sha256.h"
#include "tools/sk-update-server/server.h"

namespace sk::update {
namespace {

using sk::testing::read_text;
using sk::testing::TempDir;
using sk::testing::write_text;
using update_server::Lie;
namespace fs = std::filesystem;

// Line ends after the seed are cut, so the server is handed the bare text; spaces would stay.
std::string seed() {
  std::string s = read_text(fs::path(SK_SOURCE_DIR) / "tests/keys/release-test.seed");
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// 5,000 bytes that differ from place to place, so a misplaced piece shows.
std::string installer_bytes(std::size_t n = 5000) {
  std::string s(n, '\0');
  // 131 is odd, so each run of 256 bytes holds every value once, and i / 256 shifts the next run
  // by one: s[0] is 0 and s[256] is 1, s[1] is 131 and s[257] is 132. A block written 256 bytes
  // off therefore compares unequal.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 256) & 0xff);
  return s;
}

struct Stand {
  std::unique_ptr<update_server::Server> server;
  std::string bytes;
  Artifact artifact;
  explicit Stand(std::size_t n = 5000) : bytes(installer_bytes(n)) {
    update_server::Release r;
    r.installer = bytes;
    auto s = update_server::Server::start(seed(), r);
    // A constructor cannot use ASSERT_*, which returns from the function, so a server that does
    // not start ends the test by an exception.
    if (!s) throw std::runtime_error(s.error().to_string());
    server = std::move(*s);
    // Built last, since the address is known only once the server runs. The digest and size come
    // from the served bytes; a test that wants a mismatch changes a copy or has the server lie.
    artifact = {server->url() + "/Skerrivale-Update.exe", util::digest_hex(bytes), bytes.size()};
  }
  // No client is passed, so two calls on one Stand share only the server and what the first left
  // in the folder.
  Result<fs::path> download(const fs::path& folder) {
    return account::testing::run(download_installer(folder, artifact));
  }
  // The Range text of each installer request, "" for a request without one. The list covers the
  // Stand's whole life, so a second download adds to what the first asked.
  std::vector<std::string> ranges() const {
    std::vector<std::string> out;
    for (const auto& s : server->requests())
      if (s.path == "/Skerrivale-Update.exe") out.push_back(s.range);
    return out;
  }
};

TEST(Download, APartFileResumesOnlyWhenTheServerAnswersItsRange) {
  struct Case {
    const char* name;
    Lie lie;
    // Goes to the server with the lie: FalseLength with 4999 yields a body of 4999 bytes, Cut with
    // 1000 yields 1000 bytes before the end. The other cases pass 0.
    std::uint64_t at;
    std::size_t part;   // bytes of the installer already in the part file
    std::string error;  // empty: the download succeeds
  };
  const Case cases[] = {
      {"a 206 for bytes 1000- appends", Lie::None, 0, 1000, ""},
      {"a 200 to the range starts over", Lie::FullToRange, 0, 1000, ""},
      {"a byte too many", Lie::OneMore, 0, 0, "the download is longer than the 5000 bytes the manifest names"},
      {"a byte too many after a part", Lie::OneMore, 0, 1000,
       "the download is longer than the 5000 bytes the manifest names"},
      {"a body a byte short", Lie::FalseLength, 4999, 0,
       "the download does not match the manifest: it is 4999 bytes, not 5000"},
      {"a cut body keeps its part", Lie::Cut, 1000, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server and folder for each case, so neither recorded ranges nor part files carry over.
    Stand st;
    TempDir dir;
    const fs::path part = part_path(dir.path(), st.artifact);
    // A part file that is not the installer's start: a start over must not keep it.
    if (c.part && c.lie == Lie::FullToRange) write_text(part, std::string(c.part, 'x'));
    else if (c.part) write_text(part, st.bytes.substr(0, c.part));
    st.server->lie(c.lie, c.at);
    auto got = st.download(dir.path());
    if (c.lie == Lie::Cut) {
      ASSERT_FALSE(got);
      EXPECT_EQ(read_text(part), st.bytes.substr(0, 1000)) << "what came is kept for the next attempt";
      // The second attempt asks from byte 1000 on, the length of the kept part, and the two pieces
      // together must pass the digest.
      got = st.download(dir.path());
      ASSERT_TRUE(got) << got.error().to_string();
      EXPECT_EQ(st.ranges(), (std::vector<std::string>{"", "bytes=1000-"}));
    } else if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().to_string();
      // Exactly one request, also when the server answers the range with a 200: the download takes
      // that body from its first byte and does not ask again. The 'x' bytes put in the part file
      // would spoil the digest if they were kept.
      EXPECT_EQ(st.ranges(), std::vector<std::string>{c.part ? "bytes=1000-" : ""});
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().to_string(), c.error);
    }
    if (got) {
      EXPECT_EQ(*got, dir / kInstallerName);
      EXPECT_EQ(read_text(*got), st.bytes);
    }
    // Reached by the cut case too, after its second attempt has succeeded.
    EXPECT_FALSE(fs::exists(part)) << "the part file goes once the bytes were checked or found too long";
  }
}

// Megabytes, so the bytes reach the part file in several writes behind the body.
TEST(Download, ALargeDownloadCutPartWayKeepsAllThatCameAndTheResumedFileIsTheInstaller) {
  // 9,437,307 bytes, cut below at 5,242,887. The odd 123 and 7 keep both ends off a round block
  // size, so a last, partly filled block that was not written would show as missing bytes.
  Stand st((9u << 20) + 123);
  TempDir dir;
  const fs::path part = part_path(dir.path(), st.artifact);
  const std::size_t cut = (5u << 20) + 7;
  st.server->lie(Lie::Cut, cut);
  ASSERT_FALSE(st.download(dir.path()));
  EXPECT_EQ(read_text(part), st.bytes.substr(0, cut)) << "every byte that came before the cut";
  // The server is made honest again before the resume, which has 4,194,420 bytes left to fetch.
  st.server->lie(Lie::None, 0);
  auto got = st.download(dir.path());
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(st.ranges(), (std::vector<std::string>{"", fmt::format("bytes={}-", cut)}));
  EXPECT_EQ(read_text(*got), st.bytes);
  struct stat s {};
  // lstat does not follow a link, so a link at the installer's name would fail the S_ISREG check.
  ASSERT_EQ(::lstat(got->c_str(), &s), 0);
  EXPECT_TRUE(S_ISREG(s.st_mode));
  // open_to_write makes a part file with 0600, so the mode has to be changed, or a new file made,
  // before the installer has its name.
  EXPECT_EQ(s.st_mode & 07777, 0700u);
  EXPECT_EQ(s.st_nlink, 1u) << "the part file's name is gone";
  EXPECT_FALSE(fs::exists(part));
}

TEST(Download, APartAsLongAsTheInstallerNeedsNoRequestAndOneTooLongIsIgnored) {
  Stand st;
  TempDir dir;
  const fs::path part = part_path(dir.path(), st.artifact);
  // All 5,000 bytes are there already: the download has only to check them and give them the
  // installer's name.
  write_text(part, st.bytes);
  ASSERT_TRUE(st.download(dir.path()));
  EXPECT_TRUE(st.ranges().empty());

  // 5,004 bytes cannot be the start of a 5,000-byte installer. The first download made no request,
  // so the single "" below belongs to this one and shows that it asked for the whole file.
  write_text(part, st.bytes + "more");
  auto got = st.download(dir.path());
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(st.ranges(), std::vector<std::string>{""});
  EXPECT_EQ(read_text(*got), st.bytes);
}

TEST(Download, OtherReleasesPartsGoAndOtherFilesStay) {
  Stand st;
  TempDir dir;
  // Has the shape of a part file's name but another tag than this release's, unlike notes.txt,
  // which must survive.
  write_text(dir / "Skerrivale-Update.exe.0123456789abcdef.part", "old");
  write_text(dir / "notes.txt", "mine");
  ASSERT_TRUE(st.download(dir.path()));
  EXPECT_FALSE(fs::exists(dir / "Skerrivale-Update.exe.0123456789abcdef.part"));
  EXPECT_EQ(read_text(dir / "notes.txt"), "mine");
}

TEST(Download, AWrongDigestIsRefusedAndNothingIsWritten) {
  Stand st;
  TempDir dir;
  Artifact a = st.artifact;
  // A digest of the right length that is not the body's. The size stays right, so it is the digest
  // comparison that refuses the bytes.
  a.sha256 = std::string(64, '0');
  // Called directly, because Stand::download would pass the unchanged artifact.
  auto got = account::testing::run(download_installer(dir.path(), a));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(),
            "the download does not match the manifest: its SHA-256 is " + util::digest_hex(st.bytes));
  EXPECT_FALSE(fs::exists(dir / kInstallerName));
  EXPECT_FALSE(fs::exists(part_path(dir.path(), a)));
}

TEST(ManifestFetch, TheCheckReadsWhatTheStandInSignedAndNothingPastTheCap) {
  Stand st;
  auto client = account::account_http_client();
  const std::string url = st.server->url() + "/version.json";
  auto m = account::testing::run(fetch_manifest_bytes(client, url));
  auto s = account::testing::run(fetch_manifest_bytes(client, url + ".sig"));
  ASSERT_TRUE(m && s);
  auto manifest = verify_manifest(*m, *s);
  ASSERT_TRUE(manifest) << manifest.error().to_string();
  ASSERT_EQ(manifest->artifacts.count(std::string(kPlatformKey)), 1u);
  // Compares the whole artifact, so the address, digest and size that were signed are the ones the
  // Stand computed.
  EXPECT_EQ(manifest->artifacts.at(std::string(kPlatformKey)), st.artifact);

  struct Case {
    std::size_t size;
    bool chunked;
    std::string error;
  };
  // The cap is inclusive: 65,536 bytes pass and 65,537 fail. A chunked reply names no length up
  // front, so its excess shows only while the body is read; the two messages keep these paths
  // apart.
  const Case cases[] = {
      {65536, false, ""},
      {65536, true, ""},
      {65537, false, url + " is more than a manifest"},
      {65537, true, url + " returned more than a manifest"},
  };
  for (const Case& c : cases) {
    // Spaces are no manifest, yet the fetch succeeds: it limits the length and leaves the content
    // to verify_manifest.
    st.server->serve_raw(std::string(c.size, ' '), "", c.chunked);
    auto got = account::testing::run(fetch_manifest_bytes(client, url));
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().to_string();
      EXPECT_EQ(got->size(), c.size);
    } else {
      ASSERT_FALSE(got) << c.size;
      EXPECT_EQ(got.error().to_string(), c.error);
    }
  }
}

TEST(ManifestAddress, AnOverrideOfWhiteSpaceIsNoneAndAnOverrideHasNoSeenFile) {
  const std::string built_in(built_in_manifest_url());
  EXPECT_EQ(manifest_url(std::nullopt).manifest, built_in);
  EXPECT_EQ(manifest_url(std::string(" \t\n")).signature, built_in + ".sig");
  // Has to exist before the call below, or the line logged there would not be captured.
  log::Capture logs("skerrivale_core::update=info");
  auto other = manifest_url(std::string("  http://127.0.0.1:9/v.json "));
  EXPECT_EQ(other.manifest, "http://127.0.0.1:9/v.json");
  EXPECT_EQ(other.signature, "http://127.0.0.1:9/v.json.sig");
  EXPECT_TRUE(logs.contains("looking for updates at http://127.0.0.1:9/v.json, as SKERRIVALE_UPDATE_MANIFEST says"));
  // With no seen file, a manifest from an override neither is held to the kept date nor moves it.
  EXPECT_FALSE(seen_file(other.manifest));
}

TEST(ManifestDate, AManifestOlderThanOneSeenIsNotBelieved) {
  struct Case {
    std::optional<std::string> kept;  // the seen file's text; none: no file
    std::string published;
    std::string error;
    std::optional<std::string> after;  // the file's text afterwards; none: no file
  };
  const std::string t = "2025-03-01T09:30:00Z";
  // Dates are compared as instants: 11:30 at +02:00 is 09:30 UTC, equal to the kept date, so it is
  // accepted and the file keeps its old text. A later date is stored as it was published, trimmed
  // but not normalised. Kept text that is no date counts as none: even a date from 2020 replaces
  // it, while an empty published date leaves it alone.
  const Case cases[] = {
      {t, "2025-03-01T09:30:00Z", "", t},
      {t, "2025-03-01T11:30:00+02:00", "", t},
      {t, "2025-02-28T23:00:00Z",
       "the manifest was published 2025-02-28T23:00:00Z, before the one already read here (2025-03-01 09:30:00 +00:00); it is not believed",
       t},
      {t, "", "the manifest says no date, and one published 2025-03-01 09:30:00 +00:00 was already read here", t},
      {t, " 2025-03-02T00:00:00Z\n", "", "2025-03-02T00:00:00Z"},
      {std::nullopt, "", "", std::nullopt},
      {std::nullopt, "2025-03-02t00:00:00.500+01:00", "", "2025-03-02t00:00:00.500+01:00"},
      {"not a date", "", "", "not a date"},
      {"not a date", "2020-01-01 00:00:00Z", "", "2020-01-01 00:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.published);
    TempDir dir;
    // "sub" is made below only for cases with a kept date; in the others remember_manifest_date
    // must create the folder itself before it can write.
    const fs::path seen = dir / "sub" / "manifest-seen.txt";
    if (c.kept) {
      fs::create_directories(seen.parent_path());
      write_text(seen, *c.kept);
    }
    auto r = remember_manifest_date(c.published, seen);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().to_string();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), c.error);
    }
    EXPECT_EQ(fs::exists(seen), c.after.has_value());
    if (c.after) {
      EXPECT_EQ(read_text(seen), *c.after);
    }
  }
  EXPECT_TRUE(remember_manifest_date("2025-03-01T09:30:00Z", std::nullopt)) << "no seen file: nothing to keep";
}

}  // namespace
}  // namespace sk::update
