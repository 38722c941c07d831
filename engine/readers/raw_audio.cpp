// RAWA: raw audio files. The data after the ID3v2 tag is cut into packets
// of up to 4 KB as it lies in the input blocks; the decoder finds the frames.
#include <algorithm>

#include "base/clamp.h"
#include "engine/demux/demux_internal.h"
#include "engine/tags/id3.h"
#include "engine/readers/raw_format.h"
#include "framework/object/class.h"

namespace {

// bytes x TICKSPERSEC / byteRate without overflow, held in the Tick range.
Tick TimeOfBytes(filepos_t bytes, int32_t byteRate) {
  const int64_t whole = bytes / byteRate, rest = bytes % byteRate;
  if (whole > INT32_MAX / TICKSPERSEC) return INT32_MAX;
  return ClampToInt32(whole * TICKSPERSEC + rest * TICKSPERSEC / byteRate);
}

}  // namespace

int32_t Format_RawAudioByteRate(RawAudioFormat* raw) {
  Demuxer* d = &raw->Base;
  if (d->StreamCount <= 0) return 0;
  DemuxStream* s = d->Streams[0];
  if (s->Format.ByteRate > 0) return s->Format.ByteRate;
  // Frames of a raw stream say nothing of the rate until the decoder has
  // read some of them.
  const int32_t rate = Format_RawConsumerByteRate(d);
  if (rate <= 0) return 0;
  s->Format.ByteRate = rate;
  if (!demux::TimeKnown(d->Duration) && d->FileSize > d->DataStart)
    d->Duration = TimeOfBytes(d->FileSize - d->DataStart, rate);
  return rate;
}

ErrorCode Format_RawAudioInit(RawAudioFormat* raw) {
  (void)Id3_ReadFileTags(raw);
  const auto tag = static_cast<int32_t>(Node_Meta(&raw->Base.Base, RAW_FORMAT_CODEC, META_CONST));
  return Format_RawAudioAddStream(raw, tag, 0, 0, 0);
}

ErrorCode Format_RawAudioAddStream(RawAudioFormat* raw, int32_t formatTag, int32_t sampleRate, int32_t channels,
                                   int32_t byteRate) {
  Demuxer* d = &raw->Base;
  if (DemuxStream* s = Format_AddStream(d, sizeof(DemuxStream))) {
    s->Format.Type = PACKET_AUDIO;
    s->Format.ByteRate = byteRate;
    s->Format.Audio.FormatTag = formatTag;
    s->Format.Audio.SampleRate = sampleRate;
    s->Format.Audio.Channels = channels;
    s->Fragmented = 1;
    s->NoLateCheck = 1;
    Format_CommitStream(d, s);
  }
  d->HeaderDone = 1;
  return ERR_NONE;
}

ErrorCode Format_RawAudioReadFrame(RawAudioFormat* raw, FormatReader* r, QueueEntry* e) {
  Demuxer* d = &raw->Base;
  const filepos_t position = r->Position;
  BlockRef* refs = r->ReadBlocks(r, -RAW_AUDIO_PACKET);
  if (!refs) return r->Eof(r) ? ERR_END_OF_FILE : ERR_NEED_MORE_DATA;
  e->Refs = refs;
  DemuxStream* s = d->StreamCount > 0 ? d->Streams[0] : nullptr;
  e->Stream = s;  // without a stream the data is skipped
  if (!s) return ERR_NONE;

  const int32_t rate = s->Format.ByteRate;
  if (position < 0)
    e->Time = TICK_NOT_SET;  // where it lies is not known
  else if (position == d->DataStart)
    e->Time = 0;
  else if (position > d->DataStart && rate > 0 && !raw->UseSeekTime)
    e->Time = TimeOfBytes(position - d->DataStart, rate);
  else
    e->Time = position <= raw->SeekPos ? raw->SeekTime : TICK_NOT_SET;
  // Untimed packets are queued too (the base keeps them back only while
  // the stream's last time is unknown).
  if (s->LastTime < TICK_NOT_SET) s->LastTime = TICK_NOT_SET;
  return ERR_NONE;
}

ErrorCode Format_RawAudioSeek(RawAudioFormat* raw, Tick time, filepos_t position, bool) {
  Demuxer* d = &raw->Base;
  if (position < 0) {
    if (time <= 0) {
      position = d->DataStart;
    } else {
      const int32_t rate = Format_RawAudioByteRate(raw);
      if (rate <= 0) return ERR_NOT_SUPPORTED;
      position = static_cast<filepos_t>(time) * rate / TICKSPERSEC + d->DataStart;
    }
  }
  raw->SeekTime = time > 0 ? time : TICK_NOT_SET;
  raw->SeekPos = position;
  return Format_SeekInput(d, position, SEEK_ORIGIN_START);
}

void Format_RawAudioSent(RawAudioFormat* raw, DemuxStream* stream) {
  Format_PacketSent(&raw->Base, stream);
  // The decoder may have found the rate in what it just took.
  if (stream->Format.ByteRate <= 0) (void)Format_RawAudioByteRate(raw);
}
