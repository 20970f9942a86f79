#pragma once
// The runtime object, as far as the program's start-up, the core pipe and the
// windows touch it: the running settings, the platform, the counters and the
// view-changed flag with its window waker, the count of pipe windows, the live
// pointer and the key-chord recording flag.
//
// Lock order: view_waker_mu is innermost; config_mu is never held while the
// waker runs.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/ipc/request.h"
#include "core/kit/channel.h"
#include "core/config/config.h"
#include "core/config/hotkey.h"
#include "core/view/view.h"
#include "platform/api/platform.h"

namespace sk::runtime {

inline constexpr const char* kTarget = "skerrivale_core::runtime";

// One encoded picture of the watched screen, for the pipe windows that show it.
struct VideoFrame {
  std::uint64_t stream = 0;
  std::string picture;
  std::uint64_t frame = 0;
  std::uint32_t value = 0;
  std::uint8_t flag = 0;
};
using VideoFramePtr = std::shared_ptr<const VideoFrame>;

// Each pipe window's queue holds this many pictures; a window behind misses the rest.
inline constexpr std::size_t kWindowVideoQueue = 3;

struct Runtime {
  Runtime(Config config, PlatformPtr platform, bool windowed);

  const PlatformPtr platform;  // may be null in tests
  const bool windowed;
  // This computer's facts, as they stood when the core started.
  const ui::Facts facts;

  std::mutex config_mu;
  Config config;  // guarded by config_mu

  // Raised by every change a window must see; starts at 1.
  std::atomic<std::uint64_t> change_counter{1};
  // One per layout transaction.
  std::atomic<std::uint64_t> layout_counter{0};

  std::atomic<bool> view_changed{false};
  std::mutex waker_mu;
  std::function<void()> window_waker;  // guarded by waker_mu

  // Pipe windows whose hello was accepted and that have not gone.
  std::atomic<std::uint64_t> pipe_windows{0};

  // The pipe windows' picture queues.
  std::mutex window_channels_mu;
  std::vector<kit::Sender<VideoFramePtr>> window_channels;  // guarded by window_channels_mu

  // The chord recorded last, until a window takes it.
  std::mutex recorded_mu;
  std::optional<Chord> recorded;  // guarded by recorded_mu

  // Pictures that notes name by their icon, by name.
  std::mutex icons_mu;
  std::map<std::string, std::shared_ptr<const std::string>> note_icons;  // guarded by icons_mu

  std::atomic<bool> live_pointer{false};
  std::atomic<bool> recording{false};

  std::once_flag shutdown_once;
  std::atomic<bool> shut_down{false};
};

using RuntimePtr = std::shared_ptr<Runtime>;

RuntimePtr new_runtime(Config config, PlatformPtr platform, bool windowed);

// Sets the view-changed flag and, when it was clear, calls the window waker once.
void mark_view_changed(Runtime& rt);
// A change that windows must see: the counter moves and the view is marked.
void note_change(Runtime& rt);
// A reader clears the flag just before its snapshot; true when it was set.
bool clear_view_changed(Runtime& rt);
// Replaces the one window waker (null empties the slot).
void set_window_waker(Runtime& rt, std::function<void()> waker);

// Offers the picture to every pipe window's queue without waiting; a full queue
// misses it, and the queue of a window that went is taken out.
void offer_video_frame(Runtime& rt, VideoFramePtr frame);

// Applies one window request on the calling thread.
void apply_request(Runtime& rt, ipc::Request request);

// Takes the recorded chord, leaving none.
std::optional<Chord> take_recorded_chord(Runtime& rt);
// The icon of that name, or null.
std::shared_ptr<const std::string> lookup_note_icon(Runtime& rt, const std::string& name);

// Whether a key chord is being recorded.
bool is_recording(Runtime& rt);

// What depends on whether a pipe window shows the runtime, worked out again.
void update_takes_screen(Runtime& rt);
// A pipe window went: one less, and the rest worked out again.
void drop_watch_guard(Runtime& rt);

// Ends the run cleanly, once per process, on whichever thread asks first.
void shutdown(Runtime& rt);

// The process's arguments without the program path.
std::vector<std::string> current_exe_path();
// The same with "--replacing", for a copy that takes this one's place.
std::vector<std::string> relaunch_arguments();

}  // namespace sk::runtime
