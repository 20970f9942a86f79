// Window requests, applied on the window's thread, and the view snapshot.

#include "app/runtime/runtime.h"
#include "app/runtime/history.h"

#include "app/runtime/clipboard.h"

#include "core/base/log.h"
#include "core/config/document_json.h"

namespace sk::runtime {

namespace {

// Takes every top-level setting in which `edited` differs from `base` into `into`.
bool take_changed_settings(Config& into, const Config& base, const Config& edited) {
  bool changed = false;
  for (const auto& f : json_record(static_cast<const Config*>(nullptr)).fields()) {
    std::string a, b;
    json::Writer wa(a), wb(b);
    f.write(wa, base);
    f.write(wb, edited);
    if (a == b) continue;
    f.assign(into, edited);
    changed = true;
  }
  return changed;
}

void set_recording(Runtime& rt, bool on) {
  {
    std::lock_guard lock(rt.engine_mu);
    rt.engine.recording = on;
    rt.engine.recorded.reset();
  }
  rt.recording.store(on);
  note_change(rt);
}

}  // namespace

void apply_request(Runtime& rt, ipc::Request request) {
  using namespace ipc::req;
  using Op = std::function<void(engine::EngineState&, engine::Events&)>;
  std::visit(
      [&](auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, LivePointer>) {
          bool was = rt.live_pointer.exchange(r.value);
          {
            std::lock_guard lock(rt.engine_mu);
            rt.engine.live_pointer = r.value;
          }
          if (was != r.value) note_change(rt);
        } else if constexpr (std::is_same_v<T, StartRecording>) {
          set_recording(rt, true);
        } else if constexpr (std::is_same_v<T, CancelRecording>) {
          set_recording(rt, false);
        } else if constexpr (std::is_same_v<T, ClearRecorded>) {
          std::lock_guard lock(rt.engine_mu);
          rt.engine.recorded.reset();
        } else if constexpr (std::is_same_v<T, SetConfig>) {
          bool changed, sharing_changed;
          {
            std::lock_guard lock(rt.config_mu);
            const bool sharing = rt.config.share_clipboard;
            changed = take_changed_settings(rt.config, *r.base, *r.config);
            sharing_changed = rt.config.share_clipboard != sharing;
          }
          // The engine, this computer's record and the offers follow the clipboard switch.
          if (sharing_changed) shared_clipboard::apply_pause_change(rt);
          if (changed) note_change(rt);
        } else if constexpr (std::is_same_v<T, RequestPairing>) {
          request_pairing(rt, r.value);
        } else if constexpr (std::is_same_v<T, AnswerRequest>) {
          answer_request(rt, r.id, static_cast<net::LetInAnswer>(r.answer));
        } else if constexpr (std::is_same_v<T, CancelPending>) {
          cancel_pending(rt, r.value);
        } else if constexpr (std::is_same_v<T, Unblock>) {
          unblock(rt, r.value);
        } else if constexpr (std::is_same_v<T, ReturnHome>) {
          return_home(rt);
        } else if constexpr (std::is_same_v<T, GoToPeer>) {
          layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) {
            ev = engine::go_to_computer(s, r.value, std::nullopt);
          });
        } else if constexpr (std::is_same_v<T, MoveDevice>) {
          layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) {
            ev = engine::move_computer(s, r.id, r.to.x, r.to.y);
          });
        } else if constexpr (std::is_same_v<T, DismissNudge>) {
          layout_transaction(rt, Op([](engine::EngineState& s, engine::Events& ev) { engine::take_nudge(s, ev); }));
        } else if constexpr (std::is_same_v<T, ConfirmNudge>) {
          layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) {
            ev = engine::confirm_nudge(s, r.value);
          });
        } else if constexpr (std::is_same_v<T, SendCtrlAltDel>) {
          layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) {
            ev = engine::send_ctrl_alt_del(s, r.value);
          });
        } else if constexpr (std::is_same_v<T, SyncAccountNow>) {
          rt.account_sync_pending.store(true);
        } else if constexpr (std::is_same_v<T, PauseClipboard>) {
          shared_clipboard::pause_or_resume(rt, r.value);
        } else if constexpr (std::is_same_v<T, SendClipboard>) {
          shared_clipboard::send_clipboard_to(rt, r.value);
        } else if constexpr (std::is_same_v<T, SendClipboardToAll>) {
          shared_clipboard::send_clipboard_to_all(rt);
        } else if constexpr (std::is_same_v<T, ClearClipboardHistory>) {
          shared_clipboard::clear_clip_history(rt);
        } else if constexpr (std::is_same_v<T, CopyFromHistory>) {
          post_command(rt, command::CopyFromHistory{r.value});
        } else if constexpr (std::is_same_v<T, ClearConnectionHistory>) {
          connection_history::clear_connection_history(rt);
        } else if constexpr (std::is_same_v<T, SendFiles>) {
          post_command(rt, command::SendFiles{std::move(r.to), std::move(r.paths)});
        } else if constexpr (std::is_same_v<T, WindowInFront>) {
          std::lock_guard lock(rt.front_mu);
          rt.window_front_at = rt.clock->now();
        } else {
          log::debug(kTarget, "a window's {} is not carried out yet", ipc::request_name(request));
        }
      },
      request);
}

ui::Status snapshot_view(Runtime& rt) {
  const std::uint64_t sends = transfers::sends_in_flight(rt);
  std::lock_guard lock(rt.view_mu);
  ui::Status s = ui::clone_status(rt.status);
  s.sends_in_flight = sends;
  return s;
}

}  // namespace sk::runtime
