/*
 * Opens a monitor's screen for capture and hands its pictures over as textures that stay on the
 * graphics card. open_screen walks adapters and outputs, lets OutputChoice pick one, opens
 * Direct3D on that adapter, duplicates the output and wraps the parts in a DuplicationSource. From
 * then on acquire() copies each new desktop picture into one texture of the source's own, which
 * the GDI first picture also fills and the card scaler reads. When the duplication is lost, the
 * source can be released, asked for its present rectangle and reopened, while its size and
 * rotation stay as found at set-up. HRESULTs become decisions and texts through capture_rules.h.
 */
#include "platform/windows/screens/capture_win32.h"

#include <dxgi1_2.h>

#include <utility>

#include "core/base/log.h"
#include "platform/windows/screens/media_win32.h"
#include "platform/windows/base/win32_text.h"

namespace sk::windows {
namespace {

// The length is bounded by the array, so a name that fills DeviceName without a terminator is not
// read past its end.
std::string device_name_of(const DXGI_OUTPUT_DESC& d) {
  return output_name(utf8_of(std::wstring_view(d.DeviceName, wcsnlen(d.DeviceName, std::size(d.DeviceName)))));
}

RawRect rect_of(const RECT& r) { return rect_of_edges(r.left, r.top, r.right, r.bottom); }

// GetDesc reports no failure; the zeroed description would give rotation code 0.
std::uint8_t rotation_of(IDXGIOutputDuplication* duplication) {
  DXGI_OUTDUPL_DESC d{};
  duplication->GetDesc(&d);
  return rotation_code(static_cast<std::uint32_t>(d.Rotation));
}

// A ScreenSource over one desktop duplication. An empty duplication pointer means "not reading":
// release() makes it so and a successful reopen() ends it. rect_now() leaves notes that later
// calls use: now_ for the new position, reset_ for a card that was reset.
class DuplicationSource final : public capture::ScreenSource, public capture::CardPictureSource {
 public:
  // The size is computed from p_, not from parts, which has been moved from by then. This relies
  // on p_ being declared before size_, as members are initialised in the order of declaration.
  DuplicationSource(ScreenParts parts, Com<ID3D11Texture2D> desktop)
      : p_(std::move(parts)), desktop_(std::move(desktop)), size_(texture_size(p_.rect.w, p_.rect.h, p_.rotation)) {}

  RawRect rect() const override { return p_.rect; }
  std::uint8_t rotation() const override { return p_.rotation; }
  // The picture stays on the card; the card scaler reads it there.
  std::span<const std::uint8_t> picture() const override { return {}; }
  std::size_t stride() const override { return 0; }

  Result<void> first_picture() override {
    // A reset noted by rect_now() comes out here, as the error that ends the capture.
    if (reset_) return *reset_;
    return gdi_capture({p_.rect, p_.rotation, size_.width, p_.context.get(), desktop_.get()});
  }

  bool reading() const override { return static_cast<bool>(p_.duplication); }

  Result<capture::Acquired> acquire() override {
    // After release() there is nothing to ask, and the answer is the same as for a duplication
    // just lost.
    if (!p_.duplication) return capture::Acquired::Lost;
    DXGI_OUTDUPL_FRAME_INFO info{};
    Com<IDXGIResource> resource;
    // A timeout of 0 returns at once: a still screen answers DXGI_ERROR_WAIT_TIMEOUT, and any
    // waiting is left to the caller.
    const HRESULT hr = p_.duplication->AcquireNextFrame(0, &info, resource.put());
    switch (acquire_answer(static_cast<std::uint32_t>(hr))) {
      case AcquireAnswer::NothingNew: return capture::Acquired::Nothing;
      case AcquireAnswer::Lost:
        log::debug(kWindowsCaptureTarget, "acquire: lost ({})", hr_text(hr));
        return capture::Acquired::Lost;
      case AcquireAnswer::Failed:
        return Error::format("this computer stopped handing over its screen: {}", hr_text(hr));
      case AcquireAnswer::Took: break;
    }
    Result<capture::Acquired> got = capture::Acquired::Nothing;
    // A present time of 0 means that only the pointer changed, so the desktop picture is still the
    // one already copied.
    if (info.LastPresentTime.QuadPart != 0 && resource) got = take(resource.get());
    // Reached on success and on take()'s errors alike. A frame still held would make the next
    // AcquireNextFrame fail, and the picture may not be used after this call, which is why take()
    // copies it first.
    p_.duplication->ReleaseFrame();
    return got;
  }

  void release() override { p_.duplication.reset(); }

  std::optional<RawRect> rect_now() override {
    // A card that was reset ends the capture. The loop ends on a failed first picture,
    // so the reset is kept for that and the size is given as it was.
    if (const HRESULT removed = p_.device->GetDeviceRemovedReason(); FAILED(removed)) {
      reset_ = Error::format("the graphics card behind that screen was reset: {}", hr_text(removed));
      return p_.rect;
    }
    DXGI_OUTPUT_DESC d{};
    // A failed description counts as a screen that is gone, just like one taken off the desktop;
    // now_ keeps its earlier value.
    if (FAILED(p_.output->GetDesc(&d)) || !d.AttachedToDesktop) return std::nullopt;
    now_ = rect_of(d.DesktopCoordinates);
    return now_;
  }

  Result<void> reopen() override {
    // Claims success without duplicating, so that the loop goes on to first_picture() and reports
    // the reset instead of a refused duplication.
    if (reset_) return {};
    SK_TRY(Com<IDXGIOutputDuplication> duplication, duplicate_output(p_.output.get(), p_.device.get()));
    // Read before the move below, which empties the local pointer. On a refusal neither this nor
    // p_ has changed.
    rotation_now_ = rotation_of(duplication.get());
    p_.duplication = std::move(duplication);
    // Only the position follows the screen. Width and height stay, because desktop_ was made for
    // them.
    if (now_) {
      p_.rect.x = now_->x;
      p_.rect.y = now_->y;
    }
    return {};
  }

  // After a reset this repeats the set-up rotation, so the loop sees no turn and reaches the
  // reset's own text.
  std::uint8_t rotation_now() override { return reset_ ? p_.rotation : rotation_now_; }

  Result<std::unique_ptr<capture::CardScaler>> card_scaler(std::uint32_t out_w, std::uint32_t out_h,
                                                           std::uint8_t fps) override {
    // The namespace is spelled out because the member of the same name would hide the free
    // function.
    return windows::card_scaler(p_.device.get(), p_.context.get(), desktop_.get(), size_, p_.rotation, out_w, out_h,
                                fps);
  }

  void hold_apartment(std::unique_ptr<ComApartment> a) { apartment_ = std::move(a); }

 private:
  Result<capture::Acquired> take(IDXGIResource* resource) {
    Com<ID3D11Texture2D> picture;
    HRESULT hr = resource->QueryInterface(__uuidof(ID3D11Texture2D), picture.put_void());
    // A success that hands back no texture is turned into a failure here, so the pointer can be
    // used below.
    hr = no_object_is_failure(hr, picture.get());
    if (FAILED(hr)) return hr_error("the desktop was not a texture", hr);
    D3D11_TEXTURE2D_DESC d{};
    picture->GetDesc(&d);
    // CopyResource needs two textures of equal size and returns no error, so a mismatch must be
    // caught before it.
    SK_CHECK(check_picture_size(d.Width, d.Height, size_.width, size_.height));
    p_.context->CopyResource(desktop_.get(), picture.get());
    return capture::Acquired::New;
  }

  // Released last: every COM object of the capture goes before the apartment.
  std::unique_ptr<ComApartment> apartment_;
  ScreenParts p_;
  Com<ID3D11Texture2D> desktop_;
  TextureSize size_;
  std::optional<RawRect> now_;
  std::uint8_t rotation_now_ = 0;
  std::optional<Error> reset_;
};

}  // namespace

std::optional<std::string> capture_support() {
  Com<IDXGIFactory1> factory;
  if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), factory.put_void())) || !factory)
    return capture_support_text(OutputSearchEnd::Failed);
  // Has no end condition because each way out is a return: an attached output, the end of the
  // adapters, or a failure. An adapter without an attached output just leads to the next.
  for (UINT a = 0;; ++a) {
    Com<IDXGIAdapter1> adapter;
    const HRESULT hr = factory->EnumAdapters1(a, adapter.put());
    if (hr == DXGI_ERROR_NOT_FOUND) return capture_support_text(OutputSearchEnd::AdaptersDone);
    if (FAILED(hr) || !adapter) return capture_support_text(OutputSearchEnd::Failed);
    Com<IDXGIOutput> output;
    for (UINT o = 0; SUCCEEDED(adapter->EnumOutputs(o, output.put())) && output; ++o) {
      DXGI_OUTPUT_DESC d{};
      if (SUCCEEDED(output->GetDesc(&d)) && d.AttachedToDesktop)
        return capture_support_text(OutputSearchEnd::Attached);
    }
  }
}

Result<Com<IDXGIOutputDuplication>> duplicate_output(IDXGIOutput1* output, ID3D11Device* device) {
  Com<IDXGIOutputDuplication> duplication;
  HRESULT hr = output->DuplicateOutput(device, duplication.put());
  // A success without an object becomes E_FAIL, so callers never get an empty duplication as a
  // success.
  hr = no_object_is_generic_failure(hr, duplication.get());
  if (FAILED(hr)) return duplication_error(static_cast<std::uint32_t>(hr), hr_text(hr));
  return duplication;
}

namespace {

Result<Com<ID3D11Texture2D>> texture(ID3D11Device* device, const D3D11_TEXTURE2D_DESC& d, std::string_view failure) {
  Com<ID3D11Texture2D> t;
  const HRESULT hr = device->CreateTexture2D(&d, nullptr, t.put());
  if (FAILED(hr)) return hr_error(failure, hr);
  if (!t) return Error("Direct3D returned no texture");
  return t;
}

}  // namespace

Result<Com<ID3D11Texture2D>> card_texture(ID3D11Device* device, std::uint32_t width, std::uint32_t height,
                                          DXGI_FORMAT format) {
  D3D11_TEXTURE2D_DESC d{};
  d.Width = width;
  d.Height = height;
  d.MipLevels = 1;
  d.ArraySize = 1;
  d.Format = format;
  d.SampleDesc = {1, 0};
  d.Usage = D3D11_USAGE_DEFAULT;
  // The render target flag lets a video processor write into the texture.
  d.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
  return texture(device, d, "could not make room on the graphics card for a picture");
}

Result<Com<ID3D11Texture2D>> staging_texture(ID3D11Device* device, std::uint32_t width, std::uint32_t height) {
  D3D11_TEXTURE2D_DESC d{};
  d.Width = width;
  d.Height = height;
  d.MipLevels = 1;
  d.ArraySize = 1;
  d.Format = DXGI_FORMAT_NV12;
  d.SampleDesc = {1, 0};
  // A staging texture is the kind the CPU can map; Direct3D allows it no bind flags, so none are
  // set.
  d.Usage = D3D11_USAGE_STAGING;
  d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  return texture(device, d, "could not make room to read a picture back");
}

Result<std::unique_ptr<capture::ScreenSource>> screen_source(ScreenParts parts) {
  // Taken before parts is moved into the source below.
  const TextureSize size = texture_size(parts.rect.w, parts.rect.h, parts.rotation);
  SK_TRY(Com<ID3D11Texture2D> desktop,
         card_texture(parts.device.get(), size.width, size.height, DXGI_FORMAT_B8G8R8A8_UNORM));
  return std::unique_ptr<capture::ScreenSource>(std::make_unique<DuplicationSource>(std::move(parts), std::move(desktop)));
}

Result<std::unique_ptr<capture::ScreenSource>> open_screen(const Monitor& monitor) {
  // Declared first, so that on an early error return the COM pointers declared after it are
  // released while the apartment still exists.
  auto apartment = std::make_unique<ComApartment>();
  (void)start_media_foundation();  // the encoder needs it; a failure shows there

  Com<IDXGIFactory1> factory;
  HRESULT hr = CreateDXGIFactory1(__uuidof(IDXGIFactory1), factory.put_void());
  hr = no_object_is_generic_failure(hr, factory.get());
  if (FAILED(hr)) return hr_error("could not ask Windows about its graphics", hr);

  struct Candidate {
    Com<IDXGIAdapter1> adapter;
    Com<IDXGIOutput1> output;
    DXGI_OUTPUT_DESC desc;
  };
  std::vector<Candidate> seen;
  OutputChoice choice(monitor);
  bool found = false;
  for (UINT a = 0; !found; ++a) {
    Com<IDXGIAdapter1> adapter;
    hr = factory->EnumAdapters1(a, adapter.put());
    if (hr == DXGI_ERROR_NOT_FOUND) break;
    hr = no_object_is_generic_failure(hr, adapter.get());
    if (FAILED(hr)) return Error::format("could not list the graphics cards: {}", hr_text(hr));
    Com<IDXGIOutput> output;
    for (UINT o = 0; !found && SUCCEEDED(adapter->EnumOutputs(o, output.put())) && output; ++o) {
      DXGI_OUTPUT_DESC d{};
      Com<IDXGIOutput1> output1;
      // A skipped output is not stored, so the ids offered below remain indexes into seen.
      if (FAILED(output->GetDesc(&d)) || !d.AttachedToDesktop || FAILED(output.query(output1)) || !output1) continue;
      seen.push_back({adapter, output1, d});
      found = choice.offer(seen.size() - 1, device_name_of(d), rect_of(d.DesktopCoordinates));
    }
  }
  // Also reached when the adapters ran out without a name match; the fallback by rectangle, if one
  // was kept, is used then.
  SK_TRY(const std::size_t pick, choice.chosen());
  Candidate chosen = std::move(seen[pick]);
  seen.clear();

  ScreenParts parts;
  parts.name = monitor.name;
  // The rectangle comes from the output itself, so a screen found by name is captured where it is
  // now, even if the monitor's record says otherwise.
  parts.rect = rect_of(chosen.desc.DesktopCoordinates);
  SK_CHECK(check_screen_size(parts.rect));

  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1};
  // With an adapter given, the driver type must be UNKNOWN; Direct3D refuses a call that names
  // both an adapter and another type.
  hr = D3D11CreateDevice(chosen.adapter.get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr,
                         D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT, levels,
                         static_cast<UINT>(std::size(levels)), D3D11_SDK_VERSION, parts.device.put(), nullptr,
                         parts.context.put());
  if (FAILED(hr)) return hr_error("could not open Direct3D on the graphics card that drives this screen", hr);
  if (!parts.device) return Error("Direct3D returned no device");
  if (!parts.context) return Error("Direct3D returned no context");

  SK_TRY(parts.duplication, duplicate_output(chosen.output.get(), parts.device.get()));
  parts.rotation = rotation_of(parts.duplication.get());
  parts.output = std::move(chosen.output);

  SK_TRY(std::unique_ptr<capture::ScreenSource> source, screen_source(std::move(parts)));
  // The cast holds because screen_source makes nothing but a DuplicationSource.
  static_cast<DuplicationSource*>(source.get())->hold_apartment(std::move(apartment));
  return source;
}

}  // namespace sk::windows
