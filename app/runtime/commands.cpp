// The command handler: work that other threads hand to the loop.

#include <algorithm>

#include "app/runtime/routing/routing.h"
#include "app/runtime/runtime.h"
#include "app/runtime/screens/driven.h"
#include "app/runtime/screens/mirroring.h"
#include "app/runtime/features.h"

#include "app/runtime/clipboard/clipboard.h"
#include "app/runtime/screens/screens.h"
#include "core/base/log.h"
#include "core/config/store.h"
#include "platform/overlay/overlay.h"
#include "core/kit/task.h"
#include "core/net/trust/trust.h"

namespace sk::runtime {

std::string_view command_name(const RuntimeCommand& c) {
  static constexpr std::string_view names[] = {
      "SaveLayout",    "CopyFromHistory", "OfferClipboard", "PutText",         "SignIn",     "SignOut",
      "TakeOffAccount", "StopAllStreams", "RecheckStreams", "RestartStream",   "DisplaysChanged",
      "SystemEvent",   "FrontApp",        "StartRouting",   "StartProxyService", "SetDriver", "NextDriver",
      "TestLink",      "SendFiles",       "SetEnabled",     "Wake",            "EscapeChord"};
  return names[c.index()];
}

namespace {

bool layouts_differ(const Layout& a, const Layout& b) {
  if (a.updated_at != b.updated_at || a.positions.size() != b.positions.size()) return true;
  return !std::equal(a.positions.begin(), a.positions.end(), b.positions.begin());
}

void save_layout(Runtime& rt) {
  StampedConfig copy;
  bool differed;
  {
    std::lock_guard engine(rt.engine_mu);
    std::lock_guard config(rt.config_mu);
    differed = layouts_differ(rt.engine.layout, rt.config.layout);
    rt.config.layout = rt.engine.layout;
    rt.config.known_devices = rt.engine.known;
    copy = config::clone_config(rt.config);
  }
  (void)save_stamped_settings(rt, copy);
  if (differed) rt.account_sync_pending.store(true);
}

// The screens this computer shows for another: the choice is handed to the screens module
// once it exists; until then the status records it.
void next_driver(Runtime& rt) {
  std::map<std::string, DeviceInfo> peers;
  {
    std::lock_guard lock(rt.engine_mu);
    peers = rt.engine.peers;
  }
  std::set<std::string> direct;
  std::optional<std::string> current;
  {
    std::lock_guard lock(rt.view_mu);
    for (const auto& [id, link] : rt.status.connected)
      if (link.direct.value_or(false)) direct.insert(id);
    current = rt.status.driver;
  }
  auto candidates = extending_peers_in(peers, direct);  // (name, id)
  std::sort(candidates.begin(), candidates.end());
  std::optional<std::string> choice;
  auto at = std::find_if(candidates.begin(), candidates.end(), [&](const auto& c) { return current && c.second == *current; });
  if (at == candidates.end()) {
    if (!candidates.empty()) choice = candidates.front().second;
  } else if (at + 1 != candidates.end()) {
    choice = (at + 1)->second;
  }
  driven::set_driver(rt, choice);
}

// A test of the computer's link; asked again while its task still runs, it is ignored.
// An entry its task left unfinished blocks nothing once the task has ended.
void test_link(Runtime& rt, const std::string& id) {
  {
    std::lock_guard lock(rt.link_tests_mu);
    if (!rt.link_tests_running.insert(id).second) return;
  }
  {
    std::lock_guard lock(rt.view_mu);
    ui::LinkTest fresh;
    fresh.started_ms = rt.clock->system_ms();
    rt.status.link_tests[id] = fresh;
  }
  note_change(rt);
  // The test's task may end after the runtime has gone: it finds it by a weak reference.
  auto finished = [weak = std::weak_ptr<Runtime>(rt.shared_from_this()), id] {
    auto rt = weak.lock();
    if (!rt) return;
    std::lock_guard lock(rt->link_tests_mu);
    rt->link_tests_running.erase(id);
  };
  if (rt.link_tester) rt.link_tester(id, finished);
  else finished();
}

void system_event(Runtime& rt, std::uint8_t kind) {
  Platform* p = rt.platform.get();
  switch (kind) {
    case kSystemSuspending:
      log::info(kTarget, "going to sleep");
      return_home(rt);
      if (p) p->keep_system_awake(false);
      break;
    case kSystemResumed: {
      log::info(kTarget, "awake again");
      auto paired = rt.shared_paired->copy();
      for (const auto& [id, _] : paired) net::remove_and_notify(*rt.net, id);
      refresh_local_screens(rt);
      bool driven;
      {
        std::lock_guard lock(rt.engine_mu);
        driven = rt.engine.controlled_by.has_value();
      }
      if (!driven) break;
      bool keep;
      {
        std::lock_guard lock(rt.config_mu);
        keep = rt.config.keep_awake;
      }
      if (keep && p) p->keep_system_awake(true);
      break;
    }
    case kSystemDesktopSwitched:
      log::info(kTarget, "input went to another desktop; the pointer comes home");
      layout_change_on_command(rt);
      break;
    case kSystemSessionEnding:
      shutdown(rt);
      break;
  }
}

}  // namespace

void refresh_local_screens(Runtime& rt) {
  if (!rt.platform) return;
  // The overlay's windows follow the monitors as they are read again.
  overlay_of(rt).monitors_changed();
  auto monitors = rt.platform->monitors();
  // The platform could not list them: keep what the engine has, but the made screens may
  // still have moved among the monitors known.
  if (monitors.empty()) {
    extend::renumber_screens(rt);
    return;
  }
  driven::layout_stand_ins(rt, monitors);
  bool same;
  {
    std::lock_guard lock(rt.engine_mu);
    same = rt.engine.local.monitors == monitors;
  }
  if (!same) {
    layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) {
      ev = engine::set_local_screens(s, monitors);
    });
  }
  driven::publish_displays(rt, std::move(monitors));
  extend::renumber_screens(rt);
}

void on_command(Runtime& rt, RuntimeCommand c) {
  std::visit(
      [&](auto& cmd) {
        using T = std::decay_t<decltype(cmd)>;
        if constexpr (std::is_same_v<T, command::SaveLayout>) {
          save_layout(rt);
        } else if constexpr (std::is_same_v<T, command::DisplaysChanged>) {
          refresh_local_screens(rt);
        } else if constexpr (std::is_same_v<T, command::SystemEvent>) {
          system_event(rt, cmd.kind);
        } else if constexpr (std::is_same_v<T, command::FrontApp>) {
          key_rules_for_front_app(rt, std::move(cmd.app));
        } else if constexpr (std::is_same_v<T, command::SetDriver>) {
          driven::set_driver(rt, cmd.id);
        } else if constexpr (std::is_same_v<T, command::NextDriver>) {
          next_driver(rt);
        } else if constexpr (std::is_same_v<T, command::TestLink>) {
          test_link(rt, cmd.id);
        } else if constexpr (std::is_same_v<T, command::PutText>) {
          if (rt.clip->backend)
            spawn_runtime_task(rt, [t = std::move(cmd.text), n = cmd.arrival](Runtime& r) mutable {
              shared_clipboard::put_text_task(r, std::move(t), n);
            });
        } else if constexpr (std::is_same_v<T, command::OfferClipboard>) {
          shared_clipboard::spawn_clipboard_send(rt, cmd.id, std::nullopt);
        } else if constexpr (std::is_same_v<T, command::CopyFromHistory>) {
          shared_clipboard::copy_from_history(rt, cmd.id);
        } else if constexpr (std::is_same_v<T, command::StartRouting>) {
          routing::spawn_outbound_route(rt);
        } else if constexpr (std::is_same_v<T, command::StartProxyService>) {
          routing::spawn_forwards_pass(rt);
        } else if constexpr (std::is_same_v<T, command::SendFiles>) {
          if (auto self = rt.transfers.self.lock())
            kit::spawn_blocking([self, to = std::move(cmd.to), paths = std::move(cmd.paths)]() mutable {
              transfers::send_files_task(std::move(self), std::move(to), std::move(paths));
            });
        } else if constexpr (std::is_same_v<T, command::SignIn>) {
          account_sync::sign_in_task(rt);
        } else if constexpr (std::is_same_v<T, command::SignOut>) {
          account_sync::sign_out_task(rt);
        } else if constexpr (std::is_same_v<T, command::TakeOffAccount>) {
          account_sync::take_off_account(rt, cmd.id);
        } else if constexpr (std::is_same_v<T, command::Wake>) {
          wake_peer(rt, cmd.id);
        } else if constexpr (std::is_same_v<T, command::StopAllStreams>) {
          mirroring::stop_all_streams(rt, cmd.reason);
        } else if constexpr (std::is_same_v<T, command::RecheckStreams>) {
          mirroring::recheck_all_routes(rt);
        } else if constexpr (std::is_same_v<T, command::RestartStream>) {
          mirroring::recheck_routes(rt, cmd.id);
        } else if constexpr (std::is_same_v<T, command::EscapeChord>) {
          privacy::escape_chord(rt);
        } else if constexpr (std::is_same_v<T, command::SetEnabled>) {
          save_and_apply_settings(rt, [&](Config& conf) { conf.enabled = cmd.on; });
        } else {
          refuse_unavailable(rt, command_name(c));
        }
      },
      c);
}

}  // namespace sk::runtime
