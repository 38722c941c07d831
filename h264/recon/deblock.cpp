// The deblocking filter. It runs in macroblock address order right behind
// decoding, as the standard defines it: each macroblock row is filtered as
// soon as its last macroblock is decoded, while its samples are still in
// the cache (Avc_DeblockAdvance), and macroblocks that wait for a later
// slice are filtered once the picture is complete. The edge kernels work in
// place in the picture with its stride. The per-macroblock records kept
// while decoding (type, QP, coefficient and inner-motion masks, motion
// words, the slice and its filter parameters) decide the boundary
// strengths, so slices in any order and with any mix of filter modes are
// filtered correctly. Intra prediction never sees filtered samples: it
// reads the unfiltered rows and columns that the macroblock layer keeps.
#include <cstdlib>

#include "h264/avc_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Thresholds by indexA (alpha, tC0 of bS 1..3) and indexB (beta) from -12
// to 63: zero below 16, Tables 8-16 and 8-17 for 16..51, and the values
// of 51 above. A slice's filter offsets move the index; QPs and their
// averages are 0..51 and offsets -12..12, so every index is in range.
struct AlphaEntry {
  uint8_t Tc[4];  // tC0 + 1 by bS 0..3 (0 for bS 0: not filtered)
  int Alpha1;     // alpha - 1: -1 filters nothing
};

constexpr uint8_t kAlpha[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   0,   0,   0,   4,  4,
                                5,  6,  7,  8,  9,  10, 12, 13, 15,  17,  20,  22,  25,  28,  32,  36,  40, 45,
                                50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
constexpr uint8_t kBeta[52] = {0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  2,  2,
                               2, 3, 3, 3, 3, 4,  4,  4,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
                               11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
constexpr uint8_t kTc0[52][3] = {
    {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},
    {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},
    {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 1},    {0, 0, 1},    {0, 0, 1},    {0, 0, 1},
    {0, 1, 1},   {0, 1, 1},   {1, 1, 1},   {1, 1, 1},    {1, 1, 1},    {1, 1, 1},    {1, 1, 2},
    {1, 1, 2},   {1, 1, 2},   {1, 1, 2},   {1, 2, 3},    {1, 2, 3},    {2, 2, 3},    {2, 2, 4},
    {2, 3, 4},   {2, 3, 4},   {3, 3, 5},   {3, 4, 6},    {3, 4, 6},    {4, 5, 7},    {4, 5, 8},
    {4, 6, 9},   {5, 7, 10},  {6, 8, 11},  {6, 8, 13},   {7, 10, 14},  {8, 11, 16},  {9, 12, 18},
    {10, 13, 20}, {11, 15, 23}, {13, 17, 25}};

constexpr int kIndexBias = 12;
constexpr int kIndexCount = 52 + 24;

struct AlphaTable {
  AlphaEntry Entries[kIndexCount];
  constexpr AlphaTable() : Entries() {
    for (int i = 0; i < kIndexCount; ++i) {
      const int index = i - kIndexBias < 0 ? 0 : i - kIndexBias > 51 ? 51 : i - kIndexBias;
      Entries[i].Tc[0] = 0;
      for (int bs = 1; bs <= 3; ++bs) Entries[i].Tc[bs] = static_cast<uint8_t>(kTc0[index][bs - 1] + 1);
      Entries[i].Alpha1 = kAlpha[index] - 1;
    }
  }
};
struct BetaTable {
  int Beta1[kIndexCount];  // beta - 1: -1 filters nothing
  constexpr BetaTable() : Beta1() {
    for (int i = 0; i < kIndexCount; ++i) {
      const int index = i - kIndexBias < 0 ? 0 : i - kIndexBias > 51 ? 51 : i - kIndexBias;
      Beta1[i] = kBeta[index] - 1;
    }
  }
};
constexpr AlphaTable kAlphaTable;
constexpr BetaTable kBetaTable;

// The thresholds of one macroblock's slice, indexed by QP (its own or the
// average across an edge).
struct Thresholds {
  const AlphaEntry* Alpha;
  const int* Beta1;
};

inline int ChromaQp(int qp, int offset) { return kAvcChromaQp[kIndexBias + qp + offset]; }

// Packed strengths: the strength of segment s (0..3 along the edge) in byte
// s. Every segment of a macroblock edge next to an intra macroblock is 4,
// every inner segment of an intra macroblock 3.
constexpr uint32_t kAll4 = 0x04040404u, kAll3 = 0x03030303u;

// The segments of a mask of four bits as bytes of 1.
struct SpreadTable {
  uint32_t Words[16];
  constexpr SpreadTable() : Words() {
    for (uint32_t bits = 0; bits < 16; ++bits)
      Words[bits] = (bits & 1) | (bits & 2) << 7 | (bits & 4) << 14 | (bits & 8) << 21;
  }
};
constexpr SpreadTable kSpread;

// Strengths from a coefficient mask (bS 2) and a motion mask (bS 1) of
// four segments each (bits 0..3).
inline uint32_t Strengths(uint32_t coded, uint32_t moved) {
  const uint32_t c = kSpread.Words[coded & 15];
  return c << 1 | (kSpread.Words[moved & 15] & ~c);
}

// Whether two inter blocks (each with its list-0 and list-1 motion word,
// 62 for a list not used) predict differently enough for bS 1: other
// pictures, another number of vectors, or a component apart by 4 quarter
// samples or more.
inline bool MotionDiffers(uint32_t p0, uint32_t p1, uint32_t q0, uint32_t q1) {
  if (p0 == q0 && p1 == q1) return false;
  const auto used = [](uint32_t w) { return Avc_MvCode(w) < AVC_CODE_NO_MOTION; };
  const auto far = [](uint32_t a, uint32_t b) {
    return std::abs(Avc_MvX(a) - Avc_MvX(b)) >= 4 || std::abs(Avc_MvY(a) - Avc_MvY(b)) >= 4;
  };
  const int np = used(p0) + used(p1), nq = used(q0) + used(q1);
  if (np != nq) return true;
  if (np == 1) {
    const uint32_t a = used(p0) ? p0 : p1, b = used(q0) ? q0 : q1;
    return (Avc_MvCode(a) & 15) != (Avc_MvCode(b) & 15) || far(a, b);
  }
  if (np == 0) return false;
  const int rp0 = Avc_MvCode(p0) & 15, rp1 = Avc_MvCode(p1) & 15;
  const int rq0 = Avc_MvCode(q0) & 15, rq1 = Avc_MvCode(q1) & 15;
  if (!((rp0 == rq0 && rp1 == rq1) || (rp0 == rq1 && rp1 == rq0))) return true;
  if (rp0 != rp1) {
    // Two different pictures: compare the vectors of the same picture.
    return rp0 == rq0 ? (far(p0, q0) || far(p1, q1)) : (far(p0, q1) || far(p1, q0));
  }
  // Both vectors of each block refer to one picture: either pairing may match.
  return (far(p0, q0) || far(p1, q1)) && (far(p0, q1) || far(p1, q0));
}

#if defined(__SSE2__)
// MotionDiffers for four pairs of blocks at once, one per 32-bit lane; the
// result has bit s set for lane s. A list not used counts as a picture of
// its own (16) with a zero vector, so that the two blocks predict alike
// exactly when their words match up, straight (list 0 with list 0) or
// crossed, with the same pictures and vectors less than 4 apart.
struct MotionLanes {
  __m128i Ref, Mv;  // picture; the vector as two 16-bit halves, x low
};
inline MotionLanes PrepareMotion(__m128i w) {
  const __m128i used = _mm_cmplt_epi32(_mm_and_si128(w, _mm_set1_epi32(63)), _mm_set1_epi32(AVC_CODE_NO_MOTION));
  const __m128i ref = _mm_or_si128(_mm_and_si128(w, _mm_set1_epi32(15)), _mm_andnot_si128(used, _mm_set1_epi32(16)));
  const __m128i moving = _mm_and_si128(w, used);
  const __m128i x = _mm_srai_epi32(_mm_slli_epi32(moving, 12), 18), y = _mm_srai_epi32(moving, 20);
  return MotionLanes{ref, _mm_or_si128(_mm_and_si128(x, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(y, 16))};
}
// All-ones lanes where a and b refer to the same picture with vectors
// apart by less than 4 in both components.
inline __m128i Alike(const MotionLanes& a, const MotionLanes& b) {
  const __m128i d = _mm_sub_epi16(a.Mv, b.Mv);
  const __m128i far = _mm_cmpgt_epi16(_mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d)), _mm_set1_epi16(3));
  return _mm_and_si128(_mm_cmpeq_epi32(a.Ref, b.Ref), _mm_cmpeq_epi32(far, _mm_setzero_si128()));
}

// Without list 1 on either side every block uses list 0: one pairing.
inline uint32_t MotionDiffers4(__m128i p0, __m128i q0) {
  return ~static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(Alike(PrepareMotion(p0), PrepareMotion(q0))))) & 15;
}

inline uint32_t MotionDiffers4(__m128i p0, __m128i p1, __m128i q0, __m128i q1) {
  const MotionLanes a0 = PrepareMotion(p0), a1 = PrepareMotion(p1), b0 = PrepareMotion(q0), b1 = PrepareMotion(q1);
  const __m128i straight = _mm_and_si128(Alike(a0, b0), Alike(a1, b1));
  const __m128i crossed = _mm_and_si128(Alike(a0, b1), Alike(a1, b0));
  return ~static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(straight, crossed)))) & 15;
}
#endif

}  // namespace

uint32_t Avc_InnerMotionMask(const AvcMbCache& c, bool bSlice) {
  const uint32_t* m0 = c.Mv[0];
  const uint32_t* m1 = c.Mv[1];
  const auto word1 = [&](int i) { return bSlice ? m1[i] : AVC_MV_NO_MOTION; };
  // Quarters that each move as a whole (8x8 partitions, direct quarters
  // with 8x8 inference): only the two middle edges can differ.
  const auto uniform = [&](int i) {
    return m0[i + 1] == m0[i] && m0[i + 8] == m0[i] && m0[i + 9] == m0[i] &&
           (!bSlice || (m1[i + 1] == m1[i] && m1[i + 8] == m1[i] && m1[i + 9] == m1[i]));
  };
  if (uniform(12) && uniform(14) && uniform(28) && uniform(30)) {
    uint32_t mask = 0;
    if (MotionDiffers(m0[12], word1(12), m0[14], word1(14))) mask |= 0x3u << 8;   // rows 0, 1 of column 2
    if (MotionDiffers(m0[28], word1(28), m0[30], word1(30))) mask |= 0xCu << 8;   // rows 2, 3
    if (MotionDiffers(m0[12], word1(12), m0[28], word1(28))) mask |= 0x3u << 24;  // columns 0, 1 of row 2
    if (MotionDiffers(m0[14], word1(14), m0[30], word1(30))) mask |= 0xCu << 24;  // columns 2, 3
    return mask;
  }
  uint32_t mask = 0;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const int i = 12 + 8 * y + x;
      if (x > 0 && MotionDiffers(m0[i - 1], word1(i - 1), m0[i], word1(i))) mask |= 1u << (4 * x + y);
      if (y > 0 && MotionDiffers(m0[i - 8], word1(i - 8), m0[i], word1(i))) mask |= 1u << (16 + 4 * y + x);
    }
  }
  return mask;
}

namespace {

inline uint32_t List1(const AvcMbInfo& m, int block) { return m.HasList1 ? m.Mv[1][block] : AVC_MV_NO_MOTION; }

// The strengths of a macroblock edge between inter macroblocks p and q:
// segment s joins block pBlock(s) of p and qBlock(s) of q.
// The four segments are compared at once where the processor has vectors
// of four words; elsewhere segments whose blocks carry the same motion
// words on both sides (most of them) are found without a branch, and only
// the others, when not coded, are compared in detail.
template <bool Vertical>
[[gnu::always_inline]] inline uint32_t OuterStrengths(const AvcMbInfo& p, const AvcMbInfo& q) {
  const uint32_t coded = Vertical ? (q.NzColumns | p.NzColumns >> 12) & 15 : (q.Nz | p.Nz >> 12) & 15;
  const auto pBlock = [](int s) { return Vertical ? 4 * s + 3 : 12 + s; };
  const auto qBlock = [](int s) { return Vertical ? 4 * s : s; };
  if (p.Uniform & q.Uniform) {
    // One motion word on each side (the most common edge in P pictures):
    // every segment has the answer of the first.
    const uint32_t pw = p.Mv[0][0], qw = q.Mv[0][0];
    return Strengths(coded, pw != qw && MotionDiffers(pw, AVC_MV_NO_MOTION, qw, AVC_MV_NO_MOTION) ? 15u : 0u);
  }
#if defined(__SSE2__)
  // The blocks of a side: a row as it is; a column (the last for p, the
  // first for q) gathered from the four rows by unpacking, which keeps the
  // words in vector registers.
  const auto row = [](const uint32_t* m, int y) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 4 * y)); };
  const auto gather = [&](const uint32_t* m, auto block) {
    if constexpr (!Vertical) {
      return row(m, block(0) >> 2);
    } else if (block(0) == 3) {
      return _mm_unpackhi_epi64(_mm_unpackhi_epi32(row(m, 0), row(m, 1)), _mm_unpackhi_epi32(row(m, 2), row(m, 3)));
    } else {
      return _mm_unpacklo_epi64(_mm_unpacklo_epi32(row(m, 0), row(m, 1)), _mm_unpacklo_epi32(row(m, 2), row(m, 3)));
    }
  };
  const __m128i none = _mm_set1_epi32(static_cast<int>(AVC_MV_NO_MOTION));
  const uint32_t moved =
      !(p.HasList1 | q.HasList1)
          ? MotionDiffers4(gather(p.Mv[0], pBlock), gather(q.Mv[0], qBlock))
          : MotionDiffers4(gather(p.Mv[0], pBlock), p.HasList1 ? gather(p.Mv[1], pBlock) : none,
                           gather(q.Mv[0], qBlock), q.HasList1 ? gather(q.Mv[1], qBlock) : none);
#else
  const bool list1 = p.HasList1 | q.HasList1;
  uint32_t unequal = 0;
  for (int s = 0; s < 4; ++s) {
    uint32_t d = p.Mv[0][pBlock(s)] ^ q.Mv[0][qBlock(s)];
    if (list1) d |= List1(p, pBlock(s)) ^ List1(q, qBlock(s));
    unequal |= uint32_t{d != 0} << s;
  }
  // Partitions span several segments: a segment with the words of the one
  // compared last takes its answer. (The starting keys match no segment
  // here: its two sides' words differ.)
  uint32_t moved = 0, last = 0;
  uint64_t lastP = 0, lastQ = 0;
  for (uint32_t todo = unequal & ~coded; todo; todo &= todo - 1) {
    const int s = __builtin_ctz(todo), pb = pBlock(s), qb = qBlock(s);
    const uint32_t p0 = p.Mv[0][pb], p1 = List1(p, pb), q0 = q.Mv[0][qb], q1 = List1(q, qb);
    const uint64_t keyP = p0 | uint64_t{p1} << 32, keyQ = q0 | uint64_t{q1} << 32;
    if (keyP != lastP || keyQ != lastQ) {
      last = MotionDiffers(p0, p1, q0, q1);
      lastP = keyP;
      lastQ = keyQ;
    }
    moved |= last << s;
  }
#endif
  return Strengths(coded, moved);
}

// The QPs of an edge: luma, Cb and Cr. Scalars rather than an array, so
// that they stay in registers across the edges of a macroblock.
struct EdgeQp {
  int Luma, Cb, Cr;
};

// Filters one edge of luma (16 samples) and, for chroma edges (chroma
// true), of both chroma planes (8 samples each, from cb and cr). bs:
// packed strengths (all 4 or 0..3).
template <bool Vertical>
[[gnu::always_inline]] inline void FilterEdge(const AvcKernels& k, const Thresholds& t, uint8_t* luma, bool chroma,
                                              uint8_t* cb, uint8_t* cr, int stride, uint32_t bs, EdgeQp qp) {
  const int qpc[2] = {qp.Cb, qp.Cr};
  uint8_t* const planes[2] = {cb, cr};
  const AlphaEntry& a = t.Alpha[qp.Luma];
  const int beta1 = t.Beta1[qp.Luma];
  if (bs == kAll4) {
    if (a.Alpha1 >= 0 && beta1 >= 0)
      (Vertical ? k.DeblockLumaVStrong : k.DeblockLumaHStrong)(luma, stride, a.Alpha1, beta1, 16);
    if (!chroma) return;
    const AvcDeblockStrongPairFn pair = Vertical ? k.DeblockChromaVStrongPair : k.DeblockChromaHStrongPair;
    if (pair && qp.Cb == qp.Cr) {
      const AlphaEntry& ac = t.Alpha[qp.Cb];
      const int betac = t.Beta1[qp.Cb];
      if (ac.Alpha1 >= 0 && betac >= 0) pair(cb, cr, stride, ac.Alpha1, betac);
      return;
    }
    for (int c = 0; c < 2; ++c) {
      const AlphaEntry& ac = t.Alpha[qpc[c]];
      const int betac = t.Beta1[qpc[c]];
      if (ac.Alpha1 >= 0 && betac >= 0)
        (Vertical ? k.DeblockChromaVStrong : k.DeblockChromaHStrong)(planes[c], stride, ac.Alpha1, betac, 8);
    }
    return;
  }
  const auto tcBytes = [bs](const AlphaEntry& e) {
    return static_cast<uint32_t>(e.Tc[bs & 0xFF]) | static_cast<uint32_t>(e.Tc[bs >> 8 & 0xFF]) << 8 |
           static_cast<uint32_t>(e.Tc[bs >> 16 & 0xFF]) << 16 | static_cast<uint32_t>(e.Tc[bs >> 24]) << 24;
  };
  if (a.Alpha1 >= 0 && beta1 >= 0)
    (Vertical ? k.DeblockLumaV : k.DeblockLumaH)(luma, stride, tcBytes(a), a.Alpha1, beta1);
  if (!chroma) return;
  const AvcDeblockPairFn pair = Vertical ? k.DeblockChromaVPair : k.DeblockChromaHPair;
  if (pair && qp.Cb == qp.Cr) {
    const AlphaEntry& ac = t.Alpha[qp.Cb];
    const int betac = t.Beta1[qp.Cb];
    if (ac.Alpha1 >= 0 && betac >= 0) pair(cb, cr, stride, tcBytes(ac), ac.Alpha1, betac);
    return;
  }
  for (int c = 0; c < 2; ++c) {
    const AlphaEntry& ac = t.Alpha[qpc[c]];
    const int betac = t.Beta1[qpc[c]];
    if (ac.Alpha1 >= 0 && betac >= 0)
      (Vertical ? k.DeblockChromaV : k.DeblockChromaH)(planes[c], stride, tcBytes(ac), ac.Alpha1, betac);
  }
}

// Filters the edges of macroblock q at (mbX, mbY) in the picture, given
// the records of its left and upper neighbours (NULL: that edge is not
// filtered). Inline in the deblocking walk, which has q at hand, and with
// its edge strengths and edge filtering inline in it: the compiler would
// leave them out of line, at the cost of their calls and arguments.
[[gnu::always_inline]] inline void FilterMb(AvcSliceContext* sc, const AvcMbInfo& q, int mbX, int mbY,
                                            const AvcMbInfo* left, const AvcMbInfo* top) {
  const AvcRecon& rc = sc->Recon;

  // Strengths of every edge at once: [0] the macroblock edge, [1..3] the
  // inner edges (1 and 3 are not edges of the 8x8 transform).
  uint32_t bsV[4] = {}, bsH[4] = {};
  const uint32_t innerEdges = (q.Type & AVC_MB_T8X8) ? 0x4u : 0xEu;
  if (q.Type & AVC_MB_INTRA) {
    if (left) bsV[0] = kAll4;
    if (top) bsH[0] = kAll4;
    for (int e = 1; e < 4; ++e) bsV[e] = bsH[e] = (innerEdges >> e & 1) ? kAll3 : 0;
  } else {
    // Inner edge e: the blocks on either side, column (row) e - 1 and e.
    // Without coefficients and inner motion (skipped macroblocks, most
    // whole partitions) every inner strength is 0.
    const uint32_t codedV = q.NzColumns | q.NzColumns << 4, codedH = q.Nz | q.Nz << 4;
    for (int e = 1; e < 4 && (q.Nz | q.InnerMotion); ++e) {
      if (!(innerEdges >> e & 1)) continue;
      bsV[e] = Strengths(codedV >> 4 * e, q.InnerMotion >> 4 * e);
      bsH[e] = Strengths(codedH >> 4 * e, q.InnerMotion >> (16 + 4 * e));
    }
    if (left) bsV[0] = (left->Type & AVC_MB_INTRA) ? kAll4 : OuterStrengths<true>(*left, q);
    if (top) bsH[0] = (top->Type & AVC_MB_INTRA) ? kAll4 : OuterStrengths<false>(*top, q);
  }
  if (!(bsV[0] | bsV[1] | bsV[2] | bsV[3] | bsH[0] | bsH[1] | bsH[2] | bsH[3])) return;

  const Thresholds t{kAlphaTable.Entries + kIndexBias + q.FilterOffsetA, kBetaTable.Beta1 + kIndexBias + q.FilterOffsetB};
  const int stride = rc.Stride;
  uint8_t* luma = rc.Frame + stride * (32 + 16 * mbY) + 32 + 16 * mbX;
  uint8_t* cb = rc.Frame + rc.ChromaOffset + stride * (16 + 8 * mbY) + 16 + 8 * mbX;
  uint8_t* cr = cb + stride / 2;
  const EdgeQp inner{q.Qp, ChromaQp(q.Qp, q.ChromaQpOffset[0]), ChromaQp(q.Qp, q.ChromaQpOffset[1])};
  // Across a macroblock edge: the rounded averages of the two QPs (the
  // neighbour's chroma QPs with this slice's offsets).
  const auto averaged = [&](const AvcMbInfo& p) {
    return EdgeQp{(p.Qp + q.Qp + 1) >> 1, (ChromaQp(p.Qp, q.ChromaQpOffset[0]) + inner.Cb + 1) >> 1,
                  (ChromaQp(p.Qp, q.ChromaQpOffset[1]) + inner.Cr + 1) >> 1};
  };
  const AvcKernels& k = rc.Kernels;
  for (int e = 0; e < 4; ++e) {
    if (!bsV[e]) continue;
    FilterEdge<true>(k, t, luma + 4 * e, !(e & 1), cb + 2 * e, cr + 2 * e, stride, bsV[e],
                     e == 0 ? averaged(*left) : inner);
  }
  for (int e = 0; e < 4; ++e) {
    if (!bsH[e]) continue;
    FilterEdge<false>(k, t, luma + 4 * e * stride, !(e & 1), cb + 2 * e * stride, cr + 2 * e * stride, stride,
                      bsH[e], e == 0 ? averaged(*top) : inner);
  }
}

}  // namespace

void Avc_FilterMb(AvcSliceContext* sc, int mbX, int mbY, const AvcMbInfo* left, const AvcMbInfo* top) {
  FilterMb(sc, sc->MbInfo[mbY * sc->Recon.WidthMbs + mbX], mbX, mbY, left, top);
}

namespace {

// A neighbour's record when the edge to it is filtered: not when it is
// outside the picture (n NULL), not decoded, or in another slice when q's
// slice filters only inside itself.
inline const AvcMbInfo* FilteredNeighbour(const AvcMbInfo& q, const AvcMbInfo* n) {
  if (!n || n->Type == AVC_MB_UNDECODED || (q.DeblockMode == 2 && n->Slice != q.Slice)) return nullptr;
  return n;
}

// Macroblock q at (mbX, mbY), record index mbX + mbY x WidthMbs: passed
// over when its slice does not filter.
[[gnu::always_inline]] inline void DeblockAt(AvcSliceContext* sc, const AvcMbInfo* q, int mbX, int mbY) {
  if (q->Type == AVC_MB_UNDECODED || q->DeblockMode == 0) return;
  FilterMb(sc, *q, mbX, mbY, FilteredNeighbour(*q, mbX > 0 ? q - 1 : nullptr),
           FilteredNeighbour(*q, mbY > 0 ? q - sc->Recon.WidthMbs : nullptr));
}

}  // namespace

void Avc_DeblockMb(AvcSliceContext* sc, int mbX, int mbY) {
  DeblockAt(sc, &sc->MbInfo[mbY * sc->Recon.WidthMbs + mbX], mbX, mbY);
}

namespace {

// Filters the macroblocks from DeblockNext on, up to the first one not yet
// decoded (all of them when decoded is false). The position is stepped
// along rather than divided out per macroblock, and the filter is inline
// in this walk.
void DeblockOn(AvcSliceContext* sc, bool decoded) {
  if (!sc->PictureDeblock || !sc->MbInfo) return;
  const AvcMbInfo* info = sc->MbInfo;
  const int w = sc->Recon.WidthMbs, count = w * sc->Recon.HeightMbs;
  int next = sc->DeblockNext;
  for (int x = next % w, y = next / w; next < count && (!decoded || info[next].Type != AVC_MB_UNDECODED); ++next) {
    DeblockAt(sc, &info[next], x, y);
    if (++x == w) {
      x = 0;
      ++y;
    }
  }
  sc->DeblockNext = next;
}

}  // namespace

void Avc_DeblockAdvance(AvcSliceContext* sc) { DeblockOn(sc, true); }

void Avc_DeblockFinish(AvcSliceContext* sc) { DeblockOn(sc, false); }
