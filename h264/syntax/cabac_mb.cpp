// CABAC slice data: the I, P and B slice loops, mb_skip_flag, mb_type,
// sub_mb_type, intra prediction modes, reference indices, motion-vector
// differences, coded_block_pattern and transform_size_8x8_flag. The
// residual and the completion of each macroblock are in cabac_residual.cpp.
//
// Every decoded value that indexes a table is bounded first: mb_type and
// sub_mb_type by their binarisations, ref_idx by the active list length,
// mvd by the range of motion vectors. A value out of range ends the slice
// (the picture keeps what was decoded).
#include <bit>
#include <cstring>

#include "h264/syntax/cabac.h"
#include "h264/syntax/mb_syntax.h"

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

// The engine on locals for one group of syntax elements (a macroblock's
// type, one partition's differences, the coded-block pattern): the context
// byte stores cannot alias the registers, where they would force the
// slice context's engine words back to memory after every bin. Done writes
// the engine back; the slice context's engine is stale until then, so a
// group ends before anything else reads it (residual, prediction calls
// that may be out of line).
struct Reader : AvcCabacLocal {
  uint8_t* Contexts;

  explicit Reader(AvcSliceContext* sc) : AvcCabacLocal(sc), Contexts(sc->CabacContexts) {}

  // One bin with the context variable of ctxIdx (refilling first keeps the
  // engine's look-ahead contract for every bin).
  // Unlike the residual's bins, most of these follow the most probable
  // value far more often than not (skip flags, the first bins of mb_type
  // and mvd): a branch on the outcome is mostly predicted and saves the
  // masks' work of both paths.
  [[gnu::always_inline]] int Bin(int ctxIdx) {
    Refill();
    uint8_t* context = &Contexts[ctxIdx];
    const uint32_t s = *context;
    const uint32_t q = (s & ~3u) + (Range >> 6);
    const uint32_t mps = Range - CabacTables.RangeLps[q];
    const uint64_t split = static_cast<uint64_t>(mps) << Used;
    if (Word < split) {
      const uint32_t shift = mps < 256 ? 1u : 0u;
      Range = mps << shift;
      Used -= static_cast<int32_t>(shift);
      *context = CabacTables.Transition[(s & ~1u) + 1];
      return static_cast<int>(s >> 1 & 1);
    }
    Word -= split;
    Range = CabacTables.RangeLpsNorm[q];
    Used -= CabacTables.LpsShift[q];
    *context = CabacTables.Transition[s & ~1u];
    return static_cast<int>((s >> 1 & 1) ^ 1);
  }
  // One bin without a branch on its outcome (the residual's form), for
  // bins close to random whose values are not branched on: they pick the
  // next bins' contexts or set flags.
  [[gnu::always_inline]] int MaskedBin(int ctxIdx) {
    Refill();
    return Decision(&Contexts[ctxIdx]);
  }
  [[gnu::always_inline]] int BypassBin() {
    Refill();
    return Bypass();
  }
  // The terminate bin (see Avc_CabacTerminate).
  int Terminate() {
    Refill();
    Range -= 2;
    if (Word < static_cast<uint64_t>(Range) << Used) {
      if (Range < 256) {
        Range <<= 1;
        Used -= 1;
      }
      return 0;
    }
    return 1;
  }
  void Done(AvcSliceContext* sc) { Store(sc); }
};

inline int Column(const AvcSliceContext* sc) { return (sc->MbPos & 63) + 1; }

// The I mb_type bins after the prefix, with the contexts of bin 0, the luma
// pattern, the two chroma pattern bins and the two prediction-mode bins:
// the descriptor of I_NxN, an I_16x16 type or I_PCM.
[[gnu::always_inline]] inline int IntraType(Reader& e, int bin0, int luma, int chroma1, int chroma2, int pred1,
                                            int pred2) {
  if (!e.Bin(bin0)) return Avc_IntraDescriptor(0);
  if (e.Terminate()) return Avc_IntraDescriptor(25);
  const int lumaCoded = e.Bin(luma);
  int chroma = e.Bin(chroma1);
  if (chroma) chroma += e.Bin(chroma2);
  int mode = e.Bin(pred1) << 1;
  mode |= e.Bin(pred2);
  return Avc_IntraDescriptor(1 + mode + 4 * chroma + 12 * lumaCoded);
}

// transform_size_8x8_flag: the context counts the neighbours that use the
// 8x8 transform (type 13, no macroblock, has bit 5 clear).
[[gnu::always_inline]] inline int TransformFlag(const AvcSliceContext* sc, Reader& e) {
  const AvcMbCache& c = sc->Cache;
  return e.MaskedBin(399 + ((c.TypeA & AVC_MB_T8X8) ? 1 : 0) + ((c.TypeB & AVC_MB_T8X8) ? 1 : 0));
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
  return static_cast<int>(code < AVC_CODE_NO_MOTION) & static_cast<int>(code != sc->RefList[list][0]) &
         static_cast<int>(!(sc->Cache.Mvd[list][index] & kMvdDirect));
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
  Reader e(sc);
  const int first = e.Bin(54 + a + 2 * b);
  int v = first;
  if (first && e.Bin(58)) {
    v = 2;
    while (v < count && e.Bin(59)) ++v;
  }
  e.Done(sc);
  if (v == 0) return 0;
  if (v >= count) return -1;
  sc->RefNonZero[list] = static_cast<uint8_t>(mask | quarters);
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Element readers.
// ---------------------------------------------------------------------------

// mb_skip_flag (ctxIdx 11 in P, 24 in B slices): each neighbour that is
// present and not skipped adds one (type 13 has the skip bit set).
[[gnu::always_inline]] inline bool Avc_CabacSkipFlag(const AvcSliceContext* sc, Reader& e, int contexts) {
  const AvcMbCache& c = sc->Cache;
  return e.Bin(contexts + ((c.TypeA & AVC_MB_SKIP) ? 0 : 1) + ((c.TypeB & AVC_MB_SKIP) ? 0 : 1)) != 0;
}

// coded_block_pattern in the decoder's form; word holds the neighbours'
// stored words (NeighbourWord).
[[gnu::always_inline]] inline int Avc_CabacCbp(Reader& e, uint32_t word) {
  const uint32_t left = word >> 11, up = word >> 21;
  // Luma: a neighbouring 8x8 block that is not coded adds 1 (left) or 2
  // (upper). The stored words keep the luma bits of quarters 1..3 in bits
  // 0..2.
  const int b0 = e.MaskedBin(73 + !(left & 1) + 2 * !(up & 2));
  const int b1 = e.MaskedBin(73 + !b0 + 2 * !(up & 4));
  const int b2 = e.MaskedBin(73 + !(left & 4) + 2 * !b0);
  const int b3 = e.MaskedBin(73 + !b2 + 2 * !b1);
  int cbp = b0 | b1 << 1 | b2 << 2 | b3 << 3;
  // Chroma: bit 3 of a stored word is chroma DC (pattern 1 or 2), bit 4
  // chroma AC (pattern 2).
  if (e.Bin(77 + ((left & 8) ? 1 : 0) + ((up & 8) ? 2 : 0)))
    cbp |= AVC_CBP_CHROMA_DC | e.MaskedBin(81 + ((left & 16) ? 1 : 0) + ((up & 16) ? 2 : 0)) * AVC_CBP_CHROMA_AC;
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
  Reader e(sc);
  int mode = 0;
  if (e.Bin(64 + inc)) {
    mode = 1;
    if (e.Bin(67)) mode = 2 + e.Bin(67);
  }
  e.Done(sc);
  return mode + 1;
}

int Avc_CabacRefIdxP(AvcSliceContext* sc, int quarters) { return RefIdx(sc, 0, quarters); }
int Avc_CabacRefIdxB(AvcSliceContext* sc, int list, int quarters) { return RefIdx(sc, list, quarters); }

// One mvd component (UEG3, uCoff 9, signed); sum: |mvd| of the left and
// upper neighbours. Answers a value beyond +-32768 for data out of range.
[[gnu::always_inline]] inline int Avc_CabacMvd(Reader& e, int sum, int contexts) {
  // The increment as a sum of compares: the neighbours' sizes are no
  // pattern a branch predictor learns.
  if (!e.Bin(contexts + static_cast<int>(sum > 2) + static_cast<int>(sum > 32))) return 0;
  static constexpr uint8_t kInc[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
  int v = 1;
  while (v < 9 && e.Bin(contexts + kInc[v])) ++v;
  if (v == 9) {
    // Exp-Golomb suffix, k = 3, and the sign: all bypass bins, so with the
    // range fixed they are the binary digits of one division, the window's
    // offset followed by the next 15 bits over the range. A suffix of up
    // to 5 unary ones (|mvd| below 513) and its sign fit in those 15 bins:
    // the bins that belong to the value are taken, the rest stay unread.
    e.Refill();
    const uint32_t top = static_cast<uint32_t>(e.Word >> (e.Used - 15));
    const uint32_t bins15 = top / e.Range;
    const int ones = std::countl_one(bins15 << 17);
    const int n = 2 * ones + 5;  // ones, a zero, 3 + ones suffix bits, sign
    if (n <= 15) {
      const uint32_t bins = bins15 >> (15 - n);
      e.Used -= n;
      e.Word -= static_cast<uint64_t>(bins * e.Range) << e.Used;
      const int k = 3 + ones;
      v += (1 << k) - 8 + static_cast<int>(bins >> 1 & ((1u << k) - 1));
      return (bins & 1) ? -v : v;
    }
    // Longer suffixes bin by bin; the unary part stops once the value
    // passes the largest difference.
    int k = 3;
    while (e.BypassBin()) {
      v += 1 << k;
      if (++k > 15) return 1 << 20;
    }
    int suffix = 0;
    while (k--) suffix = suffix << 1 | e.BypassBin();
    v += suffix;
  }
  return e.BypassBin() ? -v : v;
}

// ---------------------------------------------------------------------------
// Partitions.
// ---------------------------------------------------------------------------

namespace {

// mvd of one partition at cache index (width x height blocks) added to the
// prediction; the motion and difference caches of the partition are set.
[[gnu::always_inline]] inline bool Partition(AvcSliceContext* sc, int list, int index, int width, int height,
                                             uint32_t pred, int code) {
  uint32_t* mvd = sc->Cache.Mvd[list];
  const uint32_t a = mvd[index - 1], b = mvd[index - 8];
  Reader e(sc);
  const int dx = Avc_CabacMvd(e, static_cast<int>((a & 0xFF) + (b & 0xFF)), 40);
  const int dy = Avc_CabacMvd(e, static_cast<int>((a >> 16 & 0xFF) + (b >> 16 & 0xFF)), 47);
  e.Done(sc);
  if (dx < -32768 || dx > 32767 || dy < -32768 || dy > 32767) return false;
  Avc_FillCache(sc->Cache.Mv[list], index, width, height, Avc_MvWord(code, Avc_MvX(pred) + dx, Avc_MvY(pred) + dy));
  Avc_FillCache(mvd, index, width, height, MvdWord(dx, dy));
  return true;
}

}  // namespace

// Sub-macroblock partitions (8x8, 8x4, 4x8, 4x4) at cache index, each
// size with its own fills.
bool Avc_CabacSubPartition(AvcSliceContext* sc, int list, int index, int width, int height, uint32_t pred, int code) {
  if (width == 2) {
    if (height == 2) return Partition(sc, list, index, 2, 2, pred, code);
    return Partition(sc, list, index, 2, 1, pred, code);
  }
  if (height == 2) return Partition(sc, list, index, 1, 2, pred, code);
  return Partition(sc, list, index, 1, 1, pred, code);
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
  Reader e(sc);
  const int cbp = Avc_CabacCbp(e, word);
  if (sc->Transform8x8 && (cbp & 15) && all8x8) descriptor |= TransformFlag(sc, e) * AVC_MB_T8X8;
  e.Done(sc);
  return Avc_CabacResidual(sc, descriptor, word | static_cast<uint32_t>(cbp));
}

// The syntax readers of the inter partition walk.
struct CabacInter {
  static int SubType(AvcSliceContext* sc, bool bSlice) {
    Reader e(sc);
    const int v = bSlice ? SubTypeB(e) : e.Bin(21) ? 0 : !e.Bin(22) ? 1 : e.Bin(23) ? 2 : 3;
    e.Done(sc);
    return v;
  }
  [[gnu::always_inline]] static int SubTypeB(Reader& e) {
    if (!e.Bin(36)) return 0;
    if (!e.Bin(37)) return 1 + e.Bin(39);
    int t;
    if (e.Bin(38)) {
      if (e.Bin(39)) return 11 + e.Bin(39);
      t = 7 + (e.Bin(39) << 1);
    } else {
      t = 3 + (e.Bin(39) << 1);
    }
    return t + e.Bin(39);
  }
  static int RefIndex(AvcSliceContext* sc, int list, int quarters) {
    return sc->SliceType == AVC_SLICE_B ? Avc_CabacRefIdxB(sc, list, quarters) : Avc_CabacRefIdxP(sc, quarters);
  }
  static bool Motion(AvcSliceContext* sc, int list, int index, int width, int height, uint32_t pred, int code) {
    return Avc_CabacSubPartition(sc, list, index, width, height, pred, code);
  }
  template <int Width, int Height>
  static bool PartMotion(AvcSliceContext* sc, int list, int index, uint32_t pred, int code) {
    return Partition(sc, list, index, Width, Height, pred, code);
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
    Reader e(sc);
    if (sc->Transform8x8 && TransformFlag(sc, e)) descriptor |= AVC_MB_T8X8;
    Avc_ReadIntraModes(sc, descriptor & AVC_MB_T8X8, [&e] {
      if (e.Bin(68)) return -1;
      // rem_intra_pred_mode: three bins, least significant first.
      int rem = e.Bin(69);
      rem |= e.Bin(69) << 1;
      return rem | e.Bin(69) << 2;
    });
    e.Done(sc);
  } else {
    sc->Recon.Kernels.PredIntra16x16[descriptor >> 14 & 3](sc->Recon.Current->Pixels + AVC_MB_LUMA, avail16);
  }
  Avc_PredictChroma(sc, Avc_CabacChromaMode(sc), avail16);
  const uint32_t word = NeighbourWord(sc, true);
  int cbp = (descriptor >> 5 & 63) | AVC_CBP_I16;
  if (nxn) {
    Reader e(sc);
    cbp = Avc_CabacCbp(e, word);
    e.Done(sc);
  }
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
  Reader e(sc);
  const int descriptor = IntraType(e, 3 + inc, 6, 7, 8, 9, 10);
  e.Done(sc);
  return Avc_CabacMbIntra(sc, descriptor);
}

// The P and B macroblock types (mb_skip_flag included) as what to do next:
// the macroblock reader and its descriptor.
enum class MbKind { PSkip, BDirect, Intra, P, B };
struct MbType {
  MbKind Kind;
  int Descriptor;
};

[[gnu::always_inline]] inline MbType TypeP(AvcSliceContext* sc, Reader& e) {
  if (Avc_CabacSkipFlag(sc, e, 11)) return {MbKind::PSkip, AVC_MB_P_SKIP};
  if (e.Bin(14)) return {MbKind::Intra, IntraType(e, 17, 18, 19, 19, 20, 20)};
  int mbType;
  if (!e.Bin(15))
    mbType = e.Bin(16) ? 3 : 0;  // P_8x8, P_L0_16x16
  else
    mbType = e.Bin(17) ? 1 : 2;  // P_L0_L0_16x8, P_L0_L0_8x16
  return {MbKind::P, kAvcPDescriptor[mbType]};
}

[[gnu::always_inline]] inline MbType TypeB(AvcSliceContext* sc, Reader& e) {
  if (Avc_CabacSkipFlag(sc, e, 24)) return {MbKind::BDirect, AVC_MB_B_SKIP};
  const AvcMbCache& c = sc->Cache;
  // Neighbours present and neither skipped nor direct add one (type 13 has
  // the skip bit set).
  const int inc = !(c.TypeA & (AVC_MB_SKIP | AVC_MB_DIRECT)) + !(c.TypeB & (AVC_MB_SKIP | AVC_MB_DIRECT));
  if (!e.Bin(27 + inc)) return {MbKind::BDirect, AVC_MB_B_DIRECT};
  if (!e.Bin(30)) return {MbKind::B, kAvcBDescriptor[1 + e.Bin(32)]};
  int bits = e.Bin(31) << 3;
  bits |= e.Bin(32) << 2;
  bits |= e.Bin(32) << 1;
  bits |= e.Bin(32);
  int mbType;
  if (bits < 8) {
    mbType = bits + 3;  // 1 1 0 x x x: types 3..10
  } else if (bits == 13) {
    return {MbKind::Intra, IntraType(e, 32, 33, 34, 34, 35, 35)};
  } else if (bits == 14) {
    mbType = 11;
  } else if (bits == 15) {
    return {MbKind::B, 0};  // B_8x8
  } else {
    mbType = (bits << 1 | e.Bin(32)) - 4;  // 1 1 1 0 x x x and 1 1 1 1 0 0 x: types 12..21
  }
  return {MbKind::B, kAvcBDescriptor[mbType]};
}

template <MbType (*Type)(AvcSliceContext*, Reader&)>
bool MacroblockInter(AvcSliceContext* sc) {
  if constexpr (Type == TypeB) Avc_PrefetchColocated(sc);
  Reader e(sc);
  const MbType t = Type(sc, e);
  e.Done(sc);
  switch (t.Kind) {
    case MbKind::PSkip: return Avc_CabacPSkip(sc, t.Descriptor);
    case MbKind::BDirect: return Avc_CabacBDirect(sc, t.Descriptor);
    case MbKind::Intra: return Avc_CabacMbIntra(sc, t.Descriptor);
    case MbKind::P: return Avc_CabacMbP(sc, t.Descriptor);
    case MbKind::B: break;
  }
  return Avc_CabacMbB(sc, t.Descriptor);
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
void Avc_CabacSliceP(AvcSliceContext* sc) { SliceLoop<MacroblockInter<TypeP>>(sc); }
void Avc_CabacSliceB(AvcSliceContext* sc) { SliceLoop<MacroblockInter<TypeB>>(sc); }
