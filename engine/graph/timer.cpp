/*
 * Keeps the media time of the system timer as a base value plus the platform ticks elapsed since
 * that base was taken, scaled by the speed. Reading computes the sum and stores nothing, so
 * rounding does not build up from read to read. A change of speed or a stop first folds the
 * elapsed part into BaseTime. The parameter handlers take Lock around the shared fields and reach
 * the pure arithmetic of Timer_Elapsed through two small helpers.
 */
#include "engine/graph/timer.h"

#include <climits>

#include "base/clamp.h"
#include "engine/graph/packet.h"
#include "engine/graph/param_value.h"
#include "framework/runtime/thread.h"
#include "framework/text/date.h"

namespace {


// The speed as the factor and divisor of the elapsed-time formula.
void SetSpeed(SystemTimer* t, Fraction speed) {
  // These three fields must change together, so the caller holds Lock; the constructor is the
  // exception. Speed 2/1 gives Factor 32768 and Divisor 1000, so 500 ms make 16384 ticks, one
  // second of media time.
  t->Speed = speed;
  t->Factor = static_cast<int64_t>(speed.Num) * TICKSPERSEC;
  t->Divisor = static_cast<int64_t>(speed.Den) * Time_TicksPerSecond();
}

// Media time since LastTick at the current speed.
int64_t ElapsedSinceLast(const SystemTimer* t, uint32_t now) {
  // The unsigned subtraction stays right when the 32-bit tick count wraps: LastTick 0xFFFFFFF0 and
  // now 0x10 give 32 ms.
  return Timer_Elapsed(t->Factor, now - t->LastTick, t->Divisor);
}

// Takes the media time elapsed since LastTick into BaseTime.
void Advance(SystemTimer* t, uint32_t now) { t->BaseTime = ClampToInt32(t->BaseTime + ElapsedSinceLast(t, now)); }

ErrorCode GetTime(SystemTimer* t, uint32_t, void* out, size_t size) {
  Tick time;
  {
    LockGuard lock(t->Lock);
    // A zero numerator is tested first, so it reports no time even while the clock is stopped.
    if (t->Speed.Num == 0)
      time = FLOW_TIME_NONE;
    else if (t->Running && t->Divisor != 0)
      time = ClampToInt32(t->BaseTime + ElapsedSinceLast(t, Time_GetTicks()));
    else
      time = t->BaseTime;
  }
  return Param_WriteValue(out, size, time);
}

ErrorCode SetTime(SystemTimer* t, uint32_t, const void* data, size_t size) {
  Tick time;
  if (!Param_ReadValue(data, size, &time)) return ERR_INVALID_DATA;
  LockGuard lock(t->Lock);
  t->BaseTime = time;
  // BaseTime and LastTick form a pair; without the new tick, the time elapsed before the Set would
  // be added to the new value.
  t->LastTick = Time_GetTicks();
  return ERR_NONE;
}

// A member read under the lock.
template <typename T>
ErrorCode GetLocked(SystemTimer* t, T SystemTimer::*member, void* out, size_t size) {
  T value;
  {
    // The copy is made under Lock so that both halves of a Fraction belong together; the caller's
    // buffer is written after the release.
    LockGuard lock(t->Lock);
    value = t->*member;
  }
  return Param_WriteValue(out, size, value);
}

ErrorCode GetSpeed(SystemTimer* t, uint32_t, void* out, size_t size) {
  return GetLocked(t, &SystemTimer::Speed, out, size);
}

ErrorCode SetSpeedParam(SystemTimer* t, uint32_t, const void* data, size_t size) {
  Fraction speed;
  if (!Param_ReadValue(data, size, &speed)) return ERR_INVALID_DATA;
  LockGuard lock(t->Lock);
  // Equal fractions (2/2 and 1/1, or two zero denominators) change nothing.
  if (Param_Equal(TYPE_FRACTION, &speed, &t->Speed, sizeof(speed))) return ERR_NONE;
  // The time run so far is booked at the old speed before the new factor applies, or it would be
  // rescaled. A stopped clock needs none of this, because starting it renews LastTick.
  if (t->Running) {
    const uint32_t now = Time_GetTicks();
    Advance(t, now);
    t->LastTick = now;
  }
  SetSpeed(t, speed);
  return ERR_NONE;
}

ErrorCode GetPlay(SystemTimer* t, uint32_t, void* out, size_t size) {
  return GetLocked(t, &SystemTimer::Running, out, size);
}

ErrorCode SetPlay(SystemTimer* t, uint32_t, const void* data, size_t size) {
  int32_t play;
  if (!Param_ReadValue(data, size, &play)) return ERR_INVALID_DATA;
  const int32_t running = play ? 1 : 0;
  LockGuard lock(t->Lock);
  // Repeating the present state must not reach the LastTick update below: on a running clock that
  // would drop the time not yet booked.
  if (running == t->Running) return ERR_NONE;
  const uint32_t now = Time_GetTicks();
  // Only a stop books elapsed time. A start just moves LastTick, so the pause is not counted.
  if (!running) Advance(t, now);
  t->Running = running;
  t->LastTick = now;
  return ERR_NONE;
}

ErrorCode CreateSystemTimer(SystemTimer* t) {
  t->Lock = Lock_Create();
  if (!t->Lock) return ERR_OUT_OF_MEMORY;
  SetSpeed(t, Fraction{1, 1});
  t->LastTick = Time_GetTicks();
  return ERR_NONE;
}

void DeleteSystemTimer(SystemTimer* t) {
  Lock_Destroy(t->Lock);
  t->Lock = nullptr;
}

}  // namespace

int64_t Timer_Elapsed(int64_t factor, uint32_t elapsedMs, int64_t divisor) {
  // A speed with denominator 0 arrives here as divisor 0 and lets no time pass.
  if (divisor == 0) return 0;
  int64_t product;
  if (!__builtin_mul_overflow(factor, static_cast<int64_t>(elapsedMs), &product)) return product / divisor;
  // Beyond 64 bits the result is far outside a Tick anyway.
  const long double exact = static_cast<long double>(factor) * elapsedMs / static_cast<long double>(divisor);
  // The limits come before the cast, since converting a floating value that int64_t cannot hold is
  // undefined.
  return exact < INT32_MIN ? INT32_MIN : (exact > INT32_MAX ? INT32_MAX : static_cast<int64_t>(exact));
}

const MetaEntry g_TimerClasses[] = {
    MetaClass(TIMER_CLASS),
    MetaFlags(CFLAG_ABSTRACT),
    MetaName(TIMER_TIME, u"Time"),
    MetaType(TIMER_TIME, TYPE_TICK),
    MetaName(TIMER_SPEED, u"Speed"),
    MetaType(TIMER_SPEED, TYPE_FRACTION),
    MetaName(TIMER_PLAY, u"Play"),
    MetaType(TIMER_PLAY, TYPE_BOOL),
    MetaEnd(FOURCC("NODE"), true),

    MetaClass(SYSTEM_TIMER_CLASS),
    MetaFlags(CFLAG_SINGLETON),
    MetaPriority(SYSTEM_TIMER_PRIORITY),
    MetaSize<SystemTimer>(),
    MetaCreate<CreateSystemTimer>(),
    MetaDelete<DeleteSystemTimer>(),
    MetaGet<GetTime>(TIMER_TIME),
    MetaSet<SetTime>(TIMER_TIME),
    MetaGet<GetSpeed>(TIMER_SPEED),
    MetaSet<SetSpeedParam>(TIMER_SPEED),
    MetaGet<GetPlay>(TIMER_PLAY),
    MetaSet<SetPlay>(TIMER_PLAY),
    MetaEnd(TIMER_CLASS),
};
