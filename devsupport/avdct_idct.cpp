#include "devsupport/avdct_idct.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/avdct.h>
#include <libavutil/cpu.h>
#include <libavutil/mem.h>
}

namespace testsupport {
namespace {

AVDCT* Dct() {
  static AVDCT* dct = [] {
    // The C simple IDCT: the CPU flags are forced off while it is chosen
    // and given back afterwards, as they are process-wide and the
    // machine's own decoders (which may run libavcodec in this process)
    // must keep theirs.
    av_force_cpu_flags(0);
    AVDCT* d = avcodec_dct_alloc();
    if (d) {
      d->idct_algo = FF_IDCT_SIMPLE;
      d->bits_per_sample = 8;
      if (avcodec_dct_init(d) < 0) av_freep(&d);
    }
    av_force_cpu_flags(-1);
    return d;
  }();
  return dct;
}

uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The residual of a natural-order block, in natural order.
void Residual(const int16_t* coeffs, int16_t* out) {
  AVDCT* dct = Dct();
  alignas(16) int16_t block[64];
  for (int i = 0; i < 64; ++i) block[dct->idct_permutation[i]] = coeffs[i];
  dct->idct(block);
  std::memcpy(out, block, sizeof(block));
}

void Store(const int16_t* residual, bool transposed, uint8_t* dst, int stride, const uint8_t* pred) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int r = transposed ? residual[8 * x + y] : residual[8 * y + x];
      dst[y * stride + x] = Clamp255(r + (pred ? pred[8 * y + x] : 0));
    }
}

}  // namespace

bool AvDct_Available() { return Dct() != nullptr; }

void AvDct_Full8(int16_t* coeffs, uint8_t* dst, int stride, const uint8_t* pred) {
  alignas(16) int16_t residual[64];
  Residual(coeffs, residual);
  Store(residual, false, dst, stride, pred);
}

void AvDct_Full8Transposed(int16_t* coeffs, uint8_t* dst, int stride, const uint8_t* pred) {
  alignas(16) int16_t residual[64];
  Residual(coeffs, residual);
  Store(residual, true, dst, stride, pred);
}

void AvDct_InstallKernels(IdctKernels* k) {
  k->Full8 = k->Reduced8 = AvDct_Full8;
  k->Full8Transposed = k->Reduced8Transposed = AvDct_Full8Transposed;
  k->DcThroughTransform = true;
}

}  // namespace testsupport
