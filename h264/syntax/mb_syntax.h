// Macroblock syntax shared by the CAVLC and CABAC slice data: the tables
// from decoded mb_type and sub_mb_type values to descriptors, and the walk
// over the partitions of an inter macroblock (reference indices of every
// partition, then the motion-vector differences, then prediction), written
// once for both entropy modes.
#pragma once

#include <cstdint>

#include "h264/avc_internal.h"

// The standard's chroma pattern (0..2) in the decoder's bits.
constexpr int Avc_DecoderCbp(int cbp) { return (cbp & 15) | (cbp >= 32 ? 48 : cbp >= 16 ? 16 : 0); }

// Descriptors of the I mb_types 0..25: I_NxN, the 24 I_16x16 types and
// I_PCM.
constexpr int Avc_IntraDescriptor(int mbType) {
  if (mbType == 0) return AVC_MB_INTRA;
  if (mbType == 25) return AVC_MB_INTRA | AVC_MB_PCM | 3;
  const int k = mbType - 1;
  constexpr int kKernelMode[4] = {2, 1, 0, 3};  // vertical, horizontal, DC, plane
  const int cbp = (k >= 12 ? 15 : 0) | (k / 4 % 3 == 1 ? 16 : k / 4 % 3 == 2 ? 48 : 0);
  return AVC_MB_INTRA | 3 | cbp << 5 | kKernelMode[k % 4] << 14;
}

// P mb_types 0..4 and B mb_types 0..21 (Table 7-14 order; 0 is
// B_Direct_16x16, handled apart); B_8x8 is descriptor 0.
inline constexpr uint16_t kAvcPDescriptor[5] = {0x1003, 0x5002, 0x5001, 0, AVC_MB_REF0};
inline constexpr uint16_t kAvcBDescriptor[22] = {0x40,   0x1003, 0x2003, 0x3003, 0x5002, 0x5001, 0xA002, 0xA001,
                                                 0x9002, 0x9001, 0x6002, 0x6001, 0xD002, 0xD001, 0xE002, 0xE001,
                                                 0x7002, 0x7001, 0xB002, 0xB001, 0xF002, 0xF001};
// Sub-macroblock bytes: shape (3 8x8, 2 8x4, 1 4x8, 0 4x4), 8 direct, 16
// list 0, 32 list 1.
inline constexpr uint8_t kAvcPSub[4] = {0x13, 0x12, 0x11, 0x10};
inline constexpr uint8_t kAvcBSub[13] = {0x0B, 0x13, 0x23, 0x33, 0x12, 0x11, 0x22, 0x21, 0x32, 0x31, 0x10, 0x20, 0x30};

// Sub-partitions of a quarter by sub-macroblock shape: count, width and
// height in blocks, and the block offsets (decoding order) inside the
// quarter.
struct AvcSubShape {
  int Count, Width, Height;
  int Blocks[4];
};
inline constexpr AvcSubShape kAvcSubShapes[4] = {
    {4, 1, 1, {0, 1, 2, 3}},  // 4x4
    {2, 1, 2, {0, 1, 0, 0}},  // 4x8
    {2, 2, 1, {0, 2, 0, 0}},  // 8x4
    {1, 2, 2, {0, 0, 0, 0}},  // 8x8
};

// Writes word into a width x height area of an 8-wide cache.
inline void Avc_FillCache(uint32_t* cache, int index, int width, int height, uint32_t word) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) cache[index + 8 * y + x] = word;
}

// The inter partition walk. Entropy supplies the syntax readers:
//   int SubType(sc, bSlice)                 sub_mb_type, -1 when out of range
//   int RefIndex(sc, list, quarters)        ref_idx of the partition covering
//                                           the quarter bits, -1 when beyond
//                                           the list
//   bool Motion(sc, list, index, width, height, prediction, code)
//                                           reads the difference and writes
//                                           the motion word of the partition
//                                           at cache index
//   bool PartMotion<width, height>(sc, list, index, prediction, code)
//                                           the same for a macroblock
//                                           partition of constant size
//   void NoMotion(sc, list, index, width, height)   the list is not used
//   void Direct(sc, quarterMask)            direct motion of B_8x8 quarters
//   bool Tail(sc, descriptor, all8x8)       coded_block_pattern, transform
//                                           size and the residual
template <class Entropy>
struct AvcInterWalk {
  // 16x16, 16x8 and 8x16 macroblocks for the lists in use.
  static bool Partitions(AvcSliceContext* sc, int descriptor) {
    const bool b = sc->SliceType == AVC_SLICE_B;
    switch (descriptor & 3) {
      case 3: return b ? PartitionsOf<3, 2>(sc, descriptor) : PartitionsOf<3, 1>(sc, descriptor);
      case 2: return b ? PartitionsOf<2, 2>(sc, descriptor) : PartitionsOf<2, 1>(sc, descriptor);
      default: return b ? PartitionsOf<1, 2>(sc, descriptor) : PartitionsOf<1, 1>(sc, descriptor);
    }
  }

  // One shape for one or both lists: the partitions' sizes and positions
  // are constants, so that the cache fills are a few stores each.
  template <int Shape, int Lists>
  static bool PartitionsOf(AvcSliceContext* sc, int descriptor) {
    AvcMbCache& c = sc->Cache;
    constexpr int parts = Shape == 3 ? 1 : 2;
    constexpr int width = Shape == 1 ? 2 : 4, height = Shape == 2 ? 2 : 4;
    constexpr int firstIndex[2] = {12, Shape == 2 ? 28 : 14};
    constexpr int firstBlock[2] = {0, Shape == 2 ? 8 : 4};
    constexpr int quarters[2] = {Shape == 3 ? 15 : Shape == 2 ? 3 : 5, Shape == 2 ? 12 : 10};
    int codes[2][2];
    for (int list = 0; list < Lists; ++list) {
      for (int p = 0; p < parts; ++p) {
        codes[list][p] = AVC_CODE_NO_MOTION;
        if (!(descriptor >> (12 + 2 * p + list) & 1)) {
          Entropy::NoMotion(sc, list, firstIndex[p], width, height);
          continue;
        }
        const int index = Entropy::RefIndex(sc, list, quarters[p]);
        if (index < 0) return false;
        codes[list][p] = sc->RefList[list][index];
      }
    }
    for (int list = 0; list < Lists; ++list) {
      for (int p = 0; p < parts; ++p) {
        if (codes[list][p] == AVC_CODE_NO_MOTION) continue;
        const uint32_t* entry = &c.Mv[list][firstIndex[p]];
        const uint32_t pred = Avc_PredictMvDirectional(entry, width, codes[list][p], Shape, p);
        if (!Entropy::template PartMotion<width, height>(sc, list, firstIndex[p], pred, codes[list][p])) return false;
      }
    }
    for (int p = 0; p < parts; ++p) Avc_PredictPartition(sc, firstBlock[p], width, height);
    return Entropy::Tail(sc, descriptor, true);
  }

  // 8x8 macroblocks: four sub-macroblocks (direct ones derived first in B).
  static bool SubPartitions(AvcSliceContext* sc, int descriptor) {
    AvcMbCache& c = sc->Cache;
    const bool bSlice = sc->SliceType == AVC_SLICE_B;
    const int lists = bSlice ? 2 : 1;
    uint8_t* sub = sc->SubTypes;
    bool all8x8 = true;
    int directMask = 0;
    for (int q = 0; q < 4; ++q) {
      const int v = Entropy::SubType(sc, bSlice);
      if (v < 0) return false;
      sub[q] = bSlice ? kAvcBSub[v] : kAvcPSub[v];
      if (sub[q] & 8) {
        directMask |= 1 << q;
        all8x8 &= sc->Direct8x8Inference != 0;
      } else {
        all8x8 &= (sub[q] & 3) == 3;
      }
    }
    uint32_t saved[2][2] = {};
    if (directMask) {
      Entropy::Direct(sc, directMask);
      // The first blocks of quarters 1 and 3 are decoded after quarters 0
      // and 2: not available as C until their turn.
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
        if (!(descriptor & AVC_MB_REF0)) index = Entropy::RefIndex(sc, list, 1 << q);
        if (index < 0) return false;
        codes[list][q] = sc->RefList[list][index];
      }
    }
    for (int list = 0; list < lists; ++list) {
      for (int q = 0; q < 4; ++q) {
        const int first = kAvcCacheIndex[4 * q];
        if (sub[q] & 8) {
          if (q == 1) c.Mv[list][14] = saved[list][0];
          if (q == 3) c.Mv[list][30] = saved[list][1];
          continue;
        }
        const int code = codes[list][q];
        if (code == AVC_CODE_NO_MOTION) {
          Entropy::NoMotion(sc, list, first, 2, 2);
          continue;
        }
        const AvcSubShape& s = kAvcSubShapes[sub[q] & 3];
        for (int p = 0; p < s.Count; ++p) {
          const int index = kAvcCacheIndex[4 * q + s.Blocks[p]];
          const uint32_t pred = Avc_PredictMv(&c.Mv[list][index], s.Width, code);
          if (!Entropy::Motion(sc, list, index, s.Width, s.Height, pred, code)) return false;
        }
      }
    }
    for (int q = 0; q < 4; ++q) {
      if (sub[q] & 8) {
        Avc_PredictDirectQuarter(sc, q);
        continue;
      }
      const AvcSubShape& s = kAvcSubShapes[sub[q] & 3];
      for (int p = 0; p < s.Count; ++p) Avc_PredictPartition(sc, 4 * q + s.Blocks[p], s.Width, s.Height);
    }
    return Entropy::Tail(sc, descriptor, all8x8);
  }
};

// The 4x4 or 8x8 prediction modes of an I_NxN macroblock into the mode
// cache. readRem answers rem_intra_pred_mode (0..7), or -1 when
// prev_intra_pred_mode_flag selects the predicted mode: the smaller of the
// left and upper modes, DC when either neighbour's samples are missing.
template <class ReadRem>
void Avc_ReadIntraModes(AvcSliceContext* sc, bool t8, ReadRem readRem) {
  const uint8_t* avail = sc->Cache.Avail;
  uint8_t* modes = sc->Cache.Modes;
  for (int blk = 0; blk < 16; blk += t8 ? 4 : 1) {
    const int i = kAvcCacheIndex[blk];
    const int predicted =
        (avail[blk] & 3) ? int{AVC_PRED_DC} : (modes[i - 1] < modes[i - 8] ? modes[i - 1] : modes[i - 8]);
    const int rem = readRem();
    const int mode = rem < 0 ? predicted : rem < predicted ? rem : rem + 1;
    if (t8)
      modes[i] = modes[i + 1] = modes[i + 8] = modes[i + 9] = static_cast<uint8_t>(mode);
    else
      modes[i] = static_cast<uint8_t>(mode);
  }
}

// Chroma intra prediction of both planes; mode: intra_chroma_pred_mode + 1.
inline void Avc_PredictChroma(AvcSliceContext* sc, int mode, uint32_t avail) {
  uint8_t* buf = sc->Recon.Current->Pixels;
  sc->ChromaPredMode = static_cast<uint8_t>(mode);
  sc->Recon.Kernels.PredChroma[mode](buf + AVC_MB_CB, avail);
  sc->Recon.Kernels.PredChroma[mode](buf + AVC_MB_CR, avail);
}
