#include "core/util/text.h"

#include <gtest/gtest.h>

namespace sk::util {
namespace {

TEST(ParseHttpUrl, KeepsTheTextOnlyForHttpAndHttps) {
  struct Case {
    std::string text;
    bool kept;
  };
  const Case cases[] = {
      {"https://relay.example.com", true},
      {"HTTPS://Relay.Example.COM/Some/Path?q=1#f", true},
      {"http://relay.example.com:8443/", true},
      {"http:relay.example.com", true},
      {"https://user:secret@relay.example.com/", true},
      {"http://[::1]:8080/", true},
      {"http://[2001:db8::8a2e:370:7334]/", true},
      {"http://[::ffff:192.168.0.1]/", true},
      {"http://192.168.0.1/", true},
      {"http://0x7f.1/", true},
      {"HTTP://0X7F.1", true},
      {"http://0x100000000/", false},
      {"http://Relay.Example.NET./", true},
      {"https://bücher.example/", true},
      {"  https://relay.example.com  ", true},
      {"ftp://relay.example.com", false},
      {"relay.example.com", false},
      {"", false},
      {"https://", false},
      {"https:///path", true},
      {"https:///?q", false},
      {"http://user@/", false},
      {"http://exa mple.com/", false},
      {"http://exa%20mple.com/", false},
      {"http://a<b/", false},
      {"http://[::1/", false},
      {"http://[1:2:3:4:5:6:7:8:9]/", false},
      {"http://[::1::2]/", false},
      {"http://1.2.3.256/", false},
      {"http://1.2.3.4.5/", false},
      {"http://host:65536/", false},
      {"http://host:80a/", false},
      {"http://xn--a.example/", false},
      {"1http://host/", false},
  };
  for (const auto& c : cases) {
    auto got = parse_http_url(c.text);
    EXPECT_EQ(got.has_value(), c.kept) << c.text;
    if (got) {
      EXPECT_EQ(*got, c.text);
    }
  }
}

TEST(ParseHttpUrl, LimitsTheJsonEscapedFormTo512Bytes) {
  std::string base = "https://relay.example.com/";
  std::string fits = base + std::string(512 - base.size(), 'a');
  EXPECT_TRUE(parse_http_url(fits));
  EXPECT_FALSE(parse_http_url(fits + "a"));
  // A quote takes two bytes once escaped.
  std::string quoted = base + "\"" + std::string(512 - base.size() - 2, 'a');
  EXPECT_TRUE(parse_http_url(quoted));
  EXPECT_FALSE(parse_http_url(quoted + "a"));
}

TEST(SplitHttpUrl, GivesWhatAConnectionNeedsForEveryAcceptedUrl) {
  struct Case {
    std::string text;
    bool https;
    std::string host;
    std::uint16_t port;
    std::string target;
  } cases[] = {
      {"http://127.0.0.1:8080", false, "127.0.0.1", 8080, "/"},
      {"HTTPS://Relay.Example.COM/relay?x=1#frag", true, "relay.example.com", 443, "/relay?x=1"},
      {"http://[::1]:99/a", false, "::1", 99, "/a"},
      {"http://0x7f.1/", false, "127.0.0.1", 80, "/"},
      {"https://user@host.example:/p", true, "host.example", 443, "/p"},
  };
  for (const auto& c : cases) {
    auto u = split_http_url(c.text);
    ASSERT_TRUE(u) << c.text;
    EXPECT_EQ(u->https, c.https) << c.text;
    EXPECT_EQ(u->host, c.host) << c.text;
    EXPECT_EQ(u->port, c.port) << c.text;
    EXPECT_EQ(u->target, c.target) << c.text;
  }
  for (std::string bad : {"ftp://host/", "relay.example.com", "http://host:65536/"}) {
    auto u = split_http_url(bad);
    ASSERT_FALSE(u) << bad;
    EXPECT_EQ(u.error().to_string(), "not an http or https URL");
  }
}

TEST(PercentEncode, KeepsUnreservedAndEncodesEveryOtherByte) {
  struct Case { const char* in; const char* out; };
  for (Case c : {Case{"a b/\xc3\xa9~", "a%20b%2F%C3%A9~"}, {"", ""}, {"AZaz09-._~", "AZaz09-._~"},
                 {"+&=?#%", "%2B%26%3D%3F%23%25"}, {"\x01\x7f\xff", "%01%7F%FF"}}) {
    EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
  }
  EXPECT_EQ(percent_encode(std::string_view("\0", 1)), "%00");
}

TEST(CleanVersionText, KeepsTheAllowedCharactersUpTo32) {
  EXPECT_EQ(clean_version_text("1.2.3-beta+7"), "1.2.3-beta+7");
  EXPECT_EQ(clean_version_text("ver 1.2 (build 5)"), "ver1.2build5");
  EXPECT_EQ(clean_version_text(std::string(40, '7')), std::string(32, '7'));
  EXPECT_EQ(clean_version_text("\xc3\x9f\xc3\xbc"), "");
}

TEST(ParseHexDigits, ReadsSixGroupsOfTwo) {
  using Mac = std::array<std::uint8_t, 6>;
  EXPECT_EQ(*parse_hex_digits("AA-bb-0c-DD-ee-0F"), (Mac{0xaa, 0xbb, 0x0c, 0xdd, 0xee, 0x0f}));
  EXPECT_EQ(*parse_hex_digits("aa:bb:cc:dd:ee:ff"), (Mac{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}));
  EXPECT_EQ(*parse_hex_digits("00-11:22-33:44-55"), (Mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
  EXPECT_EQ(*parse_hex_digits("+a:00:00:00:00:01"), (Mac{0x0a, 0, 0, 0, 0, 1}));
}

TEST(ParseHexDigits, RefusesEveryOtherForm) {
  for (std::string_view text : {"aa:bb:cc:dd:ee", "aa:bb:cc:dd:ee:ff:00", "a:bb:cc:dd:ee:ff", "gg:bb:cc:dd:ee:ff",
                                "aa:bb:cc:dd:ee:ff:", "", "aabbccddeeff", "aa bb cc dd ee ff", "aa::bb:cc:dd:ee"}) {
    auto r = parse_hex_digits(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), std::string(text) + " is not a hardware address");
  }
  EXPECT_EQ(parse_hex_digits("a\"b\\c\nd\x01").error().message(), "a\"b\\c\nd\x01 is not a hardware address");
}

TEST(MapChars, DecodesFormText) {
  struct Case {
    std::string_view in, out;
  } cases[] = {{"a+b%20c", "a b c"}, {"%zz", "%zz"}, {"x%4", "x%4"}, {"%FF", "\xEF\xBF\xBD"},
               {"%+a", "\n"}, {"100%", "100%"}, {"%41%62", "Ab"}};
  for (const auto& c : cases) EXPECT_EQ(status::map_chars(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace sk::util
