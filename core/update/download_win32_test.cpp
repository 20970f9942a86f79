/*
 * Checks the Windows file steps directly, then the whole download through them. The fixture reads
 * an address and the expected installer from a state folder, fetches the manifest and its
 * signature, and verifies them with the test key before a test body runs. The artifact taken from
 * that verified manifest is what the download tests pass on. Each asynchronous call goes through
 * run, which blocks until the result is there.
 */
#include <sodium.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/account/http.h"
#include "core/base/encoding.h"
#include "core/config/files/test_dir.h"
#include "core/kit/task.h"
#include "core/update/download.h"
#include "core/update/files.h"
#include "core/update/installer.h"
#include "core/update/manifest.h"

namespace sk::update {
namespace {

namespace fs = std::filesystem;
using sk::testing::read_text;
using sk::testing::TempDir;
using sk::testing::write_text;

// Runs one operation to its end on a runtime of its own and returns its value.
template <typename T>
T run(asio::awaitable<T> op) {
  // An optional, so T needs no default constructor; the coroutine fills it in place.
  std::optional<T> out;
  // Operation and result are parameters and not captures, because a coroutine does not keep its
  // lambda's captures alive. The reference to out holds because this function stays in block_on
  // until the body has ended.
  auto body = [](asio::awaitable<T> op, std::optional<T>& out) -> asio::awaitable<void> {
    out.emplace(co_await std::move(op));
  };
  auto rt = kit::Runtime::start("sk-update-test", 2);
  if (!rt) throw std::runtime_error(rt.error().to_string());
  (*rt)->block_on(body(std::move(op), out));
  return std::move(*out);
}

// Cuts line ends and spaces at the end only; what stands in front is kept.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// The public half of the test release key, as a trusted key's text.
std::string test_public_key() {
  auto seed = encoding::from_hex_lower(trimmed(read_text(fs::path(SK_SOURCE_DIR) / "tests/keys/release-test.seed")));
  // crypto_sign_seed_keypair reads crypto_sign_SEEDBYTES bytes whatever it is given, so the length
  // is checked first. That is 32 bytes, or 64 hex digits in the file.
  if (!seed || seed->size() != crypto_sign_SEEDBYTES) return {};
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, seed->data());
  // Only the public half is needed; the secret half is wiped before the function returns.
  sodium_memzero(sk, sizeof sk);
  return encoding::hex_lower(std::span<const unsigned char>(pk, sizeof pk));
}

TEST(FilesWin32, TheOpenPartFileTakesTheInstallersName) {
  TempDir dir;
  // These steps return an error code, so ASSERT_FALSE means that they succeeded.
  ASSERT_FALSE(files::make_private_folder(dir / "updates"));
  ASSERT_FALSE(files::make_private_folder(dir / "updates"));  // one already there is kept
  const fs::path part = dir / "updates" / "x.part", file = dir / "updates" / kInstallerName;
  write_text(file, "an older installer");
  std::error_code code;
  files::Fd out = files::open_to_write(part, code);
  ASSERT_TRUE(out.valid()) << code.message();
  ASSERT_FALSE(files::write_all(out, "the new bytes"));
  // The second holder keeps the file open after the first is closed, and it must carry the delete
  // right too, or the rename through it would be refused.
  files::Fd held = files::duplicate(out, code);
  ASSERT_TRUE(held.valid()) << code.message();
  out.close();
  const auto id = files::identity_of(held);
  ASSERT_TRUE(id && id->regular);
  // "the new bytes" is 13 bytes long, so the size seen through the second holder includes what was
  // written through the first.
  EXPECT_EQ(id->size, 13u);
  auto named = files::name_open_file(held, file);
  ASSERT_TRUE(named) << named.error().to_string();
  // Windows names an open file through its handle: no copy is needed.
  EXPECT_TRUE(*named);
  // The rename moves the only name, so the old one is gone without a separate removal.
  EXPECT_FALSE(fs::exists(part));
  // Closed before reading: the holder has write and delete access, and a reader that does not
  // share both is refused while it is open.
  held.close();
  EXPECT_EQ(read_text(file), "the new bytes");
}

TEST(FilesWin32, WhatIsNoPlainFileIsNeitherReadNorWritten) {
  TempDir dir;
  fs::create_directories(dir / "a folder");
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS, which the open functions do
  // not pass.
  EXPECT_FALSE(files::open_to_read(dir / "a folder").valid());
  std::error_code code;
  EXPECT_FALSE(files::open_to_write(dir / "a folder", code).valid());
  EXPECT_TRUE(code);
  EXPECT_FALSE(files::read_small_file(dir / "a folder", 4096));
  // One byte over the limit gives no text at all, not the first 4,096 bytes. The replacement below
  // never reads the old file, so its length does not matter there.
  write_text(dir / "date.txt", std::string(4097, '1'));
  EXPECT_FALSE(files::read_small_file(dir / "date.txt", 4096));
  ASSERT_FALSE(files::replace_small_file(dir / "date.txt", "2026-01-01T00:00:00Z"));
  EXPECT_EQ(files::read_small_file(dir / "date.txt", 4096), "2026-01-01T00:00:00Z");
  EXPECT_FALSE(fs::exists(dir / "date.txt.new"));
}

// The signed release the native test server serves on 127.0.0.1, read through this build's client.
class DownloadWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path state(SK_UPDATE_SERVER_STATE);
    // Skipping or a failed ASSERT in SetUp keeps the test body from running, so the bodies can
    // rely on a filled installer and artifact.
    if (fs::exists(state / "skipped.txt")) GTEST_SKIP() << read_text(state / "skipped.txt");
    const std::string url = trimmed(read_text(state / "url.txt"));
    // rfind with position 0 matches only at the start: the address must be on this machine.
    ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    installer = read_text(state / "installer.bin");
    ASSERT_FALSE(installer.empty());

    auto client = account::account_http_client();
    auto manifest_bytes = run(fetch_manifest_bytes(client, url + "/version.json"));
    auto signature = run(fetch_manifest_bytes(client, url + "/version.json.sig"));
    ASSERT_TRUE(manifest_bytes && signature);
    // Stays a named variable because keys holds only a view of its text.
    const std::string key = test_public_key();
    const std::string_view keys[] = {key};
    auto manifest = verify_manifest(*manifest_bytes, *signature, keys);
    ASSERT_TRUE(manifest) << manifest.error().to_string();
    ASSERT_EQ(manifest->artifacts.count(std::string(kPlatformKey)), 1u);
    artifact = manifest->artifacts.at(std::string(kPlatformKey));
  }

  std::string installer;
  Artifact artifact;
};

TEST_F(DownloadWin32, ASignedReleaseIsFetchedCheckedAndResumed) {

  // The first case starts without the "updates" folder, so the download has to make it; the second
  // finds the first 1,000 bytes in place.
  const struct {
    const char* name;
    std::size_t part;  // bytes of the installer already in the part file
  } cases[] = {{"from nothing", 0}, {"resumed from a part", 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = dir / "updates";
    if (c.part) {
      fs::create_directories(folder);
      write_text(part_path(folder, artifact), installer.substr(0, c.part));
    }
    auto got = run(download_installer(folder, artifact));
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(got->filename(), fs::path(kInstallerName));
    EXPECT_EQ(read_text(*got), installer);
    EXPECT_FALSE(fs::exists(part_path(folder, artifact)));
  }
  // Bytes that do not match are refused, and nothing is left to start.
  TempDir dir;
  Artifact wrong = artifact;
  // The size still matches, so the refusal comes from the digest after all bytes have arrived.
  wrong.sha256 = std::string(64, '0');
  auto refused = run(download_installer(dir / "updates", wrong));
  ASSERT_FALSE(refused);
  EXPECT_FALSE(fs::exists(dir / "updates" / kInstallerName));
}

// Every download wakes the part file's writer at least at its end; a wake it missed once in a
// few downloads here left the download waiting for good.
TEST_F(DownloadWin32, DownloadsOneAfterAnotherAllEnd) {
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    // A new folder each time leaves nothing to resume or reuse, so each of the 40 rounds fetches
    // and writes the whole installer.
    TempDir dir;
    auto got = run(download_installer(dir / "updates", artifact));
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(read_text(*got), installer);
  }
}

}  // namespace
}  // namespace sk::update
