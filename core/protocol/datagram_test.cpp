#include "core/protocol/datagram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/base/encoding.h"

namespace sk::protocol {
namespace {

std::string bytes_of(std::string_view hex) {
  std::string compact;
  for (char c : hex) {
    if (c != ' ') compact += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  auto b = encoding::from_hex_lower(compact);
  EXPECT_TRUE(b) << hex;
  return b ? std::string(b->begin(), b->end()) : std::string();
}

std::string hex_of(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += fmt::format("{:02X}", static_cast<unsigned char>(bytes[i]));
  }
  return out;
}

TEST(CompactDatagram, EncodesThePointerMessages) {
  struct Case {
    Message message;
    std::string hex;
  };
  const Case cases[] = {
      {Message::MouseRelMove{1.5, -2.0, 5}, "02 05 00 00 C0 3F 00 00 00 C0"},
      {Message::MouseRelMove{0, 0, 300}, "02 AC 02 00 00 00 00 00 00 00 00"},
      {Message::MouseMove{1.0, 2.0, 0, 7}, "01 00 00 00 80 3F 00 00 00 40 07"},
      {Message::MirrorPointer{4, std::nullopt, 1}, "03 01 04"},
      {Message::MirrorPointer{0xFFFFFFFF, Point{0.5, -1}, 2}, "03 02 FF FF FF FF 0F 00 00 00 3F 00 00 80 BF"},
      // Out of binary32's range: written as the infinity the narrowing gives.
      {Message::MouseMove{1e300, -1e300, 1, 0}, "01 01 00 00 80 7F 00 00 80 FF 00"},
  };
  for (const auto& c : cases) {
    auto out = encode_compact_datagram(c.message);
    ASSERT_TRUE(out) << c.hex;
    EXPECT_EQ(hex_of(*out), c.hex);
  }
}

TEST(CompactDatagram, DeclinesEveryOtherMessage) {
  EXPECT_FALSE(encode_compact_datagram(Message::Leave{}));
  EXPECT_FALSE(encode_compact_datagram(Message::Key{Key::KeyA, true, std::nullopt}));
  EXPECT_FALSE(encode_compact_datagram(Message::Ping{1}));
}

TEST(CompactDatagram, ReadsValidForms) {
  struct Case {
    std::string hex;
    Message message;
  };
  const Case cases[] = {
      {"02 05 00 00 C0 3F 00 00 00 C0", Message::MouseRelMove{1.5, -2.0, 5}},
      {"02 80 00 00 00 00 00 00 00 00 00", Message::MouseRelMove{0, 0, 0}},
      {"02 FF FF FF FF FF FF FF FF FF 01 00 00 00 00 00 00 00 00",
       Message::MouseRelMove{0, 0, UINT64_MAX}},
      {"02 FF FF FF FF FF FF FF FF FF 7F 00 00 00 00 00 00 00 00",
       Message::MouseRelMove{0, 0, UINT64_MAX}},
      {"01 AC 02 00 00 80 3F 00 00 00 40 AC 02", Message::MouseMove{1.0, 2.0, 300, 300}},
      {"03 00 07", Message::MirrorPointer{7, std::nullopt, 0}},
      {"03 00 FF FF FF FF 0F", Message::MirrorPointer{0xFFFFFFFF, std::nullopt, 0}},
      {"03 09 01 00 00 80 3F 00 00 00 40", Message::MirrorPointer{1, Point{1.0, 2.0}, 9}},
  };
  for (const auto& c : cases) {
    auto got = decode_datagram(bytes_of(c.hex));
    ASSERT_TRUE(got) << c.hex << ": " << got.error().message();
    EXPECT_EQ(*got, c.message) << c.hex;
  }
}

TEST(CompactDatagram, RefusesMalformedForms) {
  struct Case {
    std::string hex;
    std::string error;
  };
  const Case cases[] = {
      {"", "an empty datagram"},
      {"02", "a number cut short"},
      {"02 80", "a number cut short"},
      {"02 80 80 80 80 80 80 80 80 80 80 00", "a number too long"},
      {"02 05 00 00 C0", "a place cut short"},
      {"02 05 00 00 C0 3F 00 00 00", "a place cut short"},
      {"02 05 00 00 C0 7F 00 00 00 00", "a place that is not a number"},
      {"02 05 00 00 00 00 00 00 80 7F", "a place that is not a number"},
      {"02 05 00 00 80 FF 00 00 00 00", "a place that is not a number"},
      {"02 05 00 00 C0 3F 00 00 00 C0 00", "1 bytes left over in a compact datagram"},
      {"01 05 00 00 80 3F 00 00 00 40", "a number cut short"},
      {"01 05 00 00 80 3F 00 00 00 40 00 00", "1 bytes left over in a compact datagram"},
      {"01 05 00 00 80 7F 00 00 00 40 00", "a place that is not a number"},
      {"03", "a number cut short"},
      {"03 01", "a number cut short"},
      {"03 01 80 80 80 80 10", "number too large to fit in target type"},
      {"03 01 07 00", "a place cut short"},
      {"03 01 07 00 00 00", "a place cut short"},
      {"03 01 07 00 00 80 3F", "a place cut short"},
      {"03 01 07 00 00 80 3F 00 00 00", "a place cut short"},
      {"03 01 07 00 00 C0 7F 00 00 00", "a place that is not a number"},
      {"03 01 07 00 00 80 3F 00 00 00 40 01 02", "2 bytes left over in a compact datagram"},
  };
  for (const auto& c : cases) {
    auto got = decode_datagram(bytes_of(c.hex));
    ASSERT_FALSE(got) << c.hex;
    EXPECT_EQ(got.error().message(), c.error) << c.hex;
  }
}

TEST(CompactDatagram, OtherFirstBytesAreJson) {
  auto zero = decode_datagram(std::string_view("\0", 1));
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "expected value at line 1 column 1");
  auto ping = decode_datagram(std::string_view(R"({"Ping":1})"));
  ASSERT_TRUE(ping) << ping.error().message();
  EXPECT_EQ(*ping, Message(Message::Ping{1}));
}

// Random pointer messages whose places binary32 holds exactly come back equal.
TEST(CompactDatagram, RoundTripsGeneratedPointerMessages) {
  std::mt19937_64 rng(20261221);
  auto number = [&] {
    int bits = static_cast<int>(rng() % 65);
    return bits == 64 ? rng() : rng() & ((std::uint64_t{1} << bits) - 1);
  };
  auto place = [&] {
    float f;
    do {
      std::uint32_t b = static_cast<std::uint32_t>(rng());
      std::memcpy(&f, &b, 4);
    } while (!std::isfinite(f));
    return static_cast<double>(f);
  };
  for (int i = 0; i < 3000; ++i) {
    Message m;
    switch (i % 4) {
      case 0: m = Message::MouseMove{place(), place(), number(), number()}; break;
      case 1: m = Message::MouseRelMove{place(), place(), number()}; break;
      case 2: m = Message::MirrorPointer{static_cast<std::uint32_t>(number()), Point{place(), place()}, number()}; break;
      default: m = Message::MirrorPointer{static_cast<std::uint32_t>(number()), std::nullopt, number()}; break;
    }
    auto bytes = encode_compact_datagram(m);
    ASSERT_TRUE(bytes);
    auto back = decode_datagram(*bytes);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, m);
  }
}

}  // namespace
}  // namespace sk::protocol
