// Screens made here for other computers: asked for, made through the display
// driver, watched until they appear at their size, renumbered as the monitors
// move, kept a while after their stream, and taken away when nobody watches them.

#include <algorithm>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"
#include "core/base/log.h"
#include "core/kit/task.h"
#include "core/kit/time.h"
#include "platform/api/platform.h"

namespace sk::runtime::extend {

namespace {

using namespace std::chrono_literals;
using M = protocol::Message;

// Makes virtual screens for other computers, holding one ExtendedScreen for each peer in
// extended_screens under extended_mu. make_extended_screen checks a request, then answers with the
// screen that is there, reshapes it or makes a new one. A task then polls until the monitor is
// listed at its size and answers with ExtendReady, or gives up with a refusal. Each new or
// reshaped screen gets a fresh generation, by which an older task sees that the screen is no
// longer its own. The mutexes are taken one after another, never nested, and virtual screens are
// moved out of the map to end outside the lock.
constexpr const char* kNeedsDirect =
    "A new screen needs a direct connection. This computer is reached through the meeting point.";
constexpr const char* kStillWorking = "Still working out how this computer is reached.";

// A message to a computer that has gone is logged and lost; nothing keeps it for a later
// connection.
void send(Runtime& rt, const std::string& to, M m) {
  if (!net::send_to_computer(*rt.net, to, std::move(m)))
    log::debug(kExtendTarget, "dropping message for disconnected peer {}", to);
}

bool share_screen(Runtime& rt) {
  std::lock_guard lock(rt.config_mu);
  return rt.config.share_screen;
}

// Why the computer's connection cannot carry a made screen, if it cannot.
std::optional<std::string> reach_problem(Runtime& rt, const std::string& peer) {
  // Three answers are possible: empty when the peer is not among the connected, false for a
  // relayed link, true for a direct one. Only the last lets a screen be made.
  std::optional<bool> direct;
  {
    std::lock_guard lock(rt.view_mu);
    if (auto it = rt.status.connected.find(peer); it != rt.status.connected.end()) direct = it->second.direct;
  }
  if (!direct) return std::string(kStillWorking);
  if (!*direct) return std::string(kNeedsDirect);
  return std::nullopt;
}

// The instant of the last time the screen was found, shown again or kept.
void touch(ExtendedScreen& s, Instant now) {
  // A screen not yet shown has no instant to move; its task's 120 s limit it instead.
  if (s.shown) s.shown->second = now;
}

// Looks every 250 ms for up to 120 s. The runtime pointer and the peer are taken by value because
// the coroutine goes on after its caller has returned, when references to the caller's strings
// could be dangling.
asio::awaitable<void> extend_screen_task(RuntimePtr rt, std::string peer, std::uint64_t generation) {
  Clock& clock = *rt->clock;
  auto& sc = rt->screens;
  const Instant deadline = clock.now() + 120s;
  for (;;) {
    std::optional<RawRect> found;
    std::optional<std::pair<RawRect, video::ExtendPlan>> reasked;
    {
      std::lock_guard lock(sc.extended_mu);
      auto it = sc.extended_screens.find(peer);
      // Checked afresh in every round, since the lock is given up between rounds and a new request
      // may have replaced or reshaped the screen.
      if (it != sc.extended_screens.end() && it->second.generation == generation && it->second.handle) {
        ExtendedScreen& s = it->second;
        if (auto rect = s.handle->find_monitor()) {
          const Instant now = clock.now();
          // Counts from the later of the making and the last ask, so asks are more than 5 s apart.
          // A screen made at 0 s that keeps a wrong size is asked again at the 5.25 s round, and
          // next at 10.5 s.
          const Instant since = std::max(s.made_at, s.asked_at.value_or(s.made_at));
          if (s.handle->has_size(*rect, s.plan)) {
            found = rect;
          } else if (now > since && now - since > 5s) {
            // Set even if resize_later turns the ask down, so that a failing ask is not repeated
            // every 250 ms.
            s.asked_at = now;
            if (s.handle->resize_later(s.plan)) reasked.emplace(*rect, s.plan);
          }
        }
      }
    }
    if (reasked) {
      const auto& [rect, plan] = *reasked;
      log::info(kExtendTarget, "the screen made for {} is listed {}x{}; asking for {}x{} again",
                peer_display_name(*rt, peer), rect.w, rect.h, plan.width * plan.scale, plan.height * plan.scale);
    }
    if (found) {
      // The published monitors have to be read again first, as the index sent to the peer is the
      // place in that list. If the rectangle is not in it yet, the loop simply goes round again.
      refresh_local_screens(*rt);
      const auto index = rt->local_device->read([&](const DeviceInfo& d) -> std::optional<std::uint32_t> {
        for (std::size_t i = 0; i < d.monitors.size(); ++i)
          if (d.monitors[i].rect == *found) return std::uint32_t(i);
        return std::nullopt;
      });
      if (index) {
        bool first = false, ours = false;
        {
          // The lock was free during the refresh, so the entry may belong to a newer generation by
          // now. Then ours stays false, no answer is sent, and the check further down ends this
          // task.
          std::lock_guard lock(sc.extended_mu);
          auto it = sc.extended_screens.find(peer);
          if (it != sc.extended_screens.end() && it->second.generation == generation) {
            ours = true;
            first = !it->second.shown;
            it->second.shown = std::make_pair(*index, clock.now());
          }
        }
        if (first) {
          log::info(kExtendTarget, "the screen made for {} is screen {}", peer_display_name(*rt, peer),
                    std::uint64_t(*index) + 1);
          std::lock_guard lock(sc.failed_mu);
          // A success forgets earlier failures, so the next screen for this peer gets its plain
          // name and serial again.
          sc.failed_screen_counts.erase(peer);
        }
        // A screen replaced meanwhile is answered by its own task.
        if (ours) {
          // The status shows the screen's number before the peer hears of it. From here on
          // renumber_screens follows the monitor as the list changes.
          publish_extended_screens(*rt);
          send(*rt, peer, M{M::ExtendReady{*index}});
          co_return;
        }
      }
    }
    bool timed_out = false;
    {
      std::lock_guard lock(sc.extended_mu);
      auto it = sc.extended_screens.find(peer);
      // The task ends without an answer when its entry is gone, replaced or shown already; whoever
      // changed it answers the peer.
      if (it == sc.extended_screens.end() || it->second.generation != generation || it->second.shown) co_return;
      timed_out = clock.now() >= deadline;
    }
    if (timed_out) break;
    // No lock is held here: the blocks above have closed, so other code can reach the screens
    // while the task sleeps.
    co_await kit::sleep_for(clock, 250ms);
  }
  std::optional<ExtendedScreen> gone;
  {
    std::lock_guard lock(sc.extended_mu);
    auto it = sc.extended_screens.find(peer);
    // Checked once more because the lock was given up after the time ran out, and a screen
    // reshaped in between must not be taken away.
    if (it == sc.extended_screens.end() || it->second.generation != generation || it->second.shown) co_return;
    gone = std::move(it->second);
    sc.extended_screens.erase(it);
  }
  {
    std::lock_guard lock(sc.failed_mu);
    // A first failure makes this 1, which has screen_names use a new name and serial for the next
    // attempt.
    sc.failed_screen_counts[peer] += 1;
  }
  publish_extended_screens(*rt);
  refuse_extend(*rt, peer, "The new screen never appeared in the shape asked for. Try again.");
  // Its virtual screen goes as `gone` does, after the status no longer shows it.
}

}  // namespace

// The checks run from this computer outwards: its own setting, its capture and driver state, the
// peer, then the connection. The first problem found is the one the person reads, and nothing is
// sent.
void invite_extend(Runtime& rt, const std::string& peer) {
  std::optional<std::string> error;
  if (!share_screen(rt)) error = "Turn on screen sharing in Settings first.";
  if (!error) {
    std::lock_guard lock(rt.view_mu);
    if (auto* m = std::get_if<ui::capture::PermissionMissing>(&rt.status.screen_capture)) error = m->help;
    else if (auto* u = std::get_if<ui::capture::Unsupported>(&rt.status.screen_capture)) error = u->why;
    else if (auto* x = std::get_if<ui::capture::Unsupported>(&rt.status.screen_extend)) error = x->why;
  }
  if (!error) {
    // Empty means the engine does not know the peer; false means it is there but takes no screen.
    // The two get different texts.
    std::optional<bool> takes;
    {
      std::lock_guard lock(rt.engine_mu);
      if (auto it = rt.engine.peers.find(peer); it != rt.engine.peers.end()) takes = it->second.takes_screen;
    }
    if (!takes) error = "That device is not connected.";
    else if (!*takes) error = "That device cannot show a screen made here, or runs a Skerrivale too old to be asked.";
  }
  if (!error) error = reach_problem(rt, peer);
  {
    // One lock covers both outcomes, so a reader of the status never sees a new invitation beside
    // an old error. The time is kept by peer, and inviting again replaces it.
    std::lock_guard lock(rt.view_mu);
    if (error) {
      rt.status.action_error = ui::action_error::invite{*error};
    } else {
      rt.status.action_error.reset();
      rt.status.extend_invites[peer] = rt.clock->system_ms();
    }
  }
  if (!error) {
    log::info(kExtendTarget, "inviting {} to be a screen of this computer's", peer_display_name(rt, peer));
    send(rt, peer, M{M::ExtendInvite{}});
  }
  note_change(rt);
}

// The reason travels word for word and is shown to the person at the asking computer, so it should
// read well there.
void refuse_extend(Runtime& rt, const std::string& peer, const std::string& reason) {
  log::info(kExtendTarget, "not making a screen for {}: {}", peer_display_name(rt, peer), reason);
  send(rt, peer, M{M::ExtendRefused{reason}});
}

// With no failures, Bee with the id b gives "Bee · Skerrivale" and "b". After one failure these
// become "Bee · Skerrivale 2" and "b 2".
std::pair<std::string, std::string> screen_names(Runtime& rt, const std::string& peer) {
  std::string name = fmt::format("{} · Skerrivale", peer_display_name(rt, peer));
  std::string serial = peer;
  std::uint32_t failed = 0;
  {
    std::lock_guard lock(rt.screens.failed_mu);
    if (auto it = rt.screens.failed_screen_counts.find(peer); it != rt.screens.failed_screen_counts.end())
      failed = it->second;
  }
  // A new name and serial make the system take the next attempt for a new monitor.
  if (failed != 0) {
    name += fmt::format(" {}", std::uint64_t(failed) + 1);
    serial += fmt::format(" {}", std::uint64_t(failed) + 1);
  }
  return {std::move(name), std::move(serial)};
}

// Ends in one of five ways: a refusal, silence while the same screen is still being made,
// ExtendReady at once, the present screen reshaped, or a new one. In the last two the answer comes
// later from the watching task.
void make_extended_screen(Runtime& rt, const std::string& peer, const M::ExtendRequest& asked) {
  auto& sc = rt.screens;
  std::optional<std::string> refusal;
  if (!share_screen(rt)) refusal = "That computer does not share its screen. Turn on screen sharing in its settings.";
  if (!refusal) {
    std::lock_guard lock(rt.view_mu);
    if (!std::holds_alternative<ui::capture::Ready>(rt.status.screen_capture))
      refusal = "This computer cannot send a picture of its screen.";
  }
  if (!refusal && rt.features.driver_install_running.load())
    refusal = "This computer is installing its display driver. Ask again in a moment.";
  // Has to come before the next line, which goes through the platform pointer.
  if (!refusal && !rt.platform) refusal = "This computer could not make a new screen.";
  // An empty result means the display driver has no objection; any text becomes the refusal as it
  // is.
  if (!refusal) refusal = rt.platform->display_driver_status_text();
  if (!refusal) refusal = reach_problem(rt, peer);
  const auto plan = video::plan_extended_screen(asked.width, asked.height, asked.dpi, asked.scale, asked.zoom);
  if (!refusal && !plan) refusal = "That screen cannot be made at the size asked for.";
  if (refusal) {
    refuse_extend(rt, peer, *refusal);
    return;
  }
  const std::uint32_t largest = video::largest_extended_size(asked.width, asked.height, asked.dpi, asked.scale);
  {
    std::lock_guard lock(rt.view_mu);
    // The request answers the invitation, so it no longer waits. A refused request has returned
    // above and leaves it in place.
    rt.status.extend_invites.erase(peer);
  }
  const std::string name = peer_display_name(rt, peer);

  // The same plan again: answered at once when its screen is there, by its task while it is made.
  std::shared_ptr<VirtualDisplayHandle> reshaping;
  std::optional<std::uint32_t> ready_at;
  bool being_made = false;
  {
    std::lock_guard lock(sc.extended_mu);
    auto it = sc.extended_screens.find(peer);
    if (it != sc.extended_screens.end()) {
      ExtendedScreen& s = it->second;
      // Nothing is sent for this repeat: the task already watching the screen will send the one
      // answer.
      if (s.plan == *plan && !s.shown) {
        being_made = true;
      } else if (s.handle && s.handle->find_monitor()) {
        if (s.plan == *plan) {
          touch(s, rt.clock->now());
          // shown surely has a value here, as the same plan without one was taken by the first
          // branch.
          ready_at = s.shown->first;
        } else {
          // A task may still be watching for the old size. Marking an ask now keeps it from asking
          // for that size for 5 s, while set_mode runs without the lock.
          s.asked_at = rt.clock->now();
          reshaping = s.handle;
        }
      }
    }
  }
  if (being_made) return;
  if (ready_at) {
    send(rt, peer, M{M::ExtendReady{*ready_at}});
    return;
  }
  // Taken only once something will be made or reshaped. The repeats above return first, so the
  // task at work keeps its generation.
  const std::uint64_t generation = sc.screen_generation.fetch_add(1);
  if (reshaping) {
    auto changed = reshaping->set_mode(*plan);
    if (!changed) {
      log::info(kExtendTarget, "the screen made for {} is made again: {}", name, changed.error());
    } else {
      bool kept = false;
      {
        std::lock_guard lock(sc.extended_mu);
        auto it = sc.extended_screens.find(peer);
        // The entry may have been replaced during set_mode. Only the one with this same handle may
        // take the new plan; otherwise a new screen is made below.
        if (it != sc.extended_screens.end() && it->second.handle == reshaping) {
          it->second.plan = *plan;
          it->second.made_at = rt.clock->now();
          // Without its number the screen counts as being made: the new task has to find it at the
          // new size, and expiry passes over it until then.
          it->second.shown.reset();
          it->second.generation = generation;
          kept = true;
        }
      }
      if (kept) {
        log::info(kExtendTarget, "reshaping the screen made for {} to {}x{} at {}x", name, plan->width, plan->height,
                  plan->scale);
        publish_extended_screens(rt);
        spawn_screen_watch(rt, peer, generation);
        return;
      }
    }
  }
  // This extra reference has to go first, or the old virtual screen would outlive old.reset()
  // below.
  reshaping.reset();

  std::optional<ExtendedScreen> old;
  {
    std::lock_guard lock(sc.extended_mu);
    if (auto it = sc.extended_screens.find(peer); it != sc.extended_screens.end()) {
      old = std::move(it->second);
      sc.extended_screens.erase(it);
    }
  }
  // The old virtual screen goes before the new one is made.
  old.reset();
  const auto [screen_name, serial] = screen_names(rt, peer);
  auto made = rt.platform->start_virtual_display(screen_name, serial, *plan, largest);
  if (!made) {
    log::warn(kExtendTarget, "could not make a screen for {}: {}", name, made.error());
    // The peer gets a general text; the platform's own error stays in the log here.
    refuse_extend(rt, peer, "This computer could not make a new screen.");
    return;
  }
  log::info(kExtendTarget, "made a screen for {}: {}x{} at {}x", name, plan->width, plan->height, plan->scale);
  std::optional<ExtendedScreen> replaced;
  {
    std::lock_guard lock(sc.extended_mu);
    ExtendedScreen s;
    s.made_at = rt.clock->now();
    s.plan = *plan;
    s.handle = std::move(*made);
    s.generation = generation;
    // Another request may have stored a screen while the lock was free. The newer one takes its
    // place, and the earlier one ends after the lock is released.
    auto [it, inserted] = sc.extended_screens.try_emplace(peer);
    if (!inserted) replaced = std::move(it->second);
    it->second = std::move(s);
  }
  replaced.reset();
  publish_extended_screens(rt);
  // Started after the entry is stored, because a task that finds no entry of its generation ends
  // in its first round.
  spawn_screen_watch(rt, peer, generation);
}

void spawn_screen_watch(Runtime& rt, const std::string& peer, std::uint64_t generation) {
  auto ex = executor_of(rt);
  if (!ex) {
    log::debug(kExtendTarget, "the runtime's loop is not running; nothing watches the screen made for {}", peer);
    return;
  }
  // The shared pointer keeps the runtime alive for as long as the task runs.
  kit::spawn(*ex, extend_screen_task(rt.shared_from_this(), peer, generation));
}

// Builds the whole map anew, so screens taken away drop out of the status too. An empty value
// marks a screen still being made.
void publish_extended_screens(Runtime& rt) {
  decltype(ui::Status::extended) shown;
  {
    std::lock_guard lock(rt.screens.extended_mu);
    for (const auto& [id, s] : rt.screens.extended_screens)
      shown[id] = s.shown ? std::optional(s.shown->first) : std::nullopt;
  }
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.extended = std::move(shown);
  }
  note_change(rt);
}

void renumber_screens(Runtime& rt) {
  const auto monitors = rt.local_device->read([](const DeviceInfo& d) { return d.monitors; });
  bool changed = false;
  {
    std::lock_guard lock(rt.screens.extended_mu);
    for (auto& [id, s] : rt.screens.extended_screens) {
      // Screens not yet shown are left alone, since their task gives them their first number.
      if (!s.shown || !s.handle || monitors.empty()) continue;
      const auto rect = s.handle->find_monitor();
      if (!rect) continue;
      for (std::size_t i = 0; i < monitors.size(); ++i) {
        if (monitors[i].rect != *rect) continue;
        if (s.shown->first != i) {
          // Only the number changes. With a made screen at 2, taking monitor 0 away moves it to 1;
          // its instant stays, so a move does not lengthen its 30 s.
          s.shown->first = std::uint32_t(i);
          changed = true;
        }
        break;
      }
    }
  }
  if (changed) publish_extended_screens(rt);
}

void keep_after_stream(Runtime& rt, const std::string& peer, std::uint32_t monitor) {
  bool kept = false;
  {
    std::lock_guard lock(rt.screens.extended_mu);
    auto it = rt.screens.extended_screens.find(peer);
    // The stream counts only if it carried the screen made for this peer; the end of a stream of
    // some other monitor changes nothing.
    if (it != rt.screens.extended_screens.end() && it->second.shown && it->second.shown->first == monitor) {
      // Expiry does not move the instant while a screen is watched. Without this, a screen shown
      // ten minutes ago would go at the first check after its stream ended, instead of 30 s later.
      touch(it->second, rt.clock->now());
      kept = true;
    }
  }
  if (kept)
    log::info(kExtendTarget, "the screen made for {} stays {}s with its stream ended, in case it comes back",
              peer_display_name(rt, peer), 30);
}

void expire_unwatched_made_screens(Runtime& rt) {
  std::set<std::pair<std::string, std::uint32_t>> watched;
  {
    std::lock_guard lock(rt.screens.outgoing_mu);
    // Pairs watcher and screen number, so another computer watching the same monitor does not keep
    // a peer's made screen.
    for (const auto& [key, entry] : rt.screens.outgoing.streams) watched.emplace(key.watcher, key.screen);
  }
  std::vector<ExtendedScreen> gone;
  {
    std::lock_guard lock(rt.screens.extended_mu);
    const Instant now = rt.clock->now();
    std::erase_if(rt.screens.extended_screens, [&](auto& e) {
      const ExtendedScreen& s = e.second;
      if (!s.shown || watched.contains({e.first, s.shown->first})) return false;
      // At exactly 30 s the screen still stays; it goes at the first check after that.
      if (now <= s.shown->second || now - s.shown->second <= 30s) return false;
      // Moved out before the entry is erased, so the virtual screen does not end while extended_mu
      // is held.
      gone.push_back(std::move(e.second));
      return true;
    });
  }
  if (gone.empty()) return;
  log::info(kExtendTarget, "{}, made screen(s) nobody came to watch go away", gone.size());
  publish_extended_screens(rt);
  // Their virtual screens end as `gone` goes, after the status no longer shows them.
}

}  // namespace sk::runtime::extend
