// CAVLC residual blocks: coeff_token, levels, total_zeros and run_before,
// coefficients scaled while they are placed, the non-zero count cache, and
// the DC blocks and 8x8 blocks built on them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/byte_order.h"
#include "h264/avc_internal.h"
#include "h264/syntax/cavlc_tables.h"

namespace {

// nC of a block from the non-zero count cache: the left entry as it is, the
// upper one without the 8x8 marker; 128 in an entry marks a missing
// neighbour (both missing: 0; one missing: the other's count).
int PredictedCount(const uint8_t* nz, int index) {
  const int sum = nz[index - 1] + (nz[index - 8] & ~64);
  return sum < 128 ? ((sum + 1) >> 1) & 31 : sum & 31;
}

// The longest residual block, from bit 7 of its first byte: a 16-bit
// coeff_token, 16 levels of at most 26 prefix and 22 suffix bits, a 9-bit
// total_zeros and 15 run_before of at most 11 bits end within 121 bytes;
// a peek reads 8 bytes from the byte of its first bit.
constexpr int kBlockWindow = 136;

// The block's bits through an AvcBlockBits window over the slice's bit
// reader: in place away from the end of the data, else over a copy (in
// tail) of the bytes left followed by the zeros the reader gives past the
// end. The reader is set to the position reached however the block ends.
// (tail lives outside, so that the window's position stays in a register.)
struct BlockReader {
  AvcBlockBits Bits;
  BitReader* Home;
  const uint8_t* At;  // the byte of the reader's next bit

  BlockReader(BitReader* home, uint8_t (&tail)[kBlockWindow]) : Home(home) {
    At = home->Ptr + ((home->Used >> 3) - 4);
    Bits.Bytes = At;
    Bits.Pos = static_cast<uint32_t>(home->Used & 7);
    const ptrdiff_t left = home->End - At;
    if (left < kBlockWindow) {
      const size_t kept = left > 0 ? static_cast<size_t>(left) : 0;
      std::memcpy(tail, At, kept);
      std::memset(tail + kept, 0, kBlockWindow - kept);
      Bits.Bytes = tail;
    }
  }
  ~BlockReader() {
    // The reader's state after a refill at the new position: the word of
    // the four bytes from its byte, all within the window.
    const uint32_t bytes = Bits.Pos >> 3;
    Home->Word = Be32(Bits.Bytes + bytes);
    Home->Ptr = At + bytes + 4;
    Home->Used = static_cast<int32_t>(Bits.Pos & 7);
  }
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;
};

// The non-zero count cache entry of blocks 0..23 (luma in decoding order,
// then chroma AC) and of the I_16x16 luma DC (25; block 24 has none).
constexpr std::array<uint8_t, 26> kBlockCacheIndex = [] {
  std::array<uint8_t, 26> t{};
  for (int b = 0; b < 16; ++b) t[b] = kAvcCacheIndex[b];
  for (int b = 0; b < 8; ++b) t[16 + b] = kAvcChromaCacheIndex[b];
  t[25] = kAvcCacheIndex[0];
  return t;
}();

// The coeff_token table of 0 <= nC < 8.
const AvcVlc* const kTokenTable[8] = {&kAvcCoeffToken[0], &kAvcCoeffToken[0], &kAvcCoeffToken[1], &kAvcCoeffToken[1],
                                      &kAvcCoeffToken[2], &kAvcCoeffToken[2], &kAvcCoeffToken[2], &kAvcCoeffToken[2]};

inline int LeadingZeros(uint64_t v) { return v ? __builtin_clzll(v) : 64; }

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
  uint8_t tail[kBlockWindow];
  BlockReader reader(&sc->Bits, tail);
  AvcBlockBits* r = &reader.Bits;
  // nC from the cache entries of the neighbours; TotalCoeff is kept in the
  // block's own entry (blocks 0..23; the I_16x16 DC uses block 0's nC).
  uint8_t* nz = sc->Cache.Nz;
  uint8_t unkept;
  uint8_t* kept = &unkept;
  int nC = -1;
  if (block != 24) {
    const int index = kBlockCacheIndex[block];
    nC = PredictedCount(nz, index);
    if (block < 24) kept = nz + index;
  }

  // The codes are taken from a window of the bits ahead, shifted as they
  // are read and loaded again when it runs short: each code then waits
  // for one table lookup, not for a load of the bits as well. A load
  // leaves at least 57 valid bits.
  uint64_t window = r->Top();
  int valid = 64 - static_cast<int>(r->Pos & 7);
  const auto consume = [&](int length) {
    r->Pos += length;
    window <<= length;
    valid -= length;
  };
  const auto reload = [&] {
    window = r->Top();
    valid = 64 - static_cast<int>(r->Pos & 7);
  };

  // coeff_token.
  int total, trailing;
  if (nC >= 8) {
    const uint32_t v = static_cast<uint32_t>(window >> 58);
    consume(6);
    if (v == 3) {
      total = trailing = 0;
    } else {
      total = static_cast<int>(v >> 2) + 1;
      trailing = static_cast<int>(v & 3);
      if (trailing > total) return false;
    }
  } else {
    const uint32_t entry = Avc_VlcEntry(nC < 0 ? kAvcCoeffTokenChromaDc : *kTokenTable[nC], window);
    if (!entry) return false;
    consume(entry & 0xFF);
    total = static_cast<int>(entry >> 10);
    trailing = static_cast<int>(entry >> 8 & 3);
  }
  *kept = static_cast<uint8_t>(total);
  *totalOut = total;
  if (total == 0) return true;
  if (total > maxNumCoeff) return false;

  // Levels, highest frequency first: the trailing ones' signs (all three
  // copied from the next three bits, the entries after the trailing ones
  // overwritten below), then codes of a level_prefix and a suffix, the
  // short ones from a table.
  static constexpr int kSigns[8][3] = {{1, 1, 1},  {1, 1, -1},  {1, -1, 1},  {1, -1, -1},
                                       {-1, 1, 1}, {-1, 1, -1}, {-1, -1, 1}, {-1, -1, -1}};
  int levels[16];
  std::memcpy(levels, kSigns[window >> 61], sizeof kSigns[0]);
  consume(trailing);
  // The table row: 7 x bump + suffixLength.
  int row = (total > 10 && trailing < 3 ? 1 : 0) + (trailing < 3 ? 7 : 0);
  for (int i = trailing; i < total; ++i) {
    if (valid < 8) reload();
    const int entry = kAvcLevelShort[row][window >> 56];
    if (entry) {
      levels[i] = static_cast<int8_t>(entry >> 8);
      row = entry >> 4 & 15;
      consume(entry & 15);
    } else {
      const int bump = row >= 7;
      const int suffixLength = row - 7 * bump;
      reload();
      int length;
      const int levelCode = Avc_LevelCode(window, suffixLength, &length);
      if (levelCode < 0) return false;
      consume(length);
      const int level = Avc_LevelOfCode(levelCode + 2 * bump);
      levels[i] = level;
      row = Avc_NextSuffixLength(suffixLength, level < 0 ? -level : level);
    }
  }

  // total_zeros and run_before, each level placed as its position is known.
  int zerosLeft = 0;
  if (total < maxNumCoeff) {
    const AvcVlc& table = nC < 0 ? kAvcTotalZerosChromaDc[total - 1] : kAvcTotalZeros[total - 1];
    if (valid < 16) reload();
    const uint32_t entry = Avc_VlcEntry(table, window);
    if (!entry) return false;
    consume(entry & 0xFF);
    zerosLeft = static_cast<int>(entry >> 8);
    if (total + zerosLeft > maxNumCoeff) return false;
  }
  int pos = total + zerosLeft - 1 + (nC < 0 ? 0 : 16 - maxNumCoeff);
  sc->LastPos = pos;
  if (nC < 0) scan = kAvcIdentityScan;
  // Unscaled levels go through the same rounding with a scale of 64, which
  // gives the level itself: no test per coefficient.
  static constexpr int32_t kUnitScale[16] = {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64};
  if (!scale) scale = kUnitScale;
  const auto place = [&](int level, int p) {
    out[scan[p]] = static_cast<int16_t>((int64_t{level} * scale[kAvcZigzag4x4[p]] + 32) >> 6);
  };
  // Below 7 zeros left, two run_before codes per lookup.
  int i = 0;
  place(levels[0], pos);
  while ((zerosLeft > 0) & (i + 1 < total)) {
    if (zerosLeft < 7) {
      if (valid < 6) reload();
      const int entry = kAvcRunBeforePair[zerosLeft][window >> 58];
      const int run = entry >> 4 & 7;
      zerosLeft -= run;
      pos -= run + 1;
      place(levels[++i], pos);
      if (i + 1 == total) {
        consume(entry & 3);
        break;
      }
      const int second = entry >> 8;
      consume((entry & 3) + (entry >> 2 & 3));
      zerosLeft -= second;
      pos -= second + 1;
      place(levels[++i], pos);
      continue;
    }
    if (valid < 11) reload();
    const int entry = kAvcRunBeforeShort[7][window >> 61];
    int run = entry >> 4;
    if (!entry) {
      // Seven zeros or more left: 0001 is 7, 00001 is 8 ...
      const int zeros = LeadingZeros(window);
      if (zeros > 10) return false;
      run = zeros + 4;
      if (run > zerosLeft) return false;
      consume(zeros + 1);
    } else {
      consume(entry & 15);
    }
    zerosLeft -= run;
    pos -= run + 1;
    place(levels[++i], pos);
  }
  for (++i; i < total; ++i) place(levels[i], --pos);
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
