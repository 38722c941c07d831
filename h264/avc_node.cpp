// The H.264 codec node (AVC_) and the raw H.264 stream reader (RAVC).
#include "h264/avc_node.h"

#include <climits>
#include <cstring>

#include "base/clamp.h"
#include "framework/context/advanced.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/object/error.h"

namespace {

constexpr FourCC kAdvancedClass = FOURCC("ADVP");
constexpr int kUserSize = 4;  // the packet time travels with its picture

AvcDecoder* AsDecoder(Codec* codec) { return reinterpret_cast<AvcDecoder*>(codec); }


// A container aspect other than "unknown" and "square" overrides the one
// the stream gives.
void ApplyInputAspect(Codec* c) {
  const int32_t aspect = c->InFormat.Video.Aspect;
  if (aspect != 0 && aspect != ASPECT_ONE) c->OutFormat.Video.Aspect = aspect;
}

// The first decoder failure of an input format: offered to the owner (which
// may try another codec), else reported to the user. Once per format.
void ReportError(AvcDecoder* d, ErrorCode code) {
  if (!d->ReportArmed) return;
  Codec* c = &d->Base;
  bool taken = false;
  if (c->Owner.Node_) {
    const Pin input{&c->Base, CODEC_INPUT};
    taken = Node_Set(c->Owner.Node_, c->Owner.Id, &input, sizeof(input)) == ERR_NONE;
  }
  if (!taken) Error_Report(d, &c->Base, AVC_ERROR_GROUP, code, AVC_MAX_WIDTH);
  d->ReportArmed = 0;
}

// The time of a picture the decoder handed out without one.
Tick Extrapolate(const AvcDecoder* d, Tick previous, Tick currTime) {
  if (d->FrameDuration <= 0) return TICK_NOT_SET;
  if (previous >= 0) return ClampToInt32(static_cast<int64_t>(previous) + d->FrameDuration);
  if (currTime >= 0) return ClampToInt32(static_cast<int64_t>(currTime) + d->FrameDuration);
  return currTime;
}

int DecodePacket(AvcDecoder* d, const uint8_t* data, int32_t length, Tick refTime, Tick currTime) {
  Codec* c = &d->Base;
  int flags = d->BaseFlags;
  if (d->NoDeblock) flags |= AVC_FLAG_NO_DEBLOCK;
  if (d->Draining) flags |= AVC_FLAG_DRAIN;
  if (d->Late) flags |= AVC_FLAG_SKIP_NONREF | AVC_FLAG_NO_DEBLOCK;

  const int32_t user = refTime;
  int32_t timeOut = TICK_NOT_SET;
  int structure = 0;
  uint8_t* planes[MAXPLANES] = {};
  const ErrorCode r =
      Avc_Decode(&d->Decoder, data, length, refTime >= 0 ? &user : nullptr, planes, &timeOut, &structure, flags);
  if (r > 0) {
    ReportError(d, r);
    return r;
  }
  if (r == AVC_SKIPPED) {
    // The consumer counts a dropped picture.
    if (c->Out.Node_ && c->OutProcess) {
      const FlowState dropped{DROP_LATE, TICK_NOT_SET};
      (void)c->OutProcess(c->Out.Node_, nullptr, &dropped);
    }
    d->DecodeCount = 0;
    return AVC_SKIPPED;
  }
  ++d->DecodeCount;
  if (r != ERR_NONE) return r;

  Packet& out = c->PendingPacket;
  for (int i = 0; i < MAXPLANES; ++i) out.Data[i] = planes[i];
  out.Length = 0;
  out.Key = (structure & 0xF) << 4;
  out.RefTime = timeOut >= 0 ? timeOut : Extrapolate(d, out.RefTime, currTime);
  d->HasOutput = 1;
  d->OutputGeneration = d->Decoder.PoolGeneration;

  if (Avc_GetFormat(&d->Decoder, &c->OutFormat.Video)) {
    ApplyInputAspect(c);
    c->InFormat.Video.Width = c->OutFormat.Video.Width;
    c->InFormat.Video.Height = c->OutFormat.Video.Height;
    (void)Codec_ReconnectOutput(c);
  }
  // The first picture after a skip or a flush is shown although late.
  if (d->Late && d->DecodeCount < 2) return AVC_READY_SHOWN;
  return ERR_NONE;
}

}  // namespace

// ---------------------------------------------------------------------------
// The codec

ErrorCode Avc_Create(AvcDecoder* d) {
  d->Base.UpdateInput = Avc_UpdateInput;
  d->Base.Flush = Avc_Flush;
  d->Base.Process = Avc_Process;
  d->Base.PendingPacket.RefTime = TICK_NOT_SET;
  d->Advanced = Node_FindSingleton(d, kAdvancedClass);
  if (d->Advanced) Node_AddListenerAndCall(d->Advanced, ADVP_CHANGED, Avc_DeblockChanged, d);
  const Platform* p = Platform_Of(d);
  Allocator* alloc = p && p->SystemAlloc ? p->SystemAlloc : Mem_SystemAllocator();
  const ErrorCode r = Avc_Init(&d->Decoder, p ? p->Cpu.Caps : 0, alloc, kUserSize);
  if (r == ERR_NONE) d->Initialised = 1;
  return r;
}

void Avc_Destroy(AvcDecoder* d) {
  if (d->Initialised) Avc_Done(&d->Decoder);
  d->Initialised = 0;
  Advanced_RemoveListener(d, d->Advanced, Avc_DeblockChanged, d);
  d->Advanced = nullptr;
}

int Avc_DeblockChanged(void* node) {
  auto* d = static_cast<AvcDecoder*>(node);
  d->NoDeblock = Context_GetAdvanced(d, ADVP_NO_DEBLOCK) ? 1 : 0;
  return 0;
}

ErrorCode Avc_UpdateInput(Codec* c) {
  AvcDecoder* d = AsDecoder(c);
  PacketFormat& in = c->InFormat;
  if (in.Type != PACKET_VIDEO || !d->Initialised) return ERR_NONE;
  const Fraction rate = in.PacketRate;
  d->FrameDuration = rate.Num > 0 ? ClampToInt32(static_cast<int64_t>(TICKSPERSEC) * rate.Den / rate.Num)
                                  : AVC_DEFAULT_DURATION;
  Packet_FormatClear(&c->OutFormat);
  c->OutFormat.Type = PACKET_VIDEO;
  d->ReportArmed = 1;
  d->BaseFlags = AVC_FLAG_PADDED;
  if (!(in.Video.Pixel.Flags & AVC_INPUT_FRAME_TIMES)) d->BaseFlags |= AVC_FLAG_USER_FIFO;
  d->Late = d->Draining = 0;

  ErrorCode result = ERR_NONE;
  if (in.ExtraLength > 0 && in.Extra) {
    result = Avc_SetExtraData(&d->Decoder, static_cast<const uint8_t*>(in.Extra), in.ExtraLength, -1);
    if (result > 0) {
      // The refusal was said with its own text: the stream is not one the
      // player should describe again as an unknown codec.
      ReportError(d, result);
      result = ERR_NOT_SUPPORTED;
    }
  }
  VideoFormat& out = c->OutFormat.Video;
  out.Aspect = in.Video.Aspect;
  out.Width = in.Video.Width;
  out.Height = in.Video.Height;
  (void)Avc_GetFormat(&d->Decoder, &out);
  ApplyInputAspect(c);
  if (out.Width) in.Video.Width = out.Width;
  if (out.Height) in.Video.Height = out.Height;
  return result;
}

void Avc_Flush(Codec* c) {
  AvcDecoder* d = AsDecoder(c);
  if (d->Initialised) (void)Avc_Reset(&d->Decoder);
  c->PendingPacket.Data[0] = nullptr;
  d->DecodeCount = d->Late = d->Draining = 0;
  d->HasOutput = 0;
}

int Avc_Process(Codec* c, const Packet* packet, const FlowState* state) {
  AvcDecoder* d = AsDecoder(c);
  if (!d->Initialised) return ERR_INVALID_DATA;
  if (packet) {
    const int32_t level = state ? state->DropLevel : DROP_NONE;
    if (level > DROP_LATE) (void)Avc_FlushForSeek(&d->Decoder);
    d->Draining = 0;
    d->Late = level > DROP_NONE;
    return DecodePacket(d, static_cast<const uint8_t*>(packet->Data[0]), packet->Length, packet->RefTime,
                        state ? state->CurrTime : TICK_NOT_SET);
  }
  if (state) d->Draining = 1;  // end of the stream; a poll (no state) leaves it
  return DecodePacket(d, nullptr, 0, TICK_NOT_SET, TICK_NOT_SET);
}

ErrorCode Avc_Resend(AvcDecoder* d) {
  Codec* c = &d->Base;
  Packet& out = c->PendingPacket;
  // Pictures of an older pool are freed once the decoder rebuilds it: the
  // last output is then gone.
  if (!c->Out.Node_ || !c->OutProcess || !d->HasOutput || !out.Data[0] ||
      d->OutputGeneration != d->Decoder.PoolGeneration)
    return ERR_NEED_MORE_DATA;
  const Tick time = out.RefTime;
  out.RefTime = TICK_NOT_SET;
  const FlowState again{DROP_NONE, FLOW_TIME_SHOW_UNCOUNTED};
  const ErrorCode answer = c->OutProcess(c->Out.Node_, &out, &again);
  out.RefTime = time;
  return answer;
}

// ---------------------------------------------------------------------------
// The raw stream reader

ErrorCode Avc_OpenStream(AvcStream* reader) {
  (void)Format_RawVideoOpen(reader, FOURCC("H264"));
  return ERR_NONE;
}

ErrorCode Avc_SeekStream(AvcStream* reader, Tick time, filepos_t filePos, bool exact) {
  return Mpeg1_SeekStream(reader, time, filePos, exact);
}

// ---------------------------------------------------------------------------

const MetaEntry g_AvcClasses[] = {
    MetaClass(AVC_DECODER_CLASS),
    MetaSize<AvcDecoder>(),
    MetaPriority(1000),
    MetaText(CTEXT_NAME, u"QiroAVC"),
    MetaText(CTEXT_CONTENT_TYPES, u"vcodec/avc1,vcodec/h264,vcodec/x264,vcodec/vssh"),
    MetaCreate<Avc_Create>(),
    MetaDelete<Avc_Destroy>(),
    MetaEvent<Avc_Resend>(FLOW_RESEND),
    // Very late packets come to the codec, which waits for the next I picture.
    META_DEFAULT(TYPE_INT, Codec, NoDrop, 1),
    MetaEnd(CODEC_CLASS, true),

    MetaClass(AVC_STREAM_CLASS),
    MetaSize<AvcStream>(),
    MetaPriority(995),
    MetaText(CTEXT_EXTENSIONS, u"264:V;h264:V"),
    MetaText(CTEXT_PROBE, u"and(eq(be32,1),or(eq(byte(4),0x27),eq(byte(4),0x67),eq(byte(4),0x09)))=70:0"),
    MetaText(CTEXT_CONTENT_TYPES, u"video/h264"),
    META_FORMAT_MEMBER(Init, Avc_OpenStream),
    META_FORMAT_MEMBER(Seek, Avc_SeekStream),
    META_FORMAT_MEMBER(ReadPacket, Mpeg1_ReadPacket),
    META_DEFAULT(TYPE_INT, Demuxer, ReadAheadThreshold, 0x20000),
    META_DEFAULT(TYPE_INT, Demuxer, NoThresholdWait, 1),
    MetaEnd(FORMAT_CLASS),
};
