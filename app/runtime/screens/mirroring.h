#pragma once
// Sending this computer's screens to the computers that watch them: the route and
// plan of a request, one capture shared between the watchers it suits, the frames
// handed from the capture thread to each watcher's sender, the encoder's rate kept
// to the links, and the streams ended or planned again when their path moves.
//
// Lock order: capture_mu, then a group's watcher table, then a watcher's frame queue,
// then its send statistics; the keyframe limiter only under capture_mu. The stream
// table's lock (outgoing_mu) and path_mu are each taken alone. Nothing is sent and no
// capture is dropped while any of them is held.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base/clock.h"
#include "core/kit/channel.h"
#include "core/net/state.h"
#include "core/protocol/message.h"
#include "core/video/outgoing.h"
#include "core/video/streams.h"
#include "platform/api/platform.h"

namespace sk::runtime {
struct Runtime;
}

namespace sk::runtime::mirroring {

inline constexpr const char* kMirroringTarget = "skerrivale::runtime::mirroring";

// One start of one stream: its frame queue. Its identity tells the stream's tasks
// whether they still serve the current stream.
struct StreamRecord {
  std::mutex mu;
  video::FrameQueue queue;  // guarded by mu
};

// How long frames take on their way out, reported to the watcher once a second.
struct SendStats {
  struct Pending {
    Instant queued;
    std::uint32_t number = 0;
    std::optional<std::uint32_t> capture_ms;
  };
  std::mutex mu;
  std::deque<Pending> pending;   // guarded by mu; at most 64
  std::deque<float> capture;     // guarded by mu; at most 60
  std::deque<float> send;        // guarded by mu; at most 60
  std::uint32_t sent = 0;        // guarded by mu; since the last report
};

// One watcher of a capture.
struct StreamWatcher {
  std::shared_ptr<StreamRecord> record;
  kit::Sender<bool> doorbell;  // capacity 1; rung for every frame queued
  std::shared_ptr<SendStats> timing;
  bool skip_discardable = false;  // a relayed watcher of a group started for a direct one
};

struct WatcherTable {
  std::mutex mu;
  std::map<std::string, StreamWatcher> watchers;  // guarded by mu
  std::uint32_t next_number = 0;                  // guarded by mu: the frames' numbers
  Clock* clock = nullptr;                         // when a frame was queued
};

struct KeyframeLimiter {
  std::optional<Instant> last;
  bool pending = false;
  std::uint64_t count = 0;
};

// One running capture and encoding of one screen, and who receives it.
struct CaptureGroup {
  std::string codec;
  std::shared_ptr<CaptureSession> session;  // the capture ends when the group goes
  std::shared_ptr<WatcherTable> table = std::make_shared<WatcherTable>();
  std::uint64_t stream_id = 0;
  KeyframeLimiter keyframes;  // guarded by the capture table's lock
  video::MirrorPlan plan;
  std::uint32_t start_rate = 0;            // the encoder's rate when the capture began
  std::atomic<std::uint32_t> bit_rate{0};  // its rate now, as the rate task set it
  video::StreamRoute route = video::StreamRoute::Direct;
};
using GroupPtr = std::shared_ptr<CaptureGroup>;

using VideoChannel = std::variant<kit::Sender<net::VideoItem>, std::string>;

// The mirroring module's part of the runtime record.
struct Outgoing {
  std::mutex capture_mu;
  std::map<std::uint32_t, std::vector<GroupPtr>> capture_groups;  // guarded by capture_mu
  std::atomic<std::uint64_t> next_stream_id{1};

  std::mutex path_mu;
  std::map<std::string, Instant> path_changes;  // guarded by path_mu

  // The connection's video queue and round trip of a watcher; tests put their own in.
  std::function<VideoChannel(const std::string&)> video_channel;
  std::function<std::optional<std::uint32_t>(const std::string&)> round_trip;
};

// Which of the two rules a running capture must meet to serve a request.
enum class Fit : std::uint8_t { CloseEnough, Covers };

// The codec sent: the watcher's first that this computer encodes, else "h264".
std::string choose_codec(const std::vector<std::string>& sendable, const std::vector<std::string>& asked);
// A trusted computer asks for one of this computer's screens.
void on_mirror_request(Runtime& rt, const std::string& watcher, protocol::Message::MirrorRequest request);
video::RouteChoice route_for_stream(Runtime& rt, const std::string& watcher, std::uint32_t screen);
void refuse_stream(Runtime& rt, const std::string& watcher, std::uint32_t screen, const std::string& reason);
// Starts the stream, or starts it again in place of the watcher's running one.
void run_mirroring(Runtime& rt, const std::string& watcher, std::uint32_t screen, const video::MirrorPlan& plan,
                   const std::string& codec, video::StreamRoute route);
// The watcher joins the best running capture of the screen that suits; its plan and id.
std::optional<std::pair<video::MirrorPlan, std::uint64_t>> join_capture(Runtime& rt, const std::string& watcher,
                                                                        std::uint32_t screen,
                                                                        const video::MirrorPlan& plan,
                                                                        video::StreamRoute route,
                                                                        const std::string& codec,
                                                                        const StreamWatcher& entry, Fit fit,
                                                                        bool any_route);

// The watcher leaves the screen's capture; the group comes back when nobody is left,
// for the caller to drop once it holds no lock.
GroupPtr end_stream(Runtime& rt, const std::string& watcher, std::uint32_t screen);
// Ends and forgets the stream; true when it was in the table.
bool stream_ended(Runtime& rt, const std::string& watcher, std::uint32_t screen);
void stop_all_streams(Runtime& rt, const std::string& reason);
void screen_capture_stopped(Runtime& rt, const std::string& watcher, std::uint32_t screen,
                            const std::shared_ptr<StreamRecord>& record, const std::optional<std::string>& failure);
bool is_current_stream(Runtime& rt, const std::string& watcher, std::uint32_t screen, const StreamRecord* record);

// The capture thread's side: the frame into each chosen watcher's queue.
void hand_out_frame(WatcherTable& table, const std::shared_ptr<const video::EncodedFrame>& frame);
// A watcher's MirrorKeyframe, with what its connection says of the round trip.
void on_watcher_keyframe(Runtime& rt, const std::string& watcher, std::uint32_t screen);
// A watcher asks for a keyframe; one that comes too soon is owed.
void on_keyframe_request(Runtime& rt, const std::string& watcher, std::uint32_t screen, bool rtt_known,
                         std::uint32_t rtt_ms);

// The path to a watcher moved; its streams are decided again once it rests 3 s.
void on_path_changed(Runtime& rt, const std::string& watcher);
void recheck_routes(Runtime& rt, const std::string& watcher);
// Every watcher's routes, in id order.
void recheck_all_routes(Runtime& rt);

// The tasks of a stream and of a capture.
struct SenderStart {
  std::string watcher;
  std::uint32_t screen = 0;
  std::uint64_t stream_id = 0;
  std::shared_ptr<StreamRecord> record;
  std::shared_ptr<SendStats> timing;
  kit::Receiver<bool> doorbell;
  video::StreamNumber number;
  kit::Sender<net::VideoItem> session;
  // Frames sent so far, from 0; each frame's sequence number. The connection history reads it.
  std::shared_ptr<std::atomic<std::uint64_t>> frames;
};
asio::awaitable<void> mirroring_task(std::shared_ptr<Runtime> rt, SenderStart s);
asio::awaitable<void> rate_task(std::shared_ptr<Runtime> rt, std::uint64_t stream_id, std::uint32_t screen,
                                std::string codec, video::MirrorPlan plan, video::StreamRoute route);
asio::awaitable<void> path_settle_task(std::shared_ptr<Runtime> rt, std::string watcher);

}  // namespace sk::runtime::mirroring
