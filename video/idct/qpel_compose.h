// The composition of the quarter-sample kernels of the advanced simple
// profile from the half-sample filter, shared by the portable kernels and
// the processor-specific sets, each over its own primitives. Ops has static
// member templates on the block size N:
//   Copy<N>(src, dst, srcPitch, dstPitch);
//   LowpassH<N>(dst, dstPitch, src, srcPitch, roundConst, rows): the filter
//     along rows rows;
//   LowpassV<N>(dst, dstPitch, src, srcPitch, roundConst): down N columns;
//   AvgRows<N>(dst, dstPitch, src, srcPitch, rows, r):
//     dst := (dst + src + 1 - r) >> 1.
// Each source includes it into its own instructions, so everything here
// has internal linkage.
#pragma once

#include <cstdint>
#include <utility>

#include "video/idct/kernels.h"

namespace qpelcompose {
namespace {

// The kernel of position (Dx, Dy) in quarter samples, block size N,
// Rounding R: the horizontal half-sample line (averaged with the nearer
// full samples at quarter positions), then the vertical one over it.
template <typename Ops, int N, int Dx, int Dy, int R>
void Put(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  constexpr int rc = 16 - R;
  if constexpr (Dx == 0 && Dy == 0) {
    Ops::template Copy<N>(src, dst, srcPitch, dstPitch);
  } else if constexpr (Dy == 0) {
    Ops::template LowpassH<N>(dst, dstPitch, src, srcPitch, rc, N);
    if constexpr (Dx != 2) Ops::template AvgRows<N>(dst, dstPitch, src + (Dx == 3 ? 1 : 0), srcPitch, N, R);
  } else if constexpr (Dx == 0) {
    Ops::template LowpassV<N>(dst, dstPitch, src, srcPitch, rc);
    if constexpr (Dy != 2) Ops::template AvgRows<N>(dst, dstPitch, src + (Dy == 3 ? srcPitch : 0), srcPitch, N, R);
  } else {
    alignas(16) uint8_t t[(N + 1) * N];
    Ops::template LowpassH<N>(t, N, src, srcPitch, rc, N + 1);
    if constexpr (Dx != 2) Ops::template AvgRows<N>(t, N, src + (Dx == 3 ? 1 : 0), srcPitch, N + 1, R);
    Ops::template LowpassV<N>(dst, dstPitch, t, N, rc);
    if constexpr (Dy != 2) Ops::template AvgRows<N>(dst, dstPitch, t + (Dy == 3 ? N : 0), N, N, R);
  }
}

template <typename Ops, int N, int R, int... I>
void FillPositions(McKernel* out, std::integer_sequence<int, I...>) {
  ((out[I] = Put<Ops, N, I % 4, I / 4, R>), ...);
}

// The 64 entries of a Qpel table (kernels.h) from Ops.
template <typename Ops>
void Fill(McKernel* table) {
  FillPositions<Ops, 8, 0>(table, std::make_integer_sequence<int, 16>{});
  FillPositions<Ops, 16, 0>(table + 16, std::make_integer_sequence<int, 16>{});
  FillPositions<Ops, 8, 1>(table + 32, std::make_integer_sequence<int, 16>{});
  FillPositions<Ops, 16, 1>(table + 48, std::make_integer_sequence<int, 16>{});
}

}  // namespace
}  // namespace qpelcompose
