// Slice headers and picture order counts. For the first slice of an access
// unit the header also activates the SPS, takes a picture from the pool,
// applies reference marking, decides about skipping and random access and
// queues the picture for output; later slices only re-parse their values.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "h264/avc_internal.h"
#include "h264/syntax/cabac.h"

// QPc for qPi = -12 .. 63 (clause 8.5.8, qPi limited to 0..51); a PPS offset
// moves the pointer.
const uint8_t kAvcChromaQp[52 + 24] = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,                                           // below 0
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,  //
    22, 23, 24, 25, 26, 27, 28, 29, 29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36, 36, 37, 37,  //
    37, 38, 38, 38, 39, 39, 39, 39,                                                          // 51
    39, 39, 39, 39, 39, 39, 39, 39, 39, 39, 39, 39};                                         // above 51

namespace {

// Keeps the low 32 bits, so a sum beyond the int range wraps around: 2147483647 + 16 becomes
// -2147483633. Callers add in 64 bits first, which avoids signed overflow.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// The per-picture part of the first slice: SPS activation, the picture, its
// POC and user record, slot tables and random access. Answers 0, -2 or -6.
ErrorCode StartPicture(AvcSliceContext* sc, AvcInstance* inst, AvcSps* sps, AvcPps* pps, const void* record,
                       int frameNum, const int pocSyntax[2]) {
  // a. The SPS; a new geometry rebuilds the pool.
  inst->ActiveSps = sps;
  Avc_RebuildPool(inst, sps);
  // b. Reorder depth.
  Avc_UpdateReorderDepth(inst, sps);
  // c. The picture.
  AvcPicture* pic = Avc_TakePicture(inst);
  if (!pic) return ERR_OUT_OF_MEMORY;
  // This one reference belongs to sc->CurrentPicture. The output queue and the copied reference
  // arrays each add their own.
  pic->RefCount = 1;
  // -1 means no slot; the table fill below takes only slots 0 to 15.
  pic->Slot = -1;
  pic->Poc = pic->TopPoc = pic->BottomPoc = pic->OutputPoc = AVC_POC_UNSET;
  pic->IsKey = 0;
  pic->HasUserRecord = 0;
  pic->Queued = 0;
  pic->FieldsPresent = 3;
  pic->StructureCode = inst->SeiPicStruct;
  pic->FrameNum = frameNum;
  uint8_t* base = pic->FrameBase;
  const int pitch = sps->FramePitch;
  // FramePitch is the coded width plus 64, which leaves 32 pixels on either side. The plane
  // pointer skips that border and the crop, so it lands on the first visible pixel. With 40
  // macroblocks and no crop the pitch is 704 and the offset 704 * 32 + 32 = 22560.
  pic->Planes[0] = base + pitch * (sps->CropTop + 32) + sps->CropLeft + 32;
  // Both chroma planes use the luma pitch and lie side by side in each row, the second half a
  // pitch to the right. Crop values are even (ParseSps doubles them), so the halved offsets are
  // exact.
  pic->Planes[1] = base + inst->ChromaOffset + pitch * ((sps->CropTop + 32) / 2) + (sps->CropLeft + 32) / 2;
  pic->Planes[2] = pic->Planes[1] + pitch / 2;
  pic->Planes[3] = static_cast<uint8_t*>(pic->FrameBlock);
  sc->CurrentPicture = pic;
  sc->Sps = sps;
  sc->PictureDeblock =
      !(sc->Flags & AVC_FLAG_NO_DEBLOCK) && !(!sc->IsReference && (sc->Flags & AVC_FLAG_NO_DEBLOCK_NONREF));
  // A failure here returns with the new picture already in sc->CurrentPicture, still holding its
  // one reference.
  if (!Avc_PrepareMacroblockStores(sc, inst, sps)) return ERR_OUT_OF_MEMORY;
  Avc_SetupPictureBuffers(sc, sps, pic);
  if (pic->MbMap) std::memset(pic->MbMap, 4, pic->MbMapSize);
  // d. Picture order count.
  int poc[3];
  // This has to come before the reference arrays are copied, because a gap in frame_num can remove
  // short-term pictures from the instance.
  Avc_ComputePoc(sc, inst, sps, frameNum, pocSyntax[0], pocSyntax[1], poc);
  pic->TopPoc = poc[0];
  pic->BottomPoc = poc[1];
  pic->Poc = pic->OutputPoc = poc[2];
  // e. The user record travels with the picture.
  if (!(sc->Flags & AVC_FLAG_USER_FIFO) && record) {
    std::memcpy(pic->UserRecord, record, inst->UserSize);
    pic->HasUserRecord = 1;
  }
  // f. The reference arrays as they stand before this picture's marking;
  // each copied picture gains a reference.
  sc->ShortTermListCount = inst->ShortTermCount;
  // Avc_MarkReferences runs later in the header. Slices of this picture work from these copies,
  // and the extra count holds each picture even if marking drops it from the instance.
  for (int i = 0; i < inst->ShortTermCount; ++i) {
    sc->ShortTermList[i] = inst->ShortTerm[i];
    ++inst->ShortTerm[i]->RefCount;
  }
  sc->LongTermListCount = 0;
  // Long-term entries keep their index, empty places included, so the count is taken from the
  // non-null ones.
  for (int i = 0; i < 16; ++i) {
    sc->LongTermList[i] = inst->LongTerm[i];
    if (inst->LongTerm[i]) {
      ++inst->LongTerm[i]->RefCount;
      ++sc->LongTermListCount;
    }
  }
  std::fill(std::begin(sc->SlotPicture), std::end(sc->SlotPicture), nullptr);
  std::fill(std::begin(sc->IsLongTermSlot), std::end(sc->IsLongTermSlot), 0);
  for (int i = 0; i < sc->ShortTermListCount; ++i) {
    AvcPicture* p = sc->ShortTermList[i];
    if (p->Slot >= 0 && p->Slot < 16) sc->SlotPicture[p->Slot] = p;
  }
  // Long-term pictures are entered second, so one of them replaces a short-term picture that has
  // the same slot number.
  for (AvcPicture* p : sc->LongTermList) {
    if (p && p->Slot >= 0 && p->Slot < 16) {
      sc->SlotPicture[p->Slot] = p;
      sc->IsLongTermSlot[p->Slot] = 1;
    }
  }
  Avc_PictureSetup(&sc->Recon, sps, pic, inst->ChromaOffset);
  for (int list = 0; list < 2; ++list) {
    for (int slot = 0; slot < 16; ++slot) {
      const AvcPicture* ref = sc->SlotPicture[slot];
      // An empty slot points into the picture being decoded, so a reference index without a
      // picture still has a plane to read instead of a null pointer.
      uint8_t* plane = ref ? ref->FrameBase : pic->FrameBase + 2 * pitch;
      sc->Recon.RefPlanes[list][slot] = plane;
      sc->Recon.RefPlanes[list][16 + slot] = plane;  // repeated entries of the same picture
    }
  }
  // g. Random access.
  if (inst->State == AVC_STATE_RECOVERY_POINT) {
    pic->IsKey = 1;
    inst->State = AVC_STATE_NORMAL;
  }
  if (sc->SliceType == AVC_SLICE_I || sc->SliceType == AVC_SLICE_SI) {
    if ((sc->Flags & AVC_FLAG_ANY_I_RANDOM_ACCESS) && inst->State != AVC_STATE_NORMAL) {
      pic->IsKey = 1;
      inst->State = AVC_STATE_NORMAL;
    }
    if (inst->FirstIKind == 0) inst->FirstIKind = sc->IsIdr ? 1 : -1;
    if (inst->State == AVC_STATE_RESET || inst->State == AVC_STATE_SEEK) {
      // A start on a non-IDR picture sets RecoveryRefs to -1, which turns off the counting in
      // Avc_SliceHeader; recovery then ends only when enough references are held.
      if (inst->FirstIKind == -1) {
        inst->RecoveryRefs = -1;
        inst->State = AVC_STATE_RECOVERING;
      }
      // With at most one default reference per list, counting starts from 0 instead. This test
      // comes second because it overrides the -1 set above.
      if (pps->NumRefIdxL0Default <= 1 && pps->NumRefIdxL1Default <= 1) {
        inst->State = AVC_STATE_RECOVERING;
        inst->RecoveryRefs = 0;
        inst->RecoveryPoc = pic->Poc;
      }
    }
  }
  // In this state the header ends here: frame_num and POC history have moved on, but no marking is
  // applied and nothing is queued. A SEEK state continues, and Avc_SliceHeader skips its non-intra
  // pictures after marking.
  if (inst->State == AVC_STATE_RESET) return ERR_NEED_MORE_DATA;
  return ERR_NONE;
}

}  // namespace

// Works out top, bottom and frame POC in three steps: drop references for missing frames, extend
// frame_num past its wrap, then apply the rule of the SPS's PocType. It updates the history in
// inst, so it must be called once per picture, in decoding order, before that picture is marked.
void Avc_ComputePoc(AvcSliceContext* sc, AvcInstance* inst, const AvcSps* sps, int frameNum, int poc0, int poc1,
                    int pocOut[3]) {
  const int maxFrameNum = 1 << sps->Log2MaxFrameNum;
  const bool reference = sc->IsReference;
  // Gaps in frame_num: no placeholder frames are made, but the oldest
  // short-term references leave as if they had been.
  const int prev = inst->PrevFrameNum;
  if (frameNum != prev && frameNum != (prev + 1) % maxFrameNum && sps->GapsAllowed) {
    // The second modulo is needed because % keeps the sign. With maxFrameNum 16, previous 14 and
    // current 1, the difference is -14, which becomes 2: frames 15 and 0 are missing.
    const int missing = ((frameNum - prev - 1) % maxFrameNum + maxFrameNum) % maxFrameNum;
    const int limit = std::max(sps->NumRefFrames, 1);
    int placeholders = 0;
    // Each missing frame takes a place in the window, pushing out the oldest short-term picture
    // once the window is full. With limit 4, three short-term pictures and three missing frames,
    // the first fits and the next two push out one each, leaving one. Long-term pictures count but
    // are not removed.
    for (int i = 0; i < missing && inst->ShortTermCount > 0; ++i) {
      if (inst->ShortTermCount + inst->LongTermCount + placeholders >= limit) {
        // The oldest picture is the last entry. It leaves the array and loses its slot before its
        // reference is released.
        AvcPicture* oldest = inst->ShortTerm[--inst->ShortTermCount];
        inst->ShortTerm[inst->ShortTermCount] = nullptr;
        oldest->Slot = -1;
        Avc_ReleasePicture(inst, oldest);
      }
      placeholders = std::min(placeholders + 1, limit);
    }
  }
  // Frame number offset.
  if (frameNum < prev) inst->FrameNumOffset = Wrap(int64_t{inst->FrameNumOffset} + maxFrameNum);
  inst->PrevFrameNum = frameNum;
  int top = 0, bottom = 0;
  if (sps->PocType == 0) {
    const int maxLsb = 1 << sps->Log2MaxPocLsb;
    const int lsb = poc0;
    int msb = inst->PrevPocMsb;
    const int64_t prevLsb = inst->PrevPocLsb;
    // Only the low bits are sent, so a jump of about half the range is read as a wrap. With maxLsb
    // 16, going from 14 to 2 adds 16 and gives 18. From 1 up to 15 subtracts 16. A step of exactly
    // half counts as a wrap only when downwards.
    if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2)
      msb = Wrap(int64_t{msb} + maxLsb);
    else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2)
      msb = Wrap(int64_t{msb} - maxLsb);
    inst->PocMsb = msb;
    top = Wrap(int64_t{msb} + lsb);
    bottom = Wrap(int64_t{top} + poc1);
    // Only reference pictures move the base for the next prediction, so dropping a non-reference
    // picture does not disturb later values.
    if (reference) {
      inst->PrevPocMsb = msb;
      inst->PrevPocLsb = lsb;
    }
  } else if (sps->PocType == 1) {
    const int cycle = sps->RefFramesInPocCycle;
    // An empty cycle forces 0 here, which also keeps the divisions below from dividing by zero.
    int64_t absFrameNum = cycle ? int64_t{inst->FrameNumOffset} + frameNum : 0;
    if (!reference && absFrameNum > 0) --absFrameNum;
    int64_t expected = 0;
    if (absFrameNum > 0) {
      // PocCycleSums[i] is the sum of the first i offsets, so the entry at cycle covers a whole
      // cycle. Offsets 2 and 4 give sums 0, 2, 6; absFrameNum 5 is two full cycles plus one frame,
      // 2 * 6 + 2 = 14.
      const int64_t cycleCount = (absFrameNum - 1) / cycle;
      const int inCycle = static_cast<int>((absFrameNum - 1) % cycle);
      expected = cycleCount * sps->PocCycleSums[cycle] + sps->PocCycleSums[inCycle + 1];
    }
    if (!reference) expected += sps->OffsetForNonRefPic;
    top = Wrap(expected + poc0);
    bottom = Wrap(int64_t{top} + sps->OffsetForTopToBottomField + poc1);
  } else {
    // Output follows decoding order: reference pictures get even numbers and non-reference ones
    // the odd number just below. Offset 16 with frame_num 3 gives 38 or 37.
    const int64_t v = 2 * (int64_t{inst->FrameNumOffset} + frameNum);
    top = bottom = Wrap(sc->IsIdr ? 0 : reference ? v : v - 1);
  }
  pocOut[0] = top;
  pocOut[1] = bottom;
  pocOut[2] = std::min(top, bottom);
  sc->CurrentPoc = pocOut[2];
}

// Parses one slice header. inst is set for the first slice of a picture and null for later ones,
// which reach the parameter sets through sc->Instance. Fields must be read in bitstream order,
// since each read starts where the last one ended. Answers ERR_NONE, AVC_SKIPPED or an error.
ErrorCode Avc_SliceHeader(AvcSliceContext* sc, AvcInstance* inst, const void* record) {
  BitReader* r = &sc->Bits;
  AvcInstance* owner = sc->Instance;
  AvcSliceSyntax& syntax = sc->Syntax;
  syntax = AvcSliceSyntax{};

  // First macroblock, slice type, PPS and SPS.
  const uint32_t firstMb = Bits_ReadGolombLong(r) - 1;
  const uint32_t sliceType = Bits_ReadGolombLong(r) - 1;
  const uint32_t ppsId = Bits_ReadGolombLong(r) - 1;
  // The values are unsigned, so a 0 from the reader wraps to the maximum after the subtraction and
  // is refused too. firstMb has to wait until the SPS gives the picture size.
  if (sliceType > 9 || ppsId > 255) return ERR_INVALID_DATA;
  syntax.FirstMbInSlice = static_cast<int>(firstMb);
  syntax.SliceType = static_cast<int>(sliceType);
  syntax.PpsId = static_cast<int>(ppsId);
  AvcPps* pps = Avc_FindPps(owner, static_cast<int>(ppsId));
  if (!pps || !pps->Valid) return ERR_INVALID_DATA;
  AvcSps* sps = Avc_FindSps(owner, pps->SpsId);
  if (!sps || !sps->Valid) return ERR_INVALID_DATA;
  // All slices of a picture share its SPS (its buffers have that geometry).
  if (!inst && sps != sc->Sps) return ERR_INVALID_DATA;
  // Types 5 to 9 repeat 0 to 4; 7 is handled as 2.
  const int type = static_cast<int>(sliceType % 5);
  const bool intra = type == AVC_SLICE_I || type == AVC_SLICE_SI;
  sc->SliceType = static_cast<uint8_t>(type);
  sc->Pps = pps;
  sc->Cabac = pps->Cabac;
  sc->ConstrainedIntraPred = pps->ConstrainedIntraPred;
  sc->Transform8x8 = pps->Transform8x8;
  sc->WeightedPred = pps->WeightedPred;
  sc->WeightedBipredIdc = pps->WeightedBipredIdc;
  sc->DeblockingControlPresent = pps->DeblockingControlPresent;
  sc->RedundantPicCntPresent = pps->RedundantPicCntPresent;
  sc->InitQp = pps->InitQp;
  // Entry 12 is qPi 0. Avc_ParsePps clamps the offset to -12..12, so a QP of 0 to 51 reaches
  // entries 0 to 75, exactly the table. Offset 5 with QP 30 reads qPi 35, which is 33.
  sc->ChromaQpTable = kAvcChromaQp + 12 + pps->ChromaQpOffset;
  sc->SecondChromaQpTable = kAvcChromaQp + 12 + pps->SecondChromaQpOffset;
  if (inst) {
    sc->TransformBypass = sps->TransformBypass;
    sc->Direct8x8Inference = sps->Direct8x8Inference;
    sc->FrameMbsOnly = sps->FrameMbsOnly;
    sc->DeltaPicOrderAlwaysZero = sps->DeltaPicOrderAlwaysZero;
    sc->HighProfile444 = sps->ProfileIdc > 199;
  }

  // frame_num and the first macroblock's position.
  const int frameNum = static_cast<int>(Bits_Read(r, sps->Log2MaxFrameNum));
  syntax.FrameNum = frameNum;
  if (firstMb >= static_cast<uint32_t>(sps->WidthMbs * sps->HeightMbs)) return ERR_INVALID_DATA;
  // Row above bit 6, column in the low six bits, so a row may hold at most 64 macroblocks. With 40
  // per row, macroblock 85 is row 2, column 5: 2 * 64 + 5 = 133.
  sc->FirstMb = static_cast<int>(firstMb / sps->WidthMbs) << 6 | static_cast<int>(firstMb % sps->WidthMbs);
  sc->MbLimit = sps->HeightMbs << 6;

  // IDR and picture order count syntax.
  const bool idrUnit = sc->NalType == 5;
  if (idrUnit) syntax.IdrPicId = static_cast<int>(Bits_ReadGolombLong(r) - 1);
  int pocSyntax[2] = {0, 0};
  if (sps->PocType == 0) {
    pocSyntax[0] = syntax.PocLsb = static_cast<int>(Bits_Read(r, sps->Log2MaxPocLsb));
    if (pps->BottomFieldPicOrderPresent) pocSyntax[1] = syntax.DeltaPocBottom = Bits_ReadSeLong(r);
  } else if (sps->PocType == 1 && !sps->DeltaPicOrderAlwaysZero) {
    pocSyntax[0] = syntax.DeltaPoc[0] = Bits_ReadSeLong(r);
    if (pps->BottomFieldPicOrderPresent) pocSyntax[1] = syntax.DeltaPoc[1] = Bits_ReadSeLong(r);
  }

  // The picture (first slice) or a change of slice type (later slices).
  if (inst) {
    // This sits mid-header because it needs frame_num and the POC syntax, while the list and
    // weight steps below need the reference copies it makes.
    const ErrorCode result = StartPicture(sc, inst, sps, pps, record, frameNum, pocSyntax);
    if (result != ERR_NONE) return result;
  } else if (sc->SliceType != sc->PrevSliceType && sc->CurrentPicture) {
    Avc_SetupPictureBuffers(sc, sps, sc->CurrentPicture);
  }
  sc->PrevSliceType = sc->SliceType;

  // Redundancy, direct mode and the active reference counts.
  sc->RedundantPicCnt = 0;
  if (pps->RedundantPicCntPresent)
    sc->RedundantPicCnt = static_cast<uint8_t>(std::min<uint32_t>(Bits_ReadGolombLong(r) - 1, 255));
  sc->DirectSpatial = 0;
  if (type == AVC_SLICE_B) sc->DirectSpatial = static_cast<uint8_t>(Bits_Read(r, 1));
  sc->NumRefIdxActive[0] = sc->NumRefIdxActive[1] = 0;
  if (!intra) {
    uint32_t count[2] = {static_cast<uint32_t>(pps->NumRefIdxL0Default),
                         static_cast<uint32_t>(pps->NumRefIdxL1Default)};
    if (Bits_Read(r, 1)) {  // num_ref_idx_active_override_flag
      // The syntax codes the count minus one and this reader answers the value plus one, so the
      // result is the count itself.
      count[0] = Bits_ReadGolombLong(r);
      if (type == AVC_SLICE_B) count[1] = Bits_ReadGolombLong(r);
    }
    // At most 32 entries per list.
    if (count[0] > AVC_MAX_REFS || (type == AVC_SLICE_B && count[1] > AVC_MAX_REFS)) return ERR_INVALID_DATA;
    sc->NumRefIdxActive[0] = static_cast<int>(count[0]);
    sc->NumRefIdxActive[1] = type == AVC_SLICE_B ? static_cast<int>(count[1]) : 0;
  }
  if (!Avc_InitRefLists(sc, sps->Log2MaxFrameNum)) return ERR_INVALID_DATA;

  // Weighted prediction.
  sc->WeightMode = 0;
  if ((pps->WeightedPred && (type == AVC_SLICE_P || type == AVC_SLICE_SP)) ||
      (pps->WeightedBipredIdc == 1 && type == AVC_SLICE_B)) {
    // Explicit weights are read from the header; a result of 0 leaves weighting off, a negative
    // one refuses the slice.
    const int changed = Avc_ParsePredWeights(sc);
    if (changed < 0) return ERR_INVALID_DATA;
    sc->WeightMode = changed ? 1 : 0;
  } else if (pps->WeightedBipredIdc == 2 && type == AVC_SLICE_B) {
    // Implicit weights use no header bits; they are derived from the two lists and the current
    // POC.
    sc->WeightMode = Avc_ImplicitWeights(sc, sc->Recon.ImplicitWeight, sc->RefList[0], sc->NumRefIdxActive[0],
                                         sc->RefList[1], sc->NumRefIdxActive[1], sc->CurrentPoc)
                         ? 2
                         : 0;
  }

  // Reference marking (the syntax only, for later slices).
  if (sc->NalRefIdc != 0) Avc_MarkReferences(sc, inst, sps);
  // Tested after marking. With NumRefFrames 4, recovery ends once four references are held or at
  // the ninth counted reference picture (9 > 8).
  if (inst && sc->IsReference && inst->State == AVC_STATE_RECOVERING) {
    if (inst->RecoveryRefs >= 0) ++inst->RecoveryRefs;
    if (inst->LongTermCount + inst->ShortTermCount >= sps->NumRefFrames ||
        inst->RecoveryRefs > 2 * sps->NumRefFrames)
      inst->State = AVC_STATE_NORMAL;
  }

  // The first slice's type decides for the whole picture.
  if (inst) {
    // Skipping: marking has been applied, so a skipped reference picture
    // keeps its place in the reference lists.
    if (((inst->State == AVC_STATE_SEEK || (sc->Flags & AVC_FLAG_I_ONLY)) && !intra) ||
        (!sc->IsReference && (sc->Flags & AVC_FLAG_SKIP_NONREF))) {
      inst->ReorderCountdown = 0;
      return AVC_SKIPPED;
    }
    // The output queue.
    AvcPicture* pic = sc->CurrentPicture;
    // A full queue leaves the picture out without an error, and Queued prevents a second entry.
    // While recovering, Avc_RecoveryTest must also agree.
    if (inst->OutCount < AVC_QUEUE_MAX && !pic->Queued &&
        (inst->State != AVC_STATE_RECOVERING || Avc_RecoveryTest(sc, inst))) {
      inst->Out[inst->OutCount++] = pic;
      pic->Queued = 1;
      ++pic->RefCount;
    }
    sc->PictureOpen = 1;
  }

  // Entropy coding and quantiser.
  sc->CabacInitIdc = -1;
  // Intra slices carry no cabac_init_idc, so 3 stands for them and no bits are read; -1 marks a
  // CAVLC slice.
  if (pps->Cabac) sc->CabacInitIdc = intra ? 3 : static_cast<int>(std::min<uint32_t>(Bits_ReadGolombLong(r) - 1, 2));
  const int qpDelta = std::clamp(Bits_ReadSeLong(r), -128, 128);
  syntax.SliceQpDelta = qpDelta;
  // InitQp 26 with a delta of 30 gives 56, limited to 51. The contexts set up next depend on this
  // QP and on CabacInitIdc.
  sc->Qp = std::clamp(pps->InitQp + qpDelta, 0, 51);
  Avc_CabacInitContexts(sc);  // CABAC slices only
  // The SP and SI fields are read only to move the reader past them.
  if (type == AVC_SLICE_SP) Bits_Read(r, 1);  // sp_for_switch_flag
  if (type == AVC_SLICE_SP || type == AVC_SLICE_SI) Bits_ReadSeLong(r);  // slice_qs_delta

  // Deblocking.
  sc->DeblockMode = 1;
  sc->FilterOffsetA = sc->FilterOffsetB = 0;
  if (pps->DeblockingControlPresent) {
    const uint32_t idc = std::min<uint32_t>(Bits_ReadGolombLong(r) - 1, 2);
    syntax.DisableDeblockingFilterIdc = static_cast<int>(idc);
    // The first two codes swap: 0 (filter) becomes 1 and 1 (off) becomes 0, while 2 stays.
    sc->DeblockMode = idc == 0 ? 1 : idc == 1 ? 0 : 2;
    if (idc != 1) {
      // Offsets are sent halved, so -6..6 becomes -12..12.
      sc->FilterOffsetA = std::clamp(Bits_ReadSeLong(r), -6, 6) * 2;
      sc->FilterOffsetB = std::clamp(Bits_ReadSeLong(r), -6, 6) * 2;
    }
  }
  // The flags are applied after parsing, so the reader stays in step and syntax keeps the value
  // from the stream.
  if ((sc->Flags & AVC_FLAG_NO_DEBLOCK) || (!sc->IsReference && (sc->Flags & AVC_FLAG_NO_DEBLOCK_NONREF)))
    sc->DeblockMode = 0;

  syntax.HeaderEndBit = Avc_BitPos(sc);
  // One check covers the reads above. On a first slice the marking and queueing are already done
  // when this error is returned.
  if (Avc_PastEnd(sc)) return ERR_INVALID_DATA;  // the unit ended inside the header

  // Dequantisation tables of this slice's PPS.
  if (sc->DequantPps != pps || inst) {
    // The first slice rebuilds even for the same pps pointer, because Avc_ParsePps and
    // Avc_ParseSps change records in place. The old tables are released first, and the entries are
    // copied only after the build.
    Avc_ReleaseDequant(owner, sc->DequantTables);
    sc->DequantTables = Avc_BuildDequant(owner, pps, sps);
    std::copy(std::begin(pps->Dequant), std::end(pps->Dequant), sc->Dequant);
    sc->DequantPps = pps;
  }

  // Reconstruction set-up for the slice.
  Avc_SliceSetup(&sc->Recon, sc->CurrentPicture, sc->DeblockMode, sc->WeightMode, sc->Cabac);
  return ERR_NONE;
}
