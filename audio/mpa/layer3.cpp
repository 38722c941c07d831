// Layer III: side information, bit reservoir, scale factors, Huffman
// decoding, requantisation, stereo processing, reordering and alias
// reduction; the hybrid filterbank is HybridFn.
#include <cstring>

#include "audio/mpa/bits.h"
#include "audio/mpa/mpa_engine.h"
#include "audio/mpa/mpa_tables.h"
#include "engine/bits/vlc.h"

namespace {

struct Granule {
  int Part23;  // bits of scale factors and Huffman data
  int BigValues;
  int GlobalGain;
  int ScalefacCompress;
  int WindowSwitching;
  int BlockType;
  int Mixed;
  int Table[3];
  int SubblockGain[3];
  int Region0End;  // lines
  int Region1End;
  int Preflag;
  int ScalefacScale;
  int Count1Table;
};

struct SideInfo {
  int MainDataBegin;
  int Scfsi[2][4];
  Granule Gr[2][2];
};

// Decoded scale factors of one channel; Max* hold the largest value each
// band's field can carry (the illegal intensity position).
struct Scales {
  uint8_t Long[22];
  uint8_t Short[13][3];
  uint8_t MaxLong[22];
  uint8_t MaxShort[13];
};

struct Bands {
  int LongStart[23];
  int ShortStart[14];
  const uint8_t* ShortWidth;
  int MixedLongBands;  // long bands of a mixed block before the short ones
};

void MakeBands(const MpegAudioState* st, Bands* b) {
  const uint8_t* lw = kMpaLongBands[st->RateIndex];
  b->ShortWidth = kMpaShortBands[st->RateIndex];
  b->LongStart[0] = 0;
  for (int i = 0; i < 22; ++i) b->LongStart[i + 1] = b->LongStart[i] + lw[i];
  b->ShortStart[0] = 0;
  for (int i = 0; i < 13; ++i) b->ShortStart[i + 1] = b->ShortStart[i] + b->ShortWidth[i];
  b->MixedLongBands = !st->Lsf ? 8 : st->RateIndex == 6 ? 3 : 6;
}

// Bit position of the reader relative to base.
inline int64_t BitPos(const BitReader* r, const uint8_t* base) {
  return static_cast<int64_t>(r->Ptr - base) * 8 + r->Used - 32;
}

inline void SeekBits(BitReader* r, const uint8_t* base, int64_t bit) {
  r->Word = 0;
  r->Ptr = base + (bit >> 3);
  r->Used = 32 + static_cast<int32_t>(bit & 7);
}

bool ReadSideInfo(MpegAudioState* st, const Bands& bands, SideInfo* si) {
  BitReader* r = &st->Reader;
  const int channels = st->Channels;
  const int granules = st->Lsf ? 1 : 2;
  if (st->Lsf) {
    si->MainDataBegin = static_cast<int>(Bits_Read(r, 8));
    Bits_Read(r, channels == 1 ? 1 : 2);
  } else {
    si->MainDataBegin = static_cast<int>(Bits_Read(r, 9));
    Bits_Read(r, channels == 1 ? 5 : 3);
    for (int ch = 0; ch < channels; ++ch)
      for (int band = 0; band < 4; ++band) si->Scfsi[ch][band] = static_cast<int>(Bits_Read(r, 1));
  }
  for (int gr = 0; gr < granules; ++gr) {
    for (int ch = 0; ch < channels; ++ch) {
      Granule& g = si->Gr[gr][ch];
      g.Part23 = static_cast<int>(Bits_Read(r, 12));
      g.BigValues = static_cast<int>(Bits_Read(r, 9));
      if (g.BigValues > 288) g.BigValues = 288;
      g.GlobalGain = static_cast<int>(Bits_Read(r, 8));
      g.ScalefacCompress = static_cast<int>(Bits_Read(r, st->Lsf ? 9 : 4));
      g.WindowSwitching = static_cast<int>(Bits_Read(r, 1));
      if (g.WindowSwitching) {
        g.BlockType = static_cast<int>(Bits_Read(r, 2));
        g.Mixed = static_cast<int>(Bits_Read(r, 1));
        g.Table[0] = static_cast<int>(Bits_Read(r, 5));
        g.Table[1] = static_cast<int>(Bits_Read(r, 5));
        g.Table[2] = 0;
        for (int w = 0; w < 3; ++w) g.SubblockGain[w] = static_cast<int>(Bits_Read(r, 3));
        if (g.BlockType == 0) return false;
        if (g.BlockType == 2 && !g.Mixed) g.Region0End = 3 * bands.ShortStart[3];
        else g.Region0End = bands.LongStart[8];
        g.Region1End = 576;
      } else {
        g.BlockType = 0;
        g.Mixed = 0;
        for (int i = 0; i < 3; ++i) g.Table[i] = static_cast<int>(Bits_Read(r, 5));
        g.SubblockGain[0] = g.SubblockGain[1] = g.SubblockGain[2] = 0;
        const int r0 = static_cast<int>(Bits_Read(r, 4));
        const int r1 = static_cast<int>(Bits_Read(r, 3));
        const int b0 = r0 + 1 < 22 ? r0 + 1 : 22;
        const int b1 = r0 + r1 + 2 < 22 ? r0 + r1 + 2 : 22;
        g.Region0End = bands.LongStart[b0];
        g.Region1End = bands.LongStart[b1];
      }
      g.Preflag = st->Lsf ? 0 : static_cast<int>(Bits_Read(r, 1));
      g.ScalefacScale = static_cast<int>(Bits_Read(r, 1));
      g.Count1Table = static_cast<int>(Bits_Read(r, 1));
    }
  }
  return true;
}

// MPEG-1 scale factors; scfsi reuses the first granule's values per group.
void ReadScalesMpeg1(BitReader* r, const Granule& g, const int* scfsi, int gr, Scales* sc) {
  const int slen1 = kMpaSlen[0][g.ScalefacCompress];
  const int slen2 = kMpaSlen[1][g.ScalefacCompress];
  std::memset(sc->MaxLong, 7, sizeof(sc->MaxLong));
  std::memset(sc->MaxShort, 7, sizeof(sc->MaxShort));
  if (g.BlockType == 2) {
    int first = 0;
    if (g.Mixed) {
      for (int b = 0; b < 8; ++b) sc->Long[b] = static_cast<uint8_t>(Bits_Read(r, slen1));
      first = 3;
    }
    for (int b = first; b < 12; ++b)
      for (int w = 0; w < 3; ++w) sc->Short[b][w] = static_cast<uint8_t>(Bits_Read(r, b < 6 ? slen1 : slen2));
    sc->Short[12][0] = sc->Short[12][1] = sc->Short[12][2] = 0;
    return;
  }
  static const int kGroupStart[5] = {0, 6, 11, 16, 21};
  for (int group = 0; group < 4; ++group) {
    if (gr == 1 && scfsi[group]) continue;
    const int len = group < 2 ? slen1 : slen2;
    for (int b = kGroupStart[group]; b < kGroupStart[group + 1]; ++b) sc->Long[b] = static_cast<uint8_t>(Bits_Read(r, len));
  }
  sc->Long[21] = 0;
}

// ISO/IEC 13818-3 scale factors, with the intensity-position variant for
// the right channel of intensity-stereo frames.
void ReadScalesLsf(BitReader* r, Granule& g, bool intensityRight, Scales* sc) {
  int slen[4];
  int row;
  int sfc = g.ScalefacCompress;
  if (intensityRight) {
    sfc >>= 1;
    if (sfc < 180) {
      slen[0] = sfc / 36, slen[1] = sfc % 36 / 6, slen[2] = sfc % 36 % 6, slen[3] = 0, row = 3;
    } else if (sfc < 244) {
      sfc -= 180;
      slen[0] = (sfc & 63) >> 4, slen[1] = (sfc & 15) >> 2, slen[2] = sfc & 3, slen[3] = 0, row = 4;
    } else {
      sfc -= 244;
      slen[0] = sfc / 3, slen[1] = sfc % 3, slen[2] = slen[3] = 0, row = 5;
    }
    g.Preflag = 0;
  } else if (sfc < 400) {
    slen[0] = (sfc >> 4) / 5, slen[1] = (sfc >> 4) % 5, slen[2] = (sfc & 15) >> 2, slen[3] = sfc & 3, row = 0;
    g.Preflag = 0;
  } else if (sfc < 500) {
    sfc -= 400;
    slen[0] = (sfc >> 2) / 5, slen[1] = (sfc >> 2) % 5, slen[2] = sfc & 3, slen[3] = 0, row = 1;
    g.Preflag = 0;
  } else {
    sfc -= 500;
    slen[0] = sfc / 3, slen[1] = sfc % 3, slen[2] = slen[3] = 0, row = 2;
    g.Preflag = 1;
  }
  const int kind = g.BlockType == 2 ? (g.Mixed ? 2 : 1) : 0;
  uint8_t values[39] = {};
  uint8_t maxima[39] = {};
  int n = 0;
  for (int part = 0; part < 4; ++part) {
    const int count = kMpaLsfBandCounts[row][kind][part];
    for (int i = 0; i < count && n < 39; ++i, ++n) {
      values[n] = static_cast<uint8_t>(Bits_Read(r, slen[part]));
      maxima[n] = static_cast<uint8_t>((1 << slen[part]) - 1);
    }
  }
  std::memset(sc, 0, sizeof(*sc));
  if (kind == 0) {
    for (int b = 0; b < 21; ++b) sc->Long[b] = values[b], sc->MaxLong[b] = maxima[b];
    sc->MaxLong[21] = sc->MaxLong[20];
    return;
  }
  int at = 0;
  int first = 0;
  if (kind == 2) {
    for (int b = 0; b < 6; ++b, ++at) sc->Long[b] = values[at], sc->MaxLong[b] = maxima[at];
    first = 3;
  }
  for (int b = first; b < 12; ++b) {
    for (int w = 0; w < 3; ++w, ++at) sc->Short[b][w] = values[at];
    sc->MaxShort[b] = maxima[at - 1];
  }
  sc->MaxShort[12] = sc->MaxShort[11];
}

// One symbol of a Layer III code table (see vlc.h for the entry layout).
template <typename Window>
inline uint32_t Symbol(Window& bits, const uint16_t* table) {
  uint32_t e = table[bits.Peek(7)];
  if (e >= VLC_LINK) {
    bits.Skip(7);
    const uint16_t* sub = table + (e & 0x3FF) * 8;
    int w = (e >> 10) & 15;
    e = sub[bits.Peek(w)];
    if (e >= VLC_LINK) {
      bits.Skip(w);
      sub += (e & 0x3FF) * 8;
      w = (e >> 10) & 15;
      e = sub[bits.Peek(w)];
    }
  }
  bits.Skip(static_cast<int>(e >> 12));
  return e & 0xFFF;
}

// A value followed by its sign bit when it is not zero, without a
// branch on the value (zeros and signs follow no predictable pattern).
inline int32_t WithSign(int32_t v, MpaBitWindow& bits) {
  const int present = v != 0;
  const int32_t negative = -static_cast<int32_t>(bits.Peek(1) & static_cast<uint32_t>(present));
  bits.Skip(present);
  return (v ^ negative) - negative;
}

// Pairs whose code and sign bits together take at most kPairBits bits, by
// one lookup of the next kPairBits bits: entry = length << 16 | y << 8 | x
// (x and y signed, 8 bits each), 0 for the other patterns (longer codes,
// and for code tables with linbits the escape value 15).
constexpr int kPairBits = 10;

// A count1 quadruple with its signs: the values and the bits they take
// (at most 10, so every pattern of kPairBits bits starts one).
struct Quad {
  int8_t Values[4];
  uint8_t Length;
};

struct PairTables {
  uint32_t Entries[18][1 << kPairBits];
  const uint32_t* Of[32];  // per table select; null for the empty ones
  Quad Quads[2][1 << kPairBits];  // count1 tables A and B
};

// Lays out the tables by decoding every pattern with the code tables.
void LayOutPairs(PairTables* p) {
  int used = 0;
  for (int select = 0; select < 32; ++select) {
    const MpaHuffman& h = kMpaHuffman[select];
    p->Of[select] = nullptr;
    if (!h.Table) continue;
    // Selects with the same code and the same escape share a table.
    for (int other = 0; other < select; ++other)
      if (kMpaHuffman[other].Table == h.Table && (kMpaHuffman[other].Linbits > 0) == (h.Linbits > 0))
        p->Of[select] = p->Of[other];
    if (p->Of[select]) continue;
    uint32_t* entries = p->Entries[used++];
    for (uint32_t pattern = 0; pattern < (1u << kPairBits); ++pattern) {
      PatternWindow w{uint64_t{pattern} << (64 - kPairBits)};
      const uint32_t sym = Symbol(w, h.Table);
      int32_t x = static_cast<int32_t>(sym >> 4), y = static_cast<int32_t>(sym & 15);
      if (h.Linbits && (x == 15 || y == 15)) continue;
      if (x && w.Peek(1)) x = -x;
      w.Skip(x != 0);
      if (y && w.Peek(1)) y = -y;
      w.Skip(y != 0);
      if (w.Used > kPairBits) continue;
      entries[pattern] = static_cast<uint32_t>(w.Used) << 16 | (static_cast<uint32_t>(y) & 255) << 8 |
                         (static_cast<uint32_t>(x) & 255);
    }
    p->Of[select] = entries;
  }
  for (int table = 0; table < 2; ++table) {
    for (uint32_t pattern = 0; pattern < (1u << kPairBits); ++pattern) {
      PatternWindow w{uint64_t{pattern} << (64 - kPairBits)};
      int v;
      if (table) {
        v = static_cast<int>(w.Peek(4)) ^ 15;
        w.Skip(4);
      } else {
        const uint8_t e = kMpaCount1A[w.Peek(6)];
        w.Skip(e >> 4);
        v = e & 15;
      }
      Quad& q = p->Quads[table][pattern];
      for (int k = 0; k < 4; ++k) {
        const int present = v >> (3 - k) & 1;
        q.Values[k] = static_cast<int8_t>(present && w.Peek(1) ? -1 : present);
        w.Skip(present);
      }
      q.Length = static_cast<uint8_t>(w.Used);
    }
  }
}

const PairTables& Pairs() {
  static PairTables tables;
  static const bool laidOut = (LayOutPairs(&tables), true);
  (void)laidOut;
  return tables;
}

// Huffman data of one granule from bit startBit to endBit of the run at
// base (readable up to end). Fills is[576] with signed quantised values and
// answers the count of lines that may be non-zero, or -1 when the data ran
// past endBit.
int DecodeHuffman(const uint8_t* base, const uint8_t* end, int64_t startBit, int64_t endBit, const Granule& g,
                  int32_t* is) {
  MpaBitWindow bits(base, end, startBit);
  const PairTables& pairs = Pairs();
  const int bigEnd = 2 * g.BigValues;
  const int regionEnd[3] = {g.Region0End < bigEnd ? g.Region0End : bigEnd,
                            g.Region1End < bigEnd ? g.Region1End : bigEnd, bigEnd};
  int i = 0;
  for (int region = 0; region < 3; ++region) {
    const int regionLast = regionEnd[region];
    if (i >= regionLast) continue;
    const MpaHuffman& h = kMpaHuffman[g.Table[region]];
    if (!h.Table) {
      for (; i < regionLast; ++i) is[i] = 0;
      continue;
    }
    const int linbits = h.Linbits;
    const uint32_t* pair = pairs.Of[g.Table[region]];
    if (!linbits) {
      for (; i < regionLast; i += 2) {
        bits.Refill();
        if (const uint32_t e = pair[bits.Peek(kPairBits)]; e >> 16) {
          bits.Skip(static_cast<int>(e >> 16));
          is[i] = static_cast<int8_t>(e), is[i + 1] = static_cast<int8_t>(e >> 8);
          continue;
        }
        const uint32_t sym = Symbol(bits, h.Table);
        const int32_t x = static_cast<int32_t>(sym >> 4), y = static_cast<int32_t>(sym & 15);
        is[i] = WithSign(x, bits);
        is[i + 1] = WithSign(y, bits);
      }
      continue;
    }
    for (; i < regionLast; i += 2) {
      bits.Refill();
      if (const uint32_t e = pair[bits.Peek(kPairBits)]; e >> 16) {
        bits.Skip(static_cast<int>(e >> 16));
        is[i] = static_cast<int8_t>(e), is[i + 1] = static_cast<int8_t>(e >> 8);
        continue;
      }
      const uint32_t sym = Symbol(bits, h.Table);
      int32_t x = static_cast<int32_t>(sym >> 4), y = static_cast<int32_t>(sym & 15);
      if (x == 15) x += static_cast<int32_t>(bits.Read(linbits));
      x = WithSign(x, bits);
      if (y == 15) y += static_cast<int32_t>(bits.Read(linbits));
      y = WithSign(y, bits);
      is[i] = x;
      is[i + 1] = y;
    }
  }
  if (bits.Position() > endBit) return -1;

  const Quad* quads = pairs.Quads[g.Count1Table];
  while (i + 4 <= 576) {
    if (bits.Position() >= endBit) break;
    bits.Refill();
    const Quad& q = quads[bits.Peek(kPairBits)];
    bits.Skip(q.Length);
    if (bits.Position() > endBit) break;  // crosses the end: dropped
    is[i] = q.Values[0], is[i + 1] = q.Values[1], is[i + 2] = q.Values[2], is[i + 3] = q.Values[3];
    i += 4;
  }
  const int nonzero = i;
  for (; i < 576; ++i) is[i] = 0;
  return nonzero;
}

constexpr int32_t kCbrt2 = 338207482;  // 2^(1/3), 28 fraction bits

}  // namespace

namespace {

// An exponent step e (clamped at -188) split as e = 4q + (k - 3), k in 0..3:
// the right shift -q and the multiplier 2^(k/4 - 3/4). q rounds towards plus
// infinity, which for the usual e <= 0 is truncation.
struct StepSplit {
  int32_t Shift;
  int32_t Fraction;
};

inline StepSplit SplitStep(int32_t e, const MpaSharedTables& t) {
  if (e < -188) e = -188;
  const int32_t q = e >= 0 ? (e + 3) / 4 : -((-e) / 4);
  return {-q, t.PowFraction[e - 4 * q + 3]};
}

// Magnitudes that the 27-fraction-bit words cannot hold (16.0 and above)
// come out as this or more: only damaged data asks for them.
constexpr int64_t kOutOfRange = int64_t{1} << 31;

// x^(4/3) x 2^(e/4) for x in 1..1023, with 27 fraction bits; at least
// kOutOfRange when it does not fit 32 bits.
inline int64_t PowScaled(int32_t x, StepSplit step, const MpaSharedTables& t) {
  const int32_t w = t.PowTable[x];
  const int64_t p = (int64_t(w & ~15) * step.Fraction) >> 27;  // below 2^27
  const int32_t sh = step.Shift - (w & 15);
  if (sh <= 0) return p == 0 ? 0 : -sh > 8 ? kOutOfRange : p << -sh;  // p is 0 for x = 0
  if (sh <= 31) return (p + (int64_t(1) << (sh - 1))) >> sh;
  return 0;
}

// |x|^(4/3) x 2^(e/4) for any magnitude: from 1024 on, the value of x >> 1
// (the mean of x >> 1 and its successor when x is odd) times 2^(4/3).
int64_t RequantizeWide(int32_t x, int32_t e) {
  if (x <= 0) return 0;
  if (x >= 1024) {
    const int32_t half = x >> 1;
    int64_t v = RequantizeWide(half, e);
    if (x & 1) v = (v + RequantizeWide(half + 1, e)) >> 1;
    return v >= kOutOfRange ? kOutOfRange : (v * kCbrt2) >> 27;
  }
  const MpaSharedTables& t = MpaTables();
  return PowScaled(x, SplitStep(e, t), t);
}

}  // namespace

// |x|^(4/3) x 2^(e/4) with 27 fraction bits, e = exponent step; values that
// do not fit 32 bits come out as INT32_MAX (the decoder mutes granules that
// hold them).
int32_t MpaRequantizeGeneral(int32_t x, int32_t e) {
  const int64_t v = RequantizeWide(x, e);
  return v >= kOutOfRange ? INT32_MAX : static_cast<int32_t>(v);
}

namespace {

// The lines [start, end) of one band at exponent step e, signs applied.
// The loops avoid branches on the values' signs and zeros, which follow no
// pattern a processor can predict. Answers false when a magnitude does not
// fit the 27-fraction-bit words.
bool RequantizeBand(const int32_t* is, int32_t* xr, int start, int end, int32_t e, const MpaSharedTables& t,
                    MpaSmallLinesFn smallLines) {
  const StepSplit step = SplitStep(e, t);
  int64_t largest = 0;  // every magnitude or-ed together
  if (e >= -84 && e <= -21) {
    const int32_t* small = t.SmallValueTable[e + 84];
    // The magnitudes below 16 all fit; a band with larger ones is done
    // again below.
    if (smallLines && !smallLines(is + start, xr + start, end - start, small)) return true;
    for (int i = start; i < end; ++i) {
      const int32_t v = is[i];
      const int32_t sign = v >> 31;  // 0 or -1
      const int32_t x = (v ^ sign) - sign;
      int64_t m;
      if (x < 16) m = small[x];
      else if (x < 1024) m = PowScaled(x, step, t);
      else m = RequantizeWide(x, e);
      largest |= m;
      xr[i] = MpaSub(static_cast<int32_t>(m) ^ sign, sign);
    }
    return largest < kOutOfRange;
  }
  for (int i = start; i < end; ++i) {
    const int32_t v = is[i];
    const int32_t sign = v >> 31;
    const int32_t x = (v ^ sign) - sign;
    const int64_t m = x < 1024 ? PowScaled(x, step, t) : RequantizeWide(x, e);  // 0 for x = 0
    largest |= m;
    xr[i] = MpaSub(static_cast<int32_t>(m) ^ sign, sign);
  }
  return largest < kOutOfRange;
}

// One band of a granule in bitstream order: its lines, its band number and
// its window (-1 for long bands).
struct BandSpan {
  int Start;
  int Width;
  int Band;
  int Window;
};

// The bands of the granule in bitstream order; answers their count (at most
// 8 long + 30 short).
int ListBands(const Granule& g, const Bands& b, BandSpan* out) {
  int n = 0;
  if (g.BlockType != 2) {
    for (int band = 0; band < 22; ++band)
      out[n++] = {b.LongStart[band], b.LongStart[band + 1] - b.LongStart[band], band, -1};
    return n;
  }
  int line = 0;
  int first = 0;
  if (g.Mixed) {
    for (int band = 0; band < b.MixedLongBands; ++band)
      out[n++] = {b.LongStart[band], b.LongStart[band + 1] - b.LongStart[band], band, -1};
    line = b.LongStart[b.MixedLongBands];
    first = 3;
  }
  for (int band = first; band < 13 && line < 576; ++band) {
    int width = b.ShortWidth[band];
    if (line + 3 * width > 576) width = (576 - line) / 3;
    for (int w = 0; w < 3; ++w) out[n++] = {line + w * width, width, band, w};
    line += 3 * width;
  }
  return n;
}

constexpr int kMaxBands = 48;

// Answers false when a value does not fit the 27-fraction-bit words.
bool RequantizeGranule(const Granule& g, const Scales& sc, const Bands& b, const int32_t* is, int nonzero,
                       int32_t* xr, MpaSmallLinesFn smallLines) {
  const MpaSharedTables& t = MpaTables();
  const int scaleShift = g.ScalefacScale + 1;
  std::memset(xr, 0, 576 * sizeof(int32_t));
  BandSpan spans[kMaxBands];
  const int count = ListBands(g, b, spans);
  bool fits = true;
  for (int n = 0; n < count; ++n) {
    const int start = spans[n].Start, width = spans[n].Width, band = spans[n].Band, window = spans[n].Window;
    if (start >= nonzero) break;
    int32_t e;
    if (window < 0) {
      e = g.GlobalGain - 210 - ((sc.Long[band] + (g.Preflag ? kMpaPretab[band] : 0)) << scaleShift);
    } else {
      e = g.GlobalGain - 210 - 8 * g.SubblockGain[window] - (sc.Short[band][window] << scaleShift);
    }
    fits &= RequantizeBand(is, xr, start, start + width < nonzero ? start + width : nonzero, e, t, smallLines);
  }
  return fits;
}

// 1/sqrt(2) with 31 fraction bits.
constexpr int32_t kInvSqrt2 = 1518500250;

// Middle/side: L = (M + S) / sqrt(2), R = (M - S) / sqrt(2), each the high
// word of the full product, doubled (the sums are taken in 64 bits). Answers
// false when a result does not fit 32 bits.
inline bool MidSide(int32_t* l, int32_t* r, int start, int end, MpaMidSideFn leading) {
  if (leading) start += leading(l + start, r + start, end - start);
  int64_t outside = 0;
  for (int i = start; i < end; ++i) {
    const int64_t m = l[i], s = r[i];
    const int64_t left = ((m + s) * kInvSqrt2 >> 32) * 2;
    const int64_t right = ((m - s) * kInvSqrt2 >> 32) * 2;
    outside |= (left - INT32_MIN) | (right - INT32_MIN);  // negative or at least 2^32 when outside
    l[i] = static_cast<int32_t>(left);
    r[i] = static_cast<int32_t>(right);
  }
  return (outside >> 32) == 0;
}

// v times an intensity factor (31 fraction bits; negative for 1).
inline int32_t ScaleBy(int32_t v, int32_t factor) { return factor < 0 ? v : MpaShl(MpaMulHigh(v, factor), 1); }

// Joint stereo of one granule in bitstream order. isRight holds the right
// channel's quantised values (intensity bands are those above its last
// non-zero value, per window for short blocks). Answers false when a value
// does not fit 32 bits.
bool JointStereo(const MpegAudioState* st, const Granule& right, const Scales& scRight,
                 const Bands& b, const int32_t* isRight, int nonzero, int32_t* l, int32_t* r) {
  const bool ms = st->ModeExtension & 2;
  const bool intensity = st->ModeExtension & 1;
  if (!intensity) return !ms || MidSide(l, r, 0, nonzero, st->MidSideFn);
  const MpaSharedTables& t = MpaTables();
  // Highest band holding a non-zero right value: per window for short
  // bands (index 0..2), and for the long bands (index 3).
  int top[4] = {-1, -1, -1, -1};
  BandSpan spans[kMaxBands];
  const int count = ListBands(right, b, spans);
  for (int n = 0; n < count; ++n) {
    for (int i = spans[n].Start; i < spans[n].Start + spans[n].Width; ++i)
      if (isRight[i]) {
        top[spans[n].Window < 0 ? 3 : spans[n].Window] = spans[n].Band;
        break;
      }
  }
  // In a mixed block whose right channel reaches the short bands, no long
  // band is intensity coded.
  const bool shortReached = top[0] >= 0 || top[1] >= 0 || top[2] >= 0;
  const int intensityScale = right.ScalefacCompress & 1;
  // Whether a band is intensity coded, and its position (-1: illegal, the
  // band is left to middle/side or left/right coding).
  auto own = [&](int band, int window, bool& coded, int& pos) {
    coded = window < 0 ? band > top[3] && !(right.BlockType == 2 && shortReached) : band > top[window];
    if (window < 0) {
      pos = scRight.Long[band];
      if (st->Lsf ? pos == scRight.MaxLong[band] : pos >= 7) pos = -1;
    } else {
      pos = scRight.Short[band][window];
      if (st->Lsf ? pos == scRight.MaxShort[band] : pos >= 7) pos = -1;
    }
  };
  auto position = [&](int band, int window, bool& coded, int& pos) {
    if (band != (window < 0 ? 21 : 12)) {
      own(band, window, coded, pos);
      return;
    }
    // The top band has no field of its own: it follows the band below when
    // that one is intensity coded, else it takes the default position
    // (none for MPEG-1, 0 for the lower sampling frequencies).
    bool belowCoded;
    own(band - 1, window, belowCoded, pos);
    coded = window < 0 ? band > top[3] && !(right.BlockType == 2 && shortReached) : band > top[window];
    if (!belowCoded) pos = st->Lsf ? 0 : -1;
  };
  bool fits = true;
  for (int n = 0; n < count; ++n) {
    const int start = spans[n].Start, width = spans[n].Width, band = spans[n].Band, window = spans[n].Window;
    bool coded;
    int pos;
    position(band, window, coded, pos);
    // MPEG-1 positions run 0..6 (7 and above: not intensity coded).
    if (coded && pos >= 0) {
      const int32_t* f = st->Lsf ? t.IntensityLsf[intensityScale][pos & 31] : t.Intensity1[pos];
      for (int i = start; i < start + width; ++i) {
        const int32_t v = l[i];
        l[i] = ScaleBy(v, f[0]);
        r[i] = ScaleBy(v, f[1]);
      }
    } else if (ms && start < nonzero) {
      fits &= MidSide(l, r, start, start + width, st->MidSideFn);
    }
  }
  return fits;
}

// Short blocks from bitstream order (band, window, frequency) into the
// order of the IMDCT (band, frequency, window).
void Reorder(const Granule& g, const Bands& b, int32_t* xr) {
  int32_t tmp[576];
  int line = 0, first = 0;
  if (g.Mixed) {
    line = b.LongStart[b.MixedLongBands];
    first = 3;
  }
  const int from = line;
  for (int band = first; band < 13 && line < 576; ++band) {
    int width = b.ShortWidth[band];
    if (line + 3 * width > 576) width = (576 - line) / 3;
    for (int w = 0; w < 3; ++w)
      for (int f = 0; f < width; ++f) tmp[line + 3 * f + w] = xr[line + w * width + f];
    line += 3 * width;
  }
  std::memcpy(xr + from, tmp + from, (line - from) * sizeof(int32_t));
}

void AliasReduce(int32_t* xr, int boundaries) {
  const MpaSharedTables& t = MpaTables();
  for (int sb = 1; sb <= boundaries; ++sb) {
    int32_t* up = xr + 18 * sb - 1;
    int32_t* down = xr + 18 * sb;
    for (int i = 0; i < 8; ++i) {
      const int32_t a = up[-i], c = down[i];
      up[-i] = MpaShl(MpaSub(MpaMulHigh(a, t.AliasCs[i]), MpaMulHigh(c, t.AliasCa[i])), 1);
      down[i] = MpaShl(MpaAdd(MpaMulHigh(c, t.AliasCs[i]), MpaMulHigh(a, t.AliasCa[i])), 1);
    }
  }
}

// Keeps the last `keep` bytes of the run ending at runEnd as the reservoir.
void KeepReservoir(MpegAudioState* st, const uint8_t* runEnd, int keep) {
  if (keep > MPA_RESERVOIR_BYTES) keep = MPA_RESERVOIR_BYTES;
  if (keep < 0) keep = 0;
  std::memmove(st->ReservoirAndMainData + MPA_RESERVOIR_BYTES - keep, runEnd - keep, static_cast<size_t>(keep));
  st->ReservoirFill = keep;
}

}  // namespace

int MpegAudio_DecodeLayer3(MpegAudioState* st, int32_t* scratch) {
  Bands bands;
  MakeBands(st, &bands);
  const int channels = st->Channels;
  const int granules = st->Lsf ? 1 : 2;
  const int sideInfoBytes = st->Lsf ? (channels == 1 ? 9 : 17) : (channels == 1 ? 17 : 32);
  const int crcBytes = st->NoCrc ? 0 : 2;
  const int bodyLength = st->FrameLength - 4;
  const int mainLength = bodyLength - crcBytes - sideInfoBytes;
  if (mainLength < 0) return -1;

  SideInfo si;
  if (!ReadSideInfo(st, bands, &si)) return -1;
  st->MainDataBegin = si.MainDataBegin;

  const uint8_t* mainEnd = st->End - 4;
  const uint8_t* mainStart = mainEnd - mainLength;
  uint8_t* const mainCopy = st->ReservoirAndMainData + MPA_RESERVOIR_BYTES;
  if (mainLength > MPA_MAIN_DATA_BYTES - 4) return -1;

  if (si.MainDataBegin > st->ReservoirFill) {
    // The data this frame needs is gone (stream start, seek or damage): it
    // only feeds the reservoir.
    std::memcpy(mainCopy, mainStart, static_cast<size_t>(mainLength));
    KeepReservoir(st, mainCopy + mainLength, st->ReservoirFill + mainLength);
    return 0;
  }

  // The run of main data the granules are read from.
  const uint8_t* base;
  const uint8_t* runEnd;
  const uint8_t* readEnd;
  if (si.MainDataBegin) {
    std::memcpy(mainCopy, mainStart, static_cast<size_t>(mainLength));
    base = mainCopy - si.MainDataBegin;
    runEnd = mainCopy + mainLength;
    readEnd = runEnd + 4;
  } else {
    base = mainStart;
    runEnd = mainEnd;
    readEnd = st->Reader.End;  // already bounded by the caller's data
  }
  const int runLength = static_cast<int>(runEnd - base);
  BitReader* r = &st->Reader;
  r->End = readEnd;

  Scales scales[2];
  std::memset(scales, 0, sizeof(scales));
  int32_t is[2][576];
  int32_t xr[2][576];
  int nonzero[2] = {0, 0};
  int64_t bit = 0;

  for (int gr = 0; gr < granules; ++gr) {
    for (int ch = 0; ch < channels; ++ch) {
      Granule& g = si.Gr[gr][ch];
      const int64_t endBit = bit + g.Part23;
      if (g.Part23 == 0) {
        // Nothing coded: silence, whatever the scale-factor fields say.
        std::memset(&scales[ch], 0, sizeof(scales[ch]));
        std::memset(is[ch], 0, sizeof(is[ch]));
        nonzero[ch] = 0;
        continue;
      }
      SeekBits(r, base, bit);
      if (st->Lsf) {
        ReadScalesLsf(r, g, ch == 1 && (st->Mode == 1) && (st->ModeExtension & 1), &scales[ch]);
      } else {
        ReadScalesMpeg1(r, g, si.Scfsi[ch], gr, &scales[ch]);
      }
      if (BitPos(r, base) > endBit) {
        KeepReservoir(st, runEnd, runLength);
        return -1;
      }
      nonzero[ch] = DecodeHuffman(base, r->End, BitPos(r, base), endBit, g, is[ch]);
      if (nonzero[ch] < 0) {
        KeepReservoir(st, runEnd, runLength);
        return -1;
      }
      bit = endBit;
    }

    bool fits = true;
    for (int ch = 0; ch < channels; ++ch)
      fits &= RequantizeGranule(si.Gr[gr][ch], scales[ch], bands, is[ch], nonzero[ch], xr[ch], st->SmallLinesFn);
    if (fits && channels == 2 && st->Mode == 1) {
      const int either = nonzero[0] > nonzero[1] ? nonzero[0] : nonzero[1];
      fits = JointStereo(st, si.Gr[gr][1], scales[1], bands, is[1], either, xr[0], xr[1]);
    }
    if (!fits) {
      // Values beyond what the words can hold come only from damaged data:
      // the granule is muted rather than wrapped or clipped.
      std::memset(xr, 0, sizeof(xr));
      ++st->MutedGranules;
    }

    for (int ch = 0; ch < channels; ++ch) {
      const Granule& g = si.Gr[gr][ch];
      int32_t* spectrum = xr[ch];
      if (g.BlockType == 2) Reorder(g, bands, spectrum);
      // Long blocks reduce aliasing at every subband boundary, mixed short
      // blocks only between their two long subbands. (A mixed flag on a
      // start or stop block only makes HybridFn use the normal window in the
      // two lowest subbands, matching a neighbouring mixed block.)
      if (g.BlockType != 2 || g.Mixed) {
        int last = 575;
        while (last >= 0 && spectrum[last] == 0) --last;
        int boundaries = g.BlockType == 2 ? 1 : last / 18 + 1;
        if (boundaries > 31) boundaries = 31;
        if (st->AliasFn) {
          const MpaSharedTables& t = MpaTables();
          st->AliasFn(spectrum, boundaries, t.AliasCs, t.AliasCa);
        } else {
          AliasReduce(spectrum, boundaries);
        }
      }
      st->HybridFn(spectrum, scratch + ch * 1152 + gr * 576, st->Overlap[ch], g.BlockType, g.Mixed);
    }
  }

  const int used = static_cast<int>((bit + 7) >> 3);
  KeepReservoir(st, runEnd, runLength - used);
  return 18 * granules;
}
