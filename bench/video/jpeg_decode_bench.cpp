// JPEG decoding speed of a 2048x1536 baseline 4:2:0 picture (ffmpeg's
// testsrc2 written by cjpeg at quality 90, made in a temporary folder when
// the benchmark starts): the decoder over the software IDCT engine, timed
// by Google Benchmark, then against libjpeg-turbo's djpeg (-dct int) and
// ffmpeg (-threads 1 -cpuflags 0), whose per-picture times come from runs
// of 1 and 41 decodes (the difference leaves their start-up out). Prints the
// ratios of the reference times to ours (above 1: we are faster). djpeg's
// time includes its conversion to RGB, which it cannot leave out.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/graph/codec.h"
#include "engine/graph/flow.h"
#include "engine/graph/pixel_format.h"
#include "framework/context/app_hooks.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "platform/os/meminfo.h"
#include "video/idct/soft_idct.h"
#include "video/jpeg/jpeg_decoder.h"

namespace {

namespace fs = std::filesystem;

std::string g_dir, g_file;
std::vector<uint8_t> g_picture;
double g_ourSeconds = 0;  // per picture, best run

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

double SecondsOf(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (!Run(command)) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

constexpr int kReferenceRuns = 41;

// A reference decoder's time per picture: (41 decodes - 1 decode) / 40,
// the mean of three such differences.
double ReferenceSeconds(const std::string& one, const std::string& many) {
  double sum = 0;
  for (int i = 0; i < 3; ++i) {
    const double a = SecondsOf(one), b = SecondsOf(many);
    if (a < 0 || b < 0) return -1;
    sum += (b - a) / (kReferenceRuns - 1);
  }
  return sum / 3;
}

void DecodePicture(benchmark::State& state) {
  PlatMem_SetFreePhysical(int64_t{1} << 33);  // full size: no memory-saving scale
  Context* context = Context_Create(nullptr, App_SetIdentity);
  for (const MetaEntry* block :
       {g_FlowClasses, g_IdctClass, g_SoftIdctClass, g_CodecClasses, g_IdctCodecClass, g_JpegDecoderClass})
    Class_Register(context, block, nullptr);
  Node* idct = Node_Create(context, SOFT_IDCT_CLASS);
  Node* codec = Node_Create(context, JPEG_DECODER_CLASS);
  PacketFormat in{};
  in.Type = PACKET_VIDEO;
  in.Video.Pixel.Flags = PF_FOURCC;
  in.Video.Pixel.FourCC = JPEG_DECODER_CLASS;
  if (!idct || !codec || Node_SetNode(codec, IDCT_CODEC_IDCT, idct) != ERR_NONE ||
      Node_Set(codec, IDCT_CODEC_INPUT | PARAM_PIN_FORMAT, &in, sizeof(in)) != ERR_NONE || g_picture.empty()) {
    state.SkipWithError("no decoder or no picture");
  } else {
    auto* c = reinterpret_cast<IdctCodec*>(codec);
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      if (Jpeg_DecodeFrame(c, g_picture.data(), static_cast<int32_t>(g_picture.size()), 0) != ERR_NONE)
        state.SkipWithError("decoding failed");
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (g_ourSeconds == 0 || s < g_ourSeconds) g_ourSeconds = s;
    }
    (void)Codec_IdctAttach(c, nullptr);
  }
  Node_Release(codec);
  Node_Release(idct);
  Context_Destroy(context);
}
BENCHMARK(DecodePicture)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  char pattern[] = "/tmp/velmora-jpeg-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  g_dir = pattern;
  g_file = g_dir + "/big.jpg";
  const std::string ppm = g_dir + "/big.ppm";
  if (!Run("ffmpeg -loglevel error -f lavfi -i testsrc2=size=2048x1536:rate=1 -frames:v 1 -pix_fmt rgb24 -y " + ppm) ||
      !Run("cjpeg -quality 90 -outfile " + g_file + " " + ppm)) {
    std::fprintf(stderr, "jpeg_decode needs ffmpeg and cjpeg\n");
    fs::remove_all(g_dir);
    return 1;
  }
  std::ifstream f(g_file, std::ios::binary);
  g_picture.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  benchmark::RunSpecifiedBenchmarks();

  std::string djpegMany = "sh -c 'for i in $(seq " + std::to_string(kReferenceRuns) + "); do djpeg -dct int -outfile /dev/null " + g_file + "; done'";
  const double djpeg = ReferenceSeconds("djpeg -dct int -outfile /dev/null " + g_file, djpegMany);
  const std::string ffmpeg = "ffmpeg -loglevel error -threads 1 -cpuflags 0 ";
  const double av = ReferenceSeconds(ffmpeg + "-loop 1 -i " + g_file + " -frames:v 1 -f null -",
                                     ffmpeg + "-loop 1 -i " + g_file + " -frames:v " + std::to_string(kReferenceRuns) + " -f null -");
  std::printf("velmora %8.2f ms per picture\n", g_ourSeconds * 1e3);
  if (djpeg > 0) std::printf("djpeg   %8.2f ms  ratio %.2f\n", djpeg * 1e3, djpeg / g_ourSeconds);
  if (av > 0) std::printf("ffmpeg  %8.2f ms  ratio %.2f\n", av * 1e3, av / g_ourSeconds);
  fs::remove_all(g_dir);
  benchmark::Shutdown();
  return 0;
}
