// Raw video byte streams: every input block goes on as one packet.
#include <climits>

#include "engine/demux_internal.h"
#include "engine/raw_format.h"

namespace {

ErrorCode ReadBlock(Demuxer* d, FormatReader* r, QueueEntry* e) {
  const auto* raw = reinterpret_cast<const RawVideoFormat*>(d);
  const filepos_t position = r->Position;
  BlockRef* refs = r->ReadBlocks(r, -INT32_MAX);
  if (!refs) return r->Eof(r) ? ERR_END_OF_FILE : ERR_NEED_MORE_DATA;
  e->Refs = refs;
  e->Stream = d->StreamCount > 0 ? d->Streams[0] : nullptr;  // without a stream the data is skipped
  if (position >= 0 && position == raw->SeekPos)
    e->Time = raw->SeekTime;
  else
    e->Time = position == 0 ? 0 : TICK_NOT_SET;
  return ERR_NONE;
}

}  // namespace

ErrorCode Mpeg1_ReadPacket(Demuxer* d, FormatReader* r) { return demux::ReadPacketWith(d, r, ReadBlock); }
