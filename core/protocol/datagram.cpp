#include "core/protocol/datagram.h"

#include <cstring>
#include <span>

#include "core/base/encoding.h"
#include "core/base/number.h"

namespace sk::protocol {
namespace {

constexpr std::uint8_t kMouseMove = 1;
constexpr std::uint8_t kMouseRelMove = 2;
constexpr std::uint8_t kMirrorPointer = 3;

// The whole datagram is built in place and copied out once.
struct Out {
  char bytes[29];  // the longest compact datagram
  std::size_t size = 0;

  void kind(std::uint8_t k) { bytes[size++] = static_cast<char>(k); }
  void number(std::uint64_t v) { size += encoding::leb128_put(v, reinterpret_cast<std::uint8_t*>(bytes) + size); }
  void place(double v) {
    float f = narrow_to_float(v);
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    for (int i = 0; i < 4; ++i) bytes[size++] = static_cast<char>(bits >> (8 * i));
  }
};

// Reads the fields of one compact datagram in place. A fault leaves its text in `fault`
// and makes every later read fail too, so the fields can be read in a row.
struct Cursor {
  const std::uint8_t* p;
  const std::uint8_t* end;
  std::string_view fault;
  Error number_fault;

  std::size_t left() const { return static_cast<std::size_t>(end - p); }

  std::uint64_t number() {
    if (!fault.empty()) return 0;
    if (p < end && *p < 0x80) return *p++;  // the common one-byte form
    std::size_t pos = 0;
    auto r = encoding::leb128_read({p, left()}, pos);
    if (!r) {
      number_fault = std::move(r).error();
      fault = number_fault.message();
      return 0;
    }
    p += pos;
    return *r;
  }

  double place() {
    if (!fault.empty()) return 0;
    if (left() < 4) {
      fault = "a place cut short";
      return 0;
    }
    std::uint32_t bits = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                         std::uint32_t(p[3]) << 24;
    if ((bits & 0x7F800000u) == 0x7F800000u) {
      fault = "a place that is not a number";
      return 0;
    }
    p += 4;
    float f;
    std::memcpy(&f, &bits, 4);
    return static_cast<double>(f);
  }
};

Result<Message> read_compact(std::uint8_t kind, Cursor c) {
  std::uint64_t seq = c.number();
  if (kind == kMouseMove) {
    double x = c.place();
    double y = c.place();
    std::uint64_t shape = c.number();
    if (!c.fault.empty()) return Error(std::string(c.fault));
    if (c.left() > 0) return Error::format("{} bytes left over in a compact datagram", c.left());
    return Message::MouseMove{x, y, seq, shape};
  }
  if (kind == kMouseRelMove) {
    double dx = c.place();
    double dy = c.place();
    if (!c.fault.empty()) return Error(std::string(c.fault));
    if (c.left() > 0) return Error::format("{} bytes left over in a compact datagram", c.left());
    return Message::MouseRelMove{dx, dy, seq};
  }
  std::uint64_t monitor = c.number();
  if (c.fault.empty() && monitor > 0xFFFFFFFFu) return Error("number too large to fit in target type");
  std::optional<Point> at;
  if (c.fault.empty() && c.left() > 0) {
    double x = c.place();
    double y = c.place();
    at = Point{x, y};
  }
  if (!c.fault.empty()) return Error(std::string(c.fault));
  if (c.left() > 0) return Error::format("{} bytes left over in a compact datagram", c.left());
  return Message::MirrorPointer{static_cast<std::uint32_t>(monitor), at, seq};
}

}  // namespace

std::optional<std::string> encode_compact_datagram(const Message& message) {
  Out out;
  if (auto* m = message.get<Message::MouseMove>()) {
    out.kind(kMouseMove);
    out.number(m->seq);
    out.place(m->x);
    out.place(m->y);
    out.number(m->shape);
  } else if (auto* m = message.get<Message::MouseRelMove>()) {
    out.kind(kMouseRelMove);
    out.number(m->seq);
    out.place(m->dx);
    out.place(m->dy);
  } else if (auto* m = message.get<Message::MirrorPointer>()) {
    out.kind(kMirrorPointer);
    out.number(m->seq);
    out.number(m->monitor);
    if (m->at) {
      out.place(m->at->x);
      out.place(m->at->y);
    }
  } else {
    return std::nullopt;
  }
  return std::string(out.bytes, out.size);
}

Result<Message> decode_datagram(std::string_view bytes) {
  if (bytes.empty()) return Error("an empty datagram");
  auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::uint8_t kind = p[0];
  if (kind < kMouseMove || kind > kMirrorPointer) return decode_message_json(bytes);
  return read_compact(kind, Cursor{p + 1, p + bytes.size(), {}, {}});
}

}  // namespace sk::protocol
