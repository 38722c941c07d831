// The AAC codec node: framed access units or an ADTS/ADIF byte stream in,
// planar Q27 PCM out, straight from the engine's channel buffers.
#include "audio/aac/aac_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "audio/aac/aac_internal.h"
#include "engine/audio/pcm.h"
#include "engine/readers/raw_format.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/object/error.h"
#include "framework/runtime/muldiv.h"

namespace {

AacDecoder* AsDecoder(Codec* codec) { return reinterpret_cast<AacDecoder*>(codec); }

int32_t Buffered(const ByteBuffer& b) { return static_cast<int32_t>(b.Write - b.Read); }

// An ADTS header's first two bytes: the sync word and layer 00.
bool IsAdtsSync(const uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xF6) == 0xF0; }

// The rate index of an ADTS header (bytes 0..6); -1 for one without a rate.
int AdtsRateIndex(const uint8_t* p) {
  const int index = (p[2] >> 2) & 15;
  return index <= 12 ? index : -1;
}

int AdtsFrameLength(const uint8_t* p) { return ((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5); }

struct AdtsChain {
  int32_t Start;
  int32_t Frames;
  int64_t Bytes;
  int32_t End;  // offset after the last frame (may lie beyond the data)
  int RateIndex;
};

// Walks consecutive ADTS headers from start while 7 bytes of a header
// remain. A frame shorter than its header ends the chain (it would not
// advance).
AdtsChain WalkChain(const uint8_t* data, int32_t length, int32_t start) {
  AdtsChain c{start, 0, 0, start, AdtsRateIndex(data + start)};
  int32_t pos = start;
  while (pos <= length - 7 && IsAdtsSync(data + pos) && AdtsRateIndex(data + pos) == c.RateIndex) {
    const int frame = AdtsFrameLength(data + pos);
    if (frame < 7) break;
    ++c.Frames;
    c.Bytes += frame;
    pos += frame;
  }
  c.End = pos;
  return c;
}

bool Trusted(const AdtsChain& c, int32_t length) {
  return (c.Frames >= 2 && c.End >= length - 256) || c.Frames >= 32;
}

// The name of an object type the engine refuses for what it is (nullptr:
// none of those).
const char16_t* ProfileName(int objectType) {
  switch (objectType) {
    case 1: return u"Main";
    case 3: return u"Scalable Sample Rate";
    case 4: return u"LTP";
    case 5: return u"HE-AAC";
    case 29: return u"HE-AAC v2";
    default: return nullptr;
  }
}

// Reports the refusal once per input format: by the profile's name when
// the configuration is of another profile than Low Complexity (objectType
// from it, 0 unknown).
void ReportUnsupported(AacDecoder* d, int objectType) {
  if (d->ErrorShown) return;
  d->ErrorShown = 1;
  if (const char16_t* profile = ProfileName(objectType))
    Error_Report(d, &d->Base.Base, AAC_DECODER_CLASS, AAC_ERR_PROFILE, profile);
  else
    Error_Report(d, &d->Base.Base, AAC_DECODER_CLASS, AAC_ERR_UNSUPPORTED);
}

// The object type an AudioSpecificConfig starts with (the escape to 32 and
// more included); 0 when it is too short.
int ConfigObjectType(const uint8_t* data, int32_t length) {
  if (!data || length < 1) return 0;
  const int type = data[0] >> 3;
  if (type != 31) return type;
  return length < 2 ? 0 : 32 + (((data[0] & 7) << 3) | (data[1] >> 5));
}

// The object type of the stream's first ADTS header (0: none found).
int StreamObjectType(const uint8_t* data, int32_t length) {
  aac::AdtsHeader h;
  return aac::FindAdtsHeader(data, length, &h) < 0 ? 0 : h.ObjectType;
}

// The engine's channel order of 3 to 8 channels (centre, front pair, the
// surround pairs, then the LFE, as the standard configurations and the
// program configs order them) in WAVE order.
constexpr PcmChannelLayout kLayouts[6] = {
    {{1, 2, 0}, 0x7},                    // C L R
    {{1, 2, 0, 3}, 0x107},               // C L R Cs
    {{1, 2, 0, 3, 4}, 0x37},             // C L R Ls Rs
    {{1, 2, 0, 5, 3, 4}, 0x3F},          // C L R Ls Rs LFE
    {{1, 2, 0, 6, 5, 3, 4}, 0x70F},      // C L R Ls Rs Cs LFE
    {{1, 2, 0, 7, 5, 6, 3, 4}, 0x63F},   // C L R Ls Rs Lb Rb LFE
};
constexpr int32_t kMaxOutputChannels = 8;

// The engine's planar format as the node delivers it: interleaved for more
// than two channels.
void ToDelivered(AudioFormat* f) {
  if (f->Channels <= 2 || f->Channels > kMaxOutputChannels) return;
  f->Flags &= ~AF_PLANAR;
  f->ChannelMask = kLayouts[f->Channels - 3].Mask;
}

void FreeInterleaved(AacDecoder* d) {
  std::free(d->Interleaved);
  d->Interleaved = nullptr;
  d->InterleavedSize = 0;
}

uint32_t CpuCaps(AacDecoder* d) {
  const Platform* platform = Platform_Of(d);
  return platform ? platform->Cpu.Caps : 0;
}

// Configuration from the buffered stream (ADIF or ADTS, with its byte
// rate). Answers 0, or ERR_NOT_SUPPORTED when the stream is refused.
ErrorCode ConfigureFromStream(AacDecoder* d) {
  Codec* c = &d->Base;
  ByteBuffer& in = d->InputBuffer;
  const uint8_t* data = in.Read;
  const int32_t length = Buffered(in);
  if (d->Framed && !(length >= 4 && std::memcmp(data, "ADIF", 4) == 0) && !(length >= 7 && IsAdtsSync(data))) {
    // Access units without a configuration are raw blocks of the input
    // format's rate and channels (completed by the engine when absent).
    d->Configured = 1;
    return ERR_NONE;
  }
  if (length >= 4 && std::memcmp(data, "ADIF", 4) == 0) {
    // Bits after "ADIF": the copyright flag (then a 72-bit identifier),
    // original, home, bitstream type, then the 23-bit bit rate.
    const int64_t first = 32 + 1 + ((data[4] & 0x80) ? 72 : 0) + 3;
    if (((first + 23 + 7) >> 3) <= length) {
      int64_t bitRate = 0;
      for (int64_t bit = first; bit < first + 23; ++bit) bitRate = bitRate << 1 | ((data[bit >> 3] >> (7 - (bit & 7))) & 1);
      c->InFormat.ByteRate = static_cast<int32_t>(bitRate / 8);
    }
  } else {
    int32_t start = -1;
    const int32_t rate = Aac_AdtsByteRate(data, length, &start);
    if (rate > 0) c->InFormat.ByteRate = rate;
    if (start > 0) in.Read += start;
  }
  const int header = Aac_ParseHeader(&d->Engine, in.Read, Buffered(in));
  if (header < 0) {
    ReportUnsupported(d, StreamObjectType(in.Read, Buffered(in)));
    Buffer_Clear(&in);
    return ERR_NOT_SUPPORTED;
  }
  in.Read += std::min(header, Buffered(in));
  c->InFormat.Audio.Channels = d->Engine.Channels;
  d->Configured = 1;
  return ERR_NONE;
}

}  // namespace

int32_t Aac_AdtsByteRate(const uint8_t* data, int32_t length, int32_t* start) {
  *start = -1;
  AdtsChain first{};
  bool found = false;
  // Headers need 16 bytes after them to be considered; a candidate whose
  // chain cannot be trusted leaves the search going, so that a false sync
  // word in leading junk does not hide the stream behind it.
  for (int32_t i = 0; i + 16 <= length; ++i) {
    if (!IsAdtsSync(data + i) || AdtsRateIndex(data + i) < 0) continue;
    const AdtsChain chain = WalkChain(data, length, i);
    if (chain.Frames == 0) continue;
    if (Trusted(chain, length)) {
      *start = chain.Start;
      first = chain;
      found = true;
      break;
    }
    if (!found) {
      first = chain;
      found = true;
    }
  }
  if (!found) return 0;
  const int64_t samples = int64_t{first.Frames} * 1024;
  const int64_t rate = MulDiv64(first.Bytes, aac::kSampleRates[first.RateIndex], samples);
  return static_cast<int32_t>(std::min<int64_t>(rate, INT32_MAX));
}

ErrorCode Aac_Create(AacDecoder* d) {
  d->Base.UpdateInput = Aac_UpdateInput;
  d->Base.Flush = Aac_Flush;
  d->Base.Process = Aac_Process;
  d->PrevTime = TICK_NOT_SET;
  d->OutTime = TICK_NOT_SET;
  return ERR_NONE;
}

ErrorCode Aac_UpdateInput(Codec* codec) {
  AacDecoder* d = AsDecoder(codec);
  Aac_Close(&d->Engine);
  d->EngineReady = 0;
  d->Configured = 0;
  d->ErrorShown = 0;
  Buffer_Free(&d->InputBuffer);
  d->OutTime = TICK_NOT_SET;
  d->PrevTime = TICK_NOT_SET;
  d->Draining = 0;
  FreeInterleaved(d);
  d->Started = 0;
  d->Lagging = 0;
  PacketFormat& in = codec->InFormat;
  if (in.Type != PACKET_AUDIO) return ERR_NONE;
  if (in.Audio.Flags & AF_PRIMING) d->Lagging = 1;
  // Every channel comes out; the output down-mixes what its device cannot
  // take.
  Aac_Init(&d->Engine, CpuCaps(d), nullptr, false);
  d->EngineReady = 1;
  if (in.Extra && in.ExtraLength > 0) {
    if (!Aac_ParseConfig(&d->Engine, static_cast<const uint8_t*>(in.Extra), in.ExtraLength)) {
      ReportUnsupported(d, ConfigObjectType(static_cast<const uint8_t*>(in.Extra), in.ExtraLength));
      Aac_Close(&d->Engine);
      d->EngineReady = 0;
      return ERR_NOT_SUPPORTED;
    }
    d->Configured = 1;
  }
  // The output is the input's description turned into the engine's PCM
  // (without the input's extra data).
  PacketFormat& out = codec->OutFormat;
  Packet_FormatClear(&out);
  out.Type = PACKET_AUDIO;
  out.Audio = in.Audio;
  (void)Aac_OutputFormat(&d->Engine, &out.Audio);
  ToDelivered(&out.Audio);
  in.Audio.SampleRate = d->Engine.SampleRate;
  in.Audio.Channels = d->Engine.Channels;
  d->Framed = (in.Audio.Flags & AF_FRAMED) ? 1 : 0;
  d->FormatHold = 0;
  return ERR_NONE;
}

void Aac_Flush(Codec* codec) {
  AacDecoder* d = AsDecoder(codec);
  d->PrevTime = TICK_NOT_SET;
  d->OutTime = TICK_NOT_SET;
  d->Draining = 0;
  // A flush in mid-stream (a seek) starts the overlap anew from the first
  // frame; the flush of the open leaves the stream's start as it is.
  if (d->Started) d->Lagging = 1;
  if (d->InputBuffer.Block) Buffer_Clear(&d->InputBuffer);
  if (d->EngineReady) Aac_Reset(&d->Engine);
}

int Aac_Process(Codec* codec, const Packet* packet, const FlowState* state) {
  AacDecoder* d = AsDecoder(codec);
  if (!d->EngineReady) return ERR_NOT_SUPPORTED;
  ByteBuffer& in = d->InputBuffer;
  PacketFormat& inFormat = codec->InFormat;

  // Timing. Framed input: each packet's time goes to the frame decoded
  // from it, or from the next packet while the outputs lag by the frame
  // that primed the overlap. A byte stream: the next frame starts the
  // buffered bytes before the packet.
  if (packet) {
    if (d->Framed) {
      const Tick time = packet->RefTime >= 0 ? packet->RefTime : TICK_NOT_SET;
      d->OutTime = d->Lagging ? d->PrevTime : time;
      d->PrevTime = time;
    } else if (packet->RefTime >= 0 && (d->Configured || d->OutTime < 0)) {
      int64_t time = packet->RefTime;
      if (inFormat.ByteRate > 0) time -= MulDiv64(Buffered(in), TICKSPERSEC, inFormat.ByteRate);
      d->OutTime = static_cast<Tick>(std::max<int64_t>(time, 0));
    }
  } else if (d->Configured) {
    d->OutTime = TICK_NOT_SET;
  }

  if (packet && packet->Length > 0 && packet->Data[0]) {
    // Nothing found in a long stretch of input: keep only its end.
    if (Buffered(in) > AAC_INPUT_LIMIT) in.Read = in.Write - AAC_INPUT_KEEP;
    Buffer_Consume(&in, 0);
    if (!Buffer_Write(&in, packet->Data[0], static_cast<size_t>(packet->Length), AAC_INPUT_GROW))
      return ERR_OUT_OF_MEMORY;
  }
  // The producer's call without a packet ends the stream: from then on
  // every buffered byte is decoded, also by the calls for further output.
  if (packet) d->Draining = 0;
  else if (state) d->Draining = 1;
  const bool draining = d->Draining != 0;

  if (!d->Configured) {
    if (!d->Framed && !draining) {
      const int32_t wanted = d->LowDelay ? AAC_CONFIG_BYTES_LOW_DELAY : AAC_CONFIG_BYTES;
      if (Buffered(in) < wanted) return ERR_NEED_MORE_DATA;
    }
    if (Buffered(in) <= 0) return ERR_NEED_MORE_DATA;
    if (const ErrorCode e = ConfigureFromStream(d)) return e;
  }

  for (;;) {
    const int32_t held = Buffered(in);
    if (held <= 0) return ERR_NEED_MORE_DATA;
    const int32_t frameBytes = (std::max(inFormat.Audio.Channels, 1) + 1) * AAC_MAX_FRAME_PER_CHANNEL;
    if (!(d->Framed && packet) && !draining && held < frameBytes) return ERR_NEED_MORE_DATA;
    int32_t* planes[AAC_MAX_CHANNELS] = {};
    int planeBytes = 0;
    // The engine holds the first frame after a configuration or a reset
    // back; it plays unless the overlap must be primed.
    if (!d->Lagging) d->Engine.SkipOutput = 0;
    const int used = Aac_DecodeFrame(&d->Engine, in.Read, held, planes, &planeBytes);
    in.Read += d->Framed ? held : std::min(used, held);
    if (planeBytes <= 0) {
      if (d->Framed) return ERR_NEED_MORE_DATA;  // a damaged access unit is dropped
      if (used <= 0) ++in.Read;                  // resynchronise byte by byte
      continue;
    }
    AudioFormat format = codec->OutFormat.Audio;
    // Compared in the engine's planar form.
    format.Flags |= AF_PLANAR;
    const bool changed = Aac_OutputFormat(&d->Engine, &format) != 0;
    ToDelivered(&format);
    if (changed) {
      if (d->FormatHold > 0) {
        --d->FormatHold;  // a lone frame of another format is dropped
        // At the end of the stream no further packet comes to go on with.
        if (draining) continue;
        return ERR_NEED_MORE_DATA;
      }
      inFormat.Audio.SampleRate = d->Engine.SampleRate;
      inFormat.Audio.Channels = d->Engine.Channels;
      codec->OutFormat.Audio = format;
      (void)Codec_ReconnectOutput(codec);
    }
    Packet& out = codec->PendingPacket;
    const int channels = format.Channels;
    if (channels > kMaxOutputChannels) return ERR_NOT_SUPPORTED;
    const int planeCount = channels <= 2 ? channels : 0;
    for (int i = 0; i < MAXPLANES; ++i) out.Data[i] = i < planeCount ? planes[i] : nullptr;
    for (int i = 0; i < MAXPLANES; ++i) out.LastData[i] = nullptr;
    out.Length = planeBytes;
    if (channels > 2) {
      const int32_t samples = planeBytes / 4;
      out.Data[0] = Pcm_Interleave32(planes, kLayouts[channels - 3], channels, samples, &d->Interleaved,
                                     &d->InterleavedSize);
      if (!out.Data[0]) return ERR_OUT_OF_MEMORY;
      out.Length = samples * channels * 4;
    }
    out.RefTime = d->OutTime;
    d->OutTime = TICK_NOT_SET;  // the frames after it run on untimed
    out.Key = 0;
    d->FormatHold = 16;
    d->Started = 1;
    return 0;
  }
}

const MetaEntry g_AacDecoderClasses[] = {
    MetaClass(AAC_DECODER_CLASS),
    MetaSize<AacDecoder>(),
    MetaPriority(1001),
    MetaText(CTEXT_NAME, u"QiroAAC"),
    MetaText(CTEXT_CONTENT_TYPES, u"acodec/0xAAC0,acodec/0x00FF"),
    MetaText(AAC_ERR_UNSUPPORTED, u"This type of AAC audio stream is not supported."),
    MetaText(AAC_ERR_PROFILE, u"The AAC %s profile is not supported (only Low Complexity)."),
    MetaCreate<Aac_Create>(),
    META_STORE(FLOW_LOW_DELAY, TYPE_BOOL, AacDecoder, LowDelay),
    MetaEnd(CODEC_CLASS, true),

    // Raw .aac files: the raw-audio base with the AAC tag; the codec finds
    // the framing.
    MetaClass(AAC_FILE_CLASS),
    MetaPriority(995),
    MetaText(CTEXT_EXTENSIONS, u"aac:A"),
    MetaText(CTEXT_CONTENT_TYPES, u"audio/aac,audio/aacp"),
    MetaConst(RAW_FORMAT_CODEC, AAC_FORMAT_TAG),
    MetaEnd(RAW_AUDIO_CLASS),
};
