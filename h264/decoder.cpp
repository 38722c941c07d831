// Decoder instance: set-up and tear-down, input gathering, access-unit
// splitting and the decode call.
#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <new>

#include "h264/avc_internal.h"

// ---------------------------------------------------------------------------
// Memory: everything through the caller's allocator, sizes always known.
// ---------------------------------------------------------------------------
void* Avc_Alloc(AvcInstance* inst, size_t size) { return inst->Alloc->Alloc(inst->Alloc, size, 0); }

void* Avc_AllocZero(AvcInstance* inst, size_t size) {
  void* p = Avc_Alloc(inst, size);
  if (p) std::memset(p, 0, size);
  return p;
}

void Avc_Free(AvcInstance* inst, void* block, size_t size) {
  if (block) inst->Alloc->Free(inst->Alloc, block, size);
}

// ---------------------------------------------------------------------------
// Slice contexts.
// ---------------------------------------------------------------------------
int Avc_NewSliceContext(AvcInstance* inst, uint32_t cpuCaps, int count) {
  const size_t size = sizeof(AvcSliceContext) * static_cast<size_t>(count) + 64;
  void* block = Avc_Alloc(inst, size);
  if (!block) return 0;
  inst->SliceBlock = block;
  inst->SliceBlockSize = size;
  const uintptr_t aligned = (reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t(63);
  auto* contexts = reinterpret_cast<AvcSliceContext*>(aligned);
  for (int i = 0; i < count; ++i) {
    AvcSliceContext* sc = new (&contexts[i]) AvcSliceContext();
    sc->Instance = inst;
    sc->PrevSliceType = 255;
    Avc_SelectDsp(&sc->Recon, cpuCaps);
    sc->FreeLink = inst->FreeSlices;
    inst->FreeSlices = sc;
  }
  return 1;
}

void Avc_DropPicture(AvcSliceContext* sc) {
  AvcInstance* inst = sc->Instance;
  if (sc->CurrentPicture) Avc_ReleasePicture(inst, sc->CurrentPicture);
  sc->CurrentPicture = nullptr;
  for (AvcPicture*& p : sc->LongTermList) {
    if (p) Avc_ReleasePicture(inst, p);
    p = nullptr;
  }
  for (int i = 0; i < sc->ShortTermListCount; ++i) Avc_ReleasePicture(inst, sc->ShortTermList[i]);
  std::fill(std::begin(sc->ShortTermList), std::end(sc->ShortTermList), nullptr);
  sc->ShortTermListCount = sc->LongTermListCount = 0;
  std::fill(&sc->SlotPicture[0], &sc->SlotPicture[16], nullptr);
  std::fill(&sc->RefPicture[0][0], &sc->RefPicture[0][0] + 2 * AVC_MAX_REFS, nullptr);
  sc->ColocatedMap = nullptr;
  sc->ColocatedMotion[0] = sc->ColocatedMotion[1] = nullptr;
  Avc_ReleaseDequant(inst, sc->DequantTables);
  sc->DequantTables = nullptr;
  sc->DequantPps = nullptr;
  sc->Sps = nullptr;
  sc->Pps = nullptr;
  sc->PrevSliceType = 255;
  sc->PictureOpen = 0;
}

void Avc_ReleaseSliceContext(AvcSliceContext* sc) {
  AvcInstance* inst = sc->Instance;
  Avc_DropPicture(sc);
  sc->NalData = nullptr;
  sc->NalLeft = 0;
  sc->FreeLink = inst->FreeSlices;
  inst->FreeSlices = sc;
}

// ---------------------------------------------------------------------------
// Input buffer.
// ---------------------------------------------------------------------------
constexpr int kNoUnitBegin = INT_MIN;

void Avc_ResetInput(AvcInstance* inst) {
  inst->InConsumed = inst->InEnd = inst->ScanPos = inst->InPicture = 0;
  inst->ScanShift = 0xFFFFFFFFu;
  inst->PendingRecord.Set = 0;
  inst->MarkCount = 0;
  inst->UnitBegin = kNoUnitBegin;
}

bool Avc_BufferInput(AvcInstance* inst, const uint8_t* data, int length) {
  if (inst->InConsumed > 0) {
    std::memmove(inst->InBuf, inst->InBuf + inst->InConsumed, inst->InEnd - inst->InConsumed);
    inst->InEnd -= inst->InConsumed;
    inst->ScanPos = std::max(0, inst->ScanPos - inst->InConsumed);
    // Marks and the unit start may fall before the kept bytes (negative):
    // only their order matters.
    for (int i = 0; i < inst->MarkCount; ++i) inst->Marks[i].Pos -= inst->InConsumed;
    if (inst->UnitBegin != kNoUnitBegin) inst->UnitBegin -= inst->InConsumed;
    inst->InConsumed = 0;
  }
  if (length <= 0) return false;
  if (static_cast<int64_t>(inst->InEnd) + length + 4351 > INT32_MAX) return false;  // dropped
  if (inst->InEnd + length > inst->InCapacity) {
    // A multiple of 4096 with at least 256 spare bytes behind the data.
    const int capacity = (inst->InEnd + length + 4351) & ~4095;
    void* grown = inst->Alloc->Realloc(inst->Alloc, inst->InBuf, inst->InCapacity, capacity);
    if (!grown) return false;  // the new bytes are dropped
    inst->InBuf = static_cast<uint8_t*>(grown);
    inst->InCapacity = capacity;
  }
  std::memcpy(inst->InBuf + inst->InEnd, data, length);
  inst->InEnd += length;
  return true;
}

// Drops the first count marks.
static void DropMarks(AvcInstance* inst, int count) {
  std::memmove(inst->Marks, inst->Marks + count, sizeof(inst->Marks[0]) * (inst->MarkCount - count));
  inst->MarkCount -= count;
}

// Marks the record of data appended at pos (none: data without a record,
// whose mark still ends the reach of the marks before it).
static void MarkInput(AvcInstance* inst, int pos, const void* record) {
  // Units still to start begin at UnitBegin or at a start code the scan
  // has yet to pass: the marks that can still be taken are the last at or
  // before each of those and the marks beyond the scan.
  const int scanned = inst->ScanPos - 3;
  int kept = 0;
  for (int i = 0; i < inst->MarkCount; ++i) {
    const int at = inst->Marks[i].Pos;
    const int next = i + 1 < inst->MarkCount ? inst->Marks[i + 1].Pos : INT_MAX;
    if (next > scanned || (inst->UnitBegin != kNoUnitBegin && at <= inst->UnitBegin && next > inst->UnitBegin))
      inst->Marks[kept++] = inst->Marks[i];
  }
  inst->MarkCount = kept;
  if (kept == static_cast<int>(std::size(inst->Marks))) DropMarks(inst, 1);  // the oldest goes
  AvcInstance::InputMark& mark = inst->Marks[inst->MarkCount++];
  mark.Pos = pos;
  mark.Record.Set = record != nullptr;
  if (record) std::memcpy(mark.Record.Data, record, inst->UserSize);
}

// The record of the access unit whose first byte is at begin: that of the
// last mark at or before it. The marks up to it are used up.
static AvcUserRecord TakeUnitRecord(AvcInstance* inst, int begin) {
  AvcUserRecord record{};
  int used = 0;
  while (used < inst->MarkCount && inst->Marks[used].Pos <= begin) record = inst->Marks[used++].Record;
  DropMarks(inst, used);
  return record;
}

// The start-code scan over the input buffer. Answers the end of the access
// unit being gathered (its start is InConsumed), or -1 when it is not yet
// complete. auRecord receives the record of a completed unit.
static int ScanAccessUnit(AvcInstance* inst, AvcUserRecord* auRecord) {
  const uint8_t* buf = inst->InBuf;
  uint32_t shift = inst->ScanShift;
  int pos = inst->ScanPos;
  const int end = inst->InEnd - 1;
  for (; pos < end; ++pos) {
    shift = shift << 8 | buf[pos];
    if ((shift & 0xFFFFFF00u) != 0x100u) {
      // A start code ends with a byte 1: the scan moves on to the byte
      // before the next one (memchr), or to the last byte, with the shift
      // word as the byte-by-byte scan would have it there (its four bytes
      // all from beyond pos).
      const void* one = std::memchr(buf + pos, 1, static_cast<size_t>(end - pos));
      const int to = one ? static_cast<int>(static_cast<const uint8_t*>(one) - buf) - 1 : end - 1;
      if (to >= pos + 4) {
        pos = to;
        shift = Be32(buf + to - 3);
      }
      continue;
    }
    const int type = shift & 0x1F;
    const bool vcl = type >= 1 && type <= 5;
    const bool pictureStart = (type == 1 || type == 5) && (buf[pos + 1] & 0x80);  // first_mb_in_slice 0
    // An access unit starts with the first delimiter, SEI, parameter set
    // or reserved unit after the slices of the picture before, else with
    // its first slice; its start code is its first byte.
    if (((type >= 6 && type <= 9) || (type >= 14 && type <= 18)) && inst->UnitBegin == kNoUnitBegin)
      inst->UnitBegin = pos - 3;
    const bool ends = inst->InPicture && (pictureStart || type == 7 || type == 8);
    if (ends) {
      *auRecord = inst->PendingRecord;
      inst->PendingRecord.Set = 0;
    }
    if (pictureStart) {
      inst->PendingRecord = TakeUnitRecord(inst, inst->UnitBegin != kNoUnitBegin ? inst->UnitBegin : pos - 3);
      inst->InPicture = 1;
    }
    if (vcl) inst->UnitBegin = kNoUnitBegin;
    if (ends) {
      inst->InPicture = pictureStart ? 1 : 0;
      inst->ScanPos = pos + 1;
      inst->ScanShift = shift;
      return std::max(pos - 3, inst->InConsumed);
    }
  }
  inst->ScanPos = std::max(pos, inst->ScanPos);
  inst->ScanShift = shift;
  return -1;
}

// ---------------------------------------------------------------------------
// Instance life cycle.
// ---------------------------------------------------------------------------
ErrorCode Avc_Init(AvcInstance* inst, uint32_t cpuCaps, Allocator* alloc, int userSize) {
  if (userSize < 0 || userSize > AVC_USER_MAX) return ERR_NOT_SUPPORTED;
  *inst = AvcInstance{};
  inst->Alloc = alloc;
  inst->CpuCaps = cpuCaps;
  inst->UserSize = userSize;
  if (!Avc_NewSliceContext(inst, cpuCaps, 1)) return ERR_OUT_OF_MEMORY;
  Avc_ResetInput(inst);
  inst->ReorderCountdown = 10;
  inst->LastOutputPoc = inst->RaisedAtPoc = -1;
  inst->SeiPicStruct = 255;
  inst->ReorderDepth = 0;
  inst->State = AVC_STATE_RESET;
  return ERR_NONE;
}

ErrorCode Avc_FlushForSeek(AvcInstance* inst) {
  Avc_ResetInput(inst);
  if (inst->State != AVC_STATE_RESET) inst->State = AVC_STATE_SEEK;
  return ERR_NONE;
}

ErrorCode Avc_Reset(AvcInstance* inst) {
  while (inst->OutCount > 0) Avc_ReleaseEntry(inst, inst->Out, &inst->OutCount, inst->OutCount - 1, false);
  Avc_ReleaseHeld(inst);
  Avc_ReleaseReferences(inst);
  inst->PocMsb = inst->PrevPocMsb = inst->PrevPocLsb = inst->PrevFrameNum = inst->FrameNumOffset = 0;
  inst->LastOutputPoc = inst->RaisedAtPoc = -1;
  inst->OutputPending = 0;
  inst->SeiPicStruct = 255;
  inst->State = AVC_STATE_RESET;
  Avc_ResetInput(inst);
  return ERR_NONE;
}

void Avc_Done(AvcInstance* inst) {
  if (!inst->Alloc) return;
  Avc_Reset(inst);
  Avc_FreePool(inst);
  Avc_FreeRetired(inst);
  for (AvcSliceContext* sc = inst->FreeSlices; sc; sc = sc->FreeLink) {
    Avc_Free(inst, sc->NalCopy, sc->NalCopyCapacity);
    sc->NalCopy = nullptr;
    Avc_FreeMacroblockStores(sc, inst);
  }
  Avc_Free(inst, inst->SliceBlock, inst->SliceBlockSize);
  Avc_Free(inst, inst->InBuf, inst->InCapacity);
  Avc_FreeParameterSets(inst);
  *inst = AvcInstance{};
}

// ---------------------------------------------------------------------------
// Decoding.
// ---------------------------------------------------------------------------

static void Trace(AvcInstance* inst, int kind, const AvcSliceContext* sc, const void* record, ErrorCode result) {
  if (inst->Trace) inst->Trace(inst->TraceData, kind, sc, record, result);
}

// Parameter sets, SEI and the first slice header of an access unit. Answers
// 1 when a slice is ready for decoding, 2 when the picture is open but its
// first slice cannot be decoded, 0 when the units ran out, else the failure
// that ends the call.
//
// A bad unit costs only itself: a refused parameter set or a slice header
// that does not parse is passed over and the rest of the access unit is
// read on. When the units run out without a decodable slice, the refusal
// (else the first failure) is the answer. Waiting for a random-access
// point, skipping and running out of memory concern the whole picture:
// they end the call.
static ErrorCode ParameterSets(AvcSliceContext* sc, AvcInstance* inst, const void* record) {
  ErrorCode failure = ERR_NONE;
  for (;;) {
    const int header = Avc_NextNal(sc);
    if (header < 0) return failure;
    ErrorCode result = ERR_NONE;
    switch (header & 0x1F) {
      case 6:
        result = Avc_ParseSei(sc, inst);
        Trace(inst, 6, sc, nullptr, result);
        break;
      case 7:
        result = Avc_ParseSps(sc, inst);  // traces with its record
        break;
      case 8:
        result = Avc_ParsePps(sc, inst);
        break;
      case 5:
        Avc_IdrReset(inst);
        [[fallthrough]];
      case 1:
        sc->IsReference = (header & 0x60) != 0;
        sc->IsIdr = (header & 0x1F) == 5;
        result = Avc_SliceHeader(sc, inst, record);
        Trace(inst, header & 0x1F, sc, sc, result);
        if (result == ERR_NONE) return 1;
        if (sc->PictureOpen) return 2;
        Avc_DropPicture(sc);
        if (result == ERR_NEED_MORE_DATA || result == AVC_SKIPPED || result == ERR_OUT_OF_MEMORY) return result;
        break;
      default:
        break;  // delimiters, end of sequence, filler and others
    }
    if (result == ERR_OUT_OF_MEMORY) return result;
    if (result != ERR_NONE && (failure == ERR_NONE || (result > 0 && failure < 0))) failure = result;
  }
}

ErrorCode Avc_Decode(AvcInstance* inst, const uint8_t* data, int length, const void* userIn, uint8_t** planesOut,
                     void* userOut, int* structureOut, int flags) {
  if (length < 0 || (!data && length > 0)) return ERR_INVALID_PARAM;
  Avc_FreeRetired(inst);  // the planes handed out last are no longer used
  if (planesOut) std::fill(planesOut, planesOut + 4, nullptr);
  const void* callRecord = userIn;
  for (;;) {
    // The bytes of the next access unit.
    const uint8_t* au = nullptr;
    int auLength = 0;
    int auFlags = flags;
    AvcUserRecord unitRecord{};
    const void* auRecord = nullptr;
    if (flags & AVC_FLAG_UNIT) {
      au = data;
      auLength = length;
      auRecord = callRecord;
    } else if (inst->NalLengthSize > 0) {
      if (inst->InEnd > inst->InConsumed) {
        Avc_BufferInput(inst, data, length);
        au = inst->InBuf + inst->InConsumed;
        auLength = inst->InEnd - inst->InConsumed;
        inst->InConsumed = inst->InEnd;
        auFlags |= AVC_FLAG_PADDED | AVC_FLAG_WRITABLE;
      } else {
        au = data;
        auLength = length;
      }
      auRecord = callRecord;
    } else {
      if (Avc_BufferInput(inst, data, length)) MarkInput(inst, inst->InEnd - length, callRecord);
      const int end = ScanAccessUnit(inst, &unitRecord);
      if (end >= 0) {
        au = inst->InBuf + inst->InConsumed;
        auLength = end - inst->InConsumed;
        inst->InConsumed = end;
      } else if ((flags & AVC_FLAG_DRAIN) && inst->InEnd > inst->InConsumed) {
        au = inst->InBuf + inst->InConsumed;
        auLength = inst->InEnd - inst->InConsumed;
        unitRecord = inst->PendingRecord;
        inst->PendingRecord.Set = 0;
        inst->InConsumed = inst->ScanPos = inst->InEnd;
        inst->InPicture = 0;
        inst->ScanShift = 0xFFFFFFFFu;
      }
      if (unitRecord.Set) auRecord = unitRecord.Data;
      auFlags |= AVC_FLAG_PADDED | AVC_FLAG_WRITABLE;
    }
    data = nullptr;  // the new bytes are taken
    length = 0;
    callRecord = nullptr;

    if (auLength > 0) {
      // A slice context for the unit.
      AvcSliceContext* sc = inst->FreeSlices;
      if (!sc) return planesOut ? ERR_NEED_MORE_DATA : ERR_NONE;
      inst->FreeSlices = sc->FreeLink;
      sc->FreeLink = nullptr;
      sc->Flags = auFlags;
      sc->NalData = au;
      sc->NalLeft = auLength;
      sc->NalLengthSize = inst->NalLengthSize;
      // Parameter sets up to the first slice header.
      const ErrorCode found = ParameterSets(sc, inst, auRecord);
      if (found != 1 && found != 2) {
        Avc_ReleaseSliceContext(sc);
        // While draining, a unit that yields no picture does not end the
        // drain: the queued pictures are still to come.
        if ((flags & AVC_FLAG_DRAIN) && found <= 0) continue;
        if (found != 0) return found;
        return planesOut ? ERR_NEED_MORE_DATA : ERR_NONE;
      }
      // The slices, then the next picture in display order.
      Avc_DecodeSlices(sc, found == 2);
      const ErrorCode result = Avc_OutputPicture(inst, planesOut, userOut, structureOut, flags, auRecord, false);
      if (result != ERR_NEED_MORE_DATA) return result;
      if (inst->NalLengthSize > 0 && inst->InEnd > inst->InConsumed) continue;
      if (flags & AVC_FLAG_DRAIN) continue;  // decode what is buffered, then drain
      return result;
    }

    // No more data.
    if (inst->OutputPending) {
      inst->OutputPending = 0;
      const ErrorCode result = Avc_OutputPicture(inst, planesOut, userOut, structureOut, flags, nullptr, false);
      if (result != ERR_NEED_MORE_DATA || !(flags & AVC_FLAG_DRAIN)) return result;
    }
    if (flags & AVC_FLAG_DRAIN)
      return Avc_OutputPicture(inst, planesOut, userOut, structureOut, flags, nullptr, true);
    return ERR_NEED_MORE_DATA;
  }
}

// ---------------------------------------------------------------------------
// Codec set-up data.
// ---------------------------------------------------------------------------
static ErrorCode DecodeUnit(AvcInstance* inst, const uint8_t* data, int length) {
  return Avc_Decode(inst, data, length, nullptr, nullptr, nullptr, nullptr, AVC_FLAG_UNIT);
}

ErrorCode Avc_SetExtraData(AvcInstance* inst, const uint8_t* data, int length, int lengthSize) {
  if (!data || length < 5) return ERR_NOT_SUPPORTED;
  // Set-up data in start-code form (AVI files copied from a transport
  // stream carry it so) in place of an avcC record, whose first byte is its
  // version 1: the units are found by their start codes, as are those of the
  // packets that follow.
  const bool startCodes = lengthSize < 0 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || (data[2] == 0 && data[3] == 1));
  if (std::memcmp(data, "VSS1", 4) == 0 || lengthSize == 0 || startCodes) {
    inst->NalLengthSize = 0;
    return DecodeUnit(inst, data, length);
  }
  if (lengthSize > 4) return ERR_INVALID_PARAM;
  ErrorCode result = ERR_NONE;
  // A refused parameter set is the answer even when later entries decode:
  // a stream whose sequence parameters were refused cannot be shown.
  ErrorCode refusal = ERR_NONE;
  int pos = 0;
  // Each entry is decoded with its 16-bit length as a length-prefixed unit.
  const auto decodeEntry = [&]() -> bool {
    if (length - pos < 2) return false;
    const int size = data[pos] << 8 | data[pos + 1];
    if (size > length - pos - 2) {
      result = ERR_INVALID_DATA;
      return false;
    }
    result = DecodeUnit(inst, data + pos, 2 + size);
    if (result > 0 && refusal == ERR_NONE) refusal = result;
    pos += 2 + size;
    return true;
  };
  inst->NalLengthSize = 2;
  if (lengthSize < 0) {
    // avcC: version, profile, compatibility, level, length size, then the
    // sequence parameter sets (count in the low five bits) and the picture
    // parameter sets (an 8-bit count).
    const int avccLengthSize = (data[4] & 3) + 1;
    pos = 5;
    for (int list = 0; list < 2 && pos < length && result != ERR_INVALID_DATA; ++list) {
      const int count = list == 0 ? data[pos] & 0x1F : data[pos];
      ++pos;
      for (int i = 0; i < count && decodeEntry(); ++i) {
      }
    }
    inst->NalLengthSize = avccLengthSize;
    return refusal != ERR_NONE ? refusal : result;
  }
  while (decodeEntry() && (result == ERR_NONE || result == ERR_NEED_MORE_DATA)) {
  }
  inst->NalLengthSize = lengthSize;
  return refusal != ERR_NONE ? refusal : result;
}

// ---------------------------------------------------------------------------
// Output format.
// ---------------------------------------------------------------------------
int Avc_GetFormat(AvcInstance* inst, VideoFormat* format) {
  const AvcSps* sps = inst->ActiveSps ? inst->ActiveSps : inst->SpsList;
  const int width = format->Width & ~1, height = format->Height & ~1;
  int32_t outWidth, outHeight, pitch, aspect;
  uint32_t flags;
  if (sps) {
    outWidth = sps->DisplayWidth;
    outHeight = sps->DisplayHeight;
    // A container that rounded the size down by a cropped pair keeps its own.
    if (outWidth == width + 2 && width > 1) outWidth = width;
    if (outHeight == height + 2 && height > 1) outHeight = height;
    pitch = sps->FramePitch;
    flags = static_cast<uint32_t>(sps->PixelFlags);
    aspect = sps->Aspect ? sps->Aspect : format->Aspect;
  } else {
    outWidth = width;
    outHeight = height;
    pitch = format->Pitch ? format->Pitch : ((width + 15) & ~15) + 64;
    flags = AVC_PIXEL_BASE | AVC_PIXEL_LEFT_KEPT;
    aspect = format->Aspect;
  }
  if (outWidth == format->Width && outHeight == format->Height && pitch == format->Pitch &&
      flags == format->Pixel.Flags && aspect == format->Aspect)
    return 0;
  format->Width = outWidth;
  format->Height = outHeight;
  format->Pitch = pitch;
  format->Pixel.Flags = flags;
  format->Aspect = aspect;
  return 1;
}
