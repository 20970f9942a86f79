// What this computer announces it can do, the nudge candidates, and the
// application that holds the keyboard while the pointer is away.

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"

#include "app/runtime/clipboard/clipboard.h"
#include "core/base/log.h"
#include "core/config/identity.h"
#include "core/net/trust/trust.h"
#include "platform/overlay/overlay.h"

namespace sk::runtime {

namespace {

using Setter = engine::Events (*)(engine::EngineState&, bool);

void set_flag(Runtime& rt, Setter setter, bool on, bool view = true) {
  layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) { ev = setter(s, on); }, view);
}

bool overlay_hides_from_capture(Runtime& rt) { return overlay_of(rt).hides_from_capture(); }

}  // namespace

void publish_shares_internet(Runtime& rt) {
  bool on;
  {
    std::lock_guard lock(rt.config_mu);
    on = rt.config.share_internet;
  }
  rt.tunnels.share_internet->store(on);
  rt.local_device->write([&](DeviceInfo& d) { d.shares_internet = on; });
  set_flag(rt, engine::set_local_shares_internet, on);
}

void publish_clipboard_off(Runtime& rt) {
  bool sharing;
  {
    std::lock_guard lock(rt.config_mu);
    sharing = rt.config.share_clipboard;
  }
  const bool off = !sharing || shared_clipboard::is_paused(rt);
  rt.local_device->write([&](DeviceInfo& d) { d.clipboard_off = off; });
  set_flag(rt, engine::set_local_clipboard_off, off);
}

void publish_screen_sharing(Runtime& rt) {
  bool share, relayed;
  {
    std::lock_guard lock(rt.config_mu);
    share = rt.config.share_screen;
    relayed = rt.config.mirror_relayed;
  }
  bool capture, extend;
  {
    std::lock_guard lock(rt.view_mu);
    capture = std::holds_alternative<ui::capture::Ready>(rt.status.screen_capture);
    extend = std::holds_alternative<ui::capture::Ready>(rt.status.screen_extend);
  }
  bool blackout;
  {
    std::lock_guard lock(rt.config_mu);
    blackout = rt.config.allow_blackout;
  }
  const bool mirroring = share && capture;
  const bool mirrors_relayed = relayed && mirroring;
  const bool extending = rt.abilities.sends_screens && mirroring && extend;
  const bool privacy = mirroring && blackout && overlay_hides_from_capture(rt);
  rt.local_device->write([&](DeviceInfo& d) {
    d.mirroring = mirroring;
    d.mirrors_relayed = mirrors_relayed;
    d.extending = extending;
    d.privacy = privacy;
  });
  set_flag(rt, engine::set_local_mirroring, mirroring, false);
  set_flag(rt, engine::set_local_mirrors_relayed, mirrors_relayed, false);
  set_flag(rt, engine::set_local_extending, extending, false);
  set_flag(rt, engine::set_local_privacy, privacy, false);
  note_change(rt);
  if (share && !relayed) post_command(rt, command::RecheckStreams{});
  else if (!share) post_command(rt, command::StopAllStreams{"Screen sharing was turned off on that computer."});
}

void refresh_pending_asks(Runtime& rt) {
  auto asked = net::copy_outgoing_asks(*rt.net);
  std::set<std::string> ask_set(asked.begin(), asked.end());
  std::vector<engine::PendingAsk> list;
  {
    std::lock_guard view(rt.view_mu);
    std::lock_guard config(rt.config_mu);
    const Config& c = rt.config;
    if (c.nudge) {
      for (const auto& [id, entry] : rt.status.discovered) {
        if (id == c.device_id || c.paired.count(id) || c.no_nudge.count(id) || c.blocked.count(id) ||
            ask_set.count(id))
          continue;
        const std::string& name = entry.first.name;
        list.push_back({id, name.empty() ? std::string(identity::short_id(id)) : name});
      }
    }
  }
  {
    std::lock_guard lock(rt.engine_mu);
    if (rt.engine.pending_asks == list) return;
  }
  layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) {
    ev = engine::set_pending_asks(s, std::move(list));
  });
}

void note_keyboard_holder(Runtime& rt) {
  std::optional<std::string> driven;
  {
    std::lock_guard lock(rt.engine_mu);
    if (rt.engine.mode.is_remote()) driven = rt.engine.mode.target;
  }
  std::optional<std::string> holder;
  if (driven && rt.platform) holder = rt.platform->front_window_app();
  bool changed;
  {
    std::lock_guard lock(rt.view_mu);
    changed = rt.status.secure_input_here != holder;
    rt.status.secure_input_here = holder;
  }
  std::optional<protocol::Message> tell;
  {
    std::lock_guard lock(rt.features.keyboard_mu);
    auto& note = rt.features.keyboard_note;
    if (!driven) {
      note.reset();
    } else if (!note || note->first != *driven || !note->second) {
      if (holder) {
        note = std::make_pair(*driven, holder);
        tell = protocol::Message(protocol::Message::SecureInput{holder});
      }
    } else if (holder != note->second) {
      note = std::make_pair(*driven, holder);
      tell = protocol::Message(protocol::Message::SecureInput{holder});
    }
  }
  if (tell) (void)net::send_to_computer(*rt.net, *driven, std::move(*tell));
  if (changed) {
    if (holder) log::info(kTarget, "{} is holding the keyboard; keys will not reach the other computer", *holder);
    note_change(rt);
  }
}

void dismiss_action_error(Runtime& rt) {
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.action_error.reset();
  }
  note_change(rt);
}

}  // namespace sk::runtime

namespace sk::runtime {

void note_lock_screen_typist(Runtime& rt) {
  std::optional<std::string> driver;
  {
    std::lock_guard lock(rt.engine_mu);
    driver = rt.engine.controlled_by;
  }
  // The name is looked up after the state lock is let go: the lookup takes it too.
  if (!driver) return;
  std::string name = peer_display_name(rt, *driver);
  std::lock_guard lock(rt.features.typists_mu);
  auto& list = rt.features.typists;
  if (rt.features.typists_on && std::find(list.begin(), list.end(), name) == list.end()) list.push_back(std::move(name));
}

}  // namespace sk::runtime
