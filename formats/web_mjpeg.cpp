#include "formats/web_mjpeg.h"

#include "engine/graph/pixel_format.h"
#include "framework/object/class.h"

namespace {

ErrorCode OpenWebStream(Demuxer* d) {
  if (DemuxStream* s = Format_AddStream(d, sizeof(DemuxStream))) {
    Packet_FormatClear(&s->Format);
    s->Format.Type = PACKET_VIDEO;
    s->Format.Video.Pixel.Flags = PF_FOURCC | PF_UNALIGNED;
    s->Format.Video.Pixel.FourCC = FOURCC("JPEG");
    s->NoLateCheck = 1;  // pictures are shown as they arrive
    s->Fragmented = 1;   // blocks go on as they are
    Format_CommitStream(d, s);
  }
  d->HeaderDone = 1;
  return ERR_NONE;
}

// Only the start can be sought: a live stream has nothing else.
ErrorCode SeekWebStream(Demuxer* d, Tick time, filepos_t position, bool) {
  if (time == 0 || position == 0) {
    FormatReader* r = Format_Primary(d);
    (void)r->Seek(r, 0, SEEK_ORIGIN_START);
  }
  return ERR_NONE;
}

// What is buffered, up to WEB_MJPEG_READ_SIZE bytes; only the very first
// packet carries a time.
ErrorCode ReadWebStream(Demuxer* d, FormatReader* r, QueueEntry* e) {
  const filepos_t position = r->Position;
  BlockRef* refs = r->ReadBlocks(r, -WEB_MJPEG_READ_SIZE);
  if (!refs) return r->Eof(r) ? ERR_END_OF_FILE : ERR_NEED_MORE_DATA;
  e->Refs = refs;
  e->Stream = d->StreamCount > 0 ? d->Streams[0] : nullptr;
  e->Time = position <= 0 ? 0 : TICK_NOT_SET;
  if (e->Stream && e->Stream->LastTime < TICK_NOT_SET) e->Stream->LastTime = TICK_NOT_SET;
  return ERR_NONE;
}

}  // namespace

const MetaEntry g_WebMjpegClass[] = {
    MetaClass(WEB_MJPEG_CLASS),
    MetaSize<Demuxer>(),
    MetaText(CTEXT_PROBE, WEB_MJPEG_PROBE),
    META_FORMAT_MEMBER(Init, OpenWebStream),
    META_FORMAT_MEMBER(Seek, SeekWebStream),
    META_FORMAT_MEMBER(ReadFrame, ReadWebStream),
    META_DEFAULT(TYPE_INT, Demuxer, ReadAheadThreshold, 0),
    META_DEFAULT(TYPE_INT, Demuxer, ReadSize, WEB_MJPEG_READ_SIZE),
    META_DEFAULT(TYPE_INT, Demuxer, NoThresholdWait, 1),
    MetaEnd(FORMAT_CLASS),
};
