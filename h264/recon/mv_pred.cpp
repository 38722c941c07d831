// Motion-vector prediction and neighbour motion data: loading the
// neighbours' motion words into the cache before an inter macroblock,
// storing the macroblock's words after it, the motion-vector predictor with
// its directional and P_Skip rules, and direct prediction of B macroblocks.
#include <algorithm>
#include <cstring>

#include "h264/avc_internal.h"

namespace {

// A word whose components read as zero for the special codes 62 and 63.
inline uint32_t Moving(uint32_t w) { return w & (0u - static_cast<uint32_t>(Avc_MvCode(w) < AVC_CODE_NO_MOTION)); }

uint32_t WithCode(uint32_t w, int code) { return (w & ~63u) | static_cast<uint32_t>(code); }

// A word twice, for the 64-bit stores that fill two blocks of a row.
inline uint64_t Pair(uint32_t w) { return w * 0x100000001ull; }

inline void PutPair(uint32_t* dst, uint64_t pair) { std::memcpy(dst, &pair, sizeof pair); }

// The word of a neighbour without motion: unavailable when there is no
// macroblock (type 13 also has the intra bit), no motion for intra ones.
inline uint32_t NoMotionWord(uint8_t type) { return type == AVC_MB_NONE ? AVC_MV_UNAVAILABLE : AVC_MV_NO_MOTION; }

// Four blocks of a cache row.
inline void FillRow4(uint32_t* dst, uint32_t w) {
  PutPair(dst, Pair(w));
  PutPair(dst + 2, Pair(w));
}

// The neighbour words of lists first .. first + count - 1: the neighbours'
// classification is shared by the lists.
inline void LoadNeighbours(AvcSliceContext* sc, int first, int count) {
  AvcMbCache& c = sc->Cache;
  const int column = (sc->MbPos & 63) + 1;
  const AvcColumnStore* store = sc->Columns;
  const bool a = !(c.TypeA & AVC_MB_INTRA), b = !(c.TypeB & AVC_MB_INTRA);
  const bool upRight = !(c.TypeC & AVC_MB_INTRA), upLeft = !(c.TypeD & AVC_MB_INTRA);
  for (int list = first; list < first + count; ++list) {
    uint32_t* mv = c.Mv[list];
    // Left column: kept from the previous macroblock's store step.
    if (!a) mv[11] = mv[19] = mv[27] = mv[35] = NoMotionWord(c.TypeA);
    mv[3] = !upLeft ? NoMotionWord(c.TypeD) : a ? sc->SavedUpperLeft[list] : store->Mv[list][column - 1][3];
    if (b)
      std::memcpy(&mv[4], store->Mv[list][column], 4 * sizeof(uint32_t));
    else
      FillRow4(&mv[4], NoMotionWord(c.TypeB));
    mv[8] = upRight ? store->Mv[list][column + 1][0] : NoMotionWord(c.TypeC);
    // Blocks to the right of the macroblock and the first blocks of the
    // second and fourth 8x8 quarters are decoded later: not available as C.
    mv[16] = mv[24] = mv[32] = AVC_MV_UNAVAILABLE;
    mv[14] = mv[30] = AVC_MV_UNAVAILABLE;
  }
}

// The words of lists first .. first + count - 1 to the picture's motion
// buffers (reference pictures of reordering streams), the column store,
// and the left column of the cache for the next macroblock.
inline void StoreWords(AvcSliceContext* sc, int first, int count) {
  const int column = (sc->MbPos & 63) + 1;
  const AvcPicture* pic = sc->CurrentPicture;
  const size_t offset = 16 * static_cast<size_t>(Avc_MbIndex(sc));
  for (int list = first; list < first + count; ++list) {
    uint32_t* mv = sc->Cache.Mv[list];
    uint32_t* record = sc->Columns->Mv[list][column];
    sc->SavedUpperLeft[list] = record[3];
    if (uint32_t* buffer = list == 0 ? pic->MotionL0 : pic->MotionL1) {
      uint32_t* dst = buffer + offset;
      for (int row = 0; row < 4; ++row) std::memcpy(dst + 4 * row, &mv[12 + 8 * row], 4 * sizeof(uint32_t));
    }
    std::memcpy(record, &mv[36], 4 * sizeof(uint32_t));
    mv[11] = mv[15];
    mv[19] = mv[23];
    mv[27] = mv[31];
    mv[35] = mv[39];
  }
}

}  // namespace

void Avc_LoadMvNeighbours(AvcSliceContext* sc, int list) { LoadNeighbours(sc, list, 1); }
void Avc_LoadMvNeighboursB(AvcSliceContext* sc) { LoadNeighbours(sc, 0, 2); }
void Avc_StoreMv(AvcSliceContext* sc, int list) { StoreWords(sc, list, 1); }
void Avc_StoreMvB(AvcSliceContext* sc) { StoreWords(sc, 0, 2); }

namespace {

// x when cond holds, else y: masks rather than a branch, the neighbours'
// codes being no pattern a predictor learns.
inline uint32_t Select(bool cond, uint32_t x, uint32_t y) {
  const uint32_t m = 0u - static_cast<uint32_t>(cond);
  return (x & m) | (y & ~m);
}

inline int32_t Median32(int32_t a, int32_t b, int32_t c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// The predictor from the words of neighbours A, B and C (C replaced by D
// where it is not available). The medians are taken on whole words with
// each component in turn at the top (the bits below it do not change which
// word holds the median component); every case is worked out and the
// answer picked without a branch.
inline uint32_t PredictFrom(uint32_t a, uint32_t b, uint32_t c, int code) {
  const int codeA = Avc_MvCode(a), codeB = Avc_MvCode(b), codeC = Avc_MvCode(c);
  const bool matchA = codeA == code, matchB = codeB == code, matchC = codeC == code;
  const uint32_t single = Select(matchA, a, Select(matchB, b, c));
  const uint32_t ma = Moving(a), mb = Moving(b), mc = Moving(c);
  const int32_t x =
      Median32(static_cast<int32_t>(ma << 12), static_cast<int32_t>(mb << 12), static_cast<int32_t>(mc << 12));
  const int32_t y = Median32(static_cast<int32_t>(ma), static_cast<int32_t>(mb), static_cast<int32_t>(mc));
  const uint32_t median = static_cast<uint32_t>(code) | (static_cast<uint32_t>(x) >> 12 & 0xFFFC0u) |
                          (static_cast<uint32_t>(y) & 0xFFF00000u);
  const bool onlyA = codeB == AVC_CODE_UNAVAILABLE && codeC == AVC_CODE_UNAVAILABLE && codeA != AVC_CODE_UNAVAILABLE;
  return Select(matchA + matchB + matchC == 1, single, Select(onlyA, WithCode(ma, code), median));
}

inline uint32_t PredictMv(const uint32_t* entry, int width, int code) {
  const uint32_t c = entry[-8 + width];
  return PredictFrom(entry[-1], entry[-8], Select(Avc_MvCode(c) == AVC_CODE_UNAVAILABLE, entry[-9], c), code);
}

}  // namespace

uint32_t Avc_PredictMv(const uint32_t* entry, int width, int code) { return PredictMv(entry, width, code); }

// shape 2 (16x8): part 0 from B, part 1 from A; shape 1 (8x16): part 0 from
// A, part 1 from C (or D) when that neighbour has the same reference. The
// median is worked out either way and the answer picked without a branch.
uint32_t Avc_PredictMvDirectional(const uint32_t* entry, int width, int code, int shape, int part) {
  const uint32_t median = PredictMv(entry, width, code);
  uint32_t n;
  if (shape == 2) {
    n = part == 0 ? entry[-8] : entry[-1];
  } else if (shape == 1) {
    n = entry[-1];
    if (part == 1) {
      const uint32_t c = entry[-8 + width];
      n = Select(Avc_MvCode(c) == AVC_CODE_UNAVAILABLE, entry[-9], c);
    }
  } else {
    return median;
  }
  return Select(Avc_MvCode(n) == code, n, median);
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

namespace {

// The four blocks of quarter q in one list's cache.
inline void FillQuarter(uint32_t* mv, int q, uint64_t pair) {
  uint32_t* p = mv + kAvcCacheIndex[4 * q];
  PutPair(p, pair);
  PutPair(p + 8, pair);
}

// The quarters in quarterMask of both lists: the whole macroblock row by
// row when all four are asked for (B_Skip and B_Direct_16x16).
inline void FillQuarters(AvcMbCache& cache, int quarterMask, uint32_t w0, uint32_t w1) {
  if (quarterMask == 15) {
    for (int row = 12; row < 44; row += 8) {
      FillRow4(cache.Mv[0] + row, w0);
      FillRow4(cache.Mv[1] + row, w1);
    }
    return;
  }
  const uint64_t p0 = Pair(w0), p1 = Pair(w1);
  for (int q = 0; q < 4; ++q) {
    if (!(quarterMask >> q & 1)) continue;
    FillQuarter(cache.Mv[0], q, p0);
    FillQuarter(cache.Mv[1], q, p1);
  }
}

// Raster blocks of the corners of the four quarters, and the quarter of a
// raster block.
constexpr uint8_t kCorner[4] = {0, 3, 12, 15};
constexpr int QuarterOf(int raster) { return (raster >> 3 & 1) * 2 + (raster >> 1 & 1); }
constexpr int CacheOfRaster(int raster) { return 12 + 8 * (raster >> 2) + (raster & 3); }

}  // namespace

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
  const int mbIndex = Avc_MbIndex(sc);
  const bool colIntra = (sc->ColocatedMap[sc->MbPos] & AVC_MB_INTRA) != 0;
  const uint32_t* col0 = sc->ColocatedMotion[0] + 16 * mbIndex;
  const uint32_t* col1 = sc->ColocatedMotion[1] + 16 * mbIndex;
  const bool inference = sc->Direct8x8Inference;
  // The co-located word of a raster block (list 1's where list 0 has no
  // motion) and the list it came from.
  const auto colocated = [&](int raster, int* list) -> uint32_t {
    const uint32_t w = col0[raster];
    *list = Avc_MvCode(w) == AVC_CODE_NO_MOTION ? 1 : 0;
    return *list ? col1[raster] : w;
  };
  // Writes the words of one unit: a whole quarter, or one block (raster).
  const auto put = [&](int raster, uint32_t w0, uint32_t w1) {
    if (inference) {
      const int q = QuarterOf(raster);
      FillQuarter(cache.Mv[0], q, Pair(w0));
      FillQuarter(cache.Mv[1], q, Pair(w1));
    } else {
      cache.Mv[0][CacheOfRaster(raster)] = w0;
      cache.Mv[1][CacheOfRaster(raster)] = w1;
    }
  };
  // Calls f(raster) for the units of the quarters in quarterMask: the
  // corner blocks, or every block.
  const auto forEachUnit = [&](auto f) {
    for (int q = 0; q < 4; ++q) {
      if (!(quarterMask >> q & 1)) continue;
      if (inference) {
        f(int{kCorner[q]});
      } else {
        const int first = (q & 2) * 4 + (q & 1) * 2;
        for (int raster : {first, first + 1, first + 4, first + 5}) f(raster);
      }
    }
  };

  if (colIntra && !sc->DirectSpatial) {
    FillQuarters(cache, quarterMask, Avc_MvWord(sc->RefList[0][0], 0, 0), Avc_MvWord(sc->RefList[1][0], 0, 0));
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
      if (index < AVC_NOT_IN_LIST) pred[list] = PredictFrom(mv[11], mv[4], c, code[list]);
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
    if (!colZeroPossible) {
      FillQuarters(cache, quarterMask, words[0], words[1]);
      return;
    }
    uint32_t still[2];
    for (int list = 0; list < 2; ++list)
      still[list] = first[list] && code[list] != AVC_CODE_NO_MOTION ? Avc_MvWord(code[list], 0, 0) : words[list];
    // |mvx| <= 1 and |mvy| <= 1 as unsigned compares of the offset values.
    const auto isStill = [&](int raster) {
      int l;
      const uint32_t w = colocated(raster, &l);
      return Avc_MvCode(w) == sc->ColocatedFirstRefs[l] && static_cast<unsigned>(Avc_MvX(w) + 1) <= 2 &&
             static_cast<unsigned>(Avc_MvY(w) + 1) <= 2;
    };
    if (inference) {
      // The quarters whose corner is still; whole fills when they agree.
      int stillMask = 0;
      for (int q = 0; q < 4; ++q) stillMask |= isStill(kCorner[q]) << q;
      stillMask &= quarterMask;
      if (stillMask == 0 || stillMask == quarterMask) {
        const bool s = stillMask != 0;
        FillQuarters(cache, quarterMask, s ? still[0] : words[0], s ? still[1] : words[1]);
        return;
      }
    }
    forEachUnit([&](int raster) {
      const bool s = isStill(raster);
      put(raster, s ? still[0] : words[0], s ? still[1] : words[1]);
    });
    return;
  }
  const int code1 = sc->RefList[1][0];
  forEachUnit([&](int raster) {
    int l;
    const uint32_t w = colocated(raster, &l);
    int index = sc->RefIndexOfSlot[0][Avc_MvCode(w) & 15];
    if (index >= AVC_NOT_IN_LIST) index = 0;
    const int code0 = sc->RefList[0][index];
    const int scale = sc->TemporalScale[code0 & 31];
    const int colX = Avc_MvX(w), colY = Avc_MvY(w);
    const int x0 = (scale * colX + 128) >> 8, y0 = (scale * colY + 128) >> 8;
    put(raster, Avc_MvWord(code0, x0, y0), Avc_MvWord(code1, x0 - colX, y0 - colY));
  });
}
