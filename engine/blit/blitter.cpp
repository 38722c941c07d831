/*
 * Sets up and runs picture copies between pixel formats, with scaling, mirroring, axis swapping
 * and colour adjustment. Blit_Setup has Compile turn a format pair and its effects into a
 * BlitRoutine: tables, alignments, capabilities and the Entry function. Blit_FitRects then fits
 * the rectangles to the alignments of Routine[0] and stores them in the Blitter, and Blit_Frame
 * finds the plane pointers and calls Entry, whole or in stripes. The calls must come in that
 * order, since each reads what the one before left in the Blitter; a new Blitter has empty
 * rectangles and draws nothing. Blit_PlaceScaled does similar fitting without a Blitter, from
 * 16.16 scales and an optional viewport.
 */
#include "engine/blit/blitter.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/blit/color.h"
#include "engine/blit/copy.h"
#include "engine/blit/generators.h"
#include "engine/blit/lookup.h"
#include "engine/blit/palette8.h"
#include "engine/blit/rgb.h"
#include "engine/blit/tables.h"
#include "engine/blit/wmmx_yuv.h"
#include "engine/blit/yuv_dest.h"
#include "engine/blit/yuv_rgb.h"
#if defined(VELMORA_BLIT_X86)
#include "engine/blit/x86/yuv_rgb_x86.h"
#endif
#include "engine/graph/pixel_format.h"
#include "framework/device/cpu.h"
#include "framework/runtime/memory.h"

namespace {

// Scale codes count source pixels per destination pixel in sixteenths: 16 copies 1:1, 8 doubles
// the picture and 32 halves it.
constexpr int32_t kCode1To1 = 16;
constexpr int32_t kStripe = 32;  // columns per stripe of a rotated destination

// Zero and negative codes count as 1:1, which also keeps the divisions by a code in Blit_FitRects
// away from zero.
int32_t CodeOrDefault(int32_t code) { return code > 0 ? code : kCode1To1; }

// --- routines ------------------------------------------------------------------------------------------

// Where routine column c and row r land in the destination: columns run
// along the destination's x, or along its y when the direction swaps.
struct DstWalk {
  // Either step may be negative: Column or Row through a DstStep of -1, and the one made from the
  // pitch when Blit_Frame has negated it.
  intptr_t Column, Row;  // byte steps
};
// With a pitch of 640, two bytes per pixel and DstStep -1, the result is {-2, 640} unswapped and
// {640, -2} swapped, where a routine column moves one destination line.
DstWalk Walk(const BlitRoutine* r, int32_t dstPitch, int bytesPerPixel) {
  const intptr_t across = static_cast<intptr_t>(r->DstStep) * bytesPerPixel;
  return r->Swap ? DstWalk{dstPitch, across} : DstWalk{across, dstPitch};
}

// One plane of bytes, nearest neighbour.
void CopyPlane(const BlitRoutine* r, uint8_t* dst, const uint8_t* src, int32_t dstPitch, int32_t srcPitch,
               int32_t columns, int32_t rows) {
  const DstWalk w = Walk(r, dstPitch, 1);
  const int32_t cx = CodeOrDefault(r->ScaleCodeX), cy = CodeOrDefault(r->ScaleCodeY);
  for (int32_t row = 0; row < rows; ++row) {
    // The code acts as a fixed-point step with 4 fraction bits: at code 8 rows 0, 1, 2, 3 read
    // source rows 0, 0, 1, 1, and at code 32 they read 0, 2, 4, 6.
    const uint8_t* s = src + static_cast<intptr_t>((row * cy) >> 4) * srcPitch;
    uint8_t* d = dst + row * w.Row;
    // A block copy needs neighbouring bytes on both sides. A mirrored column step of -1, a swapped
    // step of one pitch or a scaled row goes through the byte loop.
    if (cx == kCode1To1 && w.Column == 1) {
      std::memcpy(d, s, static_cast<size_t>(columns));
      continue;
    }
    for (int32_t col = 0; col < columns; ++col) d[col * w.Column] = s[(col * cx) >> 4];
  }
}

// Planar YUV into planar YUV of the same subsampling.
void CopyPlanar(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes, int32_t dstPitch,
                   int32_t srcPitch, int32_t columns, int32_t rows, intptr_t) {
  CopyPlane(r, static_cast<uint8_t*>(dstPlanes[0]), static_cast<const uint8_t*>(srcPlanes[0]), dstPitch, srcPitch,
            columns, rows);
  // The pitches may be negative here; the right shift keeps the sign, so chroma is walked in the
  // same direction as luma.
  const int32_t dstChroma = dstPitch >> r->DstChromaPitchShift, srcChroma = srcPitch >> r->SrcChromaPitchShift;
  // An odd last column or row still has its chroma sample.
  const int32_t chromaColumns = (columns + (1 << r->SrcChromaX) - 1) >> r->SrcChromaX;
  // The source shifts serve both pictures because Blit_PortableEntry picks this routine for equal
  // subsampling alone. Five rows at a shift of 1 give (5 + 1) >> 1 = 3 chroma rows.
  const int32_t chromaRows = (rows + (1 << r->SrcChromaY) - 1) >> r->SrcChromaY;
  for (int plane = 1; plane <= 2; ++plane)
    CopyPlane(r, static_cast<uint8_t*>(dstPlanes[plane]), static_cast<const uint8_t*>(srcPlanes[plane]), dstChroma,
              srcChroma, chromaColumns, chromaRows);
}

// --- rectangles -----------------------------------------------------------------------------------------

// Size alignment: the length drops to a multiple of sizeAlign, the
// rectangle staying centred where it was.
void AlignSize(int32_t& pos, int32_t& len, int32_t& offset, int32_t sizeAlign) {
  // The mask works for powers of two. A length of 103 with an alignment of 4 leaves 3 over: the
  // position moves right by 1, the length becomes 100 and the left margin grows by 1.
  const int32_t rem = len & (sizeAlign - 1);
  pos += rem >> 1;
  len -= rem;
  offset += rem >> 1;
}

// Position alignment: right to the next multiple of posAlign when the
// margin on the left (offset) cannot take the move left, the length then
// shortened; otherwise left.
void AlignPosition(int32_t& pos, int32_t& len, int32_t offset, int32_t posAlign, int32_t sizeAlign) {
  const int32_t rem = pos & (posAlign - 1);
  if (rem != 0 && offset < rem) {
    // The length loses the posAlign - rem pixels the start moves by, then rounds down again.
    // Position 5, length 100, no margin and both alignments 4 give position 8 and length (100 - 4
    // + 1) & ~3 = 96. A very short length can turn negative, and Blit_Frame then draws nothing.
    len = (len - posAlign + rem) & ~(sizeAlign - 1);
    pos += posAlign - rem;
  } else {
    // The margin covers the move, so the length stays: position 5 with a margin of 2 and an
    // alignment of 4 becomes 4.
    pos -= rem;
  }
}

int32_t Saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// --- set-up ---------------------------------------------------------------------------------------------

bool LowBitPalette(const PixelFormat* pf) {
  return (pf->Flags & PF_PALETTE) && (pf->BitCount == 2 || pf->BitCount == 4);
}

// Makes r ready for one format pair and effect set, or keeps it when the stored copy of both still
// matches. Entry is set last, after the tables it may depend on. False means that a table could
// not be built or that no routine serves the pair; Blit_Setup reports both as ERR_OUT_OF_MEMORY.
bool Compile(BlitRoutine* r, const VideoFormat* dst, const VideoFormat* src, const BlitFx* fx,
             int32_t index) {
  // A palette may change behind an unchanged pointer: palette formats are
  // compiled anew every time.
  if (PixFmt_Equal(&r->DstPixel, &dst->Pixel) && PixFmt_Equal(&r->SrcPixel, &src->Pixel) && Blit_SameFx(&r->Fx, fx) &&
      r->Index == index && r->Entry && !src->Palette && !dst->Palette)
    return true;
  // The code block (reused while large enough), the allocator, the CPU and
  // the frame bits stay with the routine; everything else is made anew.
  if (r->Table && r->Alloc) r->Alloc->Free(r->Alloc, r->Table, static_cast<size_t>(r->TableSize));
  // These are copied out because the reset below overwrites the whole struct. The old table had to
  // be freed before it for the same reason: its pointer and size are gone afterwards.
  const CodeBuffer code = r->Code;
  Allocator* const alloc = r->Alloc;
  const uint32_t cpuCaps = r->CpuCaps;
  const int32_t frameBits = r->FrameBits;
  *r = BlitRoutine{};
  r->Code = code;
  // The kept block counts as empty again. The test of Used further down decides whether a
  // generator produced code, so a count left from the last routine would pass for new code.
  r->Code.Used = 0;
  r->Alloc = alloc;
  r->CpuCaps = cpuCaps;
  r->FrameBits = frameBits;
  // These four copies are the key that the early return at the top compares on the next call.
  r->DstPixel = dst->Pixel;
  r->SrcPixel = src->Pixel;
  r->Fx = *fx;
  r->Index = index;
  r->Caps = 0;
  // Starting values for the pixel alignments, changed below by the families that work in larger
  // groups. They must be powers of two, since Blit_FitRects uses them as masks.
  r->SrcAlign = r->DstPosAlign = r->DstSizeAlign = 2;

  const bool reverse = (fx->Flags & BLITFX_REVERSE_ORDER) != 0;
  r->Swap = (fx->Direction & DIR_SWAPXY) != 0;
  r->MirrorX = (fx->Direction & DIR_MIRRORX) != 0;
  r->MirrorY = (fx->Direction & DIR_MIRRORY) != 0;
  // A vertical flip can be made by reading the source from its last row instead of writing the
  // destination from its last row. Toggling MirrorY along with it keeps the picture the same and
  // changes just the order of rows: MirrorY without reverse order becomes a top-down write, and an
  // upright picture in reverse order is read and written bottom up.
  r->SourceBottomUp = (fx->Flags & BLITFX_FLIP_SOURCE) && !r->Swap && (r->MirrorY != reverse);
  if (r->SourceBottomUp) r->MirrorY = !r->MirrorY;
  // A swapped direction works in stripes unless the flag is set, an unswapped one just when it is
  // set: the flag inverts the default.
  r->Stripes = r->Swap != ((fx->Flags & BLITFX_STRIPES) != 0);
  // The mirror that counts is the one along the axis the stripes advance on. The effect is that
  // stripes go from the right or bottom end of the destination towards its start, mirrored or not,
  // and with reverse order from the start towards the end.
  r->StripeReverse = (r->Swap ? r->MirrorY : r->MirrorX) == reverse;
  r->DstStep = r->MirrorX ? -1 : 1;

  const bool lowBit = LowBitPalette(&dst->Pixel);
  // Low-bit palette destinations know two codes, 8 and 16, so the scale has to be coded with the
  // destination in mind.
  r->ScaleCodeX = Blit_ScaleCode(fx->ScaleX, lowBit);
  r->ScaleCodeY = Blit_ScaleCode(fx->ScaleY, lowBit);
  r->SrcBits = PixFmt_BitsPerPixel(&src->Pixel);
  r->DstBits = PixFmt_BitsPerPixel(&dst->Pixel);
  int sx = 0, sy = 0, sp = 0, dx = 0, dy = 0, dp = 0;
  (void)PixFmt_ChromaShifts(&src->Pixel, &sx, &sy, &sp);
  (void)PixFmt_ChromaShifts(&dst->Pixel, &dx, &dy, &dp);
  r->SrcChromaX = sx, r->SrcChromaY = sy, r->SrcChromaPitchShift = sp;
  r->DstChromaX = dx, r->DstChromaY = dy, r->DstChromaPitchShift = dp;
  const uint32_t masks[3] = {dst->Pixel.RMask, dst->Pixel.GMask, dst->Pixel.BMask};
  for (int i = 0; i < 3; ++i) {
    r->DstMaskBits[i] = PixFmt_CountBits(masks[i]);
    r->DstMaskShift[i] = PixFmt_LowestBit(masks[i]);
  }

  r->SrcIsYuv = PixFmt_IsYuv(&src->Pixel);
  const bool dstPalette = (dst->Pixel.Flags & PF_PALETTE) != 0;
  r->ArmV5te = (r->CpuCaps & CPU_ARMV5TE) != 0;
  r->LookupPreferred = (fx->Flags & BLITFX_LOOKUP) != 0;
  r->WmmxAligned = (r->CpuCaps & CPU_WMMX) && (src->Pixel.Flags & BLIT_PF_ALIGNED16) && (dst->Pixel.Flags & BLIT_PF_ALIGNED16);
  r->SignedCoefficients = r->ArmV5te && !dstPalette && !r->WmmxAligned && !(fx->Flags & (BLITFX_DITHER | BLITFX_LOOKUP));
  Blit_ComputeYuvToRgb(r);
  // Plain smoothing takes effect when both axes are halved (code 32); the fine flag or the
  // source's hint flag asks for it at any scale. Palette destinations are left out, as their
  // pixels are indices.
  r->Interpolate = !dstPalette && ((fx->Flags & BLITFX_SMOOTH_FINE) || (src->Pixel.Flags & PF_BLIT_HINT) ||
                                   ((fx->Flags & BLITFX_SMOOTH) && r->ScaleCodeX == 32 && r->ScaleCodeY == 32));
  // Holds for a YUV source going to YUV or to an 8-bit palette; both format classes below are
  // taken with this same answer.
  const bool yuvPair =
      r->SrcIsYuv && (PixFmt_IsYuv(&dst->Pixel) || (dstPalette && dst->Pixel.BitCount == 8));
  r->SrcClass = Blit_FormatClass(&src->Pixel, yuvPair);
  r->DstClass = Blit_FormatClass(&dst->Pixel, yuvPair);

  // The generated routine where a generator builds one (run on ARM; on
  // other processors its words are built and the portable entry runs, or
  // on x86-64 that entry's form for the processor's vector set).
  const int rule = Blit_SelectRule(r);
  if (Blit_ServesRgbToRgb(r)) {
    r->DstSizeAlign = 4;
    // Packed indices: the source starts on a whole byte.
    if (r->SrcBits < 8) r->SrcAlign = std::max(r->SrcAlign, 8 / r->SrcBits);
    if ((src->Pixel.Flags & PF_PALETTE) && !Blit_BuildPalettePixelTable(r, src->Palette)) return false;
  }
  if (Blit_ServesLowBitPalette(r)) {
    r->DstPosAlign = r->DstSizeAlign = 4;
    r->Caps = BLIT_CAPS_DITHER | BLIT_CAPS_BRIGHTNESS;
  }
  if (Blit_ServesGeneralYuv(r)) {
    Blit_PrepareGeneralYuv(r);
    r->Caps = BLIT_CAPS_DITHER | BLIT_CAPS_BRIGHTNESS | BLIT_CAPS_CONTRAST | BLIT_CAPS_SATURATION | BLIT_CAPS_OFFSETS;
    if (rule == BLIT_RULE_YUV420_TO_RGB16_HALF) r->DstPosAlign = r->DstSizeAlign = 4;
  }
  // The adjustments the routine can carry out, handed to the caller through outCaps of Blit_Setup.
  constexpr int32_t kAllCaps =
      BLIT_CAPS_DITHER | BLIT_CAPS_BRIGHTNESS | BLIT_CAPS_CONTRAST | BLIT_CAPS_SATURATION | BLIT_CAPS_OFFSETS;
  if (Blit_ServesYuv420Lookup(r)) {
    // The lookup tables, turned for dithering.
    if (!Blit_BuildRgbLookupTables(r, (fx->Flags & BLITFX_DITHER) != 0)) return false;
    r->DstSizeAlign = 4;
    r->Caps = kAllCaps;
  }
  if (Blit_ServesYuvToPalette8(r)) {
    // Every adjustment acts through the coefficients the inverse palette
    // is built with.
    if (!Blit_BuildInversePalette(r, dst->Palette, 256, true)) return false;
    r->Caps = kAllCaps;
  }
  if (Blit_ServesPlanarToPacked422(r)) r->Caps = BLIT_CAPS_BRIGHTNESS;
  const bool planarCopy = rule == BLIT_RULE_PLANAR_TO_PLANAR && r->SrcChromaX == r->DstChromaX &&
                          r->SrcChromaY == r->DstChromaY && !Blit_IsNvFormat(&src->Pixel);
  if (planarCopy) {
    // The table is built just when an adjustment needs it; an unadjusted planar copy goes without.
    if (Blit_NeedsYuvAdjustTable(r) && !Blit_BuildYuvAdjustTable(r)) return false;
    r->Caps = kAllCaps;
  }
  if (Blit_ServesWmmxYuv420(r)) {
    r->SrcAlign = r->DstPosAlign = r->DstSizeAlign = 8;
    r->Caps = kAllCaps;
  }
  if (const int toYuv = Blit_ToPlanarYuvSource(r)) {
    // Four luma bytes per word and words of chroma: groups of 8 pixels.
    r->SrcAlign = r->DstPosAlign = r->DstSizeAlign = 8;
    if (toYuv == BLIT_TO_YUV_REDUCE) {
      if (Blit_NeedsYuvAdjustTable(r) && !Blit_BuildYuvAdjustTable(r)) return false;
      r->Caps = kAllCaps;
    } else {
      // Brightness alone: added to RGB luma, built into a palette's table.
      if (toYuv == BLIT_TO_YUV_PALETTE && !Blit_BuildPaletteYuvTable(r, src->Palette)) return false;
      r->Caps = BLIT_CAPS_BRIGHTNESS;
    }
  }
  // The generator of the routine, and a second one for the cases the
  // first leaves.
  using Generator = bool (*)(BlitRoutine*);
  // The chain below picks by the first family that matches, so its order decides wherever two
  // tests could both hold. With neither generator set, the portable entry is used.
  Generator first = nullptr, second = nullptr;
  if (Blit_ServesWmmxYuv420(r)) {
    first = rule == BLIT_RULE_WMMX_SCALED ? BlitGen_WmmxYuv420Scaled : BlitGen_WmmxYuv420Fixed;
  } else if (Blit_ServesYuv420Lookup(r)) {
    first = BlitGen_Yuv420Lookup;
  } else if (Blit_ServesPlanarToPacked422(r)) {
    first = BlitGen_PlanarToPacked422;
  } else if (Blit_ServesYuvToPalette8(r)) {
    first = BlitGen_YuvToPalette8;
  } else if (rule == BLIT_RULE_PLANAR_TO_PLANAR && Blit_PortableEntry(r) == Blit_TwinAdjustedPlanar) {
    // Asking Blit_PortableEntry keeps the generated planar routine the same kind as the portable
    // one: this branch for an adjusted copy at 1:1, the next for the plain copy. It works here
    // because the formats, scale codes and direction in r are already filled in.
    first = BlitGen_AdjustedPlanar;
  } else if (rule == BLIT_RULE_PLANAR_TO_PLANAR && Blit_PortableEntry(r) == CopyPlanar) {
    first = BlitGen_ToPlanarYuv;
  } else if (Blit_ServesToPlanarYuv(r)) {
    first = BlitGen_ToPlanarYuv;
  } else if (Blit_ServesRgbToRgb(r)) {
    first = BlitGen_RgbToRgb;
    second = BlitGen_RgbToRgbScaled;
  } else if (Blit_ServesYuv420Blocks(r)) {
    first = BlitGen_Yuv420ToRgb;
  } else if (Blit_ServesGeneralYuv(r)) {
    first = BlitGen_Yuv420ToRgb16Half;
    second = BlitGen_YuvToRgb;
  } else if (Blit_ServesLowBitPalette(r)) {
    first = BlitGen_YuvToLowBitPalette;
  }
  bool generated = false;
  if (first) {
    CodeGen_Begin(&r->Code);
    // The second generator is tried after the first returns false. If both decline, the build is
    // aborted and the routine falls back to an entry below.
    if (first(r) || (second && second(r))) CodeGen_Finish(&r->Code);
    else CodeGen_Abort();
    generated = r->Code.Used > 0;
  }
#if defined(__arm__)
  if (generated) {
    // The entry points into the code block that r->Code owns, so it is valid no longer than that
    // block.
    r->Entry = reinterpret_cast<BlitRoutineFn>(reinterpret_cast<uintptr_t>(r->Code.Block));
    return true;
  }
#else
  (void)generated;
#endif
#if defined(VELMORA_BLIT_X86)
  r->Entry = Blit_X86Entry(r);
#else
  r->Entry = Blit_PortableEntry(r);
#endif
  return r->Entry != nullptr;
}

// --- the plane table ---------------------------------------------------------------------------------------

// The plane pointers of a format at pixel (x, y); the chroma pointers stay
// NULL for formats without chroma planes.
void PlanePointers(const VideoFormat* f, const void* const* base, int32_t x, int32_t y, int32_t pitch, uint8_t* out[3]) {
  // One helper serves sources and destinations, hence the cast; Blit_Frame hands the source
  // pointers on as const again.
  auto* b0 = static_cast<uint8_t*>(const_cast<void*>(base[0]));
  const int bits = PixFmt_BitsPerPixel(&f->Pixel);
  // The division rounds down to a whole byte: pixel 6 at 4 bits starts at byte 3, but pixel 5
  // lands on byte 2 in the middle of it. Compile therefore raises SrcAlign for packed indices.
  out[0] = b0 + (static_cast<intptr_t>(x) * bits) / 8 + static_cast<intptr_t>(y) * pitch;
  out[1] = out[2] = nullptr;
  const uint32_t flags = f->Pixel.Flags;
  auto chroma = [&](intptr_t o) {
    // Both pointers then stay null, which Blit_Frame takes as the sign to draw nothing for a YUV
    // format.
    if (!base[1] || !base[2]) return;  // planes missing: nothing to convert
    out[1] = static_cast<uint8_t*>(const_cast<void*>(base[1])) + o;
    out[2] = static_cast<uint8_t*>(const_cast<void*>(base[2])) + o;
  };
  if (flags & PF_YUV420) {
    // Half the rows at half the pitch: pixel (10, 6) at a pitch of 640 lies at 3 * 320 + 5 = 965
    // in each chroma plane.
    chroma(static_cast<intptr_t>(y >> 1) * (pitch >> 1) + (x >> 1));
  } else if (flags & PF_YUV420_SHARED) {
    // Here chroma rows lie a full luma pitch apart, though they still hold half the columns and
    // rows.
    chroma(static_cast<intptr_t>(y >> 1) * pitch + (x >> 1));
  } else if (flags & PF_YUV422) {
    chroma(static_cast<intptr_t>(y) * (pitch >> 1) + (x >> 1));
  } else if (flags & PF_YUV444) {
    chroma(static_cast<intptr_t>(y) * pitch + x);
  } else if (flags & PF_YUV410) {
    chroma(static_cast<intptr_t>(y >> 2) * (pitch >> 2) + (x >> 2));
  } else if (flags & PF_FOURCC) {
    // Every plane in base[0]: the chroma behind the luma (A), or packed
    // 4:2:2 pairs around the luma (c: the first byte of the pixel pair).
    const FourCC fourcc = PixFmt_UpperFourCC(f->Pixel.FourCC);
    // The height is that of the whole surface, not of the rectangle, because the chroma planes
    // begin right after pitch * height bytes of luma.
    const intptr_t p = pitch, h = f->Height;
    uint8_t* const a = b0 + p * h;
    // With two bytes per pixel an odd x points into the second half of a pair: x = 5 is byte 10,
    // and the pair starts at byte 8.
    uint8_t* const c = out[0] - 2 * (x & 1);
    uint8_t* const behind = b0 + p * (h + (y >> 1));  // the interleaved or side-by-side chroma row
    auto set = [&](uint8_t* u, uint8_t* v) {
      out[1] = u;
      out[2] = v;
    };
    const intptr_t o420 = static_cast<intptr_t>(y >> 1) * (p >> 1) + (x >> 1);
    const intptr_t o410 = static_cast<intptr_t>(y >> 2) * (p >> 2) + (x >> 2);
    switch (fourcc) {
      // The second chroma plane follows the first after a quarter of the luma size: 76800 bytes
      // for a pitch of 640 and a height of 480. YV12 has the same layout with U and V exchanged.
      case FOURCC("I420"): case FOURCC("IYUV"): set(a + o420, a + o420 + p * h / 4); break;
      case FOURCC("YV12"): set(a + o420 + p * h / 4, a + o420); break;
      // One U and V pair serves two pixels, so for an even x the pair begins at byte x of the
      // chroma row.
      case FOURCC("NV12"): set(behind + x, behind + x + 1); break;
      case FOURCC("NV21"): set(behind + x + 1, behind + x); break;
      // U and V rows lie side by side within one pitch, the second starting at its middle.
      case FOURCC("IMC4"): set(behind + (x >> 1), behind + (x >> 1) + (p >> 1)); break;
      case FOURCC("IMC2"): set(behind + (x >> 1) + (p >> 1), behind + (x >> 1)); break;
      case FOURCC("YV16"): {
        uint8_t* const v = a + static_cast<intptr_t>(y) * (p >> 1) + (x >> 1);
        set(v + p * h / 2, v);
        break;
      }
      case FOURCC("YVU9"): set(a + o410 + p * h / 16, a + o410); break;
      case FOURCC("YUV9"): set(a + o410, a + o410 + p * h / 16); break;
      case FOURCC("YUY2"): case FOURCC("V422"): case FOURCC("YUNV"): case FOURCC("YUYV"): set(c + 1, c + 3); break;
      case FOURCC("YVYU"): set(c + 3, c + 1); break;
      case FOURCC("UYVY"): case FOURCC("Y422"): case FOURCC("UYNV"):
        set(c, c + 2);
        // In this byte order luma is the second byte of each pixel. The chroma base c was taken
        // from out[0] before this step, so the move does not disturb it.
        out[0] += 1;
        break;
      case FOURCC("VYUY"):
        set(c + 2, c);
        out[0] += 1;
        break;
      // Other codes leave the chroma pointers null.
      default: break;
    }
  }
}

}  // namespace

// Picks the function that does the work without generated code; the first family that matches
// wins. Null comes back when neither a twin nor a copier fits. Compile also calls it while
// choosing a generator, so the answer must rest on fields of r that are set by then.
BlitRoutineFn Blit_PortableEntry(const BlitRoutine* r) {
  // The portable twins of the generated routines, then the C copiers. A
  // planar copy at another scale than 1:1 is the copiers' case.
  const PixelFormat* src = &r->SrcPixel;
  const PixelFormat* dst = &r->DstPixel;
  BlitRoutineFn twin = nullptr;
  int sx = 0, sy = 0, dx = 0, dy = 0;
  const bool srcPlanar = PixFmt_ChromaShifts(src, &sx, &sy, nullptr);
  const bool dstPlanar = PixFmt_ChromaShifts(dst, &dx, &dy, nullptr) && !Blit_IsNvFormat(dst);
  // A swap turns half-width chroma into half-height chroma. With unequal shifts, as in 4:2:2, the
  // destination has no such layout, so the plane-by-plane copy is left out.
  if (srcPlanar && dstPlanar && sx == dx && sy == dy && (!r->Swap || sx == sy) && !Blit_IsNvFormat(src))
    twin = r->ScaleCodeX == kCode1To1 && r->ScaleCodeY == kCode1To1 && Blit_PlanarCopyAdjusts(r)
               ? Blit_TwinAdjustedPlanar
               : CopyPlanar;
  else if (Blit_ServesToPlanarYuv(r))
    twin = Blit_TwinToPlanarYuv;
  else if (Blit_ServesRgbToRgb(r))
    twin = Blit_TwinRgbToRgb;
  else if (Blit_ServesYuv420Lookup(r))
    twin = Blit_TwinYuv420Lookup;
  else if (Blit_ServesYuv420Blocks(r))
    twin = Blit_TwinYuv420Blocks;
  else if (Blit_ServesWmmxYuv420(r))
    twin = Blit_TwinWmmxYuv420;
  else if (Blit_ServesGeneralYuv(r))
    twin = Blit_TwinYuvToRgb;
  else if (Blit_ServesLowBitPalette(r))
    twin = Blit_TwinYuvToLowBitPalette;
  else if (Blit_ServesYuvToPalette8(r))
    twin = Blit_TwinYuvToPalette8;
  else if (Blit_ServesPlanarToPacked422(r))
    twin = Blit_TwinPlanarToPacked422;
  const BlitRoutineFn copier = Blit_ChooseCopier(r);
  const bool copierCase = twin == CopyPlanar && !(r->ScaleCodeX == kCode1To1 && r->ScaleCodeY == kCode1To1);
  // A copier is taken when no twin matched or for a scaled planar copy. CopyPlanar follows the
  // scale codes itself, so it can still serve that case when no copier is offered.
  return copier && (copierCase || !twin) ? copier : twin;
}

BlitFx Blit_DefaultFx() {
  BlitFx fx{};
  fx.ScaleX = fx.ScaleY = ASPECT_ONE;
  return fx;
}

// A null allocator means the system one. The pointer is kept in the Blitter and in its routines,
// so the allocator must outlive them. Returns null when memory runs out.
Blitter* Blit_Create(uint32_t cpuCaps, Allocator* allocator) {
  Allocator* a = allocator ? allocator : Mem_SystemAllocator();
  auto* b = static_cast<Blitter*>(a->Alloc(a, sizeof(Blitter), 0));
  if (!b) return nullptr;
  // Zeroed fields are a valid idle state: empty rectangles make Blit_Frame return at once, and
  // zero scale codes read as 1:1.
  std::memset(static_cast<void*>(b), 0, sizeof(Blitter));
  b->CpuCaps = cpuCaps;
  b->Alloc = a;
  for (BlitRoutine& r : b->Routine) {
    r.CpuCaps = cpuCaps;
    r.Alloc = a;
    CodeGen_InitBuffer(&r.Code, a);
  }
  return b;
}

void Blit_Destroy(Blitter* b) {
  if (!b) return;
  for (BlitRoutine& r : b->Routine) {
    Blit_FreeRoutine(&r);
    CodeGen_FreeBuffer(&r.Code);
  }
  Allocator* a = b->Alloc;
  a->Free(a, b, sizeof(Blitter));
}

void Blit_FreeRoutine(BlitRoutine* r) {
  if (!r) return;
  CodeGen_FreeBuffer(&r->Code);
  if (r->Table && r->Alloc) r->Alloc->Free(r->Alloc, r->Table, static_cast<size_t>(r->TableSize));
  // Clearing the pointer keeps a second call, or a later Compile, from freeing the table again.
  r->Table = nullptr;
  r->TableSize = 0;
}

// Replaces the frame bits of the routines while keeping 0x100 for deinterlacing. Blit_Setup resets
// these bits, so the call has to follow it.
void Blit_SetFrameBits(Blitter* b, int32_t bits) {
  if (!b) return;
  const int32_t value = bits | ((b->Fx.Flags & BLITFX_DEINTERLACE) ? 0x100 : 0);
  for (BlitRoutine& r : b->Routine) r.FrameBits = value;
}

// Compares raw bytes, so a difference anywhere in the struct makes Compile build the routine anew.
int Blit_SameFx(const BlitFx* a, const BlitFx* b) { return std::memcmp(a, b, sizeof(BlitFx)) == 0 ? 1 : 0; }

// Turns a 16.16 scale into source sixteenths per destination pixel. The quotient is the reciprocal
// with 14 fraction bits: scale 0x10000 gives 16384 and code 16, and 0x18000 gives 10922 and (10922
// + 512) >> 10 = 11.
int32_t Blit_ScaleCode(int32_t scale, bool lowBitPalette) {
  if (scale <= 0) return kCode1To1;
  int32_t r = 0x40000000 / scale;
  // A low-bit palette gets doubling from a scale of about 1.33 upwards and 1:1 below it.
  if (lowBitPalette) return r <= 0x3000 ? 8 : kCode1To1;
  // The windows around 1:1, doubling and halving are wider than rounding alone would make them:
  // 17000 would round to 17 but gives 16 here.
  if (r >= 15811 && r <= 17407) return kCode1To1;
  if (r >= 7169 && r <= 9215) return 8;
  if (r >= 30721 && r <= 34815) return 32;
  // The floor keeps the code at 1 or more for huge scales, since (0x200 + 0x200) >> 10 = 1.
  r = std::max(r, 0x200);
  return (r + 0x200) >> 10;
}

ErrorCode Blit_Setup(Blitter* b, const VideoFormat* dst, const VideoFormat* src, const BlitFx* fx, int32_t* outCaps) {
  if (!b || !dst || !src) return ERR_INVALID_PARAM;
  const BlitFx def = Blit_DefaultFx();
  if (!fx) fx = &def;
  if (!Compile(&b->Routine[0], dst, src, fx, 0)) return ERR_OUT_OF_MEMORY;
  // The changed-pixels routine of slow video memory: the slice's routine
  // writes every pixel, which is always right.
  if ((fx->Flags & BLITFX_SLOW_VIDEO) && !Compile(&b->Routine[1], dst, src, fx, 1)) return ERR_OUT_OF_MEMORY;
  // The effects and formats are stored once compiling has succeeded; after a failure the Blitter
  // still holds the earlier ones, though its routines may already have changed.
  b->Fx = *fx;
  b->DstFormat = *dst;
  b->SrcFormat = *src;
  // Compile carries the old frame bits over, so they are set anew after it.
  for (BlitRoutine& r : b->Routine) r.FrameBits = (fx->Flags & BLITFX_DEINTERLACE) ? 0x100 : 0;
  const bool lowBit = LowBitPalette(&dst->Pixel);
  b->ScaleCodeX = Blit_ScaleCode(fx->ScaleX, lowBit);
  b->ScaleCodeY = Blit_ScaleCode(fx->ScaleY, lowBit);
  if (outCaps) *outCaps = b->Routine[0].Caps;
  return ERR_NONE;
}

// Changes both rectangles in place and keeps copies for Blit_Frame. It needs the alignments and
// swap state that Blit_Setup left in Routine[0]. A source width of 320 at code 8 needs 320 * 16 /
// 8 = 640 destination pixels.
void Blit_FitRects(Blitter* b, Rect* dst, Rect* src) {
  if (!b || !dst || !src) return;
  const BlitRoutine& r = b->Routine[0];
  const int32_t sizeAlign = std::max(r.DstSizeAlign, 1), posAlign = std::max(r.DstPosAlign, 1),
                srcAlign = std::max(r.SrcAlign, 1);
  int32_t cx = CodeOrDefault(b->ScaleCodeX), cy = CodeOrDefault(b->ScaleCodeY);
  const bool swap = r.Swap != 0;
  // The source is turned to the destination's axes together with its codes, so one set of formulas
  // covers both directions; the swap near the end turns it back.
  if (swap) {
    std::swap(src->x, src->y);
    std::swap(src->Width, src->Height);
    std::swap(cx, cy);
  }
  int32_t limitX = src->x + src->Width, limitY = src->y + src->Height;
  int32_t needW = (src->Width * 16) / cx, needH = (src->Height * 16) / cy;
  bool recomputeW = false, recomputeH = false;
  if (b->Fx.Flags & BLITFX_USE_MARGIN) {
    limitX = swap ? b->SrcFormat.Height : b->SrcFormat.Width;
    limitY = swap ? b->SrcFormat.Width : b->SrcFormat.Height;
    // Instead of losing the remainder, the picture grows to the next multiple when the source has
    // pixels beyond the rectangle. A need of 318 with an alignment of 4 becomes 320 if two more
    // columns exist.
    if (const int32_t rem = needW & (sizeAlign - 1); rem && src->x + src->Width + (sizeAlign - rem) <= limitX) {
      needW += sizeAlign - rem;
      recomputeW = true;
    }
    if (const int32_t rem = needH & (sizeAlign - 1); rem && src->y + src->Height + (sizeAlign - rem) <= limitY) {
      needH += sizeAlign - rem;
      recomputeH = true;
    }
  }
  // Centre a smaller picture, crop a larger one equally on both sides.
  auto place = [](int32_t& dPos, int32_t& dLen, int32_t& sPos, bool& recompute, int32_t need, int32_t code) {
    int32_t offset = 0;
    if (dLen >= need) {
      offset = (dLen - need) >> 1;
      dPos += offset;
      dLen = need;
    } else {
      // The shift by 5 joins the halving of the excess with the sixteenths of the code: 640
      // needed, 600 available and code 8 skip (40 * 8) >> 5 = 10 source pixels on the near side.
      sPos += ((need - dLen) * code) >> 5;
      recompute = true;
    }
    return offset;
  };
  int32_t offsetX = place(dst->x, dst->Width, src->x, recomputeW, needW, cx);
  int32_t offsetY = place(dst->y, dst->Height, src->y, recomputeH, needH, cy);
  // Sizes come before positions, because the margin AlignSize adds decides whether AlignPosition
  // may move left.
  AlignSize(dst->x, dst->Width, offsetX, sizeAlign);
  AlignSize(dst->y, dst->Height, offsetY, sizeAlign);
  AlignPosition(dst->x, dst->Width, offsetX, posAlign, sizeAlign);
  AlignPosition(dst->y, dst->Height, offsetY, posAlign, sizeAlign);
  src->x &= ~(srcAlign - 1);
  src->y &= ~(srcAlign - 1);
  // The source length follows from the final destination length and is rounded up to even: 93
  // pixels at code 11 give 63, then 64.
  if (recomputeW) src->Width = (((dst->Width * cx) / 16) + 1) & ~1;
  if (recomputeH) src->Height = (((dst->Height * cy) / 16) + 1) & ~1;
  // Growing, moving and rounding up can carry the source past its limit, so it is cut back last.
  if (src->x + src->Width > limitX) src->Width = limitX - src->x;
  if (src->y + src->Height > limitY) src->Height = limitY - src->y;
  if (swap) {
    std::swap(src->x, src->y);
    std::swap(src->Width, src->Height);
  }
  b->DstRect = *dst;
  b->SrcRect = *src;
}

ErrorCode Blit_PlaceScaled(Rect* dst, Rect* src, const BlitFx* fx, int32_t sizeAlign, int32_t posAlign, int32_t minScale,
                           int32_t maxScale, const Rect* viewport) {
  if (!dst || !src || !fx) return ERR_INVALID_PARAM;
  // Alignments are powers of two; a scale below one 65536th would divide by 0.
  sizeAlign = std::max(sizeAlign, 1);
  posAlign = std::max(posAlign, 1);
  const int32_t low = std::max(minScale, 1), high = std::max(maxScale, low);
  int32_t sx = std::clamp(fx->ScaleX, low, high), sy = std::clamp(fx->ScaleY, low, high);
  // The limits are taken before the swap, so they belong to the unswapped axes; the clamp at the
  // end runs after swapping back.
  const int32_t limitX = Saturate(int64_t{src->x} + src->Width), limitY = Saturate(int64_t{src->y} + src->Height);
  const bool swap = (fx->Direction & DIR_SWAPXY) != 0;
  if (swap) {
    std::swap(src->x, src->y);
    std::swap(src->Width, src->Height);
    std::swap(sx, sy);
  }
  // One axis: centre a smaller picture, crop a larger one equally.
  struct Axis {
    // References, so the steps below write straight into the caller's rectangles.
    int32_t& dPos;
    int32_t& dLen;
    int32_t& sPos;
    int32_t& sLen;
    int32_t scale;
    int32_t offset = 0;
    // Set when the source length must be derived from the final destination length instead of
    // being adjusted along the way.
    bool recompute = false;
  };
  Axis axes[2] = {{dst->x, dst->Width, src->x, src->Width, sx}, {dst->y, dst->Height, src->y, src->Height, sy}};
  for (Axis& a : axes) {
    // Rounded to the nearest pixel: 320 source pixels at scale 0x18000 need 480.
    const int32_t need = Saturate((int64_t{a.sLen} * a.scale + 0x8000) >> 16);
    if (a.dLen > need) {
      a.offset = Saturate((int64_t{a.dLen} - need) >> 1);
      a.dPos = Saturate(int64_t{a.dPos} + a.offset);
      a.dLen = need;
    } else {
      // Shifting by 15 instead of 16 takes half the excess: 480 needed, 400 available at scale
      // 0x18000 skips (80 << 15) / 98304 = 26 source pixels. An exact fit also comes here and
      // skips none.
      a.sPos = Saturate(int64_t{a.sPos} + ((int64_t{need} - a.dLen) << 15) / a.scale);
      a.recompute = true;
    }
  }
  if (viewport) {
    const int32_t vPos[2] = {viewport->x, viewport->y}, vLen[2] = {viewport->Width, viewport->Height};
    for (int i = 0; i < 2; ++i) {
      Axis& a = axes[i];
      // The part left of or above the viewport, at most the whole length. Position -20 against a
      // viewport at 0 cuts 20 pixels, which at scale 0x20000 moves the source by 10.
      int64_t k = std::min<int64_t>(int64_t{vPos[i]} - a.dPos, a.dLen);
      if (k > 0) {
        a.dPos = Saturate(a.dPos + k);
        a.dLen = Saturate(a.dLen - k);
        a.offset = Saturate(a.offset + k);
        const int64_t moved = (k << 16) / a.scale;
        a.sPos = Saturate(a.sPos + moved);
        if (!a.recompute) a.sLen = Saturate(a.sLen - moved);
      }
      // The part beyond the far edge shortens the lengths; the start positions stay.
      k = std::min<int64_t>(a.dLen, int64_t{a.dPos} + a.dLen - vPos[i] - vLen[i]);
      if (k > 0) {
        a.dLen = Saturate(a.dLen - k);
        if (!a.recompute) a.sLen = Saturate(a.sLen - (k << 16) / a.scale);
      }
    }
  }
  for (Axis& a : axes) AlignSize(a.dPos, a.dLen, a.offset, sizeAlign);
  for (Axis& a : axes) AlignPosition(a.dPos, a.dLen, a.offset, posAlign, sizeAlign);
  src->x &= ~1;
  src->y &= ~1;
  for (Axis& a : axes)
    if (a.recompute) a.sLen = Saturate((((int64_t{a.dLen} << 16) / a.scale) + 1) & ~int64_t{1});
  if (swap) {
    std::swap(src->x, src->y);
    std::swap(src->Width, src->Height);
  }
  if (int64_t{src->x} + src->Width > limitX) src->Width = Saturate(int64_t{limitX} - src->x);
  if (int64_t{src->y} + src->Height > limitY) src->Height = Saturate(int64_t{limitY} - src->y);
  return ERR_NONE;
}

ErrorCode Blit_PlaceScaledFull(Rect* dst, Rect* src, const BlitFx* fx, int32_t sizeAlign, int32_t posAlign,
                               int32_t minScale, int32_t maxScale) {
  return Blit_PlaceScaled(dst, src, fx, sizeAlign, posAlign, minScale, maxScale, nullptr);
}

// Draws one frame with the stored routine and rectangles, and returns without a word when
// something it needs is missing. A negative pitch asks for the pitch of the format given at
// set-up.
void Blit_Frame(Blitter* b, void* const* dstPlanes, const void* const* srcPlanes, const void* const* prevPlanes,
                int32_t dstPitch, int32_t srcPitch) {
  if (!b || b->DstRect.Width <= 0 || b->DstRect.Height <= 0 || !dstPlanes || !srcPlanes || !srcPlanes[0] ||
      !dstPlanes[0])
    return;
  // The second routine needs both the slow-video flag, under which Blit_Setup compiled it, and a
  // previous frame to compare with.
  const bool second = (b->Fx.Flags & BLITFX_SLOW_VIDEO) && prevPlanes && prevPlanes[0];
  const BlitRoutine* r = &b->Routine[second ? 1 : 0];
  if (!r->Entry) return;
  int32_t columns = b->DstRect.Width, rows = b->DstRect.Height;
  // Under a swap the routine's columns run along the destination's y, so the counts change places.
  if (r->Swap) std::swap(columns, rows);
  if (dstPitch < 0) dstPitch = b->DstFormat.Pitch;
  if (srcPitch < 0) srcPitch = b->SrcFormat.Pitch;

  uint8_t* src[3];
  const int32_t srcY = b->SrcRect.y + (r->SourceBottomUp ? b->SrcRect.Height - 1 : 0);
  PlanePointers(&b->SrcFormat, srcPlanes, b->SrcRect.x, srcY, srcPitch, src);
  const intptr_t prevOffset =
      second ? static_cast<const uint8_t*>(prevPlanes[0]) - static_cast<const uint8_t*>(srcPlanes[0]) : 0;
  // Negated after PlanePointers, which needs the positive pitch to find the planes. The
  // destination pitch below follows the same order.
  if (r->SourceBottomUp) srcPitch = -srcPitch;

  uint8_t* dst[3];
  // A mirrored axis starts at its last pixel, and the negative step or pitch walks back from
  // there.
  const int32_t dstX = b->DstRect.x + (r->MirrorX ? b->DstRect.Width - 1 : 0);
  const int32_t dstY = b->DstRect.y + (r->MirrorY ? b->DstRect.Height - 1 : 0);
  PlanePointers(&b->DstFormat, dstPlanes, dstX, dstY, dstPitch, dst);
  if (r->MirrorY) dstPitch = -dstPitch;
  // A YUV frame handed over without its chroma planes (or a YUV surface
  // without them) draws nothing.
  if ((PixFmt_IsYuv(&b->SrcFormat.Pixel) && (!src[1] || !src[2])) ||
      (PixFmt_IsYuv(&b->DstFormat.Pixel) && (!dst[1] || !dst[2])))
    return;

  // Captures by reference, so a run sees the advanced pointers, and gives the entry fresh arrays
  // that it may change without moving the stripes.
  auto run = [&](int32_t cols) {
    void* d[3] = {dst[0], dst[1], dst[2]};
    const void* s[3] = {src[0], src[1], src[2]};
    r->Entry(r, d, s, dstPitch, srcPitch, cols, rows, prevOffset);
  };
  if (r->Stripes && columns > kStripe) {
    // One stripe: 32 routine columns, along the destination's y when the
    // direction swaps, else along its x.
    intptr_t dStep = r->Swap ? static_cast<intptr_t>(kStripe) * dstPitch
                             : static_cast<intptr_t>(kStripe) * r->DstBits / 8 * r->DstStep;
    // For a swapped 4:2:0 picture with a pitch of 640 and half-pitch chroma, 32 lines are 20480
    // luma bytes and 16 chroma rows of 320 are 5120, a shift by 2.
    intptr_t dChroma = dStep >> (r->Swap ? r->DstChromaY + r->DstChromaPitchShift : r->DstChromaX);
    // A stripe reads 32 * code / 16 source pixels, hence code * 2: at code 16 and 16 bits per
    // pixel that is 64 bytes.
    intptr_t sStep = static_cast<intptr_t>(CodeOrDefault(r->ScaleCodeX)) * 2 * r->SrcBits / 8;
    intptr_t sChroma = sStep >> r->SrcChromaX;
    auto advance = [&](intptr_t times) {
      dst[0] += dStep * times;
      src[0] += sStep * times;
      for (int i = 1; i <= 2; ++i) {
        if (dst[i]) dst[i] += dChroma * times;
        if (src[i]) src[i] += sChroma * times;
      }
    };
    // The partial stripe goes first. With 100 columns the pointers jump to column 96, 4 columns
    // run, the steps turn round and one step back lands on column 64.
    if (r->StripeReverse) {
      advance(columns / kStripe);
      if (const int32_t rest = columns % kStripe) {
        run(rest);
        columns -= rest;
      }
      dStep = -dStep, dChroma = -dChroma, sStep = -sStep, sChroma = -sChroma;
      advance(1);
    }
    // Stopping at one stripe or less leaves the last run to the call below, which therefore has at
    // least one column to draw.
    while (columns > kStripe) {
      run(kStripe);
      columns -= kStripe;
      advance(1);
    }
  }
  run(columns);
}
