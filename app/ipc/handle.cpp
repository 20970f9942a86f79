#include "app/ipc/handle.h"

#include "app/runtime/build_view.h"
#include "app/runtime/runtime.h"
#include "core/base/log.h"

namespace sk::core {

ui::View initial_view() {
  ui::View v;
  v.status = ui::new_status();
  v.account.state = ui::AccountState::SignedOut;
  v.engine.mode = ui::mode::Local{};
  return v;
}

CoreHandlePtr new_local_core_handle(runtime::RuntimePtr rt) {
  auto h = std::make_shared<CoreHandle>();
  h->rt = std::move(rt);
  h->view = std::make_shared<const ui::View>(initial_view());
  h->has_view = true;
  refresh_view(*h);
  return h;
}

CoreHandlePtr new_pipe_core_handle(kit::Sender<ipc::Request> requests) {
  auto h = std::make_shared<CoreHandle>();
  h->requests = std::move(requests);
  h->view = std::make_shared<const ui::View>(initial_view());
  return h;
}

void send_request(CoreHandle& h, ipc::Request request) {
  if (h.rt) {
    runtime::apply_request(*h.rt, std::move(request));
    return;
  }
  if (!h.requests || !h.requests->send(std::move(request)))
    log::warn(kTarget, "the core is not listening any more");
}

void refresh_view(CoreHandle& h) {
  if (!h.rt) return;
  std::uint64_t now = h.rt->change_counter.load();
  bool moved = h.seen_change.exchange(now) != now;
  bool wanted = h.refresh_wanted.exchange(false);
  if (!moved && !wanted) return;
  if (auto chord = runtime::take_recorded_chord(*h.rt)) {
    std::lock_guard lock(h.recorded_mu);
    h.recorded = std::move(chord);
  }
  ui::View v = build_view(*h.rt);
  {
    std::lock_guard lock(h.recorded_mu);
    v.engine.recorded = h.recorded;
  }
  publish_view(h, std::make_shared<const ui::View>(std::move(v)));
}

std::shared_ptr<const ui::View> latest_view(CoreHandle& h) {
  std::lock_guard lock(h.view_mu);
  return h.view;
}

void publish_view(CoreHandle& h, std::shared_ptr<const ui::View> view) {
  std::shared_ptr<const ui::View> old;
  std::lock_guard lock(h.view_mu);
  old = std::exchange(h.view, std::move(view));
}

LinkEnd read_link_end(CoreHandle& h) {
  std::lock_guard lock(h.link_mu);
  return h.link_end;
}

void end_link(CoreHandle& h, LinkEnd end) {
  if (!h.rt) {
    {
      std::lock_guard lock(h.link_mu);
      h.link_end = std::move(end);
    }
    if (h.decoder_feed) {
      std::lock_guard lock(h.decoder_feed->watch_mu);
      if (h.decoder_feed->watch) h.decoder_feed->watch(*h.decoder_feed, std::nullopt);
    }
    auto current = latest_view(h);
    if (current->status.watching) {
      auto copy = std::make_shared<ui::View>(ui::clone_view(*current));
      copy->status.watching.reset();
      publish_view(h, std::move(copy));
    }
  }
  wake_window(*h.waker);
}

void wake_window(CoreHandle::WakeSlot& slot) {
  std::lock_guard lock(slot.mu);
  if (slot.callback) slot.callback();
}

void set_waker(CoreHandle& h, std::function<void()> callback) {
  {
    std::lock_guard lock(h.waker->mu);
    h.waker->callback = std::move(callback);
  }
  if (h.rt) runtime::set_window_waker(*h.rt, [slot = h.waker] { wake_window(*slot); });
}

void send_watch_request(CoreHandle& h, bool bare) {
  {
    std::lock_guard lock(h.sent_mu);
    if (h.bare_sent == bare) return;
    h.bare_sent = bare;
  }
  send_request(h, ipc::req::SetViewBare{bare});
}

void send_watch_request_queued(CoreHandle& h, std::optional<ipc::ViewRect> rect) {
  {
    std::lock_guard lock(h.sent_mu);
    if (h.monitor_sent && *h.monitor_sent == rect) return;
    h.monitor_sent = rect;
  }
  send_request(h, ipc::req::SetViewMonitor{rect});
}

void send_live_pointer(CoreHandle& h, bool on) {
  if (h.live_pointer_sent.exchange(on) != on) send_request(h, ipc::req::LivePointer{on});
}

void cancel_recording(CoreHandle& h) {
  send_request(h, ipc::req::CancelRecording{});
  {
    std::lock_guard lock(h.recorded_mu);
    h.recorded.reset();
  }
  h.refresh_wanted = true;
}

void send_menu_request(CoreHandle& h, const std::string& id) { send_request(h, ipc::req::InviteExtend{id}); }

void set_window_decoder(CoreHandle& h,
                        std::function<void(DecoderFeed&, const std::optional<ui::Watching>&)> watch) {
  if (!h.decoder_feed) return;
  std::lock_guard lock(h.decoder_feed->watch_mu);
  // Taken away: the last decoder is told to stop first.
  if (!watch && h.decoder_feed->watch) h.decoder_feed->watch(*h.decoder_feed, std::nullopt);
  h.decoder_feed->watch = std::move(watch);
  // The views the client took before are followed at once.
  auto current = latest_view(h);
  if (h.decoder_feed->watch && h.has_view && current)
    h.decoder_feed->watch(*h.decoder_feed, current->status.watching);
}

}  // namespace sk::core
