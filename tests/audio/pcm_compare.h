// Comparisons of decoded PCM with a reference decoder's, shared by the audio
// decoder tests: signal-to-noise ratio, and band energies for decoders whose
// noise generators differ from the reference's by design.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pcmcompare {

// 10 log10(reference energy / difference energy) over the first count
// values (200 when identical).
template <typename A, typename B>
double SnrDb(const A& ours, const B& ref, size_t count) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < count; ++i) {
    const double r = static_cast<double>(ref[i]), d = static_cast<double>(ours[i]) - r;
    signal += r * r;
    noise += d * d;
  }
  return noise == 0 ? 200 : 10 * std::log10(signal / noise);
}

// Little-endian 16-bit samples of bytes.
inline std::vector<int16_t> S16Samples(const std::string& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
  return out;
}

// RMS of ours[i + offset] - ref[i] for i in [from, to) (as far as ours
// reaches); *peak (NULL allowed) takes the largest difference.
template <typename A, typename B>
double RmsError(const A& ours, const B& ref, size_t offset, size_t from, size_t to, double* peak) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = from; i < to && i < ref.size() && i + offset < ours.size(); ++i, ++n) {
    const double d = static_cast<double>(ours[i + offset]) - static_cast<double>(ref[i]);
    sum += d * d;
    if (peak) *peak = std::max(*peak, std::abs(d));
  }
  return n ? std::sqrt(sum / static_cast<double>(n)) : 1e9;
}

// The offset below limit at which ours matches ref best over [from, to).
template <typename A, typename B>
size_t BestOffset(const A& ours, const B& ref, size_t limit, size_t from, size_t to) {
  size_t best = 0;
  double bestError = 1e18;
  for (size_t offset = 0; offset < limit; ++offset) {
    const double e = RmsError(ours, ref, offset, from, to, nullptr);
    if (e < bestError) bestError = e, best = offset;
  }
  return best;
}

// Band energies of the whole signal per channel: 1024-point spectra summed
// over frames (Hann window), in 16 equal bands.
inline std::vector<double> BandEnergies(const std::vector<double>& pcm, int channels, int channel) {
  constexpr int kN = 1024, kBands = 16;
  std::vector<double> bands(kBands, 0.0);
  const size_t frames = pcm.size() / channels / kN;
  for (size_t f = 0; f < frames; ++f) {
    std::vector<std::complex<double>> x(kN);
    for (int n = 0; n < kN; ++n)
      x[n] = pcm[(f * kN + n) * channels + channel] * (0.5 - 0.5 * std::cos(2 * M_PI * n / kN));
    // Radix-2 FFT.
    for (int i = 1, j = 0; i < kN; ++i) {
      int bit = kN >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) std::swap(x[i], x[j]);
    }
    for (int len = 2; len <= kN; len <<= 1) {
      const std::complex<double> w = std::polar(1.0, -2 * M_PI / len);
      for (int i = 0; i < kN; i += len) {
        std::complex<double> t = 1;
        for (int k = 0; k < len / 2; ++k, t *= w) {
          const std::complex<double> u = x[i + k], v = x[i + k + len / 2] * t;
          x[i + k] = u + v;
          x[i + k + len / 2] = u - v;
        }
      }
    }
    for (int k = 0; k < kN / 2; ++k) bands[k * kBands / (kN / 2)] += std::norm(x[k]);
  }
  return bands;
}

struct BandDeviation {
  int Channel;
  int Band;
  double Db;  // ours over the reference
};

// The deviation of every band that holds at least `floor` of its channel's
// energy in the reference.
inline std::vector<BandDeviation> BandDeviations(const std::vector<double>& ours, const std::vector<double>& ref,
                                                 int channels, double floor = 1e-5) {
  std::vector<BandDeviation> out;
  for (int ch = 0; ch < channels; ++ch) {
    const std::vector<double> a = BandEnergies(ours, channels, ch), b = BandEnergies(ref, channels, ch);
    double total = 0;
    for (double v : b) total += v;
    for (size_t i = 0; i < a.size(); ++i)
      if (b[i] >= total * floor) out.push_back({ch, static_cast<int>(i), 10 * std::log10(a[i] / b[i])});
  }
  return out;
}

// How many values the wave output's fade-in spans: 0x8000 / (0x50000 /
// (rate x channels)).
inline size_t FadeInValues(int rate, int channels) {
  const size_t step = 0x50000 / static_cast<size_t>(rate * channels);
  return (0x8000 + step - 1) / step;
}

// The largest difference of played from ref after the fade-in (played may
// be shorter than ref).
template <typename A, typename B>
int LargestDifferenceAfterFade(const A& played, const B& ref, int rate, int channels) {
  int worst = 0;
  for (size_t i = FadeInValues(rate, channels); i < played.size() && i < ref.size(); ++i)
    worst = std::max(worst, std::abs(static_cast<int>(played[i]) - static_cast<int>(ref[i])));
  return worst;
}

// What the test audio device played (16-bit little-endian) against a
// reference decode (32-bit floats) that starts skip values earlier: both
// lengths, and the SNR after the wave output's fade-in (0x8000 / (0x50000 /
// (rate x channels)) values), taken only when the lengths agree.
struct PlayedComparison {
  size_t Ours;
  size_t Reference;
  double Snr;
};
inline PlayedComparison ComparePlayed(const std::string& played, const std::string& f32, size_t skip, int rate,
                                      int channels) {
  std::vector<float> ref(f32.size() / 4);
  std::memcpy(ref.data(), f32.data(), ref.size() * 4);
  ref.erase(ref.begin(), ref.begin() + static_cast<long>(std::min(skip, ref.size())));
  std::vector<double> ours(played.size() / 2);
  for (size_t i = 0; i < ours.size(); ++i) {
    int16_t v;
    std::memcpy(&v, played.data() + 2 * i, 2);
    ours[i] = v / 32768.0;
  }
  PlayedComparison c{ours.size(), ref.size(), 0};
  if (ours.size() != ref.size()) return c;
  const size_t fade = std::min(FadeInValues(rate, channels), ref.size());
  ours.erase(ours.begin(), ours.begin() + static_cast<long>(fade));
  ref.erase(ref.begin(), ref.begin() + static_cast<long>(fade));
  c.Snr = SnrDb(ours, ref, ref.size());
  return c;
}

}  // namespace pcmcompare
