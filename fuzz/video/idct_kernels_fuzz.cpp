// The IDCT engine's kernels on hostile data: any coefficient values (the
// transforms wrap in 32 bits, never overflow), any prediction, every
// transform and the residual rules at any length, and every motion
// kernel on a reference exactly as large as the block it reads, so that a
// read or write beyond the block is found by the address sanitizer.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "video/idct/kernels.h"
#include "video/idct/residual.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static IdctKernels k = [] {
    IdctKernels t;
    Idct_SelectKernels(&t, 0);
    return t;
  }();
  if (size < 2 + 128 * sizeof(int16_t) + 64) return 0;
  const int selector = data[0], length = data[1] % 70;
  data += 2;
  size -= 2;
  alignas(16) int16_t coeffs[128];
  std::memcpy(coeffs, data, sizeof(coeffs));
  data += sizeof(coeffs);
  size -= sizeof(coeffs);
  alignas(8) uint8_t pred[64];
  std::memcpy(pred, data, sizeof(pred));
  data += sizeof(pred);
  size -= sizeof(pred);

  // Destination blocks exactly as large as the transform writes (stride 9,
  // so rows do not overlap the next block's 8 bytes unaligned).
  constexpr int kStride = 9;
  std::vector<uint8_t> dst(7 * kStride + 8);
  const InvDctFn transforms[] = {k.Full8, k.Reduced8, k.Full8Transposed, k.Reduced8Transposed, k.Full4, k.Full2};
  const bool withPred = selector & 0x80;
  alignas(16) int16_t work[128];
  for (InvDctFn fn : transforms) {
    std::memcpy(work, coeffs, sizeof(work));
    fn(work, dst.data(), kStride, withPred ? pred : nullptr);
  }
  std::memcpy(work, coeffs, sizeof(work));
  SoftIdct_AddResidual(&k, static_cast<IdctResidualRule>(selector % 4), work, length, dst.data(), kStride, pred);
  k.DcAdd8(static_cast<int16_t>(coeffs[0]), dst.data(), kStride, pred);
  int32_t values[64];
  std::memcpy(work, coeffs, sizeof(work));
  InvDct_Full8Values(work, values);

  // Motion kernels: a reference of (W + 1) x (H + 1) samples at pitch W + 1
  // from the remaining bytes (zero-padded).
  for (int n : {4, 8, 16}) {
    const int pitch = n + 1;
    std::vector<uint8_t> ref(static_cast<size_t>(pitch) * (n + 1));
    std::memcpy(ref.data(), data, std::min(ref.size(), size));
    std::vector<uint8_t> out(static_cast<size_t>(n) * n);
    if (n == 8) {
      for (McKernel fn : k.Put) fn(ref.data(), out.data(), pitch, n);
      for (McAvgKernel fn : k.Avg) fn(ref.data(), out.data(), pitch);
      for (McStripKernel fn : k.Strip) fn(ref.data(), out.data(), pitch, n, 1 + selector % 8);
      k.CopyAligned8x8(ref.data(), out.data(), pitch, n);
    } else if (n == 4) {
      std::vector<uint8_t> avgOut(8 * 3 + 4);  // rows 8 bytes apart
      for (const auto& set : k.Scaled)
        for (McKernel fn : set) fn(ref.data(), out.data(), pitch, n);
      for (McAvgKernel fn : k.ScaledAvg) fn(ref.data(), avgOut.data(), pitch);
      k.CopyAligned4x4(ref.data(), out.data(), pitch, n);
    } else {
      k.Copy16(ref.data(), out.data(), pitch, n);
      k.CopyAligned16x16(ref.data(), out.data(), pitch, n);
    }
  }
  return 0;
}
