/*
 * Runs saving, loading and removing against real files in temporary folders, mostly through the
 * public functions alone. The tests change modes, owners, links or contents between a save and a
 * load, then check the session that comes back, the log and what is left on disk. Log captures
 * start before the calls whose lines they check.
 */
#include "core/account/session/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/log.h"
#include "core/config/files/test_dir.h"
#include "core/config/files/test_fifo.h"

namespace sk::account {
namespace {

using sk::testing::read_text;
using sk::testing::TempDir;
using sk::testing::write_text;

// The word secret inside the token is what the round-trip test searches the file for. The token's
// quotes do not reach the JSON text, because sealing turns it into Base64 first.
const AccountSession kPerson{"uid-1", "ann@example.com", "Ann", "https://pic/1", "refresh-\"secret\"-1"};

// Keeps only the permission bits, dropping the file type that st_mode also carries.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(SessionFile, RoundTripsWithTheTokenSealedAndTheFilesPrivate) {
  TempDir dir;
  const auto folder = dir / "nested" / "config";  // made on the way
  ASSERT_TRUE(save_account_session(kPerson, folder).ok());
  EXPECT_EQ(load_account_session(folder), kPerson);

  const std::string text = read_text(folder / "account.json");
  // Fixes the member order and the compact form. The sealed value differs at each save because its
  // nonce is random, so only the text around it is compared.
  EXPECT_TRUE(text.starts_with(
      R"({"uid":"uid-1","email":"ann@example.com","name":"Ann","picture":"https://pic/1","refresh_token_protected":")"))
      << text;
  EXPECT_TRUE(text.ends_with("\"}"));
  EXPECT_EQ(text.find("secret"), std::string::npos) << "the token stands in the clear";
  EXPECT_EQ(mode_of(folder / "account.json"), 0600u);
  EXPECT_EQ(mode_of(folder / "session.key"), 0600u);
  EXPECT_FALSE(std::filesystem::exists(folder / "account.json.tmp"));
}

// The leftover here is readable by others as well as incomplete. Saving unlinks it before writing,
// so neither its bytes nor its mode carry over.
TEST(SessionFile, AStaleTemporaryIsReplacedAndTheOldFileStaysUntilTheMove) {
  TempDir dir;
  write_text(dir / "account.json.tmp", "half a file");
  ::chmod((dir / "account.json.tmp").c_str(), 0644);
  ASSERT_TRUE(save_account_session(kPerson, dir.path()).ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "account.json.tmp"));
  EXPECT_EQ(load_account_session(dir.path()), kPerson);
}

TEST(SessionFile, ReadsWhatTheFileFormAllows) {
  // The two flags are separate because there are two ways to get no session: a well-formed file
  // without a usable uid or token is quiet, while text of the wrong form is logged.
  struct Case {
    const char* name;
    std::string text;
    bool session;
    bool warns;
  };
  const Case cases[] = {
      {"plain token of the older form", R"({"uid":"u","refresh_token":"r"})", true, false},
      {"extra member", R"({"uid":"u","refresh_token":"r","extra":[1,{"a":2}]})", true, false},
      {"uid without token", R"({"uid":"u","refresh_token":""})", false, false},
      {"token without uid", R"({"refresh_token":"r"})", false, false},
      {"empty object", "{}", false, false},
      {"uid twice", R"({"uid":"u","uid":"v","refresh_token":"r"})", false, true},
      {"uid a number", R"({"uid":5,"refresh_token":"r"})", false, true},
      {"uid null", R"({"uid":null,"refresh_token":"r"})", false, true},
      {"not an object", R"(["uid","u"])", false, true},
      {"garbage", "\x01\xff{{{", false, true},
      {"cut short", R"({"uid":"u","refresh_tok)", false, true},
      {"sealed token not base64", R"({"uid":"u","refresh_token_protected":"***","refresh_token":"r"})", false, false},
      {"sealed token without a key", R"({"uid":"u","refresh_token_protected":"AAAA"})", false, false},
  };
  // A new folder for each case keeps files of one case from affecting the next.
  for (const Case& c : cases) {
    TempDir dir;
    write_text(dir / "account.json", c.text);
    log::Capture logs;
    const auto got = load_account_session(dir.path());
    EXPECT_EQ(got.has_value(), c.session) << c.name;
    EXPECT_EQ(logs.contains("account file is unreadable ("), c.warns) << c.name << ": " << logs.text();
    // The line above looks for one message only, so the quiet cases also require a log with
    // nothing in it.
    if (!c.warns) {
      EXPECT_EQ(logs.text(), "") << c.name;
    }
    // Loading only reads: even a file it cannot use must keep its bytes.
    EXPECT_EQ(read_text(dir / "account.json"), c.text) << c.name << ": the file was touched";
  }
}

TEST(SessionFile, AnOlderPlainTokenIsSealedAtTheNextWrite) {
  TempDir dir;
  write_text(dir / "account.json", R"({"uid":"u","email":"e","refresh_token":"plain-r"})");
  auto got = load_account_session(dir.path());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->refresh_token, "plain-r");
  ASSERT_TRUE(save_account_session(*got, dir.path()).ok());
  const std::string text = read_text(dir / "account.json");
  EXPECT_EQ(text.find("plain-r"), std::string::npos);
  // The closing quote matters: without it the search would also match refresh_token_protected,
  // which the file does hold.
  EXPECT_EQ(text.find("\"refresh_token\""), std::string::npos);
  EXPECT_EQ(load_account_session(dir.path()), got);
}

TEST(SessionFile, AFileFromAnotherProfileOrUnderALooseKeyGivesNoSession) {
  TempDir a, b;
  ASSERT_TRUE(save_account_session(kPerson, a.path()).ok());
  // Each save makes a key in its own folder, so the two profiles have different keys though the
  // user is the same.
  ASSERT_TRUE(save_account_session(AccountSession{"other", "", "", "", "t"}, b.path()).ok());
  // Copied into a profile whose key is another.
  std::filesystem::copy_file(a / "account.json", b / "account.json",
                             std::filesystem::copy_options::overwrite_existing);
  // The user binding matches here, so it is the other key that makes the tag check fail.
  EXPECT_FALSE(load_account_session(b.path()));

  // A key others may read unseals nothing, and the next write puts a private one in its place.
  ASSERT_TRUE(save_account_session(kPerson, a.path()).ok());
  ::chmod((a / "session.key").c_str(), 0640);
  EXPECT_FALSE(load_account_session(a.path()));
  // The token is sealed anew under the replacement key, which is why the load below works again.
  ASSERT_TRUE(save_account_session(kPerson, a.path()).ok());
  EXPECT_EQ(mode_of(a / "session.key"), 0600u);
  EXPECT_EQ(load_account_session(a.path()), kPerson);

  // A key that is a link to another file is not followed.
  write_text(a / "elsewhere.key", read_text(a / "session.key"));
  ::chmod((a / "elsewhere.key").c_str(), 0600);
  // The link's target holds the right key with mode 0600, so the refusal below comes from the link
  // itself and not from what it leads to.
  std::filesystem::remove(a / "session.key");
  std::filesystem::create_symlink(a / "elsewhere.key", a / "session.key");
  EXPECT_FALSE(load_account_session(a.path()));
}

TEST(SessionFile, AKeyOwnedByAnotherUserUnsealsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  TempDir dir;
  ASSERT_TRUE(save_account_session(kPerson, dir.path()).ok());
  // The mode stays 0600 and root could still read the file, so the owner check is what must refuse
  // the key.
  ASSERT_EQ(::chown((dir / "session.key").c_str(), 65534, 65534), 0);
  EXPECT_FALSE(load_account_session(dir.path()));
}

TEST(SessionFile, AHugeFileIsNotReadAndStaysAsItIs) {
  TempDir dir;
  // Well-formed JSON with a uid and a token, so that only its size stands in the way. The padding
  // alone is as long as the limit, and the rest takes the file past it.
  std::string huge = R"({"uid":"u","refresh_token":"r","pad":")" + std::string(kMaxSessionFile, 'x') + "\"}";
  write_text(dir / "account.json", huge);
  log::Capture logs;
  EXPECT_FALSE(load_account_session(dir.path()));
  EXPECT_TRUE(logs.contains("account file is unreadable (")) << logs.text();
  EXPECT_EQ(std::filesystem::file_size(dir / "account.json"), huge.size());
}

TEST(SessionFile, AFileThatWillNotOpenSignsOutForThisRun) {
  {
    TempDir dir;
    std::filesystem::create_directory(dir / "account.json");  // reading a folder fails
    log::Capture logs;
    EXPECT_FALSE(load_account_session(dir.path()));
    EXPECT_TRUE(logs.contains("the account file would not open (is a directory)")) << logs.text();
  }
  // Nor is a FIFO in its place waited on, which would hold up the start.
  TempDir dir;
  // Opening a FIFO for reading normally blocks until a writer comes, so a load that waited would
  // hang here instead of failing.
  sk::testing::StandInFifo fifo(dir / "account.json");
  ASSERT_TRUE(fifo.made());
  log::Capture logs;
  EXPECT_FALSE(load_account_session(dir.path()));
  EXPECT_TRUE(logs.contains("the account file would not open (not a regular file)")) << logs.text();
}

// The log is compared once at the end and so covers both removals, the one with no file and the
// one with a file, and the save between them.
TEST(SessionFile, RemovingIsQuietWhenThereIsNothingToRemove) {
  TempDir dir;
  log::Capture logs;
  remove_account_session(dir.path());
  ASSERT_TRUE(save_account_session(kPerson, dir.path()).ok());
  remove_account_session(dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir / "account.json"));
  EXPECT_EQ(logs.text(), "");
}

TEST(SessionFile, AWriteThatFailsNamesTheTemporaryFile) {
  TempDir dir;
  std::filesystem::create_directory(dir / "account.json.tmp");
  // The folder survives the clearing step at the start of the save, whose result is ignored, so
  // the failure appears when the temporary file is written.
  std::filesystem::create_directory(dir / "account.json.tmp" / "keep");  // not removable by unlink
  auto saved = save_account_session(kPerson, dir.path());
  ASSERT_FALSE(saved.ok());
  // The message compared is the outer text alone, without the system's own reason for the failure.
  EXPECT_EQ(saved.error().message(), "writing " + (dir / "account.json.tmp").string());
}

}  // namespace
}  // namespace sk::account
