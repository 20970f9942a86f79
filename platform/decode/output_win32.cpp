// Taking decoded pictures out of a Media Foundation decoder: from memory buffers,
// through the ring of textures shared with the window, or read back off the card.

#include "platform/decode/mf_win32.h"

#include <dxgi1_2.h>
#include <mferror.h>

#include <chrono>

#include "core/base/log.h"
#include "core/video/shared_picture.h"
#include "platform/decode/roads.h"
#include "platform/picture/picture.h"

namespace sk::decode {

using windows::Com;
using windows::hr_error;

namespace {

// Owns the NT handles of one ring. Null entries are skipped, so a ring that failed partway closes
// just the handles it had made.
struct RingHandles {
  HANDLE h[3] = {};
  ~RingHandles() {
    for (HANDLE x : h)
      if (x) CloseHandle(x);
  }
};

video::MemoryPicture memory_picture(picture::Nv12Planes planes, std::uint32_t w, std::uint32_t h) {
  return video::MemoryPicture{std::move(planes.luma), std::move(planes.chroma), w, h};
}

}  // namespace

// Builds everything in locals and returns the ring only when all three textures, their handles and
// the query exist. An early return releases the textures through their Com pointers and the
// handles through RingHandles.
Result<SharedTextureRing> make_ring(ID3D11Device* device, std::uint32_t width, std::uint32_t height) {
  SharedTextureRing ring;
  // Closes the handles made so far on every way out; the ring keeps it once whole.
  auto handles = std::make_shared<RingHandles>();
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_NV12;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  // CreateSharedHandle needs a texture made with the NTHANDLE flag. No keyed mutex is asked for,
  // so nothing in the texture itself orders the writer and the reader; shared_road therefore waits
  // for its copy to finish before it hands a picture on.
  desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE;
  for (int i = 0; i < 3; ++i) {
    HRESULT hr = device->CreateTexture2D(&desc, nullptr, ring.textures[i].put());
    if (FAILED(hr)) return hr_error("could not make a texture to share", hr);
    if (!ring.textures[i]) return hr_error("Direct3D returned no texture", E_FAIL);
    Com<IDXGIResource1> resource;
    // The handle interface alone reports a missing object as a bad pointer.
    hr = no_object_is_failure(ring.textures[i].query(resource), resource);
    if (FAILED(hr)) return hr_error("a shared texture has no handle to give", hr);
    hr = resource->CreateSharedHandle(nullptr, DXGI_SHARED_RESOURCE_READ | DXGI_SHARED_RESOURCE_WRITE, nullptr,
                                      &handles->h[i]);
    if (FAILED(hr)) {
      // Whatever a failed call left here must not reach CloseHandle in the destructor.
      handles->h[i] = nullptr;
      return hr_error("could not share a texture", hr);
    }
    // A plain number without ownership: it is valid only while keep_alive, or a copy of it,
    // exists.
    ring.handles[i] = reinterpret_cast<std::uintptr_t>(handles->h[i]);
  }
  // An event query turns true once the card has finished the commands issued before its End. One
  // is enough for the ring, because shared_road waits on it before returning.
  D3D11_QUERY_DESC q{D3D11_QUERY_EVENT, 0};
  if (const HRESULT hr = device->CreateQuery(&q, ring.query.put()); FAILED(hr))
    return hr_error("could not ask the card when a copy is done", hr);
  if (!ring.query) return hr_error("Direct3D returned no query", E_FAIL);
  ring.generation = next_ring_generation();
  ring.width = width;
  ring.height = height;
  // The pointer to const void still runs the RingHandles destructor, since a shared_ptr remembers
  // how its object was made.
  ring.keep_alive = std::move(handles);
  return ring;
}

// Makes one ProcessOutput call and adds at most one picture. False means the decoder wants more
// input; true means ask again, even if nothing was added, as after a stream change. The feed's
// loop relies on this to drain the decoder.
Result<bool> MfDecoder::take_output(std::vector<video::DecodedPicture>& out) {
  // A decoder that does not bring its own samples writes into ours, which is made on first use and
  // kept for later calls.
  if (!provides_samples_ && !output_sample_) {
    Com<IMFMediaBuffer> buffer;
    HRESULT hr = no_object_is_generic_failure(MFCreateMemoryBuffer(output_buffer_size_, buffer.put()), buffer);
    if (FAILED(hr)) return Error(hr_text(hr));
    Com<IMFSample> sample;
    hr = no_object_is_generic_failure(MFCreateSample(sample.put()), sample);
    if (FAILED(hr)) return Error(hr_text(hr));
    if (FAILED(hr = sample->AddBuffer(buffer.get()))) return Error(hr_text(hr));
    // Stored only once the buffer is attached, so after a failure above the next call starts
    // afresh instead of using a sample without memory.
    output_sample_ = std::move(sample);
  }
  MFT_OUTPUT_DATA_BUFFER data{};
  data.dwStreamID = 0;
  data.pSample = provides_samples_ ? nullptr : output_sample_.get();
  DWORD status = 0;
  const HRESULT hr = transform()->ProcessOutput(0, 1, &data, &status);
  // The caller has to release any events the decoder attached. Doing it before the result is
  // looked at covers every return below.
  if (data.pEvents) data.pEvents->Release();
  // A sample the decoder made is ours to release; our own stays with us.
  Com<IMFSample> made(provides_samples_ ? data.pSample : nullptr);
  if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return false;
  // The decoder gives no more pictures until an output type is set again. The type goes first
  // because the buffer size read next depends on it. Our sample is then dropped, as its buffer has
  // the old size; the next call makes one with the new size.
  if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
    ++stream_changes_;
    SK_CHECK(set_nv12_output(transform()));
    SK_CHECK(read_stream_info("the decoder would not say how big its pictures are now"));
    output_sample_.reset();
    return true;
  }
  if (FAILED(hr)) return hr_error("a frame did not decode", hr);
  IMFSample* sample = provides_samples_ ? made.get() : output_sample_.get();
  // Success without a sample is no error: there is just no picture this time, and the caller asks
  // again.
  if (!sample || (data.dwStatus & MFT_OUTPUT_DATA_BUFFER_NO_SAMPLE)) return true;

  if (!graphics_) {
    SK_TRY(video::DecodedPicture p, memory_road(sample));
    out.push_back(std::move(p));
    return true;
  }
  Com<IMFMediaBuffer> buffer;
  HRESULT b = no_object_is_generic_failure(sample->GetBufferByIndex(0, buffer.put()), buffer);
  if (FAILED(b)) return hr_error("a picture arrived with nothing in it", b);
  Com<IMFDXGIBuffer> dxgi;
  // A decoder opened on the card can still deliver a buffer in ordinary memory. Such a buffer has
  // no DXGI interface and is read like a software picture.
  if (FAILED(buffer.query(dxgi)) || !dxgi) {
    SK_TRY(video::DecodedPicture p, memory_road(sample));
    out.push_back(std::move(p));
    return true;
  }
  Com<ID3D11Texture2D> texture;
  b = no_object_is_generic_failure(dxgi->GetResource(IID_ID3D11Texture2D, texture.put_void()), texture);
  if (FAILED(b)) return hr_error("a decoded picture was not a texture", b);
  UINT subresource = 0;
  // Decoders often keep their pictures as slices of one texture array, so the texture alone does
  // not say which picture is meant.
  if (FAILED(b = dxgi->GetSubresourceIndex(&subresource))) return hr_error("a decoded picture had no slice", b);
  if (share_with_window_) {
    auto shared = shared_road(texture.get(), subresource);
    if (shared) {
      out.push_back(std::move(*shared));
      return true;
    }
    log::warn(kWindowsDecodeTarget,
              "could not share pictures with the window on the graphics card, so reading them back: {}",
              shared.error());
    // The picture that could not be shared is not lost: it falls through to the read-back below.
    // With the flag cleared, later pictures go there directly instead of failing and warning each
    // time.
    share_with_window_ = false;
  }
  SK_TRY(video::DecodedPicture p, read_back_road(texture.get(), subresource));
  out.push_back(std::move(p));
  return true;
}

// Packs a picture from system memory into planes of the stream's size. It prefers the 2D
// interface, which tells the real pitch, and otherwise locks the buffer as plain bytes and takes
// the stride from the output type. The planes are packed while the lock is held.
Result<video::DecodedPicture> MfDecoder::memory_road(IMFSample* sample) {
  Com<IMFMediaBuffer> buffer;
  HRESULT hr = no_object_is_generic_failure(sample->ConvertToContiguousBuffer(buffer.put()), buffer);
  if (FAILED(hr)) return hr_error("a picture arrived in pieces", hr);
  Com<IMF2DBuffer2> flat;
  if (SUCCEEDED(buffer.query(flat)) && flat) {
    BYTE* scanline = nullptr;
    BYTE* start = nullptr;
    LONG pitch = 0;
    DWORD length = 0;
    hr = flat->Lock2DSize(MF2DBuffer_LockFlags_Read, &scanline, &pitch, &start, &length);
    if (FAILED(hr)) return hr_error("could not read a picture", hr);
    // A negative pitch means the rows run upwards, and converting it to an unsigned size would
    // give a huge stride. This early return has to unlock by itself.
    if (pitch < 1) {
      flat->Unlock2D();
      return Error("the decoder produced a bottom-up picture, which is not NV12");
    }
    // The length runs from the buffer's start; the first scan line may lie past it.
    const std::size_t skip = std::size_t(scanline - start);
    const std::size_t usable = length > skip ? length - skip : 0;
    auto planes = picture::pack_nv12({scanline, usable}, std::size_t(pitch), plane_rows(length, std::uint64_t(pitch)),
                                     width_, height_);
    // Unlocked before the packing result is checked, so a picture that could not be packed does
    // not leave the buffer locked.
    if (FAILED(hr = flat->Unlock2D())) return hr_error("could not read a picture", hr);
    if (!planes) return std::move(planes).error();
    return video::DecodedPicture(memory_picture(std::move(*planes), width_, height_));
  }
  BYTE* data = nullptr;
  DWORD length = 0;
  if (FAILED(hr = buffer->Lock(&data, nullptr, &length))) return hr_error("could not read a picture", hr);
  // Rows are taken as tightly packed, one byte per luma pixel, unless the output type states a
  // stride.
  std::uint64_t stride = width_;
  Com<IMFMediaType> type;
  UINT32 s = 0;
  if (SUCCEEDED(transform()->GetOutputCurrentType(0, type.put())) && type &&
      SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &s)))
    stride = s;
  // Keeps a zero stride out of the row calculation and the packing.
  if (stride == 0) stride = 1;
  auto planes = picture::pack_nv12({data, length}, std::size_t(stride), plane_rows(length, stride), width_, height_);
  if (FAILED(hr = buffer->Unlock())) return hr_error("could not read a picture", hr);
  if (!planes) return std::move(planes).error();
  return video::DecodedPicture(memory_picture(std::move(*planes), width_, height_));
}

// Copies the picture into a slot of the ring and returns a reference to that slot, so the pixels
// stay on the card. An error makes take_output read the same picture back instead.
Result<video::DecodedPicture> MfDecoder::shared_road(ID3D11Texture2D* texture, UINT subresource) {
  // The ring is made when the first picture arrives, and again if its size no longer matches.
  if (!ring_ || ring_->width != width_ || ring_->height != height_) {
    SK_TRY(SharedTextureRing ring, make_ring(graphics_->device.get(), width_, height_));
    // Pictures of the old ring keep its handles open through keep_alive.
    ring_ = std::move(ring);
    log::info(kWindowsShareTarget, "sharing {}x{} pictures with the window on the graphics card", width_, height_);
  }
  SharedTextureRing& r = *ring_;
  const std::uint8_t slot = pick_slot(r.generation, r.next_slot, video::shared_picture_in_use.load());
  // The turn continues from the slot really used, which need not be the one that was next: after
  // slot 1 comes 2, and the remainder wraps the count to 0.
  r.next_slot = std::uint8_t((slot + 1) % kRingSlots);
  ID3D11DeviceContext* c = graphics_->context.get();
  // Only the picture: a decoder's textures are often taller than the stream.
  const D3D11_BOX box{0, 0, 0, width_, height_, 1};
  c->CopySubresourceRegion(r.textures[slot].get(), 0, 0, 0, 0, texture, subresource, &box);
  c->End(r.query.get());
  const auto ended = std::chrono::steady_clock::now();
  BOOL done = FALSE;
  // The first poll may flush, which sends the queued copy to the card; without that the wait might
  // never end. The later polls need no further flush.
  HRESULT hr = c->GetData(r.query.get(), &done, sizeof done, 0);
  while (hr != S_OK || done != TRUE) {
    // Bounds the wait to half a second, so a hung card cannot block the decoder for good. A poll
    // that fails counts as not done yet and ends here too.
    if (std::chrono::steady_clock::now() - ended >= std::chrono::milliseconds(500))
      return Error("the graphics card did not finish copying a picture");
    SwitchToThread();
    done = FALSE;
    hr = c->GetData(r.query.get(), &done, sizeof done, D3D11_ASYNC_GETDATA_DONOTFLUSH);
  }
  return video::DecodedPicture(
      video::SharedPicture{r.keep_alive, r.generation, r.handles[slot], slot, width_, height_});
}

// Copies the texture into one the processor can map, then packs the visible part into memory.
Result<video::DecodedPicture> MfDecoder::read_back_road(ID3D11Texture2D* texture, UINT subresource) {
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  // Sized by the decoder's texture, not the stream, because the copy below takes the whole slice.
  // It is reused until that size changes.
  if (!staging_.texture || staging_.width != desc.Width || staging_.height != desc.Height) {
    // Made here rather than by the capture's helper of the same shape: the decoder does not
    // link the capture, and a watching computer need not be able to send its own screen.
    staging_ = {};
    D3D11_TEXTURE2D_DESC s{};
    s.Width = desc.Width;
    s.Height = desc.Height;
    s.MipLevels = 1;
    s.ArraySize = 1;
    s.Format = DXGI_FORMAT_NV12;
    s.SampleDesc.Count = 1;
    s.Usage = D3D11_USAGE_STAGING;
    s.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    Com<ID3D11Texture2D> t;
    const HRESULT hr = graphics_->device->CreateTexture2D(&s, nullptr, t.put());
    if (FAILED(hr)) return hr_error("could not make room to read a picture back", hr);
    if (!t) return hr_error("Direct3D returned no texture", E_FAIL);
    staging_ = {std::move(t), desc.Width, desc.Height};
  }
  ID3D11DeviceContext* c = graphics_->context.get();
  c->CopySubresourceRegion(staging_.texture.get(), 0, 0, 0, 0, texture, subresource, nullptr);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Map without the do-not-wait flag blocks until the copy is complete, so no query is needed
  // here.
  if (const HRESULT hr = c->Map(staging_.texture.get(), 0, D3D11_MAP_READ, 0, &mapped); FAILED(hr))
    return hr_error("could not read a picture back off the graphics card", hr);
  // The chroma rows follow the full texture height. A 1920x1080 stream in a texture 1088 rows high
  // has its chroma from row 1088 on, so desc.Height locates the planes while width_ and height_
  // crop them.
  auto planes = picture::pack_nv12(
      {static_cast<const std::uint8_t*>(mapped.pData), std::size_t(mapped_nv12_size(mapped.RowPitch, desc.Height))},
      mapped.RowPitch, desc.Height, width_, height_);
  // Unmapped before the result is checked, because the staging texture must be free for the next
  // copy even if packing failed.
  c->Unmap(staging_.texture.get(), 0);
  if (!planes) return std::move(planes).error();
  return video::DecodedPicture(memory_picture(std::move(*planes), width_, height_));
}

}  // namespace sk::decode
