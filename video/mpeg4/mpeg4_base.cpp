// The MPEG-4 Part 2 decoder base MP4B: buffers and what is shown, packed
// B-pictures, the motion-vector store, the size limit and refusals.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/error.h"
#include "video/mpeg4/mpeg4.h"

namespace {

Mpeg4Codec* AsMpeg4(IdctCodec* codec) { return reinterpret_cast<Mpeg4Codec*>(codec); }
Idct* IdctOf(Mpeg4Codec* c) { return c->Base.Idct_; }

// Macroblock entries of the guard before row 0 of the whole-picture store,
// so that the neighbours above row 0 read zero vectors inside the block.
constexpr int kGuardEntries = 65;

void FreeHeld(Mpeg4Codec* c) {
  std::free(c->Held);
  c->Held = nullptr;
  c->HeldCap = c->HeldLen = 0;
}

void FreePartitions(Mpeg4Codec* c) {
  std::free(c->DpInfo);
  c->DpInfo = nullptr;
  std::free(c->FieldMvs);
  c->FieldMvs = nullptr;
}

void FreeVectors(Mpeg4Codec* c) {
  std::free(c->MvAlloc);
  c->MvAlloc = nullptr;
  c->MvStore = nullptr;
}

void DropNone(Mpeg4Codec* c) { Codec_IdctDropNone(&c->Base); }

// Asks the owner to replace this codec; true when it accepted.
bool OwnerTakesOver(Mpeg4Codec* c) { return Codec_IdctOwnerReplaces(&c->Base); }

ErrorCode OutputFrame(Mpeg4Codec* c, const uint8_t* data, bool afterHeld);

bool HasVopStart(const uint8_t* p, int32_t length) {
  for (int32_t i = 0; i + 3 < length; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB6) return true;
  return false;
}

// Holds the rest of a packet (a packed B-picture) for the next call.
void Hold(Mpeg4Codec* c, const uint8_t* rest, int32_t length) {
  if (c->HeldCap < length) {
    const int64_t cap = (int64_t{length} + 8199) / 8192 * 8192;
    std::free(c->Held);
    c->Held = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(cap) + 4));
    c->HeldCap = c->Held ? static_cast<int32_t>(cap) : 0;
    if (!c->Held) return;
  }
  std::memcpy(c->Held, rest, static_cast<size_t>(length));
  std::memset(c->Held + length, 0, 4);
  c->HeldLen = length;
}

// Stamps of the picture's macroblocks rebased when the frame numbers move on.
void RebaseStamps(Mpeg4Codec* c) {
  for (int p = 0; p < c->MbLimit; ++p) {
    uint8_t& s = c->MbStamp[p];
    s = static_cast<uint8_t>(s < 240 ? (s & 1) : s - 240);
  }
  c->StampBase += 120;
}

ErrorCode FinishPicture(Mpeg4Codec* c) {
  Idct* idct = IdctOf(c);
  idct->M.FrameEnd(idct);
  ++c->Base.FrameCount;
  if (c->Base.FrameCount - c->StampBase >= 128) RebaseStamps(c);
  return ERR_NONE;
}

ErrorCode StartFrame(Mpeg4Codec* c, int32_t frameNo, int dst, int fwd, int bwd, int show) {
  Idct* idct = IdctOf(c);
  const ErrorCode e = idct->M.FrameStart(idct, frameNo, &c->DstPrevFrame, dst, fwd, bwd, show, c->Base.Late);
  if (e != ERR_NONE) c->Base.Present = -1;
  return e;
}

// The presentation time of the picture being decoded: the frame time, or,
// for gathered input, the stream's own time stamp counted from the first
// reference picture after a discontinuity.
Tick TicksOfVop(const Mpeg4Codec* c, int64_t vopTime) {
  const int64_t ticks = c->OriginTicks + (vopTime - c->OriginVop) * TICKSPERSEC / std::max(c->TimeRes, 1);
  return static_cast<Tick>(std::clamp<int64_t>(ticks, 0, INT32_MAX));
}

Tick PictureTime(Mpeg4Codec* c) {
  IdctCodec& b = c->Base;
  if (!b.PictureTimes) return b.FrameTime;
  if (c->Base.FrameCount == 0) {
    c->OriginVop = c->VopTime;
    c->OriginTicks = b.FrameTime >= 0 ? b.FrameTime : 0;
    // A container's time stamps on gathered input (PES) are decode times:
    // in a stream that reorders, the first picture shows when the next
    // one is decoded, at that one's time stamp.
    if (b.BufCount >= 3 && b.TimePending && b.PacketTimeCount > 0 && b.PacketTimes[0].Time > c->OriginTicks)
      c->OriginTicks = b.PacketTimes[0].Time;
  }
  return TicksOfVop(c, c->VopTime);
}

ErrorCode OutputReference(Mpeg4Codec* c) {
  IdctCodec& b = c->Base;
  c->RefSlot ^= 1;
  const bool hidden = c->VopType != VOP_I && c->HideCount > 0;
  if (hidden) --c->HideCount;
  (void)Codec_IdctStartReference(&b, c->RefSlot, PictureTime(c), hidden);
  if (c->VopType == VOP_I) {
    c->IntraSeen = 1;
    c->HideCount = 0;
    b.Resync = 0;
    if (const ErrorCode e = StartFrame(c, c->Base.FrameCount, c->RefSlot, -1, -1, b.Present)) return e;
    c->DecodeI(c);
  } else {
    if (const ErrorCode e = StartFrame(c, c->Base.FrameCount, c->RefSlot, c->RefSlot ^ 1, -1, b.Present)) return e;
    c->DecodeP(c);
  }
  return FinishPicture(c);
}

ErrorCode OutputB(Mpeg4Codec* c) {
  IdctCodec& b = c->Base;
  if (c->Base.FrameCount < 2 || c->MvState == 1 || !c->DecodeB) {
    if (b.Resync) DropNone(c);
    return ERR_INVALID_DATA;
  }
  b.RefRun = 0;
  if (b.Late) {
    b.Present = -1;
    DropNone(c);
    return ERR_NONE;
  }
  if (c->MvState == 2) {
    // The store in use: the whole picture's, or the one-row ring (fewer
    // than three buffers so far).
    const size_t entries = c->MvMask == -1 ? static_cast<size_t>(c->MbLimit) : static_cast<size_t>(c->MvMask) + 1;
    if (c->MvStore) std::memset(c->MvStore, 0, entries * sizeof(MbVectors));
    c->MvState = 0;
  }
  if (b.BufCount < 3) {
    (void)Codec_IdctSetBufCount(&b, 3);
    if (b.BufCount < 3) {
      DropNone(c);
      return ERR_INVALID_DATA;
    }
    if (c->MvState != 0) return ERR_INVALID_DATA;
  }
  if (b.Present >= 0) {
    // Postponed: the whole picture is held for the next call.
    c->Bits.Used = 32;
    c->Bits.Ptr = nullptr;
    return ERR_NONE;
  }
  if (c->HideCount <= 0) {
    b.Present = 2;
    b.DecodeTime = PictureTime(c);
  }
  if (const ErrorCode e = StartFrame(c, -c->Base.FrameCount, 2, c->RefSlot, c->RefSlot ^ 1, b.Present)) return e;
  c->DecodeB(c);
  return FinishPicture(c);
}

ErrorCode OutputFrame(Mpeg4Codec* c, const uint8_t*, bool afterHeld) {
  IdctCodec& b = c->Base;
  Idct* idct = IdctOf(c);
  (void)Node_SetInt(&idct->Base, IDCT_ROUNDING, c->VopRounding);
  c->PacketStart = 0;
  if (c->VopType < 0 || c->VopType > VOP_NOT_CODED) return ERR_INVALID_DATA;
  if (c->VopType != VOP_I && c->VopType != VOP_B) {
    if (c->Base.FrameCount < 1) {
      if (b.Resync) {
        DropNone(c);
        return ERR_INVALID_DATA;
      }
      if (c->IntraSeen) return ERR_INVALID_DATA;
      c->HideCount = 100;
    }
    if (c->VopType == VOP_NOT_CODED) {
      if (!afterHeld && idct->M.DropFrame) {
        const FlowState state{b.Late, b.CurrTime};
        (void)idct->M.DropFrame(idct, &state, 1);
      }
      return ERR_NONE;
    }
  }
  if (c->VopType == VOP_B) return OutputB(c);
  return OutputReference(c);
}

}  // namespace

void Mpeg4_ResetPrediction(Mpeg4Codec* c) {
  std::fill(std::begin(c->DcPred), std::end(c->DcPred), int16_t{1024});
  std::memset(c->AcRow, 0, sizeof(c->AcRow));
  std::memset(c->AcCol, 0, sizeof(c->AcCol));
}

ErrorCode Mpeg4_Create(Mpeg4Codec* c) {
  IdctCodecMembers& m = c->Base.M;
  m.UpdateInput = Mpeg4_UpdateInput;
  m.BuffersChanged = Mpeg4_UpdateBuffers;
  m.FormatChanged = Mpeg4_UpdateSize;
  m.Flush = Mpeg4_Discontinuity;
  m.AfterFlush = Mpeg4_ResetFinder;
  m.DecodeFrame = Mpeg4_DecodeFrame;
  m.Drain = Mpeg4_Drain;
  c->Base.BufNeeded = 2;
  c->Block = reinterpret_cast<int16_t*>((reinterpret_cast<uintptr_t>(c->BlockArea) + 15) & ~uintptr_t{15});
  Mpeg4_ResetPrediction(c);
  Mpeg4_ResetFinder(&c->Base);
  return ERR_NONE;
}

ErrorCode Mpeg4_UpdateInput(IdctCodec* codec) {
  Mpeg4Codec* c = AsMpeg4(codec);
  FreeHeld(c);
  FreeVectors(c);
  FreePartitions(c);
  c->Block = reinterpret_cast<int16_t*>((reinterpret_cast<uintptr_t>(c->BlockArea) + 15) & ~uintptr_t{15});
  c->IntraSeen = c->HideCount = 0;
  c->Encoder = ENCODER_UNKNOWN;
  c->EncoderBuild = 0;
  c->MbWidth = c->MbHeight = c->MbLimit = 0;
  c->QuantBits = 5;
  c->SpriteEnable = 0;
  c->TimeRes = 30000;
  c->TimeBits = 15;
  c->LastRefTime = c->Trd = c->TrbRest = 0;
  c->HeaderValid = c->NeedVol = 0;
  c->RefSlot = 0;
  codec->Resync = 0;
  c->RefSeconds = c->PrevRefSeconds = 0;
  c->LastRefVop = c->PrevRefVop = c->FieldPeriod = 0;
  c->Interlaced = c->AltScan = c->MbFieldDct = 0;
  PacketFormat& in = codec->InFormat;
  // Gathered input (an elementary stream, or PES packets) carries no times
  // of its pictures: the stream's time stamps time them (the H.263
  // decoders have none).
  codec->PictureTimes = (in.Video.Pixel.Flags & PF_UNALIGNED) && !(in.Video.Pixel.Flags & PF_FRAME_TIMES) &&
                        Node_IsA(&codec->Base, MPEG4_ASP_CLASS);
  if (in.Type != PACKET_VIDEO) return ERR_NONE;
  c->ReportErrors = 1;
  c->RateUnknown = in.PacketRate.Num == 0;
  if (c->RateUnknown) {
    codec->FrameDuration = 655;
    in.PacketRate = Fraction{25, 1};
  } else if (in.PacketRate.Den > 0) {
    codec->FrameDuration = static_cast<Tick>(int64_t{TICKSPERSEC} * in.PacketRate.Den / in.PacketRate.Num);
  }
  const int32_t w = in.Video.Width, h = in.Video.Height;
  if (const ErrorCode e = Codec_SetIdctFormat(codec, PF_YUV420, w, h, w, h, in.Video.Aspect, false)) return e;
  c->NeedVol = 1;
  if (in.ExtraLength > 0 && in.Extra) {
    // The reader may look 4 bytes past the data: it parses a padded copy.
    std::vector<uint8_t> extra(static_cast<size_t>(in.ExtraLength) + 8, 0);
    std::memcpy(extra.data(), in.Extra, static_cast<size_t>(in.ExtraLength));
    Bits_Init(&c->Bits, extra.data(), static_cast<size_t>(in.ExtraLength));
    c->SizeFromInput = int64_t{w} * h > 0;
    (void)c->ParseHeader(c);
    c->SizeFromInput = 0;
    if (c->HeaderValid) c->NeedVol = 0;
  }
  return ERR_NONE;
}

void Mpeg4_UpdateBuffers(IdctCodec* codec) {
  Mpeg4Codec* c = AsMpeg4(codec);
  if (codec->BufCount < 3 && !c->DataPartitioned) {
    c->MvStore = reinterpret_cast<MbVectors*>((reinterpret_cast<uintptr_t>(c->MvRing) + 31) & ~uintptr_t{31});
    c->MvState = 1;
    c->MvMask = 63;
    return;
  }
  if (c->MvMask != -1) c->MvState = 1;
  c->MvMask = -1;
  if (!c->MvAlloc) {
    const size_t entries = static_cast<size_t>(c->MbLimit) + kGuardEntries + 3;
    c->MvAlloc = static_cast<uint8_t*>(std::calloc(entries, sizeof(MbVectors)));
    if (!c->MvAlloc) {
      c->MvStore = nullptr;
      return;
    }
  }
  auto* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(c->MvAlloc) + 31) & ~uintptr_t{31});
  c->MvStore = reinterpret_cast<MbVectors*>(base) + kGuardEntries;
}

ErrorCode Mpeg4_UpdateSize(IdctCodec* codec) {
  Mpeg4Codec* c = AsMpeg4(codec);
  if (codec->BufWidth > MPEG4_MAX_SIZE || codec->BufHeight > MPEG4_MAX_SIZE) {
    if (c->ReportErrors) {
      c->ReportErrors = 0;
      if (!OwnerTakesOver(c))
        Error_Report(c, &codec->Base, VIDEO_OUT_GROUP, VOUT_ERR_SIZE, MPEG4_MAX_SIZE, MPEG4_MAX_SIZE);
    }
    return ERR_NOT_SUPPORTED;
  }
  FreeVectors(c);
  c->MbWidth = (codec->BufWidth + 15) / 16;
  c->MbHeight = (codec->BufHeight + 15) / 16;
  c->MbLimit = c->MbHeight << 6;
  std::memset(c->MvRing, 0, sizeof(c->MvRing));
  return ERR_NONE;
}

bool Mpeg4_Drain(IdctCodec* codec) {
  Mpeg4Codec* c = AsMpeg4(codec);
  IdctCodec& b = c->Base;
  // With B-pictures each reference is shown once the next one is decoded:
  // the newest waits unless it was shown already or is hidden.
  if (b.BufCount < 3 || c->Base.FrameCount <= 0 || b.ShownEarly || c->HideCount > 0 || b.Present >= 0) return false;
  Idct* idct = IdctOf(c);
  if (!idct || Node_SetInt(&idct->Base, IDCT_SHOW, c->RefSlot) != ERR_NONE) return false;
  b.ShownEarly = 1;  // a reference that follows does not show it again
  // One frame after the last one decoded (gathered input has moved on by it).
  const bool gathered = (b.InFormat.Video.Pixel.Flags & PF_UNALIGNED) && b.M.FindFrame;
  if (!gathered && b.FrameTime >= 0 && b.FrameDuration > 0) b.FrameTime += b.FrameDuration;
  b.Present = c->RefSlot;
  // Gathered input is timed by the newest reference's own time stamp (the
  // finder's reset at the end of the input forgets the buffers' times).
  b.DecodeTime = b.PictureTimes ? TicksOfVop(c, c->LastRefVop) : b.RefTime[c->RefSlot];
  return true;
}

void Mpeg4_Discontinuity(IdctCodec* codec) {
  AsMpeg4(codec)->HeldLen = 0;
}

void Mpeg4_ResetFinder(IdctCodec* codec) {
  Mpeg4Codec* c = AsMpeg4(codec);
  c->FinderState = 0xFFFFFFFFu;
  c->FinderScan = 0;
  c->FinderPhase = 0;
  Codec_IdctForgetReferences(codec);
  c->HideCount = 0;
  codec->Resync = 0;
}

int Mpeg4_ReportError(Mpeg4Codec* c, int32_t number) {
  if (!c->ReportErrors) return 0;
  if (OwnerTakesOver(c)) {
    c->HeaderValid = 0;
    return 1;
  }
  Error_Report(c, &c->Base.Base, MPEG4_ASP_CLASS, number);
  return 0;
}

void Mpeg4_SetFrameRate(Mpeg4Codec* c, int32_t resolution, int32_t increment) {
  PacketFormat& in = c->Base.InFormat;
  in.PacketRate = Fraction{resolution, increment};
  c->Base.FrameDuration = resolution > 0 ? static_cast<Tick>(int64_t{increment} * TICKSPERSEC / resolution) : 0;
}

ErrorCode Mpeg4_DecodeFrame(IdctCodec* codec, const uint8_t* data, int32_t length, Tick) {
  Mpeg4Codec* c = AsMpeg4(codec);
  bool afterHeld = false;
  if (c->HeldLen > 0) {
    afterHeld = true;
    Bits_Init(&c->Bits, c->Held, static_cast<size_t>(c->HeldLen));
    if (c->ParseHeader(c) && c->HeaderValid && codec->BufCount >= 2) (void)OutputFrame(c, c->Held, false);
    c->HeldLen = 0;
  }
  if (length <= 0 || !data) return ERR_INVALID_DATA;
  Bits_Init(&c->Bits, data, static_cast<size_t>(length));
  if (!c->ParseHeader(c)) return ERR_INVALID_DATA;
  if (c->NeedVol && !c->HeaderValid) return ERR_INVALID_DATA;
  if (codec->BufCount < 2 || c->MbLimit <= 0) return ERR_INVALID_DATA;
  const ErrorCode r = OutputFrame(c, data, afterHeld);
  // A reference picture may carry a packed B-picture even when it shows
  // nothing itself (the first one after a key picture shown at once).
  const bool reference = c->VopType == VOP_I || c->VopType == VOP_P || c->VopType == VOP_S;
  if (r != ERR_NONE || (codec->Present < 0 && !reference) || !c->DecodeB) return r;
  const uint8_t* p = c->Bits.Ptr ? Bits_BytePos(&c->Bits) : data;
  if (p < data) p = data;
  const int32_t rest = length - static_cast<int32_t>(std::min<ptrdiff_t>(p - data, length));
  // Headers after the picture (a group-of-VOP header before the next key
  // picture) hold no picture: only a VOP start code makes a packed B-picture.
  if (rest <= 4 || !HasVopStart(data + (length - rest), rest)) return r;
  if (codec->BufCount < 3) (void)Codec_IdctSetBufCount(codec, 3);
  if (codec->BufCount < 3) {
    if (c->Base.FrameCount >= 2 || c->Base.Resync) {
      Bits_Init(&c->Bits, data + (length - rest), static_cast<size_t>(rest));
      if (c->ParseHeader(c)) DropNone(c);
    }
    return r;
  }
  Hold(c, data + (length - rest), rest);
  return r;
}
