// avdecode: the reference side of the decoder comparisons. Demuxes a file
// with libavformat and decodes its first audio or video stream with
// libavcodec on one thread, dropping every frame: decoding alone, without
// the conversions and encoding that the ffmpeg command line adds.
//   avdecode [--c] FILE
// --c runs libavcodec's C code only (its SIMD kernels switched off, as
// ffmpeg's -cpuflags 0 does). Prints the frames decoded on standard error;
// exits 1 when the file cannot be opened or has no decodable stream.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
}

#include <cstdio>
#include <cstring>

namespace {

int Fail(const char* what, const char* path) {
  std::fprintf(stderr, "avdecode: %s: %s\n", path, what);
  return 1;
}

// Sends one packet (nullptr drains) and drops every frame it gives.
bool Decode(AVCodecContext* codec, const AVPacket* packet, AVFrame* frame, long* frames) {
  if (avcodec_send_packet(codec, packet) < 0 && packet) return true;  // a damaged packet: skipped
  for (;;) {
    const int got = avcodec_receive_frame(codec, frame);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
    if (got < 0) return true;  // a frame that does not decode: skipped, as a player would
    ++*frames;
    av_frame_unref(frame);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  if (arg < argc && !std::strcmp(argv[arg], "--c")) {
    av_force_cpu_flags(0);
    ++arg;
  }
  if (arg + 1 != argc) {
    std::fprintf(stderr, "usage: avdecode [--c] FILE\n");
    return 2;
  }
  const char* path = argv[arg];
  av_log_set_level(AV_LOG_ERROR);
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path, nullptr, nullptr) < 0) return Fail("cannot open", path);
  if (avformat_find_stream_info(format, nullptr) < 0) return Fail("no stream information", path);
  const AVCodec* decoder = nullptr;
  int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (stream < 0) stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (stream < 0 || !decoder) return Fail("no decodable stream", path);
  AVCodecContext* codec = avcodec_alloc_context3(decoder);
  avcodec_parameters_to_context(codec, format->streams[stream]->codecpar);
  codec->thread_count = 1;
  if (avcodec_open2(codec, decoder, nullptr) < 0) return Fail("the decoder does not open", path);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  long frames = 0;
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == stream) Decode(codec, packet, frame, &frames);
    av_packet_unref(packet);
  }
  Decode(codec, nullptr, frame, &frames);
  std::fprintf(stderr, "%ld frames\n", frames);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  avformat_close_input(&format);
  return frames > 0 ? 0 : Fail("nothing decoded", path);
}
