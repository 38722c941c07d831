// mpadec: decodes an MPEG audio elementary file (Layers I, II, III) with the
// player's engine into a 16-bit WAV file, or into raw interleaved 16-bit
// little-endian PCM with --raw (each frame with its own channel count).
//   mpadec [--raw] input.mp3 output.wav
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/mpadec/mpa_pcm.h"

namespace {

void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
void Put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v));
  s.push_back(static_cast<char>(v >> 8));
}

}  // namespace

int main(int argc, char** argv) {
  bool raw = false;
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "--raw") == 0) raw = true, ++arg;
  if (argc - arg != 2) {
    std::fprintf(stderr, "usage: mpadec [--raw] input output\n");
    return 2;
  }
  std::ifstream in(argv[arg], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "mpadec: cannot open %s\n", argv[arg]);
    return 1;
  }
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const MpaPcm pcm = MpaDecodeBuffer(data.data(), data.size(), raw ? MpaChannels::PerFrame : MpaChannels::First);

  std::string bytes;
  const uint32_t dataBytes = static_cast<uint32_t>(pcm.Samples.size() * 2);
  if (!raw) {
    const uint16_t channels = static_cast<uint16_t>(pcm.Channels ? pcm.Channels : 1);
    bytes += "RIFF";
    Put32(bytes, 36 + dataBytes);
    bytes += "WAVEfmt ";
    Put32(bytes, 16);
    Put16(bytes, 1);
    Put16(bytes, channels);
    Put32(bytes, static_cast<uint32_t>(pcm.SampleRate));
    Put32(bytes, static_cast<uint32_t>(pcm.SampleRate) * channels * 2);
    Put16(bytes, static_cast<uint16_t>(channels * 2));
    Put16(bytes, 16);
    bytes += "data";
    Put32(bytes, dataBytes);
  }
  for (int16_t s : pcm.Samples) Put16(bytes, static_cast<uint16_t>(s));
  std::ofstream out(argv[arg + 1], std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "mpadec: cannot write %s\n", argv[arg + 1]);
    return 1;
  }
  std::fprintf(stderr, "%d frames, %d channels, %d Hz, %zu samples per channel\n", pcm.Frames, pcm.Channels,
               pcm.SampleRate, pcm.Channels ? pcm.Samples.size() / pcm.Channels : 0);
  return 0;
}
