// The picture pool with its frame buffers and motion buffers, the reference
// arrays and decoded reference picture marking (sliding window and memory
// management operations), and the IDR reset.
//
// Frame buffer layout: a luma area of FramePitch x (HeightMbs + 4) x 16 bytes
// (32 border pixels on every side), then a chroma area of half that size in
// which each row of FramePitch bytes holds a U row in its left half and the
// V row in its right half.
#include <algorithm>
#include <cstring>

#include "h264/avc_internal.h"

namespace {

void DestroyPicture(AvcInstance* inst, AvcPicture* pic) {
  Avc_Free(inst, pic->FrameBlock, pic->FrameBlockSize);
  Avc_Free(inst, pic->MbMap, pic->MbMapSize);
  if (pic->MotionL1 != pic->MotionL0) Avc_Free(inst, pic->MotionL1, pic->MotionSize);
  Avc_Free(inst, pic->MotionL0, pic->MotionSize);
  Avc_Free(inst, pic, sizeof *pic);
}

// Takes a picture out of every reference array it is in; the caller holds
// the reference that the array held.
void LeaveReferences(AvcPicture* pic) { pic->Slot = -1; }

int CountLongTerm(const AvcInstance* inst) {
  int n = 0;
  for (const AvcPicture* p : inst->LongTerm) n += p != nullptr;
  return n;
}

// Drops the oldest short-term reference; answers its slot (-1 when none).
int DropOldestShortTerm(AvcInstance* inst) {
  if (inst->ShortTermCount == 0) return -1;
  AvcPicture* oldest = inst->ShortTerm[inst->ShortTermCount - 1];
  const int slot = oldest->Slot;
  inst->ShortTerm[--inst->ShortTermCount] = nullptr;
  LeaveReferences(oldest);
  Avc_ReleasePicture(inst, oldest);
  return slot;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pool.
// ---------------------------------------------------------------------------
AvcPicture* Avc_NewPicture(AvcInstance* inst) {
  const AvcSps* sps = inst->ActiveSps;
  auto* pic = static_cast<AvcPicture*>(Avc_AllocZero(inst, sizeof(AvcPicture)));
  if (!pic) return nullptr;
  inst->PictureCount += 16;
  // Successive frame buffers start 16 bytes further into their 256-byte line.
  const size_t size = static_cast<size_t>(sps->LumaAreaSize) * 3 / 2 + inst->PictureCount + 256;
  pic->FrameBlock = Avc_AllocZero(inst, size);
  if (!pic->FrameBlock) {
    Avc_Free(inst, pic, sizeof *pic);
    return nullptr;
  }
  pic->FrameBlockSize = size;
  pic->FrameBase = reinterpret_cast<uint8_t*>(((reinterpret_cast<uintptr_t>(pic->FrameBlock) + 255) & ~uintptr_t(255)) +
                                              inst->PictureCount);
  pic->Slot = -1;
  pic->Generation = inst->PoolGeneration;
  return pic;
}

AvcPicture* Avc_TakePicture(AvcInstance* inst) {
  if (AvcPicture* pic = inst->FreePictures) {
    inst->FreePictures = pic->FreeLink;
    pic->FreeLink = nullptr;
    return pic;
  }
  return Avc_NewPicture(inst);
}

void Avc_ReleasePicture(AvcInstance* inst, AvcPicture* pic) {
  if (!pic || --pic->RefCount > 0) return;
  if (pic->RefCount < 0) return;  // already free
  pic->Queued = 0;
  pic->Slot = -1;
  if (pic->Generation != inst->PoolGeneration) {
    // Buffers of an older geometry are never reused. The picture may just
    // have been handed out, whose planes stay valid until the next call:
    // it is freed then.
    pic->FreeLink = inst->Retired;
    inst->Retired = pic;
    return;
  }
  pic->FreeLink = inst->FreePictures;
  inst->FreePictures = pic;
}

void Avc_ReleaseEntry(AvcInstance* inst, AvcPicture** array, int* count, int index, bool closeGap) {
  AvcPicture* pic = array[index];
  if (closeGap) {
    std::memmove(&array[index], &array[index + 1], sizeof(AvcPicture*) * (*count - index - 1));
    array[*count - 1] = nullptr;
  } else {
    array[index] = nullptr;
  }
  if (pic) --*count;
  Avc_ReleasePicture(inst, pic);
}

void Avc_ReleaseArray(AvcInstance* inst, AvcPicture** array, int* count) {
  for (int i = 0; i < 16; ++i) {
    if (array[i]) LeaveReferences(array[i]);
    Avc_ReleasePicture(inst, array[i]);
    array[i] = nullptr;
  }
  *count = 0;
}

void Avc_ReleaseHeld(AvcInstance* inst) {
  Avc_ReleasePicture(inst, inst->HeldPicture);
  inst->HeldPicture = nullptr;
}

void Avc_ReleaseReferences(AvcInstance* inst) {
  Avc_ReleaseArray(inst, inst->LongTerm, &inst->LongTermCount);
  Avc_ReleaseArray(inst, inst->ShortTerm, &inst->ShortTermCount);
}

void Avc_FreeRetired(AvcInstance* inst) {
  while (AvcPicture* pic = inst->Retired) {
    inst->Retired = pic->FreeLink;
    DestroyPicture(inst, pic);
  }
}

void Avc_FreePool(AvcInstance* inst) {
  // The held picture stays: its planes are the caller's until the next
  // picture is handed out (it is freed then, being of the old geometry).
  Avc_ReleaseReferences(inst);
  while (AvcPicture* pic = inst->FreePictures) {
    inst->FreePictures = pic->FreeLink;
    DestroyPicture(inst, pic);
  }
  inst->PictureCount = 0;
}

bool Avc_RebuildPool(AvcInstance* inst, const AvcSps* sps) {
  if (sps->LumaAreaSize == inst->ChromaOffset && sps->WidthMbs == inst->PoolWidthMbs &&
      sps->HeightMbs == inst->PoolHeightMbs)
    return false;
  Avc_FreePool(inst);
  ++inst->PoolGeneration;
  inst->ChromaOffset = sps->LumaAreaSize;
  inst->PoolWidthMbs = sps->WidthMbs;
  inst->PoolHeightMbs = sps->HeightMbs;
  for (int i = 0; i < sps->NumRefFrames + 2; ++i) {
    AvcPicture* pic = Avc_NewPicture(inst);
    if (!pic) break;
    pic->FreeLink = inst->FreePictures;
    inst->FreePictures = pic;
  }
  return true;
}

void* Avc_TakeSideBuffer(AvcInstance* inst, const AvcSps* sps) {
  for (AvcPicture* pic = inst->FreePictures; pic; pic = pic->FreeLink) {
    if (pic->MotionL0) {
      void* buffer = pic->MotionL0;
      if (pic->MotionL1 == pic->MotionL0) pic->MotionL1 = nullptr;
      pic->MotionL0 = nullptr;
      return buffer;
    }
    if (pic->MotionL1) {
      void* buffer = pic->MotionL1;
      pic->MotionL1 = nullptr;
      return buffer;
    }
  }
  return Avc_Alloc(inst, static_cast<size_t>(sps->WidthMbs) * sps->HeightMbs * 64);
}

// Per-macroblock buffers: only reference pictures of streams that may
// reorder need them (a later B picture reads them as co-located picture).
void Avc_SetupPictureBuffers(AvcSliceContext* sc, const AvcSps* sps, AvcPicture* pic) {
  if (!sc->IsReference || !sps->MayReorder) return;
  AvcInstance* inst = sc->Instance;
  const size_t motionSize = static_cast<size_t>(sps->WidthMbs) * sps->HeightMbs * 64;
  pic->MotionSize = motionSize;
  if (!pic->MotionL0) pic->MotionL0 = static_cast<uint32_t*>(Avc_TakeSideBuffer(inst, sps));
  if (sc->SliceType == AVC_SLICE_B) {
    if (!pic->MotionL1 || pic->MotionL1 == pic->MotionL0)
      pic->MotionL1 = static_cast<uint32_t*>(Avc_TakeSideBuffer(inst, sps));
  } else if (pic->MotionL1 != pic->MotionL0 && sc->PrevSliceType == 255) {
    // A P picture shares one buffer for both lists; a later P slice of a
    // picture that began with B slices keeps the list-1 data they wrote.
    Avc_Free(inst, pic->MotionL1, motionSize);
    pic->MotionL1 = pic->MotionL0;
  }
  if (!pic->MbMap) {
    for (AvcPicture* f = inst->FreePictures; f; f = f->FreeLink) {
      if (f->MbMap) {
        pic->MbMap = f->MbMap;
        f->MbMap = nullptr;
        break;
      }
    }
    if (!pic->MbMap) pic->MbMap = static_cast<uint8_t*>(Avc_Alloc(inst, static_cast<size_t>(sps->HeightMbs) * 64));
    pic->MbMapSize = static_cast<size_t>(sps->HeightMbs) * 64;
  }
}

// ---------------------------------------------------------------------------
// Reference marking.
// ---------------------------------------------------------------------------
void Avc_IdrReset(AvcInstance* inst) {
  Avc_ReleaseReferences(inst);
  inst->PocMsb = inst->PrevPocMsb = inst->PrevPocLsb = inst->PrevFrameNum = inst->FrameNumOffset = 0;
  inst->State = AVC_STATE_NORMAL;
  Avc_LowerQueuedPocs(inst);
}

void Avc_LowerQueuedPocs(AvcInstance* inst) {
  // Pictures waiting for output keep their order and come before every
  // picture of the new sequence.
  for (int i = 0; i < inst->OutCount; ++i)
    inst->Out[i]->OutputPoc = Avc_SaturatePoc(int64_t{inst->Out[i]->OutputPoc} - AVC_POC_LOWER);
  inst->RecoveryPoc = Avc_SaturatePoc(int64_t{inst->RecoveryPoc} - AVC_POC_LOWER);
  inst->LastOutputPoc = inst->RaisedAtPoc = -1;
}

void Avc_SetLongTerm(AvcInstance* inst, int index, AvcPicture* pic) {
  if (index < 0 || index >= 16) {
    if (pic) {
      LeaveReferences(pic);
      Avc_ReleasePicture(inst, pic);
    }
    return;
  }
  if (inst->LongTerm[index] == pic) {
    if (pic) Avc_ReleasePicture(inst, pic);  // already there: the extra reference goes
    return;
  }
  if (pic) {
    // A picture is in at most one long-term entry.
    for (AvcPicture*& entry : inst->LongTerm)
      if (entry == pic) {
        entry = nullptr;
        Avc_ReleasePicture(inst, pic);
      }
  }
  if (AvcPicture* old = inst->LongTerm[index]) {
    LeaveReferences(old);
    Avc_ReleasePicture(inst, old);
  }
  inst->LongTerm[index] = pic;
  inst->LongTermCount = CountLongTerm(inst);
}

AvcPicture* Avc_FindShortTerm(AvcPicture** array, int* count, int frameNum, AvcInstance* inst) {
  for (int i = 0; i < *count; ++i) {
    AvcPicture* pic = array[i];
    if (pic->FrameNum != frameNum) continue;
    if (inst) {
      std::memmove(&array[i], &array[i + 1], sizeof(AvcPicture*) * (*count - i - 1));
      array[--*count] = nullptr;
    }
    return pic;
  }
  return nullptr;
}

int Avc_MarkReferences(AvcSliceContext* sc, AvcInstance* inst, const AvcSps* sps) {
  BitReader* r = &sc->Bits;
  AvcPicture* cur = inst ? sc->CurrentPicture : nullptr;
  bool wentLong = false;
  const int maxFrameNum = 1 << sps->Log2MaxFrameNum;
  int currPicNum = sc->Syntax.FrameNum;  // 0 after a reset (operation 5)
  if (sc->NalType == 5) {
    Bits_Read(r, 1);                 // no_output_of_prior_pics_flag
    if (Bits_Read(r, 1) && cur) {    // long_term_reference_flag
      ++cur->RefCount;
      Avc_SetLongTerm(inst, 0, cur);
      wentLong = true;
    }
  } else if (Bits_Read(r, 1)) {  // adaptive_ref_pic_marking_mode_flag
    for (;;) {
      const uint32_t op = Bits_ReadGolombLong(r) - 1;
      if (op == 0 || op > 6 || Avc_PastEnd(sc)) break;
      uint32_t a = 0, b = 0;
      if (op == 1 || op == 3) a = Bits_ReadGolombLong(r) - 1;  // difference_of_pic_nums_minus1
      if (op == 2) a = Bits_ReadGolombLong(r) - 1;             // long_term_pic_num
      if (op == 3 || op == 6) b = Bits_ReadGolombLong(r) - 1;  // long_term_frame_idx
      if (op == 4) a = Bits_ReadGolombLong(r) - 1;             // max_long_term_frame_idx_plus1
      if (!inst) continue;
      // Pictures an operation names that do not exist are passed over.
      const int picFrameNum =
          static_cast<int>((int64_t{currPicNum} - int64_t{a} - 1) % maxFrameNum + maxFrameNum) %
          maxFrameNum;
      switch (op) {
        case 1:
          if (AvcPicture* pic = Avc_FindShortTerm(inst->ShortTerm, &inst->ShortTermCount, picFrameNum, inst)) {
            LeaveReferences(pic);
            Avc_ReleasePicture(inst, pic);
          }
          break;
        case 2:
          if (a < 16) Avc_SetLongTerm(inst, static_cast<int>(a), nullptr);
          break;
        case 3:
          if (AvcPicture* pic = Avc_FindShortTerm(inst->ShortTerm, &inst->ShortTermCount, picFrameNum, inst))
            Avc_SetLongTerm(inst, b < 16 ? static_cast<int>(b) : -1, pic);
          break;
        case 4:
          for (uint32_t i = a; i < 16; ++i) Avc_SetLongTerm(inst, static_cast<int>(i), nullptr);
          break;
        case 5: {
          Avc_ReleaseReferences(inst);
          const int64_t poc = cur->Poc;
          cur->FrameNum = currPicNum = 0;
          cur->Poc = 0;
          cur->TopPoc = Avc_SaturatePoc(cur->TopPoc - poc);
          cur->BottomPoc = Avc_SaturatePoc(cur->BottomPoc - poc);
          inst->PrevPocMsb = 0;
          inst->PrevPocLsb = cur->TopPoc;
          inst->PrevFrameNum = inst->FrameNumOffset = 0;
          cur->OutputPoc = Avc_SaturatePoc(int64_t{cur->OutputPoc} - AVC_POC_LOWER);
          Avc_LowerQueuedPocs(inst);
          break;
        }
        case 6:
          if (b < 16) {
            ++cur->RefCount;
            Avc_SetLongTerm(inst, static_cast<int>(b), cur);
            wentLong = true;
          }
          break;
      }
    }
  }
  if (!inst) return 0;
  if (!wentLong) {
    // Sliding window: the oldest short-term reference makes room (also after
    // adaptive marking, so that the arrays never overflow).
    const int limit = std::max(sps->NumRefFrames, 1);
    if (inst->ShortTermCount + inst->LongTermCount >= limit) {
      const int slot = DropOldestShortTerm(inst);
      if (cur->Slot < 0) cur->Slot = static_cast<int8_t>(slot);
    }
    // Sixteen slots: the arrays never hold more than 16 pictures together.
    while (inst->ShortTermCount + inst->LongTermCount >= 16 && inst->ShortTermCount > 0) DropOldestShortTerm(inst);
    if (inst->ShortTermCount + inst->LongTermCount < 16) {
      std::memmove(&inst->ShortTerm[1], &inst->ShortTerm[0], sizeof(AvcPicture*) * inst->ShortTermCount);
      inst->ShortTerm[0] = cur;
      ++inst->ShortTermCount;
      ++cur->RefCount;
    }
  } else {
    while (inst->ShortTermCount + inst->LongTermCount > 16 && inst->ShortTermCount > 0) DropOldestShortTerm(inst);
  }
  // A reference picture without a slot takes the lowest free one.
  if (cur->Slot < 0) {
    uint32_t used = 0;
    for (int i = 0; i < inst->ShortTermCount; ++i)
      if (inst->ShortTerm[i] != cur && inst->ShortTerm[i]->Slot >= 0) used |= 1u << inst->ShortTerm[i]->Slot;
    for (const AvcPicture* p : inst->LongTerm)
      if (p && p != cur && p->Slot >= 0) used |= 1u << p->Slot;
    int slot = 0;
    while (slot < 16 && (used >> slot & 1)) ++slot;
    cur->Slot = static_cast<int8_t>(slot < 16 ? slot : -1);
  }
  return 0;
}
