// Quarter-sample motion compensation of the subclass SIDA: the 8-tap
// half-sample filter of the advanced simple profile, the 60 position
// kernels composed from it, the MbMotion / MbMotion4 members that predict
// the four luma blocks of a macroblock into the picture, and the class.
//
// The half-sample filter, for a line of N + 1 samples s[0..N] (N = 8, 16):
//   h[i] = clamp((20 (s[i] + s[i+1]) - 6 (s[i-1] + s[i+2]) + 3 (s[i-2] + s[i+3])
//                 - (s[i-3] + s[i+4]) + 16 - Rounding) >> 5, 0, 255)
// with the samples outside 0..N mirrored at the block edge (s[-1] = s[0],
// s[-2] = s[1], s[-3] = s[2], s[N+1] = s[N], s[N+2] = s[N-1],
// s[N+3] = s[N-2]), so nothing outside the (N + 1) x (N + 1) source area is
// read. Averages follow the Rounding of their table: (p + q + 1 - r) >> 1.
#include <cstring>
#include <utility>

#include "video/idct/qpel_compose.h"
#include "video/idct/soft_idct.h"

namespace {

uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Sample k of a line of n + 1 samples read at src + k x step, mirrored
// beyond both ends.
template <int N>
int Mirrored(const uint8_t* src, int step, int k) {
  if (k < 0) k = -k - 1;
  if (k > N) k = 2 * N + 1 - k;
  return src[k * step];
}

template <int N>
void FilterLine(const uint8_t* src, int step, uint8_t* dst, int dstStep, int roundConst) {
  for (int i = 0; i < N; ++i) {
    auto s = [&](int k) { return Mirrored<N>(src, step, i + k); };
    const int sum = 20 * (s(0) + s(1)) - 6 * (s(-1) + s(2)) + 3 * (s(-2) + s(3)) - (s(-3) + s(4)) + roundConst;
    dst[i * dstStep] = Clamp255(sum >> 5);
  }
}

template <int N>
void LowpassH(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int roundConst, int rows) {
  for (int y = 0; y < rows; ++y) FilterLine<N>(src + y * srcPitch, 1, dst + y * dstPitch, 1, roundConst);
}

template <int N>
void LowpassV(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int roundConst) {
  for (int x = 0; x < N; ++x) FilterLine<N>(src + x, srcPitch, dst + x, dstPitch, roundConst);
}

// dst := (dst + src + 1 - r) >> 1 over N samples by rows rows.
template <int N>
void AvgRows(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int rows, int r) {
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < N; ++x) {
      uint8_t& d = dst[y * dstPitch + x];
      d = static_cast<uint8_t>((d + src[y * srcPitch + x] + 1 - r) >> 1);
    }
}

template <int N>
void Copy(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int y = 0; y < N; ++y) std::memcpy(dst + y * dstPitch, src + y * srcPitch, N);
}

struct PortableOps {
  template <int N>
  static void Copy(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
    ::Copy<N>(src, dst, srcPitch, dstPitch);
  }
  template <int N>
  static void LowpassH(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int roundConst, int rows) {
    ::LowpassH<N>(dst, dstPitch, src, srcPitch, roundConst, rows);
  }
  template <int N>
  static void LowpassV(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int roundConst) {
    ::LowpassV<N>(dst, dstPitch, src, srcPitch, roundConst);
  }
  template <int N>
  static void AvgRows(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int rows, int r) {
    ::AvgRows<N>(dst, dstPitch, src, srcPitch, rows, r);
  }
};

SoftIdct* AsEngine(Idct* idct) { return reinterpret_cast<SoftIdct*>(idct); }
SoftIdctAsp* AsAsp(Idct* idct) { return reinterpret_cast<SoftIdctAsp*>(idct); }

int MvX(PackedMv v) { return static_cast<int16_t>(static_cast<uint32_t>(v) & 0xffff); }
int MvY(PackedMv v) { return static_cast<int16_t>(static_cast<uint32_t>(v) >> 16); }

// Predicts one block of size N from the next vector of each list given:
// forward into dst, backward averaged in (rounding up) through the work
// block, or put when there is no forward list. Sources whose N x N read
// (plus one row and column) would leave the buffer are not used.
template <int N>
void PredictBlock(SoftIdct* e, const McKernel* table, const PackedMv*& f, const PackedMv*& b, uint8_t* dst,
                  const uint8_t* fpos, const uint8_t* bpos) {
  // The 8x8 bound of the engine admits reads of 9 rows; a 16x16 block
  // reads 17, so its source must start 8 rows and 8 columns earlier.
  const uintptr_t extra = N == 16 ? 8 * (static_cast<uintptr_t>(e->S) + 1) : 0;
  const int stride = e->Stride;
  const bool haveFwd = f != nullptr;
  if (f) {
    const PackedMv v = *f++;
    const int x = MvX(v), y = MvY(v);
    if (const uint8_t* src = SoftIdct_Source(e->Fwd, fpos, int64_t{y >> 2} * stride + (x >> 2), extra))
      table[(x & 3) + 4 * (y & 3)](src, dst, stride, stride);
  }
  if (b) {
    const PackedMv v = *b++;
    const int x = MvX(v), y = MvY(v);
    if (const uint8_t* src = SoftIdct_Source(e->Bwd, bpos, int64_t{y >> 2} * stride + (x >> 2), extra)) {
      const McKernel k = table[(x & 3) + 4 * (y & 3)];
      if (haveFwd) {
        k(src, e->Work, stride, N);
        e->K.QpelAvg[N == 16](e->Work, dst, N, stride);
      } else {
        k(src, dst, stride, stride);
      }
    }
  }
}

// After the luma prediction: the engine's cursor stays on Y0 for the
// InterBlock calls that add the residuals in place.
void HandOver(SoftIdct* e, const PackedMv* f, const PackedMv* b) {
  e->FwdList = f;
  e->BwdList = b;
  e->Base.M.InterBlock = SoftIdct_InterBlockInPlace;
}

ErrorCode CreateAsp(SoftIdctAsp* a) {
  SoftIdct* e = &a->Base;
  e->SupportedModes |= IDCT_MODE_QPEL | IDCT_MODE_GMC;
  e->Base.M.SetupGmc = SoftIdct_SetupGmc;
  e->Base.M.InterBlockMc = SoftIdct_InterBlockGmc;
  e->QpelMotion4 = SoftIdct_QpelBlock8;
  e->QpelMotion = SoftIdct_QpelBlock16;
  std::memcpy(a->QpelKernels, e->K.Qpel, sizeof(a->QpelKernels));
  return ERR_NONE;
}

}  // namespace

void Qpel_LowpassH8(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int roundConst, int rows) {
  LowpassH<8>(dst, dstPitch, src, srcPitch, roundConst, rows);
}
void Qpel_LowpassH16(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int roundConst, int rows) {
  LowpassH<16>(dst, dstPitch, src, srcPitch, roundConst, rows);
}
void Qpel_LowpassV8(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int roundConst) {
  LowpassV<8>(dst, dstPitch, src, srcPitch, roundConst);
}
void Qpel_LowpassV16(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int roundConst) {
  LowpassV<16>(dst, dstPitch, src, srcPitch, roundConst);
}

void Qpel_FillKernels(McKernel* table, McKernel copy8, McKernel copy16) {
  qpelcompose::Fill<PortableOps>(table);
  // The full-sample copies follow the engine's kernel set.
  table[0] = table[32] = copy8;
  table[16] = table[48] = copy16;
}

void SoftIdct_QpelBlock8(Idct* idct, const PackedMv* forward, const PackedMv* backward) {
  SoftIdct* e = AsEngine(idct);
  // Only on a macroblock just started: the walk below begins at Y0.
  if (e->Skip || e->IncIndex != 0) return;
  const McKernel* table = AsAsp(idct)->QpelKernels + 32 * (e->Rounding ? 1 : 0);
  uint8_t* dst = e->Dst;
  const uint8_t* fpos = e->Fwd.Pos;
  const uint8_t* bpos = e->Bwd.Pos;
  for (int i = 0; i < 6; ++i) {
    PredictBlock<8>(e, table, forward, backward, dst, fpos, bpos);
    const int32_t step = e->Inc[i];
    if (step == 0 || (step & 1)) break;  // the last luma block
    dst += step >> 1;
    if (fpos) fpos += step >> 1;
    if (bpos) bpos += step >> 1;
  }
  HandOver(e, forward, backward);
}

void SoftIdct_QpelBlock16(Idct* idct, const PackedMv* forward, const PackedMv* backward) {
  SoftIdct* e = AsEngine(idct);
  if (e->Skip || e->IncIndex != 0) return;
  const McKernel* table = AsAsp(idct)->QpelKernels + 32 * (e->Rounding ? 1 : 0) + 16;
  PredictBlock<16>(e, table, forward, backward, e->Dst, e->Fwd.Pos, e->Bwd.Pos);
  // The lists move on to the chroma entries.
  HandOver(e, forward ? forward + 3 : nullptr, backward ? backward + 3 : nullptr);
}

const MetaEntry g_SoftIdctAspClass[] = {
    MetaClass(SOFT_IDCT_ASP_CLASS),
    MetaSize<SoftIdctAsp>(),
    MetaPriority(1030),
    MetaCreate<CreateAsp>(),
    MetaEnd(SOFT_IDCT_CLASS),
};
