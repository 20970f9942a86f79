#include "core/base/encoding.h"

#include <gtest/gtest.h>

namespace sk::encoding {
namespace {

Bytes bytes(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Hex, LowerCaseBothWays) {
  EXPECT_EQ(hex_lower(bytes({0, 0x1a, 0x2b, 0xff})), "001a2bff");
  EXPECT_EQ(hex_lower(Bytes{}), "");
  EXPECT_EQ(from_hex_lower("001a2bff"), bytes({0, 0x1a, 0x2b, 0xff}));
  for (const char* bad : {"0", "0A", "zz", "0g", " 00"}) EXPECT_FALSE(from_hex_lower(bad)) << bad;
}

TEST(Base32, DecodesUnpaddedEitherCase) {
  // RFC 4648 test vectors without their padding.
  struct Case { const char* text; const char* plain; };
  for (Case c : {Case{"", ""}, {"MY", "f"}, {"MZXQ", "fo"}, {"MZXW6", "foo"}, {"MZXW6YQ", "foob"},
                 {"MZXW6YTB", "fooba"}, {"MZXW6YTBOI", "foobar"}, {"mzxw6ytboi", "foobar"}}) {
    auto got = base32_decode(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, bytes_of(c.plain)) << c.text;
  }
}

TEST(Base32, RefusesMalformed) {
  for (const char* bad : {"MY======", "M", "MZX", "MZXW6Y", "MZ", "M1", "MZXW6YQ8", "MZ XW"}) {
    EXPECT_FALSE(base32_decode(bad)) << bad;
  }
  // 52 characters carry 32 bytes and four spare bits, which must be zero.
  std::string key(52, 'A');
  EXPECT_EQ(base32_decode(key)->size(), 32u);
  key.back() = 'B';
  EXPECT_FALSE(base32_decode(key));
}

TEST(Base64, EncodesWithPadding) {
  struct Case { const char* plain; const char* text; };
  for (Case c : {Case{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}}) {
    EXPECT_EQ(base64_encode(bytes_of(c.plain)), c.text);
    auto back = base64_decode(c.text);
    ASSERT_TRUE(back.ok()) << c.text;
    EXPECT_EQ(*back, bytes_of(c.plain));
  }
  EXPECT_EQ(base64_encode(bytes({0xfb, 0xff})), "+/8=");
}

TEST(Base64Url, UrlAlphabetWithoutPadding) {
  struct Case { Bytes plain; const char* text; };
  for (const Case& c : {Case{bytes_of(""), ""}, {bytes_of("f"), "Zg"}, {bytes_of("fo"), "Zm8"},
                        {bytes_of("foo"), "Zm9v"}, {bytes({0xfb, 0xff}), "-_8"},
                        {bytes({0xfb, 0xef, 0xbe}), "----"}, {bytes({0xff, 0xff, 0xff}), "____"}}) {
    EXPECT_EQ(base64url_encode(c.plain), c.text);
  }
  EXPECT_EQ(base64url_encode(Bytes(32, 0)).size(), 43u);
}

TEST(Base64, FaultsNameKindAndOffset) {
  struct Case { const char* text; const char* fault; };
  for (Case c : {Case{"Zg", "invalid length at 0"},
                 {"Zm9vYg", "invalid length at 4"},
                 {"Zm9v Yg==", "invalid length at 8"},
                 {"Zm9-", "invalid symbol at 3"},
                 {"Zm_v", "invalid symbol at 2"},
                 {"Zm9v\nYg=", "invalid symbol at 4"},
                 {"Zg==Zg==", "invalid symbol at 2"},
                 {"Z=g=", "invalid symbol at 1"},
                 {"Zh==", "non-zero trailing bits at 1"},
                 {"Zm9=", "non-zero trailing bits at 2"},
                 {"Z===", "invalid padding length at 1"},
                 {"====", "invalid padding length at 0"},
                 {"Zm9vZ===", "invalid padding length at 5"}}) {
    auto got = base64_decode(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().message(), c.fault) << c.text;
  }
}

TEST(Leb128, WritesShortestForm) {
  struct Case { std::uint64_t value; Bytes encoded; };
  for (const Case& c : {Case{0, bytes({0})}, {5, bytes({5})}, {127, bytes({0x7f})}, {128, bytes({0x80, 1})},
                        {300, bytes({0xac, 0x02})}, {0xffffffff, bytes({0xff, 0xff, 0xff, 0xff, 0x0f})},
                        {~0ull, bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})}}) {
    Bytes out;
    leb128_append(out, c.value);
    EXPECT_EQ(out, c.encoded) << c.value;
    EXPECT_EQ(leb128_size(c.value), c.encoded.size());
    std::size_t pos = 0;
    auto back = leb128_read(out, pos);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, c.value);
    EXPECT_EQ(pos, out.size());
  }
}

TEST(Leb128, ReadsLongFormsAndRefusesBadOnes) {
  struct Case { Bytes in; std::uint64_t value; const char* error; std::size_t end; };
  const Bytes nine_ff = bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
  auto with = [&](Bytes b, int last) { b.push_back(static_cast<std::uint8_t>(last)); return b; };
  for (const Case& c : {Case{bytes({0x80, 0x00}), 0, nullptr, 2},
                        {bytes({0x85, 0x80, 0x00, 0x33}), 5, nullptr, 3},
                        {with(nine_ff, 0x01), ~0ull, nullptr, 10},
                        {with(nine_ff, 0x7f), ~0ull, nullptr, 10},
                        {with(nine_ff, 0x80), 0, "a number too long", 0},
                        {bytes({}), 0, "a number cut short", 0},
                        {bytes({0x80}), 0, "a number cut short", 0},
                        {nine_ff, 0, "a number cut short", 0}}) {
    std::size_t pos = 0;
    auto got = leb128_read(c.in, pos);
    if (c.error) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.error);
      EXPECT_EQ(pos, 0u);  // nothing consumed on failure
    } else {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(*got, c.value);
      EXPECT_EQ(pos, c.end);
    }
  }
}

}  // namespace
}  // namespace sk::encoding
