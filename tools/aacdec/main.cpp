// Developer tool: runs the AAC-LC engine over a file and writes the decoded
// PCM as a 32-bit float WAV (or raw little-endian floats), so that its
// output can be compared with a reference decoder's.
//
//   aacdec in.aac out.wav                 ADTS or ADIF stream
//   aacdec --asc 1210 in.raw out.wav      AudioSpecificConfig (hex) plus raw blocks
//   aacdec --raw in.aac out.f32           headerless float output
//   aacdec --repeat N ...                 decode N times (for timing), write once
//   aacdec --stats ...                    also count window sequences and coding tools
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/aac.h"
#include "framework/format.h"

namespace {

void Say(const char16_t* format, const char* text) {
  char16_t wide[512];
  char16_t arg[256];
  size_t i = 0;
  for (; text[i] && i + 1 < 256; ++i) arg[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
  arg[i] = 0;
  Fmt_Print(wide, 512, format, static_cast<const char16_t*>(arg));
  for (const char16_t* p = wide; *p; ++p) std::fputc(static_cast<char>(*p), stderr);
  std::fputc('\n', stderr);
}

bool ReadFile(const char* path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) out->insert(out->end(), chunk, chunk + n);
  std::fclose(f);
  return true;
}

void Put32(FILE* f, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  std::fwrite(b, 1, 4, f);
}
void Put16(FILE* f, uint16_t v) {
  const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  std::fwrite(b, 1, 2, f);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* asc = nullptr;
  bool raw = false;
  int repeat = 1;
  bool stats = false;
  int counts[9] = {};  // 4 window sequences, then M/S, intensity, noise, TNS, pulse frames
  int arg = 1;
  for (; arg < argc && argv[arg][0] == '-' && argv[arg][1] == '-'; ++arg) {
    if (!std::strcmp(argv[arg], "--asc") && arg + 1 < argc)
      asc = argv[++arg];
    else if (!std::strcmp(argv[arg], "--stats"))
      stats = true;
    else if (!std::strcmp(argv[arg], "--raw"))
      raw = true;
    else if (!std::strcmp(argv[arg], "--repeat") && arg + 1 < argc)
      repeat = std::atoi(argv[++arg]);
    else
      break;
  }
  if (argc - arg != 2) {
    Say(u"usage: aacdec [--asc HEX] [--raw] [--repeat N] %s OUT", "IN");
    return 2;
  }
  std::vector<uint8_t> input;
  if (!ReadFile(argv[arg], &input)) {
    Say(u"cannot read %s", argv[arg]);
    return 1;
  }
  const int length = static_cast<int>(input.size());
  input.resize(input.size() + 8, 0);  // the bit reader's look-ahead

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

  std::vector<float> pcm;
  int channels = 0, rate = 0;
  for (int round = 0; round < repeat; ++round) {
    pcm.clear();
    static AacState state;
    Aac_Init(&state, 0, Mem_SystemAllocator(), true);
    int pos = 0;
    if (asc) {
      if (!Aac_ParseConfig(&state, config.data(), static_cast<int>(config.size()))) {
        Say(u"configuration refused: %s", asc);
        return 1;
      }
    } else {
      const int header = Aac_ParseHeader(&state, input.data(), length);
      if (header < 0) {
        Say(u"no ADTS or ADIF header in %s", argv[arg]);
        return 1;
      }
      pos = header;
    }
    while (pos < length) {
      int32_t* planes[AAC_MAX_CHANNELS];
      int bytes = 0;
      const int used = Aac_DecodeFrame(&state, input.data() + pos, length - pos, planes, &bytes);
      if (used == 0) {
        ++pos;  // damaged: resynchronise byte by byte
        continue;
      }
      pos += used;
      if (stats && round == 0) {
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
        ++counts[state.Ics[0].WindowSequence & 3];
        counts[4] += ms;
        counts[5] += is;
        counts[6] += pns;
        counts[7] += tns;
        counts[8] += pulse;
      }
      if (!bytes) continue;
      AudioFormat format = {};
      Aac_OutputFormat(&state, &format);
      if (channels && format.Channels != channels) continue;  // keep the first layout
      channels = format.Channels;
      rate = format.SampleRate;
      const int samples = bytes / 4;
      for (int n = 0; n < samples; ++n)
        for (int c = 0; c < channels; ++c) pcm.push_back(static_cast<float>(planes[c][n] * (1.0 / 134217728.0)));
    }
    Aac_Close(&state);
  }

  if (stats) {
    char16_t line[256];
    Fmt_Print(line, 256, u"long %d start %d short %d stop %d | ms %d is %d pns %d tns %d pulse %d", counts[0],
              counts[1], counts[2], counts[3], counts[4], counts[5], counts[6], counts[7], counts[8]);
    for (const char16_t* p = line; *p; ++p) std::fputc(static_cast<char>(*p), stderr);
    std::fputc('\n', stderr);
  }
  FILE* out = std::fopen(argv[arg + 1], "wb");
  if (!out) {
    Say(u"cannot write %s", argv[arg + 1]);
    return 1;
  }
  if (!raw) {
    const uint32_t data = static_cast<uint32_t>(pcm.size() * 4);
    std::fwrite("RIFF", 1, 4, out);
    Put32(out, 36 + data);
    std::fwrite("WAVEfmt ", 1, 8, out);
    Put32(out, 16);
    Put16(out, 3);  // IEEE float
    Put16(out, static_cast<uint16_t>(channels));
    Put32(out, static_cast<uint32_t>(rate));
    Put32(out, static_cast<uint32_t>(rate * channels * 4));
    Put16(out, static_cast<uint16_t>(channels * 4));
    Put16(out, 32);
    std::fwrite("data", 1, 4, out);
    Put32(out, data);
  }
  for (float v : pcm) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    Put32(out, bits);
  }
  std::fclose(out);
  return 0;
}
