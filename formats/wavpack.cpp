// WavPack reader over the library's stream reader interface, fed from the
// demuxer's primary FormatReader. Each SendStream call decodes one block
// of up to kBlockSamples samples per channel and offers it as one packet.
#include "formats/wavpack.h"

#include <wavpack/wavpack.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/demux/demux.h"
#include "formats/decoded_pcm.h"
#include "framework/object/class.h"
#include "framework/runtime/muldiv.h"
#include "platform/os/system_library.h"

namespace {

// libwavpack's functions, loaded when the first such file opens (a run that
// plays none does not load the library at start-up); NULL when it cannot be.
#define WAVPACK_FUNCTIONS(X)                                                                                \
  X(WavpackCloseFile)                                                                                       \
  X(WavpackOpenFileInputEx64) X(WavpackGetSampleRate) X(WavpackGetNumChannels) X(WavpackGetMode)            \
      X(WavpackGetBytesPerSample) X(WavpackGetChannelMask) X(WavpackGetNumSamples64) X(WavpackSeekSample64) \
          X(WavpackUnpackSamples)
PLAT_CODEC_LIBRARY(WavpackApi, Wavpack, WAVPACK_FUNCTIONS, VELMORA_WAVPACK_LIBRARY)

constexpr int32_t kBlockSamples = 512;  // per channel and decode
// Every channel of the file (in the WAVE order of its speaker mask): the
// library writes all of them per sample whatever channel count is asked for.
constexpr int kOpenFlags = OPEN_NORMALIZE;
constexpr int32_t kMaxChannels = 8;  // what an output takes or down-mixes
constexpr int kNormOffset = 23;

struct WavPackReader {
  Demuxer Base;
  WavpackContext* Context;
  int32_t* Samples;      // Channels x kBlockSamples, packed in place into PCM
  int64_t Position;      // decode position in samples
  int32_t SampleRate;
  int32_t Channels;
  int32_t SampleBytes;   // of the file (and of the delivered PCM)
  int32_t FrameBytes;    // bytes per output sample frame
  int32_t PushedBack;    // a byte the library pushed back, or -1
  int32_t AtEnd;         // a seek went to or past the last sample
};
static_assert(std::is_standard_layout_v<WavPackReader>);

WavPackReader* Self(void* id) { return static_cast<WavPackReader*>(id); }
FormatReader* Input(WavPackReader* w) { return Format_Primary(&w->Base); }

// --- stream reader callbacks ---------------------------------------------------------------

int32_t ReadBytes(void* id, void* data, int32_t count) {
  WavPackReader* w = Self(id);
  if (count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(data);
  int32_t done = 0;
  if (w->PushedBack >= 0) {
    out[done++] = static_cast<uint8_t>(w->PushedBack);
    w->PushedBack = -1;
  }
  FormatReader* r = Input(w);
  if (done < count) done += std::max(r->Read(r, out + done, count - done), 0);
  return done;
}

int64_t GetPos(void* id) {
  WavPackReader* w = Self(id);
  const filepos_t position = Input(w)->Position;
  if (position < 0) return -1;
  return w->PushedBack >= 0 ? position - 1 : position;
}

int SetPosAbs(void* id, int64_t position) {
  WavPackReader* w = Self(id);
  w->PushedBack = -1;
  FormatReader* r = Input(w);
  return r->Seek(r, position, SEEK_ORIGIN_START) == ERR_NONE ? 0 : -1;
}

int SetPosRel(void* id, int64_t delta, int mode) {
  WavPackReader* w = Self(id);
  FormatReader* r = Input(w);
  int origin = SEEK_ORIGIN_START;
  int64_t target = delta;
  switch (mode) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      target = GetPos(id) + delta;
      break;
    case SEEK_END:
      origin = SEEK_ORIGIN_END;
      break;
    default:
      return -1;
  }
  w->PushedBack = -1;
  return r->Seek(r, target, origin) == ERR_NONE ? 0 : -1;
}

int PushBackByte(void* id, int c) {
  WavPackReader* w = Self(id);
  if (c < 0 || w->PushedBack >= 0) return EOF;
  w->PushedBack = c & 0xFF;
  return c;
}

// 0 stands for an unknown length.
int64_t GetLength(void* id) { return std::max<filepos_t>(Self(id)->Base.FileSize, 0); }
int CanSeek(void*) { return 1; }

WavpackStreamReader64 kReader = {
    ReadBytes, nullptr, GetPos, SetPosAbs, SetPosRel, PushBackByte, GetLength, CanSeek, nullptr, nullptr,
};

// --- members -----------------------------------------------------------------------------------

void WavPack_Done(WavPackReader* w) {
  if (w->Context) Wavpack()->WavpackCloseFile(w->Context);
  w->Context = nullptr;
  std::free(w->Samples);
  w->Samples = nullptr;
}

// Floating-point samples are not unpacked: the file is announced as one
// stream of the floating-point wave tag that ends at once, so that the
// player names what it cannot play instead of calling the file unknown.
ErrorCode AnnounceFloat(WavPackReader* w) {
  Demuxer* d = &w->Base;
  DemuxStream* s = Format_AddStream(d, sizeof(DemuxStream));
  if (!s) return ERR_OUT_OF_MEMORY;
  Decoded_SetPcmFormat(s, w->SampleRate, w->Channels, 32);
  s->Format.Audio.FormatTag = WAVE_FORMAT_IEEE_FLOAT;
  Format_CommitStream(d, s);
  w->AtEnd = 1;
  d->HeaderDone = 1;
  return ERR_NONE;
}

ErrorCode WavPack_Init(WavPackReader* w) {
  Demuxer* d = &w->Base;
  WavPack_Done(w);
  w->Position = 0;
  w->AtEnd = 0;
  w->PushedBack = -1;
  Decoded_ReadId3V1(d);

  char error[80] = {};
  if (!Wavpack()) return ERR_NOT_SUPPORTED;
  w->Context = Wavpack()->WavpackOpenFileInputEx64(&kReader, w, nullptr, error, kOpenFlags, kNormOffset);
  if (!w->Context) return ERR_NOT_SUPPORTED;
  w->SampleRate = static_cast<int32_t>(Wavpack()->WavpackGetSampleRate(w->Context));
  w->Channels = Wavpack()->WavpackGetNumChannels(w->Context);
  if (Wavpack()->WavpackGetMode(w->Context) & MODE_FLOAT) return AnnounceFloat(w);
  w->SampleBytes = Wavpack()->WavpackGetBytesPerSample(w->Context);
  if (w->SampleRate <= 0 || w->Channels <= 0 || w->Channels > kMaxChannels || w->SampleBytes < 1 ||
      w->SampleBytes > 4)
    return ERR_NOT_SUPPORTED;
  w->FrameBytes = w->Channels * w->SampleBytes;
  w->Samples = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * static_cast<size_t>(w->Channels) * kBlockSamples));
  if (!w->Samples) return ERR_OUT_OF_MEMORY;

  DemuxStream* s = Format_AddStream(d, sizeof(DemuxStream));
  if (!s) return ERR_OUT_OF_MEMORY;
  s->Format.Audio.ChannelMask = Wavpack()->WavpackGetChannelMask(w->Context) & 0x7FFFFFFF;
  Decoded_SetPcmFormat(s, w->SampleRate, w->Channels, w->SampleBytes * 8);
  const int64_t total = Wavpack()->WavpackGetNumSamples64(w->Context);
  if (total > 0) {
    d->Duration = Decoded_Duration(total, w->SampleRate);
    // The file's share per second of audio (a display value).
    if (d->FileSize > 0) s->Format.ByteRate = static_cast<int32_t>(MulDiv64(d->FileSize, w->SampleRate, total));
  }
  Format_CommitStream(d, s);
  d->HeaderDone = 1;
  return ERR_NONE;
}

bool SeekContext(void* self, int64_t sample) {
  return Wavpack()->WavpackSeekSample64(Self(self)->Context, sample) != 0;
}

ErrorCode WavPack_Seek(WavPackReader* w, Tick time, filepos_t position, bool) {
  if (!w->Context) return ERR_NOT_SUPPORTED;
  return Decoded_Seek(&w->Base, time, position, w->SampleRate, Wavpack()->WavpackGetNumSamples64(w->Context),
                      SeekContext, w, &w->Position, &w->AtEnd);
}

ErrorCode WavPack_SendStream(WavPackReader* w, DemuxStream* s) {
  Demuxer* d = &w->Base;
  ErrorCode pending = ERR_NONE;
  if (Decoded_OfferPending(d, s, &pending)) return pending;
  if (!w->Context || w->AtEnd) return Format_SendStreamEnd(d, s);
  if (Decoded_WaitInput(d)) return ERR_NEED_MORE_DATA;
  const auto samples = static_cast<int32_t>(Wavpack()->WavpackUnpackSamples(w->Context, w->Samples, kBlockSamples));
  if (samples <= 0) {
    w->AtEnd = 1;
    return Format_SendStreamEnd(d, s);
  }
  auto* pcm = reinterpret_cast<uint8_t*>(w->Samples);
  Pcm_PackSamples(w->Samples, samples * w->Channels, w->SampleBytes * 8, pcm, w->SampleBytes);
  return Decoded_SendPcm(d, s, pcm, samples, w->FrameBytes, &w->Position, w->SampleRate);
}

ErrorCode WavPack_ReadPacket(WavPackReader*, FormatReader*) { return ERR_NONE; }
ErrorCode WavPack_ReadFrame(WavPackReader*, FormatReader*, QueueEntry*) { return ERR_INVALID_PARAM; }

}  // namespace

const MetaEntry g_WavPackReaderClass[] = {
    MetaClass(WAVPACK_CLASS),
    MetaSize<WavPackReader>(),
    MetaPriority(995),
    MetaText(CTEXT_EXTENSIONS, u"wv:A"),
    META_FORMAT_MEMBER(Init, WavPack_Init),
    META_FORMAT_MEMBER(Done, WavPack_Done),
    META_FORMAT_MEMBER(Seek, WavPack_Seek),
    META_FORMAT_MEMBER(ReadPacket, WavPack_ReadPacket),
    META_FORMAT_MEMBER(ReadFrame, WavPack_ReadFrame),
    META_FORMAT_MEMBER(SendStream, WavPack_SendStream),
    META_DEFAULT(TYPE_INT, Demuxer, NoThresholdWait, 1),
    MetaEnd(FORMAT_CLASS),
};
