// FLAC reader over libFLAC's stream decoder, fed from the demuxer's primary
// FormatReader. Each SendStream call decodes one frame into the stream's
// work buffer and offers it as one PCM packet.
#include "formats/flac.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/demux/demux.h"
#include "formats/decoded_pcm.h"
#include "framework/object/class.h"
#include "framework/runtime/muldiv.h"
#include "platform/os/system_library.h"

namespace {

// libFLAC's functions, loaded when the first such file opens (a run that
// plays none does not load the library at start-up); NULL when it cannot be.
#define FLAC_FUNCTIONS(X)                                                                                          \
  X(FLAC__stream_decoder_delete)                                                                                   \
  X(FLAC__stream_decoder_new) X(FLAC__stream_decoder_set_metadata_respond_all) X(FLAC__stream_decoder_init_stream) \
      X(FLAC__stream_decoder_process_until_end_of_metadata) X(FLAC__stream_decoder_seek_absolute)                  \
          X(FLAC__stream_decoder_flush) X(FLAC__stream_decoder_get_state) X(FLAC__stream_decoder_process_single)
PLAT_CODEC_LIBRARY(FlacApi, Flac, FLAC_FUNCTIONS, VELMORA_FLAC_LIBRARY)

struct FlacReader {
  Demuxer Base;
  FLAC__StreamDecoder* Decoder;
  FLAC__StreamMetadata_StreamInfo Info;
  int32_t HasInfo;
  int64_t Position;     // decode position in samples
  int32_t SampleRate;
  int32_t Channels;
  int32_t Bits;         // of the file
  int32_t FrameBytes;   // bytes per output sample frame
  int32_t Samples;      // samples per channel decoded into the buffer
  int32_t Sent;         // of them, those already sent
  int32_t AtEnd;        // a seek went to or past the last sample
  // The bytes last handed to the library, which it may read again: after
  // a damaged frame it seeks back a little to search for the next header.
  // Read from here, that seek never moves the input, which may have ended.
  uint8_t* History;     // kHistoryBytes, owned
  int32_t HistoryFill;  // bytes held, the last ending at HistoryEnd
  filepos_t HistoryEnd;
  int32_t Replay;       // bytes before HistoryEnd still to hand out again
};
static_assert(std::is_standard_layout_v<FlacReader>);

Demuxer* Base(FlacReader* f) { return &f->Base; }
DemuxStream* TheStream(FlacReader* f) { return f->Base.StreamCount > 0 ? f->Base.Streams[0] : nullptr; }
FlacReader* Self(void* data) { return static_cast<FlacReader*>(data); }

// More than a frame's worth: the seek back after a damaged frame goes to
// just after the last frame header found.
constexpr int32_t kHistoryBytes = 256 * 1024;

void ForgetHistory(FlacReader* f, filepos_t position) {
  f->HistoryFill = f->Replay = 0;
  f->HistoryEnd = position;
}

void KeepHistory(FlacReader* f, const uint8_t* bytes, int32_t n) {
  if (!f->History || n <= 0) return;
  if (n >= kHistoryBytes) {
    std::memcpy(f->History, bytes + n - kHistoryBytes, kHistoryBytes);
    f->HistoryFill = kHistoryBytes;
  } else {
    const int32_t keep = std::min(f->HistoryFill, kHistoryBytes - n);
    std::memmove(f->History, f->History + f->HistoryFill - keep, static_cast<size_t>(keep));
    std::memcpy(f->History + keep, bytes, static_cast<size_t>(n));
    f->HistoryFill = keep + n;
  }
  f->HistoryEnd += n;
}

// --- decoder callbacks ----------------------------------------------------------------------

FLAC__StreamDecoderReadStatus ReadCallback(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data) {
  FlacReader* f = Self(data);
  FormatReader* r = Format_Primary(Base(f));
  const int32_t want = static_cast<int32_t>(std::min<size_t>(*bytes, 0x7FFFFFFF));
  if (f->Replay > 0 && want > 0) {
    const int32_t n = std::min(want, f->Replay);
    std::memcpy(buffer, f->History + f->HistoryFill - f->Replay, static_cast<size_t>(n));
    f->Replay -= n;
    *bytes = static_cast<size_t>(n);
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }
  const int32_t got = want > 0 ? r->Read(r, buffer, want) : 0;
  KeepHistory(f, buffer, got);
  *bytes = static_cast<size_t>(std::max(got, 0));
  if (*bytes == 0 && want > 0) return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus SeekCallback(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data) {
  FlacReader* f = Self(data);
  FormatReader* r = Format_Primary(Base(f));
  if (offset > static_cast<FLAC__uint64>(INT64_MAX)) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  const auto to = static_cast<filepos_t>(offset);
  if (r->Position == f->HistoryEnd && to <= f->HistoryEnd && f->HistoryEnd - to <= f->HistoryFill) {
    f->Replay = static_cast<int32_t>(f->HistoryEnd - to);
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
  }
  if (r->Seek(r, to, SEEK_ORIGIN_START) != ERR_NONE) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  ForgetHistory(f, to);
  return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus TellCallback(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data) {
  const FlacReader* f = Self(data);
  const FormatReader* r = Format_Primary(Base(Self(data)));
  if (r->Position < 0) return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
  *offset = static_cast<FLAC__uint64>(r->Position - f->Replay);
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus LengthCallback(const FLAC__StreamDecoder*, FLAC__uint64* length, void* data) {
  const filepos_t size = Base(Self(data))->FileSize;
  if (size < 0) return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
  *length = static_cast<FLAC__uint64>(size);
  return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool EofCallback(const FLAC__StreamDecoder*, void* data) {
  FlacReader* f = Self(data);
  FormatReader* r = Format_Primary(Base(f));
  if (f->Replay > 0) return false;
  if (Base(f)->FileSize >= 0 && r->Position >= Base(f)->FileSize) return true;
  return r->Eof(r);
}

FLAC__StreamDecoderWriteStatus WriteCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                             const FLAC__int32* const channels[], void* data) {
  FlacReader* f = Self(data);
  DemuxStream* s = TheStream(f);
  const auto blocksize = static_cast<int32_t>(frame->header.blocksize);
  // A frame that does not fit the stream set up from STREAMINFO stops decoding.
  if (!s || static_cast<int32_t>(frame->header.channels) != f->Channels ||
      static_cast<int32_t>(frame->header.bits_per_sample) != f->Bits ||
      static_cast<int64_t>(blocksize) * f->FrameBytes > s->WorkBufferSize)
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  // One decoding step may write more than one frame: after a damaged
  // frame the library writes silence for the samples it lost, then the
  // frame it found. Frames are appended while they fit; one that does not
  // replaces what waits (a gap shortened, never a frame dropped).
  if (static_cast<int64_t>(f->Samples + blocksize) * f->FrameBytes > s->WorkBufferSize) f->Samples = 0;
  uint8_t* out = s->WorkBuffer.Data + static_cast<int64_t>(f->Samples) * f->FrameBytes;
  const int32_t bytes = f->FrameBytes / f->Channels;
  for (int32_t c = 0; c < f->Channels; ++c)
    Pcm_PackSamples(channels[c], blocksize, f->Bits, out + c * bytes, f->FrameBytes);
  f->Samples += blocksize;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void MetadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data) {
  FlacReader* f = Self(data);
  if (block->type == FLAC__METADATA_TYPE_STREAMINFO) {
    f->Info = block->data.stream_info;
    f->HasInfo = 1;
  } else if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT && Base(f)->MetaHook.Fn) {
    const FLAC__StreamMetadata_VorbisComment& vc = block->data.vorbis_comment;
    for (FLAC__uint32 i = 0; i < vc.num_comments; ++i) {
      const FLAC__StreamMetadata_VorbisComment_Entry& e = vc.comments[i];
      const std::string text(reinterpret_cast<const char*>(e.entry), e.length);
      Format_ReportKeyValueComment(Base(f), 0, nullptr, text.c_str());
    }
  }
}

void ErrorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

// --- members -----------------------------------------------------------------------------------

void Flac_Done(FlacReader* f) {
  if (f->Decoder) Flac()->FLAC__stream_decoder_delete(f->Decoder);
  f->Decoder = nullptr;
  std::free(f->History);
  f->History = nullptr;
  f->HasInfo = 0;
  f->Samples = f->Sent = 0;
}

ErrorCode Flac_Init(FlacReader* f) {
  Demuxer* d = Base(f);
  Flac_Done(f);
  f->Position = 0;
  f->AtEnd = 0;
  f->History = static_cast<uint8_t*>(std::malloc(kHistoryBytes));
  ForgetHistory(f, Format_Primary(d)->Position);
  if (!Flac()) return ERR_NOT_SUPPORTED;
  f->Decoder = Flac()->FLAC__stream_decoder_new();
  if (!f->Decoder || !f->History) return ERR_OUT_OF_MEMORY;
  Flac()->FLAC__stream_decoder_set_metadata_respond_all(f->Decoder);
  if (Flac()->FLAC__stream_decoder_init_stream(f->Decoder, ReadCallback, SeekCallback, TellCallback, LengthCallback,
                                               EofCallback, WriteCallback, MetadataCallback, ErrorCallback,
                                               f) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return ERR_OUT_OF_MEMORY;
  if (!Flac()->FLAC__stream_decoder_process_until_end_of_metadata(f->Decoder) || !f->HasInfo) return ERR_INVALID_DATA;
  const FLAC__StreamMetadata_StreamInfo& info = f->Info;
  if (info.sample_rate == 0 || info.channels == 0 || info.max_blocksize == 0 || info.bits_per_sample < 4 ||
      info.bits_per_sample > 32)
    return ERR_INVALID_DATA;
  f->SampleRate = static_cast<int32_t>(info.sample_rate);
  f->Channels = static_cast<int32_t>(info.channels);
  f->Bits = static_cast<int32_t>(info.bits_per_sample);
  const int32_t bytes = Pcm_SampleBytes(f->Bits);
  f->FrameBytes = f->Channels * bytes;

  DemuxStream* s = Format_AddStream(d, sizeof(DemuxStream));
  if (!s) return ERR_OUT_OF_MEMORY;
  // Room for two frames: a lost frame's silence and the frame after it.
  if (!Format_AllocStreamBuffer(d, s, 2 * static_cast<int32_t>(info.max_blocksize) * f->FrameBytes)) {
    Format_RemoveLastStream(d);
    return ERR_OUT_OF_MEMORY;
  }
  Decoded_SetPcmFormat(s, f->SampleRate, f->Channels, bytes * 8);
  const auto total = static_cast<int64_t>(info.total_samples);
  if (total > 0) {
    d->Duration = Decoded_Duration(total, f->SampleRate);
    // The file's share per second of audio (a display value).
    if (d->FileSize > 0) s->Format.ByteRate = static_cast<int32_t>(MulDiv64(d->FileSize, f->SampleRate, total));
  }
  Format_CommitStream(d, s);
  d->HeaderDone = 1;
  return ERR_NONE;
}

bool SeekDecoder(void* self, int64_t sample) {
  FlacReader* f = Self(self);
  if (Flac()->FLAC__stream_decoder_seek_absolute(f->Decoder, static_cast<FLAC__uint64>(sample))) return true;
  (void)Flac()->FLAC__stream_decoder_flush(f->Decoder);
  return false;
}

ErrorCode Flac_Seek(FlacReader* f, Tick time, filepos_t position, bool) {
  if (!f->Decoder || !f->HasInfo) return ERR_NOT_SUPPORTED;
  f->Samples = f->Sent = 0;
  const auto total = static_cast<int64_t>(f->Info.total_samples);  // 0: unknown
  return Decoded_Seek(Base(f), time, position, f->SampleRate, total > 0 ? total : -1, SeekDecoder, f, &f->Position,
                      &f->AtEnd);
}

ErrorCode DecodeFailure(FlacReader* f) {
  switch (Flac()->FLAC__stream_decoder_get_state(f->Decoder)) {
    case FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC:
    case FLAC__STREAM_DECODER_READ_FRAME:
      return ERR_NEED_MORE_DATA;
    case FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR:
      return ERR_OUT_OF_MEMORY;
    default:
      return ERR_INVALID_DATA;
  }
}

ErrorCode Flac_SendStream(FlacReader* f, DemuxStream* s) {
  Demuxer* d = Base(f);
  ErrorCode pending = ERR_NONE;
  if (Decoded_OfferPending(d, s, &pending)) return pending;
  if (!f->Decoder || f->AtEnd) return Format_SendStreamEnd(d, s);
  if (f->Samples == 0) {
    if (Decoded_WaitInput(d)) return ERR_NEED_MORE_DATA;
    // One frame (a metadata block met on the way is passed over).
    while (f->Samples == 0 &&
           Flac()->FLAC__stream_decoder_get_state(f->Decoder) != FLAC__STREAM_DECODER_END_OF_STREAM) {
      if (!Flac()->FLAC__stream_decoder_process_single(f->Decoder)) {
        const ErrorCode e = DecodeFailure(f);
        if (e != ERR_INVALID_DATA) return e;
        f->AtEnd = 1;
        (void)Format_SendStreamEnd(d, s);
        return e;
      }
    }
  }
  if (f->Samples == 0) return Format_SendStreamEnd(d, s);

  // A packet holds one frame's worth at most: the consumers' buffers are
  // sized by the stream's largest block.
  const int32_t samples = std::min(f->Samples - f->Sent, static_cast<int32_t>(f->Info.max_blocksize));
  uint8_t* data = s->WorkBuffer.Data + static_cast<int64_t>(f->Sent) * f->FrameBytes;
  f->Sent += samples;
  if (f->Sent >= f->Samples) f->Samples = f->Sent = 0;
  return Decoded_SendPcm(d, s, data, samples, f->FrameBytes, &f->Position, f->SampleRate);
}

ErrorCode Flac_ReadPacket(FlacReader*, FormatReader*) { return ERR_NONE; }
ErrorCode Flac_ReadFrame(FlacReader*, FormatReader*, QueueEntry*) { return ERR_INVALID_PARAM; }

}  // namespace

const MetaEntry g_FlacReaderClass[] = {
    MetaClass(FLAC_CLASS),
    MetaSize<FlacReader>(),
    MetaPriority(995),
    MetaText(CTEXT_EXTENSIONS, u"flac:A;fla:A"),
    META_FORMAT_MEMBER(Init, Flac_Init),
    META_FORMAT_MEMBER(Done, Flac_Done),
    META_FORMAT_MEMBER(Seek, Flac_Seek),
    META_FORMAT_MEMBER(ReadPacket, Flac_ReadPacket),
    META_FORMAT_MEMBER(ReadFrame, Flac_ReadFrame),
    META_FORMAT_MEMBER(SendStream, Flac_SendStream),
    META_DEFAULT(TYPE_INT, Demuxer, NoThresholdWait, 1),
    MetaEnd(FORMAT_CLASS),
};
