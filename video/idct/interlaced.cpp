// The interlaced members of the software IDCT engine: field transforms
// (FieldDct) and frame or field prediction of a macroblock of a frame
// picture (MbFrameMotion, MbFieldMotion, MbDualPrime), with the picture
// structure setters.
//
// A motion member builds the whole macroblock's prediction in the work
// area, in frame order: luma as four 8x8 blocks of pitch 8 (Y0 at 0, Y1 at
// 64, Y2 at 128, Y3 at 192), U at 256 and V at 320. It then puts
// InterBlockListed into the InterBlock member, which takes the prediction
// of each of the six blocks from the block-pointer list and adds the
// residual. FieldDct after a motion member reorders the luma prediction
// into field blocks (the even lines of the left and right halves at 0 and
// 128, the odd lines at 384 and 448) and makes the luma blocks field blocks
// of the picture: Y0 and Y1 cover the even lines, Y2 and Y3 the odd lines.
//
// Vectors are in half samples: of the frame for frame prediction, of the
// field (vertical) for field prediction. Prediction puts with the current
// Rounding and averages the second direction into the first. A source
// block outside its reference's bounds is not predicted.
#include <cstring>

#include "video/idct/residual.h"
#include "video/idct/soft_idct.h"

namespace {

SoftIdct* AsEngine(Idct* idct) { return reinterpret_cast<SoftIdct*>(idct); }

int MvX(PackedMv v) { return static_cast<int16_t>(static_cast<uint32_t>(v) & 0xffff); }
int MvY(PackedMv v) { return static_cast<int16_t>(static_cast<uint32_t>(v) >> 16); }

constexpr int32_t kFrameOrder[6] = {0, 64, 128, 192, 256, 320};
constexpr int32_t kFieldOrder[6] = {0, 128, 384, 448, 256, 320};

bool FramePicture(const SoftIdct* e) { return e->PictureStructure == 3; }

// The reference of a direction: forward 0, backward 1.
const SoftIdctRef& RefOf(const SoftIdct* e, int direction) { return direction ? e->Bwd : e->Fwd; }

// An 8-wide column of `rows` rows predicted from pos + offset at the
// half-sample index, put (Rounding of the picture) or averaged into dst;
// false when the source is out of bounds.
bool Strip(const SoftIdct* e, const SoftIdctRef& ref, int64_t offset, int index, int pitch, uint8_t* dst,
           int dstPitch, int rows, bool average) {
  const int64_t reach = int64_t{rows} * pitch - int64_t{8} * e->S;
  const uint8_t* src = SoftIdct_Source(ref, ref.Pos, offset, reach > 0 ? static_cast<uintptr_t>(reach) : 0);
  if (!src) return false;
  const McStripKernel k =
      average ? e->K.Strip[4 + index] : e->Rounding ? e->K.StripRnd1[index] : e->K.Strip[index];
  k(src, dst, pitch, dstPitch, rows);
  return true;
}

// The offset of a vector at a line pitch and its half-sample index.
int64_t Displacement(PackedMv v, int pitch, int* index) {
  const int x = MvX(v), y = MvY(v);
  *index = (x & 1) + 2 * (y & 1);
  return int64_t{y >> 1} * pitch + (x >> 1);
}

// Offset from the macroblock's luma position to its U block, and from U to V.
int64_t ToU(const SoftIdct* e) {
  int64_t d = 0;
  for (int i = 0; i < 4; ++i) d += e->Inc[i] >> 1;
  return d;
}
int64_t ToV(const SoftIdct* e) { return e->Inc[4] >> 1; }

// Frame prediction of one direction: each luma block by its own vector
// (they are equal but for four-vector macroblocks), chroma by the U entry.
void PredictFrame(SoftIdct* e, const IdctMotionRecord* r, int direction, bool average) {
  const SoftIdctRef& ref = RefOf(e, direction);
  const int s = e->FieldStride, cs = s >> 1;
  for (int b = 0; b < 4; ++b) {
    int index = 0;
    const int64_t base = (b & 1) * 8 + int64_t{b >> 1} * 8 * s;
    const int64_t offset = base + Displacement(r->Mv[b], s, &index);
    (void)Strip(e, ref, offset, index, s, e->Work + kFrameOrder[b], 8, 8, average);
  }
  int index = 0;
  const int64_t chroma = ToU(e) + Displacement(r->Mv[4], cs, &index);
  (void)Strip(e, ref, chroma, index, cs, e->Work + 256, 8, 8, average);
  (void)Strip(e, ref, chroma + ToV(e), index, cs, e->Work + 320, 8, 8, average);
}

// Field prediction of one field (0 top, 1 bottom) of a frame picture from
// the reference field the record selects: luma 16 x 8 into the field's
// lines of the work area, chroma 8 x 4.
void PredictField(SoftIdct* e, const IdctMotionRecord* r, int field, int direction, bool average) {
  const SoftIdctRef& ref = RefOf(e, direction);
  const int s = e->FieldStride, cs = s >> 1;
  const int select = r->FieldSelect & 1;
  int index = 0;
  const int64_t luma = select * int64_t{s} + Displacement(r->Mv[0], 2 * s, &index);
  for (int half = 0; half < 2; ++half)
    for (int column = 0; column < 2; ++column) {
      // Field lines 0..3 lie in the upper blocks, 4..7 in the lower ones.
      const int64_t offset = luma + 8 * column + int64_t{half} * 4 * 2 * s;
      uint8_t* dst = e->Work + kFrameOrder[2 * half + column] + 8 * field;
      (void)Strip(e, ref, offset, index, 2 * s, dst, 16, 4, average);
    }
  const int64_t chroma = ToU(e) + select * int64_t{cs} + Displacement(r->Mv[4], 2 * cs, &index);
  (void)Strip(e, ref, chroma, index, 2 * cs, e->Work + 256 + 8 * field, 16, 4, average);
  (void)Strip(e, ref, chroma + ToV(e), index, 2 * cs, e->Work + 320 + 8 * field, 16, 4, average);
}

bool Used(const IdctMotionRecord* r) { return r && r->Mv[0] != IDCT_MV_UNUSED; }

// The blocks that follow take their predictions from the frame-order list.
void UseListed(SoftIdct* e) {
  std::memcpy(e->Listed, kFrameOrder, sizeof(kFrameOrder));
  e->ListedIndex = 0;
  e->Base.M.InterBlock = SoftIdct_InterBlockListed;
}

void MbFrameMotion(Idct* idct, const IdctMotionRecord* forward, const IdctMotionRecord* backward) {
  SoftIdct* e = AsEngine(idct);
  if (e->Skip || !FramePicture(e)) return;
  bool first = true;
  for (int d = 0; d < 2; ++d) {
    const IdctMotionRecord* r = d ? backward : forward;
    if (!Used(r)) continue;
    PredictFrame(e, r, d, !first);
    first = false;
  }
  UseListed(e);
}

void MbFieldMotion(Idct* idct, const IdctMotionRecord* forwardTop, const IdctMotionRecord* backwardTop,
                   const IdctMotionRecord* forwardBottom, const IdctMotionRecord* backwardBottom) {
  SoftIdct* e = AsEngine(idct);
  if (e->Skip || !FramePicture(e)) return;
  const IdctMotionRecord* records[2][2] = {{forwardTop, backwardTop}, {forwardBottom, backwardBottom}};
  for (int field = 0; field < 2; ++field) {
    bool first = true;
    for (int d = 0; d < 2; ++d) {
      if (!Used(records[field][d])) continue;
      PredictField(e, records[field][d], field, d, !first);
      first = false;
    }
  }
  UseListed(e);
}

// Dual prime of a frame picture (four forward records): each field from
// the field of its own parity, then averaged with the one from the other.
void MbDualPrime(Idct* idct, const IdctMotionRecord* records) {
  SoftIdct* e = AsEngine(idct);
  if (e->Skip || !FramePicture(e) || !records) return;
  PredictField(e, &records[0], 0, 0, false);
  PredictField(e, &records[1], 1, 0, false);
  PredictField(e, &records[2], 0, 0, true);
  PredictField(e, &records[3], 1, 0, true);
  UseListed(e);
}

void FieldDct(Idct* idct, int predictionFormed) {
  SoftIdct* e = AsEngine(idct);
  if (e->Skip || e->IncIndex != 0) return;
  const int32_t fs = e->FieldStride;
  e->Inc[1] -= 2 * 7 * fs;
  e->Inc[3] += 2 * 7 * fs;
  e->Stride = 2 * fs;
  if (!predictionFormed) return;
  // Frame rows r of the left (right) half lie in Y0 (Y1) for r < 8, else
  // in Y2 (Y3); the even rows become the first field blocks, the odd rows
  // the second.
  uint8_t luma[256];
  std::memcpy(luma, e->Work, sizeof(luma));
  for (int column = 0; column < 2; ++column)
    for (int r = 0; r < 16; ++r) {
      const uint8_t* src = luma + kFrameOrder[(r >> 3) * 2 + column] + 8 * (r & 7);
      uint8_t* dst = e->Work + kFieldOrder[(r & 1) * 2 + column] + 8 * (r >> 1);
      std::memcpy(dst, src, 8);
    }
  std::memcpy(e->Listed, kFieldOrder, sizeof(kFieldOrder));
}

void SetPictureStructure(Idct* idct, int structure) {
  SoftIdct* e = AsEngine(idct);
  if (structure < 1 || structure > 3) return;
  e->PictureStructure = structure;
  e->FieldStride = structure == 3 ? e->S : 2 * e->S;
  e->BorderRows = structure == 3 ? SOFT_IDCT_BORDER : SOFT_IDCT_BORDER / 2;
}

void SetSecondField(Idct* idct, int second) { AsEngine(idct)->SecondField = second ? 1 : 0; }

// Bottom-field pictures: the macroblock's positions one frame line down,
// its chroma blocks one chroma line down.
void MbBottomField(Idct* idct) {
  SoftIdct* e = AsEngine(idct);
  if (e->Skip || e->PictureStructure != 2) return;
  const int64_t s = e->S;
  e->Dst += s;
  for (SoftIdctRef* r : {&e->Fwd, &e->Bwd, &e->Cur})
    if (r->Pos) r->Pos += s;
  e->Inc[3] -= static_cast<int32_t>(s);  // (S / 2) << 1
}

void SetFrameFlags(Idct* idct, int flags) {
  SoftIdct* e = AsEngine(idct);
  if (e->DstIndex >= 0 && e->DstIndex < e->Count) e->Buf[e->DstIndex].FrameFlags = flags & 15;
}

}  // namespace

void SoftIdct_InterBlockListed(Idct* idct, int16_t* coeffs, int length) {
  SoftIdct* e = AsEngine(idct);
  if (e->Skip) return;
  const uint8_t* pred = e->Work + e->Listed[e->ListedIndex < 6 ? e->ListedIndex : 5];
  ++e->ListedIndex;
  if (length > 0)
    SoftIdct_AddResidual(&e->K, IdctResidualRule::Forward, coeffs, length, e->Dst, e->Stride, pred);
  else
    e->K.CopyAligned8x8(pred, e->Dst, 8, e->Stride);
  if (e->ListedIndex >= 6) e->Base.M.InterBlock = e->DefaultInter;
  SoftIdct_Advance(e, false, false);
}

void SoftIdct_InstallInterlaced(SoftIdct* e) {
  IdctMembers& m = e->Base.M;
  m.FieldDct = FieldDct;
  m.SetPictureStructure = SetPictureStructure;
  m.SetSecondField = SetSecondField;
  m.MbBottomField = MbBottomField;
  m.SetFrameFlags = SetFrameFlags;
  m.MbFrameMotion = MbFrameMotion;
  m.MbFieldMotion = MbFieldMotion;
  m.MbDualPrime = MbDualPrime;
}
