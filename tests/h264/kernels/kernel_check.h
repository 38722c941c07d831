// Kernel-check harness: runs a replacement H.264 kernel set against a
// reference set (the portable one) on random inputs and reports every slot
// whose output differs, with the parameters that showed it. Outputs live
// between guard bytes, so a kernel that writes outside its block is caught
// even where the reference happens to write the same value.
//
// Inputs respect the callers' guarantees that replacement sets may rely on:
// destinations at the block positions decoding uses in a 16-byte aligned
// MbBuffer, source pitches that are multiples of 4 (the ones in
// CheckOptions), any source alignment, readable memory well around every
// source block, coefficient blocks whose transform stays within 16 bits, and
// for intra prediction only the availabilities under which a mode is valid.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "h264/kernels/kernels.h"
#include "h264/recon/mb_buffer.h"

namespace avccheck {

struct CheckOptions {
  int Iterations = 40;  // random inputs per slot entry and parameter set
  uint32_t Seed = 1;
  // Coefficient layout each set reads (the recon byte after Avc_SelectDsp).
  uint8_t RefLayout = AVC_LAYOUT_ROW_MAJOR;
  uint8_t TestLayout = AVC_LAYOUT_ROW_MAJOR;
  bool AllSlots = false;  // also check slots whose pointers are equal
  std::vector<int> SourcePitches = {64, 68, 72};
};

// 4x4 and 8x8 zigzag scans (raster index of each scan position).
inline constexpr uint8_t kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
inline constexpr uint8_t kZigzag8x8[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Whether a 4x4 or 8x8 intra mode may be used with an availability (bit 0
// left missing, 1 above, 3 above-left; above-right is always
// substitutable). Bits 8.. of an 8x8 word are ignored here.
inline bool IntraModeValid(int mode, uint32_t avail) {
  const bool left = !(avail & 1), above = !(avail & 2), corner = !(avail & 8);
  switch (mode) {
    case AVC_PRED_VERTICAL:
    case AVC_PRED_DIAG_DOWN_LEFT:
    case AVC_PRED_VERTICAL_LEFT: return above;
    case AVC_PRED_HORIZONTAL:
    case AVC_PRED_HORIZONTAL_UP: return left;
    case AVC_PRED_DC: return true;
    default: return above && left && corner;
  }
}

// The same for the PredIntra16x16 (Chroma false) and PredChroma slots.
inline bool IntraLargeModeValid(bool chroma, int slot, uint32_t avail) {
  static const int kAs4x4[2][8] = {
      {AVC_PRED_DC, AVC_PRED_HORIZONTAL, AVC_PRED_VERTICAL, AVC_PRED_DIAG_DOWN_RIGHT, AVC_PRED_DC},
      {AVC_PRED_DC, AVC_PRED_DC, AVC_PRED_HORIZONTAL, AVC_PRED_VERTICAL, AVC_PRED_DIAG_DOWN_RIGHT, AVC_PRED_DC,
       AVC_PRED_DC, AVC_PRED_DC}};
  return IntraModeValid(kAs4x4[chroma][slot], avail);
}

namespace detail {

constexpr int kGuard = 64;

// Text from parts (texts and integers) appended one after the other:
// "literal" + std::string makes GCC 12 warn wrongly (-Wrestrict) in
// optimised builds.
template <typename... Parts>
std::string Cat(const Parts&... parts) {
  std::string s;
  auto add = [&s](const auto& part) {
    if constexpr (std::is_arithmetic_v<std::decay_t<decltype(part)>>)
      s += std::to_string(part);
    else
      s += part;
  };
  (add(parts), ...);
  return s;
}

// An MbBuffer between guard bytes, and a copy of it for the second set.
struct Arena {
  alignas(16) uint8_t Bytes[kGuard + sizeof(MbBuffer) + kGuard];
  uint8_t* Buffer() { return Bytes + kGuard; }
};

// The first differing byte of two arenas; origin and region give the
// watched area, everything around it is guard.
inline std::string Describe(const char* slot, const std::string& params, const uint8_t* ref, const uint8_t* test,
                            size_t size, ptrdiff_t origin, ptrdiff_t region, int pitch) {
  for (size_t i = 0; i < size; ++i) {
    if (ref[i] == test[i]) continue;
    const ptrdiff_t at = static_cast<ptrdiff_t>(i) - origin;
    std::string where;
    if (at < 0 || at >= region)
      where = Cat("guard byte ", at);
    else
      where = Cat("row ", at / pitch, " column ", at % pitch);
    return Cat(slot, " ", params, ": ", where, " is ", int{test[i]}, ", expected ", int{ref[i]});
  }
  return {};
}

class Checker {
 public:
  Checker(const AvcKernels& ref, const AvcKernels& test, const CheckOptions& options)
      : ref_(ref), test_(test), opt_(options), rng_(options.Seed) {}

  std::vector<std::string> Run() {
    CheckIntra();
    CheckMc();
    CheckResidual();
    CheckDeblock();
    CheckWeights();
    CheckWriteBack();
    return failures_;
  }

 private:
  int Rand(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  template <typename Fn>
  bool Differs(Fn a, Fn b) const {
    return opt_.AllSlots || a != b;
  }

  // Random bytes; sometimes flat areas with small noise, sometimes rows of
  // 0 and 255, so that filters and clipping reach their edge cases.
  void Fill(uint8_t* p, size_t n, int pitch) {
    const int style = Rand(0, 3);
    const int base = Rand(0, 255), spread = Rand(1, 12);
    for (size_t i = 0; i < n; ++i) {
      switch (style) {
        case 0: p[i] = static_cast<uint8_t>(Rand(0, 255)); break;
        case 1: p[i] = static_cast<uint8_t>(std::clamp(base + Rand(-spread, spread), 0, 255)); break;
        case 2: p[i] = (i / static_cast<size_t>(pitch)) % 2 ? 255 : 0; break;
        default: p[i] = (i + i / static_cast<size_t>(pitch)) % 2 ? 255 : 0; break;
      }
    }
  }

  void Report(std::string text) {
    if (!text.empty() && failures_.size() < 200) failures_.push_back(std::move(text));
  }

  // Runs one kernel call of each set on identical arenas and reports the
  // first differing byte (guards included).
  void Compare(const char* slot, const std::string& params, const std::function<void(uint8_t*)>& runRef,
               const std::function<void(uint8_t*)>& runTest) {
    Arena a, b;
    Fill(a.Bytes, sizeof(a.Bytes), AVC_MB_PITCH);
    std::memcpy(b.Bytes, a.Bytes, sizeof(a.Bytes));
    runRef(a.Buffer());
    runTest(b.Buffer());
    Report(Describe(slot, params, a.Bytes, b.Bytes, sizeof(a.Bytes), kGuard, sizeof(MbBuffer), AVC_MB_PITCH));
  }

  void CheckIntra() {
    struct Family {
      const char* Name;
      const AvcIntraPredFn* Ref;
      const AvcIntraPredFn* Test;
      int Count;
      int Size;
    };
    const Family families[] = {
        {"PredIntra4x4", ref_.PredIntra4x4, test_.PredIntra4x4, 9, 4},
        {"PredIntra8x8", ref_.PredIntra8x8, test_.PredIntra8x8, 9, 8},
        {"PredIntra16x16", ref_.PredIntra16x16, test_.PredIntra16x16, 5, 16},
        {"PredChroma", ref_.PredChroma, test_.PredChroma, 8, 8},
    };
    for (const Family& f : families) {
      for (int mode = 0; mode < f.Count; ++mode) {
        if (!Differs(f.Ref[mode], f.Test[mode])) continue;
        for (int it = 0; it < opt_.Iterations; ++it) {
          int pos = AVC_MB_LUMA;
          if (f.Size == 4) pos = 4 * kAvcBlockLumaPos[Rand(0, 15)];
          if (f.Size == 8 && f.Count == 9) pos = 4 * kAvcBlockLumaPos[4 * Rand(0, 3)];
          if (f.Count == 8) pos = Rand(0, 1) ? AVC_MB_CR : AVC_MB_CB;
          uint32_t avail = static_cast<uint32_t>(Rand(0, 15));
          if (f.Size == 8 && f.Count == 9) avail |= static_cast<uint32_t>(Rand(0, 1)) << 10;
          const bool valid = f.Count == 9 ? IntraModeValid(mode, avail) : IntraLargeModeValid(f.Count == 8, mode, avail);
          if (!valid) continue;
          const std::string params = Cat("[", mode, "] at ", pos, " avail 0x", Hex(avail));
          Compare(f.Name, params, [&](uint8_t* buf) { f.Ref[mode](buf + pos, avail); },
                  [&](uint8_t* buf) { f.Test[mode](buf + pos, avail); });
        }
      }
    }
  }

  // A reference plane with room for every read around a 16x16 block.
  struct Plane {
    std::vector<uint8_t> Bytes;
    int Pitch;
    const uint8_t* At(int misalign) const { return Bytes.data() + 8 * Pitch + 32 + misalign; }
  };

  Plane MakePlane(int pitch) {
    Plane p{std::vector<uint8_t>(static_cast<size_t>(pitch) * 40), pitch};
    // Columns from -32 to pitch - 32 around the block start, rows -8..31.
    Fill(p.Bytes.data(), p.Bytes.size(), pitch);
    return p;
  }

  void CheckMc() {
    static const char* const kGroups[6] = {"put4", "put8", "put16", "avg4", "avg8", "avg16"};
    static const int kSizes[6] = {4, 8, 16, 4, 8, 16};
    for (int g = 0; g < 6; ++g) {
      for (int k = 0; k < 16; ++k) {
        if (!Differs(ref_.McLuma[g][k], test_.McLuma[g][k])) continue;
        for (int pitch : opt_.SourcePitches) {
          for (int misalign = 0; misalign < 8; ++misalign) {
            for (int it = 0; it < std::max(1, opt_.Iterations / 8); ++it) {
              const Plane plane = MakePlane(pitch);
              const int pos = kSizes[g] == 4 ? 4 * kAvcBlockLumaPos[Rand(0, 15)]
                                             : kSizes[g] == 8 ? 4 * kAvcBlockLumaPos[4 * Rand(0, 3)] : AVC_MB_LUMA;
              const std::string params = Cat("[", g, "][", k, "] (", kGroups[g], " dx ", k & 3, " dy ", k >> 2,
                                             ") pitch ", pitch, " misalignment ", misalign);
              const uint8_t* src = plane.At(misalign);
              Compare("McLuma", params, [&](uint8_t* buf) { ref_.McLuma[g][k](buf + pos, src, pitch); },
                      [&](uint8_t* buf) { test_.McLuma[g][k](buf + pos, src, pitch); });
            }
          }
        }
      }
    }
    for (int e = 0; e < 6; ++e) {
      if (!Differs(ref_.McChroma[e], test_.McChroma[e])) continue;
      const int size = 2 << (e % 3);
      for (int pitch : opt_.SourcePitches) {
        for (int it = 0; it < opt_.Iterations; ++it) {
          const Plane plane = MakePlane(pitch);
          const int misalign = Rand(0, 7), dx = Rand(0, 7), dy = Rand(0, 7);
          const int block = size == 8 ? 0 : size == 4 ? 4 * Rand(0, 3) : Rand(0, 15);
          const int pos = AvcBlockCbOffset(block) + (Rand(0, 1) ? AVC_MB_CR_FROM_CB : 0);
          const std::string params = Cat("[", e, "] pitch ", pitch, " misalignment ", misalign, " dx ", dx, " dy ", dy);
          const uint8_t* src = plane.At(misalign);
          Compare("McChroma", params, [&](uint8_t* buf) { ref_.McChroma[e](buf + pos, src, pitch, dx, dy); },
                  [&](uint8_t* buf) { test_.McChroma[e](buf + pos, src, pitch, dx, dy); });
        }
      }
    }
  }

  // A sparse or dense block of Size x Size row-major coefficients with
  // |value| <= limit; returns the scan position of its last non-zero one.
  int MakeCoefficients(int16_t* raster, int size, int limit) {
    const uint8_t* scan = size == 4 ? kZigzag4x4 : kZigzag8x8;
    const int n = size * size;
    std::fill(raster, raster + n, 0);
    const int last = Rand(0, 3) == 0 ? Rand(0, 2) : Rand(0, n - 1);
    const int density = Rand(1, 4);
    for (int i = 0; i <= last; ++i)
      if (i == last || Rand(0, density) == 0) raster[scan[i]] = static_cast<int16_t>(Rand(-limit, limit));
    if (raster[scan[last]] == 0) raster[scan[last]] = 1;
    return last;
  }

  static void ToLayout(int16_t* out, const int16_t* raster, uint8_t layout) {
    for (int i = 0; i < 16; ++i) out[layout == AVC_LAYOUT_COLUMN_MAJOR ? (i % 4) * 4 + i / 4 : i] = raster[i];
  }

  std::string FormatBlock(const int16_t* c, int n) {
    std::string s = "coefficients {";
    for (int i = 0; i < n; ++i) s += Cat(i ? "," : "", c[i]);
    return s + "}";
  }

  void CheckResidual() {
    if (Differs(ref_.AddDc4x4, test_.AddDc4x4)) {
      for (int it = 0; it < opt_.Iterations * 4; ++it) {
        const int dc = it == 0 ? 32767 : it == 1 ? -32768 : Rand(0, 1) ? Rand(-32768, 32767) : Rand(-1200, 1200);
        const int pos = Rand(0, 1) ? 4 * kAvcBlockLumaPos[Rand(0, 15)] : AvcBlockCbOffset(4 * Rand(0, 3));
        Compare("AddDc4x4", Cat("dc ", dc, " at ", pos),
                [&](uint8_t* buf) { ref_.AddDc4x4(buf + pos, dc); }, [&](uint8_t* buf) { test_.AddDc4x4(buf + pos, dc); });
      }
    }
    if (Differs(ref_.AddIdct4x4, test_.AddIdct4x4)) {
      for (int it = 0; it < opt_.Iterations * 4; ++it) {
        int16_t raster[16];
        const int last = MakeCoefficients(raster, 4, Rand(0, 1) ? 2047 : 300);
        const int pos = 4 * kAvcBlockLumaPos[Rand(0, 15)];
        Compare("AddIdct4x4", Cat("last ", last, " ", FormatBlock(raster, 16)),
                [&](uint8_t* buf) {
                  int16_t c[16];
                  ToLayout(c, raster, opt_.RefLayout);
                  ref_.AddIdct4x4(buf + pos, c, last);
                },
                [&](uint8_t* buf) {
                  int16_t c[16];
                  ToLayout(c, raster, opt_.TestLayout);
                  test_.AddIdct4x4(buf + pos, c, last);
                });
      }
    }
    if (Differs(ref_.AddIdct8x8, test_.AddIdct8x8)) {
      for (int it = 0; it < opt_.Iterations * 4; ++it) {
        int16_t raster[64];
        const int last = MakeCoefficients(raster, 8, Rand(0, 1) ? 1023 : 200);
        const int pos = 4 * kAvcBlockLumaPos[4 * Rand(0, 3)];
        Compare("AddIdct8x8", Cat("last ", last, " ", FormatBlock(raster, 64)),
                [&](uint8_t* buf) {
                  int16_t c[64];
                  std::memcpy(c, raster, sizeof(c));
                  ref_.AddIdct8x8(buf + pos, c, last);
                },
                [&](uint8_t* buf) {
                  int16_t c[64];
                  std::memcpy(c, raster, sizeof(c));
                  test_.AddIdct8x8(buf + pos, c, last);
                });
      }
    }
    if (Differs(ref_.AddResidual1, test_.AddResidual1)) {
      for (int it = 0; it < opt_.Iterations; ++it) {
        const int value = Rand(-32768, 32767), pos = Rand(AVC_MB_LUMA, AVC_MB_LUMA + 15);
        Compare("AddResidual1", Cat("value ", value), [&](uint8_t* buf) { ref_.AddResidual1(buf + pos, value); },
                [&](uint8_t* buf) { test_.AddResidual1(buf + pos, value); });
      }
    }
    for (int size : {4, 8}) {
      const AvcAddResidualFn r = size == 4 ? ref_.AddResidual4x4 : ref_.AddResidual8x8;
      const AvcAddResidualFn t = size == 4 ? test_.AddResidual4x4 : test_.AddResidual8x8;
      if (!Differs(r, t)) continue;
      for (int it = 0; it < opt_.Iterations; ++it) {
        int16_t raster[64], rc[64], tc[64];
        for (int i = 0; i < size * size; ++i) raster[i] = static_cast<int16_t>(Rand(-32768, 32767));
        std::memcpy(rc, raster, sizeof(rc));
        std::memcpy(tc, raster, sizeof(tc));
        if (size == 4) {
          ToLayout(rc, raster, opt_.RefLayout);
          ToLayout(tc, raster, opt_.TestLayout);
        }
        const int pos = size == 4 ? 4 * kAvcBlockLumaPos[Rand(0, 15)] : 4 * kAvcBlockLumaPos[4 * Rand(0, 3)];
        Compare(size == 4 ? "AddResidual4x4" : "AddResidual8x8", FormatBlock(raster, size * size),
                [&](uint8_t* buf) { r(buf + pos, rc); }, [&](uint8_t* buf) { t(buf + pos, tc); });
      }
    }
  }

  // Runs one edge filter of each set in place on identical planes of the
  // given row stride (the MbBuffer's 32 and picture strides), the block 8
  // rows and columns into the plane. Reports name the first differing byte
  // by its row and column in the plane: everything outside the samples a
  // filter may write is guard.
  void ComparePlane(const char* slot, const std::string& params, int stride, bool luma,
                    const std::function<void(uint8_t*, int)>& runRef, const std::function<void(uint8_t*, int)>& runTest) {
    const int rows = luma ? 32 : 24;
    std::vector<uint8_t> a(static_cast<size_t>(stride) * rows), b;
    Fill(a.data(), a.size(), stride);
    b = a;
    const size_t origin = static_cast<size_t>(stride) * 8 + 8;
    runRef(a.data() + origin, stride);
    runTest(b.data() + origin, stride);
    Report(Describe(slot, Cat(params, " stride ", stride), a.data(), b.data(), a.size(),
                    static_cast<ptrdiff_t>(origin) - 8 * stride - 8, static_cast<ptrdiff_t>(a.size()), stride));
  }

  void CheckDeblock() {
    const int strides[] = {AVC_MB_PITCH, opt_.SourcePitches.front(), opt_.SourcePitches.back()};
    struct Strong {
      const char* Name;
      AvcDeblockStrongFn Ref, Test;
      bool Luma, Vertical;
    };
    const Strong strong[] = {
        {"DeblockLumaVStrong", ref_.DeblockLumaVStrong, test_.DeblockLumaVStrong, true, true},
        {"DeblockChromaVStrong", ref_.DeblockChromaVStrong, test_.DeblockChromaVStrong, false, true},
        {"DeblockLumaHStrong", ref_.DeblockLumaHStrong, test_.DeblockLumaHStrong, true, false},
        {"DeblockChromaHStrong", ref_.DeblockChromaHStrong, test_.DeblockChromaHStrong, false, false},
    };
    for (const Strong& s : strong) {
      if (!Differs(s.Ref, s.Test)) continue;
      for (int stride : strides) {
        for (int it = 0; it < opt_.Iterations; ++it) {
          const int alpha1 = Rand(0, 1) ? Rand(0, 40) : Rand(0, 254), beta1 = Rand(0, 17);
          const int count = s.Luma ? 16 : 8;
          ComparePlane(s.Name, Cat("alpha1 ", alpha1, " beta1 ", beta1), stride, s.Luma,
                  [&](uint8_t* pix, int pitch) { s.Ref(pix, pitch, alpha1, beta1, count); },
                  [&](uint8_t* pix, int pitch) { s.Test(pix, pitch, alpha1, beta1, count); });
        }
      }
    }
    struct Normal {
      const char* Name;
      AvcDeblockFn Ref, Test;
      bool Luma, Vertical;
    };
    const Normal normal[] = {
        {"DeblockLumaV", ref_.DeblockLumaV, test_.DeblockLumaV, true, true},
        {"DeblockChromaV", ref_.DeblockChromaV, test_.DeblockChromaV, false, true},
        {"DeblockLumaH", ref_.DeblockLumaH, test_.DeblockLumaH, true, false},
        {"DeblockChromaH", ref_.DeblockChromaH, test_.DeblockChromaH, false, false},
    };
    for (const Normal& n : normal) {
      if (!Differs(n.Ref, n.Test)) continue;
      for (int stride : strides) {
        for (int it = 0; it < opt_.Iterations; ++it) {
          const int alpha1 = Rand(0, 1) ? Rand(0, 40) : Rand(0, 254), beta1 = Rand(0, 17);
          uint32_t tc = 0;
          for (int seg = 0; seg < 4; ++seg) tc |= static_cast<uint32_t>(Rand(0, 2) ? Rand(1, 26) : 0) << (8 * seg);
          const int edge = 4 * Rand(0, n.Luma ? 3 : 1);  // luma edges 4 apart, chroma edges 0 and 2
          ComparePlane(n.Name,
                  Cat("tcBytes 0x", Hex(tc), " alpha1 ", alpha1, " beta1 ", beta1, " edge ", edge),
                  stride, n.Luma,
                  [&](uint8_t* pix, int pitch) { n.Ref(pix + (n.Vertical ? edge : edge * pitch), pitch, tc, alpha1, beta1); },
                  [&](uint8_t* pix, int pitch) { n.Test(pix + (n.Vertical ? edge : edge * pitch), pitch, tc, alpha1, beta1); });
        }
      }
    }
    // The two-plane chroma filters of the tested set against the reference's
    // one-plane filters run on each plane, Cr half a row after Cb as in the
    // picture.
    for (const bool vertical : {true, false}) {
      const AvcDeblockStrongPairFn strongPair = vertical ? test_.DeblockChromaVStrongPair : test_.DeblockChromaHStrongPair;
      const AvcDeblockPairFn normalPair = vertical ? test_.DeblockChromaVPair : test_.DeblockChromaHPair;
      const AvcDeblockStrongFn strongRef = vertical ? ref_.DeblockChromaVStrong : ref_.DeblockChromaHStrong;
      const AvcDeblockFn normalRef = vertical ? ref_.DeblockChromaV : ref_.DeblockChromaH;
      for (int stride : strides) {
        for (int it = 0; it < opt_.Iterations; ++it) {
          const int alpha1 = Rand(0, 1) ? Rand(0, 40) : Rand(0, 254), beta1 = Rand(0, 17);
          uint32_t tc = 0;
          for (int seg = 0; seg < 4; ++seg) tc |= static_cast<uint32_t>(Rand(0, 2) ? Rand(1, 26) : 0) << (8 * seg);
          const int edge = 4 * Rand(0, 1);
          const std::string limits = Cat("alpha1 ", alpha1, " beta1 ", beta1);
          if (strongPair)
            ComparePlane(vertical ? "DeblockChromaVStrongPair" : "DeblockChromaHStrongPair", limits, stride, false,
                    [&](uint8_t* pix, int pitch) {
                      strongRef(pix, pitch, alpha1, beta1, 8);
                      strongRef(pix + pitch / 2, pitch, alpha1, beta1, 8);
                    },
                    [&](uint8_t* pix, int pitch) { strongPair(pix, pix + pitch / 2, pitch, alpha1, beta1); });
          if (normalPair)
            ComparePlane(vertical ? "DeblockChromaVPair" : "DeblockChromaHPair",
                    Cat("tcBytes 0x", Hex(tc), " ", limits, " edge ", edge), stride, false,
                    [&](uint8_t* pix, int pitch) {
                      uint8_t* cb = pix + (vertical ? edge : edge * pitch);
                      normalRef(cb, pitch, tc, alpha1, beta1);
                      normalRef(cb + pitch / 2, pitch, tc, alpha1, beta1);
                    },
                    [&](uint8_t* pix, int pitch) {
                      uint8_t* cb = pix + (vertical ? edge : edge * pitch);
                      normalPair(cb, cb + pitch / 2, pitch, tc, alpha1, beta1);
                    });
        }
      }
    }
  }

  static std::string Hex(uint32_t v) {
    static const char* const kDigits = "0123456789abcdef";
    std::string s;
    for (int shift = 28; shift >= 0; shift -= 4) s += kDigits[(v >> shift) & 15];
    return s;
  }

  void CheckWeights() {
    for (int i = 0; i < 4; ++i) {
      const int size = 2 << i;
      const int pos = size == 16 ? AVC_MB_LUMA : size == 8 ? AVC_MB_CB : 4 * kAvcBlockLumaPos[Rand(0, 15)];
      if (Differs(ref_.WeightPred[i], test_.WeightPred[i])) {
        for (int it = 0; it < opt_.Iterations; ++it) {
          const int denom = Rand(0, 7), w = Rand(-128, 127), o = Rand(-128, 127);
          const int offset = (o * (1 << denom)) + (denom ? 1 << (denom - 1) : 0);
          Compare("WeightPred",
                  Cat("[", i, "] log2Denom ", denom, " weight ", w, " offset ", offset),
                  [&](uint8_t* buf) { ref_.WeightPred[i](buf + pos, denom, w, offset); },
                  [&](uint8_t* buf) { test_.WeightPred[i](buf + pos, denom, w, offset); });
        }
      }
      if (Differs(ref_.BiWeightPred[i], test_.BiWeightPred[i])) {
        for (int it = 0; it < opt_.Iterations; ++it) {
          const int denom = Rand(0, 7), w0 = Rand(-128, 127), w1 = Rand(-128, 127);
          const int o0 = Rand(-128, 127), o1 = Rand(-128, 127);
          const int rounding = (((o0 + o1 + 1) & ~1) + 1) * (1 << denom);
          alignas(16) uint8_t second[16 * AVC_MB_PITCH];
          Fill(second, sizeof(second), AVC_MB_PITCH);
          Compare("BiWeightPred",
                  Cat("[", i, "] shift ", denom + 1, " w0 ", w0, " w1 ", w1, " rounding ", rounding),
                  [&](uint8_t* buf) { ref_.BiWeightPred[i](buf + pos, second, denom + 1, w0, w1, rounding); },
                  [&](uint8_t* buf) { test_.BiWeightPred[i](buf + pos, second, denom + 1, w0, w1, rounding); });
        }
      }
    }
  }

  void CheckWriteBack() {
    if (!Differs(ref_.WriteBack, test_.WriteBack)) return;
    for (int pitch : opt_.SourcePitches) {
      MbBuffer mb;
      Fill(mb.Pixels, sizeof(mb.Pixels), AVC_MB_PITCH);
      const size_t size = static_cast<size_t>(pitch) * 36;
      std::vector<uint8_t> a(size), b;
      Fill(a.data(), size, pitch);
      b = a;
      auto dest = [&](uint8_t* base) {
        // Luma at row 2, column 8; chroma rows 20.. (Cb at 4, Cr half a row on).
        return AvcWriteBack{base + 2 * pitch + 8, base + 20 * pitch + 4, base + 20 * pitch + pitch / 2 + 4, pitch};
      };
      const AvcWriteBack wa = dest(a.data()), wb = dest(b.data());
      ref_.WriteBack(&wa, &mb);
      test_.WriteBack(&wb, &mb);
      Report(Describe("WriteBack", Cat("stride ", pitch), a.data(), b.data(), size, 0,
                      static_cast<ptrdiff_t>(size), pitch));
    }
  }

  const AvcKernels& ref_;
  const AvcKernels& test_;
  CheckOptions opt_;
  std::mt19937 rng_;
  std::vector<std::string> failures_;
};

}  // namespace detail

// Checks every slot of `test` whose pointer differs from `ref` (or every
// slot with AllSlots). Returns one line per failing slot and parameter set,
// empty when the sets agree.
inline std::vector<std::string> CheckKernels(const AvcKernels& ref, const AvcKernels& test,
                                             const CheckOptions& options = {}) {
  return detail::Checker(ref, test, options).Run();
}

// The portable set, the reference of every check.
inline AvcKernels PortableKernels() {
  AvcKernels k;
  Avc_PortableKernels(&k);
  return k;
}

// Failure lines as one message.
inline std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

}  // namespace avccheck
