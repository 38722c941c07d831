// WMA synthesis: the inverse transform of a block (a DCT-IV computed through
// a complex FFT of half its length), the sine window whose edges follow the
// neighbouring block lengths, and the overlap-add into the channel buffers.
//
// Rotation factors come from one quarter-wave sine table in Q31 (kSinQ31,
// steps of pi / 16384); every length from 128 to 4096 finds its factors in
// it at a stride.
#include "audio/wma_internal.h"

namespace wma {

namespace {

// cos and sin of pi j / 16384 for 0 <= j <= 16384, Q31.
inline int32_t CosAt(int j) {
  return j <= kSinSteps / 2 ? kSinQ31[kSinSteps / 2 - j] : -kSinQ31[j - kSinSteps / 2];
}
inline int32_t SinAt(int j) { return j <= kSinSteps / 2 ? kSinQ31[j] : kSinQ31[kSinSteps - j]; }

// Sums in 32-bit words wrap instead of overflowing (only a hostile stream
// gets near the limits).
inline int32_t AddWrap(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t SubWrap(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// (re + i im)(c - i s) >> shift, rounded.
inline void Rotate(int32_t re, int32_t im, int32_t c, int32_t s, int shift, int32_t* outRe, int32_t* outIm) {
  const int64_t half = INT64_C(1) << (shift - 1);
  *outRe = static_cast<int32_t>((static_cast<int64_t>(re) * c + static_cast<int64_t>(im) * s + half) >> shift);
  *outIm = static_cast<int32_t>((static_cast<int64_t>(im) * c - static_cast<int64_t>(re) * s + half) >> shift);
}

// a / 2, rounded.
inline int32_t Half(int32_t a) { return static_cast<int32_t>((static_cast<int64_t>(a) + 1) >> 1); }

// In-place radix-2 FFT of m points (bit-reversed input order) with the
// forward sign; every stage but the last halves its inputs.
void Fft(int32_t* re, int32_t* im, int m) {
  for (int half = 1; half < m; half *= 2) {
    const bool last = 2 * half == m;
    const int stride = kSinSteps / half;  // angle pi k / half
    for (int k = 0; k < half; ++k) {
      const int32_t c = CosAt(k * stride), s = SinAt(k * stride);
      for (int i = k; i < m; i += 2 * half) {
        int32_t tr, ti;
        const int j = i + half;
        if (last) {
          Rotate(re[j], im[j], c, s, 31, &tr, &ti);
          const int32_t ar = re[i], ai = im[i];
          re[i] = AddWrap(ar, tr);
          im[i] = AddWrap(ai, ti);
          re[j] = SubWrap(ar, tr);
          im[j] = SubWrap(ai, ti);
        } else {
          Rotate(re[j], im[j], c, s, 32, &tr, &ti);
          const int32_t ar = Half(re[i]), ai = Half(im[i]);
          re[i] = AddWrap(ar, tr);
          im[i] = AddWrap(ai, ti);
          re[j] = SubWrap(ar, tr);
          im[j] = SubWrap(ai, ti);
        }
      }
    }
  }
}

int BitReverse(int v, int bits) {
  int r = 0;
  for (int i = 0; i < bits; ++i, v >>= 1) r = r << 1 | (v & 1);
  return r;
}

}  // namespace

void Dct4(int32_t* x, int length, Pf scale, int32_t* scratch) {
  const int m = length / 2;
  const int bits = std::countr_zero(static_cast<uint32_t>(m));
  int32_t* re = scratch;
  int32_t* im = scratch + m;
  const bool scaled = !(scale.M == (1 << 30) && scale.E == 30);
  const int step = 4096 / length;  // pre-rotation angle pi (4k + 1) / (4L)
  for (int k = 0; k < m; ++k) {
    int32_t a = x[2 * k], b = x[length - 1 - 2 * k];
    if (scaled) {
      a = Pf_Apply(a, scale, 0);
      b = Pf_Apply(b, scale, 0);
    }
    const int j = (4 * k + 1) * step;
    const int r = BitReverse(k, bits);
    Rotate(a, b, CosAt(j), SinAt(j), 32, &re[r], &im[r]);  // halved
  }
  Fft(re, im, m);
  const int post = kSinSteps / length;  // post-rotation angle pi n / L
  for (int n = 0; n < m; ++n) {
    int32_t yr, yi;
    Rotate(re[n], im[n], CosAt(n * post), SinAt(n * post), 31, &yr, &yi);
    x[2 * n] = yr;
    x[length - 1 - 2 * n] = static_cast<int32_t>(0u - static_cast<uint32_t>(yi));
  }
}

void Window_Add(const int32_t* y, int length, int prevLength, int nextLength, int32_t* ola) {
  const int l = length, h = length / 2;
  // The 2L output samples: x[n] = -y[n + L/2] (n < L/2), y[3L/2 - 1 - n]
  // (L/2 <= n < 3L/2), y[n - 3L/2] (n >= 3L/2). This is the inverse MDCT
  // with the polarity of the reference decoder, which gives back the
  // encoder's input; the plain folding of y would give its negative.
  auto sample = [&](int n) -> int32_t {
    if (n < h) return static_cast<int32_t>(0u - static_cast<uint32_t>(y[n + h]));
    return n < 3 * h ? y[3 * h - 1 - n] : y[n - 3 * h];
  };
  // Rising edge: zeros, the sine over min(Lp, L) samples, then flat.
  const int rise = prevLength < l ? prevLength : l;
  const int riseStart = (l - rise) / 2;
  const int riseStep = 4096 / rise;
  for (int k = 0; k < rise; ++k) {
    const int n = riseStart + k;
    const int64_t w = kSinQ31[(2 * k + 1) * riseStep];
    ola[n] = AddWrap(ola[n], static_cast<int32_t>((sample(n) * w) >> 31));
  }
  for (int n = riseStart + rise; n < l; ++n) ola[n] = AddWrap(ola[n], sample(n));
  // Falling edge: flat, the cosine over min(L, Ln) samples, then zeros.
  const int fall = nextLength < l ? nextLength : l;
  const int fallStart = l + (l - fall) / 2;
  const int fallStep = 4096 / fall;
  for (int n = l; n < fallStart; ++n) ola[n] = AddWrap(ola[n], sample(n));
  for (int k = 0; k < fall; ++k) {
    const int n = fallStart + k;
    const int64_t w = kSinQ31[kSinSteps / 2 - (2 * k + 1) * fallStep];
    ola[n] = AddWrap(ola[n], static_cast<int32_t>((sample(n) * w) >> 31));
  }
}

void Synth_Block(WmaEngine* e) {
  const Config& cfg = e->Cfg;
  const int length = e->CurLength;
  const int base = cfg.FrameLength / 2 + e->BlockPos - length / 2;
  for (int c = 0; c < cfg.Channels; ++c) {
    Channel& ch = e->Ch[c];
    if (!ch.Coded) continue;  // a silent block adds nothing
    Dct4(ch.Coefs, length, cfg.TransformScale, e->Scratch);
    Window_Add(ch.Coefs, length, e->PrevLength, e->NextLength, ch.Ola + base);
  }
}

}  // namespace wma
