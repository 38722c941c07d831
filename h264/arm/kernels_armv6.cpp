// The ARMv6 kernel set (see kernels_armv6.h). Compiled with -march=armv6
// whatever the build's base architecture; it is only reached when the CPU
// has the ARMv6 media instructions.
//
// Layout of the work: each luma pass (horizontal half sample b, vertical
// half sample h, centre j) exists for 4-, 8- and 16-wide blocks and writes
// its block with pitch 32, either to the destination or to a scratch area
// of w rows of 32 bytes on the stack; a kernel that needs two intermediate
// blocks keeps them side by side in the same rows (bytes 0..w-1 and
// w..2w-1), so that the combining step reads both from one row. Six-tap
// sums run on two 16-bit values per register, byte averages on four bytes.
// Sources are read as aligned words and shifted into place: the source
// misalignment picks one of four specialised loops per pass.
#include "h264/arm/kernels_armv6.h"

#include <arm_acle.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "h264/arm/kernel_install.h"

namespace {

inline uint32_t LoadWord(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, __builtin_assume_aligned(p, 4), 4);
  return v;
}

inline void StoreWord(uint8_t* p, uint32_t v) { std::memcpy(__builtin_assume_aligned(p, 4), &v, 4); }

// (a + b + 1) >> 1 per byte: the halving addition plus the low bit of a ^ b
// (no byte can carry into the next: the halved sum is at most 254 where the
// bit is set).
inline uint32_t Avg(uint32_t a, uint32_t b) { return __uhadd8(a, b) + ((a ^ b) & 0x01010101u); }

// The four bytes at p, whose address is M modulo 4, from the aligned words
// that cover them.
template <int M>
inline uint32_t Fetch(const uint8_t* p) {
  const uint8_t* a = p - M;
  const uint32_t w0 = LoadWord(a);
  if constexpr (M == 0) {
    return w0;
  } else {
    return (w0 >> (8 * M)) | (LoadWord(a + 4) << (32 - 8 * M));
  }
}

// Calls fn with the misalignment m & 3 as a compile-time constant.
template <typename Fn>
inline void ByMisalignment(uintptr_t m, Fn&& fn) {
  switch (m & 3) {
    case 0: fn(std::integral_constant<int, 0>{}); break;
    case 1: fn(std::integral_constant<int, 1>{}); break;
    case 2: fn(std::integral_constant<int, 2>{}); break;
    default: fn(std::integral_constant<int, 3>{}); break;
  }
}

inline uint32_t Spread(uint32_t w) { return __uxtb16(w); }  // bytes 0 and 2 into the 16-bit halves

// A + F - 5 (B + E) + 20 (C + D) on two pairs of unsigned samples (one per
// 16-bit half); the signed results stay within -2550..10710.
inline uint32_t Tap(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) {
  const uint32_t s1 = c + d, s2 = b + e;
  return static_cast<uint32_t>(__ssub16(static_cast<int32_t>((s1 << 4) + (s1 << 2) + a + f),
                                        static_cast<int32_t>((s2 << 2) + s2)));
}

// (v + 16) >> 5 of both signed halves, saturated to 0..255. A bias of
// 2560 (80 x 32) makes both halves positive so that one word shift serves
// both; it is taken off again before the saturation.
inline uint32_t Round5(uint32_t v) {
  const uint32_t biased = static_cast<uint32_t>(__sadd16(static_cast<int32_t>(v), 0x0A100A10));
  const int32_t shifted = static_cast<int32_t>((biased >> 5) & 0x07FF07FFu);
  return static_cast<uint32_t>(__usat16(__ssub16(shifted, 0x00500050), 8));
}

// Even and odd raw six-tap sums of the 4 columns from p (reading p - 2 ..
// p + 6); M is the misalignment of p - 2. The even word holds columns 0
// and 2, the odd word columns 1 and 3.
template <int M>
inline void HSums(const uint8_t* p, uint32_t& even, uint32_t& odd) {
  const uint8_t* a = p - 2 - M;
  const uint32_t w[4] = {LoadWord(a), LoadWord(a + 4), LoadWord(a + 8), 0};
  // The word from byte M + k, of which only bytes 0 and 2 are used.
  auto at = [&w](int k) -> uint32_t {
    const int o = M + k, i = o >> 2, sh = o & 3;
    if (sh == 0) return w[i];
    if (sh == 1) return w[i] >> 8;
    return (w[i] >> (8 * sh)) | (w[(i + 1) & 3] << (32 - 8 * sh));
  };
  const uint32_t s0 = Spread(at(0)), s1 = Spread(at(1)), s2 = Spread(at(2)), s3 = Spread(at(3));
  const uint32_t s4 = Spread(at(4)), s5 = Spread(at(5)), s6 = Spread(at(6));
  even = Tap(s0, s1, s2, s3, s4, s5);
  odd = Tap(s1, s2, s3, s4, s5, s6);
}

inline uint32_t Join(uint32_t even, uint32_t odd) { return even | (odd << 8); }

// The final store: the average groups average with the destination.
template <bool AVG>
inline void Put(uint8_t* d, uint32_t v) {
  if constexpr (AVG) v = Avg(LoadWord(d), v);
  StoreWord(d, v);
}

template <int W, bool AVG>
void HPass(uint8_t* out, const uint8_t* src, int pitch) {
  ByMisalignment(reinterpret_cast<uintptr_t>(src) - 2, [&](auto m) {
    const uint8_t* p = src;
    uint8_t* o = out;
    for (int y = 0; y < W; ++y, p += pitch, o += AVC_MB_PITCH) {
      for (int x = 0; x < W; x += 4) {
        uint32_t even, odd;
        HSums<decltype(m)::value>(p + x, even, odd);
        Put<AVG>(o + x, Join(Round5(even), Round5(odd)));
      }
    }
  });
}

template <int W, bool AVG>
void VPass(uint8_t* out, const uint8_t* src, int pitch) {
  ByMisalignment(reinterpret_cast<uintptr_t>(src), [&](auto m) {
    constexpr int M = decltype(m)::value;
    for (int x = 0; x < W; x += 4) {
      const uint8_t* p = src + x - 2 * pitch;
      uint32_t r0 = Fetch<M>(p), r1 = Fetch<M>(p + pitch), r2 = Fetch<M>(p + 2 * pitch);
      uint32_t r3 = Fetch<M>(p + 3 * pitch), r4 = Fetch<M>(p + 4 * pitch);
      p += 5 * pitch;
      uint8_t* o = out + x;
      for (int y = 0; y < W; ++y, p += pitch, o += AVC_MB_PITCH) {
        const uint32_t r5 = Fetch<M>(p);
        const uint32_t even = Tap(Spread(r0), Spread(r1), Spread(r2), Spread(r3), Spread(r4), Spread(r5));
        const uint32_t odd = Tap(Spread(r0 >> 8), Spread(r1 >> 8), Spread(r2 >> 8), Spread(r3 >> 8),
                                 Spread(r4 >> 8), Spread(r5 >> 8));
        Put<AVG>(o, Join(Round5(even), Round5(odd)));
        r0 = r1;
        r1 = r2;
        r2 = r3;
        r3 = r4;
        r4 = r5;
      }
    }
  });
}

// Centre: unrounded horizontal sums of the W + 5 rows from 2 above to 3
// below, kept as 16-bit values, then the vertical six-tap over them in 32
// bits, (s + 512) >> 10, saturated.
template <int W, bool AVG>
void JPass(uint8_t* out, const uint8_t* src, int pitch) {
  int16_t t[(W + 5) * W];
  ByMisalignment(reinterpret_cast<uintptr_t>(src) - 2, [&](auto m) {
    const uint8_t* p = src - 2 * pitch;
    for (int y = 0; y < W + 5; ++y, p += pitch) {
      for (int x = 0; x < W; x += 4) {
        uint32_t even, odd;
        HSums<decltype(m)::value>(p + x, even, odd);
        int16_t* r = t + y * W + x;
        r[0] = static_cast<int16_t>(even);
        r[1] = static_cast<int16_t>(odd);
        r[2] = static_cast<int16_t>(even >> 16);
        r[3] = static_cast<int16_t>(odd >> 16);
      }
    }
  });
  for (int y = 0; y < W; ++y) {
    for (int x = 0; x < W; x += 4) {
      uint32_t v = 0;
      for (int i = 0; i < 4; ++i) {
        const int16_t* c = t + y * W + x + i;
        const int32_t s = c[0] + c[5 * W] + 512 + 20 * (c[2 * W] + c[3 * W]) - 5 * (c[W] + c[4 * W]);
        v |= static_cast<uint32_t>(__usat(s >> 10, 8)) << (8 * i);
      }
      Put<AVG>(out + y * AVC_MB_PITCH + x, v);
    }
  }
}

template <int W, bool AVG>
void Copy(uint8_t* out, const uint8_t* src, int pitch) {
  ByMisalignment(reinterpret_cast<uintptr_t>(src), [&](auto m) {
    const uint8_t* p = src;
    for (int y = 0; y < W; ++y, p += pitch, out += AVC_MB_PITCH)
      for (int x = 0; x < W; x += 4) Put<AVG>(out + x, Fetch<decltype(m)::value>(p + x));
  });
}

// The scratch block averaged with the full-sample block at q.
template <int W, bool AVG>
void AvgWithReference(uint8_t* dst, const uint8_t* scratch, const uint8_t* q, int pitch) {
  ByMisalignment(reinterpret_cast<uintptr_t>(q), [&](auto m) {
    const uint8_t* p = q;
    const uint8_t* s = scratch;
    uint8_t* d = dst;
    for (int y = 0; y < W; ++y, p += pitch, s += AVC_MB_PITCH, d += AVC_MB_PITCH)
      for (int x = 0; x < W; x += 4) Put<AVG>(d + x, Avg(LoadWord(s + x), Fetch<decltype(m)::value>(p + x)));
  });
}

// The two scratch blocks held side by side, averaged.
template <int W, bool AVG>
void AvgHalves(uint8_t* dst, const uint8_t* scratch) {
  for (int y = 0; y < W; ++y, scratch += AVC_MB_PITCH, dst += AVC_MB_PITCH)
    for (int x = 0; x < W; x += 4) Put<AVG>(dst + x, Avg(LoadWord(scratch + x), LoadWord(scratch + W + x)));
}

// Luma motion compensation at the quarter-sample position K = dx + 4 dy.
template <int W, bool AVG, int K>
void McLuma(uint8_t* dst, const uint8_t* src, int pitch) {
  if constexpr (K == 0) {
    Copy<W, AVG>(dst, src, pitch);
  } else if constexpr (K == 2) {
    HPass<W, AVG>(dst, src, pitch);
  } else if constexpr (K == 8) {
    VPass<W, AVG>(dst, src, pitch);
  } else if constexpr (K == 10) {
    JPass<W, AVG>(dst, src, pitch);
  } else {
    alignas(8) uint8_t s[W * AVC_MB_PITCH];
    if constexpr (K == 1 || K == 3) {  // a, c: b with G or H
      HPass<W, false>(s, src, pitch);
      AvgWithReference<W, AVG>(dst, s, src + (K == 3 ? 1 : 0), pitch);
    } else if constexpr (K == 4 || K == 12) {  // d, n: h with G or M
      VPass<W, false>(s, src, pitch);
      AvgWithReference<W, AVG>(dst, s, src + (K == 12 ? pitch : 0), pitch);
    } else if constexpr (K == 5 || K == 7 || K == 13 || K == 15) {  // e, g, p, r: b or s with h or m
      HPass<W, false>(s, src + (K >= 13 ? pitch : 0), pitch);
      VPass<W, false>(s + W, src + (K == 7 || K == 15 ? 1 : 0), pitch);
      AvgHalves<W, AVG>(dst, s);
    } else if constexpr (K == 6 || K == 14) {  // f, q: j with b or s
      JPass<W, false>(s, src, pitch);
      HPass<W, false>(s + W, src + (K == 14 ? pitch : 0), pitch);
      AvgHalves<W, AVG>(dst, s);
    } else {  // 9, 11 (i, k): j with h or m
      JPass<W, false>(s, src, pitch);
      VPass<W, false>(s + W, src + (K == 11 ? 1 : 0), pitch);
      AvgHalves<W, AVG>(dst, s);
    }
  }
}

template <int W, bool AVG, size_t... K>
constexpr std::array<AvcMcLumaFn, 16> LumaGroup(std::index_sequence<K...>) {
  return {&McLuma<W, AVG, static_cast<int>(K)>...};
}

// Bilinear chroma with the dual 16-bit multiply-accumulate: the weights of
// rows y and y + 1 of one column form one pair, scaled by 4 so that the
// result is the high byte of (4 sum + 128), which is (sum + 32) >> 6.
template <int W, bool AVG>
void McChroma(uint8_t* dst, const uint8_t* src, int pitch, int dx, int dy) {
  if (dx == 0 && dy == 0) {
    Copy<W, AVG>(dst, src, pitch);
    return;
  }
  const int32_t left = (4 * (8 - dx) * (8 - dy)) | ((4 * (8 - dx) * dy) << 16);
  const int32_t right = (4 * dx * (8 - dy)) | ((4 * dx * dy) << 16);
  for (int y = 0; y < W; ++y, src += pitch, dst += AVC_MB_PITCH) {
    for (int x = 0; x < W; x += 4) {
      uint32_t v = 0;
      for (int i = 0; i < 4; ++i) {
        const uint8_t* c = src + x + i;
        const int32_t column = c[0] | (c[pitch] << 16), next = c[1] | (c[pitch + 1] << 16);
        const int32_t sum = __smlad(column, left, __smlad(next, right, 128));
        v |= static_cast<uint32_t>(sum >> 8) << (8 * i);
      }
      Put<AVG>(dst + x, v);
    }
  }
}

// (dc + 32) >> 6 added to the 16 samples with per-byte saturating addition
// or subtraction.
void AddDc4x4(uint8_t* dst, int dc) {
  const int d = (dc + 32) >> 6;
  const uint32_t v = static_cast<uint32_t>(std::min(d < 0 ? -d : d, 255)) * 0x01010101u;
  for (int r = 0; r < 4; ++r, dst += AVC_MB_PITCH) {
    const uint32_t w = LoadWord(dst);
    StoreWord(dst, d >= 0 ? __uqadd8(w, v) : __uqsub8(w, v));
  }
}

using Group = std::array<AvcMcLumaFn, 16>;
constexpr Group kLuma[6] = {
    LumaGroup<4, false>(std::make_index_sequence<16>{}),  LumaGroup<8, false>(std::make_index_sequence<16>{}),
    LumaGroup<16, false>(std::make_index_sequence<16>{}), LumaGroup<4, true>(std::make_index_sequence<16>{}),
    LumaGroup<8, true>(std::make_index_sequence<16>{}),   LumaGroup<16, true>(std::make_index_sequence<16>{}),
};

}  // namespace

void Avc_ArmV6Kernels(AvcKernels* k) {
  avcarm::InstallMotionAndDc(k, kLuma, McChroma<4, false>, McChroma<8, false>, McChroma<4, true>, McChroma<8, true>,
                             AddDc4x4);
}
