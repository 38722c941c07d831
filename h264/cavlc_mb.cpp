// CAVLC slice data: the I, P and B slice loops, macroblock types,
// prediction modes, reference indices, motion-vector differences,
// coded_block_pattern, mb_qp_delta and the residual, reconstructed
// macroblock by macroblock.
//
// Every stream-controlled value that indexes a table is checked; a value
// out of range ends the slice (the picture keeps what was decoded).
#include <cstring>
#include <initializer_list>

#include "h264/avc_internal.h"

namespace {

// ---------------------------------------------------------------------------
// Tables.
// ---------------------------------------------------------------------------

// coded_block_pattern by codeNum (me(v), Table 9-4) in the standard's form.
constexpr uint8_t kCbpIntra[48] = {47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46,
                                   16, 3,  5,  10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1,  2,  4,
                                   8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41};
// Both tables hold 48 entries, so callers refuse a codeNum above 47 before indexing. Entry 1 here
// is 16: no luma quarter coded, chroma DC only.
constexpr uint8_t kCbpInter[48] = {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13,
                                   14, 6,  9,  31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43, 45, 46,
                                   17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41};

// The standard's chroma pattern (0..2) in the decoder's bits.
constexpr int DecoderCbp(int cbp) { return (cbp & 15) | (cbp >= 32 ? 48 : cbp >= 16 ? 16 : 0); }

// Descriptors of the I mb_types 0..25: I_NxN, the 24 I_16x16 types and
// I_PCM.
constexpr int IntraDescriptor(int mbType) {
  if (mbType == 0) return AVC_MB_INTRA;
  if (mbType == 25) return AVC_MB_INTRA | AVC_MB_PCM | 3;
  // k splits into three fields: k % 4 is the prediction mode, k / 4 % 3 the chroma pattern, and k
  // >= 12 says all luma AC is coded. For mbType 8, k is 7: luma 0, chroma 16, mode index 3.
  const int k = mbType - 1;
  constexpr int kKernelMode[4] = {2, 1, 0, 3};  // vertical, horizontal, DC, plane
  const int cbp = (k >= 12 ? 15 : 0) | (k / 4 % 3 == 1 ? 16 : k / 4 % 3 == 2 ? 48 : 0);
  // The pattern takes bits 5 to 10 and the mode bits 14 and 15; Avc_MbIntra and Avc_MbTail take
  // them out again with the same shifts.
  return AVC_MB_INTRA | 3 | cbp << 5 | kKernelMode[k % 4] << 14;
}

// The low two bits give the shape (3 16x16, 2 16x8, 1 8x16, 0 sub-macroblocks). Bit 12 + 2 *
// partition + list is set when that partition uses that list, so 0x5002 is 16x8 with list 0 in
// both halves.
constexpr uint16_t kPDescriptor[5] = {0x1003, 0x5002, 0x5001, 0, AVC_MB_REF0};
// Same layout as the P table, with list 1 in bits 13 and 15. 0x9002 sets bits 12 and 15: 16x8, the
// upper half from list 0 and the lower half from list 1.
constexpr uint16_t kBDescriptor[22] = {0x40,   0x1003, 0x2003, 0x3003, 0x5002, 0x5001, 0xA002, 0xA001,
                                       0x9002, 0x9001, 0x6002, 0x6001, 0xD002, 0xD001, 0xE002, 0xE001,
                                       0x7002, 0x7001, 0xB002, 0xB001, 0xF002, 0xF001};
// Sub-macroblock bytes: shape (3 8x8, 2 8x4, 1 4x8, 0 4x4), 8 direct, 16
// list 0, 32 list 1.
constexpr uint8_t kPSub[4] = {0x13, 0x12, 0x11, 0x10};
// Indexed by sub_mb_type. 0x32, for example, is two 8x4 parts predicted from both lists.
constexpr uint8_t kBSub[13] = {0x0B, 0x13, 0x23, 0x33, 0x12, 0x11, 0x22, 0x21, 0x32, 0x31, 0x10, 0x20, 0x30};

// ---------------------------------------------------------------------------
// Helpers.
// ---------------------------------------------------------------------------

bool MoreData(const AvcSliceContext* sc) { return Avc_BitPos(sc) < sc->RbspEndBit; }

// The result is unsigned, so if the reader returned 0 the subtraction would wrap to the largest
// value, which the callers' upper limits refuse or clamp.
uint32_t ReadUe(AvcSliceContext* sc) { return Bits_ReadGolombLong(&sc->Bits) - 1; }

// The motion cache is 8 entries wide and the macroblock's own 4x4 blocks start at index 12, so
// index - 1 is the left neighbour and index - 8 the one above.
void Fill(uint32_t* mv, int index, int width, int height, uint32_t word) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) mv[index + 8 * y + x] = word;
}

// ref_idx of one list: absent with one active reference, one inverted bit
// with two, ue(v) otherwise; -1 for an index beyond the list.
int ReadRefIndex(AvcSliceContext* sc, int list) {
  const int count = sc->NumRefIdxActive[list];
  if (count <= 1) return 0;
  // A set bit means index 0 and a clear bit index 1.
  if (count == 2) return static_cast<int>(Bits_Read(&sc->Bits, 1) ^ 1);
  const uint32_t v = ReadUe(sc);
  return v < static_cast<uint32_t>(count) ? static_cast<int>(v) : -1;
}

// mvd pair added to the prediction; false for a difference beyond the
// standard's range (-2^15 .. 2^15 - 1 quarter samples).
bool ReadMotion(AvcSliceContext* sc, uint32_t prediction, int code, uint32_t* word) {
  // The horizontal difference comes first in the stream, so these two reads must stay in this
  // order.
  const int dx = Bits_ReadSeLong(&sc->Bits);
  const int dy = Bits_ReadSeLong(&sc->Bits);
  if (dx < -32768 || dx > 32767 || dy < -32768 || dy > 32767) return false;
  *word = Avc_MvWord(code, Avc_MvX(prediction) + dx, Avc_MvY(prediction) + dy);
  return true;
}

// Sub-partitions of a quarter by sub-macroblock shape: count, width and
// height in blocks, and the block offsets (decoding order) inside the
// quarter.
struct SubShape {
  // Width and Height are in 4x4 blocks, and only the first Count entries of Blocks are used.
  int Count, Width, Height;
  int Blocks[4];
};
// Indexed by the low two bits of a sub-macroblock byte. The second 8x4 part starts at block 2, the
// lower left one in decoding order.
constexpr SubShape kSubShapes[4] = {
    {4, 1, 1, {0, 1, 2, 3}},  // 4x4
    {2, 1, 2, {0, 1, 0, 0}},  // 4x8
    {2, 2, 1, {0, 2, 0, 0}},  // 8x4
    {1, 2, 2, {0, 0, 0, 0}},  // 8x8
};

// ---------------------------------------------------------------------------
// Residual and completion.
// ---------------------------------------------------------------------------

// 4x4 residual of one block added in place; answers false on a parse error.
// lossless blocks add their levels as residuals.
bool Block4x4(AvcSliceContext* sc, int block, const int32_t* scale, int maxCoeff, int dc, uint8_t* dst,
              bool lossless) {
  AvcRecon& rc = sc->Recon;
  int16_t* coeffs = sc->Coeffs;
  // The scan must match the coefficient order that the selected transform kernels expect.
  const uint8_t* scan = rc.CoeffLayout ? kAvcZigzag4x4Transposed : kAvcZigzag4x4;
  int total = 0;
  if (!Avc_ResidualBlock(sc, block, lossless ? nullptr : scale, scan, maxCoeff, coeffs, &total)) return false;
  // For I_16x16 and chroma blocks the DC was decoded separately and joins the AC levels here;
  // other callers pass 0.
  coeffs[0] = static_cast<int16_t>(coeffs[0] + dc);
  // With no levels and no DC the buffer is still all zero, so both the kernel call and the
  // clearing can be skipped.
  if (total == 0 && dc == 0) return true;
  // LastPos is only consulted when this block had levels. A last position of 0 leaves nothing but
  // the DC, which the cheaper kernels handle.
  const int last = total ? sc->LastPos : 0;
  if (lossless) {
    if (last == 0)
      rc.Kernels.AddResidual1(dst, coeffs[0]);
    else
      rc.Kernels.AddResidual4x4(dst, coeffs);
  } else if (last == 0) {
    rc.Kernels.AddDc4x4(dst, coeffs[0]);
  } else {
    rc.Kernels.AddIdct4x4(dst, coeffs, last);
  }
  // The coefficient buffer is shared by successive blocks and must be zero again before the next
  // one is parsed.
  std::memset(coeffs, 0, 16 * sizeof(int16_t));
  return true;
}

uint8_t* LumaBlock(AvcSliceContext* sc, int block) { return sc->Recon.Current->Pixels + 4 * kAvcBlockLumaPos[block]; }

// In lossless High 4:4:4 macroblocks, vertical and horizontal intra blocks
// are rebuilt from their residual by accumulation (zero predictor first).
bool Accumulating(const AvcSliceContext* sc, bool lossless, int mode) {
  // Lossless prediction in these two directions takes each sample from its direct neighbour, so
  // the result is a running sum of residuals. That is why the block is zeroed, the residual added
  // and the sum formed afterwards.
  return lossless && sc->HighProfile444 && (mode == AVC_PRED_VERTICAL || mode == AVC_PRED_HORIZONTAL);
}

void ZeroBlock(uint8_t* dst, int size) {
  for (int y = 0; y < size; ++y) std::memset(dst + y * AVC_MB_PITCH, 0, size);
}

// A macroblock without residual (P_Skip, B_Skip).
void SkippedTail(AvcSliceContext* sc, int descriptor) {
  // Later macroblocks predict their coefficient counts from these, so a skipped macroblock has to
  // leave zeros.
  std::memset(sc->Cache.Nz, 0, sizeof sc->Cache.Nz);
  Avc_MbFinish(sc, descriptor);
}

// coded_block_pattern (inter column) and transform_size_8x8_flag.
bool InterTail(AvcSliceContext* sc, int descriptor, bool all8x8) {
  const uint32_t code = ReadUe(sc);
  if (code > 47) return false;
  const int cbp = DecoderCbp(kCbpInter[code]);
  // The order of the tests matters: the flag bit is consumed only when the transform mode is
  // enabled, luma is coded and no partition is smaller than 8x8. Reading it in other cases would
  // shift all following syntax.
  if (sc->Transform8x8 && (cbp & 15) && all8x8 && Bits_Read(&sc->Bits, 1)) descriptor |= AVC_MB_T8X8;
  return Avc_MbTail(sc, descriptor, cbp);
}

// Partitions of 16x16, 16x8 and 8x16 macroblocks for the lists in use.
bool MbPartitions(AvcSliceContext* sc, int descriptor) {
  AvcMbCache& c = sc->Cache;
  const int shape = descriptor & 3;
  const int parts = shape == 3 ? 1 : 2;
  const int width = shape == 1 ? 2 : 4, height = shape == 2 ? 2 : 4;
  // In cache indices the second partition lies two rows down for 16x8 (12 + 16 = 28) or two
  // columns right for 8x16 (12 + 2 = 14).
  const int firstIndex[2] = {12, shape == 2 ? 28 : 14};
  // The same start as a block number in decoding order: 8 is the lower left quarter, 4 the upper
  // right one.
  const int firstBlock[2] = {0, shape == 2 ? 8 : 4};
  const int lists = sc->SliceType == AVC_SLICE_B ? 2 : 1;
  int codes[2][2];
  // The stream holds the reference indices of all partitions and lists before the first motion
  // difference, so the codes are collected here and used in a second pass.
  for (int list = 0; list < lists; ++list) {
    for (int p = 0; p < parts; ++p) {
      codes[list][p] = AVC_CODE_NO_MOTION;
      if (!(descriptor >> (12 + 2 * p + list) & 1)) {
        // Unused partitions are marked before any prediction, so that a neighbouring partition
        // does not pick up an old vector.
        Fill(c.Mv[list], firstIndex[p], width, height, AVC_MV_NO_MOTION);
        continue;
      }
      const int index = ReadRefIndex(sc, list);
      if (index < 0) return false;
      codes[list][p] = sc->RefList[list][index];
    }
  }
  for (int list = 0; list < lists; ++list) {
    for (int p = 0; p < parts; ++p) {
      if (codes[list][p] == AVC_CODE_NO_MOTION) continue;
      const uint32_t* entry = &c.Mv[list][firstIndex[p]];
      const uint32_t pred = Avc_PredictMvDirectional(entry, width, codes[list][p], shape, p);
      uint32_t word;
      if (!ReadMotion(sc, pred, codes[list][p], &word)) return false;
      // Stored before the next pass because the second partition may use the first as its
      // neighbour.
      Fill(c.Mv[list], firstIndex[p], width, height, word);
    }
  }
  // Samples are predicted only after both lists have their vectors, since a partition may combine
  // the two.
  for (int p = 0; p < parts; ++p) Avc_PredictPartition(sc, firstBlock[p], width, height);
  return InterTail(sc, descriptor, true);
}

// 8x8 macroblocks: four sub-macroblocks (direct ones derived first in B).
bool MbSubPartitions(AvcSliceContext* sc, int descriptor) {
  AvcMbCache& c = sc->Cache;
  const bool bSlice = sc->SliceType == AVC_SLICE_B;
  const int lists = bSlice ? 2 : 1;
  uint8_t* sub = sc->SubTypes;
  bool all8x8 = true;
  int directMask = 0;
  // All four sub-macroblock types precede the reference indices, so they are read as a group.
  for (int q = 0; q < 4; ++q) {
    const uint32_t v = ReadUe(sc);
    if (v > (bSlice ? 12u : 3u)) return false;
    sub[q] = bSlice ? kBSub[v] : kPSub[v];
    if (sub[q] & 8) {
      directMask |= 1 << q;
      // A direct quarter may have vectors per 4x4 block unless direct 8x8 inference is on, so only
      // then does it allow the 8x8 transform.
      all8x8 &= sc->Direct8x8Inference != 0;
    } else {
      all8x8 &= (sub[q] & 3) == 3;
    }
  }
  uint32_t saved[2][2] = {};
  // Direct motion is filled in early, but quarters 1 and 3 come later in decoding order than 0 and
  // 2. Their first cells (14 and 30) are hidden meanwhile: the lower 8x4 part of quarter 0, at
  // index 20, has 20 - 8 + 2 = 14 as its upper right neighbour and must see it as unavailable.
  if (directMask) {
    Avc_DirectMotion(sc, directMask);
    for (int list = 0; list < 2; ++list) {
      saved[list][0] = c.Mv[list][14];
      saved[list][1] = c.Mv[list][30];
      c.Mv[list][14] = c.Mv[list][30] = AVC_MV_UNAVAILABLE;
    }
  }
  int codes[2][4];
  for (int list = 0; list < lists; ++list) {
    for (int q = 0; q < 4; ++q) {
      codes[list][q] = AVC_CODE_NO_MOTION;
      if ((sub[q] & 8) || !(sub[q] >> (4 + list) & 1)) continue;
      int index = 0;
      // With AVC_MB_REF0 no index is in the stream and every quarter uses entry 0.
      if (!(descriptor & AVC_MB_REF0)) index = ReadRefIndex(sc, list);
      if (index < 0) return false;
      codes[list][q] = sc->RefList[list][index];
    }
  }
  for (int list = 0; list < lists; ++list) {
    for (int q = 0; q < 4; ++q) {
      const int first = kAvcCacheIndex[4 * q];
      if (sub[q] & 8) {
        // From here on quarter 1 counts as decoded, so its real vector returns for the later
        // quarters and for the sample prediction.
        if (q == 1) c.Mv[list][14] = saved[list][0];
        if (q == 3) c.Mv[list][30] = saved[list][1];
        continue;
      }
      const int code = codes[list][q];
      if (code == AVC_CODE_NO_MOTION) {
        Fill(c.Mv[list], first, 2, 2, AVC_MV_NO_MOTION);
        continue;
      }
      const SubShape& s = kSubShapes[sub[q] & 3];
      for (int p = 0; p < s.Count; ++p) {
        const int index = kAvcCacheIndex[4 * q + s.Blocks[p]];
        const uint32_t pred = Avc_PredictMv(&c.Mv[list][index], s.Width, code);
        uint32_t word;
        if (!ReadMotion(sc, pred, code, &word)) return false;
        // Each part is stored at once because the next part of the same quarter may be predicted
        // from it.
        Fill(c.Mv[list], index, s.Width, s.Height, word);
      }
    }
  }
  for (int q = 0; q < 4; ++q) {
    if (sub[q] & 8) {
      Avc_PredictDirectQuarter(sc, q);
      continue;
    }
    const SubShape& s = kSubShapes[sub[q] & 3];
    for (int p = 0; p < s.Count; ++p) Avc_PredictPartition(sc, 4 * q + s.Blocks[p], s.Width, s.Height);
  }
  return InterTail(sc, descriptor, all8x8);
}

// The vector comes wholly from the neighbours, so they must be loaded before Avc_PSkipMv; nothing
// is read from the stream.
void MbPSkip(AvcSliceContext* sc) {
  Avc_LoadMvNeighbours(sc, 0);
  Fill(sc->Cache.Mv[0], 12, 4, 4, Avc_PSkipMv(sc));
  Avc_PredictPartition(sc, 0, 4, 4);
  SkippedTail(sc, AVC_MB_P_SKIP);
}

// One coded macroblock of any slice type.
bool Macroblock(AvcSliceContext* sc) {
  uint32_t mbType = ReadUe(sc);
  const int type = sc->SliceType;
  if (type == AVC_SLICE_P) {
    if (mbType < 5) return Avc_MbP(sc, kPDescriptor[mbType]);
    // Intra types follow the inter ones: in a P slice 5 becomes I_NxN and 30 becomes I_PCM. B
    // slices do the same with an offset of 23.
    mbType -= 5;
  } else if (type == AVC_SLICE_B) {
    if (mbType == 0) return Avc_MbBDirect(sc, false);
    if (mbType < 22) return Avc_MbB(sc, kBDescriptor[mbType]);
    if (mbType == 22) return Avc_MbB(sc, 0);  // B_8x8
    mbType -= 23;
  }
  // This one test covers all slice types and protects the descriptor arithmetic.
  if (mbType > 25) return false;
  return Avc_MbIntra(sc, IntraDescriptor(static_cast<int>(mbType)));
}

// The neighbour types at the start of a row (or of the slice).
void RowNeighbours(AvcSliceContext* sc) {
  AvcMbCache& c = sc->Cache;
  const int pos = sc->MbPos;
  // Positions are row * 64 + column. Column entries are shifted by one, leaving entry 0 free to
  // the left of the picture.
  const int column = (pos & 63) + 1;
  c.TypeA = c.TypeD = AVC_MB_NONE;
  // Macroblocks before FirstMb belong to another slice and may not be used. With FirstMb 5, the
  // row starting at position 64 has 0 above it, which is less than 5, so there is no upper
  // neighbour.
  c.TypeB = pos - 64 >= sc->FirstMb ? sc->Columns->Type[column] : AVC_MB_NONE;
  c.TypeC = pos - 63 >= sc->FirstMb ? sc->Columns->Type[column + 1] : AVC_MB_NONE;
}

void SliceLoop(AvcSliceContext* sc) {
  Avc_SliceStart(sc);
  const AvcRecon& rc = sc->Recon;
  const bool inter = sc->SliceType != AVC_SLICE_I;
  int x = sc->FirstMb & 63, y = sc->FirstMb >> 6;
  bool codedNext = false;  // a skip run ended: the next macroblock is coded
  for (; y < rc.HeightMbs; ++y, x = 0) {
    Avc_RowStart(sc, x, y);
    RowNeighbours(sc);
    for (; x < rc.WidthMbs; ++x) {
      if (inter && !codedNext) {
        // A negative SkipRun means no run has been read for this position; 0 means the macroblock
        // is coded. A run of 2 skips two macroblocks, then codedNext lets the third be parsed
        // without reading another run.
        if (sc->SkipRun < 0) {
          const uint32_t run = ReadUe(sc);
          // Macroblocks left in the picture, this one included: with 45x30 macroblocks at y 28, x
          // 5 it is 2 * 45 - 5 = 85. Limiting the run while still unsigned keeps the cast from
          // turning a huge value negative.
          const uint32_t left = static_cast<uint32_t>((rc.HeightMbs - y) * rc.WidthMbs - x);
          sc->SkipRun = static_cast<int>(run < left ? run : left);
        }
        if (sc->SkipRun > 0) {
          if (sc->SliceType == AVC_SLICE_B)
            Avc_MbBDirect(sc, true);
          else
            MbPSkip(sc);
          if (--sc->SkipRun == 0) {
            // A slice may end in a skip run, in which case no coded macroblock follows.
            if (!MoreData(sc)) return;
            codedNext = true;
          }
          goto next;
        }
      }
      codedNext = false;
      // Makes the next macroblock of a P or B slice read a new run.
      sc->SkipRun = -1;
      if (!Macroblock(sc) || !MoreData(sc)) return;
    next:
      // Must come before the neighbour lookup, which takes MbPos as the position of the next
      // macroblock, in column x + 1.
      Avc_NextMb(sc);
      // The upper-right neighbour of the next macroblock.
      sc->Cache.TypeC = sc->MbPos - 63 >= sc->FirstMb && x + 1 < rc.WidthMbs - 1
                            ? sc->Columns->Type[(sc->MbPos & 63) + 2]
                            : AVC_MB_NONE;
    }
    Avc_RowDone(sc);
  }
}

}  // namespace

// mb_qp_delta, the residual and the completion of a macroblock.
bool Avc_MbTail(AvcSliceContext* sc, int descriptor, int cbp) {
  AvcRecon& rc = sc->Recon;
  AvcMbCache& c = sc->Cache;
  const AvcKernels& k = rc.Kernels;
  const int column = (sc->MbPos & 63) + 1;
  uint8_t* nz = c.Nz;
  // 1. Non-zero counts of the neighbours.
  if (c.TypeB == AVC_MB_NONE) {
    // 128 marks a count as unavailable, distinct from the real counts 0 to 16.
    std::memset(&nz[4], 128, 4);
    nz[1] = nz[2] = nz[25] = nz[26] = 128;
  } else {
    // Eight counts are kept per column: four luma, two Cb, two Cr.
    const uint8_t* up = sc->Columns->Nz[column];
    std::memcpy(&nz[4], up, 4);
    nz[1] = up[4];
    nz[2] = up[5];
    nz[25] = up[6];
    nz[26] = up[7];
  }
  if (c.TypeA == AVC_MB_NONE) nz[11] = nz[19] = nz[27] = nz[35] = nz[8] = nz[16] = nz[32] = nz[40] = 128;

  const bool intra = descriptor & AVC_MB_INTRA;
  // 2. mb_qp_delta.
  if (cbp) {
    const int delta = Bits_ReadSeLong(&sc->Bits);
    if (delta < -26 || delta > 25) return false;
    // QP wraps modulo 52 and carries over to the next macroblock. Adding 52 first keeps the
    // dividend positive: QP 3 with delta -10 gives 45, QP 50 with delta 5 gives 3.
    sc->Qp = (sc->Qp + delta + 52) % 52;
  }
  const int qp = sc->Qp;
  const bool lossless = qp == 0 && sc->TransformBypass;
  uint8_t* buf = rc.Current->Pixels;
  if (intra && lossless && sc->HighProfile444) {
    // Vertical and horizontal intra prediction of lossless macroblocks is
    // rebuilt by accumulation from a zero predictor (only known to apply
    // now that the QP is known).
    const int mode16 = descriptor >> 14 & 3;
    // The prediction Avc_MbIntra already wrote is discarded here, so that the residual lands on
    // zeros.
    if ((descriptor & 3) == 3 && (mode16 == AVC_PRED16_VERTICAL || mode16 == AVC_PRED16_HORIZONTAL))
      ZeroBlock(buf + AVC_MB_LUMA, 16);
    if (sc->ChromaPredMode == AVC_PREDC_HORIZONTAL || sc->ChromaPredMode == AVC_PREDC_VERTICAL) {
      ZeroBlock(buf + AVC_MB_CB, 8);
      ZeroBlock(buf + AVC_MB_CR, 8);
    }
  }

  // 3. Luma.
  if ((descriptor & (AVC_MB_INTRA | 3)) == (AVC_MB_INTRA | 3)) {
    // I_16x16: prediction (done by the caller), DC, then the AC blocks.
    const int32_t* scale = sc->Dequant[0] + qp * 16;
    int16_t dc[16];
    if (lossless) {
      int16_t raw[16] = {};
      int total = 0;
      if (!Avc_ResidualBlock(sc, 25, nullptr, kAvcZigzag4x4, 16, raw, &total)) return false;
      // The levels were placed in raster order, while the loops below run in decoding order: block
      // 2 is raster position 4.
      for (int b = 0; b < 16; ++b) dc[b] = raw[kAvcBlockRaster[b]];
    } else if (!Avc_LumaDc16x16(sc, dc, scale[0])) {
      return false;
    }
    for (int b = 0; b < 16; ++b) {
      if (cbp & 15) {
        if (!Block4x4(sc, b, scale, 15, dc[b], LumaBlock(sc, b), lossless)) return false;
      } else {
        // The count stays 0 even if the block has a DC value, since only the block's own AC levels
        // count for its neighbours.
        nz[kAvcCacheIndex[b]] = 0;
        if (dc[b]) {
          if (lossless)
            k.AddResidual1(LumaBlock(sc, b), dc[b]);
          else
            k.AddDc4x4(LumaBlock(sc, b), dc[b]);
        }
      }
    }
    const int mode = descriptor >> 14 & 3;
    if (lossless && sc->HighProfile444) {
      if (mode == AVC_PRED16_VERTICAL) Avc_AccumulateVertical16x16(buf + AVC_MB_LUMA);
      if (mode == AVC_PRED16_HORIZONTAL) Avc_AccumulateHorizontal16x16(buf + AVC_MB_LUMA);
    }
  } else {
    const bool t8 = descriptor & AVC_MB_T8X8;
    // Each QP has 16 factors for 4x4 blocks and 64 for 8x8. Sets 0 to 2 serve intra Y, Cb and Cr,
    // 3 to 5 the same for inter, and 6 and 7 the 8x8 luma of intra and inter.
    const int32_t* scale4 = sc->Dequant[intra ? 0 : 3] + qp * 16;
    const int32_t* scale8 = sc->Dequant[intra ? 6 : 7] + qp * 64;
    // Intra blocks are predicted from neighbours that are already rebuilt, so prediction, residual
    // and accumulation of one block must finish before the next begins. Inter samples are already
    // in the buffer.
    for (int q = 0; q < 4; ++q) {
      const bool coded = cbp >> q & 1;
      if (t8) {
        uint8_t* dst = LumaBlock(sc, 4 * q);
        int mode = 0;
        if (intra) {
          mode = c.Modes[kAvcCacheIndex[4 * q]];
          if (Accumulating(sc, lossless, mode))
            ZeroBlock(dst, 8);
          else
            k.PredIntra8x8[mode](dst, c.Avail[4 * q] | static_cast<uint32_t>(c.Avail[4 * q + 1]) << 8);
        }
        if (coded) {
          if (!Avc_Residual8x8(sc, q, scale8, lossless)) return false;
        } else {
          const int i = kAvcCacheIndex[4 * q];
          // An 8x8 block covers four count cells, and all of them must be cleared.
          nz[i] = nz[i + 1] = nz[i + 8] = nz[i + 9] = 0;
        }
        if (intra && Accumulating(sc, lossless, mode))
          (mode == AVC_PRED_VERTICAL ? Avc_AccumulateVertical8x8 : Avc_AccumulateHorizontal8x8)(dst);
        continue;
      }
      for (int j = 0; j < 4; ++j) {
        const int b = 4 * q + j;
        uint8_t* dst = LumaBlock(sc, b);
        int mode = 0;
        if (intra) {
          mode = c.Modes[kAvcCacheIndex[b]];
          if (Accumulating(sc, lossless, mode))
            ZeroBlock(dst, 4);
          else
            k.PredIntra4x4[mode](dst, c.Avail[b]);
        }
        if (coded) {
          if (!Block4x4(sc, b, scale4, 16, 0, dst, lossless)) return false;
        } else {
          nz[kAvcCacheIndex[b]] = 0;
        }
        if (intra && Accumulating(sc, lossless, mode))
          (mode == AVC_PRED_VERTICAL ? Avc_AccumulateVertical4x4 : Avc_AccumulateHorizontal4x4)(dst);
      }
    }
  }

  // 4. Chroma.
  if (cbp & AVC_CBP_CHROMA_DC) {
    int16_t dc[2][4];
    const int32_t* scale[2];
    // The DC levels of Cb and Cr both precede any chroma AC, so both sets are parsed before the
    // first block is rebuilt.
    for (int p = 0; p < 2; ++p) {
      // Cb and Cr can have different QP mappings, hence a table for each.
      const int qpc = (p ? sc->SecondChromaQpTable : sc->ChromaQpTable)[qp];
      scale[p] = sc->Dequant[(intra ? 1 : 4) + p] + qpc * 16;
      if (lossless) {
        int16_t raw[4] = {};
        int total = 0;
        if (!Avc_ResidualBlock(sc, 24, nullptr, kAvcIdentityScan, 4, raw, &total)) return false;
        std::memcpy(dc[p], raw, sizeof raw);
      } else if (!Avc_ChromaDc(sc, dc[p], scale[p][0])) {
        return false;
      }
    }
    for (int i = 0; i < 8; ++i) {
      // The eight blocks are four of Cb, then four of Cr. Number 6 gives p 1, j 2: the lower left
      // Cr block, four rows down.
      const int p = i >> 2, j = i & 3;
      uint8_t* dst = buf + (p ? AVC_MB_CR : AVC_MB_CB) + (j & 1) * 4 + (j >> 1) * 4 * AVC_MB_PITCH;
      if (cbp & AVC_CBP_CHROMA_AC) {
        if (!Block4x4(sc, 16 + i, scale[p], 15, dc[p][j], dst, lossless)) return false;
      } else {
        nz[kAvcChromaCacheIndex[i]] = 0;
        if (dc[p][j]) {
          if (lossless)
            k.AddResidual1(dst, dc[p][j]);
          else
            k.AddDc4x4(dst, dc[p][j]);
        }
      }
    }
  } else {
    for (int i = 0; i < 8; ++i) nz[kAvcChromaCacheIndex[i]] = 0;
  }
  // The running sums need the complete residual, so they follow all chroma blocks.
  if (intra && lossless && sc->HighProfile444) {
    const int mode = sc->ChromaPredMode;
    for (uint8_t* dst : {buf + AVC_MB_CB, buf + AVC_MB_CR}) {
      if (mode == AVC_PREDC_HORIZONTAL) Avc_AccumulateHorizontal8x8(dst);
      if (mode == AVC_PREDC_VERTICAL) Avc_AccumulateVertical8x8(dst);
    }
  }
  Avc_MbFinish(sc, descriptor);
  return true;
}

bool Avc_MbIntra(AvcSliceContext* sc, int descriptor) {
  AvcMbCache& c = sc->Cache;
  AvcRecon& rc = sc->Recon;
  const AvcKernels& k = rc.Kernels;
  BitReader* r = &sc->Bits;
  uint8_t* buf = rc.Current->Pixels;

  if (descriptor & AVC_MB_PCM) {
    // I_PCM: 384 samples from the next byte boundary, within the unit.
    const int start = (Avc_BitPos(sc) + 7) & ~7;
    // 384 bytes are 256 luma and 64 each for Cb and Cr. From bit 101 the samples start at bit 104,
    // byte 13. The length is tested before anything is copied.
    if (start + 384 * 8 > sc->RbspEndBit) return false;
    const uint8_t* pcm = sc->NalStart + start / 8;
    for (int y = 0; y < 16; ++y) std::memcpy(buf + AVC_MB_LUMA + y * AVC_MB_PITCH, pcm + 16 * y, 16);
    for (int y = 0; y < 8; ++y) {
      std::memcpy(buf + AVC_MB_CB + y * AVC_MB_PITCH, pcm + 256 + 8 * y, 8);
      std::memcpy(buf + AVC_MB_CR + y * AVC_MB_PITCH, pcm + 320 + 8 * y, 8);
    }
    // The copies bypass the bit reader, so it has to be moved past the samples.
    Avc_SeekBits(sc, start + 384 * 8);
    // I_PCM macroblocks count as having 16 coefficients in every block when neighbours predict
    // their counts.
    std::memset(c.Nz, 16, sizeof c.Nz);
    Avc_MbFinish(sc, descriptor);
    return true;
  }

  const bool nxn = (descriptor & 3) == 0;
  const uint32_t avail16 = Avc_IntraSetup(sc, nxn);
  int cbp;
  if (nxn) {
    const uint8_t* avail = c.Avail;
    uint8_t* modes = c.Modes;
    Bits_Refill(r);
    // The transform flag comes before the modes and decides whether four or sixteen of them
    // follow.
    if (sc->Transform8x8 && Bits_ReadBit(r)) descriptor |= AVC_MB_T8X8;
    const bool t8 = descriptor & AVC_MB_T8X8;
    for (int blk = 0; blk < 16; blk += t8 ? 4 : 1) {
      const int i = kAvcCacheIndex[blk];
      const int predicted =
          (avail[blk] & 3) ? int{AVC_PRED_DC} : (modes[i - 1] < modes[i - 8] ? modes[i - 1] : modes[i - 8]);
      // One refill serves the flag bit and the three mode bits of this pass.
      Bits_Refill(r);
      int mode = predicted;
      if (!Bits_ReadBit(r)) {
        const int rem = static_cast<int>(Bits_Read(r, 3));
        // The remaining mode skips the predicted one, which the flag already covers. With
        // predicted 2, a value of 1 stays 1, 2 becomes 3 and 7 becomes 8.
        mode = rem < predicted ? rem : rem + 1;
      }
      if (t8)
        modes[i] = modes[i + 1] = modes[i + 8] = modes[i + 9] = static_cast<uint8_t>(mode);
      else
        modes[i] = static_cast<uint8_t>(mode);
    }
  } else {
    // The 16x16 prediction can be made now; for I_NxN only the modes are stored, and Avc_MbTail
    // predicts block by block.
    k.PredIntra16x16[descriptor >> 14 & 3](buf + AVC_MB_LUMA, avail16);
  }

  const uint32_t chroma = ReadUe(sc);
  if (chroma > 3) return false;
  // Stored one higher than in the stream, to match the kernel numbering; Avc_MbTail compares this
  // stored form.
  sc->ChromaPredMode = static_cast<uint8_t>(chroma + 1);
  k.PredChroma[chroma + 1](buf + AVC_MB_CB, avail16);
  k.PredChroma[chroma + 1](buf + AVC_MB_CR, avail16);

  if (nxn) {
    const uint32_t code = ReadUe(sc);
    if (code > 47) return false;
    cbp = DecoderCbp(kCbpIntra[code]);
  } else {
    // I_16x16 carries its pattern in mb_type. The extra flag keeps cbp nonzero so that mb_qp_delta
    // is read even when no AC or chroma is coded.
    cbp = (descriptor >> 5 & 63) | AVC_CBP_I16;
  }
  return Avc_MbTail(sc, descriptor, cbp);
}

bool Avc_MbP(AvcSliceContext* sc, int descriptor) {
  Avc_LoadMvNeighbours(sc, 0);
  return (descriptor & 3) ? MbPartitions(sc, descriptor) : MbSubPartitions(sc, descriptor);
}

bool Avc_MbB(AvcSliceContext* sc, int descriptor) {
  Avc_LoadMvNeighbours(sc, 0);
  Avc_LoadMvNeighbours(sc, 1);
  return (descriptor & 3) ? MbPartitions(sc, descriptor) : MbSubPartitions(sc, descriptor);
}

// B_Skip (skipped) and B_Direct_16x16.
bool Avc_MbBDirect(AvcSliceContext* sc, bool skipped) {
  Avc_LoadMvNeighbours(sc, 0);
  Avc_LoadMvNeighbours(sc, 1);
  // The mask 15 selects all four quarters. Motion has to be derived before the samples are
  // predicted from it.
  Avc_DirectMotion(sc, 15);
  Avc_PredictDirect(sc, 15);
  if (skipped) {
    SkippedTail(sc, AVC_MB_B_SKIP);
    return true;
  }
  return InterTail(sc, AVC_MB_B_DIRECT, sc->Direct8x8Inference != 0);
}

// All three entry points run the same loop, which chooses its syntax by SliceType rather than by
// the function called.
void Avc_SliceI(AvcSliceContext* sc) { SliceLoop(sc); }
void Avc_SliceP(AvcSliceContext* sc) { SliceLoop(sc); }
void Avc_SliceB(AvcSliceContext* sc) { SliceLoop(sc); }
