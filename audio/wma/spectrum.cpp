// WMA spectrum reconstruction: band exponents or the LSP envelope, the total
// gain and the noise coding turn the quantised values into one block of
// spectral coefficients per channel (32 x their real value), then mid/side
// stereo is undone.
#include "audio/wma/wma_internal.h"

namespace wma {

namespace {

Pf PfFromUnsigned(uint64_t v) { return Pf_Normalize(static_cast<int64_t>(v >> 1), -1); }

Pf PfReciprocal(Pf a) {
  if (a.M <= 0) return {0, 0};
  return Pf_Normalize((INT64_C(1) << 61) / a.M, 61 - a.E);
}

// Sum of two non-negative pseudo-floats.
Pf PfAdd(Pf a, Pf b) {
  if (a.M == 0) return b;
  if (b.M == 0) return a;
  if (a.E > b.E) {
    const Pf t = a;
    a = b;
    b = t;
  }
  // a has the smaller shift (the larger scale); b is brought to it.
  const int d = b.E - a.E;
  const int64_t bm = d >= 62 ? 0 : static_cast<int64_t>(b.M) >> d;
  return Pf_Normalize(static_cast<int64_t>(a.M) + bm, a.E);
}

uint32_t Isqrt64(uint64_t x) {
  uint64_t root = 0, bit = uint64_t{1} << 62;
  while (bit > x) bit >>= 2;
  while (bit) {
    if (x >= root + bit) {
      x -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return static_cast<uint32_t>(root);
}

Pf PfSqrt(Pf a) {
  if (a.M <= 0) return {0, 0};
  if (a.E & 1) return Pf_Normalize(Isqrt64(static_cast<uint64_t>(a.M) << 31), 15 + (a.E + 1) / 2);
  return Pf_Normalize(Isqrt64(static_cast<uint64_t>(a.M) << 30), 15 + a.E / 2);
}

// a^(-1/4) from the interpolated root table.
Pf PfInvQuartRoot(Pf a) {
  if (a.M <= 0) return {INT32_MAX, -64};
  const uint32_t f = static_cast<uint32_t>(a.M) - (1u << 30);  // 30 bits of mantissa fraction
  const uint32_t i = f >> 22, frac = f & ((1u << 22) - 1);
  const int64_t lo = kInvQuartRoot[i], hi = kInvQuartRoot[i + 1];
  const int64_t t = lo + (((hi - lo) * frac) >> 22);
  // a^(-1/4) = t 2^-32 x 2^((E - 30) / 4)
  const int shift = a.E - 30;
  const int q = shift >= 0 ? shift / 4 : -((-shift + 3) / 4);
  const int r = shift - 4 * q;
  Pf result = Pf_Mul(Pf_Normalize(t, 32), Pf{kQuarterPowers[r], 30});
  result.E -= q;
  return result;
}

// Noise generator: one difference of two successive scaled draws.
inline int32_t NoiseDraw(WmaEngine* e) {
  e->NoiseState = e->NoiseState * 1664525u + 1013904223u;
  const int32_t s = static_cast<int32_t>(e->NoiseState);
  const int32_t w = (s >> 2) + (s >> 4);
  const int32_t delta = w - e->NoisePrev;
  e->NoisePrev = w;
  return delta;
}

// The small dither 8 x NoiseScale x delta / 2^32 with 16 fraction bits.
inline int32_t Dither(const Config& cfg, int32_t delta) {
  return static_cast<int32_t>((static_cast<int64_t>(delta) * cfg.NoiseScaleQ31) >> 44);
}

// The exponent ratio R(k) of a channel at coefficient k of the current
// block: 10^((e - K)/16) of the exponent band holding k (VLC), or v(k) /
// max v (LSP), with exponents or envelope sent at another length re-spaced.
class Ratio {
 public:
  Ratio(const WmaEngine* e, const Channel& ch, int length)
      : cfg_(e->Cfg), ch_(ch), length_(length), sent_(ch.ExponentLength) {
    if (cfg_.ExpVlc) {
      row_ = &cfg_.Row[Config_RowOf(cfg_, sent_)];
      for (int b = 0; b < row_->Bands; ++b) band_[b] = Pow10Div16(ch.Exponent[b] - ch.MaxExponent);
    } else {
      inverseMax_ = PfReciprocal(PfFromUnsigned(ch.EnvelopeMax));
    }
  }
  Pf At(int k) {
    if (!cfg_.ExpVlc) return Pf_Mul(PfFromUnsigned(Envelope(k)), inverseMax_);
    const int sent = Map(k);
    if (sent < row_->Start[bandIndex_]) bandIndex_ = 0;
    while (bandIndex_ + 1 < row_->Bands && sent >= row_->Start[bandIndex_ + 1]) ++bandIndex_;
    return band_[bandIndex_];
  }
  // The first coefficient past the exponent band (VLC) of the coefficient
  // last given to At.
  int BandEnd() const {
    if (bandIndex_ + 1 >= row_->Bands) return length_;
    const int next = row_->Start[bandIndex_ + 1];
    if (sent_ >= length_) {
      const int step = sent_ / length_;
      return (next + step - 1) / step;
    }
    return next * (length_ / sent_);
  }
  bool SentAtLength() const { return sent_ == length_; }

 private:
  int Map(int k) const { return sent_ >= length_ ? k * (sent_ / length_) : k / (length_ / sent_); }
  uint32_t Envelope(int k) const { return ch_.Envelope[Map(k)]; }

  const Config& cfg_;
  const Channel& ch_;
  int length_, sent_;
  const BlockRow* row_ = nullptr;
  Pf band_[kMaxBands] = {};
  int bandIndex_ = 0;
  Pf inverseMax_ = {};
};

// Q30 square of a ratio (0 below 2^-30).
uint64_t Square(Pf r) {
  const int shift = 2 * r.E - 30;
  const uint64_t m2 = static_cast<uint64_t>(static_cast<int64_t>(r.M) * r.M);
  if (shift >= 64) return 0;
  if (shift <= 0) return uint64_t{1} << 30;  // ratios never exceed 1
  return m2 >> shift;
}

void Dequantize(WmaEngine* e, Channel& ch, const BlockRow& row, Pf gain) {
  const Config& cfg = e->Cfg;
  const int length = row.Length;
  int32_t* out = ch.Coefs;
  const int32_t* q = ch.Quant;
  Ratio ratio(e, ch, length);

  if (!cfg.NoiseCoding) {
    for (int k = 0; k < row.CodedStart; ++k) out[k] = 0;
    // One scale per exponent band (VLC) or per coefficient (LSP).
    for (int k = row.CodedStart; k < row.CodedEnd;) {
      const Pf scale = Pf_Mul(gain, ratio.At(k));
      int end = cfg.ExpVlc ? ratio.BandEnd() : k + 1;
      if (end > row.CodedEnd) end = row.CodedEnd;
      const int shift = scale.E - 5;
      if (shift >= 0 && shift < 63) {
        e->Kernels.DequantizeBand(q, end - k, scale.M, shift, out + k);
        q += end - k;
        k = end;
      } else {
        for (; k < end; ++k, ++q) out[k] = Pf_Apply(*q, scale, -5);
      }
    }
    for (int k = row.CodedEnd; k < length; ++k) out[k] = 0;
    return;
  }

  // Noise coding: every coefficient draws noise, in increasing order.
  const int codedEnd = row.CodedEnd;
  const int noiseStart = row.NoiseStart < codedEnd ? row.NoiseStart : codedEnd;
  const int codedStart = row.CodedStart;
  int k = 0;
  // Below the coded range: dither at the first band's scale.
  const Pf first = Pf_Mul(gain, ratio.At(codedStart < length ? codedStart : 0));
  for (; k < codedStart; ++k) out[k] = Pf_Apply(Dither(cfg, NoiseDraw(e)), first, 11);
  for (; k < noiseStart; ++k)
    out[k] = Pf_Apply(static_cast<int64_t>(*q++) * 65536 + Dither(cfg, NoiseDraw(e)), Pf_Mul(gain, ratio.At(k)), 11);

  // The noise bands: power ratios relative to the last noise-coded band.
  int bands = 0;
  int lo[kMaxBands], hi[kMaxBands];
  for (int b = row.HighBandStart; b < row.Bands; ++b) {
    const int l = row.Start[b] > row.NoiseStart ? row.Start[b] : row.NoiseStart;
    if (l >= codedEnd) break;
    lo[bands] = l;
    hi[bands] = row.Start[b + 1] < codedEnd ? row.Start[b + 1] : codedEnd;
    ++bands;
  }
  uint64_t power[kMaxBands] = {};
  int last = -1;
  const bool startRule = cfg.ExpVlc && (ratio.SentAtLength() || (cfg.Version == 2 && cfg.SampleRate >= 32000 &&
                                                                  cfg.SampleRate < 44100));
  for (int j = 0; j < bands; ++j) {
    if (!ch.NoiseBand[j]) continue;
    last = j;
    uint64_t sum = 0;
    if (startRule) {
      sum = Square(ratio.At(lo[j])) * static_cast<uint64_t>(hi[j] - lo[j]);
    } else {
      for (int i = lo[j]; i < hi[j]; ++i) sum += Square(ratio.At(i));
    }
    power[j] = sum;
  }
  for (int j = 0; j < bands; ++j) {
    if (!ch.NoiseBand[j]) {
      for (k = lo[j]; k < hi[j]; ++k)
        out[k] = Pf_Apply(static_cast<int64_t>(*q++) * 65536 + Dither(cfg, NoiseDraw(e)), Pf_Mul(gain, ratio.At(k)),
                          11);
      continue;
    }
    // P(j) = sqrt((power_j / width_j) / (power_last / width_last)).
    Pf p = {1073741824, 30};
    if (j != last && power[last] != 0) {
      const Pf num = PfFromUnsigned(power[j] * static_cast<uint64_t>(hi[last] - lo[last]));
      const Pf den = PfFromUnsigned(power[last] * static_cast<uint64_t>(hi[j] - lo[j]));
      p = PfSqrt(Pf_Mul(num, PfReciprocal(den)));
    }
    const Pf level = Pf_Mul(GainFactor(ch.NoiseValue[j]), p);
    for (k = lo[j]; k < hi[j]; ++k) out[k] = Pf_Apply(NoiseDraw(e), Pf_Mul(level, ratio.At(k)), 27);
  }
  // Above the coded range: dither at the scale of the last coded coefficient.
  k = codedEnd > noiseStart ? codedEnd : noiseStart;
  const Pf top = Pf_Mul(gain, ratio.At(codedEnd > 0 ? codedEnd - 1 : 0));
  for (; k < length; ++k) out[k] = Pf_Apply(Dither(cfg, NoiseDraw(e)), top, 11);
}

inline int32_t Saturate(int64_t s) {
  return s > INT32_MAX ? INT32_MAX : s < INT32_MIN ? INT32_MIN : static_cast<int32_t>(s);
}

}  // namespace

void MidSide(int32_t* m, int32_t* s, int count) {
  for (int k = 0; k < count; ++k) {
    const int32_t a = m[k], b = s[k];
    m[k] = Saturate(static_cast<int64_t>(a) + b);
    s[k] = Saturate(static_cast<int64_t>(a) - b);
  }
}

void Dequantize_Band(const int32_t* q, int count, int32_t mantissa, int shift, int32_t* out) {
  for (int k = 0; k < count; ++k) out[k] = Saturate((int64_t{q[k]} * mantissa) >> shift);
}

WmaResult Spectrum_Rebuild(WmaEngine* e) {
  const Config& cfg = e->Cfg;
  const BlockRow& row = cfg.Row[Config_RowOf(cfg, e->CurLength)];
  const int length = row.Length;
  if (!e->AnyCoded) {
    for (int c = 0; c < cfg.Channels; ++c) e->Ch[c].Coded = false;
    return WMARES_OK;
  }
  const Pf gain = GainFactor(e->TotalGain);
  for (int c = 0; c < cfg.Channels; ++c) {
    Channel& ch = e->Ch[c];
    if (!ch.Coded) {
      for (int k = 0; k < length; ++k) ch.Coefs[k] = 0;
      continue;
    }
    if (ch.ExponentLength == 0) return WMARES_BROKEN_FRAME;
    Dequantize(e, ch, row, gain);
  }
  if (cfg.Channels == 2 && e->MsStereo) {
    e->Kernels.MidSide(e->Ch[0].Coefs, e->Ch[1].Coefs, length);
    e->Ch[0].Coded = e->Ch[1].Coded = true;
  }
  return WMARES_OK;
}

// ---------------------------------------------------------------------------
// LSP envelope: v(k) = 2^21 |A(e^{j pi k / E})|^(-1/2) with
// |A|^2 = (p^2 (2 + w) + q^2 (2 - w)) / 4, w = 2 cos(pi k / E), p and q the
// products of (w + c) over the even and the odd codebook values c = -2 cos.
// ---------------------------------------------------------------------------
void Lsp_Envelope(const int32_t* lsp, int length, uint32_t* out) {
  const int step = kSinSteps / length;
  for (int k = 0; k < length; ++k) {
    // 2 cos(pi k / E) in Q30 equals cos in Q31.
    const int j = k * step;
    const int64_t w = j <= kSinSteps / 2 ? kSinQ31[kSinSteps / 2 - j] : -static_cast<int64_t>(kSinQ31[j - kSinSteps / 2]);
    Pf p = {1073741824, 30}, q = {1073741824, 30};
    for (int i = 0; i < kLspCoefs; i += 2) {
      p = Pf_Mul(p, Pf_Normalize(w + lsp[i], 30));
      q = Pf_Mul(q, Pf_Normalize(w + lsp[i + 1], 30));
    }
    const Pf a = Pf_Mul(Pf_Mul(p, p), Pf_Normalize((INT64_C(2) << 30) + w, 30));
    const Pf b = Pf_Mul(Pf_Mul(q, q), Pf_Normalize((INT64_C(2) << 30) - w, 30));
    Pf v = PfAdd(a, b);
    v.E += 2;  // / 4
    const Pf root = PfInvQuartRoot(v);
    // 2^21 x root as an unsigned 32-bit value, saturated.
    const int shift = root.E - 21;
    uint64_t value;
    if (root.M <= 0) value = 0;
    else if (shift <= 0) value = 0xFFFFFFFFu;
    else if (shift >= 63) value = 0;
    else value = static_cast<uint64_t>(root.M) >> shift;
    out[k] = value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
  }
}

}  // namespace wma
