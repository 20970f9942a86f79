#pragma once
// Watching another computer's screen here: the window's asks, the watched
// computer's answers and reports, and the person's input through the picture.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/ipc/request.h"
#include "core/protocol/message.h"
#include "core/video/mirror_plan.h"

namespace sk::runtime {
struct Runtime;
}

namespace sk::runtime::watching {

// The Watch request: the error shown is cleared, the screen asked for, a refusal shown.
void watch(Runtime& rt, const std::string& peer, std::uint32_t monitor, bool extended);
// The watched computer started its stream (MirrorStarted).
void start_watching(Runtime& rt, const std::string& peer, std::uint32_t monitor, video::MirrorPlan plan,
                    const std::string& codec, bool relayed);
// Where the watched computer's pointer is on the watched screen (MirrorPointer).
void on_mirror_pointer(Runtime& rt, const std::string& peer, const protocol::Message::MirrorPointer& m);
// The watched computer's timing figures (MirrorTiming); nothing changes for another screen.
void on_mirror_timing(Runtime& rt, const std::string& peer, const protocol::Message::MirrorTiming& m);
// A window that decodes by itself asks for a keyframe of that stream, or gives up on it.
void request_keyframe(Runtime& rt, std::uint64_t stream);
void on_decoder_failed(Runtime& rt, std::uint64_t stream, std::string why);
// The watched computer's pointer on that screen, when that screen is the one watched.
std::optional<std::pair<double, double>> watched_pointer(Runtime& rt, const std::string& peer, std::uint32_t monitor);

// The person's input through the picture.
void watch_pointer(Runtime& rt, double fx, double fy, bool fullscreen);
void send_watch_button(Runtime& rt, MouseButton button, bool down);
void send_watch_wheel(Runtime& rt, float dx, float dy);
void send_watch_key(Runtime& rt, Key code, bool down);
void send_watch_text(Runtime& rt, const std::string& text);
// The view's size: a lasting change asks for the stream again at a fitting size.
void resize_watched_screen(Runtime& rt, std::uint32_t width, std::uint32_t height);
// The largest screen here, at least 1280 x 720, in pixels.
std::pair<std::uint32_t, std::uint32_t> largest_local_screen(Runtime& rt);
// Whether keys and text typed into the picture go to that computer (phones).
bool takes_watch_input(Runtime& rt, const std::string& peer);

}  // namespace sk::runtime::watching
