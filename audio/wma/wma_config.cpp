// WMA stream configuration: the working parameters derived from a stream
// description (frame length, superframe header, block lengths, coefficient
// table set, noise coding) and the band layout of every block length.
//
// The set-up arithmetic is single-precision floating point where the format
// defines it so (bits per sample, band edges, noise start); this file is
// compiled with -ffp-contract=off so that no fused operation changes a
// rounding.
#include <cmath>

#include "audio/wma/wma_internal.h"

namespace wma {

namespace {

int Log2Floor(uint32_t v) { return v ? 31 - std::countl_zero(v) : 0; }

// Band boundaries of version 1 (frame length only): the critical-band edges
// rounded to coefficients until one reaches N.
void LayoutVersion1(const Config& cfg, BlockRow* row) {
  const int n = row->Length;
  const float inverseRate = 1.0f / static_cast<float>(cfg.SampleRate);
  int bands = 0, last = 0;
  for (int i = 0; i < 25 && last < n; ++i) {
    int b = static_cast<int>(static_cast<float>(2 * n) * static_cast<float>(kCriticalFreqs[i]) * inverseRate + 0.5f);
    if (b > n) b = n;
    if (b <= last) continue;  // an empty band is never made
    row->Start[++bands] = static_cast<uint16_t>(b);
    last = b;
  }
  if (last < n) row->Start[++bands] = static_cast<uint16_t>(n);
  row->Bands = bands;
}

// Version 2: a fixed layout for 128, 256 and 512 at rates from 22050 Hz,
// else the rule on the critical-band edges, boundaries on multiples of 4.
void LayoutVersion2(const Config& cfg, BlockRow* row) {
  const int l = row->Length;
  const int rate = cfg.SampleRate;
  const int rateClass = rate >= 44100 ? 2 : rate >= 32000 ? 1 : rate >= 22050 ? 0 : -1;
  const int fixedRow = l == 512 ? 0 : l == 256 ? 1 : l == 128 ? 2 : -1;
  int bands = 0;
  if (rateClass >= 0 && fixedRow >= 0 && kFixedLayouts[rateClass][fixedRow][0] != 0) {
    const uint16_t* upper = kFixedLayouts[rateClass][fixedRow];
    for (int i = 0; i < 18 && upper[i]; ++i) row->Start[++bands] = static_cast<uint16_t>(4 * ((upper[i] + 2) / 4));
  } else {
    int last = 0;
    for (int i = 0; i < 25; ++i) {
      const float edge = static_cast<float>(2 * l) * static_cast<float>(kCriticalFreqs[i]) / static_cast<float>(rate);
      const int candidate = 4 * static_cast<int>((edge + 2.0f) / 4.0f);
      if (candidate <= last) continue;
      row->Start[++bands] = static_cast<uint16_t>(candidate);
      last = candidate;
      if (last >= l) break;
    }
    if (bands == 0) bands = 1;
    row->Start[bands] = static_cast<uint16_t>(l);
  }
  row->Bands = bands;
}

// Noise coding: on or off, and the frequency where it begins.
void ChooseNoiseCoding(Config* cfg) {
  const int rate = cfg->SampleRate;
  const float bps = cfg->BitsPerSample, adjusted = cfg->AdjustedBitsPerSample;
  float freq = static_cast<float>(rate) * 0.5f;
  bool on = true;
  // Version 2 rounds the rate down to the class it belongs to.
  int cls = rate;
  if (cfg->Version == 2) {
    if (rate > 48000) on = false;
    cls = rate >= 44100 ? 44100 : rate >= 22050 ? 22050 : rate >= 16000 ? 16000 : rate >= 11025 ? 11025
                                                                          : rate >= 8000   ? 8000
                                                                                           : 0;
  }
  if (cls == 44100) {
    if (adjusted >= 0.61f) on = false;
    else freq *= 0.4f;
  } else if (cls == 22050) {
    if (adjusted >= 1.16f) on = false;
    else if (adjusted >= 0.72f) freq *= 0.7f;
    else freq *= 0.6f;
  } else if (cls == 16000) {
    if (bps <= 0.5f) freq *= 0.3f;
    else freq *= 0.5f;
  } else if (cls == 11025) {
    freq *= 0.7f;
  } else if (cls == 8000) {
    if (bps <= 0.625f) freq *= 0.5f;
    else if (bps <= 0.75f) freq *= 0.65f;
    else on = false;
  } else {
    if (bps >= 0.8f) freq *= 0.75f;
    else if (bps >= 0.6f) freq *= 0.6f;
    else freq *= 0.5f;
  }
  cfg->NoiseCoding = on;
  cfg->NoiseStartFreq = freq;
}

// The noise start and high band of a row; false when the band would be 0.
bool PlaceNoiseStart(Config* cfg, BlockRow* row) {
  const int l = row->Length;
  const float pos = static_cast<float>(2 * l) * cfg->NoiseStartFreq / static_cast<float>(cfg->SampleRate);
  int start = static_cast<int>(pos + 0.5f);
  if (start > l) start = l;
  row->NoiseStart = start;
  int band = 0;
  if (cfg->Version == 1) {
    // The first critical band whose upper edge lies above the noise start.
    while (band < 25 && static_cast<float>(kCriticalFreqs[band]) <= cfg->NoiseStartFreq) ++band;
    if (band >= 25 || band >= row->Bands) {
      cfg->NoiseCoding = false;
      return true;
    }
  } else {
    while (band < row->Bands - 1 && row->Start[band + 1] <= start) ++band;
  }
  row->HighBandStart = band;
  return band >= 1;
}

}  // namespace

WmaResult Config_Build(Config* cfg, const WmaStreamFormat& format) {
  *cfg = Config{};
  cfg->Version = format.FormatTag == 0x0160 ? 1 : 2;
  cfg->Channels = format.Channels;
  cfg->SampleRate = static_cast<int32_t>(format.SampleRate);
  cfg->ByteRate = format.ByteRate;
  cfg->BlockAlign = format.BlockAlign;
  cfg->DecodeFlags = format.DecodeFlags;
  const int rate = cfg->SampleRate;
  // Bits per second; computed wide so that no rate wraps.
  const uint64_t bitRate = static_cast<uint64_t>(format.ByteRate) * 8;
  if (bitRate == 0) return WMARES_NOT_SUPPORTED;

  int n = rate <= 16000 ? 512 : rate <= 22050 ? 1024 : rate <= 32000 ? (cfg->Version == 1 ? 1024 : 2048) : 2048;
  while ((static_cast<uint64_t>(n) * bitRate + static_cast<uint64_t>(rate / 2)) / static_cast<uint64_t>(rate) == 0)
    n *= 2;
  if (n > kMaxFrameLength) return WMARES_NOT_SUPPORTED;
  cfg->FrameLength = n;
  cfg->FrameLengthBits = Log2Floor(static_cast<uint32_t>(n));

  cfg->BitsPerSample = static_cast<float>(bitRate) / static_cast<float>(cfg->Channels * rate);
  cfg->AdjustedBitsPerSample = cfg->Channels == 2 ? cfg->BitsPerSample * 1.6f : cfg->BitsPerSample;
  // Bytes per frame, kept within 32 bits (only absurd rates come near).
  const double bytesPerFrame = static_cast<double>(cfg->BitsPerSample) * n / 8.0 + 0.5;
  const uint32_t rounded = bytesPerFrame >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(bytesPerFrame);
  cfg->ByteOffsetBits = (rounded > 1 ? Log2Floor(rounded) : 0) + 2;

  cfg->ExpVlc = (format.DecodeFlags & WMA_FLAG_EXP_VLC) != 0;
  cfg->BitReservoir = (format.DecodeFlags & WMA_FLAG_BIT_RESERVOIR) != 0;
  cfg->VariableBlocks = cfg->BitReservoir && (format.DecodeFlags & WMA_FLAG_VARIABLE_BLOCK) != 0;
  cfg->BlockEnvelope = (format.DecodeFlags & WMA_FLAG_BLOCK_ENVELOPE) != 0;
  // The bit offset of a superframe header is read in one piece of at most
  // 24 bits; a wider field belongs to no real stream.
  if (cfg->BitReservoir && cfg->ByteOffsetBits + 3 > 24) return WMARES_NOT_SUPPORTED;
  cfg->HeaderBits = cfg->BitReservoir ? cfg->ByteOffsetBits + 11 : 0;

  if (cfg->VariableBlocks) {
    const int split = (format.DecodeFlags & WMA_FLAG_BLOCK_SPLIT) >> 3;
    int maxSplit = (format.ByteRate / static_cast<uint32_t>(cfg->Channels) < 4000 ? 2 : 8) << split;
    if (maxSplit > n / 128) maxSplit = n / 128;
    cfg->MaxSplit = maxSplit < 1 ? 1 : maxSplit;
  } else {
    cfg->MaxSplit = 1;
  }
  cfg->Rows = Log2Floor(static_cast<uint32_t>(cfg->MaxSplit)) + 1;
  const int splitBits = Log2Floor(static_cast<uint32_t>(cfg->MaxSplit));
  cfg->LengthBits = (splitBits > 0 ? Log2Floor(static_cast<uint32_t>(splitBits)) : 0) + 1;

  cfg->TableSet = 2;
  if (rate >= 32000) {
    if (cfg->AdjustedBitsPerSample < 0.72f) cfg->TableSet = 0;
    else if (cfg->AdjustedBitsPerSample < 1.16f) cfg->TableSet = 1;
  }
  cfg->NoiseScaleQ31 = cfg->ExpVlc ? 42949673 : 85899346;  // 0.02, 0.04

  // Version 1 scales its transform by sqrt(2/N) where version 2 uses 2/L:
  // the ratio for its only block length N is sqrt(N/2).
  if (cfg->Version == 1) {
    cfg->TransformScale = Pf_FromDouble(std::sqrt(2.0f / static_cast<float>(n)) * static_cast<float>(n) / 2.0f);
  } else {
    cfg->TransformScale = {1073741824, 30};
  }

  ChooseNoiseCoding(cfg);
  const int codedStart = cfg->Version == 1 ? 3 : 0;
  const int codedEnd = n - n * 9 / 100;
  for (int r = 0; r < cfg->Rows; ++r) {
    BlockRow* row = &cfg->Row[r];
    const int l = n >> r;
    row->Length = l;
    row->CodedStart = codedStart * l / n;
    row->CodedEnd = codedEnd * l / n;
    if (cfg->Version == 1) {
      if (r == 0) LayoutVersion1(*cfg, row);
    } else {
      LayoutVersion2(*cfg, row);
    }
  }
  if (cfg->NoiseCoding) {
    const int rows = cfg->Version == 1 ? 1 : cfg->Rows;
    for (int r = 0; r < rows && cfg->NoiseCoding; ++r)
      if (!PlaceNoiseStart(cfg, &cfg->Row[r])) return WMARES_NOT_SUPPORTED;
  }
  return WMARES_OK;
}

}  // namespace wma
