// Block reconstruction of the software IDCT engine: macroblock starts,
// skipped-macroblock copies, vector recorders, intra and inter blocks in
// four families (full size, full size on transposed buffers, half size,
// quarter size).
//
// Every routine works on the engine's block cursor: MbStart places it on
// the first block of a macroblock (or, for a macroblock outside the
// buffers, marks it as one to skip), and every block routine steps it to the
// next block by the next BlockIncrementList entry (step << 1, | 1 when the
// stride becomes the chroma stride; 0 ends the list). Vectors are PackedMv
// in half samples of the full-size plane; a source block that does not start
// inside its reference's bounds is not predicted.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "video/idct/residual.h"
#include "video/idct/soft_idct.h"

namespace {

SoftIdct* AsEngine(Idct* idct) { return reinterpret_cast<SoftIdct*>(idct); }

int MvX(PackedMv v) { return static_cast<int16_t>(static_cast<uint32_t>(v) & 0xffff); }
int MvY(PackedMv v) { return static_cast<int16_t>(static_cast<uint32_t>(v) >> 16); }

enum class Family { Full, Swap, Half, Quarter };

// Chroma class of the buffers.
enum class Chroma { C420, C422, C444 };

Chroma ChromaOf(const SoftIdct* e) {
  if (e->Xs == 1 && e->Ys == 1) return Chroma::C420;
  return e->Xs == 1 ? Chroma::C422 : Chroma::C444;
}

bool Transposed(const SoftIdct* e) { return (e->Out.Video.Direction & DIR_SWAPXY) != 0; }

uint8_t* At(uint8_t* base, int64_t offset) { return base ? base + offset : nullptr; }

// --- macroblock starts ------------------------------------------------------------------------------

// Whether the macroblock (MCU) x, y lies inside the coded area the buffers
// were made for: a codec's position is never trusted.
bool InsideBuffers(const SoftIdct* e, int x, int y) { return x >= 0 && y >= 0 && x < e->MbCols && y < e->MbRows; }

// Places every position at its plane base + offset, the cursor on the
// first block. False (and the macroblock skipped) when the macroblock is
// outside the buffers or there is no destination.
bool Place(SoftIdct* e, int x, int y, int64_t lumaOffset, bool setCurrent) {
  e->FwdList = e->BwdList = nullptr;
  uint8_t* dst = e->DstBase;
  if (!dst || !InsideBuffers(e, x, y)) {
    e->Skip = 1;
    return false;
  }
  e->Skip = 0;
  e->IncIndex = 0;
  e->Stride = e->FieldStride;
  e->Dst = dst + lumaOffset;
  e->Fwd.Pos = At(e->Fwd.Base, lumaOffset);
  e->Bwd.Pos = At(e->Bwd.Base, lumaOffset);
  e->Cur.Pos = setCurrent ? At(e->Cur.Base, lumaOffset) : nullptr;
  return true;
}

void SetStep(SoftIdct* e, int index, int64_t step, bool chroma) {
  e->Inc[index] = static_cast<int32_t>(step * 2 + (chroma ? 1 : 0));
}

template <Family F>
void MbStart420(Idct* idct, int x, int y) {
  SoftIdct* e = AsEngine(idct);
  const int64_t b = 8 >> e->Shift, fs = e->FieldStride, r = e->BorderRows;
  int64_t column, rowOffset;
  if constexpr (F == Family::Swap) {
    column = 16 * int64_t{y} + 32;
    rowOffset = (r + 16 * int64_t{x}) * fs;
  } else {
    column = 2 * b * x + 32;
    rowOffset = (r + 2 * b * y) * fs;
  }
  const int64_t luma = rowOffset + column;
  const int64_t u = e->LumaBytes + rowOffset / 4 + column / 2;
  if (!Place(e, x, y, luma, true)) return;
  if constexpr (F == Family::Swap)
    SetStep(e, 1, 8 - 8 * fs, false);
  else
    SetStep(e, 1, b * fs - b, false);
  SetStep(e, 3, u - (luma + b * fs + b), true);
}

template <Family F>
void MbStart422(Idct* idct, int x, int y) {
  SoftIdct* e = AsEngine(idct);
  const int64_t b = 8 >> e->Shift, s = e->S;
  if constexpr (F == Family::Swap) std::swap(x, y);
  const int64_t column = 2 * b * x + 32, rowOffset = (b * y + 32) * s;
  const int64_t luma = rowOffset + column, u = e->LumaBytes + rowOffset / 2 + column / 2;
  if constexpr (F == Family::Swap) std::swap(x, y);
  if (!Place(e, x, y, luma, false)) return;
  e->Stride = e->S;
  SetStep(e, 1, u - (luma + b), true);
}

template <Family F>
void MbStart444(Idct* idct, int x, int y) {
  SoftIdct* e = AsEngine(idct);
  const int64_t b = 8 >> e->Shift, s = e->S;
  const int64_t cx = F == Family::Swap ? y : x, cy = F == Family::Swap ? x : y;
  const int64_t luma = (b * cy + 32) * s + b * cx + 32;
  if (!Place(e, x, y, luma, false)) return;
  e->Stride = e->S;
}

// --- block cursor ------------------------------------------------------------------------------------

void MoveRef(SoftIdctRef& ref, int64_t d) {
  if (ref.Pos) ref.Pos += d;
}

// SoftIdct_Advance and SoftIdct_Source, which the block routines here take
// inline: they run for every block.
inline bool Advance(SoftIdct* e, bool fwd, bool bwd) {
  const int32_t step = e->IncIndex < 6 ? e->Inc[e->IncIndex] : 0;
  if (step == 0) {
    e->Skip = 1;  // the macroblock is complete: further blocks write nothing
    return false;
  }
  ++e->IncIndex;
  const int64_t d = step >> 1;
  e->Dst += d;
  if (fwd) MoveRef(e->Fwd, d);
  if (bwd) MoveRef(e->Bwd, d);
  if (step & 1) e->Stride = e->FieldStride >> 1;
  return true;
}

inline const uint8_t* Source(const SoftIdctRef& ref, const uint8_t* pos, int64_t offset, uintptr_t extra) {
  if (!pos || ref.High < ref.Low + extra) return nullptr;
  // Unsigned address arithmetic: a hostile vector may point anywhere.
  const uintptr_t src = reinterpret_cast<uintptr_t>(pos) + static_cast<uintptr_t>(offset);
  if (src < ref.Low || src >= ref.High - extra) return nullptr;
  return reinterpret_cast<const uint8_t*>(src);
}

}  // namespace

bool SoftIdct_Advance(SoftIdct* e, bool fwd, bool bwd) { return Advance(e, fwd, bwd); }

const uint8_t* SoftIdct_Source(const SoftIdctRef& ref, const uint8_t* pos, int64_t offset, uintptr_t extra) {
  return Source(ref, pos, offset, extra);
}

namespace {

// --- skipped macroblocks ------------------------------------------------------------------------------

template <Family F>
void MbCopy(Idct* idct, int x, int y, int reference) {
  SoftIdct* e = AsEngine(idct);
  MbStart420<F>(idct, x, y);
  const SoftIdctRef& ref = reference ? e->Bwd : e->Fwd;
  if (e->Skip || !ref.Pos) {
    e->Skip = 1;
    return;
  }
  const uint8_t* src = ref.Pos;
  const McKernel luma = F == Family::Half ? e->K.CopyAligned8x8 : e->K.CopyAligned16x16;
  const McKernel chroma = F == Family::Half ? e->K.CopyAligned4x4 : e->K.CopyAligned8x8;
  luma(src, e->Dst, e->Stride, e->Stride);
  int64_t toU = 0;
  for (int i = 0; i < 4; ++i) toU += e->Inc[i] >> 1;
  const int64_t toV = e->Inc[4] >> 1;
  const int chromaStride = e->Stride >> 1;
  chroma(src + toU, e->Dst + toU, chromaStride, chromaStride);
  chroma(src + toU + toV, e->Dst + toU + toV, chromaStride, chromaStride);
  e->Skip = 1;
}

void NoCopy(Idct* idct, int, int, int) { AsEngine(idct)->Skip = 1; }

// --- vector recorders -----------------------------------------------------------------------------------

void MbMotionSwap(Idct* idct, const PackedMv* forward, const PackedMv* backward) {
  SoftIdct* e = AsEngine(idct);
  e->FwdList = forward;
  e->BwdList = backward;
}

// --- intra blocks -----------------------------------------------------------------------------------------

// Only coefficient 0 of the block is set (length alone does not say so: a
// codec may pass a length of 1 and predicted coefficients).
bool DcOnly(const int16_t* coeffs) {
  uint64_t rest = static_cast<uint16_t>(coeffs[1] | coeffs[2] | coeffs[3]);
  for (int i = 4; i < 64; i += 4) {
    uint64_t v;
    std::memcpy(&v, coeffs + i, 8);
    rest |= v;
  }
  return rest == 0;
}

// A DC-only intra block is flat: every 8x8 transform of the engine's sets
// gives each sample clamp((c0 x 8, wrapped to 16 bits, + 32) >> 6) (the
// first pass keeps the term x 8 in int16), so it is filled without one
// (most blocks of flat pictures, motion JPEG above all).
void FillDcOnly(int c0, uint8_t* dst, int stride) {
  const int v = (static_cast<int16_t>(static_cast<uint16_t>(c0 * 8)) + 32) >> 6;
  const uint64_t row = 0x0101010101010101u * static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  for (int y = 0; y < 8; ++y) std::memcpy(dst + static_cast<ptrdiff_t>(y) * stride, &row, 8);
}

template <Family F>
void IntraBlock(Idct* idct, int16_t* coeffs, int length, int scan) {
  SoftIdct* e = AsEngine(idct);
  if (e->Skip) return;
  if ((F == Family::Full || F == Family::Swap) && length == 1 && !e->K.DcThroughTransform && DcOnly(coeffs))
    FillDcOnly(coeffs[0], e->Dst, e->Stride);
  else if constexpr (F == Family::Half)
    e->K.Full4(coeffs, e->Dst, e->Stride, nullptr);
  else if constexpr (F == Family::Quarter)
    e->K.Full2(coeffs, e->Dst, e->Stride, nullptr);
  else
    SoftIdct_IntraTransform(&e->K, F == Family::Swap, coeffs, length, scan)(coeffs, e->Dst, e->Stride, nullptr);
  Advance(e, false, false);
}

// --- inter blocks -----------------------------------------------------------------------------------------

struct Decoded {
  int64_t Offset;
  int Index;
};

template <Family F>
Decoded Decode(PackedMv v, int stride) {
  const int x = MvX(v), y = MvY(v);
  if constexpr (F == Family::Swap) return {int64_t{x >> 1} * stride + (y >> 1), (y & 1) + 2 * (x & 1)};
  if constexpr (F == Family::Half) return {int64_t{y >> 2} * stride + (x >> 2), (x & 3) + 4 * (y & 3)};
  return {int64_t{y >> 1} * stride + (x >> 1), (x & 1) + 2 * (y & 1)};
}

template <Family F>
McKernel PutKernel(const SoftIdct* e, int index) {
  if constexpr (F == Family::Half) return e->ScaledKernels[index];
  return e->ActiveKernels[index];
}

template <Family F>
void Average(const SoftIdct* e, int index, const uint8_t* src, uint8_t* work, int stride) {
  if constexpr (F == Family::Half)
    e->K.ScaledAvg[index](src, work, stride);
  else
    e->K.Avg[index](src, work, stride);
}

// The prediction source of one direction's next vector (the list then
// moves on), or NULL when the direction is not given or out of bounds.
template <Family F>
const uint8_t* NextSource(const SoftIdct* e, const PackedMv*& list, const SoftIdctRef& ref, int* index) {
  if (!list) return nullptr;
  const Decoded d = Decode<F>(*list++, e->Stride);
  *index = d.Index;
  return Source(ref, ref.Pos, d.Offset, 0);
}

template <Family F>
constexpr IdctResidualRule Rule(bool bidirectional) {
  if constexpr (F == Family::Swap) return IdctResidualRule::Transposed;
  if constexpr (F == Family::Half) return IdctResidualRule::Half;
  return bidirectional ? IdctResidualRule::Bidirectional : IdctResidualRule::Forward;
}

template <Family F>
void InterFwd(Idct* idct, int16_t* coeffs, int length) {
  SoftIdct* e = AsEngine(idct);
  if (e->Skip) return;
  int index = 0;
  const uint8_t* src = NextSource<F>(e, e->FwdList, e->Fwd, &index);
  if (length <= 0) {
    if (src) PutKernel<F>(e, index)(src, e->Dst, e->Stride, e->Stride);
  } else {
    if (src) PutKernel<F>(e, index)(src, e->Work, e->Stride, 8);
    SoftIdct_AddResidual(&e->K, Rule<F>(false), coeffs, length, e->Dst, e->Stride, e->Work);
  }
  Advance(e, true, false);
}

template <Family F>
void InterBidir(Idct* idct, int16_t* coeffs, int length) {
  SoftIdct* e = AsEngine(idct);
  if (e->Skip) return;
  const bool haveFwd = e->FwdList != nullptr, haveBwd = e->BwdList != nullptr;
  int fi = 0, bi = 0;
  const uint8_t* fsrc = NextSource<F>(e, e->FwdList, e->Fwd, &fi);
  const uint8_t* bsrc = NextSource<F>(e, e->BwdList, e->Bwd, &bi);
  const McKernel copyWork = F == Family::Half ? e->K.CopyAligned4x4 : e->K.CopyAligned8x8;
  if (length > 0) {
    if (fsrc) PutKernel<F>(e, fi)(fsrc, e->Work, e->Stride, 8);
    if (bsrc) {
      if (haveFwd)
        Average<F>(e, bi, bsrc, e->Work, e->Stride);
      else
        PutKernel<F>(e, bi)(bsrc, e->Work, e->Stride, 8);
    }
    SoftIdct_AddResidual(&e->K, Rule<F>(true), coeffs, length, e->Dst, e->Stride, e->Work);
  } else if (haveFwd && haveBwd) {
    if (fsrc) PutKernel<F>(e, fi)(fsrc, e->Work, e->Stride, 8);
    if (bsrc) {
      Average<F>(e, bi, bsrc, e->Work, e->Stride);
      copyWork(e->Work, e->Dst, 8, e->Stride);
    }
  } else if (fsrc) {
    PutKernel<F>(e, fi)(fsrc, e->Dst, e->Stride, e->Stride);
  } else if (bsrc) {
    PutKernel<F>(e, bi)(bsrc, e->Dst, e->Stride, e->Stride);
  }
  Advance(e, true, true);
}

// --- overlapped block motion compensation ---------------------------------------------------------------

// The weights of the three predictions of a luma pixel (H.263 Annex F):
// from the block's own vector, from the vector of the block above (upper
// half) or below (lower half), and of the block left (left half) or right
// (right half); each pixel's weights add up to 8.
constexpr uint8_t kObmcOwn[64] = {
    4, 5, 5, 5, 5, 5, 5, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 5, 5, 5, 5, 6, 6, 6, 6, 5, 5,
    5, 5, 6, 6, 6, 6, 5, 5, 5, 5, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 4, 5, 5, 5, 5, 5, 5, 4};
constexpr uint8_t kObmcVertical[64] = {
    2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2};
constexpr uint8_t kObmcHorizontal[64] = {
    2, 1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2,
    2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 2};

// The 8x8 prediction of the current block by vector v from the forward
// reference into out (pitch 8); false when its source is out of bounds.
bool PredictBlock(const SoftIdct* e, PackedMv v, uint8_t* out) {
  const Decoded d = Decode<Family::Full>(v, e->Stride);
  const uint8_t* src = Source(e->Fwd, e->Fwd.Pos, d.Offset, 0);
  if (!src) return false;
  e->ActiveKernels[d.Index](src, out, e->Stride, 8);
  return true;
}

// A luma block of an overlapped macroblock; after the last one the chroma
// blocks are predicted by the frame's routine from the chroma vectors.
void InterBlockObmc(Idct* idct, int16_t* coeffs, int length) {
  SoftIdct* e = AsEngine(idct);
  if (e->Skip) return;
  const int block = e->IncIndex;
  const PackedMv* v = e->ObmcList;
  alignas(16) uint8_t pred[5][64];
  const PackedMv own = v[block];
  const bool predicted = PredictBlock(e, own, pred[0]);
  if (predicted) {
    // Neighbours above, below, left, right; one out of bounds counts as
    // the block's own vector.
    const PackedMv* remote = v + 6 + 4 * block;
    for (int k = 0; k < 4; ++k)
      if (remote[k] == own || !PredictBlock(e, remote[k], pred[1 + k])) std::memcpy(pred[1 + k], pred[0], 64);
    for (int i = 0; i < 64; ++i) {
      const int vertical = (i >> 3) < 4 ? 1 : 2, horizontal = (i & 7) < 4 ? 3 : 4;
      e->Work[i] = static_cast<uint8_t>((kObmcOwn[i] * pred[0][i] + kObmcVertical[i] * pred[vertical][i] +
                                         kObmcHorizontal[i] * pred[horizontal][i] + 4) >>
                                        3);
    }
  }
  if (length > 0)
    SoftIdct_AddResidual(&e->K, IdctResidualRule::Forward, coeffs, length, e->Dst, e->Stride, e->Work);
  else if (predicted)
    e->K.CopyAligned8x8(e->Work, e->Dst, 8, e->Stride);
  if (e->IncIndex < 6 && (e->Inc[e->IncIndex] & 1)) {
    e->FwdList = v + 4;
    e->Base.M.InterBlock = e->DefaultInter;
  }
  Advance(e, true, false);
}

// The OBMC member: full size, normal buffers, 4:2:0 (the mode keeps the
// engine there); otherwise plain four-vector motion.
void MbObmc(Idct* idct, const PackedMv* vectors) {
  SoftIdct* e = AsEngine(idct);
  if (!(e->Mode & IDCT_MODE_OBMC) || e->Shift != 0 || Transposed(e) || ChromaOf(e) != Chroma::C420 ||
      e->DefaultInter != SoftIdct_FrameInter(e, false)) {
    idct->M.MbMotion4(idct, vectors, nullptr);
    return;
  }
  e->ObmcList = vectors;
  e->FwdList = vectors;
  e->BwdList = nullptr;
  e->Base.M.InterBlock = InterBlockObmc;
}

// Quarter size decodes intra pictures only: an inter block writes nothing.
void InterNone(Idct* idct, int16_t*, int) {
  SoftIdct* e = AsEngine(idct);
  if (!e->Skip) Advance(e, false, false);
}

}  // namespace

// --- routines used by the subclass ------------------------------------------------------------------------

void SoftIdct_MbMotion(Idct* idct, const PackedMv* forward, const PackedMv* backward) {
  SoftIdct* e = AsEngine(idct);
  e->FwdList = forward;
  e->BwdList = backward;
  e->Base.M.InterBlock = e->DefaultInter;
}

void SoftIdct_InterBlockInPlace(Idct* idct, int16_t* coeffs, int length) {
  SoftIdct* e = AsEngine(idct);
  if (e->Skip) return;
  if (length > 0) {
    e->K.CopyAligned8x8(e->Dst, e->Work, e->Stride, 8);
    SoftIdct_AddResidual(&e->K, IdctResidualRule::Forward, coeffs, length, e->Dst, e->Stride, e->Work);
  }
  // The last luma block is done: chroma is predicted by the frame's routine
  // from the chroma vectors.
  if (e->IncIndex < 6 && (e->Inc[e->IncIndex] & 1)) e->Base.M.InterBlock = e->DefaultInter;
  SoftIdct_Advance(e, true, true);
}

void SoftIdct_InterBlockGmc(Idct* idct, int16_t* coeffs, int length) {
  SoftIdct* e = AsEngine(idct);
  if (!e->Warp) {
    if (e->Base.M.InterBlock) e->Base.M.InterBlock(idct, coeffs, length);
    return;
  }
  if (e->Skip) return;
  if (length > 0) {
    e->Warp(e, e->Work, 8);
    SoftIdct_AddResidual(&e->K, IdctResidualRule::Forward, coeffs, length, e->Dst, e->Stride, e->Work);
  } else {
    e->Warp(e, e->Dst, e->Stride);
  }
  SoftIdct_Advance(e, false, false);
}

SoftIdctInterFn SoftIdct_FrameInter(const SoftIdct* e, bool bidirectional) {
  if (e->Shift >= 2) return InterNone;
  if (e->Shift == 1) return bidirectional ? InterBidir<Family::Half> : InterFwd<Family::Half>;
  if (Transposed(e)) return bidirectional ? InterBidir<Family::Swap> : InterFwd<Family::Swap>;
  return bidirectional ? InterBidir<Family::Full> : InterFwd<Family::Full>;
}

void SoftIdct_InstallMembers(SoftIdct* e) {
  IdctMembers& m = e->Base.M;
  const Chroma chroma = ChromaOf(e);
  const bool swap = Transposed(e) && e->Shift == 0;
  const Family family = swap ? Family::Swap : e->Shift == 1 ? Family::Half : e->Shift >= 2 ? Family::Quarter : Family::Full;
  using StartFn = void (*)(Idct*, int, int);
  struct Set {
    StartFn Start[3];
    void (*Copy)(Idct*, int, int, int);
    SoftIdctIntraFn Intra;
  };
  static const Set kSets[] = {
      {{MbStart420<Family::Full>, MbStart422<Family::Full>, MbStart444<Family::Full>}, MbCopy<Family::Full>,
       IntraBlock<Family::Full>},
      {{MbStart420<Family::Swap>, MbStart422<Family::Swap>, MbStart444<Family::Swap>}, MbCopy<Family::Swap>,
       IntraBlock<Family::Swap>},
      {{MbStart420<Family::Half>, MbStart422<Family::Half>, MbStart444<Family::Half>}, MbCopy<Family::Half>,
       IntraBlock<Family::Half>},
      {{MbStart420<Family::Quarter>, MbStart422<Family::Quarter>, MbStart444<Family::Quarter>}, NoCopy,
       IntraBlock<Family::Quarter>},
  };
  const Set& set = kSets[static_cast<int>(family)];
  m.MbStart = set.Start[static_cast<int>(chroma)];
  m.MbCopy = chroma == Chroma::C420 ? set.Copy : NoCopy;
  m.MbObmc = MbObmc;
  SoftIdct_InstallInterlaced(e);
  m.IntraBlock = set.Intra;
  e->IntraNormal = IntraBlock<Family::Full>;
  e->IntraSwap = IntraBlock<Family::Swap>;
  e->InterFwd = InterFwd<Family::Full>;
  e->InterBidir = InterBidir<Family::Full>;
  e->InterSwapFwd = InterFwd<Family::Swap>;
  e->InterSwapBidir = InterBidir<Family::Swap>;
  if (swap) {
    m.MbMotion = m.MbMotion4 = MbMotionSwap;
  } else if (family == Family::Full && chroma == Chroma::C420 && (e->Mode & IDCT_MODE_QPEL) && e->QpelMotion) {
    m.MbMotion = e->QpelMotion;
    m.MbMotion4 = e->QpelMotion4;
  } else {
    m.MbMotion = m.MbMotion4 = SoftIdct_MbMotion;
  }
  if (!e->DefaultInter) e->DefaultInter = SoftIdct_FrameInter(e, false);
  if (!m.InterBlock) m.InterBlock = e->DefaultInter;
}
