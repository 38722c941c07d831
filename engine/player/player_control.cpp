// Play control: applying play, pause and stop to the clock, the outputs and
// the workers, speed and fast forward, seeking by time or percentage (also
// while a slider or a step key is held), resynchronisation in place, the
// position with its time texts, and the benchmark run.
#include <algorithm>
#include <climits>

#include "engine/output.h"
#include "engine/player/player_internal.h"
#include "engine/timer.h"
#include "framework/context/advanced.h"
#include "framework/object/class.h"
#include "framework/object/value_text.h"
#include "framework/runtime/date.h"
#include "framework/runtime/muldiv.h"
#include "framework/text/wcs.h"

using namespace player;

namespace {

constexpr uint32_t kStreamCannotPause = 0xab;  // stream param: a pause closes the media

Fraction Normalised(Fraction f) { return f.Num == 0 || f.Den == 0 ? Fraction{1, 1} : f; }

Tick ClampTick(int64_t v) { return static_cast<Tick>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// duration x n / d in 64 bits, TICK_NOT_SET for an unusable fraction.
Tick Share(Tick duration, Fraction f) {
  if (duration == TICK_NOT_SET || f.Num < 0 || f.Den <= 0) return TICK_NOT_SET;
  return ClampTick(int64_t{duration} * f.Num / f.Den);
}

bool Wanted(const PlayerCore* c) { return c->Play.load() || c->FFwd.load(); }

void SetKeepAlive(PlayerCore* c) {
  const bool alive = Wanted(c);
  for (const GraphEntry& e : c->Graph)
    if (Node_IsA(e.Node_, OUTPUT_CLASS)) (void)Node_SetBool(e.Node_, OUTPUT_KEEP_ALIVE, alive);
}

bool SeekPending(const PlayerCore* c) { return c->PendingPercent.Num >= 0 || c->PendingTime != TICK_NOT_SET; }

void SetPending(PlayerCore* c, Tick time, const Fraction* percent, bool exact) {
  c->PendingPercent = percent ? *percent : Fraction{-1, 0};
  c->PendingTime = percent ? TICK_NOT_SET : time;
  c->PendingExact = exact;
}

bool ShowsStill(PlayerCore* c) {
  if (!c->VideoOutput) return false;
  PacketFormat f{};
  return Node_Get(c->VideoOutput, OUTPUT_IN | PARAM_PIN_FORMAT, &f, sizeof(f)) == ERR_NONE &&
         f.Type == PACKET_VIDEO && (f.Video.Pixel.Flags & PF_STILL);
}

}  // namespace

Tick Player_Duration(PlayerCore* c) {
  Tick duration = TICK_NOT_SET;
  if (!c->Demux || Node_Get(&c->Demux->Base, FORMAT_DURATION, &duration, sizeof(duration)) != ERR_NONE) return TICK_NOT_SET;
  return duration < 0 ? TICK_NOT_SET : duration;
}

Tick Player_ClockTime(PlayerCore* c) {
  Tick time = TICK_NOT_SET;
  if (!c->Clock || Node_Get(c->Clock, TIMER_TIME, &time, sizeof(time)) != ERR_NONE) return TICK_NOT_SET;
  return time;
}

void Player_ApplySpeed(PlayerCore* c) {
  c->Speed = Normalised(c->Speed);
  c->FFSpeed = Normalised(c->FFSpeed);
  c->EffectiveSpeed = c->Benchmark.load() ? Fraction{0, 1} : c->FFwd.load() ? c->FFSpeed : c->Speed;
  const Fraction s = c->EffectiveSpeed;
  c->SpeedFactor = ClampTick(int64_t{s.Num} * TICKSPERSEC / s.Den);
  if (c->Clock) (void)Node_Set(c->Clock, TIMER_SPEED, &s, sizeof(s));
  Player_Notify(c, PLAYER_SPEED);
}

void Player_ApplyPlayState(PlayerCore* c, bool stop) {
  c->PausedForBackground = 0;
  if (stop) {
    c->Play = 0;
    c->FFwd = 0;
    c->Preroll = 0;
    c->HoldBits = 0;
    c->ScrubKnown = 0;
  } else if (!c->Play.load() && c->Demux) {
    Player_StoreResume(c);  // paused in a media: the item resumes here
  }
  Player_EndLoadMode(c);
  if (c->Benchmark.load() && !c->Play.load()) Player_Benchmark(c, false);
  if (!c->Demux) {
    if (!c->PendingOpen) c->Preroll = 0;
    SetKeepAlive(c);
    Player_UpdateRunning(c);
  } else if (c->Input && c->Clock) {
    if (c->InputEnded.load() && c->DeviceErrors.load() > 0 && Wanted(c)) {
      // The input gave up after device errors: pressing play reads again.
      c->Preroll = 1;
      c->InputEnded = 0;
      c->DeviceErrors = 0;
    }
    if (c->ClockRunning.load()) {
      SetKeepAlive(c);
      Player_UpdateRunning(c);
      Player_ApplySpeed(c);
    } else {
      Player_ApplySpeed(c);
      Player_UpdateRunning(c);
      SetKeepAlive(c);
    }
    Player_UpdateGates(c);
    if (!Wanted(c) && !c->Resync.load() && c->Preroll.load() && c->VideoOutput) {
      // Paused: the last picture is shown again.
      if (!c->BufferedNode || Node_SendEvent(c->BufferedNode, FLOW_RESEND) != ERR_NONE) Player_Resync(c, false, false);
    }
  }
  Player_UpdateKeepAwake(c);
  Player_UpdateBackground(c);
  Player_Notify(c, PLAYER_PLAY);
  Player_Notify(c, PLAYER_FFWD);
}

namespace {

// Play or fast forward pressed while nothing is open: the current item
// opens and starts when it is open; answers ERR_NONE when the press can be
// applied to an open (or opening) media instead.
ErrorCode StartWithoutMedia(PlayerCore* c, OpenCompletion completion, bool* handled) {
  *handled = !c->Demux && !c->PendingOpen;
  if (!*handled) return ERR_NONE;
  if (c->Attached.load() && !c->Items.empty()) return Player_OpenCurrent(c, false, false, false, completion);
  c->Play = 0;
  c->FFwd = 0;
  Player_ApplyPlayState(c, false);
  return ERR_INVALID_DATA;
}

}  // namespace

ErrorCode Player_SetPlay(PlayerCore* c, bool on) {
  if (on) {
    bool handled = false;
    const ErrorCode r = StartWithoutMedia(c, Player_OnOpenedPlay, &handled);
    if (handled) return r;
    c->Play = 1;
    c->FFwd = 0;
    Player_ApplyPlayState(c, false);
    return ERR_NONE;
  }
  if (c->Input && Node_GetInt(&c->Input->Base, kStreamCannotPause) != 0) {
    Player_ClearResume(c);  // closed, not paused: nothing to resume
    Player_ApplyPlayState(c, true);
    Player_CloseMedia(c, false, false, true);
    return ERR_NONE;
  }
  c->Preroll = 1;
  c->Play = 0;
  c->FFwd = 0;
  Player_ApplyPlayState(c, false);
  return ERR_NONE;
}

ErrorCode Player_SetFFwd(PlayerCore* c, bool on) {
  if (on) {
    bool handled = false;
    const ErrorCode r = StartWithoutMedia(c, Player_OnOpenedFFwd, &handled);
    if (handled) return r;
    c->FFwd = 1;
  } else {
    c->FFwd = 0;
    if (!c->Play.load() && !c->Benchmark.load()) c->Preroll = 1;
  }
  Player_ApplyPlayState(c, false);
  return ERR_NONE;
}

ErrorCode Player_Seek(PlayerCore* c, Tick time, const Fraction* percent, bool exact) {
  if (!c->Demux || !c->Input || !c->Clock) {
    if (!c->Attached.load() && percent) {
      SetPending(c, TICK_NOT_SET, percent, true);
      return ERR_NONE;
    }
    return ERR_INVALID_DATA;
  }
  filepos_t position = -1;
  if (percent) {
    if (percent->Num < 0 || percent->Den <= 0) return ERR_INVALID_PARAM;
    const Tick duration = Player_Duration(c);
    if (duration == TICK_NOT_SET) {
      const filepos_t length = Player_StreamLength(c);
      if (length < 0) return ERR_NOT_SUPPORTED;
      position = MulDiv64(length, percent->Num, percent->Den);
      time = TICK_NOT_SET;
    } else {
      time = std::max<Tick>(Share(duration, *percent), 0);
    }
  }
  SetPending(c, TICK_NOT_SET, nullptr, false);
  ErrorCode r = Demuxer_Seek(c->Demux, time, position, exact);
  if (r == ERR_NOT_READY && c->Resync.load() && percent) {
    SetPending(c, TICK_NOT_SET, percent, exact);
    r = ERR_NONE;
  } else if (r == ERR_NONE) {
    Player_SendToGraph(c, FLOW_FLUSH);
    c->FillLimit = c->BlockCount.load();
    c->InputEnded = 0;
    c->Position = time;
    c->Resync = 1;
    c->SoftResync = 0;
    c->NextNotice = TICK_NOT_SET;
    Player_EndLoadMode(c);
    Player_UpdateRunning(c);
    Player_UpdateGates(c);
    Player_SignalBuffer(c);
  }
  Player_NotifyPosition(c);
  return r;
}

ErrorCode Player_RequestSeek(PlayerCore* c, Tick time, const Fraction* percent, bool exact) {
  PlayerLock lock(c, true);
  if (!c->HoldBits.load()) return Player_Seek(c, time, percent, exact);
  // A slider or step key is held: the picture follows it, audio alone seeks
  // once when it is let go.
  Fraction target{-1, 0};
  if (percent) {
    target = *percent;
  } else if (const Tick duration = Player_Duration(c); duration != TICK_NOT_SET && duration > 0) {
    target = Fraction{time, duration};
  }
  if (c->ScrubKnown && Param_Equal(TYPE_FRACTION, &target, &c->ScrubFraction, sizeof(target))) return ERR_NONE;
  c->ScrubFraction = target;
  c->ScrubKnown = 1;
  if (target.Num >= 0 && (c->Resync.load() || (!Player_ShowsVideo(c) && !ShowsStill(c)))) {
    SetPending(c, time, percent, exact);
    Player_NotifyPosition(c);
    return ERR_NONE;
  }
  return Player_Seek(c, time, percent, exact);
}

ErrorCode Player_StepTime(PlayerCore* c, int32_t direction, const void* data, size_t size) {
  if (!c->Demux || !c->Input || !c->Timed.load())
    return Player_ListCommand(c, direction < 0 ? PLAYER_PREV : PLAYER_NEXT, data, size);
  Tick duration = TICK_NOT_SET;
  const Tick position = Player_GetPosition(c, &duration);
  const bool backward = direction < 0;
  if (position >= 0 && !(c->Live.load() && duration == TICK_NOT_SET)) {
    const int64_t target = int64_t{position} + (backward ? -int64_t{c->BwdStep} : int64_t{c->FwdStep});
    return Player_RequestSeek(c, static_cast<Tick>(std::clamp<int64_t>(target, 0, INT32_MAX)), nullptr, backward);
  }
  // By file position: a 256th of the stream, as a fraction of its length
  // (both scaled down together to fit 32 bits).
  int64_t length = Player_StreamLength(c);
  filepos_t at = -1;
  if (length <= 0 || Node_Get(&c->Demux->Base, FORMAT_FILE_POS, &at, sizeof(at)) != ERR_NONE || at < 0)
    return ERR_NONE;
  int64_t target = std::max<int64_t>(at + (backward ? -length / 256 : length / 256), 0);
  while (length > INT32_MAX) {
    length >>= 1;
    target >>= 1;
  }
  const Fraction percent{static_cast<int32_t>(std::min(target, length)), static_cast<int32_t>(length)};
  return Player_RequestSeek(c, TICK_NOT_SET, &percent, backward);
}

void Player_SetHoldBits(PlayerCore* c, int32_t bits) {
  const int32_t old = c->HoldBits.exchange(bits);
  if (old == bits) return;
  if ((old == 0) != (bits == 0)) {
    c->ScrubKnown = 0;
    const Fraction percent = c->PendingPercent;
    const Tick time = c->PendingTime;
    const bool exact = c->PendingExact;
    const bool pending = SeekPending(c);
    SetPending(c, TICK_NOT_SET, nullptr, false);
    if (bits == 0) {
      if (pending)
        (void)Player_Seek(c, time, percent.Num >= 0 ? &percent : nullptr, exact);
      else
        Player_NotifyPosition(c);
    }
  }
  Player_UpdateRunning(c);
}

void Player_Resync(PlayerCore* c, bool usePosition, bool flush) {
  if (!c->Demux) return;
  const Tick position = c->Position.load();
  if (usePosition && position >= 0) {
    (void)Player_Seek(c, position, nullptr, true);
  } else if (Demuxer_Seek(c->Demux, TICK_NOT_SET, -1, false) == ERR_NONE) {
    if (flush) {
      (void)Node_SendEvent(&c->Demux->Base, FORMAT_DROP_BUFFERS);
      Player_SendToGraph(c, FLOW_FLUSH);
      c->InputEnded = 0;
    } else {
      c->SoftResync = 1;
    }
  }
  c->Resync = 1;
  c->NextNotice = TICK_NOT_SET;
  Player_EndLoadMode(c);
  Player_UpdateGates(c);
  Player_UpdateRunning(c);
}

Tick Player_GetPosition(PlayerCore* c, Tick* durationOut) {
  const Tick duration = Player_Duration(c);
  if (durationOut) *durationOut = duration;
  if (!c->Demux || !c->Timed.load()) return TICK_NOT_SET;
  if (c->HoldBits.load() && c->ScrubKnown && Share(duration, c->ScrubFraction) != TICK_NOT_SET)
    return Share(duration, c->ScrubFraction);
  if (c->PendingTime != TICK_NOT_SET) return c->PendingTime;
  if (c->PendingPercent.Num >= 0 && Share(duration, c->PendingPercent) != TICK_NOT_SET)
    return Share(duration, c->PendingPercent);
  return c->Position.load();
}

void Player_FormatTime(PlayerCore* c, char16_t* text, size_t size, int mode) {
  if (!size) return;
  text[0] = 0;
  Tick duration = TICK_NOT_SET;
  const Tick position = Player_GetPosition(c, &duration);
  if (mode == 2) {
    if (duration != TICK_NOT_SET) Str_FromTicks(text, size, duration, false, false, false);
    return;
  }
  if (position < 0) return;
  Tick shown = position;
  if (mode == 0 && c->TimerLeft && duration != TICK_NOT_SET) shown = std::max<Tick>(duration - position, 0);
  Str_FromTicks(text, size, shown, false, false, false);
  if (mode == 1 && duration != TICK_NOT_SET) {
    char16_t total[32];
    Str_FromTicks(total, CountOf(total), duration, false, false, false);
    Wcs_Cat(text, size, u" / ");
    Wcs_Cat(text, size, total);
  }
}

ErrorCode Player_GetPercent(PlayerCore* c, Fraction* out, bool storeLength) {
  if (!c->Demux || !c->Input) return ERR_INVALID_PARAM;
  if (c->HoldBits.load() && c->ScrubKnown) {
    *out = c->ScrubFraction;
    return ERR_NONE;
  }
  if (c->PendingPercent.Num >= 0) {
    *out = c->PendingPercent;
    return ERR_NONE;
  }
  const Tick position = c->Position.load();
  const Tick duration = Player_Duration(c);
  if (position >= 0 && duration != TICK_NOT_SET) {
    if (storeLength) Player_StoreLength(c, duration);
    *out = Fraction{position, duration};
    return ERR_NONE;
  }
  if (position == 0 && !c->Live.load() && c->Timed.load()) {
    *out = Fraction{0, 0};
    return ERR_NONE;
  }
  const filepos_t length = Player_StreamLength(c);
  filepos_t at = -1;
  if (length > 0 && Node_Get(&c->Demux->Base, FORMAT_FILE_POS, &at, sizeof(at)) == ERR_NONE && at >= 0) {
    Value_NarrowFraction(out, at, length);
    return ERR_NONE;
  }
  return ERR_INVALID_PARAM;
}

void Player_NotifyPosition(PlayerCore* c) {
  for (uint32_t id : {PLAYER_PERCENT, PLAYER_TIMER, PLAYER_TIMER_TOTAL, PLAYER_TIMER_AND_TOTAL}) Player_Notify(c, id);
}

void Player_Benchmark(PlayerCore* c, bool on) {
  if (on) {
    if (c->Benchmark.load() || !c->Demux || !c->Input) return;
    c->BenchSavedMDMode = c->MDMode;
    c->MDMode = 0;
    c->BlockCount = c->BufSizeBlocks;
    c->HoldBits = 0;
    (void)Node_SetInt(&c->Demux->Base, FORMAT_BLOCK_LIMIT, c->BufSizeBlocks);
    if (!Context_GetAdvanced(c->Ctx, ADVP_BENCH_POS)) (void)Player_Seek(c, 0, nullptr, true);
    // The input is filled up front, on this thread.
    for (;;) {
      int32_t used = 0;
      if (Demuxer_Fill(c->Demux, c->BlockCount.load(), &used) != ERR_NONE || used >= c->QuickThreshold) break;
    }
    Player_ResetOutputCounters(c);
    c->Benchmark = 1;
    c->BenchStart = Time_GetTicks();
    c->Play = 1;
    c->FFwd = 0;
    c->Preroll = 0;
    Player_ApplyPlayState(c, false);
    Player_Notify(c, PLAYER_BENCHMARK);
    return;
  }
  if (!c->Benchmark.load()) return;
  const uint32_t elapsed = Time_GetTicks() - c->BenchStart;
  c->BenchTime = ClampTick(int64_t{elapsed} * TICKSPERSEC / Time_TicksPerSecond());
  c->MDMode = c->BenchSavedMDMode;
  c->Benchmark = 0;
  c->BlockCount = Player_BufferBlocks(c);
  if (c->Demux) (void)Node_SetInt(&c->Demux->Base, FORMAT_BLOCK_LIMIT, c->BlockCount.load());
  Player_UpdateRunning(c);
  Player_ApplySpeed(c);
  Player_SendToGraph(c, FLOW_FLUSH);
  Player_Notify(c, PLAYER_BENCHMARK);
}
