// mpadec: decodes an MPEG audio elementary file (Layers I, II, III) with the
// player's engine into a 16-bit WAV file, or into raw interleaved 16-bit
// little-endian PCM with --raw (each frame with its own channel count).
// Input and output are streamed: the file is read a buffer at a time and
// each frame's PCM is written as it is decoded. --null decodes without
// writing (the time of the decoding alone).
//   mpadec [--raw] input.mp3 output.wav
//   mpadec --null input.mp3
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/device/cpu.h"
#include "devsupport/mpa_pcm.h"
#include "tools/wav_out.h"

int main(int argc, char** argv) {
  bool raw = false, discard = false;
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "--raw") == 0) raw = true, ++arg;
  if (arg < argc && std::strcmp(argv[arg], "--null") == 0) discard = raw = true, ++arg;
  if (argc - arg != (discard ? 1 : 2)) {
    std::fprintf(stderr, "usage: mpadec [--raw] input output | mpadec --null input\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[arg], "rb");
  if (!in) {
    std::fprintf(stderr, "mpadec: cannot open %s\n", argv[arg]);
    return 1;
  }
  std::FILE* out = discard ? nullptr : std::fopen(argv[arg + 1], "wb");
  if (!discard && !out) {
    std::fprintf(stderr, "mpadec: cannot write %s\n", argv[arg + 1]);
    std::fclose(in);
    return 1;
  }
  std::vector<char> outBuffer(1 << 16);
  if (out) std::setvbuf(out, outBuffer.data(), _IOFBF, outBuffer.size());
  uint8_t header[44] = {};
  if (!raw) std::fwrite(header, 1, sizeof(header), out);  // completed at the end

  // The forms of this processor (VELMORA_CPU_FLAGS limits them).
  CpuInfo cpu;
  Cpu_Detect(&cpu);
  MpaPcmDecoder decoder(raw ? MpaChannels::PerFrame : MpaChannels::First, cpu.Caps);
  std::string bytes;
  size_t samples = 0;
  const bool readOk = decoder.DecodeFile(in, [&](const int16_t* s, size_t n) {
    samples += n;
    if (!out) return;
    bytes.clear();
    WavOut_PutSamples(bytes, s, n);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
  });
  std::fclose(in);
  const MpaPcm& info = decoder.Info();
  bool ok = readOk;
  if (!raw) {
    // The sizes are known only now; an output that cannot seek (a pipe)
    // keeps the header's zeros.
    std::string wav;
    WavOut_Header(wav, static_cast<uint16_t>(info.Channels ? info.Channels : 1),
                  static_cast<uint32_t>(info.SampleRate), static_cast<uint32_t>(samples * 2));
    if (std::fseek(out, 0, SEEK_SET) == 0) ok &= std::fwrite(wav.data(), 1, wav.size(), out) == wav.size();
  }
  if (out) {
    ok &= std::fflush(out) == 0 && !std::ferror(out);
    ok &= std::fclose(out) == 0;
  }
  if (!ok) {
    std::fprintf(stderr, "mpadec: cannot %s\n", readOk ? "write the output" : "read the input");
    return 1;
  }
  std::fprintf(stderr, "%d frames, %d channels, %d Hz, %zu samples per channel\n", info.Frames, info.Channels,
               info.SampleRate, info.Channels ? samples / info.Channels : 0);
  return 0;
}
