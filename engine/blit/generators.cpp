/*
 * Sorts a blit routine into one rule by its pixel formats, scale codes and flags, and generates
 * the planar YUV copy. The rule tests run from the most specific to the most general and the first
 * match wins, so their order is part of the result. The generators call the selector again to
 * confirm that a routine is theirs, and return false to decline it.
 */
#include "engine/blit/generators.h"

#include <initializer_list>

#include "codegen/codegen.h"
#include "engine/blit/blitter.h"
#include "engine/blit/copy.h"
#include "engine/blit/frame.h"
#include "engine/blit/yuv_dest.h"
#include "engine/graph/pixel_format.h"

namespace {

// The shifts start at zero, so a caller gets defined values even where the lookup sets none;
// either pointer may be null.
bool Planar(const PixelFormat* pf, int* x = nullptr, int* y = nullptr) {
  int sx = 0, sy = 0;
  const bool planar = PixFmt_ChromaShifts(pf, &sx, &sy, nullptr);
  if (x) *x = sx;
  if (y) *y = sy;
  return planar;
}

bool Rgb(const PixelFormat* pf) { return (pf->Flags & PF_RGB) && !(pf->Flags & PF_PALETTE); }
bool RgbOrPalette(const PixelFormat* pf) { return (pf->Flags & (PF_RGB | PF_PALETTE)) != 0; }
bool Code(int32_t c, std::initializer_list<int32_t> allowed) {
  for (int32_t a : allowed)
    if (c == a) return true;
  return false;
}

}  // namespace

int Blit_SelectRule(const BlitRoutine* r) {
  const PixelFormat* src = &r->SrcPixel;
  const PixelFormat* dst = &r->DstPixel;
  const int32_t cx = r->ScaleCodeX, cy = r->ScaleCodeY;
  const bool oneToOne = cx == 16 && cy == 16;
  int sx = 0, sy = 0, dx = 0, dy = 0;
  const bool srcPlanar = Planar(src, &sx, &sy);
  // An NV destination counts as not planar for rules 1 to 4.
  const bool dstPlanar = Planar(dst, &dx, &dy) && !Blit_IsNvFormat(dst);
  const int dstBits = dst->BitCount;
  if (!r->SrcIsYuv) {
    if (Rgb(dst) && dstBits >= 16) return BLIT_RULE_RGB_TO_RGB;
    if (dstPlanar && oneToOne) return BLIT_RULE_TO_PLANAR_FROM_RGB;
    return BLIT_RULE_NONE;
  }
  if (!srcPlanar) return BLIT_RULE_NONE;
  // A source whose chroma is coarser than a 4:2:0 destination's (4:1:0)
  // has no routine: it would leave the destination's chroma unwritten.
  if (dstPlanar && oneToOne &&
      ((sx == dx && sy == dy && (!r->Swap || sx == sy)) || (dx == 1 && dy == 1 && sx <= 1 && sy <= 1)))
    return BLIT_RULE_PLANAR_TO_PLANAR;
  if (PixFmt_IsPacked422(dst) && oneToOne && sx < 2 && sy < 2) return BLIT_RULE_PLANAR_TO_PACKED422;
  if ((dst->Flags & PF_PALETTE) && (dstBits == 2 || dstBits == 4)) return BLIT_RULE_LOW_BIT_PALETTE;
  if (!RgbOrPalette(dst)) return BLIT_RULE_NONE;
  const bool src420 = PixFmt_IsPlanar420(src);
  // Must precede the scaled test below: codes 16 x 16 without swap or smoothing satisfy both. Swap
  // and Interpolate do not matter here.
  if (dstBits == 16 && r->WmmxAligned && src420 && Code(cx, {8, 16, 32}) && Code(cy, {8, 16, 32}))
    return BLIT_RULE_WMMX_FIXED;
  if (dstBits == 16 && r->WmmxAligned && src420 && !r->Swap && !r->Interpolate) return BLIT_RULE_WMMX_SCALED;
  const bool shifts11 = sx == 1 && sy == 1;
  if (shifts11 && oneToOne && (dstBits == 16 || dstBits == 32)) return BLIT_RULE_YUV420_TO_RGB;
  // 16 x 16 was already taken by the rule above, so this is reached with at least one code of 8.
  if (shifts11 && dstBits == 16 && Code(cx, {8, 16}) && Code(cy, {8, 16}) && !r->Interpolate)
    return BLIT_RULE_YUV420_TO_RGB_SCALED;
  // Code 32 steps 32/16 = 2 source pixels per destination pixel. Interpolate is not tested, since
  // the half-size generator handles both settings.
  if (shifts11 && dstBits == 16 && cx == 32 && cy == 32) return BLIT_RULE_YUV420_TO_RGB16_HALF;
  return BLIT_RULE_YUV_TO_RGB;
}

bool BlitGen_ToPlanarYuv(BlitRoutine* r) {
  // Chroma sampled from another layout: a palette, or finer YUV chroma.
  if (Blit_ServesToPlanarYuv(r)) return BlitGen_SampledPlanar(r);
  const BlitFx& fx = r->Fx;
  if (Blit_SelectRule(r) != BLIT_RULE_PLANAR_TO_PLANAR || !r->SrcIsYuv) return false;
  // The rule also admits finer chroma into 4:2:0, such as shifts 0,0 into 1,1, which a plain plane
  // copy cannot produce.
  if (r->SrcChromaX != r->DstChromaX || r->SrcChromaY != r->DstChromaY) return false;
  // Samples are copied unchanged, so any colour adjustment or dithering is declined, before
  // anything is emitted.
  if (fx.Brightness || fx.Contrast || fx.Saturation || fx.RedOffset || fx.GreenOffset || fx.BlueOffset ||
      (fx.Flags & BLITFX_DITHER))
    return false;
  r->Caps = BLIT_CAPS_DITHER | BLIT_CAPS_BRIGHTNESS | BLIT_CAPS_CONTRAST | BLIT_CAPS_SATURATION | BLIT_CAPS_OFFSETS;
  CodeGen_Prologue();
  BlitFrame_CopyPlane(r, 0, 0, 0, 0, 0);
  for (int plane = 1; plane <= 2; ++plane)
    BlitFrame_CopyPlane(r, plane, r->SrcChromaX, r->SrcChromaY, r->SrcChromaPitchShift, r->DstChromaPitchShift);
  CodeGen_Epilogue();
  return true;
}
