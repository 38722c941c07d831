// mpadec: decodes an MPEG audio elementary file (Layers I, II, III) with the
// player's engine into a 16-bit WAV file, or into raw interleaved 16-bit
// little-endian PCM with --raw (each frame with its own channel count,
// written as it is decoded).
//   mpadec [--raw] input.mp3 output.wav
#include <cstdio>
#include <cstring>
#include <fstream>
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

// 16-bit samples as little-endian bytes appended to out.
void PutSamples(std::string& out, const int16_t* samples, size_t count) {
  const size_t at = out.size();
  out.resize(at + 2 * count);
  uint8_t* to = reinterpret_cast<uint8_t*>(out.data() + at);
  for (size_t i = 0; i < count; ++i) {
    const uint16_t v = static_cast<uint16_t>(samples[i]);
    to[2 * i] = static_cast<uint8_t>(v);
    to[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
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
  std::vector<uint8_t> data;
  for (char chunk[65536]; in.read(chunk, sizeof(chunk)) || in.gcount() > 0;)
    data.insert(data.end(), chunk, chunk + in.gcount());
  std::ofstream out(argv[arg + 1], std::ios::binary);
  MpaPcm pcm;
  size_t samples = 0;
  if (raw) {
    // Raw PCM is written frame by frame.
    std::string bytes;
    pcm = MpaDecodeFrames(data.data(), data.size(), MpaChannels::PerFrame, 0, [&](const int16_t* s, size_t n) {
      bytes.clear();
      PutSamples(bytes, s, n);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      samples += n;
    });
  } else {
    pcm = MpaDecodeBuffer(data.data(), data.size(), MpaChannels::First);
    samples = pcm.Samples.size();
    std::string bytes;
    const uint32_t dataBytes = static_cast<uint32_t>(samples * 2);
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
    PutSamples(bytes, pcm.Samples.data(), samples);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  out.close();
  if (!out) {
    std::fprintf(stderr, "mpadec: cannot write %s\n", argv[arg + 1]);
    return 1;
  }
  std::fprintf(stderr, "%d frames, %d channels, %d Hz, %zu samples per channel\n", pcm.Frames, pcm.Channels,
               pcm.SampleRate, pcm.Channels ? samples / pcm.Channels : 0);
  return 0;
}
