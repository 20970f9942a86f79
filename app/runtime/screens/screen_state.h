#pragma once
// The screens shared between computers as the runtime keeps them: the watch of
// another computer's screen, the streams of this computer's screens to watchers,
// the screens made here for other computers, and the asks around them. Each part
// has its own lock; none is held while another runtime lock is taken, except that
// mirror_ask_mu may be held while view_mu is taken.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/ipc/request.h"
#include "app/runtime/screens/watch_decoder.h"
#include "core/base/clock.h"
#include "core/protocol/message.h"
#include "core/status/parts.h"
#include "core/video/receiver.h"
#include "core/video/coding.h"
#include "core/video/streams.h"

namespace sk {
class VirtualDisplayHandle;
}

namespace sk::overlay {
class Overlay;
}

namespace sk::runtime {

struct Runtime;

// The overlay this runtime covers, dims and tells of monitor changes: the process's,
// unless a test gave it one of its own.
overlay::Overlay& overlay_of(Runtime& rt);

namespace mirroring {
struct Outgoing;
struct StreamRecord;
std::shared_ptr<Outgoing> new_outgoing();
}  // namespace mirroring

// This computer watching one screen of another computer.
struct WatchSession {
  // Where the pictures go: the session's own decoder, or the pipe windows that
  // decode them themselves; none until the stream has started.
  enum class Delivery : std::uint8_t { None, Decoder, Windows };
  ui::Watching shown;  // peer, monitor and what the window shows of the watch
  Delivery delivery = Delivery::None;
  std::uint64_t stream = 0;  // the number the pipe windows know the stream by
  std::deque<std::pair<std::uint64_t, Instant>> arrivals;  // the last 32 frames: stamp, arrival
  video::StreamReceiver queue;  // the decoder's frames, with the keyframe flags
  // What the last MirrorRequest asked for.
  std::uint32_t max_width = 0, max_height = 0;
  bool sharp = false;
};
inline constexpr std::size_t kArrivalsKept = 32;

// The phones waiting for the window listing under way; none while no listing runs.
struct WindowListWaiters {
  std::mutex mu;
  std::optional<std::vector<std::string>> ids;  // guarded by mu
};

// A screen made here for another computer.
struct ExtendedScreen {
  Instant made_at{};                // made, or last given a new mode
  std::optional<Instant> asked_at;  // its size last asked for again
  // Its place in this computer's monitors once found, and since when it was last
  // found, shown again or kept; absent while it is being made.
  std::optional<std::pair<std::uint32_t, Instant>> shown;
  video::ExtendPlan plan;
  std::shared_ptr<VirtualDisplayHandle> handle;  // the virtual screen goes with the last reference
  std::uint64_t generation = 0;  // guards against the work of an older make or reshape
  std::optional<std::pair<std::int32_t, std::int32_t>> placed;  // the place last applied
};

struct ScreenState {
  std::mutex watching_mu;
  std::optional<WatchSession> watching;  // guarded by watching_mu
  // Raised once per picture queued for the decoder, which waits on it.
  std::atomic<std::uint32_t> decoder_word{0};
  WatchDecoding decoding;  // the decoder thread and the newest picture

  std::mutex outgoing_mu;
  video::ScreenStreams outgoing;  // guarded by outgoing_mu
  // The captures of this computer's screens and their watchers (mirroring.h).
  const std::shared_ptr<mirroring::Outgoing> sending = mirroring::new_outgoing();

  const std::shared_ptr<WindowListWaiters> window_list_waiters = std::make_shared<WindowListWaiters>();

  // The screens mutex: held while a handle is asked where its screen is, never while
  // one is made or given a mode, nor together with another runtime lock.
  std::mutex extended_mu;
  std::map<std::string, ExtendedScreen> extended_screens;  // by the computer it was made for; guarded by extended_mu
  std::atomic<std::uint64_t> screen_generation{0};
  // The screens made for a computer that never appeared, which names the next one anew.
  std::mutex failed_mu;
  std::map<std::string, std::uint32_t> failed_screen_counts;  // guarded by failed_mu

  std::mutex display_kept_mu;
  std::optional<std::string> display_kept_for;  // guarded by display_kept_mu
  std::atomic<bool> display_kept_on{false};

  // This computer's pending ask to show another computer's screen.
  std::mutex mirror_ask_mu;
  std::optional<std::string> mirror_ask;  // guarded by mirror_ask_mu

  // A switch from the extended screen of a computer to one of its own screens, waiting
  // for the made screen to leave that computer's list before the own screen is asked for.
  struct PendingSwitch {
    std::string peer;
    std::optional<Monitor> made_screen;  // its entry in the computer's list when the switch began
    Instant since;
    std::uint32_t screen = 0;  // already corrected for the made screen's removal
  };
  std::mutex switch_mu;
  std::optional<PendingSwitch> pending_switch;  // guarded by switch_mu

  std::mutex resume_hold_mu;
  std::optional<Instant> resume_hold;  // guarded by resume_hold_mu

  // What the window reports of its view of the watched screen.
  std::mutex watch_view_mu;
  std::optional<ipc::ViewRect> view_monitor;   // guarded by watch_view_mu
  std::optional<Instant> view_monitor_set_at;  // guarded by watch_view_mu
  bool bare = false;                           // guarded by watch_view_mu
  // The view's size, rounded, which lowers every later ask; and a new size wanted since when.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> view_size;  // guarded by watch_view_mu
  std::optional<std::pair<std::pair<std::uint32_t, std::uint32_t>, Instant>> pending_resize;  // guarded by watch_view_mu

  // The new screen last asked of a computer, to ask again only when it changes.
  std::mutex last_request_mu;
  std::optional<std::pair<std::string, protocol::Message::ExtendRequest>> last_screen_request;  // guarded by last_request_mu
};

namespace watching {
// The local pointer stops driving the watched computer through its picture; it is
// told the pointer left, unless the layout has the pointer over there anyway.
void stop_driving(Runtime& rt);
// With the engine lock held: the picture no longer drives anything in the engine, and
// local motion crosses edges again.
void picture_lets_go(Runtime& rt);
// Ends the watch; with a reason the watched computer is told to stop. True when there was one.
bool end_watch_session(Runtime& rt, const std::optional<std::string>& reason);
// The watched computer stopped sending that screen, or went away.
void on_mirror_stopped(Runtime& rt, const std::string& peer, std::uint32_t monitor, std::string reason);
// The person stops watching, or this computer stops being another computer's screen.
void stop_watching(Runtime& rt);
// Asks the computer for that screen: the session starts again in place for the same
// screen, else a new one replaces it. The error is a text for the person.
std::optional<std::string> ask_to_watch(Runtime& rt, const std::string& peer, std::uint32_t monitor, bool extended);
}  // namespace watching

namespace mirroring {
// Who watches which screen here, into the status; a black-out of a watcher gone ends;
// the view is marked.
void update_stream_state(Runtime& rt);
}  // namespace mirroring

namespace driving {
// Tells the watcher where the local pointer is on the watched screen, scaled to the
// stream's picture, as it moves; ends with the stream or when the watcher is gone.
asio::awaitable<void> mirror_pointer_task(std::shared_ptr<Runtime> rt, std::string watcher, std::uint32_t monitor,
                                          std::shared_ptr<mirroring::StreamRecord> stream, std::uint32_t width,
                                          std::uint32_t height);
}  // namespace driving


namespace extend {
inline constexpr const char* kExtendTarget = "skerrivale::runtime::extend";
// The window's invitation to a computer to be a screen of this one; a failure
// becomes the status's action error.
void invite_extend(Runtime& rt, const std::string& peer);
// A computer asks for a new screen here: answered ExtendReady or ExtendRefused, now
// or from the task that watches the new screen appear.
void make_extended_screen(Runtime& rt, const std::string& peer, const protocol::Message::ExtendRequest& asked);
void refuse_extend(Runtime& rt, const std::string& peer, const std::string& reason);
// The display name and serial of a new screen for the computer.
std::pair<std::string, std::string> screen_names(Runtime& rt, const std::string& peer);
void spawn_screen_watch(Runtime& rt, const std::string& peer, std::uint64_t generation);
// The screens made here, into the status; the view is marked.
void publish_extended_screens(Runtime& rt);
// This computer's monitors were read again: each shown screen's index follows its rectangle.
void renumber_screens(Runtime& rt);
// The computer's stream of that monitor ended: its screen stays a while for it to come back.
void keep_after_stream(Runtime& rt, const std::string& peer, std::uint32_t monitor);
// Shown screens nobody has watched for over 30 s go.
void expire_unwatched_made_screens(Runtime& rt);
}  // namespace extend

namespace driven {
// The watch and the computer this one shows into the status, and the display kept
// on while an extended screen is shown.
void keep_display_on(Runtime& rt);
// Each made screen moved beside this computer's monitors, on the side where the
// monitor standing in for it lies in the layout.
void place_made_screens(Runtime& rt);
}  // namespace driven

namespace privacy {
// Works out again who holds a black-out of this computer's screens and applies it: the
// curtain, the frozen pointer, the watchers told; `reason` goes to those that lost theirs.
void set_black_out(Runtime& rt, const std::optional<std::string>& reason);
// A watcher asks to black out this computer's screens, or to stop.
void on_privacy_request(Runtime& rt, const std::string& from, bool on);
// Housekeeping: the curtain's lease renewed while a black-out holds, put back when it ran out.
void keep_curtain(Runtime& rt);
// The escape chord pressed here: the screens come back, without the lock.
void escape_chord(Runtime& rt);
// allow_blackout was turned off: every black-out ends, without the lock.
void blackout_not_allowed(Runtime& rt);
// The window asks the computer whose screen is watched here to black out its screens, or to stop.
void ask_black_out(Runtime& rt, bool on);
bool curtain_is_up(Runtime& rt);
// Puts the curtain up with the names, or takes it down; false when it cannot show.
bool curtain_lease(Runtime& rt, std::optional<std::string> names);
void renew_curtain_lease(Runtime& rt);
}  // namespace privacy

}  // namespace sk::runtime
