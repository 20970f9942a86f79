#include <cstdlib>
#include <mutex>

#include "core/base/log.h"
#include "core/base/thread.h"
#include "platform/decode/decode.h"

namespace sk::decode {

Result<std::shared_ptr<video::VideoDecoder>> choose_decoder(std::uint32_t width,
                                                            std::uint32_t height,
                                                            std::string_view codec,
                                                            const TransformOpener& open) {
  if (codec != "h264" && codec != "hevc")
    return Error("this computer cannot show a screen sent as " + std::string(codec));
  const bool hevc = codec == "hevc";
  const char* name = hevc ? "H.265" : "H.264";
  const char* env = std::getenv("SKERRIVALE_DECODER");
  const bool software = (env && std::string_view(env) == "software") || hardware_decoding_failed();
  if (!software) {
    auto hw = open(width, height, true, hevc);
    if (hw) {
      log::info(kDecodeTarget, "decoding {} {}x{} on the graphics card", name, width, height);
      return std::shared_ptr<video::VideoDecoder>(std::make_shared<Decoder>(std::move(*hw)));
    }
    log::info(kDecodeTarget, "decoding {} {}x{} in software: not on the graphics card ({})", name,
              width, height, hw.error());
  }
  SK_TRY(std::unique_ptr<DecoderTransform> sw, open(width, height, false, hevc));
  return std::shared_ptr<video::VideoDecoder>(std::make_shared<Decoder>(std::move(sw)));
}

std::optional<std::string> probe_h264_decoder(const TransformOpener& open) {
  std::optional<std::string> answer;
  auto t = Thread::spawn("skerrivale-decoder-probe", [&] {
    try {
      auto d = open(1280, 720, false, false);
      if (!d) answer = d.error().to_string();
    } catch (const std::exception&) {
      answer = "the probe panicked";
    }
  });
  if (!t) {
    answer = t.error().to_string();
  } else {
    t->join();
  }
  if (!answer) return std::nullopt;
  log::info(kDecodeTarget, "no H.264 decoder here: {}", *answer);
  return "This computer has no H.264 decoder.";
}

bool probe_hevc_decoder() {
  static std::once_flag once;
  static bool found = false;
  std::call_once(once, [] {
    auto t = Thread::spawn("skerrivale-hevc-probe", [] {
      auto d = open_transform(1280, 720, false, true);
      found = d.ok();
      if (d)
        log::info(kDecodeTarget, "this computer decodes H.265, so watchers ask for it first");
      else
        log::info(kDecodeTarget, "no H.265 decoder here, so watchers ask for H.264: {}", d.error());
    });
    if (t) t->join();
  });
  return found;
}

std::vector<std::string> watchable_codecs() {
  if (probe_hevc_decoder()) return {"hevc", "h264"};
  return {"h264"};
}

}  // namespace sk::decode
