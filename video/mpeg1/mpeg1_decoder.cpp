// The MPEG-1 video decoder MPG1: the frame finder, sequence and picture
// headers, the choice of the IDCT buffers of each picture and of the one
// shown, stamps of unchanged macroblocks and the refusals.
#include <cstring>

#include "engine/bits/start_code.h"
#include "framework/object/error.h"
#include "video/mpeg1/mpeg1.h"
#include "video/mpeg1/mpeg1_tables.h"
#include "video/mpeg4/mpeg4.h"

namespace {

Mpeg1Decoder* AsMpeg1(IdctCodec* codec) { return reinterpret_cast<Mpeg1Decoder*>(codec); }
Idct* IdctOf(Mpeg1Decoder* c) { return c->Base.Idct_; }

// frame_rate_code -> pictures per 1001 seconds.
constexpr int32_t kRateNumerator[16] = {0,     24000, 24024, 25025, 30000, 30030, 50050, 60000,
                                        60060, 15015, 5005,  10010, 12012, 15015, 25025, 25025};
// pel_aspect_ratio codes 1..14 (height / width) x 10000.
constexpr int32_t kPelAspect[15] = {0,     10000, 6735, 7031,  7615,  8055,  8437, 8935,
                                    9157, 9815,  10255, 10695, 10950, 11575, 12015};

void ReadMatrix(BitReader* r, uint8_t* matrix) {
  for (int i = 0; i < 64; ++i) matrix[i] = static_cast<uint8_t>(Bits_Read(r, 8));
}

void ParseSequence(Mpeg1Decoder* c) {
  BitReader* r = &c->Bits;
  IdctCodec& b = c->Base;
  c->Width = static_cast<int32_t>(Bits_Read(r, 12));
  c->Height = static_cast<int32_t>(Bits_Read(r, 12));
  c->AspectCode = static_cast<int32_t>(Bits_Read(r, 4));
  const int32_t rate = kRateNumerator[Bits_Read(r, 4)];
  b.InFormat.PacketRate = Fraction{rate, 1001};
  b.FrameDuration = rate ? static_cast<Tick>(int64_t{TICKSPERSEC} * 1001 / rate) : 0;
  const int32_t bitRate = static_cast<int32_t>(Bits_Read(r, 18));
  b.InFormat.ByteRate = bitRate * 50;
  Bits_Read(r, 12);  // marker, vbv_buffer_size, constrained_parameters_flag
  if (Bits_Read(r, 1)) {
    ReadMatrix(r, c->IntraMatrix);
  } else {
    for (int i = 0; i < 64; ++i) c->IntraMatrix[i] = mpeg1::g_DefaultIntraMatrix[c->Scan[i]];
  }
  if (Bits_Read(r, 1))
    ReadMatrix(r, c->NonIntraMatrix);
  else
    std::memset(c->NonIntraMatrix, 16, sizeof(c->NonIntraMatrix));
  c->MulQuant = -1;
  c->HaveSequence = 1;
}

void ParsePicture(Mpeg1Decoder* c) {
  BitReader* r = &c->Bits;
  PacketFormat& in = c->Base.InFormat;
  if (in.ByteRate > 0x800000) in.ByteRate = 0;  // variable rate: unknown
  if (in.Video.Aspect == 0 && c->AspectCode >= 1 && c->AspectCode <= 14)
    in.Video.Aspect = static_cast<int32_t>(655360000LL / kPelAspect[c->AspectCode]);
  Bits_Read(r, 10);  // temporal_reference
  c->PictureType = static_cast<int32_t>(Bits_Read(r, 3));
  Bits_Read(r, 16);  // vbv_delay
  if (c->PictureType == 2 || c->PictureType == 3) {
    c->FullPelForward = static_cast<uint8_t>(Bits_Read(r, 1));
    c->ForwardRSize = static_cast<uint8_t>((Bits_Read(r, 3) - 1) & 7);
  }
  if (c->PictureType == 3) {
    c->FullPelBackward = static_cast<uint8_t>(Bits_Read(r, 1));
    c->BackwardRSize = static_cast<uint8_t>((Bits_Read(r, 3) - 1) & 7);
  }
  c->PictureState = 1;
}

ErrorCode FrameStart(Mpeg1Decoder* c, int32_t frameNo, int dst, int fwd, int bwd, int show, int32_t hint) {
  Idct* idct = IdctOf(c);
  const ErrorCode e = idct->M.FrameStart(idct, frameNo, &c->DestPrevFrame, dst, fwd, bwd, show, hint);
  if (e != ERR_NONE) c->Base.Present = -1;
  return e;
}

// The first slice of a picture starts its frame on the IDCT. *skipped: the
// picture is dropped and nothing is to be shown.
ErrorCode StartFrame(Mpeg1Decoder* c, bool* skipped) {
  IdctCodec& b = c->Base;
  *skipped = false;
  if (const ErrorCode e = Codec_SetIdctFormat(&b, PF_YUV420, c->Width, c->Height, c->Width, c->Height,
                                              b.InFormat.Video.Aspect, true))
    return e;
  if (c->MbWidth <= 0) return ERR_INVALID_DATA;
  if (c->PictureType == 3) {
    if (c->Base.FrameCount < 2) {
      if (b.Resync) Codec_IdctDropNone(&b);
      return ERR_INVALID_DATA;
    }
    b.RefRun = 0;
    if (b.Late) {
      Codec_IdctDropNone(&b);
      *skipped = true;
      return ERR_NONE;
    }
    if (b.BufCount < 3) {
      (void)Codec_IdctSetBufCount(&b, 3);
      if (b.BufCount < 3) {
        Codec_IdctDropNone(&b);
        return ERR_INVALID_DATA;
      }
    }
    b.Present = 2;
    b.DecodeTime = b.FrameTime;
    c->IntraOnly = 0;
    return FrameStart(c, -c->Base.FrameCount, 2, c->RefIndex ^ 1, c->RefIndex, 2, 0);
  }
  if (c->PictureType != 1 && c->PictureType != 2) return ERR_INVALID_DATA;
  if (c->PictureType == 2 && c->Base.FrameCount < 1) {
    if (b.Resync) Codec_IdctDropNone(&b);
    return ERR_INVALID_DATA;
  }
  const int n = c->RefIndex ^ 1;
  c->RefIndex = n;
  if (c->IntraOnly && b.Late) {
    Codec_IdctDropNone(&b);
    *skipped = true;
    return ERR_NONE;
  }
  if (c->PictureType == 1) b.Resync = 0;
  c->Holding = Codec_IdctStartReference(&b, n, b.FrameTime, false);
  if (c->PictureType == 1) return FrameStart(c, c->Base.FrameCount, n, -1, -1, b.Present, 0);
  c->IntraOnly = 0;
  return FrameStart(c, c->Base.FrameCount, n, n ^ 1, -1, b.Present, b.Late);
}

void RebaseStamps(Mpeg1Decoder* c) {
  for (uint8_t& s : c->MbStamp) s = static_cast<uint8_t>(s >= 240 ? s - 240 : s & 1);
  c->StampBase += 120;
}

ErrorCode Create(Mpeg1Decoder* c) {
  IdctCodecMembers& m = c->Base.M;
  m.UpdateInput = Mpeg1_UpdateInput;
  m.FormatChanged = Mpeg1_UpdateSize;
  m.Flush = Mpeg1_Discontinuity;
  m.AfterFlush = Mpeg1_ResetFinder;
  m.DecodeFrame = Mpeg1_DecodeFrame;
  m.FindFrame = Mpeg1_FindFrame;
  m.Drain = Mpeg1_Drain;
  c->Base.EndEndsFrame = 1;  // a stream's last picture has no start code after it
  c->Base.BufNeeded = 2;
  c->Base.BufWanted = 3;
  c->Coef = reinterpret_cast<int16_t*>((reinterpret_cast<uintptr_t>(c->CoefArea) + 15) & ~uintptr_t{15});
  std::memcpy(c->Scan, mpeg4::g_Zigzag, sizeof(c->Scan));
  c->IntraOnly = 1;
  c->PictureState = -1;
  c->MulQuant = -1;
  Mpeg1_ResetFinder(&c->Base);
  return ERR_NONE;
}

}  // namespace

ErrorCode Mpeg1_UpdateInput(IdctCodec* codec) {
  Mpeg1Decoder* c = AsMpeg1(codec);
  c->Coef = reinterpret_cast<int16_t*>((reinterpret_cast<uintptr_t>(c->CoefArea) + 15) & ~uintptr_t{15});
  c->MbWidth = c->MbHeight = c->MbEnd = 0;
  c->RefIndex = codec->FrameCount = 0;
  c->HaveSequence = c->Reported = c->Mpeg2 = 0;
  c->IntraOnly = 1;
  codec->ShownEarly = c->Holding = 0;
  std::memcpy(c->Scan, mpeg4::g_Zigzag, sizeof(c->Scan));
  const PacketFormat& in = codec->InFormat;
  if (in.Type != PACKET_VIDEO) return ERR_NONE;
  return Codec_SetIdctFormat(codec, PF_YUV420, in.Video.Width, in.Video.Height, in.Video.Width, in.Video.Height,
                             in.Video.Aspect, false);
}

ErrorCode Mpeg1_UpdateSize(IdctCodec* codec) {
  Mpeg1Decoder* c = AsMpeg1(codec);
  if (codec->BufWidth > MPEG1_MAX_SIZE || codec->BufHeight > MPEG1_MAX_SIZE) {
    if (!c->Reported) {
      c->Reported = 1;
      Error_Report(c, &codec->Base, VIDEO_OUT_GROUP, VOUT_ERR_SIZE, MPEG1_MAX_SIZE, MPEG1_MAX_SIZE);
    }
    return ERR_NOT_SUPPORTED;
  }
  c->MbWidth = (codec->BufWidth + 15) / 16;
  c->MbHeight = (codec->BufHeight + 15) / 16;
  c->MbEnd = c->MbHeight * 64;
  return ERR_NONE;
}

void Mpeg1_Discontinuity(IdctCodec* codec) {
  AsMpeg1(codec)->Holding = 0;
}

void Mpeg1_ResetFinder(IdctCodec* codec) {
  Mpeg1Decoder* c = AsMpeg1(codec);
  Codec_IdctForgetReferences(codec);
  codec->ShownEarly = 0;
  c->FinderInPicture = 0;
  c->FinderState = 0xFFFFFFFFu;
  c->FinderScan = 0;
}

namespace {

// The value byte of a start code: true when it ends the picture the finder
// is in (a slice start code puts it in one).
bool FinderEndsPicture(Mpeg1Decoder* c, uint32_t code) {
  if (code >= 0x01 && code <= 0xAF) {
    c->FinderInPicture = 1;
    return false;
  }
  return c->FinderInPicture != 0;
}

bool FinderFound(Mpeg1Decoder* c, int32_t valueByte) {
  c->FinderInPicture = 0;
  c->FinderState = 0xFFFFFFFFu;
  c->FinderScan = 0;
  c->Base.FrameLength = valueByte >= 3 ? valueByte - 3 : 0;
  return true;
}

}  // namespace

bool Mpeg1_FindFrame(IdctCodec* codec) {
  Mpeg1Decoder* c = AsMpeg1(codec);
  const uint8_t* base = codec->Buffer + codec->ReadPos;
  const int32_t available = codec->BufferLength - codec->ReadPos;
  const int32_t first = c->FinderScan;
  int32_t i = first;
  // The first three bytes one by one: a start code's prefix there may lie
  // in the bytes of an earlier call, which FinderState holds.
  for (; i < available && i < first + 3; ++i) {
    c->FinderState = (c->FinderState << 8) | base[i];
    if ((c->FinderState >> 8) == 1 && FinderEndsPicture(c, c->FinderState & 0xFF)) return FinderFound(c, i);
  }
  if (i >= available) {
    c->FinderScan = available > 0 ? available : 0;
    return false;
  }
  // Then the prefixes whose value byte lies from i on (their 01 from i - 1
  // on, the last byte excluded); the two bytes before it are in the buffer.
  for (const uint8_t* one = base + i - 1; (one = StartCode_FindAfterZeros(one, base + available - 1, 1)); ++one) {
    const int32_t j = static_cast<int32_t>(one - base);
    if (FinderEndsPicture(c, base[j + 1])) return FinderFound(c, j + 1);
  }
  // The state keeps the last four bytes scanned.
  for (int32_t k = available - 4 > first + 3 ? available - 4 : first + 3; k < available; ++k)
    c->FinderState = (c->FinderState << 8) | base[k];
  c->FinderScan = available;
  return false;
}

bool Mpeg1_Drain(IdctCodec* codec) {
  Mpeg1Decoder* c = AsMpeg1(codec);
  Idct* idct = IdctOf(c);
  if (!c->Holding || c->Base.FrameCount <= 0 || !idct) return false;
  c->Holding = 0;
  if (Node_SetInt(&idct->Base, IDCT_SHOW, c->RefIndex) != ERR_NONE) return false;
  codec->Present = c->RefIndex;
  codec->DecodeTime = codec->RefTime[c->RefIndex];
  return true;
}

int Mpeg1_ReportError(Mpeg1Decoder* c, int32_t number) {
  if (c->Reported) return 0;
  c->Reported = 1;
  if (Codec_IdctOwnerReplaces(&c->Base)) return 1;
  Error_Report(c, &c->Base.Base, MPEG1_DECODER_CLASS, number);
  return 0;
}

ErrorCode Mpeg1_DecodeFrame(IdctCodec* codec, const uint8_t* data, int32_t length, Tick) {
  Mpeg1Decoder* c = AsMpeg1(codec);
  if (length <= 0 || !data) return ERR_INVALID_DATA;
  // A refused stream shows nothing: no picture of it is half decoded.
  if (c->Mpeg2) return ERR_NOT_SUPPORTED;
  BitReader* r = &c->Bits;
  Bits_Init(r, data, static_cast<size_t>(length));
  c->PictureState = -1;
  ErrorCode result = ERR_NONE;
  for (;;) {
    Bits_ByteAlign(r);
    Bits_Refill(r);
    if (Bits_AtEnd(r)) break;
    const uint32_t code = Bits_Peek(r, 32);
    if (code < 0x100 || code > 0x1FF) {
      Bits_Skip(r, 8);
      continue;
    }
    Bits_Skip(r, 32);
    if (code == 0x100) {
      if (!c->HaveSequence) {
        result = ERR_INVALID_DATA;
        break;
      }
      ParsePicture(c);
    } else if (code <= 0x1AF) {
      if (c->PictureState != 0) {
        if (c->PictureState < 0 || codec->BufCount < 2) {
          result = ERR_INVALID_DATA;
          break;
        }
        bool skipped = false;
        result = StartFrame(c, &skipped);
        if (result != ERR_NONE || skipped) break;
        c->PictureState = 0;
      }
      const ErrorCode e = Mpeg1_DecodeSlice(c, code);
      if (e != ERR_NONE && result == ERR_NONE) result = e;
      // A slice that cannot be placed is skipped; so is a row past the
      // picture, which ends the picture.
      if (e != ERR_NONE && ((code - 1) & 0xFF) >= static_cast<uint32_t>(c->MbHeight)) break;
    } else if (code == 0x1B3) {
      ParseSequence(c);
    } else if (code == 0x1B5) {
      // An extension start code: MPEG-2 video, which this decoder does not
      // decode (pictures decoded as MPEG-1 would be garbage).
      c->Mpeg2 = 1;
      result = Mpeg1_ReportError(c, MPEG1_ERR_MPEG2) ? ERR_INVALID_DATA : ERR_NOT_SUPPORTED;
      break;
    }
  }
  if (c->PictureState == 0) {
    Idct* idct = IdctOf(c);
    idct->M.FrameEnd(idct);
    ++c->Base.FrameCount;
    if (c->Base.FrameCount - c->StampBase > 127) RebaseStamps(c);
  }
  return result;
}

const MetaEntry g_Mpeg1Classes[] = {
    MetaClass(MPEG1_DECODER_CLASS),
    MetaSize<Mpeg1Decoder>(),
    MetaText(CTEXT_NAME, u"QiroMPEG1"),
    MetaText(CTEXT_CONTENT_TYPES,
             u"vcodec/mpeg,vcodec/mpg1,vcodec/hdv2,vcodec/hdv3,vcodec/mpg2,vcodec/vcr2,vcodec/pim1,vcodec/mx5p"),
    MetaCreate<Create>(),
    MetaEnd(IDCT_CODEC_CLASS),
};
