// Steps of the macroblock layer shared by both entropy modes: direct
// prediction of B macroblocks in squares, intra neighbour availability, and
// the completion of every macroblock (reconstruction hand-over, per-column
// stores, motion data, the deblocking record, neighbour types).
#include <cstdint>
#include <cstring>

#include "base/byte_order.h"
#include "h264/avc_internal.h"

// True when both lists' words of an area of the cache (rows of `pairs`
// block pairs from index first) all equal the area's first words: compared
// as 64-bit pairs, without a branch per block.
static inline bool SameMotion(const AvcMbCache& c, int first, int rows, int pairs) {
  const uint64_t p0 = c.Mv[0][first] * 0x100000001ull, p1 = c.Mv[1][first] * 0x100000001ull;
  uint64_t diff = 0;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < pairs; ++x) {
      uint64_t a, b;
      std::memcpy(&a, &c.Mv[0][first + 8 * y + 2 * x], sizeof a);
      std::memcpy(&b, &c.Mv[1][first + 8 * y + 2 * x], sizeof b);
      diff |= (a ^ p0) | (b ^ p1);
    }
  }
  return diff == 0;
}

// Predicts a direct quarter as one 8x8 square when its four blocks share
// their motion, else as four 4x4 squares.
void Avc_PredictDirectQuarter(AvcSliceContext* sc, int quarter) {
  if (SameMotion(sc->Cache, kAvcCacheIndex[4 * quarter], 2, 1)) {
    Avc_PredictPartition(sc, 4 * quarter, 2, 2);
    return;
  }
  for (int k = 0; k < 4; ++k) Avc_PredictPartition(sc, 4 * quarter + k, 1, 1);
}

void Avc_PredictDirect(AvcSliceContext* sc, int quarterMask) {
  if (quarterMask == 15 && SameMotion(sc->Cache, 12, 4, 2)) {
    Avc_PredictPartition(sc, 0, 4, 4);
    return;
  }
  for (int q = 0; q < 4; ++q)
    if (quarterMask >> q & 1) Avc_PredictDirectQuarter(sc, q);
}

// Availability of the neighbours for intra prediction: missing outside the
// slice or picture, and inter neighbours under constrained intra prediction.
bool Avc_IntraAvailable(const AvcSliceContext* sc, uint8_t type) {
  return type != AVC_MB_NONE && (!sc->ConstrainedIntraPred || (type & AVC_MB_INTRA));
}

static inline bool IsNxN(uint8_t type) { return type != AVC_MB_NONE && (type & 7) == AVC_MB_INTRA; }
bool Avc_IsNxN(uint8_t type) { return IsNxN(type); }

// Intra set-up of a macroblock: the unfiltered samples above are loaded,
// and for I_NxN the availability byte of each 4x4 block and the upper and
// left prediction modes of the mode cache. Answers the availability byte
// of 16x16 and chroma prediction.
uint32_t Avc_IntraSetup(AvcSliceContext* sc, bool nxn) {
  AvcMbCache& c = sc->Cache;
  Avc_LoadIntraNeighbours(sc, nxn);
  const bool a = Avc_IntraAvailable(sc, c.TypeA), b = Avc_IntraAvailable(sc, c.TypeB);
  const bool cAvail = Avc_IntraAvailable(sc, c.TypeC), d = Avc_IntraAvailable(sc, c.TypeD);
  if (nxn) {
    uint8_t* avail = c.Avail;
    std::memset(avail, 0, 16);
    avail[3] = avail[7] = avail[11] = avail[13] = avail[15] = 4;  // above-right decoded later
    if (!b) {
      avail[0] |= 6;
      avail[1] |= 14;
      avail[4] |= 14;
      avail[5] |= 10;
    }
    if (!a) {
      avail[0] |= 1;
      avail[2] |= 9;
      avail[8] |= 9;
      avail[10] |= 9;
    }
    if (!d) avail[0] |= 8;
    if (!cAvail) avail[5] |= 4;
    uint8_t* modes = c.Modes;
    if (IsNxN(c.TypeB))
      std::memcpy(&modes[4], sc->Columns->Modes[(sc->MbPos & 63) + 1], 4);
    else
      std::memset(&modes[4], AVC_PRED_DC, 4);
    if (!IsNxN(c.TypeA)) modes[11] = modes[19] = modes[27] = modes[35] = AVC_PRED_DC;
  }
  return (a ? 0 : 1) | (b ? 0 : 2) | (d ? 0 : 8);
}

// Bit 4 y + x set where the cache entry of the 4x4 block (x, y) is not
// zero; rows 8 entries apart from the first. Two rows are tested as one
// 64-bit word: a byte's top bit after adding 0x7F to its low seven bits,
// or'ed with the byte itself, says whether it is non-zero; a multiply then
// gathers the eight top bits (byte k's to bit 56 + k, without carries).
static inline uint64_t TwoRows(const uint8_t* p) { return Le32(p) | uint64_t{Le32(p + 8)} << 32; }
static inline uint32_t CodedBlockMask(const uint8_t* rows) {
  constexpr uint64_t kLow = 0x7F7F7F7F7F7F7F7Full;
  uint32_t mask = 0;
  for (int half = 0; half < 2; ++half) {
    const uint64_t w = TwoRows(rows + 16 * half);
    const uint64_t high = (((w & kLow) + kLow) | w) & ~kLow;
    mask |= static_cast<uint32_t>(((high >> 7) * 0x0102040810204080ull) >> 56) << (8 * half);
  }
  return mask;
}

// The 4x4 bit matrix of a mask (bit 4 y + x) transposed (bit 4 x + y), by
// two exchanges of bit groups.
static uint32_t TransposeMask4x4(uint32_t m) {
  uint32_t t = (m ^ (m >> 3)) & 0x0A0Au;
  m ^= t ^ (t << 3);
  t = (m ^ (m >> 6)) & 0x00CCu;
  m ^= t ^ (t << 6);
  return m;
}

// The macroblock's record for the deblocking filter. descriptor: the full
// descriptor (partition shape and direct bit); type: the kept type code.
static void RecordMacroblock(AvcSliceContext* sc, int descriptor, int type) {
  if (!sc->PictureDeblock) return;
  AvcMbInfo& info = sc->MbInfo[Avc_MbIndex(sc)];
  info.Type = static_cast<uint8_t>(type);
  info.Qp = static_cast<uint8_t>(descriptor & AVC_MB_PCM ? 0 : sc->Qp);
  info.DeblockMode = sc->DeblockMode;
  info.FilterOffsetA = static_cast<int8_t>(sc->FilterOffsetA);
  info.FilterOffsetB = static_cast<int8_t>(sc->FilterOffsetB);
  info.ChromaQpOffset[0] = static_cast<int8_t>(sc->Pps->ChromaQpOffset);
  info.ChromaQpOffset[1] = static_cast<int8_t>(sc->Pps->SecondChromaQpOffset);
  info.Slice = sc->SliceNum;
  const AvcMbCache& c = sc->Cache;
  const uint32_t nz = CodedBlockMask(&c.Nz[12]);
  info.Nz = static_cast<uint16_t>(nz);
  info.NzColumns = static_cast<uint16_t>(TransposeMask4x4(nz));
  info.InnerMotion = 0;
  info.HasList1 = 0;
  info.Uniform = 0;
  if (type & AVC_MB_INTRA) return;  // intra edges are strong whatever the motion
  const bool b = sc->SliceType == AVC_SLICE_B;
  info.HasList1 = b;
  info.Uniform = !b && (descriptor & 3) == 3 && !(descriptor & AVC_MB_DIRECT);
  for (int list = 0; list < (b ? 2 : 1); ++list)
    for (int y = 0; y < 4; ++y) std::memcpy(&info.Mv[list][4 * y], &c.Mv[list][12 + 8 * y], 4 * sizeof(uint32_t));
  // One partition (not direct) moves as a whole: no inner edge differs.
  if ((descriptor & 3) != 3 || (descriptor & AVC_MB_DIRECT)) info.InnerMotion = Avc_InnerMotionMask(c, b);
}

// End of a macroblock: reconstruction hand-over, the per-column stores, the
// deblocking record, motion data and the neighbour types.
void Avc_MbFinish(AvcSliceContext* sc, int descriptor) {
  // The type code kept per macroblock: the descriptor's low byte, except
  // that I_16x16 keeps only its intra shape (its pattern bits are no flags).
  int type = descriptor & 0xFF;
  if ((descriptor & (AVC_MB_INTRA | 3)) == (AVC_MB_INTRA | 3)) type = AVC_MB_INTRA | 3;
  AvcMbCache& c = sc->Cache;
  AvcColumnStore* cs = sc->Columns;
  const int column = (sc->MbPos & 63) + 1;
  if (!(type & AVC_MB_INTRA)) {
    if (sc->SliceType == AVC_SLICE_B)
      Avc_StoreMvB(sc);
    else
      Avc_StoreMv(sc, 0);
  }
  RecordMacroblock(sc, descriptor, type);
  // The write-back stores only part of each picture line it touches, and
  // the picture is cold: stores to lines not yet fetched fill the store
  // buffer and stall whatever runs next. Every fourth macroblock asks for
  // the lines 64 bytes ahead of each of its rows, for the write-back of
  // the macroblocks that follow.
  if ((sc->MbPos & 3) == 0) {
    const AvcWriteBack& d = sc->Recon.Dest;
    for (int row = 0; row < 16; ++row) __builtin_prefetch(d.Luma + 64 + row * d.Stride, 1);
    for (int row = 0; row < 8; ++row) {
      __builtin_prefetch(d.Cb + 64 + row * d.Stride, 1);
      __builtin_prefetch(d.Cr + 64 + row * d.Stride, 1);
    }
  }
  Avc_MbDone(sc, type);
  uint8_t* nz = c.Nz;
  uint8_t* bottom = cs->Nz[column];
  std::memcpy(bottom, &nz[36], 4);
  bottom[4] = nz[17];
  bottom[5] = nz[18];
  bottom[6] = nz[41];
  bottom[7] = nz[42];
  nz[11] = nz[15];
  nz[19] = nz[23];
  nz[27] = nz[31];
  nz[35] = nz[39];
  nz[8] = nz[10];
  nz[16] = nz[18];
  nz[32] = nz[34];
  nz[40] = nz[42];
  if (IsNxN(static_cast<uint8_t>(type))) {
    std::memcpy(cs->Modes[column], &c.Modes[36], 4);
    c.Modes[11] = c.Modes[15];
    c.Modes[19] = c.Modes[23];
    c.Modes[27] = c.Modes[31];
    c.Modes[35] = c.Modes[39];
  }
  cs->Type[column] = static_cast<uint8_t>(type);
  c.TypeD = c.TypeB;
  c.TypeB = c.TypeC;
  c.TypeA = static_cast<uint8_t>(type);
}

void Avc_RowNeighbours(AvcSliceContext* sc) {
  AvcMbCache& c = sc->Cache;
  const int pos = sc->MbPos;
  const int column = (pos & 63) + 1;
  c.TypeA = c.TypeD = AVC_MB_NONE;
  c.TypeB = pos - 64 >= sc->FirstMb ? sc->Columns->Type[column] : AVC_MB_NONE;
  c.TypeC = pos - 63 >= sc->FirstMb ? sc->Columns->Type[column + 1] : AVC_MB_NONE;
}

void Avc_LoadNzNeighbours(AvcSliceContext* sc, uint8_t missing) {
  const AvcMbCache& c = sc->Cache;
  uint8_t* nz = sc->Cache.Nz;
  if (c.TypeB == AVC_MB_NONE) {
    std::memset(&nz[4], missing, 4);
    nz[1] = nz[2] = nz[25] = nz[26] = missing;
  } else {
    const uint8_t* up = sc->Columns->Nz[(sc->MbPos & 63) + 1];
    std::memcpy(&nz[4], up, 4);
    nz[1] = up[4];
    nz[2] = up[5];
    nz[25] = up[6];
    nz[26] = up[7];
  }
  if (c.TypeA == AVC_MB_NONE) nz[11] = nz[19] = nz[27] = nz[35] = nz[8] = nz[16] = nz[32] = nz[40] = missing;
}
