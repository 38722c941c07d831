// MPEG audio engine: frame search and header checks, Layers I and II, and
// the driving of the synthesis.
#include "audio/mpa/mpa_engine.h"
#if defined(VELMORA_AUDIO_ARMV6)
#include "audio/arm/audio_armv6.h"
#endif
#if defined(VELMORA_AUDIO_X86)
#include "audio/x86/audio_x86.h"
#endif

#include <cstring>

#include "audio/mpa/bits.h"
#include "audio/mpa/mpa_tables.h"
#include "base/byte_order.h"

namespace {

// Largest frame the free-format search assumes when it finds no next header.
constexpr int32_t kFreeFormatMax = 2044;

// Sync word, a layer, a bit-rate index other than 15 and a sampling
// frequency index other than 3.
bool ValidHeader(uint32_t h) {
  return (h & 0xFFE00000u) == 0xFFE00000u && ((h >> 17) & 3) != 0 && ((h >> 12) & 15) != 15 && ((h >> 10) & 3) != 3;
}

// The version, layer and sampling-frequency bits: headers of one stream
// agree in them.
constexpr uint32_t kStreamBits = 0x001E0C00u;

void ParseHeader(MpegAudioState* st, uint32_t h) {
  const int versionBits = (h >> 19) & 3;
  const int version = versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2;
  const int frequency = (h >> 10) & 3;
  const int bitRateIndex = (h >> 12) & 15;
  const int padding = (h >> 9) & 1;
  st->Header = h;
  st->Lsf = version != 0;
  st->Layer = 4 - int((h >> 17) & 3);
  st->NoCrc = (h >> 16) & 1;
  st->Mode = (h >> 6) & 3;
  st->ModeExtension = (h >> 4) & 3;
  st->Channels = st->Mode == 3 ? 1 : 2;
  st->SampleRate = kMpaSampleRates[frequency] >> version;
  int rateIndex = 3 * version + frequency;
  for (int i = 0; i < 2 && rateIndex >= 6; ++i) --rateIndex;
  st->RateIndex = rateIndex;
  st->FreeFormat = 0;
  if (bitRateIndex == 0) {
    st->FrameLength = -1;
    return;
  }
  const int row = version == 0 ? st->Layer - 1 : st->Layer == 1 ? 3 : 4;
  st->BitRate = kMpaBitRates[row][bitRateIndex] * 1000;
  if (st->Layer == 1) {
    st->FrameLength = st->BitRate * 12 / st->SampleRate * 4 + padding * 4;
  } else {
    const int factor = (st->Layer == 3 && st->Lsf) ? 72 : 144;
    st->FrameLength = st->BitRate * factor / st->SampleRate + padding;
  }
}

int SamplesPerFrame(const MpegAudioState* st) {
  if (st->Layer == 1) return 384;
  return (st->Layer == 3 && st->Lsf) ? 576 : 1152;
}

// A quantiser's factor at a scale-factor index and the right shift, with
// its rounding term, that follows the product. The factor includes the
// normalising shift: ((code - offset) << Shift) >> 11 is (code - offset) <<
// (Shift - 11) exactly, as Shift is at least 12 and the codes are small.
struct SampleScale {
  int32_t Multiplier;
  int32_t Round;
  int32_t Shift;
};

inline SampleScale ScaleOf(const MpaQuantiser& q, int scale) {
  const int split = kMpaScaleSplit[scale];
  const int shift = split >> 2;
  return {MpaShl(q.Multiplier[split & 3], q.Shift - 11), shift ? 1 << (shift - 1) : 0, shift};
}

// Layer I and II subband sample from a quantiser code, 27 fraction bits.
inline int32_t Dequantise(const MpaQuantiser& q, const SampleScale& s, int32_t code) {
  return MpaAdd(s.Multiplier * (code - q.Offset), s.Round) >> s.Shift;
}

}  // namespace

// ---------------------------------------------------------------------------
// Layer I
// ---------------------------------------------------------------------------
int MpegAudio_DecodeLayer1(MpegAudioState* st, int32_t* scratch) {
  BitReader* r = &st->Reader;
  const int channels = st->Channels;
  const int bound = st->Mode == 1 ? 4 * (st->ModeExtension + 1) : 32;
  uint8_t alloc[2][32];
  uint8_t scale[2][32];
  for (int sb = 0; sb < 32; ++sb) {
    for (int ch = 0; ch < channels; ++ch) {
      if (sb < bound || ch == 0) alloc[ch][sb] = static_cast<uint8_t>(Bits_Read(r, 4));
      else alloc[ch][sb] = alloc[0][sb];
    }
  }
  for (int sb = 0; sb < 32; ++sb)
    for (int ch = 0; ch < channels; ++ch)
      scale[ch][sb] = alloc[ch][sb] ? static_cast<uint8_t>(Bits_Read(r, 6)) : 0;
  for (int block = 0; block < 12; ++block) {
    for (int sb = 0; sb < 32; ++sb) {
      int32_t shared = 0;
      for (int ch = 0; ch < channels; ++ch) {
        int32_t* out = scratch + ch * 1152 + block * 32 + sb;
        const int a = alloc[ch][sb];
        // Allocation 15 is forbidden: treated as silence.
        if (a == 0 || a == 15) {
          *out = 0;
          continue;
        }
        const MpaQuantiser& q = kMpaQuantisers[a];
        int32_t code;
        if (sb < bound || ch == 0) code = shared = static_cast<int32_t>(Bits_Read(r, q.Width));
        else code = shared;
        *out = Dequantise(q, ScaleOf(q, scale[ch][sb]), code);
      }
    }
    if (MpaBitsPastEnd(st)) return -1;
  }
  return 12;
}

// ---------------------------------------------------------------------------
// Layer II
// ---------------------------------------------------------------------------
int MpegAudio_DecodeLayer2(MpegAudioState* st, int32_t* scratch) {
  BitReader* r = &st->Reader;
  const int channels = st->Channels;

  int table;
  if (st->Lsf) {
    table = 4;
  } else if (st->FreeFormat) {
    table = st->SampleRate == 48000 ? 0 : 1;
  } else {
    const int perChannel = (channels == 2 ? st->BitRate / 2 : st->BitRate) / 1000;
    if (perChannel > 48) table = (perChannel <= 80 || st->SampleRate == 48000) ? 0 : 1;
    else table = st->SampleRate == 32000 ? 3 : 2;
  }
  const uint8_t* layout = kMpaLayer2Tables[table];
  const int limit = layout[0];
  int bound = st->Mode == 1 ? 4 * (st->ModeExtension + 1) : 32;
  if (bound > limit) bound = limit;

  // Quantiser number + 1 per channel and subband (0: nothing allocated).
  uint8_t quant[2][32] = {};
  for (int sb = 0; sb < limit; ++sb) {
    const uint8_t* cls = kMpaLayer2Classes[layout[1 + sb]];
    const int width = cls[0];
    for (int ch = 0; ch < channels; ++ch) {
      if (sb >= bound && ch == 1) {
        quant[1][sb] = quant[0][sb];
        continue;
      }
      Bits_Refill(r);
      const uint32_t a = Bits_Read(r, width);
      quant[ch][sb] = a ? static_cast<uint8_t>(cls[a] + 1) : 0;
    }
  }
  uint8_t scfsi[2][32] = {};
  for (int sb = 0; sb < limit; ++sb)
    for (int ch = 0; ch < channels; ++ch)
      if (quant[ch][sb]) scfsi[ch][sb] = static_cast<uint8_t>(Bits_Read(r, 2));
  uint8_t scale[2][32][3] = {};
  for (int sb = 0; sb < limit; ++sb) {
    for (int ch = 0; ch < channels; ++ch) {
      if (!quant[ch][sb]) continue;
      uint8_t* s = scale[ch][sb];
      switch (scfsi[ch][sb]) {
        case 0:
          s[0] = static_cast<uint8_t>(Bits_Read(r, 6));
          s[1] = static_cast<uint8_t>(Bits_Read(r, 6));
          s[2] = static_cast<uint8_t>(Bits_Read(r, 6));
          break;
        case 1:
          s[0] = s[1] = static_cast<uint8_t>(Bits_Read(r, 6));
          s[2] = static_cast<uint8_t>(Bits_Read(r, 6));
          break;
        case 2:
          s[0] = s[1] = s[2] = static_cast<uint8_t>(Bits_Read(r, 6));
          break;
        default:
          s[0] = static_cast<uint8_t>(Bits_Read(r, 6));
          s[1] = s[2] = static_cast<uint8_t>(Bits_Read(r, 6));
          break;
      }
    }
  }
  if (MpaBitsPastEnd(st)) return -1;

  // Per channel and subband the quantiser (none when nothing is allocated)
  // and its scale for each third of the frame.
  const MpaQuantiser* quantiser[2][32] = {};
  SampleScale scales[2][32][3];
  for (int sb = 0; sb < limit; ++sb) {
    for (int ch = 0; ch < channels; ++ch) {
      if (!quant[ch][sb]) continue;
      const MpaQuantiser& q = kMpaQuantisers[quant[ch][sb] - 1];
      quantiser[ch][sb] = &q;
      for (int part = 0; part < 3; ++part) scales[ch][sb][part] = ScaleOf(q, scale[ch][sb][part]);
    }
  }

  // The samples are read through a wider window than the engine's reader.
  const uint8_t* body = st->End - st->FrameLength;  // the frame after its header
  const int64_t endBit = int64_t{st->FrameLength - 4} * 8;
  MpaBitWindow bits(body, r->End, static_cast<int64_t>(r->Ptr - body) * 8 + r->Used - 32);
  for (int granule = 0; granule < 12; ++granule) {
    const int part = granule >> 2;
    int32_t codes[3] = {0, 0, 0};
    for (int sb = 0; sb < limit; ++sb) {
      for (int ch = 0; ch < channels; ++ch) {
        int32_t* out = scratch + ch * 1152 + granule * 96 + sb;
        const MpaQuantiser* q = quantiser[ch][sb];
        if (!q) {
          out[0] = out[32] = out[64] = 0;
          continue;
        }
        if (sb < bound || ch == 0) {
          bits.Refill();
          if (q->Ungroup) {
            const uint16_t u = q->Ungroup[bits.Read(q->Width)];
            codes[0] = u & 15;
            codes[1] = (u >> 4) & 15;
            codes[2] = u >> 8;
          } else {
            codes[0] = static_cast<int32_t>(bits.Read(q->Width));
            codes[1] = static_cast<int32_t>(bits.Read(q->Width));
            codes[2] = static_cast<int32_t>(bits.Read(q->Width));
          }
        }
        const SampleScale& s = scales[ch][sb][part];
        out[0] = Dequantise(*q, s, codes[0]);
        out[32] = Dequantise(*q, s, codes[1]);
        out[64] = Dequantise(*q, s, codes[2]);
      }
    }
    for (int sb = limit; sb < 32; ++sb)
      for (int ch = 0; ch < channels; ++ch) {
        int32_t* out = scratch + ch * 1152 + granule * 96 + sb;
        out[0] = out[32] = out[64] = 0;
      }
    if (bits.Position() > endBit) return -1;
  }
  return 36;
}

namespace {

// Whether a Layer III frame body (after the header) carries an encoder's
// stream header: "Xing" or "Info" right after the side information, or
// "VBRI" 32 bytes into the body. Encoders that protect their frames with a
// CRC write the header where it would stand without the CRC word: it is
// looked for there, and behind the CRC word.
bool CarriesStreamHeader(const MpegAudioState* st, const uint8_t* body, int32_t bodyLength) {
  const int32_t sideInfo = st->Lsf ? (st->Channels == 1 ? 9 : 17) : (st->Channels == 1 ? 17 : 32);
  const auto tagAt = [&](int32_t at, const char* tag) { return at + 4 <= bodyLength && std::memcmp(body + at, tag, 4) == 0; };
  const auto xingAt = [&](int32_t at) { return tagAt(at, "Xing") || tagAt(at, "Info"); };
  return xingAt(sideInfo) || (!st->NoCrc && xingAt(sideInfo + 2)) || tagAt(32, "VBRI");
}

}  // namespace

// ---------------------------------------------------------------------------
// Engine
// ---------------------------------------------------------------------------
void MpegAudio_Init(MpegAudioState* st, uint32_t cpuCaps) {
  MpaBuildTablesOnce();
  std::memset(st, 0, sizeof(*st));
  st->HybridFn = MpegAudio_HybridPortable;
  st->SynthFn = MpegAudio_SynthPortable;
#if defined(VELMORA_AUDIO_ARMV6)
  if (cpuCaps & CPU_ARMV6) {
    st->HybridFn = MpegAudio_HybridArmV6;
    st->SynthFn = MpegAudio_SynthArmV6;
  }
#elif defined(VELMORA_AUDIO_X86)
  if (cpuCaps & CPU_SSE2) {
    st->HybridFn = MpegAudio_HybridSse2;
    st->SynthFn = MpegAudio_SynthSse2;
  }
  if (cpuCaps & CPU_AVX2) {
    st->HybridFn = MpegAudio_HybridAvx2;
    st->SynthFn = MpegAudio_SynthAvx2;
    st->SynthBlocksFn = MpegAudio_SynthBlocksAvx2;
    st->SmallLinesFn = MpegAudio_SmallLinesAvx2;
    st->MidSideFn = MpegAudio_MidSideAvx2;
    st->AliasFn = MpegAudio_AliasReduceAvx2;
  }
#else
  (void)cpuCaps;  // only the portable pair exists in this build
#endif
}

void MpegAudio_Reset(MpegAudioState* st) {
  st->FrameLength = 0;
  st->ReservoirFill = 0;
  st->SynthPhase[0] = st->SynthPhase[1] = 0;
  st->LostSync = 1;
  std::memset(st->Overlap, 0, sizeof(st->Overlap));
  std::memset(st->SynthRing, 0, sizeof(st->SynthRing));
}

ErrorCode MpegAudio_DecodeFrame(MpegAudioState* st, const uint8_t* data, int32_t length, int32_t* scratch) {
  st->Consumed = 0;
  if (!data || length < 0) length = 0;
  const uint8_t* const dataEnd = data + length;
  for (;;) {
    // Where the header of the pending frame started within this call's data
    // (-1 when it was found by an earlier call and is no longer there).
    int32_t headerAt = -1;
    if (st->FrameLength == 0) {
      for (;;) {
        if (length - st->Consumed < 4) return ERR_NEED_MORE_DATA;
        if (ValidHeader(Be32(data + st->Consumed))) break;
        ++st->Consumed;
        st->LostSync = 1;
      }
      headerAt = st->Consumed;
      const uint32_t h = Be32(data + st->Consumed);
      // A header of another version, layer or sampling frequency than the
      // frame before is damage more often than a new stream: like a frame
      // found after lost sync, it must be confirmed by the header behind it.
      if (st->Header && ((h ^ st->Header) & kStreamBits) != 0) st->LostSync = 1;
      ParseHeader(st, h);
      st->Consumed += 4;
    }
    const uint8_t* body = data + st->Consumed;
    const int32_t left = length - st->Consumed;

    auto resync = [&]() {
      st->FrameLength = 0;
      if (headerAt >= 0) st->Consumed = headerAt + 1;
    };

    if (st->FrameLength < 0) {
      // Free format: the frame runs to the next header equal in everything
      // but the protection bit and the lowest ten bits. A length measured
      // before for the same header bits is tried first: it keeps a chance
      // match inside the frame from splitting it, and it lets the last frame
      // of a stream (with no header behind it) be decoded.
      const uint32_t mask = 0xFFFEFC00u;
      const int32_t padding = ((st->Header >> 9) & 1) * (st->Layer == 1 ? 4 : 1);
      int32_t found = 0;
      if (st->FreeFormatBase && st->FreeFormatHeader == (st->Header & mask)) {
        const int32_t expected = st->FreeFormatBase + padding;
        const int32_t at = expected - 4;  // offset of the next header in body
        if (at >= 0 && (left == at || (at + 4 <= left && (Be32(body + at) & mask) == (st->Header & mask))))
          found = expected;
      }
      for (int32_t j = 0; !found && j + 4 <= left && j + 4 <= kFreeFormatMax; ++j) {
        if ((Be32(body + j) & mask) == (st->Header & mask)) found = j + 4;
      }
      if (!found) {
        if (left + 4 < kFreeFormatMax) return ERR_NEED_MORE_DATA;
        // Without a header behind it the frame is taken at the longest
        // length, but only in a stream already in sync: any header that
        // happens to stand 2044 bytes on would confirm junk.
        if (st->LostSync) {
          resync();
          continue;
        }
        found = kFreeFormatMax;
      } else {
        st->FreeFormatBase = found - padding;
        st->FreeFormatHeader = st->Header & mask;
      }
      st->FrameLength = found;
      st->FreeFormat = 1;
      st->BitRate = static_cast<int32_t>(int64_t(st->SampleRate) * found * 8 / SamplesPerFrame(st));
    }

    const int32_t bodyLength = st->FrameLength - 4;
    if (bodyLength < 0) {  // too short to hold its own header: not a frame
      resync();
      continue;
    }
    if (st->LostSync) {
      // The header behind must belong to the same stream.
      if (left < st->FrameLength) return ERR_NEED_MORE_DATA;
      const uint32_t next = Be32(body + bodyLength);
      if (!ValidHeader(next) || ((next ^ st->Header) & kStreamBits) != 0) {
        resync();
        continue;
      }
    }
    if (left < bodyLength) return ERR_NEED_MORE_DATA;

    st->HeaderFrame = st->Layer == 3 && CarriesStreamHeader(st, body, bodyLength);
    // The reader may look 4 bytes ahead, but never past the caller's data.
    MpaBitsInit(st, body, bodyLength, dataEnd);
    if (!st->NoCrc) Bits_Skip(&st->Reader, 16);

    int result;
    switch (st->Layer) {
      case 1: result = MpegAudio_DecodeLayer1(st, scratch); break;
      case 2: result = MpegAudio_DecodeLayer2(st, scratch); break;
      default: result = MpegAudio_DecodeLayer3(st, scratch); break;
    }
    if (result < 0) {
      resync();
      continue;
    }
    st->Consumed += bodyLength;
    st->FrameLength = 0;
    st->LostSync = 0;
    if (result > 0) {
      st->Samples = 32 * result;
      return ERR_NONE;
    }
  }
}

void MpegAudio_Synthesize(MpegAudioState* st, const int32_t* scratch) {
  const int blocks = st->Samples / 32;
  const int channels = st->Channels < 2 ? st->Channels : 2;
  // Blocks of 32 samples per granule: 18 for Layer III; a third of a Layer
  // II frame (one scale factor) and a Layer I frame are 12.
  const int perGranule = st->Layer == 3 ? 18 : 12;
  uint32_t saturated = 0;  // bit g: granule g reached the limit of the words
  for (int ch = 0; ch < channels; ++ch) {
    int phase = st->SynthPhase[ch];
    for (int first = 0, g = 0; first < blocks; first += perGranule, ++g) {
      const int end = first + perGranule < blocks ? first + perGranule : blocks;
      if (st->SynthBlocksFn) {
        st->SynthBlocksFn(st->SynthRing[ch], phase, scratch + ch * 1152 + first * 32,
                          st->OutputPlanes[ch] + first * 32, end - first);
        phase = (phase - (end - first)) & 15;
      } else {
        for (int b = first; b < end; ++b) {
          st->SynthFn(st->SynthRing[ch], phase, scratch + ch * 1152 + b * 32, st->OutputPlanes[ch] + b * 32);
          phase = (phase - 1) & 15;
        }
      }
      // Only damaged data drives the synthesis to the limit of the words:
      // the granule is muted, and what the damage left in the filters is
      // forgotten.
      const int32_t* pcm = st->OutputPlanes[ch] + first * 32;
      uint32_t limit = 0;
      for (int i = 0; i < (end - first) * 32; ++i)
        limit |= static_cast<uint32_t>(pcm[i] == INT32_MAX) | static_cast<uint32_t>(pcm[i] == INT32_MIN);
      if (limit) {
        saturated |= 1u << g;
        std::memset(st->SynthRing[ch], 0, sizeof(st->SynthRing[ch]));
        std::memset(st->Overlap[ch], 0, sizeof(st->Overlap[ch]));
      }
    }
    st->SynthPhase[ch] = phase;
  }
  for (int g = 0; saturated; ++g, saturated >>= 1) {
    if (!(saturated & 1)) continue;
    for (int ch = 0; ch < channels; ++ch)
      std::memset(st->OutputPlanes[ch] + g * perGranule * 32, 0, perGranule * 32 * sizeof(int32_t));
    ++st->MutedGranules;
  }
}
