/*
 * Runs YUV to RGB conversion through vector code and chooses when that is possible. Blit_X86Entry
 * compares the portable choice with two twins and returns the matching template instance, or the
 * portable entry itself. Each walk fills a Run on its own stack with luma terms and chroma
 * samples, then ConvertAndStore pads it, calls the SSE2 or AVX2 converter and stores the pixels.
 * The converters see only plain arrays, so scaling, mirroring and turning are left to the walks
 * and the store.
 */
#include "engine/blit/x86/yuv_rgb_x86.h"

#include <algorithm>
#include <cstring>

#include "engine/blit/color.h"
#include "engine/blit/generators.h"
#include "engine/blit/yuv_rgb.h"
#include "framework/device/cpu.h"

namespace {

// Must stay a multiple of 8: a full run is rounded up to 8 before conversion, and the arrays have
// no room beyond kRun.
constexpr int32_t kRun = 64;  // pixels gathered and converted at a time

// A run's gathered inputs and converted pixels (padded to whole vectors).
struct Run {
  alignas(32) uint32_t Luma[kRun];
  alignas(32) uint32_t Out[kRun];
  uint8_t U[kRun], V[kRun];
};

BlitYuvRunConsts RunConsts(const BlitRoutine* r, const int32_t* coefficients) {
  // The cast to unsigned keeps a negative coefficient's bits, so later products and sums wrap
  // instead of overflowing.
  const auto k = [&](int i) { return static_cast<uint32_t>(coefficients[i]); };
  BlitYuvRunConsts c{k(BLIT_VTOR), k(BLIT_RCONST), k(BLIT_UTOG), k(BLIT_VTOG), k(BLIT_GCONST), k(BLIT_UTOB),
                     k(BLIT_BCONST), {}, {}};
  for (int i = 0; i < 3; ++i) {
    // The clamped value has 24 bits and the field keeps its highest ones: a 5-bit field shifts
    // down by 19, an 8-bit field by 16.
    c.Down[i] = static_cast<uint32_t>(24 - r->DstMaskBits[i]);
    c.Up[i] = static_cast<uint32_t>(r->DstMaskShift[i]);
  }
  return c;
}

// Converts the run's first n gathered pixels and stores each where the
// twin does: pixel i at d + i * columnStep, its low bytes.
template <BlitYuvRunFn Convert>
void ConvertAndStore(const BlitYuvRunConsts& k, Run& run, int32_t n, uint8_t* d, intptr_t columnStep, int bytes) {
  // Rounds up to whole vectors of eight: 13 pixels convert as 16.
  const int32_t padded = (n + 7) & ~7;
  // The run is not initialised, so the padding is zeroed before the converter reads it; its output
  // is never stored.
  for (int32_t i = n; i < padded; ++i) run.Luma[i] = 0, run.U[i] = run.V[i] = 0;
  Convert(k, run.Luma, run.U, run.V, padded, run.Out);
  // Only unmirrored, unturned 32-bit pixels lie back to back; other steps go through the loop.
  if (bytes == 4 && columnStep == 4) {
    std::memcpy(d, run.Out, static_cast<size_t>(n) * 4);
    return;
  }
  // x86 is little-endian, so the first bytes of an entry are its low ones: two bytes copy the low
  // 16 bits.
  for (int32_t i = 0; i < n; ++i) std::memcpy(d + i * columnStep, &run.Out[i], static_cast<size_t>(bytes));
}

// The general routine's walk (Blit_TwinYuvToRgb without dithering).
template <BlitYuvRunFn Convert>
void GeneralYuvToRgb(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes, int32_t dstPitch,
                     int32_t srcPitch, int32_t columns, int32_t rows, intptr_t) {
  const BlitGeneralWalk w = Blit_GeneralWalk(r, dstPitch, srcPitch, columns, rows);
  // Uses the walk's reduced coefficients, where the block form takes the routine's own; mixing
  // them up would change the output bytes.
  const BlitYuvRunConsts k = RunConsts(r, w.Reduced);
  auto* dst = static_cast<uint8_t*>(dstPlanes[0]);
  const bool nearest = !w.Box && !w.Bilinear;
  const int32_t codeX = w.CodeX, chromaX = r->SrcChromaX;
  const uint32_t yFactor = w.YFactor;
  Run run;
  for (int32_t row = 0; row < rows; ++row) {
    const BlitGeneralRow source = Blit_GeneralRowOf(r, w, srcPlanes, srcPitch, row);
    // Kept in locals: the run's byte stores could alias anything in memory.
    const uint8_t *y0 = source.Y0, *u = source.U, *v = source.V;
    uint8_t* d = dst + row * w.RowStep;
    // 150 columns are handled as runs of 64, 64 and 22.
    for (int32_t first = 0; first < columns; first += kRun) {
      const int32_t n = std::min(kRun, columns - first);
      if (nearest) {
        // The common case without smoothing: one luma sample per pixel.
        for (int32_t i = 0, px = first * codeX; i < n; ++i, px += codeX) {
          const int32_t sx = px >> 4;
          run.Luma[i] = y0[sx] * yFactor;
          run.U[i] = u[sx >> chromaX];
          run.V[i] = v[sx >> chromaX];
        }
      } else {
        for (int32_t i = 0, px = first * codeX; i < n; ++i, px += codeX) {
          const int32_t sx = px >> 4;
          // Takes px with its fraction, unlike the chroma below, which is point sampled in this
          // branch too.
          run.Luma[i] = Blit_GeneralLuma(w, source, srcPitch, px);
          run.U[i] = u[sx >> chromaX];
          run.V[i] = v[sx >> chromaX];
        }
      }
      ConvertAndStore<Convert>(k, run, n, d + first * w.ColumnStep, w.ColumnStep, w.Bytes);
    }
  }
}

// The 4:2:0 block routine at 1:1 (Blit_TwinYuv420Blocks of routine 0
// without dithering): every pixel of the whole 2x2 blocks, where the
// block plan stores it.
template <BlitYuvRunFn Convert>
void Yuv420Blocks(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes, int32_t dstPitch,
                  int32_t srcPitch, int32_t columns, int32_t rows, intptr_t) {
  const BlitYuvRunConsts k = RunConsts(r, r->Coefficients);
  const auto yFactor = static_cast<uint32_t>(r->Coefficients[BLIT_YFACTOR]);
  const int bytes = r->DstBits / 8;
  const intptr_t across = static_cast<intptr_t>(r->DstStep) * bytes;
  const intptr_t columnStep = r->Swap ? dstPitch : across, rowStep = r->Swap ? across : dstPitch;
  const intptr_t chromaPitch = srcPitch >> r->SrcChromaPitchShift;
  // An odd last column or row is left unwritten: 7 columns convert as 6.
  const int32_t wholeColumns = columns & ~1, wholeRows = rows & ~1;
  auto* dst = static_cast<uint8_t*>(dstPlanes[0]);
  Run run;
  for (int32_t row = 0; row < wholeRows; ++row) {
    const uint8_t* ys = static_cast<const uint8_t*>(srcPlanes[0]) + static_cast<intptr_t>(row) * srcPitch;
    // Two luma rows share one chroma row, just as two columns share a sample below.
    const uint8_t* us = static_cast<const uint8_t*>(srcPlanes[1]) + (row >> 1) * chromaPitch;
    const uint8_t* vs = static_cast<const uint8_t*>(srcPlanes[2]) + (row >> 1) * chromaPitch;
    uint8_t* d = dst + row * rowStep;
    for (int32_t first = 0; first < wholeColumns; first += kRun) {
      const int32_t n = std::min(kRun, wholeColumns - first);
      for (int32_t i = 0; i < n; ++i) {
        const int32_t col = first + i;
        run.Luma[i] = ys[col] * yFactor;
        run.U[i] = us[col >> 1];
        run.V[i] = vs[col >> 1];
      }
      ConvertAndStore<Convert>(k, run, n, d + first * columnStep, columnStep, bytes);
    }
  }
}

}  // namespace

BlitRoutineFn Blit_X86Entry(const BlitRoutine* r) {
  const BlitRoutineFn portable = Blit_PortableEntry(r);
  const bool avx2 = (r->CpuCaps & CPU_AVX2) != 0, sse2 = (r->CpuCaps & CPU_SSE2) != 0;
  // Both forms lack dithering, signed coefficients and any routine but index 0, so these cases
  // leave before a twin is compared.
  if ((!avx2 && !sse2) || r->SignedCoefficients || (r->Fx.Flags & BLITFX_DITHER) || r->Index != 0) return portable;
  if (portable == Blit_TwinYuvToRgb) return avx2 ? GeneralYuvToRgb<Blit_Avx2YuvRun> : GeneralYuvToRgb<Blit_Sse2YuvRun>;
  BlitBlockPlan plan;
  // The plan is read only after Blit_BlockPlan answers true. Repeats above 1 are refused because
  // the walk stores each source pixel once.
  if (portable == Blit_TwinYuv420Blocks && Blit_BlockPlan(r, &plan) && plan.RepeatX == 1 && plan.RepeatY == 1)
    return avx2 ? Yuv420Blocks<Blit_Avx2YuvRun> : Yuv420Blocks<Blit_Sse2YuvRun>;
  return portable;
}
