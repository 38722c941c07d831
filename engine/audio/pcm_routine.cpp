// The PCM converter routine generator. Register use of the routine:
//   r4 destination path 0, r7 destination path 1, r6 destination end,
//   r5 source path 0, r8 source path 1,
//   r9 Step, r10 Position (resampling loop),
//   r11 the clip bound 2^(bits-1) - 1 of the destination,
//   r12 the gain (gain on) or the error of path 0 (feedback), lr the error
//   of path 1, r0 and r1 the values of the two paths, r2 and r3 scratch.
// Per value, as the portable loop: read, remove the source bias, mix,
// add the carried error, multiply by the gain, shift (arithmetic; a right
// shift without feedback rounds, halves up, by adding the last bit it
// drops, which the shift leaves in the carry), keep the bits the shift
// dropped as the next error, clip, add the destination bias, store. Values that need more than 32 bits take a 64-bit form: a long
// multiply for the gain, a carried sum for the mix.
#include "engine/audio/pcm_routine.h"

#include "codegen/codegen.h"
#include "codegen/emit_const.h"
#include "engine/audio/pcm.h"

namespace {

enum Reg : int { kV0 = 0, kV1 = 1, kT = 2, kT2 = 3, kOut0 = 4, kIn0 = 5, kEnd = 6, kOut1 = 7, kIn1 = 8,
                 kStep = 9, kPos = 10, kMax = 11, kGainOrErr0 = 12, kErr1 = CODEGEN_LR };

// Stack arguments after the prologue's ten saved registers.
constexpr int32_t kArgState = 40, kArgGain = 44;
// Words of the step state.
constexpr int32_t kStateStep = 4, kStatePosition = 8, kStateError0 = 12, kStateError1 = 16;

// What the generated code does, from the converter's derived values.
struct Plan {
  int SrcBytes, DstBytes;
  int InStride, OutStride;
  bool SrcSwap;
  int32_t SrcBias, DstBias;
  bool Mix, TwoIn, TwoOut, TwoPaths;
  bool Gain, Feedback, Clip;
  int Shift;      // effective: negative right, positive left
  int ClipBits;   // destination bits - 1
  bool WideGain;  // 64-bit product, then the shift
  bool WideSum;   // 64-bit sum of the values and the error, then the shift
};

bool MakePlan(const PcmConverter* c, Plan* p) {
  p->SrcBytes = c->SrcSampleBytes;
  p->DstBytes = c->DstSampleBytes;
  if (p->SrcBytes == 3 || p->DstBytes == 3 || c->DstSwap || (c->SrcSwap && p->SrcBytes != 2) || c->DstChannels > 2 ||
      c->Route == PCM_ROUTE_MATRIX)
    return false;
  p->InStride = c->SrcFrameBytes;
  p->OutStride = c->DstFrameBytes;
  if (p->InStride > 255 || p->OutStride > 255) return false;
  p->SrcSwap = c->SrcSwap;
  p->SrcBias = c->SrcBias;
  p->DstBias = c->DstBias;
  p->Mix = c->Route == PCM_ROUTE_MIX;
  p->TwoIn = c->Route == PCM_ROUTE_MIX || c->Route == PCM_ROUTE_STEREO;
  p->TwoOut = c->Route == PCM_ROUTE_DUP || c->Route == PCM_ROUTE_STEREO;
  p->TwoPaths = c->Route == PCM_ROUTE_STEREO;
  p->Gain = c->Gain;
  p->Feedback = c->ErrorFeedback;
  p->Shift = c->Shift - (p->Gain ? 8 : 0) - (p->Mix ? 1 : 0);
  p->ClipBits = c->Dst.Bits - 1;
  p->Clip = c->Clip && p->ClipBits < 31;
  if (p->Shift < -31 || p->Shift > 31) return false;
  const int right = p->Shift < 0 ? -p->Shift : 0, left = p->Shift > 0 ? p->Shift : 0;
  // Bits of the value before the shift: the sample, one for the mix, one
  // for the carried error, sixteen for the gain (at most 0xFFFF).
  const int bits = 8 * p->SrcBytes + (p->Mix ? 1 : 0) + (p->Feedback ? 1 : 0) + (p->Gain ? 16 : 0);
  p->WideGain = p->WideSum = false;
  if (bits + left <= 32) return true;
  if (right == 0 || bits - right > 32) return false;
  if (p->Gain && !p->Mix && !p->Feedback) p->WideGain = true;
  else if (!p->Gain) p->WideSum = true;
  else return false;
  return true;
}

// Reads one sample of a path into v: through post-indexed addressing from
// base (straight loop), or at base + offset (resampling loop, offset in kT2).
void Read(const Plan& p, int v, int base, bool resample) {
  const bool unsignedSrc = p.SrcBias != 0;
  if (p.SrcSwap) {  // 16 bits, the high byte first
    if (resample) {
      CodeGen_RegOp(CG_ADD, kT, base, kT2);
      if (unsignedSrc) CodeGen_SetByte();
      else CodeGen_SetSignedByte();
      CodeGen_ImmOp(CG_LDR, v, kT, 0);
      CodeGen_SetByte();
      CodeGen_ImmOp(CG_LDR, kT, kT, 1);
    } else {
      CodeGen_SetByte();
      CodeGen_ImmOp(CG_LDR, kT, base, 1);
      if (unsignedSrc) CodeGen_SetByte();
      else CodeGen_SetSignedByte();
      CodeGen_ImmOp(CG_LDR_POST, v, base, p.InStride);
    }
    CodeGen_RegOp(CG_ORR, v, kT, v, CG_LSL, 8);
    return;
  }
  auto modifier = [&] {
    if (p.SrcBytes == 1) unsignedSrc ? CodeGen_SetByte() : CodeGen_SetSignedByte();
    else if (p.SrcBytes == 2) unsignedSrc ? CodeGen_SetHalf() : CodeGen_SetSignedHalf();
  };
  modifier();
  if (resample) CodeGen_RegOp(CG_LDR, v, base, kT2);
  else CodeGen_ImmOp(CG_LDR_POST, v, base, p.InStride);
}

void Store(const Plan& p, int v, int base) {
  if (p.DstBytes == 1) CodeGen_SetByte();
  else if (p.DstBytes == 2) CodeGen_SetHalf();
  CodeGen_ImmOp(CG_STR_POST, v, base, p.OutStride);
}

// v = (lo >> k) | (hi << (32 - k)): the low word of a 64-bit arithmetic
// shift whose result fits 32 bits; with an error register, the k bits the
// shift drops (lo - ((lo >> k) << k)) go there, else the result is rounded
// (plus bit k - 1 of lo, the carry of the first shift).
void ShiftPair(int v, int lo, int hi, int k, int err = CODEGEN_NONE) {
  const bool round = err == CODEGEN_NONE;
  if (round) CodeGen_SetFlags();
  CodeGen_RegOp(CG_MOV, v, CODEGEN_NONE, lo, CG_LSR, k);
  if (err != CODEGEN_NONE) CodeGen_RegOp(CG_SUB, err, lo, v, CG_LSL, k);
  CodeGen_RegOp(CG_ORR, v, v, hi, CG_LSL, 32 - k);
  if (round) CodeGen_ImmOp(CG_ADC, v, v, 0);
}

// v >>= k (arithmetic, k >= 1), rounded.
void RoundShift(int v, int k) {
  CodeGen_SetFlags();
  CodeGen_RegOp(CG_MOV, v, CODEGEN_NONE, v, CG_ASR, k);
  CodeGen_ImmOp(CG_ADC, v, v, 0);
}

// v = (a [+ b] [+ err]) >> k over 64 bits (kT2:kT), keeping the dropped
// bits as the next error.
void WideSum(const Plan& p, int v, int a, int b, int err) {
  const int k = -p.Shift;
  const int first = b != CODEGEN_NONE ? b : err;
  if (first == CODEGEN_NONE) {
    CodeGen_RegOp(CG_MOV, kT, CODEGEN_NONE, a);
    CodeGen_RegOp(CG_MOV, kT2, CODEGEN_NONE, a, CG_ASR, 31);
  } else {
    CodeGen_SetFlags();
    CodeGen_RegOp(CG_ADD, kT, a, first);
    CodeGen_RegOp(CG_MOV, kT2, CODEGEN_NONE, a, CG_ASR, 31);
    CodeGen_RegOp(CG_ADC, kT2, kT2, first, CG_ASR, 31);
  }
  if (b != CODEGEN_NONE && err != CODEGEN_NONE) {
    CodeGen_SetFlags();
    CodeGen_RegOp(CG_ADD, kT, kT, err);
    CodeGen_RegOp(CG_ADC, kT2, kT2, err, CG_ASR, 31);
  }
  ShiftPair(v, kT, kT2, k, err);
}

// The error of a right shift by k of the value in from (unsigned low bits
// when from holds the low word of a wider value): err = from - (v << k)
// with v = from >> k.
void ShiftKeepingError(int v, int from, int err, int k, int shiftType) {
  CodeGen_RegOp(CG_MOV, kT, CODEGEN_NONE, from, shiftType, k);
  CodeGen_RegOp(CG_SUB, err, from, kT, CG_LSL, k);
  CodeGen_RegOp(CG_MOV, v, CODEGEN_NONE, kT);
}

// Clip to [-2^m, 2^m - 1]: unchanged when the bits above m are all equal to
// the sign, else the bound of the sign (max or its complement).
void Clip(const Plan& p, int v) {
  if (!p.Clip) return;
  CodeGen_RegOp(CG_MOV, kT, CODEGEN_NONE, v, CG_ASR, p.ClipBits);
  CodeGen_RegOp(CG_TEQ, CODEGEN_NONE, kT, v, CG_ASR, 31);
  CodeGen_SetCond(CG_NE);
  CodeGen_RegOp(CG_EOR, v, kMax, v, CG_ASR, 31);
}

// Scales one path's value (already biased and mixed) into the destination
// range.
void Scale(const Plan& p, int v, int err) {
  const int k = -p.Shift;
  if (p.WideSum) {
    WideSum(p, v, v, CODEGEN_NONE, p.Feedback ? err : CODEGEN_NONE);
  } else if (p.WideGain) {
    // SMULL kT, kT2, v, gain
    CodeGen_Template(0x70C00090u | static_cast<uint32_t>(kGainOrErr0) << 8, kT, kT2, v);
    ShiftPair(v, kT, kT2, k);
  } else {
    if (p.Feedback) CodeGen_RegOp(CG_ADD, v, v, err);
    if (p.Gain) CodeGen_RegOp(CG_MUL, v, kGainOrErr0, v);
    if (p.Shift > 0) CodeGen_RegOp(CG_MOV, v, CODEGEN_NONE, v, CG_LSL, p.Shift);
    else if (k > 0 && p.Feedback) ShiftKeepingError(v, v, err, k, CG_ASR);
    else if (k > 0) RoundShift(v, k);
  }
  Clip(p, v);
  if (p.DstBias) CodeGen_ImmOp(CG_ADD, v, v, p.DstBias);
}

// One loop body: the frame's values read, converted and stored, the
// destination pointers advanced.
void CodeGen_PcmLoop(const Plan& p, bool resample) {
  if (resample) {
    // Offset of the frame: (Position >> 8) * source stride.
    CodeGen_RegOp(CG_MOV, kT, CODEGEN_NONE, kPos, CG_LSR, 8);
    CodeGen_MulConst(kT2, kT, p.InStride);
  }
  Read(p, kV0, kIn0, resample);
  if (p.TwoIn) Read(p, kV1, kIn1, resample);
  if (resample) CodeGen_RegOp(CG_ADD, kPos, kPos, kStep);
  if (p.SrcBias) {
    CodeGen_ImmOp(CG_SUB, kV0, kV0, p.SrcBias);
    if (p.TwoIn) CodeGen_ImmOp(CG_SUB, kV1, kV1, p.SrcBias);
  }
  if (p.WideSum && p.Mix) {
    WideSum(p, kV0, kV0, kV1, p.Feedback ? kGainOrErr0 : CODEGEN_NONE);
    Clip(p, kV0);
    if (p.DstBias) CodeGen_ImmOp(CG_ADD, kV0, kV0, p.DstBias);
  } else {
    if (p.Mix) CodeGen_RegOp(CG_ADD, kV0, kV0, kV1);
    Scale(p, kV0, kGainOrErr0);
    if (p.TwoPaths) Scale(p, kV1, kErr1);
  }
  Store(p, kV0, kOut0);
  if (p.TwoOut) Store(p, p.TwoPaths ? kV1 : kV0, kOut1);
}

}  // namespace

bool CodeGen_PcmConvert(const PcmConverter* c) {
  Plan p{};
  if (!c || !MakePlan(c, &p)) return false;
  constexpr int kPtr = 4;  // pointer size of the ARM target
  CodeNode* maxLiteral = CodeGen_NewLabel(false);
  CodeNode* straight = CodeGen_NewLabel(false);
  CodeNode* resample = CodeGen_NewLabel(false);
  CodeNode* exit = CodeGen_NewLabel(false);

  CodeGen_Prologue();
  // Pointers of the two paths from the plane arrays (r1 destination, r2
  // source), and the destination end (r3 bytes).
  CodeGen_ImmOp(CG_LDR, kOut0, 1, c->OutPlane[0] * kPtr);
  if (p.TwoOut) CodeGen_ImmOp(CG_LDR, kOut1, 1, c->OutPlane[1] * kPtr);
  CodeGen_ImmOp(CG_LDR, kIn0, 2, c->InPlane[0] * kPtr);
  if (p.TwoIn) CodeGen_ImmOp(CG_LDR, kIn1, 2, c->InPlane[1] * kPtr);
  if (c->OutOffset[0]) CodeGen_ImmOp(CG_ADD, kOut0, kOut0, c->OutOffset[0]);
  CodeGen_RegOp(CG_ADD, kEnd, kOut0, 3);
  if (p.TwoOut && c->OutOffset[1]) CodeGen_ImmOp(CG_ADD, kOut1, kOut1, c->OutOffset[1]);
  if (c->InOffset[0]) CodeGen_ImmOp(CG_ADD, kIn0, kIn0, c->InOffset[0]);
  if (p.TwoIn && c->InOffset[1]) CodeGen_ImmOp(CG_ADD, kIn1, kIn1, c->InOffset[1]);
  // The step state and the gain.
  CodeGen_ImmOp(CG_LDR, 0, CODEGEN_SP, kArgState);
  CodeGen_ImmOp(CG_LDR, kStep, 0, kStateStep);
  CodeGen_ImmOp(CG_LDR, kPos, 0, kStatePosition);
  if (p.Feedback) {
    CodeGen_ImmOp(CG_LDR, kGainOrErr0, 0, kStateError0);
    if (p.TwoPaths) CodeGen_ImmOp(CG_LDR, kErr1, 0, kStateError1);
  }
  if (p.Gain) CodeGen_ImmOp(CG_LDR, kGainOrErr0, CODEGEN_SP, kArgGain);
  if (p.Clip) CodeGen_LabelRef(CODEGEN_REF_LOAD, kMax, maxLiteral, 0);

  CodeGen_RegOp(CG_CMP, CODEGEN_NONE, kOut0, kEnd);
  CodeGen_Branch(CODEGEN_B, CG_EQ, exit);
  CodeGen_ImmOp(CG_CMP, CODEGEN_NONE, kStep, 256);
  CodeGen_Branch(CODEGEN_B, CG_NE, resample);

  CodeGen_Append(straight);
  CodeGen_PcmLoop(p, false);
  CodeGen_RegOp(CG_CMP, CODEGEN_NONE, kOut0, kEnd);
  CodeGen_Branch(CODEGEN_B, CG_NE, straight);
  CodeGen_Branch(CODEGEN_B, CG_AL, exit);

  CodeGen_Append(resample);
  CodeGen_PcmLoop(p, true);
  CodeGen_RegOp(CG_CMP, CODEGEN_NONE, kOut0, kEnd);
  CodeGen_Branch(CODEGEN_B, CG_NE, resample);

  CodeGen_Append(exit);
  if (p.Feedback) {
    CodeGen_ImmOp(CG_LDR, 0, CODEGEN_SP, kArgState);
    CodeGen_ImmOp(CG_STR, kGainOrErr0, 0, kStateError0);
    if (p.TwoPaths) CodeGen_ImmOp(CG_STR, kErr1, 0, kStateError1);
  }
  CodeGen_Epilogue();
  CodeGen_Align(4);
  CodeGen_Append(maxLiteral);
  const int32_t max = p.ClipBits < 31 ? static_cast<int32_t>((1u << p.ClipBits) - 1) : INT32_MAX;
  CodeGen_Data(&max, 4);
  return true;
}
