// wmadec: decodes the WMA version 1 or 2 stream of a WAV file (format tags
// 0x0160, 0x0161) or of an ASF file with the player's engine into a 16-bit
// WAV file, or into raw interleaved 16-bit little-endian PCM with --raw. The
// end of the stream is signalled, so the last frame's tail is written too.
//   wmadec [--raw] [--pieces N] [--repeat N] input output
//   wmadec --null [--pieces N] [--repeat N] input
//     --pieces N   hand the packets to the engine in pieces of N bytes
//     --repeat N   decode N times (for timing), write once
//     --null       decode without writing (the engine's own time); the
//                  count of samples goes to standard error
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "tools/wav_out.h"
#include "devsupport/wma_file.h"

int main(int argc, char** argv) {
  bool raw = false, discard = false;
  size_t pieces = 0;
  int repeat = 1;
  int arg = 1;
  for (; arg < argc && !std::strncmp(argv[arg], "--", 2); ++arg) {
    if (!std::strcmp(argv[arg], "--raw")) raw = true;
    else if (!std::strcmp(argv[arg], "--null"))
      discard = true;
    else if (!std::strcmp(argv[arg], "--pieces") && arg + 1 < argc) pieces = std::strtoul(argv[++arg], nullptr, 10);
    else if (!std::strcmp(argv[arg], "--repeat") && arg + 1 < argc) repeat = std::atoi(argv[++arg]);
    else break;
  }
  if (argc - arg != (discard ? 1 : 2)) {
    std::fprintf(stderr, "usage: wmadec [--raw] [--pieces N] [--repeat N] input output | wmadec --null input\n");
    return 2;
  }
  // The file mapped whole (read-only); its packets go to the engine as
  // they are found, without being copied out first.
  const int fd = open(argv[arg], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::fprintf(stderr, "wmadec: cannot open %s\n", argv[arg]);
    return 1;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  void* mapped = size ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : nullptr;
  close(fd);
  if (mapped == MAP_FAILED) {
    std::fprintf(stderr, "wmadec: cannot read %s\n", argv[arg]);
    return 1;
  }
  struct Unmap {
    void* At;
    size_t Size;
    ~Unmap() {
      if (At) munmap(At, Size);
    }
  } unmap{mapped, size};
  const std::span<const uint8_t> data(static_cast<const uint8_t*>(mapped), size);

  // The format and the file's faults first, before anything is written.
  WmaStreamFormat format = {};
  std::string error;
  if (!WmaFile_Scan(data.data(), data.size(), &format, [](const uint8_t*, size_t, int64_t) {}, &error)) {
    std::fprintf(stderr, "wmadec: %s: %s\n", argv[arg], error.c_str());
    return 1;
  }
  // One decode of the file; answers the engine's initialisation result.
  auto decode = [&](const WmaFileDecoder::PcmSink& sink) {
    WmaFileDecoder decoder(pieces, sink);
    const WmaResult init = decoder.Start(format);
    if (init != WMARES_OK) return init;
    WmaStreamFormat again;
    (void)WmaFile_Scan(
        data.data(), data.size(), &again, [&](const uint8_t* p, size_t n, int64_t time) { decoder.Feed(p, n, time); },
        &error);
    decoder.Finish();
    return init;
  };
  auto refused = [&](WmaResult init) {
    if (init == WMARES_OK) return false;
    std::fprintf(stderr, "wmadec: %s: the engine refuses the stream (result 0x%08x)\n", argv[arg],
                 static_cast<unsigned>(init));
    return true;
  };
  // Rounds before the last decode without output (for timing).
  for (int round = 1; round < repeat; ++round)
    if (refused(decode([](const int16_t*, size_t, int64_t) {}))) return 1;
  if (discard) {
    uint64_t samples = 0;
    if (refused(decode([&](const int16_t*, size_t count, int64_t) { samples += count; }))) return 1;
    std::fprintf(stderr, "%llu samples\n", static_cast<unsigned long long>(samples));
    return 0;
  }
  FILE* out = std::fopen(argv[arg + 1], "wb");
  if (!out) {
    std::fprintf(stderr, "wmadec: cannot write %s\n", argv[arg + 1]);
    return 1;
  }
  std::string header;
  if (!raw) WavOut_Header(header, format.Channels, format.SampleRate, 0);
  std::fwrite(header.data(), 1, header.size(), out);
  uint64_t samples = 0;
  std::string bytes;
  const WmaResult init = decode([&](const int16_t* pcm, size_t count, int64_t) {
    bytes.clear();
    WavOut_PutSamples(bytes, pcm, count);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    samples += count;
  });
  if (refused(init)) {
    std::fclose(out);
    return 1;
  }
  if (!raw) {
    // The header again, now with the length of the data.
    header.clear();
    WavOut_Header(header, format.Channels, format.SampleRate, static_cast<uint32_t>(samples * 2));
    std::fseek(out, 0, SEEK_SET);
    std::fwrite(header.data(), 1, header.size(), out);
  }
  if (std::fclose(out) != 0) {
    std::fprintf(stderr, "wmadec: cannot write %s\n", argv[arg + 1]);
    return 1;
  }
  return 0;
}
