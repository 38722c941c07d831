// Pictures and RLE8 / Video 1 video played end to end: the built-in classes
// with a test output that takes palette and RGB pictures and keeps, per
// picture shown, the MD5 of its rows as 24-bit RGB. The pictures must be
// the source pixels (tests/data/picture/NAME.rgba) and the video frames
// ffmpeg's decodes (NAME.framemd5), all of them, in order
// (tools/fixtures/picture_fixtures.sh).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "engine/output/output.h"
#include "engine/graph/pixel_format.h"
#include "framework/object/class.h"
#include "tests/support/framemd5_output.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"
#include "tests/video/picture/picture_support.h"

namespace {

constexpr FourCC kRgbOutputClass = FOURCC("TRGB");

std::mutex g_lock;
std::vector<std::string> g_shown;

struct RgbOutput {
  Node Base;
  Pin In;
  PacketFormat InputFormat;
  int32_t Total;
  int32_t Dropped;
};

ErrorCode SetInputFormat(RgbOutput* n, uint32_t, const void* data, size_t size) {
  if (const ErrorCode e = Flow_SetFormat(&n->InputFormat, data, size)) return e;
  const PacketFormat& f = n->InputFormat;
  // The layout may still be unknown (a decoder before its first picture).
  if (f.Type == PACKET_NONE ||
      (f.Type == PACKET_VIDEO && !PixFmt_IsCompressed(&f.Video.Pixel) && !PixFmt_IsYuv(&f.Video.Pixel)))
    return ERR_NONE;
  Packet_FormatClear(&n->InputFormat);
  return ERR_INVALID_DATA;
}

ErrorCode GetInputFormat(RgbOutput* n, uint32_t, void* out, size_t size) {
  return Flow_GetFormat(&n->InputFormat, out, size);
}

// The RGB bytes of an RGBA picture.
std::string Rgb(const std::string& rgba) {
  std::string rgb;
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) rgb.append(rgba, i, 3);
  return rgb;
}

ErrorCode Process(Node* node, const Packet* packet, const FlowState* state) {
  auto* n = reinterpret_cast<RgbOutput*>(node);
  if (!packet) {
    if (state && state->DropLevel != DROP_NONE) ++n->Dropped;
    return ERR_NONE;
  }
  if (state && state->CurrTime == FLOW_TIME_SHOW_UNCOUNTED) return ERR_NONE;  // shown again
  const VideoFormat& v = n->InputFormat.Video;
  if (!(v.Pixel.Flags & (PF_PALETTE | PF_RGB)) || !packet->Data[0]) return ERR_INVALID_DATA;
  ++n->Total;
  const std::string rgb = Rgb(picturetest::ToRgba(v, static_cast<const uint8_t*>(packet->Data[0])));
  std::lock_guard<std::mutex> hold(g_lock);
  g_shown.push_back(testsupport::Md5Hex(rgb));
  return ERR_NONE;
}

ErrorCode GetProcess(RgbOutput*, uint32_t, void* out, size_t size) {
  const PacketProcessFn fn = Process;
  if (!out || size != sizeof(fn)) return ERR_INVALID_DATA;
  std::memcpy(out, &fn, sizeof(fn));
  return ERR_NONE;
}

void Delete(RgbOutput* n) { Packet_FormatClear(&n->InputFormat); }

const MetaEntry kRgbOutputClasses[] = {
    MetaClass(kRgbOutputClass),
    MetaText(CTEXT_NAME, u"RGB checksums"),
    MetaSize<RgbOutput>(),
    // Above every program video output, as the checksum output is.
    MetaPriority(2000),
    MetaDelete<Delete>(),
    META_STORE(OUTPUT_IN, TYPE_PIN, RgbOutput, In),
    MetaGet<GetInputFormat>(OUTPUT_IN | PARAM_PIN_FORMAT),
    MetaSet<SetInputFormat>(OUTPUT_IN | PARAM_PIN_FORMAT),
    MetaGet<GetInputFormat>(OUTPUT_OUT | PARAM_PIN_FORMAT),
    MetaGet<GetProcess>(OUTPUT_IN | PARAM_PIN_PROCESS),
    META_STORE(OUTPUT_TOTAL, TYPE_INT, RgbOutput, Total),
    META_STORE(OUTPUT_DROPPED, TYPE_INT, RgbOutput, Dropped),
    MetaEnd(VOUT_CLASS),
};

void RegisterWithRgbOutput(Context* context) {
  App_RegisterBuiltInClasses(context);
  Class_Register(context, kRgbOutputClasses, nullptr);
}

std::vector<std::string> Play(const std::string& path, testsupport::PlayedFile* run = nullptr) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_shown.clear();
  }
  testsupport::PlayedFile played = testsupport::PlayToEnd(RegisterWithRgbOutput, path);
  if (run) *run = played;
  std::lock_guard<std::mutex> hold(g_lock);
  return g_shown;
}

std::string Dir() { return testsupport::DataDir() + "/picture/"; }

class VideoPlayTest : public testing::TestWithParam<const char*> {};

// RLE8 and Video 1 (8-bit and 15-bit) in AVI files.
TEST_P(VideoPlayTest, FramesAreTheReferenceDecodes) {
  const char* name = GetParam();
  {
    std::vector<std::string> expected;
    std::istringstream in(testsupport::ReadFile(Dir() + name + ".framemd5"));
    for (std::string line; std::getline(in, line);)
      if (line.find(", ") != std::string::npos) expected.push_back(line.substr(line.find(", ") + 2));
    ASSERT_FALSE(expected.empty());
    testsupport::PlayedFile run;
    EXPECT_EQ(Play(Dir() + name, &run), expected);
    EXPECT_TRUE(run.Stopped);
    EXPECT_TRUE(run.Errors.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Avi, VideoPlayTest, testing::Values("rle8.avi", "cram8.avi", "cram16.avi"));

// Picture files open by their probes and extensions: a PNG named .jpg is
// rated as PNG (its probe's 200 beats the extension's 80), a bitmap without
// .bmp is found by its "BM" start, a TIFF only by its extension. One test
// per file: a run keeps the player's saved state, which the next would see.
struct PictureCase {
  const char* Source;
  const char* Name;  // the copy played
};

class PictureFilePlayTest : public testing::TestWithParam<PictureCase> {};

TEST_P(PictureFilePlayTest, ShowsTheSourcePixels) {
  const PictureCase& c = GetParam();
  const std::string copy = testsupport::TempPath(c.Name);
  ASSERT_TRUE(testsupport::WriteFile(copy, testsupport::ReadFile(Dir() + c.Source)));
  testsupport::PlayedFile run;
  const std::vector<std::string> shown = Play(copy, &run);
  EXPECT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Errors.empty());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown.front(), testsupport::Md5Hex(Rgb(testsupport::ReadFile(Dir() + c.Source + ".rgba"))));
}

INSTANTIATE_TEST_SUITE_P(Files, PictureFilePlayTest,
                         testing::Values(PictureCase{"png_pal8.png", "a.png"},
                                         PictureCase{"png_rgb24.png", "png_named.jpg"},
                                         PictureCase{"bmp_bgr24.bmp", "a.bmp"},
                                         PictureCase{"bmp_rgb4_byte.bmp", "bitmap.dat"},
                                         PictureCase{"tiff_lzw_rgb24.tif", "a.tif"},
                                         PictureCase{"tiff_raw_gray.tif", "b.tiff"}));

// Through `velmora --play`'s headless video output (VELMORA_VIDEO_OUT):
// RGB pictures in their decoder's own layout, palette pictures as 24-bit
// RGB, each as ffmpeg's framemd5 of the same file in that layout
// (NAME.play.framemd5): every decoder, every layout, odd sizes, packed
// palettes of 1, 2 and 4 bits, transparency, top-down rows, the RLE8 and
// Video 1 frames, and uncompressed bottom-up bitmap frames. (ffmpeg leaves the transparent value of grey below 8
// bits opaque: those pictures are compared with their source pixels only.)
class HeadlessPlayTest : public testing::TestWithParam<const char*> {};

TEST_P(HeadlessPlayTest, WritesTheReferenceChecksums) {
  const std::string file = Dir() + GetParam();
  const std::string out = testsupport::TempPath(std::string(GetParam()) + ".md5");
  setenv("VELMORA_VIDEO_OUT", out.c_str(), 1);
  const testsupport::PlayedFile run = testsupport::PlayToEnd(App_RegisterBuiltInClasses, file);
  unsetenv("VELMORA_VIDEO_OUT");
  EXPECT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Errors.empty());
  const std::vector<std::string> expected =
      testsupport::FrameMd5ReferenceHashes(testsupport::ReadFile(file + ".play.framemd5"));
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(testsupport::FrameMd5ReferenceHashes(testsupport::ReadFile(out)), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, HeadlessPlayTest,
    testing::Values("png_rgb24.png", "png_rgba.png", "png_pal8.png", "png_gray.png", "png_monob.png", "png_ya8.png",
                    "png_pred_mixed.png", "pal2_trns.png", "pal4_adam7.png", "grey8_trns.png",
                    "narrow1x9_adam7.png", "bmp_bgr24.bmp", "bmp_bgra.bmp", "bmp_rgb555le.bmp", "bmp_pal8.bmp",
                    "bmp_rgb4_byte.bmp", "bmp_monob.bmp", "bmp_topdown.bmp", "tiff_raw_rgb24.tif",
                    "tiff_lzw_pal8.tif", "tiff_deflate_gray.tif", "tiff_lzw_monob.tif", "tiff_planar_rgb24.tif",
                    "rle8.avi", "cram8.avi", "cram16.avi",
                    // Uncompressed bottom-up frames without a decoder.
                    "dib_bgr24.avi", "dib_pal8.avi"));

// A YUV4MPEG2 file gets RGB and palette pictures as the blitter converts
// them to planar 4:2:0 (bottom-up bitmap frames the right way up): their
// luma within 40 dB of ffmpeg's conversion (NAME.y, picture_play_fixtures.sh).
TEST(PicturePlayTest, YuvFileGetsPicturesThroughTheBlitter) {
  for (const char* name : {"png_rgb24.png", "bmp_pal8.bmp", "dib_bgr24.avi"}) {
    SCOPED_TRACE(name);
    const std::string out = testsupport::TempPath(std::string(name) + ".y4m");
    setenv("VELMORA_VIDEO_OUT", out.c_str(), 1);
    const testsupport::PlayedFile run = testsupport::PlayToEnd(App_RegisterBuiltInClasses, Dir() + name);
    unsetenv("VELMORA_VIDEO_OUT");
    EXPECT_TRUE(run.Stopped);
    EXPECT_TRUE(run.Errors.empty());
    const std::string y4m = testsupport::ReadFile(out), want = testsupport::ReadFile(Dir() + name + ".y");
    ASSERT_FALSE(want.empty());
    const size_t frame = y4m.find("FRAME\n");
    ASSERT_NE(frame, std::string::npos);
    ASSERT_GE(y4m.size(), frame + 6 + want.size());
    double se = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      const int d = static_cast<uint8_t>(y4m[frame + 6 + i]) - static_cast<uint8_t>(want[i]);
      se += d * d;
    }
    EXPECT_GE(se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(want.size()) / se), 40.0);
  }
}

// The YUV4MPEG2 header gives the stream's size, its rate (here from the
// pictures' times) and its levels: C420jpeg only for full-range pictures,
// as ffmpeg's header of the same file has them (video_out/y4m_headers.txt,
// tools/fixtures/y4m_fixtures.sh).
TEST(PicturePlayTest, YuvFileHeaderGivesTheStreamsRateAndLevels) {
  const std::string dir = testsupport::DataDir() + "/video_out/";
  std::istringstream lines(testsupport::ReadFile(dir + "y4m_headers.txt"));
  int cases = 0;
  for (std::string name, reference; lines >> name && std::getline(lines, reference); ++cases) {
    SCOPED_TRACE(name);
    const std::string out = testsupport::TempPath(name + ".y4m");
    setenv("VELMORA_VIDEO_OUT", out.c_str(), 1);
    const testsupport::PlayedFile run = testsupport::PlayToEnd(App_RegisterBuiltInClasses, dir + name);
    unsetenv("VELMORA_VIDEO_OUT");
    EXPECT_TRUE(run.Stopped);
    const std::string y4m = testsupport::ReadFile(out);
    const std::string header = y4m.substr(0, y4m.find('\n'));
    auto field = [](const std::string& line, char key) {
      const size_t at = line.find(std::string(" ") + key);
      return at == std::string::npos ? std::string() : line.substr(at + 1, line.find(' ', at + 1) - at - 1);
    };
    for (char key : {'W', 'H', 'F', 'C'}) EXPECT_EQ(field(header, key), field(reference, key)) << header;
  }
  EXPECT_EQ(cases, 2);
}

// A TIFF under another name is no picture of these classes.
TEST(PicturePlayTest, TiffWithoutItsExtensionIsNotRecognised) {
  const std::string copy = testsupport::TempPath("picture.dat");
  ASSERT_TRUE(testsupport::WriteFile(copy, testsupport::ReadFile(Dir() + "tiff_raw_rgb24.tif")));
  testsupport::PlayedFile run;
  EXPECT_TRUE(Play(copy, &run).empty());
  EXPECT_FALSE(run.Errors.empty());
}

}  // namespace
