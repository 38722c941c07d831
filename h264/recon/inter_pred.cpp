// Inter prediction: the four prediction routines of a slice (list 0, list
// 1 and the two halves of bi-prediction) in their default, explicit and
// implicit weighting forms, motion-vector clamping to the padded reference
// planes, and the split of partitions into squares.
#include <algorithm>

#include "h264/avc_internal.h"

namespace {

// Weighting of a routine.
enum Op { kPut, kAverage, kExplicit, kExplicitBi, kImplicitBi };

struct Source {
  const uint8_t* Luma;
  const uint8_t* Cb;
  int LumaIndex;  // dx + 4 dy
  int Dx, Dy;     // chroma eighth samples
};

// Positions in quarter samples of the padded plane, clamped so that every
// sample the interpolation reads lies in the filled border; the low three
// bits keep both the luma and the chroma phase.
// Inline: with the interpolation inline, the compiler would otherwise keep
// this one out of line in the larger routines.
[[gnu::always_inline]] inline Source Locate(const AvcSliceContext* sc, int list, int block, int code, int mvx,
                                            int mvy) {
  const AvcRecon& rc = sc->Recon;
  const int raster = kAvcBlockRaster[block];
  int x = sc->MbX + (raster & 3) * 16 + mvx;
  int y = sc->MbY + (raster >> 2) * 16 + mvy;
  if (x < 32) x = 32 + (x & 7);
  if (x >= rc.MaxRefX) x = rc.MaxRefX + (x & 7);
  if (y < 32) y = 32 + (y & 7);
  if (y >= rc.MaxRefY) y = rc.MaxRefY + (y & 7);
  const uint8_t* plane = rc.RefPlanes[list][code & 31];
  Source s;
  s.Luma = plane + (y >> 2) * rc.Stride + (x >> 2);
  s.Cb = plane + rc.ChromaOffset + (y >> 3) * rc.Stride + (x >> 3);
  s.LumaIndex = (x & 3) + 4 * (y & 3);
  s.Dx = x & 7;
  s.Dy = y & 7;
  return s;
}

// Asks the cache for the chroma reference rows of a square (2, 4 or 8
// samples a side for size 0, 1, 2) in both planes: issued before the luma
// interpolation, their wait for the cache is mostly hidden behind it.
[[gnu::always_inline]] inline void PrefetchChroma(const AvcRecon& rc, const Source& s, int size) {
  const int rows = (2 << size) + 1;
  for (int r = 0; r < rows; ++r) {
    __builtin_prefetch(s.Cb + r * rc.Stride);
    __builtin_prefetch(s.Cb + r * rc.Stride + rc.Stride / 2);
  }
}

// Interpolates luma and both chroma planes of the square into buf (put or
// average). Inline in each routine: its arguments are mostly constants
// there, and the call would cost about as much as the body.
[[gnu::always_inline]] inline void Interpolate(const AvcSliceContext* sc, const Source& s, uint8_t* buf, int block,
                                               int size, bool average) {
  const AvcRecon& rc = sc->Recon;
  const AvcKernels& k = rc.Kernels;
  const int group = average ? size + 3 : size;
  if (size > 0) PrefetchChroma(rc, s, size);
  k.McLuma[group][s.LumaIndex](buf + 4 * kAvcBlockLumaPos[block], s.Luma, rc.Stride);
  uint8_t* cb = buf + AvcBlockCbOffset(block);
  k.McChroma[group](cb, s.Cb, rc.Stride, s.Dx, s.Dy);
  k.McChroma[group](cb + AVC_MB_CR_FROM_CB, s.Cb + rc.Stride / 2, rc.Stride, s.Dx, s.Dy);
}

int RoundedOffset(int offset, int log2Denom) {
  return (offset << log2Denom) + (log2Denom > 0 ? 1 << (log2Denom - 1) : 0);
}

template <int List, Op Kind>
void Predict(AvcSliceContext* sc, int block, int code, int mvx, int mvy, int size) {
  AvcRecon& rc = sc->Recon;
  const AvcKernels& k = rc.Kernels;
  const Source s = Locate(sc, List, block, code, mvx, mvy);
  uint8_t* buf = rc.Current->Pixels;
  uint8_t* luma = buf + 4 * kAvcBlockLumaPos[block];
  uint8_t* cb = buf + AvcBlockCbOffset(block);
  if constexpr (Kind == kPut || Kind == kAverage) {
    Interpolate(sc, s, buf, block, size, Kind == kAverage);
  } else if constexpr (Kind == kExplicit) {
    Interpolate(sc, s, buf, block, size, false);
    // A weight of 1 << log2Denom without offset leaves every sample as it is
    // (the rounding is lost in the shift): such planes are not weighted.
    const AvcWeight& w = rc.Weights[List * 64 + code];
    const int ld = rc.LumaLog2Denom;
    if (w.LumaWeight != 1 << ld || w.LumaOffset != 0)
      k.WeightPred[size + 1](luma, ld, w.LumaWeight, RoundedOffset(w.LumaOffset, ld));
    if (rc.ChromaWeightsUsed) {
      const int cd = rc.ChromaLog2Denom;
      if (w.CbWeight != 1 << cd || w.CbOffset != 0)
        k.WeightPred[size](cb, cd, w.CbWeight, RoundedOffset(w.CbOffset, cd));
      if (w.CrWeight != 1 << cd || w.CrOffset != 0)
        k.WeightPred[size](cb + AVC_MB_CR_FROM_CB, cd, w.CrWeight, RoundedOffset(w.CrOffset, cd));
    }
  } else {
    // The list-1 half of bi-prediction: the list-0 prediction is in place.
    const int code0 = Avc_MvCode(sc->Cache.Mv[0][kAvcCacheIndex[block]]);
    uint8_t* temp = sc->Temp.Pixels;
    if constexpr (Kind == kImplicitBi) {
      const int e = rc.ImplicitWeight[(code0 & 31) << 5 | (code & 31)];
      if (e == 0) {
        Interpolate(sc, s, buf, block, size, true);
        return;
      }
      Interpolate(sc, s, temp, block, size, false);
      const int w0 = 32 + e, w1 = 32 - e;
      k.BiWeightPred[size + 1](luma, temp + 4 * kAvcBlockLumaPos[block], 6, w0, w1, 32);
      const int c = AvcBlockCbOffset(block);
      k.BiWeightPred[size](cb, temp + c, 6, w0, w1, 32);
      k.BiWeightPred[size](cb + AVC_MB_CR_FROM_CB, temp + c + AVC_MB_CR_FROM_CB, 6, w0, w1, 32);
    } else {
      Interpolate(sc, s, temp, block, size, false);
      const AvcWeight& a = rc.Weights[code0 & 63];
      const AvcWeight& b = rc.Weights[64 + code];
      const int ld = rc.LumaLog2Denom, cd = rc.ChromaLog2Denom;
      const auto rounding = [](int o0, int o1, int log2Denom) {
        return ((o0 + o1 + 1) >> 1) * (2 << log2Denom) + (1 << log2Denom);
      };
      k.BiWeightPred[size + 1](luma, temp + 4 * kAvcBlockLumaPos[block], ld + 1, a.LumaWeight, b.LumaWeight,
                               rounding(a.LumaOffset, b.LumaOffset, ld));
      const int c = AvcBlockCbOffset(block);
      k.BiWeightPred[size](cb, temp + c, cd + 1, a.CbWeight, b.CbWeight, rounding(a.CbOffset, b.CbOffset, cd));
      k.BiWeightPred[size](cb + AVC_MB_CR_FROM_CB, temp + c + AVC_MB_CR_FROM_CB, cd + 1, a.CrWeight, b.CrWeight,
                           rounding(a.CrOffset, b.CrOffset, cd));
    }
  }
}

// Rows: default, explicit, implicit; columns: list 0 only, bi list-0 half,
// list 1 only, bi list-1 half.
constexpr AvcPredictFn kRoutines[3][4] = {
    {Predict<0, kPut>, Predict<0, kPut>, Predict<1, kPut>, Predict<1, kAverage>},
    {Predict<0, kExplicit>, Predict<0, kPut>, Predict<1, kExplicit>, Predict<1, kExplicitBi>},
    {Predict<0, kPut>, Predict<0, kPut>, Predict<1, kPut>, Predict<1, kImplicitBi>},
};

// Asks the cache for the reference samples that the macroblock four to the
// right will most likely read, moved by this macroblock's first vector:
// the whole window of its luma interpolation (21 rows from two above, two
// lines each) and of both chroma planes (9 rows). Fewer lines (a few rows
// per macroblock, taking turns) left most of motion compensation waiting
// for the reference loads. The positions are clamped into the padded
// plane; nothing is read. Kept inline: as a function of its own the
// compiler finds it free of effects and drops its calls.
[[gnu::always_inline]] inline void PrefetchAhead(const AvcSliceContext* sc, int list, int code, int mvx, int mvy) {
  constexpr int kAhead = 64;  // samples to the right
  const AvcRecon& rc = sc->Recon;
  const int x = std::clamp(sc->MbX + mvx, 0, rc.MaxRefX), y = std::clamp(sc->MbY + mvy, 0, rc.MaxRefY);
  const uint8_t* plane = rc.RefPlanes[list][code & 31];
  const uint8_t* luma =
      plane + std::max((y >> 2) - 2, 0) * rc.Stride + std::min((x >> 2) + kAhead - 2, rc.Stride - 24);
  for (int r = 0; r < 21; ++r) {
    __builtin_prefetch(luma + r * rc.Stride);
    __builtin_prefetch(luma + r * rc.Stride + 20);
  }
  const int half = rc.Stride / 2;
  const uint8_t* cb = plane + rc.ChromaOffset + (y >> 3) * rc.Stride + std::min((x >> 3) + kAhead / 2, half - 10);
  for (int r = 0; r < 9; ++r) {
    for (const uint8_t* row : {cb + r * rc.Stride, cb + half + r * rc.Stride}) {
      __builtin_prefetch(row);
      __builtin_prefetch(row + 9);
    }
  }
}

// One square from the motion words of its first block. Inline in the
// partition split: most partitions are one square, and the call's frame
// cost about as much as the decisions here.
[[gnu::always_inline]] inline void PredictSquare(AvcSliceContext* sc, int block, int size) {
  const int index = kAvcCacheIndex[block];
  const uint32_t w0 = sc->Cache.Mv[0][index], w1 = sc->Cache.Mv[1][index];
  const bool l0 = Avc_MvCode(w0) < AVC_CODE_NO_MOTION;
  const bool l1 = sc->SliceType == AVC_SLICE_B && Avc_MvCode(w1) < AVC_CODE_NO_MOTION;
  if (l0) {
    if (block == 0) PrefetchAhead(sc, 0, Avc_MvCode(w0), Avc_MvX(w0), Avc_MvY(w0));
    sc->Predict[l1 ? 1 : 0](sc, block, Avc_MvCode(w0), Avc_MvX(w0), Avc_MvY(w0), size);
  }
  if (l1) {
    sc->Predict[l0 ? 3 : 2](sc, block, Avc_MvCode(w1), Avc_MvX(w1), Avc_MvY(w1), size);
    if (block == 0) PrefetchAhead(sc, 1, Avc_MvCode(w1), Avc_MvX(w1), Avc_MvY(w1));
  }
}

}  // namespace

void Avc_SetPredictRoutines(AvcSliceContext* sc) {
  const int mode = sc->Recon.WeightMode <= 2 ? sc->Recon.WeightMode : 0;
  for (int i = 0; i < 4; ++i) sc->Predict[i] = kRoutines[mode][i];
}

// A partition of widthBlocks x heightBlocks 4x4 blocks starting at block
// (decoding order), split into squares.
void Avc_PredictPartition(AvcSliceContext* sc, int block, int widthBlocks, int heightBlocks) {
  if (widthBlocks == heightBlocks) {
    PredictSquare(sc, block, widthBlocks == 4 ? 2 : widthBlocks == 2 ? 1 : 0);
    return;
  }
  // 16x8 and 8x16 as two 8x8 squares; 8x4 and 4x8 as two 4x4 squares.
  const int size = widthBlocks + heightBlocks == 6 ? 1 : 0;
  const int step = size == 1 ? (widthBlocks > heightBlocks ? 4 : 8) : (widthBlocks > heightBlocks ? 1 : 2);
  PredictSquare(sc, block, size);
  PredictSquare(sc, block + step, size);
}
