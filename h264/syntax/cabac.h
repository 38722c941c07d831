// The arithmetic decoder of CABAC slices and its tables.
//
// The decoder's state lives in the first words of the slice context, the
// same words the bit reader uses, so that no other record is touched per bin:
//   Bits.Word  the bit window: the offset register (codIOffset, 9 bits) in
//              its upper part followed by Bits.Used look-ahead bits already
//              taken from the stream: Word = offset << Used | next bits
//   Bits.Used  the number of look-ahead bits below the offset ("ahead")
//   Bits.Ptr   the next byte of the slice data; Bits.End its end
//   Range      the range register (codIRange), 256..510 between decisions
// The stream position of the engine is Ptr * 8 - Used bits.
//
// A context variable is one byte: pStateIdx << 2 | valMPS << 1 | bin, where
// bin is the value decoded the last time the context was used. The 460
// bytes of the slice context are addressed by the standard's ctxIdx.
//
// The steps are small inline functions for the syntax-element readers to
// use in place. A decision consumes at most 6 look-ahead bits, a bypass or
// terminate bin at most 1, and Avc_CabacRefill leaves at least 15: a reader
// refills before each group of at most two decisions (or up to 15 bypass
// bins), so Used never drops below 0.
#pragma once

#include <array>
#include <cstdint>

#include "base/byte_order.h"
#include "h264/avc_internal.h"

inline constexpr int AVC_CABAC_CONTEXTS = 460;

// The tables of a decision, in one object so that a decoding loop needs a
// single base address for all of them.
struct CabacTableSet {
  // rangeTabLPS behind four zero bytes: the entry of a context byte s at
  // range r is RangeLps[(s & ~3) + (r >> 6)], r >> 6 being 4..7 when r is
  // normalised.
  std::array<uint8_t, 260> RangeLps;
  // New context byte after a decision, addressed from -1 (stored one
  // further): for an MPS at index s & ~1, for an LPS at (s & ~1) - 1. The
  // new byte holds the decoded bin in bit 0 (valMPS flips on an LPS at
  // pStateIdx 0).
  std::array<uint8_t, 257> Transition;
  // The LPS range of RangeLps's entries renormalised (256..511), and the
  // shift that took it there: the LPS path needs no lookup once its bin is
  // known. (The MPS range needs one shift at most.)
  std::array<uint16_t, 260> RangeLpsNorm;
  std::array<uint8_t, 260> LpsShift;
};
extern const CabacTableSet CabacTables;

// The standard's (m, n) initialisation pairs for ctxIdx 0..459: sets 0..2 by
// cabac_init_idc, set 3 for I and SI slices, which have (0, 0) where they
// have no context (ctxIdx 11..59 and the terminate bin's 276).
extern const int8_t CabacInit[4][AVC_CABAC_CONTEXTS][2];

// ctxIdxInc of significant_coeff_flag and of last_significant_coeff_flag
// in 8x8 blocks by scanning position 0..62 (frame coding).
extern const std::array<uint8_t, 63> CabacSig8x8;
extern const std::array<uint8_t, 63> CabacLast8x8;

// Context initialisation of a CABAC slice from Qp (SliceQPY) and
// CabacInitIdc; nothing for CAVLC slices (CabacInitIdc -1).
void Avc_CabacInitContexts(AvcSliceContext* sc);

// Starts the engine at the slice data: the reader moves to the next byte
// boundary (cabac_alignment_one_bits are not checked), the engine restarts
// there, and RbspEndBit moves 32 bits further. Avc_PastEnd on the engine's
// state then stays false while the engine has read no more than 20 bits
// past the stop bit (a valid slice's code ends at the stop bit at the
// latest) and turns true before it has read 70: the slice loops' end test
// for corrupt data.
void Avc_CabacStart(AvcSliceContext* sc);

// Restarts the engine at byte p (slice data start, after I_PCM samples):
// the offset is the first 9 bits, 7 more are ahead, the range is 510.
// Bytes at or past the end of the unit read as 0.
inline void Avc_CabacRestart(AvcSliceContext* sc, const uint8_t* p) {
  BitReader* r = &sc->Bits;
  const uint32_t b0 = p < r->End ? p[0] : 0u;
  const uint32_t b1 = p + 1 < r->End ? p[1] : 0u;
  r->Word = b0 << 8 | b1;
  r->Used = 7;
  r->Ptr = p + 2;
  sc->Range = 510;
}

// The first byte after the engine's stream position: where I_PCM samples
// start after the terminate bin of their mb_type.
inline const uint8_t* Avc_CabacBytePos(const AvcSliceContext* sc) { return sc->Bits.Ptr - (sc->Bits.Used >> 3); }

// Tops the look-ahead up to 15 bits or more. Like the bit reader, it never
// loads a byte at or past the end of the unit: zeros enter there, while Ptr
// keeps counting so that the end tests see the overrun.
inline void Avc_CabacRefill(AvcSliceContext* sc) {
  BitReader* r = &sc->Bits;
  while (r->Used < 15) {
    const uint32_t byte = r->Ptr < r->End ? *r->Ptr : 0u;
    r->Word = r->Word << 8 | byte;
    ++r->Ptr;
    r->Used += 8;
  }
}

// The steps on an engine state held anywhere: word, used and range as
// described above, the window 32 or 64 bits wide. The choice between the
// MPS and the LPS path is made by masks, not a branch: the decoded bins of
// a residual block are close to random, and a mispredicted branch per bin
// would cost more than the few extra operations.
//
// gate: all ones, or zero for a decision that is not in the stream but
// computed anyway so that no branch is taken on whether it is: with an
// empty LPS range it takes the MPS path without renormalising, which leaves
// word, used and range as they were, and the context byte is written back
// unchanged (the answer is then meaningless).
template <class Word>
inline int Avc_CabacDecide(Word& word, int32_t& used, uint32_t& rangeReg, uint8_t* context, uint32_t gate = ~0u) {
  const uint32_t s = *context;
  const uint32_t q = (s & ~3u) + (rangeReg >> 6);
  const uint32_t lps = CabacTables.RangeLps[q] & gate;
  // The MPS range is 128 or more (rangeTabLPS stays below half the range
  // of its column), so one shift at most renormalises it; the LPS range
  // and its shift come renormalised from the tables. Nothing after the
  // comparison waits for a lookup.
  const uint32_t mps = rangeReg - lps;
  const uint32_t mpsShift = mps < 256 ? 1u : 0u;
  const uint32_t mpsRange = mps + (mps & (0u - mpsShift));
  const uint32_t lpsRange = CabacTables.RangeLpsNorm[q];
  const uint32_t lpsShift = CabacTables.LpsShift[q];
  const Word split = static_cast<Word>(mps) << used;
  // All ones on the MPS path: a compare and a subtract with borrow, and
  // each select an and and an xor with values prepared before it.
  const Word mpsMask = Word{0} - static_cast<Word>(word < split);
  const uint32_t mask = static_cast<uint32_t>(mpsMask);
  word = word - split + (split & mpsMask);
  rangeReg = lpsRange ^ ((lpsRange ^ mpsRange) & mask);
  used -= static_cast<int32_t>(lpsShift ^ ((lpsShift ^ mpsShift) & mask));
  const uint32_t isLps = mask + 1;
  // The MPS entry is s & ~1, the LPS entry the one before it.
  *context = static_cast<uint8_t>(s ^ ((s ^ CabacTables.Transition[(s & ~1u) - isLps + 1]) & gate));
  return static_cast<int>((s >> 1 & 1) ^ isLps);
}

template <class Word>
inline int Avc_CabacBypassBin(Word& word, int32_t& used, uint32_t range) {
  used -= 1;
  const Word split = static_cast<Word>(range) << used;
  const Word bin = static_cast<Word>(word >= split);
  word -= split & (Word{0} - bin);
  return static_cast<int>(bin);
}

// One bin with the context byte at *context; the byte is updated.
inline int Avc_CabacDecision(AvcSliceContext* sc, uint8_t* context) {
  return Avc_CabacDecide(sc->Bits.Word, sc->Bits.Used, sc->Range, context);
}

// One equiprobable bin.
inline int Avc_CabacBypass(AvcSliceContext* sc) { return Avc_CabacBypassBin(sc->Bits.Word, sc->Bits.Used, sc->Range); }

// The engine copied into locals for the length of a block, so that the
// stores of context bytes (which may alias anything) do not force its state
// back to memory after every bin; Store writes it back once. Its window is
// 64 bits wide: a refill takes 5 bytes with one unaligned load wherever 8
// bytes of the unit are left (a byte at a time, zeros past the end, only
// near the end), which leaves 40 or more look-ahead bits.
struct AvcCabacLocal {
  uint64_t Word;
  int32_t Used;
  uint32_t Range;
  const uint8_t* Ptr;
  const uint8_t* End;

  explicit AvcCabacLocal(const AvcSliceContext* sc)
      : Word(sc->Bits.Word), Used(sc->Bits.Used), Range(sc->Range), Ptr(sc->Bits.Ptr), End(sc->Bits.End) {}

  // Back into the slice context's 32-bit window: look-ahead bytes beyond
  // the 22 bits it holds are given back to the stream.
  // The count of bytes is worked out rather than looped for: it varies
  // from block to block, and a loop's exit would be mispredicted.
  void Store(AvcSliceContext* sc) {
    const int32_t excess = Used > 22 ? (Used - 15) >> 3 : 0;
    sc->Bits.Word = static_cast<uint32_t>(Word >> (8 * excess));
    sc->Bits.Used = Used - 8 * excess;
    sc->Bits.Ptr = Ptr - excess;
    sc->Range = Range;
  }

  void Refill() {
    if (Used >= 15) return;
    if (End - Ptr >= 8) {
      Word = Word << 40 | Be64(Ptr) >> 24;
      Ptr += 5;
      Used += 40;
      return;
    }
    do {
      const uint64_t byte = Ptr < End ? *Ptr : 0u;
      Word = Word << 8 | byte;
      ++Ptr;
      Used += 8;
    } while (Used < 15);
  }

  // Tops the look-ahead up to 48..55 bits (whole bytes; the offset's 9
  // bits stay in the window) without a test of it: Refill's test turns
  // true once in many calls at no predictable one, and the loops over
  // coefficients would pay a mispredicted branch for it. Near the end of
  // the unit it is Refill.
  void RefillFull() {
    if (End - Ptr < 8) [[unlikely]] {
      Refill();
      return;
    }
    const uint64_t bytes = Be64(Ptr);
    const int32_t n = (55 - Used) >> 3;  // 0..6 bytes
    Word = (Word << (8 * n)) | (bytes >> 1 >> (63 - 8 * n));  // two shifts: none by 64
    Ptr += n;
    Used += 8 * n;
  }

  int Decision(uint8_t* context, uint32_t gate = ~0u) { return Avc_CabacDecide(Word, Used, Range, context, gate); }
  int Bypass() { return Avc_CabacBypassBin(Word, Used, Range); }
};

// end_of_slice_flag and the I_PCM bin of mb_type. After a 1 the engine is
// finished: the slice ends, or I_PCM samples follow at Avc_CabacBytePos.
inline int Avc_CabacTerminate(AvcSliceContext* sc) {
  sc->Range -= 2;
  if (sc->Bits.Word < sc->Range << sc->Bits.Used) {
    if (sc->Range < 256) {
      sc->Range <<= 1;
      sc->Bits.Used -= 1;
    }
    return 0;
  }
  return 1;
}
