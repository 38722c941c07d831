// Portable deblocking edge filters: the bS 4 (strong) and bS 1..3 filters
// for luma and chroma across vertical and horizontal edges, in place in a
// plane of any row stride. Clipping to 0..255 is arithmetic here.
#include <cstdlib>

#include "h264/kernels/portable.h"

namespace avckernels {
namespace {

// Smooths the samples on both sides of a block edge, one line across the edge at a time. Each
// filter first asks EdgeActive whether the step looks like a coding artefact rather than picture
// detail, then computes new values from the samples as they were before filtering.
// FillDeblockKernels puts the template instances into the kernel table, which is how the filters
// are reached. A pix pointer addresses the first sample after the edge, so the samples before it
// must be readable too.
inline uint8_t Clip255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
inline int Clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }

// The sample set across the edge at s (q0), across apart.
inline bool EdgeActive(const uint8_t* s, int across, int alpha1, int beta1) {
  // Both limits are inclusive, one less than the strict thresholds: alpha1 = 9 accepts a step of 9
  // and rejects 10. With -1 no line passes.
  const int p0 = s[-across], q0 = s[0];
  if (std::abs(p0 - q0) > alpha1) return false;
  const int p1 = s[-2 * across], q1 = s[across];
  return std::abs(p1 - p0) <= beta1 && std::abs(q1 - q0) <= beta1;
}

// Vertical edges: the samples along the edge are a row apart and the ones
// across it adjacent; horizontal edges the other way round.
template <bool Vertical>
void LumaStrong(uint8_t* pix, int stride, int alpha1, int beta1, int count) {
  const int along = Vertical ? stride : 1, across = Vertical ? 1 : stride;
  // alpha1 + 1 restores the strict threshold: alpha1 = 39 gives (40 >> 2) + 2 = 12, so only steps
  // below 12 get the long filters.
  const int nearLimit = ((alpha1 + 1) >> 2) + 2;
  for (int i = 0; i < count; ++i, pix += along) {
    if (!EdgeActive(pix, across, alpha1, beta1)) continue;
    uint8_t* s = pix;
    // All eight samples are read before any store, because the q side below still needs the
    // unfiltered p0 and p1.
    const int p0 = s[-across], p1 = s[-2 * across], p2 = s[-3 * across], p3 = s[-4 * across];
    const int q0 = s[0], q1 = s[across], q2 = s[2 * across], q3 = s[3 * across];
    const bool near = std::abs(p0 - q0) < nearLimit;
    if (near && std::abs(p2 - p0) <= beta1) {
      s[-across] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
      s[-2 * across] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
      s[-3 * across] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
      // A large step or an uneven p side changes p0 alone; the q side decides for itself.
      s[-across] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (near && std::abs(q2 - q0) <= beta1) {
      s[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
      s[across] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
      s[2 * across] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
      s[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
    }
  }
}

template <bool Vertical>
void ChromaStrong(uint8_t* pix, int stride, int alpha1, int beta1, int count) {
  const int along = Vertical ? stride : 1, across = Vertical ? 1 : stride;
  for (int i = 0; i < count; ++i, pix += along) {
    if (!EdgeActive(pix, across, alpha1, beta1)) continue;
    const int p0 = pix[-across], p1 = pix[-2 * across], q0 = pix[0], q1 = pix[across];
    pix[-across] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
    pix[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
  }
}

// bS 1..3: four segments of 4 (luma) or 2 (chroma) samples, each with its
// tC0 + 1 byte.
template <bool Vertical, bool Luma>
void Normal(uint8_t* pix, int stride, uint32_t tcBytes, int alpha1, int beta1) {
  constexpr int kSegment = Luma ? 4 : 2;
  const int along = Vertical ? stride : 1, across = Vertical ? 1 : stride;
  for (int seg = 0; seg < 4; ++seg, tcBytes >>= 8) {
    // The low byte belongs to the first segment. Byte 0 gives -1 and skips it, while byte 1 gives
    // tc0 = 0, which can still filter.
    const int tc0 = static_cast<int>(tcBytes & 0xFF) - 1;
    if (tc0 < 0) {
      // A skipped segment must still advance pix, or later segments would filter the wrong
      // samples.
      pix += kSegment * along;
      continue;
    }
    for (int i = 0; i < kSegment; ++i, pix += along) {
      if (!EdgeActive(pix, across, alpha1, beta1)) continue;
      uint8_t* s = pix;
      const int p0 = s[-across], p1 = s[-2 * across], q0 = s[0], q1 = s[across];
      int tc = tc0 + 1;
      bool filterP1 = false, filterQ1 = false;
      int p2 = 0, q2 = 0;
      if constexpr (Luma) {
        p2 = s[-3 * across];
        q2 = s[2 * across];
        filterP1 = std::abs(p2 - p0) <= beta1;
        filterQ1 = std::abs(q2 - q0) <= beta1;
        tc = tc0 + filterP1 + filterQ1;
      }
      // Luma 60, 60, 60 | 68, 68, 68 with tc0 = 1 gives tc = 3 and delta = 28 >> 3 = 3, so p0
      // becomes 63 and q0 65.
      const int delta = Clip3(-tc, tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
      s[-across] = Clip255(p0 + delta);
      s[0] = Clip255(q0 - delta);
      const int mid = (p0 + q0 + 1) >> 1;
      // No clip to 0..255 is needed, since the result lies between p1 and the average of p2 and
      // mid. In the example above p1 moves by 2 limited to 1, giving 61.
      if (filterP1) s[-2 * across] = static_cast<uint8_t>(p1 + Clip3(-tc0, tc0, (p2 + mid - (p1 << 1)) >> 1));
      if (filterQ1) s[across] = static_cast<uint8_t>(q1 + Clip3(-tc0, tc0, (q2 + mid - (q1 << 1)) >> 1));
    }
  }
}

}  // namespace

void FillDeblockKernels(AvcKernels* k) {
  k->DeblockLumaVStrong = LumaStrong<true>;
  k->DeblockChromaVStrong = ChromaStrong<true>;
  k->DeblockLumaHStrong = LumaStrong<false>;
  k->DeblockChromaHStrong = ChromaStrong<false>;
  k->DeblockLumaV = Normal<true, true>;
  k->DeblockChromaV = Normal<true, false>;
  k->DeblockLumaH = Normal<false, true>;
  k->DeblockChromaH = Normal<false, false>;
  // These entries are null here, so they must be tested before a call.
  k->DeblockChromaVStrongPair = nullptr;
  k->DeblockChromaHStrongPair = nullptr;
  k->DeblockChromaVPair = nullptr;
  k->DeblockChromaHPair = nullptr;
}

}  // namespace avckernels
