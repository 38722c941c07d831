// Constant tables of ISO/IEC 11172-3 and 13818-3 in the engine's layouts, and
// the tables computed once per process.
#include "audio/mpa/mpa_tables.h"

#include <array>
#include <cmath>
#include <mutex>

// ---------------------------------------------------------------------------
// Headers
// ---------------------------------------------------------------------------
const uint16_t kMpaBitRates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
const int32_t kMpaSampleRates[3] = {44100, 48000, 32000};

// ---------------------------------------------------------------------------
// Layers I and II
// ---------------------------------------------------------------------------
namespace {

constexpr double kCubeRootHalf[3] = {1.0, 0.79370052598409973738, 0.62996052494743658238};  // 2^(-k/3)

template <int Levels, int Size>
constexpr std::array<uint16_t, Size> Ungroup() {
  std::array<uint16_t, Size> t{};
  for (int c = 0; c < Size; ++c)
    t[c] = static_cast<uint16_t>(c % Levels | (c / Levels % Levels) << 4 | (c / (Levels * Levels)) << 8);
  return t;
}
constexpr auto kUngroup3 = Ungroup<3, 32>();
constexpr auto kUngroup5 = Ungroup<5, 128>();
constexpr auto kUngroup9 = Ungroup<9, 1024>();

constexpr int32_t Round12(double v) { return static_cast<int32_t>(v * 4096.0 + 0.5); }

// Plain quantiser of `width` bits: 2^width - 1 levels; a code c stands for
// (2c - (levels - 1)) / levels, i.e. C x (c - offset) x 2^(1 - width).
constexpr MpaQuantiser Plain(int width) {
  const double c = double(1 << width) / double((1 << width) - 1);
  return {static_cast<uint8_t>(width), static_cast<uint8_t>(28 - width),
          static_cast<uint16_t>((1 << (width - 1)) - 1),
          {Round12(c), Round12(c * kCubeRootHalf[1]), Round12(c * kCubeRootHalf[2])}, nullptr};
}

// Grouped quantiser of `levels` levels (3, 5, 9) held in `bits` nominal bits
// per value: the same value (2c - (levels - 1)) / levels.
constexpr MpaQuantiser Grouped(int levels, int codeWidth, int bits, const uint16_t* ungroup) {
  const double c = double(1 << bits) / double(levels);
  return {static_cast<uint8_t>(codeWidth), static_cast<uint8_t>(28 - bits), static_cast<uint16_t>((levels - 1) / 2),
          {Round12(c), Round12(c * kCubeRootHalf[1]), Round12(c * kCubeRootHalf[2])}, ungroup};
}

}  // namespace

// Quantiser n < 16 is the plain quantiser of n + 1 bits (Layer I allocation
// n uses quantiser n); 16, 17, 18 are the grouped 3-, 5- and 9-level ones.
const MpaQuantiser kMpaQuantisers[MPA_QUANTISERS] = {
    Plain(1),  Plain(2),  Plain(3),  Plain(4),  Plain(5),  Plain(6),  Plain(7),  Plain(8),
    Plain(9),  Plain(10), Plain(11), Plain(12), Plain(13), Plain(14), Plain(15), Plain(16),
    Grouped(3, 5, 2, kUngroup3.data()), Grouped(5, 7, 3, kUngroup5.data()), Grouped(9, 10, 4, kUngroup9.data()),
};

const uint8_t kMpaLayer2Classes[8][16] = {
    {4, 16, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},    // 3, 7, 15 ... 65535 levels
    {4, 16, 17, 2, 18, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15},    // 3, 5, 7, 9, 15 ... 8191, 65535
    {3, 16, 17, 2, 18, 3, 4, 15},                                // 3, 5, 7, 9, 15, 31, 65535
    {2, 16, 17, 15},                                             // 3, 5, 65535
    {4, 16, 17, 18, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},   // 3, 5, 9, 15 ... 32767
    {3, 16, 17, 18, 3, 4, 5, 6},                                 // 3, 5, 9, 15 ... 127
    {4, 16, 17, 2, 18, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},    // 3, 5, 7, 9, 15 ... 16383
    {2, 16, 17, 18},                                             // 3, 5, 9
};

const uint8_t kMpaLayer2Tables[5][32] = {
    // 27 subbands
    {27, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3},
    // 30 subbands
    {30, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3},
    // 8 subbands
    {8, 4, 4, 5, 5, 5, 5, 5, 5},
    // 12 subbands
    {12, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
    // lower sampling frequencies, 30 subbands
    {30, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 5, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7},
};

namespace {
constexpr std::array<uint8_t, 64> ScaleSplit() {
  std::array<uint8_t, 64> t{};
  for (int i = 0; i < 64; ++i) t[i] = static_cast<uint8_t>((i / 3) << 2 | (i % 3));
  return t;
}
constexpr auto kScaleSplit = ScaleSplit();
}  // namespace
const uint8_t kMpaScaleSplit[64] = {
#define S(i) kScaleSplit[i], kScaleSplit[i + 1], kScaleSplit[i + 2], kScaleSplit[i + 3]
    S(0), S(4), S(8), S(12), S(16), S(20), S(24), S(28), S(32), S(36), S(40), S(44), S(48), S(52), S(56), S(60),
#undef S
};

// ---------------------------------------------------------------------------
// Polyphase synthesis window
// ---------------------------------------------------------------------------
namespace {

// The window's prototype, samples 0..256 with 16 fraction bits (the rest is
// symmetric: p[512 - i] = p[i]). The standard's window D[i] is p[i] with the
// sign of every odd run of 64 samples inverted.
constexpr int32_t kPrototype[257] = {
    0,      -1,     -1,     -1,     -1,     -1,     -1,     -2,     -2,     -2,     -2,     -3,     -3,     -4,     -4,     -5,
    -5,     -6,     -7,     -7,     -8,     -9,     -10,    -11,    -13,    -14,    -16,    -17,    -19,    -21,    -24,    -26,
    -29,    -31,    -35,    -38,    -41,    -45,    -49,    -53,    -58,    -63,    -68,    -73,    -79,    -85,    -91,    -97,
    -104,   -111,   -117,   -125,   -132,   -139,   -147,   -154,   -161,   -169,   -176,   -183,   -190,   -196,   -202,   -208,
    -213,   -218,   -222,   -225,   -227,   -228,   -228,   -227,   -224,   -221,   -215,   -208,   -200,   -189,   -177,   -163,
    -146,   -127,   -106,   -83,    -57,    -29,    2,      36,     72,     111,    153,    197,    244,    294,    347,    401,
    459,    519,    581,    645,    711,    779,    848,    919,    991,    1064,   1137,   1210,   1283,   1356,   1428,   1498,
    1567,   1634,   1698,   1759,   1817,   1870,   1919,   1962,   2001,   2032,   2057,   2075,   2085,   2087,   2080,   2063,
    2037,   2000,   1952,   1893,   1822,   1739,   1644,   1535,   1414,   1280,   1131,   970,    794,    605,    402,    185,
    -45,    -288,   -545,   -814,   -1095,  -1388,  -1692,  -2006,  -2330,  -2663,  -3004,  -3351,  -3705,  -4063,  -4425,  -4788,
    -5153,  -5517,  -5879,  -6237,  -6589,  -6935,  -7271,  -7597,  -7910,  -8209,  -8491,  -8755,  -8998,  -9219,  -9416,  -9585,
    -9727,  -9838,  -9916,  -9959,  -9966,  -9935,  -9863,  -9750,  -9592,  -9389,  -9139,  -8840,  -8492,  -8092,  -7640,  -7134,
    -6574,  -5959,  -5288,  -4561,  -3776,  -2935,  -2037,  -1082,  -70,    998,    2122,   3300,   4533,   5818,   7154,   8540,
    9975,   11455,  12980,  14548,  16155,  17799,  19478,  21189,  22929,  24694,  26482,  28289,  30112,  31947,  33791,  35640,
    37489,  39336,  41176,  43006,  44821,  46617,  48390,  50137,  51853,  53534,  55178,  56778,  58333,  59838,  61289,  62684,
    64019,  65290,  66494,  67629,  68692,  69679,  70590,  71420,  72169,  72835,  73415,  73908,  74313,  74630,  74856,  74992,
    75038};

// D[i] with 14 fraction bits, rounded half away from zero.
constexpr int32_t Window14(int i) {
  int32_t v = kPrototype[i <= 256 ? i : 512 - i];
  if ((i >> 6) & 1) v = -v;
  return v >= 0 ? (v + 2) >> 2 : -((-v + 2) >> 2);
}

// The DCT gives X[0..31]; the 64 values of the synthesis vector are, by the
// symmetries of its cosines: V[j] = X[16 + j] (j < 16), V[16] = 0,
// V[j] = -X[48 - j] (16 < j < 32), V[32] = -X[16], V[32 + j] = -X[16 - j]
// (0 < j < 16), V[48] = -X[0], V[32 + j] = -X[j - 16] (16 < j < 32).
// Output sample j takes the even taps (blocks of even age) from V[j] and the
// odd taps from V[32 + j]: D[64i + j] V_2i[j] + D[64i + 32 + j] V_2i+1[32 + j].
// Window and sign of output j, tap t, and the X it reads.
struct SynthTap {
  int32_t Weight;
  int Index;
};
constexpr SynthTap Tap(int j, int t) {
  const int i = t / 2;
  if (t % 2 == 0) {
    if (j < 16) return {Window14(64 * i + j), 16 + j};
    if (j == 16) return {0, 0};
    return {-Window14(64 * i + j), 48 - j};
  }
  const int32_t w = -Window14(64 * i + 32 + j);
  return {w, j == 0 ? 16 : j < 16 ? 16 - j : j == 16 ? 0 : j - 16};
}

// Ring blocks hold X[16..31] in words 0..15, X[0] in word 16 and X[16 - k]
// in word 16 + k (k = 1..15): the even taps of outputs k and 32 - k read
// word k, their odd taps word 16 + k, and output 16's odd taps word 16.
constexpr int RingWord(int x) { return x >= 16 ? x - 16 : x == 0 ? 16 : 32 - x; }

constexpr MpaSynthWindow MakeSynthWindow() {
  MpaSynthWindow s{};
  for (int t = 0; t < 16; ++t) {
    const int half = 16 * (t & 1);
    for (int k = 0; k < 16; ++k) {
      const SynthTap low = Tap(k, t);
      const SynthTap high = Tap(k == 0 ? 16 : 32 - k, t);
      // Output 0's odd taps read X[16], word 0: kept apart in ZeroOdd.
      if (k == 0 && (t & 1)) s.ZeroOdd[t / 2] = static_cast<int16_t>(low.Weight);
      else if (RingWord(low.Index) == half + k) s.Low[t][k] = static_cast<int16_t>(low.Weight);
      else throw "ring layout";
      if (high.Weight == 0 || RingWord(high.Index) == half + k) s.High[t][k] = static_cast<int16_t>(high.Weight);
      else throw "ring layout";
    }
  }
  return s;
}
static_assert(Window14(256) == 18760, "window peak");

}  // namespace

constexpr MpaSynthWindow kMpaSynthWindow = MakeSynthWindow();

// ---------------------------------------------------------------------------
// Layer III
// ---------------------------------------------------------------------------
const uint8_t kMpaLongBands[7][22] = {
    {4, 4, 4, 4, 4, 4, 6, 6, 8, 8, 10, 12, 16, 20, 24, 28, 34, 42, 50, 54, 76, 158},        // 44.1 kHz
    {4, 4, 4, 4, 4, 4, 6, 6, 6, 8, 10, 12, 16, 18, 22, 28, 34, 40, 46, 54, 54, 192},        // 48
    {4, 4, 4, 4, 4, 4, 6, 6, 8, 10, 12, 16, 20, 24, 30, 38, 46, 56, 68, 84, 102, 26},       // 32
    {6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 38, 46, 52, 60, 68, 58, 54},      // 22.05
    {6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 18, 22, 26, 32, 38, 46, 54, 62, 70, 76, 36},      // 24
    {6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 38, 46, 52, 60, 68, 58, 54},      // 16, 11.025, 12
    {12, 12, 12, 12, 12, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 76, 90, 2, 2, 2, 2, 2},    // 8
};
const uint8_t kMpaShortBands[7][13] = {
    {4, 4, 4, 4, 6, 8, 10, 12, 14, 18, 22, 30, 56},
    {4, 4, 4, 4, 6, 6, 10, 12, 14, 16, 20, 26, 66},
    {4, 4, 4, 4, 6, 8, 12, 16, 20, 26, 34, 42, 12},
    {4, 4, 4, 6, 6, 8, 10, 14, 18, 26, 32, 42, 18},
    {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 32, 44, 12},
    {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 30, 40, 18},
    {8, 8, 8, 12, 16, 20, 24, 28, 36, 2, 2, 2, 26},
};
const uint8_t kMpaPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
const uint8_t kMpaSlen[2][16] = {
    {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
    {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3},
};
const uint8_t kMpaLsfBandCounts[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
    {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
    {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
    {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

// ---------------------------------------------------------------------------
// Tables computed once
// ---------------------------------------------------------------------------
namespace {

MpaSharedTables g_tables;
std::once_flag g_once;

int32_t Fixed(double v, int fractionBits) {
  const double scaled = std::ldexp(v, fractionBits);
  const double r = scaled >= 0 ? std::floor(scaled + 0.5) : std::ceil(scaled - 0.5);
  if (r >= 2147483647.0) return 2147483647;
  if (r <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(r);
}

int32_t Factor31(double v) { return v >= 1.0 ? -1 : Fixed(v, 31); }

void Build() {
  MpaSharedTables& t = g_tables;
  t.PowTable[0] = 0;
  for (int x = 1; x < 1024; ++x) {
    int e = 0;
    const double m = std::frexp(std::pow(double(x), 4.0 / 3.0), &e);
    t.PowTable[x] = (Fixed(m, 27) & ~15) | e;
  }
  for (int k = 0; k < 4; ++k) t.PowFraction[k] = Fixed(std::exp2(k / 4.0 - 0.75), 27);

  static const double kAlias[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
  for (int i = 0; i < 8; ++i) {
    const double s = std::sqrt(1.0 + kAlias[i] * kAlias[i]);
    t.AliasCs[i] = Fixed(1.0 / s, 31);
    t.AliasCa[i] = Fixed(kAlias[i] / s, 31);
  }
  for (int p = 0; p < 7; ++p) {
    if (p == 6) {
      t.Intensity1[p][0] = -1;
      t.Intensity1[p][1] = 0;
      continue;
    }
    const double ratio = std::tan(p * M_PI / 12.0);
    t.Intensity1[p][0] = Factor31(ratio / (1.0 + ratio));
    t.Intensity1[p][1] = Factor31(1.0 / (1.0 + ratio));
  }
  for (int s = 0; s < 2; ++s) {
    const double base = s ? std::exp2(-0.5) : std::exp2(-0.25);
    for (int p = 0; p < 32; ++p) {
      double l = 1.0, r = 1.0;
      if (p & 1) l = std::pow(base, (p + 1) / 2);
      else if (p) r = std::pow(base, p / 2);
      t.IntensityLsf[s][p][0] = Factor31(l);
      t.IntensityLsf[s][p][1] = Factor31(r);
    }
  }
}

}  // namespace

// Requantiser of Layer III (in the Layer III file), needed for the small
// value table.
int32_t MpaRequantizeGeneral(int32_t magnitude, int32_t exponentStep);

void MpaBuildTablesOnce() {
  std::call_once(g_once, [] {
    Build();
    for (int r = 0; r < 64; ++r)
      for (int x = 0; x < 16; ++x) g_tables.SmallValueTable[r][x] = MpaRequantizeGeneral(x, r - 84);
  });
}

const MpaSharedTables& MpaTables() { return g_tables; }
