#include "platform/edid/edid.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace sk::edid {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}
std::string_view trim(std::string_view s) {
  s = trim_end(s);
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return s;
}

// 13 bytes: the text, then a line feed and spaces when it is shorter.
void put_text(std::uint8_t* at, std::string_view text) {
  const std::size_t n = std::min<std::size_t>(text.size(), 13);
  std::memcpy(at, text.data(), n);
  if (n < 13) {
    at[n] = 0x0A;
    std::memset(at + n + 1, 0x20, 13 - n - 1);
  }
}

std::uint8_t centimetres(std::uint16_t mm) {
  if (mm < 5) return 1;
  return std::uint8_t(std::min((mm + 5) / 10, 255));
}

}  // namespace

Identity identity_from_key(std::string_view key) {
  std::uint32_t h = 0x811C9DC5u;
  for (unsigned char c : key) {
    h ^= c;
    h *= 16777619u;
  }
  Identity id;
  id.product_code = std::uint16_t((h & 0xFFFF) ^ (h >> 16));
  if (id.product_code == 0) id.product_code = 1;
  id.serial = h;
  id.serial_text = fmt::format("{:08X}", h);
  return id;
}

std::string edid_display_name(std::string_view name) {
  constexpr std::string_view sep = " \xC2\xB7 ";
  std::string_view head = name, tail;
  if (const auto at = name.find(sep); at != std::string_view::npos) {
    head = name.substr(0, at);
    tail = name.substr(at + sep.size());
  }
  std::string_view number;
  const auto last_space = tail.find_last_of(' ');
  const std::string_view piece = last_space == std::string_view::npos ? tail : tail.substr(last_space + 1);
  if (!piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
    number = piece;
  std::size_t room = 13;
  if (!number.empty()) room = number.size() >= 12 ? 0 : 12 - number.size();
  std::string out;
  // Characters outside printable ASCII are skipped, whole: a UTF-8 sequence is never split.
  for (std::size_t i = 0; i < head.size() && out.size() < room; ++i) {
    const unsigned char c = static_cast<unsigned char>(head[i]);
    if (c >= 0x20 && c <= 0x7E) out.push_back(char(c));
  }
  out = std::string(trim_end(out));
  if (!number.empty()) {
    out += ' ';
    out += number;
  }
  return std::string(trim(out));
}

Block build_edid(std::string_view screen_name, std::string_view key, std::uint32_t width_px,
                 std::uint32_t height_px, std::uint16_t width_mm, std::uint16_t height_mm) {
  const Identity id = identity_from_key(key);
  Block b{};
  const std::uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::memcpy(b.data(), header, 8);
  const std::uint16_t maker = std::uint16_t((('S' - 'A' + 1) << 10) | (('K' - 'A' + 1) << 5) | ('R' - 'A' + 1));
  b[8] = std::uint8_t(maker >> 8);
  b[9] = std::uint8_t(maker);
  b[10] = std::uint8_t(id.product_code);
  b[11] = std::uint8_t(id.product_code >> 8);
  for (int i = 0; i < 4; ++i) b[std::size_t(12 + i)] = std::uint8_t(id.serial >> (8 * i));
  b[16] = 1;
  b[17] = 36;
  b[18] = 1;
  b[19] = 4;
  b[20] = 0xA5;
  b[21] = centimetres(width_mm);
  b[22] = centimetres(height_mm);
  b[23] = 0x78;
  b[24] = 0x06;
  const std::uint8_t chroma[10] = {0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54};
  std::memcpy(b.data() + 25, chroma, 10);
  for (std::size_t i = 38; i < 54; ++i) b[i] = 0x01;

  auto side = [](std::uint32_t v) { return v == 0 ? 1u : std::min(v, 4095u); };
  const std::uint32_t hact = side(width_px), vact = side(height_px);
  const std::uint32_t clock = std::min<std::uint64_t>(
      std::uint64_t(hact + 80) * (vact + 20) * 60 / 10000, 65535);
  const std::uint32_t wmm = std::min<std::uint32_t>(width_mm, 4095), hmm = std::min<std::uint32_t>(height_mm, 4095);
  std::uint8_t* t = b.data() + 54;
  t[0] = std::uint8_t(clock);
  t[1] = std::uint8_t(clock >> 8);
  t[2] = std::uint8_t(hact);
  t[3] = 80;
  t[4] = std::uint8_t((hact >> 8) << 4);
  t[5] = std::uint8_t(vact);
  t[6] = 20;
  t[7] = std::uint8_t((vact >> 8) << 4);
  t[8] = 8;
  t[9] = 32;
  t[10] = 0x38;
  t[11] = 0;
  t[12] = std::uint8_t(wmm);
  t[13] = std::uint8_t(hmm);
  t[14] = std::uint8_t(((wmm >> 8) << 4) | (hmm >> 8));
  t[15] = 0;
  t[16] = 0;
  t[17] = 0x1E;

  std::uint8_t* name = b.data() + 72;
  name[3] = 0xFC;
  put_text(name + 5, edid_display_name(screen_name));
  const std::uint8_t range[18] = {0, 0, 0, 0xFD, 0, 0x18, 0x78, 0x0F, 0xFF, 0x42,
                                  0x01, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
  std::memcpy(b.data() + 90, range, 18);
  std::uint8_t* serial = b.data() + 108;
  serial[3] = 0xFF;
  put_text(serial + 5, id.serial_text);
  b[126] = 0;
  unsigned sum = 0;
  for (std::size_t i = 0; i < 127; ++i) sum += b[i];
  b[127] = std::uint8_t((256 - sum % 256) % 256);
  return b;
}

}  // namespace sk::edid
