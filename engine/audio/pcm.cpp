#include "engine/audio/pcm.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/audio/pcm_routine.h"
#include "engine/audio/pcm_x86.h"
#include "framework/device/cpu.h"

namespace {

// Samples read and written through memcpy: packets carry no alignment
// promise.
struct AnySample;
struct S16 {
  using Type = int16_t;
};
struct S32 {
  using Type = int32_t;
};

inline int64_t ReadAny(const PcmConverter* c, const uint8_t* p) {
  const int bytes = c->SrcSampleBytes;
  uint32_t u = 0;
  for (int i = 0; i < bytes; ++i) {
    const int from = c->SrcSwap ? bytes - 1 - i : i;
    u |= static_cast<uint32_t>(p[from]) << (8 * i);
  }
  // The bias of 32-bit samples, 2^31, is stored as INT32_MIN: taken unsigned.
  if (c->SrcBias) return static_cast<int64_t>(u) - static_cast<uint32_t>(c->SrcBias);
  // Sign-extend from the sample's width.
  const int unused = 32 - 8 * bytes;
  return static_cast<int64_t>(static_cast<int32_t>(u << unused) >> unused);
}

inline void WriteAny(const PcmConverter* c, uint8_t* p, int64_t v) {
  const int bytes = c->DstSampleBytes;
  const auto u = static_cast<uint32_t>(v + c->DstBias);
  for (int i = 0; i < bytes; ++i) {
    const int to = c->DstSwap ? bytes - 1 - i : i;
    p[to] = static_cast<uint8_t>(u >> (8 * i));
  }
}

template <class Sample>
inline int64_t Read(const PcmConverter* c, const uint8_t* p) {
  if constexpr (std::is_same_v<Sample, AnySample>) {
    return ReadAny(c, p);
  } else {
    typename Sample::Type s;
    std::memcpy(&s, p, sizeof s);
    return s;
  }
}

template <class Sample>
inline void Write(const PcmConverter* c, uint8_t* p, int64_t v) {
  if constexpr (std::is_same_v<Sample, AnySample>) {
    WriteAny(c, p, v);
  } else {
    const auto s = static_cast<typename Sample::Type>(v);
    std::memcpy(p, &s, sizeof s);
  }
}

// v / 2^k rounded to nearest, halves up (k >= 1): the quotient rounded
// down plus the highest bit the shift drops (no addition that could wrap).
inline int64_t RoundShift(int64_t v, int32_t k) { return (v >> k) + ((v >> (k - 1)) & 1); }

// Gain, shift and clip of one value (shift already counts the gain's 8
// fraction bits and the mixing bit).
template <bool GainOn>
inline int64_t Scale(int64_t v, int32_t gain, int32_t shift, bool clip, int64_t lo, int64_t hi) {
  if constexpr (GainOn) v *= gain;
  v = shift >= 0 ? v * (int64_t{1} << shift) : RoundShift(v, -shift);
  if (clip) v = std::clamp(v, lo, hi);
  return v;
}

// The per-frame loop, one instance per (source sample, destination sample,
// route, gain): the hot pairs get fixed sample types, every other pair runs
// the same loop with sample sizes, biases and swaps read from the record.
template <class SrcSample, class DstSample, int32_t Route, bool GainOn>
void ConvertFrames(PcmConverter* c, uint8_t* const* dst, const uint8_t* const* src, int32_t frames,
                   int32_t position, int32_t gain) {
  const uint8_t* in0 = src[c->InPlane[0]] + c->InOffset[0];
  const uint8_t* in1 = src[c->InPlane[1]] + c->InOffset[1];
  uint8_t* out0 = dst[c->OutPlane[0]] + c->OutOffset[0];
  uint8_t* out1 = dst[c->OutPlane[1]] + c->OutOffset[1];
  const int32_t inStride = c->SrcFrameBytes;
  const int32_t outStride = c->DstFrameBytes;
  const int32_t step = c->Step;
  const int32_t shift = c->Shift - (GainOn ? 8 : 0) - (Route == PCM_ROUTE_MIX ? 1 : 0);
  const bool clip = c->Clip;
  const int64_t lo = c->ClipMin;
  const int64_t hi = c->ClipMax;
  // Channels past the first two of a wider destination stay silent.
  const bool silentRest = std::is_same_v<DstSample, AnySample> && c->DstChannels > 2;
  // Error feedback (never with gain): the value with the path's error
  // added, shifted right by k; the bits the shift dropped are the next error.
  const bool feedback = !GainOn && c->ErrorFeedback;
  const int32_t k = -shift;
  int32_t error[2] = {c->State1, c->State2};
  auto scale = [&](int64_t v, int path) {
    if (!feedback) return Scale<GainOn>(v, gain, shift, clip, lo, hi);
    v += error[path];
    const int64_t kept = v >> k;
    error[path] = static_cast<int32_t>(v - kept * (int64_t{1} << k));
    return clip ? std::clamp(kept, lo, hi) : kept;
  };
  for (int32_t i = 0; i < frames; ++i) {
    // A one-to-one step ignores the fraction: frame i is source frame i.
    const int64_t index = step == 256 ? i : (position + int64_t{step} * i) >> 8;
    const int64_t at = index * inStride;
    int64_t a = Read<SrcSample>(c, in0 + at);
    if constexpr (Route == PCM_ROUTE_MIX) a += Read<SrcSample>(c, in1 + at);
    a = scale(a, 0);
    Write<DstSample>(c, out0 + int64_t{i} * outStride, a);
    if constexpr (Route == PCM_ROUTE_DUP) {
      Write<DstSample>(c, out1 + int64_t{i} * outStride, a);
    } else if constexpr (Route == PCM_ROUTE_STEREO) {
      const int64_t b = scale(Read<SrcSample>(c, in1 + at), 1);
      Write<DstSample>(c, out1 + int64_t{i} * outStride, b);
    }
    if (silentRest) {
      for (int32_t ch = 2; ch < c->DstChannels; ++ch) {
        uint8_t* p = c->DstPlanes > 1 ? dst[ch] + int64_t{i} * outStride
                                      : dst[0] + int64_t{i} * outStride + ch * c->DstSampleBytes;
        WriteAny(c, p, 0);
      }
    }
  }
  if (feedback) {
    c->State1 = error[0];
    c->State2 = error[1];
  }
}

// The matrix route: every destination channel a weighted sum of the
// source channels (at most PCM_MAX_CHANNELS each), rounded once.
template <class SrcSample, bool GainOn>
void ConvertMatrix(PcmConverter* c, uint8_t* const* dst, const uint8_t* const* src, int32_t frames,
                   int32_t position, int32_t gain) {
  const int32_t sources = c->SrcChannels;
  const int32_t outputs = c->DstChannels;
  const uint8_t* in[PCM_MAX_CHANNELS];
  uint8_t* out[PCM_MAX_CHANNELS];
  for (int32_t s = 0; s < sources; ++s)
    in[s] = c->SrcPlanes > 1 ? src[s] : src[0] + s * c->SrcSampleBytes;
  for (int32_t d = 0; d < outputs; ++d)
    out[d] = c->DstPlanes > 1 ? dst[d] : dst[0] + d * c->DstSampleBytes;
  const int32_t inStride = c->SrcFrameBytes;
  const int32_t outStride = c->DstFrameBytes;
  const int32_t step = c->Step;
  const int32_t shift = c->Shift - PCM_MATRIX_BITS - (GainOn ? 8 : 0);
  for (int32_t i = 0; i < frames; ++i) {
    const int64_t index = step == 256 ? i : (position + int64_t{step} * i) >> 8;
    const int64_t at = index * inStride;
    int64_t v[PCM_MAX_CHANNELS];
    for (int32_t s = 0; s < sources; ++s) v[s] = Read<SrcSample>(c, in[s] + at);
    for (int32_t d = 0; d < outputs; ++d) {
      int64_t sum = 0;
      for (int32_t s = 0; s < sources; ++s) sum += c->Matrix[d][s] * v[s];
      WriteAny(c, out[d] + int64_t{i} * outStride, Scale<GainOn>(sum, gain, shift, true, c->ClipMin, c->ClipMax));
    }
  }
}

template <class SrcSample, bool GainOn>
PcmRoutine MatrixFor() {
  return &ConvertMatrix<SrcSample, GainOn>;
}

template <class SrcSample, class DstSample, bool GainOn>
PcmRoutine ForRoute(int32_t route) {
  if (route == PCM_ROUTE_MATRIX) return MatrixFor<SrcSample, GainOn>();
  switch (route) {
    case PCM_ROUTE_DUP: return &ConvertFrames<SrcSample, DstSample, PCM_ROUTE_DUP, GainOn>;
    case PCM_ROUTE_STEREO: return &ConvertFrames<SrcSample, DstSample, PCM_ROUTE_STEREO, GainOn>;
    case PCM_ROUTE_MIX: return &ConvertFrames<SrcSample, DstSample, PCM_ROUTE_MIX, GainOn>;
    default: return &ConvertFrames<SrcSample, DstSample, PCM_ROUTE_ONE, GainOn>;
  }
}

template <class SrcSample, class DstSample>
PcmRoutine ForGain(const PcmConverter* c) {
  return c->Gain ? ForRoute<SrcSample, DstSample, true>(c->Route) : ForRoute<SrcSample, DstSample, false>(c->Route);
}

// A native sample: signed, little-endian (the host's order), of that size.
bool Native(int32_t bytes, int32_t bias, bool swap, int32_t want) { return bytes == want && !bias && !swap; }

// The portable routine for the derived values: 16-bit and 32-bit (Q27
// decoder output) sources into 16-bit frames of one or two channels run
// fixed loops, every other pair the general one.
PcmRoutine PortableRoutine(const PcmConverter* c) {
  if (c->Route == PCM_ROUTE_MATRIX) {
    if (Native(c->SrcSampleBytes, c->SrcBias, c->SrcSwap, 2)) return ForGain<S16, AnySample>(c);
    if (Native(c->SrcSampleBytes, c->SrcBias, c->SrcSwap, 4)) return ForGain<S32, AnySample>(c);
    return ForGain<AnySample, AnySample>(c);
  }
  if (Native(c->DstSampleBytes, c->DstBias, c->DstSwap, 2) && c->DstChannels <= 2) {
    if (Native(c->SrcSampleBytes, c->SrcBias, c->SrcSwap, 2)) return ForGain<S16, S16>(c);
    if (Native(c->SrcSampleBytes, c->SrcBias, c->SrcSwap, 4)) return ForGain<S32, S16>(c);
  }
  return ForGain<AnySample, AnySample>(c);
}

// The routine that runs: a vector form where the processor and the
// configuration allow one, else the portable one.
PcmRoutine ChooseRoutine(const PcmConverter* c) {
  if (c->CpuCaps & CPU_SSE2)
    if (PcmRoutine vector = PcmX86_Choose(c)) return vector;
  return PortableRoutine(c);
}

int32_t SampleBytes(const AudioFormat& f) { return (f.Bits + 7) / 8; }

// Speaker bits of the WAVE channel mask.
constexpr int32_t kFrontLeft = 0x1, kFrontRight = 0x2, kFrontCentre = 0x4, kBackLeft = 0x10, kBackRight = 0x20,
                  kFrontLeftOfCentre = 0x40, kFrontRightOfCentre = 0x80, kBackCentre = 0x100, kSideLeft = 0x200,
                  kSideRight = 0x400;
constexpr double kMinus3dB = 0.70710678118654752;

// The speakers of a source without a mask, by its channel count.
int32_t DefaultMask(int32_t channels) {
  switch (channels) {
    case 3: return 0x7;     // FL FR FC
    case 4: return 0x33;    // FL FR BL BR
    case 5: return 0x37;    // FL FR FC BL BR
    case 6: return 0x3F;    // FL FR FC LFE BL BR
    case 7: return 0x70F;   // FL FR FC LFE BC SL SR
    default: return 0x63F;  // FL FR FC LFE BL BR SL SR
  }
}

// The weights of one speaker in the left and right channels of the
// standard stereo down-mix: the front pair as it is, the centre and the
// surrounds at -3 dB, the back centre at -3 dB from both surrounds' sides;
// the LFE and speakers above are left out.
void StereoWeights(int32_t speaker, double* left, double* right) {
  *left = *right = 0;
  switch (speaker) {
    case kFrontLeft: case kFrontLeftOfCentre: *left = 1; break;
    case kFrontRight: case kFrontRightOfCentre: *right = 1; break;
    case kFrontCentre: *left = *right = kMinus3dB; break;
    case kBackLeft: case kSideLeft: *left = kMinus3dB; break;
    case kBackRight: case kSideRight: *right = kMinus3dB; break;
    case kBackCentre: *left = *right = kMinus3dB * kMinus3dB; break;
    default: break;
  }
}

// Fills Matrix for a source of more than two channels: every channel to
// its own where the destination has room for all and takes both sides,
// else the down-mix, scaled so that no destination channel's weights add
// up to more than one.
void BuildMatrix(PcmConverter* c) {
  const AudioFormat& s = c->Src;
  const AudioFormat& d = c->Dst;
  std::memset(c->Matrix, 0, sizeof c->Matrix);
  const bool oneSide = (d.Flags & (AF_LEFT_ONLY | AF_RIGHT_ONLY)) != 0;
  double w[PCM_MAX_CHANNELS][PCM_MAX_CHANNELS] = {};
  if (d.Channels >= s.Channels && !oneSide) {
    for (int32_t i = 0; i < s.Channels; ++i) w[i][i] = 1;
  } else {
    // The speaker of source channel i is the i-th bit of its mask; a
    // channel beyond the mask's bits has none and is left out.
    double left[PCM_MAX_CHANNELS], right[PCM_MAX_CHANNELS];
    uint32_t mask = static_cast<uint32_t>(s.ChannelMask ? s.ChannelMask : DefaultMask(s.Channels));
    for (int32_t i = 0; i < s.Channels; ++i) {
      const int32_t speaker = static_cast<int32_t>(mask & (~mask + 1));
      mask &= mask - 1;
      StereoWeights(speaker, &left[i], &right[i]);
    }
    for (int32_t i = 0; i < s.Channels; ++i) {
      if (d.Flags & AF_LEFT_ONLY) {
        w[0][i] = w[1][i] = left[i];
      } else if (d.Flags & AF_RIGHT_ONLY) {
        w[0][i] = w[1][i] = right[i];
      } else if (d.Channels == 1) {
        w[0][i] = kMinus3dB * (left[i] + right[i]);
      } else {
        w[0][i] = left[i];
        w[1][i] = right[i];
      }
    }
    double largest = 0;
    for (const auto& row : w) {
      double sum = 0;
      for (double v : row) sum += std::abs(v);
      largest = std::max(largest, sum);
    }
    if (largest > 1)
      for (auto& row : w)
        for (double& v : row) v /= largest;
  }
  if (c->Exchange) std::swap(w[0], w[1]);
  for (int32_t o = 0; o < std::min(d.Channels, PCM_MAX_CHANNELS); ++o)
    for (int32_t i = 0; i < s.Channels; ++i)
      c->Matrix[o][i] = static_cast<int32_t>(std::lround(w[o][i] * (1 << PCM_MATRIX_BITS)));
}

// Fills the derived values; false when no routine serves the pair.
bool Derive(PcmConverter* c) {
  const AudioFormat& s = c->Src;
  const AudioFormat& d = c->Dst;
  if (s.FormatTag != WAVE_FORMAT_PCM || d.FormatTag != WAVE_FORMAT_PCM) return false;
  if (s.Bits < 1 || s.Bits > 32 || d.Bits < 1 || d.Bits > 32 || s.Channels < 1 || d.Channels < 1) return false;
  const bool srcPlanar = (s.Flags & AF_PLANAR) != 0;
  const bool dstPlanar = (d.Flags & AF_PLANAR) != 0;
  if ((srcPlanar && s.Channels > MAXPLANES) || (dstPlanar && d.Channels > MAXPLANES)) return false;
  if (s.FracBits < 0 || s.FracBits > 31 || d.FracBits < 0 || d.FracBits > 31) return false;

  c->SrcSampleBytes = SampleBytes(s);
  c->DstSampleBytes = SampleBytes(d);
  c->SrcPlanes = srcPlanar ? s.Channels : 1;
  c->DstPlanes = dstPlanar ? d.Channels : 1;
  c->SrcFrameBytes = c->SrcSampleBytes * (srcPlanar ? 1 : s.Channels);
  c->DstFrameBytes = c->DstSampleBytes * (dstPlanar ? 1 : d.Channels);
  c->SrcChannels = s.Channels;
  c->DstChannels = d.Channels;
  c->SrcBias = (s.Flags & AF_UNSIGNED) ? 1 << (s.Bits - 1) : 0;
  c->DstBias = (d.Flags & AF_UNSIGNED) ? 1 << (d.Bits - 1) : 0;
  c->SrcSwap = (s.Flags & AF_BYTE_SWAPPED) && s.Bits > 8;
  c->DstSwap = (d.Flags & AF_BYTE_SWAPPED) && d.Bits > 8;

  c->UseFirst = !((d.Flags & AF_RIGHT_ONLY) && s.Channels > 1);
  c->UseSecond = !((d.Flags & AF_LEFT_ONLY) || s.Channels == 1);
  const bool two = c->UseFirst && c->UseSecond;
  c->StereoOut = two && d.Channels >= 2;
  c->Exchange = c->StereoOut && ((s.Flags ^ d.Flags) & AF_SWAPPED_CHANNELS);
  if (two) c->Route = c->StereoOut ? PCM_ROUTE_STEREO : PCM_ROUTE_MIX;
  else c->Route = d.Channels >= 2 ? PCM_ROUTE_DUP : PCM_ROUTE_ONE;
  if (s.Channels > 2) {
    if (s.Channels > PCM_MAX_CHANNELS || d.Channels > PCM_MAX_CHANNELS) return false;
    c->Route = PCM_ROUTE_MATRIX;
    BuildMatrix(c);
  }

  // Source channel k: plane k, or offset k samples inside the frame.
  auto inPlace = [&](int slot, int channel) {
    c->InPlane[slot] = srcPlanar ? channel : 0;
    c->InOffset[slot] = srcPlanar ? 0 : channel * c->SrcSampleBytes;
  };
  auto outPlace = [&](int slot, int channel) {
    c->OutPlane[slot] = dstPlanar ? channel : 0;
    c->OutOffset[slot] = dstPlanar ? 0 : channel * c->DstSampleBytes;
  };
  const int first = c->UseFirst ? 0 : 1;
  const int second = s.Channels > 1 ? 1 : 0;
  inPlace(0, c->Exchange ? second : first);
  inPlace(1, c->Exchange ? first : second);
  outPlace(0, 0);
  outPlace(1, d.Channels > 1 ? 1 : 0);

  c->Shift = d.FracBits - s.FracBits;
  // Integer bits of the source container against those of the destination.
  const int32_t headroom = (8 * c->SrcSampleBytes - s.FracBits) - (d.Bits - d.FracBits);
  const bool matrix = c->Route == PCM_ROUTE_MATRIX;
  // A rounded right shift can reach one past the top.
  c->Clip = c->Gain || headroom > 0 || matrix || c->Shift < 0;
  c->ClipMin = -(int64_t{1} << (d.Bits - 1));
  c->ClipMax = (int64_t{1} << (d.Bits - 1)) - 1;
  // The largest value before the clip must fit 64 bits: a source sample,
  // one bit of mixing (or the matrix's Q15 weights, whose sums per channel
  // stay below two), 16 bits of gain and a left shift.
  const int32_t leftShift = std::max(c->Shift, 0);
  const int32_t magnitude = 8 * c->SrcSampleBytes - 1 + (matrix ? PCM_MATRIX_BITS + 1 : 1);
  if (magnitude + (c->Gain ? 16 : 0) + leftShift > (matrix ? 63 : 61)) return false;

  c->Plain16 = !c->Gain && (d.Flags & AF_PLAIN16) && !(s.Flags & AF_PLAIN16);
  const int32_t valueShift = c->Shift - (c->Route == PCM_ROUTE_MIX ? 1 : 0);
  c->ErrorFeedback = c->Quality && !c->Gain && !c->Plain16 && valueShift < 0 && !matrix;
  return true;
}

struct Frames {
  int64_t Dst;
  int64_t Src;
  int64_t PositionChange;
};

// The step arithmetic: how many destination frames srcFrames of source and
// dstFrames of space give from the current position at rate.
Frames StepFrames(PcmConverter* c, int64_t srcFrames, int64_t dstFrames, int32_t rate) {
  if (rate != c->CachedRate) {
    int64_t step = c->Dst.SampleRate > 0
                       ? int64_t{rate} * c->Src.SampleRate / (int64_t{c->Dst.SampleRate} * 256)
                       : 0;
    if (step < 1) step = 256;
    c->Step = static_cast<int32_t>(std::min<int64_t>(step, INT32_MAX));
    c->CachedRate = rate;
  }
  if (c->Step == 256) {
    const int64_t n = std::min(srcFrames, dstFrames);
    return {n, n, 0};
  }
  const int64_t step = c->Step;
  const int64_t n = std::clamp<int64_t>((srcFrames * 256 + step - c->Position - 1) / step, 0, dstFrames);
  const int64_t end = c->Position + step * n;
  if (end / 256 < srcFrames) return {n, end / 256, step * n - end / 256 * 256};
  return {n, srcFrames, step * n - srcFrames * 256};
}

}  // namespace

PcmConverter* PcmConv_Create(Allocator* allocator) {
  if (!allocator) allocator = Mem_SystemAllocator();
  auto* c = static_cast<PcmConverter*>(allocator->Alloc(allocator, sizeof(PcmConverter), 0));
  if (!c) return nullptr;
  std::memset(c, 0, sizeof *c);
  c->Alloc = allocator;
  c->CachedRate = -1;
  CodeGen_InitBuffer(&c->Code, allocator);
  return c;
}

void PcmConv_Destroy(PcmConverter* c) {
  if (!c) return;
  CodeGen_FreeBuffer(&c->Code);
  c->Alloc->Free(c->Alloc, c, sizeof *c);
}

namespace {

// The ARM routine of the configuration, when one serves it.
void Generate(PcmConverter* c) {
  CodeGen_Begin(&c->Code);
  if (CodeGen_PcmConvert(c)) CodeGen_Finish(&c->Code);
  else CodeGen_Abort();
}

}  // namespace

void PcmConv_GenerateCode(PcmConverter* c) {
  if (c && c->Routine && c->Code.Used == 0) Generate(c);
}

bool PcmConv_RunsCode(const PcmConverter* c, int32_t frames, int32_t position) {
#if defined(__arm__)
  return c && c->Code.Used > 0 && position >= 0 && position + int64_t{c->Step} * frames < INT32_MAX;
#else
  (void)c, (void)frames, (void)position;
  return false;
#endif
}

ErrorCode PcmConv_Configure(PcmConverter* c, const AudioFormat* dst, const AudioFormat* src, bool quality, bool gain) {
  if (!c || !dst || !src) return ERR_INVALID_PARAM;
  const bool same = c->Routine && AudioFmt_Equal(&c->Src, src) && AudioFmt_Equal(&c->Dst, dst) &&
                    c->Quality == quality && c->Gain == gain;
  if (!same) {
    c->Src = *src;
    c->Dst = *dst;
    c->Quality = quality;
    c->Gain = gain;
    c->Routine = Derive(c) ? ChooseRoutine(c) : nullptr;
    c->Code.Used = 0;
    if (!c->Routine) return ERR_OUT_OF_MEMORY;
#if defined(__arm__)
    Generate(c);  // elsewhere the routine is never run: made only when asked for
#endif
  }
  c->CachedRate = -1;
  PcmConv_Reset(c);
  return ERR_NONE;
}

int32_t PcmConv_Step(PcmConverter* c, int32_t* dstBytes, int32_t* srcBytes, int32_t rate) {
  if (!c || !c->Routine) {
    *dstBytes = *srcBytes = 0;
    return 0;
  }
  const Frames f = StepFrames(c, std::max(*srcBytes, 0) / c->SrcFrameBytes, std::max(*dstBytes, 0) / c->DstFrameBytes,
                              rate);
  *dstBytes = static_cast<int32_t>(f.Dst * c->DstFrameBytes);
  *srcBytes = static_cast<int32_t>(f.Src * c->SrcFrameBytes);
  return static_cast<int32_t>(f.PositionChange);
}

void PcmConv_Convert(PcmConverter* c, void** dst, const void** src, int32_t* dstBytes, int32_t* srcBytes,
                     int32_t rate, int32_t gain) {
  const int32_t position = c ? c->Position : 0;
  const int32_t change = PcmConv_Step(c, dstBytes, srcBytes, rate);
  if (*dstBytes == 0 && *srcBytes == 0) return;
  const int32_t frames = *dstBytes / c->DstFrameBytes;
  auto* const* to = reinterpret_cast<uint8_t* const*>(dst);
  const auto* const* from = reinterpret_cast<const uint8_t* const*>(src);
  gain = std::clamp(gain, 0, 0xFFFF);
  if (PcmConv_RunsCode(c, frames, position))
    reinterpret_cast<PcmCodeFn>(c->Code.Block)(c, to, from, *dstBytes, &c->CachedRate, gain);
  else
    c->Routine(c, to, from, frames, position, gain);
  for (int32_t i = 0; i < c->DstPlanes; ++i) dst[i] = static_cast<uint8_t*>(dst[i]) + *dstBytes;
  for (int32_t i = 0; i < c->SrcPlanes; ++i) src[i] = static_cast<const uint8_t*>(src[i]) + *srcBytes;
  c->Position += change;
}

int32_t PcmConv_OutputSize(PcmConverter* c, int32_t srcBytes, int32_t rate) {
  if (!c || !c->Routine) return 0;
  const Frames f = StepFrames(c, std::max(srcBytes, 0) / c->SrcFrameBytes, INT32_MAX, rate);
  return static_cast<int32_t>(std::min<int64_t>(f.Dst * c->DstFrameBytes, INT32_MAX));
}

void PcmConv_Reset(PcmConverter* c) {
  if (!c) return;
  c->Position = 0;
  c->State1 = 0;
  c->State2 = 0;
}

PcmRoutine PcmConv_PortableRoutine(const PcmConverter* c) { return PortableRoutine(c); }

void PcmConv_SetCpu(PcmConverter* c, uint32_t cpuCaps) {
  if (!c || c->CpuCaps == cpuCaps) return;
  c->CpuCaps = cpuCaps;
  if (c->Routine) c->Routine = ChooseRoutine(c);
}

PcmRoutine PcmConv_GeneralRoutine(const PcmConverter* c) {
  return c && c->Routine ? ForGain<AnySample, AnySample>(c) : nullptr;
}

int32_t* Pcm_Interleave32(const int32_t* const* planes, const PcmChannelLayout& layout, int32_t channels,
                          int32_t samples, int32_t** buffer, int32_t* capacity) {
  const int64_t values = int64_t{channels} * samples;
  if (values > *capacity) {
    if (values > INT32_MAX / static_cast<int64_t>(sizeof(int32_t))) return nullptr;
    auto* grown = static_cast<int32_t*>(std::realloc(*buffer, sizeof(int32_t) * static_cast<size_t>(values)));
    if (!grown) return nullptr;
    *buffer = grown;
    *capacity = static_cast<int32_t>(values);
  }
  int32_t* out = *buffer;
  for (int32_t k = 0; k < channels; ++k) {
    const int32_t* plane = planes[layout.Order[k]];
    for (int32_t i = 0; i < samples; ++i) out[int64_t{i} * channels + k] = plane[i];
  }
  return out;
}
