#include "core/util/sha256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sk::util {
namespace {

constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(digest_hex(std::string_view()), kEmpty);
  EXPECT_EQ(digest_hex("abc"), kAbc);
  EXPECT_EQ(Sha256().finish_hex(), kEmpty);
  EXPECT_EQ(hex_encode({}), "");
  std::uint8_t two[] = {0x00, 0xff};
  EXPECT_EQ(hex_encode(two), "00ff");
}

TEST(Sha256, IncrementalMatchesOneShotAndCopiesItsState) {
  std::vector<std::uint8_t> data(200'003);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
  std::string whole = digest_hex(data);

  Sha256 sha;
  sha.update(std::span(data).first(65'536));
  Sha256 fork = sha;  // carries the first piece
  sha.update(std::span(data).subspan(65'536));
  EXPECT_EQ(sha.finish_hex(), whole);
  // finish starts the state again.
  sha.update("abc");
  EXPECT_EQ(sha.finish_hex(), kAbc);

  fork.update(std::span(data).subspan(65'536));
  Sha256 moved = std::move(fork);
  EXPECT_EQ(moved.finish_hex(), whole);
  fork = moved;  // a moved-from state takes a copy again
  EXPECT_EQ(fork.finish_hex(), kEmpty);
}

}  // namespace
}  // namespace sk::util
