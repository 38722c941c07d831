// AAC-LC engine set-up and configuration: AudioSpecificConfig, ADTS and ADIF
// headers, program config elements and the output format.
#include <cstring>

#include "audio/aac/aac_internal.h"
#include "framework/device/cpu.h"

namespace aac {
namespace {

// Channels by channel configuration (0: from a program config element).
constexpr int kConfigChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};

// The bounds fall from entry to entry, so the first one not above the rate gives the index: 50000
// is below 55426 but not below 46009, which gives 3.
int RateIndexOf(int rate) {
  // Nearest-rate ranges of the standard for rates that are not in the table.
  static const int kLowerBound[12] = {92017, 75132, 55426, 46009, 37566, 27713,
                                      23004, 18783, 13856, 11502, 9391,  0};
  for (int i = 0; i < 12; ++i)
    if (rate >= kLowerBound[i]) return i;
  // Reached only by a negative rate, since the last bound is 0.
  return 11;
}

void SetChannels(AacState* s, int channels) {
  s->Channels = channels;
  // OutChannels is what Aac_OutputFormat announces, while Channels keeps the coded count. With
  // Downmix set, 6 channels give 2 here, but 3 or 4 stay as they are.
  s->OutChannels = (s->Downmix && channels > 4) ? 2 : channels;
}

void ClearProgramConfig(AacProgramConfig* pce) {
  std::memset(pce, 0, sizeof(*pce));
  // Position 0 is a real output channel, so the zeroed maps must be filled with 0xFF to mean that
  // a tag has no place.
  std::memset(pce->SinglePosition, 0xFF, sizeof(pce->SinglePosition));
  std::memset(pce->PairPosition, 0xFF, sizeof(pce->PairPosition));
}

// Gives each listed element the next free output position, so the order of the calls fixes the
// channel order. A single takes one position and a pair two: a single followed by a pair get 0 and
// 1, and leave *position at 3. A tag listed twice keeps its later position. Returns false once the
// total would pass AAC_MAX_CHANNELS.
bool AssignElements(BitReader* r, int count, bool withKind, AacProgramConfig* pce, int* position) {
  for (int i = 0; i < count; ++i) {
    // Without withKind no bit is read, because LFE entries carry only the 4-bit tag.
    const bool pair = withKind && Bits_Read(r, 1);
    const int tag = static_cast<int>(Bits_Read(r, 4));
    if (pair) {
      if (*position + 2 > AAC_MAX_CHANNELS) return false;
      pce->PairPosition[tag] = static_cast<uint8_t>(*position);
      *position += 2;
    } else {
      if (*position + 1 > AAC_MAX_CHANNELS) return false;
      pce->SinglePosition[tag] = static_cast<uint8_t>(*position);
      *position += 1;
    }
  }
  return true;
}

}  // namespace

// Fills a local record and copies it to *out only at the end, so a refused element leaves the
// caller's record untouched. The rate index is stored unchecked; Aac_ParseHeader tests it before
// use.
bool ParseProgramConfig(BitReader* r, AacProgramConfig* out) {
  AacProgramConfig pce;
  ClearProgramConfig(&pce);
  Bits_Read(r, 4);  // element instance tag
  pce.ObjectType = static_cast<int32_t>(Bits_Read(r, 2)) + 1;
  pce.RateIndex = static_cast<int32_t>(Bits_Read(r, 4));
  const int front = static_cast<int>(Bits_Read(r, 4));
  const int side = static_cast<int>(Bits_Read(r, 4));
  const int back = static_cast<int>(Bits_Read(r, 4));
  const int lfe = static_cast<int>(Bits_Read(r, 2));
  const int assoc = static_cast<int>(Bits_Read(r, 3));
  const int coupling = static_cast<int>(Bits_Read(r, 4));
  if (Bits_Read(r, 1)) Bits_Read(r, 4);  // mono mixdown element
  if (Bits_Read(r, 1)) Bits_Read(r, 4);  // stereo mixdown element
  if (Bits_Read(r, 1)) Bits_Read(r, 3);  // matrix mixdown index and pseudo surround
  int position = 0;
  if (!AssignElements(r, front, true, &pce, &position) || !AssignElements(r, side, true, &pce, &position) ||
      !AssignElements(r, back, true, &pce, &position) || !AssignElements(r, lfe, false, &pce, &position))
    return false;
  // Associated data and coupling elements get no output position, but their bits must be consumed
  // to reach the comment field.
  for (int i = 0; i < assoc; ++i) Bits_Read(r, 4);
  for (int i = 0; i < coupling; ++i) Bits_Read(r, 5);
  Bits_ByteAlign(r);
  const int comment = static_cast<int>(Bits_Read(r, 8));
  for (int i = 0; i < comment; ++i) Bits_Read(r, 8);
  // A negative count means the reads ran past the input, so the values above can't be relied on.
  if (Bits_Left(r) < 0) return false;
  pce.Channels = position;
  pce.Valid = 1;
  *out = pce;
  return true;
}

int FindAdtsHeader(const uint8_t* data, int length, AdtsHeader* h) {
  const int last = length - 7;
  // A candidate needs all 7 fixed header bytes inside the data; at most the first 1024 offsets are
  // tried.
  for (int i = 0; i <= last && i < 1024; ++i) {
    const uint8_t* p = data + i;
    // The mask leaves out bit 3 (MPEG version) and bit 0 (no CRC), so either value of both passes.
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) continue;
    h->ObjectType = (p[2] >> 6) + 1;
    h->RateIndex = (p[2] >> 2) & 15;
    h->ChannelConfig = ((p[2] & 1) << 2) | (p[3] >> 6);
    // A 13-bit length that counts the header too: low bits 1 of p[3], p[4] = 0x20 and a top three
    // bits value of 3 in p[5] give 2048 + 256 + 3 = 2307.
    h->FrameLength = ((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5);
    // A clear protection bit means that a 2-byte CRC follows the 7 bytes.
    h->HeaderLength = (p[1] & 1) ? 7 : 9;
    return i;
  }
  return -1;
}

void CompleteConfiguration(AacState* s, int sampleRate, int channels) {
  if (s->Configured) return;
  if (sampleRate <= 0) sampleRate = 44100;
  if (channels <= 0) channels = 2;
  if (channels > AAC_MAX_CHANNELS) channels = AAC_MAX_CHANNELS;
  s->RateIndex = RateIndexOf(sampleRate);
  // The exact rate is kept for the output format, while RateIndex is the nearest table entry:
  // 50000 Hz stays 50000 with index 3.
  s->SampleRate = sampleRate;
  SetChannels(s, channels);
  s->Configured = 1;
}

}  // namespace aac

using namespace aac;

int Aac_Init(AacState* s, uint32_t cpuCaps, Allocator* allocator, bool downmix) {
  Spectral_InitTables();
  // This overwrites the channel buffer pointers without freeing them, so a used engine must go
  // through Aac_Close first.
  std::memset(static_cast<void*>(s), 0, sizeof(*s));
  s->FrameLength = 1024;
  s->ObjectType = 2;
  s->SbrMode = -1;
  s->SkipOutput = 1;
  s->Alloc = allocator ? allocator : Mem_SystemAllocator();
  s->Downmix = downmix ? 1 : 0;
  const AacFilterbankFn* set = (cpuCaps & 0x8000) ? g_FilterbankArmV6 : g_FilterbankGeneric;
  s->ReadyBand = Spectral_ReadyBand;
#if defined(VELMORA_AUDIO_X86)
  if (cpuCaps & CPU_AVX2) {
    set = g_FilterbankAvx2;
    s->ReadyBand = Spectral_ReadyBandAvx2;
  }
#endif
  for (int i = 0; i < 4; ++i) s->Filterbank[i] = set[i];
  ClearProgramConfig(&s->Pce);
  return 0;
}

void Aac_Close(AacState* s) {
  // The size is worked out from SbrMode, not stored, so changing SbrMode while buffers exist would
  // change the size given to Free. The initial -1 gives 3072 words, or 12288 bytes.
  const size_t bytes = static_cast<size_t>(1024 + (s->SbrMode != 0 ? 2048 : 1024)) * sizeof(int32_t);
  for (int i = 0; i < AAC_MAX_CHANNELS; ++i) {
    if (s->ChannelBuffer[i]) s->Alloc->Free(s->Alloc, s->ChannelBuffer[i], bytes);
    s->ChannelBuffer[i] = nullptr;
  }
}

void Aac_Reset(AacState* s) {
  s->AdtsLeft = 0;
  s->SkipOutput = 1;
}

int Aac_ParseConfig(AacState* s, const uint8_t* data, int length) {
  // The fixed fields take 5 + 4 + 4 + 3 = 16 bits, hence the two-byte minimum.
  if (!data || length < 2) return 0;
  // Configurations are small: read a padded copy so that the reader's
  // look-ahead never leaves the caller's bytes.
  uint8_t copy[1024 + 8] = {};
  const int n = length < 1024 ? length : 1024;
  std::memcpy(copy, data, static_cast<size_t>(n));
  BitReader r;
  Bits_Init(&r, copy, static_cast<size_t>(n));
  // For example, the bytes 0x12 0x10 read as object type 2, rate index 4 and channel configuration
  // 2.
  const int objectType = static_cast<int>(Bits_Read(&r, 5));
  const int rateIndex = static_cast<int>(Bits_Read(&r, 4));
  const int channelConfig = static_cast<int>(Bits_Read(&r, 4));
  if (!kObjectTypeAccepted[objectType] || rateIndex > 12 || channelConfig > 7) return 0;
  if (Bits_Read(&r, 1)) return 0;  // 960-sample frames
  if (Bits_Read(&r, 1)) Bits_Read(&r, 14);  // core coder delay
  Bits_Read(&r, 1);  // extension flag
  AacProgramConfig pce;
  ClearProgramConfig(&pce);
  if (channelConfig == 0 && !ParseProgramConfig(&r, &pce)) return 0;
  if (Bits_Left(&r) < 0) return 0;
  // The engine is changed only from here on, after every check, so a refused configuration leaves
  // the previous one in force.
  s->ObjectType = objectType;
  s->RateIndex = rateIndex;
  s->SampleRate = kSampleRates[rateIndex];
  s->Pce = pce;
  SetChannels(s, channelConfig ? kConfigChannels[channelConfig] : pce.Channels);
  s->Adts = 0;
  s->AdtsLeft = 0;
  s->Configured = 1;
  s->SkipOutput = 1;
  return 1;
}

int Aac_ParseHeader(AacState* s, const uint8_t* data, int length) {
  if (!data || length <= 0) return -1;
  if (length >= 4 && std::memcmp(data, "ADIF", 4) == 0) {
    BitReader r;
    Bits_Init(&r, data, static_cast<size_t>(length));
    Bits_Read(&r, 16);
    Bits_Read(&r, 16);
    if (Bits_Read(&r, 1))
      for (int i = 0; i < 9; ++i) Bits_Read(&r, 8);  // copyright identifier
    Bits_Read(&r, 2);  // original, home
    const bool constantRate = Bits_Read(&r, 1) == 0;
    Bits_Read(&r, 23);  // bit rate
    const int count = static_cast<int>(Bits_Read(&r, 4)) + 1;
    AacProgramConfig first;
    // Only the first program config is used, but the others must be parsed too, as the header's
    // end lies behind them.
    for (int i = 0; i < count; ++i) {
      if (constantRate) Bits_Read(&r, 20);  // buffer fullness
      AacProgramConfig pce;
      if (!ParseProgramConfig(&r, &pce)) return -1;
      if (i == 0) first = pce;
    }
    Bits_ByteAlign(&r);
    if (Bits_Left(&r) < 0) return -1;
    if (first.ObjectType > 31 || !kObjectTypeAccepted[first.ObjectType] || first.RateIndex > 12 ||
        first.Channels == 0)
      return -1;
    s->ObjectType = first.ObjectType;
    s->RateIndex = first.RateIndex;
    s->SampleRate = kSampleRates[first.RateIndex];
    s->Pce = first;
    SetChannels(s, first.Channels);
    s->Adts = 0;
    s->AdtsLeft = 0;
    s->Configured = 1;
    s->SkipOutput = 1;
    return static_cast<int>(Bits_BytePos(&r) - data);
  }
  AdtsHeader h;
  if (FindAdtsHeader(data, length, &h) < 0) return -1;
  if (!kObjectTypeAccepted[h.ObjectType] || h.RateIndex > 12) return -1;
  s->ObjectType = h.ObjectType;
  s->RateIndex = h.RateIndex;
  s->SampleRate = kSampleRates[h.RateIndex];
  // Drops the element positions of an earlier configuration, which would not fit this stream.
  ClearProgramConfig(&s->Pce);
  // Configuration 0 announces a program config element in the stream; the
  // decoded frames then tell the channel count.
  SetChannels(s, h.ChannelConfig ? kConfigChannels[h.ChannelConfig] : 2);
  s->Adts = 1;
  s->AdtsLeft = 0;
  s->Configured = 1;
  s->SkipOutput = 1;
  // The header is only inspected, not consumed: Aac_DecodeFrame has to meet it again in front of
  // the frame.
  return 0;
}

int Aac_OutputFormat(AacState* s, AudioFormat* f) {
  // Must come first, as it may take the rate and channels from *f, which are overwritten below.
  CompleteConfiguration(s, f->SampleRate, f->Channels);
  // Compared before the fields are written, or a change could never be seen. Flags must match
  // exactly, so one extra flag counts as a change.
  const bool changed = f->FormatTag != 1 || f->Flags != 0x02 || f->Bits != 32 || f->FracBits != 27 ||
                       f->SampleRate != s->SampleRate || f->Channels != s->OutChannels;
  f->FormatTag = 1;
  f->Flags = 0x02;
  f->Bits = 32;
  f->FracBits = 27;
  f->SampleRate = s->SampleRate;
  f->Channels = s->OutChannels;
  return changed ? 1 : 0;
}
