// Musepack reader over libmpcdec's demuxer, fed from the demuxer's primary
// FormatReader through the reader callbacks the constructor fills. Each
// SendStream call decodes one frame and offers it as one packet.
#include "formats/musepack.h"

#include <mpc/mpcdec.h>

#include <algorithm>
#include <cstdlib>

#include "engine/demux/demux.h"
#include "formats/decoded_pcm.h"
#include "framework/object/class.h"
#include "platform/os/system_library.h"

namespace {

// libmpcdec's functions, loaded when the first such file opens (a run that
// plays none does not load the library at start-up); NULL when it cannot be.
#define MPC_FUNCTIONS(X)                                                                                \
  X(mpc_demux_exit)                                                                                     \
  X(mpc_demux_init) X(mpc_demux_get_info) X(mpc_streaminfo_get_length_samples) X(mpc_demux_seek_sample) \
      X(mpc_demux_decode)
PLAT_CODEC_LIBRARY(MpcApi, Mpc, MPC_FUNCTIONS, VELMORA_MPCDEC_LIBRARY)

constexpr int32_t kFixedFraction = 29;
// Frames of nothing but silence skipped at the start before one gives up.
constexpr int kMaxEmptyFrames = 64;

struct MusepackReader {
  Demuxer Base;
  mpc_reader Reader;  // callbacks on the primary FormatReader; data is the instance
  mpc_demux* Demux;
  mpc_streaminfo Info;
  float* Decoded;     // MPC_DECODER_BUFFER_LENGTH samples of the decoder's output
  int64_t Position;   // decode position in samples
  int32_t SampleRate;
  int32_t Channels;
  int32_t FrameBytes;  // bytes per output sample frame: channels x 4
  int32_t AtEnd;
};
static_assert(std::is_standard_layout_v<MusepackReader>);

MusepackReader* Self(mpc_reader* reader) { return static_cast<MusepackReader*>(reader->data); }
FormatReader* Input(mpc_reader* reader) { return Format_Primary(&Self(reader)->Base); }

// --- reader callbacks (the library keeps 32-bit positions) --------------------------------

mpc_int32_t ReadBytes(mpc_reader* reader, void* data, mpc_int32_t size) {
  if (size <= 0) return 0;
  FormatReader* r = Input(reader);
  return std::max(r->Read(r, data, size), 0);
}

mpc_bool_t SeekTo(mpc_reader* reader, mpc_int32_t offset) {
  FormatReader* r = Input(reader);
  return offset >= 0 && r->Seek(r, offset, SEEK_ORIGIN_START) == ERR_NONE;
}

mpc_int32_t Tell(mpc_reader* reader) {
  const filepos_t position = Input(reader)->Position;
  return position < 0 || position > INT32_MAX ? -1 : static_cast<mpc_int32_t>(position);
}

mpc_int32_t GetSize(mpc_reader* reader) {
  const filepos_t size = Self(reader)->Base.FileSize;
  return size < 0 ? 0 : static_cast<mpc_int32_t>(std::min<filepos_t>(size, INT32_MAX));
}

mpc_bool_t CanSeek(mpc_reader*) { return MPC_TRUE; }

// --- members -----------------------------------------------------------------------------------

ErrorCode Musepack_Create(MusepackReader* m) {
  m->Reader = mpc_reader{ReadBytes, SeekTo, Tell, GetSize, CanSeek, m};
  return ERR_NONE;
}

void Musepack_Done(MusepackReader* m) {
  if (m->Demux) Mpc()->mpc_demux_exit(m->Demux);
  m->Demux = nullptr;
  std::free(m->Decoded);
  m->Decoded = nullptr;
}

ErrorCode Musepack_Init(MusepackReader* m) {
  Demuxer* d = &m->Base;
  Musepack_Done(m);
  m->Position = 0;
  m->AtEnd = 0;
  Decoded_ReadId3V1(d);
  Decoded_ReadId3V2(d);

  if (!Mpc()) return ERR_NOT_SUPPORTED;
  m->Demux = Mpc()->mpc_demux_init(&m->Reader);
  if (!m->Demux) return ERR_INVALID_DATA;
  Mpc()->mpc_demux_get_info(m->Demux, &m->Info);
  m->SampleRate = static_cast<int32_t>(m->Info.sample_freq);
  m->Channels = static_cast<int32_t>(m->Info.channels);
  if (m->SampleRate <= 0 || m->Channels < 1 || m->Channels > 2) return ERR_INVALID_DATA;
  m->FrameBytes = m->Channels * 4;
  m->Decoded = static_cast<float*>(std::malloc(sizeof(float) * MPC_DECODER_BUFFER_LENGTH));
  if (!m->Decoded) return ERR_OUT_OF_MEMORY;

  DemuxStream* s = Format_AddStream(d, sizeof(DemuxStream));
  if (!s) return ERR_OUT_OF_MEMORY;
  if (!Format_AllocStreamBuffer(d, s, MPC_FRAME_LENGTH * m->FrameBytes)) {
    Format_RemoveLastStream(d);
    return ERR_OUT_OF_MEMORY;
  }
  Decoded_SetPcmFormat(s, m->SampleRate, m->Channels, kFixedFraction + 1);
  s->Format.ByteRate = static_cast<int32_t>(std::clamp(m->Info.average_bitrate / 8, 0.0, 1e9));
  const mpc_int64_t total = Mpc()->mpc_streaminfo_get_length_samples(&m->Info);
  if (total > 0) d->Duration = Decoded_Duration(total, m->SampleRate);
  Format_CommitStream(d, s);
  d->HeaderDone = 1;
  return ERR_NONE;
}

bool SeekDemux(void* self, int64_t sample) {
  return Mpc()->mpc_demux_seek_sample(static_cast<MusepackReader*>(self)->Demux, static_cast<mpc_uint64_t>(sample)) ==
         MPC_STATUS_OK;
}

ErrorCode Musepack_Seek(MusepackReader* m, Tick time, filepos_t position, bool) {
  if (!m->Demux) return ERR_NOT_SUPPORTED;
  return Decoded_Seek(&m->Base, time, position, m->SampleRate, Mpc()->mpc_streaminfo_get_length_samples(&m->Info),
                      SeekDemux, m, &m->Position, &m->AtEnd);
}

ErrorCode Musepack_SendStream(MusepackReader* m, DemuxStream* s) {
  Demuxer* d = &m->Base;
  ErrorCode pending = ERR_NONE;
  if (Decoded_OfferPending(d, s, &pending)) return pending;
  if (!m->Demux || m->AtEnd) return Format_SendStreamEnd(d, s);
  if (Decoded_WaitInput(d)) return ERR_NEED_MORE_DATA;
  mpc_frame_info frame{};
  frame.buffer = m->Decoded;
  for (int i = 0;; ++i) {
    if (Mpc()->mpc_demux_decode(m->Demux, &frame) != MPC_STATUS_OK) {
      m->AtEnd = 1;
      (void)Format_SendStreamEnd(d, s);
      return ERR_INVALID_DATA;
    }
    if (frame.bits == -1 || i == kMaxEmptyFrames) {
      m->AtEnd = 1;
      return Format_SendStreamEnd(d, s);
    }
    if (frame.samples > 0) break;
  }
  const auto samples = static_cast<int32_t>(std::min<mpc_uint32_t>(frame.samples, MPC_FRAME_LENGTH));
  auto* out = reinterpret_cast<int32_t*>(s->WorkBuffer.Data);
  Musepack_ToFixed(m->Decoded, samples * m->Channels, out);
  return Decoded_SendPcm(d, s, s->WorkBuffer.Data, samples, m->FrameBytes, &m->Position, m->SampleRate);
}

ErrorCode Musepack_ReadPacket(MusepackReader*, FormatReader*) { return ERR_NONE; }
ErrorCode Musepack_ReadFrame(MusepackReader*, FormatReader*, QueueEntry*) { return ERR_INVALID_PARAM; }

}  // namespace

void Musepack_ToFixed(const float* samples, int32_t count, int32_t* out) {
  constexpr double kScale = double{1 << kFixedFraction};
  for (int32_t i = 0; i < count; ++i) {
    // Toward zero, as the library's own tools turn samples into integers.
    const double v = static_cast<double>(samples[i]) * kScale;
    out[i] = v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(v);
  }
}

const MetaEntry g_MusepackReaderClass[] = {
    MetaClass(MUSEPACK_CLASS),
    MetaSize<MusepackReader>(),
    MetaPriority(995),
    MetaCreate<Musepack_Create>(),
    MetaText(CTEXT_EXTENSIONS, u"mpc:A"),
    META_FORMAT_MEMBER(Init, Musepack_Init),
    META_FORMAT_MEMBER(Done, Musepack_Done),
    META_FORMAT_MEMBER(Seek, Musepack_Seek),
    META_FORMAT_MEMBER(ReadPacket, Musepack_ReadPacket),
    META_FORMAT_MEMBER(ReadFrame, Musepack_ReadFrame),
    META_FORMAT_MEMBER(SendStream, Musepack_SendStream),
    META_DEFAULT(TYPE_INT, Demuxer, NoThresholdWait, 1),
    MetaEnd(FORMAT_CLASS),
};
