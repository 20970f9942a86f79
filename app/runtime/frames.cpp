// Pictures of another computer's screen as they arrive. Without a watch of that
// screen the sender is told to stop, at most once per screen every 2 s, however
// fast its frames come.

#include "app/runtime/runtime.h"

#include "core/base/log.h"

namespace sk::runtime {

void on_screen_frame(Runtime& rt, net::event::ScreenFrame frame) {
  // Nothing here watches a screen yet, so no frame is for a current watch.
  const Instant now = rt.clock->now();
  {
    std::lock_guard lock(rt.refused_screens_mu);
    std::erase_if(rt.refused_screens, [&](const auto& e) { return now >= e.second && now - e.second >= std::chrono::seconds(2); });
    if (!rt.refused_screens.emplace(std::make_pair(frame.id, frame.monitor), now).second) return;
  }
  protocol::Message::MirrorStop stop{frame.monitor, "Not watching.", false};
  if (!net::send_to_computer(*rt.net, frame.id, protocol::Message{std::move(stop)}))
    log::debug(kTarget, "dropping message for disconnected peer {}", frame.id);
}

}  // namespace sk::runtime
