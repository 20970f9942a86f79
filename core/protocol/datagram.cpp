#include "core/protocol/datagram.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "core/base/encoding.h"

namespace sk::protocol {
namespace {

constexpr std::uint8_t kMouseMove = 1;
constexpr std::uint8_t kMouseRelMove = 2;
constexpr std::uint8_t kMirrorPointer = 3;

// Round-to-nearest narrowing without the undefined cast of an out-of-range double:
// beyond the midpoint between FLT_MAX and 2^128 the result is an infinity.
float narrow(double v) {
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  double magnitude = std::fabs(v);
  if (magnitude > FLT_MAX) {
    constexpr double kOverflow = 0x1.ffffffp127;
    float out = magnitude >= kOverflow ? std::numeric_limits<float>::infinity() : FLT_MAX;
    return std::signbit(v) ? -out : out;
  }
  return static_cast<float>(v);
}

void put_place(std::string& out, double v) {
  float f = narrow(v);
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  out.push_back(static_cast<char>(bits));
  out.push_back(static_cast<char>(bits >> 8));
  out.push_back(static_cast<char>(bits >> 16));
  out.push_back(static_cast<char>(bits >> 24));
}

// Reads the fields of one compact datagram in place.
struct Cursor {
  std::span<const std::uint8_t> in;
  std::size_t pos = 0;

  std::size_t left() const { return in.size() - pos; }

  Result<std::uint64_t> number() { return encoding::leb128_read(in, pos); }

  Result<double> place() {
    if (left() < 4) return Error("a place cut short");
    const std::uint8_t* p = in.data() + pos;
    std::uint32_t bits = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                         std::uint32_t(p[3]) << 24;
    if ((bits & 0x7F800000u) == 0x7F800000u) return Error("a place that is not a number");
    pos += 4;
    float f;
    std::memcpy(&f, &bits, 4);
    return static_cast<double>(f);
  }
};

Result<Message> read_compact(std::uint8_t kind, Cursor c) {
  Message message;
  SK_TRY(std::uint64_t seq, c.number());
  switch (kind) {
    case kMouseMove: {
      SK_TRY(double x, c.place());
      SK_TRY(double y, c.place());
      SK_TRY(std::uint64_t shape, c.number());
      message = Message::MouseMove{x, y, seq, shape};
      break;
    }
    case kMouseRelMove: {
      SK_TRY(double dx, c.place());
      SK_TRY(double dy, c.place());
      message = Message::MouseRelMove{dx, dy, seq};
      break;
    }
    default: {
      SK_TRY(std::uint64_t monitor, c.number());
      if (monitor > 0xFFFFFFFFu) return Error("number too large to fit in target type");
      std::optional<Point> at;
      if (c.left() > 0) {
        SK_TRY(double x, c.place());
        SK_TRY(double y, c.place());
        at = Point{x, y};
      }
      message = Message::MirrorPointer{static_cast<std::uint32_t>(monitor), at, seq};
      break;
    }
  }
  if (c.left() > 0) return Error::format("{} bytes left over in a compact datagram", c.left());
  return message;
}

}  // namespace

std::optional<std::string> encode_compact_datagram(const Message& message) {
  // At most 29 bytes; the common ones fit the string without a heap buffer.
  std::string out;
  if (auto* m = message.get<Message::MouseMove>()) {
    out.push_back(static_cast<char>(kMouseMove));
    encoding::leb128_append(out, m->seq);
    put_place(out, m->x);
    put_place(out, m->y);
    encoding::leb128_append(out, m->shape);
  } else if (auto* m = message.get<Message::MouseRelMove>()) {
    out.push_back(static_cast<char>(kMouseRelMove));
    encoding::leb128_append(out, m->seq);
    put_place(out, m->dx);
    put_place(out, m->dy);
  } else if (auto* m = message.get<Message::MirrorPointer>()) {
    out.push_back(static_cast<char>(kMirrorPointer));
    encoding::leb128_append(out, m->seq);
    encoding::leb128_append(out, m->monitor);
    if (m->at) {
      put_place(out, m->at->x);
      put_place(out, m->at->y);
    }
  } else {
    return std::nullopt;
  }
  return out;
}

Result<Message> decode_datagram(std::string_view bytes) {
  if (bytes.empty()) return Error("an empty datagram");
  auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::uint8_t kind = p[0];
  if (kind < kMouseMove || kind > kMirrorPointer) return decode_message_json(bytes);
  return read_compact(kind, Cursor{std::span<const std::uint8_t>(p, bytes.size()), 1});
}

}  // namespace sk::protocol
