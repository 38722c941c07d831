#include "engine/audio/pcm_x86.h"

#if defined(__x86_64__)

#include <emmintrin.h>

#include <cstring>

namespace {

// Frames per round of the vector loop.
constexpr int32_t kRound = 8;

// The values of four frames as 32-bit lanes: the source samples of one
// or two slots (the converter's InPlane/InOffset), read from contiguous
// samples of one plane, or from frames of two interleaved channels.
template <int Bytes>
struct Reader {
  const uint8_t* Base[2];  // contiguous: each slot's first sample; paired: the first frame
  bool Paired;             // two interleaved channels in one plane
  bool Second[2];          // paired: the slot reads the frame's second channel

  // Four samples from p, sign-extended.
  static __m128i Contiguous(const uint8_t* p) {
    if constexpr (Bytes == 2) {
      const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
      return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
    } else {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
  }

  // Slots 0 and 1 of frames i .. i + 3.
  void Load(int32_t i, __m128i* a, __m128i* b) const {
    if (!Paired) {
      *a = Contiguous(Base[0] + int64_t{i} * Bytes);
      *b = Contiguous(Base[1] + int64_t{i} * Bytes);
      return;
    }
    const uint8_t* p = Base[0] + int64_t{i} * 2 * Bytes;
    __m128i first, second;
    if constexpr (Bytes == 2) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      first = _mm_srai_epi32(_mm_slli_epi32(x, 16), 16);
      second = _mm_srai_epi32(x, 16);
    } else {
      const __m128 x0 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      const __m128 x1 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
      first = _mm_castps_si128(_mm_shuffle_ps(x0, x1, _MM_SHUFFLE(2, 0, 2, 0)));
      second = _mm_castps_si128(_mm_shuffle_ps(x0, x1, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    *a = Second[0] ? second : first;
    *b = Second[1] ? second : first;
  }
};

// How the values are scaled: unchanged, a rounded right shift of 32-bit
// lanes, or a gain product of 64 bits followed by the rounded shift.
enum class Scaling { Copy, Shift, Gain };

// The value of each lane times gain, shifted right by k (k >= 1) rounded
// to nearest, halves up: the portable loop's arithmetic on 64-bit
// products. The result must fit 32 bits (the caller's bound).
inline __m128i GainShift(__m128i v, __m128i gain, __m128i round, __m128i count, bool high) {
  // Signed products from unsigned ones: a negative lane's product is
  // 2^32 x gain too large.
  auto product = [&](__m128i x) {
    const __m128i p = _mm_mul_epu32(x, gain);
    const __m128i fix = _mm_slli_epi64(_mm_and_si128(_mm_srai_epi32(x, 31), gain), 32);
    return _mm_add_epi64(_mm_sub_epi64(p, fix), round);
  };
  __m128i even = product(v);
  __m128i odd = product(_mm_srli_epi64(v, 32));
  // The quotient's low 32 bits: from the high word when k >= 32 (an
  // arithmetic shift of it), else from a logical shift of the whole.
  if (high) {
    even = _mm_sra_epi32(_mm_srli_epi64(even, 32), count);
    odd = _mm_sra_epi32(_mm_srli_epi64(odd, 32), count);
  } else {
    even = _mm_srl_epi64(even, count);
    odd = _mm_srl_epi64(odd, count);
  }
  const __m128i low = _mm_set_epi32(0, -1, 0, -1);
  return _mm_or_si128(_mm_and_si128(even, low), _mm_slli_epi64(odd, 32));
}

struct Scaler {
  Scaling Mode;
  __m128i Count;      // Shift: k; Gain: k, or k - 32 with High
  __m128i CountLess;  // Shift: k - 1
  __m128i Gain;      // Gain: the 8.8 factor in every lane
  __m128i Round;     // Gain: 2^(k - 1) in each 64-bit lane
  bool High;

  __m128i operator()(__m128i v) const {
    switch (Mode) {
      case Scaling::Copy: return v;
      case Scaling::Shift:
        return _mm_add_epi32(_mm_sra_epi32(v, Count), _mm_and_si128(_mm_sra_epi32(v, CountLess), _mm_set1_epi32(1)));
      default: return GainShift(v, Gain, Round, Count, High);
    }
  }
};

// Sets up the scaling of a call; false when the lanes cannot give the
// portable result (left shifts, quotients wider than 32 bits).
bool MakeScaler(const PcmConverter* c, int32_t gain, Scaler* s) {
  const int32_t mix = c->Route == PCM_ROUTE_MIX ? 1 : 0;
  // Unity gain scales by 2^8 exactly: the same as no gain, 8 bits less of shift.
  const bool gainOn = c->Gain && gain != PCM_GAIN_ONE;
  const int32_t shift = c->Shift - mix - (gainOn ? 8 : 0);
  if (shift > 0) return false;
  const int32_t k = -shift;
  if (!gainOn) {
    s->Mode = k == 0 ? Scaling::Copy : Scaling::Shift;
    s->Count = _mm_cvtsi32_si128(k);
    s->CountLess = _mm_cvtsi32_si128(k > 0 ? k - 1 : 0);
    return true;
  }
  // The quotient of a sample of b bits times a 16-bit gain has up to
  // b + 16 - k bits: a logical shift's low word holds it while that is 31
  // or less.
  s->High = k >= 32;
  if (k == 0 || k > 62 || (!s->High && 8 * c->SrcSampleBytes + 16 - k > 31)) return false;
  s->Mode = Scaling::Gain;
  s->Count = _mm_cvtsi32_si128(s->High ? k - 32 : k);
  s->Gain = _mm_set1_epi32(gain);
  s->Round = _mm_set1_epi64x(int64_t{1} << (k - 1));
  return true;
}

inline void Store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The vector loop of one (source sample size, route): rounds of eight
// frames; the frames after the last whole round, and every call the lanes
// cannot serve, go through the portable routine.
template <int Bytes, int32_t Route>
void ConvertX86(PcmConverter* c, uint8_t* const* dst, const uint8_t* const* src, int32_t frames, int32_t position,
                int32_t gain) {
  Scaler scale;
  int32_t done = 0;
  if (c->Step == 256 && !c->ErrorFeedback && MakeScaler(c, gain, &scale)) {
    Reader<Bytes> in;
    in.Paired = c->SrcFrameBytes == 2 * Bytes;
    in.Second[0] = c->InOffset[0] != 0;
    in.Second[1] = c->InOffset[1] != 0;
    in.Base[0] = in.Paired ? src[0] : src[c->InPlane[0]] + c->InOffset[0];
    in.Base[1] = in.Paired ? src[0] : src[c->InPlane[1]] + c->InOffset[1];
    // Interleaved 16-bit pairs, or each slot its own run of samples.
    const bool pairs = c->DstFrameBytes == 4;
    uint8_t* out0 = dst[c->OutPlane[0]] + c->OutOffset[0];
    uint8_t* out1 = dst[c->OutPlane[1]] + c->OutOffset[1];
    const int32_t rounds = frames / kRound;
    for (int32_t r = 0; r < rounds; ++r) {
      const int32_t i = r * kRound;
      __m128i a0, b0, a1, b1;
      in.Load(i, &a0, &b0);
      in.Load(i + 4, &a1, &b1);
      if constexpr (Route == PCM_ROUTE_MIX) {
        a0 = _mm_add_epi32(a0, b0);
        a1 = _mm_add_epi32(a1, b1);
      }
      // packs clips to the 16-bit range, as the portable loop's clip does.
      const __m128i first = _mm_packs_epi32(scale(a0), scale(a1));
      __m128i second = first;
      if constexpr (Route == PCM_ROUTE_STEREO) second = _mm_packs_epi32(scale(b0), scale(b1));
      if constexpr (Route == PCM_ROUTE_ONE || Route == PCM_ROUTE_MIX) {
        Store(out0 + int64_t{i} * 2, first);
      } else if (pairs) {
        Store(out0 + int64_t{i} * 4, _mm_unpacklo_epi16(first, second));
        Store(out0 + int64_t{i} * 4 + 16, _mm_unpackhi_epi16(first, second));
      } else {
        Store(out0 + int64_t{i} * 2, first);
        Store(out1 + int64_t{i} * 2, second);
      }
    }
    done = rounds * kRound;
  }
  if (done == frames) return;
  const uint8_t* from[MAXPLANES] = {};
  uint8_t* to[MAXPLANES] = {};
  for (int32_t p = 0; p < c->SrcPlanes; ++p) from[p] = src[p] + int64_t{done} * c->SrcFrameBytes;
  for (int32_t p = 0; p < c->DstPlanes; ++p) to[p] = dst[p] + int64_t{done} * c->DstFrameBytes;
  // A one-to-one step reads frame i of the source for frame i (the
  // position counts only with another step).
  PcmConv_PortableRoutine(c)(c, to, from, frames - done, position, gain);
}

template <int Bytes>
PcmRoutine ForRoute(int32_t route) {
  switch (route) {
    case PCM_ROUTE_DUP: return &ConvertX86<Bytes, PCM_ROUTE_DUP>;
    case PCM_ROUTE_STEREO: return &ConvertX86<Bytes, PCM_ROUTE_STEREO>;
    case PCM_ROUTE_MIX: return Bytes == 2 ? &ConvertX86<Bytes, PCM_ROUTE_MIX> : nullptr;  // 32-bit sums need 33 bits
    default: return &ConvertX86<Bytes, PCM_ROUTE_ONE>;
  }
}

bool Native(int32_t bytes, int32_t bias, bool swap) { return (bytes == 2 || bytes == 4) && !bias && !swap; }

}  // namespace

PcmRoutine PcmX86_Choose(const PcmConverter* c) {
  if (c->Route == PCM_ROUTE_MATRIX || c->ErrorFeedback) return nullptr;
  // Native 16-bit samples of one or two channels: interleaved pairs, or
  // one run of samples per channel.
  if (c->DstSampleBytes != 2 || c->Dst.Bits != 16 || c->DstBias || c->DstSwap || c->DstChannels > 2) return nullptr;
  if (c->DstFrameBytes != 2 && !(c->DstFrameBytes == 4 && c->DstPlanes == 1)) return nullptr;
  if (!Native(c->SrcSampleBytes, c->SrcBias, c->SrcSwap)) return nullptr;
  const bool contiguous = c->SrcFrameBytes == c->SrcSampleBytes;
  const bool paired = c->SrcFrameBytes == 2 * c->SrcSampleBytes && c->SrcPlanes == 1;
  if (!contiguous && !paired) return nullptr;
  return c->SrcSampleBytes == 2 ? ForRoute<2>(c->Route) : ForRoute<4>(c->Route);
}

#else

PcmRoutine PcmX86_Choose(const PcmConverter*) { return nullptr; }

#endif
