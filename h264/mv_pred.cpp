// Motion-vector prediction and neighbour motion data: loading the
// neighbours' motion words into the cache before an inter macroblock,
// storing the macroblock's words after it, the motion-vector predictor with
// its directional and P_Skip rules, and direct prediction of B macroblocks.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "h264/avc_internal.h"

namespace {

int Median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Components of a word, zero for the special codes 62 and 63.
int WordX(uint32_t w) { return Avc_MvCode(w) >= AVC_CODE_NO_MOTION ? 0 : Avc_MvX(w); }
int WordY(uint32_t w) { return Avc_MvCode(w) >= AVC_CODE_NO_MOTION ? 0 : Avc_MvY(w); }

uint32_t WithCode(uint32_t w, int code) { return (w & ~63u) | static_cast<uint32_t>(code); }

}  // namespace

void Avc_LoadMvNeighbours(AvcSliceContext* sc, int list) {
  uint32_t* mv = sc->Cache.Mv[list];
  const int column = (sc->MbPos & 63) + 1;
  const AvcColumnStore* store = sc->Columns;
  const AvcMbCache& c = sc->Cache;
  // Left column: kept from the previous macroblock's store step.
  if (c.TypeA == AVC_MB_NONE || (c.TypeA & AVC_MB_INTRA)) {
    const uint32_t v = c.TypeA == AVC_MB_NONE ? AVC_MV_UNAVAILABLE : AVC_MV_NO_MOTION;
    mv[11] = mv[19] = mv[27] = mv[35] = v;
  }
  // Upper-left.
  if (c.TypeD == AVC_MB_NONE)
    mv[3] = AVC_MV_UNAVAILABLE;
  else if (c.TypeD & AVC_MB_INTRA)
    mv[3] = AVC_MV_NO_MOTION;
  else
    mv[3] = (c.TypeA == AVC_MB_NONE || (c.TypeA & AVC_MB_INTRA)) ? store->Mv[list][column - 1][3]
                                                                : sc->SavedUpperLeft[list];
  // Upper row.
  if (c.TypeB == AVC_MB_NONE || (c.TypeB & AVC_MB_INTRA)) {
    const uint32_t v = c.TypeB == AVC_MB_NONE ? AVC_MV_UNAVAILABLE : AVC_MV_NO_MOTION;
    mv[4] = mv[5] = mv[6] = mv[7] = v;
  } else {
    std::memcpy(&mv[4], store->Mv[list][column], 4 * sizeof(uint32_t));
  }
  // Upper-right.
  if (c.TypeC == AVC_MB_NONE)
    mv[8] = AVC_MV_UNAVAILABLE;
  else if (c.TypeC & AVC_MB_INTRA)
    mv[8] = AVC_MV_NO_MOTION;
  else
    mv[8] = store->Mv[list][column + 1][0];
  // Blocks to the right of the macroblock and the first blocks of the
  // second and fourth 8x8 quarters are decoded later: not available as C.
  mv[16] = mv[24] = mv[32] = AVC_MV_UNAVAILABLE;
  mv[14] = mv[30] = AVC_MV_UNAVAILABLE;
}

void Avc_StoreMv(AvcSliceContext* sc, int list) {
  uint32_t* mv = sc->Cache.Mv[list];
  const int column = (sc->MbPos & 63) + 1;
  uint32_t* record = sc->Columns->Mv[list][column];
  sc->SavedUpperLeft[list] = record[3];
  AvcPicture* pic = sc->CurrentPicture;
  uint32_t* buffer = list == 0 ? pic->MotionL0 : pic->MotionL1;
  if (buffer) {
    const AvcRecon& rc = sc->Recon;
    uint32_t* dst = buffer + 16 * ((sc->MbPos & 63) + rc.WidthMbs * (sc->MbPos >> 6));
    for (int row = 0; row < 4; ++row) std::memcpy(dst + 4 * row, &mv[12 + 8 * row], 4 * sizeof(uint32_t));
  }
  std::memcpy(record, &mv[36], 4 * sizeof(uint32_t));
  mv[11] = mv[15];
  mv[19] = mv[23];
  mv[27] = mv[31];
  mv[35] = mv[39];
}

uint32_t Avc_PredictMv(const uint32_t* entry, int width, int code) {
  const uint32_t a = entry[-1];
  const uint32_t b = entry[-8];
  uint32_t c = entry[-8 + width];
  if (Avc_MvCode(c) == AVC_CODE_UNAVAILABLE) c = entry[-9];
  const int matches = (Avc_MvCode(a) == code) + (Avc_MvCode(b) == code) + (Avc_MvCode(c) == code);
  if (matches == 1) {
    if (Avc_MvCode(a) == code) return a;
    if (Avc_MvCode(b) == code) return b;
    return c;
  }
  if (Avc_MvCode(b) == AVC_CODE_UNAVAILABLE && Avc_MvCode(c) == AVC_CODE_UNAVAILABLE &&
      Avc_MvCode(a) != AVC_CODE_UNAVAILABLE)
    return WithCode(Avc_MvWord(0, WordX(a), WordY(a)), code);
  return Avc_MvWord(code, Median(WordX(a), WordX(b), WordX(c)), Median(WordY(a), WordY(b), WordY(c)));
}

// shape 2 (16x8): part 0 from B, part 1 from A; shape 1 (8x16): part 0 from
// A, part 1 from C (or D) when that neighbour has the same reference.
uint32_t Avc_PredictMvDirectional(const uint32_t* entry, int width, int code, int shape, int part) {
  if (shape == 2) {
    const uint32_t n = part == 0 ? entry[-8] : entry[-1];
    if (Avc_MvCode(n) == code) return n;
  } else if (shape == 1) {
    uint32_t n = entry[-1];
    if (part == 1) {
      n = entry[-8 + width];
      if (Avc_MvCode(n) == AVC_CODE_UNAVAILABLE) n = entry[-9];
    }
    if (Avc_MvCode(n) == code) return n;
  }
  return Avc_PredictMv(entry, width, code);
}

uint32_t Avc_PSkipMv(const AvcSliceContext* sc) {
  const uint32_t* mv = sc->Cache.Mv[0];
  const int code = sc->RefList[0][0];
  const uint32_t zero = Avc_MvWord(code, 0, 0);
  if (Avc_MvCode(mv[11]) == AVC_CODE_UNAVAILABLE || Avc_MvCode(mv[4]) == AVC_CODE_UNAVAILABLE || mv[11] == zero ||
      mv[4] == zero)
    return zero;
  return Avc_PredictMv(&mv[12], 4, code);
}

// Direct prediction of the 8x8 quarters in quarterMask (bit q for quarter
// q; 15 for B_Skip and B_Direct_16x16): the motion words of both lists are
// written to the cache. Spatial prediction takes the reference of each list
// from the macroblock's neighbours and the full motion-vector predictor of
// a 16x16 partition; temporal prediction scales the co-located motion. With
// direct_8x8_inference_flag the corner block of each quarter gives the
// co-located motion of the whole quarter, so the words are derived once per
// quarter; otherwise once per 4x4 block.
void Avc_DirectMotion(AvcSliceContext* sc, int quarterMask) {
  AvcMbCache& cache = sc->Cache;
  const AvcRecon& rc = sc->Recon;
  const int mbIndex = (sc->MbPos & 63) + rc.WidthMbs * (sc->MbPos >> 6);
  const bool colIntra = (sc->ColocatedMap[sc->MbPos] & AVC_MB_INTRA) != 0;
  const uint32_t* col[2] = {sc->ColocatedMotion[0] + 16 * mbIndex, sc->ColocatedMotion[1] + 16 * mbIndex};
  const bool inference = sc->Direct8x8Inference;
  // The co-located word of a raster block and the list it came from.
  const auto colocated = [&](int raster, int* list) -> uint32_t {
    const uint32_t w = col[0][raster];
    *list = Avc_MvCode(w) == AVC_CODE_NO_MOTION ? 1 : 0;
    return *list ? col[1][raster] : w;
  };
  // Writes the words of one unit: a whole quarter, or one block (raster).
  const auto put = [&](int quarter, int raster, uint32_t w0, uint32_t w1) {
    if (inference) {
      uint32_t* m0 = cache.Mv[0] + kAvcCacheIndex[4 * quarter];
      uint32_t* m1 = cache.Mv[1] + kAvcCacheIndex[4 * quarter];
      m0[0] = m0[1] = m0[8] = m0[9] = w0;
      m1[0] = m1[1] = m1[8] = m1[9] = w1;
    } else {
      const int index = 12 + 8 * (raster >> 2) + (raster & 3);
      cache.Mv[0][index] = w0;
      cache.Mv[1][index] = w1;
    }
  };
  // The units: quarters by their corner block, or every block.
  static constexpr uint8_t kCorner[4] = {0, 3, 12, 15};
  const int units = inference ? 4 : 16;
  const auto quarterOf = [](int raster) { return (raster >> 3 & 1) * 2 + (raster >> 1 & 1); };

  if (colIntra && !sc->DirectSpatial) {
    const uint32_t w0 = Avc_MvWord(sc->RefList[0][0], 0, 0), w1 = Avc_MvWord(sc->RefList[1][0], 0, 0);
    for (int u = 0; u < units; ++u) {
      const int raster = inference ? kCorner[u] : u, q = quarterOf(raster);
      if (quarterMask >> q & 1) put(q, raster, w0, w1);
    }
    return;
  }
  if (sc->DirectSpatial) {
    int code[2], first[2];
    uint32_t pred[2] = {0, 0};
    bool zeroBoth = true;
    for (int list = 0; list < 2; ++list) {
      const uint32_t* mv = cache.Mv[list];
      uint32_t c = mv[8];
      if (Avc_MvCode(c) == AVC_CODE_UNAVAILABLE) c = mv[3];
      const uint8_t* indexOf = sc->RefIndexOfSlot[list];
      const int index = std::min({indexOf[Avc_MvCode(mv[11])], indexOf[Avc_MvCode(mv[4])], indexOf[Avc_MvCode(c)]});
      first[list] = index == 0;
      code[list] = index < AVC_NOT_IN_LIST ? sc->RefList[list][index] : AVC_CODE_NO_MOTION;
      if (index < AVC_NOT_IN_LIST) zeroBoth = false;
      if (index < AVC_NOT_IN_LIST) pred[list] = Avc_PredictMv(&mv[12], 4, code[list]);
    }
    uint32_t words[2];
    for (int list = 0; list < 2; ++list) {
      words[list] = zeroBoth                                ? Avc_MvWord(sc->RefList[list][0], 0, 0)
                    : code[list] == AVC_CODE_NO_MOTION      ? AVC_MV_NO_MOTION
                                                            : pred[list];
    }
    // Blocks whose co-located motion is (nearly) still take a zero vector
    // in the lists whose reference is index 0.
    const bool colZeroPossible =
        !zeroBoth && !colIntra && !sc->ColocatedIsLongTerm && (first[0] || first[1]);
    const uint32_t zero[2] = {Avc_MvWord(code[0], 0, 0), Avc_MvWord(code[1], 0, 0)};
    for (int u = 0; u < units; ++u) {
      const int raster = inference ? kCorner[u] : u, q = quarterOf(raster);
      if (!(quarterMask >> q & 1)) continue;
      bool colZero = false;
      if (colZeroPossible) {
        int l;
        const uint32_t w = colocated(raster, &l);
        colZero = Avc_MvCode(w) == sc->ColocatedFirstRefs[l] && std::abs(Avc_MvX(w)) <= 1 &&
                  std::abs(Avc_MvY(w)) <= 1;
      }
      put(q, raster, colZero && first[0] && code[0] != AVC_CODE_NO_MOTION ? zero[0] : words[0],
          colZero && first[1] && code[1] != AVC_CODE_NO_MOTION ? zero[1] : words[1]);
    }
    return;
  }
  for (int u = 0; u < units; ++u) {
    const int raster = inference ? kCorner[u] : u, q = quarterOf(raster);
    if (!(quarterMask >> q & 1)) continue;
    int l;
    const uint32_t w = colocated(raster, &l);
    int index = sc->RefIndexOfSlot[0][Avc_MvCode(w) & 15];
    if (index >= AVC_NOT_IN_LIST) index = 0;
    const int code0 = sc->RefList[0][index];
    const int scale = sc->TemporalScale[code0 & 31];
    const int colX = Avc_MvX(w), colY = Avc_MvY(w);
    const int x0 = (scale * colX + 128) >> 8, y0 = (scale * colY + 128) >> 8;
    put(q, raster, Avc_MvWord(code0, x0, y0), Avc_MvWord(sc->RefList[1][0], x0 - colX, y0 - colY));
  }
}
