// Portable intra predictors: nine 4x4 and nine 8x8 modes (the 8x8 ones on
// filtered reference samples), four 16x16 modes and four chroma modes, each
// reading its neighbours in place in the MbBuffer.
#include <cstring>
#include <utility>

#include "h264/kernels/portable.h"

namespace avckernels {
namespace {

constexpr int P = AVC_MB_PITCH;

constexpr uint32_t kLeftMissing = 1, kAboveMissing = 2, kAboveRightMissing = 4, kCornerMissing = 8;
constexpr uint32_t kAboveRightMissing8x8 = kAboveRightMissing << 8;

inline uint8_t Avg2(int a, int b) { return static_cast<uint8_t>((a + b + 1) >> 1); }
inline uint8_t Filt3(int a, int b, int c) { return static_cast<uint8_t>((a + 2 * b + c + 2) >> 2); }

// Stores an N-sample row given as bytes.
template <int N>
inline void StoreRow(uint8_t* dst, const uint8_t* row) {
  std::memcpy(dst, row, N);
}

template <int N>
inline void FillBlock(uint8_t* dst, uint8_t value) {
  const uint32_t w = Splat4(value);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; x += 4) Store32(dst + y * P + x, w);
}

// Reference samples of an NxN block: Top[0..2N-1] (above and above-right),
// Left[0..N-1], Corner (above-left).
template <int N>
struct Edge {
  uint8_t Top[2 * N];
  uint8_t Left[N];
  uint8_t Corner;
};

template <int N>
inline void LoadEdge(Edge<N>* e, const uint8_t* dst, bool aboveRightMissing) {
  std::memcpy(e->Top, dst - P, aboveRightMissing ? N : 2 * N);
  if (aboveRightMissing) std::memset(e->Top + N, e->Top[N - 1], N);
  for (int y = 0; y < N; ++y) e->Left[y] = dst[y * P - 1];
  e->Corner = dst[-P - 1];
}

// The edge as one line from the bottom-left sample round the corner to the
// last sample above (Line[N] is the corner), and the two filters along it:
// Half[k] = avg(Line[k], Line[k + 1]), Third[k] = (Line[k - 1] + 2 Line[k] +
// Line[k + 1] + 2) >> 2. The diagonal modes that run down-right read these.
template <int N>
struct CornerLine {
  uint8_t Half[2 * N];
  uint8_t Third[2 * N + 1];
};

template <int N>
inline void MakeCornerLine(CornerLine<N>* c, const Edge<N>& e) {
  uint8_t line[2 * N + 1];
  for (int k = 0; k < N; ++k) line[k] = e.Left[N - 1 - k];
  line[N] = e.Corner;
  std::memcpy(line + N + 1, e.Top, N);
  for (int k = 0; k < 2 * N; ++k) c->Half[k] = Avg2(line[k], line[k + 1]);
  for (int k = 1; k < 2 * N; ++k) c->Third[k] = Filt3(line[k - 1], line[k], line[k + 1]);
}

template <int N>
void PredVertical(uint8_t* dst, const Edge<N>& e) {
  for (int y = 0; y < N; ++y) StoreRow<N>(dst + y * P, e.Top);
}

template <int N>
void PredHorizontal(uint8_t* dst, const Edge<N>& e) {
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; x += 4) Store32(dst + y * P + x, Splat4(e.Left[y]));
}

// Mean of the available sides, rounded; 128 with neither.
template <int N>
void PredDc(uint8_t* dst, const Edge<N>& e, uint32_t avail) {
  constexpr int kLog2 = N == 4 ? 2 : N == 8 ? 3 : 4;
  int top = 0, left = 0;
  for (int i = 0; i < N; ++i) {
    top += e.Top[i];
    left += e.Left[i];
  }
  const bool hasTop = !(avail & kAboveMissing), hasLeft = !(avail & kLeftMissing);
  int dc = 128;
  if (hasTop && hasLeft)
    dc = (top + left + N) >> (kLog2 + 1);
  else if (hasTop)
    dc = (top + N / 2) >> kLog2;
  else if (hasLeft)
    dc = (left + N / 2) >> kLog2;
  FillBlock<N>(dst, static_cast<uint8_t>(dc));
}

template <int N>
void PredDiagDownLeft(uint8_t* dst, const Edge<N>& e) {
  uint8_t z[2 * N];
  for (int i = 0; i < 2 * N - 2; ++i) z[i] = Filt3(e.Top[i], e.Top[i + 1], e.Top[i + 2]);
  z[2 * N - 2] = static_cast<uint8_t>((e.Top[2 * N - 2] + 3 * e.Top[2 * N - 1] + 2) >> 2);
  for (int y = 0; y < N; ++y) StoreRow<N>(dst + y * P, z + y);
}

template <int N>
void PredDiagDownRight(uint8_t* dst, const Edge<N>& e) {
  CornerLine<N> c;
  MakeCornerLine(&c, e);
  for (int y = 0; y < N; ++y) StoreRow<N>(dst + y * P, c.Third + N - y);
}

// Row 2m: x < m from the left edge, then the half-sample row moved right by
// m; row 2m + 1 likewise with the filtered row.
template <int N>
void PredVerticalRight(uint8_t* dst, const Edge<N>& e) {
  CornerLine<N> c;
  MakeCornerLine(&c, e);
  for (int y = 0; y < N; ++y) {
    const int m = y >> 1;
    uint8_t row[N];
    if (y & 1) {
      for (int x = 0; x < m; ++x) row[x] = c.Third[N - 2 * m + 2 * x];
      std::memcpy(row + m, c.Third + N, N - m);
    } else {
      for (int x = 0; x < m; ++x) row[x] = c.Third[N + 1 - 2 * m + 2 * x];
      std::memcpy(row + m, c.Half + N, N - m);
    }
    StoreRow<N>(dst + y * P, row);
  }
}

// The left edge's half and filtered samples interleaved, followed by the
// filtered samples above: row y is a window of it moved two left per row.
template <int N>
void PredHorizontalDown(uint8_t* dst, const Edge<N>& e) {
  CornerLine<N> c;
  MakeCornerLine(&c, e);
  uint8_t w[3 * N - 2];
  for (int k = 0; k < N; ++k) {
    w[2 * k] = c.Half[k];
    w[2 * k + 1] = c.Third[k + 1];
  }
  std::memcpy(w + 2 * N, c.Third + N + 1, N - 2);
  for (int y = 0; y < N; ++y) StoreRow<N>(dst + y * P, w + 2 * N - 2 - 2 * y);
}

template <int N>
void PredVerticalLeft(uint8_t* dst, const Edge<N>& e) {
  uint8_t half[N + N / 2], third[N + N / 2];
  for (int i = 0; i < N + N / 2; ++i) {
    half[i] = Avg2(e.Top[i], e.Top[i + 1]);
    third[i] = Filt3(e.Top[i], e.Top[i + 1], e.Top[i + 2]);
  }
  for (int y = 0; y < N; ++y) StoreRow<N>(dst + y * P, ((y & 1) ? third : half) + (y >> 1));
}

// Half and filtered samples of the left column interleaved; beyond the
// last pair the bottom sample repeats. Row y starts at entry 2y.
template <int N>
void PredHorizontalUp(uint8_t* dst, const Edge<N>& e) {
  const uint8_t* l = e.Left;
  uint8_t u[3 * N];
  for (int k = 0; k < N - 2; ++k) {
    u[2 * k] = Avg2(l[k], l[k + 1]);
    u[2 * k + 1] = Filt3(l[k], l[k + 1], l[k + 2]);
  }
  u[2 * N - 4] = Avg2(l[N - 2], l[N - 1]);
  u[2 * N - 3] = static_cast<uint8_t>((l[N - 2] + 3 * l[N - 1] + 2) >> 2);
  std::memset(u + 2 * N - 2, l[N - 1], N + 2);
  for (int y = 0; y < N; ++y) StoreRow<N>(dst + y * P, u + 2 * y);
}

template <int N>
void PredMode(int mode, uint8_t* dst, const Edge<N>& e, uint32_t avail) {
  switch (mode) {
    case AVC_PRED_VERTICAL: return PredVertical<N>(dst, e);
    case AVC_PRED_HORIZONTAL: return PredHorizontal<N>(dst, e);
    case AVC_PRED_DC: return PredDc<N>(dst, e, avail);
    case AVC_PRED_DIAG_DOWN_LEFT: return PredDiagDownLeft<N>(dst, e);
    case AVC_PRED_DIAG_DOWN_RIGHT: return PredDiagDownRight<N>(dst, e);
    case AVC_PRED_VERTICAL_RIGHT: return PredVerticalRight<N>(dst, e);
    case AVC_PRED_HORIZONTAL_DOWN: return PredHorizontalDown<N>(dst, e);
    case AVC_PRED_VERTICAL_LEFT: return PredVerticalLeft<N>(dst, e);
    default: return PredHorizontalUp<N>(dst, e);
  }
}

// --- 4x4 -----------------------------------------------------------------

void Pred4x4Vertical(uint8_t* dst, uint32_t) {
  const uint32_t w = Load32(dst - P);
  for (int y = 0; y < 4; ++y) Store32(dst + y * P, w);
}

void Pred4x4Horizontal(uint8_t* dst, uint32_t) {
  for (int y = 0; y < 4; ++y) Store32(dst + y * P, Splat4(dst[y * P - 1]));
}

template <int Mode>
void Pred4x4(uint8_t* dst, uint32_t avail) {
  Edge<4> e;
  LoadEdge(&e, dst, (avail & kAboveRightMissing) != 0);
  PredMode<4>(Mode, dst, e, avail);
}

// --- 8x8: the reference samples are low-pass filtered first ---------------

void FilterEdge8x8(Edge<8>* out, const Edge<8>& in, uint32_t avail) {
  const bool hasTop = !(avail & kAboveMissing), hasLeft = !(avail & kLeftMissing);
  const bool hasCorner = !(avail & kCornerMissing);
  const uint8_t* t = in.Top;
  const uint8_t* l = in.Left;
  const int c = in.Corner;
  if (hasTop) {
    out->Top[0] = static_cast<uint8_t>(hasCorner ? (c + 2 * t[0] + t[1] + 2) >> 2 : (3 * t[0] + t[1] + 2) >> 2);
    for (int x = 1; x < 15; ++x) out->Top[x] = Filt3(t[x - 1], t[x], t[x + 1]);
    out->Top[15] = static_cast<uint8_t>((t[14] + 3 * t[15] + 2) >> 2);
  }
  if (hasLeft) {
    out->Left[0] = static_cast<uint8_t>(hasCorner ? (c + 2 * l[0] + l[1] + 2) >> 2 : (3 * l[0] + l[1] + 2) >> 2);
    for (int y = 1; y < 7; ++y) out->Left[y] = Filt3(l[y - 1], l[y], l[y + 1]);
    out->Left[7] = static_cast<uint8_t>((l[6] + 3 * l[7] + 2) >> 2);
  }
  if (hasCorner) {
    if (hasTop && hasLeft)
      out->Corner = Filt3(t[0], c, l[0]);
    else if (hasTop)
      out->Corner = static_cast<uint8_t>((3 * c + t[0] + 2) >> 2);
    else if (hasLeft)
      out->Corner = static_cast<uint8_t>((3 * c + l[0] + 2) >> 2);
  }
}

template <int Mode>
void Pred8x8(uint8_t* dst, uint32_t avail) {
  Edge<8> raw, e{};
  LoadEdge(&raw, dst, (avail & kAboveRightMissing8x8) != 0);
  FilterEdge8x8(&e, raw, avail);
  PredMode<8>(Mode, dst, e, avail);
}

// --- 16x16 and chroma ------------------------------------------------------

void PredNothing(uint8_t*, uint32_t) {}

template <int N>
void PredVerticalN(uint8_t* dst, uint32_t) {
  uint8_t row[N];
  std::memcpy(row, dst - P, N);
  for (int y = 0; y < N; ++y) std::memcpy(dst + y * P, row, N);
}

template <int N>
void PredHorizontalN(uint8_t* dst, uint32_t) {
  for (int y = 0; y < N; ++y) {
    const uint32_t w = Splat4(dst[y * P - 1]);
    for (int x = 0; x < N; x += 4) Store32(dst + y * P + x, w);
  }
}

void Pred16x16Dc(uint8_t* dst, uint32_t avail) {
  Edge<16> e;
  std::memcpy(e.Top, dst - P, 16);
  for (int y = 0; y < 16; ++y) e.Left[y] = dst[y * P - 1];
  PredDc<16>(dst, e, avail);
}

// Plane prediction of an NxN block (16 luma, 8 chroma): gradients from the
// row above and the column to the left, each sample clipped by table.
template <int N>
void PredPlane(uint8_t* dst, uint32_t) {
  constexpr int kHalf = N / 2;
  const uint8_t* top = dst - P;  // top[-1] is the corner
  int h = 0, v = 0;
  for (int i = 1; i <= kHalf; ++i) {
    h += i * (top[kHalf - 1 + i] - top[kHalf - 1 - i]);
    v += i * (dst[(kHalf - 1 + i) * P - 1] - dst[(kHalf - 1 - i) * P - 1]);
  }
  constexpr int kScale = N == 16 ? 5 : 34;
  const int b = (kScale * h + 32) >> 6;
  const int c = (kScale * v + 32) >> 6;
  const int a = 16 * (dst[(N - 1) * P - 1] + top[N - 1]);
  int rowStart = a - (kHalf - 1) * (b + c) + 16;
  for (int y = 0; y < N; ++y, rowStart += c) {
    int s = rowStart;
    for (int x = 0; x < N; x += 4) {
      const uint32_t w = ClipTable[s >> 5] | ClipTable[(s + b) >> 5] << 8 | ClipTable[(s + 2 * b) >> 5] << 16 |
                         static_cast<uint32_t>(ClipTable[(s + 3 * b) >> 5]) << 24;
      Store32(dst + y * P + x, w);
      s += 4 * b;
    }
  }
}

// Chroma DC: one value per 4x4 quadrant. The corner quadrants use both
// sides when present; the top-right one prefers the samples above, the
// bottom-left one the samples to the left.
void PredChromaDc(uint8_t* dst, uint32_t avail) {
  const bool hasTop = !(avail & kAboveMissing), hasLeft = !(avail & kLeftMissing);
  int top[2] = {0, 0}, left[2] = {0, 0};
  for (int i = 0; i < 4; ++i) {
    top[0] += dst[i - P];
    top[1] += dst[i + 4 - P];
    left[0] += dst[i * P - 1];
    left[1] += dst[(i + 4) * P - 1];
  }
  auto both = [&](int t, int l) {
    if (hasTop && hasLeft) return (t + l + 4) >> 3;
    if (hasLeft) return (l + 2) >> 2;
    if (hasTop) return (t + 2) >> 2;
    return 128;
  };
  auto preferring = [](bool first, int f, bool second, int s) {
    if (first) return (f + 2) >> 2;
    if (second) return (s + 2) >> 2;
    return 128;
  };
  const int dc[4] = {both(top[0], left[0]), preferring(hasTop, top[1], hasLeft, left[0]),
                     preferring(hasLeft, left[1], hasTop, top[0]), both(top[1], left[1])};
  for (int y = 0; y < 8; ++y) {
    Store32(dst + y * P, Splat4(static_cast<uint32_t>(dc[(y >> 2) * 2])));
    Store32(dst + y * P + 4, Splat4(static_cast<uint32_t>(dc[(y >> 2) * 2 + 1])));
  }
}

template <template <int> class Kernel, int... Modes>
void FillModes(AvcIntraPredFn* slots, std::integer_sequence<int, Modes...>) {
  ((slots[Modes] = &Kernel<Modes>::Run), ...);
}

template <int Mode>
struct Intra4 {
  static void Run(uint8_t* dst, uint32_t avail) { Pred4x4<Mode>(dst, avail); }
};
template <int Mode>
struct Intra8 {
  static void Run(uint8_t* dst, uint32_t avail) { Pred8x8<Mode>(dst, avail); }
};

}  // namespace

void FillIntraKernels(AvcKernels* k) {
  FillModes<Intra4>(k->PredIntra4x4, std::make_integer_sequence<int, 9>());
  k->PredIntra4x4[AVC_PRED_VERTICAL] = Pred4x4Vertical;
  k->PredIntra4x4[AVC_PRED_HORIZONTAL] = Pred4x4Horizontal;
  FillModes<Intra8>(k->PredIntra8x8, std::make_integer_sequence<int, 9>());

  k->PredIntra16x16[AVC_PRED16_DC] = Pred16x16Dc;
  k->PredIntra16x16[AVC_PRED16_HORIZONTAL] = PredHorizontalN<16>;
  k->PredIntra16x16[AVC_PRED16_VERTICAL] = PredVerticalN<16>;
  k->PredIntra16x16[AVC_PRED16_PLANE] = PredPlane<16>;
  k->PredIntra16x16[4] = PredNothing;

  for (AvcIntraPredFn& f : k->PredChroma) f = PredNothing;
  k->PredChroma[AVC_PREDC_DC] = PredChromaDc;
  k->PredChroma[AVC_PREDC_HORIZONTAL] = PredHorizontalN<8>;
  k->PredChroma[AVC_PREDC_VERTICAL] = PredVerticalN<8>;
  k->PredChroma[AVC_PREDC_PLANE] = PredPlane<8>;
}

}  // namespace avckernels
