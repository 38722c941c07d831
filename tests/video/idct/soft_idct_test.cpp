// The software IDCT engine SIDC: formats and buffer geometry, the
// down-scaling rules, buffer allocation and its limits, frame start,
// presentation, buffer rotation for slow video memory, scale changes with
// their contents, transposed buffers, and Mode.
#include <gtest/gtest.h>

#include "tests/framework/device/device_fixture.h"
#include "tests/video/idct/soft_idct_fixture.h"
#include "video/idct/geometry.h"

namespace idct_test {
namespace {

// Drives the software IDCT engine through the fixture's node and checks what it reports, what its
// buffers hold and what reaches the recording sink. Settings go in through Node_SetInt and
// Node_Set, frames through the member table (FrameStart, then Send), and results are read back
// from the engine's own fields. Order matters: Make comes before any engine call, the buffer size
// before the format, the format before the buffer count, and FrameStart before a Send that is to
// show a picture. Tests of kept contents paint a computable pattern, change the engine, and
// compare samples with the formula.
TEST_F(SoftIdctTest, FormatsGiveTheirGeometryOrAreRefused) {
  struct Case {
    int W, H;
    uint32_t Flags;
    int Shift;  // set before the format
    ErrorCode Want;
    int S, Rows;
    int64_t Bytes;
    int OutW, OutH;
  } cases[] = {
      {176, 144, PF_YUV420, 0, ERR_NONE, 240, 208, 75840, 176, 144},
      {176, 144, PF_YUV420, 1, ERR_NONE, 152, 136, 20672 + 2 * (5168 + 4 * 76), 88, 72},
      {176, 144, PF_YUV422, 0, ERR_NONE, 240, 208, 49920 + 2 * (24960 + 4 * 120), 176, 144},
      {64, 64, PF_YUV444, 0, ERR_NONE, 128, 128, 3 * 16384, 64, 64},
      {1272, 16, PF_YUV420, 2, ERR_NONE, 1280 / 4 + 64, 4 + 64, -1, 318, 4},  // 160 words: Shift stays 2
      {1288, 16, PF_YUV420, 2, ERR_NONE, 1296 / 2 + 64, 8 + 64, -1, 644, 8},  // 162: Shift drops to 1
      {65535, 65535, PF_YUV420, 0, ERR_NOT_SUPPORTED, 0, 0, 0, 0, 0},         // no wrapped small buffer
      {176, 144, PF_RGB, 0, ERR_NOT_SUPPORTED, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Make();
    // The scale is asked for before the format, so setting the format is what settles it: 1288
    // wide asks for 2 and ends at 1, giving a pitch of 1296 / 2 + 64 = 712.
    ASSERT_EQ(Node_SetInt(node_, IDCT_SHIFT, c.Shift), ERR_NONE);
    ASSERT_EQ(Node_SetInt(node_, IDCT_BUF_WIDTH, c.W), ERR_NONE);
    ASSERT_EQ(Node_SetInt(node_, IDCT_BUF_HEIGHT, c.H), ERR_NONE);
    const VideoFormat f = Yuv(c.W, c.H, c.Flags);
    EXPECT_EQ(Node_Set(node_, IDCT_FORMAT, &f, sizeof(f)), c.Want) << c.W << "x" << c.H;
    (void)Node_SetInt(node_, IDCT_BUF_COUNT, 2);
    if (c.Want != ERR_NONE) {
      EXPECT_NE(e()->Out.Type, PACKET_VIDEO);
      EXPECT_NE(sink_->Format.Type, PACKET_VIDEO) << "the consumer is left without a format";
      Planes p{};
      EXPECT_EQ(m().LockBuffer(idct(), 0, p, nullptr, nullptr), ERR_INVALID_PARAM);
      EXPECT_EQ(p[0], nullptr);
      continue;
    }
    EXPECT_EQ(e()->S, c.S) << c.W << "x" << c.H;
    EXPECT_EQ(e()->H, c.Rows);
    // Rows with -1 check only the pitch and the row count.
    if (c.Bytes >= 0) {
      EXPECT_EQ(e()->BufferBytes, c.Bytes);
    }
    EXPECT_EQ(Node_GetInt(node_, IDCT_BUF_COUNT), 2);
    // The 32 extra bytes leave room to move Base up to a 32-byte boundary wherever the allocation
    // starts.
    EXPECT_EQ(e()->Buf[1].Allocated, e()->BufferBytes + 32);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(e()->Buf[1].Base) % 32, 0u);
    // The produced format: scaled size, pitch S, the alignment and border
    // flags, and the consumer has it.
    EXPECT_EQ(sink_->Format.Type, PACKET_VIDEO);
    EXPECT_EQ(sink_->Format.Video.Width, c.OutW);
    EXPECT_EQ(sink_->Format.Video.Height, c.OutH);
    EXPECT_EQ(sink_->Format.Video.Pitch, c.S);
    EXPECT_EQ(sink_->Format.Video.Pixel.Flags, c.Flags | PF_IDCT_ALIGNED | PF_IDCT_BORDER);
    Planes p{};
    VideoFormat whole{};
    ASSERT_EQ(m().LockBuffer(idct(), 1, p, nullptr, &whole), ERR_NONE);
    // The plane pointer skips the border of 32 rows and 32 columns: at pitch 240 that is 32 * 240
    // + 32 = 7712 bytes past Base.
    EXPECT_EQ(static_cast<uint8_t*>(p[0]), e()->Buf[1].Base + 32 * c.S + 32);
    // The whole format covers the coded area, which can be wider than the picture: for 1272 at
    // quarter size it is 384 - 64 = 320, while the output is 318 wide.
    EXPECT_EQ(whole.Width, c.S - 64);
    EXPECT_EQ(whole.Pitch, c.S);
    EXPECT_EQ(m().LockBuffer(idct(), 2, p, nullptr, nullptr), ERR_INVALID_PARAM);
  }
}

// The two free-memory figures lie on either side of the limit, two bytes per luma sample: 2 * 2048
// * 1536 = 6291456. One byte less gives quarter size, 512 x 384; the exact figure keeps full size.
// The figure is set before Configure because the scale is chosen while the engine is being set up.
TEST_F(SoftIdctTest, VeryLargePicturesAreScaledDownWhenMemoryIsShort) {
  device_test::UseProfile("pocketpc-2003");  // a 240 x 320 screen
  for (const int64_t freeBytes : {int64_t{6291455}, int64_t{6291456}}) {
    PlatMem_SetFreePhysical(freeBytes);
    Make();
    ASSERT_EQ(Configure(2048, 1536, 1), 1);
    const bool shortOfMemory = freeBytes < 2 * 2048 * 1536;
    EXPECT_EQ(e()->Shift, shortOfMemory ? 2 : 0);
    EXPECT_EQ(e()->Out.Video.Width, shortOfMemory ? 512 : 2048);
    EXPECT_EQ(e()->Out.Video.Height, shortOfMemory ? 384 : 1536);
  }
}

// The error code tells which check refused a request: ERR_NOT_SUPPORTED for a count above the
// current limit, ERR_OUT_OF_MEMORY for a buffer that was tried and given back. The count read back
// stays at 2 after either.
TEST_F(SoftIdctTest, BufferCountGrowsUpToTheLimitAndLowMemoryLowersIt) {
  Make();
  EXPECT_EQ(Configure(176, 144, 2), 2);
  EXPECT_EQ(Node_SetInt(node_, IDCT_BUF_COUNT, 1), ERR_NONE);  // never shrinks
  EXPECT_EQ(Node_GetInt(node_, IDCT_BUF_COUNT), 2);
  EXPECT_EQ(Node_SetInt(node_, IDCT_BUF_COUNT, 6), ERR_NOT_SUPPORTED);
  // A third buffer that leaves less than 64 KB free is given back, and the
  // limit stays at two buffers until the next format.
  PlatMem_SetFreePhysical(0x8000);
  EXPECT_EQ(Node_SetInt(node_, IDCT_BUF_COUNT, 3), ERR_OUT_OF_MEMORY);
  EXPECT_EQ(Node_GetInt(node_, IDCT_BUF_COUNT), 2);
  // The same request now fails with the other code, because the lowered limit refuses it before
  // memory is considered.
  EXPECT_EQ(Node_SetInt(node_, IDCT_BUF_COUNT, 3), ERR_NOT_SUPPORTED);
  PlatMem_SetFreePhysical(-1);
  EXPECT_EQ(Node_SetInt(node_, IDCT_BUF_COUNT, 3), ERR_NOT_SUPPORTED);
  // Configure sets the format again, which lifts the lowered limit, so three buffers are granted.
  EXPECT_EQ(Configure(176, 144, 3), 3);
}

// FrameStart takes the new frame number, a place for the number the destination held before, then
// the destination, the two references and the buffer to show. For a reference -1 means none, but a
// destination must be a real index.
TEST_F(SoftIdctTest, FrameStartChecksItsIndicesAndQuarterSizeTakesNoReferences) {
  Make();
  ASSERT_EQ(Configure(176, 144, 3), 3);
  // Starts at a value that is neither -1 nor a frame number used here, so the check shows that
  // FrameStart wrote the result.
  int32_t previous = 7;
  ASSERT_EQ(m().FrameStart(idct(), 5, &previous, 0, -1, -1, 0, 0), ERR_NONE);
  EXPECT_EQ(previous, -1);
  ASSERT_EQ(m().FrameStart(idct(), 6, &previous, 0, -1, -1, 0, 0), ERR_NONE);
  EXPECT_EQ(previous, 5);
  EXPECT_EQ(Node_GetInt(node_, IDCT_FRAME_NO), 6);
  const struct {
    int D, F, B;
    ErrorCode Want;
  } bad[] = {{3, -1, -1, ERR_INVALID_PARAM}, {-1, -1, -1, ERR_INVALID_PARAM}, {0, 3, -1, ERR_INVALID_PARAM},
             {0, -1, 7, ERR_INVALID_PARAM}};
  // With three buffers, index 3 is the first invalid one. Each call offers frame number 1, and the
  // 6 read afterwards proves that a refused start leaves buffer 0's number alone.
  for (const auto& c : bad) EXPECT_EQ(m().FrameStart(idct(), 1, nullptr, c.D, c.F, c.B, -1, 0), c.Want);
  EXPECT_EQ(Node_GetInt(node_, IDCT_FRAME_NO), 6);
  m().Invalidate(idct());
  EXPECT_EQ(Node_GetInt(node_, IDCT_FRAME_NO), -1);

  // 160 wide: quarter size keeps whole chroma words.
  ASSERT_EQ(Configure(160, 128, 3), 3);
  ASSERT_EQ(Node_SetInt(node_, IDCT_SHIFT, 2), ERR_NONE);
  ASSERT_EQ(e()->Shift, 2);
  // Gives buffer 1 a known number, so that the refused start below can be seen to leave it at 9
  // instead of storing 10.
  ASSERT_EQ(Node_SetInt(node_, IDCT_FRAME_NO + 1, 9), ERR_NONE);
  EXPECT_EQ(m().FrameStart(idct(), 10, nullptr, 1, 0, -1, 1, 0), ERR_NOT_SUPPORTED);
  EXPECT_EQ(Node_GetInt(node_, IDCT_FRAME_NO + 1), 9);
  EXPECT_EQ(m().FrameStart(idct(), 10, nullptr, 1, -1, -1, 1, 0), ERR_NONE);
}

// The buffer shown is the one named in FrameStart, not the one being decoded: frame 1 is written
// to buffer 1 while buffer 0 is presented.
TEST_F(SoftIdctTest, SendPresentsTheShownBufferAndOffersItAgainWhenBusy) {
  Make();
  ASSERT_EQ(Configure(176, 144, 2), 2);
  const FlowState state{DROP_NONE, 100};
  ASSERT_EQ(m().FrameStart(idct(), 0, nullptr, 0, -1, -1, -1, 0), ERR_NONE);
  // The frame start above named -1 as the buffer to show, so there is nothing to present yet.
  EXPECT_EQ(m().Send(idct(), 5, &state), ERR_NEED_MORE_DATA);
  ASSERT_EQ(m().FrameStart(idct(), 1, nullptr, 1, 0, -1, 0, 0), ERR_NONE);
  sink_->Kept.Busy = 1;
  EXPECT_EQ(m().Send(idct(), 5, &state), ERR_BUFFER_FULL);
  // LastSent moves only once the consumer has accepted the packet, so the next Send offers the
  // same buffer again.
  EXPECT_EQ(e()->LastSent, -1);
  EXPECT_EQ(sink_->Kept.Packets, 0);
  sink_->Kept.Busy = 0;
  EXPECT_EQ(m().Send(idct(), 5, &state), ERR_NONE);
  EXPECT_EQ(sink_->Kept.Packets, 1);
  EXPECT_EQ(sink_->Kept.Last.RefTime, 5);
  EXPECT_EQ(static_cast<uint8_t*>(sink_->Kept.Last.Data[0]), e()->Buf[0].Base + 32 * 240 + 32);
  // No picture was presented before this one, so there are no previous planes to pass on.
  EXPECT_EQ(sink_->Kept.Last.LastData[0], nullptr);
  EXPECT_EQ(e()->LastSent, 0);
  // The next frame carries the planes of the one shown before; a drop
  // level is passed on without a packet; the resend event shows again
  // without counting.
  ASSERT_EQ(m().FrameStart(idct(), 2, nullptr, 0, 1, -1, 1, 0), ERR_NONE);
  EXPECT_EQ(m().Send(idct(), 6, &state), ERR_NONE);
  EXPECT_EQ(static_cast<uint8_t*>(sink_->Kept.Last.LastData[0]), e()->Buf[0].Base + 32 * 240 + 32);
  const FlowState late{DROP_LATE, 100};
  // The sink gets a null packet with the state, so its packet count stays at 2 and the resend
  // below makes it 3.
  EXPECT_EQ(m().Send(idct(), 7, &late), ERR_NONE);
  EXPECT_EQ(sink_->Kept.NullPackets, 1);
  EXPECT_EQ(Node_SendEvent(node_, FLOW_RESEND), ERR_NONE);
  EXPECT_EQ(sink_->Kept.Packets, 3);
  EXPECT_EQ(sink_->Kept.LastState.CurrTime, FLOW_TIME_SHOW_UNCOUNTED);
  // A dropped frame still arrives as a packet, but one without a time or planes; the drop level
  // travels in the state beside it.
  EXPECT_EQ(m().DropFrame(idct(), nullptr, 1), ERR_NONE);
  EXPECT_EQ(sink_->Kept.Last.RefTime, TICK_NOT_SET);
  EXPECT_EQ(sink_->Kept.Last.Data[0], nullptr);
  EXPECT_EQ(sink_->Kept.LastState.DropLevel, DROP_LATE);
  // Without a consumer Send is busy.
  e()->OutProcess = nullptr;
  EXPECT_EQ(m().Send(idct(), 8, &state), ERR_BUFFER_FULL);
}

// The engine exchanges the memory behind buffer indices, so the codec keeps using index 0 while
// the picture on screen stays untouched. The test therefore compares Base pointers as well as
// indices.
TEST_F(SoftIdctTest, SlowVideoMemoryNeverOverwritesThePictureOnScreen) {
  Make();
  ASSERT_EQ(Configure(176, 144, 2), 2);
  e()->SlowVid = 1;
  const FlowState state{DROP_NONE, 0};
  ASSERT_EQ(m().FrameStart(idct(), 0, nullptr, 0, -1, -1, 0, 0), ERR_NONE);
  ASSERT_EQ(m().Send(idct(), 0, &state), ERR_NONE);
  uint8_t* onScreen = e()->Buf[0].Base;
  // A P-frame into the buffer on screen, predicted from the other one: a
  // third (extra) buffer takes its place, invisible to the codec.
  ASSERT_EQ(m().FrameStart(idct(), 1, nullptr, 0, 1, -1, 0, 0), ERR_NONE);
  // The codec still reads back the two buffers it asked for; Count includes the extra one.
  EXPECT_EQ(Node_GetInt(node_, IDCT_BUF_COUNT), 2);
  EXPECT_EQ(e()->Count, 3);
  // The memory on screen now belongs to index 2, so LastSent must follow it there; otherwise the
  // next frame start would protect the wrong buffer.
  EXPECT_EQ(e()->LastSent, 2);
  EXPECT_EQ(e()->Buf[2].Base, onScreen);
  EXPECT_NE(e()->Buf[0].Base, onScreen);
  // The destination pointer has to be taken after the exchange, or decoding would write into the
  // picture on screen.
  EXPECT_EQ(e()->DstBase, e()->Buf[0].Base);
  // With a free buffer the exchange needs no allocation.
  ASSERT_EQ(m().Send(idct(), 1, &state), ERR_NONE);
  // Buffer 0's new memory is now the one on screen, which frees the memory shown first for the
  // next exchange.
  uint8_t* shown = e()->Buf[0].Base;
  ASSERT_EQ(m().FrameStart(idct(), 2, nullptr, 0, -1, -1, 0, 0), ERR_NONE);
  EXPECT_EQ(e()->Count, 3);
  EXPECT_NE(e()->Buf[0].Base, shown);
}

TEST_F(SoftIdctTest, ChangingTheScaleKeepsTheDecodedPicturesHalved) {
  Make();
  ASSERT_EQ(Configure(176, 144, 3), 3);
  // The samples of each 2 x 2 square are equal, so halving is exact however they are combined.
  // Half-size sample (5, 7) of buffer 1 stands for (10, 14) and must be 10 + 42 + 50 = 102.
  for (int i = 0; i < 3; ++i) Paint(i, [i](int x, int y) { return (x / 2 * 2 + y / 2 * 2 * 3 + i * 50) & 0xff; });
  e()->Shown = 2;
  const Packet* packet = nullptr;
  const PacketFormat* format = nullptr;
  // Takes any format change still waiting, so that the one returned after the scale change can
  // only come from that change.
  ASSERT_EQ(m().GetFrame(idct(), &packet, &format, 0), ERR_NONE);
  ASSERT_EQ(Node_SetInt(node_, IDCT_SHIFT, 1), ERR_NONE);
  EXPECT_EQ(e()->S, 152);
  EXPECT_EQ(e()->Out.Video.Width, 88);
  for (int i = 0; i < 3; ++i)
    for (int y = 0; y < 72; y += 7)
      for (int x = 0; x < 88; x += 5) ASSERT_EQ(Luma(i, x, y), (2 * x + 2 * y * 3 + i * 50) & 0xff) << i << " " << x << "," << y;
  format = nullptr;
  ASSERT_EQ(m().GetFrame(idct(), &packet, &format, 0), ERR_NONE);
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->Video.Width, 88);
  format = nullptr;
  ASSERT_EQ(m().GetFrame(idct(), &packet, &format, 0), ERR_NONE);
  EXPECT_EQ(format, nullptr) << "the new format is given once";
  // Back to full size: bigger buffers, the pictures doubled.
  ASSERT_EQ(Node_SetInt(node_, IDCT_SHIFT, 0), ERR_NONE);
  // Full size needs more bytes than the half-size buffers, so the allocation is checked along with
  // the contents.
  EXPECT_EQ(e()->Buf[2].Allocated, e()->BufferBytes + 32);
  // Both coordinates are even, so the painted value is plain 20 + 30 + 100 = 150, which half-size
  // sample (10, 5) carried in between.
  EXPECT_EQ(Luma(2, 20, 10), (20 + 10 * 3 + 100) & 0xff);
  EXPECT_EQ(Node_SetInt(node_, IDCT_SHIFT, 3), ERR_NOT_SUPPORTED);
}

// Reading IDCT_STATE changes the engine: Count falls to 0, and the pictures are back only after
// the same state has been set. Scale, frame numbers, shown buffer and samples must all return.
TEST_F(SoftIdctTest, BufferStateSurvivesASaveAndRestoreAtReducedSize) {
  Make();
  ASSERT_EQ(Configure(176, 144, 3), 3);
  ASSERT_EQ(Node_SetInt(node_, IDCT_SHIFT, 1), ERR_NONE);
  for (int i = 0; i < 3; ++i) {
    // The pattern is painted at half size, over 88 x 72 samples, and wraps at 256: in buffer 2,
    // sample (87, 70) is 87 + 140 + 80 = 307, stored as 51.
    Paint(i, [i](int x, int y) { return (x + 2 * y + 40 * i) & 0xff; });
    ASSERT_EQ(Node_SetInt(node_, IDCT_FRAME_NO + i, 20 + i), ERR_NONE);
  }
  ASSERT_EQ(Node_SetInt(node_, IDCT_SHOW, 1), ERR_NONE);
  IdctBufferState state;
  ASSERT_EQ(Node_Get(node_, IDCT_STATE, &state, sizeof(state)), ERR_NONE);
  EXPECT_EQ(e()->Count, 0) << "saving releases the buffers";
  ASSERT_EQ(Node_Set(node_, IDCT_STATE, &state, sizeof(state)), ERR_NONE);
  EXPECT_EQ(e()->Shift, 1);
  EXPECT_EQ(e()->Out.Video.Width, 88);
  EXPECT_EQ(e()->Out.Video.Height, 72);
  ASSERT_EQ(Node_GetInt(node_, IDCT_BUF_COUNT), 3);
  EXPECT_EQ(e()->Shown, 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Node_GetInt(node_, IDCT_FRAME_NO + i), 20 + i);
    for (int y = 0; y < 72; y += 5)
      for (int x = 0; x < 88; x += 3) ASSERT_EQ(Luma(i, x, y), (x + 2 * y + 40 * i) & 0xff) << i;
  }
}

// A turned buffer holds at (x, y) what was at (y, x), so the factors 7 and 13 change places in the
// expected value. Unequal factors make a missed turn visible.
TEST_F(SoftIdctTest, TransposedBuffersRoundTrip) {
  Make();
  ASSERT_EQ(Configure(176, 144, 2), 2);
  e()->IdctSwap = 1;
  for (int i = 0; i < 2; ++i) Paint(i, [i](int x, int y) { return (x * 7 + y * 13 + i) & 0xff; });
  const std::vector<uint8_t> before = Bytes(0);
  PacketFormat turned = e()->Out;
  // The direction bit and the swapped sizes go together in one request; the pitch then follows the
  // new width, 144 + 64 = 208.
  turned.Video.Direction ^= DIR_SWAPXY;
  std::swap(turned.Video.Width, turned.Video.Height);
  ASSERT_EQ(Node_Set(node_, IDCT_OUTPUT | PARAM_PIN_FORMAT, &turned, sizeof(turned)), ERR_NONE);
  EXPECT_EQ(e()->S, 208);
  EXPECT_EQ(e()->Out.Video.Direction & DIR_SWAPXY, DIR_SWAPXY);
  EXPECT_EQ(sink_->Format.Video.Width, 144);
  for (int i = 0; i < 2; ++i)
    for (int y = 0; y < 176; y += 9)
      for (int x = 0; x < 144; x += 11) ASSERT_EQ(Luma(i, x, y), (y * 7 + x * 13 + i) & 0xff);
  PacketFormat back = e()->Out;
  back.Video.Direction ^= DIR_SWAPXY;
  std::swap(back.Video.Width, back.Video.Height);
  ASSERT_EQ(Node_Set(node_, IDCT_OUTPUT | PARAM_PIN_FORMAT, &back, sizeof(back)), ERR_NONE);
  EXPECT_EQ(e()->S, 240);
  // Compares the picture area only, at the original pitch of 240; the borders are not part of the
  // round trip.
  for (int y = 0; y < 144; ++y)
    for (int x = 0; x < 176; ++x) ASSERT_EQ(Luma(0, x, y), before[(32 + y) * 240 + 32 + x]);
  // Not at half size, and only when the setting asks for it.
  e()->IdctSwap = 0;
  // The engine is back in its normal direction here, so this asks for a real turn and is refused
  // because of IdctSwap alone.
  EXPECT_EQ(Node_Set(node_, IDCT_OUTPUT | PARAM_PIN_FORMAT, &turned, sizeof(turned)), ERR_NOT_SUPPORTED);
}

TEST_F(SoftIdctTest, ModeBitsBeyondTheEngineAreRefused) {
  const struct {
    FourCC Class;
    int32_t Mode;
    ErrorCode Want;
  } cases[] = {{SOFT_IDCT_CLASS, IDCT_MODE_QPEL, ERR_NOT_SUPPORTED}, {SOFT_IDCT_CLASS, IDCT_MODE_GMC, ERR_NOT_SUPPORTED},
               {SOFT_IDCT_CLASS, IDCT_MODE_BIT2, ERR_NONE},         {SOFT_IDCT_ASP_CLASS, IDCT_MODE_QPEL, ERR_NONE},
               {SOFT_IDCT_ASP_CLASS, IDCT_MODE_GMC | IDCT_MODE_QPEL, ERR_NONE}};
  for (const auto& c : cases) {
    Make(c.Class);
    ASSERT_EQ(Configure(176, 144, 2), 2);
    // Starts from half size, so that an accepted mode can be seen to bring the engine back to full
    // size.
    ASSERT_EQ(Node_SetInt(node_, IDCT_SHIFT, 1), ERR_NONE);
    EXPECT_EQ(Node_SetInt(node_, IDCT_MODE, c.Mode), c.Want);
    if (c.Want != ERR_NONE) continue;
    // Any Mode bit keeps full size.
    EXPECT_EQ(e()->Shift, 0);
    EXPECT_EQ(Node_SetInt(node_, IDCT_SHIFT, 1), ERR_NOT_SUPPORTED);
    // The produced format carries PF_IDCT_MODE2 exactly when IDCT_MODE_BIT2 is set; the other mode
    // bits must not raise it.
    EXPECT_EQ((e()->Out.Video.Pixel.Flags & PF_IDCT_MODE2) != 0, (c.Mode & IDCT_MODE_BIT2) != 0);
  }
  // The subclass ranks before the plain engine.
  Make();
  Array ids;
  Array_InitOn(&ids, nullptr);
  Class_ListDerived(context_, &ids, IDCT_CLASS);
  // Stops the test before the two reads below if fewer than two classes are listed. Their order is
  // the reverse of the one in which Make registers the two engine blocks.
  ASSERT_GE(Array_Count<FourCC>(&ids), 2u);
  EXPECT_EQ(Array_Data<FourCC>(&ids)[0], SOFT_IDCT_ASP_CLASS);
  EXPECT_EQ(Array_Data<FourCC>(&ids)[1], SOFT_IDCT_CLASS);
  Array_Free(&ids);
}

}  // namespace
}  // namespace idct_test
