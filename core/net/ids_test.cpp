#include "core/net/ids.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include "core/base/encoding.h"
#include "core/quic/types.h"

namespace sk::net {
namespace {

std::string base32(const std::array<std::uint8_t, 32>& key) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (auto b : key) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kAlphabet[(acc >> bits) & 31]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(acc << (5 - bits)) & 31]);
  return out;
}

TEST(CanonicalComputerId, TakesHexAndBase32OfValidKeysOnly) {
  ASSERT_GE(sodium_init(), 0);
  quic::SecretKey seed{};
  seed[0] = 42;
  const auto key = quic::public_key_of(seed);
  const std::string hex = quic::key_to_hex(key);
  EXPECT_EQ(canonical_computer_id(hex), hex);
  std::string upper = hex;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper != hex) {
    EXPECT_FALSE(canonical_computer_id(upper));
  }
  const std::string b32 = base32(key);
  ASSERT_EQ(b32.size(), 52u);
  EXPECT_EQ(canonical_computer_id(b32), hex);
  std::string lower32 = b32;
  for (auto& c : lower32) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(canonical_computer_id(lower32), hex);
  EXPECT_FALSE(canonical_computer_id(""));
  EXPECT_FALSE(canonical_computer_id(hex.substr(1)));
  // A y beyond the field's prime is no point.
  std::array<std::uint8_t, 32> off{};
  off.fill(0xff);
  off[31] = 0x7f;
  EXPECT_FALSE(canonical_computer_id(encoding::hex_lower(off)));
}

TEST(AccountComputerText, SkipsInvalidAndLeftOutIds) {
  quic::SecretKey s1{}, s2{};
  s1[0] = 1;
  s2[0] = 2;
  const auto id1 = quic::key_to_hex(quic::public_key_of(s1));
  const auto id2 = quic::key_to_hex(quic::public_key_of(s2));
  std::vector<std::pair<std::string, Paired>> list = {
      {"nonsense", Paired{"x"}}, {id1, Paired{"one"}}, {id2, Paired{"two"}}};
  std::size_t pos = 0;
  auto first = account_computer_text(list, pos, {id1});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, id2);
  EXPECT_EQ(first->second.name, "two");
  EXPECT_FALSE(account_computer_text(list, pos, {id1}));
  pos = 0;
  EXPECT_FALSE(account_computer_text(list, pos, {id1, id2}));
}

}  // namespace
}  // namespace sk::net
