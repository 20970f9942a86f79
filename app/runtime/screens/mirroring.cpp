// Sending this computer's screens: requests, shared captures, the frame path and
// its rate, and streams ended or planned again.

#include "app/runtime/screens/mirroring.h"

#include <algorithm>
#include <cmath>

#include "app/runtime/features.h"
#include "app/runtime/history/history.h"
#include "app/runtime/runtime.h"
#include "app/runtime/screens/screens.h"
#include "core/base/log.h"
#include "core/kit/select.h"
#include "core/kit/task.h"
#include "core/kit/time.h"
#include "core/net/trust/trust.h"
#include "core/video/bitrate.h"

namespace sk::runtime::mirroring {

// The state behind the functions below is shared by all streams: capture_groups under capture_mu,
// path_changes under path_mu. Where locks nest they go one way, capture_mu, then a group's table
// mu, then a watcher's record or timing mu. Taking them in another order can deadlock with
// hand_out_frame or rate_task.
std::shared_ptr<Outgoing> new_outgoing() { return std::make_shared<Outgoing>(); }

namespace {

using namespace std::chrono_literals;
using M = protocol::Message;
using video::MirrorPlan;
using video::StreamRoute;

constexpr const char* kCouldNotRead = "This computer could not read that screen.";

// A message to a computer that is not connected is logged and dropped. Callers get no result, so
// no state may depend on its arrival.
void send(Runtime& rt, const std::string& to, M m) {
  if (!net::send_to_computer(*rt.net, to, std::move(m)))
    log::debug(kMirroringTarget, "dropping message for disconnected peer {}", to);
}

// A video_channel function set in the sending state takes the place of the real connection. The
// result holds either a sender or the reason there is none, so callers check which before using
// it.
VideoChannel video_channel(Runtime& rt, const std::string& id) {
  if (rt.screens.sending->video_channel) return rt.screens.sending->video_channel(id);
  return net::video_channel_of(*rt.net, id);
}

// Unset means the round trip is not known. Both keyframe waits then count it as 0 ms, while the
// rate control gets no round trip from that watcher.
std::optional<std::uint32_t> round_trip(Runtime& rt, const std::string& id) {
  if (rt.screens.sending->round_trip) return rt.screens.sending->round_trip(id);
  return net::round_trip_of(*rt.net, id);
}

// PublicRelay leaves the switch and shares the last return, so every path yields a name.
const char* route_name(StreamRoute r) {
  switch (r) {
    case StreamRoute::Direct: return "Direct";
    case StreamRoute::OwnRelay: return "OwnRelay";
    case StreamRoute::PublicRelay: break;
  }
  return "PublicRelay";
}

// Returns a copy, so callers can plan with it after the device record is released.
std::vector<Monitor> own_monitors(Runtime& rt) {
  return rt.local_device->read([](const DeviceInfo& d) { return d.monitors; });
}

// The group of the screen that holds the watcher; the caller holds capture_mu.
CaptureGroup* group_of(Outgoing& o, const std::string& watcher, std::uint32_t screen) {
  auto it = o.capture_groups.find(screen);
  if (it == o.capture_groups.end()) return nullptr;
  for (const GroupPtr& g : it->second) {
    std::lock_guard lock(g->table->mu);
    if (g->table->watchers.contains(watcher)) return g.get();
  }
  return nullptr;
}

// Looks for one particular capture and not for a watcher: once that capture has gone, its tasks
// get null even if a newer one reads the same screen. The caller holds capture_mu for as long as
// it uses the pointer.
CaptureGroup* group_by_id(Outgoing& o, std::uint32_t screen, std::uint64_t id) {
  auto it = o.capture_groups.find(screen);
  if (it == o.capture_groups.end()) return nullptr;
  for (const GroupPtr& g : it->second)
    if (g->stream_id == id) return g.get();
  return nullptr;
}

// A keyframe at once for the watcher's capture of that screen.
void ask_keyframe(Runtime& rt, const std::string& watcher, std::uint32_t screen) {
  // Goes straight to the session and leaves the group's KeyframeLimiter untouched. Requests that
  // come from a watcher go through on_keyframe_request, which spaces them out.
  Outgoing& o = *rt.screens.sending;
  std::lock_guard lock(o.capture_mu);
  if (CaptureGroup* g = group_of(o, watcher, screen)) g->session->request_keyframe();
}

// The first factor is made a double so that the whole product is worked out in floating point and
// cannot overflow an integer.
double cost(const MirrorPlan& p) { return double(p.width) * p.height * p.fps * p.detail; }

// A group must be at least as large, fast and detailed as what was asked. CloseEnough also limits
// the excess to a quarter: with equal detail, 1280x720 at 60 asks for 55,296,000 and allows
// 69,120,000, so a 1920x1080 group at 60, costing 124,416,000, is turned down. Covers would take
// it.
bool accepts(const MirrorPlan& group, const MirrorPlan& asked, Fit fit) {
  const bool covers = group.width >= asked.width && group.height >= asked.height && group.fps >= asked.fps &&
                      group.detail >= asked.detail;
  if (!covers) return false;
  return fit == Fit::Covers || cost(group) <= 1.25 * cost(asked);
}

// Calls make before returning, so the lambdas passed in may capture locals by reference as long as
// the coroutine they call takes its arguments by value. The task owns a shared pointer to the
// runtime and so keeps it alive. With no loop running, make is not called at all.
template <typename F>
void spawn_on_runtime(Runtime& rt, F&& make) {
  auto ex = executor_of(rt);
  if (!ex) {
    log::debug(kMirroringTarget, "the runtime's loop is not running; a stream task does not start");
    return;
  }
  kit::spawn(*ex, make(rt.shared_from_this()));
}

// No samples gives no value rather than 0. The mean is clamped before the cast because converting
// an out-of-range float to 16 bits is undefined; samples 3 and 4 average 3.5 and give 4.
std::optional<std::uint16_t> mean_ms(const std::deque<float>& samples) {
  if (samples.empty()) return std::nullopt;
  double sum = 0;
  for (float v : samples) sum += v;
  return static_cast<std::uint16_t>(std::clamp(std::round(sum / double(samples.size())), 0.0, 65535.0));
}

// Keeps a sliding window of the newest 60 samples.
void keep_last(std::deque<float>& samples, float v) {
  if (samples.size() >= 60) samples.pop_front();
  samples.push_back(v);
}

// The sent frame's record measured; older ones that never went are dropped.
// The frame counter of a stream to the watcher, which its connection history counts.
std::shared_ptr<std::atomic<std::uint64_t>> stream_frames(Runtime& rt, const std::string& watcher) {
  // The kind is read under view_mu and the lock is let go before the history is updated.
  history::UseKind kind;
  {
    std::lock_guard lock(rt.view_mu);
    kind = rt.status.extended.count(watcher) ? history::UseKind::extend_out : history::UseKind::watch_in;
  }
  std::shared_ptr<std::atomic<std::uint64_t>> frames;
  connection_history::update(rt, connection_history::Write::Publish, [&](history::Log& log) {
    frames = history::note_stream_use(log, watcher, kind);
    return false;  // nothing to show until frames are sent
  });
  // The caller gets a usable counter even when the history gives none, since mirroring_task reads
  // it without a null check. It also numbers the frames on the wire.
  return frames ? frames : std::make_shared<std::atomic<std::uint64_t>>(0);
}

// Relies on pending being in rising number order. With 5, 6, 7 and 8 waiting, sending 7 discards 5
// and 6 unmeasured, measures 7 and leaves 8. A number below the front changes nothing.
void measure_sent(SendStats& st, std::uint32_t number, Instant now) {
  std::lock_guard lock(st.mu);
  while (!st.pending.empty() && st.pending.front().number <= number) {
    const SendStats::Pending p = st.pending.front();
    st.pending.pop_front();
    if (p.number != number) continue;
    if (p.capture_ms) keep_last(st.capture, float(*p.capture_ms));
    const float ms = std::chrono::duration<float, std::milli>(now - p.queued).count();
    if (std::isfinite(ms)) keep_last(st.send, ms);
    st.sent += 1;
    break;
  }
}

}  // namespace

// The watcher's order decides, not the order of sendable: asked h265 then h264, with both
// sendable, gives h265. With nothing in common, or either list empty, the answer is h264.
std::string choose_codec(const std::vector<std::string>& sendable, const std::vector<std::string>& asked) {
  for (const auto& name : asked)
    if (std::find(sendable.begin(), sendable.end(), name) != sendable.end()) return name;
  return "h264";
}

// Answers with a route or with the sentence that refuses the stream. The order of the tests
// matters: an unknown path refuses before anything else, and a direct path is accepted before the
// rules for added screens and relayed sending are looked at. The locks are taken one after
// another, so call it with none of them held.
video::RouteChoice route_for_stream(Runtime& rt, const std::string& watcher, std::uint32_t screen) {
  std::optional<ui::Link> link;
  {
    std::lock_guard lock(rt.view_mu);
    if (auto it = rt.status.connected.find(watcher); it != rt.status.connected.end()) link = it->second;
  }
  // Flags, not a copy of the optional: GCC -O2 wrongly warns that the copy may be read unset.
  const bool path_known = link && link->direct;
  const bool direct = path_known && *link->direct;
  bool extended = false;
  {
    // True when any extended screen is shown as this screen number, whichever watcher it was made
    // for.
    std::lock_guard lock(rt.screens.extended_mu);
    for (const auto& [id, m] : rt.screens.extended_screens)
      if (m.shown && m.shown->first == screen) extended = true;
  }
  if (!path_known) return std::string("Still working out how this computer is reached.");
  if (direct) return StreamRoute::Direct;
  if (extended)
    return std::string("A new screen needs a direct connection. This computer is reached through the meeting point.");
  bool relayed;
  {
    std::lock_guard lock(rt.config_mu);
    relayed = rt.config.mirror_relayed;
  }
  if (!relayed) return std::string("That computer only sends its screen over a direct connection.");
  // OwnRelay needs public_relay to compare equal to false; anything else counts as the public
  // relay.
  return link->public_relay == false ? StreamRoute::OwnRelay : StreamRoute::PublicRelay;
}

// Only logs and tells the watcher. It changes neither the stream table nor the captures.
void refuse_stream(Runtime& rt, const std::string& watcher, std::uint32_t screen, const std::string& reason) {
  log::info(kMirroringTarget, "not mirroring screen {} to {}: {}", screen, peer_display_name(rt, watcher), reason);
  send(rt, watcher, M{M::MirrorStop{screen, reason, true}});
}

// Everything that needs another lock, such as monitors, settings and route, is gathered first, so
// open_stream runs under outgoing_mu alone.
void on_mirror_request(Runtime& rt, const std::string& watcher, M::MirrorRequest request) {
  const std::vector<Monitor> monitors = own_monitors(rt);
  bool share;
  {
    std::lock_guard lock(rt.config_mu);
    share = rt.config.share_screen;
  }
  // A value from capture_support counts as capture not being possible, hence the negation.
  const bool capture = rt.platform && !rt.platform->capture_support().has_value();
  const std::uint32_t screen = request.monitor;
  const video::RouteChoice route = route_for_stream(rt, watcher, screen);
  // The codec has to be chosen before open_stream, because the request is moved into that call and
  // its codec list cannot be relied on afterwards.
  const std::string codec =
      choose_codec(rt.platform ? rt.platform->sendable_codecs() : std::vector<std::string>{}, request.codecs);
  video::PlanOrRefusal planned;
  StreamRoute chosen = StreamRoute::Direct;
  {
    std::lock_guard lock(rt.screens.outgoing_mu);
    planned = video::open_stream(rt.screens.outgoing, watcher, std::move(request), monitors, share, capture, route);
    // The route is read back under the same lock as the plan, so the two belong to the same table
    // entry.
    if (std::holds_alternative<MirrorPlan>(planned))
      chosen = video::stream_route(rt.screens.outgoing, watcher, screen).value_or(StreamRoute::Direct);
  }
  // A refusal also ends whatever stream this watcher already had of the screen, before the reason
  // is sent.
  if (auto* why = std::get_if<std::string>(&planned)) {
    (void)stream_ended(rt, watcher, screen);
    refuse_stream(rt, watcher, screen, *why);
    return;
  }
  run_mirroring(rt, watcher, screen, std::get<MirrorPlan>(planned), codec, chosen);
}

// Adds the watcher to a capture of the screen that is already running, if one has the same codec
// and a plan that accepts() allows. The plan returned is the group's own, which can be larger than
// the one asked for, so the caller has to go on with that one.
std::optional<std::pair<MirrorPlan, std::uint64_t>> join_capture(Runtime& rt, const std::string& watcher,
                                                                 std::uint32_t screen, const MirrorPlan& plan,
                                                                 StreamRoute route, const std::string& codec,
                                                                 const StreamWatcher& entry, Fit fit, bool any_route) {
  Outgoing& o = *rt.screens.sending;
  MirrorPlan joined;
  std::uint64_t id = 0;
  {
    // Held from the choice to the insertion: end_stream removes groups under this lock, so the
    // chosen group cannot vanish in between.
    std::lock_guard lock(o.capture_mu);
    auto it = o.capture_groups.find(screen);
    if (it == o.capture_groups.end()) return std::nullopt;
    CaptureGroup* best = nullptr;
    for (const GroupPtr& g : it->second) {
      if (g->codec != codec || !accepts(g->plan, plan, fit)) continue;
      if (g->route != route && !any_route) continue;
      // The smallest fitting group by pixels per second wins, with detail left out of the
      // comparison. On a tie the earlier group in the list stays.
      auto size = [](const MirrorPlan& p) { return double(p.width) * p.height * p.fps; };
      if (!best || size(g->plan) < size(best->plan)) best = g.get();
    }
    if (!best) return std::nullopt;
    StreamWatcher w = entry;
    // Can be true only when any_route let a relayed watcher into a direct group. hand_out_frame
    // then leaves out the discardable frames for that watcher, while the others still get them.
    w.skip_discardable = route != StreamRoute::Direct && best->route == StreamRoute::Direct;
    {
      std::lock_guard table(best->table->mu);
      best->table->watchers.insert_or_assign(watcher, std::move(w));
    }
    joined = best->plan;
    id = best->stream_id;
  }
  log::info(kMirroringTarget, "screen {} is already being read at {}x{} {}fps; sharing it", screen, joined.width,
            joined.height, joined.fps);
  return std::make_pair(joined, id);
}

// Serves both new requests and streams planned again. The watcher leaves its old group, joins a
// capture close to the plan or starts one, and then gets a sending task of its own. From the join
// on, in_effect and not plan describes what is really sent.
void run_mirroring(Runtime& rt, const std::string& watcher, std::uint32_t screen, const MirrorPlan& plan,
                   const std::string& codec, StreamRoute route) {
  Outgoing& o = *rt.screens.sending;
  VideoChannel channel = video_channel(rt, watcher);
  if (auto* why = std::get_if<std::string>(&channel)) {
    refuse_stream(rt, watcher, screen, *why);
    return;
  }
  auto record = std::make_shared<StreamRecord>();
  // One slot is enough, because mirroring_task empties the whole frame queue for each ring.
  auto [bell_tx, bell_rx] = kit::Channel<bool>::bounded(1);
  auto timing = std::make_shared<SendStats>();
  video::StreamNumber number = video::next_stream_number(watcher, screen);
  // The old capture of this watcher ends before a new one starts.
  (void)end_stream(rt, watcher, screen);

  std::optional<StreamWatcher> entry(StreamWatcher{record, std::move(bell_tx), timing, false});
  MirrorPlan in_effect = plan;
  std::uint64_t stream_id = 0;
  // The first try is strict: same route and little excess. The looser try further down is made
  // only after a capture fails to start.
  if (auto j = join_capture(rt, watcher, screen, plan, route, codec, *entry, Fit::CloseEnough, false)) {
    std::tie(in_effect, stream_id) = *j;
  } else {
    auto group = std::make_shared<CaptureGroup>();
    group->codec = codec;
    group->plan = plan;
    group->route = route;
    group->table->clock = rt.clock;
    std::shared_ptr<WatcherTable> table = group->table;
    // The sink holds the watcher table and not the group. The group owns the session, so a sink
    // owning the group would keep the capture alive after its last watcher left. Each encoded
    // frame is copied once, and that copy is shared by all the queues.
    FrameSink sink = [table](const video::EncodedFrame& f) {
      hand_out_frame(*table, std::make_shared<const video::EncodedFrame>(f));
    };
    // A missing platform is turned into an error here, so it takes the same fallback as a capture
    // that fails to start.
    Result<std::shared_ptr<CaptureSession>> started =
        rt.platform ? rt.platform->start_screen_capture(screen, plan, codec, std::move(sink))
                    : Result<std::shared_ptr<CaptureSession>>(Error("this computer cannot capture its screen"));
    if (started.ok() && *started) {
      group->session = std::move(*started);
      // rate_task works out its starting rate from the same call and arguments, so its idea of the
      // rate agrees with the session's from the start.
      const std::uint32_t rate = video::start_bit_rate(plan, codec, route);
      if (rate != video::plan_bit_rate(plan)) group->session->set_bit_rate(rate);
      group->start_rate = rate;
      group->bit_rate = rate;
      // Each capture gets a fresh id. The rate and sending tasks find their group by it and so
      // cannot mistake a later capture of the screen for their own.
      group->stream_id = o.next_stream_id.fetch_add(1);
      stream_id = group->stream_id;
      {
        std::lock_guard lock(o.capture_mu);
        {
          // The watcher goes in before the group is listed, so nobody looking through
          // capture_groups finds this group without a watcher. Frames that arrive earlier are
          // numbered but reach no queue.
          std::lock_guard t(table->mu);
          table->watchers.insert_or_assign(watcher, *entry);
        }
        o.capture_groups[screen].push_back(group);
      }
      // Gives up the local reference, so the last owner is the list and end_stream can hand the
      // group out to be destroyed.
      group.reset();
      // One rate task runs per capture, not per watcher; those who join later share it.
      spawn_on_runtime(rt, [&](RuntimePtr self) { return rate_task(std::move(self), stream_id, screen, codec, plan, route); });
    } else {
      log::warn(kMirroringTarget, "could not capture screen {}: {}", screen,
                started.ok() ? std::string("no capture came back") : started.error().to_string());
      // With no capture of its own, the watcher may share any group that covers the plan in the
      // same codec, whatever its cost or route.
      auto j = join_capture(rt, watcher, screen, plan, route, codec, *entry, Fit::Covers, true);
      if (!j) {
        {
          // The old capture was already left above, so only the table entry remains to be removed.
          std::lock_guard lock(rt.screens.outgoing_mu);
          (void)video::remove_stream(rt.screens.outgoing, watcher, screen);
        }
        update_stream_state(rt);
        refuse_stream(rt, watcher, screen, kCouldNotRead);
        return;
      }
      std::tie(in_effect, stream_id) = *j;
    }
  }
  // Only the group's copy of the doorbell may keep it open from here on.
  entry.reset();
  // A watcher that joins a running capture cannot decode frames that build on pictures it never
  // received, so it needs a whole one first.
  ask_keyframe(rt, watcher, screen);
  {
    std::lock_guard lock(rt.screens.outgoing_mu);
    // After a join the group's size and rate can be above those planned, so the table is corrected
    // to what the watcher really gets.
    video::set_stream_plan(rt.screens.outgoing, watcher, screen, in_effect.width, in_effect.height, in_effect.detail,
                           in_effect.fps);
  }
  update_stream_state(rt);
  if (rt.platform && rt.platform->tracks_cursor())
    spawn_on_runtime(rt, [&](RuntimePtr self) {
      return driving::mirror_pointer_task(std::move(self), watcher, screen, record, in_effect.width, in_effect.height);
    });
  SenderStart s{watcher, screen, stream_id, record, timing, std::move(bell_rx), number,
                std::get<kit::Sender<net::VideoItem>>(std::move(channel)), stream_frames(rt, watcher)};
  spawn_on_runtime(rt, [&](RuntimePtr self) { return mirroring_task(std::move(self), std::move(s)); });
  send(rt, watcher,
       M{M::MirrorStarted{screen, in_effect.width, in_effect.height, in_effect.fps, codec, route != StreamRoute::Direct}});
  // Three cases: unset when this watcher has no black-out request, and then nothing is sent;
  // otherwise true or false for whether it is among the holders.
  std::optional<bool> holds;
  {
    std::lock_guard lock(rt.screens.outgoing_mu);
    const auto& table = rt.screens.outgoing;
    if (table.blackout_requests.contains(watcher))
      holds = table.blackout_holders && std::find(table.blackout_holders->begin(), table.blackout_holders->end(),
                                                  watcher) != table.blackout_holders->end();
  }
  if (holds) send(rt, watcher, M{M::PrivacyState{*holds, std::nullopt}});
  const char* through = route == StreamRoute::OwnRelay      ? " through its own relay"
                        : route == StreamRoute::PublicRelay ? " through the public relay"
                                                            : "";
  log::info(kMirroringTarget, "mirroring screen {} to {} at {}x{} {}fps as {}{}", screen,
            peer_display_name(rt, watcher), in_effect.width, in_effect.height, in_effect.fps, codec, through);
}

// Takes the watcher out of its group and returns the group only when it was the last one in it.
// Null means either that others still watch or that nothing was found. The stream table is left
// alone. Let the returned pointer go with no lock held, as that may end the capture.
GroupPtr end_stream(Runtime& rt, const std::string& watcher, std::uint32_t screen) {
  Outgoing& o = *rt.screens.sending;
  std::lock_guard lock(o.capture_mu);
  auto it = o.capture_groups.find(screen);
  if (it == o.capture_groups.end()) return nullptr;
  auto& list = it->second;
  for (auto g = list.begin(); g != list.end(); ++g) {
    bool removed, empty;
    {
      std::lock_guard table((*g)->table->mu);
      // The entry holds the doorbell's only sender: the stream's sender sees it close.
      removed = (*g)->table->watchers.erase(watcher) > 0;
      empty = (*g)->table->watchers.empty();
    }
    if (!removed) continue;
    if (!empty) return nullptr;
    // Moved out before the erase, so that the session is not destroyed while capture_mu is held.
    GroupPtr gone = std::move(*g);
    list.erase(g);
    // This destroys the vector that list refers to, so the function must return without touching
    // it again.
    if (list.empty()) o.capture_groups.erase(it);
    return gone;
  }
  if (list.empty()) o.capture_groups.erase(it);
  return nullptr;
}

// Ends the capture side and the table entry together. True goes to the one caller that really
// removed the entry, which lets several paths race to end a stream while just one of them tells
// the watcher.
bool stream_ended(Runtime& rt, const std::string& watcher, std::uint32_t screen) {
  GroupPtr gone = end_stream(rt, watcher, screen);
  bool existed;
  {
    std::lock_guard lock(rt.screens.outgoing_mu);
    existed = video::remove_stream(rt.screens.outgoing, watcher, screen);
  }
  if (existed) {
    extend::keep_after_stream(rt, watcher, screen);
    update_stream_state(rt);
  }
  gone.reset();  // its capture ends here, with no lock held
  return existed;
}

// The keys are copied first because stream_ended takes outgoing_mu itself and erases from the
// table being walked. A stream that ended in the meantime gives false and gets no second message.
void stop_all_streams(Runtime& rt, const std::string& reason) {
  std::vector<video::StreamKey> keys;
  {
    std::lock_guard lock(rt.screens.outgoing_mu);
    for (const auto& [key, entry] : rt.screens.outgoing.streams) keys.push_back(key);
  }
  for (const auto& key : keys)
    if (stream_ended(rt, key.watcher, key.screen)) send(rt, key.watcher, M{M::MirrorStop{key.screen, reason, true}});
}

// Every sending task ends here, including one whose stream was replaced or ended on purpose. The
// record check makes those return quietly, so a stream that has since started for the same watcher
// and screen is not torn down.
void screen_capture_stopped(Runtime& rt, const std::string& watcher, std::uint32_t screen,
                            const std::shared_ptr<StreamRecord>& record, const std::optional<std::string>& failure) {
  if (!is_current_stream(rt, watcher, screen, record.get())) return;
  if (!stream_ended(rt, watcher, screen)) return;
  log::info(kMirroringTarget, "screen {} stopped being captured; telling {}", screen, peer_display_name(rt, watcher));
  std::string reason = failure ? fmt::format("That screen stopped being captured: {}.", *failure)
                               : std::string("That screen stopped being captured.");
  send(rt, watcher, M{M::MirrorStop{screen, std::move(reason), true}});
}

// Compares addresses, so the caller must keep its record alive during the call; otherwise a new
// record could sit at the same address and pass for the old one.
bool is_current_stream(Runtime& rt, const std::string& watcher, std::uint32_t screen, const StreamRecord* record) {
  Outgoing& o = *rt.screens.sending;
  std::lock_guard lock(o.capture_mu);
  auto it = o.capture_groups.find(screen);
  if (it == o.capture_groups.end()) return false;
  for (const GroupPtr& g : it->second) {
    std::lock_guard table(g->table->mu);
    auto w = g->table->watchers.find(watcher);
    if (w != g->table->watchers.end()) return w->second.record.get() == record;
  }
  return false;
}

// Called with each encoded frame. It only queues and rings, and does not wait for a connection, so
// a slow watcher does not hold up the others in the group.
void hand_out_frame(WatcherTable& table, const std::shared_ptr<const video::EncodedFrame>& frame) {
  std::lock_guard lock(table.mu);
  // The number is used up once per frame for the whole group, even if a watcher skips it. One
  // watcher can therefore see 4 and then 6 here, which is why the wire uses another count.
  const video::OutFrame out{frame, table.next_number++};
  const Instant now = table.clock ? table.clock->now() : Instant{};
  for (auto& [id, w] : table.watchers) {
    // Leaves before the queue is touched, so a skipped frame is neither timed nor counted as
    // dropped.
    if (out.discardable() && w.skip_discardable) continue;
    bool kept;
    {
      std::lock_guard q(w.record->mu);
      kept = stats::push_frame(w.record->queue, out);
    }
    if (kept) {
      std::lock_guard st(w.timing->mu);
      // At most 64 frames wait to be measured, so the list stays bounded when the sender is
      // stalled.
      if (w.timing->pending.size() >= 64) w.timing->pending.pop_front();
      w.timing->pending.push_back({now, out.number, frame->latency_ms});
    }
    // A ring already waiting covers this frame too.
    (void)w.doorbell.try_send(true);
  }
}

void on_watcher_keyframe(Runtime& rt, const std::string& watcher, std::uint32_t screen) {
  const std::optional<std::uint32_t> rtt = round_trip(rt, watcher);
  on_keyframe_request(rt, watcher, screen, rtt.has_value(), rtt.value_or(0));
}

// Spaces out the keyframes of a whole group, not of one watcher. With a round trip of 50 ms the
// gap is 250 ms: after one at 1000 ms, a request at 1100 is only marked pending, and rate_task
// sends it on its first tick past the gap. Several requests in the gap become one keyframe.
void on_keyframe_request(Runtime& rt, const std::string& watcher, std::uint32_t screen, bool rtt_known,
                         std::uint32_t rtt_ms) {
  Outgoing& o = *rt.screens.sending;
  const Instant now = rt.clock->now();
  std::lock_guard lock(o.capture_mu);
  CaptureGroup* g = group_of(o, watcher, screen);
  if (!g) return;
  KeyframeLimiter& k = g->keyframes;
  // Counted even when the request is held back, because rate_task takes a rising count as a sign
  // to back off.
  k.count += 1;
  const auto wait = std::chrono::milliseconds(rtt_known ? rtt_ms : 0) + 200ms;
  if (k.last && now < *k.last + wait) {
    k.pending = true;
    return;
  }
  k.last = now;
  k.pending = false;
  g->session->request_keyframe();
}

// Sends one watcher's frames. A ring on the doorbell empties the queue into the connection, and
// once a second the timings are reported. It ends when the doorbell closes, the connection is gone
// for good or the capture reports a failure.
asio::awaitable<void> mirroring_task(RuntimePtr rt, SenderStart s) {
  Outgoing& o = *rt->screens.sending;
  Clock& clock = *rt->clock;
  kit::Interval report(clock, 1s, kit::MissedTicks::Delay);
  std::optional<std::string> reason;
  for (bool going = true; going;) {
    auto ev = co_await kit::select(s.doorbell, report);
    if (ev.index() == 0) {
      // An empty result means the doorbell closed, as when end_stream erased the watcher's entry.
      // If the capture is still listed, its failure text becomes the reason.
      if (!std::get<0>(ev)) {
        std::lock_guard lock(o.capture_mu);
        if (CaptureGroup* g = group_by_id(o, s.screen, s.stream_id)) reason = g->session->failure_text();
        break;
      }
      bool ask = false;
      {
        std::lock_guard lock(s.record->mu);
        auto& q = s.record->queue;
        // The flag is set in the same locked step as the test, so later rings ask for nothing more
        // while it stays set.
        if (q.waiting_for_keyframe && !q.keyframe_asked) ask = q.keyframe_asked = true;
      }
      // Asked with the frame queue let go: the capture table's lock comes first.
      if (ask) ask_keyframe(*rt, s.watcher, s.screen);
      for (;;) {
        // Room first, the frame after: while the connection is behind, the queue's own rule
        // keeps what waits fresh, and no frame goes stale in the sender's hands.
        bool room = co_await s.session.async_wait_room();
        // No room here means that the channel closed. A different channel for the same watcher is
        // a new connection and sending goes on there; none, or the same one again, ends the task.
        while (!room) {
          VideoChannel again = video_channel(*rt, s.watcher);
          auto* tx = std::get_if<kit::Sender<net::VideoItem>>(&again);
          if (!tx || tx->same_channel(s.session)) break;
          // A new connection starts with a whole picture.
          s.session = std::move(*tx);
          ask_keyframe(*rt, s.watcher, s.screen);
          room = co_await s.session.async_wait_room();
        }
        if (!room) {
          going = false;
          break;
        }
        std::optional<video::OutFrame> f;
        {
          std::lock_guard lock(s.record->mu);
          auto& q = s.record->queue.frames;
          if (!q.empty()) {
            f = std::move(q.front());
            q.pop_front();
          }
        }
        if (!f) break;
        net::VideoItem item;
        item.payload = f->frame->data;
        item.monitor = s.screen;
        item.seq = s.frames->load();
        item.timestamp = f->frame->time_ms;
        item.keyframe = f->keyframe();
        // When the channel is full the item is taken back out of the result and sent again with a
        // wait, since the first try had already moved it.
        auto sent = s.session.try_send(std::move(item));
        // Another stream to the same computer took the room first.
        if (sent.full()) sent = co_await s.session.async_send(sent.take());
        // Closed since: the next turn looks for the watcher's new connection, and the number
        // goes to the next frame so the watcher sees no gap.
        if (sent.closed()) continue;
        s.frames->fetch_add(1);
        // Uses the group's frame number, by which pending is ordered, and not the sequence number
        // sent to the watcher.
        measure_sent(*s.timing, f->number, clock.now());
      }
    } else {
      bool exists = false;
      std::uint32_t rate = 0;
      {
        std::lock_guard lock(o.capture_mu);
        if (CaptureGroup* g = group_by_id(o, s.screen, s.stream_id)) {
          exists = true;
          reason = g->session->failure_text();
          rate = g->bit_rate.load();
        }
      }
      // A failure ends the stream only while its group is still listed. If the group has gone, the
      // closed doorbell ends the loop instead.
      if (exists && reason) break;
      M::MirrorTiming t;
      {
        std::lock_guard lock(s.timing->mu);
        t.capture_ms = mean_ms(s.timing->capture);
        t.send_ms = mean_ms(s.timing->send);
        // Capped so that it fits 8 bits: 300 frames sent would be reported as 255 instead of
        // wrapping round to 44.
        t.fps = static_cast<std::uint8_t>(std::min<std::uint32_t>(s.timing->sent, 255));
        // A second without a sent frame makes no report, so the watcher is not told of 0 frames.
        if (s.timing->sent == 0) continue;
        s.timing->sent = 0;
      }
      t.monitor = s.screen;
      t.bitrate_kbps = rate / 1000;
      send(*rt, s.watcher, M{std::move(t)});
    }
  }
  screen_capture_stopped(*rt, s.watcher, s.screen, s.record, reason);
}

// Adjusts one capture's bit rate and frame limit every half second from what all its watchers
// report. It stops by itself on the first tick that no longer finds the group, so nobody has to
// cancel it.
asio::awaitable<void> rate_task(RuntimePtr rt, std::uint64_t stream_id, std::uint32_t screen, std::string codec,
                                MirrorPlan plan, StreamRoute route) {
  Outgoing& o = *rt->screens.sending;
  Clock& clock = *rt->clock;
  video::RateControl rc;
  rc.floor = video::rate_bounds(route).lowest;
  // Starts at the ceiling, with the frame gate fully open. A plan of 0 frames a second is raised
  // to 1.
  rc.bitrate = rc.ceiling = video::start_bit_rate(plan, codec, route);
  rc.gate_top = rc.gate = plan.fps == 0 ? 1 : plan.fps;
  std::uint64_t dropped_before = 0, asked_before = 0;
  std::vector<std::string> seen;
  kit::Interval tick(clock, 500ms, kit::MissedTicks::Delay);
  for (;;) {
    (void)co_await tick.async_tick();
    std::vector<std::string> ids;
    std::uint64_t dropped = 0;
    {
      std::lock_guard lock(o.capture_mu);
      CaptureGroup* g = group_by_id(o, screen, stream_id);
      if (!g) co_return;
      std::lock_guard table(g->table->mu);
      for (auto& [id, w] : g->table->watchers) {
        ids.push_back(id);
        std::lock_guard q(w.record->mu);
        dropped += w.record->queue.dropped;
      }
    }
    // The round trips are read from the connections with no lock of ours held.
    video::RateReport report;
    // The slowest watcher counts, since all share one encoding: 20 and 90 ms give 90. Watchers
    // with an unknown round trip are left out, and if none is known the report has no value.
    for (const auto& id : ids)
      if (auto r = round_trip(*rt, id)) report.rtt_ms = std::max(report.rtt_ms.value_or(0), *r);
    // Round trips measured with other watchers say nothing about the present ones, so both windows
    // start afresh when the set changes.
    if (ids != seen) {
      rc.previous = rc.current = video::RttWindow{};
      rc.window_reports = 0;
      seen = ids;
    }
    report.relay_step_down = video::relay_step_down_active(*rt->net, route != StreamRoute::Direct);
    bool changed = false;
    std::uint32_t rate = 0;
    std::optional<std::uint8_t> fps;
    {
      std::lock_guard lock(o.capture_mu);
      // Looked up again because the lock was released in between and the capture may have ended.
      CaptureGroup* g = group_by_id(o, screen, stream_id);
      if (!g) co_return;
      KeyframeLimiter& k = g->keyframes;
      const Instant now = clock.now();
      // Sends the keyframe that on_keyframe_request held back. The gap is worked out from this
      // tick's slowest round trip, not from that of the watcher who asked.
      if (k.pending && (!k.last || now >= *k.last + std::chrono::milliseconds(report.rtt_ms.value_or(0)) + 200ms)) {
        k.pending = false;
        k.last = now;
        g->session->request_keyframe();
      }
      // Only a rise counts. When a watcher leaves, the sum of drops can fall, say from 12 to 5;
      // that is no reason to back off, and the next tick compares with 5.
      report.back_off = dropped > dropped_before || k.count > asked_before;
      dropped_before = dropped;
      asked_before = k.count;
      // Kept before adapt_bitrate, which can change rc in place, so that the session hears of a
      // new frame limit only when it has moved.
      const std::uint8_t gate = rc.gate;
      std::tie(changed, rate) = video::adapt_bitrate(rc, report);
      if (changed) {
        g->session->set_bit_rate(rate);
        g->bit_rate = rate;
      }
      if (rc.gate != gate) {
        fps = rc.gate;
        g->session->set_max_fps(rc.gate);
      }
    }
    if (fps) log::debug(kMirroringTarget, "screen {} at its floor: {} frames a second", screen, *fps);
    if (changed) {
      std::string queueing;
      std::optional<std::uint32_t> base;
      if (rc.previous.has_value) base = rc.previous.min_ms;
      if (rc.current.has_value) base = std::min(base.value_or(rc.current.min_ms), rc.current.min_ms);
      // The larger of one and a half times the base and the base plus 20 ms: a base of 30 gives
      // 50, a base of 60 gives 90. The 64-bit factors keep the sums from overflowing. The value is
      // only logged.
      if (base) queueing = fmt::format(" (queueing above {} ms)", std::max<std::uint64_t>(*base * 3ull / 2, *base + 20ull));
      log::debug(kMirroringTarget, "screen {} is now being encoded at {} kbit/s{}", screen, rate / 1000, queueing);
    }
  }
}

// Gathers a burst of path changes into one restart. An entry in path_changes means a task is
// already waiting, so later changes only move the instant: changes at 0 s and 2 s lead to a
// restart at 5 s.
void on_path_changed(Runtime& rt, const std::string& watcher) {
  {
    std::lock_guard lock(rt.screens.outgoing_mu);
    if (!video::is_watching(rt.screens.outgoing, watcher)) return;
  }
  Outgoing& o = *rt.screens.sending;
  bool start;
  {
    std::lock_guard lock(o.path_mu);
    start = !o.path_changes.contains(watcher);
    o.path_changes[watcher] = rt.clock->now();
  }
  if (start) spawn_on_runtime(rt, [&](RuntimePtr self) { return path_settle_task(std::move(self), watcher); });
}

asio::awaitable<void> path_settle_task(RuntimePtr rt, std::string watcher) {
  Outgoing& o = *rt->screens.sending;
  Clock& clock = *rt->clock;
  for (;;) {
    Instant settled{};
    bool quiet = false;
    {
      std::lock_guard lock(o.path_mu);
      auto it = o.path_changes.find(watcher);
      if (it == o.path_changes.end()) co_return;
      // An instant set by the last change: a span counted from a later reading of the clock
      // would grow by every move of the clock in between.
      settled = it->second + 3s;
      quiet = clock.now() >= settled;
      // Erased under the same lock as the test. A change that comes later finds no entry and
      // starts a new task, so it cannot be lost between the two steps.
      if (quiet) o.path_changes.erase(it);
    }
    if (quiet) {
      post_command(*rt, command::RestartStream{watcher});
      co_return;
    }
    co_await kit::sleep_until(clock, settled);
  }
}

// Works in three steps: routes are decided with no lock held, the table is changed under
// outgoing_mu, and the results are carried out after it is released. The last step stops captures,
// starts them and sends messages, and takes that lock again itself.
void recheck_routes(Runtime& rt, const std::string& watcher) {
  const std::vector<Monitor> monitors = own_monitors(rt);
  std::vector<std::uint32_t> screens;
  {
    std::lock_guard lock(rt.screens.outgoing_mu);
    screens = video::screens_watched_by(rt.screens.outgoing, watcher);
  }
  std::map<std::uint32_t, video::RouteChoice> decisions;
  for (std::uint32_t screen : screens) decisions.emplace(screen, route_for_stream(rt, watcher, screen));
  // What was decided for one stream, kept until the lock is free: refused holds the reason, and
  // plan matters only when refused is unset.
  struct Note {
    std::uint32_t screen = 0;
    std::optional<std::string> refused;
    MirrorPlan plan;
  };
  std::vector<Note> notes;
  {
    std::lock_guard lock(rt.screens.outgoing_mu);
    auto& table = rt.screens.outgoing;
    for (const Replan& r : streams_to_replan(table, watcher, decisions)) {
      const video::StreamKey key{watcher, r.screen};
      auto it = table.streams.find(key);
      if (it == table.streams.end()) continue;
      auto planned = video::plan_stream(table, key, it->second.request, monitors, r.change);
      if (auto* why = std::get_if<std::string>(&planned)) {
        // The entry is gone from here on, so the refusal below calls end_stream and
        // keep_after_stream itself; stream_ended would find no entry and skip the rest.
        table.streams.erase(it);
        notes.push_back({r.screen, *why, {}});
      } else {
        auto [route, plan] = std::get<0>(planned);
        it->second.plan = plan;
        it->second.route = route;
        notes.push_back({r.screen, std::nullopt, plan});
      }
    }
  }
  std::sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.screen < b.screen; });
  for (const Note& n : notes) {
    if (n.refused) {
      // Held until the watcher has been told, then released with no lock held, which ends the
      // capture if this was its last watcher.
      GroupPtr gone = end_stream(rt, watcher, n.screen);
      // A made screen whose stream stopped here waits for its watcher as after any other end.
      extend::keep_after_stream(rt, watcher, n.screen);
      update_stream_state(rt);
      log::info(kMirroringTarget, "stopped sending screen {} to {}: {}", n.screen, peer_display_name(rt, watcher),
                *n.refused);
      send(rt, watcher, M{M::MirrorStop{n.screen, *n.refused, true}});
      gone.reset();
      continue;
    }
    // The new stream keeps the codec of the running one. Without a group the stream ended in the
    // meantime, and there is nothing to start again.
    std::optional<std::string> codec;
    {
      Outgoing& o = *rt.screens.sending;
      std::lock_guard lock(o.capture_mu);
      if (CaptureGroup* g = group_of(o, watcher, n.screen)) codec = g->codec;
    }
    if (!codec) continue;
    std::optional<StreamRoute> route;
    {
      std::lock_guard lock(rt.screens.outgoing_mu);
      // Read again since the lock was free in between; a stream removed by then is not brought
      // back to life.
      route = video::stream_route(rt.screens.outgoing, watcher, n.screen);
    }
    if (!route) continue;
    log::info(kMirroringTarget, "the path to {} moved; sending screen {} again as {}", peer_display_name(rt, watcher),
              n.screen, route_name(*route));
    run_mirroring(rt, watcher, n.screen, n.plan, *codec, *route);
  }
}

// The names are copied out first, as recheck_routes takes outgoing_mu itself. Only neighbouring
// repeats are dropped, so this counts on a watcher's keys lying together in streams; otherwise its
// streams would be rechecked more than once.
void recheck_all_routes(Runtime& rt) {
  std::vector<std::string> watchers;
  {
    std::lock_guard lock(rt.screens.outgoing_mu);
    for (const auto& [key, entry] : rt.screens.outgoing.streams)
      if (watchers.empty() || watchers.back() != key.watcher) watchers.push_back(key.watcher);
  }
  for (const auto& w : watchers) recheck_routes(rt, w);
}

}  // namespace sk::runtime::mirroring
