// Work of the demuxer base around delivery: what runs once at the first
// synchronisation and the delivery of the cover picture.
#include <algorithm>

#include "engine/demux_internal.h"

void Format_AfterOpen(Demuxer* d) {
  // The streams' byte rates summed, when every stream has one.
  int64_t sum = 0;
  for (int i = 0; i < d->StreamCount; ++i) {
    const int32_t rate = d->Streams[i]->Format.ByteRate;
    if (rate <= 0) {
      sum = 0;
      break;
    }
    sum += rate;
  }
  d->SumByteRate = static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
}

ErrorCode Format_SendCover(Demuxer* d) {
  DemuxStream* cover = d->Cover;
  if (!cover || !cover->Pin.Node_ || !cover->Packet.Data[0]) return ERR_NONE;
  cover->FlowState.DropLevel = DROP_NONE;
  cover->FlowState.CurrTime = FLOW_TIME_SYNCING;
  const PacketProcessFn fn = cover->ProcessFn ? cover->ProcessFn : Flow_DefaultProcess;
  return fn(cover->Pin.Node_, &cover->Packet, &cover->FlowState);
}
