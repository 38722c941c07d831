// WMA synthesis: the inverse transform of a block (a DCT-IV computed through
// a complex FFT of half its length, shared with the AAC filterbank in
// audio/fft_q31.h), the sine window whose edges follow the neighbouring block
// lengths, and the overlap-add into the channel buffers.
//
// The transform keeps its headroom: values are halved on the way in and at
// every FFT stage but the last, which gives the 2 / L of the inverse
// transform. The window comes from the quarter-wave sine table kSinQ31
// (steps of pi / 16384), read at a stride for every length.
#include <array>

#include "audio/fft_q31.h"
#include "audio/wma/wma_internal.h"

namespace wma {

namespace {

using fftq31::WrapAdd;

// Products rounded from their full 64-bit sums.
struct Products {
  static int32_t Round(int64_t v, int shift) {
    return static_cast<int32_t>((v + (INT64_C(1) << (shift - 1))) >> shift);
  }
  static int32_t Dot(int32_t a, int32_t c, int32_t b, int32_t s) { return Round(int64_t{a} * c + int64_t{b} * s, 31); }
  static int32_t Cross(int32_t b, int32_t c, int32_t a, int32_t s) {
    return Round(int64_t{b} * c - int64_t{a} * s, 31);
  }
  static int32_t HalfDot(int32_t a, int32_t c, int32_t b, int32_t s) {
    return Round(int64_t{a} * c + int64_t{b} * s, 32);
  }
  static int32_t HalfCross(int32_t b, int32_t c, int32_t a, int32_t s) {
    return Round(int64_t{b} * c - int64_t{a} * s, 32);
  }
};

// Pre- and post-rotations of every block length, 128 (index 0) to 4096.
template <int L>
struct Rotations {
  static constexpr std::array<int32_t, L> kPre = fftq31::Rotation<L>(0.25);
  static constexpr std::array<int32_t, L> kPost = fftq31::Rotation<L>(0.0);
};
template <int... L>
constexpr std::array<const int32_t*, sizeof...(L)> kPre{Rotations<L>::kPre.data()...};
template <int... L>
constexpr std::array<const int32_t*, sizeof...(L)> kPost{Rotations<L>::kPost.data()...};
constexpr auto& kPreAll = kPre<128, 256, 512, 1024, 2048, 4096>;
constexpr auto& kPostAll = kPost<128, 256, 512, 1024, 2048, 4096>;

}  // namespace

void Dct4_ScaleIn(int32_t* x, int length, Pf scale) {
  if (!(scale.M == (1 << 30) && scale.E == 30))
    for (int k = 0; k < length; ++k) x[k] = Pf_Apply(x[k], scale, 0);
}

const int32_t* Dct4_Pre(int length) { return kPreAll[std::countr_zero(static_cast<uint32_t>(length)) - 7]; }
const int32_t* Dct4_Post(int length) { return kPostAll[std::countr_zero(static_cast<uint32_t>(length)) - 7]; }

void Dct4(int32_t* x, int length, Pf scale, int32_t* scratch) {
  Dct4_ScaleIn(x, length, scale);
  fftq31::DctIv<Products, fftq31::Headroom::Halve>(x, scratch, length, Dct4_Pre(length), Dct4_Post(length));
  // Unfold: y[2n] = s[2n], y[L - 1 - 2n] = -s[2n + 1].
  for (int n = 0; n < length / 2; ++n) {
    x[2 * n] = scratch[2 * n];
    x[length - 1 - 2 * n] = static_cast<int32_t>(0u - static_cast<uint32_t>(scratch[2 * n + 1]));
  }
}

void Pcm_Write(const int32_t* const* src, int channels, uint32_t count, uint8_t* out) {
  for (int c = 0; c < channels; ++c) {
    const int32_t* s = src[c];
    uint8_t* o = out + 2 * c;
    for (uint32_t i = 0; i < count; ++i, o += 2 * channels) {
      int32_t v = s[i] >> 5;
      if (v > 32767) v = 32767;
      if (v < -32768) v = -32768;
      o[0] = static_cast<uint8_t>(v);
      o[1] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8);
    }
  }
}

namespace {

// Adds the block's output samples n in [from, to) to ola, each through
// weight(n, sample). The 2L output samples of y (h = L/2): x[n] = -y[n + h]
// (n < h), y[3h - 1 - n] (h <= n < 3h), y[n - 3h] (n >= 3h). This is the
// inverse MDCT with the polarity of the reference decoder, which gives back
// the encoder's input; the plain folding of y would give its negative.
template <typename Weight>
void AddSamples(const int32_t* y, int h, int from, int to, int32_t* ola, Weight weight) {
  int n = from;
  for (const int end = to < h ? to : h; n < end; ++n)
    ola[n] = WrapAdd(ola[n], weight(n, static_cast<int32_t>(0u - static_cast<uint32_t>(y[n + h]))));
  for (const int end = to < 3 * h ? to : 3 * h; n < end; ++n) ola[n] = WrapAdd(ola[n], weight(n, y[3 * h - 1 - n]));
  for (; n < to; ++n) ola[n] = WrapAdd(ola[n], weight(n, y[n - 3 * h]));
}

}  // namespace

WindowEdges Window_Edges(int length, int prevLength, int nextLength) {
  WindowEdges w;
  // Rising edge: zeros, the sine over min(Lp, L) samples, then flat.
  w.Rise = prevLength < length ? prevLength : length;
  w.RiseStart = (length - w.Rise) / 2;
  w.RiseStep = 4096 / w.Rise;
  // Falling edge: flat, the cosine over min(L, Ln) samples, then zeros.
  w.Fall = nextLength < length ? nextLength : length;
  w.FallStart = length + (length - w.Fall) / 2;
  w.FallStep = 4096 / w.Fall;
  return w;
}

void Window_Add(const int32_t* y, int length, int prevLength, int nextLength, int32_t* ola) {
  const int l = length, h = length / 2;
  const WindowEdges w = Window_Edges(length, prevLength, nextLength);
  const auto flat = [](int, int32_t v) { return v; };
  AddSamples(y, h, w.RiseStart, w.RiseStart + w.Rise, ola, [&](int n, int32_t v) {
    const int64_t s = kSinQ31[(2 * (n - w.RiseStart) + 1) * w.RiseStep];
    return static_cast<int32_t>((v * s) >> 31);
  });
  AddSamples(y, h, w.RiseStart + w.Rise, l, ola, flat);
  AddSamples(y, h, l, w.FallStart, ola, flat);
  AddSamples(y, h, w.FallStart, w.FallStart + w.Fall, ola, [&](int n, int32_t v) {
    const int64_t s = kSinQ31[kSinSteps / 2 - (2 * (n - w.FallStart) + 1) * w.FallStep];
    return static_cast<int32_t>((v * s) >> 31);
  });
}

void Synth_Block(WmaEngine* e) {
  const Config& cfg = e->Cfg;
  const int length = e->CurLength;
  const int base = cfg.FrameLength / 2 + e->BlockPos - length / 2;
  for (int c = 0; c < cfg.Channels; ++c) {
    Channel& ch = e->Ch[c];
    if (!ch.Coded) continue;  // a silent block adds nothing
    e->Kernels.Dct4(ch.Coefs, length, cfg.TransformScale, e->Scratch);
    e->Kernels.WindowAdd(ch.Coefs, length, e->PrevLength, e->NextLength, ch.Ola + base);
  }
}

}  // namespace wma
