// Output in display order: the queue of decoded pictures, the reorder depth
// that the decoder learns from the stream, the random-access and recovery
// test for queueing, and the user-record ring.
#include <algorithm>
#include <cstring>

#include "h264/avc_internal.h"

void Avc_PushUserData(AvcInstance* inst, const void* record) {
  if (!record || inst->UserSize == 0) return;
  std::memcpy(inst->Ring[inst->RingTail], record, inst->UserSize);
  inst->RingTail = (inst->RingTail + 1) % 16;
  if (inst->RingTail == inst->RingHead) inst->RingHead = (inst->RingHead + 1) % 16;  // the oldest is lost
}

void Avc_UpdateReorderDepth(AvcInstance* inst, const AvcSps* sps) {
  if (sps->NumReorderFrames > 0) {
    inst->ReorderCountdown = 0;
    inst->ReorderDepth = std::max(inst->ReorderDepth, sps->NumReorderFrames);
  } else if (inst->ReorderCountdown > 0) {
    --inst->ReorderCountdown;
  }
  if (inst->ReorderDepth == 0 && sps->MayReorder) inst->ReorderDepth = 1;
}

bool Avc_RecoveryTest(const AvcSliceContext* sc, const AvcInstance* inst) {
  if (inst->RecoveryRefs < 0 || sc->CurrentPicture->Poc < inst->RecoveryPoc) return false;
  return sc->SliceType == AVC_SLICE_I || sc->SliceType == AVC_SLICE_SI ||
         (sc->NumRefIdxActive[0] <= 1 && sc->NumRefIdxActive[1] <= 1);
}

static void RemoveFromQueue(AvcInstance* inst, int index) {
  AvcPicture* pic = inst->Out[index];
  std::memmove(&inst->Out[index], &inst->Out[index + 1], sizeof(AvcPicture*) * (inst->OutCount - index - 1));
  inst->Out[--inst->OutCount] = nullptr;
  pic->Queued = 0;
  Avc_ReleasePicture(inst, pic);
}

// Structure code handed out: 0 progressive, 1 top field first, 3 bottom
// field first; from the SEI pic_struct when one was in force, else from the
// field order counts.
static int StructureOf(const AvcPicture* pic) {
  const int code = pic->StructureCode;
  if (code == 0 || code == 7 || code == 8) return 0;
  if (code >= 1 && code <= 6) return (code & 1) ? 1 : 3;
  if (pic->TopPoc == pic->BottomPoc) return 0;
  return pic->TopPoc <= pic->BottomPoc ? 1 : 3;
}

ErrorCode Avc_OutputPicture(AvcInstance* inst, uint8_t** planesOut, void* userOut, int* structureOut, int flags,
                            const void* record, bool drain) {
  if (!planesOut) {
    if (!(flags & AVC_FLAG_UNIT)) {
      if (flags & AVC_FLAG_USER_FIFO) Avc_PushUserData(inst, record);
      inst->OutputPending = 1;
    }
    return ERR_NONE;
  }
  for (;;) {
    std::fill(planesOut, planesOut + 4, nullptr);
    if (inst->OutCount == 0) return ERR_NEED_MORE_DATA;

    // The picture to hand out: the lowest output POC (the earliest queued on
    // a tie), or the first queued in decoding order.
    int chosen = 0;
    bool keyQueued = false;
    for (int i = 0; i < inst->OutCount; ++i) {
      keyQueued |= inst->Out[i]->IsKey != 0;
      if (!(flags & AVC_FLAG_DECODE_ORDER) && inst->Out[i]->OutputPoc < inst->Out[chosen]->OutputPoc) chosen = i;
    }
    if (flags & AVC_FLAG_DECODE_ORDER) inst->ReorderCountdown = 0;
    AvcPicture* pic = inst->Out[chosen];
    const int poc = pic->OutputPoc;

    // Learning: early in a stream without a stated reorder depth, a jump in
    // POC larger than the queue's smallest step means that pictures may
    // still arrive in between.
    if (inst->ReorderCountdown > 0 && inst->ReorderDepth < inst->OutCount && inst->LastOutputPoc != -1 &&
        (pic->Slot >= 0 || poc != inst->RaisedAtPoc)) {
      int64_t step = 2;
      for (int i = 0; i < inst->OutCount; ++i)
        if (i != chosen) step = std::min(step, int64_t{inst->Out[i]->OutputPoc} - poc);
      if (inst->LastOutputPoc < poc - step) {
        inst->ReorderDepth = inst->OutCount;
        inst->RaisedAtPoc = poc;
      }
    }

    if (!drain) {
      if (inst->OutCount <= inst->ReorderDepth) {
        if (flags & AVC_FLAG_USER_FIFO_WAIT) Avc_PushUserData(inst, record);
        return ERR_NEED_MORE_DATA;
      }
      const int refFrames = inst->ActiveSps ? inst->ActiveSps->NumRefFrames : 0;
      if (refFrames > 3 && inst->OutCount <= refFrames / 2) {
        if (flags & AVC_FLAG_USER_FIFO) Avc_PushUserData(inst, record);
        return ERR_NEED_MORE_DATA;
      }
    }

    // A picture that comes out after a later one shows that the depth is too
    // small.
    if (inst->ReorderDepth < 3 && inst->LastOutputPoc != -1 && poc < inst->LastOutputPoc) ++inst->ReorderDepth;
    inst->LastOutputPoc = poc;

    if (userOut && inst->UserSize > 0) {
      if (!(flags & AVC_FLAG_USER_FIFO)) {
        if (pic->HasUserRecord) std::memcpy(userOut, pic->UserRecord, inst->UserSize);
      } else if (inst->RingHead == inst->RingTail) {
        if (record) std::memcpy(userOut, record, inst->UserSize);
      } else {
        std::memcpy(userOut, inst->Ring[inst->RingHead], inst->UserSize);
        inst->RingHead = (inst->RingHead + 1) % 16;
        Avc_PushUserData(inst, record);
      }
    }
    if (structureOut) *structureOut = StructureOf(pic);

    // After a random-access point, pictures before it that are no key
    // pictures themselves are dropped.
    if (keyQueued && !pic->IsKey) {
      RemoveFromQueue(inst, chosen);
      continue;
    }
    std::copy(pic->Planes, pic->Planes + 4, planesOut);
    Avc_ReleaseHeld(inst);
    if (flags & AVC_FLAG_HOLD_OUTPUT) {
      ++pic->RefCount;
      inst->HeldPicture = pic;
    }
    RemoveFromQueue(inst, chosen);
    return ERR_NONE;
  }
}
