// CAVLC residual blocks: coeff_token, levels, total_zeros and run_before,
// coefficients scaled while they are placed, the non-zero count cache, and
// the DC blocks and 8x8 blocks built on them.
#include <cstdint>
#include <cstring>

#include "h264/avc_internal.h"
#include "h264/cavlc_tables.h"

namespace {

// nC of a block from the non-zero count cache: the left entry as it is, the
// upper one without the 8x8 marker; 128 in an entry marks a missing
// neighbour (both missing: 0; one missing: the other's count).
int PredictedCount(const uint8_t* nz, int index) {
  const int sum = nz[index - 1] + (nz[index - 8] & ~64);
  return sum < 128 ? ((sum + 1) >> 1) & 31 : sum & 31;
}

inline uint32_t Top(const BitReader* r) { return r->Word << r->Used; }

// The slice's bit reader copied into a local for the length of a block, so
// that the stores of coefficients (which may alias anything) do not force
// its state back to memory; written back however the block ends.
struct LocalReader {
  BitReader Bits;
  BitReader* Home;
  explicit LocalReader(BitReader* home) : Bits(*home), Home(home) {}
  ~LocalReader() { *Home = Bits; }
  LocalReader(const LocalReader&) = delete;
  LocalReader& operator=(const LocalReader&) = delete;
};

}  // namespace

// Parses one residual block. block: 0..15 luma (decoding order), 16..23
// chroma AC, 24 chroma DC (nC -1), 25 the I_16x16 luma DC (nC of block 0).
// out receives the levels at their scan positions (offset by 16 -
// maxNumCoeff for AC blocks), scaled when scale is given: (level x
// scale[raster] + 32) >> 6; scan maps scan positions to the positions of
// out (the zigzag in the coefficient layout). The cache entry of blocks 0..23
// gets TotalCoeff.
bool Avc_ResidualBlock(AvcSliceContext* sc, int block, const int32_t* scale, const uint8_t* scan, int maxNumCoeff,
                       int16_t* out, int* totalOut) {
  LocalReader local(&sc->Bits);
  BitReader* r = &local.Bits;
  uint8_t* nz = sc->Cache.Nz;
  int nC;
  int cacheIndex = -1;
  if (block < 16) {
    cacheIndex = kAvcCacheIndex[block];
    nC = PredictedCount(nz, cacheIndex);
  } else if (block < 24) {
    cacheIndex = kAvcChromaCacheIndex[block - 16];
    nC = PredictedCount(nz, cacheIndex);
  } else if (block == 24) {
    nC = -1;
  } else {
    nC = PredictedCount(nz, kAvcCacheIndex[0]);
  }

  // coeff_token.
  Bits_Refill(r);
  int total, trailing;
  if (nC >= 8) {
    const uint32_t v = Top(r) >> 26;
    r->Used += 6;
    if (v == 3) {
      total = trailing = 0;
    } else {
      total = static_cast<int>(v >> 2) + 1;
      trailing = static_cast<int>(v & 3);
      if (trailing > total) return false;
    }
  } else {
    const AvcVlc& table = nC < 0 ? kAvcCoeffTokenChromaDc : kAvcCoeffToken[nC < 2 ? 0 : nC < 4 ? 1 : 2];
    int value;
    if (!Avc_ReadVlc(r, table, &value)) return false;
    total = value >> 2;
    trailing = value & 3;
  }
  if (cacheIndex >= 0) nz[cacheIndex] = static_cast<uint8_t>(total);
  *totalOut = total;
  if (total == 0) return true;
  if (total > maxNumCoeff) return false;

  // Levels, highest frequency first.
  int levels[16];
  Bits_Refill(r);
  for (int i = 0; i < trailing; ++i) levels[i] = Bits_ReadBit(r) ? -1 : 1;
  int suffixLength = total > 10 && trailing < 3 ? 1 : 0;
  for (int i = trailing; i < total; ++i) {
    Bits_Refill(r);
    const uint32_t top = Top(r);
    // level_prefix: leading zeros. Valid streams stay far below 26.
    const int prefix = top ? __builtin_clz(top) : 32;
    int levelCode;
    if (prefix < 14) {
      // The common case: a suffix of suffixLength bits, still in the window
      // (at most 14 of its 25 bits are taken by the prefix).
      r->Used += prefix + 1;
      levelCode = prefix << suffixLength;
      if (suffixLength) {
        levelCode += static_cast<int>(Top(r) >> (32 - suffixLength));
        r->Used += suffixLength;
      }
    } else {
      if (prefix > 25) return false;
      r->Used += prefix + 1;
      levelCode = (prefix < 15 ? prefix : 15) << suffixLength;
      const int suffixSize = prefix == 14 && suffixLength == 0 ? 4 : prefix >= 15 ? prefix - 3 : suffixLength;
      if (suffixSize > 0) {
        Bits_Refill(r);
        levelCode += static_cast<int>(Top(r) >> (32 - suffixSize));
        r->Used += suffixSize;
      }
      if (prefix >= 15 && suffixLength == 0) levelCode += 15;
      if (prefix >= 16) levelCode += (1 << (prefix - 3)) - 4096;
    }
    if (i == trailing && trailing < 3) levelCode += 2;
    // Even codes are positive levels, odd ones negative: (code + 2) / 2
    // with the sign of the low bit.
    const int negative = -(levelCode & 1);
    const int level = (((levelCode + 2) >> 1) ^ negative) - negative;
    levels[i] = level;
    if (suffixLength == 0) suffixLength = 1;
    if ((level < 0 ? -level : level) > (3 << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
  }

  // total_zeros and run_before.
  int zerosLeft = 0;
  if (total < maxNumCoeff) {
    const AvcVlc& table = nC < 0 ? kAvcTotalZerosChromaDc[total - 1] : kAvcTotalZeros[total - 1];
    if (!Avc_ReadVlc(r, table, &zerosLeft)) return false;
    if (total + zerosLeft > maxNumCoeff) return false;
  }
  const int offset = nC < 0 ? 0 : 16 - maxNumCoeff;
  int pos = total + zerosLeft - 1 + offset;
  sc->LastPos = pos;
  uint8_t positions[16];  // the scan position of each level
  for (int i = 0;; ++i) {
    positions[i] = static_cast<uint8_t>(pos);
    if (i + 1 == total) break;
    int run = 0;
    if (zerosLeft > 0) {
      if (!Avc_ReadVlc(r, kAvcRunBefore[(zerosLeft < 7 ? zerosLeft : 7) - 1], &run)) return false;
      if (run > zerosLeft) return false;
      zerosLeft -= run;
    }
    pos -= run + 1;
  }
  if (nC < 0) scan = kAvcIdentityScan;
  if (scale) {
    for (int i = 0; i < total; ++i) {
      const int p = positions[i];
      out[scan[p]] = static_cast<int16_t>((int64_t{levels[i]} * scale[kAvcZigzag4x4[p]] + 32) >> 6);
    }
  } else {
    for (int i = 0; i < total; ++i) out[scan[positions[i]]] = static_cast<int16_t>(levels[i]);
  }
  return true;
}

void Avc_LumaDcTransform(const int16_t* c, int16_t* out, int scale) {
  // 4x4 inverse Hadamard on the raster block, then scaling.
  int t[16];
  for (int i = 0; i < 4; ++i) {
    const int a = c[i * 4], b = c[i * 4 + 1], d = c[i * 4 + 2], e = c[i * 4 + 3];
    t[i * 4 + 0] = a + b + d + e;
    t[i * 4 + 1] = a + b - d - e;
    t[i * 4 + 2] = a - b - d + e;
    t[i * 4 + 3] = a - b + d - e;
  }
  for (int j = 0; j < 4; ++j) {
    const int a = t[j], b = t[4 + j], d = t[8 + j], e = t[12 + j];
    const int f[4] = {a + b + d + e, a + b - d - e, a - b - d + e, a - b + d - e};
    for (int i = 0; i < 4; ++i) t[i * 4 + j] = f[i];
  }
  for (int b = 0; b < 16; ++b) out[b] = static_cast<int16_t>((int64_t{t[kAvcBlockRaster[b]]} * scale + 128) >> 8);
}

void Avc_ChromaDcTransform(const int16_t* c, int16_t* out, int scale) {
  const int f[4] = {c[0] + c[1] + c[2] + c[3], c[0] - c[1] + c[2] - c[3], c[0] + c[1] - c[2] - c[3],
                    c[0] - c[1] - c[2] + c[3]};
  for (int i = 0; i < 4; ++i) out[i] = static_cast<int16_t>((int64_t{f[i]} * scale) >> 7);
}

bool Avc_LumaDc16x16(AvcSliceContext* sc, int16_t* out, int scale) {
  int16_t c[16] = {};
  int total = 0;
  if (!Avc_ResidualBlock(sc, 25, nullptr, kAvcZigzag4x4, 16, c, &total)) return false;
  if (total == 0) {
    std::memset(out, 0, 16 * sizeof(int16_t));
    return true;
  }
  Avc_LumaDcTransform(c, out, scale);
  return true;
}

bool Avc_ChromaDc(AvcSliceContext* sc, int16_t* out, int scale) {
  int16_t c[4] = {};
  int total = 0;
  if (!Avc_ResidualBlock(sc, 24, nullptr, kAvcIdentityScan, 4, c, &total)) return false;
  Avc_ChromaDcTransform(c, out, scale);
  return true;
}

// One 8x8 luma block of four interleaved CAVLC 4x4 scans, added to the
// macroblock buffer. lossless: the levels are residuals, added without
// transform.
bool Avc_Residual8x8(AvcSliceContext* sc, int quarter, const int32_t* scale, bool lossless) {
  int16_t* block = sc->Coeffs + 16;
  std::memset(block, 0, 64 * sizeof(int16_t));
  uint8_t* nz = sc->Cache.Nz;
  int last = -1;
  for (int k = 0; k < 4; ++k) {
    int16_t parts[16] = {};
    int total = 0;
    // Parsed unscaled into scan order, then placed at the 8x8 positions.
    const int b = quarter * 4 + k;
    if (!Avc_ResidualBlock(sc, b, nullptr, kAvcZigzag4x4, 16, parts, &total)) return false;
    if (total == 0) continue;
    for (int i = 0; i < 16; ++i) {
      const int level = parts[kAvcZigzag4x4[i]];
      if (!level) continue;
      const int p = kAvcZigzag8x8[4 * i + k];
      block[p] = static_cast<int16_t>(lossless ? level : (int64_t{level} * scale[p] + 32) >> 6);
    }
    if (4 * sc->LastPos + k > last) last = 4 * sc->LastPos + k;
  }
  if (last < 0) return true;
  const int first = kAvcCacheIndex[quarter * 4];
  nz[first] = 64;
  nz[first + 1] |= 64;
  nz[first + 8] |= 64;
  nz[first + 9] |= 64;
  AvcRecon& recon = sc->Recon;
  uint8_t* dst = recon.Current->Pixels + AVC_MB_LUMA + (quarter & 1) * 8 + (quarter >> 1) * 8 * AVC_MB_PITCH;
  if (lossless)
    recon.Kernels.AddResidual8x8(dst, block);
  else
    recon.Kernels.AddIdct8x8(dst, block, last);
  return true;
}
