// AAC-LC raw_data_block syntax: elements, channel streams (window
// information, sections, scale factors, pulse and TNS data, spectral data),
// and per frame the spectral tools, the filterbank and the channel placement.
#include <array>
#include <bit>
#include <cstring>

#include "audio/aac/aac_internal.h"
#include "audio/bit_window.h"

namespace aac {
namespace {

constexpr int kSce = 0, kCpe = 1, kCce = 2, kLfe = 3, kDse = 4, kPce = 5, kFil = 6, kEnd = 7;
constexpr int kMaxSectionsPerGroup = 52;
// Codebook 12 is reserved: a section of it is damage.
constexpr int kReservedCodebook = 12;
// The highest TNS filter order of the Low Complexity profile, long and
// short windows: a higher one is damage.
constexpr int kTnsMaxOrderLong = 12, kTnsMaxOrderShort = 7;

inline int Read(BitReader* r, int n) { return static_cast<int>(Bits_Read(r, n)); }

bool ReadIcsInfo(const AacState* s, BitReader* r, AacIcs* ics) {
  Read(r, 1);  // reserved
  ics->WindowSequence = static_cast<uint8_t>(Read(r, 2));
  ics->WindowShape = static_cast<uint8_t>(Read(r, 1));
  if (ics->WindowSequence == AAC_EIGHT_SHORT) {
    ics->MaxSfb = static_cast<uint8_t>(Read(r, 4));
    const int grouping = Read(r, 7);
    ics->NumWindowGroups = 1;
    ics->GroupLength[0] = 1;
    for (int i = 6; i >= 0; --i) {
      if (grouping & (1 << i))
        ++ics->GroupLength[ics->NumWindowGroups - 1];
      else
        ics->GroupLength[ics->NumWindowGroups++] = 1;
    }
    ics->NumSwb = kNumSwbShort[s->RateIndex];
    ics->SwbOffset = kSwbOffsetShort[s->RateIndex];
  } else {
    ics->MaxSfb = static_cast<uint8_t>(Read(r, 6));
    if (Read(r, 1)) return false;  // prediction (main profile)
    ics->NumWindowGroups = 1;
    ics->GroupLength[0] = 1;
    ics->NumSwb = kNumSwbLong[s->RateIndex];
    ics->SwbOffset = kSwbOffsetLong[s->RateIndex];
  }
  return ics->MaxSfb <= ics->NumSwb;
}

bool ReadSections(BitReader* r, AacIcs* ics) {
  const int bits = ics->WindowSequence == AAC_EIGHT_SHORT ? 3 : 5;
  const int escape = (1 << bits) - 1;
  for (int g = 0; g < ics->NumWindowGroups; ++g) {
    int k = 0, sections = 0;
    while (k < ics->MaxSfb) {
      if (++sections > kMaxSectionsPerGroup) return false;
      const int cb = Read(r, 4);
      if (cb == kReservedCodebook) return false;
      int length = 0, increment;
      do {
        increment = Read(r, bits);
        length += increment;
        if (k + length > ics->MaxSfb) return false;
      } while (increment == escape);
      std::memset(&ics->Codebook[g][k], cb, static_cast<size_t>(length));
      k += length;
      if (Bits_Left(r) < 0) return false;
    }
  }
  return true;
}

bool ReadPulse(BitReader* r, AacIcs* ics) {
  ics->PulsePresent = static_cast<uint8_t>(Read(r, 1));
  if (!ics->PulsePresent) return true;
  // Pulses belong to long windows only.
  if (ics->WindowSequence == AAC_EIGHT_SHORT) return false;
  ics->PulseCount = static_cast<uint8_t>(Read(r, 2) + 1);
  ics->PulseStartSfb = static_cast<uint8_t>(Read(r, 6));
  if (ics->PulseStartSfb >= ics->NumSwb) return false;
  for (int i = 0; i < ics->PulseCount; ++i) {
    ics->PulseOffset[i] = static_cast<uint8_t>(Read(r, 5));
    ics->PulseAmp[i] = static_cast<uint8_t>(Read(r, 4));
  }
  return true;
}

bool ReadTns(BitReader* r, AacIcs* ics) {
  const bool shortWindows = ics->WindowSequence == AAC_EIGHT_SHORT;
  const int windows = shortWindows ? 8 : 1;
  const int maxOrder = shortWindows ? kTnsMaxOrderShort : kTnsMaxOrderLong;
  for (int w = 0; w < windows; ++w) {
    ics->TnsFilters[w] = static_cast<uint8_t>(Read(r, shortWindows ? 1 : 2));
    if (!ics->TnsFilters[w]) continue;
    ics->TnsCoefRes[w] = static_cast<uint8_t>(Read(r, 1));
    for (int f = 0; f < ics->TnsFilters[w]; ++f) {
      ics->TnsLength[w][f] = static_cast<uint8_t>(Read(r, shortWindows ? 4 : 6));
      const int order = Read(r, shortWindows ? 3 : 5);
      if (order > maxOrder) return false;
      ics->TnsOrder[w][f] = static_cast<uint8_t>(order);
      if (!order) continue;
      ics->TnsDirection[w][f] = static_cast<uint8_t>(Read(r, 1));
      ics->TnsCompress[w][f] = static_cast<uint8_t>(Read(r, 1));
      const int bits = ics->TnsCoefRes[w] + 3 - ics->TnsCompress[w][f];
      for (int i = 0; i < order; ++i) ics->TnsCoef[w][f][i] = static_cast<uint8_t>(Read(r, bits));
    }
  }
  return true;
}

inline int16_t SignMagnitude(int magnitude, int sign) { return static_cast<int16_t>(magnitude << 1 | sign); }

// One code of `table` (see Huff_Decode) through a window W (Peek, Skip);
// -1 for a pattern no code reaches.
template <typename W>
int DecodeCode(W& w, const HuffTable& table) {
  int width = table.RootBits;
  uint32_t entry = table.Entries[w.Peek(width)];
  while (entry >= 0xC000) {
    w.Skip(width);
    width = static_cast<int>((entry >> 10) & 15);
    entry = table.Entries[(entry & 0x3FF) + w.Peek(width)];
  }
  if (entry == 0) return -1;
  w.Skip(static_cast<int>(entry >> 12));
  return static_cast<int>(entry & 0xFFF);
}

// The sign-magnitude word of magnitude x, its sign bit read when x is not
// zero, without a branch on x (zeros and signs follow no pattern).
template <typename W>
int16_t ReadSign(W& w, int x) {
  const int present = x != 0;
  const int sign = static_cast<int>(w.Peek(1)) & present;
  w.Skip(present);
  return SignMagnitude(x, sign);
}

// A value of a signed codebook (two's complement in `bits` bits) as a
// sign-magnitude word.
inline int16_t SignedValue(int x, int bits) {
  const int half = 1 << (bits - 1);
  x = (x ^ half) - half;
  const int negative = x < 0;
  return SignMagnitude(negative ? -x : x, negative);
}

// The codes of the spectral codebooks whose code and sign bits together take
// at most kQuickBits bits, by one look-up of the next kQuickBits bits. An
// entry holds those bits' count (bits 12-15; 0 for the other patterns:
// longer codes, and in codebook 11 the escape value 16) and the values'
// sign-magnitude words: a quadruple as four 3-bit fields, a pair as two
// 5-bit fields, the first value highest.
constexpr int kQuickBits = 11;
using QuickTables = std::array<std::array<uint16_t, 1 << kQuickBits>, 12>;

// Lays out the quick tables by decoding every pattern with the codebooks.
void LayOutQuick(QuickTables* t) {
  for (int cb = 1; cb <= 11; ++cb) {
    const bool isSigned = cb == 1 || cb == 2 || cb == 5 || cb == 6;
    const bool quad = cb <= 4;
    for (uint32_t pattern = 0; pattern < (1u << kQuickBits); ++pattern) {
      PatternWindow w{uint64_t{pattern} << (64 - kQuickBits)};
      uint16_t& entry = (*t)[cb][pattern];
      entry = 0;
      const int v = DecodeCode(w, kSpectralBooks[cb]);
      if (v < 0) continue;
      const int values = quad ? 4 : 2, fieldBits = quad ? 3 : 5;
      uint32_t fields = 0;
      bool escape = false;
      for (int j = 0; j < values; ++j) {
        const int x = quad ? (v >> (9 - 3 * j)) & 7 : (v >> (5 - 5 * j)) & 31;
        escape |= cb == 11 && x == 16;
        const int16_t word = isSigned ? SignedValue(x, fieldBits) : ReadSign(w, x);
        fields = fields << fieldBits | static_cast<uint32_t>(word);
      }
      if (escape || w.Used > kQuickBits) continue;
      entry = static_cast<uint16_t>(w.Used << 12 | fields);
    }
  }
}

const QuickTables& Quick() {
  static QuickTables tables;
  static const bool laidOut = (LayOutQuick(&tables), true);
  (void)laidOut;
  return tables;
}

// The reader of the scale factors and the spectral data: a 64-bit window
// over the channel stream's reader, taken over from it and handed back at the end, so that
// one refill serves a whole code with its signs. Bytes at and past the
// reader's end read as zeros, as through the reader itself.
class SpectralBits : public AudioBitWindow {
 public:
  // From a reader just refilled: its word holds the four bytes before Ptr.
  explicit SpectralBits(BitReader* r) : AudioBitWindow(r->Ptr - 4, r->End, r->Used), reader_(r) {}
  // Hands the position back to the reader.
  ~SpectralBits() {
    const int64_t bit = Position();
    reader_->Ptr = reader_->Ptr - 4 + (bit >> 3);
    reader_->Word = 0;
    reader_->Used = 32;
    Bits_Refill(reader_);
    Bits_Skip(reader_, static_cast<int>(bit & 7));
  }
  SpectralBits(const SpectralBits&) = delete;
  SpectralBits& operator=(const SpectralBits&) = delete;

  // Whether the reads went past the end of the data (Bits_Left < 0).
  bool PastEnd() const { return Position() > (reader_->End - 4 - (reader_->Ptr - 4)) * 8; }

  int Decode(const HuffTable& table) { return DecodeCode(*this, table); }
  int16_t WithSign(int x) { return ReadSign(*this, x); }

 private:
  BitReader* reader_;  // untouched until the end: Ptr - 4 is the window's base
};

bool ReadScaleFactors(BitReader* r, AacIcs* ics, int globalGain) {
  int sf = globalGain, position = 0, noise = globalGain - 90;
  bool noiseFirst = true;
  Bits_Refill(r);
  SpectralBits b(r);
  for (int g = 0; g < ics->NumWindowGroups; ++g) {
    for (int sfb = 0; sfb < ics->MaxSfb; ++sfb) {
      const int cb = ics->Codebook[g][sfb];
      int value = 0;
      if (cb == 0) {
        ics->ScaleFactor[g][sfb] = 0;
        continue;
      }
      b.Refill();
      if (cb == 13 && noiseFirst) {
        noiseFirst = false;
        noise += static_cast<int>(b.Read(9)) - 256;
        value = noise + 100;  // the scale factor that gives the same gain
      } else {
        const int delta = b.Decode(kScaleFactorBook);
        if (delta < 0) return false;
        if (cb == 14 || cb == 15) {
          position += delta - 60;
          value = position;
        } else if (cb == 13) {
          noise += delta - 60;
          value = noise + 100;
        } else {
          sf += delta - 60;
          if (sf < 0 || sf > 255) return false;
          value = sf;
        }
      }
      if (value < -1000 || value > 1000) return false;
      ics->ScaleFactor[g][sfb] = static_cast<int16_t>(value);
    }
    if (b.PastEnd()) return false;
  }
  return true;
}

// Refills the window and reads as many quick codes (see kQuickBits) as one
// refill holds, from value i of a band of `count` values in codes of Values
// values: answers the value after the last one read (i when the next code
// is not a quick one; the window is then refilled for it).
template <int Values>
int ReadQuick(SpectralBits& b, const uint16_t* quick, int16_t* out, int i, int count) {
  b.Refill();
  for (int k = 0; k < 56 / kQuickBits && i < count; ++k, i += Values) {
    const uint32_t e = quick[b.Peek(kQuickBits)];
    if (!e) break;
    b.Skip(static_cast<int>(e >> 12));
    constexpr int kFieldBits = Values == 4 ? 3 : 5;
    for (int j = 0; j < Values; ++j)
      out[i + j] = static_cast<int16_t>((e >> (kFieldBits * (Values - 1 - j))) & ((1 << kFieldBits) - 1));
  }
  return i;
}

// Decodes `count` values (a multiple of 4) of codebook `cb` into `out`.
bool ReadSpectralBand(SpectralBits& b, int cb, int16_t* out, int count) {
  const HuffTable& table = kSpectralBooks[cb];
  const uint16_t* quick = Quick()[cb].data();
  const bool isSigned = cb == 1 || cb == 2 || cb == 5 || cb == 6;
  if (cb <= 4) {
    for (int i = 0; i < count; i += 4) {
      if (const int next = ReadQuick<4>(b, quick, out, i, count); next != i) {
        i = next - 4;
        continue;
      }
      const int v = b.Decode(table);
      if (v < 0) return false;
      for (int j = 0; j < 4; ++j) {
        const int x = (v >> (9 - 3 * j)) & 7;
        out[i + j] = isSigned ? SignedValue(x, 3) : b.WithSign(x);
      }
    }
    return true;
  }
  for (int i = 0; i < count; i += 2) {
    if (const int next = ReadQuick<2>(b, quick, out, i, count); next != i) {
      i = next - 2;
      continue;
    }
    const int v = b.Decode(table);
    if (v < 0) return false;
    const int x0 = (v >> 5) & 31, x1 = v & 31;
    if (isSigned) {
      out[i] = SignedValue(x0, 5);
      out[i + 1] = SignedValue(x1, 5);
      continue;
    }
    out[i] = b.WithSign(x0);
    out[i + 1] = b.WithSign(x1);
    if (cb == 11 && (x0 == 16 || x1 == 16)) {
      // Escapes: n ones, a zero, then n + 4 bits of the magnitude.
      for (int j = 0; j < 2; ++j) {
        if (out[i + j] >> 1 != 16) continue;
        // More than eight ones is damage.
        b.Refill();
        const int n = std::countl_one(b.Peek(9) << 23);
        if (n > 8) return false;
        b.Skip(n + 1);
        const int x = (1 << (n + 4)) + static_cast<int>(b.Read(n + 4));
        out[i + j] = SignMagnitude(x, out[i + j] & 1);
      }
    }
  }
  return true;
}

bool ReadSpectralData(BitReader* r, const AacIcs* ics, int16_t* spectrum) {
  std::memset(spectrum, 0, 1024 * sizeof(int16_t));
  Bits_Refill(r);
  SpectralBits bits(r);
  int window = 0;
  for (int g = 0; g < ics->NumWindowGroups; ++g) {
    const int len = ics->GroupLength[g];
    int pos = window * 128;
    for (int sfb = 0; sfb < ics->MaxSfb; ++sfb) {
      const int width = (ics->SwbOffset[sfb + 1] - ics->SwbOffset[sfb]) * len;
      const int cb = ics->Codebook[g][sfb];
      if (cb >= 1 && cb <= 11 && !ReadSpectralBand(bits, cb, spectrum + pos, width)) return false;
      pos += width;
      if (bits.PastEnd()) return false;
    }
    window += len;
  }
  return true;
}

// Adds the pulse amplitudes to the magnitudes of a long-window spectrum.
bool ApplyPulse(const AacIcs* ics, int16_t* spectrum) {
  if (!ics->PulsePresent || ics->WindowSequence == AAC_EIGHT_SHORT) return true;
  int k = ics->SwbOffset[ics->PulseStartSfb];
  for (int i = 0; i < ics->PulseCount; ++i) {
    k += ics->PulseOffset[i];
    if (k >= 1024) return false;
    const int q = spectrum[k];
    spectrum[k] = SignMagnitude((q >> 1) + ics->PulseAmp[i], q & 1);
  }
  return true;
}

// individual_channel_stream; the window information is already in `ics`
// when the element has a common window.
bool ReadChannelStream(const AacState* s, BitReader* r, AacIcs* ics, bool commonWindow, int16_t* spectrum) {
  const int globalGain = Read(r, 8);
  if (!commonWindow && !ReadIcsInfo(s, r, ics)) return false;
  if (!ReadSections(r, ics) || !ReadScaleFactors(r, ics, globalGain)) return false;
  if (!ReadPulse(r, ics)) return false;
  std::memset(ics->TnsFilters, 0, sizeof(ics->TnsFilters));
  if (Read(r, 1) && !ReadTns(r, ics)) return false;
  // Gain control data belongs to the SSR profile: in an LC stream the flag
  // is damage.
  if (Read(r, 1)) return false;
  if (Bits_Left(r) < 0) return false;
  return ReadSpectralData(r, ics, spectrum) && ApplyPulse(ics, spectrum);
}

int32_t* ChannelBufferOf(AacState* s, int index) {
  if (!s->ChannelBuffer[index]) {
    const size_t bytes = static_cast<size_t>(1024 + (s->SbrMode != 0 ? 2048 : 1024)) * sizeof(int32_t);
    void* p = s->Alloc->Alloc(s->Alloc, bytes, 0);
    if (!p) return nullptr;
    std::memset(p, 0, bytes);
    s->ChannelBuffer[index] = static_cast<int32_t*>(p);
    s->PrevShape[index] = 0;
  }
  return s->ChannelBuffer[index];
}

// Keeps the channel's window for the filterbank, which runs when the frame
// is complete (RunFilterbanks).
void DeferFilterbank(AacState* s, int index, const AacIcs* ics) {
  s->FrameSequence[index] = ics->WindowSequence;
  s->FrameShape[index] = ics->WindowShape;
}

// The filterbank of every channel of a frame read whole.
void RunFilterbanks(AacState* s) {
  for (int i = 0; i < s->ElementChannels; ++i) {
    s->Filterbank[s->FrameSequence[i]](s->FrameShape[i], s->PrevShape[i], s->ChannelBuffer[i] + 1024, s->Scratch);
    s->PrevShape[i] = s->FrameShape[i];
  }
}

bool DecodeSingle(AacState* s, BitReader* r, int tag) {
  const int index = s->ElementChannels;
  if (index + 1 > AAC_MAX_CHANNELS) return false;
  AacIcs* ics = &s->Ics[0];
  std::memset(ics->MsUsed, 0, sizeof(ics->MsUsed));
  if (!ReadChannelStream(s, r, ics, false, s->Spectrum[0])) return false;
  int32_t* buffer = ChannelBufferOf(s, index);
  if (!buffer) return false;
  int32_t* coef = buffer + 1024;
  Spectral_Requantise(ics, s->Spectrum[0], coef, s->ReadyBand);
  Spectral_Noise(ics, coef, &s->NoiseSeed, nullptr, 0, 0);
  Spectral_Tns(ics, s->RateIndex, coef);
  DeferFilterbank(s, index, ics);
  s->ChannelTag[index] = static_cast<uint8_t>(tag);
  s->ChannelKind[index] = 0;
  s->ElementChannels = index + 1;
  return true;
}

bool DecodePair(AacState* s, BitReader* r, int tag) {
  const int index = s->ElementChannels;
  if (index + 2 > AAC_MAX_CHANNELS) return false;
  AacIcs* left = &s->Ics[0];
  AacIcs* right = &s->Ics[1];
  std::memset(left->MsUsed, 0, sizeof(left->MsUsed));
  const bool common = Read(r, 1) != 0;
  int msMask = 0;
  if (common) {
    if (!ReadIcsInfo(s, r, left)) return false;
    right->WindowSequence = left->WindowSequence;
    right->WindowShape = left->WindowShape;
    right->MaxSfb = left->MaxSfb;
    right->NumWindowGroups = left->NumWindowGroups;
    std::memcpy(right->GroupLength, left->GroupLength, sizeof(left->GroupLength));
    right->NumSwb = left->NumSwb;
    right->SwbOffset = left->SwbOffset;
    msMask = Read(r, 2);
    if (msMask == 3) return false;
    if (msMask == 1) {
      for (int g = 0; g < left->NumWindowGroups; ++g)
        for (int sfb = 0; sfb < left->MaxSfb; ++sfb) left->MsUsed[g][sfb] = static_cast<uint8_t>(Read(r, 1));
    } else if (msMask == 2) {
      std::memset(left->MsUsed, 1, sizeof(left->MsUsed));
    }
  }
  if (!ReadChannelStream(s, r, left, common, s->Spectrum[0]) ||
      !ReadChannelStream(s, r, right, common, s->Spectrum[1]))
    return false;
  int32_t* b0 = ChannelBufferOf(s, index);
  int32_t* b1 = ChannelBufferOf(s, index + 1);
  if (!b0 || !b1) return false;
  int32_t* l = b0 + 1024;
  int32_t* rr = b1 + 1024;
  Spectral_Requantise(left, s->Spectrum[0], l, s->ReadyBand);
  Spectral_Requantise(right, s->Spectrum[1], rr, s->ReadyBand);
  const int32_t leftSeed = s->NoiseSeed;
  Spectral_Noise(left, l, &s->NoiseSeed, nullptr, 0, 0);
  Spectral_Noise(right, rr, &s->NoiseSeed, common ? left : nullptr, leftSeed, msMask);
  if (common) {
    if (msMask) Spectral_MidSide(left, right, l, rr);
    Spectral_Intensity(left, right, l, rr, msMask);
  }
  Spectral_Tns(left, s->RateIndex, l);
  Spectral_Tns(right, s->RateIndex, rr);
  DeferFilterbank(s, index, left);
  DeferFilterbank(s, index + 1, right);
  s->ChannelTag[index] = s->ChannelTag[index + 1] = static_cast<uint8_t>(tag);
  s->ChannelKind[index] = 1;
  s->ChannelKind[index + 1] = 2;
  s->ElementChannels = index + 2;
  return true;
}

void ReadDynamicRange(BitReader* r, AacDynamicRange* d) {
  std::memset(d, 0, sizeof(*d));
  d->BandCount = 1;
  if (Read(r, 1)) Read(r, 8);  // program config tag and reserved bits
  if (Read(r, 1)) {
    for (int group = 0; group < 8; ++group) {
      for (int i = 0; i < 7; ++i) d->Excluded[group * 7 + i] = static_cast<uint8_t>(Read(r, 1));
      if (!Read(r, 1)) break;
    }
  }
  if (Read(r, 1)) {
    d->BandCount += Read(r, 4);
    Read(r, 4);  // interpolation scheme
    for (int i = 0; i < d->BandCount; ++i) d->BandTop[i] = static_cast<uint8_t>(Read(r, 8));
  }
  if (Read(r, 1)) {
    d->ProgramRefLevel = Read(r, 7);
    Read(r, 1);
  }
  for (int i = 0; i < d->BandCount; ++i) {
    d->Sign[i] = static_cast<uint8_t>(Read(r, 1));
    d->Control[i] = static_cast<uint8_t>(Read(r, 7));
  }
}

// Moves the reader to a bit position at or before the end of its data.
void SeekTo(BitReader* r, const uint8_t* start, int64_t position) {
  r->Ptr = start + (position >> 3);
  r->Word = 0;
  r->Used = 32;
  Bits_Refill(r);
  Bits_Skip(r, static_cast<int>(position & 7));
}

bool SkipFill(AacState* s, BitReader* r, const uint8_t* start, int64_t limitBits) {
  int count = Read(r, 4);
  if (count == 15) count += Read(r, 8) - 1;
  if (count == 0) return true;
  const int64_t end = BitPosition(r, start) + 8 * static_cast<int64_t>(count);
  if (end > limitBits) return false;
  const int type = Read(r, 4);
  if (type == 11) ReadDynamicRange(r, &s->DynamicRange);
  // Data elements, fill data and SBR data are skipped whole.
  if (BitPosition(r, start) > end) return false;
  SeekTo(r, start, end);
  return true;
}

bool SkipDataStream(BitReader* r, const uint8_t* start, int64_t limitBits) {
  Read(r, 4);  // tag
  const bool align = Read(r, 1) != 0;
  int count = Read(r, 8);
  if (count == 255) count += Read(r, 8);
  if (align) Bits_ByteAlign(r);
  const int64_t end = BitPosition(r, start) + 8 * static_cast<int64_t>(count);
  if (end > limitBits) return false;
  SeekTo(r, start, end);
  return true;
}

// Decodes the elements of one raw_data_block; `used` receives its length in
// bytes (rounded up).
bool DecodeRawBlock(AacState* s, const uint8_t* data, int length, int* used) {
  BitReader* r = &s->Reader;
  Bits_Init(r, data, static_cast<size_t>(length));
  s->End = data + length + 4;
  s->ElementChannels = 0;
  const int64_t limitBits = 8 * static_cast<int64_t>(length);
  for (;;) {
    if (Bits_Left(r) < 3) return false;
    const int type = Read(r, 3);
    bool ok = true;
    switch (type) {
      case kSce:
      case kLfe: ok = DecodeSingle(s, r, Read(r, 4)); break;
      case kCpe: ok = DecodePair(s, r, Read(r, 4)); break;
      case kCce: return false;
      case kDse: ok = SkipDataStream(r, data, limitBits); break;
      case kPce: {
        AacProgramConfig pce;
        ok = ParseProgramConfig(r, &pce);
        if (ok) s->Pce = pce;
        break;
      }
      case kFil: ok = SkipFill(s, r, data, limitBits); break;
      case kEnd:
        Bits_ByteAlign(r);
        if (Bits_Left(r) < 0) return false;
        *used = static_cast<int>((BitPosition(r, data) + 7) >> 3);
        return true;
    }
    if (!ok || Bits_Left(r) < 0) return false;
  }
}

// Output position of every decoded channel: by the program config when one
// is stored and its positions cover the decoded channels exactly once, else
// the decoding order.
void PlaceChannels(AacState* s) {
  const int channels = s->ElementChannels;
  for (int i = 0; i < AAC_MAX_CHANNELS; ++i) s->OutputMap[i] = static_cast<uint8_t>(i);
  if (!s->Pce.Valid) return;
  uint8_t map[AAC_MAX_CHANNELS];
  std::memset(map, 0xFF, sizeof(map));
  for (int i = 0; i < channels; ++i) {
    const int tag = s->ChannelTag[i];
    int position = s->ChannelKind[i] == 0 ? s->Pce.SinglePosition[tag] : s->Pce.PairPosition[tag];
    if (position == 0xFF) return;
    if (s->ChannelKind[i] == 2) ++position;
    if (position >= channels || map[position] != 0xFF) return;
    map[position] = static_cast<uint8_t>(i);
  }
  std::memcpy(s->OutputMap, map, static_cast<size_t>(channels));
}

// Five or more channels to two, in place: left = (L + Ls) * 463/2048 +
// C * 656/2048, right likewise (positions C, L, R, Ls, Rs), from the full
// products, rounded down once.
void Downmix(AacState* s, int32_t** planes) {
  int32_t* p[5];
  for (int i = 0; i < 5; ++i) p[i] = s->ChannelBuffer[s->OutputMap[i]] + 1024;
  for (int n = 0; n < 1024; ++n) {
    const int64_t c = static_cast<int64_t>(p[0][n]) * 656;
    const int64_t l = ((static_cast<int64_t>(p[1][n]) + p[3][n]) * 463 + c) >> 11;
    const int64_t r = ((static_cast<int64_t>(p[2][n]) + p[4][n]) * 463 + c) >> 11;
    p[1][n] = Saturate(l);
    p[2][n] = Saturate(r);
  }
  planes[0] = p[1];
  planes[1] = p[2];
}

}  // namespace
}  // namespace aac

using namespace aac;

int Aac_DecodeFrame(AacState* s, const uint8_t* data, int length, int32_t** planes, int* planeBytes) {
  *planeBytes = 0;
  if (!data || length <= 0) return 0;
  CompleteConfiguration(s, 0, 0);
  int skip = 0, limit = length;
  // Bytes before an ADTS sync word hold no frame: they are consumed even
  // when the frame behind them cannot be decoded, so that a damaged frame is
  // not decoded again for every byte the caller skips on its way to it.
  int junk = 0;
  if (s->Adts) {
    if (s->AdtsLeft == 0) {
      AdtsHeader h;
      const int at = FindAdtsHeader(data, length, &h);
      if (at < 0) return length < 7 ? 0 : length - 6 < 1024 ? length - 6 : 1024;  // the bytes searched
      if (h.FrameLength <= h.HeaderLength || at + h.FrameLength > length) return at;
      junk = at;
      skip = at + h.HeaderLength;
      s->AdtsLeft = h.FrameLength - h.HeaderLength;
    }
    limit = length - skip < s->AdtsLeft ? length - skip : s->AdtsLeft;
  }
  int used = 0;
  if (!DecodeRawBlock(s, data + skip, limit, &used)) {
    s->AdtsLeft = 0;
    return junk;
  }
  RunFilterbanks(s);
  if (s->Adts) s->AdtsLeft = used < s->AdtsLeft ? s->AdtsLeft - used : 0;
  const int consumed = skip + used;

  const int channels = s->ElementChannels;
  if (channels > 0) {
    s->Channels = channels;
    s->OutChannels = (s->Downmix && channels > 4) ? 2 : channels;
  }
  if (s->SkipOutput) {
    s->SkipOutput = 0;
    return consumed;
  }
  if (channels == 0) return consumed;
  PlaceChannels(s);
  if (s->Downmix && channels > 4) {
    Downmix(s, planes);
  } else {
    for (int i = 0; i < channels; ++i) planes[i] = s->ChannelBuffer[s->OutputMap[i]] + 1024;
  }
  *planeBytes = s->FrameLength * 4;
  return consumed;
}
