// Computers connecting, going and changing, and the messages they send.

#include <cmath>

#include "core/base/log.h"
#include "core/base/number.h"
#include "core/base/text.h"
#include "core/config/identity.h"
#include "core/engine/engine.h"
#include "core/engine/messages.h"

namespace sk::engine {

namespace {

// With neither lock set the result is empty, and the receiver of an Enter then skips SyncLocks.
// With either one set, both values go along.
std::optional<LockKeys> lock_keys(const EngineState& s) {
  if (!s.caps_lock && !s.num_lock) return std::nullopt;
  return LockKeys{s.caps_lock, s.num_lock};
}

// True for one Mac and one Windows or Linux computer, in either order. An unknown system never
// counts as a PC.
bool mac_and_pc(Os a, Os b) {
  auto pc = [](Os o) { return o == Os::Windows || o == Os::Linux; };
  return (a == Os::MacOs && pc(b)) || (pc(a) && b == Os::MacOs);
}

}  // namespace

// Takes in the record of a computer that has connected, places it if it can be placed, and brings
// it up to date. If the pointer is already on it, it gets a fresh Enter with what is held down.
Events set_peer_device(EngineState& s, DeviceInfo d) {
  Events ev;
  // The id is copied first because d is moved from below.
  const std::string id = d.id;
  s.forgotten_here.erase(id);
  s.known[id] = d;
  s.peers[id] = std::move(d);
  // Placing comes before the layout message, so the layout the peer receives already holds its
  // position.
  place_screens(s, s.peers[id]);
  ev.push_back(E::SaveLayout{});
  ev.push_back(to(id, layout_message(s.layout)));
  // A peer that still believes it is driven from here lets go; in leave_from_peer one that is not
  // ignores the message.
  if (!s.mode.targets(id)) ev.push_back(to(id, M::Leave{}));
  if (s.mode.targets(id)) {
    const DeviceInfo& peer = s.peers[id];
    if (!layout::has_own_monitors(peer)) {
      bring_pointer_home(s, ev);
    } else if (auto boxes = placed_boxes(s, id)) {
      // The pointer is kept in layout coordinates, but Enter carries the peer's own. The shape
      // sent along lets the peer drop the point if its monitors have changed since.
      Point p = layout::layout_to_local(*boxes, s.mode.pos);
      ev.push_back(to(id, M::Enter{p.x, p.y, lock_keys(s), peer.shape}));
      // Held keys in the range CapsLock to Fn, without ContextMenu, are pressed again on the peer.
      // Other held keys are not repeated.
      s.key_remap.sent.for_each([&](std::uint8_t k) {
        if (k >= code::CapsLock && k <= code::Fn && k != code::ContextMenu) ev.push_back(to(id, key_message(k, true)));
      });
      s.buttons_down.for_each([&](std::uint8_t b) {
        if (!s.buttons_passed.contains(b)) ev.push_back(to(id, button_message(b, true)));
      });
    }
  }
  ev.push_back(E::ViewChanged{});
  return ev;
}

// Drops the connection's record but leaves the known record and the layout position, so the
// computer finds its place again when it returns.
Events peer_gone(EngineState& s, const std::string& id) {
  Events ev;
  s.peers.erase(id);
  if (s.mode.targets(id)) bring_pointer_home(s, ev);
  // If the gone computer was driving this one, no release can come from it any more, so everything
  // it held down is let go here. The last position is cleared as in leave_from_peer.
  if (s.controlled_by == id) {
    s.controlled_by.reset();
    s.last_pos.reset();
    s.stale_delta = true;
    ev.push_back(inject(InjectEvent{InjectEvent::ReleaseAll{}}));
  }
  if (s.pointer_holder == id) s.pointer_holder = s.local.id;
  ev.push_back(E::ViewChanged{});
  return ev;
}

// Refuses a connected computer and this computer itself. The entry in forgotten_here lasts until
// set_peer_device sees the computer again.
Events forget_peer(EngineState& s, const std::string& id) {
  Events ev;
  if (s.peers.count(id) || id == s.local.id) return ev;
  s.known.erase(id);
  // The stamp moves only if a position was really removed. Others take only a newer layout, so a
  // change without a new stamp would be ignored.
  if (s.layout.positions.erase(id)) layout::touch_stamp(s.layout, s.wall->system_ms());
  s.forgotten_here.insert(id);
  ev.push_back(E::ToAll{layout_message(s.layout)});
  ev.push_back(E::SaveLayout{});
  ev.push_back(E::ViewChanged{});
  return ev;
}

// Carries position and known record over to a new id. It does nothing while the old id is
// connected, or if the new id already has a position, which would otherwise be overwritten.
Events replace_peer_id(EngineState& s, const std::string& old_id, const std::string& new_id) {
  Events ev;
  if (old_id == new_id || old_id == s.local.id || s.layout.positions.count(new_id) || s.peers.count(old_id))
    return ev;
  bool changed = false;
  if (auto it = s.layout.positions.find(old_id); it != s.layout.positions.end()) {
    // The offset is copied out because erasing makes the iterator invalid.
    RawOffset o = it->second;
    s.layout.positions.erase(it);
    s.layout.positions[new_id] = o;
    changed = true;
  }
  if (auto it = s.known.find(old_id); it != s.known.end()) {
    DeviceInfo d = std::move(it->second);
    s.known.erase(it);
    // The record's own id has to follow its key in the map.
    d.id = new_id;
    s.known[new_id] = std::move(d);
    changed = true;
  }
  if (!changed) return ev;
  ev.push_back(E::SaveLayout{});
  ev.push_back(E::ViewChanged{});
  return ev;
}

namespace {

// The two shows fields match when both are empty or both name the same screen of the same device.
// Comparing has_value first keeps the last line from reading an empty one.
bool same_monitor(const Monitor& a, const Monitor& b) {
  if (a.primary != b.primary || a.scale != b.scale || a.name != b.name || !(a.rect == b.rect)) return false;
  if (a.shows.has_value() != b.shows.has_value()) return false;
  return !a.shows || (a.shows->screen == b.shows->screen && a.shows->device == b.shows->device);
}

constexpr std::int32_t kMaxShiftedOffset = 1'048'576;

}  // namespace

// Replaces this computer's monitors and keeps their place in the layout when they merely moved in
// its own coordinates. An identical list returns at once, so a repeated report neither raises the
// shape nor sends anything.
Events set_local_screens(EngineState& s, std::vector<Monitor> monitors) {
  Events ev;
  const auto& old = s.local.monitors;
  if (old.size() == monitors.size() &&
      std::equal(old.begin(), old.end(), monitors.begin(), same_monitor))
    return ev;
  // old refers to s.local.monitors, so the shift has to be found before the list is replaced.
  auto shift = layout::common_shift(old, monitors);
  s.local.monitors = std::move(monitors);
  // Peers stamp points with the shape they know. Raising it makes shape_fits reject points meant
  // for the earlier monitors, except those sent with shape 0.
  s.local.shape += 1;
  if (s.mode.is_local()) {
    s.last_pos.reset();
    s.stale_delta = true;
  }
  // The home point is in own coordinates and so moves along with the screens.
  if (shift) s.home_point = Point{s.home_point.x + shift->first, s.home_point.y + shift->second};
  s.known[s.local.id] = s.local;
  ev.push_back(E::ToAll{device_message(s.local)});
  auto pos = s.layout.positions.find(s.local.id);
  if (shift && pos != s.layout.positions.end()) {
    log::info(kLogTarget,
              "this computer's screens moved by ({}, {}) in its own coordinates; its place in the layout moves "
              "back by as much",
              shift->first, shift->second);
    auto clampo = [](std::int32_t v) { return std::clamp(v, -kMaxShiftedOffset, kMaxShiftedOffset); };
    // If a monitor goes from own x 0 to 1920 and the offset was 0, the offset becomes -1920, and
    // the monitor lies at layout x 0 as before. The result is held within kMaxShiftedOffset either
    // way.
    pos->second = RawOffset{clampo(layout::sat_sub(pos->second.x, shift->first)),
                            clampo(layout::sat_sub(pos->second.y, shift->second))};
    layout::touch_stamp(s.layout, s.wall->system_ms());
    ev.push_back(E::ToAll{layout_message(s.layout)});
  }
  DeviceInfo self = s.local;
  place_screens(s, self);
  ev.push_back(E::SaveLayout{});
  ev.push_back(E::ViewChanged{});
  return ev;
}

// Gives the pointer in the peer's own coordinates after a shift. It reads the boxes of the record
// in s.peers, so it has to run before that record is replaced.
std::optional<Point> shifted_pointer(const EngineState& s, const std::string& id, std::int32_t dx, std::int32_t dy) {
  if (!s.mode.targets(id)) return std::nullopt;
  auto boxes = placed_boxes(s, id);
  if (!boxes) return std::nullopt;
  Point p = layout::layout_to_local(*boxes, s.mode.pos);
  return Point{p.x + dx, p.y + dy};
}

// Brings the pointer back onto the peer's monitors after they changed, and tells the peer where it
// now is.
void reclamp_pointer(EngineState& s, const std::string& id, Events& ev) {
  if (!s.mode.targets(id)) return;
  auto boxes = placed_boxes(s, id);
  if (!boxes) return;
  Point p = layout::layout_to_local(*boxes, s.mode.pos);
  // Start and target are the same point, so one already on a monitor stays as it is.
  Point q = layout::clamp_move(*boxes->device, p, p);
  s.mode.pos = layout::local_to_layout(*boxes, q);
  ev.push_back(to(id, M::MouseMove{q.x, q.y, 0, boxes->device->shape}));
}

// An unconnected id gets the default context. The two systems are filled in only when shortcuts
// are remapped, and the swap applies only between a Mac and a PC.
keys::KeyContext key_context(const EngineState& s, const std::string& id) {
  auto it = s.peers.find(id);
  if (it == s.peers.end()) return keys::KeyContext{};
  Os own = s.local.os, peer = it->second.os;
  keys::KeyContext ctx;
  ctx.swap = s.settings.swap_meta_control && mac_and_pc(own, peer);
  if (s.settings.remap_shortcuts) {
    ctx.own_os = static_cast<std::uint8_t>(own);
    ctx.peer_os = static_cast<std::uint8_t>(peer);
  }
  ctx.terminal = s.terminal_in_front == id;
  return ctx;
}

// The direction swap and the invert settings both flip the sign, so together they cancel out: dy 2
// with the swap is -2, and an inverted scale of 1.5 makes it 3.
std::pair<float, float> peer_wheel(const EngineState& s, const std::string& id, float dx, float dy) {
  auto it = s.peers.find(id);
  if (s.settings.swap_scroll_direction && it != s.peers.end() && mac_and_pc(s.local.os, it->second.os)) {
    dx = -dx;
    dy = -dy;
  }
  float sx = narrow_to_float(s.settings.scroll_scale_x), sy = narrow_to_float(s.settings.scroll_scale_y);
  if (s.settings.scroll_invert_x) sx = -sx;
  if (s.settings.scroll_invert_y) sy = -sy;
  return {dx * sx, dy * sy};
}

// Messages from peers.

namespace {

bool finite(double x, double y) { return std::isfinite(x) && std::isfinite(y); }
// Shape 0 fits any arrangement; another value must be the current one, since its coordinates refer
// to particular monitors.
bool shape_fits(const EngineState& s, std::uint64_t shape) { return shape == 0 || shape == s.local.shape; }

// A point from the driving computer, kept on this computer's screens so that a
// far-off value never reaches the injector.
InjectEvent move_to(const EngineState& s, double x, double y) {
  Point p = layout::clamp_move(s.local, Point{x, y}, Point{x, y});
  return InjectEvent{InjectEvent::MouseMove{p.x, p.y}};
}

// Takes a changed record from a connected peer and keeps the pointer on the same spot of its
// screens where it can. A record under another id than the sender's is ignored.
Events device_from_peer(EngineState& s, const std::string& from, DeviceInfo d) {
  Events ev;
  if (d.id != from) return ev;
  // Read now, because d is moved into s.peers further down.
  bool no_screens = !layout::has_own_monitors(d);
  bool pointer_here = s.mode.targets(from);
  bool screens_changed = false;
  std::optional<Point> m;
  if (auto it = s.peers.find(from); it != s.peers.end() && it->second.shape != d.shape) {
    screens_changed = true;
    // The old record is needed both for the comparison and for the pointer's own coordinates, so
    // this comes before the assignments.
    if (auto shift = layout::common_shift(it->second.monitors, d.monitors))
      m = shifted_pointer(s, from, shift->first, shift->second);
  }
  s.known[from] = d;
  s.peers[from] = std::move(d);
  if (m) {
    // Converted back with the new boxes. With offset 1000 and a shift of 1920, a pointer at own
    // 100 moves from layout 1100 to own 2020, layout 3020, and so stays on the same spot of the
    // same monitor.
    if (auto boxes = placed_boxes(s, from))
      s.mode = Mode{Mode::Kind::Remote, from, layout::local_to_layout(*boxes, *m)};
  }
  if (no_screens && pointer_here) bring_pointer_home(s, ev);
  else if (screens_changed) reclamp_pointer(s, from, ev);
  // Noted before place_screens, which may add the position.
  const bool was_placed = s.layout.positions.count(from) > 0;
  place_screens(s, s.peers[from]);
  // A computer whose screens came after it connected is placed only now. The
  // others, the computer itself among them, had the layout from before: told
  // nothing, each keeps its own arrangement and the pointer leaves each screen
  // for a place the other does not see it in.
  if (!was_placed && s.layout.positions.count(from)) ev.push_back(E::ToAll{layout_message(s.layout)});
  ev.push_back(E::SaveLayout{});
  ev.push_back(E::ViewChanged{});
  return ev;
}

Events enter_from_peer(EngineState& s, const std::string& from, const M::Enter& e) {
  Events ev;
  // This computer stops driving another before it is driven itself.
  if (s.mode.is_remote()) bring_pointer_home(s, ev);
  // Keys and buttons the previous driver held are let go before the new one starts.
  if (s.controlled_by) ev.push_back(inject(InjectEvent{InjectEvent::ReleaseAll{}}));
  s.controlled_by = from;
  record_transition(s, InputTransition::simple(InputTransition::Kind::DriverEntered, from));
  s.pointer_holder = s.local.id;
  if (e.locks) ev.push_back(inject(InjectEvent{InjectEvent::SyncLocks{*e.locks}}));
  // A point that is not finite or belongs to an earlier shape costs only the pointer move; the
  // takeover itself stands.
  if (finite(e.x, e.y) && shape_fits(s, e.shape))
    ev.push_back(inject(move_to(s, e.x, e.y)));
  ev.push_back(E::ViewChanged{});
  return ev;
}

Events leave_from_peer(EngineState& s, const std::string& from) {
  Events ev;
  // A Leave counts only from the computer in control, so one sent on connecting does no harm to
  // another driver.
  if (s.controlled_by != from) return ev;
  s.controlled_by.reset();
  record_transition(s, InputTransition::simple(InputTransition::Kind::DriverLeft, from));
  s.pointer_holder = from;
  s.last_pos.reset();
  s.stale_delta = true;
  ev.push_back(inject(InjectEvent{InjectEvent::ReleaseAll{}}));
  if (s.settings.share_clipboard) ev.push_back(E::OfferClipboard{from});
  ev.push_back(E::ViewChanged{});
  return ev;
}

// The messages that act on this computer as if its own user did; peer_message takes them only from
// the computer in control.
bool is_driver_input(const M& m) {
  return m.is<M::MouseMove>() || m.is<M::MouseRelMove>() || m.is<M::MouseButton>() || m.is<M::MouseWheel>() ||
         m.is<M::Key>() || m.is<M::ShowApps>() || m.is<M::RaiseWindow>();
}

Events peer_message(EngineState& s, const std::string& from, M message) {
  Events ev;
  if (is_driver_input(message) && s.controlled_by != from) return ev;
  // Hands ev itself back by move, so a caller has to return the result at once and not touch ev
  // again.
  auto injected = [&](InjectEvent e) {
    ev.push_back(inject(std::move(e)));
    return std::move(ev);
  };
  if (auto* d = message.get<M::DeviceInfo>()) return device_from_peer(s, from, std::move(d->value));
  if (auto* l = message.get<M::Layout>()) return merge_positions(s, l->value);
  if (auto* e = message.get<M::Enter>()) return enter_from_peer(s, from, *e);
  if (message.is<M::Leave>()) return leave_from_peer(s, from);
  if (auto* p = message.get<M::PointerAt>()) {
    // News of the pointer counts only while this computer neither drives nor is driven; otherwise
    // it sets the holder itself.
    if (s.mode.is_local() && !s.controlled_by) s.pointer_holder = std::move(p->device);
    return ev;
  }
  if (auto* mm = message.get<M::MouseMove>()) {
    if (finite(mm->x, mm->y) && shape_fits(s, mm->shape))
      return injected(move_to(s, mm->x, mm->y));
    return ev;
  }
  if (auto* rm = message.get<M::MouseRelMove>()) {
    if (finite(rm->dx, rm->dy)) return injected(InjectEvent{InjectEvent::MouseRelMove{rm->dx, rm->dy}});
    return ev;
  }
  if (auto* b = message.get<M::MouseButton>()) {
    if (b->button != MouseButton::Unknown) return injected(InjectEvent{InjectEvent::MouseButton{b->button, b->down}});
    return ev;
  }
  if (auto* w = message.get<M::MouseWheel>()) {
    if (std::isfinite(w->dx) && std::isfinite(w->dy)) return injected(InjectEvent{InjectEvent::MouseWheel{w->dx, w->dy}});
    return ev;
  }
  if (auto* k = message.get<M::Key>()) {
    if (k->code != Key::Unknown) return injected(InjectEvent{InjectEvent::Key{k->code, k->down, std::move(k->text)}});
    return ev;
  }
  if (message.is<M::ShowApps>()) return injected(InjectEvent{InjectEvent::ShowApps{}});
  if (auto* r = message.get<M::RaiseWindow>()) return injected(InjectEvent{InjectEvent::RaiseWindow{r->id}});
  if (auto* t = message.get<M::TerminalInFront>()) {
    std::optional<std::string> keys_to;
    // Typed keys go to the driven computer, or else to picture_peer. A terminal in front matters
    // only there, and any other report from the computer now recorded clears it.
    if (s.mode.is_remote()) keys_to = s.mode.target;
    else if (s.picture_peer) keys_to = s.picture_peer;
    if (t->value && keys_to == from) s.terminal_in_front = from;
    else if (s.terminal_in_front == from) s.terminal_in_front.reset();
    return ev;
  }
  if (auto* c = message.get<M::Clipboard>()) {
    if (!s.settings.share_clipboard) return ev;
    // The value is copied here because the next line may move it on to the driven computer. It is
    // not sent back to where it came from.
    ev.push_back(E::PutClipboard{c->value});
    if (s.mode.is_remote() && s.mode.target != from) ev.push_back(to(s.mode.target, M::Clipboard{std::move(c->value)}));
    return ev;
  }
  return ev;
}

}  // namespace

// No exception leaves this function: a failing message is logged and yields no events, though
// changes already made to s remain.
Events on_peer_message(EngineState& s, const std::string& from, protocol::Message message) {
  try {
    return peer_message(s, from, std::move(message));
  } catch (const std::exception& e) {
    // Building or writing the log line may throw as well, so it has its own guard.
    try {
      log::error(kLogTarget, "a message from {} could not be handled: {}", identity::short_id(from), e.what());
    } catch (...) {
    }
  } catch (...) {
  }
  return {};
}

}  // namespace sk::engine
