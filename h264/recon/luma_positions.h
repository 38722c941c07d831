// The sixteen quarter-sample luma positions built from a kernel set's
// half-sample passes, shared by the portable set and the x86-64 sets.
// Passes is a type with static templates (W the block width):
//   HalfH<W>, HalfV<W>, HalfHV<W>(out, outPitch, src, stride): b, h, j;
//   CopyBlock<W>(out, outPitch, src, srcPitch);
//   AvgBlocks<W>(out, outPitch, a, aPitch, b, bPitch): rounded-up average.
// Each set's Passes type lives in its own source's unnamed namespace, so
// the instances stay with the set (and its processor).
#pragma once

#include <cstdint>
#include <utility>

#include "h264/kernels/kernels.h"

namespace avckernels {

// Writes the prediction of position K (dx + 4 dy) to out (pitch outPitch).
template <typename Passes, int W, int K>
inline void LumaPrediction(uint8_t* out, int outPitch, const uint8_t* src, int stride) {
  constexpr int kDx = K & 3, kDy = K >> 2;
  alignas(16) uint8_t t1[W * W], t2[W * W];
  if constexpr (K == 0) {
    Passes::template CopyBlock<W>(out, outPitch, src, stride);
  } else if constexpr (kDy == 0 && kDx == 2) {
    Passes::template HalfH<W>(out, outPitch, src, stride);
  } else if constexpr (kDx == 0 && kDy == 2) {
    Passes::template HalfV<W>(out, outPitch, src, stride);
  } else if constexpr (kDx == 2 && kDy == 2) {
    Passes::template HalfHV<W>(out, outPitch, src, stride);
  } else if constexpr (kDy == 0) {  // a, c: b averaged with G or H
    Passes::template HalfH<W>(t1, W, src, stride);
    Passes::template AvgBlocks<W>(out, outPitch, t1, W, src + (kDx >> 1), stride);
  } else if constexpr (kDx == 0) {  // d, n: h averaged with G or M
    Passes::template HalfV<W>(t1, W, src, stride);
    Passes::template AvgBlocks<W>(out, outPitch, t1, W, src + (kDy >> 1) * stride, stride);
  } else if constexpr (kDx == 2) {  // f, q: j averaged with b of row y or y + 1
    Passes::template HalfHV<W>(t1, W, src, stride);
    Passes::template HalfH<W>(t2, W, src + (kDy >> 1) * stride, stride);
    Passes::template AvgBlocks<W>(out, outPitch, t1, W, t2, W);
  } else if constexpr (kDy == 2) {  // i, k: j averaged with h of column x or x + 1
    Passes::template HalfHV<W>(t1, W, src, stride);
    Passes::template HalfV<W>(t2, W, src + (kDx >> 1), stride);
    Passes::template AvgBlocks<W>(out, outPitch, t1, W, t2, W);
  } else {  // e, g, p, r: b of row y or y + 1 averaged with h of column x or x + 1
    Passes::template HalfH<W>(t1, W, src + (kDy >> 1) * stride, stride);
    Passes::template HalfV<W>(t2, W, src + (kDx >> 1), stride);
    Passes::template AvgBlocks<W>(out, outPitch, t1, W, t2, W);
  }
}

// A McLuma kernel: the prediction written to dst (pitch AVC_MB_PITCH) or
// averaged with it.
template <typename Passes, int W, bool Avg, int K>
void McLumaBlock(uint8_t* dst, const uint8_t* src, int stride) {
  constexpr int P = AVC_MB_PITCH;
  if constexpr (!Avg) {
    LumaPrediction<Passes, W, K>(dst, P, src, stride);
  } else if constexpr (K == 0) {
    Passes::template AvgBlocks<W>(dst, P, dst, P, src, stride);
  } else {
    alignas(16) uint8_t pred[W * W];
    LumaPrediction<Passes, W, K>(pred, W, src, stride);
    Passes::template AvgBlocks<W>(dst, P, dst, P, pred, W);
  }
}

template <typename Passes, int W, int... K>
void FillLumaPositions(AvcKernels* k, std::integer_sequence<int, K...>) {
  constexpr int put = W == 4 ? AVC_MC_PUT4 : W == 8 ? AVC_MC_PUT8 : AVC_MC_PUT16;
  constexpr int average = W == 4 ? AVC_MC_AVG4 : W == 8 ? AVC_MC_AVG8 : AVC_MC_AVG16;
  ((k->McLuma[put][K] = &McLumaBlock<Passes, W, false, K>), ...);
  ((k->McLuma[average][K] = &McLumaBlock<Passes, W, true, K>), ...);
}

// The 32 McLuma entries (put and average) of blocks W samples wide.
template <typename Passes, int W>
void FillLumaWidth(AvcKernels* k) {
  FillLumaPositions<Passes, W>(k, std::make_integer_sequence<int, 16>());
}

// All 96 McLuma entries of a set.
template <typename Passes>
void FillLumaTable(AvcKernels* k) {
  FillLumaWidth<Passes, 4>(k);
  FillLumaWidth<Passes, 8>(k);
  FillLumaWidth<Passes, 16>(k);
}

}  // namespace avckernels
