/*
 * Backs the overlay base with plain memory. The init member derives size and pitch from the input
 * format and the chosen pixel format, allocates the planes and fills them with black. Lock hands
 * those planes out and counts the call, Unlock counts back, and Done or deletion frees them. A
 * pixel format set in between waits in the object until the next init.
 */
#include "video_out/memory_surface.h"

#include <cstring>

#include "engine/graph/pixel_format.h"

namespace {

// The cast holds because Base is the first member of a standard-layout struct.
MemorySurface* AsSurface(Overlay* o) { return reinterpret_cast<MemorySurface*>(o); }

void Done(Overlay* o) { VOut_FreePlanes(AsSurface(o)->Data); }

ErrorCode Lock(Overlay* o, Planes planes, int) {
  MemorySurface* m = AsSurface(o);
  // Without planes a lock fails before the count goes up, so the caller owes no Unlock for it.
  if (!m->Data[0]) return ERR_DEVICE;
  for (int i = 0; i < MAXPLANES; ++i) planes[i] = m->Data[i];
  ++m->Locks;
  return ERR_NONE;
}

void Unlock(Overlay* o) { --AsSurface(o)->Locks; }

ErrorCode Create(MemorySurface* m) {
  m->Pixel.Flags = PF_YUV420;
  Overlay* o = &m->Base;
  o->M.Init = MemorySurface_Init;
  o->M.Done = Done;
  o->M.Lock = Lock;
  o->M.Unlock = Unlock;
  o->Visible = 1;  // nothing covers memory
  o->Primary = 0;  // not on the screen: the player gives it the whole surface
  o->SupportsSuspend = 1;
  return ERR_NONE;
}

void Delete(MemorySurface* m) { VOut_FreePlanes(m->Data); }

ErrorCode GetPixel(MemorySurface* m, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(PixelFormat)) return ERR_INVALID_DATA;
  std::memcpy(out, &m->Pixel, sizeof(PixelFormat));
  return ERR_NONE;
}

ErrorCode SetPixel(MemorySurface* m, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(PixelFormat)) return ERR_INVALID_DATA;
  std::memcpy(&m->Pixel, data, sizeof(PixelFormat));
  return ERR_NONE;
}

}  // namespace

ErrorCode MemorySurface_Init(Overlay* o) {
  MemorySurface* m = AsSurface(o);
  // Init can follow an earlier Init without Done, so planes still held go before new ones are
  // allocated.
  VOut_FreePlanes(m->Data);
  VideoFormat& s = o->Surface.Video;
  s = VideoFormat{};
  s.Width = o->InFormat.Video.Width;
  s.Height = o->InFormat.Video.Height;
  s.Pixel = m->Pixel;
  if (PixFmt_IsYuv(&s.Pixel)) (void)PixFmt_AlignSize(&s.Pixel, &s.Width, &s.Height);
  if (PixFmt_ComputePitch(&s) == 0 || s.Pitch == 0) return ERR_NOT_SUPPORTED;
  o->Surface.Type = PACKET_VIDEO;
  if (const ErrorCode e = VOut_AllocPlanes(m->Data, &s)) return e;
  // Black until the first picture.
  const uint32_t threePlanes = PF_YUV420 | PF_YUV420_SHARED | PF_YUV422 | PF_YUV444 | PF_YUV410;
  int xs = 0, ys = 0, ps = 0;
  if ((s.Pixel.Flags & threePlanes) && PixFmt_ChromaShifts(&s.Pixel, &xs, &ys, &ps)) {
    std::memset(m->Data[0], 16, static_cast<size_t>(s.Pitch) * s.Height);
    // The chroma size follows the shifts: with pitch 320, height 240 and shifts of 1, each plane
    // takes 160 x 120 = 19200 bytes. Luma 16 with chroma 128 is video-range black; zeros would
    // show green.
    const size_t chroma = static_cast<size_t>(s.Pitch >> ps) * (s.Height >> ys);
    std::memset(m->Data[1], 128, chroma);
    std::memset(m->Data[2], 128, chroma);
  } else {
    std::memset(m->Data[0], 0, static_cast<size_t>(PixFmt_FrameSize(&s)));
  }
  // The whole surface is the viewport until someone places it.
  if (o->Viewport.Width <= 0 || o->Viewport.Height <= 0) o->Viewport = Rect{0, 0, s.Width, s.Height};
  return ERR_NONE;
}

const MetaEntry g_MemorySurfaceClass[] = {
    MetaClass(MEMORY_SURFACE_CLASS),
    MetaText(CTEXT_NAME, u"Memory surface"),
    MetaSize<MemorySurface>(),
    MetaPriority(0),
    MetaCreate<Create>(),
    MetaDelete<Delete>(),
    MetaType(MEMORY_SURFACE_PIXEL, TYPE_BINARY),
    MetaStringSize(MEMORY_SURFACE_PIXEL, sizeof(PixelFormat)),
    MetaGet<GetPixel>(MEMORY_SURFACE_PIXEL),
    MetaSet<SetPixel>(MEMORY_SURFACE_PIXEL),
    MetaEnd(OVERLAY_CLASS),
};
