// Window requests, applied on the window's thread, and the view snapshot.

#include "app/runtime/screens/driven.h"
#include "app/runtime/screens/mirroring.h"
#include "app/runtime/screens/watching.h"
#include "app/runtime/routing/routing.h"
#include "app/runtime/runtime.h"
#include "app/runtime/features.h"
#include "app/runtime/history/history.h"
#include "app/runtime/updates/updating.h"

#include "app/runtime/clipboard/clipboard.h"
#include "app/runtime/reports/notes.h"

#include "core/base/log.h"
#include "core/config/document_json.h"
#include "core/config/folders/folders.h"
#include "core/report/capture.h"
#include "core/report/crash.h"

namespace sk::runtime {

void refuse_unavailable(Runtime& rt, std::string_view what) {
  bool first = false;
  {
    std::lock_guard lock(rt.refused_kinds_mu);
    first = rt.refused_kinds.emplace(what).second;
  }
  // Once per kind and run: some windows send theirs every frame.
  if (first) log::info(kTarget, "{} is not available in this build", what);
}

namespace {

void discard_crashes(Runtime& rt) {
  if (auto cache = config::cache_dir(*rt.folders)) {
    report::delete_crashes(*cache);
    // The fault handler's count, so that the next fatal signal is written again.
    (void)report::recount_crashes(*cache);
  }
  log::info("skerrivale::runtime::diagnostics", "the waiting crashes were let go unsent");
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.crashes_waiting = 0;
  }
  note_change(rt);
}

// A computer without a session is not asked, and nothing is shown.
void ask_peer_to_update(Runtime& rt, const std::string& id) {
  if (!net::send_to_computer(*rt.net, id, protocol::Message{protocol::Message::CheckForUpdate{}})) return;
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.asked_to_update[id] = rt.clock->system_ms();
  }
  note_change(rt);
}

}  // namespace

void apply_request(Runtime& rt, ipc::Request request) {
  using namespace ipc::req;
  std::visit(
      [&](auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, LivePointer>) {
          // The layout map's live pointer only: the engine's flag of that name is the watched
          // picture's full screen, which lets Escape through, and the picture alone sets it.
          bool was = rt.live_pointer.exchange(r.value);
          if (was != r.value) note_change(rt);
        } else if constexpr (std::is_same_v<T, StartRecording>) {
          start_recording(rt);
          note_change(rt);
        } else if constexpr (std::is_same_v<T, CancelRecording>) {
          cancel_recording(rt);
          note_change(rt);
        } else if constexpr (std::is_same_v<T, ClearRecorded>) {
          // Nothing to do: the window took its chord out of the engine when it was handed out,
          // so a chord there now was recorded since, for a window still to take it.
        } else if constexpr (std::is_same_v<T, SetConfig>) {
          apply_window_settings(rt, std::move(*r.base), std::move(*r.config));
          driven::reask_on_motion_change(rt);
          driven::reask_on_display_change(rt);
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
          go_to_peer(rt, r.value);
        } else if constexpr (std::is_same_v<T, MoveDevice>) {
          move_device(rt, r.id, r.to.x, r.to.y);
        } else if constexpr (std::is_same_v<T, DismissNudge>) {
          dismiss_nudge(rt);
        } else if constexpr (std::is_same_v<T, ConfirmNudge>) {
          confirm_nudge(rt, r.value);
        } else if constexpr (std::is_same_v<T, SendCtrlAltDel>) {
          send_ctrl_alt_del(rt, r.value);
        } else if constexpr (std::is_same_v<T, AutoArrange>) {
          auto_arrange(rt);
        } else if constexpr (std::is_same_v<T, NeverNudge>) {
          save_and_apply_settings(rt, [&](Config& c) { c.no_nudge.insert(r.value); });
          take_nudge_of(rt, r.value);
          refresh_pending_asks(rt);
        } else if constexpr (std::is_same_v<T, DismissActionError>) {
          dismiss_action_error(rt);
        } else if constexpr (std::is_same_v<T, UndoForgetting>) {
          undo_forgetting(rt, r.value);
        } else if constexpr (std::is_same_v<T, Unpair>) {
          unpair(rt, r.id, r.reach == ipc::ForgetScope::Everywhere);
        } else if constexpr (std::is_same_v<T, UseCable>) {
          use_cable(rt, r.value);
        } else if constexpr (std::is_same_v<T, DismissCableFailure>) {
          dismiss_cable_failure(rt);
        } else if constexpr (std::is_same_v<T, ForgetCablePhones>) {
          forget_cable_phones(rt);
        } else if constexpr (std::is_same_v<T, RingPeer>) {
          ring_peer(rt, r.id, r.on);
        } else if constexpr (std::is_same_v<T, ipc::req::Wake>) {
          wake_peer(rt, r.value);
        } else if constexpr (std::is_same_v<T, AskInput>) {
          ask_input(rt, r.value);
        } else if constexpr (std::is_same_v<T, SendCrashes>) {
          if (r.always) enable_crash_reports(rt);
          diagnostics::send_crashes(rt);
        } else if constexpr (std::is_same_v<T, SendReport>) {
          diagnostics::send_report(rt, std::move(r));
        } else if constexpr (std::is_same_v<T, StopReport>) {
          diagnostics::stop_report(rt);
        } else if constexpr (std::is_same_v<T, InstallDisplayDriver>) {
          start_driver_install(rt);
        } else if constexpr (std::is_same_v<T, SetLockScreen>) {
          start_lock_screen_switch(rt, r.value);
        } else if constexpr (std::is_same_v<T, SignIn>) {
          account_sync::sign_in(rt);
        } else if constexpr (std::is_same_v<T, SignOut>) {
          account_sync::sign_out(rt);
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
        } else if constexpr (std::is_same_v<T, RouteInternet>) {
          routing::route_internet_via(rt, std::move(r.value));
        } else if constexpr (std::is_same_v<T, ipc::req::Report>) {
          diagnostics::spawn_report_sender(rt, std::move(r));
        } else if constexpr (std::is_same_v<T, ipc::req::SetDriver>) {
          driven::set_driver(rt, r.value);
        } else if constexpr (std::is_same_v<T, Extend>) {
          driven::request_extend(rt, r.value);
        } else if constexpr (std::is_same_v<T, InviteExtend>) {
          extend::invite_extend(rt, r.value);
        } else if constexpr (std::is_same_v<T, ShowAs>) {
          driven::show_as(rt, r.peer, r.show);
        } else if constexpr (std::is_same_v<T, ipc::req::BlackOut>) {
          privacy::ask_black_out(rt, r.value);
        } else if constexpr (std::is_same_v<T, SetViewBare>) {
          driven::set_view_bare(rt, r.value);
        } else if constexpr (std::is_same_v<T, SetViewMonitor>) {
          driven::set_view_monitor(rt, r.value);
        } else if constexpr (std::is_same_v<T, StopWatching>) {
          watching::stop_watching(rt);
        } else if constexpr (std::is_same_v<T, ipc::req::Watch>) {
          watching::watch(rt, r.peer, r.monitor, false);
        } else if constexpr (std::is_same_v<T, Keyframe>) {
          watching::request_keyframe(rt, r.stream);
        } else if constexpr (std::is_same_v<T, DecoderFailed>) {
          watching::on_decoder_failed(rt, r.stream, std::move(r.why));
        } else if constexpr (std::is_same_v<T, SetViewSize>) {
          watching::resize_watched_screen(rt, r.width, r.height);
        } else if constexpr (std::is_same_v<T, WatchPointer>) {
          watching::watch_pointer(rt, r.fx, r.fy, r.fullscreen);
        } else if constexpr (std::is_same_v<T, WatchButton>) {
          watching::send_watch_button(rt, r.button, r.down);
        } else if constexpr (std::is_same_v<T, WatchWheel>) {
          watching::send_watch_wheel(rt, r.dx, r.dy);
        } else if constexpr (std::is_same_v<T, WatchKey>) {
          watching::send_watch_key(rt, r.code, r.down);
        } else if constexpr (std::is_same_v<T, WatchText>) {
          watching::send_watch_text(rt, r.value);
        } else if constexpr (std::is_same_v<T, StopSharing>) {
          if (mirroring::stream_ended(rt, r.peer, r.monitor) &&
              !net::send_to_computer(*rt.net, r.peer,
                                     protocol::Message{protocol::Message::MirrorStop{r.monitor, "Stopped at the computer.", true}}))
            log::debug(kTarget, "dropping message for disconnected peer {}", r.peer);
        } else if constexpr (std::is_same_v<T, WindowInFront>) {
          window_in_front(rt);
        } else if constexpr (std::is_same_v<T, StopDriving>) {
          watching::stop_driving(rt);
        } else if constexpr (std::is_same_v<T, ipc::req::TestLink>) {
          post_command(rt, command::TestLink{std::move(r.value)});
        } else if constexpr (std::is_same_v<T, DismissUnsaved>) {
          {
            std::lock_guard lock(rt.view_mu);
            rt.status.unsaved.reset();
          }
          note_change(rt);
        } else if constexpr (std::is_same_v<T, RequestPermissions>) {
          if (rt.platform) rt.platform->request_permissions();
        } else if constexpr (std::is_same_v<T, RequestScreenCapture>) {
          if (rt.platform) rt.platform->request_screen_capture();
        } else if constexpr (std::is_same_v<T, DismissNote>) {
          notes::dismiss_note(rt, r.from, r.key);
        } else if constexpr (std::is_same_v<T, ReplyToNote>) {
          notes::reply_to_note(rt, r.from, r.key, r.text);
        } else if constexpr (std::is_same_v<T, DiscardCrashes>) {
          discard_crashes(rt);
        } else if constexpr (std::is_same_v<T, InstallUpdate>) {
          updating::ask_to_update(rt, r.version);
        } else if constexpr (std::is_same_v<T, AskToUpdate>) {
          ask_peer_to_update(rt, r.value);
        } else {
          refuse_unavailable(rt, ipc::request_name(request));
        }
      },
      request);
}

ui::Status snapshot_view(Runtime& rt) {
  ui::Status s = [&] {
    std::lock_guard lock(rt.view_mu);
    return ui::clone_status(rt.status);
  }();
  s.sends_in_flight = transfers::sends_in_flight(rt, s.connected);
  // The updater's state belongs to the updater; it is read under its own lock.
  if (auto u = updating::updater_of(rt)) {
    s.update = updating::update_state_snapshot(*u);
    s.quitting_for_update = u->launched.load();
  }
  return s;
}

}  // namespace sk::runtime
