// Developer tool: runs the AAC-LC engine over a file and writes the decoded
// PCM as a 32-bit float WAV (or raw little-endian floats), so that its
// output can be compared with a reference decoder's. The input is read a
// buffer at a time and each frame is written as it is decoded.
//
//   aacdec in.aac out.wav                 ADTS or ADIF stream
//   aacdec --asc 1210 in.raw out.wav      AudioSpecificConfig (hex) plus raw blocks
//   aacdec --raw in.aac out.f32           headerless float output
//   aacdec --null in.aac                  decode only, write nothing (the engine's time)
//   aacdec --repeat N ...                 decode N times (for timing), write the last
//   aacdec --stats ...                    also count window sequences and coding tools
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/aac/aac.h"
#include "framework/device/cpu.h"
#include "framework/text/format.h"
#include "devsupport/aac_pcm.h"
#include "tools/wav_out.h"

namespace {

// A line of (ASCII) text on stderr.
void Put(const char16_t* text) {
  for (const char16_t* p = text; *p; ++p) std::fputc(static_cast<char>(*p), stderr);
  std::fputc('\n', stderr);
}

void Say(const char16_t* format, const char* text) {
  char16_t wide[512];
  char16_t arg[256];
  size_t i = 0;
  for (; text[i] && i + 1 < 256; ++i) arg[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
  arg[i] = 0;
  Fmt_Print(wide, 512, format, static_cast<const char16_t*>(arg));
  Put(wide);
}


// Counts of window sequences and of frames using each coding tool.
struct Stats {
  int Counts[9] = {};  // 4 window sequences, then M/S, intensity, noise, TNS, pulse frames

  void Add(const AacState& state) {
    // The last element's channel streams stay in the record.
    bool ms = false, is = false, pns = false, tns = false, pulse = false;
    for (int c = 0; c < (state.ElementChannels > 1 ? 2 : 1); ++c) {
      const AacIcs& ics = state.Ics[c];
      for (int g = 0; g < ics.NumWindowGroups; ++g)
        for (int b = 0; b < ics.MaxSfb; ++b) {
          ms |= c == 0 && state.ElementChannels > 1 && ics.MsUsed[g][b];
          is |= ics.Codebook[g][b] == 14 || ics.Codebook[g][b] == 15;
          pns |= ics.Codebook[g][b] == 13;
        }
      for (int w = 0; w < 8; ++w) tns |= ics.TnsFilters[w] != 0;
      pulse |= ics.PulsePresent != 0;
    }
    ++Counts[state.Ics[0].WindowSequence & 3];
    Counts[4] += ms;
    Counts[5] += is;
    Counts[6] += pns;
    Counts[7] += tns;
    Counts[8] += pulse;
  }
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* asc = nullptr;
  bool raw = false, discard = false, stats = false;
  int repeat = 1;
  int arg = 1;
  for (; arg < argc && argv[arg][0] == '-' && argv[arg][1] == '-'; ++arg) {
    if (!std::strcmp(argv[arg], "--asc") && arg + 1 < argc)
      asc = argv[++arg];
    else if (!std::strcmp(argv[arg], "--stats"))
      stats = true;
    else if (!std::strcmp(argv[arg], "--raw"))
      raw = true;
    else if (!std::strcmp(argv[arg], "--null"))
      discard = true;
    else if (!std::strcmp(argv[arg], "--repeat") && arg + 1 < argc)
      repeat = std::atoi(argv[++arg]);
    else
      break;
  }
  if (argc - arg != (discard ? 1 : 2)) {
    Say(u"usage: aacdec [--asc HEX] [--raw] [--null] [--repeat N] [--stats] %s [OUT]", "IN");
    return 2;
  }
  const char* inPath = argv[arg];

  std::vector<uint8_t> config;
  if (asc) {
    for (size_t i = 0; asc[i] && asc[i + 1]; i += 2) {
      const int hi = HexValue(asc[i]), lo = HexValue(asc[i + 1]);
      if (hi < 0 || lo < 0) {
        Say(u"bad configuration %s", asc);
        return 2;
      }
      config.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
  }

  // The forms of this processor (VELMORA_CPU_FLAGS limits them).
  CpuInfo cpu;
  Cpu_Detect(&cpu);
  static AacState state;
  Stats counts;
  std::vector<uint8_t> block;
  std::vector<char> outBuffer(1 << 16);
  uint32_t dataBytes = 0;
  int channels = 0, rate = 0;
  for (int round = 0; round < repeat; ++round) {
    const bool last = round + 1 == repeat;
    std::FILE* in = std::fopen(inPath, "rb");
    if (!in) {
      Say(u"cannot read %s", inPath);
      return 1;
    }
    std::FILE* out = nullptr;
    if (last && !discard) {
      out = std::fopen(argv[arg + 1], "wb");
      if (!out) {
        std::fclose(in);
        Say(u"cannot write %s", argv[arg + 1]);
        return 1;
      }
      std::setvbuf(out, outBuffer.data(), _IOFBF, outBuffer.size());
      uint8_t header[44] = {};
      if (!raw) std::fwrite(header, 1, sizeof(header), out);  // completed at the end
    }
    Aac_Init(&state, cpu.Caps, Mem_SystemAllocator(), true);
    if (asc && !Aac_ParseConfig(&state, config.data(), static_cast<int>(config.size()))) {
      Say(u"configuration refused: %s", asc);
      return 1;
    }
    AacOpenResult open;
    const bool readOk = AacDecodeFile(&state, in, asc != nullptr, &open, [&](const AacState& s, int32_t** planes, int bytes) {
      if (stats && round == 0) counts.Add(s);
      if (!bytes || !out) return;
      AudioFormat format = {};
      Aac_OutputFormat(&state, &format);
      if (channels && format.Channels != channels) return;  // keep the first layout
      channels = format.Channels;
      rate = format.SampleRate;
      const int samples = bytes / 4;
      block.resize(static_cast<size_t>(samples) * channels * 4);
      uint8_t* to = block.data();
      for (int n = 0; n < samples; ++n)
        for (int c = 0; c < channels; ++c, to += 4) {
          const float v = static_cast<float>(planes[c][n] * (1.0 / 134217728.0));
          uint32_t bits;
          std::memcpy(&bits, &v, 4);
          for (int i = 0; i < 4; ++i) to[i] = static_cast<uint8_t>(bits >> (8 * i));
        }
      std::fwrite(block.data(), 1, block.size(), out);
      dataBytes += static_cast<uint32_t>(block.size());
    });
    std::fclose(in);
    Aac_Close(&state);
    if (!asc && open.Kind != AacOpenKind::Ok) {
      char16_t why[256];
      AacOpenText(open, why, 256);
      std::fputs(inPath, stderr);
      std::fputs(": ", stderr);
      Put(why);
      if (out) std::fclose(out);
      return 1;
    }
    bool ok = readOk;
    if (out) {
      if (!raw) {
        // An output that cannot seek (a pipe) keeps the header's zeros.
        std::string wav;
        WavOut_HeaderOf(wav, 3, static_cast<uint16_t>(channels), static_cast<uint32_t>(rate), 32, dataBytes);
        if (std::fseek(out, 0, SEEK_SET) == 0) ok &= std::fwrite(wav.data(), 1, wav.size(), out) == wav.size();
      }
      ok &= std::fflush(out) == 0 && !std::ferror(out);
      ok &= std::fclose(out) == 0;
    }
    if (!ok) {
      Say(u"cannot %s", readOk ? "write the output" : "read the input");
      return 1;
    }
  }

  if (stats) {
    const int* c = counts.Counts;
    char16_t line[256];
    Fmt_Print(line, 256, u"long %d start %d short %d stop %d | ms %d is %d pns %d tns %d pulse %d", c[0], c[1], c[2],
              c[3], c[4], c[5], c[6], c[7], c[8]);
    Put(line);
  }
  return 0;
}
