/*
 * Allocates and frees picture planes and copies whole pictures. A copy creates a blitter for the
 * two formats, runs it once and destroys it again, whether or not the setup succeeded.
 */
#include "engine/blit/picture_copy.h"

#include <cstdlib>

#include "engine/graph/pixel_format.h"
#include "framework/context/platform.h"

namespace {

constexpr int32_t kMaxSide = 16384;  // largest picture side VOut_AllocPlanes serves

uint32_t CpuCapsOf(const void* anyNode) {
  const Platform* p = anyNode ? Platform_Of(anyNode) : nullptr;
  return p ? p->Cpu.Caps : 0;
}

}  // namespace

ErrorCode VOut_AllocPlanes(Planes planes, const VideoFormat* format) {
  // Cleared first, so that a failure at any later point leaves pointers VOut_FreePlanes can take.
  for (int i = 0; i < MAXPLANES; ++i) planes[i] = nullptr;
  if (!format || format->Width <= 0 || format->Height <= 0 || format->Width > kMaxSide || format->Height > kMaxSide)
    return ERR_OUT_OF_MEMORY;
  VideoFormat f = *format;
  // The pitch is computed in the local copy; the caller's format keeps its 0.
  if (f.Pitch == 0) (void)PixFmt_ComputePitch(&f);
  // A negative pitch counts by its size; widening before the negation keeps it from overflowing.
  const int64_t pitch = f.Pitch < 0 ? -int64_t{f.Pitch} : f.Pitch;
  if (pitch == 0) return ERR_OUT_OF_MEMORY;
  int64_t sizes[3] = {0, 0, 0};
  const uint32_t planarFlags = PF_YUV420 | PF_YUV422 | PF_YUV444 | PF_YUV410 | PF_YUV420_SHARED;
  int count = 1;
  if (f.Pixel.Flags & planarFlags) {
    int xs = 0, ys = 0, ps = 0;
    (void)PixFmt_ChromaShifts(&f.Pixel, &xs, &ys, &ps);
    sizes[0] = pitch * f.Height;
    // With shifts of 1, a pitch of 176 and 144 rows give 25344 bytes of luma and 72 * 88 = 6336
    // for each chroma plane.
    sizes[1] = sizes[2] = int64_t{f.Height >> ys} * (pitch >> ps);
    count = 3;
  } else {
    sizes[0] = PixFmt_FrameSize(&f);
  }
  for (int i = 0; i < count; ++i) {
    void* block = nullptr;
    // A size of 0, such as the chroma of a one-row picture with ys = 1, fails like a refused
    // allocation.
    if (sizes[i] <= 0 || posix_memalign(&block, 16, static_cast<size_t>(sizes[i])) != 0) {
      VOut_FreePlanes(planes);
      return ERR_OUT_OF_MEMORY;
    }
    planes[i] = block;
  }
  return ERR_NONE;
}

void VOut_FreePlanes(Planes planes) {
  for (int i = 0; i < MAXPLANES; ++i) {
    std::free(planes[i]);
    // Nulling makes a second call do nothing, as free ignores NULL.
    planes[i] = nullptr;
  }
}

ErrorCode VOut_CopyFrame(const void* anyNode, const VideoFormat* src, const VideoFormat* dst,
                         const void* const* srcPlanes, void* const* dstPlanes, const BlitFx* fx) {
  Blitter* b = Blit_Create(CpuCapsOf(anyNode), nullptr);
  if (!b) return ERR_OUT_OF_MEMORY;
  // Setup takes the destination before the source, the reverse of this function's parameters, and
  // has to succeed before the rectangles are fitted and the frame is copied.
  const ErrorCode e = Blit_Setup(b, dst, src, fx, nullptr);
  if (e == ERR_NONE) {
    Rect d{0, 0, dst->Width, dst->Height}, s{0, 0, src->Width, src->Height};
    Blit_FitRects(b, &d, &s);
    Blit_Frame(b, dstPlanes, srcPlanes, nullptr, dst->Pitch, src->Pitch);
  }
  Blit_Destroy(b);
  return e;
}

ErrorCode VOut_CopyFrameDirected(const void* anyNode, const VideoFormat* src, const VideoFormat* dst,
                                 const void* const* srcPlanes, void* const* dstPlanes, int32_t direction) {
  BlitFx fx = Blit_DefaultFx();
  fx.Direction = direction;
  return VOut_CopyFrame(anyNode, src, dst, srcPlanes, dstPlanes, &fx);
}
