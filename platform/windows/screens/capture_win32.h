#pragma once
// Screen capture on Windows: the DXGI output that shows a monitor, a Direct3D 11
// device on the adapter that drives it, the output's desktop duplication as the
// capture's screen source, the GDI copy that fills the first picture, and the video
// processor that scales and converts on the card before the NV12 picture is read
// back. The choices these make live in capture_rules.h. Windows only.

// winsock2.h before windows.h: com_win32.h brings in Asio, which needs it so.
#include <winsock2.h>
#include <windows.h>
#include <d3d11.h>
#include <dxgi1_2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/device/device_info.h"
#include "platform/capture/scaler.h"
#include "platform/capture/source.h"
#include "platform/windows/screens/capture_rules.h"
#include "platform/windows/base/com_win32.h"

namespace sk::windows {

inline constexpr std::string_view kWindowsCaptureTarget = "skerrivale_platform::windows_capture";

// None when this computer can send its screen, else why not.
std::optional<std::string> capture_support();

Result<Com<IDXGIOutputDuplication>> duplicate_output(IDXGIOutput1* output, ID3D11Device* device);
// A texture on the card that shaders and the video processor may use.
Result<Com<ID3D11Texture2D>> card_texture(ID3D11Device* device, std::uint32_t width, std::uint32_t height,
                                          DXGI_FORMAT format);
// An NV12 texture the processor may read.
Result<Com<ID3D11Texture2D>> staging_texture(ID3D11Device* device, std::uint32_t width, std::uint32_t height);

// What the GDI copy reads of the capture.
struct GdiTarget {
  RawRect screen;  // as the user sees it, in virtual-desktop coordinates
  std::uint8_t rotation = 0;
  std::uint32_t texture_width = 0;  // the screen's height for codes 1 and 3
  ID3D11DeviceContext* context = nullptr;
  ID3D11Texture2D* texture = nullptr;  // 32-bit BGRA, the texture size
};
// Copies the screen once into the texture, opaque and in the texture's orientation.
Result<void> gdi_capture(const GdiTarget& target);

// The video processor of one capture and its two views.
struct VideoProcessor {
  Com<ID3D11VideoContext> video_context;
  Com<ID3D11VideoDevice> video_device;
  Com<ID3D11VideoProcessorEnumerator> enumerator;
  Com<ID3D11VideoProcessor> processor;
  Com<ID3D11VideoProcessorInputView> input_view;
  Com<ID3D11VideoProcessorOutputView> output_view;
};
// Scales in_w x in_h BGRA from `input` to out_w x out_h NV12 in `output`, upright, BT.709.
Result<VideoProcessor> video_scaler(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* input,
                                    std::uint32_t in_w, std::uint32_t in_h, std::uint8_t rotation,
                                    ID3D11Texture2D* output, std::uint32_t out_w, std::uint32_t out_h,
                                    std::uint8_t fps);

// The scaler of a capture: its input, output and staging textures, the processor and
// the picture buffer; each run copies the desktop texture in, scales and reads back.
Result<std::unique_ptr<capture::CardScaler>> card_scaler(ID3D11Device* device, ID3D11DeviceContext* context,
                                                         ID3D11Texture2D* desktop, TextureSize size,
                                                         std::uint8_t rotation, std::uint32_t out_w,
                                                         std::uint32_t out_h, std::uint8_t fps);

// What a capture's source is made of once the output, device and duplication are open.
struct ScreenParts {
  std::string name;
  Com<IDXGIOutput1> output;
  Com<ID3D11Device> device;
  Com<ID3D11DeviceContext> context;
  Com<IDXGIOutputDuplication> duplication;
  RawRect rect;
  std::uint8_t rotation = 0;
};

// The duplication source over its parts: makes the desktop texture. Its rotation is
// `parts.rotation`, whatever the duplication says.
Result<std::unique_ptr<capture::ScreenSource>> screen_source(ScreenParts parts);

// Finds the monitor's output, opens Direct3D on its adapter and duplicates it; on the
// capture thread, whose COM apartment the source holds.
Result<std::unique_ptr<capture::ScreenSource>> open_screen(const Monitor& monitor);

}  // namespace sk::windows
