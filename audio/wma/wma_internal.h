// Internal records and functions shared by the files of the WMA engine:
// wma_tables.cpp (constant tables), wma_config.cpp (stream configuration and
// band layouts), wma_engine.cpp (interface, packets, frames, PCM output),
// wma_subframe.cpp (subframe syntax and run-level decoding),
// wma_spectrum.cpp (spectrum reconstruction) and wma_synth.cpp (inverse
// transform, window and overlap).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "audio/wma/wma.h"

namespace wma {

inline constexpr int kMaxChannels = 2;
inline constexpr int kMaxBands = 27;        // bands of a layout (28 boundaries)
inline constexpr int kMaxRows = 5;          // block lengths N .. N/16
inline constexpr int kMaxFrameLength = 4096;
inline constexpr int kMinBlockLength = 128;
inline constexpr int kLspCoefs = 10;
// The transform's sine table: sin(pi j / kSinSteps) for j = 0 .. kSinSteps / 2.
inline constexpr int kSinSteps = 16384;

// ---------------------------------------------------------------------------
// Pseudo-floats: value = M x 2^-E with |M| in [2^30, 2^31), or M = 0 (E = 0).
// ---------------------------------------------------------------------------
struct Pf {
  int32_t M;
  int32_t E;
};

inline Pf Pf_Normalize(int64_t m, int32_t e) {
  if (m == 0) return {0, 0};
  const uint64_t mag = m < 0 ? 0 - static_cast<uint64_t>(m) : static_cast<uint64_t>(m);
  // Shift the magnitude into [2^30, 2^31).
  const int width = 64 - std::countl_zero(mag);  // bits of the magnitude
  const int shift = width - 31;
  if (shift > 0) {
    m = m >= 0 ? static_cast<int64_t>(mag >> shift) : -static_cast<int64_t>(mag >> shift);
    e -= shift;
  } else if (shift < 0) {
    m = m >= 0 ? static_cast<int64_t>(mag << -shift) : -static_cast<int64_t>(mag << -shift);
    e -= shift;
  }
  return {static_cast<int32_t>(m), e};
}

// A positive value as a pseudo-float (rounded to 31 bits).
constexpr Pf Pf_FromDouble(double v) {
  int e = 0;
  while (v >= 2147483648.0) {
    v /= 2;
    --e;
  }
  while (v < 1073741824.0) {
    v *= 2;
    ++e;
  }
  int64_t m = static_cast<int64_t>(v + 0.5);
  if (m == INT64_C(2147483648)) {
    m = INT64_C(1073741824);
    --e;
  }
  return {static_cast<int32_t>(m), e};
}

inline Pf Pf_Mul(Pf a, Pf b) {
  if (a.M == 0 || b.M == 0) return {0, 0};
  const int64_t p = static_cast<int64_t>(a.M) * b.M;  // |p| in [2^60, 2^62)
  return Pf_Normalize(p >> 31, a.E + b.E - 31);
}

// value x 2^-shift, saturated to the signed 32-bit range (floor division).
inline int32_t ShiftSat(int64_t value, int shift) {
  if (shift >= 63) return value < 0 ? -1 : 0;
  if (shift >= 0) value >>= shift;
  else {
    const int left = -shift;
    if (left >= 32 || value > (INT64_C(0x7FFFFFFF) >> left) || value < -(INT64_C(0x80000000) >> left))
      return value == 0 ? 0 : (value > 0 ? INT32_MAX : INT32_MIN);
    value *= INT64_C(1) << left;
  }
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// v x a x 2^-extra for |v| < 2^31, saturated.
inline int32_t Pf_Apply(int64_t v, Pf a, int extra) { return ShiftSat(v * a.M, a.E + extra); }

// ---------------------------------------------------------------------------
// Constant tables (wma_tables.cpp)
// ---------------------------------------------------------------------------
// sin(pi j / 16384) in Q31 (2^31 - 1 at j = 8192), j = 0 .. 8192.
extern const int32_t* const kSinQ31;
// Critical-band edges in Hz.
extern const uint16_t kCriticalFreqs[25];
// Fixed version 2 band layouts: upper boundaries before the rounding to
// multiples of 4, for rate class c (0: 22050-31999, 1: 32000-44099,
// 2: 44100 and above) and block length 512 >> r (row r = 0, 1, 2); a first
// entry of 0 means "by rule".
extern const uint16_t kFixedLayouts[3][3][18];
// LSP codebook (Q30, -2 cos w): row k serves index k.
extern const int32_t kLspCodebook[10][16];
// 10^(a/20) for a = 18 .. 145.
extern const Pf* const kGainTable;
// 10^(d/16) for d = -71 .. 62, at index d + 71.
extern const Pf* const kPow10Div16;
// (1 + i/256)^(-1/4) x 2^32 (entry 0 saturated to 2^32 - 1), i = 0 .. 256.
extern const uint32_t* const kInvQuartRoot;
// 2^(r/4) in Q30, r = 0 .. 3.
extern const int32_t kQuarterPowers[4];

// Code trees: 32-bit words. A leaf has bit 31 set, the code length in bits
// 16-20 and the symbol in bits 0-15; an inner word is the index of its first
// child. The root and the nodes of the first eight levels branch four ways on
// two bits, deeper nodes two ways on one bit (codes of up to 22 bits). A
// code that ends inside a two-bit step fills both slots it covers.
struct CoefCode {
  const uint32_t* Tree;
  const uint16_t* Run;    // run of symbol 2 + i
  const uint16_t* Level;  // level of symbol 2 + i
  int32_t Symbols;
  const uint32_t* Fast;   // the tree's first-step table (see Tree_DecodeFast)
};
extern const CoefCode kCoefCodes[6];
inline constexpr int kLongestCode = 22;  // bits, of every code above
extern const uint32_t* const kExponentTree;  // symbol = difference + 60
extern const uint32_t* const kNoiseTree;     // symbol = difference + 18
extern const uint32_t* const kExponentFast;  // their first-step tables
extern const uint32_t* const kNoiseFast;

// 10^(a/20) for any integer a (table inside 18 .. 145, else computed).
Pf GainFactor(int a);
// 10^(d/16) with d limited to -71 .. 62.
inline Pf Pow10Div16(int d) {
  if (d < -71) d = -71;
  if (d > 62) d = 62;
  return kPow10Div16[d + 71];
}

// The walk of a tree from node, reached after consumed bits of a
// left-aligned 32-bit look-ahead word, to its leaf: answers the symbol,
// length receives the code length in bits.
inline uint32_t Tree_Walk(const uint32_t* tree, uint32_t node, int consumed, uint32_t word, int* length) {
  while (!(node & 0x80000000u)) {
    if (consumed < 16) {
      node = tree[node + ((word << consumed) >> 30)];
      consumed += 2;
    } else {
      node = tree[node + ((word << consumed) >> 31)];
      consumed += 1;
    }
  }
  *length = static_cast<int>((node >> 16) & 31);
  return node & 0xFFFF;
}

// Decodes a symbol from a left-aligned 32-bit look-ahead word.
inline uint32_t Tree_Decode(const uint32_t* tree, uint32_t word, int* length) {
  return Tree_Walk(tree, tree[word >> 30], 2, word, length);
}

// The same decoding with a tree's first-step table (2^kFastBits words,
// indexed by the word's first kFastBits bits): the leaf of every code of
// up to kFastBits bits, else the node the tree's walk reaches after them
// (kFastBits is even and at most 16, so the walk has taken two-bit steps
// only up to there).
inline constexpr int kFastBits = 10;
inline uint32_t Tree_DecodeFast(const uint32_t* fast, const uint32_t* tree, uint32_t word, int* length) {
  return Tree_Walk(tree, fast[word >> (32 - kFastBits)], kFastBits, word, length);
}

// ---------------------------------------------------------------------------
// Stream configuration (wma_config.cpp)
// ---------------------------------------------------------------------------
// The band layout and coefficient limits of one block length.
struct BlockRow {
  int32_t Length;         // L
  int32_t Bands;          // number of bands
  uint16_t Start[kMaxBands + 1];  // band boundaries, Start[Bands] = L
  int32_t CodedStart;
  int32_t CodedEnd;
  int32_t NoiseStart;     // first coefficient of the noise region
  int32_t HighBandStart;  // band holding NoiseStart
};

struct Config {
  int32_t Version;        // 1 or 2
  int32_t Channels;
  int32_t SampleRate;
  uint32_t ByteRate;
  int32_t BlockAlign;
  uint16_t DecodeFlags;
  int32_t FrameLength;    // N
  int32_t FrameLengthBits;
  float BitsPerSample;
  float AdjustedBitsPerSample;
  int32_t ByteOffsetBits;
  int32_t HeaderBits;     // superframe header bits (0 without bit reservoir)
  bool ExpVlc;
  bool BitReservoir;
  bool VariableBlocks;
  bool BlockEnvelope;
  int32_t MaxSplit;
  int32_t Rows;           // block lengths in use: N >> 0 .. N >> (Rows - 1)
  int32_t LengthBits;     // bits of a block-length field
  int32_t TableSet;       // 0 .. 2
  int32_t NoiseScaleQ31;  // 0.02 or 0.04
  bool NoiseCoding;
  float NoiseStartFreq;
  Pf TransformScale;      // version 1: sqrt(N / 2) (2/L x this = sqrt(2/N)); version 2: 1
  BlockRow Row[kMaxRows];
};

// Fills cfg from the stream format; WMARES_OK or WMARES_NOT_SUPPORTED.
WmaResult Config_Build(Config* cfg, const WmaStreamFormat& format);
// Row of a block length (log2(N / L)).
inline int Config_RowOf(const Config& cfg, int length) {
  return std::countr_zero(static_cast<uint32_t>(cfg.FrameLength)) - std::countr_zero(static_cast<uint32_t>(length));
}

// ---------------------------------------------------------------------------
// Bit input: a FIFO of the frame data of the packets taken so far, packed
// bit-exactly behind each other (packet headers left out), so that every
// parsing step can go back to where it began when the bits run out.
// ---------------------------------------------------------------------------
struct BitFifo {
  uint8_t* Data;      // Capacity + 8 bytes, zero beyond the valid bits
  uint32_t Capacity;
  uint32_t Bits;      // valid bits
  uint32_t Pos;       // read position (bits)
  int64_t Base;       // stream position of bit 0 (bits taken before it)
  bool Overrun;       // a read asked for more bits than there were
  // Byte alignment of the packets whose bits are still held: stream position
  // of each packet's first data bit (Start) and of its byte 0 (Origin).
  struct Segment {
    int64_t Start;
    int64_t Origin;
  }* Segments;
  int32_t SegmentCount;
  int32_t SegmentCapacity;
};

inline int64_t Bits_Position(const BitFifo& f) { return f.Base + f.Pos; }
inline int64_t Bits_Available(const BitFifo& f) { return static_cast<int64_t>(f.Bits) - f.Pos; }

inline uint64_t Bits_Load64(const BitFifo& f) {
  uint64_t w;
  std::memcpy(&w, f.Data + (f.Pos >> 3), 8);
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w << (f.Pos & 7);
}

// n bits (0 .. 32); 0 and Overrun set when fewer are held (nothing consumed).
inline uint32_t Bits_Get(BitFifo& f, int n) {
  if (n == 0) return 0;
  if (f.Pos + static_cast<uint32_t>(n) > f.Bits) {
    f.Overrun = true;
    return 0;
  }
  const uint32_t v = static_cast<uint32_t>(Bits_Load64(f) >> (64 - n));
  f.Pos += static_cast<uint32_t>(n);
  return v;
}

// The next 32 bits left-aligned (zeros past the valid bits).
inline uint32_t Bits_Peek32(const BitFifo& f) { return static_cast<uint32_t>(Bits_Load64(f) >> 32); }

// Consumes n bits after a peek; Overrun when fewer are held.
inline void Bits_Skip(BitFifo& f, int n) {
  if (f.Pos + static_cast<uint32_t>(n) > f.Bits) {
    f.Overrun = true;
    return;
  }
  f.Pos += static_cast<uint32_t>(n);
}

inline uint32_t Bits_Vlc(BitFifo& f, const uint32_t* fast, const uint32_t* tree) {
  int length;
  const uint32_t symbol = Tree_DecodeFast(fast, tree, Bits_Peek32(f), &length);
  Bits_Skip(f, length);
  return symbol;
}

bool Bits_Append(BitFifo* f, const uint8_t* src, uint32_t firstBit, uint32_t count);
void Bits_Clear(BitFifo* f);
// Moves the read position to a stream position: forward as far as bits are
// held (false when the target lies beyond them), backward within the held bits.
// Answers WMARES_OK, WMARES_ON_HOLD or WMARES_BROKEN_FRAME (target already gone).
WmaResult Bits_SeekTo(BitFifo* f, int64_t target);
// Drops the bits up to the next byte boundary of the packet they came from.
void Bits_AlignToPacketByte(BitFifo* f);

// ---------------------------------------------------------------------------
// Per-channel state
// ---------------------------------------------------------------------------
struct Channel {
  bool Coded;
  bool NonZero;               // a non-zero quantised value in this subframe
  int32_t CodedCount;         // quantised coefficients of the block
  uint8_t NoiseBand[kMaxBands + 1];  // per band from the high band: noise-coded
  int32_t NoiseValue[kMaxBands];
  // VLC exponents: one value per band of the row they were sent at.
  int32_t Exponent[kMaxBands];
  int32_t MaxExponent;
  int32_t ExponentLength;     // block length of the exponents or envelope (0: none)
  // LSP envelope: ExponentLength values (2^21 x |A|^-1/2, saturated) and
  // their maximum, which also scales the blocks that re-space them.
  uint32_t* Envelope;
  uint32_t EnvelopeMax;
  int32_t* Quant;             // quantised values of the block (N words)
  int32_t* Coefs;             // the spectrum (N words), then the transform output
  int32_t* Ola;               // overlap-add buffer (2N words), 32 x samples
};

// ---------------------------------------------------------------------------
// The engine
// ---------------------------------------------------------------------------
enum FrameStep : int32_t { FRAME_START, FRAME_HEADER, FRAME_SUBFRAME };
enum SubframeStep : int32_t {
  SUB_NEXT_LENGTH,
  SUB_FLAGS,
  SUB_GAIN,
  SUB_NOISE_FLAGS,
  SUB_NOISE_VALUES,
  SUB_EXPONENT_FLAG,
  SUB_EXPONENTS,
  SUB_COEFFICIENTS,
  SUB_DONE,
};

struct PacketRecord {
  int64_t DataStart;   // stream position of the packet's first data bit
  int32_t Frames;      // frames that begin in the packet
  int32_t BitOffset;   // bits from DataStart to the first of them
};

// The kernels of the spectrum and synthesis stages (see Dct4 and
// Dequantize_Band below), chosen by Engine_SelectKernels.
struct EngineKernels {
  void (*Dct4)(int32_t* x, int length, Pf scale, int32_t* scratch);
  void (*WindowAdd)(const int32_t* y, int length, int prevLength, int nextLength, int32_t* ola);
  void (*PcmWrite)(const int32_t* const* src, int channels, uint32_t count, uint8_t* out);
  void (*MidSide)(int32_t* m, int32_t* s, int count);
  void (*DequantizeBand)(const int32_t* q, int count, int32_t mantissa, int shift, int32_t* out);
};

}  // namespace wma

struct WmaEngine {
  int32_t Status;
  bool Configured;
  wma::Config Cfg;
  wma::Channel Ch[wma::kMaxChannels];
  wma::BitFifo Bits;

  // Packets.
  bool InPacket;           // a packet is being taken (pieces continue it)
  uint32_t PacketBytes;    // bytes of the current packet taken so far
  uint8_t HeaderBytes[8];  // the first bytes of the current packet
  bool HeaderDone;         // its superframe header is read
  int64_t PacketOrigin;    // stream position of the current packet's byte 0
  int32_t PrevSequence;
  bool FirstPacket;
  bool EndOfInput;
  bool TailDone;
  // Packets taken whose headers are not yet processed, oldest first (as
  // many as the caller hands over before the engine gets to them).
  wma::PacketRecord* Queue;
  int32_t Queued;
  int32_t QueueCapacity;

  // Frame stage.
  int32_t FrameStep;
  bool PacketStart;        // the next decode begins with a packet start
  bool Discontinuity;      // the next packet start skips to the first whole frame
  bool FirstFrame;         // the next frame is the first after a reset
  bool FrameHeaderDue;     // the next frame is the first that begins in its packet
  int32_t FramesRemaining;
  int32_t PrevLength, CurLength, NextLength, BlockPos;
  bool FramePending;       // a completed frame's buffers still await the move by N
  int32_t FirstRise;       // rising-edge length of the first block after a reset

  // Subframe stage.
  int32_t SubStep;
  int32_t SubChannel;
  int32_t CoefPos;
  bool MsStereo;
  bool AnyCoded;
  bool ExponentsPresent;
  int32_t TotalGain;
  int32_t EscapeBits;
  bool LastSubframeSilent;

  // Output (positions in the overlap-add buffers).
  int32_t ReadPos;         // R
  int32_t ReadyPos;        // W
  int32_t TailEnd;         // end of the last block's falling edge
  int32_t Discard;         // samples still to drop after a reset
  int64_t Position;        // output position in sample frames
  int64_t Times[2];        // pending packet times (100 ns)
  int32_t TimeCount;

  // Noise generator (not reset).
  uint32_t NoiseState;
  int32_t NoisePrev;

  int32_t* Scratch;        // transform work area (N words)
  wma::EngineKernels Kernels;  // chosen by Wma_EngineUseCpu (portable by default)
  uint32_t* EnvelopeWork;  // LSP: the envelope at the block length (N words)
};

namespace wma {
// wma_subframe.cpp: reads the current subframe's fields and coefficients
// (resumable). WMARES_OK when all are read.
WmaResult Subframe_Read(WmaEngine* e);
// wma_spectrum.cpp: rebuilds the spectra of the subframe (including M/S).
WmaResult Spectrum_Rebuild(WmaEngine* e);
// Mid/side to left/right in place: m + s and m - s, saturated.
void MidSide(int32_t* m, int32_t* s, int count);
// count quantised values times mantissa >> shift (0 <= shift < 63),
// saturated to 32 bits (Pf_Apply with an ordinary shift).
void Dequantize_Band(const int32_t* q, int count, int32_t mantissa, int shift, int32_t* out);
// The same words with AVX2 (wma_spectrum_x86.cpp; x86-64 only).
void MidSide_Avx2(int32_t* m, int32_t* s, int count);
void Dequantize_Band_Avx2(const int32_t* q, int count, int32_t mantissa, int shift, int32_t* out);
// Computes a channel's LSP envelope from ten indices at length E.
void Lsp_Envelope(const int32_t* lspValues, int length, uint32_t* out);
// wma_synth.cpp: DCT-IV of length L (128 .. 4096) in place (scratch of L
// words), scaled by s = 2/L x scale (see Config::TransformScale).
void Dct4(int32_t* x, int length, Pf scale, int32_t* scratch);
// The same words with AVX2 (wma_synth_x86.cpp; x86-64 only).
void Dct4_Avx2(int32_t* x, int length, Pf scale, int32_t* scratch);
// The output samples: count words of each channel's src, >> 5 and
// saturated, as interleaved 16-bit little-endian PCM at out.
void Pcm_Write(const int32_t* const* src, int channels, uint32_t count, uint8_t* out);
// The same bytes with SSE2 (wma_synth_x86.cpp; x86-64 only).
void Pcm_Write_Sse2(const int32_t* const* src, int channels, uint32_t count, uint8_t* out);
// The steps every form of Dct4 shares: the scale on the way in and the
// rotation tables of length L.
void Dct4_ScaleIn(int32_t* x, int length, Pf scale);
const int32_t* Dct4_Pre(int length);
const int32_t* Dct4_Post(int length);
// wma_engine.cpp: the portable kernels, then the fastest the CPU
// capabilities (CpuCaps) allow.
void Engine_SelectKernels(EngineKernels* k, uint32_t cpuCaps);
// Windows block output y (length L, previous Lp, next Ln) and adds it to ola
// at base (2L samples at most).
void Window_Add(const int32_t* y, int length, int prevLength, int nextLength, int32_t* ola);
// The same words with AVX2 (wma_synth_x86.cpp; x86-64 only).
void Window_Add_Avx2(const int32_t* y, int length, int prevLength, int nextLength, int32_t* ola);
// The window's edges in the 2L output samples: the sine rises over Rise
// samples from RiseStart, reading kSinQ31 at (2k + 1) x RiseStep, and falls
// over Fall samples from FallStart, at kSinSteps / 2 - (2k + 1) x FallStep.
struct WindowEdges {
  int Rise, RiseStart, RiseStep;
  int Fall, FallStart, FallStep;
};
WindowEdges Window_Edges(int length, int prevLength, int nextLength);
// Adds a channel's windowed block for the current subframe.
void Synth_Block(WmaEngine* e);
}  // namespace wma
