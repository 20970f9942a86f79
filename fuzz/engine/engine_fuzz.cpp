// Drives the engine with a script read from the fuzzer's bytes: local input,
// peer messages decoded from JSON, computers coming and going, settings
// changes. Traps when a step throws or when the pointer leaves a computer on
// which a key or button is still held down.

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "core/engine/engine.h"

namespace sk::engine {
namespace {

struct Bytes {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t u8() { return n ? (--n, *p++) : 0; }
  std::int32_t i16() { return static_cast<std::int16_t>(u8() | (u8() << 8)); }
  double real() {
    std::uint8_t kind = u8();
    if (kind == 0xFF && n >= 8) {
      double d;
      std::memcpy(&d, p, 8);
      p += 8;
      n -= 8;
      return d;
    }
    return i16() / 4.0;
  }
};

Monitor screen(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  Monitor m;
  m.name = "s";
  m.rect = RawRect{x, y, w, h};
  m.primary = true;
  return m;
}

DeviceInfo computer(const std::string& id, Os os) {
  DeviceInfo d;
  d.id = id;
  d.name = id;
  d.os = os;
  d.monitors = {screen(0, 0, 1920, 1080)};
  return d;
}

struct Held {
  std::set<Key> keys;
  std::set<MouseButton> buttons;
};

void follow(std::map<std::string, Held>& held, const Events& ev) {
  for (const auto& e : ev) {
    const auto* t = e.get<EngineEvent::ToComputer>();
    if (!t) continue;
    Held& h = held[t->id];
    if (auto* k = t->message.get<protocol::Message::Key>()) {
      if (k->down) h.keys.insert(k->code);
      else h.keys.erase(k->code);
    } else if (auto* b = t->message.get<protocol::Message::MouseButton>()) {
      if (b->down) h.buttons.insert(b->button);
      else h.buttons.erase(b->button);
    } else if (t->message.is<protocol::Message::Enter>()) {
      h = {};
    } else if (t->message.is<protocol::Message::Leave>() && (!h.keys.empty() || !h.buttons.empty())) {
      __builtin_trap();
    }
  }
}

}  // namespace
}  // namespace sk::engine

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sk;
  using namespace sk::engine;
  static ManualClock clock;
  Layout layout;
  layout.positions = {{"me", {0, 0}}, {"b", {1920, 0}}, {"c", {0, 1080}}};
  EngineState s = new_engine({}, computer("me", Os::Windows), layout, {}, clock);
  std::map<std::string, Held> held;
  try {
    follow(held, set_peer_device(s, computer("b", Os::MacOs)));
    follow(held, set_peer_device(s, computer("c", Os::Linux)));
    Bytes in{data, size};
    std::uint64_t now = 0;
    while (in.n) {
      std::uint8_t op = in.u8();
      now += in.u8();
      std::string peer = (op & 0x80) ? "b" : "c";
      switch (op & 0x0F) {
        case 0: case 1: case 2: {
          LocalInput li;
          li.kind = LocalInput::Kind::Motion;
          li.x = in.real();
          li.y = in.real();
          li.dx = in.real();
          li.dy = in.real();
          follow(held, input_step(s, li, now).events);
          break;
        }
        case 3: case 4: {
          LocalInput li;
          li.kind = LocalInput::Kind::Key;
          li.code = in.u8();
          li.down = op & 0x10;
          follow(held, input_step(s, li, now).events);
          break;
        }
        case 5: {
          LocalInput li;
          li.kind = LocalInput::Kind::Button;
          li.code = in.u8() % 8;
          li.down = op & 0x10;
          follow(held, input_step(s, li, now).events);
          break;
        }
        case 6: {
          std::size_t len = std::min<std::size_t>(in.u8(), in.n);
          std::string_view json(reinterpret_cast<const char*>(in.p), len);
          in.p += len;
          in.n -= len;
          auto message = protocol::decode_message_json(json);
          if (message.ok()) follow(held, on_peer_message(s, peer, std::move(*message)));
          break;
        }
        case 7:
          if (s.peers.count(peer)) {
            follow(held, peer_gone(s, peer));
            held.erase(peer);
          } else {
            follow(held, set_peer_device(s, computer(peer, Os::Windows)));
          }
          break;
        case 8: follow(held, move_computer(s, peer, in.i16() * 64, in.i16() * 64)); break;
        case 9: {
          EngineSettings st = s.settings;
          std::uint8_t bits = in.u8();
          st.enabled = bits & 1;
          st.swap_meta_control = bits & 2;
          st.remap_shortcuts = bits & 4;
          st.edge_resistance = (bits >> 3) * 10.0;
          follow(held, apply_settings(s, st));
          break;
        }
        case 10: follow(held, let_go_of_everything(s)); break;
        case 11: follow(held, go_to_computer(s, peer, Point{in.real(), in.real()})); break;
        case 12: follow(held, send_ctrl_alt_del(s, peer)); break;
        case 13: {
          std::vector<Monitor> ms = {screen(in.i16(), in.i16(), 1 + (in.u8() << 4), 1 + (in.u8() << 4))};
          follow(held, set_local_screens(s, ms));
          break;
        }
        default: {
          Events ev;
          bring_pointer_home(s, ev);
          follow(held, ev);
        }
      }
    }
    (void)describe_input_state(s, 0);
  } catch (...) {
    __builtin_trap();
  }
  return 0;
}
