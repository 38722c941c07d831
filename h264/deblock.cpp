// The deblocking filter. It runs once all slices of a picture are decoded,
// over the macroblocks in address order as the standard defines it: each
// macroblock's region (its samples with the 4 columns to the left and the 4
// rows above, chroma 4 columns and 2 rows) is copied into a macroblock
// buffer, filtered there by the edge kernels (pitch 32), and copied back.
// The per-macroblock records kept while decoding (type, QP, non-zero flags,
// motion words, the slice and its filter parameters) decide the boundary
// strengths, so slices in any order and with any mix of filter modes are
// filtered correctly.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "h264/avc_internal.h"

namespace {

// Tables 8-16 and 8-17 by indexA (alpha, tC0 for bS 1..3) and indexB
// (beta), 0..51.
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

// Filter thresholds of one edge for one plane kind.
struct Params {
  int Alpha1, Beta1;  // alpha - 1, beta - 1; Alpha1 < 0: nothing is filtered
  uint8_t Tc[4];      // tC0 + 1 by bS (index 1..3)
};

Params MakeParams(int qp, int offsetA, int offsetB) {
  const int indexA = std::clamp(qp + offsetA, 0, 51);
  const int indexB = std::clamp(qp + offsetB, 0, 51);
  Params p;
  p.Alpha1 = kAlpha[indexA] - 1;
  p.Beta1 = kBeta[indexB] - 1;
  if (p.Beta1 < 0) p.Alpha1 = -1;
  p.Tc[0] = 0;
  for (int bs = 1; bs <= 3; ++bs) p.Tc[bs] = static_cast<uint8_t>(kTc0[indexA][bs - 1] + 1);
  return p;
}

int ChromaQp(int qp, int offset) { return kAvcChromaQp[12 + std::clamp(qp + offset, -12, 63)]; }

// Boundary strength 0..2 between two inter blocks: 2 when either has
// coefficients, 1 when their motion differs (other pictures, another
// number of vectors, or a component apart by 4 quarter samples or more).
int MotionStrength(const AvcMbInfo& p, int pb, const AvcMbInfo& q, int qb) {
  if (p.Nz[pb] || q.Nz[qb]) return 2;
  const auto used = [](uint32_t w) { return Avc_MvCode(w) < AVC_CODE_NO_MOTION; };
  const auto far = [](uint32_t a, uint32_t b) {
    return std::abs(Avc_MvX(a) - Avc_MvX(b)) >= 4 || std::abs(Avc_MvY(a) - Avc_MvY(b)) >= 4;
  };
  const uint32_t p0 = p.Mv[0][pb], p1 = p.Mv[1][pb], q0 = q.Mv[0][qb], q1 = q.Mv[1][qb];
  const int np = used(p0) + used(p1), nq = used(q0) + used(q1);
  if (np != nq) return 1;
  if (np == 1) {
    const uint32_t a = used(p0) ? p0 : p1, b = used(q0) ? q0 : q1;
    return ((Avc_MvCode(a) & 15) != (Avc_MvCode(b) & 15) || far(a, b)) ? 1 : 0;
  }
  if (np == 0) return 0;
  const int rp0 = Avc_MvCode(p0) & 15, rp1 = Avc_MvCode(p1) & 15;
  const int rq0 = Avc_MvCode(q0) & 15, rq1 = Avc_MvCode(q1) & 15;
  if (!((rp0 == rq0 && rp1 == rq1) || (rp0 == rq1 && rp1 == rq0))) return 1;
  if (rp0 != rp1) {
    // Two different pictures: compare the vectors of the same picture.
    return rp0 == rq0 ? (far(p0, q0) || far(p1, q1)) : (far(p0, q1) || far(p1, q0));
  }
  // Both vectors of each block refer to one picture: either pairing may match.
  return (far(p0, q0) || far(p1, q1)) && (far(p0, q1) || far(p1, q0)) ? 1 : 0;
}

// The strengths of the four segments of an edge. vertical: edge column e;
// else edge row e. p is the neighbouring macroblock for e = 0.
void Strengths(const AvcMbInfo& q, const AvcMbInfo& p, bool vertical, int e, int bs[4]) {
  const bool intraQ = q.Type & AVC_MB_INTRA, intraP = p.Type & AVC_MB_INTRA;
  for (int s = 0; s < 4; ++s) {
    if (e == 0 && (intraQ || intraP)) {
      bs[s] = 4;
      continue;
    }
    if (intraQ) {
      bs[s] = 3;
      continue;
    }
    const int qb = vertical ? s * 4 + e : e * 4 + s;
    const int pb = e == 0 ? (vertical ? s * 4 + 3 : 12 + s) : (vertical ? qb - 1 : qb - 4);
    bs[s] = MotionStrength(e == 0 ? p : q, pb, q, qb);
  }
}

// Filters one edge of luma (16 samples) and both chroma planes (8 each;
// only for chroma edges: e = 0 or 2).
void FilterEdge(const AvcKernels& k, uint8_t* buf, bool vertical, int e, const int bs[4], const Params& luma,
                const Params chroma[2]) {
  if (bs[0] == 4) {
    if (luma.Alpha1 >= 0) {
      uint8_t* pix = buf + AVC_MB_LUMA + (vertical ? 4 * e : 4 * e * AVC_MB_PITCH);
      (vertical ? k.DeblockLumaVStrong : k.DeblockLumaHStrong)(pix, luma.Alpha1, luma.Beta1, 16);
    }
    for (int c = 0; c < 2; ++c) {
      if (chroma[c].Alpha1 < 0) continue;
      uint8_t* pix = buf + (c ? AVC_MB_CR : AVC_MB_CB) + (vertical ? 2 * e : 2 * e * AVC_MB_PITCH);
      (vertical ? k.DeblockChromaVStrong : k.DeblockChromaHStrong)(pix, chroma[c].Alpha1, chroma[c].Beta1, 8);
    }
    return;
  }
  uint32_t tcLuma = 0;
  for (int s = 0; s < 4; ++s) tcLuma |= static_cast<uint32_t>(luma.Tc[bs[s]]) << (8 * s);
  if (tcLuma && luma.Alpha1 >= 0) {
    uint8_t* pix = buf + AVC_MB_LUMA + (vertical ? 4 * e : 4 * e * AVC_MB_PITCH);
    (vertical ? k.DeblockLumaV : k.DeblockLumaH)(pix, tcLuma, luma.Alpha1, luma.Beta1);
  }
  if (e & 1) return;
  for (int c = 0; c < 2; ++c) {
    uint32_t tc = 0;
    for (int s = 0; s < 4; ++s) tc |= static_cast<uint32_t>(chroma[c].Tc[bs[s]]) << (8 * s);
    if (!tc || chroma[c].Alpha1 < 0) continue;
    uint8_t* pix = buf + (c ? AVC_MB_CR : AVC_MB_CB) + (vertical ? 2 * e : 2 * e * AVC_MB_PITCH);
    (vertical ? k.DeblockChromaV : k.DeblockChromaH)(pix, tc, chroma[c].Alpha1, chroma[c].Beta1);
  }
}

// Copies the region of macroblock (x, y) between the picture and buf:
// luma rows -4..15 and columns -4..15 to buffer rows 0..19, columns
// 12..31; chroma rows -2..7 and columns -4..7 of each plane to rows 20..29,
// columns 4..15 (Cb) and 20..31 (Cr).
void CopyRegion(const AvcRecon& rc, int x, int y, uint8_t* buf, bool toPicture) {
  const int s = rc.Stride;
  uint8_t* luma = rc.Frame + s * (32 + 16 * y - 4) + 32 + 16 * x - 4;
  for (int row = 0; row < 20; ++row) {
    uint8_t* pic = luma + row * s;
    uint8_t* b = buf + row * AVC_MB_PITCH + 12;
    toPicture ? std::memcpy(pic, b, 20) : std::memcpy(b, pic, 20);
  }
  uint8_t* cb = rc.Frame + rc.ChromaOffset + s * (16 + 8 * y - 2) + 16 + 8 * x - 4;
  for (int row = 0; row < 10; ++row) {
    for (int c = 0; c < 2; ++c) {
      uint8_t* pic = cb + row * s + c * (s / 2);
      uint8_t* b = buf + (20 + row) * AVC_MB_PITCH + 4 + 16 * c;
      toPicture ? std::memcpy(pic, b, 12) : std::memcpy(b, pic, 12);
    }
  }
}

}  // namespace

// Filters the edges of macroblock (mbX, mbY) in the picture, given the
// records of its left and upper neighbours (NULL: that edge is not
// filtered).
void Avc_FilterMb(AvcSliceContext* sc, int mbX, int mbY, const AvcMbInfo* left, const AvcMbInfo* top) {
  const AvcRecon& rc = sc->Recon;
  const AvcMbInfo& q = sc->MbInfo[mbY * rc.WidthMbs + mbX];
  const int cqp[2] = {ChromaQp(q.Qp, q.ChromaQpOffset[0]), ChromaQp(q.Qp, q.ChromaQpOffset[1])};
  const Params inner = MakeParams(q.Qp, q.FilterOffsetA, q.FilterOffsetB);
  const Params innerChroma[2] = {MakeParams(cqp[0], q.FilterOffsetA, q.FilterOffsetB),
                                 MakeParams(cqp[1], q.FilterOffsetA, q.FilterOffsetB)};
  const auto edgeParams = [&](const AvcMbInfo& p, Params* luma, Params chroma[2]) {
    *luma = MakeParams((p.Qp + q.Qp + 1) >> 1, q.FilterOffsetA, q.FilterOffsetB);
    for (int c = 0; c < 2; ++c) {
      const int pc = ChromaQp(p.Qp, q.ChromaQpOffset[c]);
      chroma[c] = MakeParams((pc + cqp[c] + 1) >> 1, q.FilterOffsetA, q.FilterOffsetB);
    }
  };
  // Nothing can be filtered when every threshold is zero.
  if (inner.Alpha1 < 0 && innerChroma[0].Alpha1 < 0 && innerChroma[1].Alpha1 < 0) {
    bool any = false;
    for (const AvcMbInfo* p : {left, top}) {
      if (!p) continue;
      Params l, c[2];
      edgeParams(*p, &l, c);
      any |= l.Alpha1 >= 0 || c[0].Alpha1 >= 0 || c[1].Alpha1 >= 0;
    }
    if (!any) return;
  }
  // Strengths of every edge first: a macroblock none of whose edges is
  // filtered is not copied at all (static areas of inter pictures).
  const bool t8 = q.Type & AVC_MB_T8X8;
  int bs[2][4][4];
  bool any = false, edge[2][4] = {};
  for (int dir = 0; dir < 2; ++dir) {
    for (int e = 0; e < 4; ++e) {
      if (t8 && (e & 1)) continue;
      const AvcMbInfo* p = e == 0 ? (dir == 0 ? left : top) : &q;
      if (!p) continue;
      Strengths(q, *p, dir == 0, e, bs[dir][e]);
      edge[dir][e] = bs[dir][e][0] | bs[dir][e][1] | bs[dir][e][2] | bs[dir][e][3];
      any |= edge[dir][e];
    }
  }
  if (!any) return;
  uint8_t* buf = sc->Temp.Pixels;
  CopyRegion(rc, mbX, mbY, buf, false);
  const AvcKernels& k = rc.Kernels;
  for (int dir = 0; dir < 2; ++dir) {
    for (int e = 0; e < 4; ++e) {
      if (!edge[dir][e]) continue;
      if (e == 0) {
        Params luma, chroma[2];
        edgeParams(dir == 0 ? *left : *top, &luma, chroma);
        FilterEdge(k, buf, dir == 0, e, bs[dir][e], luma, chroma);
      } else {
        FilterEdge(k, buf, dir == 0, e, bs[dir][e], inner, innerChroma);
      }
    }
  }
  CopyRegion(rc, mbX, mbY, buf, true);
}


// One macroblock of the filter pass: skipped when it was not decoded or its
// slice does not filter; neighbours outside the picture, not decoded, or in
// another slice when the slice filters only inside itself, leave their
// edge unfiltered.
void Avc_DeblockMb(AvcSliceContext* sc, int mbX, int mbY) {
  const AvcRecon& rc = sc->Recon;
  const AvcMbInfo* info = sc->MbInfo;
  const int w = rc.WidthMbs;
  const AvcMbInfo& q = info[mbY * w + mbX];
  if (q.Type == AVC_MB_UNDECODED || q.DeblockMode == 0) return;
  const auto neighbour = [&](int nx, int ny) -> const AvcMbInfo* {
    if (nx < 0 || ny < 0) return nullptr;
    const AvcMbInfo& n = info[ny * w + nx];
    if (n.Type == AVC_MB_UNDECODED || (q.DeblockMode == 2 && n.Slice != q.Slice)) return nullptr;
    return &n;
  };
  Avc_FilterMb(sc, mbX, mbY, neighbour(mbX - 1, mbY), neighbour(mbX, mbY - 1));
}

void Avc_DeblockPicture(AvcSliceContext* sc) {
  const AvcRecon& rc = sc->Recon;
  for (int y = 0; y < rc.HeightMbs; ++y)
    for (int x = 0; x < rc.WidthMbs; ++x) Avc_DeblockMb(sc, x, y);
}
