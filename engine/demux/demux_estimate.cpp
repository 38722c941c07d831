// Seeking by estimate, for formats without an index: the input goes to the
// target's share of the file, and the first time read there corrects the
// next landing.
#include <algorithm>

#include "base/clamp.h"
#include "engine/demux/demux_internal.h"
#include "framework/runtime/muldiv.h"

using namespace demux;

namespace {

constexpr Tick kEarly = 655;               // 40 ms: a landing a little early loses nothing
constexpr int kRounds = 4;
constexpr filepos_t kReadLimit = 0x40000;  // bytes read per round for the watched stream's first time
constexpr Tick kCloseEnough = 8192;        // a landing at most 0.5 s early is kept
constexpr int64_t kSmallStep = 0x10000;    // after a step this small the next uses the share again

// Reads packets from the landing (the reader loading its own blocks) until
// the watched stream has a time, 256 KB are read or the data ends; answers
// that time or -1.
Tick FirstTimeAfter(Demuxer* d, FormatReader* r, DemuxStream* watched, filepos_t start) {
  int stalls = 0;
  while (!TimeKnown(watched->LastTime) && r->Position >= 0 && r->Position - start < kReadLimit) {
    const filepos_t before = r->Position;
    const ErrorCode e = Held(r) > 0 ? d->ReadPacket(d, r) : ERR_NEED_MORE_DATA;
    if (e == ERR_END_OF_FILE || e == ERR_OUT_OF_MEMORY) break;
    if (e == ERR_NEED_MORE_DATA || r->Position == before) {
      if (!LoadMore(r) && ++stalls > 1) break;
    } else {
      stalls = 0;
    }
  }
  return TimeKnown(watched->LastTime) ? watched->LastTime : TICK_NOT_SET;
}

// Every queued time and every stream's last time moved on by offset.
void ShiftTimes(Demuxer* d, Tick offset) {
  for (int i = 0; i < d->StreamCount; ++i) {
    DemuxStream* s = d->Streams[i];
    if (TimeKnown(s->LastTime)) s->LastTime = ClampToInt32(static_cast<int64_t>(s->LastTime) + offset);
    for (QueueEntry* e = s->QueueHead; e; e = e->Next) {
      if (TimeKnown(e->Time)) e->Time = ClampToInt32(static_cast<int64_t>(e->Time) + offset);
      if (TimeKnown(e->EndTime)) e->EndTime = ClampToInt32(static_cast<int64_t>(e->EndTime) + offset);
    }
  }
}

}  // namespace

ErrorCode Format_SeekByEstimate(Demuxer* d, Tick time, filepos_t position, bool) {
  int64_t target = time;
  if (position < 0) {
    target = static_cast<int64_t>(time) - kEarly;
    if (target <= kEarly) {
      position = 0;
    } else {
      if (d->FileSize < 0 || d->Duration < 0) return ERR_NOT_SUPPORTED;
      position = d->Duration == 0 ? 0 : MulDiv64(target, d->FileSize, d->Duration);
    }
  }
  FormatReader* r = Format_Primary(d);
  DemuxStream* watched = target > 0 ? Format_MainStream(d, r) : nullptr;
  d->SeekingByEstimate = 1;
  d->TimeOffset = 0;

  ErrorCode result = ERR_NONE;
  const int64_t align = std::max(d->PacketAlign, 1);
  filepos_t previousPosition = -1;
  Tick previousTime = TICK_NOT_SET;
  bool secant = false;
  for (int round = 0; round < kRounds; ++round) {
    position = std::max(position, d->DataStart);
    position = d->DataStart + (position - d->DataStart) / align * align;
    if (Format_SeekInput(d, position, SEEK_ORIGIN_START) != ERR_NONE) {
      result = ERR_NOT_SUPPORTED;
      break;
    }
    if (!watched) break;
    const Tick t = FirstTimeAfter(d, r, watched, position);
    if (!TimeKnown(t)) break;
    if (!d->AbsoluteTimes) {
      // Times that start anywhere: the landing is declared the target.
      const Tick offset = ClampToInt32(std::max<int64_t>(target - t, 0));
      d->TimeOffset = offset;
      ShiftTimes(d, offset);
      break;
    }
    if (t <= target && t >= target - kCloseEnough) break;
    int64_t step;
    if (secant && t != previousTime) {
      step = MulDiv64(target - t, position - previousPosition, static_cast<int64_t>(t) - previousTime);
    } else {
      // The first correction, one after a small step, or two landings at
      // one time (no line through them): the target's share of the file.
      if (d->FileSize < 0 || d->Duration <= 0) break;
      step = MulDiv64(target - t, d->FileSize, d->Duration);
    }
    step = step < 0 ? MulDiv64(step, 9, 8) : MulDiv64(step, 15, 16);
    secant = step > kSmallStep || step < -kSmallStep;
    previousPosition = position;
    previousTime = t;
    filepos_t next;
    if (__builtin_add_overflow(position, step, &next) || next < 0 || (d->FileSize >= 0 && next >= d->FileSize))
      break;  // this landing is the last
    position = next;
  }
  d->SeekingByEstimate = 0;
  return result;
}
