// The JPEG decoder over the software IDCT engine, joined to a recording
// consumer: pictures are decoded from whole files (tests/data/jpeg, made by
// tools/fixtures/jpeg_fixtures.sh) and compared with ffmpeg's decodes.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/graph/codec.h"
#include "engine/graph/pixel_format.h"
#include "framework/object/context.h"
#include "framework/object/error.h"
#include "tests/support/isolation.h"
#include "tests/video/idct/soft_idct_fixture.h"
#include "video/jpeg/jpeg_decoder.h"

namespace jpeg_test {

// The planes of a picture, packed (rows without padding), as ffmpeg's raw
// output holds them; Chroma is empty for a one-plane (grey) reference.
struct Picture {
  int Width = 0, Height = 0, ChromaWidth = 0, ChromaHeight = 0;
  std::vector<uint8_t> Luma, Cb, Cr;
};

inline std::string Data(const std::string& name) { return testsupport::DataDir() + "/jpeg/" + name; }

inline std::vector<uint8_t> FileBytes(const std::string& name) {
  const std::string s = testsupport::ReadFile(Data(name));
  return std::vector<uint8_t>(s.begin(), s.end());
}

// A reference in ffmpeg's raw layout for a picture of the given size and
// chroma shifts (grey: luma only).
inline Picture Reference(const std::string& name, int w, int h, int xs, int ys, bool grey) {
  const std::vector<uint8_t> raw = FileBytes(name);
  Picture p;
  p.Width = w;
  p.Height = h;
  p.ChromaWidth = (w + (1 << xs) - 1) >> xs;
  p.ChromaHeight = (h + (1 << ys) - 1) >> ys;
  const size_t luma = size_t(w) * h, chroma = grey ? 0 : size_t(p.ChromaWidth) * p.ChromaHeight;
  EXPECT_EQ(raw.size(), luma + 2 * chroma) << name;
  if (raw.size() != luma + 2 * chroma) return p;
  p.Luma.assign(raw.begin(), raw.begin() + luma);
  p.Cb.assign(raw.begin() + luma, raw.begin() + luma + chroma);
  p.Cr.assign(raw.begin() + luma + chroma, raw.end());
  return p;
}

// The fixture pictures and their references (ffmpeg's decodes): baseline
// in every sampling, cjpeg's baseline with optimised tables, and
// progressive pictures (with restarts, grey, and 100x100 4:2:0, whose 14th
// luma block column and row lie outside the picture and are not coded).
struct ReferenceCase {
  const char* File;
  const char* Reference;
  int Width, Height, Xs, Ys;
  bool Grey;
  ErrorCode Result = ERR_NONE;
};
inline constexpr ReferenceCase kReferenceCases[] = {
    {"420.jpg", "420.yuv", 176, 144, 1, 1, false},
    {"422.jpg", "422.yuv", 176, 144, 1, 0, false},
    {"444.jpg", "444.yuv", 176, 144, 0, 0, false},
    {"gray.jpg", "gray.yuv", 176, 144, 0, 0, true},
    {"cjpeg.jpg", "cjpeg.yuv", 176, 144, 1, 1, false},
    {"progressive.jpg", "progressive.yuv", 176, 144, 1, 1, false},
    {"progressive_restart.jpg", "progressive_restart.yuv", 176, 144, 1, 1, false},
    {"progressive_gray.jpg", "progressive_gray.yuv", 176, 144, 0, 0, true},
    {"progressive100.jpg", "progressive100.yuv", 100, 100, 1, 1, false},
    // ffmpeg's layouts with doubled vertical factors.
    {"ffmpeg422.jpg", "ffmpeg422.yuv", 176, 144, 1, 0, false},
    {"ffmpeg444.jpg", "ffmpeg444.yuv", 176, 144, 0, 0, false},
    {"ffmpeg422_100.jpg", "ffmpeg422_100.yuv", 100, 100, 1, 0, false},
    {"progressive422_100.jpg", "progressive422_100.yuv", 100, 100, 1, 0, false},
};

inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += double(a[i] - b[i]) * (a[i] - b[i]);
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

class JpegTest : public idct_test::SoftIdctTest {
 protected:
  void SetUp() override {
    Make();
    for (const MetaEntry* block : {g_CodecClasses, g_IdctCodecClass, g_JpegDecoderClass})
      Class_Register(context_, block, nullptr);
    Reports().clear();
    context_->ErrorHook = OnError;
    codec_ = Node_Create(context_, JPEG_DECODER_CLASS);
    ASSERT_NE(codec_, nullptr);
    ASSERT_EQ(Node_SetNode(codec_, IDCT_CODEC_IDCT, node_), ERR_NONE);
  }
  void TearDown() override {
    (void)Codec_IdctAttach(c(), nullptr);
    Node_Release(codec_);
    idct_test::SoftIdctTest::TearDown();
  }

  IdctCodec* c() { return reinterpret_cast<IdctCodec*>(codec_); }
  JpegDecoder* d() { return reinterpret_cast<JpegDecoder*>(codec_); }

  // The input: motion JPEG of the given size (0: unknown), flags added.
  ErrorCode Open(uint32_t flags = 0, int w = 0, int h = 0) {
    PacketFormat in{};
    in.Type = PACKET_VIDEO;
    in.Video.Width = w;
    in.Video.Height = h;
    in.Video.Pixel.Flags = PF_FOURCC | flags;
    in.Video.Pixel.FourCC = JPEG_DECODER_CLASS;
    return Node_Set(codec_, IDCT_CODEC_INPUT | PARAM_PIN_FORMAT, &in, sizeof(in));
  }

  ErrorCode Feed(const std::vector<uint8_t>& bytes, Tick time = 0) {
    Packet p{};
    p.Data[0] = const_cast<uint8_t*>(bytes.data());
    p.Length = static_cast<int32_t>(bytes.size());
    p.RefTime = time;
    p.Key = PACKET_KEY;
    const FlowState state{DROP_NONE, TICK_NOT_SET};
    return Codec_IdctInputProcess(codec_, &p, &state);
  }

  // The last picture the consumer got, packed.
  Picture Shown() {
    Picture p;
    const VideoFormat& f = sink_->Format.Video;
    int xs = 0, ys = 0, pitchShift = 0;
    if (!PixFmt_ChromaShifts(&f.Pixel, &xs, &ys, &pitchShift) || !sink_->Kept.Last.Data[0]) return p;
    p.Width = f.Width;
    p.Height = f.Height;
    p.ChromaWidth = (f.Width + (1 << xs) - 1) >> xs;
    p.ChromaHeight = (f.Height + (1 << ys) - 1) >> ys;
    const auto plane = [&](int i, int w, int h, int pitch, std::vector<uint8_t>& out) {
      const auto* src = static_cast<const uint8_t*>(sink_->Kept.Last.Data[i]);
      for (int y = 0; y < h; ++y) out.insert(out.end(), src + size_t(y) * pitch, src + size_t(y) * pitch + w);
    };
    plane(0, p.Width, p.Height, f.Pitch, p.Luma);
    plane(1, p.ChromaWidth, p.ChromaHeight, f.Pitch >> pitchShift, p.Cb);
    plane(2, p.ChromaWidth, p.ChromaHeight, f.Pitch >> pitchShift, p.Cr);
    return p;
  }

  // Decodes a whole file as one packet; the picture shown.
  Picture Decode(const std::string& name, ErrorCode expected = ERR_NONE) {
    EXPECT_EQ(Open(), ERR_NONE);
    const int before = sink_->Kept.Packets;
    EXPECT_EQ(Feed(FileBytes(name)), expected) << name;
    EXPECT_EQ(sink_->Kept.Packets, before + 1) << name;
    return Shown();
  }

  // Every report of the test: (group, number).
  static std::vector<std::pair<FourCC, int32_t>>& Reports() {
    static std::vector<std::pair<FourCC, int32_t>> reports;
    return reports;
  }
  static void OnError(Context*, Node*, FourCC group, int32_t number, FmtArgs) { Reports().push_back({group, number}); }

  Node* codec_ = nullptr;
};

}  // namespace jpeg_test
