/*
 * Moves planar YUV bytes without any colour arithmetic, either scaled into planar YUV of the same
 * subsampling or 1:1 into luma plus interleaved chroma. Blit_ChooseCopier checks a routine's
 * formats, scale codes and direction and returns a matching entry or NULL. The NV entries share
 * CopyToNv and differ only in how many source chroma rows and samples they step over; luma, and
 * the planes of Blit_CopyPlanar, go through Blit_CopyPlaneScaled. Nothing is kept between calls.
 */
#include "engine/blit/copy.h"

#include <cstring>

#include "engine/graph/pixel_format.h"

namespace {

// These are the codes whose row steps RowAdvance can express. Any other code would scale the
// columns but still move one source row per destination row.
bool FixedCode(int32_t code) { return code == 4 || code == 8 || code == 16 || code == 32 || code == 64; }

// Source rows to move on after destination row `row` (0-based).
int32_t RowAdvance(int32_t code, int32_t row) {
  // Code 8 gives 0, 1, 0, 1 for rows 0 to 3, so source rows 0, 0, 1, 1 are read. The repeat
  // pattern counts from row 0 of the rectangle.
  switch (code) {
    case 4: return (row & 3) == 3 ? 1 : 0;
    case 8: return (row & 1) == 1 ? 1 : 0;
    case 32: return 2;
    case 64: return 4;
    default: return 1;
  }
}

// The interleaved chroma rows of an NV destination: where they start and
// which sample comes first.
struct NvChroma {
  // The lower of the two destination chroma addresses; First fills the even bytes from here and
  // Second the odd ones.
  uint8_t* Start;
  const uint8_t* First;
  const uint8_t* Second;
};
NvChroma NvLayout(void* const* dstPlanes, const void* const* srcPlanes) {
  auto* u = static_cast<uint8_t*>(dstPlanes[1]);
  auto* v = static_cast<uint8_t*>(dstPlanes[2]);
  const auto* su = static_cast<const uint8_t*>(srcPlanes[1]);
  const auto* sv = static_cast<const uint8_t*>(srcPlanes[2]);
  // The order is read from the plane pointers, not from the format: the U and V starts of an
  // interleaved destination lie one byte apart.
  if (v == u + 1) return {u, su, sv};  // NV12: U first
  return {v, sv, su};                  // NV21: V first
}

// Copies the luma plane 1:1 and interleaves rows/2 chroma rows of
// columns/2 pairs, reading every rowStep-th source chroma row and every
// sampleStep-th sample.
void CopyToNv(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes, int32_t dstPitch,
              int32_t srcPitch, int32_t columns, int32_t rows, int32_t rowStep, int32_t sampleStep) {
  Blit_CopyPlaneScaled(static_cast<const uint8_t*>(srcPlanes[0]), static_cast<uint8_t*>(dstPlanes[0]), columns, rows,
                       srcPitch, dstPitch, 16, 16);
  // A single row has no chroma row, so the chroma pointers are not touched. Odd sizes round down:
  // 5 rows give 2 chroma rows.
  if (rows < 2) return;
  const NvChroma nv = NvLayout(dstPlanes, srcPlanes);
  // The pitch keeps its sign, so a bottom-up source works as well. With a pitch of 352, a shift of
  // 1 and rowStep 2, the step is 176 * 2 = 352 bytes.
  const intptr_t srcChroma = static_cast<intptr_t>(srcPitch >> r->SrcChromaPitchShift) * rowStep;
  for (int32_t y = 0; y < rows / 2; ++y) {
    // Chroma rows use the full luma pitch, since columns/2 pairs take as many bytes as a luma row.
    uint8_t* d = nv.Start + static_cast<intptr_t>(y) * dstPitch;
    const uint8_t* a = nv.First + y * srcChroma;
    const uint8_t* b = nv.Second + y * srcChroma;
    for (int32_t x = 0; x < columns / 2; ++x) {
      d[2 * x] = a[x * sampleStep];
      d[2 * x + 1] = b[x * sampleStep];
    }
  }
}

}  // namespace

bool Blit_IsNvFormat(const PixelFormat* pf) {
  // The FourCC is compared only when the flag marks the format as having one; upper-casing it
  // first makes the match ignore case.
  if (!(pf->Flags & PF_FOURCC)) return false;
  const FourCC f = PixFmt_UpperFourCC(pf->FourCC);
  return f == FOURCC("NV12") || f == FOURCC("NV21");
}

void Blit_CopyPlaneScaled(const uint8_t* src, uint8_t* dst, int32_t width, int32_t rows, int32_t srcPitch,
                          int32_t dstPitch, int32_t codeX, int32_t codeY) {
  for (int32_t row = 0; row < rows; ++row) {
    if (codeX == 16) {
      std::memcpy(dst, src, static_cast<size_t>(width));
    } else {
      // The source index is x * code / 16 rounded down: code 8 reads bytes 0, 0, 1, 1 and code 32
      // reads 0, 2, 4, 6.
      for (int32_t x = 0; x < width; ++x) dst[x] = src[(x * codeX) >> 4];
    }
    dst += dstPitch;
    src += static_cast<intptr_t>(srcPitch) * RowAdvance(codeY, row);
  }
}

void Blit_CopyPlanar(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes, int32_t dstPitch,
                     int32_t srcPitch, int32_t columns, int32_t rows, intptr_t) {
  // A code of zero or below counts as 16, a 1:1 copy.
  const int32_t cx = r->ScaleCodeX > 0 ? r->ScaleCodeX : 16, cy = r->ScaleCodeY > 0 ? r->ScaleCodeY : 16;
  Blit_CopyPlaneScaled(static_cast<const uint8_t*>(srcPlanes[0]), static_cast<uint8_t*>(dstPlanes[0]), columns, rows,
                       srcPitch, dstPitch, cx, cy);
  // Chroma takes the same scale codes as luma. The source shifts also give the destination's
  // chroma size, which holds because Blit_ChooseCopier accepts only equal shifts; the pitches are
  // shifted separately for each side.
  for (int plane = 1; plane <= 2; ++plane)
    Blit_CopyPlaneScaled(static_cast<const uint8_t*>(srcPlanes[plane]), static_cast<uint8_t*>(dstPlanes[plane]),
                         columns >> r->SrcChromaX, rows >> r->SrcChromaY, srcPitch >> r->SrcChromaPitchShift,
                         dstPitch >> r->DstChromaPitchShift, cx, cy);
}

void Blit_CopyToNvFrom420(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes,
                          int32_t dstPitch, int32_t srcPitch, int32_t columns, int32_t rows, intptr_t) {
  CopyToNv(r, dstPlanes, srcPlanes, dstPitch, srcPitch, columns, rows, 1, 1);
}

void Blit_CopyToNvFrom422(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes,
                          int32_t dstPitch, int32_t srcPitch, int32_t columns, int32_t rows, intptr_t) {
  // 4:2:2 has a chroma row for each luma row, so every second one is dropped, not averaged.
  CopyToNv(r, dstPlanes, srcPlanes, dstPitch, srcPitch, columns, rows, 2, 1);
}

void Blit_CopyToNvFrom444(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes,
                          int32_t dstPitch, int32_t srcPitch, int32_t columns, int32_t rows, intptr_t) {
  // 4:4:4 chroma is halved both ways by taking the even rows and even samples.
  CopyToNv(r, dstPlanes, srcPlanes, dstPitch, srcPitch, columns, rows, 2, 2);
}

int32_t Blit_FormatClass(const PixelFormat* pf, bool yuvPair) {
  // Planar and packed YUV are tested before the palette and RGB flags, so they win whatever other
  // flags are set. yuvPair moves YUV classes up by 2 and the 8-bit palette from 4 to 14.
  if (PixFmt_ChromaShifts(pf, nullptr, nullptr, nullptr)) return yuvPair ? 12 : 10;
  if (PixFmt_IsPacked422(pf)) return yuvPair ? 13 : 11;
  if (pf->Flags & PF_PALETTE) {
    switch (pf->BitCount) {
      case 1: return 1;
      case 2: return 2;
      case 4: return 3;
      case 8: return yuvPair ? 14 : 4;
      default: return -1;
    }
  }
  if (pf->Flags & PF_RGB) {
    switch (pf->BitCount) {
      case 8: return 5;
      case 16: return 6;
      case 24: return 7;
      case 32: return 8;
      default: return -1;
    }
  }
  return -1;
}

BlitRoutineFn Blit_ChooseCopier(const BlitRoutine* r) {
  const PixelFormat* src = &r->SrcPixel;
  const PixelFormat* dst = &r->DstPixel;
  int sx = 0, sy = 0;
  const bool srcPlanar = PixFmt_ChromaShifts(src, &sx, &sy, nullptr);
  if (Blit_IsNvFormat(dst)) {
    // The NV loops walk columns forwards only, so an exchange of axes or a mirror in x is refused.
    // A mirror in y is not, as it needs only the sign of the row step.
    if (!srcPlanar || r->ScaleCodeX != 16 || r->ScaleCodeY != 16 || (r->Fx.Direction & (DIR_SWAPXY | DIR_MIRRORX)))
      return nullptr;
    if (sx == 1 && sy == 1) return Blit_CopyToNvFrom420;
    if (sx == 1 && sy == 0) return Blit_CopyToNvFrom422;
    if (sx == 0 && sy == 0) return Blit_CopyToNvFrom444;
    return nullptr;
  }
  const BlitFx& fx = r->Fx;
  const bool yuvPair = PixFmt_IsYuv(src) && (PixFmt_IsYuv(dst) || ((dst->Flags & PF_PALETTE) && dst->BitCount == 8));
  if (r->SrcChromaX != r->DstChromaX || r->SrcChromaY != r->DstChromaY || r->Swap || r->MirrorX) return nullptr;
  // A copy that is 1:1 in both axes is declined here too; this path serves scaling only.
  if (!FixedCode(r->ScaleCodeX) || !FixedCode(r->ScaleCodeY) || (r->ScaleCodeX == 16 && r->ScaleCodeY == 16))
    return nullptr;
  if (Blit_FormatClass(src, yuvPair) != 12 || Blit_FormatClass(dst, yuvPair) != 12) return nullptr;
  // Bytes are moved unchanged, so any colour adjustment rules this copier out.
  if (fx.Brightness || fx.Contrast || fx.Saturation || fx.RedOffset || fx.GreenOffset || fx.BlueOffset) return nullptr;
  return Blit_CopyPlanar;
}
