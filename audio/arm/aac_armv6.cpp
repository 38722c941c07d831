// AAC filterbank for ARMv6, compiled for ARMv6 whatever the build's base
// architecture and reached only on processors that have it. Each product of
// a rotation or butterfly is reduced to its high word by the top-word
// multiply and multiply-accumulate (their rounding forms) before the sum is
// formed and doubled back to the value's scale, where the generic form
// rounds the sum of the full products once: results may differ from the
// generic form's in their lowest bits. Rounding rather than truncating each
// product keeps the difference unbiased: truncation lowers every butterfly,
// and the FFT's stages add that up to most of a 16-bit output step.
// Window products are the generic form's.
#include <cstdint>

#include "audio/aac/filterbank_impl.h"
#include "audio/arm/armv6_multiply.h"

namespace aac {
namespace {

inline int32_t Double(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) << 1); }

struct ArmV6Products {
  static int32_t Dot(int32_t a, int32_t c, int32_t b, int32_t s) { return Double(armv6::Smmlar(b, s, armv6::Smmulr(a, c))); }
  static int32_t Cross(int32_t b, int32_t c, int32_t a, int32_t s) { return Double(armv6::Smmlsr(a, s, armv6::Smmulr(b, c))); }
  static int32_t Window(int32_t a, int32_t w) { return Double(armv6::Smmul(a, w)); }  // MulQ31 exactly
};

}  // namespace

AacFilterbankFn g_FilterbankArmV6[4] = {
    filterbank::kRoutines<ArmV6Products>[0], filterbank::kRoutines<ArmV6Products>[1],
    filterbank::kRoutines<ArmV6Products>[2], filterbank::kRoutines<ArmV6Products>[3]};

}  // namespace aac
