#pragma once
// The sender's bookkeeping of the screen streams it sends: which watcher gets
// which screen, planned how and over which route, and who holds this
// computer's screens blacked out.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/device/device_info.h"
#include "core/protocol/message.h"
#include "core/video/mirror_plan.h"

namespace sk::video {

enum class StreamRoute : std::uint8_t { Direct = 0, OwnRelay = 1, PublicRelay = 2 };

// The path to the watcher, or the reason why none can be used yet.
using RouteChoice = std::variant<StreamRoute, std::string>;

struct StreamKey {
  std::string watcher;
  std::uint32_t screen = 0;
  friend auto operator<=>(const StreamKey&, const StreamKey&) = default;
};

struct StreamEntry {
  protocol::Message::MirrorRequest request;
  MirrorPlan plan;
  StreamRoute route = StreamRoute::Direct;
};

struct ScreenStreams {
  std::optional<std::vector<std::string>> blackout_holders;
  std::map<StreamKey, StreamEntry> streams;
  std::map<std::string, std::optional<std::uint64_t>> blackout_requests;  // watcher -> away since
  bool brought_back = false;
  bool ended_here = false;
};

enum class BlackoutAnswer : std::uint8_t { NotAllowed = 0, NotWatching = 1, BroughtBack = 2, Accepted = 255 };

struct BlackoutChange {
  enum class Kind : std::uint8_t { Unchanged, Ended, Held };
  Kind kind = Kind::Unchanged;
  bool lock = false;                  // Ended
  std::vector<std::string> holders;   // Held
  friend bool operator==(const BlackoutChange&, const BlackoutChange&) = default;
};

// The plan, or the refusal text for the watcher.
using PlanOrRefusal = std::variant<MirrorPlan, std::string>;

PlanOrRefusal open_stream(ScreenStreams& s, const std::string& watcher, protocol::Message::MirrorRequest request,
                          const std::vector<Monitor>& monitors, bool sharing, bool can_capture,
                          const RouteChoice& route);
std::variant<std::pair<StreamRoute, MirrorPlan>, std::string> plan_stream(
    const ScreenStreams& s, const StreamKey& key, const protocol::Message::MirrorRequest& request,
    const std::vector<Monitor>& monitors, const RouteChoice& route);
bool remove_stream(ScreenStreams& s, const std::string& watcher, std::uint32_t screen);
std::optional<StreamRoute> stream_route(const ScreenStreams& s, const std::string& watcher, std::uint32_t screen);
void set_stream_plan(ScreenStreams& s, const std::string& watcher, std::uint32_t screen, std::uint32_t width,
                     std::uint32_t height, std::uint16_t detail, std::uint8_t fps);
std::vector<std::uint32_t> screens_watched_by(const ScreenStreams& s, const std::string& watcher);
bool is_watching(const ScreenStreams& s, const std::string& watcher);
std::vector<std::uint32_t> drop_watcher(ScreenStreams& s, const std::string& watcher);
BlackoutAnswer request_blackout(ScreenStreams& s, const std::string& watcher, bool on, bool allowed);
void clear_blackout_requests(ScreenStreams& s);
// The escape chord pressed here during a black-out.
void bring_screens_back(ScreenStreams& s);
BlackoutChange recompute_blackout(ScreenStreams& s, std::uint64_t now_ms);

// The texts sent back for a refused black-out, with this computer's name.
std::string blackout_answer_text(BlackoutAnswer answer, const std::string& name);

}  // namespace sk::video
