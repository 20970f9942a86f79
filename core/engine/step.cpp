// The local input step and the dispatcher: what one local event means.

#include <array>
#include <chrono>
#include <cmath>

#include "core/base/kept.h"
#include "core/base/log.h"
#include "core/engine/engine.h"
#include "core/engine/messages.h"
#include "core/hotkeys/way_home.h"

namespace sk::engine {

using K = LocalInput::Kind;

LocalInput local_input_of(const CapturedInput& input) {
  LocalInput li;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, CapturedInput::Motion>) {
          li.kind = K::Motion;
          li.x = v.x;
          li.y = v.y;
          li.dx = v.dx;
          li.dy = v.dy;
        } else if constexpr (std::is_same_v<T, CapturedInput::Button>) {
          li.kind = K::Button;
          li.code = static_cast<std::uint8_t>(v.button);
          li.down = v.down;
        } else if constexpr (std::is_same_v<T, CapturedInput::Wheel>) {
          li.kind = K::Wheel;
          li.wheel_x = v.dx;
          li.wheel_y = v.dy;
        } else {
          li.kind = K::Key;
          li.code = static_cast<std::uint8_t>(v.code);
          li.down = v.down;
          li.text = v.text;
        }
      },
      input.event);
  return li;
}

namespace {

std::uint64_t epoch_ms() {
  static const Instant epoch = MonoClock::now();
  auto d = MonoClock::now() - epoch;
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

bool is_modifier(std::uint8_t code) { return modifier_kind_of(code) != kNoKind; }

bool is_alt_or_meta(std::uint8_t c) {
  return c == code::AltLeft || c == code::AltRight || c == code::MetaLeft || c == code::MetaRight;
}

SwallowAnswer menu_mask(EngineState& s, std::uint8_t pressed) {
  bool any = false;
  s.keys_passed.for_each([&](std::uint8_t k) {
    if (is_alt_or_meta(k) && k != pressed && !s.keys_masked.contains(k)) {
      s.keys_masked.insert(k);
      any = true;
    }
  });
  return any ? SwallowAnswer::SwallowAndMask : SwallowAnswer::Swallow;
}

bool has(const CodeSet& kinds, ModifierKind k) { return kinds.contains(static_cast<std::uint8_t>(k)); }

bool escape_chord(const CodeSet& kinds) {
  return has(kinds, ModifierKind::Alt) && (has(kinds, ModifierKind::Control) || has(kinds, ModifierKind::Meta));
}

EngineStep blacked_out_step(EngineState& s, const LocalInput& in) {
  EngineStep st;
  st.answer = SwallowAnswer::Swallow;
  if (in.kind == K::Button) {
    if (!in.down && s.buttons_passed.erase(in.code)) st.answer = SwallowAnswer::Pass;
    return st;
  }
  if (in.kind != K::Key) return st;
  if (is_modifier(in.code)) {
    if (in.down) s.modifiers_down.insert(in.code);
    else s.modifiers_down.erase(in.code);
  }
  if (!in.down) {
    s.keys_consumed.erase(in.code);
    if (s.keys_passed.erase(in.code)) st.answer = SwallowAnswer::Pass;
    s.keys_masked.erase(in.code);
    return st;
  }
  if (in.code == code::Escape && escape_chord(modifier_kinds(s))) {
    s.blacked_out = false;
    s.keys_consumed.insert(code::Escape);
    st.events.push_back(E::EndBlackout{});
    st.events.push_back(E::ViewChanged{});
  }
  st.answer = menu_mask(s, in.code);
  return st;
}

const Hotkey* builtin_hotkey(const std::vector<Hotkey>& configured, const Chord& chord) {
  static const Kept<std::array<Hotkey, 2>> kBuiltIn(std::array<Hotkey, 2>{{
      {Chord{false, true, true, false, Key::F12}, HotkeyAction::simple(HotkeyAction::Kind::next_driver)},
      {Chord{false, true, true, false, Key::End}, HotkeyAction::simple(HotkeyAction::Kind::send_ctrl_alt_del)},
  }});
  for (const auto& h : *kBuiltIn) {
    if (!(h.chord == chord)) continue;
    for (const auto& c : configured)
      if (c.chord == chord) return nullptr;
    return &h;
  }
  return nullptr;
}

bool works_while_off(HotkeyAction::Kind k) {
  return k == HotkeyAction::Kind::pause || k == HotkeyAction::Kind::driver || k == HotkeyAction::Kind::next_driver;
}

}  // namespace

CodeSet modifier_kinds(const EngineState& s) {
  CodeSet kinds;
  s.modifiers_down.for_each([&](std::uint8_t c) {
    std::uint8_t k = modifier_kind_of(c);
    if (k != kNoKind) kinds.insert(k);
  });
  return kinds;
}

Chord chord_of(const CodeSet& kinds, std::uint8_t c) {
  return Chord{has(kinds, ModifierKind::Shift), has(kinds, ModifierKind::Control), has(kinds, ModifierKind::Alt),
               has(kinds, ModifierKind::Meta), key_from_code(c)};
}

std::optional<Hotkey> find_hotkey(const std::vector<Hotkey>& hotkeys, const CodeSet& kinds, std::uint8_t c) {
  Chord want = chord_of(kinds, c);
  for (const auto& h : hotkeys)
    if (h.chord == want) return h;
  return std::nullopt;
}

const Monitor* box_at(const std::vector<Monitor>& monitors, double x, double y) {
  for (const auto& m : monitors)
    if (layout::contains(m.rect, x, y)) return &m;
  return nullptr;
}

EngineStep on_input(EngineState& s, const CapturedInput& input) {
  try {
    return input_step(s, local_input_of(input), epoch_ms());
  } catch (const std::exception& e) {
    try {
      log::error(kLogTarget, "an input step failed and was let through: {}", e.what());
    } catch (...) {
    }
  } catch (...) {
  }
  return {};
}

EngineStep input_step(EngineState& s, const LocalInput& in, std::uint64_t now) {
  std::uint64_t mono = now;
  if (s.clock) {
    auto [raw_last, mono_last] = *s.clock;
    std::uint64_t add = now > raw_last ? now - raw_last : 0;
    mono = mono_last > UINT64_MAX - add ? UINT64_MAX : mono_last + add;
  }
  s.clock = std::make_pair(now, mono);

  if (s.blacked_out) return blacked_out_step(s, in);

  switch (in.kind) {
    case K::Button: {
      if (!in.down && s.mode.is_remote() && s.buttons_passed.contains(in.code)) {
        s.buttons_passed.erase(in.code);
        s.buttons_down.erase(in.code);
        return {};
      }
      EngineStep st = engine_step(s, in, mono);
      if (!in.down) s.buttons_passed.erase(in.code);
      else if (st.answer == SwallowAnswer::Pass) s.buttons_passed.insert(in.code);
      return st;
    }
    case K::Key: {
      EngineStep st = engine_step(s, in, mono);
      if (!in.down) {
        if (s.keys_passed.erase(in.code)) st.answer = SwallowAnswer::Pass;
        s.keys_masked.erase(in.code);
        return st;
      }
      if (st.answer == SwallowAnswer::Pass) s.keys_passed.insert(in.code);
      else st.answer = menu_mask(s, in.code);
      return st;
    }
    default:
      return engine_step(s, in, mono);
  }
}

EngineStep engine_step(EngineState& s, const LocalInput& in, std::uint64_t now) {
  EngineStep st;
  Events& ev = st.events;
  auto swallow = [&]() -> EngineStep& {
    st.answer = SwallowAnswer::Swallow;
    return st;
  };

  // 1. Keys first: modifiers, repeats of consumed keys, recording and hotkeys.
  if (in.kind == K::Key) {
    if (is_modifier(in.code)) {
      if (in.down) s.modifiers_down.insert(in.code);
      else s.modifiers_down.erase(in.code);
    } else if (in.down) {
      CodeSet kinds = modifier_kinds(s);
      if (s.keys_consumed.contains(in.code)) return swallow();
      if (s.recording) {
        s.recording = false;
        s.recorded = chord_of(kinds, in.code);
        s.keys_consumed.insert(in.code);
        ev.push_back(E::ViewChanged{});
        return swallow();
      }
      // The way home is no hotkey: one on its chord, which an older settings file may
      // hold, never acts, and the key goes on to the way home below.
      std::optional<Hotkey> hk;
      if (!hotkeys::is_way_home(chord_of(kinds, in.code))) hk = find_hotkey(s.settings.hotkeys, kinds, in.code);
      if (!hk) {
        if (const Hotkey* b = builtin_hotkey(s.settings.hotkeys, chord_of(kinds, in.code))) hk = *b;
      }
      if (hk && !s.settings.enabled && !works_while_off(hk->action.kind)) hk.reset();
      if (hk && (hk->action.kind != HotkeyAction::Kind::send_ctrl_alt_del || s.mode.is_remote())) {
        s.keys_consumed.insert(in.code);
        record_transition(s, InputTransition::hotkey(chord_of(kinds, in.code), hk->action));
        run_hotkey_action(s, hk->action, ev);
        return swallow();
      }
    } else if (s.keys_consumed.erase(in.code)) {
      return swallow();
    }
  }

  // 2. The pointer is here and nobody drives this computer: it holds the pointer.
  if (s.local.id != s.pointer_holder && s.mode.is_local() && !s.controlled_by)
    announce_pointer_holder(s, s.local.id, ev);

  // 3. Sharing off.
  if (!s.settings.enabled) {
    if (in.kind == K::Motion) s.last_pos = Point{in.x, in.y};
    return st;
  }

  // 4. Lock keys.
  if (in.kind == K::Key && in.down && !s.keys_passed.contains(in.code)) {
    if (in.code == code::CapsLock && s.caps_lock) s.caps_lock = !*s.caps_lock;
    if (in.code == code::NumLock && s.num_lock) s.num_lock = !*s.num_lock;
  }

  // 5. The pointer is on another computer.
  if (s.mode.is_remote()) {
    const std::string target = s.mode.target;
    switch (in.kind) {
      case K::Button: {
        // A second press of a button whose first press reached this system
        // (its release was lost) stays here: its release is passed here too,
        // so nothing would ever release it on the driven computer.
        if (in.down && s.buttons_passed.contains(in.code)) return swallow();
        if (in.down) {
          for (const auto& p : keys::sync_held_modifiers(s.key_remap, key_context(s, target)))
            ev.push_back(to(target, key_message(p.code, p.down)));
          s.buttons_down.insert(in.code);
        } else {
          s.buttons_down.erase(in.code);
        }
        ev.push_back(to(target, button_message(in.code, in.down)));
        return swallow();
      }
      case K::Wheel: {
        auto [dx, dy] = peer_wheel(s, target, in.wheel_x, in.wheel_y);
        ev.push_back(to(target, M::MouseWheel{dx, dy}));
        return swallow();
      }
      case K::Key: {
        if (in.code == code::ScrollLock) {
          if (in.down) {
            bool was = s.locked;
            s.locked = !s.locked;
            if (was) recentre_after_unlock(s, ev);
            ev.push_back(E::ViewChanged{});
            s.keys_consumed.insert(code::ScrollLock);
          }
          return swallow();
        }
        if (in.down && hotkeys::is_way_home(chord_of(modifier_kinds(s), in.code))) {
          record_transition(s, InputTransition::simple(InputTransition::Kind::EscapedHome));
          bring_pointer_home(s, ev);
          return swallow();
        }
        st.answer = send_key_to_driven(s, target, in.code, in.down, in.text, ev);
        return st;
      }
      case K::Motion: {
        if (s.locked && s.settings.relative_mouse) {
          auto it = s.peers.find(target);
          if (it != s.peers.end() && !it->second.platform) {
            double dx = in.dx * s.settings.pointer_speed, dy = in.dy * s.settings.pointer_speed;
            if (dx != 0 || dy != 0) {
              s.relative_sent = true;
              ev.push_back(to(target, M::MouseRelMove{dx, dy, 0}));
            }
            return swallow();
          }
        }
        auto boxes = placed_boxes(s, target);
        if (!boxes) {
          bring_pointer_home(s, ev);
          return swallow();
        }
        Point pos = s.mode.pos;
        Point next{pos.x + in.dx * s.settings.pointer_speed, pos.y + in.dy * s.settings.pointer_speed};
        if (!std::isfinite(next.x) || !std::isfinite(next.y)) return swallow();
        for (const auto& sc : boxes->screens) {
          if (!layout::contains(sc.placed, next)) continue;
          double fx = sc.placed.w <= 0 ? 1.0 : double(sc.own.w) / sc.placed.w;
          double fy = sc.placed.h <= 0 ? 1.0 : double(sc.own.h) / sc.placed.h;
          Point own{sc.own.x + (next.x - sc.placed.x) * fx, sc.own.y + (next.y - sc.placed.y) * fy};
          end_approach_if_left(s, sc.placed, next, now);
          s.mode.pos = next;
          ev.push_back(to(target, M::MouseMove{own.x, own.y, 0, boxes->device->shape}));
          return swallow();
        }
        remote_edge_step(s, pos, next, now, ev);
        return swallow();
      }
    }
  }

  // 6. Keys while a watched computer's picture is driven.
  if (s.picture_peer && in.kind == K::Key) {
    std::string picture = *s.picture_peer;
    if (in.down && hotkeys::is_way_home(chord_of(modifier_kinds(s), in.code))) {
      s.picture_peer.reset();
      for (const auto& p : keys::release_all(s.key_remap)) ev.push_back(to(picture, key_message(p.code, p.down)));
      record_transition(s, InputTransition::simple(InputTransition::Kind::PictureEscaped, picture));
      s.picture_escaped = picture;
      s.keys_consumed.insert(code::Escape);
      return swallow();
    }
    if (in.code == code::ScrollLock || (in.code == code::Escape && s.live_pointer)) return st;
    st.answer = send_key_to_driven(s, picture, in.code, in.down, in.text, ev);
    return st;
  }

  // 7. The pointer is here.
  if (in.kind == K::Button) {
    if (!in.down) s.buttons_down.erase(in.code);
    else if (!s.controlled_by) s.buttons_down.insert(in.code);
    return st;
  }
  if (in.kind != K::Motion) return st;

  // 8. Local motion.
  Point at{in.x, in.y};
  if (s.warp_state != 2) {
    double dx = at.x - s.warp_target.x, dy = at.y - s.warp_target.y;
    if (std::sqrt(dx * dx + dy * dy) <= std::sqrt(in.dx * in.dx + in.dy * in.dy) + 4.0) {
      s.warp_state = 2;
    } else {
      std::uint64_t since = s.warp_state == 1 ? s.warp_discard_since : now;
      std::uint64_t age = now > since ? now - since : 0;
      if (age <= 249) {
        s.warp_discard_since = since;
        s.warp_state = 1;
      } else {
        s.last_pos = at;
        s.warp_state = 2;
      }
      return st;
    }
  }
  if (s.nudge_since) {
    std::uint64_t age = now > *s.nudge_since ? now - *s.nudge_since : 0;
    if (age >= 120'000) take_nudge(s, ev);
  }
  bool stale = s.stale_delta;
  s.stale_delta = false;
  Point prev = s.last_pos.value_or(at);
  s.last_pos = at;
  if (s.watch_placing || s.controlled_by || !s.buttons_down.empty()) {
    end_approach(s);
    reset_push(s, ev);
    return st;
  }
  Point aim = stale ? prev : Point{prev.x + in.dx, prev.y + in.dy};
  if (layout::on_own_monitor(s.local, aim)) {
    const Monitor* m = nullptr;
    layout::for_each_own(s.local, [&](const Monitor& x) {
      if (!m && layout::contains(x.rect, aim)) m = &x;
    });
    end_approach_if_left(s, m ? m->rect : layout::own_bounds(s.local), aim, now);
    reset_push(s, ev);
    return st;
  }
  if (local_edge_step(s, prev, aim, at, now, ev)) st.answer = SwallowAnswer::Swallow;
  return st;
}

SwallowAnswer send_key_to_driven(EngineState& s, const std::string& id, std::uint8_t c, bool down,
                                 const std::optional<std::string>& text, Events& ev) {
  keys::Translation t = keys::translate_key(s.key_remap, c, down, key_context(s, id));
  for (const auto& p : t.pairs) {
    std::optional<std::string> carried;
    if (p.code == c && p.down && down && text) carried = text;
    ev.push_back(to(id, key_message(p.code, p.down, std::move(carried))));
  }
  if (c == code::CapsLock || c == code::NumLock) return SwallowAnswer::Pass;
  if (t.show_apps) ev.push_back(to(id, M::ShowApps{}));
  return SwallowAnswer::Swallow;
}

}  // namespace sk::engine
