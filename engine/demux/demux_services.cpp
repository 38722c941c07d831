// Work of the demuxer base around delivery: what runs once at the first
// synchronisation (the duration from the last time stamp or from the byte
// rates, the read-ahead and read sizes for the streams' rate) and the
// delivery of the cover picture.
#include <algorithm>

#include "base/clamp.h"
#include "engine/tags/cover.h"
#include "engine/demux/demux_internal.h"
#include "framework/object/class.h"
#include "framework/runtime/muldiv.h"
#include "framework/runtime/thread.h"

using namespace demux;

namespace {

constexpr FourCC kFilterClass = FOURCC("STRP");
constexpr int kScanBlocks = 4;                   // blocks read at the end for the last time stamp
constexpr filepos_t kFilterScan = 0x20000;       // a filter input is scanned forward over its last 128 KB
constexpr int64_t kEstimateSlack = 0xC000;       // a byte-rate duration this much longer (3 s) wins
constexpr int32_t kThresholdStep = 0x8000;
constexpr int64_t kThresholdRateSlack = 0x10000;
constexpr int32_t kQuarterBlockBytes = FORMAT_BLOCK_SIZE / 4;
constexpr int32_t kReadSizeStart = 0x4000;
constexpr int32_t kReadSizeMin = 1024;
constexpr int64_t kBytesPerFrameMin = 5000;      // smaller reads until a read holds about this much per frame
constexpr int64_t kFramesPerSecondDefault = 16;  // without a video packet rate

bool Connected(const DemuxStream* s) { return s->Pin.Node_ != nullptr; }

// Parses frames from the reader's position to the end of the input (or
// limit bytes on) and answers the greatest time among them, -1 for none.
Tick ScanTimes(Demuxer* d, FormatReader* r, filepos_t limit) {
  const filepos_t start = r->Position;
  Tick latest = TICK_NOT_SET;
  int stalls = 0;
  while (!Reader_Eof(r) && r->Position - start < limit) {
    QueueEntry* e = TakeEntry(d);
    if (!e) break;
    const filepos_t before = r->Position;
    const ErrorCode result = d->ReadFrame(d, r, e);
    if (result == ERR_NONE && TimeKnown(e->Time)) latest = std::max(latest, e->Time);
    ReleaseEntry(d, e);
    if (result == ERR_END_OF_FILE) break;
    if (result == ERR_NEED_MORE_DATA || r->Position == before) {
      // The frame is not all here, or the format did not move on.
      if (!LoadMore(r) && ++stalls > 1) break;
    } else {
      stalls = 0;
    }
  }
  return latest;
}

// The greatest time stamp near the end of the input: the last four blocks
// read backwards from the end (each round scanning from its start to the
// end) until a time is found; a filter input forward over its last 128 KB.
Tick LastTimeStamp(Demuxer* d) {
  FormatReader* r = Format_Primary(d);
  if (Node_IsA(&r->Input->Base, kFilterClass)) {
    if (r->Seek(r, std::max<filepos_t>(d->FileSize - kFilterScan, 0), SEEK_ORIGIN_START) != ERR_NONE)
      return TICK_NOT_SET;
    return ScanTimes(d, r, kScanBlocks * FORMAT_BLOCK_SIZE);
  }
  Tick latest = TICK_NOT_SET;
  for (int k = 1; k <= kScanBlocks && !TimeKnown(latest); ++k) {
    const filepos_t from = std::max<filepos_t>(d->FileSize - filepos_t{k} * FORMAT_BLOCK_SIZE, 0);
    if (r->Seek(r, from, SEEK_ORIGIN_START) != ERR_NONE) break;
    latest = ScanTimes(d, r, INT64_MAX);
    if (from == 0) break;
  }
  return latest;
}

// Duration unknown, FileSize known and times that are positions in the
// medium: the last time stamp is the duration. The parser's state and the
// reader's position are given back afterwards (the loads make the input
// blocking for each read).
void DurationFromEnd(Demuxer* d) {
  FormatReader* r = Format_Primary(d);
  if (TimeKnown(d->Duration) || d->FileSize < 0 || !d->AbsoluteTimes || !d->ReadFrame || !r->Input ||
      r->Position < 0)
    return;
  const filepos_t position = r->Position;
  const int32_t countdown = d->SmallReadCountdown;
  if (d->SaveParserState) d->SaveParserState(d, 1);
  const Tick latest = LastTimeStamp(d);
  (void)r->Seek(r, position, SEEK_ORIGIN_START);
  if (d->SaveParserState) d->SaveParserState(d, 0);
  d->SmallReadCountdown = countdown;
  if (TimeKnown(latest)) d->Duration = latest;
}

// SumByteRate: every stream's byte rate, or 0 when one has none (a
// connected stream without one is first sent a packet at play time 0, so
// that its decoder can tell it). With a sum, the duration it gives replaces
// a duration unknown or more than 3 s shorter.
void SumByteRates(Demuxer* d) {
  int64_t sum = 0;
  bool every = true;
  for (int i = 0; i < d->StreamCount; ++i) {
    DemuxStream* s = d->Streams[i];
    if (s->Format.ByteRate <= 0 && Connected(s)) {
      const Tick playTime = d->PlayTime;
      d->PlayTime = 0;
      (void)d->SendStream(d, s);
      d->PlayTime = playTime;
    }
    if (s->Format.ByteRate <= 0) every = false;
    sum += std::max(s->Format.ByteRate, 0);
  }
  d->SumByteRate = every ? static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX)) : 0;
  if (d->SumByteRate <= 0 || d->FileSize < 0) return;
  const int64_t bytes = std::max<int64_t>(d->FileSize - d->DataStart, 0);
  const int64_t estimate = MulDiv64(bytes, TICKSPERSEC, d->SumByteRate);
  if (!TimeKnown(d->Duration) || estimate > static_cast<int64_t>(d->Duration) + kEstimateSlack) {
    d->Duration = ClampToInt32(estimate);
    d->AbsoluteTimes = 0;
  }
}

// Bytes per second of the input: SumByteRate, else the data over a known
// duration; 0 when neither is known.
int64_t InputRate(Demuxer* d) {
  if (d->SumByteRate > 0) return d->SumByteRate;
  if (d->Duration <= 0) return 0;
  filepos_t size = d->FileSize;
  if (size < 0) size = Stream_Length(Format_Primary(d)->Input);
  if (size < 0) return 0;
  const int64_t bytes = std::max<int64_t>(size - d->DataStart, 0);
  return MulDiv64(bytes, TICKSPERSEC, d->Duration);
}

// About half a second of data read ahead (bounded by a quarter of the
// blocks), and with AutoReadSize smaller reads for low rates: halved from
// 16 KB while a read holds less than 5000 bytes per frame, not below 1 KB.
void SizeReadAhead(Demuxer* d) {
  if (!d->ReadAheadThreshold) return;
  const int64_t rate = InputRate(d);
  if (rate <= 0) return;
  LockGuard lock(d->BlockLock);  // Fill reads both sizes
  int64_t threshold = d->ReadAheadThreshold;
  if (2 * threshold < rate) {
    const int64_t quarter = static_cast<int64_t>(d->BlockLimit) * kQuarterBlockBytes;
    while (threshold < quarter) {
      const int64_t before = threshold;
      threshold += kThresholdStep;
      if (2 * before + kThresholdRateSlack >= rate) break;
    }
    d->ReadAheadThreshold = static_cast<int32_t>(std::min<int64_t>(threshold, INT32_MAX));
  }
  if (d->AutoReadSize) {
    int64_t bytesPerFrame = rate / kFramesPerSecondDefault;
    for (int i = 0; i < d->StreamCount; ++i) {
      const PacketFormat& f = d->Streams[i]->Format;
      if (f.Type == PACKET_VIDEO && f.PacketRate.Num > 0 && f.PacketRate.Den > 0) {
        bytesPerFrame = rate * f.PacketRate.Den / f.PacketRate.Num;
        break;
      }
    }
    int32_t readSize = kReadSizeStart;
    while (bytesPerFrame < kBytesPerFrameMin && readSize / 2 >= kReadSizeMin) {
      readSize /= 2;
      bytesPerFrame *= 2;
    }
    d->ReadSize = readSize;
  }
}

}  // namespace

bool demux::LoadMore(FormatReader* r) {
  if (Ended(r)) return false;
  const int32_t before = Held(r);
  (void)Reader_LoadBlock(r, false);
  return Held(r) > before;
}

void Format_AfterOpen(Demuxer* d) {
  DurationFromEnd(d);
  if (d->StreamCount > 0) {
    SumByteRates(d);
    SizeReadAhead(d);
  }
  // The cover search (engine/cover*) comes last.
}

ErrorCode Format_SendCover(Demuxer* d) {
  DemuxStream* cover = d->Cover;
  if (!cover || !cover->Pin.Node_ || !cover->Packet.Data[0]) return ERR_NONE;
  return Cover_Send(d, cover);
}
