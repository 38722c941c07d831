// CABAC residual decoding and the completion of every CABAC macroblock:
// mb_qp_delta, coded_block_flag, the significance map and the levels of
// each block, dequantised as they are read, I_PCM samples, and the stores
// later macroblocks read (coded-block words, chroma modes, differences).
// Which blocks exist and how they are added is the residual walk shared
// with CAVLC (mb_residual.h).
#include <cstring>

#include "framework/device/cpu.h"
#include "h264/syntax/cabac.h"
#include "h264/recon/mb_residual.h"
#include "h264/syntax/mb_syntax.h"

namespace {

// Context indices of a block category (ctxBlockCat): coded_block_flag,
// significant_coeff_flag, last_significant_coeff_flag (frame coding) and
// coeff_abs_level_minus1.
struct CabacCategory {
  uint16_t Coded, Sig, Last, Level;
};
constexpr CabacCategory kLumaDc{85, 105, 166, 227};
constexpr CabacCategory kLumaAc{89, 120, 181, 237};
constexpr CabacCategory kLuma4x4{93, 134, 195, 247};
constexpr CabacCategory kChromaDc{97, 149, 210, 257};
constexpr CabacCategory kChromaAc{101, 152, 213, 266};
constexpr CabacCategory kLuma8x8{0, 402, 417, 426};  // no coded_block_flag

// The dequantisation row of lossless blocks: (level x 64 + 32) >> 6 is the
// level itself.
constexpr struct IdentityRow {
  int32_t Values[64];
  constexpr IdentityRow() : Values() {
    for (int32_t& v : Values) v = 64;
  }
} kIdentityRow;

enum CoefficientKind { kBlock4x4, kChromaDcBlock, kBlock8x8 };

// The contexts of coeff_abs_level_minus1 follow the levels decoded so far
// in the block, which one node 0..7 sums up: 0..3 no level above 1 and
// that many equal to 1 (3: three or more), 4..7 one to four or more above
// 1. By node: the increment of the first bin, of the others (the chroma DC
// row stops at 3 levels above 1), and the next node after a level of 1 or
// above.
constexpr uint8_t kLevelFirstInc[8] = {1, 2, 3, 4, 0, 0, 0, 0};
constexpr uint8_t kLevelRestInc[2][8] = {{5, 5, 5, 5, 6, 7, 8, 9}, {5, 5, 5, 5, 6, 7, 8, 8}};
constexpr uint8_t kLevelNextNode[2][8] = {{1, 2, 3, 3, 4, 5, 6, 7}, {4, 4, 4, 4, 5, 6, 7, 7}};

// In 4x4 and chroma DC blocks the last flag's context is the significance
// flag's one this far on.
constexpr int kLastFromSig = 61;
static_assert(166 - 105 == kLastFromSig && 181 - 120 == kLastFromSig && 195 - 134 == kLastFromSig &&
              210 - 149 == kLastFromSig && 213 - 152 == kLastFromSig);

// The significance map and levels of a coded block of `count`
// coefficients (list indices 0..count-1). The levels are handed to
// put(index, level), last coefficient first; answers the index of the last
// coefficient. The engine is the caller's local one, copied again here so
// that nothing reached through a pointer holds it.
template <CoefficientKind Kind, class Put>
int ReadCoefficients(AvcSliceContext* sc, AvcCabacLocal& engine, const CabacCategory& cat, int count, Put put) {
  AvcCabacLocal e = engine;
  uint8_t* sig = sc->CabacContexts + cat.Sig;
  uint8_t index[64];
  uint8_t* top = index;
  const int end = count - 1;
  int i = 0;
  if constexpr (Kind == kBlock8x8) {
    for (; i < end; ++i) {
      e.RefillFull();
      if (!e.Decision(sig + CabacSig8x8[i])) continue;
      *top++ = static_cast<uint8_t>(i);
      if (e.Decision(sc->CabacContexts + cat.Last + CabacLast8x8[i])) break;
    }
  } else {
    // The flags of the short blocks come out close to random and a branch
    // on each would often be mispredicted: the last flag is decoded after
    // every significance flag, gated by it (after a zero the decision
    // changes nothing). (The longer 8x8 maps, mostly zeros, are faster
    // with branches.)
    for (; i < end; ++i) {
      e.RefillFull();
      uint8_t* context = sig + (Kind == kChromaDcBlock ? (i < 2 ? i : 2) : i);
      const uint32_t significant = static_cast<uint32_t>(e.Decision(context));
      const uint32_t last = static_cast<uint32_t>(e.Decision(context + kLastFromSig, 0u - significant));
      *top = static_cast<uint8_t>(i);
      top += significant;
      if (significant & last) break;
    }
  }
  // A map that reaches the last index without a last flag: it is
  // significant.
  if (i == end) *top++ = static_cast<uint8_t>(i);

  uint8_t* levels = sc->CabacContexts + cat.Level;
  const uint8_t* restInc = kLevelRestInc[Kind == kChromaDcBlock];
  unsigned node = 0;
  do {
    const int k = *--top;
    e.RefillFull();
    int level = 1;
    if (e.Decision(levels + kLevelFirstInc[node])) {
      // The context byte of the remaining unary bins stays in a register
      // through them.
      uint8_t* context = levels + restInc[node];
      uint8_t state = *context;
      level = 2;
      for (;;) {
        e.Refill();
        if (!e.Decision(&state)) break;
        if (++level == 15) {
          // Exp-Golomb suffix (k = 0) in bypass bins; its unary part is
          // bounded far above any valid level.
          int bits = 0;
          e.Refill();
          while (e.Bypass() && bits < 16) {
            ++bits;
            e.Refill();
          }
          int suffix = (1 << bits) - 1;
          while (bits--) {
            e.Refill();
            suffix += e.Bypass() << bits;
          }
          level += suffix;
          break;
        }
      }
      *context = state;
      node = kLevelNextNode[1][node];
      e.Refill();
    } else {
      // One decision since the refill: the sign's bit is there.
      node = kLevelNextNode[0][node];
    }
    const int negative = -e.Bypass();  // the sign: 0 or all ones
    put(k, (level ^ negative) - negative);
  } while (top != index);
  engine = e;
  return i;
}

inline int16_t Dequantise(int level, int32_t scale) { return static_cast<int16_t>((int64_t{level} * scale + 32) >> 6); }

inline int CodedFlag(AvcSliceContext* sc, int context) {
  Avc_CabacRefill(sc);
  return Avc_CabacDecision(sc, &sc->CabacContexts[context]);
}

inline int CodedFlag(AvcSliceContext* sc, AvcCabacLocal& e, int context) {
  e.Refill();
  return e.Decision(&sc->CabacContexts[context]);
}

// ---------------------------------------------------------------------------
// Blocks. Internal, so that the BMI2 walk takes them in whole (the build is
// position-independent: an exported function could be interposed, and
// stays a call).
// ---------------------------------------------------------------------------

// A 4x4 block of category 1, 2 or 4 (first index 1 for AC blocks) at
// non-zero cache index: its flag is set in the cache; the coefficients go
// dequantised into sc->Coeffs through scan, sc->LastPos gets the scan
// position of the last one. NULL when the block is not coded.
int16_t* Avc_CabacBlock(AvcSliceContext* sc, int cacheIndex, const int32_t* row, const uint8_t* scan, int first,
                        const CabacCategory& cat) {
  uint8_t* nz = sc->Cache.Nz;
  AvcCabacLocal e(sc);
  if (!CodedFlag(sc, e, cat.Coded + (nz[cacheIndex - 1] != 0) + 2 * (nz[cacheIndex - 8] != 0))) {
    e.Store(sc);
    nz[cacheIndex] = 0;
    return nullptr;
  }
  int16_t* out = sc->Coeffs;
  const int last = ReadCoefficients<kBlock4x4>(sc, e, cat, 16 - first, [&](int i, int level) {
    const int pos = first + i;
    out[scan[pos]] = Dequantise(level, row[kAvcZigzag4x4[pos]]);
  });
  e.Store(sc);
  nz[cacheIndex] = 1;
  sc->LastPos = first + last;
  return out;
}

// The luma DC (16 levels, into raster order) or a chroma DC block (4
// levels); inc: the coded_block_flag context increment. False when the
// block is not coded (levels untouched).
bool Avc_CabacDcBlock(AvcSliceContext* sc, bool chroma, int inc, int16_t* levels) {
  const CabacCategory& cat = chroma ? kChromaDc : kLumaDc;
  AvcCabacLocal e(sc);
  const bool coded = CodedFlag(sc, e, cat.Coded + inc);
  if (coded && chroma)
    ReadCoefficients<kChromaDcBlock>(sc, e, cat, 4, [&](int i, int level) { levels[i] = static_cast<int16_t>(level); });
  else if (coded)
    ReadCoefficients<kBlock4x4>(sc, e, cat, 16,
                                [&](int i, int level) { levels[kAvcZigzag4x4[i]] = static_cast<int16_t>(level); });
  e.Store(sc);
  return coded;
}

// An 8x8 block (coded: its pattern bit is set) into the second part of
// sc->Coeffs, row-major; answers the scan index of its last coefficient.
int Avc_CabacBlock8x8(AvcSliceContext* sc, const int32_t* row) {
  int16_t* block = sc->Coeffs + 16;
  std::memset(block, 0, 64 * sizeof(int16_t));
  AvcCabacLocal e(sc);
  const int last = ReadCoefficients<kBlock8x8>(sc, e, kLuma8x8, 64, [&](int i, int level) {
    const int p = kAvcZigzag8x8[i];
    block[p] = Dequantise(level, row[p]);
  });
  e.Store(sc);
  return last;
}

// The I_16x16 luma DC: levels, inverse transform and scaling (factor: the
// first entry of the dequantisation row), DC of each block in decoding
// order; lossless DC values go to their blocks unchanged.
void Avc_CabacLumaDc(AvcSliceContext* sc, int16_t* out, int factor, bool lossless) {
  int16_t levels[16] = {};
  const uint32_t w = sc->CbpWord;
  if (!Avc_CabacDcBlock(sc, false, static_cast<int>((w >> 16 & 1) + 2 * (w >> 26 & 1)), levels)) {
    std::memset(out, 0, 16 * sizeof(int16_t));
    return;
  }
  sc->CbpWord |= 1u << 6;
  if (lossless) {
    for (int b = 0; b < 16; ++b) out[b] = levels[kAvcBlockRaster[b]];
    return;
  }
  Avc_LumaDcTransform(levels, out, factor);
}

// The DC of one chroma plane (bit 0 Cb, 1 Cr).
void Avc_CabacChromaDc(AvcSliceContext* sc, int16_t* out, int factor, int plane, bool lossless) {
  int16_t levels[4] = {};
  const uint32_t w = sc->CbpWord;
  if (Avc_CabacDcBlock(sc, true, static_cast<int>((w >> (17 + plane) & 1) + 2 * (w >> (27 + plane) & 1)), levels))
    sc->CbpWord |= 1u << (7 + plane);
  if (lossless)
    std::memcpy(out, levels, sizeof levels);
  else
    Avc_ChromaDcTransform(levels, out, factor);
}

// An 8x8 luma quarter: block, cache marks, added to the prediction.
void Avc_CabacLuma8x8(AvcSliceContext* sc, int quarter, const int32_t* row, bool lossless) {
  const int last = Avc_CabacBlock8x8(sc, lossless ? kIdentityRow.Values : row);
  uint8_t* nz = sc->Cache.Nz;
  const int i = kAvcCacheIndex[4 * quarter];
  nz[i] = nz[i + 1] = nz[i + 8] = nz[i + 9] = 1;
  AvcRecon& rc = sc->Recon;
  uint8_t* dst = Avc_LumaBlockPtr(sc, 4 * quarter);
  if (lossless)
    rc.Kernels.AddResidual8x8(dst, sc->Coeffs + 16);
  else
    rc.Kernels.AddIdct8x8(dst, sc->Coeffs + 16, last);
}

}  // namespace

// Neighbour entries of the non-zero flag cache outside the slice or
// picture count as coded for intra macroblocks only.
void Avc_CabacPresetNeighbourFlags(AvcSliceContext* sc, int descriptor) {
  Avc_LoadNzNeighbours(sc, (descriptor & AVC_MB_INTRA) ? 0x80 : 0);
}

namespace {

// The block readers of the residual walk.
struct CabacResidual {
  static bool LumaDc(AvcSliceContext* sc, int16_t* dc, const int32_t* scale, bool lossless) {
    Avc_CabacLumaDc(sc, dc, scale[0], lossless);
    return true;
  }
  static bool Block(AvcSliceContext* sc, int block, const int32_t* scale, int maxCoeff, bool lossless, int* last) {
    const uint8_t* scan = sc->Recon.CoeffLayout ? kAvcZigzag4x4Transposed : kAvcZigzag4x4;
    const bool chroma = block >= 16;
    const int cacheIndex = chroma ? kAvcChromaCacheIndex[block - 16] : kAvcCacheIndex[block];
    const CabacCategory& cat = chroma ? kChromaAc : maxCoeff == 15 ? kLumaAc : kLuma4x4;
    if (Avc_CabacBlock(sc, cacheIndex, lossless ? kIdentityRow.Values : scale, scan, 16 - maxCoeff, cat))
      *last = sc->LastPos;
    return true;
  }
  static bool Block8x8(AvcSliceContext* sc, int quarter, const int32_t* scale, bool lossless) {
    Avc_CabacLuma8x8(sc, quarter, scale, lossless);
    return true;
  }
  static bool ChromaDc(AvcSliceContext* sc, int plane, int16_t* dc, const int32_t* scale, bool lossless) {
    Avc_CabacChromaDc(sc, dc, scale[0], plane, lossless);
    return true;
  }
};

// mb_qp_delta: unary bins (contexts 60 + PrevQpDeltaNonZero, 62, then 63),
// k ones meaning (k + 1) / 2 for odd k and -k / 2 for even k. More than the
// 52 ones of the smallest delta is damage: false.
bool QpDelta(AvcSliceContext* sc) {
  if (!CodedFlag(sc, 60 + sc->PrevQpDeltaNonZero)) {
    sc->PrevQpDeltaNonZero = 0;
    return true;
  }
  int k = 1;
  if (CodedFlag(sc, 62)) {
    k = 2;
    while (CodedFlag(sc, 63))
      if (++k > 52) return false;
  }
  const int delta = (k & 1) ? (k + 1) / 2 : -(k / 2);
  sc->Qp = (sc->Qp + delta + 52) % 52;
  sc->PrevQpDeltaNonZero = 1;
  return true;
}

// I_PCM: 384 samples from the byte at the engine's position, then the
// engine restarts after them. False when the unit ends first.
bool PcmSamples(AvcSliceContext* sc) {
  const uint8_t* pcm = Avc_CabacBytePos(sc);
  if (pcm > sc->Bits.End || sc->Bits.End - pcm < 384) return false;
  Avc_PcmSamples(sc, pcm);
  Avc_CabacRestart(sc, pcm + 384);
  sc->PrevQpDeltaNonZero = 0;
  return true;
}

// The stores later macroblocks of the slice read, then the completion
// shared with CAVLC. stored: the coded-block word kept for the neighbours.
void Complete(AvcSliceContext* sc, int descriptor, uint8_t stored) {
  AvcColumnStore* cs = sc->Columns;
  const int column = (sc->MbPos & 63) + 1;
  const bool intra = descriptor & AVC_MB_INTRA;
  cs->Cbp[column] = stored;
  cs->ChromaMode[column] = intra && !(descriptor & AVC_MB_PCM) ? sc->ChromaPredMode : 0;
  const int lists = sc->SliceType == AVC_SLICE_B ? 2 : sc->SliceType == AVC_SLICE_P ? 1 : 0;
  for (int list = 0; list < lists; ++list) {
    uint32_t* d = sc->Cache.Mvd[list];
    if (intra) Avc_FillCache(d, 12, 4, 4, 0);
    std::memcpy(cs->Mvd[list][column], &d[36], 4 * sizeof(uint32_t));
    d[11] = d[15];
    d[19] = d[23];
    d[27] = d[31];
    d[35] = d[39];
  }
  Avc_MbFinish(sc, descriptor);
}

using Walk = AvcResidualWalk<CabacResidual>;

#if defined(__x86_64__)
// The walk again with BMI2's shifts by any register (shlx, shrx): the
// generic x86-64 code shifts by cl only, which ties up rcx in every bin and
// spills the map loops' counters. Everything the walk calls is inlined into
// this one function, so no code compiled for BMI2 is shared with the
// portable walk or reachable on a processor without it; only the kernels
// called through the function table stay calls.
[[gnu::target("bmi2,lzcnt"), gnu::flatten]] bool RunBmi2(AvcSliceContext* sc, int descriptor, int cbp) {
  return Walk::Run(sc, descriptor, cbp);
}
#endif

}  // namespace

// The residual stage of a CABAC macroblock: word holds the pattern and the
// neighbours' coded-block words (NeighbourWord in cabac_mb.cpp).
bool Avc_CabacResidual(AvcSliceContext* sc, int descriptor, uint32_t word) {
  Avc_CabacPresetNeighbourFlags(sc, descriptor);
  if (descriptor & AVC_MB_PCM) {
    if (!PcmSamples(sc)) return false;
    Complete(sc, descriptor, 0xFF);  // every block counts as coded
    return true;
  }
  const int cbp = static_cast<int>(word & 0x3FF);
  if (!cbp) {
    sc->PrevQpDeltaNonZero = 0;
    if (!(descriptor & AVC_MB_INTRA)) {
      std::memset(sc->Cache.Nz, 0, sizeof sc->Cache.Nz);
      Complete(sc, descriptor, 0);
      return true;
    }
  } else if (!QpDelta(sc)) {
    return false;
  }
  sc->CbpWord = word;
#if defined(__x86_64__)
  const bool walked = sc->Instance->CpuCaps & CPU_BMI2 ? RunBmi2(sc, descriptor, cbp) : Walk::Run(sc, descriptor, cbp);
#else
  const bool walked = Walk::Run(sc, descriptor, cbp);
#endif
  if (!walked) return false;
  Complete(sc, descriptor, static_cast<uint8_t>(sc->CbpWord >> 1));
  return true;
}
