// MPEG-4 and MPEG-1 streams decoded through the 2700G decoder into the
// simulated chip's frames, in each rotation the display can ask for: every
// picture flipped onto the overlay, turned back, equals byte for byte the
// software engine's picture when both use the chip's exact transform.
// JPEG pictures (4:2:0, and 4:2:2 written into the chip's 4:2:0 frames)
// come out close to the reference decodes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/graph/codec.h"
#include "engine/idct/idct_codec.h"
#include "platform/sim/pvr2700.h"
#include "tests/video/jpeg/jpeg_harness.h"
#include "tests/video_out/sim_output_fixture.h"
#include "devsupport/md5.h"
#include "devsupport/m4v_decode.h"
#include "video/idct/soft_idct.h"
#include "video/mpeg1/mpeg1.h"
#include "video/mpeg4/mpeg4.h"
#include "video_out/pvr2700/pvr2700_output.h"

namespace {

// Reads the whole file in binary mode. A file that cannot be opened gives an empty string, which
// DecodeOnChip reports through its check on empty bytes.
std::string Read(const std::string& name) {
  std::ifstream f(testsupport::DataDir() + "/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The chip's transform in the software engine's kernel slots.
void ChipTransform(int16_t* coeffs, uint8_t* dst, int stride, const uint8_t* pred, bool transposed) {
  // The residual in row order, before prediction and clamping.
  int32_t r[64];
  SimPvr_InverseTransform(coeffs, r);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // The prediction is a packed 8x8 block with a stride of 8, whatever the stride of the
      // destination; a null one means the residual is the whole picture. The sum is clamped once,
      // at the end: a residual of 30 on a prediction of 240 gives 270 and is stored as 255.
      const int32_t v = std::clamp(r[y * 8 + x] + (pred ? pred[y * 8 + x] : 0), 0, 255);
      (transposed ? dst[x * stride + y] : dst[y * stride + x]) = static_cast<uint8_t>(v);
    }
}
// The kernel slots have no parameter for the transposed case, so two wrappers fix it.
void Full(int16_t* c, uint8_t* d, int s, const uint8_t* p) { ChipTransform(c, d, s, p, false); }
void Transposed(int16_t* c, uint8_t* d, int s, const uint8_t* p) { ChipTransform(c, d, s, p, true); }
// Both sizes of slot get the same full transform, so the arithmetic does not depend on which of
// them the engine picks for a block.
void InstallChipTransform(IdctKernels* k) {
  k->Full8 = k->Reduced8 = Full;
  k->Full8Transposed = k->Reduced8Transposed = Transposed;
  k->DcThroughTransform = true;
}

// One test input: a file below the data directory, the codec class that decodes it, and the code
// put into the codec's input format.
struct Stream {
  const char* File;
  FourCC Class;
  FourCC StreamFourCC;
};

// A panel and the rotation index its scan gives the frames.
struct Panel {
  int32_t StrideX, StrideY;
  int Rotation;
};

// Runs a codec into the output's decoder with two hooks in place: Send stands in the decoder's
// method table and marks when a picture is being sent, and OnFlip hashes each frame flipped
// meanwhile. The list of hashes is what the tests compare.
class Pvr2700DecodeTest : public SimOutputTest {
 protected:
  struct Capture {
    Pvr2700Output* Out = nullptr;
    // True only while the decoder's real Send runs, so flips with another cause are not counted as
    // pictures.
    bool Sending = false;
    std::vector<std::string> Md5;
  };
  // Static because the method slot takes a plain function pointer with no room for a context. Only
  // one decode can therefore be captured at a time.
  static Capture* s_capture;
  // The decoder's own Send, kept so that the replacement can forward to it.
  static ErrorCode (*s_send)(Idct*, Tick, const FlowState*);

  // The frame's picture turned back into I420 (the coded size).
  static void OnFlip(void*, uint32_t handle) {
    Capture& c = *s_capture;
    if (!c.Sending) return;
    int32_t fw, fh, pitch;
    const uint8_t* f = SimPvr_Frame(handle, &fw, &fh, &pitch);
    ASSERT_NE(f, nullptr);
    const Pvr2700Output* out = c.Out;
    const int32_t w = out->Base.InFormat.Video.Width, h = out->Base.InFormat.Video.Height;
    // The last macroblock's position plus 16 gives the extent in whole macroblocks, for example
    // 160 + 16 = 176. The turned picture is mirrored within this extent and not within the
    // picture's own size, which may be smaller.
    const int32_t ew = out->Mb.LastX + 16, eh = out->Mb.LastY + 16;
    const int rotation = out->Mb.Rotation;
    // Maps a sample of the upright picture to its column and row in the frame. With an extent of
    // 176x144, the top left sample (0, 0) is found at (0, 175) in rotation 1, at (175, 143) in
    // rotation 2 and at (143, 0) in rotation 3.
    auto at = [&](int32_t x, int32_t y, int32_t pw, int32_t ph) {
      switch (rotation) {
        case 1: return std::pair{y, pw - 1 - x};
        case 2: return std::pair{pw - 1 - x, ph - 1 - y};
        case 3: return std::pair{ph - 1 - y, x};
        default: return std::pair{x, y};
      }
    };
    std::string bytes;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const auto [col, row] = at(x, y, ew, eh);
        bytes += static_cast<char>(f[row * pitch + col]);
      }
    // Chroma follows all the luma rows of the frame, counted by the frame's height and not the
    // picture's.
    const uint8_t* chroma = f + static_cast<ptrdiff_t>(pitch) * fh;
    // The two chroma planes lie side by side in each row: the first in the left half of the pitch,
    // the second in the right half. Odd picture sizes round up, so the last column or row keeps
    // its chroma.
    for (int plane = 0; plane < 2; ++plane)
      for (int32_t y = 0; y < (h + 1) / 2; ++y)
        for (int32_t x = 0; x < (w + 1) / 2; ++x) {
          // The same turn at half size: the mirror axis has to come from the halved extent, 88 for
          // a luma extent of 176.
          const auto [col, row] = at(x, y, ew / 2, eh / 2);
          bytes += static_cast<char>(chroma[row * pitch + plane * (pitch / 2) + col]);
        }
    c.Md5.push_back(avcprobe::Md5Hex(bytes));
  }
  static ErrorCode Send(Idct* idct, Tick time, const FlowState* state) {
    // In microseconds: 1/25 of a second, matching the packet rate DecodeOnChip sets.
    SimClock_Advance(40000);  // a picture period passes between two pictures
    s_capture->Sending = true;
    const ErrorCode e = s_send(idct, time, state);
    s_capture->Sending = false;
    return e;
  }

  // Hands one piece of the stream to the codec, repeating the call for as long as the codec
  // answers that its buffer is full.
  void Feed(Node* codec, const uint8_t* data, int32_t length) {
    std::vector<uint8_t> copy(data, data + length);
    // Eight zero bytes follow the data but are not counted in the packet's length, so a reader
    // that looks slightly ahead meets zeros.
    copy.resize(static_cast<size_t>(length) + 8, 0);
    Packet p{};
    p.Data[0] = copy.data();
    p.Length = length;
    p.RefTime = TICK_NOT_SET;
    const FlowState state{DROP_NONE, TICK_NOT_SET};
    // The same packet is offered again after each full buffer. The limit of 64 keeps a codec that
    // never drains from hanging the test.
    for (int tries = 0; tries < 64 && Codec_IdctInputProcess(codec, &p, &state) == ERR_BUFFER_FULL; ++tries) {
    }
  }

  // The pictures the chip shows for the stream on this panel.
  std::vector<std::string> DecodeOnChip(const Stream& s, const Panel& panel) {
    UseDevice("screen = 240x320x16\nhardware = 2700g\n");
    SimPvrPanel p;
    p.StrideX = panel.StrideX;
    p.StrideY = panel.StrideY;
    // The panel's scan has to be in place before the output is registered and made visible, since
    // the rotation under test follows from it.
    SimPvr_SetPanel(p);
    for (const MetaEntry* block : {g_CodecClasses, g_IdctCodecClass, g_Mpeg4Classes, g_Mpeg1Classes})
      Class_Register(context_, block, nullptr);
    auto* out = reinterpret_cast<Pvr2700Output*>(Register(g_Pvr2700Classes, PVR2700_OUTPUT_CLASS));
    EXPECT_NE(out, nullptr);
    // ASSERT macros need a function returning void, so the null case is left by hand here.
    if (!out) return {};
    EXPECT_TRUE(out->HasDecoder);
    Node* node = &out->Base.Base;
    const Rect viewport{0, 0, 240, 320};
    EXPECT_EQ(Node_Set(node, VOUT_VIEWPORT, &viewport, sizeof(viewport)), ERR_NONE);
    EXPECT_EQ(Node_SetBool(node, VOUT_VISIBLE, true), ERR_NONE);
    Capture capture;
    capture.Out = out;
    // Points at a local, so it must be cleared before this function returns.
    s_capture = &capture;
    // Saved before the slot is overwritten; the other way round Send would end up calling itself.
    s_send = out->Decoder.Base.M.Send;
    out->Decoder.Base.M.Send = Send;
    SimPvr_SetFlipHook(OnFlip, nullptr);

    Node* codec = Node_Create(context_, s.Class);
    EXPECT_NE(codec, nullptr);
    EXPECT_EQ(Node_SetNode(codec, IDCT_CODEC_IDCT, &out->Decoder.Base.Base), ERR_NONE);
    PacketFormat in{};
    in.Type = PACKET_VIDEO;
    in.PacketRate = Fraction{25, 1};
    in.Video.Pixel.Flags = PF_FOURCC | PF_UNALIGNED;
    in.Video.Pixel.FourCC = s.StreamFourCC;
    EXPECT_EQ(Node_Set(codec, IDCT_CODEC_INPUT | PARAM_PIN_FORMAT, &in, sizeof(in)), ERR_NONE);
    const std::string bytes = Read(s.File);
    EXPECT_FALSE(bytes.empty()) << s.File;
    // Pieces of 4096 bytes pay no regard to picture boundaries, so the codec has to join pictures
    // across packets. A file of 10000 bytes goes in as 4096, 4096 and 1808.
    for (size_t at = 0; at < bytes.size(); at += 4096)
      Feed(codec, reinterpret_cast<const uint8_t*>(bytes.data() + at), static_cast<int32_t>(std::min<size_t>(4096, bytes.size() - at)));
    // The end of the input ends the last frame.
    const FlowState state{DROP_NONE, TICK_NOT_SET};
    (void)Codec_IdctInputProcess(codec, nullptr, &state);
    // OnFlip undoes whatever rotation the output reports, so hashes alone would match even if the
    // output had chosen another one. This check ties the rotation to the panel.
    EXPECT_EQ(out->Mb.Rotation, panel.Rotation);
    (void)Node_SetNode(codec, IDCT_CODEC_IDCT, nullptr);
    // The codec is detached from the decoder first, as the output lives on after it.
    Node_Release(codec);
    SimPvr_SetFlipHook(nullptr, nullptr);
    out->Decoder.Base.M.Send = s_send;
    s_capture = nullptr;
    return capture.Md5;
  }
};

Pvr2700DecodeTest::Capture* Pvr2700DecodeTest::s_capture = nullptr;
ErrorCode (*Pvr2700DecodeTest::s_send)(Idct*, Tick, const FlowState*) = nullptr;

TEST_F(Pvr2700DecodeTest, PicturesEqualTheSoftwareEnginesInEveryRotation) {
  const Stream streams[] = {
      {"mpeg4/mv4.m4v", MPEG4_ASP_CLASS, FOURCC("XVID")},
      {"mpeg1/a.m1v", MPEG1_DECODER_CLASS, FOURCC("MPEG")},
  };
  const Panel panels[] = {
      {2, 480, 0},     // scanned as shown
      {-480, 2, 1},    // turned: x runs down the scan, mirrored
      {-2, -480, 2},   // upside down
      {480, -2, 3},    // turned the other way
  };
  // The software decode does not depend on the panel, so it runs once per stream and serves all
  // four rotations.
  for (const Stream& s : streams) {
    m4vdec::Options o;
    o.Class = s.Class;
    o.StreamFourCC = s.StreamFourCC;
    o.InstallKernels = InstallChipTransform;
    const m4vdec::Result want = m4vdec::Decode(Read(s.File), o);
    // Guards against two empty or very short lists passing as equal.
    ASSERT_GT(want.Md5.size(), 10u) << s.File;
    for (const Panel& panel : panels) {
      SCOPED_TRACE(testing::Message() << s.File << " rotation " << panel.Rotation);
      const std::vector<std::string> got = DecodeOnChip(s, panel);
      ASSERT_EQ(got.size(), want.Md5.size());
      // Only the first difference is reported: later pictures are predicted from earlier ones and
      // would mostly repeat the same error.
      int first = -1;
      for (size_t i = 0; i < got.size() && first < 0; ++i)
        if (got[i] != want.Md5[i]) first = static_cast<int>(i);
      EXPECT_EQ(first, -1) << "first differing picture";
    }
  }
}

std::vector<uint8_t> g_lastFlip;  // the frame flipped to last: luma, U, V packed

// Takes the output through the hook's data pointer, unlike OnFlip. Rows are copied as they lie in
// the frame with no turning back, so this suits only a panel scanned as shown.
void KeepFlip(void* data, uint32_t handle) {
  const auto* out = static_cast<const Pvr2700Output*>(data);
  int32_t fw, fh, pitch;
  const uint8_t* f = SimPvr_Frame(handle, &fw, &fh, &pitch);
  // Without a frame the previous content stays.
  if (!f) return;
  const int32_t w = out->Base.InFormat.Video.Width, h = out->Base.InFormat.Video.Height;
  g_lastFlip.clear();
  for (int32_t y = 0; y < h; ++y) g_lastFlip.insert(g_lastFlip.end(), f + y * pitch, f + y * pitch + w);
  const uint8_t* chroma = f + static_cast<ptrdiff_t>(pitch) * fh;
  for (int plane = 0; plane < 2; ++plane)
    for (int32_t y = 0; y < h / 2; ++y) {
      const uint8_t* row = chroma + y * pitch + plane * (pitch / 2);
      g_lastFlip.insert(g_lastFlip.end(), row, row + w / 2);
    }
}

TEST_F(Pvr2700DecodeTest, JpegPicturesComeOutCloseToTheReference) {
  struct Case {
    const char* File;
    const char* Reference;
    // 1 means chroma at half height (4:2:0), 0 chroma at full height (4:2:2).
    int Ys;  // vertical chroma shift of the reference
  } const cases[] = {{"420.jpg", "420.yuv", 1}, {"422.jpg", "422.yuv", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    UseDevice("screen = 240x320x16\nhardware = 2700g\n");
    for (const MetaEntry* block : {g_CodecClasses, g_IdctCodecClass, g_JpegDecoderClass})
      Class_Register(context_, block, nullptr);
    auto* out = reinterpret_cast<Pvr2700Output*>(Register(g_Pvr2700Classes, PVR2700_OUTPUT_CLASS));
    ASSERT_NE(out, nullptr);
    const Rect viewport{0, 0, 240, 320};
    ASSERT_EQ(Node_Set(&out->Base.Base, VOUT_VIEWPORT, &viewport, sizeof(viewport)), ERR_NONE);
    ASSERT_EQ(Node_SetBool(&out->Base.Base, VOUT_VISIBLE, true), ERR_NONE);
    // Emptied for each case, so a decode that flips nothing fails the size check below instead of
    // being compared through the picture of the case before.
    g_lastFlip.clear();
    SimPvr_SetFlipHook(KeepFlip, out);
    Node* codec = Node_Create(context_, JPEG_DECODER_CLASS);
    ASSERT_NE(codec, nullptr);
    ASSERT_EQ(Node_SetNode(codec, IDCT_CODEC_IDCT, &out->Decoder.Base.Base), ERR_NONE);
    PacketFormat in{};
    in.Type = PACKET_VIDEO;
    in.Video.Pixel.Flags = PF_FOURCC;
    in.Video.Pixel.FourCC = JPEG_DECODER_CLASS;
    ASSERT_EQ(Node_Set(codec, IDCT_CODEC_INPUT | PARAM_PIN_FORMAT, &in, sizeof(in)), ERR_NONE);
    const std::vector<uint8_t> bytes = jpeg_test::FileBytes(c.File);
    Packet p{};
    p.Data[0] = const_cast<uint8_t*>(bytes.data());
    p.Length = static_cast<int32_t>(bytes.size());
    p.RefTime = 0;
    p.Key = PACKET_KEY;
    const FlowState state{DROP_NONE, TICK_NOT_SET};
    // Decoding takes its time: the picture is not sent within 16 ms of the
    // output's start, when a flip would wait for the next picture.
    s_send = out->Decoder.Base.M.Send;
    // A lambda without captures converts to the plain function pointer of the slot; it reaches the
    // real method through the static s_send.
    out->Decoder.Base.M.Send = [](Idct* idct, Tick time, const FlowState* st) {
      SimClock_Advance(20000);
      return s_send(idct, time, st);
    };
    EXPECT_EQ(Codec_IdctInputProcess(codec, &p, &state), ERR_NONE);
    // The output must have noticed the 4:2:2 input, which it has to reduce to its 4:2:0 frames.
    EXPECT_EQ(out->Input422, c.Ys == 0);
    (void)Node_SetNode(codec, IDCT_CODEC_IDCT, nullptr);
    Node_Release(codec);
    SimPvr_SetFlipHook(nullptr, nullptr);

    const jpeg_test::Picture ref = jpeg_test::Reference(c.Reference, 176, 144, 1, c.Ys, false);
    // 25344 luma bytes and two chroma planes of 6336 make 38016. Checking this first keeps the
    // slices below within the vector.
    ASSERT_EQ(g_lastFlip.size(), 176u * 144 * 3 / 2);
    const std::vector<uint8_t> luma(g_lastFlip.begin(), g_lastFlip.begin() + 176 * 144);
    const std::vector<uint8_t> u(g_lastFlip.begin() + 176 * 144, g_lastFlip.begin() + 176 * 144 * 5 / 4);
    const std::vector<uint8_t> v(g_lastFlip.begin() + 176 * 144 * 5 / 4, g_lastFlip.end());
    // A 4:2:2 reference's chroma at half height: the mean of each pair of rows.
    auto half = [&](const std::vector<uint8_t>& plane) {
      // A 4:2:0 reference already has the height of the chip's chroma.
      if (c.Ys) return plane;
      std::vector<uint8_t> h;
      // Each output row averages rows 2y and 2y + 1, rounding halves up: 100 and 103 give 102.
      for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 88; ++x) h.push_back(static_cast<uint8_t>((plane[2 * y * 88 + x] + plane[(2 * y + 1) * 88 + x] + 1) / 2));
      return h;
    };
    EXPECT_GE(jpeg_test::Psnr(luma, ref.Luma), 45.0);
    // The bound is lower for 4:2:2 because the output's way of halving the chroma height need not
    // equal the mean taken here.
    EXPECT_GE(jpeg_test::Psnr(u, half(ref.Cb)), c.Ys ? 45.0 : 35.0);
    EXPECT_GE(jpeg_test::Psnr(v, half(ref.Cr)), c.Ys ? 45.0 : 35.0);
  }
}

}  // namespace
