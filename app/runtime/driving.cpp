// Layout transactions, the driving step that carries out their engine events, and
// the callbacks through which local input and system events arrive.

#include "app/runtime/runtime.h"
#include "app/runtime/features.h"

#include <cmath>

#include "app/runtime/clipboard/clipboard.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/kit/stages.h"
#include "platform/overlay/overlay.h"

namespace sk::runtime {

namespace {
constexpr const char* kDriving = "skerrivale::runtime::driving";
using E = engine::EngineEvent;
}  // namespace

namespace {
// The parts of the state a snapshot holds, read in place.
struct LayoutView {
  const std::string* driven = nullptr;
  const std::optional<std::string>* driving = nullptr;
  double dimming = 0;
};

LayoutView layout_view(const engine::EngineState& s) {
  LayoutView v;
  if (s.mode.is_remote()) v.driven = &s.mode.target;
  v.driving = &s.controlled_by;
  if (!s.controlled_by) {
    const std::string& on = s.mode.is_remote() ? s.mode.target : s.local.id;
    if (on != s.local.id) v.dimming = s.settings.dim_inactive;
  }
  return v;
}

// Whether the state still gives this snapshot; nothing is copied.
bool same_layout(const LayoutSnapshot& snap, const engine::EngineState& s) {
  const LayoutView v = layout_view(s);
  const bool same_driven = v.driven ? snap.driven == *v.driven : !snap.driven;
  const bool same_dimming =
      snap.dimming == v.dimming || (std::isnan(snap.dimming) && std::isnan(v.dimming));
  return same_driven && snap.driving == *v.driving && same_dimming;
}

// A step under the engine's lock. The layout after it is copied only when the step
// changed it: most steps are pointer motion, whose message should not wait for that.
template <typename Step>
void locked_step(Runtime& rt, LayoutSnapshot& before, std::optional<LayoutSnapshot>& after,
                 std::uint64_t& n, Step&& step) {
  std::lock_guard lock(rt.engine_mu);
  before = snapshot_layout(rt.engine);
  step(rt.engine);
  if (!same_layout(before, rt.engine)) after = snapshot_layout(rt.engine);
  n = rt.layout_counter.fetch_add(1) + 1;
}
}  // namespace

LayoutSnapshot snapshot_layout(const engine::EngineState& s) {
  const LayoutView v = layout_view(s);
  LayoutSnapshot snap;
  if (v.driven) snap.driven = *v.driven;
  snap.driving = *v.driving;
  snap.dimming = v.dimming;
  return snap;
}

void layout_transaction(Runtime& rt, const std::function<void(engine::EngineState&, engine::Events&)>& op,
                        bool view) {
  LayoutSnapshot before;
  std::optional<LayoutSnapshot> after;
  engine::Events events;
  std::uint64_t n;
  locked_step(rt, before, after, n, [&](engine::EngineState& s) { op(s, events); });
  driving::driving_step(rt, n, std::move(events));
  run_pointer_commands(rt, before, after ? *after : before);
  if (view) note_change(rt);
}

void layout_change_on_peer_event(Runtime& rt, const std::string& from, protocol::Message m) {
  layout_transaction(
      rt, [&](engine::EngineState& s, engine::Events& ev) { ev = engine::on_peer_message(s, from, std::move(m)); },
      false);
}

void layout_change_on_network_event(Runtime& rt, const std::string& from, protocol::Message m) {
  layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) {
    ev = engine::on_peer_message(s, from, std::move(m));
  });
}

void layout_change_on_command(Runtime& rt) {
  layout_transaction(rt, [](engine::EngineState& s, engine::Events& ev) { ev = engine::let_go_of_everything(s); });
}

void return_home(Runtime& rt) {
  layout_transaction(rt, [](engine::EngineState& s, engine::Events& ev) { engine::bring_pointer_home(s, ev); });
}

namespace {
std::atomic<bool> elevated_warned{false};
}  // namespace

std::string clean_command_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      if (c < 0x20 || c == 0x7f) continue;
      if (std::string_view("!\"%&()<>^|").find(static_cast<char>(c)) != std::string_view::npos) continue;
      out.push_back(static_cast<char>(c));
      continue;
    }
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      i += 2;
      continue;
    }
    out.push_back(static_cast<char>(c));
    ++i;
  }
  return out;
}

void run_pointer_commands(Runtime& rt, const LayoutSnapshot& before, const LayoutSnapshot& after) {
  if (before == after && !std::isnan(after.dimming)) return;
  // Not a number is never the same level, so it is always told.
  if (!(before.dimming == after.dimming)) overlay_of(rt).set_dim_level(after.dimming);
  Platform* p = rt.platform.get();
  // Being driven: the display wakes for the computer that arrived.
  if (!before.driving && after.driving && p) {
    p->wake_display();
    bool keep;
    {
      std::lock_guard lock(rt.config_mu);
      keep = rt.config.keep_awake;
    }
    if (keep) p->keep_system_awake(true);
  } else if (before.driving && !after.driving && p) {
    p->keep_system_awake(false);
  }
  // Whichever computer the pointer is on now hears whether an application here holds the
  // keyboard, also when it came straight from another one and never left this computer.
  if (before.driven != after.driven) note_keyboard_holder(rt);
  // A new driver learns whether a terminal is in front here.
  if (before.driving != after.driving) key_rules_for_front_app(rt, p ? p->front_app_id() : std::nullopt);

  struct PointerEvent {
    const char* event;
    const char* role;
    std::string id;
  };
  std::vector<PointerEvent> list;
  if (!before.driven && after.driven) list.push_back({"exit", "driving", *after.driven});
  if (before.driven && !after.driven) list.push_back({"enter", "driving", *before.driven});
  if (before.driving && before.driving != after.driving) list.push_back({"exit", "driven", *before.driving});
  if (after.driving && before.driving != after.driving) list.push_back({"enter", "driven", *after.driving});
  if (list.empty()) return;

  std::string enter, exit;
  {
    std::lock_guard lock(rt.config_mu);
    enter = rt.config.enter_command;
    exit = rt.config.exit_command;
  }
  // The warning is about the commands as set, so either one set is enough, whichever event
  // this is: the person learns once why neither will ever run.
  if (rt.facts.elevated.value_or(false)) {
    if ((!text::trim_white_space(enter).empty() || !text::trim_white_space(exit).empty()) &&
        !elevated_warned.exchange(true))
      log::warn(kTarget, "running as administrator, so the commands for the pointer coming and going are not run");
    return;
  }
  for (const auto& e : list) {
    // Only the white space at the ends goes, which the shell skips as well; what lies between
    // runs as typed, neither quoted nor escaped.
    std::string line(text::trim_white_space(std::string_view(e.event) == "enter" ? enter : exit));
    if (line.empty()) continue;
    // The command is told the id itself of a computer the engine has no name for.
    std::string name = known_peer_name(rt, e.id).value_or(e.id);
    start_user_command({std::move(line), e.event, e.role, std::move(name), e.id});
  }
}

namespace driving {

namespace {

// Enter or Leave for one computer, let through only when no later transaction spoke to it.
void cross(Runtime& rt, std::uint64_t n, const std::string& to, protocol::Message m) {
  const bool enter = m.is<protocol::Message::Enter>();
  std::unique_lock engine_lock(rt.engine_mu);
  std::unique_lock crossing(rt.crossing_mu);
  {
    std::lock_guard notes(rt.pointer_mu);
    auto& last = rt.pointer_notes[to];
    if (n < last) {
      log::debug(kDriving, "not telling {} the pointer {}: a later step has", to, enter ? "arrived" : "left");
      return;
    }
    last = n;
  }
  // A real crossing ends driving a watched computer through its picture.
  auto& drive = rt.features.picture_drive.peer;
  if (drive && (enter || *drive == to)) {
    std::string was = std::move(*drive);
    rt.features.picture_drive = {};
    watching::picture_lets_go(rt);
    if (was != to) (void)net::send_to_computer(*rt.net, was, protocol::Message(protocol::Message::Leave{}));
  } else if (enter) {
    // The pointer has gone somewhere: its edges work again when it comes back.
    rt.engine.watch_placing = false;
  }
  engine_lock.unlock();
  const bool queued = net::send_to_computer(*rt.net, to, std::move(m));
  crossing.unlock();
  if (!enter) {
    std::lock_guard lock(rt.view_mu);
    rt.status.desk_peers.erase(to);
  }
  if (!queued) log::debug(kTarget, "dropping message for disconnected peer {}", to);
}

void send_one(Runtime& rt, const std::string& id, protocol::Message m) {
  std::optional<std::string> text;
  if (auto* c = m.get<protocol::Message::Clipboard>()) {
    note_last_sent(rt, id, 0, c->value);
    text = c->value;
  }
  const bool queued = net::send_to_computer(*rt.net, id, std::move(m));
  if (!queued) log::debug(kTarget, "dropping message for disconnected peer {}", id);
  // A text passed on to the computer driven from here shows in the clip history too.
  if (text) shared_clipboard::record_local_copy(rt, id, *text, queued);
}

// The cursor rule: a change is applied only when no later transaction moved the cursor.
template <typename F>
bool cursor_change(Runtime& rt, std::uint64_t n, F&& apply) {
  std::lock_guard lock(rt.pointer_mu);
  if (n < rt.cursor_mark) return false;
  rt.cursor_mark = n;
  apply();
  return true;
}

void inject(Runtime& rt, const InjectEvent& e) {
  const bool motion = std::holds_alternative<InjectEvent::MouseMove>(e.event) ||
                      std::holds_alternative<InjectEvent::MouseRelMove>(e.event);
  if (!motion && rt.platform && rt.platform->service_link_state() != 255) note_lock_screen_typist(rt);
  if (rt.login_window_in_front.load()) {
    static std::mutex wake_mu;
    static std::optional<Instant> woke;
    bool wake = false;
    {
      std::lock_guard lock(wake_mu);
      Instant now = rt.clock->now();
      if (!woke || now - *woke >= std::chrono::seconds(1)) {
        woke = now;
        wake = true;
      }
    }
    if (wake) {
      log::info(kTarget, "the screen saver is in front; waking the display again for the computer driving this one");
      if (rt.platform) rt.platform->wake_display();
    }
  }
  if (rt.platform) rt.platform->inject(e);
  if (motion && rt.live_pointer.load()) mark_view_changed(rt);
}

}  // namespace

void driving_step(Runtime& rt, std::uint64_t n, engine::Events events) {
  for (auto& ev : events) {
    std::visit(
        [&](auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, E::ToComputer>) {
            if (e.message.template is<protocol::Message::Enter>() || e.message.template is<protocol::Message::Leave>())
              cross(rt, n, e.id, std::move(e.message));
            else
              send_one(rt, e.id, std::move(e.message));
          } else if constexpr (std::is_same_v<T, E::ToAll>) {
            net::send_to_all(*rt.net, e.message);
          } else if constexpr (std::is_same_v<T, E::PointerAway>) {
            if (!cursor_change(rt, n, [&] { if (rt.platform) rt.platform->set_pointer_away(e.away); }))
              log::debug(kTarget, "not grabbing ({}): a later step has had its say about the cursor", e.away);
            note_keyboard_holder(rt);
          } else if constexpr (std::is_same_v<T, E::WarpCursor>) {
            cursor_change(rt, n, [&] { if (rt.platform) rt.platform->warp_cursor(e.x, e.y); });
          } else if constexpr (std::is_same_v<T, E::Inject>) {
            inject(rt, e.event);
          } else if constexpr (std::is_same_v<T, E::PutClipboard>) {
            // Numbered now, in the order the messages came, not when the command runs.
            post_command(rt, command::PutText{std::move(e.content), shared_clipboard::next_arrival(rt)});
          } else if constexpr (std::is_same_v<T, E::OfferClipboard>) {
            post_command(rt, command::OfferClipboard{std::move(e.id)});
          } else if constexpr (std::is_same_v<T, E::SaveLayout>) {
            post_command(rt, command::SaveLayout{});
          } else if constexpr (std::is_same_v<T, E::ViewChanged>) {
            note_change(rt);
          } else if constexpr (std::is_same_v<T, E::AskToPair>) {
            log::info(kTarget, "asking {} to pair: Pair was clicked on the offer at its edge", peer_display_name(rt, e.id));
            request_pairing(rt, e.id);
          } else if constexpr (std::is_same_v<T, E::SetSharing>) {
            post_command(rt, command::SetEnabled{e.on});
          } else if constexpr (std::is_same_v<T, E::BeScreenFor>) {
            post_command(rt, command::SetDriver{std::move(e.id)});
          } else if constexpr (std::is_same_v<T, E::BeScreenForNext>) {
            post_command(rt, command::NextDriver{});
          } else if constexpr (std::is_same_v<T, E::WakeComputer>) {
            post_command(rt, command::Wake{std::move(e.id)});
          } else if constexpr (std::is_same_v<T, E::EndBlackout>) {
            (void)privacy::curtain_lease(rt, std::nullopt);
            if (rt.platform) rt.platform->set_pointer_frozen(false);
            post_command(rt, command::EscapeChord{});
          }
        },
        ev.value);
  }
}

}  // namespace driving

namespace watching {

void stop_driving(Runtime& rt) {
  {
    std::lock_guard crossing(rt.crossing_mu);
    if (!rt.features.picture_drive.peer) return;
  }
  std::optional<std::string> was;
  bool remote_target = false;
  bool held = false;
  {
    std::lock_guard engine_lock(rt.engine_mu);
    std::lock_guard crossing(rt.crossing_mu);
    auto drive = std::exchange(rt.features.picture_drive, {});
    was = std::move(drive.peer);
    held = !drive.held.empty();
    if (!was) return;
    picture_lets_go(rt);
    remote_target = rt.engine.mode.targets(*was);
  }
  // The pointer really is over there through the layout: it has not left.
  if (!remote_target && !net::send_to_computer(*rt.net, *was, protocol::Message(protocol::Message::Leave{})))
    log::debug(kTarget, "dropping message for disconnected peer {}", *was);
  if (held) mark_view_changed(rt);  // the drag shown in the window is over
}

}  // namespace watching

InputAnswer on_local_input(Runtime& rt, const CapturedInput& input) {
  // Any local input ends a ring, before the engine sees it.
  if (rt.ringing.load()) stop_ringing(rt);
  const bool motion = std::holds_alternative<CapturedInput::Motion>(input.event);
  // Whoever follows this pointer (a computer mirroring these screens) hears of it at once.
  if (motion) rt.local_motion.notify_waiters();
  LayoutSnapshot before;
  std::optional<LayoutSnapshot> after;
  engine::EngineStep step;
  std::uint64_t n;
  locked_step(rt, before, after, n, [&](engine::EngineState& s) { step = engine::on_input(s, input); });
  kit::stages::mark(kit::stages::Stage::EngineDecided);
  driving::driving_step(rt, n, std::move(step.events));
  run_pointer_commands(rt, before, after ? *after : before);
  if (motion && rt.live_pointer.load()) mark_view_changed(rt);
  return step.answer;
}

void on_system_event(const std::weak_ptr<Runtime>& weak, std::uint8_t kind) {
  auto rt = weak.lock();
  if (!rt) return;
  if (kind == kSystemSessionEnding) {
    log::info(kTarget, "the session is ending");
    shutdown(*rt);
    return;
  }
  post_command(*rt, command::SystemEvent{kind});
}

}  // namespace sk::runtime
