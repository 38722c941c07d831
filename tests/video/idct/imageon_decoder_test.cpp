// The Imageon chip's IDCT decoder (AHII) inside its output, against the
// simulated chip: what each block call hands the chip (groups, scan,
// vectors, order on turned buffers, the DC correction), and whole streams
// decoded through it in every display rotation, whose pictures must be the
// software engine's byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/graph/codec.h"
#include "engine/idct/idct_codec.h"
#include "platform/gui/gdi.h"
#include "platform/sim/compositor.h"
#include "platform/sim/imageon.h"
#include "devsupport/consumer_sink.h"
#include "tests/video_out/sim_output_fixture.h"
#include "video/idct/chip_kernels.h"
#include "video/idct/soft_idct.h"
#include "video/mpeg1/mpeg1.h"
#include "video/mpeg4/mpeg4.h"
#include "video_out/imageon/imageon_output.h"

namespace {

// The block tests run a decoder call by call and read what reached the chip from the simulator's
// log. Make gives the output, Start brings its decoder to an open frame and empties the log, and
// Blocks takes the block calls logged since. Because taking the log empties it, a test must read
// everything it needs from one take.
class ImageonDecoderTest : public SimOutputTest {
 protected:

  // The simulated chip is handed its transform kernels before each test, ahead of the Make or
  // Configure call that sets it up.
  void SetUp() override { SimImageon_SetKernels(Idct_ChipKernels()); }
  // Builds the output on a simulated chip whose display is turned by rotation quarter turns. The
  // chip is configured before the device is chosen and the class registered, so the output meets
  // the chip in its final state. The result can be null, which callers assert before they use it.
  ImageonOutput* Make(uint32_t rotation = 0) {
    SimImageonConfig c = SimImageon_DefaultConfig();
    c.Rotation = rotation;
    SimImageon_Configure(c);
    UseDevice("screen = 240x320x16\nhardware = imageon\n");
    return reinterpret_cast<ImageonOutput*>(Register(g_ImageonOutputClass, IMAGEON_OUTPUT_CLASS));
  }
  // The decoder with the geometry a codec gives it and two buffers.
  Idct* Start(ImageonOutput* a, int32_t width, int32_t height) {
    // The checks here are EXPECT and not ASSERT because the function returns a value, which
    // gtest's ASSERT macros do not allow. The buffer size and the format come before the count, so
    // the two buffers are made with known dimensions.
    Node* d = &a->Decoder.Base.Base;
    EXPECT_EQ(Node_SetInt(d, IDCT_BUF_WIDTH, width), ERR_NONE);
    EXPECT_EQ(Node_SetInt(d, IDCT_BUF_HEIGHT, height), ERR_NONE);
    VideoFormat f{};
    f.Width = width, f.Height = height, f.Aspect = ASPECT_ONE;
    f.Pixel.Flags = PF_YUV420;
    EXPECT_EQ(Node_Set(d, IDCT_FORMAT, &f, sizeof(f)), ERR_NONE);
    EXPECT_EQ(Node_SetInt(d, IDCT_BUF_COUNT, 2), ERR_NONE);
    EXPECT_EQ(Node_GetInt(d, IDCT_BUF_COUNT), 2);
    Idct* idct = &a->Decoder.Base;
    // Frame 1 goes into buffer 0 with no forward or backward reference (-1, -1). Tests can issue
    // blocks straight away, and the log is emptied next so that the setup does not show up in
    // their expectations.
    EXPECT_EQ(idct->M.FrameStart(idct, 1, nullptr, 0, -1, -1, 0, 0), ERR_NONE);
    (void)SimLog_Take();
    return idct;
  }
  // The chip's block calls logged since the last take: "intra G S" or
  // "mc G fwd", G the group count, S the scan flag.
  static std::vector<std::string> Blocks() {
    // Turns the log into short strings that can be compared as a list. Lines of other kinds are
    // dropped, and so is the macroblock position, which a test that needs it has to parse from the
    // raw log.
    std::vector<std::string> out;
    for (const std::string& line : SimLog_Take()) {
      unsigned pos = 0, groups = 0, scan = 0;
      char fwd[32] = {};
      // A line counts only when all three fields were converted. An inter line fails here at its
      // literal text and is tried against the second pattern.
      if (std::sscanf(line.c_str(), "ahi.idct.intra pos=%u groups=%u scan=%u", &pos, &groups, &scan) == 3)
        out.push_back("intra " + std::to_string(groups) + " " + std::to_string(scan));
      else if (std::sscanf(line.c_str(), "ahi.idct.mc pos=%u groups=%u fwd=%31s", &pos, &groups, fwd) == 3)
        out.push_back("mc " + std::to_string(groups) + " " + fwd);
    }
    return out;
  }
};

// A block with n non-zero coefficients along the zigzag, values 1..n.
void Fill(int16_t* block, int n) {
  // The table has 20 entries, so n may not exceed 20; callers cap it at 17. The block must hold
  // 128 values, since all of them are cleared. Fill(block, 4) sets block[0] = 1, block[1] = 2,
  // block[8] = 3 and block[16] = 4.
  static constexpr uint8_t kZigzag[20] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33};
  std::fill(block, block + 128, 0);
  for (int i = 0; i < n; ++i) block[kZigzag[i]] = static_cast<int16_t>(i + 1);
}

// A group is three words: one with four run bytes, then two with two 16-bit levels each. 17
// coefficients need 5 groups, so the fifth starts at word 4 x 3 = 12 and the end word follows at 5
// x 3 = 15.
TEST(ImageonGroupsTest, PairsArePackedFourToAGroupWithRunsAndAnEndWord) {
  alignas(16) int16_t block[128];
  Fill(block, 17);
  uint32_t groups[IMAGEON_GROUP_WORDS];
  static constexpr uint8_t kZigzag[17] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12};
  ASSERT_EQ(Imageon_PackGroups(block, 17, kZigzag, groups), 5u);
  EXPECT_EQ(groups[0], 0x00000000u);                 // four runs of 0
  EXPECT_EQ(groups[1], 0x00010002u);                 // levels 1 and 2
  EXPECT_EQ(groups[2], 0x00030004u);                 // levels 3 and 4
  EXPECT_EQ(groups[12], 0x00FFFFFFu);                // the fifth: one pair, the other runs 0xFF
  EXPECT_EQ(groups[13], 0x00110000u);                // level 17
  EXPECT_EQ(groups[15], 0xFFFFFFFFu);                // the end word

  // Runs count the zeros skipped; negative levels keep 16 bits.
  std::fill(block, block + 128, 0);
  block[0] = -3, block[16] = 5;  // zigzag positions 0 and 3
  // The first level has run 0. The second skips the zeros at positions 1 and 2, so its run is 2,
  // and the two unused runs are 0xFF: 0x0002FFFF. The levels -3 and 5 pack to 0xFFFD and 0x0005,
  // and the end word comes right after the single group.
  ASSERT_EQ(Imageon_PackGroups(block, 4, kZigzag, groups), 1u);
  EXPECT_EQ(groups[0], 0x0002FFFFu);
  EXPECT_EQ(groups[1], 0xFFFD0005u);
  EXPECT_EQ(groups[3], 0xFFFFFFFFu);
  // An empty block and a length beyond 64 give no groups.
  EXPECT_EQ(Imageon_PackGroups(block, 0, kZigzag, groups), 0u);
  // Even without groups the end word is written, at word 0, so the chip's list is terminated for
  // an empty block too.
  EXPECT_EQ(groups[0], 0xFFFFFFFFu);
  EXPECT_EQ(Imageon_PackGroups(block, 65, kZigzag, groups), 0u);
}

// Checks the scan used on turned buffers and the length that goes with it. Each table entry has to
// stay inside the 64 coefficients of a block, and entries 1 and 2 are those of the plain zigzag
// (1, 8) exchanged.
TEST(ImageonGroupsTest, TheTransposedScanRunsOverTheMappedLength) {
  for (int i = 0; i < 64; ++i) {
    const int zz = g_ImageonTransposedZigzag[i];
    EXPECT_LT(zz, 64);
  }
  EXPECT_EQ(g_ImageonTransposedZigzag[1], 8);
  EXPECT_EQ(g_ImageonTransposedZigzag[2], 1);
  // Lengths round up to the end of a zigzag diagonal: 1, 3, 6, 10 and so on to 63 and 64.
  // Transposing mirrors a coefficient along its own diagonal, so with 2 coefficients the last one
  // may land on position 2, and 3 positions have to be scanned.
  const int expected[] = {0, 1, 3, 3, 6, 6, 6, 10};
  for (int n = 0; n < 8; ++n) EXPECT_EQ(Imageon_TransposedLength(n), expected[n]) << n;
  EXPECT_EQ(Imageon_TransposedLength(62), 63);
  EXPECT_EQ(Imageon_TransposedLength(63), 63);
  EXPECT_EQ(Imageon_TransposedLength(64), 64);
}

// On an upright display the blocks reach the chip in call order. Scans 0, 1 and 2 become the flags
// 1, 2 and 4. An empty luma block still sends one group, while an empty chroma block sends none.
TEST_F(ImageonDecoderTest, IntraBlocksCarryTheirDcAndScan) {
  ImageonOutput* a = Make();
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(a->HasDecoder);
  Idct* idct = Start(a, 32, 32);
  alignas(16) int16_t block[128];
  idct->M.MbStart(idct, 1, 0);
  const int lengths[6] = {0, 17, 1, 64, 0, 5};  // luma 0 empty, chroma U empty
  const int scans[6] = {0, 0, 1, 2, 0, 0};
  for (int b = 0; b < 6; ++b) {
    // Only 17 coefficients are filled even where the decoder is told 64, which keeps Fill inside
    // its table. The group count follows the non-zero coefficients: block 3 is announced with
    // length 64 but sends 5 groups, as 17 pairs need.
    Fill(block, std::min(lengths[b], 17));
    idct->M.IntraBlock(idct, block, lengths[b], scans[b]);
  }
  const std::vector<std::string> expected = {"intra 1 1", "intra 5 1", "intra 1 2", "intra 5 4", "intra 0 1",
                                             "intra 2 1"};
  EXPECT_EQ(Blocks(), expected);
  idct->M.FrameEnd(idct);
  const std::vector<std::string> log = SimLog_Take();
  // Ending the frame must close it on the chip exactly once.
  EXPECT_EQ(Count(log, "ahi.idct.end n=0"), 1);
}

// A packed vector holds y in its upper 16 bits and x in its lower 16, and the chip gets both
// doubled. Only a vector with both parts odd gets the correction: (1, 1) sends one group with DC
// 2, while (1, 0) sends no group at all.
TEST_F(ImageonDecoderTest, TheGreenTintCorrectionRaisesTheDcOfDiagonalHalfSamplePredictions) {
  ImageonOutput* a = Make();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->IdctBug, 1);  // the chip that needs it
  struct Case {
    int32_t bug;
    PackedMv vector;
    const char* expected;
  };
  const Case cases[] = {
      {1, 0x00010001, "mc 1 2,2"},   // (1, 1) half samples: DC 2
      {1, 0x00000001, "mc 0 2,0"},   // (1, 0): none
      {1, 0x00030003, "mc 1 6,6"},
      {0, 0x00010001, "mc 0 2,2"},   // the switch off
      {1, -1, "mc 1 -2,-2"},         // (-1, -1)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // The switch is set before the frame starts and again for each case, because all cases share
    // the output and would otherwise inherit the previous setting.
    ASSERT_EQ(Node_SetInt(&a->Base.Base, IMAGEON_IDCT_BUG, c.bug), ERR_NONE);
    Idct* idct = Start(a, 32, 32);
    alignas(16) int16_t block[128] = {};
    const PackedMv vectors[6] = {c.vector, c.vector, c.vector, c.vector, c.vector, c.vector};
    idct->M.MbStart(idct, 0, 0);
    idct->M.MbMotion(idct, vectors, nullptr);
    idct->M.InterBlock(idct, block, 0);
    idct->M.InterBlock(idct, nullptr, 0);  // a block without residual may come without coefficients
    const std::vector<std::string> blocks = Blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], c.expected);
    EXPECT_EQ(blocks[1], c.expected);
    // Only a call that sent a group has filled the decoder's group words. The first level sits in
    // the upper half of word 1, so a DC of 2 reads 0x00020000.
    if (c.bug && blocks[0].rfind("mc 1", 0) == 0) {
      EXPECT_EQ(a->Decoder.Groups[1], 0x00020000u);
    }
  }
}

// Turning a macroblock exchanges its upper right and lower left luma blocks, so Y2 has to reach
// the chip before Y1. The codec still delivers them as 0, 1, 2, 3, which means block 1 cannot be
// issued before block 2 has arrived. Chroma keeps its order.
TEST_F(ImageonDecoderTest, TurnedBuffersGetBlocksInTheOrderY0Y2Y1Y3UVWithTheirVectors) {
  ImageonOutput* a = Make(1);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(Node_SetInt(&a->Base.Base, IMAGEON_IDCT_BUG, 0), ERR_NONE);
  Idct* idct = Start(a, 48, 32);
  ASSERT_TRUE(a->Swapped);
  // The 48 x 32 picture is stored as 32 x 48, so a row of the turned buffer holds 2 macroblocks
  // where the upright one would hold 3.
  EXPECT_EQ(a->FrameFormat.Width, 32);
  EXPECT_EQ(a->FrameFormat.Height, 48);
  alignas(16) int16_t block[128];
  // Intra: block k has 4k + 1 coefficients (k + 1 groups).
  idct->M.MbStart(idct, 2, 1);
  for (int b = 0; b < 6; ++b) {
    // Block 5 would take 21 coefficients; the cap at 17 leaves it with 5 groups, the same as block
    // 4. The different counts of the luma blocks are what makes their order visible in the log.
    Fill(block, std::min(4 * b + 1, 17));
    idct->M.IntraBlock(idct, block, 4 * b + 1, 0);
  }
  std::vector<std::string> expected = {"intra 1 1", "intra 3 1", "intra 2 1", "intra 4 1", "intra 5 1", "intra 5 1"};
  // The raw log is parsed here, since Blocks would drop the position that is checked along with
  // the groups.
  const std::vector<std::string> log = SimLog_Take();
  std::vector<std::string> intra;
  for (const std::string& line : log) {
    unsigned pos = 0, groups = 0, scan = 0;
    if (std::sscanf(line.c_str(), "ahi.idct.intra pos=%u groups=%u scan=%u", &pos, &groups, &scan) == 3) {
      intra.push_back("intra " + std::to_string(groups) + " " + std::to_string(scan));
      EXPECT_EQ(pos, 1u + 2u * 2u);  // row 1, column 2 turned: 1 + 2 x (32 / 16)
    }
  }
  EXPECT_EQ(intra, expected);

  // Inter: each block's vector (x, y) reaches the chip exchanged and doubled.
  const PackedMv vectors[6] = {0x00010002, 0x00030004, 0x00050006, 0x00070008, 0x0009000A, 0x000B000C};
  idct->M.MbStart(idct, 0, 0);
  idct->M.MbMotion(idct, vectors, nullptr);
  for (int b = 0; b < 6; ++b) {
    Fill(block, 0);
    idct->M.InterBlock(idct, block, 0);
  }
  expected = {"mc 0 2,4", "mc 0 10,12", "mc 0 6,8", "mc 0 14,16", "mc 0 18,20", "mc 0 22,24"};
  EXPECT_EQ(Blocks(), expected);

  // Alternate scans trade places: horizontal goes as vertical.
  idct->M.MbStart(idct, 0, 0);
  for (int b = 0; b < 6; ++b) {
    Fill(block, 2);
    // Blocks 0, 2 and 4 ask for scan 1 and the others for scan 2. Upright these would be the flags
    // 2 and 4; turned they are 4 and 2. With Y2 ahead of Y1 the luma flags read 4, 4, 2, 2.
    idct->M.IntraBlock(idct, block, 2, b % 2 + 1);
  }
  expected = {"intra 1 4", "intra 1 4", "intra 1 2", "intra 1 2", "intra 1 4", "intra 1 2"};
  EXPECT_EQ(Blocks(), expected);
}

// A codec may name the buffer on screen as its next destination, and drawing there would be
// visible. The test asks for just that and checks that another surface is written. With 4096 bytes
// two frames of 1536 bytes fit and a third does not, so no spare can be made.
TEST_F(ImageonDecoderTest, TheBufferOnScreenIsNeverTheDestination) {
  struct Case {
    const char* name;
    uint32_t external;  // bytes of external memory (32 x 32 frames of 1536 bytes)
    int32_t hint;
    int allocations, vblanks;
  };
  const Case cases[] = {
      {"a spare buffer is made", 2 << 20, 0, 1, 0},
      {"no room: the buffer shown before, after the blank", 4096, 0, 0, 2},
      {"no room, without waiting", 4096, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimImageonConfig config = SimImageon_DefaultConfig();
    // Without internal memory, the external size alone decides whether a third surface fits.
    config.InternalBytes = 0;
    config.ExternalBytes = c.external;
    SimImageon_Configure(config);
    UseDevice("screen = 240x320x16\nhardware = imageon\n");
    auto* a = reinterpret_cast<ImageonOutput*>(Register(g_ImageonOutputClass, IMAGEON_OUTPUT_CLASS));
    ASSERT_NE(a, nullptr);
    Idct* idct = Start(a, 32, 32);  // frame 1 into buffer 0
    idct->M.FrameEnd(idct);
    ASSERT_EQ(idct->M.Send(idct, 0, nullptr), ERR_NONE);
    // The log is emptied after this first Send, so the allocations and blanks counted below cover
    // the start of frame 2 up to the start of frame 3.
    const int onScreen = a->Shown;
    (void)SimLog_Take();
    // Frame 2 into the buffer shown before, frame 3 into the one on screen.
    ASSERT_EQ(idct->M.FrameStart(idct, 2, nullptr, 1 - onScreen, -1, -1, 1 - onScreen, c.hint), ERR_NONE);
    EXPECT_NE(a->Slots[a->Decoder.LastDst].Surface, a->Slots[a->Shown].Surface);
    idct->M.FrameEnd(idct);
    ASSERT_EQ(idct->M.Send(idct, 0, nullptr), ERR_NONE);
    // The surface itself is remembered, not only its slot number, because surfaces can move
    // between slots. The last check would miss a write to the screen if it compared indices alone.
    AhiSurface* shown = a->Slots[a->Shown].Surface;
    int32_t previous = 0;
    // The destination named here is the slot on screen. The hint goes in as the last argument, and
    // in the case without room it decides whether the decoder waits for the blank.
    ASSERT_EQ(idct->M.FrameStart(idct, 3, &previous, a->Shown, -1, -1, a->Shown, c.hint), ERR_NONE);
    const std::vector<std::string> log = SimLog_Take();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.rfind("ahi.alloc", 0) == 0 && l.ends_with(" ok"); }),
              c.allocations);
    EXPECT_EQ(Count(log, "ahi.vblank"), c.vblanks);
    EXPECT_NE(a->Slots[a->Decoder.LastDst].Surface, a->Slots[a->Shown].Surface);
    // The frame number proves that frame 3 really was started in the slot LastDst names, so the
    // surface comparisons around it look at the right buffer.
    EXPECT_EQ(a->Slots[a->Decoder.LastDst].FrameNo, 3);
    EXPECT_NE(a->Slots[a->Decoder.LastDst].Surface, shown);
  }
}

// 64 x 64 frame buffers (6144 bytes each) in pools of the given sizes,
// buffer i painted Y = 10 + i, U = V = 100 + i.
class ImageonMemoryTest : public ImageonDecoderTest {
 protected:
  // The pool sizes decide where each buffer lands: one takes 64 x 64 x 3 / 2 = 6144 bytes, so a
  // pool of 12288 holds two. The different paint of each buffer lets a test follow a picture when
  // surfaces change places. Returns null when the class could not be registered.
  ImageonOutput* Buffers(uint32_t internal, uint32_t external, int32_t count) {
    SimImageonConfig c = SimImageon_DefaultConfig();
    c.InternalBytes = internal, c.ExternalBytes = external;
    SimImageon_Configure(c);
    UseDevice("screen = 240x320x16\nhardware = imageon\n");
    auto* a = reinterpret_cast<ImageonOutput*>(Register(g_ImageonOutputClass, IMAGEON_OUTPUT_CLASS));
    if (!a) return nullptr;
    Node* d = &a->Decoder.Base.Base;
    EXPECT_EQ(Node_SetInt(d, IDCT_BUF_WIDTH, 64), ERR_NONE);
    EXPECT_EQ(Node_SetInt(d, IDCT_BUF_HEIGHT, 64), ERR_NONE);
    VideoFormat f{};
    f.Width = 64, f.Height = 64, f.Aspect = ASPECT_ONE;
    f.Pixel.Flags = PF_YUV420;
    EXPECT_EQ(Node_Set(d, IDCT_FORMAT, &f, sizeof(f)), ERR_NONE);
    EXPECT_EQ(Node_SetInt(d, IDCT_BUF_COUNT, count), ERR_NONE);
    Idct* idct = &a->Decoder.Base;
    for (int i = 0; i < a->Allocated; ++i) {
      Planes planes{};
      VideoFormat bf{};
      EXPECT_EQ(idct->M.LockBuffer(idct, i, planes, nullptr, &bf), ERR_NONE);
      for (int p = 0; p < 3; ++p) {
        // The chroma planes are half the size in both directions, and their rows lie half the luma
        // pitch apart. Rows are painted one by one because the pitch may exceed the width.
        const int32_t w = p ? 32 : 64, h = p ? 32 : 64, pitch = p ? bf.Pitch / 2 : bf.Pitch;
        for (int32_t y = 0; y < h; ++y)
          std::memset(static_cast<uint8_t*>(planes[p]) + y * pitch, p ? 100 + i : 10 + i, static_cast<size_t>(w));
      }
      idct->M.UnlockBuffer(idct, i);
    }
    (void)SimLog_Take();
    return a;
  }
  // The kind of memory behind each slot, in slot order. The tests compare it with lists of I (64,
  // internal), E (32, external) and D (-4, the borrowed display).
  static std::vector<int32_t> Kinds(const ImageonOutput* a) {
    std::vector<int32_t> kinds;
    for (int i = 0; i < a->Allocated; ++i) kinds.push_back(a->Slots[i].Kind);
    return kinds;
  }
  // Whether every plane of buffer i holds the painting of buffer from.
  static bool Holds(const ImageonOutput* a, int i, int from) {
    // Reads the surface through the simulator and not through LockBuffer, so checking does not go
    // through the decoder under test. A plane that cannot be read counts as not holding the
    // picture.
    for (int p = 0; p < 3; ++p) {
      int32_t w = 0, h = 0;
      const std::vector<uint8_t> plane = SimImageon_ReadPlane(a->Slots[i].Surface, p, &w, &h);
      if (plane.empty()) return false;
      for (int32_t y = 0; y < (p ? 32 : 64); ++y)
        for (int32_t x = 0; x < (p ? 32 : 64); ++x)
          if (plane[static_cast<size_t>(y) * w + x] != (p ? 100 + from : 10 + from)) return false;
    }
    return true;
  }
};

// Lowering the count drops the buffers at the end, whatever memory they are in. A surplus buffer
// in the memory the kept ones have less of first takes over a kept picture, so the kept buffers
// end up better spread. Each kept slot must still show its own picture afterwards.
TEST_F(ImageonMemoryTest, SurplusBuffersInTheScarcerMemoryTradeItForAKeptPictureBeforeTheyGo) {
  constexpr int32_t I = 64, E = 32;
  struct Case {
    const char* name;
    uint32_t internal;
    int32_t keep;
    std::vector<int32_t> before, after;
    int copies;  // chip copies (three planes each)
    std::vector<int> pictures;  // the painting each kept buffer shows afterwards
  };
  const Case cases[] = {
      // Four do not fit in internal memory, so they alternate from external.
      {"4 to 3: the internal surplus takes buffer 0's picture", 12288, 3, {E, I, E, I}, {I, I, E}, 1, {0, 1, 2}},
      {"4 to 2: kept buffers balanced, nothing trades", 12288, 2, {E, I, E, I}, {E, I}, 0, {0, 1}},
      {"4 to 1: each surplus in turn trades with buffer 0", 12288, 1, {E, I, E, I}, {I}, 3, {0}},
      {"one memory: nothing to trade", 1 << 20, 2, {I, I, I, I}, {I, I}, 0, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageonOutput* a = Buffers(c.internal, 2 << 20, 4);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(Kinds(a), c.before);
    // With one buffer kept, slot 0 starts in E and the surplus buffers are I, E and I. Trading
    // with each in turn takes it to I, to E and back to I, which makes the three copies expected.
    ASSERT_EQ(Node_SetInt(&a->Decoder.Base.Base, IDCT_BUF_COUNT, c.keep), ERR_NONE);
    const std::vector<std::string> log = SimLog_Take();
    EXPECT_EQ(Kinds(a), c.after);
    EXPECT_EQ(Count(log, "ahi.blt"), 3 * c.copies);
    // The copies come before any surface is freed.
    const auto firstFree = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("ahi.free", 0) == 0; });
    // The count runs from the first free to the end of the log, so a copy made after surfaces
    // began to go would be found. When nothing is freed the range is empty.
    EXPECT_EQ(std::count_if(firstFree, log.end(), [](const std::string& l) { return l.rfind("ahi.blt", 0) == 0; }), 0);
    for (int i = 0; i < c.keep; ++i) EXPECT_TRUE(Holds(a, i, c.pictures[static_cast<size_t>(i)])) << i;
  }
}

// With memory for one picture only, one of the two buffers uses the display surface. Going down to
// one buffer must return it in both arrangements, and the kept slot must end up on the external
// surface even when it was the one that had borrowed.
TEST_F(ImageonMemoryTest, FewerBuffersGiveABorrowedDisplaySurfaceBackWhereverItSits) {
  constexpr int32_t E = 32, D = -4;
  struct Case {
    const char* name;
    bool brighten;  // the chip's brightening makes the two buffers trade places
    std::vector<int32_t> before;
  };
  const Case cases[] = {
      {"the display surface in the kept buffer", false, {D, E}},
      {"the display surface in the surplus buffer", true, {E, D}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // External memory for one full-screen picture: the second buffer borrows the display.
    SimImageonConfig config = SimImageon_DefaultConfig();
    // One picture takes 240 x 320 x 3 / 2 = 115200 bytes, which is the whole external pool, and
    // there is no internal memory to fall back on.
    config.InternalBytes = 0, config.ExternalBytes = 240 * 320 * 3 / 2;
    SimImageon_Configure(config);
    UseDevice("screen = 240x320x16\nhardware = imageon\n");
    auto* a = reinterpret_cast<ImageonOutput*>(Register(g_ImageonOutputClass, IMAGEON_OUTPUT_CLASS));
    ASSERT_NE(a, nullptr);
    const Rect screen{0, 0, 240, 320};
    // The viewport is set to the full screen before the buffers are made, so that the picture
    // covers the screen, as asserted after Start.
    ASSERT_EQ(Node_Set(&a->Base.Base, VOUT_VIEWPORT, &screen, sizeof(screen)), ERR_NONE);
    (void)Start(a, 240, 320);
    ASSERT_TRUE(a->CoversScreen);
    if (c.brighten) {
      // The current effects are copied and only the brightness changed. The update event then puts
      // them into force, and this is what makes the two buffers change places.
      BlitFx fx = a->Base.RequestedFx;
      fx.Brightness = 10;
      ASSERT_EQ(Node_Set(&a->Base.Base, VOUT_FX, &fx, sizeof(fx)), ERR_NONE);
      ASSERT_EQ(Node_SendEvent(&a->Base.Base, VOUT_UPDATE), ERR_NONE);
    }
    ASSERT_EQ(Kinds(a), c.before);
    ASSERT_TRUE(a->DisplayBorrowed);
    ASSERT_EQ(Node_SetInt(&a->Decoder.Base.Base, IDCT_BUF_COUNT, 1), ERR_NONE);
    EXPECT_FALSE(a->DisplayBorrowed);
    EXPECT_EQ(Kinds(a), std::vector<int32_t>{E});
    EXPECT_EQ(a->Usable, 1);
    // One surface left on the chip shows that the surplus one was freed and not merely forgotten
    // by the output.
    EXPECT_EQ(SimImageon_State().Surfaces, 1);
  }
}

// When the picture goes through a staging surface, buffers 0 and 1 must share one memory and
// buffer 2 sit in the other. 8192 bytes hold one buffer of 6144 and 12288 hold two, which gives
// the starting layouts.
TEST_F(ImageonMemoryTest, ThreeBuffersBehindStagingArePutTwoInOneMemoryAndTheThirdInTheOther) {
  constexpr int32_t I = 64, E = 32;
  struct Case {
    const char* name;
    uint32_t internal, external;
    std::vector<int32_t> before, after;
  };
  const Case cases[] = {
      {"0 and 2 share: 1 trades with 2", 8192, 2 << 20, {E, I, E}, {E, E, I}},
      {"1 and 2 share: 0 trades with 2", 12288, 8192, {E, I, I}, {I, I, E}},
      {"one memory: nothing to arrange", 1 << 20, 2 << 20, {I, I, I}, {I, I, I}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageonOutput* a = Buffers(c.internal, c.external, 3);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(Kinds(a), c.before);
    Overlay* o = &a->Base;
    BlitFx fx = Blit_DefaultFx();
    // 32768 is one half in 16.16, so the 64 x 64 picture is shown at 32 x 32. The scaling is what
    // brings in the staging surface whose width is asserted below.
    fx.ScaleX = fx.ScaleY = 32768;
    ASSERT_EQ(Node_Set(&o->Base, VOUT_FX, &fx, sizeof(fx)), ERR_NONE);
    const Rect viewport{0, 0, 240, 320};
    ASSERT_EQ(Node_Set(&o->Base, VOUT_VIEWPORT, &viewport, sizeof(viewport)), ERR_NONE);
    ASSERT_EQ(Node_SendEvent(&o->Base, VOUT_UPDATE), ERR_NONE);
    ASSERT_EQ(a->StagingWidth, 32);
    EXPECT_EQ(Kinds(a), c.after);
    // Trading moves surfaces between slots, but the codec knows its references by slot number, so
    // slot i must still hold picture i.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Holds(a, i, i)) << i;
  }
}

// An unscaled 32 x 32 picture lies inside the 240 x 320 screen. On the turned display it is copied
// to a staging surface of its own size, one plain copy for each of Y, U and V and no stretch.
// Upright, no copy is made at all.
TEST_F(ImageonDecoderTest, OnATurnedDisplayAPictureBesideTheScreenEdgesGoesThroughStagingAtItsSize) {
  struct Case {
    const char* name;
    uint32_t rotation;
    int32_t staging;  // size of the staging surface (0: none)
  };
  const Case cases[] = {
      {"turned display: staging, filled by plain copies", 1, 32},
      {"upright display: the buffers are shown", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageonOutput* a = Make(c.rotation);
    ASSERT_NE(a, nullptr);
    (void)Start(a, 32, 32);
    Overlay* o = &a->Base;
    const Rect viewport{0, 0, 240, 320};
    ASSERT_EQ(Node_Set(&o->Base, VOUT_VIEWPORT, &viewport, sizeof(viewport)), ERR_NONE);
    ASSERT_EQ(Node_SetBool(&o->Base, VOUT_VISIBLE, true), ERR_NONE);
    ASSERT_EQ(Node_SendEvent(&o->Base, VOUT_UPDATE), ERR_NONE);
    const std::vector<std::string> log = SimLog_Take();
    EXPECT_FALSE(a->CoversScreen);
    EXPECT_EQ(a->StagingWidth, c.staging);
    EXPECT_EQ(a->StagingHeight, c.staging);
    EXPECT_EQ(Count(log, "ahi.blt"), c.staging ? 3 : 0);
    EXPECT_EQ(Count(log, "ahi.stretch"), 0);
  }
}

// After the buffer count changes, the output has to be in the state an update would leave, without
// one being sent. The test changes the count, checks the staging and the overlay, and then sends
// an update that must find nothing to do. Staging is the 32 x 32 picture times the scale, so 2 <<
// 16 gives 64.
TEST_F(ImageonDecoderTest, ANewBufferCountRemakesTheStagingAndPointsTheOverlayAsAnUpdateWould) {
  struct Case {
    const char* name;
    uint32_t rotation;
    int32_t scale;    // effect scale (16.16)
    int32_t count;    // buffers asked for after two
    int32_t staging;  // size of the staging surfaces afterwards (0: none)
  };
  const Case cases[] = {
      {"upright, unscaled, up", 0, 1 << 16, 3, 0},
      {"upright, unscaled, down", 0, 1 << 16, 1, 0},
      {"upright, doubled, up", 0, 2 << 16, 3, 64},
      {"upright, doubled, down", 0, 2 << 16, 1, 64},
      {"turned, unscaled, down", 1, 1 << 16, 1, 32},
      {"turned, doubled, up", 1, 2 << 16, 3, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageonOutput* a = Make(c.rotation);
    ASSERT_NE(a, nullptr);
    (void)Start(a, 32, 32);
    Overlay* o = &a->Base;
    BlitFx fx = Blit_DefaultFx();
    fx.ScaleX = fx.ScaleY = c.scale;
    ASSERT_EQ(Node_Set(&o->Base, VOUT_FX, &fx, sizeof(fx)), ERR_NONE);
    const Rect viewport{0, 0, 240, 320};
    ASSERT_EQ(Node_Set(&o->Base, VOUT_VIEWPORT, &viewport, sizeof(viewport)), ERR_NONE);
    ASSERT_EQ(Node_SetBool(&o->Base, VOUT_VISIBLE, true), ERR_NONE);
    ASSERT_EQ(Node_SendEvent(&o->Base, VOUT_UPDATE), ERR_NONE);
    ASSERT_EQ(a->StagingWidth, c.staging);
    (void)SimLog_Take();

    ASSERT_EQ(Node_SetInt(&a->Decoder.Base.Base, IDCT_BUF_COUNT, c.count), ERR_NONE);
    const std::vector<std::string> log = SimLog_Take();
    EXPECT_EQ(a->Allocated, c.count);
    EXPECT_EQ(a->Usable, c.count);
    // The staging surfaces went with the change of count and came back at
    // the destination size (two of them: the tearing compensation is on).
    const std::string size = " " + std::to_string(c.staging) + "x" + std::to_string(c.staging) + " ok";
    const int remade = static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& l) {
      return l.rfind("ahi.alloc", 0) == 0 && l.find(size) != std::string::npos;
    }));
    EXPECT_EQ(remade, c.staging ? 2 : 0);
    EXPECT_EQ(a->StagingWidth, c.staging);
    EXPECT_EQ(a->StagingHeight, c.staging);
    // The overlay is pointed again after the last surface was made.
    const auto lastAlloc = std::find_if(log.rbegin(), log.rend(), [](const std::string& l) { return l.rfind("ahi.alloc", 0) == 0; });
    EXPECT_GT(std::count_if(log.rbegin(), lastAlloc, [](const std::string& l) { return l.rfind("ahi.overlay.surf", 0) == 0; }), 0);

    // An Update afterwards finds nothing to change.
    const int32_t key = o->ColorKey;
    // The record is copied before the update and compared byte for byte afterwards, so a change in
    // any field of the overlay's state would show.
    const AhiOverlayRecord record = a->OverlayState;
    ASSERT_EQ(Node_SendEvent(&o->Base, VOUT_UPDATE), ERR_NONE);
    const std::vector<std::string> again = SimLog_Take();
    EXPECT_EQ(Count(again, "ahi.alloc"), 0);
    EXPECT_EQ(Count(again, "ahi.free"), 0);
    EXPECT_EQ(o->ColorKey, key);
    EXPECT_EQ(std::memcmp(&a->OverlayState, &record, sizeof(record)), 0);
    EXPECT_EQ(a->StagingWidth, c.staging);
  }
}

// A brightness change has to reach the pictures already decoded as well as blocks still to come,
// or old and new parts of the picture would differ. It runs with and without a spare buffer,
// because the chip brightens from one buffer into another.
TEST_F(ImageonDecoderTest, BrightnessRaisesNewIntraBlocksAndThePicturesInTheBuffers) {
  for (bool spare : {false, true}) {
    SCOPED_TRACE(spare);
    ImageonOutput* a = Make();
    ASSERT_NE(a, nullptr);
    Idct* idct = Start(a, 32, 32);
    alignas(16) int16_t block[128];
    // A DC is eight times the flat sample value: 800 / 8 = 100 and 2000 / 8 = 250. The second
    // value is close enough to white to test the clipping.
    const int16_t dc[2] = {800, 2000};  // Y 100 and 250 (250 + 10 is cut at 255)
    for (int frame = 0; frame < 2; ++frame) {
      // With the first frame on screen, the second needs a spare buffer.
      if (frame && spare) {
        ASSERT_EQ(idct->M.Send(idct, 0, nullptr), ERR_NONE);
      }
      if (frame) {
        ASSERT_EQ(idct->M.FrameStart(idct, 2, nullptr, 1, -1, -1, 1, 1), ERR_NONE);
      }
      for (int mb = 0; mb < 4; ++mb) {
        idct->M.MbStart(idct, mb & 1, mb >> 1);
        for (int b = 0; b < 6; ++b) {
          Fill(block, 0);
          // The chroma DC of 1024 gives samples of 128, the neutral value, in both frames.
          block[0] = b < 4 ? dc[frame] : 1024;
          idct->M.IntraBlock(idct, block, 1, 0);
        }
      }
      idct->M.FrameEnd(idct);
    }
    // Copies the visible part of one plane out of a locked buffer, leaving out any padding in the
    // pitch. A failed lock gives an empty vector, which the size and value checks below would
    // notice.
    auto plane = [&](int index, int p) {
      Planes planes{};
      VideoFormat f{};
      std::vector<uint8_t> out;
      if (idct->M.LockBuffer(idct, index, planes, nullptr, &f) != ERR_NONE) return out;
      const auto* base = static_cast<const uint8_t*>(planes[p]);
      const int32_t n = p ? 16 : 32, pitch = p ? f.Pitch / 2 : f.Pitch;
      for (int32_t y = 0; y < n; ++y) out.insert(out.end(), base + y * pitch, base + y * pitch + n);
      idct->M.UnlockBuffer(idct, index);
      return out;
    };
    ASSERT_EQ(a->Spare, spare ? 1 : 0);
    std::vector<uint8_t> before[2][2];
    for (int i = 0; i < 2; ++i)
      for (int p = 0; p < 2; ++p) before[i][p] = plane(i, p);
    (void)SimLog_Take();
    BlitFx fx = a->Base.RequestedFx;
    fx.Brightness = 10;
    ASSERT_EQ(Node_Set(&a->Base.Base, VOUT_FX, &fx, sizeof(fx)), ERR_NONE);
    ASSERT_EQ(Node_SendEvent(&a->Base.Base, VOUT_UPDATE), ERR_NONE);
    // The chip brightens every buffer but the one serving as the spare.
    const std::vector<std::string> log = SimLog_Take();
    // Only lines at position 0 are counted, so each brightened buffer adds four, however many
    // macroblocks it has. With a separate spare both buffers are brightened, 2 x 4; without one, a
    // single buffer is, which makes 4.
    EXPECT_EQ(Count(log, "ahi.idct.mc pos=0 groups=1 fwd=0,0 bwd=- flag=1"), spare ? 2 * 4 : 4);
    for (int i = 0; i < 2; ++i) {
      const std::vector<uint8_t> y = plane(i, 0), u = plane(i, 1);
      ASSERT_EQ(y.size(), before[i][0].size());
      // Luma 100 becomes 110 and 250 stops at 255. Chroma must come out unchanged, since
      // brightness is added to luma alone.
      for (size_t k = 0; k < y.size(); ++k) ASSERT_EQ(y[k], std::min(255, before[i][0][k] + 10)) << i << " " << k;
      EXPECT_EQ(u, before[i][1]);
    }
    int32_t brightness = 0;
    Planes planes{};
    // The lock also reports the brightness already contained in the picture, so a reader of the
    // buffer can tell it from the decoded values.
    ASSERT_EQ(idct->M.LockBuffer(idct, 0, planes, &brightness, nullptr), ERR_NONE);
    idct->M.UnlockBuffer(idct, 0);
    EXPECT_EQ(brightness, 10);
    // New intra luma blocks carry 8 x 10 on their DC.
    ASSERT_EQ(idct->M.FrameStart(idct, 3, nullptr, 0, -1, -1, 0, 1), ERR_NONE);
    idct->M.MbStart(idct, 0, 0);
    Fill(block, 0);
    idct->M.IntraBlock(idct, block, 0, 0);
    // The block is empty, so the DC sent is the brightness alone: 8 x 10 = 80, in the upper half
    // of word 1 where the first level belongs.
    EXPECT_EQ(a->Decoder.Groups[1], 80u << 16);
  }
}

// Goes through the return codes a codec relies on in one continuous sequence: before the format is
// set, with a bad index, too early, paused, after a flush and for dropped frames. The order
// matters, as each step starts from the state the one before left.
TEST_F(ImageonDecoderTest, SendAndLockAnswerAsTheInterfaceSays) {
  ImageonOutput* a = Make();
  ASSERT_NE(a, nullptr);
  Idct* idct = &a->Decoder.Base;
  EXPECT_EQ(idct->M.FrameStart(idct, 1, nullptr, 0, -1, -1, 0, 0), ERR_DEVICE);  // not in decoder mode
  idct = Start(a, 32, 32);
  idct->M.FrameEnd(idct);
  Planes planes{};
  // Only buffers 0 and 1 exist. The refused lock leaves the planes null, so a caller cannot go on
  // with stale pointers.
  EXPECT_EQ(idct->M.LockBuffer(idct, 5, planes, nullptr, nullptr), ERR_INVALID_PARAM);
  EXPECT_EQ(planes[0], nullptr);
  VideoFormat f{};
  ASSERT_EQ(idct->M.LockBuffer(idct, 0, planes, nullptr, &f), ERR_NONE);
  EXPECT_NE(planes[2], nullptr);
  EXPECT_EQ(f.Width, 32);
  idct->M.UnlockBuffer(idct, 0);

  Overlay* o = &a->Base;
  o->Play = 1;
  const FlowState early{DROP_NONE, 1000};
  // The state says the clock is at 1000. A picture 655 ticks ahead is refused and one 654 ahead is
  // accepted, which pins the limit exactly. The refused call must not count, so Total is 1 after
  // both.
  EXPECT_EQ(idct->M.Send(idct, 1000 + 655, &early), ERR_BUFFER_FULL);  // too early
  EXPECT_EQ(idct->M.Send(idct, 1000 + 654, &early), ERR_NONE);
  EXPECT_EQ(o->Total, 1);
  o->Play = 0;
  EXPECT_EQ(idct->M.Send(idct, 1000, &early), ERR_BUFFER_FULL);  // paused on the frame shown
  // The flush drops the frame shown, so the next Send has no picture to offer and asks for more
  // data, where before it reported that the output was full.
  ASSERT_EQ(Node_SendEvent(&a->Decoder.Base.Base, FLOW_FLUSH), ERR_NONE);
  EXPECT_EQ(idct->M.Send(idct, 2000, nullptr), ERR_NEED_MORE_DATA);  // nothing to show

  // Drops reach the counters of the output that carries the decoder.
  const int32_t total = o->Total, dropped = o->Dropped;
  const FlowState playing{DROP_NONE, 3000};
  EXPECT_EQ(idct->M.DropFrame(idct, nullptr, 1), ERR_NONE);
  EXPECT_EQ(idct->M.DropFrame(idct, &playing, 0), ERR_NONE);
  EXPECT_EQ(o->Total, total + 1);
  EXPECT_EQ(o->Dropped, dropped + 1);
  Node* owner = nullptr;
  ASSERT_EQ(Node_Get(&a->Decoder.Base.Base, 0x1a, &owner, sizeof(owner)), ERR_NONE);
  EXPECT_EQ(owner, &o->Base);
}

// --- whole streams -------------------------------------------------------------------------------

std::string ReadData(const std::string& name) {
  // Opened as binary so that no byte is translated. A missing file gives an empty string, which
  // the stream tests assert against before decoding.
  std::ifstream f(testsupport::DataDir() + "/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A picture in the buffer's planes (turned buffers read back unturned):
// Y, then U and V, width x height.
std::string Picture(const void* const* planes, const VideoFormat& f, int32_t width, int32_t height) {
  // Width and height are those of the upright picture, since the format of a turned buffer has
  // them exchanged. In a turned buffer x counts rows: sample (3, 1) is read at 3 x pitch + 1. Both
  // engines' pictures thus become comparable strings, 38016 bytes for 176 x 144.
  const bool turned = (f.Direction & DIR_SWAPXY) != 0;
  std::string out;
  for (int p = 0; p < 3; ++p) {
    const int32_t w = p ? width / 2 : width, h = p ? height / 2 : height;
    const int32_t pitch = p ? f.Pitch / 2 : f.Pitch;
    const auto* base = static_cast<const uint8_t*>(planes[p]);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        out.push_back(static_cast<char>(turned ? base[x * pitch + y] : base[y * pitch + x]));
  }
  return out;
}

// The pictures of one decoding run in the order they were shown. The size has to be filled in
// before the run, because Picture reads the planes by it.
struct Pictures {
  int32_t Width = 0, Height = 0;
  std::vector<std::string> Shown;
};
// The hooks below are plain functions with no room for a test's own data, so they find the current
// recording here. It points to a local of the running test and is set back to null when the stream
// is done; while it is null nothing is recorded.
Pictures* g_pictures = nullptr;

// The software engine's consumer: keeps each picture it is handed.
constexpr FourCC kSinkClass = FOURCC("TAHS");
constexpr uint32_t kSinkIn = testsupport::kConsumerSinkIn;
struct NoState {};
using Sink = testsupport::ConsumerSink<NoState>;
ErrorCode SinkProcess(Node* node, const Packet* packet, const FlowState*) {
  // Packets without a picture are ignored. The sink accepts whatever it gets, so the engine is
  // never held up by its consumer.
  auto* s = reinterpret_cast<Sink*>(node);
  if (!packet || !packet->Data[0] || !g_pictures) return ERR_NONE;
  g_pictures->Shown.push_back(Picture(packet->Data, s->Format.Video, g_pictures->Width, g_pictures->Height));
  return ERR_NONE;
}
using SinkClass = testsupport::ConsumerSinkClass<NoState, kSinkClass, SinkProcess>;

// The chip's pictures, read from the buffer each Send shows.
ErrorCode (*g_chipSend)(Idct*, Tick, const FlowState*) = nullptr;
// Stands in for the decoder's Send, with the original kept in g_chipSend, which must be saved
// before the member is replaced. The picture is read only after the original call succeeded: a
// Send refused as full is repeated by the codec and would otherwise be recorded more than once.
ErrorCode ChipSend(Idct* idct, Tick time, const FlowState* state) {
  const ErrorCode e = g_chipSend(idct, time, state);
  ImageonOutput* a = reinterpret_cast<ImageonDecoder*>(idct)->Owner;
  if (e == ERR_NONE && g_pictures) {
    Planes planes{};
    VideoFormat f{};
    const ErrorCode le = idct->M.LockBuffer(idct, a->Shown, planes, nullptr, &f);
    if (le == ERR_NONE) {
      g_pictures->Shown.push_back(Picture(planes, f, g_pictures->Width, g_pictures->Height));
      idct->M.UnlockBuffer(idct, a->Shown);
    }
  }
  return e;
}

// The software engine turns its buffers before its first picture, as a
// consumer on a turned display asks it to.
bool g_turnEngine = false;
ErrorCode (*g_softFrameStart)(Idct*, int32_t, int32_t*, int, int, int, int, int32_t) = nullptr;
// Wraps the engine's FrameStart and proposes a turned output format before the first frame is
// started. Once the direction carries DIR_SWAPXY the condition is false, so the turn happens once.
// Width and height are exchanged along with the flag, since the format describes the buffer as it
// is stored.
ErrorCode TurningFrameStart(Idct* idct, int32_t frameNo, int32_t* previous, int dst, int forward, int backward,
                            int show, int32_t last) {
  auto* e = reinterpret_cast<SoftIdct*>(idct);
  if (g_turnEngine && !(e->Out.Video.Direction & DIR_SWAPXY)) {
    e->IdctSwap = 1;
    PacketFormat proposal = e->Out;
    proposal.Video.Direction ^= DIR_SWAPXY;
    std::swap(proposal.Video.Width, proposal.Video.Height);
    EXPECT_EQ(Node_Set(&idct->Base, IDCT_OUTPUT | PARAM_PIN_FORMAT, &proposal, sizeof(proposal)), ERR_NONE);
  }
  return g_softFrameStart(idct, frameNo, previous, dst, forward, backward, show, last);
}

// Decodes an elementary stream with the codec over the engine, in pieces
// as a stream reader delivers them.
void Decode(Context* context, Node* engine, FourCC codecClass, FourCC fourcc, const std::string& bytes,
            const uint8_t (&end)[4], bool turnEngine, void (*midway)(Node* engine) = nullptr) {
  // Works for either engine: the codec sees only the Idct interface, so the same packets drive the
  // chip and the software. Results are collected by the hooks through g_pictures, and midway runs
  // at a fixed byte position, so both engines are disturbed at the same point of the stream.
  Node* codec = Node_Create(context, codecClass);
  ASSERT_NE(codec, nullptr);
  ASSERT_EQ(Node_SetNode(codec, IDCT_CODEC_IDCT, engine), ERR_NONE);
  PacketFormat in{};
  in.Type = PACKET_VIDEO;
  in.PacketRate = Fraction{25, 1};
  // The pieces are cut every 4096 bytes without regard to frames, so the input is declared
  // unaligned and the codec has to find the frame boundaries itself.
  in.Video.Pixel.Flags = PF_FOURCC | PF_UNALIGNED;
  in.Video.Pixel.FourCC = fourcc;
  ASSERT_EQ(Node_Set(codec, IDCT_CODEC_INPUT | PARAM_PIN_FORMAT, &in, sizeof(in)), ERR_NONE);
  g_turnEngine = turnEngine;
  if (turnEngine) {
    // The original must be saved before it is replaced. The engine has to be a fresh one, as it is
    // in the callers here: wrapping one twice would store the wrapper as its own original, and the
    // call would never end.
    g_softFrameStart = reinterpret_cast<Idct*>(engine)->M.FrameStart;
    reinterpret_cast<Idct*>(engine)->M.FrameStart = TurningFrameStart;
  }
  auto feed = [&](const uint8_t* data, size_t length) {
    std::vector<uint8_t> copy(data, data + length);
    // Eight zero bytes follow the data but are not counted in Length, so a reader that looks
    // slightly past the end still finds defined memory.
    copy.resize(length + 8, 0);
    Packet p{};
    p.Data[0] = copy.data();
    p.Length = static_cast<int32_t>(length);
    p.RefTime = TICK_NOT_SET;
    const FlowState state{DROP_NONE, TICK_NOT_SET};
    // A full output means the packet was not finished, so the same packet is offered again. Any
    // other result ends the loop, and the limit of 64 keeps a stuck decoder from hanging the test.
    for (int tries = 0; tries < 64 && Codec_IdctInputProcess(codec, &p, &state) == ERR_BUFFER_FULL; ++tries) {
    }
  };
  for (size_t at = 0; at < bytes.size(); at += 4096) {
    feed(reinterpret_cast<const uint8_t*>(bytes.data() + at), std::min<size_t>(4096, bytes.size() - at));
    // Called once, after the ninth piece. A stream of 32768 bytes or less never gets there, so a
    // test that depends on midway has to check that it ran.
    if (midway && at == 8 * 4096) midway(engine);
  }
  // The codec recognises the end of a frame in an unaligned stream by the start code that follows,
  // so one is added after the data to bring out the last picture.
  feed(end, 4);
  feed(end, 4);
  const FlowState state{DROP_NONE, TICK_NOT_SET};
  (void)Codec_IdctInputProcess(codec, nullptr, &state);
  (void)Node_SetNode(codec, IDCT_CODEC_IDCT, nullptr);
  Node_Release(codec);
}

// Decodes each stream twice, through the simulated chip and through the software engine, and
// compares the pictures shown byte for byte. In rotations 1 and 3 the chip's buffers are turned,
// so the software engine is made to turn its own as well.
TEST_F(ImageonDecoderTest, StreamsDecodeToTheSoftwareEnginesPicturesInEveryRotation) {
  struct Stream {
    const char* file;
    FourCC codec, fourcc;
    uint8_t end[4];
  };
  const Stream streams[] = {
      {"mpeg4/mv4.m4v", MPEG4_ASP_CLASS, FOURCC("XVID"), {0, 0, 1, 0xB6}},
      {"mpeg4/aic.m4v", MPEG4_ASP_CLASS, FOURCC("XVID"), {0, 0, 1, 0xB6}},
      {"mpeg1/a.m1v", MPEG1_DECODER_CLASS, FOURCC("MPEG"), {0, 0, 1, 0xB7}},
  };
  for (const Stream& s : streams) {
    const std::string bytes = ReadData(s.file);
    ASSERT_FALSE(bytes.empty()) << s.file;
    for (uint32_t rotation = 0; rotation < 4; ++rotation) {
      SCOPED_TRACE(std::string(s.file) + " rotation " + std::to_string(rotation));
      const bool turned = rotation & 1;
      ImageonOutput* a = Make(rotation);
      ASSERT_NE(a, nullptr);
      ASSERT_TRUE(a->HasDecoder);
      // The correction deliberately alters the DC of some predictions, which the software engine
      // does not do, so the pictures could only match with it off.
      ASSERT_EQ(Node_SetInt(&a->Base.Base, IMAGEON_IDCT_BUG, 0), ERR_NONE);
      for (const MetaEntry* block : {g_SoftIdctClass, g_CodecClasses, g_IdctCodecClass, g_Mpeg4Classes,
                                     g_Mpeg1Classes, static_cast<const MetaEntry*>(SinkClass::Block)})
        Class_Register(context_, block, nullptr);

      Pictures chip, soft;
      chip.Width = soft.Width = 176;
      chip.Height = soft.Height = 144;
      Idct* decoder = &a->Decoder.Base;
      // The hook goes in before the codec is attached, so the first picture is recorded too.
      g_chipSend = decoder->M.Send;
      decoder->M.Send = ChipSend;
      g_pictures = &chip;
      Decode(context_, &decoder->Base, s.codec, s.fourcc, bytes, s.end, false);
      EXPECT_EQ(a->Swapped, turned);

      Node* engine = Node_Create(context_, SOFT_IDCT_CLASS);
      ASSERT_NE(engine, nullptr);
      // The chip transforms every block in full: so does the engine here.
      auto* soft8 = reinterpret_cast<SoftIdct*>(engine);
      soft8->K.Reduced8 = soft8->K.Full8;
      soft8->K.Reduced8Transposed = soft8->K.Full8Transposed;
      Node* sink = Node_Create(context_, kSinkClass);
      ASSERT_EQ(Pin_Connect(engine, IDCT_OUTPUT, sink, kSinkIn), ERR_NONE);
      g_pictures = &soft;
      Decode(context_, engine, s.codec, s.fourcc, bytes, s.end, turned);
      g_pictures = nullptr;
      Node_Release(engine);
      Node_Release(sink);

      // A lower bound, since two empty lists would compare equal and a decoder that shows nothing
      // would pass.
      ASSERT_GE(soft.Shown.size(), 20u);
      ASSERT_EQ(chip.Shown.size(), soft.Shown.size());
      // Compared with == inside ASSERT_TRUE so that a mismatch names the picture and does not
      // print two strings of 38016 bytes.
      for (size_t i = 0; i < soft.Shown.size(); ++i) ASSERT_TRUE(chip.Shown[i] == soft.Shown[i]) << "picture " << i;
    }
  }
}

// The display turns: the output turns its buffers with the chip, the
// software engine its own, at the same point of the stream.
void TurnChip(Node* decoder) {
  // Flips the direction in the requested effects and sends the update that applies it, as a user
  // turning the display in the middle of playback would cause. The decoder leads back to its
  // output through Owner.
  ImageonOutput* a = reinterpret_cast<ImageonDecoder*>(decoder)->Owner;
  BlitFx fx = a->Base.RequestedFx;
  fx.Direction ^= DIR_SWAPXY;
  ASSERT_EQ(Node_Set(&a->Base.Base, VOUT_FX, &fx, sizeof(fx)), ERR_NONE);
  ASSERT_EQ(Node_SendEvent(&a->Base.Base, VOUT_UPDATE), ERR_NONE);
  ASSERT_TRUE(a->Swapped);
}
void TurnSoft(Node* engine) {
  // The software counterpart of TurnChip: the engine gets the exchanged format as a proposal on
  // its output pin, while its buffers already hold reference pictures.
  auto* e = reinterpret_cast<SoftIdct*>(engine);
  e->IdctSwap = 1;
  PacketFormat proposal = e->Out;
  proposal.Video.Direction ^= DIR_SWAPXY;
  std::swap(proposal.Video.Width, proposal.Video.Height);
  ASSERT_EQ(Node_Set(engine, IDCT_OUTPUT | PARAM_PIN_FORMAT, &proposal, sizeof(proposal)), ERR_NONE);
}

// The composed screen while a stream plays: the overlay shows the picture
// last sent where the key is, as the GDI output would draw it (within 2).
int g_worst = -1;
void ComposeAgainstLastPicture(Node* decoder) {
  // Runs in the middle of the stream. The last recorded picture is converted to RGB by the
  // software blitter, the simulator composes overlay and desktop, and the two are compared over
  // the output rectangle.
  ImageonOutput* a = reinterpret_cast<ImageonDecoder*>(decoder)->Owner;
  ASSERT_TRUE(g_pictures && !g_pictures->Shown.empty());
  ASSERT_TRUE(SimComp_OverlayShown());
  const std::string& yuv = g_pictures->Shown.back();
  VideoFormat in{};
  in.Width = 176, in.Height = 144, in.Pitch = 176, in.Aspect = ASPECT_ONE;
  in.Pixel.Flags = PF_YUV420;
  VideoFormat rgb{};
  rgb.Width = 176, rgb.Height = 144, rgb.Pitch = 176 * 4, rgb.Aspect = ASPECT_ONE;
  PixFmt_SetRgb(&rgb.Pixel, 32, 8, 8, 8, 0, 0, 0);
  std::vector<uint32_t> expected(176 * 144);
  // The recorded string holds the planes back to back: Y takes 25344 bytes, so U starts there, and
  // V follows after another quarter at 31680.
  const void* src[MAXPLANES] = {yuv.data(), yuv.data() + 176 * 144, yuv.data() + 176 * 144 * 5 / 4};
  void* dst[MAXPLANES] = {expected.data()};
  ASSERT_EQ(VOut_CopyFrame(nullptr, &in, &rgb, src, dst, nullptr), ERR_NONE);
  std::vector<uint32_t> screen;
  int32_t width = 0, height = 0;
  ASSERT_TRUE(SimComp_Compose(&screen, &width, &height));
  const Rect& out = a->Base.OutRect;
  ASSERT_EQ(out.Width, 176);
  ASSERT_EQ(out.Height, 144);
  g_worst = 0;
  for (int32_t y = 0; y < 144; ++y)
    for (int32_t x = 0; x < 176; ++x) {
      // The composed screen has its own row length and the picture starts at the output
      // rectangle's corner, while the expected image is packed at 176 pixels a row.
      const uint32_t got = screen[static_cast<size_t>(out.y + y) * width + out.x + x];
      const uint32_t want = expected[static_cast<size_t>(y) * 176 + x];
      for (int shift : {0, 8, 16})
        g_worst = std::max(g_worst, std::abs(static_cast<int>((got >> shift) & 0xFF) -
                                             static_cast<int>((want >> shift) & 0xFF)));
    }
}

// Checks the whole display path: the overlay must replace the key colour painted on the desktop
// with the decoded picture. The viewport has the size of the picture, so no scaling blurs the
// comparison.
TEST_F(ImageonDecoderTest, TheComposedScreenShowsTheDecodedPictureWhereTheKeyIs) {
  const std::string bytes = ReadData("mpeg4/mv4.m4v");
  ASSERT_FALSE(bytes.empty());
  static constexpr uint8_t kEnd[4] = {0, 0, 1, 0xB6};
  SimImageon_Configure(SimImageon_DefaultConfig());
  // This test takes a 32-bit screen where the others use 16 bits, to match the 32-bit image it is
  // compared with.
  UseDevice("screen = 240x320x32\nhardware = imageon\n");
  auto* a = reinterpret_cast<ImageonOutput*>(Register(g_ImageonOutputClass, IMAGEON_OUTPUT_CLASS));
  ASSERT_NE(a, nullptr);
  for (const MetaEntry* block : {g_CodecClasses, g_IdctCodecClass, g_Mpeg4Classes})
    Class_Register(context_, block, nullptr);
  const Rect viewport{32, 40, 176, 144};
  ASSERT_EQ(Node_Set(&a->Base.Base, VOUT_VIEWPORT, &viewport, sizeof(viewport)), ERR_NONE);
  ASSERT_EQ(Node_SetBool(&a->Base.Base, VOUT_VISIBLE, true), ERR_NONE);
  PlatDc* dc = PlatGdi_GetDC();
  ASSERT_NE(dc, nullptr);
  ASSERT_TRUE(PlatGdi_FillRect(dc, 0, 0, 240, 320, 0x200020));  // the window paints the key
  PlatGdi_ReleaseDC(dc);
  Pictures chip;
  chip.Width = 176, chip.Height = 144;
  Idct* decoder = &a->Decoder.Base;
  g_chipSend = decoder->M.Send;
  decoder->M.Send = ChipSend;
  g_pictures = &chip;
  g_worst = -1;
  Decode(context_, &decoder->Base, MPEG4_ASP_CLASS, FOURCC("XVID"), bytes, kEnd, false, ComposeAgainstLastPicture);
  g_pictures = nullptr;
  // A value below zero would mean that midway never ran or stopped at one of its own checks.
  EXPECT_GE(g_worst, 0);
  EXPECT_LE(g_worst, 2);
}

// Frames after the turn are predicted from pictures decoded before it. If the chip turned a
// reference wrongly, or left one out, the error would spread into the later pictures and they
// would differ from the software engine's, which turns at the same byte of the stream.
TEST_F(ImageonDecoderTest, TurningTheDisplayMidStreamKeepsTheReferencePictures) {
  const std::string bytes = ReadData("mpeg4/mv4.m4v");
  ASSERT_FALSE(bytes.empty());
  static constexpr uint8_t kEnd[4] = {0, 0, 1, 0xB6};
  ImageonOutput* a = Make(0);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(Node_SetInt(&a->Base.Base, IMAGEON_IDCT_BUG, 0), ERR_NONE);
  for (const MetaEntry* block : {g_SoftIdctClass, g_CodecClasses, g_IdctCodecClass, g_Mpeg4Classes,
                                 static_cast<const MetaEntry*>(SinkClass::Block)})
    Class_Register(context_, block, nullptr);
  Pictures chip, soft;
  chip.Width = soft.Width = 176;
  chip.Height = soft.Height = 144;
  Idct* decoder = &a->Decoder.Base;
  g_chipSend = decoder->M.Send;
  decoder->M.Send = ChipSend;
  g_pictures = &chip;
  (void)SimLog_Take();
  Decode(context_, &decoder->Base, MPEG4_ASP_CLASS, FOURCC("XVID"), bytes, kEnd, false, TurnChip);
  const int rotations = Count(SimLog_Take(), "ahi.rotate");  // Y, U and V of each buffer but the spare
  // Zero would mean the turn never reached the chip. A count that is not a multiple of three would
  // mean some buffer had only part of its planes turned.
  EXPECT_GT(rotations, 0);
  EXPECT_EQ(rotations % 3, 0);

  Node* engine = Node_Create(context_, SOFT_IDCT_CLASS);
  ASSERT_NE(engine, nullptr);
  auto* e = reinterpret_cast<SoftIdct*>(engine);
  e->K.Reduced8 = e->K.Full8;
  e->K.Reduced8Transposed = e->K.Full8Transposed;
  Node* sink = Node_Create(context_, kSinkClass);
  ASSERT_EQ(Pin_Connect(engine, IDCT_OUTPUT, sink, kSinkIn), ERR_NONE);
  g_pictures = &soft;
  Decode(context_, engine, MPEG4_ASP_CLASS, FOURCC("XVID"), bytes, kEnd, false, TurnSoft);
  g_pictures = nullptr;
  Node_Release(engine);
  Node_Release(sink);
  ASSERT_GE(soft.Shown.size(), 20u);
  ASSERT_EQ(chip.Shown.size(), soft.Shown.size());
  for (size_t i = 0; i < soft.Shown.size(); ++i) ASSERT_TRUE(chip.Shown[i] == soft.Shown[i]) << "picture " << i;
}

}  // namespace
