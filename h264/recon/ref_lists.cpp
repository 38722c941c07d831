// Reference lists (initial order, modification, reference codes), the
// explicit weight table, implicit weights and the temporal direct scale.
//
// A list entry is named by a reference code: the picture's slot (0..15)
// plus the repeat bits of kAvcRepeatBits, so that repeated pictures keep
// weights of their own.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "h264/avc_internal.h"

namespace {

int Clip(int64_t v, int lo, int hi) { return static_cast<int>(std::min<int64_t>(std::max<int64_t>(v, lo), hi)); }

// DistScaleFactor of clause 8.4.1.2.3 for POCs of the current picture and
// the two references.
int DistScaleFactor(int currentPoc, int poc0, int poc1) {
  const int tb = Clip(int64_t{currentPoc} - poc0, -128, 127);
  const int td = Clip(int64_t{poc1} - poc0, -128, 127);
  if (td == 0) return 256;
  const int tx = (16384 + std::abs(td / 2)) / td;
  return Clip((tb * tx + 32) >> 6, -1024, 1023);
}

const AvcPicture* PictureOfCode(const AvcSliceContext* sc, uint8_t code) { return sc->SlotPicture[code & 15]; }

// The slot a picture had when the picture being decoded started (marking may
// have moved slots since); -1 when it had none.
int SlotOf(const AvcSliceContext* sc, const AvcPicture* pic) {
  for (int slot = 0; slot < 16; ++slot)
    if (pic && sc->SlotPicture[slot] == pic) return slot;
  return -1;
}

// The initial list in picture form, before truncation; answers its length.
int InitialP(const AvcSliceContext* sc, AvcPicture** out) {
  int n = 0;
  for (int i = 0; i < sc->ShortTermListCount; ++i) out[n++] = sc->ShortTermList[i];
  for (AvcPicture* p : sc->LongTermList)
    if (p) out[n++] = p;
  return n;
}

void InitialB(const AvcSliceContext* sc, AvcPicture** list0, AvcPicture** list1, int* count) {
  AvcPicture* sorted[16];
  int n = sc->ShortTermListCount;
  std::copy(sc->ShortTermList, sc->ShortTermList + n, sorted);
  std::stable_sort(sorted, sorted + n, [](const AvcPicture* a, const AvcPicture* b) { return a->Poc < b->Poc; });
  const int cur = sc->CurrentPoc;
  int below = 0;
  while (below < n && sorted[below]->Poc < cur) ++below;
  int k0 = 0, k1 = 0;
  for (int i = below - 1; i >= 0; --i) list0[k0++] = sorted[i];  // before: descending
  for (int i = below; i < n; ++i) list0[k0++] = sorted[i];       // after: ascending
  for (int i = below; i < n; ++i) list1[k1++] = sorted[i];
  for (int i = below - 1; i >= 0; --i) list1[k1++] = sorted[i];
  for (AvcPicture* p : sc->LongTermList) {
    if (!p) continue;
    list0[k0++] = p;
    list1[k1++] = p;
  }
  // A list 1 equal to list 0 swaps its first two entries.
  if (k1 > 1 && std::equal(list0, list0 + k0, list1)) std::swap(list1[0], list1[1]);
  *count = k0;
}

}  // namespace

int Avc_ReorderRefList(AvcSliceContext* sc, int list, int log2MaxFrameNum) {
  BitReader* r = &sc->Bits;
  AvcPicture** entries = sc->RefPicture[list];
  const int active = sc->NumRefIdxActive[list];
  const int maxFrameNum = 1 << log2MaxFrameNum;
  int predicted = sc->Syntax.FrameNum;  // CurrPicNum
  if (!Bits_Read(r, 1)) return 3;  // ref_pic_list_modification_flag
  int index = 0;
  uint32_t command = 3;
  // At most one command per entry and the end mark; anything longer is
  // corrupt and read no further.
  for (int n = 0; n <= AVC_MAX_REFS; ++n) {
    command = Bits_ReadGolombLong(r) - 1;
    if (command > 2 || Avc_PastEnd(sc)) break;
    const uint32_t value = Bits_ReadGolombLong(r) - 1;
    AvcPicture* pic = nullptr;
    if (command < 2) {
      if (value >= static_cast<uint32_t>(maxFrameNum)) continue;  // beyond the range: passed over
      const int delta = static_cast<int>(value) + 1;
      predicted = command == 0 ? (predicted - delta + maxFrameNum) % maxFrameNum : (predicted + delta) % maxFrameNum;
      for (int i = 0; i < sc->ShortTermListCount && !pic; ++i)
        if (sc->ShortTermList[i]->FrameNum == predicted) pic = sc->ShortTermList[i];
    } else if (value < 16) {
      pic = sc->LongTermList[value];
    }
    if (!pic || index >= active) continue;  // no such picture: passed over
    // Insert at the current index and remove a later copy.
    AvcPicture* work[AVC_MAX_REFS + 1];
    std::copy(entries, entries + active, work);
    std::copy_backward(work + index, work + active, work + active + 1);
    work[index++] = pic;
    int out = index;
    for (int i = index; i <= active; ++i)
      if (work[i] != pic) work[out++] = work[i];
    std::copy(work, work + active, entries);
  }
  return static_cast<int>(command);
}

int Avc_InitRefLists(AvcSliceContext* sc, int log2MaxFrameNum) {
  const int type = sc->SliceType;
  std::fill(&sc->RefPicture[0][0], &sc->RefPicture[0][0] + 2 * AVC_MAX_REFS, nullptr);
  std::memset(sc->RefList, AVC_CODE_UNAVAILABLE, sizeof sc->RefList);
  std::memset(sc->RefIndexOfSlot, AVC_NOT_IN_LIST, sizeof sc->RefIndexOfSlot);
  sc->ColocatedMap = nullptr;
  sc->ColocatedMotion[0] = sc->ColocatedMotion[1] = nullptr;
  if (type == AVC_SLICE_I || type == AVC_SLICE_SI) return 1;

  // The initial lists, cut to the active counts.
  AvcPicture* initial[2][AVC_MAX_REFS + 1] = {};
  int length = 0;
  if (type == AVC_SLICE_B)
    InitialB(sc, initial[0], initial[1], &length);
  else
    length = InitialP(sc, initial[0]);
  for (int list = 0; list < 2; ++list)
    for (int i = 0; i < sc->NumRefIdxActive[list]; ++i) sc->RefPicture[list][i] = i < length ? initial[list][i] : nullptr;

  // The reordering the slice header asks for.
  Avc_ReorderRefList(sc, 0, log2MaxFrameNum);
  if (type == AVC_SLICE_B) Avc_ReorderRefList(sc, 1, log2MaxFrameNum);

  // Reference codes. An entry that no picture provides takes a slot without
  // a picture (its reads come from the current picture's own buffer).
  int freeSlot = 0;
  while (freeSlot < 16 && sc->SlotPicture[freeSlot]) ++freeSlot;
  for (int list = 0; list < 2; ++list) {
    uint8_t copies[16] = {};
    for (int i = 0; i < sc->NumRefIdxActive[list]; ++i) {
      const int pictureSlot = SlotOf(sc, sc->RefPicture[list][i]);
      int slot = pictureSlot >= 0 ? pictureSlot : freeSlot;
      if (slot >= 16) slot = i > 0 ? sc->RefList[list][0] & 15 : 0;
      const uint8_t code = static_cast<uint8_t>(slot + kAvcRepeatBits[std::min<int>(copies[slot]++, 3)]);
      sc->RefList[list][i] = code;
      if (sc->RefIndexOfSlot[list][code] == AVC_NOT_IN_LIST) sc->RefIndexOfSlot[list][code] = static_cast<uint8_t>(i);
    }
  }

  // The co-located picture of B slices; P slices repeat list 0's first
  // entry in list 1.
  if (type == AVC_SLICE_B) {
    const AvcPicture* col = sc->RefPicture[1][0];
    if (!col || !col->MbMap || !col->MotionL0 || !col->MotionL1) return 0;
    sc->ColocatedMap = col->MbMap;
    sc->ColocatedMotion[0] = col->MotionL0;
    sc->ColocatedMotion[1] = col->MotionL1;
    sc->ColocatedIsLongTerm = sc->IsLongTermSlot[sc->RefList[1][0] & 15];
    sc->ColocatedFirstRefs[0] = col->FirstRefSlots[0];
    sc->ColocatedFirstRefs[1] = col->FirstRefSlots[1];
    if (!sc->DirectSpatial)
      Avc_TemporalScale(sc, sc->RefList[0], sc->NumRefIdxActive[0], sc->TemporalScale, sc->CurrentPoc,
                        sc->RefList[1][0]);
  } else {
    sc->RefList[1][0] = sc->RefList[0][0];
    sc->RefPicture[1][0] = sc->RefPicture[0][0];
  }

  // The first list-0 code for the macroblock layers, and the first slots
  // this picture keeps for later use as a co-located picture.
  sc->FirstRefWord = sc->RefList[0][0] * 0x01010101u;
  if (AvcPicture* pic = sc->CurrentPicture) {
    pic->FirstRefSlots[0] = sc->RefList[0][0];
    pic->FirstRefSlots[1] = sc->RefList[1][0];
  }
  return 1;
}

void Avc_TemporalScale(AvcSliceContext* sc, const uint8_t* list0, int count, int16_t* out, int currentPoc,
                       int colocatedFirstL1Slot) {
  std::fill(out, out + 32, int16_t{256});
  const AvcPicture* pic1 = PictureOfCode(sc, static_cast<uint8_t>(colocatedFirstL1Slot));
  for (int i = 0; i < count; ++i) {
    const uint8_t code = list0[i];
    const AvcPicture* pic0 = PictureOfCode(sc, code);
    if (!pic0 || !pic1 || sc->IsLongTermSlot[code & 15]) continue;
    out[code & 31] = static_cast<int16_t>(DistScaleFactor(currentPoc, pic0->Poc, pic1->Poc));
  }
}

int Avc_ParsePredWeights(AvcSliceContext* sc) {
  BitReader* r = &sc->Bits;
  AvcRecon& recon = sc->Recon;
  const uint32_t lumaDenom = Bits_ReadGolombLong(r) - 1;
  const uint32_t chromaDenom = Bits_ReadGolombLong(r) - 1;
  if (lumaDenom > 7 || chromaDenom > 7) return -1;
  recon.LumaLog2Denom = static_cast<int>(lumaDenom);
  recon.ChromaLog2Denom = static_cast<int>(chromaDenom);
  const int16_t lumaDefault = static_cast<int16_t>(1 << lumaDenom);
  const int16_t chromaDefault = static_cast<int16_t>(1 << chromaDenom);
  bool changed = false, chromaChanged = false;
  const auto readPair = [&](int16_t* weight, int16_t* offset) -> bool {
    const int w = Bits_ReadSeLong(r), o = Bits_ReadSeLong(r);
    if (w < -128 || w > 127 || o < -128 || o > 127) return false;
    *weight = static_cast<int16_t>(w);
    *offset = static_cast<int16_t>(o);
    return true;
  };
  const int lists = sc->SliceType == AVC_SLICE_B ? 2 : 1;
  for (int list = 0; list < lists; ++list) {
    for (int i = 0; i < sc->NumRefIdxActive[list]; ++i) {
      AvcWeight& w = recon.Weights[list * 64 + sc->RefList[list][i]];
      w = AvcWeight{lumaDefault, 0, chromaDefault, 0, chromaDefault, 0};
      if (Bits_Read(r, 1)) {  // luma_weight_flag
        if (!readPair(&w.LumaWeight, &w.LumaOffset)) return -1;
        changed |= w.LumaWeight != lumaDefault || w.LumaOffset != 0;
      }
      if (Bits_Read(r, 1)) {  // chroma_weight_flag
        if (!readPair(&w.CbWeight, &w.CbOffset) || !readPair(&w.CrWeight, &w.CrOffset)) return -1;
        chromaChanged |= w.CbWeight != chromaDefault || w.CbOffset != 0 || w.CrWeight != chromaDefault ||
                         w.CrOffset != 0;
      }
    }
  }
  recon.ChromaWeightsUsed = chromaChanged;
  return changed || chromaChanged ? 1 : 0;
}

int Avc_ImplicitWeights(AvcSliceContext* sc, int8_t* table, const uint8_t* list0, int count0, const uint8_t* list1,
                        int count1, int currentPoc) {
  std::memset(table, 0, 1024);
  if (count0 == 1 && count1 == 1) {
    const AvcPicture* p0 = PictureOfCode(sc, list0[0]);
    const AvcPicture* p1 = PictureOfCode(sc, list1[0]);
    if (p0 && p1 && int64_t{currentPoc} * 2 == int64_t{p0->Poc} + p1->Poc) return 0;  // exactly between
  }
  bool changed = false;
  for (int i = 0; i < count0; ++i) {
    const AvcPicture* p0 = PictureOfCode(sc, list0[i]);
    for (int j = 0; j < count1; ++j) {
      const AvcPicture* p1 = PictureOfCode(sc, list1[j]);
      int8_t entry = 0;
      if (p0 && p1 && !sc->IsLongTermSlot[list0[i] & 15] && !sc->IsLongTermSlot[list1[j] & 15] &&
          p1->Poc != p0->Poc) {
        const int scale = DistScaleFactor(currentPoc, p0->Poc, p1->Poc) >> 2;
        if (scale >= -64 && scale <= 128) entry = static_cast<int8_t>(32 - scale);
      }
      table[(list0[i] & 31) << 5 | (list1[j] & 31)] = entry;
      changed |= entry != 0;
    }
  }
  return changed ? 1 : 0;
}
