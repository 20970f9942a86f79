// Pictures of another computer's screen as they arrive: to the watch's decoder, to
// the pipe windows that decode them, or nowhere. Without a watch of that screen the
// sender is told to stop, at most once per screen every 2 s, however fast its
// frames come. The frame's share of the receive budget goes back when it returns.

#include "app/runtime/runtime.h"

#include "app/runtime/screens/screen_state.h"
#include "core/base/log.h"

namespace sk::runtime {

namespace {

void send_or_drop(Runtime& rt, const std::string& to, protocol::Message m) {
  if (!net::send_to_computer(*rt.net, to, std::move(m))) log::debug(kTarget, "dropping message for disconnected peer {}", to);
}

void refuse(Runtime& rt, const net::event::ScreenFrame& frame) {
  const Instant now = rt.clock->now();
  {
    std::lock_guard lock(rt.refused_screens_mu);
    std::erase_if(rt.refused_screens, [&](const auto& e) { return now >= e.second && now - e.second >= std::chrono::seconds(2); });
    if (!rt.refused_screens.emplace(std::make_pair(frame.id, frame.monitor), now).second) return;
  }
  send_or_drop(rt, frame.id, protocol::Message{protocol::Message::MirrorStop{frame.monitor, "Not watching.", false}});
}

}  // namespace

void on_screen_frame(Runtime& rt, net::event::ScreenFrame frame) {
  auto& sc = rt.screens;
  std::unique_lock lock(sc.watching_mu);
  auto& w = sc.watching;
  if (!w || w->shown.peer != frame.id || w->shown.monitor != frame.monitor) {
    lock.unlock();
    refuse(rt, frame);
    return;
  }
  switch (w->delivery) {
    case WatchSession::Delivery::Decoder: {
      if (w->arrivals.size() >= kArrivalsKept) w->arrivals.pop_front();
      w->arrivals.emplace_back(frame.stamp, rt.clock->now());
      video::StreamPiece piece{std::make_shared<const protocol::Bytes>(std::move(frame.payload)), frame.stamp,
                               video::PieceHeader{frame.monitor, frame.third}, frame.flag != 0};
      video::accept_piece(w->queue, std::move(piece));
      bool ask = false;
      if (w->queue.want_keyframe) {
        w->queue.want_keyframe = false;
        w->queue.keyframe_asked = true;
        ask = true;
      }
      const std::uint32_t monitor = w->shown.monitor;
      lock.unlock();
      if (ask) send_or_drop(rt, frame.id, protocol::Message{protocol::Message::MirrorKeyframe{monitor}});
      watching::wake_decoder(rt, false);
      return;
    }
    case WatchSession::Delivery::Windows: {
      auto picture = std::make_shared<VideoFrame>();
      picture->stream = w->stream;
      lock.unlock();
      picture->picture = std::move(frame.payload);
      picture->frame = frame.stamp;
      picture->value = frame.third;
      picture->flag = frame.flag;
      offer_video_frame(rt, std::move(picture));
      return;
    }
    case WatchSession::Delivery::None:
      return;
  }
}

}  // namespace sk::runtime
