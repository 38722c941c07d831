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
#include "tools/wav_out.h"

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
      WavOut_PutSamples(bytes, s, n);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      samples += n;
    });
  } else {
    pcm = MpaDecodeBuffer(data.data(), data.size(), MpaChannels::First);
    samples = pcm.Samples.size();
    std::string bytes;
    const uint32_t dataBytes = static_cast<uint32_t>(samples * 2);
    const uint16_t channels = static_cast<uint16_t>(pcm.Channels ? pcm.Channels : 1);
    WavOut_Header(bytes, channels, static_cast<uint32_t>(pcm.SampleRate), dataBytes);
    WavOut_PutSamples(bytes, pcm.Samples.data(), samples);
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
