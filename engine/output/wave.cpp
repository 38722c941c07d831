#include "engine/output/wave.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/clamp.h"
#include "engine/graph/param_value.h"
#include "engine/output/wave_format.h"
#include "engine/output/wave_samples.h"
#include "framework/context/advanced.h"
#include "framework/context/platform.h"
#include "framework/object/context.h"
#include "framework/object/error.h"
#include "framework/runtime/thread.h"
#include "framework/text/date.h"

namespace {

// A completion within this many ticks of where the clock stands moves the
// clock a quarter of the way; farther away, the clock jumps.
constexpr Tick kReanchorWindow = 8192;
// A buffer due further than this past the end of the one before it carries
// a damaged time: it follows on instead of waiting for the clock.
constexpr int64_t kGapLimit = 2 * TICKSPERSEC;
// From this many buffers on, a new one keeps the free-memory reserve.
constexpr int32_t kReserveFromBuffers = 20;
// The benchmark's rate: fewer buffers than this in the device slow the
// converter down by a fifth.
constexpr int32_t kFewInDevice = 3;
constexpr int32_t kFewInDevicePenalty = 13107;
// A device that plays what it is written at once (a file) is written this
// many buffers in one go, and its queue holds room for two such batches
// besides the one being filled, so that the producer goes on filling while
// a batch comes back.
constexpr int32_t kWrittenBatch = 16;
constexpr int32_t kWrittenQueue = 2 * kWrittenBatch + 2;
// The benchmark's window stops growing here (packets of absurd length at
// absurd rates would otherwise widen it without end).
constexpr int32_t kMaxRateWindow = 1024;

WaveOutput* AsWave(Node* node) { return reinterpret_cast<WaveOutput*>(node); }


// Both locks of a call (see wave.h), taken in order for a scope.
class CallGuard {
 public:
  explicit CallGuard(WaveOutput* w) : call_(w->CallLock), lock_(w->Lock) {}

 private:
  LockGuard call_;
  LockGuard lock_;
};

// ---------------------------------------------------------------------------
// The clock (under Lock)

void SetClockSpeed(WaveOutput* w, Fraction speed) {
  w->Speed = speed;
  w->Factor = int64_t{speed.Num} * TICKSPERSEC;
  w->Divisor = int64_t{speed.Den} * Time_TicksPerSecond();
}

int64_t Elapsed(const WaveOutput* w, uint32_t now) {
  return w->Play ? Timer_Elapsed(w->Factor, now - w->TickAtBase, w->Divisor) : 0;
}

Tick ClockTime(const WaveOutput* w) {
  if (w->Speed.Num == 0) return FLOW_TIME_NONE;
  return ClampToInt32(w->TimeBase + Elapsed(w, Time_GetTicks()));
}

// Takes the time elapsed so far into TimeBase.
void Anchor(WaveOutput* w) {
  const uint32_t now = Time_GetTicks();
  w->TimeBase = ClampToInt32(w->TimeBase + Elapsed(w, now));
  w->TickAtBase = now;
}

// A buffer came back played: its end is where the clock should stand.
void Reanchor(WaveOutput* w, const WaveBuffer* b) {
  const uint32_t now = Time_GetTicks();
  const int64_t clock = w->TimeBase + Elapsed(w, now);
  w->TickAtBase = now;
  const int64_t end = int64_t{b->StartTime >= 0 ? b->StartTime : w->TimeBase} + w->TicksPerBuffer;
  const int64_t off = end - clock;
  w->TimeBase = ClampToInt32(std::llabs(off) < kReanchorWindow ? clock + off / 4 : end);
}

// ---------------------------------------------------------------------------
// Buffer lists

void Append(WaveBuffer** head, WaveBuffer** tail, WaveBuffer* b) {
  b->Next = nullptr;
  if (*tail) (*tail)->Next = b;
  else *head = b;
  *tail = b;
}

WaveBuffer* PopFront(WaveBuffer** head, WaveBuffer** tail) {
  WaveBuffer* b = *head;
  if (!b) return nullptr;
  *head = b->Next;
  if (!*head) *tail = nullptr;
  b->Next = nullptr;
  return b;
}

// Back to the free list. Under Lock.
void Release(WaveOutput* w, WaveBuffer* b) {
  b->Next = w->Free;
  w->Free = b;
  --w->BuffersInUse;
}

void FreeBuffer(WaveOutput* w, WaveBuffer* b) {
  Mem_FreeBlock(w, &b->Memory);
  Node_Free(w, b, sizeof(WaveBuffer));
  --w->BufferCount;
}

// A new buffer of BufferSize bytes, or nullptr.
WaveBuffer* NewBuffer(WaveOutput* w) {
  auto* b = static_cast<WaveBuffer*>(Node_Alloc(w, sizeof(WaveBuffer)));
  if (!b) return nullptr;
  std::memset(b, 0, sizeof *b);
  if (!Mem_AllocBlock(w, static_cast<size_t>(w->BufferSize), &b->Memory, w->BufferCount >= kReserveFromBuffers)) {
    Node_Free(w, b, sizeof(WaveBuffer));
    return nullptr;
  }
  b->AllNext = w->All;
  w->All = b;
  ++w->BufferCount;
  return b;
}

// Frees every buffer; all are on the free list (the device is reset).
void FreeAllBuffers(WaveOutput* w) {
  while (WaveBuffer* b = w->All) {
    w->All = b->AllNext;
    FreeBuffer(w, b);
  }
  w->Free = nullptr;
  w->BuffersInUse = 0;
}

// Takes b out of the list of every buffer and frees it.
void UnlinkAndFree(WaveOutput* w, WaveBuffer* b) {
  for (WaveBuffer** link = &w->All; *link; link = &(*link)->AllNext) {
    if (*link == b) {
      *link = b->AllNext;
      break;
    }
  }
  FreeBuffer(w, b);
}

// Memory reclaim: the free buffers go (level 0 only).
int Reclaim(void* data, int level) {
  if (level != 0) return 0;
  auto* w = static_cast<WaveOutput*>(data);
  LockGuard lock(w->Lock);
  bool freed = false;
  while (WaveBuffer* b = w->Free) {
    w->Free = b->Next;
    UnlinkAndFree(w, b);
    freed = true;
  }
  return freed ? -1 : 0;
}

// Rescales the samples of every buffer outside the device by factor / 256.
void RescaleBuffers(WaveOutput* w, int32_t factor) {
  for (WaveBuffer* list : {w->PendingHead, w->PullBackHead})
    for (WaveBuffer* b = list; b; b = b->Next)
      Wave_ApplyVolume(factor, b->Memory.Data, static_cast<int32_t>(b->Header.Length), &w->Device.Audio);
  if (w->Current) Wave_ApplyVolume(factor, w->Current->Memory.Data, w->Fill, &w->Device.Audio);
}

// ---------------------------------------------------------------------------
// The device (a call holds CallLock and Lock once)

// Resets the device; the buffers it returns go as mode says.
void ResetDevice(WaveOutput* w, int32_t mode) {
  if (!w->Handle) return;
  w->ReturnMode = mode;
  Lock_Leave(w->Lock);
  PlatAudio_Reset(w->Handle);
  Lock_Enter(w->Lock);
  w->ReturnMode = WAVE_RETURN_PLAYED;
}

// Buffers in the device come back to the front of the pending list, in
// order, to be written again.
void PullBack(WaveOutput* w) {
  if (!w->Handle || w->BuffersInDevice.load() == 0) return;
  ResetDevice(w, WAVE_RETURN_PULL_BACK);
  if (!w->PullBackHead) return;
  w->PullBackTail->Next = w->PendingHead;
  if (!w->PendingHead) w->PendingTail = w->PullBackTail;
  w->PendingHead = w->PullBackHead;
  w->PullBackHead = w->PullBackTail = nullptr;
}

bool Silent(const WaveOutput* w) { return w->SoftwareVolume && (w->Mute || w->Volume == 0); }

// The buffer being filled is complete: it joins the pending list with the
// time it is due.
void CompleteCurrent(WaveOutput* w) {
  WaveBuffer* b = w->Current;
  w->Current = nullptr;
  b->Header.Length = static_cast<uint32_t>(w->Fill);
  w->Fill = w->BufferSize;
  if (b->StartTime >= 0 && w->NextStartTime >= 0 &&
      int64_t{b->StartTime} - (int64_t{w->NextStartTime} + w->TicksPerBuffer) > kGapLimit)
    b->StartTime = TICK_NOT_SET;
  if (b->StartTime >= 0) {
    b->ReadyTime = b->StartTime;
    w->NextStartTime = b->StartTime;
  } else if (w->NextStartTime >= 0) {
    w->NextStartTime = ClampToInt32(int64_t{w->NextStartTime} + w->TicksPerBuffer);
    b->ReadyTime = w->NextStartTime;
  } else {
    b->ReadyTime = TICK_NOT_SET;
  }
  if (b->Header.Length) Append(&w->PendingHead, &w->PendingTail, b);
  else Release(w, b);
}

// Lowers the queue limit after a buffer could not be had.
void LowerLimit(WaveOutput* w) {
  w->MaxBuffers = w->BufferCount > 4 ? std::min(w->MaxBuffers, w->BufferCount) : std::max(w->MaxBuffers - 1, 4);
}

// True when the next frame has a place: room in the current buffer, a free
// buffer, or a new one (put on the free list).
bool HaveRoom(WaveOutput* w) {
  if ((w->Current && w->BufferSize - w->Fill >= w->Converter->DstFrameBytes) || w->Free) return true;
  WaveBuffer* b = NewBuffer(w);
  if (!b) {
    LowerLimit(w);
    return false;
  }
  b->Next = w->Free;
  w->Free = b;
  return true;
}

// Takes the next buffer (free or new) and completes the current one; false
// when there is none (the current one is left as it is).
bool NextBuffer(WaveOutput* w) {
  WaveBuffer* b = w->Free;
  if (b) {
    w->Free = b->Next;
  } else if (!(b = NewBuffer(w))) {
    LowerLimit(w);
    return false;
  }
  if (w->Current) CompleteCurrent(w);
  b->Next = nullptr;
  b->Header = PlatAudioBuffer{b->Memory.Data, 0, b, nullptr, 0};
  b->StartTime = TICK_NOT_SET;
  b->ReadyTime = TICK_NOT_SET;
  b->TotalBefore = w->Converted;
  ++w->BuffersInUse;
  w->Current = b;
  w->Fill = 0;
  return true;
}

// True when at least n buffers wait to be written.
bool PendingAtLeast(const WaveOutput* w, int32_t n) {
  for (const WaveBuffer* b = w->PendingHead; b; b = b->Next)
    if (--n <= 0) return true;
  return n <= 0;
}

// Writes the pending buffers that are due, in order and in one call (with
// forced, the one being filled too). While the device is empty and the
// clock runs, a buffer due more than FLOW_AHEAD_LIMIT ahead waits. Silent
// software volume frees them unwritten.
void WriteReady(WaveOutput* w, bool forced) {
  if (!w->Play || !w->Handle) return;
  if (forced && w->Current) CompleteCurrent(w);
  const Tick now = ClockTime(w);
  const bool silent = Silent(w);
  PlatAudioBuffer* chain = nullptr;
  PlatAudioBuffer** link = &chain;
  int32_t count = 0;
  while (WaveBuffer* b = w->PendingHead) {
    // While the device holds nothing, a buffer due well after the clock
    // waits for it. A device that plays what it is written at once keeps
    // no time of its own to wait for: it takes every buffer as it comes.
    if (!w->PlaysWhenWritten && w->BuffersInDevice.load() == 0 && !chain && now >= 0 && b->ReadyTime >= 0 &&
        int64_t{b->ReadyTime} - now > FLOW_AHEAD_LIMIT)
      break;
    PopFront(&w->PendingHead, &w->PendingTail);
    if (silent) {
      Release(w, b);
      continue;
    }
    b->Header.Next = nullptr;
    *link = &b->Header;
    link = &b->Header.Next;
    ++count;
  }
  if (!chain) return;
  w->BuffersInDevice.fetch_add(count);
  w->WriteBatch = std::min(w->WriteBatch * 2, kWrittenBatch);
  if (!PlatAudio_WriteChain(w->Handle, chain)) {
    w->BuffersInDevice.fetch_sub(count);
    while (chain) {
      PlatAudioBuffer* next = chain->Next;
      Release(w, static_cast<WaveBuffer*>(chain->User));
      chain = next;
    }
  }
}

// The device's completions, a chain in write order: on the dispatcher
// thread, or on the thread of a reset or close.
void Completions(void* user, PlatAudioBuffer* chain) {
  auto* w = static_cast<WaveOutput*>(user);
  LockGuard lock(w->Lock);
  bool room = false;
  while (PlatAudioBuffer* header = chain) {
    chain = header->Next;
    header->Next = nullptr;
    auto* b = static_cast<WaveBuffer*>(header->User);
    // A pull-back takes only what had not played: a buffer that played to
    // its end while its completion was still to come is not played again.
    const int32_t mode =
        w->ReturnMode == WAVE_RETURN_PULL_BACK && !header->Dropped ? WAVE_RETURN_PLAYED : w->ReturnMode;
    switch (mode) {
      case WAVE_RETURN_PULL_BACK: Append(&w->PullBackHead, &w->PullBackTail, b); break;
      case WAVE_RETURN_DISCARD: Release(w, b); break;
      default:
        Reanchor(w, b);
        Release(w, b);
        break;
    }
    const bool drained = w->BuffersInDevice.fetch_sub(1) == 1;
    if (drained) Cond_Signal(w->Drained);
    // A buffer is free again: a producer told ERR_BUFFER_FULL may go on. A
    // device that plays what it is written at once gives a batch back in
    // one go: the producer is woken once, by the last of it.
    room = room || drained || !w->PlaysWhenWritten;
  }
  if (room && w->RoomHook.Fn) w->RoomHook.Fn(w->RoomHook.Data);
}

// ---------------------------------------------------------------------------
// The benchmark's rate

void SetRateWindow(WaveOutput* w, int32_t window) {
  WaveAdaptiveRate* a = &w->Adaptive;
  const int32_t rate = w->Device.Audio.SampleRate;
  a->Window = window;
  a->K = 384 / window;
  a->M = 65536 / (32 * window);
  a->Limit = rate > 0 ? ClampToInt32(int64_t{window} * rate / 160) : INT32_MAX;
}

void GrowRateWindow(WaveOutput* w) {
  WaveAdaptiveRate* a = &w->Adaptive;
  SetRateWindow(w, a->Window + 4);
  a->Sum += 64;
  for (int i = 0; i < WAVE_RATE_SLOTS; ++i) {
    a->Level[i] += 2;
    a->Sums[i] += 64;
  }
}

void ResetRate(WaveOutput* w) {
  WaveAdaptiveRate* a = &w->Adaptive;
  SetRateWindow(w, 12);
  SetRateWindow(w, a->Window + 4);
  a->Sum = 32 * a->Window;
  for (int i = 0; i < WAVE_RATE_SLOTS; ++i) {
    a->Level[i] = a->Window;
    a->Sums[i] = a->Sum;
  }
  a->Index = 0;
}

// The rate factor for a packet of length bytes at speed 0 while playing.
int32_t AdaptiveRate(WaveOutput* w, int32_t length) {
  WaveAdaptiveRate* a = &w->Adaptive;
  while (length > a->Limit && a->Window < kMaxRateWindow) GrowRateWindow(w);
  const int32_t inDevice = w->BuffersInDevice.load();
  a->Level[a->Index] = ClampToInt32(int64_t{inDevice} * w->BufferSize / 4096);
  int64_t sum = 0;
  for (int32_t level : a->Level) sum += level;
  a->Sum = ClampToInt32(sum);
  const int64_t earlier = a->Sums[a->Index];
  a->Sums[a->Index] = a->Sum;
  a->Index = (a->Index + 1) % WAVE_RATE_SLOTS;
  const int64_t full = 64 * int64_t{a->Window};
  int64_t rate = sum < full ? a->M * (sum + 1) : ((sum - full + 1) * a->M + 0x8000) * 4;
  rate -= (sum - earlier) * a->K;
  if (inDevice < kFewInDevice) rate -= kFewInDevicePenalty;
  return ClampToInt32(rate);
}

// ---------------------------------------------------------------------------
// Conversion

// Converts bytes of source (planes as the converter's source format has
// them) into the device buffers. The first buffer it touches takes its
// start from refTime, unless an earlier packet gave it one (the packet
// nearest its start gives the closest estimate). Answers false when it ran
// out of buffers (the rest is dropped).
bool ConvertIn(WaveOutput* w, const void* const* planes, int32_t bytes, Tick refTime, int32_t rate, bool fade) {
  PcmConverter* c = w->Converter;
  if (!c->Routine || bytes <= 0) return true;
  const void* src[MAXPLANES] = {};
  for (int32_t i = 0; i < c->SrcPlanes; ++i) {
    if (!planes[i]) return true;
    src[i] = planes[i];
  }
  if (w->Skip) {
    const int32_t n = std::min(w->Skip, bytes);
    for (int32_t i = 0; i < c->SrcPlanes; ++i) src[i] = static_cast<const uint8_t*>(src[i]) + n;
    bytes -= n;
    w->Skip -= n;
  }
  const int32_t frame = c->SrcFrameBytes;
  const int32_t outFrame = c->DstFrameBytes;
  bool first = true;
  while (bytes >= frame) {
    if (!w->Current || w->BufferSize - w->Fill < outFrame) {
      if (!NextBuffer(w)) return false;
    }
    if (first && refTime >= 0 && w->Current->StartTime < 0)
      w->Current->StartTime = ClampToInt32(std::max<int64_t>(refTime - int64_t{w->Fill} * w->TicksPer4096 / 4096, 0));
    first = false;
    uint8_t* out = w->Current->Memory.Data + w->Fill;
    void* dst[MAXPLANES] = {out};
    int32_t made = w->BufferSize - w->Fill;
    int32_t used = bytes;
    PcmConv_Convert(c, dst, src, &made, &used, rate, w->Gain);
    if (fade) w->FadePos = Wave_FadeIn(w->FadePos, out, made, &w->Device.Audio);
    w->Fill += made;
    w->Converted += made;
    bytes -= used;
    if (!made && !used) break;  // no progress is possible
  }
  if (bytes > 0 && bytes < frame) w->Skip = frame - bytes;
  return true;
}

// ---------------------------------------------------------------------------
// Configuration, reset, open (a call holds CallLock and Lock once)

ErrorCode ConfigureConverter(WaveOutput* w) {
  const bool gain = w->SoftwareVolume || w->PreAmp != 0;
  return PcmConv_Configure(w->Converter, &w->Device.Audio, &w->Input.Audio, w->Quality == WAVE_QUALITY_HIGH, gain);
}

// The timing of a buffer at the speed, and the converter.
ErrorCode Configure(WaveOutput* w) {
  if (!w->Handle) return ERR_NONE;
  const int64_t byteRate = std::max(w->Device.ByteRate, 1);
  const Fraction s = w->Speed;
  w->TicksPerBuffer = ClampToInt32(int64_t{s.Num} * w->BufferSize * TICKSPERSEC / (int64_t{s.Den} * byteRate));
  w->TicksPer4096 = ClampToInt32(int64_t{w->TicksPerBuffer} * 4096 / std::max(w->BufferSize, 1));
  w->RateFactor = s.Num ? std::max(ClampToInt32(int64_t{s.Num} * PCM_RATE_ONE / s.Den), 1) : PCM_RATE_ONE;
  return ConfigureConverter(w);
}

// Forgets every buffer not in the device and the state of a stream.
void ResetQueue(WaveOutput* w) {
  if (w->Current && w->Current->StartTime >= 0) w->NextStartTime = w->Current->StartTime;
  while (WaveBuffer* b = PopFront(&w->PendingHead, &w->PendingTail)) Release(w, b);
  if (w->Current) Release(w, w->Current);
  w->Current = nullptr;
  w->Fill = w->BufferSize;
  w->Skip = 0;
  // The first buffer of a stream is written alone, so that it is heard at
  // once; the batches grow from there.
  w->WriteBatch = 1;
  ResetRate(w);
  PcmConv_Reset(w->Converter);
}

// The device drops what it holds (the clock is kept); the queues empty.
void Reset(WaveOutput* w) {
  ResetDevice(w, WAVE_RETURN_DISCARD);
  ResetQueue(w);
}

void CloseDevice(WaveOutput* w) {
  Reset(w);
  if (PlatAudioDevice* handle = w->Handle) {
    w->Handle = nullptr;
    w->ReturnMode = WAVE_RETURN_DISCARD;
    Lock_Leave(w->Lock);
    PlatAudio_Close(handle);
    Lock_Enter(w->Lock);
    w->ReturnMode = WAVE_RETURN_PLAYED;
  }
  FreeAllBuffers(w);
  Packet_FormatClear(&w->Device);
  w->InProcess = Flow_DefaultProcess;
}

// Opens the device for format (nullptr: closes). ERR_INVALID_DATA for a
// format that is not PCM or that no conversion serves, ERR_DEVICE when the
// device refuses every fallback; the input format is cleared after both.
ErrorCode Open(WaveOutput* w, const PacketFormat* format) {
  CloseDevice(w);
  w->Total = 0;
  w->Dropped = 0;
  if (!format || format->Type == PACKET_NONE) {
    Packet_FormatClear(&w->Input);
    return ERR_NONE;
  }
  if (const ErrorCode e = Flow_SetFormat(&w->Input, format, sizeof(PacketFormat))) return e;
  const AudioFormat& in = w->Input.Audio;
  if (w->Input.Type != PACKET_AUDIO || in.FormatTag != WAVE_FORMAT_PCM) {
    Packet_FormatClear(&w->Input);
    return ERR_INVALID_DATA;
  }
  if (in.Channels <= 0 || in.SampleRate <= 0) return ERR_NONE;

  PacketFormat device = WaveFormat_Choose(in, w->Quality, w->Stereo, WaveRules::Output);
  int32_t step = 0;
  PlatAudioDevice* handle = nullptr;
  for (;;) {
    const PlatAudioFormat asked{device.Audio.Channels, device.Audio.SampleRate, device.Audio.Bits};
    const PlatAudioOpenResult r = PlatAudio_OpenChained(asked, &Completions, w, &handle);
    if (r == PlatAudioOpenResult::Ok) break;
    if (r != PlatAudioOpenResult::BadFormat || !WaveFormat_NextFallback(&device, &step, WaveRules::Output)) {
      Packet_FormatClear(&w->Input);
      return ERR_DEVICE;
    }
  }
  w->Handle = handle;
  w->Device = device;
  PlatAudioCaps caps{};
  w->PlaysWhenWritten = PlatAudio_GetCaps(0, &caps) && caps.PlaysWhenWritten;
  w->InProcess = Wave_InputProcess;
  Anchor(w);
  const bool smallQueue = w->Preload <= 0 || w->LowDelay;
  w->BufferSize = WaveFormat_BufferSize(device.ByteRate, device.Audio.BlockAlign, smallQueue);
  w->MaxBuffers = WaveFormat_MaxBuffers(device.ByteRate, w->BufferSize, w->Mode, w->LowDelay, w->Preload);
  if (w->PlaysWhenWritten) w->MaxBuffers = std::max(w->MaxBuffers, kWrittenQueue);
  if (Configure(w) != ERR_NONE) {
    CloseDevice(w);
    Packet_FormatClear(&w->Input);
    return ERR_INVALID_DATA;
  }
  ResetQueue(w);
  return ERR_NONE;
}

// ---------------------------------------------------------------------------
// Volume (a call holds CallLock and Lock once)

bool SoftwareMode(const WaveOutput* w) { return Context_GetAdvanced(w, ADVP_SYSTEM_VOLUME) == 0; }

// Reads the device volume into Vol and Mute (device-volume mode only).
void ReadDeviceVolume(WaveOutput* w) {
  if (w->SoftwareVolume) return;
  uint32_t v;
  if (!PlatAudio_GetVolume(&v)) v = w->DeviceVolume;
  if (!w->SeparateVolume) v = (v & 0xFFFF) * 0x10001;
  w->DeviceVolume = v;
  if (v) w->Mute = 0;
  // A device silenced by Mute keeps the volume to return to.
  if (v || !w->Mute) w->Volume = static_cast<int32_t>(((v & 0xFFFF) + (v >> 16) + 600) * int64_t{100} / 131070);
}

// Applies Vol, Mute and the pre-amplification (wasSilent: whether the
// output was silent before they changed): to the device volume, or to the
// gain of the samples. The software part of the gain is the volume in
// software mode only; the device's volume is not applied twice.
void ApplyVolume(WaveOutput* w, bool wasSilent) {
  w->SoftwareVolume = SoftwareMode(w);
  if (!w->SoftwareVolume) {
    w->DeviceVolume = w->Mute ? 0 : static_cast<uint32_t>(w->Volume * 0xFFFF / 100) * 0x10001;
    (void)PlatAudio_SetVolume(w->DeviceVolume);
  }
  const int32_t gain = Wave_Gain(w->SoftwareVolume ? w->Volume : 100, w->PreAmp);
  if (gain != w->Gain) {
    RescaleBuffers(w, ClampToInt32(int64_t{gain} * WAVE_GAIN_UNITY / w->Gain));
    w->Gain = gain;
  }
  const bool gainOn = w->SoftwareVolume || w->PreAmp != 0;
  if (w->Handle && w->Converter->Gain != gainOn && ConfigureConverter(w) != ERR_NONE) (void)Open(w, nullptr);
  const bool silent = Silent(w);
  if (silent && !wasSilent) {
    PullBack(w);
  } else if (!silent && wasSilent) {
    Anchor(w);
  }
  WriteReady(w, false);
}

// ---------------------------------------------------------------------------
// The clock's operations

ErrorCode SetPlay(WaveOutput* w, bool on) {
  CallGuard guard(w);
  if (on == (w->Play != 0)) return ERR_NONE;
  if (on) {
    w->Play = 1;
    w->TickAtBase = Time_GetTicks();
    WriteReady(w, false);
  } else if (w->Handle && w->BuffersInDevice.load() > 0) {
    // The time stays at the last buffer that came back: what the device
    // still held is played again from its start.
    w->Play = 0;
    PullBack(w);
  } else {
    Anchor(w);
    w->Play = 0;
  }
  return ERR_NONE;
}

// Converts every unplayed buffer again at the new speed.
void Reconvert(WaveOutput* w, Fraction old) {
  PullBack(w);
  if (w->Current) CompleteCurrent(w);
  WaveBuffer* chain = w->PendingHead;
  w->PendingHead = w->PendingTail = nullptr;
  if (!chain) return;
  // The buffers hold device samples at the old speed's effective rate.
  AudioFormat from = w->Device.Audio;
  const int32_t rate = from.SampleRate;
  if (old.Num) from.SampleRate = std::max(ClampToInt32(int64_t{rate} * old.Den / old.Num), 1);
  if (PcmConv_Configure(w->Converter, &w->Device.Audio, &from, false, false) == ERR_NONE) {
    if (chain->StartTime >= 0) w->NextStartTime = ClampToInt32(int64_t{chain->StartTime} - w->TicksPerBuffer);
    const int32_t skip = w->Skip;
    w->Skip = 0;
    bool room = true;
    for (WaveBuffer* b = chain; b;) {
      WaveBuffer* next = b->Next;
      const void* planes[MAXPLANES] = {b->Memory.Data};
      if (room) room = ConvertIn(w, planes, static_cast<int32_t>(b->Header.Length), b->StartTime, w->RateFactor, false);
      Release(w, b);
      b = next;
    }
    w->Skip = skip;
  } else {
    while (WaveBuffer* b = chain) {
      chain = b->Next;
      Release(w, b);
    }
  }
  if (ConfigureConverter(w) != ERR_NONE) (void)Open(w, nullptr);
}

ErrorCode SetSpeed(WaveOutput* w, Fraction speed) {
  if (speed.Den <= 0 || speed.Num < 0) return ERR_INVALID_DATA;
  CallGuard guard(w);
  if (Param_Equal(TYPE_FRACTION, &speed, &w->Speed, sizeof(speed))) return ERR_NONE;
  Anchor(w);
  const Fraction old = w->Speed;
  SetClockSpeed(w, speed);
  if (!w->Handle) return ERR_NONE;
  if (Configure(w) != ERR_NONE) {
    (void)Open(w, nullptr);
    return ERR_NONE;
  }
  Reconvert(w, old);
  WriteReady(w, false);
  return ERR_NONE;
}

// A new format while what the old one gave is still to play (the next part
// of a chained stream): while the clock runs, that plays first, so that no
// sample is lost between the parts. The wait is bounded by the time the
// queue takes to play, and a second more.
void PlayOut(WaveOutput* w) {
  if (!w->Handle || !w->Play || w->Speed.Num == 0) return;
  WriteReady(w, true);
  int64_t buffers = w->BuffersInDevice.load();
  for (const WaveBuffer* b = w->PendingHead; b; b = b->Next) ++buffers;
  const int64_t limit = Time_TicksPerSecond() + buffers * w->TicksPerBuffer * Time_TicksPerSecond() / TICKSPERSEC;
  const uint32_t start = Time_GetTicks();
  while (w->BuffersInDevice.load() > 0) {
    const int64_t left = limit - static_cast<int64_t>(Time_GetTicks() - start);
    if (left <= 0) break;
    (void)Cond_Wait(w->Drained, static_cast<int>(std::min<int64_t>(left, INT32_MAX)), w->Lock);
  }
}

// ---------------------------------------------------------------------------
// Parameter hooks

ErrorCode SetInputFormat(WaveOutput* w, uint32_t, const void* data, size_t size) {
  if (data && size != sizeof(PacketFormat)) return ERR_INVALID_DATA;
  const auto* format = static_cast<const PacketFormat*>(data);
  ErrorCode e;
  {
    CallGuard guard(w);
    if (format && w->Handle && Packet_SameAudioRate(&w->Input, format)) {
      // Only the sample layout changed: the device stays open.
      if ((e = Flow_SetFormat(&w->Input, data, size)) != ERR_NONE) return e;
      if (ConfigureConverter(w) == ERR_NONE) return ERR_NONE;
      (void)Open(w, nullptr);
      return ERR_INVALID_DATA;
    }
    if (format && format->Type == PACKET_AUDIO && format->Audio.Channels > 0 && format->Audio.SampleRate > 0)
      PlayOut(w);
    e = Open(w, format);
  }
  if (e == ERR_DEVICE) Error_Report(w, &w->Base, FOURCC("ERR_"), ERR_DEVICE);
  return e;
}

ErrorCode GetInputFormat(WaveOutput* w, uint32_t, void* out, size_t size) {
  CallGuard guard(w);
  return Flow_GetFormat(&w->Input, out, size);
}

ErrorCode GetDeviceFormat(WaveOutput* w, uint32_t, void* out, size_t size) {
  CallGuard guard(w);
  return Flow_GetFormat(&w->Device, out, size);
}

ErrorCode GetProcess(WaveOutput* w, uint32_t, void* out, size_t size) {
  CallGuard guard(w);
  return Param_WriteValue(out, size, w->InProcess);
}

ErrorCode GetTimer(WaveOutput* w, uint32_t, void* out, size_t size) {
  return Param_WriteValue(out, size, &w->Timer.Base);
}

// Quality and Stereo: a change opens the device again for the input.
ErrorCode SetReopening(WaveOutput* w, uint32_t id, const void* data, size_t size) {
  int32_t value;
  if (!Param_ReadValue(data, size, &value)) return ERR_INVALID_DATA;
  ErrorCode e = ERR_NONE;
  {
    CallGuard guard(w);
    int32_t* member = id == AOUT_QUALITY ? &w->Quality : &w->Stereo;
    if (*member == value) return ERR_NONE;
    *member = value;
    if (w->Input.Type != PACKET_NONE) e = Open(w, &w->Input);
  }
  if (e == ERR_DEVICE) Error_Report(w, &w->Base, FOURCC("ERR_"), ERR_DEVICE);
  return e;
}

ErrorCode SetRoomHook(WaveOutput* w, uint32_t, const void* data, size_t size) {
  OutputRoomHook hook{};
  if (data && !Param_ReadValue(data, size, &hook)) return ERR_INVALID_DATA;
  LockGuard lock(w->Lock);
  w->RoomHook = hook;
  return ERR_NONE;
}

ErrorCode SetVolumeParam(WaveOutput* w, uint32_t id, const void* data, size_t size) {
  int32_t value;
  if (!Param_ReadValue(data, size, &value)) return ERR_INVALID_DATA;
  CallGuard guard(w);
  const bool wasSilent = Silent(w);
  switch (id) {
    case AOUT_VOLUME: w->Volume = std::clamp(value, 0, 100); break;
    case AOUT_MUTE: w->Mute = value ? 1 : 0; break;
    default: w->PreAmp = value; break;
  }
  ApplyVolume(w, wasSilent);
  return ERR_NONE;
}

ErrorCode GetVolumeParam(WaveOutput* w, uint32_t id, void* out, size_t size) {
  CallGuard guard(w);
  ReadDeviceVolume(w);
  return Param_WriteValue(out, size, id == AOUT_VOLUME ? w->Volume : w->Mute);
}

ErrorCode OnFlush(WaveOutput* w) {
  CallGuard guard(w);
  Reset(w);
  w->NextStartTime = TICK_NOT_SET;
  w->FadePos = 0;
  return ERR_NONE;
}

// ---------------------------------------------------------------------------
// Life

ErrorCode CreateWave(WaveOutput* w) {
  w->Converter = PcmConv_Create(nullptr);
  if (!w->Converter) return ERR_OUT_OF_MEMORY;
  if (const Platform* p = Platform_Of(w)) PcmConv_SetCpu(w->Converter, p->Cpu.Caps);
  // Without a wave-out device the class is not available.
  PlatAudioCaps caps{};
  if (PlatAudio_DeviceCount() <= 0 || !PlatAudio_GetCaps(0, &caps) ||
      Node_Construct(w, &w->Timer, sizeof(WaveTimer), WAVE_TIMER_CLASS) != ERR_NONE) {
    PcmConv_Destroy(w->Converter);
    w->Converter = nullptr;
    return ERR_NOT_SUPPORTED;
  }
  w->Timer.Owner = w;
  w->SeparateVolume = caps.SeparateVolume;
  w->Lock = Lock_Create();
  w->CallLock = Lock_Create();
  w->Drained = Cond_Create();
  if (!w->Lock || !w->CallLock || !w->Drained || !Reclaim_Add(w, Reclaim, w)) {
    Lock_Destroy(w->Lock);
    Lock_Destroy(w->CallLock);
    Cond_Destroy(w->Drained);
    Node_Destruct(&w->Timer.Base);
    PcmConv_Destroy(w->Converter);
    w->Converter = nullptr;
    return ERR_OUT_OF_MEMORY;
  }
  if (!PlatAudio_GetVolume(&w->DeviceVolume)) w->DeviceVolume = 0xFFFFFFFF;
  w->SoftwareVolume = SoftwareMode(w);
  w->Gain = WAVE_GAIN_UNITY;
  w->InProcess = Flow_DefaultProcess;
  w->NextStartTime = TICK_NOT_SET;
  w->ReturnMode = WAVE_RETURN_PLAYED;
  SetClockSpeed(w, Fraction{1, 1});
  w->TickAtBase = Time_GetTicks();
  ResetRate(w);
  return ERR_NONE;
}

void DestroyWave(WaveOutput* w) {
  Reclaim_Remove(w, Reclaim, w);
  {
    CallGuard guard(w);
    (void)Open(w, nullptr);
  }
  PcmConv_Destroy(w->Converter);
  w->Converter = nullptr;
  Lock_Destroy(w->Lock);
  Lock_Destroy(w->CallLock);
  Cond_Destroy(w->Drained);
  w->Lock = w->CallLock = nullptr;
  w->Drained = nullptr;
  Node_Destruct(&w->Timer.Base);
}

WaveOutput* OwnerOf(Node* timer) { return reinterpret_cast<WaveTimer*>(timer)->Owner; }

}  // namespace

ErrorCode Wave_InputProcess(Node* node, const Packet* packet, const FlowState* state) {
  WaveOutput* w = AsWave(node);
  CallGuard guard(w);
  if (!w->Handle) return Flow_DefaultProcess(node, packet, state);
  const int32_t dropLevel = state ? state->DropLevel : DROP_NONE;
  if (!packet) {
    if (dropLevel > DROP_NONE) {
      ++w->Dropped;
      return ERR_NONE;
    }
    WriteReady(w, true);
    const bool unplayed = w->BuffersInDevice.load() > 0 || w->Current || w->PendingHead;
    return w->Speed.Num != 0 && unplayed ? ERR_BUFFER_FULL : ERR_NONE;
  }
  int32_t rate = w->RateFactor;
  if (w->Speed.Num != 0) {
    if (dropLevel > DROP_NONE) return ERR_NONE;
    if (w->BuffersInUse >= w->MaxBuffers) {
      WriteReady(w, false);
      return ERR_BUFFER_FULL;
    }
    // A device that plays what it is written at once cannot run dry while
    // its clock starts: one full buffer is all it needs before its first
    // write, so that the pre-roll ends and the first samples are written
    // without waiting for the whole queue to fill.
    if (w->PlaysWhenWritten && !w->Play && w->WriteBatch == 1 && w->PendingHead) return ERR_BUFFER_FULL;
  } else {
    // The benchmark: no running time, late packets taken, no queue limit.
    rate = w->Play ? AdaptiveRate(w, packet->Length) : PCM_RATE_ONE;
  }
  if (packet->Length <= 0) return ERR_NONE;
  if (!HaveRoom(w)) {
    // Nothing taken: offered again once buffers come back.
    WriteReady(w, false);
    return w->BuffersInUse > 0 ? ERR_BUFFER_FULL : ERR_OUT_OF_MEMORY;
  }
  // A shortage of buffers in the middle drops the rest of the packet.
  (void)ConvertIn(w, packet->Data, packet->Length, packet->RefTime, rate, true);
  w->Total += packet->Length;
  // A device that plays what it is written at once (a file) is written a
  // batch of buffers in one go: its completion thread wakes, and the
  // producer is woken, once for several buffers instead of once each. The
  // bytes and their order are the same; no clock waits on them. The first
  // batch of a stream is one buffer, the next twice the last, up to the
  // full batch.
  if (!w->PlaysWhenWritten || w->Speed.Num == 0 || w->BuffersInUse >= w->MaxBuffers - 1 ||
      PendingAtLeast(w, w->WriteBatch))
    WriteReady(w, false);
  return ERR_NONE;
}

ErrorCode Timer_WaveGet(Node* timer, uint32_t id, void* out, size_t size) {
  WaveOutput* w = OwnerOf(timer);
  LockGuard lock(w->Lock);
  switch (id) {
    case TIMER_TIME: return Param_WriteValue(out, size, ClockTime(w));
    case TIMER_SPEED: return Param_WriteValue(out, size, w->Speed);
    case TIMER_PLAY: return Param_WriteValue(out, size, w->Play);
    default: return ERR_INVALID_PARAM;
  }
}

ErrorCode Timer_WaveSet(Node* timer, uint32_t id, const void* data, size_t size) {
  WaveOutput* w = OwnerOf(timer);
  switch (id) {
    case TIMER_TIME: {
      Tick time;
      if (!Param_ReadValue(data, size, &time)) return ERR_INVALID_DATA;
      LockGuard lock(w->Lock);
      w->TimeBase = time;
      w->TickAtBase = Time_GetTicks();
      return ERR_NONE;
    }
    case TIMER_SPEED: {
      Fraction speed;
      if (!Param_ReadValue(data, size, &speed)) return ERR_INVALID_DATA;
      return SetSpeed(w, speed);
    }
    case TIMER_PLAY: {
      int32_t play;
      if (!Param_ReadValue(data, size, &play)) return ERR_INVALID_DATA;
      return SetPlay(w, play != 0);
    }
    default: return ERR_INVALID_PARAM;
  }
}

const MetaEntry g_WaveClasses[] = {
    MetaClass(WAVE_TIMER_CLASS),
    MetaFlags(CFLAG_ABSTRACT | CFLAG_NOT_OWNED),
    MetaSize<WaveTimer>(),
    MetaGet<Timer_WaveGet>(TIMER_TIME),
    MetaSet<Timer_WaveSet>(TIMER_TIME),
    MetaGet<Timer_WaveGet>(TIMER_SPEED),
    MetaSet<Timer_WaveSet>(TIMER_SPEED),
    MetaGet<Timer_WaveGet>(TIMER_PLAY),
    MetaSet<Timer_WaveSet>(TIMER_PLAY),
    MetaEnd(TIMER_CLASS, true),

    MetaClass(WAVE_CLASS),
    MetaFlags(CFLAG_SINGLETON),
    MetaText(CTEXT_NAME, u"Wave Output"),
    MetaSize<WaveOutput>(),
    META_DEFAULT(TYPE_INT, WaveOutput, Volume, 70),
    META_DEFAULT(TYPE_INT, WaveOutput, Quality, WAVE_QUALITY_HIGH),
    MetaCreate<CreateWave>(),
    MetaDelete<DestroyWave>(),
    META_STORE(FLOW_LOW_DELAY, TYPE_BOOL, WaveOutput, LowDelay),
    META_STORE(OUTPUT_IN, TYPE_PIN, WaveOutput, In),
    MetaGet<GetInputFormat>(OUTPUT_IN | PARAM_PIN_FORMAT),
    MetaSet<SetInputFormat>(OUTPUT_IN | PARAM_PIN_FORMAT),
    MetaGet<GetProcess>(OUTPUT_IN | PARAM_PIN_PROCESS),
    MetaGet<GetDeviceFormat>(OUTPUT_OUT | PARAM_PIN_FORMAT),
    META_STORE(OUTPUT_TOTAL, TYPE_INT, WaveOutput, Total),
    META_STORE(OUTPUT_DROPPED, TYPE_INT, WaveOutput, Dropped),
    MetaGet<GetVolumeParam>(AOUT_VOLUME),
    MetaSet<SetVolumeParam>(AOUT_VOLUME),
    MetaGet<GetVolumeParam>(AOUT_MUTE),
    MetaSet<SetVolumeParam>(AOUT_MUTE),
    MetaSet<SetReopening>(AOUT_QUALITY),
    META_STORE(AOUT_QUALITY, TYPE_INT, WaveOutput, Quality),
    MetaSet<SetReopening>(AOUT_STEREO),
    META_STORE(AOUT_STEREO, TYPE_INT, WaveOutput, Stereo),
    META_STORE(AOUT_MODE, TYPE_BOOL, WaveOutput, Mode),
    MetaGet<GetTimer>(AOUT_TIMER),
    MetaSet<SetRoomHook>(AOUT_ROOM_HOOK),
    MetaSet<SetVolumeParam>(AOUT_PREAMP),
    META_STORE(AOUT_PREAMP, TYPE_INT, WaveOutput, PreAmp),
    META_STORE(AOUT_PRELOAD, TYPE_TICK, WaveOutput, Preload),
    MetaEvent<OnFlush>(FLOW_FLUSH),
    MetaEnd(AOUT_CLASS),
};
