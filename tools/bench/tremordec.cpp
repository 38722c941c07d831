// tremordec: Tremor (the integer Vorbis library the player decodes with)
// alone: the library's share of a Vorbis `--play`, without the player's
// reader, decoder node and output.
//   tremordec [-o FILE] INPUT
// With -o the library's own file layer reads the input and its 16-bit PCM
// (ov_read) is written into a WAV file (the stream's channels and rate), as
// oggdec does. Without -o the packets go through the library's synthesis
// only, as the player's decoder node calls it, and the PCM (32-bit planes)
// is dropped: decoding alone. Prints the frames decoded on standard error;
// exits 1 when the input cannot be opened or is not Vorbis.
#include <tremor/ivorbisfile.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/wav_out.h"

namespace {

int Fail(const char* what, const char* path) {
  std::fprintf(stderr, "tremordec: %s: %s\n", path, what);
  return 1;
}

// Decodes the file through the framing layer and the synthesis calls,
// dropping the PCM; the number of frames, or -1 when the input is not
// Vorbis.
long long Synthesise(FILE* in) {
  ogg_sync_state sync;
  ogg_stream_state stream;
  vorbis_info info;
  vorbis_comment comment;
  vorbis_dsp_state dsp;
  vorbis_block block;
  ogg_sync_init(&sync);
  vorbis_info_init(&info);
  vorbis_comment_init(&comment);
  bool streamReady = false, dspReady = false, failed = false;
  int headers = 0;
  long long frames = 0;
  ogg_page page;
  ogg_packet packet;
  while (!failed) {
    const int got = ogg_sync_pageout(&sync, &page);
    if (got == 0) {
      char* buffer = ogg_sync_buffer(&sync, 1 << 15);
      const size_t n = buffer ? std::fread(buffer, 1, 1 << 15, in) : 0;
      if (n == 0) break;
      ogg_sync_wrote(&sync, static_cast<long>(n));
      continue;
    }
    if (got < 0) continue;
    if (!streamReady) {
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      streamReady = true;
    }
    if (ogg_page_serialno(&page) != stream.serialno || ogg_stream_pagein(&stream, &page) != 0) continue;
    while (ogg_stream_packetout(&stream, &packet) > 0) {
      if (headers < 3) {
        if (vorbis_synthesis_headerin(&info, &comment, &packet) != 0) {
          failed = true;
          break;
        }
        if (++headers == 3) {
          vorbis_synthesis_init(&dsp, &info);
          vorbis_block_init(&dsp, &block);
          dspReady = true;
        }
        continue;
      }
      if (vorbis_synthesis(&block, &packet) != 0 || vorbis_synthesis_blockin(&dsp, &block) != 0) continue;
      ogg_int32_t** pcm = nullptr;
      const int samples = vorbis_synthesis_pcmout(&dsp, &pcm);
      if (samples > 0) {
        frames += samples;
        vorbis_synthesis_read(&dsp, samples);
      }
    }
  }
  if (dspReady) {
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
  }
  if (streamReady) ogg_stream_clear(&stream);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  ogg_sync_clear(&sync);
  return headers == 3 ? frames : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* output = nullptr;
  int arg = 1;
  if (arg + 1 < argc && std::strcmp(argv[arg], "-o") == 0) {
    output = argv[arg + 1];
    arg += 2;
  }
  if (arg + 1 != argc) {
    std::fprintf(stderr, "usage: tremordec [-o FILE] INPUT\n");
    return 2;
  }
  const char* path = argv[arg];
  FILE* in = std::fopen(path, "rb");
  if (!in) return Fail("cannot open", path);
  if (!output) {
    const long long frames = Synthesise(in);
    std::fclose(in);
    if (frames < 0) return Fail("not a Vorbis stream", path);
    std::fprintf(stderr, "%lld frames\n", frames);
    return 0;
  }
  OggVorbis_File vf;
  if (ov_open(in, &vf, nullptr, 0) != 0) {
    std::fclose(in);
    return Fail("not a Vorbis stream", path);
  }
  const vorbis_info* info = ov_info(&vf, -1);
  const int channels = info ? info->channels : 0;
  const long rate = info ? info->rate : 0;
  FILE* out = std::fopen(output, "wb");
  if (!out) {
    ov_clear(&vf);
    return Fail("cannot create", output);
  }
  std::string header;
  WavOut_Header(header, static_cast<uint16_t>(channels), static_cast<uint32_t>(rate), 0);
  std::fwrite(header.data(), 1, header.size(), out);
  // The PCM is gathered into large blocks before each write, as the
  // player's file output writes.
  std::vector<char> block(1 << 18);
  size_t filled = 0;
  uint64_t bytes = 0;
  int section = 0;
  for (;;) {
    const long got = ov_read(&vf, block.data() + filled, static_cast<int>(block.size() - filled), &section);
    if (got == OV_HOLE) continue;
    if (got <= 0) break;
    filled += static_cast<size_t>(got);
    bytes += static_cast<uint64_t>(got);
    if (block.size() - filled < 8192) {
      std::fwrite(block.data(), 1, filled, out);
      filled = 0;
    }
  }
  std::fwrite(block.data(), 1, filled, out);
  header.clear();
  WavOut_Header(header, static_cast<uint16_t>(channels), static_cast<uint32_t>(rate), static_cast<uint32_t>(bytes));
  std::fseek(out, 0, SEEK_SET);
  std::fwrite(header.data(), 1, header.size(), out);
  std::fclose(out);
  ov_clear(&vf);  // closes the input
  std::fprintf(stderr, "%llu frames\n",
               static_cast<unsigned long long>(channels > 0 ? bytes / (2u * static_cast<unsigned>(channels)) : 0));
  return 0;
}
