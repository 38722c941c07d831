// A synthetic WMA version 1/2 writer for tests: random but well-formed
// streams that use what ffmpeg's encoders never write (superframes with
// frames across packets, variable block lengths, LSP envelopes, noise
// bands, mid/side, escapes, subframes without exponents or coded
// channels), in a WAV carrier. The stream configuration and the code trees
// are the engine's own; the writer emits codewords read back from the
// trees. Its streams are decoded by ffmpeg to make the references (never by
// this code).
//
// The writer keeps to the common ground of the format's decoders: every
// packet begins at least one frame, and the last frame that begins in a
// packet always runs into the next one (a frame never ends exactly at a
// packet's end).
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio/wma/wma.h"
#include "audio/wma/wma_internal.h"

struct WmaSynthRecipe {
  const char* Name;
  uint16_t FormatTag;
  uint16_t Channels;
  uint32_t SampleRate;
  uint32_t ByteRate;
  uint16_t DecodeFlags;
  int Frames;
  uint32_t Seed;
  bool SilentFirstFrame;  // the first frame codes every channel with all values 0
};

// The synthetic fixtures (tools/fixtures/wma_fixtures.sh writes each one).
inline const std::vector<WmaSynthRecipe>& WmaSynth_Catalogue() {
  static const std::vector<WmaSynthRecipe> recipes = {
      // Superframes: frames across packets, fixed blocks, mid/side.
      {"syn_v2_superframes", 0x0161, 2, 44100, 16000, 0x0003, 14, 11, false},
      // Variable block lengths 2048 .. 256 (fixed layouts at 512 and 256).
      {"syn_v2_blocks", 0x0161, 2, 44100, 16000, 0x0007, 14, 12, false},
      // 22050 Hz mono, lengths 1024 .. 128, two-bit split field.
      {"syn_v2_blocks_22k", 0x0161, 1, 22050, 8000, 0x000F, 24, 13, false},
      // LSP envelopes with variable blocks.
      {"syn_v2_lsp", 0x0161, 2, 32000, 16000, 0x0006, 14, 14, false},
      // Noise bands, Huffman exponents (44.1 kHz at 32 kbit/s).
      {"syn_v2_noise", 0x0161, 2, 44100, 4000, 0x0007, 24, 15, false},
      // Noise bands with LSP envelopes at 16 kHz.
      {"syn_v2_lsp_noise", 0x0161, 1, 16000, 3000, 0x0006, 100, 16, false},
      // Version 1 with superframes, and a silent first frame.
      {"syn_v1_superframes", 0x0160, 1, 22050, 8000, 0x0003, 24, 17, true},
  };
  return recipes;
}

namespace wmasynth {

// Codewords read back from a decoding tree: code (right-aligned) and length
// of every symbol.
struct Codebook {
  std::vector<uint32_t> Code;
  std::vector<int> Length;
};

inline void CollectCodes(const uint32_t* tree, int group, int consumed, uint32_t prefix, Codebook* book) {
  const int width = consumed < 16 ? 2 : 1;
  for (int i = 0; i < (1 << width); ++i) {
    const uint32_t node = tree[group + i];
    const uint32_t bits = prefix << width | static_cast<uint32_t>(i);
    if (node & 0x80000000u) {
      const int length = static_cast<int>((node >> 16) & 31);
      const uint32_t symbol = node & 0xFFFF;
      if (symbol >= book->Code.size()) {
        book->Code.resize(symbol + 1);
        book->Length.resize(symbol + 1);
      }
      book->Code[symbol] = bits >> (consumed + width - length);
      book->Length[symbol] = length;
    } else {
      CollectCodes(tree, static_cast<int>(node), consumed + width, bits, book);
    }
  }
}

inline Codebook CodesOf(const uint32_t* tree) {
  Codebook book;
  CollectCodes(tree, 0, 0, 0, &book);
  return book;
}

class Bits {
 public:
  void Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) bits_.push_back(static_cast<uint8_t>((value >> i) & 1));
  }
  void Put(const Codebook& book, uint32_t symbol) { Put(book.Code[symbol], book.Length[symbol]); }
  size_t Size() const { return bits_.size(); }
  void Truncate(size_t n) { bits_.resize(n); }
  uint8_t At(size_t i) const { return i < bits_.size() ? bits_[i] : 0; }

 private:
  std::vector<uint8_t> bits_;
};

class Writer {
 public:
  explicit Writer(const WmaSynthRecipe& recipe) : recipe_(recipe), rng_(recipe.Seed) {
    format_ = {recipe.FormatTag, recipe.Channels, recipe.SampleRate, recipe.ByteRate, 0, 16, 0, recipe.DecodeFlags};
    format_.BlockAlign = 1;
    wma::Config_Build(&cfg_, format_);
    n_ = cfg_.FrameLength;
    exponentCode_ = CodesOf(wma::kExponentTree);
    noiseCode_ = CodesOf(wma::kNoiseTree);
    for (int i = 0; i < 6; ++i) coefCode_[i] = CodesOf(wma::kCoefCodes[i].Tree);
    // Bits per frame at the declared rate; packets hold one and a half.
    frameBits_ = static_cast<int>(static_cast<uint64_t>(recipe.ByteRate) * 8 * n_ / recipe.SampleRate);
    const int packetBytes = (frameBits_ * 3 / 2 + cfg_.HeaderBits + 7) / 8;
    format_.BlockAlign = static_cast<uint16_t>(cfg_.BitReservoir ? packetBytes : (frameBits_ * 5 / 4 + 7) / 8);
    packetData_ = format_.BlockAlign * 8 - cfg_.HeaderBits;
  }

  const WmaStreamFormat& Format() const { return format_; }

  // The whole stream as WAV file bytes.
  std::string Wav() {
    std::vector<std::vector<uint8_t>> packets = cfg_.BitReservoir ? Superframes() : SingleFramePackets();
    std::string data;
    for (const auto& p : packets) data.append(p.begin(), p.end());
    std::string extra(cfg_.Version == 1 ? 4 : 10, '\0');
    extra[cfg_.Version == 1 ? 2 : 4] = static_cast<char>(recipe_.DecodeFlags & 0xFF);
    extra[cfg_.Version == 1 ? 3 : 5] = static_cast<char>(recipe_.DecodeFlags >> 8);
    std::string fmt;
    Put16(fmt, format_.FormatTag);
    Put16(fmt, format_.Channels);
    Put32(fmt, format_.SampleRate);
    Put32(fmt, format_.ByteRate);
    Put16(fmt, format_.BlockAlign);
    Put16(fmt, 16);
    Put16(fmt, static_cast<uint16_t>(extra.size()));
    fmt += extra;
    std::string wav = "RIFF";
    Put32(wav, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size()));
    wav += "WAVEfmt ";
    Put32(wav, static_cast<uint32_t>(fmt.size()));
    wav += fmt;
    wav += "data";
    Put32(wav, static_cast<uint32_t>(data.size()));
    wav += data;
    return wav;
  }

  // Packets with their superframe headers (sequence numbers from 0).
  std::vector<std::vector<uint8_t>> Superframes() {
    Bits stream;
    std::vector<size_t> starts;
    PlanBlocks();
    for (int f = 0; f < recipe_.Frames; ++f) {
      const size_t start = stream.Size();
      const bool firstInPacket = starts.empty() || start / packetData_ != starts.back() / packetData_;
      const uint32_t seed = static_cast<uint32_t>(rng_());
      // A frame that would end right at a packet's end is drawn again.
      const bool saved[2] = {hasExponents_[0], hasExponents_[1]};
      for (int attempt = 0;; ++attempt) {
        stream.Truncate(start);
        hasExponents_[0] = saved[0];
        hasExponents_[1] = saved[1];
        WriteFrame(stream, f, firstInPacket, seed + static_cast<uint32_t>(attempt));
        if ((stream.Size() % packetData_) != 0 || attempt > 20) break;
      }
      starts.push_back(start);
    }
    const size_t packets = stream.Size() / packetData_ + 1;
    std::vector<std::vector<uint8_t>> out;
    for (size_t p = 0; p < packets; ++p) {
      Bits packet;
      int count = 0;
      size_t offset = 0;
      for (size_t s : starts)
        if (s / packetData_ == p && count++ == 0) offset = s - p * packetData_;
      packet.Put(static_cast<uint32_t>(p & 15), 4);
      packet.Put(static_cast<uint32_t>(count), 4);
      packet.Put(static_cast<uint32_t>(offset), cfg_.ByteOffsetBits + 3);
      for (size_t i = 0; i < packetData_; ++i) packet.Put(stream.At(p * packetData_ + i), 1);
      out.push_back(Bytes(packet));
    }
    return out;
  }

  // One frame per packet, padded to the packet size.
  std::vector<std::vector<uint8_t>> SingleFramePackets() {
    std::vector<std::vector<uint8_t>> out;
    PlanBlocks();
    for (int f = 0; f < recipe_.Frames; ++f) {
      Bits packet;
      WriteFrame(packet, f, false, static_cast<uint32_t>(rng_()));
      while (packet.Size() < static_cast<size_t>(format_.BlockAlign) * 8) packet.Put(0, 1);
      packet.Truncate(static_cast<size_t>(format_.BlockAlign) * 8);
      out.push_back(Bytes(packet));
    }
    return out;
  }

 private:
  static void Put16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v));
    s.push_back(static_cast<char>(v >> 8));
  }
  static void Put32(std::string& s, uint32_t v) {
    Put16(s, v);
    Put16(s, v >> 16);
  }
  static std::vector<uint8_t> Bytes(const Bits& b) {
    std::vector<uint8_t> out((b.Size() + 7) / 8, 0);
    for (size_t i = 0; i < b.Size(); ++i) out[i / 8] |= static_cast<uint8_t>(b.At(i) << (7 - i % 8));
    return out;
  }

  uint32_t Rand(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

  // Block lengths of every frame (and of one frame beyond the last).
  void PlanBlocks() {
    blocks_.clear();
    const int rows = cfg_.VariableBlocks ? cfg_.Rows : 1;
    for (int f = 0; f <= recipe_.Frames; ++f) {
      std::vector<int> lengths;
      if (rows == 1 || Rand(3) == 0) {
        lengths.push_back(n_);
      } else {
        // Halve random blocks until the frame holds up to eight.
        lengths.push_back(n_);
        for (int split = 0; split < 4; ++split) {
          const size_t i = Rand(static_cast<uint32_t>(lengths.size()));
          if (lengths[i] / 2 < (n_ >> (rows - 1))) continue;
          lengths[i] /= 2;
          lengths.insert(lengths.begin() + static_cast<long>(i), lengths[i]);
        }
      }
      blocks_.push_back(lengths);
    }
  }

  int LengthField(int length) const { return std::countr_zero(static_cast<uint32_t>(n_ / length)); }

  void WriteFrame(Bits& out, int f, bool header, uint32_t seed) {
    rng_.seed(seed);
    const std::vector<int>& lengths = blocks_[f];
    const int prev = f == 0 ? n_ : blocks_[f - 1].back();
    if (header && cfg_.VariableBlocks) {
      out.Put(static_cast<uint32_t>(LengthField(prev)), cfg_.LengthBits);
      out.Put(static_cast<uint32_t>(LengthField(lengths[0])), cfg_.LengthBits);
    }
    for (size_t j = 0; j < lengths.size(); ++j) {
      const int next = j + 1 < lengths.size() ? lengths[j + 1] : blocks_[f + 1][0];
      WriteSubframe(out, lengths[j], next, j == 0, f == 0 && recipe_.SilentFirstFrame);
    }
  }

  void WriteGain(Bits& out, int gain) {
    int rest = gain - 1;
    while (rest >= 127) {
      out.Put(127, 7);
      rest -= 127;
    }
    out.Put(static_cast<uint32_t>(rest), 7);
  }

  void WriteSubframe(Bits& out, int length, int next, bool firstBlock, bool silent) {
    const int channels = cfg_.Channels;
    const wma::BlockRow& row = cfg_.Row[wma::Config_RowOf(cfg_, length)];
    if (cfg_.VariableBlocks) out.Put(static_cast<uint32_t>(LengthField(next)), cfg_.LengthBits);
    const bool ms = channels == 2 && !silent && Rand(2) == 0;
    if (channels == 2) out.Put(ms ? 1 : 0, 1);
    bool coded[2] = {true, true}, any = false;
    for (int c = 0; c < channels; ++c) {
      coded[c] = silent || Rand(10) != 0;
      out.Put(coded[c] ? 1 : 0, 1);
      any = any || coded[c];
    }
    if (!any) {
      // LSP channels get a flat envelope here (other decoders keep the old
      // one), so the next coded block brings a new one.
      if (!cfg_.ExpVlc) hasExponents_[0] = hasExponents_[1] = false;
      return;
    }
    // The gain puts the output near a tenth of full scale.
    const double orthoScale = cfg_.Version == 1 ? 1.0 : std::sqrt(length / 2.0);
    const int gain = static_cast<int>(20 * std::log10(2500 * orthoScale)) + static_cast<int>(Rand(7)) - 3;
    WriteGain(out, gain);
    const int escapeBits = gain < 15 ? 13 : gain < 32 ? 12 : gain < 40 ? 11 : gain < 45 ? 10 : 9;

    int count[2] = {0, 0};
    if (cfg_.NoiseCoding) {
      int bands = 0;
      for (int b = row.HighBandStart; b < row.Bands; ++b) {
        const int lo = row.Start[b] > row.NoiseStart ? row.Start[b] : row.NoiseStart;
        if (lo >= row.CodedEnd) break;
        ++bands;
      }
      std::vector<std::vector<int>> noise(channels);
      for (int c = 0; c < channels; ++c) {
        if (!coded[c]) continue;
        count[c] = std::max(0, row.NoiseStart - row.CodedStart);
        for (int j = 0; j < bands; ++j) {
          const int b = row.HighBandStart + j;
          const int lo = row.Start[b] > row.NoiseStart ? row.Start[b] : row.NoiseStart;
          const int hi = row.Start[b + 1] < row.CodedEnd ? row.Start[b + 1] : row.CodedEnd;
          const bool isNoise = !silent && Rand(3) != 0;
          out.Put(isNoise ? 1 : 0, 1);
          noise[c].push_back(isNoise);
          if (!isNoise) count[c] += hi - lo;
        }
      }
      for (int c = 0; c < channels; ++c) {
        if (!coded[c]) continue;
        int value = 0;
        bool first = true;
        for (int isNoise : noise[c]) {
          if (!isNoise) continue;
          if (first) {
            value = 20 + static_cast<int>(Rand(30));
            out.Put(static_cast<uint32_t>(value + 19), 7);
            first = false;
          } else {
            const int d = static_cast<int>(Rand(9)) - 4;
            value += d;
            out.Put(noiseCode_, static_cast<uint32_t>(d + 18));
          }
        }
      }
    } else {
      for (int c = 0; c < channels; ++c) count[c] = coded[c] ? row.CodedEnd - row.CodedStart : 0;
    }

    // Exponents: always in a frame's first block and whenever a coded
    // channel has none from the last subframe that brought them.
    bool present = true;
    if (cfg_.VariableBlocks && length != n_) {
      present = firstBlock || Rand(2) == 0;
      for (int c = 0; c < channels; ++c)
        if (coded[c] && !hasExponents_[c]) present = true;
      out.Put(present ? 1 : 0, 1);
    }
    if (present) {
      for (int c = 0; c < channels; ++c) {
        hasExponents_[c] = coded[c];
        if (coded[c]) WriteExponents(out, row);
      }
    }
    for (int c = 0; c < channels; ++c) {
      if (coded[c]) {
        const int target = silent ? 0 : frameBits_ * length / n_ / channels * 3 / 4;
        WriteCoefficients(out, coefCode_[cfg_.TableSet * 2 + (c == 1 && ms ? 1 : 0)],
                          wma::kCoefCodes[cfg_.TableSet * 2 + (c == 1 && ms ? 1 : 0)], count[c], escapeBits, target);
      }
      if (cfg_.Version == 1 && channels == 2)
        while (out.Size() % 8) out.Put(0, 1);
    }
  }

  void WriteExponents(Bits& out, const wma::BlockRow& row) {
    if (!cfg_.ExpVlc) {
      // Line spectral frequencies in increasing order and apart, as an
      // encoder finds them (crossing pairs would make the envelope peak
      // beyond its 32-bit range).
      int64_t last = INT64_MIN;
      for (int i = 0; i < wma::kLspCoefs; ++i) {
        const int entries = i == 0 || i >= 8 ? 8 : 16;
        std::vector<int> choices;
        for (int k = 0; k < entries; ++k)
          if (wma::kLspCodebook[i][k] > last + (INT64_C(1) << 27)) choices.push_back(k);
        const int index = choices.empty() ? entries - 1 : choices[Rand(static_cast<uint32_t>(std::min<size_t>(choices.size(), 6)))];
        last = std::max<int64_t>(last, wma::kLspCodebook[i][index]);
        out.Put(static_cast<uint32_t>(index), entries == 8 ? 3 : 4);
      }
      return;
    }
    // A falling slope with random steps. Version 1 without noise coding
    // keeps one exponent for all bands: ffmpeg applies those exponents
    // three coefficients off (the band of k - 3), which a flat exponent
    // makes irrelevant to the reference.
    const bool flat = cfg_.Version == 1 && !cfg_.NoiseCoding;
    int last = 36;
    for (int b = 0; b < row.Bands; ++b) {
      int target = flat ? 40 : 44 - b / 2 + static_cast<int>(Rand(7)) - 3;
      if (cfg_.Version == 1 && b == 0) {
        target = std::min(std::max(target, 10), 41);
        out.Put(static_cast<uint32_t>(target - 10), 5);
      } else {
        out.Put(exponentCode_, static_cast<uint32_t>(target - last + 60));
      }
      last = target;
    }
  }

  void WriteCoefficients(Bits& out, const Codebook& book, const wma::CoefCode& code, int count, int escapeBits,
                         int targetBits) {
    const size_t start = out.Size();
    int pos = 0;
    while (pos < count && static_cast<int>(out.Size() - start) < targetBits) {
      const int run = Rand(4) == 0 ? static_cast<int>(Rand(12)) : 0;
      if (pos + run >= count) break;
      const int level = Rand(60) == 0 ? 8 + static_cast<int>(Rand(40)) : 1 + static_cast<int>(Rand(3));
      // The table entry of (run, level), or an escape.
      int symbol = -1;
      for (int i = 0; i < code.Symbols - 2; ++i)
        if (code.Run[i] == run && code.Level[i] == level) symbol = i + 2;
      const bool positive = Rand(2);
      if (symbol < 0 || Rand(50) == 0) {
        out.Put(book, 0);
        out.Put(static_cast<uint32_t>(level), escapeBits);
        out.Put(static_cast<uint32_t>(run) << 1 | (positive ? 1 : 0), cfg_.FrameLengthBits + 1);
      } else {
        out.Put(book, static_cast<uint32_t>(symbol));
        out.Put(positive ? 1 : 0, 1);
      }
      pos += run + 1;
    }
    if (pos < count) out.Put(book, 1);  // end of block
  }

  WmaSynthRecipe recipe_;
  std::mt19937 rng_;
  WmaStreamFormat format_ = {};
  wma::Config cfg_ = {};
  int n_ = 0;
  int frameBits_ = 0;
  size_t packetData_ = 0;
  Codebook exponentCode_, noiseCode_, coefCode_[6];
  std::vector<std::vector<int>> blocks_;
  bool hasExponents_[2] = {false, false};
};

}  // namespace wmasynth

// The named synthetic stream as WAV bytes ("" for an unknown name).
inline std::string WmaSynth_Wav(const std::string& name) {
  for (const WmaSynthRecipe& recipe : WmaSynth_Catalogue())
    if (name == recipe.Name) return wmasynth::Writer(recipe).Wav();
  return {};
}
