// CAVLC slice data: the I, P and B slice loops, macroblock types,
// prediction modes, reference indices, motion-vector differences,
// coded_block_pattern, mb_qp_delta and the residual, reconstructed
// macroblock by macroblock.
//
// Every stream-controlled value that indexes a table is checked; a value
// out of range ends the slice (the picture keeps what was decoded).
#include <cstring>

#include "h264/avc_internal.h"
#include "h264/recon/mb_residual.h"
#include "h264/syntax/mb_syntax.h"

namespace {

// ---------------------------------------------------------------------------
// Tables.
// ---------------------------------------------------------------------------

// coded_block_pattern by codeNum (me(v), Table 9-4) in the standard's form.
constexpr uint8_t kCbpIntra[48] = {47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46,
                                   16, 3,  5,  10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1,  2,  4,
                                   8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41};
constexpr uint8_t kCbpInter[48] = {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13,
                                   14, 6,  9,  31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43, 45, 46,
                                   17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41};

// ---------------------------------------------------------------------------
// Helpers.
// ---------------------------------------------------------------------------

bool MoreData(const AvcSliceContext* sc) { return Avc_BitPos(sc) < sc->RbspEndBit; }

// The reader returns codeNum + 1. The result stays unsigned, so a 0 would wrap to 0xFFFFFFFF and
// meet the callers' upper limits.
uint32_t ReadUe(AvcSliceContext* sc) { return Bits_ReadGolombLong(&sc->Bits) - 1; }

// ref_idx of one list: absent with one active reference, one inverted bit
// with two, ue(v) otherwise; -1 for an index beyond the list.
int ReadRefIndex(AvcSliceContext* sc, int list) {
  const int count = sc->NumRefIdxActive[list];
  if (count <= 1) return 0;
  // The one-bit form is inverted: a 1 in the stream is index 0 and a 0 is index 1, so no range
  // check is needed.
  if (count == 2) return static_cast<int>(Bits_Read(&sc->Bits, 1) ^ 1);
  const uint32_t v = ReadUe(sc);
  return v < static_cast<uint32_t>(count) ? static_cast<int>(v) : -1;
}

// mvd pair added to the prediction; false for a difference beyond the
// standard's range (-2^15 .. 2^15 - 1 quarter samples).
bool ReadMotion(AvcSliceContext* sc, uint32_t prediction, int code, uint32_t* word) {
  const int dx = Bits_ReadSeLong(&sc->Bits);
  const int dy = Bits_ReadSeLong(&sc->Bits);
  if (dx < -32768 || dx > 32767 || dy < -32768 || dy > 32767) return false;
  *word = Avc_MvWord(code, Avc_MvX(prediction) + dx, Avc_MvY(prediction) + dy);
  return true;
}

// ---------------------------------------------------------------------------
// Residual and completion.
// ---------------------------------------------------------------------------

// The block readers of the residual walk.
struct CavlcResidual {
  static bool LumaDc(AvcSliceContext* sc, int16_t* dc, const int32_t* scale, bool lossless) {
    if (!lossless) return Avc_LumaDc16x16(sc, dc, scale[0]);
    int16_t raw[16] = {};
    int total = 0;
    if (!Avc_ResidualBlock(sc, 25, nullptr, kAvcZigzag4x4, 16, raw, &total)) return false;
    // Puts the raster block into the decoding order of the 4x4 blocks, the order in which
    // Avc_LumaDcTransform leaves its output on the scaled path.
    for (int b = 0; b < 16; ++b) dc[b] = raw[kAvcBlockRaster[b]];
    return true;
  }
  static bool Block(AvcSliceContext* sc, int block, const int32_t* scale, int maxCoeff, bool lossless, int* last) {
    // Only the output position depends on the layout; Avc_ResidualBlock looks up scale by the
    // plain zigzag in both cases, so the scale table must not be transposed with it.
    const uint8_t* scan = sc->Recon.CoeffLayout ? kAvcZigzag4x4Transposed : kAvcZigzag4x4;
    int total = 0;
    // LastPos is set only for a block with coefficients. With total 0 it still holds the position
    // of an earlier block, hence the -1 below.
    if (!Avc_ResidualBlock(sc, block, lossless ? nullptr : scale, scan, maxCoeff, sc->Coeffs, &total)) return false;
    *last = total ? sc->LastPos : -1;
    return true;
  }
  static bool Block8x8(AvcSliceContext* sc, int quarter, const int32_t* scale, bool lossless) {
    return Avc_Residual8x8(sc, quarter, scale, lossless);
  }
  static bool ChromaDc(AvcSliceContext* sc, int, int16_t* dc, const int32_t* scale, bool lossless) {
    if (!lossless) return Avc_ChromaDc(sc, dc, scale[0]);
    int total = 0;
    // Cleared here because the parser writes only coded positions; on the scaled path Avc_ChromaDc
    // parses into a zeroed array of its own.
    std::memset(dc, 0, 4 * sizeof(int16_t));
    return Avc_ResidualBlock(sc, 24, nullptr, kAvcIdentityScan, 4, dc, &total);
  }
};

// A macroblock without residual (P_Skip, B_Skip).
void SkippedTail(AvcSliceContext* sc, int descriptor) {
  std::memset(sc->Cache.Nz, 0, sizeof sc->Cache.Nz);
  Avc_MbFinish(sc, descriptor);
}

// coded_block_pattern (inter column) and transform_size_8x8_flag.
bool InterTail(AvcSliceContext* sc, int descriptor, bool all8x8) {
  const uint32_t code = ReadUe(sc);
  if (code > 47) return false;
  const int cbp = Avc_DecoderCbp(kCbpInter[code]);
  // The order of the tests decides whether a bit is consumed: the flag is in the stream only when
  // the 8x8 transform is enabled, some luma quarter is coded and all8x8 holds. Reading it in other
  // cases would shift everything after it.
  if (sc->Transform8x8 && (cbp & 15) && all8x8 && Bits_Read(&sc->Bits, 1)) descriptor |= AVC_MB_T8X8;
  return Avc_MbTail(sc, descriptor, cbp);
}

// The syntax readers of the inter partition walk.
struct CavlcInter {
  static int SubType(AvcSliceContext* sc, bool bSlice) {
    const uint32_t v = ReadUe(sc);
    return v > (bSlice ? 12u : 3u) ? -1 : static_cast<int>(v);
  }
  static int RefIndex(AvcSliceContext* sc, int list, int) { return ReadRefIndex(sc, list); }
  static bool Motion(AvcSliceContext* sc, int list, int index, int width, int height, uint32_t pred, int code) {
    uint32_t word;
    if (!ReadMotion(sc, pred, code, &word)) return false;
    Avc_FillCache(sc->Cache.Mv[list], index, width, height, word);
    return true;
  }
  template <int Width, int Height>
  static bool PartMotion(AvcSliceContext* sc, int list, int index, uint32_t pred, int code) {
    return Motion(sc, list, index, Width, Height, pred, code);
  }
  static void NoMotion(AvcSliceContext* sc, int list, int index, int width, int height) {
    Avc_FillCache(sc->Cache.Mv[list], index, width, height, AVC_MV_NO_MOTION);
  }
  static void Direct(AvcSliceContext* sc, int quarterMask) { Avc_DirectMotion(sc, quarterMask); }
  static bool Tail(AvcSliceContext* sc, int descriptor, bool all8x8) { return InterTail(sc, descriptor, all8x8); }
};
using CavlcWalk = AvcInterWalk<CavlcInter>;

void MbPSkip(AvcSliceContext* sc) {
  Avc_LoadMvNeighbours(sc, 0);
  Avc_FillCache(sc->Cache.Mv[0], 12, 4, 4, Avc_PSkipMv(sc));
  Avc_PredictPartition(sc, 0, 4, 4);
  SkippedTail(sc, AVC_MB_P_SKIP);
}

// One coded macroblock of any slice type.
bool Macroblock(AvcSliceContext* sc) {
  uint32_t mbType = ReadUe(sc);
  const int type = sc->SliceType;
  if (type == AVC_SLICE_P) {
    if (mbType < 5) return Avc_MbP(sc, kAvcPDescriptor[mbType]);
    mbType -= 5;
  } else if (type == AVC_SLICE_B) {
    if (mbType == 0) return Avc_MbBDirect(sc, false);
    if (mbType < 22) return Avc_MbB(sc, kAvcBDescriptor[mbType]);
    // A descriptor with its two low bits clear sends Avc_MbB to the sub-macroblock walk.
    if (mbType == 22) return Avc_MbB(sc, 0);  // B_8x8
    mbType -= 23;
  }
  if (mbType > 25) return false;
  return Avc_MbIntra(sc, Avc_IntraDescriptor(static_cast<int>(mbType)));
}

// Walks the macroblocks from FirstMb until the data ends, a macroblock fails or the picture is
// full. SkipRun and codedNext carry a skip run from one macroblock to the next, across row ends
// too; a negative SkipRun means a run has still to be read.
void SliceLoop(AvcSliceContext* sc) {
  Avc_SliceStart(sc);
  const AvcRecon& rc = sc->Recon;
  const bool inter = sc->SliceType != AVC_SLICE_I;
  // FirstMb packs the column in its low 6 bits and the row above them: 130 is column 2 of row 2.
  int x = sc->FirstMb & 63, y = sc->FirstMb >> 6;
  bool codedNext = false;  // a skip run ended: the next macroblock is coded
  for (; y < rc.HeightMbs; ++y, x = 0) {
    Avc_RowStart(sc, x, y);
    Avc_RowNeighbours(sc);
    for (; x < rc.WidthMbs; ++x) {
      if (sc->SliceType == AVC_SLICE_B) Avc_PrefetchColocated(sc);
      if (inter && !codedNext) {
        if (sc->SkipRun < 0) {
          const uint32_t run = ReadUe(sc);
          // Macroblocks to the end of the picture, this one included: in the last row of a picture
          // 20 wide, at x 15, 5 are left. Cutting the run to that also keeps the cast to int in
          // range.
          const uint32_t left = static_cast<uint32_t>((rc.HeightMbs - y) * rc.WidthMbs - x);
          sc->SkipRun = static_cast<int>(run < left ? run : left);
        }
        if (sc->SkipRun > 0) {
          if (sc->SliceType == AVC_SLICE_B)
            Avc_MbBDirect(sc, true);
          else
            MbPSkip(sc);
          // After the last skipped macroblock either the slice ends or a coded one follows
          // directly; codedNext keeps the loop from reading another mb_skip_run in front of it.
          if (--sc->SkipRun == 0) {
            if (!MoreData(sc)) return;
            codedNext = true;
          }
          goto next;
        }
      }
      codedNext = false;
      sc->SkipRun = -1;
      if (!Macroblock(sc) || !MoreData(sc)) return;
    next:
      Avc_NextMb(sc);
      Avc_UpperRightNeighbour(sc);
    }
    Avc_RowDone(sc);
  }
}

}  // namespace

// mb_qp_delta, the residual and the completion of a macroblock.
bool Avc_MbTail(AvcSliceContext* sc, int descriptor, int cbp) {
  // 128 marks a missing neighbour, the value PredictedCount tests for; the entries must be loaded
  // before the first residual block is parsed.
  Avc_LoadNzNeighbours(sc, 128);
  if (cbp) {
    const int delta = Bits_ReadSeLong(&sc->Bits);
    if (delta < -26 || delta > 25) return false;
    // Qp wraps within 0 to 51, and adding 52 keeps the dividend from going negative: 3 with delta
    // -10 becomes 45, 50 with delta 5 becomes 3. The result is the base of the next delta.
    sc->Qp = (sc->Qp + delta + 52) % 52;
  }
  if (!AvcResidualWalk<CavlcResidual>::Run(sc, descriptor, cbp)) return false;
  Avc_MbFinish(sc, descriptor);
  return true;
}

bool Avc_MbIntra(AvcSliceContext* sc, int descriptor) {
  AvcRecon& rc = sc->Recon;
  const AvcKernels& k = rc.Kernels;
  BitReader* r = &sc->Bits;
  uint8_t* buf = rc.Current->Pixels;

  if (descriptor & AVC_MB_PCM) {
    // I_PCM: 384 samples from the next byte boundary, within the unit.
    const int start = (Avc_BitPos(sc) + 7) & ~7;
    if (start + 384 * 8 > sc->RbspEndBit) return false;
    Avc_PcmSamples(sc, sc->NalStart + start / 8);
    Avc_SeekBits(sc, start + 384 * 8);
    Avc_MbFinish(sc, descriptor);
    return true;
  }

  const bool nxn = (descriptor & 3) == 0;
  const uint32_t avail16 = Avc_IntraSetup(sc, nxn);
  int cbp;
  if (nxn) {
    Bits_Refill(r);
    // Read before the modes, because it decides whether they are sent per 8x8 or per 4x4 block.
    if (sc->Transform8x8 && Bits_ReadBit(r)) descriptor |= AVC_MB_T8X8;
    Avc_ReadIntraModes(sc, descriptor & AVC_MB_T8X8, [r] {
      // prev_intra_pred_mode_flag (1: -1), else the flag and a 3-bit mode.
      Bits_Refill(r);
      // Moves the next unread bit to bit 31, so the flag and the mode are the top four bits: 0101
      // gives mode 5 and uses 4 bits, while a leading 1 gives -1 and uses 1.
      const uint32_t v = r->Word << r->Used;
      const bool predicted = v >> 31;
      r->Used += predicted ? 1 : 4;
      return predicted ? -1 : static_cast<int>(v >> 28 & 7);
    });
  } else {
    k.PredIntra16x16[descriptor >> 14 & 3](buf + AVC_MB_LUMA, avail16);
  }

  const uint32_t chroma = ReadUe(sc);
  if (chroma > 3) return false;
  Avc_PredictChroma(sc, static_cast<int>(chroma) + 1, avail16);

  if (nxn) {
    const uint32_t code = ReadUe(sc);
    if (code > 47) return false;
    cbp = Avc_DecoderCbp(kCbpIntra[code]);
  } else {
    // I_16x16 sends no coded_block_pattern of its own; mb_type implies it, and the descriptor
    // holds it in bits 5 to 10. The added flag keeps cbp non-zero, so Avc_MbTail reads mb_qp_delta
    // even when the pattern is 0.
    cbp = (descriptor >> 5 & 63) | AVC_CBP_I16;
  }
  return Avc_MbTail(sc, descriptor, cbp);
}

bool Avc_MbP(AvcSliceContext* sc, int descriptor) {
  Avc_LoadMvNeighbours(sc, 0);
  return (descriptor & 3) ? CavlcWalk::Partitions(sc, descriptor) : CavlcWalk::SubPartitions(sc, descriptor);
}

bool Avc_MbB(AvcSliceContext* sc, int descriptor) {
  Avc_LoadMvNeighbours(sc, 0);
  Avc_LoadMvNeighbours(sc, 1);
  return (descriptor & 3) ? CavlcWalk::Partitions(sc, descriptor) : CavlcWalk::SubPartitions(sc, descriptor);
}

// B_Skip (skipped) and B_Direct_16x16.
bool Avc_MbBDirect(AvcSliceContext* sc, bool skipped) {
  Avc_LoadMvNeighbours(sc, 0);
  Avc_LoadMvNeighbours(sc, 1);
  Avc_DirectMotion(sc, 15);
  Avc_PredictDirect(sc, 15);
  if (skipped) {
    SkippedTail(sc, AVC_MB_B_SKIP);
    return true;
  }
  // With the inference flag set, direct motion is uniform over each 8x8 quarter, which the 8x8
  // transform requires.
  return InterTail(sc, AVC_MB_B_DIRECT, sc->Direct8x8Inference != 0);
}

// The three entry points run the same loop; SliceType in the context, not the function called,
// decides how macroblocks are read, so it must be set to match beforehand.
void Avc_SliceI(AvcSliceContext* sc) { SliceLoop(sc); }
void Avc_SliceP(AvcSliceContext* sc) { SliceLoop(sc); }
void Avc_SliceB(AvcSliceContext* sc) { SliceLoop(sc); }
