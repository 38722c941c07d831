// The kernel-check harness itself: it passes identical sets, and it finds a
// faulty replacement in any family and names the slot and its parameters.
#include <gtest/gtest.h>

#include <string>

#include "h264/kernels/kernels.h"
#include "tests/h264/kernels/kernel_check.h"

namespace {

using avccheck::Joined;
AvcKernels Portable() { return avccheck::PortableKernels(); }

TEST(AvcKernelCheckTest, PortableSetAgreesWithItself) {
  const AvcKernels k = Portable();
  avccheck::CheckOptions options;
  options.AllSlots = true;
  options.Iterations = 8;
  const std::vector<std::string> failures = avccheck::CheckKernels(k, k, options);
  EXPECT_TRUE(failures.empty()) << Joined(failures);
}

// Deliberately wrong kernels, each a near miss of the portable one.
AvcKernels g_portable = Portable();

void McOffByOneAtOddPositions(uint8_t* dst, const uint8_t* src, int stride) {
  g_portable.McLuma[AVC_MC_AVG8][7](dst, src, stride);
  if (reinterpret_cast<uintptr_t>(src) & 1) dst[7 * AVC_MB_PITCH + 7] ^= 1;  // the block's last sample
}

void DcWritesBelowTheBlock(uint8_t* dst, int dc) {
  g_portable.AddDc4x4(dst, dc);
  dst[4 * AVC_MB_PITCH] = dst[3 * AVC_MB_PITCH];
}

void IdctIgnoresTheLastCoefficient(uint8_t* dst, int16_t* coeffs, int last) {
  coeffs[15] = 0;
  g_portable.AddIdct4x4(dst, coeffs, last);
}

void WeightWithoutRounding(uint8_t* dst, int log2Denom, int weight, int offset) {
  g_portable.WeightPred[2](dst, log2Denom, weight, log2Denom ? offset - (1 << (log2Denom - 1)) : offset);
}

void DeblockIgnoresBeta(uint8_t* pix, int stride, uint32_t tcBytes, int alpha1, int) {
  g_portable.DeblockChromaH(pix, stride, tcBytes, alpha1, 17);
}

// Right on an MbBuffer's pitch, wrong on any other.
void DeblockAssumesTheBufferPitch(uint8_t* pix, int, int alpha1, int beta1, int count) {
  g_portable.DeblockLumaHStrong(pix, AVC_MB_PITCH, alpha1, beta1, count);
}

void WriteBackFlipsTheLastSample(const AvcWriteBack* wb, const MbBuffer* buf) {
  g_portable.WriteBack(wb, buf);
  wb->Luma[15 * wb->Stride + 15] ^= 0x80;
}

void PredReadsAboveRightWhenMissing(uint8_t* dst, uint32_t avail) {
  g_portable.PredIntra4x4[AVC_PRED_DIAG_DOWN_LEFT](dst, avail & ~4u);
}

TEST(AvcKernelCheckTest, EachFaultyReplacementIsFoundAndNamed) {
  struct Case {
    const char* Slot;
    void (*Break)(AvcKernels*);
  };
  const Case cases[] = {
      {"McLuma [4][7]", [](AvcKernels* k) { k->McLuma[AVC_MC_AVG8][7] = McOffByOneAtOddPositions; }},
      {"AddDc4x4", [](AvcKernels* k) { k->AddDc4x4 = DcWritesBelowTheBlock; }},
      {"AddIdct4x4", [](AvcKernels* k) { k->AddIdct4x4 = IdctIgnoresTheLastCoefficient; }},
      {"WeightPred [2]", [](AvcKernels* k) { k->WeightPred[2] = WeightWithoutRounding; }},
      {"DeblockChromaH", [](AvcKernels* k) { k->DeblockChromaH = DeblockIgnoresBeta; }},
      {"DeblockLumaHStrong", [](AvcKernels* k) { k->DeblockLumaHStrong = DeblockAssumesTheBufferPitch; }},
      {"WriteBack", [](AvcKernels* k) { k->WriteBack = WriteBackFlipsTheLastSample; }},
      {"PredIntra4x4 [3]", [](AvcKernels* k) { k->PredIntra4x4[AVC_PRED_DIAG_DOWN_LEFT] = PredReadsAboveRightWhenMissing; }},
  };
  for (const Case& c : cases) {
    AvcKernels broken = g_portable;
    c.Break(&broken);
    const std::vector<std::string> failures = avccheck::CheckKernels(g_portable, broken);
    ASSERT_FALSE(failures.empty()) << c.Slot;
    for (const std::string& f : failures) EXPECT_NE(f.find(c.Slot), std::string::npos) << c.Slot << ": " << f;
  }
}

// A report names the parameters and where the first wrong byte is: inside
// the buffer by row and column, beyond it as a guard byte (the chroma
// blocks of the bottom rows push the stray write out of the buffer).
TEST(AvcKernelCheckTest, ReportNamesTheParametersAndTheByte) {
  AvcKernels broken = g_portable;
  broken.AddDc4x4 = DcWritesBelowTheBlock;
  const std::vector<std::string> failures = avccheck::CheckKernels(g_portable, broken);
  bool inside = false, guard = false;
  for (const std::string& f : failures) {
    EXPECT_EQ(f.rfind("AddDc4x4 dc ", 0), 0u) << f;
    EXPECT_NE(f.find("expected"), std::string::npos) << f;
    inside |= f.find(" row ") != std::string::npos;
    guard |= f.find("guard byte") != std::string::npos;
  }
  EXPECT_TRUE(inside) << Joined(failures);
  EXPECT_TRUE(guard) << Joined(failures);
}

// A column-major replacement of the 4x4 transform is checked on transposed
// blocks; the row-major kernel claimed as column-major fails.
void ColumnMajorIdct(uint8_t* dst, int16_t* coeffs, int last) {
  int16_t rows[16];
  for (int i = 0; i < 16; ++i) rows[i] = coeffs[(i % 4) * 4 + i / 4];
  g_portable.AddIdct4x4(dst, rows, last);
}

TEST(AvcKernelCheckTest, CoefficientLayoutOfEachSetIsHonoured) {
  AvcKernels column = g_portable;
  column.AddIdct4x4 = ColumnMajorIdct;
  avccheck::CheckOptions options;
  options.TestLayout = AVC_LAYOUT_COLUMN_MAJOR;
  EXPECT_TRUE(avccheck::CheckKernels(g_portable, column, options).empty());

  AvcKernels claimed = g_portable;
  claimed.AddIdct4x4 = [](uint8_t* dst, int16_t* coeffs, int last) { g_portable.AddIdct4x4(dst, coeffs, last); };
  EXPECT_FALSE(avccheck::CheckKernels(g_portable, claimed, options).empty());
}

}  // namespace
