// Constant tables of the WMA engine. The power, sine and root tables are
// computed by the compiler from their formulas (double-precision series
// evaluated in constant expressions, then rounded once); the code trees are
// built by the compiler from the code lists, which must be complete and
// prefix-free: the exponent code is the AAC scale-factor code, the
// coefficient codes come from the generated audio/wma/coef_codes.h.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "audio/aac/math.h"
#include "audio/aac/scalefactor_code.h"
#include "audio/wma/coef_codes.h"
#include "audio/wma/wma_internal.h"

namespace wma {

namespace {

using aac::cmath::kPi;

// y^(-1/4) for y in [1, 2] (Newton's iteration on r^4 y = 1).
constexpr double InvQuartRoot(double y) {
  double r = 1;
  for (int i = 0; i < 40; ++i) r = r * (5 - y * r * r * r * r) / 4;
  return r;
}

// ---------------------------------------------------------------------------
// Tables from formulas.
// ---------------------------------------------------------------------------
constexpr std::array<int32_t, kSinSteps / 2 + 1> MakeSin() {
  std::array<int32_t, kSinSteps / 2 + 1> t{};
  for (int j = 0; j <= kSinSteps / 2; ++j) t[j] = aac::cmath::ToFixed(aac::cmath::Sin(kPi * j / kSinSteps), 31);
  return t;
}
constexpr auto kSin = MakeSin();

constexpr std::array<Pf, 128> MakeGain() {
  std::array<Pf, 128> t{};
  for (int a = 18; a <= 145; ++a) t[a - 18] = Pf_FromDouble(aac::cmath::Pow10(a / 20.0));
  return t;
}
constexpr auto kGain = MakeGain();

constexpr std::array<Pf, 134> MakePow10Div16() {
  std::array<Pf, 134> t{};
  for (int d = -71; d <= 62; ++d) t[d + 71] = Pf_FromDouble(aac::cmath::Pow10(d / 16.0));
  return t;
}
constexpr auto kPow16 = MakePow10Div16();

constexpr std::array<uint32_t, 257> MakeInvQuartRoot() {
  std::array<uint32_t, 257> t{};
  for (int i = 0; i <= 256; ++i) {
    const double v = InvQuartRoot(1.0 + i / 256.0) * 4294967296.0 + 0.5;
    t[i] = v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
  }
  return t;
}
constexpr auto kInvQuart = MakeInvQuartRoot();

// ---------------------------------------------------------------------------
// Huffman codes.
// ---------------------------------------------------------------------------
// The noise-value code, codewords as written (most significant bit first).
constexpr const char* kNoiseCodewords[37] = {
    "0000000011", "001011100111", "0000000001", "0010111001101", "001011101", "0010111001001", "001011110",
    "00000011",   "0010110",      "01011",      "00001",         "0110",      "0001",          "110",
    "100",        "101",          "0100",       "111",           "0011",      "0111",          "00100",
    "01010",      "001010",       "00000010",   "0000011",       "0000000000", "00000101",     "0000000010",
    "001011111",  "00000100",     "000000011",  "000000010",     "0010111001000", "0010111000", "0010111001010",
    "0010111001011", "0010111001100"};

// Code trees (see Tree_Decode): built from (codeword, length) lists.
constexpr int kTreeCapacity = 8192;

struct TreeBuild {
  std::array<uint32_t, kTreeCapacity> Nodes{};
  int Used = 0;
  bool Ok = true;
};

constexpr uint32_t kEmpty = 0x7FFFFFFF;

constexpr int NewGroup(TreeBuild& t, int size) {
  if (t.Used + size > kTreeCapacity) {
    t.Ok = false;
    return 0;
  }
  const int at = t.Used;
  for (int i = 0; i < size; ++i) t.Nodes[at + i] = kEmpty;
  t.Used += size;
  return at;
}

constexpr void Insert(TreeBuild& t, uint32_t code, int length, uint32_t symbol) {
  int group = 0, consumed = 0;
  for (;;) {
    const int width = consumed < 16 ? 2 : 1;
    const int rest = length - consumed;
    if (rest <= width) {
      // The code ends at this level: its leaf fills every slot it covers.
      const uint32_t bits = code & ((1u << rest) - 1);
      const uint32_t leaf = 0x80000000u | static_cast<uint32_t>(length) << 16 | symbol;
      for (uint32_t i = 0; i < (1u << (width - rest)); ++i) {
        uint32_t& slot = t.Nodes[group + (bits << (width - rest) | i)];
        if (slot != kEmpty) t.Ok = false;  // not prefix-free
        slot = leaf;
      }
      return;
    }
    const uint32_t bits = (code >> (rest - width)) & ((1u << width) - 1);
    const int index = group + static_cast<int>(bits);
    if (t.Nodes[index] == kEmpty) {
      const int child = NewGroup(t, consumed + width < 16 ? 4 : 2);
      if (!t.Ok) return;
      t.Nodes[index] = static_cast<uint32_t>(child);
    } else if (t.Nodes[index] & 0x80000000u) {
      t.Ok = false;  // a shorter code is a prefix of this one
      return;
    }
    group = static_cast<int>(t.Nodes[index]);
    consumed += width;
  }
}

// Lengths and codewords of a code, from arrays or from text.
struct CodeList {
  int Count;
  const uint32_t* Codes;
  const uint8_t* Lengths;
  const char* const* Words;

  constexpr int Length(int j) const {
    if (!Words) return Lengths[j];
    int n = 0;
    while (Words[j][n]) ++n;
    return n;
  }
  constexpr uint32_t Code(int j) const {
    if (!Words) return Codes[j];
    uint32_t v = 0;
    for (const char* p = Words[j]; *p; ++p) v = v << 1 | static_cast<uint32_t>(*p - '0');
    return v;
  }
};

// The tree of a complete, prefix-free code (Used = 0 otherwise).
constexpr TreeBuild BuildTree(const CodeList& list) {
  TreeBuild t;
  NewGroup(t, 4);
  uint64_t kraft = 0;
  for (int j = 0; j < list.Count && t.Ok; ++j) {
    const int length = list.Length(j);
    if (length < 1 || length > 22) t.Ok = false;
    else {
      kraft += uint64_t{1} << (32 - length);
      Insert(t, list.Code(j), length, static_cast<uint32_t>(j));
    }
  }
  for (int i = 0; i < t.Used; ++i)
    if (t.Nodes[i] == kEmpty) t.Ok = false;
  if (!t.Ok || kraft != (uint64_t{1} << 32)) t.Used = 0;
  return t;
}

template <size_t N>
constexpr std::array<uint32_t, N> Trim(const TreeBuild& t) {
  std::array<uint32_t, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = t.Nodes[i];
  return out;
}

// Run (or level) of every run/level entry from the run counts per level.
template <size_t Entries, size_t Levels>
constexpr std::array<uint16_t, Entries> RunLevel(const uint16_t (&runCounts)[Levels], bool level) {
  std::array<uint16_t, Entries> t{};
  size_t i = 0;
  for (size_t l = 0; l < Levels; ++l)
    for (int r = 0; r < runCounts[l] && i < Entries; ++r, ++i) t[i] = static_cast<uint16_t>(level ? l + 1 : r);
  return t;
}

// The first-step table of a tree (see Tree_DecodeFast): the node reached
// from the root by the first kFastBits bits, or the leaf met on the way.
template <size_t N>
constexpr std::array<uint32_t, 1u << kFastBits> FastTable(const std::array<uint32_t, N>& tree) {
  std::array<uint32_t, 1u << kFastBits> t{};
  for (uint32_t w = 0; w < (1u << kFastBits); ++w) {
    const uint32_t word = w << (32 - kFastBits);
    uint32_t node = tree[word >> 30];
    for (int consumed = 2; !(node & 0x80000000u) && consumed < kFastBits; consumed += 2)
      node = tree[node + ((word << consumed) >> 30)];
    t[w] = node;
  }
  return t;
}

#define WMA_CODE(name, count, codes, lengths, words)                                         \
  constexpr TreeBuild kBuild##name = BuildTree(CodeList{count, codes, lengths, words});     \
  static_assert(kBuild##name.Used > 0, "code " #name " is not complete and prefix-free");   \
  constexpr auto kTree##name = Trim<kBuild##name.Used>(kBuild##name);                       \
  constexpr auto kFast##name = FastTable(kTree##name);

WMA_CODE(Exponent, 121, aac::kScaleFactorCodes, aac::kScaleFactorBits, nullptr)
WMA_CODE(Noise, 37, nullptr, nullptr, kNoiseCodewords)

#define WMA_COEF_CODE(k)                                                                                    \
  WMA_CODE(Coef##k, static_cast<int>(std::size(kCoefCodes##k)), kCoefCodes##k, kCoefLengths##k, nullptr)    \
  constexpr size_t kEntries##k = std::size(kCoefCodes##k) - 2;                                              \
  constexpr auto kRun##k = RunLevel<kEntries##k>(kCoefRunCounts##k, false);                                 \
  constexpr auto kLevel##k = RunLevel<kEntries##k>(kCoefRunCounts##k, true);

WMA_COEF_CODE(0)
WMA_COEF_CODE(1)
WMA_COEF_CODE(2)
WMA_COEF_CODE(3)
WMA_COEF_CODE(4)
WMA_COEF_CODE(5)

#undef WMA_COEF_CODE
#undef WMA_CODE

}  // namespace

const int32_t* const kSinQ31 = kSin.data();

const uint16_t kCriticalFreqs[25] = {100,  200,  300,  400,  510,  630,  770,  920,  1080, 1270, 1480,  1720, 2000,
                                     2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500, 24500};

const uint16_t kFixedLayouts[3][3][18] = {
    // 22050-31999 Hz
    {{0},
     {5, 12, 18, 25, 34, 46, 63, 86, 102, 123, 149, 179, 221, 256},
     {5, 11, 17, 23, 31, 43, 62, 89, 110, 128}},
    // 32000-44099 Hz
    {{6, 13, 20, 29, 41, 55, 74, 101, 141, 170, 205, 246, 304, 384, 496, 512},
     {5, 10, 15, 20, 28, 37, 50, 70, 85, 102, 123, 152, 192, 248, 256},
     {4, 9, 14, 19, 25, 35, 51, 76, 96, 124, 128}},
    // 44100 Hz and above
    {{5, 12, 18, 25, 34, 46, 54, 63, 86, 102, 123, 149, 179, 221, 279, 360, 512},
     {5, 11, 17, 23, 31, 37, 43, 51, 62, 74, 89, 110, 139, 180, 256},
     {4, 9, 12, 16, 21, 26, 37, 45, 55, 70, 90, 128}},
};

// Row 5, entry 10 holds 1503639936 (about 1.4004), not a value between its
// neighbours: streams are coded with this value, so it stays.
const int32_t kLspCodebook[10][16] = {
    {-2133878016, -2125413247, -2117194368, -2107331584, -2094208640, -2075930752, -2047832191, -1999215104},
    {-2118063103, -2105426944, -2093609599, -2080977792, -2067131392, -2050956416, -2031866623, -2009505791,
     -1981749631, -1947317375, -1907180927, -1860421632, -1802896895, -1728284927, -1619521023, -1429368704},
    {-2041281024, -2002339839, -1969453695, -1934544000, -1896766208, -1855601151, -1809283968, -1758126079,
     -1701897728, -1629888383, -1542751232, -1438283392, -1333331839, -1205390335, -1038841663, -795087167},
    {-1899920256, -1801980031, -1717411071, -1648844159, -1583455616, -1516232576, -1444285183, -1367297536,
     -1281014912, -1178594559, -1061057920, -936726400, -798532927, -641755968, -463519648, -193026799},
    {-1540050175, -1417751039, -1300023040, -1187322111, -1079773568, -969974591, -863690943, -759239296,
     -648834240, -534874272, -413493024, -291057056, -154698448, -2361270, 179584831, 396598208},
    {-1072621759, -903963519, -759712511, -621767295, -505255263, -396929759, -288048927, -184290399, -77399512,
     32888021, 1503639936, 269820255, 399581600, 548420607, 696724351, 862300928},
    {-284705663, -67791240, 95263239, 226597615, 333608128, 426064223, 507058208, 581615168, 659757888, 740273536,
     822273728, 914506816, 1023158527, 1143692928, 1293973888, 1477659264},
    {579179583, 792109311, 949454847, 1085745536, 1217506047, 1361827583, 1525164287, 1739825920, 1182821248,
     1251044095, 1324322304, 1400313983, 1478148608, 1576831103, 1692494079, 1792006783},
    {414485791, 601395840, 719175999, 816349504, 900290239, 975688639, 1045919871, 1113416192},
    {1676594048, 1781810431, 1854241408, 1909732991, 1956389887, 1999522816, 2043158656, 2091868928},
};

const Pf* const kGainTable = kGain.data();
const Pf* const kPow10Div16 = kPow16.data();
const uint32_t* const kInvQuartRoot = kInvQuart.data();

// 2^(r/4) x 2^30.
const int32_t kQuarterPowers[4] = {1073741824, 1276901417, 1518500250, 1805811301};

const CoefCode kCoefCodes[6] = {
    {kTreeCoef0.data(), kRun0.data(), kLevel0.data(), static_cast<int32_t>(std::size(kCoefCodes0)),
     kFastCoef0.data()},
    {kTreeCoef1.data(), kRun1.data(), kLevel1.data(), static_cast<int32_t>(std::size(kCoefCodes1)),
     kFastCoef1.data()},
    {kTreeCoef2.data(), kRun2.data(), kLevel2.data(), static_cast<int32_t>(std::size(kCoefCodes2)),
     kFastCoef2.data()},
    {kTreeCoef3.data(), kRun3.data(), kLevel3.data(), static_cast<int32_t>(std::size(kCoefCodes3)),
     kFastCoef3.data()},
    {kTreeCoef4.data(), kRun4.data(), kLevel4.data(), static_cast<int32_t>(std::size(kCoefCodes4)),
     kFastCoef4.data()},
    {kTreeCoef5.data(), kRun5.data(), kLevel5.data(), static_cast<int32_t>(std::size(kCoefCodes5)),
     kFastCoef5.data()},
};
const uint32_t* const kExponentTree = kTreeExponent.data();
const uint32_t* const kNoiseTree = kTreeNoise.data();
const uint32_t* const kExponentFast = kFastExponent.data();
const uint32_t* const kNoiseFast = kFastNoise.data();

Pf GainFactor(int a) {
  if (a >= 18 && a <= 145) return kGainTable[a - 18];
  // Outside the table: the exact power in double precision (the range kept
  // within what a double holds).
  if (a > 1000) a = 1000;
  if (a < -1000) a = -1000;
  return Pf_FromDouble(std::pow(10.0, a / 20.0));
}

}  // namespace wma
