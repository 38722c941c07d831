// Transform choice by coefficient count: recorded through a kernel table
// whose transform slots only note which one ran.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "video/idct/residual.h"

namespace {

// Name of the last slot that ran. The inter test clears it before each call, so a name left by the
// previous case can't pass for a result.
std::string g_ran;
int g_dc;

// N indexes kNames, so the numbers given out in Recorder() must follow the order of that array.
template <int N>
void Note(int16_t*, uint8_t*, int, const uint8_t*) {
  static const char* const kNames[] = {"Full8", "Reduced8", "Full8Transposed", "Reduced8Transposed", "Full4"};
  g_ran = kNames[N];
}

// Here N is the block size, not an index. The dc is kept so that a test can check its rounding.
template <int N>
void NoteDc(int dc, uint8_t*, int, const uint8_t*) {
  g_ran = N == 8 ? "DcAdd8" : "DcAdd4";
  g_dc = dc;
}

// Serves both the 8x8 and the 4x4 copy slot, so "copy" doesn't tell which of them ran.
void NoteCopy(const uint8_t*, uint8_t*, int, int) { g_ran = "copy"; }

// Starts from the portable table so that the slots not replaced still hold real functions. Each
// transform slot gets its own instance of Note, which lets the intra test tell them apart by
// address.
IdctKernels Recorder() {
  IdctKernels k;
  Idct_PortableKernels(&k);
  k.Full8 = Note<0>;
  k.Reduced8 = Note<1>;
  k.Full8Transposed = Note<2>;
  k.Reduced8Transposed = Note<3>;
  k.Full4 = Note<4>;
  k.DcAdd8 = NoteDc<8>;
  k.DcAdd4 = NoteDc<4>;
  k.CopyAligned8x8 = NoteCopy;
  k.CopyAligned4x4 = NoteCopy;
  return k;
}

TEST(IdctResidualTest, InterBlocksChooseTheTransformByLength) {
  const IdctKernels k = Recorder();
  using R = IdctResidualRule;
  struct Case {
    R Rule;
    int Length;
    // At eight coefficients a row, 4 and 13 lie outside the top-left 4x4 and 19 inside it: at
    // length 25, 13 calls for Full8 and 19 for Reduced8.
    int NonZero;  // index of a non-zero coefficient besides 0, or -1
    const char* Want;
  } cases[] = {
      {R::Forward, 0, -1, "copy"},          {R::Forward, 1, -1, "DcAdd8"},
      {R::Forward, 14, 13, "Reduced8"},     {R::Forward, 15, -1, "Reduced8"},
      {R::Forward, 15, 4, "Full8"},         {R::Forward, 25, 13, "Full8"},
      {R::Forward, 25, 19, "Reduced8"},     {R::Forward, 26, -1, "Full8"},
      {R::Bidirectional, 14, -1, "Reduced8"}, {R::Bidirectional, 15, -1, "Full8"},
      {R::Transposed, 1, -1, "DcAdd8"},     {R::Transposed, 10, 32, "Reduced8Transposed"},
      {R::Transposed, 11, -1, "Reduced8Transposed"}, {R::Transposed, 11, 32, "Full8Transposed"},
      {R::Transposed, 19, -1, "Reduced8Transposed"}, {R::Transposed, 20, -1, "Full8Transposed"},
      {R::Half, 0, -1, "copy"},             {R::Half, 1, -1, "DcAdd4"},
      {R::Half, 2, -1, "Full4"},
  };
  for (const Case& c : cases) {
    int16_t coeffs[128] = {};
    coeffs[0] = -100;
    if (c.NonZero >= 0) coeffs[c.NonZero] = 3;
    // dst can stay uninitialised because the recorders write no samples.
    alignas(8) uint8_t pred[64] = {}, dst[8 * 16];
    g_ran.clear();
    SoftIdct_AddResidual(&k, c.Rule, coeffs, c.Length, dst, 16, pred);
    EXPECT_EQ(g_ran, c.Want) << "rule " << static_cast<int>(c.Rule) << " length " << c.Length << " coefficient "
                             << c.NonZero;
  }
  // The DC value: (c0 + 4) >> 3 with an arithmetic shift.
  int16_t coeffs[128] = {-100};
  alignas(8) uint8_t pred[64] = {}, dst[8 * 16];
  SoftIdct_AddResidual(&k, IdctResidualRule::Forward, coeffs, 1, dst, 16, pred);
  // -100 + 4 = -96, and -96 >> 3 = -12; without the 4 the shift would give -13.
  EXPECT_EQ(g_dc, -12);
}

TEST(IdctResidualTest, IntraBlocksChooseByScanAndLength) {
  const IdctKernels k = Recorder();
  struct Case {
    bool Transposed;
    // Scan 0 leaves the choice to length and coefficients; at length 3, scans 1 and 2 pick
    // opposite sizes, swapped when Transposed is set.
    int Length, Scan, NonZero;
    InvDctFn Want;
  } cases[] = {
      {false, 14, 0, -1, k.Reduced8},          {false, 15, 0, -1, k.Full8},
      {false, 3, 1, -1, k.Full8},              {false, 3, 2, -1, k.Reduced8},
      {true, 19, 0, -1, k.Reduced8Transposed}, {true, 11, 0, 32, k.Full8Transposed},
      {true, 10, 0, 32, k.Reduced8Transposed}, {true, 20, 0, -1, k.Full8Transposed},
      {true, 3, 2, -1, k.Full8Transposed},     {true, 3, 1, -1, k.Reduced8Transposed},
  };
  for (const Case& c : cases) {
    int16_t coeffs[128] = {};
    if (c.NonZero >= 0) coeffs[c.NonZero] = 1;
    // The transform is returned, not run, so the pointer itself is compared and g_ran plays no
    // part.
    EXPECT_EQ(SoftIdct_IntraTransform(&k, c.Transposed, coeffs, c.Length, c.Scan), c.Want)
        << c.Transposed << " length " << c.Length << " scan " << c.Scan;
  }
}

}  // namespace
