// Vorbis synthesis, one packet per call: synthesis, block-in, then the
// samples ready in the library's channel buffers go out as they lie; the
// next call marks them read.
#include "audio/vorbis.h"

#include <cstdlib>

#include "engine/audio/pcm.h"
#include "framework/object/class.h"

namespace {

// Vorbis channel orders of 3 to 8 channels in WAVE order.
constexpr PcmChannelLayout kLayouts[6] = {
    {{0, 2, 1}, 0x7},                    // L C R
    {{0, 1, 2, 3}, 0x33},                // FL FR RL RR
    {{0, 2, 1, 3, 4}, 0x37},             // FL C FR RL RR
    {{0, 2, 1, 5, 3, 4}, 0x3F},          // FL C FR RL RR LFE
    {{0, 2, 1, 6, 5, 3, 4}, 0x70F},      // FL C FR SL SR RC LFE
    {{0, 2, 1, 7, 5, 6, 3, 4}, 0x63F},   // FL C FR SL SR RL RR LFE
};
constexpr int32_t kMaxChannels = 8;

// Output PCM of the stream's channels: planes for up to two, interleaved
// frames in WAVE order for more (ERR_NOT_SUPPORTED beyond eight).
ErrorCode SetOutput(Codec* codec) {
  const PacketFormat& in = codec->InFormat;
  if (in.Audio.Channels > kMaxChannels) return ERR_NOT_SUPPORTED;
  PacketFormat& out = codec->OutFormat;
  Packet_FormatSetPcm(&out, &in, 25);  // of at most two channels
  if (in.Audio.Channels <= 2) {
    out.Audio.Flags |= AF_PLANAR;
  } else {
    out.Audio.Channels = in.Audio.Channels;
    out.Audio.ChannelMask = kLayouts[in.Audio.Channels - 3].Mask;
    out.Audio.Flags &= ~AF_PLANAR;
    out.Audio.BlockAlign = 4 * out.Audio.Channels;
    out.ByteRate = out.Audio.BlockAlign * out.Audio.SampleRate;
  }
  return ERR_NONE;
}

VorbisDecoder* AsDecoder(Codec* codec) { return reinterpret_cast<VorbisDecoder*>(codec); }

void Close(VorbisDecoder* d) {
  if (!d->Ready) return;
  vorbis_block_clear(&d->Block);
  vorbis_dsp_clear(&d->Dsp);
  d->Ready = 0;
  d->Samples = 0;
}

// Marks the samples handed out as read.
void Consume(VorbisDecoder* d) {
  if (d->Samples > 0) vorbis_synthesis_read(&d->Dsp, d->Samples);
  d->Samples = 0;
}

ErrorCode VorbisCreate(VorbisDecoder* d) {
  d->Base.UpdateInput = Vorbis_UpdateInput;
  d->Base.Flush = Vorbis_Flush;
  d->Base.Process = Vorbis_Process;
  return ERR_NONE;
}

void VorbisDelete(VorbisDecoder* d) {
  Close(d);
  std::free(d->Interleaved);
  d->Interleaved = nullptr;
  d->InterleavedSize = 0;
}

}  // namespace

ErrorCode Vorbis_UpdateInput(Codec* codec) {
  VorbisDecoder* d = AsDecoder(codec);
  Close(d);
  PacketFormat& in = codec->InFormat;
  if (in.Type != PACKET_AUDIO) return ERR_NONE;
  // A stream whose headers come with its packets: its framing hands the
  // information on once it has read them, and nothing is decoded before.
  // Until then the output is PCM of the channels and rate the container
  // declares, so that the chain to the output can be built.
  if (!in.Extra && in.ExtraLength == 0) {
    if (in.Audio.Channels < 1 || in.Audio.SampleRate <= 0) return ERR_NOT_SUPPORTED;
    return SetOutput(codec);
  }
  if (!in.Extra || in.ExtraLength != -1) return ERR_NOT_SUPPORTED;
  auto* info = static_cast<vorbis_info*>(in.Extra);
  if (info->channels < 1 || info->channels > kMaxChannels || info->rate <= 0) return ERR_NOT_SUPPORTED;
  if (vorbis_synthesis_init(&d->Dsp, info) != 0) return ERR_OUT_OF_MEMORY;
  if (vorbis_block_init(&d->Dsp, &d->Block) != 0) {
    vorbis_dsp_clear(&d->Dsp);
    return ERR_OUT_OF_MEMORY;
  }
  d->Ready = 1;
  in.ByteRate = info->bitrate_nominal > 0 ? static_cast<int32_t>(info->bitrate_nominal / 8) : 0;
  in.Audio.SampleRate = static_cast<int32_t>(info->rate);
  in.Audio.Channels = info->channels;
  return SetOutput(codec);
}

void Vorbis_Flush(Codec* codec) {
  VorbisDecoder* d = AsDecoder(codec);
  if (!d->Ready) return;
  vorbis_synthesis_restart(&d->Dsp);
  d->Samples = 0;
}

int Vorbis_Process(Codec* codec, const Packet* packet, const FlowState*) {
  VorbisDecoder* d = AsDecoder(codec);
  if (!d->Ready) return ERR_NEED_MORE_DATA;
  Consume(d);
  if (!packet) return ERR_NEED_MORE_DATA;
  if (!packet->Data[0] || packet->Length != static_cast<int32_t>(sizeof(ogg_packet))) return ERR_INVALID_DATA;
  auto* op = static_cast<ogg_packet*>(packet->Data[0]);
  // A packet the library cannot use gives nothing; so does one after which
  // no samples are ready (the first of a stream only primes the overlap).
  if (vorbis_synthesis(&d->Block, op) != 0) return ERR_NEED_MORE_DATA;
  if (vorbis_synthesis_blockin(&d->Dsp, &d->Block) != 0) return ERR_NEED_MORE_DATA;
  ogg_int32_t** pcm = nullptr;
  const int samples = vorbis_synthesis_pcmout(&d->Dsp, &pcm);
  if (samples <= 0 || !pcm) return ERR_NEED_MORE_DATA;
  d->Samples = samples;
  Packet& out = codec->PendingPacket;
  const int channels = codec->OutFormat.Audio.Channels;
  const int planes = channels <= 2 ? channels : 0;
  for (int i = 0; i < MAXPLANES; ++i) {
    out.Data[i] = i < planes ? pcm[i] : nullptr;
    out.LastData[i] = nullptr;
  }
  if (channels > 2) {
    out.Data[0] = Pcm_Interleave32(pcm, kLayouts[channels - 3], channels, samples, &d->Interleaved,
                                   &d->InterleavedSize);
    if (!out.Data[0]) return ERR_OUT_OF_MEMORY;
  }
  out.Length = samples * 4 * (planes ? 1 : channels);
  out.RefTime = packet->RefTime >= 0 ? packet->RefTime : TICK_NOT_SET;
  out.Key = 0;
  return 0;
}

const MetaEntry g_VorbisDecoderClasses[] = {
    MetaClass(VORBIS_DECODER_CLASS),
    MetaSize<VorbisDecoder>(),
    MetaText(CTEXT_CONTENT_TYPES, u"acodec/0x1674F"),
    MetaCreate<VorbisCreate>(),
    MetaDelete<VorbisDelete>(),
    MetaEnd(CODEC_CLASS),
};
