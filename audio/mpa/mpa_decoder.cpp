// The MPEG audio codec node: packets are joined in one input buffer, the
// engine decodes frame by frame straight from it, and each frame goes out in
// the engine's own planes.
#include "audio/mpa/mpa_decoder.h"

#include <cstring>

#include "framework/context/platform.h"
#include "framework/object/class.h"

namespace {

MpegAudioDecoder* AsDecoder(Codec* codec) { return reinterpret_cast<MpegAudioDecoder*>(codec); }

int32_t Buffered(const ByteBuffer& b) { return static_cast<int32_t>(b.Write - b.Read); }

int32_t TicksPerByteOf(int32_t byteRate) { return byteRate > 0 ? static_cast<int32_t>((int64_t{1} << 26) / byteRate) : 0; }

// Without a frame in sight the buffer keeps only its last bytes: a stream
// of junk cannot make it grow without end.
void CapUnframedInput(MpegAudioDecoder* d) {
  const int32_t held = Buffered(d->InputBuffer);
  if (held > MPA_INPUT_LIMIT) Buffer_Consume(&d->InputBuffer, static_cast<size_t>(held - MPA_INPUT_KEEP));
}

}  // namespace

ErrorCode MpaDecoder_Create(MpegAudioDecoder* d) {
  d->Base.UpdateInput = MpaDecoder_UpdateInput;
  d->Base.Flush = MpaDecoder_Flush;
  d->Base.Process = MpaDecoder_Process;
  const Platform* p = Platform_Of(d);
  d->GrowBlock = p && p->LowMemory ? 4096 : 16384;
  d->PendingTime = TICK_NOT_SET;
  return ERR_NONE;
}

void MpaDecoder_Destroy(MpegAudioDecoder* d) { Buffer_Free(&d->InputBuffer); }

ErrorCode MpaDecoder_UpdateInput(Codec* codec) {
  MpegAudioDecoder* d = AsDecoder(codec);
  Buffer_Free(&d->InputBuffer);
  d->PendingTime = TICK_NOT_SET;
  d->TimeArmed = 0;
  if (codec->InFormat.Type != PACKET_AUDIO) return ERR_NONE;
  PacketFormat& out = codec->OutFormat;
  Packet_FormatClear(&out);
  out.Type = PACKET_AUDIO;
  out.Audio.FormatTag = WAVE_FORMAT_PCM;
  out.Audio.Channels = codec->InFormat.Audio.Channels > 2 ? 2 : codec->InFormat.Audio.Channels;
  out.Audio.SampleRate = codec->InFormat.Audio.SampleRate;
  out.Audio.Bits = 32;
  out.Audio.FracBits = MPA_FRAC_BITS;
  out.Audio.Flags = AF_PLANAR;
  d->FormatHold = 0;
  d->BytesAhead = 0;
  d->SkipFrames = 0;
  d->Started = 0;
  d->TicksPerByte = TicksPerByteOf(codec->InFormat.ByteRate);
  const Platform* p = Platform_Of(d);
  MpegAudio_Init(&d->Engine, p ? p->Cpu.Caps : 0);
  return ERR_NONE;
}

void MpaDecoder_Flush(Codec* codec) {
  MpegAudioDecoder* d = AsDecoder(codec);
  Buffer_Clear(&d->InputBuffer);
  MpegAudio_Reset(&d->Engine);
  // The first frame after a seek is thrown away; at the start of the
  // stream (the flush of the open) every frame plays.
  d->SkipFrames = d->Started ? 1 : 0;
  d->PendingTime = TICK_NOT_SET;
  d->TimeArmed = 0;
}

int MpaDecoder_Process(Codec* codec, const Packet* packet, const FlowState*) {
  MpegAudioDecoder* d = AsDecoder(codec);
  if (codec->OutFormat.Type != PACKET_AUDIO) return ERR_NEED_MORE_DATA;  // no audio input: nothing decoded
  ByteBuffer& in = d->InputBuffer;
  if (packet) {
    if (packet->RefTime >= 0) {
      d->PendingTime = packet->RefTime;
      // A frame the engine waits for the rest of has its 4 header bytes
      // taken out of the buffer already: they came before the packet too.
      d->BytesAhead = Buffered(in) + (d->Engine.FrameLength != 0 ? 4 : 0);
      d->TimeArmed = 1;
    }
    Buffer_Consume(&in, 0);  // the unread rest to the start
    if (packet->Length > 0 && packet->Data[0] &&
        !Buffer_Write(&in, packet->Data[0], static_cast<size_t>(packet->Length), static_cast<size_t>(d->GrowBlock)))
      return ERR_OUT_OF_MEMORY;
  } else {
    d->PendingTime = TICK_NOT_SET;  // later frames of a packet carry no time of their own
    d->TimeArmed = 0;
  }

  MpegAudioState* e = &d->Engine;
  PacketFormat& out = codec->OutFormat;
  for (;;) {
    if (Buffered(in) <= 0) return ERR_NEED_MORE_DATA;
    const ErrorCode result = MpegAudio_DecodeFrame(e, in.Read, Buffered(in), d->Scratch);
    (void)Buffer_Read(&in, static_cast<size_t>(e->Consumed < Buffered(in) ? e->Consumed : Buffered(in)));
    if (result != ERR_NONE) {
      CapUnframedInput(d);
      return result;
    }
    if (d->SkipFrames > 0) {
      --d->SkipFrames;
      continue;
    }
    // An encoder's stream header in the first frame is not sound.
    if (!d->Started && e->HeaderFrame) continue;
    MpegAudio_Synthesize(e, d->Scratch);

    int32_t channels = e->Channels;
    if (out.Audio.Channels == 2 && channels == 1) {
      std::memcpy(e->OutputPlanes[1], e->OutputPlanes[0], static_cast<size_t>(e->Samples) * sizeof(int32_t));
      channels = 2;
    }
    if (e->BitRate / 8 != codec->InFormat.ByteRate) {
      codec->InFormat.ByteRate = e->BitRate / 8;
      d->TicksPerByte = TicksPerByteOf(codec->InFormat.ByteRate);
    }
    if (d->TimeArmed) {
      d->TimeArmed = 0;
      if (d->PendingTime >= 0)
        d->PendingTime -= static_cast<Tick>((static_cast<int64_t>(d->TicksPerByte) * d->BytesAhead) >> 12);
    }

    if (e->SampleRate != out.Audio.SampleRate || channels != out.Audio.Channels) {
      if (d->FormatHold > 0) {
        --d->FormatHold;  // a frame of another format: dropped
        continue;
      }
      out.Audio.SampleRate = codec->InFormat.Audio.SampleRate = e->SampleRate;
      out.Audio.Channels = codec->InFormat.Audio.Channels = channels;
      (void)Codec_ReconnectOutput(codec);
    }

    Packet& p = codec->PendingPacket;
    p = Packet{};
    p.Data[0] = e->OutputPlanes[0];
    if (channels > 1) p.Data[1] = e->OutputPlanes[1];
    p.Length = e->Samples * static_cast<int32_t>(sizeof(int32_t));
    p.RefTime = d->PendingTime >= 0 ? d->PendingTime : TICK_NOT_SET;
    d->PendingTime = TICK_NOT_SET;
    d->FormatHold = MPA_FORMAT_HOLD;
    d->Started = 1;
    return ERR_NONE;
  }
}

const MetaEntry g_MpegAudioClasses[] = {
    MetaClass(MPA_DECODER_CLASS),
    MetaSize<MpegAudioDecoder>(),
    MetaText(CTEXT_NAME, u"QiroMP3"),
    MetaText(CTEXT_CONTENT_TYPES, u"acodec/0x0050,acodec/0x0055"),
    MetaCreate<MpaDecoder_Create>(),
    MetaDelete<MpaDecoder_Destroy>(),
    MetaEnd(CODEC_CLASS, true),

    MetaClass(MPA_FILE_CLASS),
    MetaSize<MpegAudioFile>(),
    MetaText(CTEXT_EXTENSIONS, u"mp1:A;mp2:A;mp3:A;mpa:A"),
    MetaText(CTEXT_PROBE, u"eq(mask(be16,0xFFE0),0xFFE0)=70:0"),
    MetaText(CTEXT_CONTENT_TYPES, u"audio/mpeg,x-audio/mp3,audio/x-mpeg,audio/mp3"),
    MetaConst(RAW_FORMAT_CODEC, 0x55),
    META_FORMAT_MEMBER(Init, MpaFile_Init),
    META_FORMAT_MEMBER(Done, MpaFile_Done),
    META_FORMAT_MEMBER(Seek, MpaFile_Seek),
    MetaEnd(RAW_AUDIO_CLASS),
};
