// Kernel-check harness for the IDCT engine's kernel table: every slot
// against the per-sample formulas written out here (motion compensation,
// DC adds, 4x4 and 2x2 transforms) or, for the 8x8 transforms and the
// quarter-sample kernels, against the portable ones, which the transform
// and quarter-sample tests hold to their exact values (and the transforms
// to the IEEE 1180 accuracy procedure). Sources at every alignment 0..7
// from an 8-byte boundary, both roundings, destinations between guard
// bytes, so a kernel that writes outside its block is caught. Reports name
// the slot, its parameters and the first differing byte.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "video/idct/kernels.h"

namespace idctcheck {

// Formulas, one sample at a time.
inline int HalfSample(const uint8_t* s, int pitch, int pos, int rounding) {
  const int a = s[0], b = s[1], c = s[pitch], d = s[pitch + 1];
  switch (pos) {
    case 0: return a;
    case 1: return (a + b + 1 - rounding) >> 1;
    case 2: return (a + c + 1 - rounding) >> 1;
    default: return (a + b + c + d + 2 - rounding) >> 2;
  }
}

inline int QuarterSample(const uint8_t* s, int pitch, int fx, int fy, int rounding) {
  const int a = s[0], b = s[1], c = s[pitch], d = s[pitch + 1];
  if (fx == 0 && fy == 0) return a;
  return ((4 - fx) * (4 - fy) * a + fx * (4 - fy) * b + (4 - fx) * fy * c + fx * fy * d + 8 - rounding) >> 4;
}

inline uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

struct Options {
  int Iterations = 8;  // random inputs per slot entry and alignment
  uint32_t Seed = 1;
  int SourcePitch = 40;  // of the reference plane the kernels predict from (at least 24)
  // Coefficients are at most this size: 2048 as decoders produce them,
  // 32767 for what hostile streams reach (the transforms' sums then wrap).
  int CoefficientLimit = 2048;
};

class Checker {
 public:
  Checker(const IdctKernels& test, const Options& options) : k_(test), opt_(options), rng_(options.Seed) {
    Idct_PortableKernels(&portable_);
  }

  std::vector<std::string> Run() {
    CheckMc();
    CheckTransforms();
    return failures_;
  }

 private:
  static constexpr int kGuard = 32;
  static constexpr int kDstPitch = 24;   // a multiple of 8, wider than every block

  int Rand(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  void Fill(uint8_t* p, size_t n) {
    const int style = Rand(0, 2);
    for (size_t i = 0; i < n; ++i)
      p[i] = static_cast<uint8_t>(style == 0 ? Rand(0, 255) : style == 1 ? (Rand(0, 1) ? 255 : 0) : Rand(250, 255));
  }

  // A destination area of 16 rows of kDstPitch between guard bytes.
  struct Dest {
    alignas(16) uint8_t Bytes[kGuard + 16 * kDstPitch + kGuard];
    uint8_t* Block() { return Bytes + kGuard; }
  };

  void Report(const std::string& slot, const std::string& params, const Dest& want, const Dest& got) {
    for (size_t i = 0; i < sizeof(want.Bytes); ++i) {
      if (want.Bytes[i] == got.Bytes[i]) continue;
      const long at = static_cast<long>(i) - kGuard;
      std::string where = at < 0 || at >= 16 * kDstPitch
                              ? "guard byte " + std::to_string(at)
                              : "row " + std::to_string(at / kDstPitch) + " column " + std::to_string(at % kDstPitch);
      if (failures_.size() < 100)
        failures_.push_back(slot + " " + params + ": " + where + " is " + std::to_string(got.Bytes[i]) + ", expected " +
                            std::to_string(want.Bytes[i]));
      return;
    }
  }

  // Runs the kernel and the formula on identical destinations; `expect`
  // writes the wanted bytes, `run` calls the slot.
  void Compare(const std::string& slot, const std::string& params, const std::function<void(uint8_t*)>& expect,
               const std::function<void(uint8_t*)>& run) {
    Dest want, got;
    Fill(want.Bytes, sizeof(want.Bytes));
    std::memcpy(got.Bytes, want.Bytes, sizeof(want.Bytes));
    expect(want.Block());
    run(got.Block());
    Report(slot, params, want, got);
  }

  void CheckMc() {
    const int pitch = opt_.SourcePitch;
    std::vector<uint8_t> bytes(20 * static_cast<size_t>(pitch) + 8);
    uint8_t* plane = bytes.data() + (8 - reinterpret_cast<uintptr_t>(bytes.data()) % 8) % 8;
    for (int it = 0; it < opt_.Iterations; ++it) {
      for (int align = 0; align < 8; ++align) {
        Fill(plane, 20 * static_cast<size_t>(pitch));
        const uint8_t* src = plane + 8 + align;  // an 8-byte boundary plus align
        const std::string at = "align " + std::to_string(align);
        for (int e = 0; e < 8; ++e) {
          const int pos = e & 3, rnd = e >> 2;
          Compare("Put[" + std::to_string(e) + "]", at, [&](uint8_t* d) { PutRef(src, pitch, d, 8, pos, rnd, false, 8, kDstPitch); },
                  [&](uint8_t* d) { k_.Put[e](src, d, pitch, kDstPitch); });
          const int dir = e >> 2;
          const int rows = Rand(1, 16);
          Compare("Strip[" + std::to_string(e) + "]", at + " rows " + std::to_string(rows),
                  [&](uint8_t* d) { PutRef(src, pitch, d, 8, pos, 0, dir == 1, rows, kDstPitch); },
                  [&](uint8_t* d) { k_.Strip[e](src, d, pitch, kDstPitch, rows); });
        }
        for (int pos = 0; pos < 4; ++pos)
          Compare("Avg[" + std::to_string(pos) + "]", at, [&](uint8_t* d) { PutRef(src, pitch, d, 8, pos, 0, true, 8, 8); },
                  [&](uint8_t* d) { k_.Avg[pos](src, d, pitch); });
        Compare("Copy16", at, [&](uint8_t* d) { PutRef(src, pitch, d, 16, 0, 0, false, 16, kDstPitch); },
                [&](uint8_t* d) { k_.Copy16(src, d, pitch, kDstPitch); });
        for (int i = 0; i < 16; ++i) {
          for (int rnd = 0; rnd < 2; ++rnd)
            Compare("Scaled[" + std::to_string(rnd) + "][" + std::to_string(i) + "]", at,
                    [&](uint8_t* d) { QuarterRef(src, pitch, d, i & 3, i >> 2, rnd, false, kDstPitch); },
                    [&](uint8_t* d) { k_.Scaled[rnd][i](src, d, pitch, kDstPitch); });
          Compare("ScaledAvg[" + std::to_string(i) + "]", at, [&](uint8_t* d) { QuarterRef(src, pitch, d, i & 3, i >> 2, 0, true, 8); },
                  [&](uint8_t* d) { k_.ScaledAvg[i](src, d, pitch); });
        }
        // The aligned copies: source on a 4-byte boundary.
        const uint8_t* aligned = plane + 8 + (align & 4);
        const struct {
          const char* Name;
          McKernel Fn;
          int Size;
        } copies[] = {{"CopyAligned4x4", k_.CopyAligned4x4, 4}, {"CopyAligned8x8", k_.CopyAligned8x8, 8},
                      {"CopyAligned16x16", k_.CopyAligned16x16, 16}};
        for (const auto& c : copies)
          Compare(c.Name, at, [&](uint8_t* d) { PutRef(aligned, pitch, d, c.Size, 0, 0, false, c.Size, kDstPitch); },
                  [&](uint8_t* d) { c.Fn(aligned, d, pitch, kDstPitch); });
        // Quarter-sample kernels against the portable ones, averages
        // against the formula.
        for (int e = 0; e < 64; ++e)
          Compare("Qpel[" + std::to_string(e) + "]", at, [&](uint8_t* d) { portable_.Qpel[e](src, d, pitch, kDstPitch); },
                  [&](uint8_t* d) { k_.Qpel[e](src, d, pitch, kDstPitch); });
        for (int size : {8, 16})
          Compare("QpelAvg[" + std::to_string(size / 16) + "]", at,
                  [&](uint8_t* d) { PutRef(src, pitch, d, size, 0, 0, true, size, kDstPitch); },
                  [&](uint8_t* d) { k_.QpelAvg[size / 16](src, d, pitch, kDstPitch); });
      }
    }
  }

  static void PutRef(const uint8_t* src, int srcPitch, uint8_t* dst, int width, int pos, int rnd, bool average,
                     int rows, int dstPitch) {
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < width; ++x) {
        const int p = HalfSample(src + y * srcPitch + x, srcPitch, pos, rnd);
        uint8_t& d = dst[y * dstPitch + x];
        d = static_cast<uint8_t>(average ? (d + p + 1) >> 1 : p);
      }
    }
  }

  static void QuarterRef(const uint8_t* src, int srcPitch, uint8_t* dst, int fx, int fy, int rnd, bool average,
                         int dstPitch) {
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const int p = QuarterSample(src + y * srcPitch + x, srcPitch, fx, fy, rnd);
        uint8_t& d = dst[y * dstPitch + x];
        d = static_cast<uint8_t>(average ? (d + p + 1) >> 1 : p);
      }
    }
  }

  // Coefficients as decoders produce them: sparse or dense, |value| within
  // the limit; sometimes only coefficients 0 and 1 of the columns or rows
  // (the transforms' shortcut).
  void MakeCoefficients(int16_t* c) {
    std::memset(c, 0, 128 * sizeof(int16_t));
    const int limit = opt_.CoefficientLimit;
    auto value = [&] { return static_cast<int16_t>(Rand(-limit, limit - 1)); };
    if (Rand(0, 7) == 0) {
      const bool rows = Rand(0, 1);  // coefficient rows 0 and 1, else columns 0 and 1
      for (int i = 0; i < 64; ++i)
        if ((rows ? i / 8 : i % 8) < 2 && Rand(0, 1)) c[i] = value();
      return;
    }
    const int count = Rand(0, 3) == 0 ? Rand(1, 3) : Rand(1, 64);
    for (int i = 0; i < count; ++i) c[Rand(0, Rand(0, 1) ? 63 : 27)] = value();
  }

  void CheckTransforms() {
    alignas(16) uint8_t pred[64];
    for (int it = 0; it < opt_.Iterations * 32; ++it) {
      int16_t coeffs[128];
      MakeCoefficients(coeffs);
      Fill(pred, sizeof(pred));
      const bool withPred = Rand(0, 1);
      const uint8_t* p = withPred ? pred : nullptr;
      const std::string params = std::string(withPred ? "with" : "without") + " prediction, c0 " + std::to_string(coeffs[0]);
      const struct {
        const char* Name;
        InvDctFn Portable, Test;
        bool ZeroUpper;  // columns (rows when transposing) 4..7 are zero for reduced forms
        bool Transposed;
      } eights[] = {{"Full8", InvDct_Full8, k_.Full8, false, false},
                    {"Reduced8", InvDct_Reduced8, k_.Reduced8, true, false},
                    {"Full8Transposed", InvDct_Full8Transposed, k_.Full8Transposed, false, true},
                    {"Reduced8Transposed", InvDct_Reduced8Transposed, k_.Reduced8Transposed, true, true}};
      for (const auto& t : eights) {
        int16_t in[128];
        std::memcpy(in, coeffs, sizeof(in));
        if (t.ZeroUpper)
          for (int i = 0; i < 64; ++i)
            if ((t.Transposed ? i / 8 : i % 8) >= 4) in[i] = 0;
        Compare(t.Name, params,
                [&](uint8_t* d) {
                  int16_t c[128];
                  std::memcpy(c, in, sizeof(c));
                  t.Portable(c, d, kDstPitch, p);
                },
                [&](uint8_t* d) {
                  int16_t c[128];
                  std::memcpy(c, in, sizeof(c));
                  t.Test(c, d, kDstPitch, p);
                });
      }
      Compare("Full4", params, [&](uint8_t* d) { Full4Ref(coeffs, d, p); },
              [&](uint8_t* d) {
                int16_t c[128];
                std::memcpy(c, coeffs, sizeof(c));
                k_.Full4(c, d, kDstPitch, p);
              });
      Compare("Full2", params, [&](uint8_t* d) { Full2Ref(coeffs, d, p); },
              [&](uint8_t* d) {
                int16_t c[128];
                std::memcpy(c, coeffs, sizeof(c));
                k_.Full2(c, d, kDstPitch, p);
              });
      const int dc = it == 0 ? 256 : it == 1 ? -256 : it == 2 ? 0 : (coeffs[0] + 4) >> 3;
      for (int size : {8, 4})
        Compare(size == 8 ? "DcAdd8" : "DcAdd4", "dc " + std::to_string(dc),
                [&](uint8_t* d) {
                  for (int y = 0; y < size; ++y)
                    for (int x = 0; x < size; ++x) d[y * kDstPitch + x] = Clamp(pred[8 * y + x] + dc);
                },
                [&](uint8_t* d) { (size == 8 ? k_.DcAdd8 : k_.DcAdd4)(dc, d, kDstPitch, pred); });
    }
  }

  // The 4x4 transform: e0 = x0 + (c2 << 11), e1 = x0 - (c2 << 11),
  // t = 1108 (c1 + c3), o0 = t + 1568 c1, o1 = t - 3784 c3; outputs
  // e0 + o0, e1 + o1, e1 - o1, e0 - o0; first pass x0 = (c0 << 11) + 128,
  // >> 8 (DC-only columns c0 << 3); second x0 = (c0 + 32) << 11, >> 17
  // (DC-only rows (c0 + 32) >> 6).
  static void Pass4Ref(const int64_t* c, bool second, int64_t* out) {
    if (c[1] == 0 && c[2] == 0 && c[3] == 0) {
      for (int k = 0; k < 4; ++k) out[k] = second ? (c[0] + 32) >> 6 : c[0] * 8;
      return;
    }
    const int64_t x0 = second ? (c[0] + 32) * 2048 : c[0] * 2048 + 128;
    const int64_t e0 = x0 + c[2] * 2048, e1 = x0 - c[2] * 2048, t = 1108 * (c[1] + c[3]);
    const int64_t o0 = t + 1568 * c[1], o1 = t - 3784 * c[3];
    const int shift = second ? 17 : 8;
    out[0] = (e0 + o0) >> shift;
    out[1] = (e1 + o1) >> shift;
    out[2] = (e1 - o1) >> shift;
    out[3] = (e0 - o0) >> shift;
  }

  static void Full4Ref(const int16_t* coeffs, uint8_t* dst, const uint8_t* pred) {
    int64_t m[4][4];
    for (int col = 0; col < 4; ++col) {
      int64_t c[4], o[4];
      for (int k = 0; k < 4; ++k) c[k] = coeffs[8 * k + col];
      Pass4Ref(c, false, o);
      for (int k = 0; k < 4; ++k) m[k][col] = static_cast<int16_t>(o[k]);
    }
    for (int row = 0; row < 4; ++row) {
      int64_t o[4];
      Pass4Ref(m[row], true, o);
      for (int k = 0; k < 4; ++k) dst[row * kDstPitch + k] = Clamp(static_cast<int>(o[k]) + (pred ? pred[8 * row + k] : 0));
    }
  }

  static void Full2Ref(const int16_t* c, uint8_t* dst, const uint8_t* pred) {
    const int v[4] = {(c[0] + c[1] + c[8] + c[9] + 4) >> 3, (c[0] - c[1] + c[8] - c[9] + 4) >> 3,
                      (c[0] + c[1] - c[8] - c[9] + 4) >> 3, (c[0] - c[1] - c[8] + c[9] + 4) >> 3};
    const int offsets[4] = {0, 1, 8, 9}, dsts[4] = {0, 1, kDstPitch, kDstPitch + 1};
    for (int i = 0; i < 4; ++i) dst[dsts[i]] = Clamp(v[i] + (pred ? pred[offsets[i]] : 0));
  }

  const IdctKernels& k_;
  IdctKernels portable_;
  Options opt_;
  std::mt19937 rng_;
  std::vector<std::string> failures_;
};

// One line per failing slot and parameter set; empty when every slot of
// `test` gives the formulas' bytes.
inline std::vector<std::string> CheckKernels(const IdctKernels& test, const Options& options = {}) {
  return Checker(test, options).Run();
}

}  // namespace idctcheck
