#pragma once
// Media Foundation decoders as the feed's engines: finding one, opening it on the
// graphics card or in software, and taking its pictures out by the memory, shared
// or read-back road. Windows only.

// Before windows.h, for the socket headers that helpers.h brings in.
#include <winsock2.h>
#include <windows.h>
#include <d3d11.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "platform/decode/decode.h"
#include "platform/windows/base/com_win32.h"

namespace sk::decode {

inline constexpr std::string_view kWindowsDecodeTarget = "skerrivale_platform::windows_decode";
inline constexpr std::string_view kWindowsShareTarget = "skerrivale_platform::windows_share";

using windows::no_object_is_failure;
using windows::no_object_is_generic_failure;

// The system's words for a failure, alone (for errors passed on without a context).
using windows::hr_text;

struct FoundTransform {
  windows::Com<IMFTransform> transform;
  windows::Com<IMFActivate> activation;  // only when it came from an enumeration
};
// H.264 (hevc false) or H.265 decoder.
Result<FoundTransform> find_video_transform(bool hevc);
// IMFShutdown of the transform when it has one, then the activation's ShutdownObject; errors ignored.
void shutdown_and_release(FoundTransform& found);

// Picks NV12 among the transform's output types and sets it.
Result<void> set_nv12_output(IMFTransform* transform);

struct Graphics {
  windows::Com<ID3D11Device> device;
  windows::Com<ID3D11DeviceContext> context;
  windows::Com<IMFDXGIDeviceManager> manager;
};

// Three NV12 textures of one size that the window opens by their NT handles.
struct SharedTextureRing {
  windows::Com<ID3D11Texture2D> textures[3];
  std::shared_ptr<const void> keep_alive;  // the handles; closed when the last holder goes
  std::uintptr_t handles[3] = {};
  windows::Com<ID3D11Query> query;
  std::uint64_t generation = 0;
  std::uint8_t next_slot = 0;
  std::uint32_t width = 0, height = 0;
};
// A ring on this device, or why not; on failure nothing is left open.
Result<SharedTextureRing> make_ring(ID3D11Device* device, std::uint32_t width, std::uint32_t height);

struct StagingTexture {
  windows::Com<ID3D11Texture2D> texture;
  std::uint32_t width = 0, height = 0;
};

class MfDecoder final : public DecoderTransform {
 public:
  MfDecoder(FoundTransform found, std::uint32_t width, std::uint32_t height)
      : found_(std::move(found)), width_(width), height_(height) {}
  ~MfDecoder() override;
  MfDecoder(const MfDecoder&) = delete;
  MfDecoder& operator=(const MfDecoder&) = delete;

  bool on_graphics_card() const override { return graphics_.has_value(); }
  Result<Input> process_input(std::span<const std::uint8_t> frame, std::int64_t time,
                              std::int64_t duration) override;
  Result<bool> take_output(std::vector<video::DecodedPicture>& out) override;

  IMFTransform* transform() const { return found_.transform.get(); }
  bool shares_with_window() const { return share_with_window_; }
  bool provides_samples() const { return provides_samples_; }
  std::uint32_t buffer_size() const { return output_buffer_size_; }
  const std::optional<SharedTextureRing>& ring() const { return ring_; }
  ID3D11Device* device() const { return graphics_ ? graphics_->device.get() : nullptr; }
  std::uint32_t stream_changes() const { return stream_changes_; }

 private:
  friend Result<std::unique_ptr<MfDecoder>> open_decoder(std::uint32_t, std::uint32_t, bool, bool);
  friend Result<std::unique_ptr<MfDecoder>> adopt_transform_for_test(windows::Com<IMFTransform>,
                                                                     std::uint32_t, std::uint32_t, bool);
  Result<void> read_stream_info(const char* failure);
  Result<video::DecodedPicture> memory_road(IMFSample* sample);
  Result<video::DecodedPicture> shared_road(ID3D11Texture2D* texture, UINT subresource);
  Result<video::DecodedPicture> read_back_road(ID3D11Texture2D* texture, UINT subresource);

  FoundTransform found_;
  std::optional<Graphics> graphics_;
  bool share_with_window_ = false;
  std::optional<SharedTextureRing> ring_;
  StagingTexture staging_;
  windows::Com<IMFSample> output_sample_;
  windows::Com<IMFSample> pending_;  // the frame the decoder has not taken yet
  std::int64_t pending_time_ = -1;
  std::uint32_t width_, height_;
  std::uint32_t output_buffer_size_ = 0;
  bool provides_samples_ = false;
  bool streaming_ = false;  // begun: ending it sends the end messages
  std::uint32_t stream_changes_ = 0;
};

// The decoder for one stream, on the graphics card or in software.
Result<std::unique_ptr<MfDecoder>> open_decoder(std::uint32_t width, std::uint32_t height,
                                                bool on_graphics_card, bool hevc);
// A decoder around a transform the test made, given the card as an opening would
// give it, and NV12 output; nothing is streamed.
Result<std::unique_ptr<MfDecoder>> adopt_transform_for_test(windows::Com<IMFTransform> transform,
                                                            std::uint32_t width, std::uint32_t height,
                                                            bool on_graphics_card = false);

// The platform object's decoding with this system's sentences.
Result<std::shared_ptr<video::VideoDecoder>> choose_windows_decoder(std::uint32_t width, std::uint32_t height,
                                                                    std::string_view codec);
std::optional<std::string> probe_windows_h264_decoder();
std::vector<std::string> windows_watchable_codecs();

}  // namespace sk::decode
