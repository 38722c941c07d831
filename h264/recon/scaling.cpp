// Scan orders, default scaling lists and the dequantisation tables built
// from the scaling matrices of a PPS and its SPS.
//
// A table holds, for QP 0 to 51, one 32-bit factor per coefficient position
// in raster order: a level L at position p dequantises to (L x row[p] + 32)
// >> 6. Flat 4x4 rows hold normAdjust4x4 x 64 << (QP / 6), flat 8x8 rows
// normAdjust8x8 x 16 << (QP / 6); a scaled row holds flat x weight >> 4.
#include <algorithm>
#include <array>
#include <cstring>

#include "h264/avc_internal.h"

const uint8_t kAvcZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
const uint8_t kAvcZigzag4x4Transposed[16] = {0, 4, 1, 2, 5, 8, 12, 9, 6, 3, 7, 10, 13, 14, 11, 15};
const uint8_t kAvcIdentityScan[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const uint8_t kAvcZigzag8x8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

// Default scaling lists in zigzag order.
constexpr uint8_t kDefault4x4Intra[16] = {6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42};
constexpr uint8_t kDefault4x4Inter[16] = {10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34};
constexpr uint8_t kDefault8x8Intra[64] = {
    6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
    25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
    31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
constexpr uint8_t kDefault8x8Inter[64] = {
    9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
    22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
    27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};

// normAdjust4x4 by QP % 6: positions (even, even), (odd, odd), the others.
constexpr int kNormAdjust4x4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                      {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
// normAdjust8x8 by QP % 6 and the six position classes of clause 8.5.9.
constexpr int kNormAdjust8x8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                                      {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                                      {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};

constexpr int Class4x4(int i, int j) { return (i % 2 == 0 && j % 2 == 0) ? 0 : (i % 2 == 1 && j % 2 == 1) ? 1 : 2; }

constexpr int Class8x8(int i, int j) {
  if (i % 4 == 0 && j % 4 == 0) return 0;
  if (i % 2 == 1 && j % 2 == 1) return 1;
  if (i % 4 == 2 && j % 4 == 2) return 2;
  if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return 3;
  if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return 4;
  return 5;
}

constexpr std::array<int32_t, 52 * 16> MakeFlat4x4() {
  std::array<int32_t, 52 * 16> t{};
  for (int qp = 0; qp < 52; ++qp)
    for (int p = 0; p < 16; ++p) t[qp * 16 + p] = kNormAdjust4x4[qp % 6][Class4x4(p / 4, p % 4)] * 64 << (qp / 6);
  return t;
}

constexpr std::array<int32_t, 52 * 64> MakeFlat8x8() {
  std::array<int32_t, 52 * 64> t{};
  for (int qp = 0; qp < 52; ++qp)
    for (int p = 0; p < 64; ++p) t[qp * 64 + p] = kNormAdjust8x8[qp % 6][Class8x8(p / 8, p % 8)] * 16 << (qp / 6);
  return t;
}

alignas(64) constexpr std::array<int32_t, 52 * 16> kFlat4x4 = MakeFlat4x4();
alignas(64) constexpr std::array<int32_t, 52 * 64> kFlat8x8 = MakeFlat8x8();

bool AllSixteen(const uint8_t* list, int size) {
  return std::all_of(list, list + size, [](uint8_t w) { return w == 16; });
}

// The eight lists in force: the defaults, then the SPS's lists, then the
// PPS's, where an absent list 0, 3, 6 or 7 keeps the list before (default or
// SPS) and an absent list 1, 2, 4 or 5 copies the list before it.
void ApplyMatrix(const AvcScalingMatrix& m, uint8_t (&l4)[6][16], uint8_t (&l8)[2][64]) {
  if (!m.Present) return;
  for (int i = 0; i < 6; ++i) {
    if (m.ListPresent[i])
      std::memcpy(l4[i], m.List4x4[i], 16);
    else if (i != 0 && i != 3)
      std::memcpy(l4[i], l4[i - 1], 16);
  }
  for (int i = 0; i < 2; ++i)
    if (m.ListPresent[6 + i]) std::memcpy(l8[i], m.List8x8[i], 64);
}

// Fills (or shares) the table of one list; the flat table when the list is
// flat or no memory can be had.
const int32_t* BuildTable(AvcInstance* inst, AvcDequantTables* t, int index, const uint8_t* list, int size) {
  const int32_t* flat = size == 16 ? kFlat4x4.data() : kFlat8x8.data();
  if (AllSixteen(list, size)) return flat;
  const size_t bytes = static_cast<size_t>(size) * 208 + 64;  // 52 rows of 32-bit factors
  if (!t->Buffers[index]) {
    t->Buffers[index] = Avc_Alloc(inst, bytes);
    if (!t->Buffers[index]) return flat;
    t->Sizes[index] = bytes;
  }
  auto* table = reinterpret_cast<int32_t*>((reinterpret_cast<uintptr_t>(t->Buffers[index]) + 63) & ~uintptr_t(63));
  for (int qp = 0; qp < 52; ++qp)
    for (int p = 0; p < size; ++p) table[qp * size + p] = flat[qp * size + p] * list[p] >> 4;
  return table;
}

}  // namespace

const int32_t* const kAvcFlatDequant4x4 = kFlat4x4.data();
const int32_t* const kAvcFlatDequant8x8 = kFlat8x8.data();

void Avc_SetDefaultScalingLists(AvcScalingMatrix* m) {
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 16; ++j) m->List4x4[i][kAvcZigzag4x4[j]] = i < 3 ? kDefault4x4Intra[j] : kDefault4x4Inter[j];
  for (int j = 0; j < 64; ++j) {
    m->List8x8[0][kAvcZigzag8x8[j]] = kDefault8x8Intra[j];
    m->List8x8[1][kAvcZigzag8x8[j]] = kDefault8x8Inter[j];
  }
}

void Avc_ReleaseDequant(AvcInstance* inst, AvcDequantTables* tables) {
  if (!tables || --tables->Count > 0) return;
  for (int i = 0; i < 8; ++i) Avc_Free(inst, tables->Buffers[i], tables->Sizes[i]);
  Avc_Free(inst, tables, sizeof *tables);
}

AvcDequantTables* Avc_BuildDequant(AvcInstance* inst, AvcPps* pps, const AvcSps* sps) {
  const AvcScalingMatrix& sm = sps->ScalingMatrix;
  const AvcScalingMatrix& pm = pps->ScalingMatrix;
  const bool matrix = sm.Present || pm.Present;
  const bool built = pps->Dequant[0] && std::memcmp(&pps->BuiltSps, &sm, sizeof sm) == 0 &&
                     std::memcmp(&pps->BuiltPps, &pm, sizeof pm) == 0;
  if (!built) {
    pps->BuiltSps = sm;
    pps->BuiltPps = pm;
    for (int i = 0; i < 6; ++i) pps->Dequant[i] = kFlat4x4.data();
    pps->Dequant[6] = pps->Dequant[7] = kFlat8x8.data();
    if (pps->DequantTables && (!matrix || pps->DequantTables->Count > 1)) {
      Avc_ReleaseDequant(inst, pps->DequantTables);  // a slice context may still use it
      pps->DequantTables = nullptr;
    }
    if (matrix && !pps->DequantTables) {
      pps->DequantTables = static_cast<AvcDequantTables*>(Avc_AllocZero(inst, sizeof(AvcDequantTables)));
      if (pps->DequantTables) pps->DequantTables->Count = 1;
    }
    if (AvcDequantTables* t = pps->DequantTables) {
      AvcScalingMatrix lists{};
      Avc_SetDefaultScalingLists(&lists);
      ApplyMatrix(sm, lists.List4x4, lists.List8x8);
      ApplyMatrix(pm, lists.List4x4, lists.List8x8);
      for (int i = 0; i < 6; ++i) {
        int same = 0;
        while (same < i && std::memcmp(lists.List4x4[same], lists.List4x4[i], 16) != 0) ++same;
        pps->Dequant[i] = same < i ? pps->Dequant[same] : BuildTable(inst, t, i, lists.List4x4[i], 16);
      }
      pps->Dequant[6] = BuildTable(inst, t, 6, lists.List8x8[0], 64);
      pps->Dequant[7] = std::memcmp(lists.List8x8[0], lists.List8x8[1], 64) == 0
                            ? pps->Dequant[6]
                            : BuildTable(inst, t, 7, lists.List8x8[1], 64);
    }
  }
  if (!matrix || !pps->DequantTables) return nullptr;
  ++pps->DequantTables->Count;
  return pps->DequantTables;
}
