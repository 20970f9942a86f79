// A long, seeded run of random local input, peer messages and changes of the
// layout and settings: nothing escapes a step, and whenever the pointer leaves
// a computer nothing stays held there.

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "core/engine/engine.h"
#include "core/engine/test_support.h"

namespace sk::engine {
namespace {

using namespace test;
using E = EngineEvent;
using M = protocol::Message;

// Runs one engine state through thousands of random steps and compares the events it returns with
// a model of what each peer holds. Each step makes a random choice, calls the engine and passes
// the returned events to check, which replays the messages addressed to single computers into one
// HeldThere per id. A Leave for a computer whose record still has keys or buttons fails the test.
// The model knows only what check sees, so events must reach it completely and in order. At the
// end, finish brings the pointer home and looks at the engine's own state as well.
struct HeldThere {
  std::set<Key> keys;
  std::set<MouseButton> buttons;
  bool empty() const { return keys.empty() && buttons.empty(); }
};

class RandomRig {
 public:
  // To replay a failing seed, use the same compiler and standard library: neither the
  // distributions' output nor the evaluation order of function arguments is fixed by the language.
  explicit RandomRig(std::uint32_t seed) : rng_(seed) {
    EngineSettings settings;
    // The key table in step holds the left Ctrl and Alt and the last key of each chord, so random
    // presses can complete a hotkey.
    settings.hotkeys = {
        hotkey(Chord{false, true, true, false, Key::KeyH}, HotkeyAction::simple(HotkeyAction::Kind::home)),
        hotkey(Chord{false, true, true, false, Key::KeyN}, HotkeyAction::simple(HotkeyAction::Kind::next)),
        hotkey(Chord{false, true, true, false, Key::KeyL}, HotkeyAction::simple(HotkeyAction::Kind::lock)),
        hotkey(Chord{false, true, true, false, Key::ArrowRight}, HotkeyAction::towards(Direction::right)),
    };
    settings.edge_resistance = 10;
    // This computer is 1920 + 1280 = 3200 wide, so b touches its right edge and c lies under its
    // first monitor.
    rig_ = std::make_unique<Rig>(device("me", "Desk", Os::Windows, {mon(0, 0, 1920, 1080, true), mon(1920, 0, 1280, 1024)}),
                                 layout_of({{"me", {0, 0}}, {"b", {3200, 0}}, {"c", {0, 1080}}}), settings);
    for (const char* id : {"b", "c"}) connect(id);
    rig_->place(500, 500);
  }

  void connect(const std::string& id) {
    Os os = id == "b" ? Os::MacOs : Os::Linux;
    check(set_peer_device(rig_->s, device(id, id, os, {mon(0, 0, 1920, 1080, true), mon(0, 1080, 1920, 1080)})));
  }

  // Follows what each peer holds down, as the messages it was sent say.
  void check(const Events& ev) {
    for (const auto& e : ev) {
      const auto* t = e.get<E::ToComputer>();
      if (!t) continue;
      // An id not seen before gets an empty record here, so a Leave sent before any Enter passes.
      HeldThere& h = held_[t->id];
      if (auto* k = t->message.get<M::Key>()) {
        if (k->down) h.keys.insert(k->code);
        else h.keys.erase(k->code);
      } else if (auto* b = t->message.get<M::MouseButton>()) {
        if (b->down) h.buttons.insert(b->button);
        else h.buttons.erase(b->button);
      } else if (t->message.is<M::Enter>()) {
        h = {};  // a new drive starts with everything released there
      } else if (t->message.is<M::Leave>()) {
        // ASSERT_TRUE returns only from check; the loop in the test ends the run by asking
        // HasFatalFailure.
        ASSERT_TRUE(h.empty()) << "left " << t->id << " with " << h.keys.size() << " keys and "
                               << h.buttons.size() << " buttons held";
      }
    }
  }

  double coordinate() {
    // Three draws in twelve give NaN, a huge value or infinity; the other nine stay within 400 of
    // zero.
    switch (pick(12)) {
      case 0: return std::numeric_limits<double>::quiet_NaN();
      case 1: return pick(2) ? 1e300 : -1e300;
      case 2: return std::numeric_limits<double>::infinity();
      default: return std::uniform_real_distribution<double>(-400, 400)(rng_);
    }
  }

  void step() {
    static const Key kKeys[] = {Key::ControlLeft, Key::AltLeft, Key::ShiftLeft, Key::MetaLeft, Key::KeyA,
                                Key::KeyH,        Key::KeyN,    Key::KeyL,      Key::End,      Key::F12,
                                Key::Escape,      Key::ScrollLock, Key::CapsLock, Key::Tab,    Key::ArrowLeft,
                                Key::ArrowRight,  Key::Home};
    Rig& r = *rig_;
    // The case labels are weights: 7 in 20 steps move the pointer, about 2100 of 6000, and 4 in 20
    // are keys.
    switch (pick(20)) {
      case 0: case 1: case 2: case 3: case 4: case 5: case 6:
        check(r.move(std::uniform_real_distribution<double>(-300, 300)(rng_),
                     std::uniform_real_distribution<double>(-300, 300)(rng_), pick(100)).events);
        break;
      case 7: case 8: case 9: case 10:
        check(r.step(key(kKeys[pick(std::size(kKeys))], pick(2))).events);
        // Key and state are drawn independently, so repeated presses and releases without a press
        // occur too.
        break;
      case 11: check(r.step(button(static_cast<MouseButton>(pick(6)), pick(2))).events); break;
      case 12: check(r.step(wheel(1, -1)).events); break;
      case 13: check(r.step(motion(coordinate(), coordinate(), coordinate(), coordinate())).events); break;
      case 14: {
        // The sender is not checked against peers, so messages from a computer that is gone are
        // tried as well.
        const char* from = pick(2) ? "b" : "c";
        M m;
        switch (pick(6)) {
          case 0: m = M::Enter{coordinate(), coordinate(), std::nullopt, pick(3)}; break;
          case 1: m = M::Leave{}; break;
          case 2: m = M::MouseMove{coordinate(), coordinate(), 0, 0}; break;
          case 3: m = M::Key{kKeys[pick(std::size(kKeys))], pick(2) == 1, std::nullopt}; break;
          case 4: {
            Layout l = r.s.layout;
            l.updated_at += 1;
            // The generator yields 32 random bits, so an offset can be anything a signed 32-bit
            // number holds, its limits included.
            l.positions[from] = RawOffset{static_cast<std::int32_t>(rng_()), static_cast<std::int32_t>(rng_())};
            m = M::Layout{l};
            break;
          }
          default: {
            DeviceInfo d = r.s.peers.count(from) ? r.s.peers.at(from) : device(from, from, Os::Windows, {});
            d.shape += 1;
            if (pick(3) == 0) d.monitors.clear();
            else d.monitors = {mon(static_cast<std::int32_t>(pick(5000)) - 2500, 0, 1 + pick(3000), 1 + pick(3000), true)};
            m = M::DeviceInfo{d};
          }
        }
        check(on_peer_message(r.s, from, std::move(m)));
        break;
      }
      case 15: {
        const char* id = pick(2) ? "b" : "c";
        if (r.s.peers.count(id)) {
          // Replay these events before erasing the record, because check would create it again.
          check(peer_gone(r.s, id));
          held_.erase(id);  // its session ended; it lets go of everything itself
        } else {
          connect(id);
        }
        break;
      }
      case 16: {
        EngineSettings st = r.s.settings;
        st.enabled = pick(4) != 0;
        st.swap_meta_control = pick(2);
        st.remap_shortcuts = pick(2);
        st.switch_delay_ms = pick(2) * 50;
        check(apply_settings(r.s, st));
        break;
      }
      case 17: check(let_go_of_everything(r.s)); break;
      case 18: check(go_to_computer(r.s, pick(2) ? "b" : "c", std::nullopt)); break;
      default: check(send_ctrl_alt_del(r.s, pick(2) ? "b" : "c")); break;
    }
  }

  void finish() {
    Events ev;
    bring_pointer_home(rig_->s, ev);
    check(ev);
    EXPECT_TRUE(rig_->s.mode.is_local());
    // The model is only tested when a Leave comes, so this also asks the engine's own record of
    // sent keys.
    EXPECT_TRUE(rig_->s.key_remap.sent.empty());
  }

 private:
  // Gives 0 to n - 1, so n must be at least 1: with 0 the subtraction wraps to the largest value.
  std::uint64_t pick(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }

  std::mt19937 rng_;
  std::unique_ptr<Rig> rig_;
  std::map<std::string, HeldThere> held_;
};

TEST(RandomRun, NothingStaysHeldWhereThePointerLeft) {
  for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
    RandomRig run(seed);
    // A fatal failure lasts for the whole test, so later seeds then take no steps.
    for (int i = 0; i < 6000 && !::testing::Test::HasFatalFailure(); ++i) run.step();
    run.finish();
  }
}

}  // namespace
}  // namespace sk::engine
