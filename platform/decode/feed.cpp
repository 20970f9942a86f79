/*
 * Feeds one frame at a time to the transform, gathers whatever pictures come out, and remembers
 * process-wide when a decoder on the graphics card has failed.
 */
#include "platform/decode/decode.h"

#include "core/base/log.h"

namespace sk::decode {
namespace {

std::atomic<bool> g_hardware_failed{false};

}  // namespace

bool hardware_decoding_failed() { return g_hardware_failed.load(); }

void note_hardware_failure() {
  // The exchange returns the old value, so only the first failure logs, even when several decoders
  // fail at once.
  if (!g_hardware_failed.exchange(true))
    log::warn(kDecodeTarget,
              "decoding on the graphics card failed; every decoder from here on runs in software");
}

void reset_hardware_failure_for_test() { g_hardware_failed = false; }

Result<std::vector<video::DecodedPicture>> Decoder::feed(std::span<const std::uint8_t> frame) {
  auto r = feed_inner(frame);
  if (!r && t_->on_graphics_card()) note_hardware_failure();
  return r;
}

Result<std::vector<video::DecodedPicture>> Decoder::feed_inner(std::span<const std::uint8_t> frame) {
  const std::int64_t time = std::int64_t(frames_fed_) * kFrameDuration;
  // Counted before the empty check, so an empty frame still uses up its time slot.
  ++frames_fed_;
  std::vector<video::DecodedPicture> out;
  // An empty frame holds nothing to decode; handing it on would end the stream.
  if (frame.empty()) return out;
  for (;;) {
    SK_TRY(const DecoderTransform::Input in, t_->process_input(frame, time, kFrameDuration));
    if (in == DecoderTransform::Input::Accepted) {
      for (;;) {
        SK_TRY(const bool took, t_->take_output(out));
        if (!took) return out;
      }
    }
    // A refused frame is offered again, with the same time, once an output has been taken.
    SK_TRY(const bool took, t_->take_output(out));
    if (!took) return Error("the decoder will neither take a frame nor give one");
  }
}

}  // namespace sk::decode
