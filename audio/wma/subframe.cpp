// WMA subframe syntax: block-length field, channel flags, total gain, noise
// bands, exponents (Huffman-coded differences or LSP indices) and the
// run-level coded coefficients. Every step either reads all of its fields
// or, when the bits run out, goes back to where it began and answers
// WMARES_ON_HOLD, so that the next call repeats it with more input.
#include <bit>
#include <cstring>

#include "audio/wma/wma_internal.h"

namespace wma {

namespace {

// Ends a step that ran out of bits: nothing of it is consumed.
WmaResult Hold(BitFifo& f, uint32_t mark) {
  f.Pos = mark;
  f.Overrun = false;
  return WMARES_ON_HOLD;
}

// The noise region's bands of a row: band b covers [max(start, noise start),
// min(end, CodedEnd)); they run from the high band while that is not empty.
int NoiseBandCount(const BlockRow& row) {
  int count = 0;
  for (int b = row.HighBandStart; b < row.Bands; ++b) {
    const int lo = row.Start[b] > row.NoiseStart ? row.Start[b] : row.NoiseStart;
    if (lo >= row.CodedEnd) break;
    ++count;
  }
  return count;
}

int NoiseBandWidth(const BlockRow& row, int j) {
  const int b = row.HighBandStart + j;
  const int lo = row.Start[b] > row.NoiseStart ? row.Start[b] : row.NoiseStart;
  const int hi = row.Start[b + 1] < row.CodedEnd ? row.Start[b + 1] : row.CodedEnd;
  return hi - lo;
}

void FlatEnvelope(Channel& ch, int length) {
  for (int k = 0; k < length; ++k) ch.Envelope[k] = 1u << 21;
  ch.EnvelopeMax = 1u << 21;
  ch.ExponentLength = length;
}

WmaResult ReadExponents(WmaEngine* e, Channel& ch, const BlockRow& row) {
  const Config& cfg = e->Cfg;
  BitFifo& f = e->Bits;
  const uint32_t mark = f.Pos;
  if (cfg.ExpVlc) {
    int32_t values[kMaxBands];
    int last = 36, first = 0, maxValue = INT32_MIN;
    if (cfg.Version == 1) {
      last = static_cast<int>(Bits_Get(f, 5)) + 10;
      values[0] = last;
      maxValue = last;
      first = 1;
    }
    for (int b = first; b < row.Bands; ++b) {
      last += static_cast<int>(Bits_Vlc(f, kExponentFast, kExponentTree)) - 60;
      values[b] = last;
      if (last > maxValue) maxValue = last;
      if (f.Overrun) break;
    }
    if (f.Overrun) return Hold(f, mark);
    for (int b = 0; b < row.Bands; ++b) ch.Exponent[b] = values[b];
    ch.MaxExponent = maxValue;
    ch.ExponentLength = row.Length;
    return WMARES_OK;
  }
  int32_t lsp[kLspCoefs];
  for (int i = 0; i < kLspCoefs; ++i) {
    const int index = static_cast<int>(Bits_Get(f, i == 0 || i >= 8 ? 3 : 4));
    lsp[i] = kLspCodebook[i][index];
  }
  if (f.Overrun) return Hold(f, mark);
  // The envelope is evaluated at the block length or at the frame length;
  // a block uses its first L values.
  const int length = cfg.BlockEnvelope ? row.Length : cfg.FrameLength;
  Lsp_Envelope(lsp, length, ch.Envelope);
  ch.EnvelopeMax = 0;
  for (int k = 0; k < row.Length; ++k)
    if (ch.Envelope[k] > ch.EnvelopeMax) ch.EnvelopeMax = ch.Envelope[k];
  if (ch.EnvelopeMax == 0) return WMARES_FAIL;
  ch.ExponentLength = row.Length;
  return WMARES_OK;
}

// Run-level decoding of a channel's quantised coefficients, resumable at
// every symbol.
WmaResult ReadCoefficients(WmaEngine* e, int c) {
  const Config& cfg = e->Cfg;
  BitFifo& f = e->Bits;
  Channel& ch = e->Ch[c];
  const CoefCode& code = kCoefCodes[cfg.TableSet * 2 + (c == 1 && e->MsStereo ? 1 : 0)];
  const int count = ch.CodedCount;
  int pos = e->CoefPos;
  // While the longest symbol is held (code, then escape level, run and
  // sign), symbols are read from a 64-bit look-ahead word, without the
  // checks for running out; the word is loaded again only when fewer bits
  // than the longest symbol are left in it.
  const int escapeBits = e->EscapeBits, runBits = cfg.FrameLengthBits + 1;
  const uint32_t longest = static_cast<uint32_t>(kLongestCode + escapeBits + runBits);
  if (longest <= 57 && f.Bits >= longest) {
    const uint32_t last = f.Bits - longest;
    const uint8_t* const data = f.Data;
    const uint32_t* const fast = code.Fast;
    const uint32_t* const tree = code.Tree;
    const uint16_t* const runs = code.Run;
    const uint16_t* const levels = code.Level;
    int32_t* const quant = ch.Quant;
    uint32_t at = f.Pos;
    uint64_t word = 0;
    uint32_t held = 0;  // bits of word still to read
    bool nonZero = false;
    WmaResult result = WMARES_OK;
    while (pos < count && at <= last) {
      if (held < longest) {
        std::memcpy(&word, data + (at >> 3), 8);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        word <<= at & 7;
        held = 64 - (at & 7);  // 57 or more
      }
      int length;
      const uint32_t symbol = Tree_DecodeFast(fast, tree, static_cast<uint32_t>(word >> 32), &length);
      word <<= length;
      at += static_cast<uint32_t>(length);
      held -= static_cast<uint32_t>(length);
      if (symbol == 1) {
        pos = count;
        break;
      }
      int32_t level;
      int run;
      bool positive;
      if (symbol >= 2) {
        run = runs[symbol - 2];
        level = levels[symbol - 2];
        positive = (word >> 63) != 0;
        word <<= 1;
        at += 1;
        held -= 1;
      } else {
        level = static_cast<int32_t>(word >> (64 - escapeBits));
        word <<= escapeBits;
        const auto x = static_cast<uint32_t>(word >> (64 - runBits));
        word <<= runBits;
        run = static_cast<int>(x >> 1);
        positive = (x & 1) != 0;
        at += static_cast<uint32_t>(escapeBits + runBits);
        held -= static_cast<uint32_t>(escapeBits + runBits);
      }
      pos += run;
      if (pos >= count) {
        result = WMARES_BROKEN_FRAME;
        break;
      }
      quant[pos++] = positive ? level : -level;
      nonZero = nonZero || level != 0;
    }
    f.Pos = at;
    if (nonZero) ch.NonZero = true;
    if (result != WMARES_OK) return result;
  }
  uint32_t mark = f.Pos;
  while (pos < count) {
    mark = f.Pos;
    const uint32_t symbol = Bits_Vlc(f, code.Fast, code.Tree);
    int32_t level;
    int run;
    bool positive;
    if (symbol == 1) {  // end of block: the rest stays 0
      if (f.Overrun) break;
      pos = count;
      break;
    }
    if (symbol >= 2) {
      run = code.Run[symbol - 2];
      level = code.Level[symbol - 2];
      positive = Bits_Get(f, 1) != 0;
    } else {  // escape: level, then run and sign in FrameLengthBits + 1 bits
      level = static_cast<int32_t>(Bits_Get(f, e->EscapeBits));
      const uint32_t x = Bits_Get(f, cfg.FrameLengthBits + 1);
      run = static_cast<int>(x >> 1);
      positive = (x & 1) != 0;
    }
    if (f.Overrun) break;
    pos += run;
    if (pos >= count) return WMARES_BROKEN_FRAME;
    ch.Quant[pos++] = positive ? level : -level;
    if (level) ch.NonZero = true;
  }
  e->CoefPos = pos;
  if (f.Overrun) return Hold(f, mark);
  return WMARES_OK;
}

}  // namespace

WmaResult Subframe_Read(WmaEngine* e) {
  const Config& cfg = e->Cfg;
  BitFifo& f = e->Bits;
  const int n = cfg.FrameLength;
  const int channels = cfg.Channels;
  const BlockRow& row = cfg.Row[Config_RowOf(cfg, e->CurLength)];
  for (;;) {
    switch (e->SubStep) {
      case SUB_NEXT_LENGTH: {
        int next = n;
        if (cfg.VariableBlocks) {
          const uint32_t mark = f.Pos;
          const uint32_t field = Bits_Get(f, cfg.LengthBits);
          if (f.Overrun) return Hold(f, mark);
          next = static_cast<int>(field) < cfg.Rows ? n >> field : 0;
          if (cfg.Version == 1 && next != n) next = 0;
          if (!next) return WMARES_BROKEN_FRAME;
          // A block that does not end the frame leaves room for the next one.
          if (e->BlockPos + e->CurLength < n && e->BlockPos + e->CurLength + next > n) return WMARES_BROKEN_FRAME;
        }
        if (e->BlockPos + e->CurLength > n) return WMARES_BROKEN_FRAME;
        e->NextLength = next;
        e->SubStep = SUB_FLAGS;
        break;
      }
      case SUB_FLAGS: {
        const uint32_t mark = f.Pos;
        const bool ms = channels == 2 && Bits_Get(f, 1);
        bool coded[kMaxChannels];
        for (int c = 0; c < channels; ++c) coded[c] = Bits_Get(f, 1) != 0;
        if (f.Overrun) return Hold(f, mark);
        e->MsStereo = ms;
        e->AnyCoded = false;
        e->ExponentsPresent = false;
        for (int c = 0; c < channels; ++c) {
          Channel& ch = e->Ch[c];
          ch.Coded = coded[c];
          ch.NonZero = false;
          ch.CodedCount = coded[c] ? row.CodedEnd - row.CodedStart : 0;
          e->AnyCoded = e->AnyCoded || coded[c];
        }
        if (!e->AnyCoded) {
          // Nothing more in this subframe; LSP channels get a flat envelope.
          if (!cfg.ExpVlc)
            for (int c = 0; c < channels; ++c) FlatEnvelope(e->Ch[c], row.Length);
          e->SubStep = SUB_DONE;
          break;
        }
        e->TotalGain = 1;
        e->SubStep = SUB_GAIN;
        break;
      }
      case SUB_GAIN: {
        for (;;) {
          const uint32_t mark = f.Pos;
          const int v = static_cast<int>(Bits_Get(f, 7));
          if (f.Overrun) return Hold(f, mark);
          if (e->TotalGain < (1 << 24)) e->TotalGain += v;
          if (v != 127) break;
        }
        const int g = e->TotalGain;
        e->EscapeBits = g < 15 ? 13 : g < 32 ? 12 : g < 40 ? 11 : g < 45 ? 10 : 9;
        e->SubChannel = 0;
        e->SubStep = cfg.NoiseCoding ? SUB_NOISE_FLAGS : SUB_EXPONENT_FLAG;
        break;
      }
      case SUB_NOISE_FLAGS: {
        const int bands = NoiseBandCount(row);
        for (; e->SubChannel < channels; ++e->SubChannel) {
          Channel& ch = e->Ch[e->SubChannel];
          if (!ch.Coded) continue;
          const uint32_t mark = f.Pos;
          uint8_t flags[kMaxBands];
          for (int j = 0; j < bands; ++j) flags[j] = static_cast<uint8_t>(Bits_Get(f, 1));
          if (f.Overrun) return Hold(f, mark);
          int count = row.NoiseStart - row.CodedStart;
          if (count < 0) count = 0;
          for (int j = 0; j < bands; ++j) {
            ch.NoiseBand[j] = flags[j];
            if (!flags[j]) count += NoiseBandWidth(row, j);
          }
          ch.NoiseBand[bands] = 0;
          ch.CodedCount = count;
        }
        e->SubChannel = 0;
        e->SubStep = SUB_NOISE_VALUES;
        break;
      }
      case SUB_NOISE_VALUES: {
        const int bands = NoiseBandCount(row);
        for (; e->SubChannel < channels; ++e->SubChannel) {
          Channel& ch = e->Ch[e->SubChannel];
          if (!ch.Coded) continue;
          const uint32_t mark = f.Pos;
          int32_t values[kMaxBands];
          bool first = true;
          int value = 0;
          for (int j = 0; j < bands; ++j) {
            if (!ch.NoiseBand[j]) continue;
            if (first) value = static_cast<int>(Bits_Get(f, 7)) - 19;
            else value += static_cast<int>(Bits_Vlc(f, kNoiseFast, kNoiseTree)) - 18;
            first = false;
            values[j] = value;
            if (f.Overrun) break;
          }
          if (f.Overrun) return Hold(f, mark);
          for (int j = 0; j < bands; ++j)
            if (ch.NoiseBand[j]) ch.NoiseValue[j] = values[j];
        }
        e->SubChannel = 0;
        e->SubStep = SUB_EXPONENT_FLAG;
        break;
      }
      case SUB_EXPONENT_FLAG: {
        bool present = true;
        if (cfg.VariableBlocks && e->CurLength != n) {
          const uint32_t mark = f.Pos;
          present = Bits_Get(f, 1) != 0;
          if (f.Overrun) return Hold(f, mark);
        }
        // The first block of a frame always brings exponents.
        if (!present && e->BlockPos == 0) return WMARES_BROKEN_FRAME;
        e->ExponentsPresent = present;
        for (int c = 0; c < channels; ++c) {
          Channel& ch = e->Ch[c];
          if (ch.Coded) std::memset(ch.Quant, 0, static_cast<size_t>(row.Length) * sizeof(*ch.Quant));
        }
        e->SubChannel = 0;
        e->CoefPos = 0;
        e->SubStep = present ? SUB_EXPONENTS : SUB_COEFFICIENTS;
        break;
      }
      case SUB_EXPONENTS: {
        for (; e->SubChannel < channels; ++e->SubChannel) {
          Channel& ch = e->Ch[e->SubChannel];
          if (ch.Coded) {
            const WmaResult r = ReadExponents(e, ch, row);
            if (r != WMARES_OK) return r;
          } else if (cfg.ExpVlc) {
            for (int b = 0; b < row.Bands; ++b) ch.Exponent[b] = 0;
            ch.MaxExponent = 0;
            ch.ExponentLength = row.Length;
          } else {
            FlatEnvelope(ch, row.Length);
          }
        }
        e->SubChannel = 0;
        e->CoefPos = 0;
        e->SubStep = SUB_COEFFICIENTS;
        break;
      }
      case SUB_COEFFICIENTS: {
        for (; e->SubChannel < channels; ++e->SubChannel) {
          if (e->Ch[e->SubChannel].Coded && e->CoefPos >= 0) {
            const WmaResult r = ReadCoefficients(e, e->SubChannel);
            if (r != WMARES_OK) return r;
            e->CoefPos = -1;  // channel done; only the alignment may remain
          }
          if (cfg.Version == 1 && channels == 2) {
            // Version 1 stereo aligns to a byte after each channel.
            const uint32_t mark = f.Pos;
            Bits_AlignToPacketByte(&f);
            if (f.Overrun) {
              e->CoefPos = -1;
              return Hold(f, mark);
            }
          }
          e->CoefPos = 0;
        }
        e->SubChannel = 0;
        e->SubStep = SUB_DONE;
        break;
      }
      case SUB_DONE:
      default:
        return WMARES_OK;
    }
  }
}

}  // namespace wma
