// Play control: applying play, pause and stop to the clock, the outputs and
// the workers, speed and fast forward, seeking by time or percentage (also
// while a slider or a step key is held), resynchronisation in place, the
// position with its time texts, and the benchmark run.
#include <algorithm>
#include <climits>

#include "base/clamp.h"
#include "engine/output/output.h"
#include "engine/player/player_internal.h"
#include "engine/graph/timer.h"
#include "framework/context/advanced.h"
#include "framework/object/class.h"
#include "framework/object/value_text.h"
#include "framework/runtime/muldiv.h"
#include "framework/text/date.h"
#include "framework/text/wcs.h"

using namespace player;

namespace {

// The setters only record what is wanted in flags (Play, FFwd, Preroll, Benchmark), and
// Player_ApplyPlayState then carries them to the clock, the outputs and the gates. A seek enters
// through Player_RequestSeek, which either parks the target as pending or passes it to
// Player_Seek; that moves the demuxer, flushes the graph and sets Resync. The position getters
// prefer a held or pending target to the position reached, so displays show where playback is
// heading. A benchmark run borrows the buffer settings and the speed, and gives them back when it
// ends.
constexpr uint32_t kStreamCannotPause = 0xab;  // stream param: a pause closes the media

// A zero numerator or denominator becomes 1/1, so Player_ApplySpeed can divide by the denominator,
// and a speed of zero is left to the benchmark alone.
Fraction Normalised(Fraction f) { return f.Num == 0 || f.Den == 0 ? Fraction{1, 1} : f; }


// duration x n / d in 64 bits, TICK_NOT_SET for an unusable fraction.
Tick Share(Tick duration, Fraction f) {
  // The marker {-1, 0}, which stands for no percentage, is turned away here, and so is 0/0.
  if (duration == TICK_NOT_SET || f.Num < 0 || f.Den <= 0) return TICK_NOT_SET;
  // Multiplied before dividing, so small shares are not lost: 163840 ticks x 1/4 gives 40960.
  return ClampToInt32(int64_t{duration} * f.Num / f.Den);
}

bool Wanted(const PlayerCore* c) { return c->Playback.Play.load() || c->Playback.FFwd.load(); }

void SetKeepAlive(PlayerCore* c) {
  // This follows the wish to play, not the running clock, so a buffering pause does not switch it
  // off.
  const bool alive = Wanted(c);
  for (const GraphEntry& e : c->Pipeline.Graph)
    if (Node_IsA(e.Node_, OUTPUT_CLASS)) (void)Node_SetBool(e.Node_, OUTPUT_KEEP_ALIVE, alive);
}

bool SeekPending(const PlayerCore* c) {
  return c->Media.PendingPercent.Num >= 0 || c->Media.PendingTime != TICK_NOT_SET;
}

// At most one of the two targets is set: a percentage clears the time and a time clears the
// percentage. TICK_NOT_SET with no percentage clears both, which SeekPending reads as nothing
// pending.
void SetPending(PlayerCore* c, Tick time, const Fraction* percent, bool exact) {
  c->Media.PendingPercent = percent ? *percent : Fraction{-1, 0};
  c->Media.PendingTime = percent ? TICK_NOT_SET : time;
  c->Media.PendingExact = exact;
}

bool ShowsStill(PlayerCore* c) {
  if (!c->Pipeline.VideoOutput) return false;
  PacketFormat f{};
  // The format is asked of the output's input pin, so it is the picture as it reaches the output
  // that counts.
  return Node_Get(c->Pipeline.VideoOutput, OUTPUT_IN | PARAM_PIN_FORMAT, &f, sizeof(f)) == ERR_NONE &&
         f.Type == PACKET_VIDEO && (f.Video.Pixel.Flags & PF_STILL);
}

}  // namespace

Tick Player_Duration(PlayerCore* c) {
  Tick duration = TICK_NOT_SET;
  if (!c->Media.Demux || Node_Get(&c->Media.Demux->Base, FORMAT_DURATION, &duration, sizeof(duration)) != ERR_NONE)
    return TICK_NOT_SET;
  // Any negative length becomes TICK_NOT_SET, so callers have a single value to test for; a length
  // of 0 passes through.
  return duration < 0 ? TICK_NOT_SET : duration;
}

Tick Player_ClockTime(PlayerCore* c) {
  Tick time = TICK_NOT_SET;
  if (!c->Media.Clock || Node_Get(c->Media.Clock, TIMER_TIME, &time, sizeof(time)) != ERR_NONE) return TICK_NOT_SET;
  return time;
}

void Player_ApplySpeed(PlayerCore* c) {
  c->Params.Speed = Normalised(c->Params.Speed);
  c->Params.FFSpeed = Normalised(c->Params.FFSpeed);
  // The benchmark outranks fast forward, which outranks the normal speed. 0/1 is the benchmark's
  // own value and is set after the normalising above, which would turn it into 1/1.
  c->Playback.EffectiveSpeed = c->Playback.Benchmark.load() ? Fraction{0, 1}
                               : c->Playback.FFwd.load()    ? c->Params.FFSpeed
                                                            : c->Params.Speed;
  const Fraction s = c->Playback.EffectiveSpeed;
  // Media ticks per second of real time: at 16384 ticks a second, speed 3/2 gives 24576 and the
  // benchmark's 0/1 gives 0.
  c->Playback.SpeedFactor = ClampToInt32(int64_t{s.Num} * TICKSPERSEC / s.Den);
  if (c->Media.Clock) (void)Node_Set(c->Media.Clock, TIMER_SPEED, &s, sizeof(s));
  Player_Notify(c, PLAYER_SPEED);
}

// Callers set Play, FFwd and Preroll first and then call this with stop false; stop true clears
// these flags itself, along with any held slider or key. It can be called with no media open and
// still updates the flags' listeners.
void Player_ApplyPlayState(PlayerCore* c, bool stop) {
  c->Playback.PausedForBackground = 0;
  if (!stop && (c->Playback.Play.load() || c->Playback.FFwd.load())) Player_SetVideoStopped(c, false);
  if (stop) {
    c->Playback.Play = 0;
    c->Playback.FFwd = 0;
    c->Playback.Preroll = 0;
    c->Playback.HoldBits = 0;
    c->Playback.ScrubKnown = 0;
  } else if (!c->Playback.Play.load() && c->Media.Demux) {
    Player_StoreResume(c);  // paused in a media: the item resumes here
  }
  Player_EndLoadMode(c);
  // Withdrawing play ends a running benchmark. Player_Benchmark also calls this method when it
  // starts, but with Play already 1, so the two do not call each other in a loop.
  if (c->Playback.Benchmark.load() && !c->Playback.Play.load()) Player_Benchmark(c, false);
  if (!c->Media.Demux) {
    // While an open is pending the pre-roll wish is kept for the media to come.
    if (!c->Media.PendingOpen) c->Playback.Preroll = 0;
    SetKeepAlive(c);
    Player_UpdateRunning(c);
  } else if (c->Media.Input && c->Media.Clock) {
    // InputEnded alone is not enough: with DeviceErrors at 0 the input has ended without errors
    // and stays ended.
    if (c->Playback.InputEnded.load() && c->Playback.DeviceErrors.load() > 0 && Wanted(c)) {
      // The input gave up after device errors: pressing play reads again.
      c->Playback.Preroll = 1;
      c->Playback.InputEnded = 0;
      c->Playback.DeviceErrors = 0;
    }
    // With the clock standing, the speed is set before Player_UpdateRunning, so a clock that
    // starts there already has the right speed. With the clock running, the outputs hear first
    // whether play is still wanted.
    if (c->Playback.ClockRunning.load()) {
      SetKeepAlive(c);
      Player_UpdateRunning(c);
      Player_ApplySpeed(c);
    } else {
      Player_ApplySpeed(c);
      Player_UpdateRunning(c);
      SetKeepAlive(c);
    }
    Player_UpdateGates(c);
    // Nothing is done while a resynchronisation is under way. Otherwise the buffered node is asked
    // to send its picture again, and a resynchronisation without a flush is the fallback when
    // there is no such node or it refuses.
    if (!Wanted(c) && !c->Playback.Resync.load() && c->Playback.Preroll.load() && c->Pipeline.VideoOutput) {
      // Paused: the last picture is shown again.
      if (!c->Pipeline.BufferedNode || Node_SendEvent(c->Pipeline.BufferedNode, FLOW_RESEND) != ERR_NONE)
        Player_Resync(c, false, false);
    }
  }
  Player_UpdateKeepAwake(c);
  Player_UpdateBackground(c);
  Player_Notify(c, PLAYER_PLAY);
  Player_Notify(c, PLAYER_FFWD);
}

namespace {

// Play or fast forward pressed while nothing is open: the current item
// opens and starts when it is open, unless its open was just refused with a
// message (it would only say the same again); answers ERR_NONE when the
// press can be applied to an open (or opening) media instead.
ErrorCode StartWithoutMedia(PlayerCore* c, OpenCompletion completion, bool* handled) {
  *handled = !c->Media.Demux && !c->Media.PendingOpen;
  // An open or opening media leaves handled false, and the caller then sets its own flags.
  if (!*handled) return ERR_NONE;
  const PlaylistItem* item = Player_CurrentItem(c);
  const bool refused = item && !c->Media.RefusedUrl.empty() && c->Media.RefusedUrl == item->Url;
  if (c->Threads.Attached.load() && !c->List.Items.empty() && !refused)
    return Player_OpenCurrent(c, false, false, false, completion);
  // The press cannot be met, so both flags are cleared and applied, and the notifications let the
  // buttons fall back to off.
  c->Playback.Play = 0;
  c->Playback.FFwd = 0;
  Player_ApplyPlayState(c, false);
  return ERR_INVALID_DATA;
}

}  // namespace

ErrorCode Player_SetPlay(PlayerCore* c, bool on) {
  if (on) {
    bool handled = false;
    const ErrorCode r = StartWithoutMedia(c, Player_OnOpenedPlay, &handled);
    if (handled) return r;
    c->Playback.Play = 1;
    c->Playback.FFwd = 0;
    Player_ApplyPlayState(c, false);
    return ERR_NONE;
  }
  // Such a stream is closed instead of paused. Stopping with stop true also skips
  // Player_StoreResume, so the resume point just cleared is not written again.
  if (c->Media.Input && Node_GetInt(&c->Media.Input->Base, kStreamCannotPause) != 0) {
    Player_ClearResume(c);  // closed, not paused: nothing to resume
    Player_ApplyPlayState(c, true);
    Player_CloseMedia(c, false, false, true);
    return ERR_NONE;
  }
  // Preroll is what makes Player_ApplyPlayState show the last picture again; it is dropped there
  // when no media is open or opening.
  c->Playback.Preroll = 1;
  c->Playback.Play = 0;
  c->Playback.FFwd = 0;
  Player_ApplyPlayState(c, false);
  return ERR_NONE;
}

ErrorCode Player_SetFFwd(PlayerCore* c, bool on) {
  if (on) {
    bool handled = false;
    const ErrorCode r = StartWithoutMedia(c, Player_OnOpenedFFwd, &handled);
    if (handled) return r;
    // Play is left as it was, so letting go of fast forward returns to playing or to pause,
    // whichever came before.
    c->Playback.FFwd = 1;
  } else {
    c->Playback.FFwd = 0;
    // Without Play underneath, ending fast forward amounts to a pause and needs the same pre-roll
    // as in Player_SetPlay.
    if (!c->Playback.Play.load() && !c->Playback.Benchmark.load()) c->Playback.Preroll = 1;
  }
  Player_ApplyPlayState(c, false);
  return ERR_NONE;
}

// Seeks at once, whatever is held; a percentage takes precedence over time. With a known duration
// the percentage becomes a time, otherwise a byte position in the stream, and ERR_NOT_SUPPORTED is
// answered when the stream length is unknown too.
ErrorCode Player_Seek(PlayerCore* c, Tick time, const Fraction* percent, bool exact) {
  if (!c->Media.Demux || !c->Media.Input || !c->Media.Clock) {
    // Before the workers are attached a percentage is kept as pending; a plain time is refused.
    if (!c->Threads.Attached.load() && percent) {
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
      // A quarter of a 400 MB stream becomes byte position 100 MB. The time is unset so that the
      // demuxer goes by the position.
      position = MulDiv64(length, percent->Num, percent->Den);
      time = TICK_NOT_SET;
    } else {
      time = std::max<Tick>(Share(duration, *percent), 0);
    }
  }
  // The new target replaces whatever was still waiting, even if the seek below fails.
  SetPending(c, TICK_NOT_SET, nullptr, false);
  Player_SetVideoStopped(c, false);
  ErrorCode r = Demuxer_Seek(c->Media.Demux, time, position, exact);
  // The demuxer is not ready during a resynchronisation: a percentage waits as pending and counts
  // as success, while a time gets the error back.
  if (r == ERR_NOT_READY && c->Playback.Resync.load() && percent) {
    SetPending(c, TICK_NOT_SET, percent, exact);
    r = ERR_NONE;
  } else if (r == ERR_NONE) {
    // Packets from the old place must leave the graph before data from the new one arrives.
    // InputEnded is cleared so that a seek back from the end reads again, and Position takes the
    // target at once; after a seek by bytes it is unknown.
    Player_SendToGraph(c, FLOW_FLUSH);
    c->Playback.FillLimit = c->Playback.BlockCount.load();
    c->Playback.InputEnded = 0;
    c->Playback.Position = time;
    c->Playback.Resync = 1;
    c->Playback.SoftResync = 0;
    c->Playback.NextNotice = TICK_NOT_SET;
    Player_EndLoadMode(c);
    Player_UpdateRunning(c);
    Player_UpdateGates(c);
    Player_SignalBuffer(c);
  }
  // Notified after a failure as well, because dropping the pending target may have changed the
  // position shown.
  Player_NotifyPosition(c);
  return r;
}

ErrorCode Player_RequestSeek(PlayerCore* c, Tick time, const Fraction* percent, bool exact) {
  PlayerLock lock(c, true);
  if (!c->Playback.HoldBits.load()) return Player_Seek(c, time, percent, exact);
  // A slider or step key is held: the picture follows it, audio alone seeks
  // once when it is let go.
  Fraction target{-1, 0};
  if (percent) {
    target = *percent;
  } else if (const Tick duration = Player_Duration(c); duration != TICK_NOT_SET && duration > 0) {
    // A time is turned into a share of the duration, so times and percentages can be compared and
    // shown as one ScrubFraction.
    target = Fraction{time, duration};
  }
  // A slider reporting the same place again causes no second seek.
  if (c->Playback.ScrubKnown && Param_Equal(TYPE_FRACTION, &target, &c->Playback.ScrubFraction, sizeof(target)))
    return ERR_NONE;
  c->Playback.ScrubFraction = target;
  c->Playback.ScrubKnown = 1;
  // Dragging over 1/10, 2/10 and 3/10 with sound alone only replaces the pending target, and
  // Player_SetHoldBits seeks once to 3/10. With a picture, a target waits only while the previous
  // seek is still synchronising.
  if (target.Num >= 0 && (c->Playback.Resync.load() || (!Player_ShowsVideo(c) && !ShowsStill(c)))) {
    SetPending(c, time, percent, exact);
    Player_NotifyPosition(c);
    return ERR_NONE;
  }
  return Player_Seek(c, time, percent, exact);
}

ErrorCode Player_StepTime(PlayerCore* c, int32_t direction, const void* data, size_t size) {
  if (!c->Media.Demux || !c->Media.Input || !c->Media.Timed.load())
    return Player_ListCommand(c, direction < 0 ? PLAYER_PREV : PLAYER_NEXT, data, size);
  Tick duration = TICK_NOT_SET;
  const Tick position = Player_GetPosition(c, &duration);
  const bool backward = direction < 0;
  // A live media of unknown length has no useful time to step from and goes by file position
  // below.
  if (position >= 0 && !(c->Media.Live.load() && duration == TICK_NOT_SET)) {
    // Summed in 64 bits, since position plus step may exceed 32; the result is then clamped to
    // 0..INT32_MAX. Only backward steps ask for an exact seek.
    const int64_t target = int64_t{position} + (backward ? -int64_t{c->Params.BwdStep} : int64_t{c->Params.FwdStep});
    return Player_RequestSeek(c, static_cast<Tick>(std::clamp<int64_t>(target, 0, INT32_MAX)), nullptr, backward);
  }
  // By file position: a 256th of the stream, as a fraction of its length
  // (both scaled down together to fit 32 bits).
  int64_t length = Player_StreamLength(c);
  filepos_t at = -1;
  if (length <= 0 || Node_Get(&c->Media.Demux->Base, FORMAT_FILE_POS, &at, sizeof(at)) != ERR_NONE || at < 0)
    return ERR_NONE;
  int64_t target = std::max<int64_t>(at + (backward ? -length / 256 : length / 256), 0);
  // Forward from 3 GiB in 6 GiB, the target is 3246391296 of 6442450944; two halvings give
  // 811597824 of 1610612736, the same share.
  while (length > INT32_MAX) {
    length >>= 1;
    target >>= 1;
  }
  const Fraction percent{static_cast<int32_t>(std::min(target, length)), static_cast<int32_t>(length)};
  return Player_RequestSeek(c, TICK_NOT_SET, &percent, backward);
}

void Player_SetHoldBits(PlayerCore* c, int32_t bits) {
  const int32_t old = c->Playback.HoldBits.exchange(bits);
  if (old == bits) return;
  // Only the change between nothing held and something held matters here; adding a second held key
  // keeps the scrub position.
  if ((old == 0) != (bits == 0)) {
    c->Playback.ScrubKnown = 0;
    // Copied before SetPending clears the fields, because the seek below still needs them.
    const Fraction percent = c->Media.PendingPercent;
    const Tick time = c->Media.PendingTime;
    const bool exact = c->Media.PendingExact;
    const bool pending = SeekPending(c);
    SetPending(c, TICK_NOT_SET, nullptr, false);
    // On release the waiting target is sought once; with none waiting, the displays return to the
    // real position.
    if (bits == 0) {
      if (pending)
        (void)Player_Seek(c, time, percent.Num >= 0 ? &percent : nullptr, exact);
      else
        Player_NotifyPosition(c);
    }
  }
  Player_UpdateRunning(c);
}

// With usePosition and a known position this is a full exact seek to it. Otherwise the demuxer
// gets neither time nor position and synchronises where it stands; flush then decides whether
// buffered data is dropped or kept under SoftResync.
void Player_Resync(PlayerCore* c, bool usePosition, bool flush) {
  if (!c->Media.Demux) return;
  const Tick position = c->Playback.Position.load();
  if (usePosition && position >= 0) {
    (void)Player_Seek(c, position, nullptr, true);
  } else if (Demuxer_Seek(c->Media.Demux, TICK_NOT_SET, -1, false) == ERR_NONE) {
    if (flush) {
      (void)Node_SendEvent(&c->Media.Demux->Base, FORMAT_DROP_BUFFERS);
      Player_SendToGraph(c, FLOW_FLUSH);
      c->Playback.InputEnded = 0;
    } else {
      c->Playback.SoftResync = 1;
    }
  }
  c->Playback.Resync = 1;
  c->Playback.NextNotice = TICK_NOT_SET;
  Player_EndLoadMode(c);
  Player_UpdateGates(c);
  Player_UpdateRunning(c);
}

Tick Player_GetPosition(PlayerCore* c, Tick* durationOut) {
  const Tick duration = Player_Duration(c);
  // Written before any early return, so callers get the duration even when the position is
  // unknown.
  if (durationOut) *durationOut = duration;
  if (!c->Media.Demux || !c->Media.Timed.load()) return TICK_NOT_SET;
  // The order of preference is the held slider, a pending time, a pending percentage and last the
  // position reached. A share that cannot be computed for lack of a duration falls through to the
  // next.
  if (c->Playback.HoldBits.load() && c->Playback.ScrubKnown &&
      Share(duration, c->Playback.ScrubFraction) != TICK_NOT_SET)
    return Share(duration, c->Playback.ScrubFraction);
  if (c->Media.PendingTime != TICK_NOT_SET) return c->Media.PendingTime;
  if (c->Media.PendingPercent.Num >= 0 && Share(duration, c->Media.PendingPercent) != TICK_NOT_SET)
    return Share(duration, c->Media.PendingPercent);
  return c->Playback.Position.load();
}

void Player_FormatTime(PlayerCore* c, char16_t* text, size_t size, int mode) {
  if (!size) return;
  // An unknown time leaves the text empty.
  text[0] = 0;
  Tick duration = TICK_NOT_SET;
  const Tick position = Player_GetPosition(c, &duration);
  if (mode == 2) {
    if (duration != TICK_NOT_SET) Str_FromTicks(text, size, duration, false, false, false);
    return;
  }
  if (position < 0) return;
  Tick shown = position;
  // Only mode 0 can show the remaining time, held at 0 once the position passes the duration. Mode
  // 1 appends the total, and mode 2 is the total alone.
  if (mode == 0 && c->Params.TimerLeft && duration != TICK_NOT_SET) shown = std::max<Tick>(duration - position, 0);
  Str_FromTicks(text, size, shown, false, false, false);
  if (mode == 1 && duration != TICK_NOT_SET) {
    char16_t total[32];
    Str_FromTicks(total, CountOf(total), duration, false, false, false);
    Wcs_Cat(text, size, u" / ");
    Wcs_Cat(text, size, total);
  }
}

// Held and pending fractions are answered as they stand, so they work without a known duration. On
// an error out is not written.
ErrorCode Player_GetPercent(PlayerCore* c, Fraction* out, bool storeLength) {
  if (!c->Media.Demux || !c->Media.Input) return ERR_INVALID_PARAM;
  if (c->Playback.HoldBits.load() && c->Playback.ScrubKnown) {
    *out = c->Playback.ScrubFraction;
    return ERR_NONE;
  }
  if (c->Media.PendingPercent.Num >= 0) {
    *out = c->Media.PendingPercent;
    return ERR_NONE;
  }
  const Tick position = c->Playback.Position.load();
  const Tick duration = Player_Duration(c);
  if (position >= 0 && duration != TICK_NOT_SET) {
    if (storeLength) Player_StoreLength(c, duration);
    *out = Fraction{position, duration};
    return ERR_NONE;
  }
  // The duration is unknown at this point; 0/0 stands for the start of a timed media that is not
  // live.
  if (position == 0 && !c->Media.Live.load() && c->Media.Timed.load()) {
    *out = Fraction{0, 0};
    return ERR_NONE;
  }
  const filepos_t length = Player_StreamLength(c);
  filepos_t at = -1;
  // The last resort is the byte position over the stream length, narrowed to fit a 32-bit
  // fraction.
  if (length > 0 && Node_Get(&c->Media.Demux->Base, FORMAT_FILE_POS, &at, sizeof(at)) == ERR_NONE && at >= 0) {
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
    if (c->Playback.Benchmark.load() || !c->Media.Demux || !c->Media.Input) return;
    // Saved for the end of the run, which works with the plain buffer size whatever the mode was.
    c->Playback.BenchSavedMDMode = c->Params.MDMode;
    c->Params.MDMode = 0;
    c->Playback.BlockCount = c->Params.BufSizeBlocks;
    c->Playback.HoldBits = 0;
    (void)Node_SetInt(&c->Media.Demux->Base, FORMAT_BLOCK_LIMIT, c->Params.BufSizeBlocks);
    if (!Context_GetAdvanced(c->Ctx, ADVP_BENCH_POS)) (void)Player_Seek(c, 0, nullptr, true);
    // The input is filled up front, on this thread.
    for (;;) {
      int32_t used = 0;
      if (Demuxer_Fill(c->Media.Demux, c->Playback.BlockCount.load(), &used) != ERR_NONE ||
          used >= c->Playback.QuickThreshold)
        break;
    }
    Player_ResetOutputCounters(c);
    // Set after the filling, so that the time spent reading ahead is not measured, and before
    // Player_ApplyPlayState, which picks the benchmark speed by this flag.
    c->Playback.Benchmark = 1;
    c->Playback.BenchStart = Time_GetTicks();
    c->Playback.Play = 1;
    c->Playback.FFwd = 0;
    c->Playback.Preroll = 0;
    Player_ApplyPlayState(c, false);
    Player_Notify(c, PLAYER_BENCHMARK);
    return;
  }
  if (!c->Playback.Benchmark.load()) return;
  // The unsigned difference stays right when the counter wraps once: from 0xFFFFFF00 to 0x100 is
  // 512.
  const uint32_t elapsed = Time_GetTicks() - c->Playback.BenchStart;
  // With 1000 counts a second, 2500 counts become 40960 ticks, or 2.5 s.
  c->Playback.BenchTime = ClampToInt32(int64_t{elapsed} * TICKSPERSEC / Time_TicksPerSecond());
  // The mode is restored before Player_BufferBlocks is asked for the size, and Benchmark is
  // cleared before Player_ApplySpeed, which would otherwise keep 0/1.
  c->Params.MDMode = c->Playback.BenchSavedMDMode;
  c->Playback.Benchmark = 0;
  c->Playback.BlockCount = Player_BufferBlocks(c);
  if (c->Media.Demux) (void)Node_SetInt(&c->Media.Demux->Base, FORMAT_BLOCK_LIMIT, c->Playback.BlockCount.load());
  Player_UpdateRunning(c);
  Player_ApplySpeed(c);
  Player_SendToGraph(c, FLOW_FLUSH);
  Player_Notify(c, PLAYER_BENCHMARK);
}
