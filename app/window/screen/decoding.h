#pragma once
// A thin window's own decoder: it follows the watched stream named in each
// status, on a thread "skerrivale-window-decoder" that decodes what the receive
// buffer holds and publishes the pictures for drawing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/ipc/decoder_feed.h"
#include "core/base/error.h"
#include "core/video/coding.h"

namespace sk::decoding {

using DecoderOpener = std::function<Result<std::shared_ptr<video::VideoDecoder>>(
    std::uint32_t width, std::uint32_t height, std::string_view codec)>;

// Starts, keeps or stops the decoder thread for the watched screen (none: stops it).
// Never waits for a decoder thread.
void follow_watched(core::DecoderFeed& video, const std::optional<ui::Watching>& watching, DecoderOpener open);
// follow_watched with the platform's decoders.
void spawn_window_decoder(core::DecoderFeed& video, const std::optional<ui::Watching>& watching);

// Empties the buffer and asks for a keyframe, while `stream` is the current one.
void ask_for_keyframe(core::DecoderFeed& video, std::uint64_t stream);
// Logs the text and tells the core the stream cannot be shown.
void report_failure(core::DecoderFeed& video, std::uint64_t stream, const std::string& text);

}  // namespace sk::decoding
