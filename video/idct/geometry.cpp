// Frame-buffer geometry and the down-scaling rules.
#include "video/idct/geometry.h"

namespace {

// Rounds up to a multiple of m; v must not be negative, because the division truncates toward
// zero.
int64_t AlignUp(int64_t v, int64_t m) { return (v + m - 1) / m * m; }

}  // namespace

ErrorCode SoftIdct_Geometry(int bufWidth, int bufHeight, int xs, int ys, int shift, bool transposed,
                            IdctGeometry* out) {
  *out = IdctGeometry{};
  if (bufWidth < 0 || bufHeight < 0 || bufWidth > IDCT_MAX_SIDE || bufHeight > IDCT_MAX_SIDE) return ERR_NOT_SUPPORTED;
  if (bufWidth == 0 || bufHeight == 0) return ERR_NONE;
  // The border is added after the shift, so it stays 64 at each scale: 1080 rows with ys 1 give
  // 1088 + 64 = 1152, or 544 + 64 = 608 at shift 1.
  int64_t s = (AlignUp(bufWidth, int64_t{8} << xs) >> shift) + 64;
  int64_t h = (AlignUp(bufHeight, int64_t{8} << ys) >> shift) + 64;
  if (transposed) {
    const int64_t t = s;
    s = h;
    h = t;
  }
  const int64_t luma = s * h;
  const int64_t chroma = luma >> (xs + ys);
  const int64_t bytes = luma + 2 * (chroma + 4 * (s - (s >> xs)));
  if (bytes > IDCT_MAX_BUFFER_BYTES) return ERR_NOT_SUPPORTED;
  *out = IdctGeometry{static_cast<int>(s), static_cast<int>(h), luma, bytes};
  return ERR_NONE;
}

int SoftIdct_AlignShift(int bufWidth, int xs, int shift) {
  if (bufWidth <= 0 || shift <= 0) return shift;
  // Width 720 with xs 1 and shift 2 gives 90, even but no multiple of 4, so the shift becomes 1.
  const int64_t w = AlignUp(bufWidth, int64_t{8} << xs) >> (xs + shift);
  if (w & 1)
    shift -= 2;
  else if (w & 3)
    shift -= 1;
  return shift < 0 ? 0 : shift;
}

int SoftIdct_AutoShift(int64_t pixels, uint64_t freeBytes, int64_t screenPixels, int shift) {
  if (pixels < 0x100000 || freeBytes >= static_cast<uint64_t>(2 * pixels)) return shift;
  // A screenPixels of 0 passes both tests, giving at least 2.
  if (pixels >= 4 * screenPixels && shift < 1) shift = 1;
  if (pixels >= 16 * screenPixels && shift < 2) shift = 2;
  return shift;
}
