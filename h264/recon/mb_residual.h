// The residual of a macroblock in both entropy modes once its QP is known:
// intra prediction of I_NxN blocks just before their residual, the luma DC
// of I_16x16, the luma 4x4 or 8x8 blocks, chroma DC and AC, and the
// lossless (transform-bypass) path with its accumulation rules. The entropy
// mode supplies the block readers; this walk decides which blocks exist,
// in which order they are read and how they are added.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "h264/avc_internal.h"

inline uint8_t* Avc_LumaBlockPtr(AvcSliceContext* sc, int block) {
  return sc->Recon.Current->Pixels + 4 * kAvcBlockLumaPos[block];
}

// Adds the coefficient block sc->Coeffs (last: scan position of its last
// coefficient, 0 when only the first can be non-zero) to dst and clears it.
// Lossless blocks hold residuals: added without transform.
inline void Avc_AddCoeffs4x4(AvcSliceContext* sc, uint8_t* dst, int last, bool lossless) {
  const AvcKernels& k = sc->Recon.Kernels;
  int16_t* coeffs = sc->Coeffs;
  if (lossless) {
    if (last == 0)
      k.AddResidual1(dst, coeffs[0]);
    else
      k.AddResidual4x4(dst, coeffs);
  } else if (last == 0) {
    k.AddDc4x4(dst, coeffs[0]);
  } else {
    k.AddIdct4x4(dst, coeffs, last);
  }
  std::memset(coeffs, 0, 16 * sizeof(int16_t));
}

// A DC value alone (no AC block coded).
inline void Avc_AddDcOnly(AvcSliceContext* sc, uint8_t* dst, int dc, bool lossless) {
  const AvcKernels& k = sc->Recon.Kernels;
  if (lossless)
    k.AddResidual1(dst, dc);
  else
    k.AddDc4x4(dst, dc);
}

// I_PCM: 256 luma samples in rows of 16, then 64 Cb and 64 Cr in rows of
// 8, into the macroblock buffer; every block counts as coded.
inline void Avc_PcmSamples(AvcSliceContext* sc, const uint8_t* pcm) {
  uint8_t* buf = sc->Recon.Current->Pixels;
  for (int y = 0; y < 16; ++y) std::memcpy(buf + AVC_MB_LUMA + y * AVC_MB_PITCH, pcm + 16 * y, 16);
  for (int y = 0; y < 8; ++y) {
    std::memcpy(buf + AVC_MB_CB + y * AVC_MB_PITCH, pcm + 256 + 8 * y, 8);
    std::memcpy(buf + AVC_MB_CR + y * AVC_MB_PITCH, pcm + 320 + 8 * y, 8);
  }
  std::memset(sc->Cache.Nz, 16, sizeof sc->Cache.Nz);
}

// Entropy supplies the readers (each answers false on data that does not
// parse; scale is the dequantisation row, unused by lossless blocks):
//   bool LumaDc(sc, dc[16], scale, lossless)   I_16x16 DC in decoding order
//   bool Block(sc, block, scale, maxCoeff, lossless, int* last)
//       4x4 block 0..15 luma, 16..23 chroma AC (maxCoeff 15 for AC blocks)
//       into sc->Coeffs; last: -1 when no coefficient, else the scan
//       position of the last one; sets the block's non-zero cache entry
//   bool Block8x8(sc, quarter, scale, lossless)   read and added, cache set
//   bool ChromaDc(sc, plane, dc[4], scale, lossless)
template <class Entropy>
struct AvcResidualWalk {
  // One 4x4 block with an optional DC from the DC transform.
  static bool Block(AvcSliceContext* sc, int block, const int32_t* scale, int maxCoeff, int dc, uint8_t* dst,
                    bool lossless) {
    int last = -1;
    if (!Entropy::Block(sc, block, scale, maxCoeff, lossless, &last)) return false;
    sc->Coeffs[0] = static_cast<int16_t>(sc->Coeffs[0] + dc);
    if (last < 0 && dc == 0) return true;
    Avc_AddCoeffs4x4(sc, dst, last < 0 ? 0 : last, lossless);
    return true;
  }

  // In lossless High 4:4:4 macroblocks, vertical and horizontal intra
  // blocks are rebuilt from their residual by accumulation (zero predictor
  // first).
  static bool Accumulating(const AvcSliceContext* sc, bool lossless, int mode) {
    return lossless && sc->HighProfile444 && (mode == AVC_PRED_VERTICAL || mode == AVC_PRED_HORIZONTAL);
  }

  static void ZeroBlock(uint8_t* dst, int size) {
    for (int y = 0; y < size; ++y) std::memset(dst + y * AVC_MB_PITCH, 0, size);
  }

  // Luma and chroma of a macroblock whose QP is sc->Qp.
  static bool Run(AvcSliceContext* sc, int descriptor, int cbp) {
    AvcRecon& rc = sc->Recon;
    AvcMbCache& c = sc->Cache;
    const AvcKernels& k = rc.Kernels;
    uint8_t* nz = c.Nz;
    const bool intra = descriptor & AVC_MB_INTRA;
    const int qp = sc->Qp;
    const bool lossless = qp == 0 && sc->TransformBypass;
    uint8_t* buf = rc.Current->Pixels;
    if (intra && lossless && sc->HighProfile444) {
      // Vertical and horizontal intra prediction of lossless macroblocks is
      // rebuilt by accumulation from a zero predictor (only known to apply
      // now that the QP is known).
      const int mode16 = descriptor >> 14 & 3;
      if ((descriptor & 3) == 3 && (mode16 == AVC_PRED16_VERTICAL || mode16 == AVC_PRED16_HORIZONTAL))
        ZeroBlock(buf + AVC_MB_LUMA, 16);
      if (sc->ChromaPredMode == AVC_PREDC_HORIZONTAL || sc->ChromaPredMode == AVC_PREDC_VERTICAL) {
        ZeroBlock(buf + AVC_MB_CB, 8);
        ZeroBlock(buf + AVC_MB_CR, 8);
      }
    }

    // Luma.
    if ((descriptor & (AVC_MB_INTRA | 3)) == (AVC_MB_INTRA | 3)) {
      // I_16x16: prediction (done by the caller), DC, then the AC blocks.
      const int32_t* scale = sc->Dequant[0] + qp * 16;
      int16_t dc[16];
      if (!Entropy::LumaDc(sc, dc, scale, lossless)) return false;
      for (int b = 0; b < 16; ++b) {
        if (cbp & 15) {
          if (!Block(sc, b, scale, 15, dc[b], Avc_LumaBlockPtr(sc, b), lossless)) return false;
        } else {
          nz[kAvcCacheIndex[b]] = 0;
          if (dc[b]) Avc_AddDcOnly(sc, Avc_LumaBlockPtr(sc, b), dc[b], lossless);
        }
      }
      const int mode = descriptor >> 14 & 3;
      if (lossless && sc->HighProfile444) {
        if (mode == AVC_PRED16_VERTICAL) Avc_AccumulateVertical16x16(buf + AVC_MB_LUMA);
        if (mode == AVC_PRED16_HORIZONTAL) Avc_AccumulateHorizontal16x16(buf + AVC_MB_LUMA);
      }
    } else {
      const bool t8 = descriptor & AVC_MB_T8X8;
      const int32_t* scale4 = sc->Dequant[intra ? 0 : 3] + qp * 16;
      const int32_t* scale8 = sc->Dequant[intra ? 6 : 7] + qp * 64;
      for (int q = 0; q < 4; ++q) {
        const bool coded = cbp >> q & 1;
        if (t8) {
          uint8_t* dst = Avc_LumaBlockPtr(sc, 4 * q);
          int mode = 0;
          // Accumulating 8x8 blocks start from the filtered reference
          // samples that their predictor copies: its first row (vertical)
          // or column (horizontal).
          uint8_t reference[8];
          const bool accumulating = intra && Accumulating(sc, lossless, c.Modes[kAvcCacheIndex[4 * q]]);
          if (intra) {
            mode = c.Modes[kAvcCacheIndex[4 * q]];
            k.PredIntra8x8[mode](dst, c.Avail[4 * q] | static_cast<uint32_t>(c.Avail[4 * q + 1]) << 8);
            if (accumulating) {
              for (int i = 0; i < 8; ++i) reference[i] = mode == AVC_PRED_VERTICAL ? dst[i] : dst[i * AVC_MB_PITCH];
              ZeroBlock(dst, 8);
            }
          }
          if (coded) {
            if (!Entropy::Block8x8(sc, q, scale8, lossless)) return false;
          } else {
            const int i = kAvcCacheIndex[4 * q];
            nz[i] = nz[i + 1] = nz[i + 8] = nz[i + 9] = 0;
          }
          if (accumulating)
            (mode == AVC_PRED_VERTICAL ? Avc_AccumulateVerticalFrom : Avc_AccumulateHorizontalFrom)(dst, reference, 8);
          continue;
        }
        for (int j = 0; j < 4; ++j) {
          const int b = 4 * q + j;
          uint8_t* dst = Avc_LumaBlockPtr(sc, b);
          int mode = 0;
          if (intra) {
            mode = c.Modes[kAvcCacheIndex[b]];
            if (Accumulating(sc, lossless, mode))
              ZeroBlock(dst, 4);
            else
              k.PredIntra4x4[mode](dst, c.Avail[b]);
          }
          if (coded) {
            if (!Block(sc, b, scale4, 16, 0, dst, lossless)) return false;
          } else {
            nz[kAvcCacheIndex[b]] = 0;
          }
          if (intra && Accumulating(sc, lossless, mode))
            (mode == AVC_PRED_VERTICAL ? Avc_AccumulateVertical4x4 : Avc_AccumulateHorizontal4x4)(dst);
        }
      }
    }

    // Chroma.
    if (cbp & AVC_CBP_CHROMA_DC) {
      int16_t dc[2][4];
      const int32_t* scale[2];
      for (int p = 0; p < 2; ++p) {
        const int qpc = (p ? sc->SecondChromaQpTable : sc->ChromaQpTable)[qp];
        scale[p] = sc->Dequant[(intra ? 1 : 4) + p] + qpc * 16;
        if (!Entropy::ChromaDc(sc, p, dc[p], scale[p], lossless)) return false;
      }
      for (int i = 0; i < 8; ++i) {
        const int p = i >> 2, j = i & 3;
        uint8_t* dst = buf + (p ? AVC_MB_CR : AVC_MB_CB) + (j & 1) * 4 + (j >> 1) * 4 * AVC_MB_PITCH;
        if (cbp & AVC_CBP_CHROMA_AC) {
          if (!Block(sc, 16 + i, scale[p], 15, dc[p][j], dst, lossless)) return false;
        } else {
          nz[kAvcChromaCacheIndex[i]] = 0;
          if (dc[p][j]) Avc_AddDcOnly(sc, dst, dc[p][j], lossless);
        }
      }
    } else {
      for (int i = 0; i < 8; ++i) nz[kAvcChromaCacheIndex[i]] = 0;
    }
    if (intra && lossless && sc->HighProfile444) {
      const int mode = sc->ChromaPredMode;
      for (uint8_t* dst : {buf + AVC_MB_CB, buf + AVC_MB_CR}) {
        if (mode == AVC_PREDC_HORIZONTAL) Avc_AccumulateHorizontal8x8(dst);
        if (mode == AVC_PREDC_VERTICAL) Avc_AccumulateVertical8x8(dst);
      }
    }
    return true;
  }
};
