// Parameter sets: limits and refusals, VUI values, scaling lists and the
// dequantisation tables built from them.
#include <gtest/gtest.h>

#include <string>

#include "tests/h264/avc_test_support.h"

namespace {

using avctest::Pps;
using avctest::PpsFields;
using avctest::Sps;
using avctest::SpsFields;

// Sends generated SPS, PPS and slice units one at a time through Avc_Decode, then reads back what
// the instance stored with Avc_FindSps and Avc_FindPps. Stored sets persist within a test, so each
// unit acts on what earlier ones left and the order of the Unit calls matters. TearDown closes the
// instance before it looks at the allocator, which makes every test a leak check as well. The
// dequantisation test skips parsing: it calls Avc_BuildDequant on local sets and has to give back
// the references itself.
class ParamsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Avc_Init(&inst_, 0, alloc_.Get(), 4), ERR_NONE); }
  void TearDown() override {
    Avc_Done(&inst_);
    EXPECT_EQ(alloc_.Live, 0);
  }
  // AVC_FLAG_UNIT passes the bytes as a single unit. The output arguments are null because the
  // tests look only at the returned code and the stored sets.
  ErrorCode Unit(const std::string& bytes) {
    return Avc_Decode(&inst_, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()),
                      nullptr, nullptr, nullptr, nullptr, AVC_FLAG_UNIT);
  }
  const AvcSps* SpsOf(int id) { return Avc_FindSps(&inst_, id); }

  // Declared before inst_, so it is destroyed after the instance that was given its allocator.
  avctest::CountingAllocator alloc_;
  AvcInstance inst_{};
};

TEST_F(ParamsTest, SequenceParameterSetLimitsAndRefusals) {
  struct Case {
    const char* what;
    SpsFields fields;
    ErrorCode want;
  };
  // Starts from the default fields, which form a valid set, so each case is refused or accepted
  // only for what its change touches.
  const auto with = [](auto change) {
    SpsFields f;
    change(f);
    return f;
  };
  // Several limits are tested from both sides: 63 and 64 macroblocks across, 16 and 17 reference
  // frames, 1055 and 1056 rows, a POC cycle of 255 and 256. With 4:2:0 the crop counts in steps of
  // two luma samples, so a CropRight of 88 removes 176.
  const Case cases[] = {
      {"63 macroblocks across", with([](SpsFields& f) { f.WidthMbs = 63; }), ERR_NONE},
      {"64 macroblocks across", with([](SpsFields& f) { f.WidthMbs = 64; }), AVC_ERR_WIDTH},
      {"4:2:2", with([](SpsFields& f) { f.Profile = 122, f.ChromaFormat = 2; }), AVC_ERR_UNSUPPORTED},
      {"4:4:4", with([](SpsFields& f) { f.Profile = 244, f.ChromaFormat = 3; }), AVC_ERR_UNSUPPORTED},
      {"CAVLC 4:4:4 Intra", with([](SpsFields& f) { f.Profile = 44, f.ChromaFormat = 3; }), AVC_ERR_UNSUPPORTED},
      {"10-bit luma", with([](SpsFields& f) { f.Profile = 110, f.DepthLuma = 10; }), AVC_ERR_UNSUPPORTED},
      {"9-bit chroma", with([](SpsFields& f) { f.Profile = 110, f.DepthChroma = 9; }), AVC_ERR_UNSUPPORTED},
      {"8-bit High", with([](SpsFields& f) { f.Profile = 100; }), ERR_NONE},
      {"poc type 3", with([](SpsFields& f) { f.PocType = 3; }), AVC_ERR_UNSUPPORTED},
      {"17 reference frames", with([](SpsFields& f) { f.NumRefFrames = 17; }), AVC_ERR_UNSUPPORTED},
      {"16 reference frames", with([](SpsFields& f) { f.NumRefFrames = 16; }), ERR_NONE},
      {"field coding", with([](SpsFields& f) { f.FrameMbsOnly = 0; }), AVC_ERR_INTERLACED},
      {"id 32", with([](SpsFields& f) { f.Id = 32; }), ERR_INVALID_DATA},
      {"1056 macroblock rows", with([](SpsFields& f) { f.HeightMbs = 1056; }), ERR_INVALID_DATA},
      {"63 x 1055 macroblocks", with([](SpsFields& f) { f.WidthMbs = 63, f.HeightMbs = 1055; }), ERR_NONE},
      {"crop of the whole width", with([](SpsFields& f) { f.CropRight = 88; }), ERR_INVALID_DATA},
      {"frame_num of 17 bits", with([](SpsFields& f) { f.Log2MaxFrameNum = 17; }), ERR_INVALID_DATA},
      {"poc cycle of 255", with([](SpsFields& f) { f.PocType = 1, f.PocCycle = 255; }), ERR_NONE},
      {"poc cycle of 256", with([](SpsFields& f) { f.PocType = 1, f.PocCycle = 256; }), ERR_INVALID_DATA},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Unit(Sps(c.fields)), c.want) << c.what;
    const AvcSps* sps = SpsOf(c.fields.Id);
    // Id 32 is outside the table, so there is no record to look at. For the other ids a refused
    // set must still leave a record with Valid cleared: the 64-wide case reuses the id that the
    // 63-wide case has just made valid.
    if (c.fields.Id < 32) {
      ASSERT_TRUE(sps) << c.what;
      EXPECT_EQ(sps->Valid, c.want == ERR_NONE) << c.what;
    }
  }
  // A refused set stays refused for the slices that name it until a valid
  // one with its id arrives.
  EXPECT_EQ(Unit(Sps(with([](SpsFields& f) { f.FrameMbsOnly = 0; }))), AVC_ERR_INTERLACED);
  // The PPS is accepted although the SPS it names is refused; the error shows only when a slice
  // needs both. Below, a valid SPS alone makes the same slice decode, without the PPS being sent
  // again.
  EXPECT_EQ(Unit(Pps({})), ERR_NONE);
  EXPECT_EQ(Unit(avctest::IdrSlice(0)), ERR_INVALID_DATA);
  EXPECT_EQ(Unit(Sps({})), ERR_NONE);
  EXPECT_EQ(Unit(avctest::IdrSlice(0)), ERR_NONE);
}

TEST_F(ParamsTest, TruncatedSequenceParameterSetIsRefused) {
  std::string sps = Sps({});
  sps.resize(sps.size() - 3);  // ends before the picture size
  EXPECT_EQ(Unit(sps), ERR_INVALID_DATA);
  EXPECT_EQ(SpsOf(0)->Valid, 0);
}

TEST_F(ParamsTest, VuiAspectRatiosAndColourFlags) {
  SpsFields f;
  f.Vui = true;
  f.AspectIdc = 2;  // 12:11
  ASSERT_EQ(Unit(Sps(f)), ERR_NONE);
  // The ratio is 16.16 fixed point, rounded down: 12 x 65536 / 11 = 71493 = 0x11745. The 4:3 case
  // below gives 87381 = 0x15555 in the same way, and 0 stands for no ratio.
  EXPECT_EQ(SpsOf(0)->Aspect, 0x11745);
  EXPECT_EQ(SpsOf(0)->PixelFlags, AVC_PIXEL_BASE | AVC_PIXEL_LEFT_KEPT);

  f.AspectIdc = 255;  // Extended_SAR 4:3
  f.SarWidth = 4;
  f.SarHeight = 3;
  f.FullRange = f.Bt709 = true;
  f.NumReorderFrames = 40;
  ASSERT_EQ(Unit(Sps(f)), ERR_NONE);
  EXPECT_EQ(SpsOf(0)->Aspect, 0x15555);
  EXPECT_EQ(SpsOf(0)->PixelFlags, AVC_PIXEL_BASE | AVC_PIXEL_LEFT_KEPT | AVC_PIXEL_FULL_RANGE | AVC_PIXEL_BT709);
  // The 40 sent above is brought down to 15 and the set stays valid.
  EXPECT_EQ(SpsOf(0)->NumReorderFrames, 15);

  f.SarHeight = 0;  // no ratio
  ASSERT_EQ(Unit(Sps(f)), ERR_NONE);
  EXPECT_EQ(SpsOf(0)->Aspect, 0);
}

TEST_F(ParamsTest, PictureParameterSets) {
  SpsFields main;
  main.Profile = 77;
  ASSERT_EQ(Unit(Sps(main)), ERR_NONE);
  PpsFields f;
  f.SliceGroups = 1;
  EXPECT_EQ(Unit(Pps(f)), AVC_ERR_FMO);
  EXPECT_EQ(Avc_FindPps(&inst_, 0)->Valid, 0);

  // Trailing High-profile fields after a Main-profile SPS are not read.
  f = PpsFields{};
  f.HighFields = true;
  ASSERT_EQ(Unit(Pps(f)), ERR_NONE);
  // This pointer is read again after later units, so it relies on the record for id 0 staying in
  // place when a new PPS replaces its contents.
  const AvcPps* pps = Avc_FindPps(&inst_, 0);
  EXPECT_EQ(pps->Transform8x8, 0);
  EXPECT_EQ(pps->ScalingMatrix.Present, 0);
  EXPECT_EQ(pps->SecondChromaQpOffset, 0);

  SpsFields high;
  high.Profile = 100;
  ASSERT_EQ(Unit(Sps(high)), ERR_NONE);
  // The same PPS bytes as before: only the profile of the SPS they refer to has changed, and now
  // the trailing fields count.
  ASSERT_EQ(Unit(Pps(f)), ERR_NONE);
  EXPECT_EQ(pps->Transform8x8, 1);
  EXPECT_EQ(pps->ScalingMatrix.Present, 1);
  EXPECT_EQ(pps->SecondChromaQpOffset, -3);

  // Each entry breaks one range by the smallest step; an InitQpMinus26 of 26, for example, means
  // QP 52 where 51 is the highest.
  struct Bad {
    const char* what;
    PpsFields fields;
  } bad[] = {{"33 references", {.RefL0 = 33}},
             {"weighted_bipred_idc 3", {.WeightedBipredIdc = 3}},
             {"QP 52", {.InitQpMinus26 = 26}},
             {"sps id 32", {.SpsId = 32}}};
  for (const Bad& b : bad) EXPECT_EQ(Unit(Pps(b.fields)), ERR_INVALID_DATA) << b.what;
  f = PpsFields{};
  f.ChromaQpOffset = -20;  // limited, not refused
  ASSERT_EQ(Unit(Pps(f)), ERR_NONE);
  EXPECT_EQ(pps->ChromaQpOffset, -12);
}

TEST_F(ParamsTest, ScalingListThatEndsAtOnceKeepsTheDefault) {
  SpsFields f;
  f.Profile = 100;
  f.Matrix = true;
  ASSERT_EQ(Unit(Sps(f)), ERR_NONE);
  const AvcScalingMatrix& m = SpsOf(0)->ScalingMatrix;
  ASSERT_EQ(m.Present, 1);
  // A list that ends at once carries no values of its own but still counts as present, so it takes
  // the default and not the fall-back used for absent lists.
  EXPECT_EQ(m.ListPresent[0], 1);
  EXPECT_EQ(m.ListPresent[1], 0);
  // Default_4x4_Intra in raster order.
  const uint8_t want[16] = {6, 13, 20, 28, 13, 20, 28, 32, 20, 28, 32, 37, 28, 32, 37, 42};
  EXPECT_EQ(std::string(m.List4x4[0], m.List4x4[0] + 16), std::string(want, want + 16));
}

TEST_F(ParamsTest, DequantisationTables) {
  AvcPps pps{};
  AvcSps sps{};
  // Avc_Init may already have allocated, so only the difference from this count is meaningful.
  const int before = alloc_.Allocations;
  // No matrix: the flat tables, nothing allocated.
  EXPECT_EQ(Avc_BuildDequant(&inst_, &pps, &sps), nullptr);
  EXPECT_EQ(alloc_.Allocations, before);
  // Entries 0 to 5 are the 4x4 lists, 6 and 7 the 8x8 ones. These are pointer comparisons: all six
  // share one constant table.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(pps.Dequant[i], kAvcFlatDequant4x4);
  EXPECT_EQ(pps.Dequant[6], kAvcFlatDequant8x8);
  // normAdjust x 64 << QP / 6 (4x4) and x 16 << QP / 6 (8x8), clause 8.5.9.
  EXPECT_EQ(kAvcFlatDequant4x4[0 * 16 + 0], 10 * 64);
  EXPECT_EQ(kAvcFlatDequant4x4[0 * 16 + 5], 16 * 64);
  EXPECT_EQ(kAvcFlatDequant4x4[0 * 16 + 1], 13 * 64);
  // Tables are indexed by QP x 16 + position. QP 51 is 8 x 6 + 3, so row 3 of normAdjust (14) is
  // shifted left by 8.
  EXPECT_EQ(kAvcFlatDequant4x4[51 * 16 + 0], 14 * 64 << 8);
  EXPECT_EQ(kAvcFlatDequant8x8[0 * 64 + 0], 20 * 16);
  EXPECT_EQ(kAvcFlatDequant8x8[0 * 64 + 9], 18 * 16);
  EXPECT_EQ(kAvcFlatDequant8x8[5 * 64 + 2], 46 * 16);

  // An SPS matrix: list 0 explicit, lists 1 and 2 fall back to it, list 3
  // to the default inter list, the 8x8 lists to the defaults.
  sps.ScalingMatrix.Present = 1;
  // Must run before list 0 is filled below, or the defaults would overwrite the explicit weights.
  Avc_SetDefaultScalingLists(&sps.ScalingMatrix);
  sps.ScalingMatrix.ListPresent[0] = 1;
  for (int j = 0; j < 16; ++j) sps.ScalingMatrix.List4x4[0][j] = static_cast<uint8_t>(8 + j);
  AvcDequantTables* tables = Avc_BuildDequant(&inst_, &pps, &sps);
  ASSERT_NE(tables, nullptr);
  EXPECT_EQ(tables->Count, 2);  // the PPS's and the caller's
  // Lists that fall back share the table of list 0, not a copy, hence equal pointers.
  EXPECT_EQ(pps.Dequant[1], pps.Dequant[0]);
  EXPECT_EQ(pps.Dequant[2], pps.Dequant[0]);
  EXPECT_NE(pps.Dequant[3], pps.Dequant[0]);
  // A weight of 16 is neutral, which is why the product is shifted right by 4. At QP 0, position
  // 5: 1024 x 13 >> 4 = 832.
  for (int qp : {0, 17, 51})
    for (int p = 0; p < 16; ++p)
      EXPECT_EQ(pps.Dequant[0][qp * 16 + p], kAvcFlatDequant4x4[qp * 16 + p] * (8 + p) >> 4);
  EXPECT_EQ(pps.Dequant[3][0], kAvcFlatDequant4x4[0] * 10 >> 4);  // Default_4x4_Inter starts with 10
  EXPECT_EQ(pps.Dequant[6][0], kAvcFlatDequant8x8[0] * 6 >> 4);   // Default_8x8_Intra starts with 6
  EXPECT_EQ(pps.Dequant[7][0], kAvcFlatDequant8x8[0] * 9 >> 4);

  // Unchanged matrices: the same record with one more reference.
  EXPECT_EQ(Avc_BuildDequant(&inst_, &pps, &sps), tables);
  // One reference belongs to the PPS and two to the caller, one for each call that returned this
  // record.
  EXPECT_EQ(tables->Count, 3);
  // A changed matrix while the old tables are in use: a new record.
  sps.ScalingMatrix.List4x4[0][0] = 16;
  AvcDequantTables* rebuilt = Avc_BuildDequant(&inst_, &pps, &sps);
  EXPECT_NE(rebuilt, tables);
  // The PPS moved its reference to the new record, so only the caller's two remain on the old one.
  EXPECT_EQ(tables->Count, 2);
  // Two references on the old record, then the caller's and the PPS's on the new one. The PPS is a
  // local that Avc_Done does not know, so a missed release would fail the Live check in TearDown.
  Avc_ReleaseDequant(&inst_, tables);
  Avc_ReleaseDequant(&inst_, tables);
  Avc_ReleaseDequant(&inst_, rebuilt);
  Avc_ReleaseDequant(&inst_, pps.DequantTables);
}

}  // namespace
