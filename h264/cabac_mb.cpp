// CABAC slice data: the I, P and B slice loops, mb_skip_flag, mb_type,
// sub_mb_type, intra prediction modes, reference indices, motion-vector
// differences, coded_block_pattern and transform_size_8x8_flag. The
// residual and the completion of each macroblock are in cabac_residual.cpp.
//
// Every decoded value that indexes a table is bounded first: mb_type and
// sub_mb_type by their binarisations, ref_idx by the active list length,
// mvd by the range of motion vectors. A value out of range ends the slice
// (the picture keeps what was decoded).
#include <cstring>

#include "h264/cabac.h"
#include "h264/mb_syntax.h"

namespace {

// Motion-vector-difference cache words (AvcMbCache::Mvd and the column
// store): |mvd| of each component clamped to 64, horizontal in bits 0..7,
// vertical in bits 16..23 (the contexts compare sums of two with 3 and 32),
// and bit 31 for blocks predicted in direct mode, which the ref_idx
// contexts pass over.
constexpr uint32_t kMvdDirect = 0x80000000u;
constexpr uint32_t kMvdClamp = 64;

constexpr uint32_t MvdWord(int dx, int dy) {
  const uint32_t ax = static_cast<uint32_t>(dx < 0 ? -dx : dx), ay = static_cast<uint32_t>(dy < 0 ? -dy : dy);
  return (ax < kMvdClamp ? ax : kMvdClamp) | (ay < kMvdClamp ? ay : kMvdClamp) << 16;
}

// One bin with the context variable of ctxIdx (refilling first keeps the
// engine's look-ahead contract for every bin).
inline int Bin(AvcSliceContext* sc, int ctxIdx) {
  Avc_CabacRefill(sc);
  return Avc_CabacDecision(sc, &sc->CabacContexts[ctxIdx]);
}

inline int BypassBin(AvcSliceContext* sc) {
  Avc_CabacRefill(sc);
  return Avc_CabacBypass(sc);
}

inline int Column(const AvcSliceContext* sc) { return (sc->MbPos & 63) + 1; }

// The I mb_type bins after the prefix, with the contexts of bin 0, the luma
// pattern, the two chroma pattern bins and the two prediction-mode bins:
// the descriptor of I_NxN, an I_16x16 type or I_PCM.
int IntraType(AvcSliceContext* sc, int bin0, int luma, int chroma1, int chroma2, int pred1, int pred2) {
  if (!Bin(sc, bin0)) return Avc_IntraDescriptor(0);
  Avc_CabacRefill(sc);
  if (Avc_CabacTerminate(sc)) return Avc_IntraDescriptor(25);
  const int lumaCoded = Bin(sc, luma);
  int chroma = Bin(sc, chroma1);
  if (chroma) chroma += Bin(sc, chroma2);
  int mode = Bin(sc, pred1) << 1;
  mode |= Bin(sc, pred2);
  return Avc_IntraDescriptor(1 + mode + 4 * chroma + 12 * lumaCoded);
}

// transform_size_8x8_flag: the context counts the neighbours that use the
// 8x8 transform (type 13, no macroblock, has bit 5 clear).
bool TransformFlag(AvcSliceContext* sc) {
  const AvcMbCache& c = sc->Cache;
  return Bin(sc, 399 + ((c.TypeA & AVC_MB_T8X8) ? 1 : 0) + ((c.TypeB & AVC_MB_T8X8) ? 1 : 0)) != 0;
}

// The stored coded-block words of the left and upper macroblocks in bits
// 11..18 and 21..28. A missing neighbour counts as all luma blocks coded,
// chroma pattern 0, and its DC blocks as coded only for intra macroblocks.
uint32_t NeighbourWord(const AvcSliceContext* sc, bool intra) {
  const uint32_t missing = intra ? 0xE7 : 0x07;
  const int column = Column(sc);
  const uint32_t left = sc->Cache.TypeA == AVC_MB_NONE ? missing : sc->Columns->Cbp[column - 1];
  const uint32_t up = sc->Cache.TypeB == AVC_MB_NONE ? missing : sc->Columns->Cbp[column];
  return left << 11 | up << 21;
}

// The upper and left difference entries of the cache: zero where the
// neighbour is missing (intra and skipped neighbours stored zeros).
void LoadMvdNeighbours(AvcSliceContext* sc, int list) {
  uint32_t* d = sc->Cache.Mvd[list];
  if (sc->Cache.TypeA == AVC_MB_NONE) d[11] = d[19] = d[27] = d[35] = 0;
  if (sc->Cache.TypeB == AVC_MB_NONE)
    d[4] = d[5] = d[6] = d[7] = 0;
  else
    std::memcpy(&d[4], sc->Columns->Mvd[list][Column(sc)], 4 * sizeof(uint32_t));
}

// ref_idx of a neighbour block outside the macroblock above 0: a code other
// than list entry 0's, not a special code, not predicted in direct mode.
int RefAboveZero(const AvcSliceContext* sc, int list, int index) {
  const int code = Avc_MvCode(sc->Cache.Mv[list][index]);
  return code < AVC_CODE_NO_MOTION && code != sc->RefList[list][0] && !(sc->Cache.Mvd[list][index] & kMvdDirect);
}

// ref_idx of the partition covering the quarter bits (its first quarter
// decides the context); -1 beyond the active list.
int RefIdx(AvcSliceContext* sc, int list, int quarters) {
  const int count = sc->NumRefIdxActive[list];
  if (count <= 1) return 0;
  const int q = __builtin_ctz(static_cast<unsigned>(quarters));
  const int index = kAvcCacheIndex[4 * q];
  const int mask = sc->RefNonZero[list];
  const int a = (q & 1) ? mask >> (q - 1) & 1 : RefAboveZero(sc, list, index - 1);
  const int b = (q & 2) ? mask >> (q - 2) & 1 : RefAboveZero(sc, list, index - 8);
  if (!Bin(sc, 54 + a + 2 * b)) return 0;
  int v = 1;
  if (Bin(sc, 58)) {
    v = 2;
    while (v < count && Bin(sc, 59)) ++v;
  }
  if (v >= count) return -1;
  sc->RefNonZero[list] = static_cast<uint8_t>(mask | quarters);
  return v;
}

// mvd of one partition at cache index (width x height blocks) added to the
// prediction; the motion and difference caches of the partition are set.
bool Partition(AvcSliceContext* sc, int list, int index, int width, int height, uint32_t pred, int code);

}  // namespace

// ---------------------------------------------------------------------------
// Element readers.
// ---------------------------------------------------------------------------

// mb_skip_flag (ctxIdx 11 in P, 24 in B slices): each neighbour that is
// present and not skipped adds one (type 13 has the skip bit set).
bool Avc_CabacSkipFlag(AvcSliceContext* sc, int contexts) {
  const AvcMbCache& c = sc->Cache;
  return Bin(sc, contexts + ((c.TypeA & AVC_MB_SKIP) ? 0 : 1) + ((c.TypeB & AVC_MB_SKIP) ? 0 : 1)) != 0;
}

// coded_block_pattern in the decoder's form; word holds the neighbours'
// stored words (NeighbourWord).
int Avc_CabacCbp(AvcSliceContext* sc, uint32_t word) {
  const uint32_t left = word >> 11, up = word >> 21;
  // Luma: a neighbouring 8x8 block that is not coded adds 1 (left) or 2
  // (upper). The stored words keep the luma bits of quarters 1..3 in bits
  // 0..2.
  const int b0 = Bin(sc, 73 + !(left & 1) + 2 * !(up & 2));
  const int b1 = Bin(sc, 73 + !b0 + 2 * !(up & 4));
  const int b2 = Bin(sc, 73 + !(left & 4) + 2 * !b0);
  const int b3 = Bin(sc, 73 + !b2 + 2 * !b1);
  int cbp = b0 | b1 << 1 | b2 << 2 | b3 << 3;
  // Chroma: bit 3 of a stored word is chroma DC (pattern 1 or 2), bit 4
  // chroma AC (pattern 2).
  if (Bin(sc, 77 + ((left & 8) ? 1 : 0) + ((up & 8) ? 2 : 0)))
    cbp |= Bin(sc, 81 + ((left & 16) ? 1 : 0) + ((up & 16) ? 2 : 0)) ? AVC_CBP_CHROMA_DC | AVC_CBP_CHROMA_AC
                                                                     : AVC_CBP_CHROMA_DC;
  return cbp;
}

// intra_chroma_pred_mode + 1: the context counts the neighbours whose
// stored mode is other than DC (the store holds mode + 1, 0 for inter and
// I_PCM macroblocks; it is cleared at each slice start).
int Avc_CabacChromaMode(AvcSliceContext* sc) {
  const uint8_t* store = sc->Columns->ChromaMode;
  const int column = Column(sc);
  const AvcMbCache& c = sc->Cache;
  const int inc = (c.TypeA != AVC_MB_NONE && store[column - 1] > 1) + (c.TypeB != AVC_MB_NONE && store[column] > 1);
  int mode = 0;
  if (Bin(sc, 64 + inc)) {
    mode = 1;
    if (Bin(sc, 67)) mode = 2 + Bin(sc, 67);
  }
  return mode + 1;
}

int Avc_CabacRefIdxP(AvcSliceContext* sc, int quarters) { return RefIdx(sc, 0, quarters); }
int Avc_CabacRefIdxB(AvcSliceContext* sc, int list, int quarters) { return RefIdx(sc, list, quarters); }

// One mvd component (UEG3, uCoff 9, signed); sum: |mvd| of the left and
// upper neighbours. Answers a value beyond +-32768 for data out of range.
int Avc_CabacMvd(AvcSliceContext* sc, int sum, int contexts) {
  if (!Bin(sc, contexts + (sum < 3 ? 0 : sum > 32 ? 2 : 1))) return 0;
  static constexpr uint8_t kInc[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
  int v = 1;
  while (v < 9 && Bin(sc, contexts + kInc[v])) ++v;
  if (v == 9) {
    // Exp-Golomb suffix, k = 3; its unary part stops once the value passes
    // the largest difference.
    int k = 3;
    while (BypassBin(sc)) {
      v += 1 << k;
      if (++k > 15) return 1 << 20;
    }
    int suffix = 0;
    while (k--) suffix = suffix << 1 | BypassBin(sc);
    v += suffix;
  }
  return BypassBin(sc) ? -v : v;
}

// ---------------------------------------------------------------------------
// Partitions.
// ---------------------------------------------------------------------------

namespace {

bool Partition(AvcSliceContext* sc, int list, int index, int width, int height, uint32_t pred, int code) {
  uint32_t* mvd = sc->Cache.Mvd[list];
  const uint32_t a = mvd[index - 1], b = mvd[index - 8];
  const int dx = Avc_CabacMvd(sc, static_cast<int>((a & 0xFF) + (b & 0xFF)), 40);
  const int dy = Avc_CabacMvd(sc, static_cast<int>((a >> 16 & 0xFF) + (b >> 16 & 0xFF)), 47);
  if (dx < -32768 || dx > 32767 || dy < -32768 || dy > 32767) return false;
  Avc_FillCache(sc->Cache.Mv[list], index, width, height, Avc_MvWord(code, Avc_MvX(pred) + dx, Avc_MvY(pred) + dy));
  Avc_FillCache(mvd, index, width, height, MvdWord(dx, dy));
  return true;
}

}  // namespace

bool Avc_CabacPart16x16(AvcSliceContext* sc, int list, uint32_t pred, int code) {
  return Partition(sc, list, 12, 4, 4, pred, code);
}
bool Avc_CabacPart16x8(AvcSliceContext* sc, int list, int part, uint32_t pred, int code) {
  return Partition(sc, list, part ? 28 : 12, 4, 2, pred, code);
}
bool Avc_CabacPart8x16(AvcSliceContext* sc, int list, int part, uint32_t pred, int code) {
  return Partition(sc, list, part ? 14 : 12, 2, 4, pred, code);
}
// Sub-macroblock partitions (8x8, 8x4, 4x8, 4x4) at cache index.
bool Avc_CabacSubPartition(AvcSliceContext* sc, int list, int index, int width, int height, uint32_t pred, int code) {
  return Partition(sc, list, index, width, height, pred, code);
}

// Direct motion of the B_8x8 quarters in quarterMask; their differences
// are zero and marked direct.
void Avc_CabacDirect8x8(AvcSliceContext* sc, int quarterMask) {
  Avc_DirectMotion(sc, quarterMask);
  for (int q = 0; q < 4; ++q) {
    if (!(quarterMask >> q & 1)) continue;
    Avc_FillCache(sc->Cache.Mvd[0], kAvcCacheIndex[4 * q], 2, 2, kMvdDirect);
    Avc_FillCache(sc->Cache.Mvd[1], kAvcCacheIndex[4 * q], 2, 2, kMvdDirect);
  }
}

namespace {

// coded_block_pattern, transform_size_8x8_flag and the residual of an inter
// macroblock.
bool InterTail(AvcSliceContext* sc, int descriptor, bool all8x8) {
  const uint32_t word = NeighbourWord(sc, false);
  const int cbp = Avc_CabacCbp(sc, word);
  if (sc->Transform8x8 && (cbp & 15) && all8x8 && TransformFlag(sc)) descriptor |= AVC_MB_T8X8;
  return Avc_CabacResidual(sc, descriptor, word | static_cast<uint32_t>(cbp));
}

// The syntax readers of the inter partition walk.
struct CabacInter {
  static int SubType(AvcSliceContext* sc, bool bSlice) {
    if (!bSlice) return Bin(sc, 21) ? 0 : !Bin(sc, 22) ? 1 : Bin(sc, 23) ? 2 : 3;
    if (!Bin(sc, 36)) return 0;
    if (!Bin(sc, 37)) return 1 + Bin(sc, 39);
    int t;
    if (Bin(sc, 38)) {
      if (Bin(sc, 39)) return 11 + Bin(sc, 39);
      t = 7 + (Bin(sc, 39) << 1);
    } else {
      t = 3 + (Bin(sc, 39) << 1);
    }
    return t + Bin(sc, 39);
  }
  static int RefIndex(AvcSliceContext* sc, int list, int quarters) {
    return sc->SliceType == AVC_SLICE_B ? Avc_CabacRefIdxB(sc, list, quarters) : Avc_CabacRefIdxP(sc, quarters);
  }
  static bool Motion(AvcSliceContext* sc, int list, int index, int width, int height, uint32_t pred, int code) {
    if (width == 4 && height == 4) return Avc_CabacPart16x16(sc, list, pred, code);
    if (width == 4 && height == 2) return Avc_CabacPart16x8(sc, list, index != 12, pred, code);
    if (width == 2 && height == 4) return Avc_CabacPart8x16(sc, list, index != 12, pred, code);
    return Avc_CabacSubPartition(sc, list, index, width, height, pred, code);
  }
  static void NoMotion(AvcSliceContext* sc, int list, int index, int width, int height) {
    Avc_FillCache(sc->Cache.Mv[list], index, width, height, AVC_MV_NO_MOTION);
    Avc_FillCache(sc->Cache.Mvd[list], index, width, height, 0);
  }
  static void Direct(AvcSliceContext* sc, int quarterMask) { Avc_CabacDirect8x8(sc, quarterMask); }
  static bool Tail(AvcSliceContext* sc, int descriptor, bool all8x8) { return InterTail(sc, descriptor, all8x8); }
};
using CabacWalk = AvcInterWalk<CabacInter>;

}  // namespace

// ---------------------------------------------------------------------------
// Macroblocks.
// ---------------------------------------------------------------------------

bool Avc_CabacMbIntra(AvcSliceContext* sc, int descriptor) {
  if (descriptor & AVC_MB_PCM) return Avc_CabacResidual(sc, descriptor, 0);
  const bool nxn = (descriptor & 3) == 0;
  const uint32_t avail16 = Avc_IntraSetup(sc, nxn);
  if (nxn) {
    if (sc->Transform8x8 && TransformFlag(sc)) descriptor |= AVC_MB_T8X8;
    Avc_ReadIntraModes(sc, descriptor & AVC_MB_T8X8, [sc] {
      if (Bin(sc, 68)) return -1;
      // rem_intra_pred_mode: three bins, least significant first.
      int rem = Bin(sc, 69);
      rem |= Bin(sc, 69) << 1;
      return rem | Bin(sc, 69) << 2;
    });
  } else {
    sc->Recon.Kernels.PredIntra16x16[descriptor >> 14 & 3](sc->Recon.Current->Pixels + AVC_MB_LUMA, avail16);
  }
  Avc_PredictChroma(sc, Avc_CabacChromaMode(sc), avail16);
  const uint32_t word = NeighbourWord(sc, true);
  const int cbp = nxn ? Avc_CabacCbp(sc, word) : (descriptor >> 5 & 63) | AVC_CBP_I16;
  return Avc_CabacResidual(sc, descriptor, word | static_cast<uint32_t>(cbp));
}

bool Avc_CabacMbP(AvcSliceContext* sc, int descriptor) {
  Avc_LoadMvNeighbours(sc, 0);
  LoadMvdNeighbours(sc, 0);
  sc->RefNonZero[0] = 0;
  return (descriptor & 3) ? CabacWalk::Partitions(sc, descriptor) : CabacWalk::SubPartitions(sc, descriptor);
}

bool Avc_CabacMbB(AvcSliceContext* sc, int descriptor) {
  Avc_LoadMvNeighboursB(sc);
  for (int list = 0; list < 2; ++list) {
    LoadMvdNeighbours(sc, list);
    sc->RefNonZero[list] = 0;
  }
  return (descriptor & 3) ? CabacWalk::Partitions(sc, descriptor) : CabacWalk::SubPartitions(sc, descriptor);
}

bool Avc_CabacPSkip(AvcSliceContext* sc, int descriptor) {
  Avc_LoadMvNeighbours(sc, 0);
  Avc_FillCache(sc->Cache.Mv[0], 12, 4, 4, Avc_PSkipMv(sc));
  Avc_FillCache(sc->Cache.Mvd[0], 12, 4, 4, 0);
  Avc_PredictPartition(sc, 0, 4, 4);
  return Avc_CabacResidual(sc, descriptor, 0);
}

// B_Skip (descriptor AVC_MB_B_SKIP) and B_Direct_16x16.
bool Avc_CabacBDirect(AvcSliceContext* sc, int descriptor) {
  Avc_LoadMvNeighboursB(sc);
  Avc_DirectMotion(sc, 15);
  Avc_PredictDirect(sc, 15);
  Avc_FillCache(sc->Cache.Mvd[0], 12, 4, 4, kMvdDirect);
  Avc_FillCache(sc->Cache.Mvd[1], 12, 4, 4, kMvdDirect);
  if (descriptor & AVC_MB_SKIP) return Avc_CabacResidual(sc, descriptor, 0);
  return InterTail(sc, descriptor, sc->Direct8x8Inference != 0);
}

// ---------------------------------------------------------------------------
// Slice loops.
// ---------------------------------------------------------------------------

namespace {

bool MacroblockI(AvcSliceContext* sc) {
  const AvcMbCache& c = sc->Cache;
  // Neighbours present and not I_NxN add one.
  const int inc = (c.TypeA != AVC_MB_NONE && (c.TypeA & 7) != AVC_MB_INTRA) +
                  (c.TypeB != AVC_MB_NONE && (c.TypeB & 7) != AVC_MB_INTRA);
  return Avc_CabacMbIntra(sc, IntraType(sc, 3 + inc, 6, 7, 8, 9, 10));
}

bool MacroblockP(AvcSliceContext* sc) {
  if (Avc_CabacSkipFlag(sc, 11)) return Avc_CabacPSkip(sc, AVC_MB_P_SKIP);
  if (Bin(sc, 14)) return Avc_CabacMbIntra(sc, IntraType(sc, 17, 18, 19, 19, 20, 20));
  int mbType;
  if (!Bin(sc, 15))
    mbType = Bin(sc, 16) ? 3 : 0;  // P_8x8, P_L0_16x16
  else
    mbType = Bin(sc, 17) ? 1 : 2;  // P_L0_L0_16x8, P_L0_L0_8x16
  return Avc_CabacMbP(sc, kAvcPDescriptor[mbType]);
}

bool MacroblockB(AvcSliceContext* sc) {
  if (Avc_CabacSkipFlag(sc, 24)) return Avc_CabacBDirect(sc, AVC_MB_B_SKIP);
  const AvcMbCache& c = sc->Cache;
  // Neighbours present and neither skipped nor direct add one (type 13 has
  // the skip bit set).
  const int inc = !(c.TypeA & (AVC_MB_SKIP | AVC_MB_DIRECT)) + !(c.TypeB & (AVC_MB_SKIP | AVC_MB_DIRECT));
  if (!Bin(sc, 27 + inc)) return Avc_CabacBDirect(sc, AVC_MB_B_DIRECT);
  if (!Bin(sc, 30)) return Avc_CabacMbB(sc, kAvcBDescriptor[1 + Bin(sc, 32)]);
  int bits = Bin(sc, 31) << 3;
  bits |= Bin(sc, 32) << 2;
  bits |= Bin(sc, 32) << 1;
  bits |= Bin(sc, 32);
  int mbType;
  if (bits < 8) {
    mbType = bits + 3;  // 1 1 0 x x x: types 3..10
  } else if (bits == 13) {
    return Avc_CabacMbIntra(sc, IntraType(sc, 32, 33, 34, 34, 35, 35));
  } else if (bits == 14) {
    mbType = 11;
  } else if (bits == 15) {
    return Avc_CabacMbB(sc, 0);  // B_8x8
  } else {
    mbType = (bits << 1 | Bin(sc, 32)) - 4;  // 1 1 1 0 x x x and 1 1 1 1 0 0 x: types 12..21
  }
  return Avc_CabacMbB(sc, kAvcBDescriptor[mbType]);
}

template <bool (*Macroblock)(AvcSliceContext*)>
void SliceLoop(AvcSliceContext* sc) {
  Avc_SliceStart(sc);
  const AvcRecon& rc = sc->Recon;
  int x = sc->FirstMb & 63, y = sc->FirstMb >> 6;
  for (; y < rc.HeightMbs; ++y, x = 0) {
    Avc_RowStart(sc, x, y);
    Avc_RowNeighbours(sc);
    for (; x < rc.WidthMbs; ++x) {
      if (!Macroblock(sc)) return;
      Avc_NextMb(sc);
      Avc_UpperRightNeighbour(sc);
      // end_of_slice_flag; a slice whose data ran out ends without it.
      if (Avc_PastEnd(sc)) return;
      Avc_CabacRefill(sc);
      if (Avc_CabacTerminate(sc)) return;
    }
    Avc_RowDone(sc);
  }
}

}  // namespace

void Avc_CabacSliceI(AvcSliceContext* sc) { SliceLoop<MacroblockI>(sc); }
void Avc_CabacSliceP(AvcSliceContext* sc) { SliceLoop<MacroblockP>(sc); }
void Avc_CabacSliceB(AvcSliceContext* sc) { SliceLoop<MacroblockB>(sc); }
