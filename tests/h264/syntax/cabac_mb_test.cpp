// CABAC macroblocks no encoder here writes on purpose, in a hand-made I
// slice whose data the standard's arithmetic encoder produced: I_PCM
// followed by ordinary macroblocks (the engine restarts right after the
// samples), mb_qp_delta wrapping from 51 to 0 and from 0 to 51, and I_16x16
// macroblocks with luma pattern 0 whose DC is added to every 4x4 block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "h264/syntax/cabac.h"
#include "tests/h264/avc_test_support.h"
#include "devsupport/avc_probe.h"

namespace {

using avctest::BitWriter;
using avctest::CabacEncoder;

// Writes the bins of one slice's data with the decoder's initial contexts.
class SliceData {
 public:
  SliceData(int sliceQp, int initIdc) {
    auto sc = std::make_unique<AvcSliceContext>();
    sc->Qp = sliceQp;
    sc->CabacInitIdc = initIdc;
    Avc_CabacInitContexts(sc.get());
    for (int i = 0; i < AVC_CABAC_CONTEXTS; ++i)
      contexts_[i] = {sc->CabacContexts[i] >> 2, sc->CabacContexts[i] >> 1 & 1};
    encoder_ = std::make_unique<CabacEncoder>(&bits_);
  }

  SliceData& Bin(int ctxIdx, int bin) {
    encoder_->Decision(&contexts_[ctxIdx], bin);
    return *this;
  }
  SliceData& Bypass(int bin) {
    encoder_->Bypass(bin);
    return *this;
  }
  SliceData& Terminate(int bin) {
    encoder_->Terminate(bin);
    return *this;
  }
  // After the terminate bin 1 of I_PCM: zero bits to the byte boundary, the
  // samples, and a new arithmetic code.
  SliceData& Pcm(const std::vector<uint8_t>& samples) {
    while (bits_.size() % 8) bits_.push_back(0);
    for (uint8_t byte : samples)
      for (int i = 7; i >= 0; --i) bits_.push_back(byte >> i & 1);
    encoder_ = std::make_unique<CabacEncoder>(&bits_);
    return *this;
  }

  // The slice NAL unit: header, cabac_alignment_one_bits, the data (whose
  // last bit, written by the final terminate bin, is the stop bit).
  std::string Nal(BitWriter header, uint8_t nalHeader) const {
    while (header.Size() % 8) header.Bit(1);
    for (size_t i = 0; i + 1 < bits_.size(); ++i) header.Bit(bits_[i]);
    return header.Nal(nalHeader);
  }

 private:
  CabacEncoder::Context contexts_[AVC_CABAC_CONTEXTS];
  std::vector<uint8_t> bits_;
  std::unique_ptr<CabacEncoder> encoder_;
};

// The decoded pictures' cropped planes, one string per picture.
std::vector<std::string> DecodePlanes(const std::string& stream, size_t pictureBytes) {
  std::FILE* yuv = std::tmpfile();
  const avcprobe::Result result = avcprobe::ProbeAnnexB(stream, 0, false, false, yuv);
  EXPECT_EQ(result.Refusal, 0);
  std::vector<std::string> pictures;
  std::rewind(yuv);
  std::string picture(pictureBytes, '\0');
  while (std::fread(picture.data(), 1, pictureBytes, yuv) == pictureBytes) pictures.push_back(picture);
  std::fclose(yuv);
  return pictures;
}

// Three macroblocks in a row, slice QP 51: I_PCM; I_16x16 (DC prediction,
// pattern 0, mb_qp_delta +1: QP 0) with a luma DC level of 1; the same with
// mb_qp_delta -1 (QP 51). At QP 0 the level adds nothing; at QP 51 it adds
// 14 to every luma sample (DC 896 after the transform, (896 + 32) >> 6).
TEST(AvcCabacMacroblockTest, PcmThenQpDeltasWrappingBothWays) {
  avctest::SpsFields sps;
  sps.Profile = 77;
  sps.WidthMbs = 3;
  sps.HeightMbs = 1;
  avctest::PpsFields pps;
  pps.Cabac = 1;
  pps.InitQpMinus26 = 25;

  std::vector<uint8_t> samples(384);
  for (int i = 0; i < 256; ++i) samples[i] = static_cast<uint8_t>(40 + (i / 16) * 9 + (i % 16));  // luma rows
  for (int i = 256; i < 320; ++i) samples[i] = 60;                                                // Cb
  for (int i = 320; i < 384; ++i) samples[i] = 200;                                               // Cr

  SliceData data(51, 3);
  // Macroblock 0: mb_type bin 0 (no neighbours: ctxIdx 3), then the
  // terminate bin 1 of I_PCM.
  data.Bin(3, 1).Terminate(1).Pcm(samples).Terminate(0);
  // Macroblock 1: I_16x16_2_0_0 (the left neighbour is not I_NxN: ctxIdx 4;
  // luma pattern 0, chroma pattern 0, prediction mode 2 = DC);
  // intra_chroma_pred_mode DC; mb_qp_delta +1 (the I_PCM before it counts
  // as delta 0); the luma DC block coded (left I_PCM and the missing upper
  // neighbour both count as coded: ctxIdx 88) with one coefficient, level
  // 1, positive.
  data.Bin(4, 1).Terminate(0).Bin(6, 0).Bin(7, 0).Bin(9, 1).Bin(10, 0);
  data.Bin(64, 0);
  data.Bin(60, 1).Bin(62, 0);
  data.Bin(88, 1).Bin(105, 1).Bin(166, 1).Bin(228, 0).Bypass(0);
  data.Terminate(0);
  // Macroblock 2: the same type; mb_qp_delta -1 (two ones: ctxIdx 61, as
  // the delta before was not 0, then 62 and 63).
  data.Bin(4, 1).Terminate(0).Bin(6, 0).Bin(7, 0).Bin(9, 1).Bin(10, 0);
  data.Bin(64, 0);
  data.Bin(61, 1).Bin(62, 1).Bin(63, 0);
  data.Bin(88, 1).Bin(105, 1).Bin(166, 1).Bin(228, 0).Bypass(0);
  data.Terminate(1);

  BitWriter header;
  header.Ue(0).Ue(7).Ue(0).Bits(0, 8).Ue(0).Bits(0, 8);  // first_mb, I, PPS 0, frame_num, idr_pic_id, POC lsb
  header.Bit(0).Bit(0).Se(0);                            // marking, slice_qp_delta
  header.Ue(1);                                          // no deblocking
  const std::string stream = avctest::Sps(sps) + avctest::Pps(pps) + data.Nal(header, 0x65);

  const std::vector<std::string> pictures = DecodePlanes(stream, 48 * 16 * 3 / 2);
  ASSERT_EQ(pictures.size(), 1u);
  const auto* luma = reinterpret_cast<const uint8_t*>(pictures[0].data());
  const uint8_t* cb = luma + 48 * 16;
  const uint8_t* cr = cb + 24 * 8;
  int leftSum = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) ASSERT_EQ(luma[y * 48 + x], samples[y * 16 + x]) << "I_PCM luma " << x << "," << y;
    leftSum += samples[y * 16 + 15];
  }
  const int dc = (leftSum + 8) >> 4;  // I_16x16 DC prediction from the left column alone
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      ASSERT_EQ(luma[y * 48 + 16 + x], dc) << "QP 0: " << x << "," << y;
      ASSERT_EQ(luma[y * 48 + 32 + x], dc + 14) << "QP 51: " << x << "," << y;
    }
  }
  for (int i = 0; i < 24 * 8; ++i) {
    ASSERT_EQ(cb[i], 60) << i;
    ASSERT_EQ(cr[i], 200) << i;
  }
}

// Writes one mvd component: the truncated unary prefix (cMax 9) on the
// contexts from base (the first by the neighbours' |mvd| sum), the
// third-order Exp-Golomb suffix and the sign in bypass bins.
void WriteMvd(SliceData& data, int base, int sum, int value) {
  const int a = value < 0 ? -value : value;
  static constexpr int kInc[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
  for (int i = 0; i < 9 && i <= a; ++i) data.Bin(base + (i ? kInc[i] : sum < 3 ? 0 : sum > 32 ? 2 : 1), i < a);
  if (a >= 9) {
    int rest = a - 9, k = 3;
    for (; rest >= 1 << k; ++k) {
      data.Bypass(1);
      rest -= 1 << k;
    }
    data.Bypass(0);
    while (k--) data.Bypass(rest >> k & 1);
  }
  if (a) data.Bypass(value < 0);
}

// A row of P_L0_16x16 macroblocks over an I_PCM picture whose luma is
// x / 2 in every row: each macroblock's motion is the one to its left
// plus its mvd, so the horizontal differences show in the samples. They
// cover every suffix length from none to nine unary ones, both signs, and
// the edges of each length; the vertical ones (the picture is the same in
// every row) take odd values, which only the bins after them check.
TEST(AvcCabacMacroblockTest, MotionVectorDifferencesOfEverySuffixLength) {
  constexpr int kMbs = 32;
  constexpr int kMvdX[kMbs] = {2000, -2000, 4,    -4,  8,     12,   -20,  24, 40,  -64, 72,  64,  0,    128, -264, 264,
                               -512, 516,   -520, 524, -1032, 1036, -272, 16, -16, 36,  -36, 136, -136, 140, -140, 0};
  constexpr int kMvdY[kMbs] = {9, -9,  1,    -1, 8,  -8,   265,   -265, 17,    -17, 41, -41, 137, -137, 264, -264,
                               0, 521, -521, 3,  -3, 1033, -1033, 2047, -2047, 0,   7,  -7,  25,  -25,  73,  -73};
  avctest::SpsFields sps;
  sps.Profile = 77;
  sps.WidthMbs = kMbs;
  sps.HeightMbs = 1;
  avctest::PpsFields pps;
  pps.Cabac = 1;

  SliceData intra(26, 3);
  for (int m = 0; m < kMbs; ++m) {
    std::vector<uint8_t> samples(384, 128);
    for (int i = 0; i < 256; ++i) samples[i] = static_cast<uint8_t>((16 * m + i % 16) / 2);
    // mb_type: the left neighbour (I_PCM) is not I_NxN.
    intra.Bin(m ? 4 : 3, 1).Terminate(1).Pcm(samples).Terminate(m == kMbs - 1);
  }

  SliceData inter(26, 0);
  for (int m = 0; m < kMbs; ++m) {
    inter.Bin(m ? 12 : 11, 0);               // mb_skip_flag (the left one is not skipped)
    inter.Bin(14, 0).Bin(15, 0).Bin(16, 0);  // P_L0_16x16
    const int sumX = m ? (kMvdX[m - 1] < 0 ? -kMvdX[m - 1] : kMvdX[m - 1]) : 0;
    const int sumY = m ? (kMvdY[m - 1] < 0 ? -kMvdY[m - 1] : kMvdY[m - 1]) : 0;
    WriteMvd(inter, 40, sumX, kMvdX[m]);
    WriteMvd(inter, 47, sumY, kMvdY[m]);
    // coded_block_pattern 0: the luma contexts count uncoded 8x8 blocks to
    // the left (1) and above (2), where there is a macroblock.
    if (m)
      inter.Bin(74, 0).Bin(74, 0).Bin(76, 0).Bin(76, 0);
    else
      inter.Bin(73, 0).Bin(74, 0).Bin(75, 0).Bin(76, 0);
    inter.Bin(77, 0);
    inter.Terminate(m == kMbs - 1);
  }

  BitWriter intraHeader;
  intraHeader.Ue(0).Ue(7).Ue(0).Bits(0, 8).Ue(0).Bits(0, 8);  // first_mb, I, PPS 0, frame_num, idr_pic_id, POC lsb
  intraHeader.Bit(0).Bit(0).Se(0).Ue(1);                      // marking, slice_qp_delta, no deblocking
  BitWriter interHeader;
  interHeader.Ue(0).Ue(5).Ue(0).Bits(1, 8).Bits(2, 8);  // first_mb, P, PPS 0, frame_num, POC lsb
  interHeader.Bit(0).Bit(0).Bit(0);                     // no override, no list modification, sliding window
  interHeader.Ue(0).Se(0).Ue(1);                        // cabac_init_idc, slice_qp_delta, no deblocking
  const std::string stream =
      avctest::Sps(sps) + avctest::Pps(pps) + intra.Nal(intraHeader, 0x65) + inter.Nal(interHeader, 0x41);

  const int width = 16 * kMbs;
  const std::vector<std::string> pictures = DecodePlanes(stream, width * 16 * 3 / 2);
  ASSERT_EQ(pictures.size(), 2u);
  const auto* luma = reinterpret_cast<const uint8_t*>(pictures[1].data());
  int mvx = 0;
  for (int m = 0; m < kMbs; ++m) {
    mvx += kMvdX[m];
    for (int y = 0; y < 16; ++y) {
      for (int i = 0; i < 16; ++i) {
        const int x = std::clamp(16 * m + i + mvx / 4, 0, width - 1);
        ASSERT_EQ(luma[y * width + 16 * m + i], x / 2) << "macroblock " << m << " mvd " << kMvdX[m] << " sample " << i;
      }
    }
  }
  for (size_t i = width * 16; i < pictures[1].size(); ++i) ASSERT_EQ(static_cast<uint8_t>(pictures[1][i]), 128) << i;
}

}  // namespace
