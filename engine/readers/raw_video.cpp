// Raw video byte streams: every input block goes on as one packet.
#include <climits>

#include "base/clamp.h"
#include "engine/demux/demux_internal.h"
#include "engine/readers/raw_format.h"

namespace {

// The position is taken before the read, so it names where the block starts and not where the
// reader stands afterwards. ReadPacketWith calls this for Mpeg1_ReadPacket.
ErrorCode ReadBlock(Demuxer* d, FormatReader* r, QueueEntry* e) {
  const auto* raw = reinterpret_cast<const RawVideoFormat*>(d);
  const filepos_t position = r->Position;
  BlockRef* refs = r->ReadBlocks(r, -INT32_MAX);
  if (!refs) return r->Eof(r) ? ERR_END_OF_FILE : ERR_NEED_MORE_DATA;
  e->Refs = refs;
  e->Stream = d->StreamCount > 0 ? d->Streams[0] : nullptr;  // without a stream the data is skipped
  // The seek target is tested before position 0, so a seek to the start keeps the time it was
  // given, even a negative one, instead of the plain 0.
  if (position >= 0 && position == raw->SeekPos)
    e->Time = raw->SeekTime;
  else
    e->Time = position == 0 ? 0 : TICK_NOT_SET;
  return ERR_NONE;
}

}  // namespace

ErrorCode Mpeg1_ReadPacket(Demuxer* d, FormatReader* r) { return demux::ReadPacketWith(d, r, ReadBlock); }

DemuxStream* Format_RawVideoOpen(RawVideoFormat* raw, FourCC fourcc) {
  Demuxer* d = &raw->Base;
  DemuxStream* s = Format_AddStream(d, sizeof(DemuxStream));
  if (s) {
    Packet_FormatClear(&s->Format);
    s->Format.Type = PACKET_VIDEO;
    s->Format.Video.Pixel.Flags = PF_FOURCC | PF_UNALIGNED;
    s->Format.Video.Pixel.FourCC = fourcc;
    s->Fragmented = 1;  // blocks go on as they are
    Format_CommitStream(d, s);
  }
  d->HeaderDone = 1;
  raw->SeekPos = 0;
  raw->SeekTime = 0;
  return s;
}

int32_t Format_RawConsumerByteRate(const Demuxer* d) {
  if (d->StreamCount <= 0 || !d->Streams[0]->Pin.Node_) return 0;
  PacketFormat format{};
  const Pin& pin = d->Streams[0]->Pin;
  if (Node_Get(pin.Node_, pin.Id | PARAM_PIN_FORMAT, &format, sizeof(format)) != ERR_NONE) return 0;
  return format.ByteRate > 0 ? format.ByteRate : 0;
}

ErrorCode Mpeg1_SeekStream(RawVideoFormat* raw, Tick time, filepos_t filePos, bool) {
  Demuxer* d = &raw->Base;
  const int64_t rate = Format_RawConsumerByteRate(d);
  // A position of 0 or more wins over the time. Whole seconds and the remainder are scaled apart
  // to keep the products small: position 2500 at 1000 bytes per second gives 2 * TICKSPERSEC + 500
  // * TICKSPERSEC / 1000, which is 2.5 s.
  if (filePos >= 0) {
    raw->SeekPos = filePos;
    // Not 0 and not "untimed" when the rate is unknown.
    raw->SeekTime =
        rate > 0 ? ClampToInt32(filePos / rate * TICKSPERSEC + filePos % rate * TICKSPERSEC / rate) : 1;
  } else if (time <= 0) {
    raw->SeekPos = 0;
    raw->SeekTime = time;
  } else {
    // Refused before either field is written, so the last seek's reference stays valid for
    // ReadBlock.
    if (rate == 0) return ERR_NOT_SUPPORTED;
    raw->SeekTime = time;
    // Rounded down to a whole byte: 2 s at 16000 bytes per second seeks to 32000.
    raw->SeekPos = static_cast<int64_t>(time) * rate / TICKSPERSEC;
  }
  return Format_SeekInput(d, raw->SeekPos, SEEK_ORIGIN_START);
}
