// MPEG audio with AVX2.
//
// Polyphase synthesis: the window sums all sixteen outputs of a kind at once
// (mpa_window_sums.h). The 16-bit interleaving works within each 128-bit
// half of a register, so the window table is laid out the same way
// (MpaPairedWindowTable) and the sums are put back in order when they are
// stored. Several blocks at once (MpegAudio_SynthBlocksAvx2): the DCTs of
// eight blocks run in the lanes of vector registers, one block per lane,
// through the portable transform; the rest goes block by block, as it
// depends on the ring.
//
// Hybrid filterbank: eight neighbouring subbands at a time, one per 32-bit
// lane, through the portable transforms (mpa_hybrid_impl.h). The output is
// time-major, so each output slot of the eight subbands is one store; the
// lines and the overlap are subband-major and are transposed on the way in
// and out.
#include <immintrin.h>

#include <cstring>

#include "audio/mpa/hybrid_impl.h"
#include "audio/mpa/synth_impl.h"
#include "audio/x86/audio_x86.h"
#include "audio/x86/mpa_hybrid_lanes.h"
#include "audio/x86/mpa_window_sums.h"

namespace {

struct Avx2Vectors {
  using Vec = __m256i;
  static Vec Load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static Vec Low(Vec a, Vec b) { return _mm256_unpacklo_epi16(a, b); }
  static Vec High(Vec a, Vec b) { return _mm256_unpackhi_epi16(a, b); }
  static Vec MulAdd(Vec a, Vec b) { return _mm256_madd_epi16(a, b); }
  static Vec Add(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
  static Vec Zero() { return _mm256_setzero_si256(); }
  // a holds sums 0..3 and 8..11, b sums 4..7 and 12..15.
  static void Store(int32_t* to, Vec a, Vec b) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_permute2x128_si256(a, b, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 8), _mm256_permute2x128_si256(a, b, 0x31));
  }
};

struct Avx2Products {
  static int32_t MulHigh(int32_t a, int32_t b) { return MpaMulHigh(a, b); }
  static void WindowSums(const int16_t* ring, int phase, int32_t* lowTop, int32_t* lowBottom, int32_t* highTop,
                         int32_t* highBottom) {
    mpa_x86::PairedWindowSums<Avx2Vectors>(ring, phase, 0, lowTop, lowBottom, highTop, highBottom);
  }
};

// Rows become columns: r[j] lane i to r[i] lane j.
[[gnu::always_inline]] inline void Transpose8(__m256i* r) {
  __m256i t[8], u[8];
  for (int k = 0; k < 8; k += 2) {
    t[k] = _mm256_unpacklo_epi32(r[k], r[k + 1]);
    t[k + 1] = _mm256_unpackhi_epi32(r[k], r[k + 1]);
  }
  for (int k = 0; k < 8; k += 4) {
    u[k] = _mm256_unpacklo_epi64(t[k], t[k + 2]);
    u[k + 1] = _mm256_unpackhi_epi64(t[k], t[k + 2]);
    u[k + 2] = _mm256_unpacklo_epi64(t[k + 1], t[k + 3]);
    u[k + 3] = _mm256_unpackhi_epi64(t[k + 1], t[k + 3]);
  }
  for (int k = 0; k < 4; ++k) {
    r[k] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x20);
    r[k + 4] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x31);
  }
}

// Eight neighbouring subbands, the first of them even, in the lanes of a
// register (see mpa_hybrid_lanes.h).
struct Avx2Registers {
  using Value = __m256i;
  static constexpr int Width = 8;
  static Value Add(Value a, Value b) { return _mm256_add_epi32(a, b); }
  static Value Sub(Value a, Value b) { return _mm256_sub_epi32(a, b); }
  static Value Half(Value a) { return _mm256_srai_epi32(a, 1); }
  static Value Zero() { return _mm256_setzero_si256(); }
  static Value MulHigh(Value v, int32_t even, int32_t odd, int shift) {
    const Value low = _mm256_srli_epi64(_mm256_mul_epi32(v, _mm256_set1_epi32(even)), 32);
    const Value high = _mm256_mul_epi32(_mm256_srli_epi64(v, 32), _mm256_set1_epi32(odd));
    return _mm256_slli_epi32(_mm256_blend_epi32(low, high, 0xAA), shift);
  }
  // The high words of the products of the lanes of v and c.
  static Value MulHigh(Value v, Value c) {
    const Value low = _mm256_srli_epi64(_mm256_mul_epi32(v, c), 32);
    const Value high = _mm256_mul_epi32(_mm256_srli_epi64(v, 32), _mm256_srli_epi64(c, 32));
    return _mm256_blend_epi32(low, high, 0xAA);
  }
  static Value Load(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void Put(int32_t* p, Value v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static void Transpose(Value* r) { Transpose8(r); }
};
using Avx2Lanes = mpa_x86::HybridLanes<Avx2Registers>;

// Eight blocks, one per lane, for the synthesis' DCT.
struct Avx2DctLanes : Avx2Lanes {
  static Value Mul(Value v, mpa_synth::DctConstant c) { return MulHigh(v, c.Value, c.Value, 2 + c.Shift); }
};

// Outputs 1..31 from the window sums as EmitOutputs gives them, when no top
// sum is near the limit of the words (else answers false, nothing written).
[[gnu::always_inline]] inline bool EmitInRange(const int32_t* lowTop, const int32_t* lowBottom,
                                               const int32_t* highTop, const int32_t* highBottom, int32_t* pcm) {
  auto load = [](const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
  const __m256i lt0 = load(lowTop), lt1 = load(lowTop + 8), ht0 = load(highTop), ht1 = load(highTop + 8);
  const __m256i above = _mm256_set1_epi32(mpa_synth::kSafeTop - 1), below = _mm256_set1_epi32(-mpa_synth::kSafeTop);
  __m256i outside = _mm256_setzero_si256();
  for (__m256i top : {lt0, lt1, ht0, ht1})
    outside = _mm256_or_si256(outside, _mm256_or_si256(_mm256_cmpgt_epi32(top, above), _mm256_cmpgt_epi32(below, top)));
  if (!_mm256_testz_si256(outside, outside)) return false;
  auto output = [](__m256i top, __m256i bottom) {
    return _mm256_add_epi32(_mm256_slli_epi32(top, 8), _mm256_srai_epi32(bottom, 3));
  };
  auto store = [](int32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); };
  // Outputs 0..15 of the low kind (0 is written afterwards), then the high
  // kind's 0, 15, 14, .. 1.
  store(pcm, output(lt0, load(lowBottom)));
  store(pcm + 8, output(lt1, load(lowBottom + 8)));
  const __m256i order = _mm256_setr_epi32(0, 7, 6, 5, 4, 3, 2, 1);
  const __m256i h0 = _mm256_permutevar8x32_epi32(output(ht0, load(highBottom)), order);      // 0, 7 .. 1
  const __m256i h1 = _mm256_permutevar8x32_epi32(output(ht1, load(highBottom + 8)), order);  // 8, 15 .. 9
  store(pcm + 16, _mm256_blend_epi32(h0, h1, 0xFE));
  store(pcm + 24, _mm256_blend_epi32(h1, h0, 0xFE));
  return true;
}

// The rest of a block's synthesis after its DCT (see
// mpa_synth::SynthesizeDct), the outputs from the sums in vector registers.
// Compiled on its own: inlined into the loop of blocks, its outputs would
// leave the vector registers one lane at a time.
// The block's DCT values come in the ring's order.
[[gnu::noinline]] void SynthesizeBlock(int16_t* ring, int phase, const int32_t* values, int32_t* pcm) {
  mpa_synth::WriteRingInOrder(ring, phase, values);
  alignas(32) int32_t lowTop[16], lowBottom[16], highTop[16], highBottom[16];
  Avx2Products::WindowSums(ring, phase, lowTop, lowBottom, highTop, highBottom);
  if (!EmitInRange(lowTop, lowBottom, highTop, highBottom, pcm))
    mpa_synth::EmitOutputs(lowTop, lowBottom, highTop, highBottom, pcm);
  pcm[0] = mpa_synth::FirstOutput(ring, phase, lowTop[0], lowBottom[0]);
}

}  // namespace

void MpegAudio_HybridAvx2(int32_t* spectrum, int32_t* output, int32_t* overlap, int blockType, int mixed) {
  mpa_hybrid::HybridInLanes<Avx2Lanes, Avx2Products>(spectrum, output, overlap, blockType, mixed);
}

void MpegAudio_SynthBlocksAvx2(int16_t* ring, int phase, const int32_t* subbands, int32_t* pcm, int count) {
  for (int first = 0; first < count; first += 8) {
    const int blocks = count - first < 8 ? count - first : 8;
    const int32_t* in = subbands + first * 32;
    // Lane j holds block j (zeros past the last block).
    __m256i v[32], x[32];
    for (int q = 0; q < 32; q += 8) {
      for (int j = 0; j < 8; ++j)
        v[q + j] = j < blocks ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + j * 32 + q)) : Avx2Lanes::Zero();
      Transpose8(v + q);
    }
    mpa_synth::Dct<Avx2DctLanes, 32>(v, x);
    // Each block's values in the ring's order.
    for (int k = 0; k < 32; ++k) v[k] = x[mpa_synth::RingSource(k)];
    alignas(32) int32_t values[8][32];
    for (int q = 0; q < 32; q += 8) {
      Transpose8(v + q);
      for (int j = 0; j < 8; ++j) _mm256_store_si256(reinterpret_cast<__m256i*>(values[j] + q), v[q + j]);
    }
    for (int j = 0; j < blocks; ++j) {
      SynthesizeBlock(ring, phase, values[j], pcm + (first + j) * 32);
      phase = (phase - 1) & 15;
    }
  }
}

bool MpegAudio_SmallLinesAvx2(const int32_t* quantised, int32_t* lines, int count, const int32_t* small) {
  const __m256i fifteen = _mm256_set1_epi32(15), seven = _mm256_set1_epi32(7);
  // The table in two registers, words 0..7 and 8..15: a lookup is a
  // permutation of each, then the choice by bit 3 of the index (faster than
  // a gather).
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(small));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(small + 8));
  __m256i within = _mm256_set1_epi32(-1);  // lanes whose magnitudes were all below 16
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(quantised + i));
    const __m256i magnitude = _mm256_abs_epi32(v);
    const __m256i index = _mm256_min_epu32(magnitude, fifteen);
    within = _mm256_and_si256(within, _mm256_cmpeq_epi32(index, magnitude));
    const __m256i word = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(low, index),
                                            _mm256_permutevar8x32_epi32(high, index), _mm256_cmpgt_epi32(index, seven));
    // The sign of v, and 0 for v = 0 (whose table word is 0 as well).
    const __m256i m = _mm256_sign_epi32(word, v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lines + i), m);
  }
  bool large = !_mm256_testc_si256(within, _mm256_set1_epi32(-1));
  for (; i < count; ++i) {
    const int32_t v = quantised[i];
    const uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    if (magnitude > 15) return true;
    lines[i] = v < 0 ? -small[magnitude] : small[magnitude];
  }
  return large;
}

int MpegAudio_MidSideAvx2(int32_t* left, int32_t* right, int count) {
  // 1/sqrt(2) with 31 fraction bits; the sums of magnitudes below 2^30 fit
  // 32 bits, and so do the doubled high words of their products.
  const __m256i invSqrt2 = _mm256_set1_epi32(1518500250);
  const __m256i bias = _mm256_set1_epi32(1 << 30);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(left + i));
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(right + i));
    // Sign bits set where a magnitude is 2^30 or more.
    const __m256i wide = _mm256_or_si256(_mm256_add_epi32(m, bias), _mm256_add_epi32(s, bias));
    if (_mm256_movemask_ps(_mm256_castsi256_ps(wide))) break;
    const __m256i l = Avx2Lanes::MulHigh(_mm256_add_epi32(m, s), invSqrt2);
    const __m256i r = Avx2Lanes::MulHigh(_mm256_sub_epi32(m, s), invSqrt2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(left + i), _mm256_add_epi32(l, l));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(right + i), _mm256_add_epi32(r, r));
  }
  return i;
}

void MpegAudio_AliasReduceAvx2(int32_t* lines, int boundaries, const int32_t* cs, const int32_t* ca) {
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  const __m256i vcs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cs));
  const __m256i vca = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ca));
  for (int sb = 1; sb <= boundaries; ++sb) {
    // Lane i: the line i below the boundary (a) and i above it (c).
    int32_t* below = lines + 18 * sb - 8;
    int32_t* above = lines + 18 * sb;
    const __m256i a = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(below)), reverse);
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above));
    const __m256i down = _mm256_sub_epi32(Avx2Lanes::MulHigh(a, vcs), Avx2Lanes::MulHigh(c, vca));
    const __m256i up = _mm256_add_epi32(Avx2Lanes::MulHigh(c, vcs), Avx2Lanes::MulHigh(a, vca));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(below),
                        _mm256_permutevar8x32_epi32(_mm256_slli_epi32(down, 1), reverse));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(above), _mm256_slli_epi32(up, 1));
  }
}

void MpegAudio_SynthAvx2(int16_t* ring, int phase, const int32_t* subbands, int32_t* pcm) {
  mpa_synth::Synthesize<Avx2Products>(ring, phase, subbands, pcm);
}
