// The WMA codec node: packets in, 16-bit interleaved PCM out, driven by the
// engine's status word.
#include "audio/wma/wma_decoder.h"

#include <cstring>

#include "base/byte_order.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"

namespace {

WmaDecoder* AsDecoder(Codec* codec) { return reinterpret_cast<WmaDecoder*>(codec); }

// The engine's description of the input stream; false for a tag the class
// does not decode or extra data too short for its tag.
bool StreamFormat(const PacketFormat& in, WmaStreamFormat* out) {
  const AudioFormat& a = in.Audio;
  const auto* extra = static_cast<const uint8_t*>(in.Extra);
  const int32_t length = extra ? in.ExtraLength : 0;
  *out = {};
  out->FormatTag = static_cast<uint16_t>(a.FormatTag);
  out->Channels = static_cast<uint16_t>(a.Channels);
  out->SampleRate = static_cast<uint32_t>(a.SampleRate);
  out->ByteRate = static_cast<uint32_t>(in.ByteRate);
  out->BlockAlign = static_cast<uint16_t>(a.BlockAlign);
  out->BitsPerSample = static_cast<uint16_t>(a.Bits);
  out->ChannelMask = static_cast<uint32_t>(a.ChannelMask);
  switch (a.FormatTag) {
    case 0x0160:
      if (length < 4) return false;
      out->DecodeFlags = static_cast<uint16_t>(Le16(extra + 2));
      return true;
    case 0x0161:
      if (length < 10) return false;
      out->DecodeFlags = static_cast<uint16_t>(Le16(extra + 4));
      return true;
    case 0x0162:
    case 0x0163:
      if (length < 18) return false;
      out->ChannelMask = Le32(extra + 2);
      out->DecodeFlags = static_cast<uint16_t>(Le16(extra + 14));
      return true;
    default:
      return false;
  }
}

}  // namespace

int64_t Wma_TickToTime(Tick tick) { return (static_cast<int64_t>(tick) * 10000000 + 8192) >> 14; }

Tick Wma_TimeToTick(int64_t time) {
  // Times beyond the tick range (about 36 hours) stop at its end.
  constexpr int64_t kLimit = INT64_C(0x7FFFFFFF) * 10000000 / 16384;
  if (time > kLimit) time = kLimit;
  if (time < -kLimit) time = -kLimit;
  return static_cast<Tick>((time * 16384 + 5000000) / 10000000);
}

ErrorCode Wma_Create(WmaDecoder* d) {
  d->Base.UpdateInput = Wma_UpdateInput;
  d->Base.Flush = Wma_Flush;
  d->Base.Process = Wma_Process;
  d->Engine = Wma_EngineNew(0, 0);
  if (!d->Engine) return ERR_OUT_OF_MEMORY;
  if (const Platform* platform = Platform_Of(d)) Wma_EngineUseCpu(d->Engine, platform->Cpu.Caps);
  d->Status = WMA_STATUS_NONE;
  return ERR_NONE;
}

void Wma_Destroy(WmaDecoder* d) {
  Wma_EngineDelete(d->Engine);
  d->Engine = nullptr;
  Array_FreeStorage(&d->PcmBuffer);
}

ErrorCode Wma_UpdateInput(Codec* codec) {
  WmaDecoder* d = AsDecoder(codec);
  Array_FreeStorage(&d->PcmBuffer);
  d->EndSignalled = 0;
  if (codec->InFormat.Type != PACKET_AUDIO || !d->Engine) return ERR_NONE;
  d->Options = {};
  WmaStreamFormat stream;
  if (!StreamFormat(codec->InFormat, &stream)) return ERR_NOT_SUPPORTED;
  d->FrameBytes = stream.Channels * 2;
  Packet_FormatSetPcm(&codec->OutFormat, &codec->InFormat, 16);
  const WmaPcmFormat pcm = {stream.SampleRate, stream.Channels, stream.ChannelMask, 16, 2, 0};
  if (Wma_EngineInit(d->Engine, &stream, &pcm, &d->Options, &d->Status, nullptr) != WMARES_OK) return ERR_NOT_SUPPORTED;
  return ERR_NONE;
}

void Wma_Flush(Codec* codec) {
  WmaDecoder* d = AsDecoder(codec);
  if (!d->Engine) return;
  Wma_EngineReset(d->Engine);
  d->Status = WMA_STATUS_NEED_INPUT;
  d->EndSignalled = 0;
}

int Wma_Process(Codec* codec, const Packet* packet, const FlowState* state) {
  WmaDecoder* d = AsDecoder(codec);
  WmaEngine* e = d->Engine;
  if (!e) return ERR_INVALID_DATA;
  // A packet is taken into the engine once per call.
  bool taken = false;
  auto take = [&]() {
    const bool hasTime = packet->RefTime >= 0;
    const int64_t time = hasTime ? Wma_TickToTime(packet->RefTime) : 0;
    (void)Wma_EngineInput(e, static_cast<const uint8_t*>(packet->Data[0]), static_cast<uint32_t>(packet->Length), 1, 0,
                          hasTime, time, &d->Status, nullptr);
    d->EndSignalled = 0;
    taken = true;
  };
  if (!packet && state && !d->EndSignalled && d->Status != WMA_STATUS_NONE) {
    // The producer's call without a packet ends the stream: the engine
    // then delivers the held-back half of the last frame too.
    (void)Wma_EngineInput(e, nullptr, 0, 1, 1, 0, 0, &d->Status, nullptr);
    d->EndSignalled = 1;
  }
  for (;;) {
    switch (d->Status) {
      case WMA_STATUS_NONE:
        Wma_EngineReset(e);
        d->Status = WMA_STATUS_NEED_INPUT;
        break;
      case WMA_STATUS_NEED_INPUT:
        if (!packet || taken) return ERR_NEED_MORE_DATA;
        take();
        break;
      case WMA_STATUS_DECODE:
        (void)Wma_EngineDecode(e, &d->SamplesReady, &d->Status, nullptr);
        break;
      case WMA_STATUS_PCM_READY: {
        const size_t need = static_cast<size_t>(d->SamplesReady) * static_cast<size_t>(d->FrameBytes);
        if (Array_Size(&d->PcmBuffer) < need && !Array_Resize(&d->PcmBuffer, need, 4096)) return ERR_OUT_OF_MEMORY;
        uint32_t samples = 0, bytes = 0;
        int64_t time = 0;
        if (Wma_EngineGetPcm(e, d->SamplesReady, &samples, d->PcmBuffer.Begin,
                             static_cast<uint32_t>(Array_Size(&d->PcmBuffer)), &bytes, &time, &d->Status) < 0)
          break;  // the status the engine wrote decides
        Packet& out = codec->PendingPacket;
        out.Data[0] = d->PcmBuffer.Begin;
        out.Length = static_cast<int32_t>(bytes);
        out.RefTime = Wma_TimeToTick(time);
        // A packet offered while samples of the last one were still waiting
        // is taken now: answering "offer it again" would lose this output.
        if (packet && !taken) take();
        return 0;
      }
      default:
        return ERR_INVALID_DATA;
    }
  }
}

const MetaEntry g_WmaDecoderClasses[] = {
    // Built-in decoders come before the system's decoder objects: the
    // default priority.
    MetaClass(WMA_DECODER_CLASS),
    MetaSize<WmaDecoder>(),
    MetaText(CTEXT_CONTENT_TYPES, u"acodec/0x0160,acodec/0x0161,acodec/0x0162,acodec/0x0163,acodec/0x000A"),
    MetaCreate<Wma_Create>(),
    MetaDelete<Wma_Destroy>(),
    MetaEnd(CODEC_CLASS, true),

    MetaClass(WMA_FILE_CLASS),
    MetaText(CTEXT_EXTENSIONS, u"wma:A"),
    MetaEnd(ASF_READER_CLASS),
};
