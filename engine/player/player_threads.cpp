// The player's locks and gates, its two worker threads, the running state
// with the State value, buffering (pre-roll, the buffering pause after an
// underrun, growth of the block queue), thread priorities, keeping the
// device awake, pausing around phone calls, attaching to the application
// window and the crash notice.
#include <algorithm>

#include "engine/output/output.h"
#include "engine/player/player_internal.h"
#include "engine/readers/stream_facts.h"
#include "engine/graph/timer.h"
#include "framework/context/advanced.h"
#include "framework/context/crash.h"
#include "framework/context/platform.h"
#include "framework/context/power.h"
#include "framework/object/error.h"
#include "framework/stream/wait_record.h"

using namespace player;

namespace {

constexpr uint32_t kStreamPlaying = 0x9b;  // stream param: the player wants data (Play, FFwd, resync, pre-roll)
constexpr int32_t kPriorityInput = 25;
constexpr int32_t kPriorityLow = -50;
constexpr int32_t kPriorityAudio = 100;
constexpr int32_t kMaxDeviceErrors = 19;
constexpr int kDeviceErrorSleep = 100;
constexpr int kNoDataSleep = 2;
constexpr int kBufferWait = 2000;
constexpr int kStarvedSleep = 25;
constexpr int kResyncSleep = 4;
constexpr int kFullSleep = 4;
constexpr int kSignalSleep = 5;
constexpr int32_t kMDQuickBlocks = 7;
constexpr int32_t kGrowBlocks = 4;
constexpr Tick kFailedTime = 4096;      // an end before this ...
constexpr Tick kFailedDuration = 32768;  // ... of a media longer than this counts as failed
constexpr int32_t kLiveRefillBlocks = 8;
constexpr int32_t kWarnBufferText = 0x107;

bool Wanted(const PlayerCore* c) { return c->Playback.Play.load() || c->Playback.FFwd.load(); }

void Enter(PlayerCore* c, CritSection* lock) {
  if (!c->Threads.Crashed.load()) Lock_Enter(lock);
}
void Leave(PlayerCore* c, CritSection* lock) {
  if (!c->Threads.Crashed.load()) Lock_Leave(lock);
}

// Opens or closes a gate: its flag and the semaphore count (1 open, 0
// closed) change together.
void SetGate(PlayerCore* c, Semaphore* gate, std::atomic<bool>* open, bool wanted) {
  if (c->Threads.Crashed.load()) return;
  std::lock_guard<std::mutex> guard(c->Threads.GateMutex);
  if (open->load() == wanted) return;
  open->store(wanted);
  if (wanted)
    (void)Sem_Release(gate, 1);
  else
    (void)Sem_Wait(gate, 0);  // never blocks: the count is 1, or a parked worker holds it
}

// A worker parked on its gate: waits until it opens, then puts the count
// of the open gate back (unless it closed meanwhile, so the count cannot
// drift above one).
void ParkOnGate(PlayerCore* c, Semaphore* gate, std::atomic<bool>* open) {
  if (c->Threads.Crashed.load()) {
    Thread_Sleep(kDeviceErrorSleep);
    return;
  }
  (void)Sem_Wait(gate, -1);
  std::lock_guard<std::mutex> guard(c->Threads.GateMutex);
  if (open->load()) (void)Sem_Release(gate, 1);
}

void RunWait(PlayerCore* c, const WorkerWait& w, bool input) {
  switch (w.Kind) {
    case WaitKind::kNone: return;
    case WaitKind::kSleep: Thread_Sleep(w.Ms); return;
    case WaitKind::kGate:
      if (input)
        ParkOnGate(c, c->Threads.InputGate, &c->Threads.InputGateOpen);
      else
        ParkOnGate(c, c->Threads.ProcessGate, &c->Threads.ProcessGateOpen);
      return;
    case WaitKind::kWork: {
      if (c->Threads.Crashed.load()) {
        Thread_Sleep(w.Ms);
        return;
      }
      LockGuard lock(c->Threads.WaitLock);
      if (c->Threads.WorkCount.load() == w.Since) (void)Cond_Wait(c->Threads.WorkCond, w.Ms, c->Threads.WaitLock);
      return;
    }
    case WaitKind::kBufferCond: {
      if (c->Threads.Crashed.load()) {
        Thread_Sleep(kDeviceErrorSleep);
        return;
      }
      // Checked under WaitLock: a detach clears Attached before it signals,
      // so its signal cannot be missed.
      LockGuard lock(c->Threads.WaitLock);
      if (!c->Threads.Attached.load()) return;
      c->Playback.InputWaiting = 1;
      (void)Cond_Wait(c->Threads.BufferCond, c->Threads.ProcessGateOpen.load() ? kBufferWait : -1, c->Threads.WaitLock);
      c->Playback.InputWaiting = 0;
      return;
    }
  }
}

WorkerWait Sleep(int ms) { return {WaitKind::kSleep, ms}; }
// At most ms, or until work comes that the round begun at since missed.
WorkerWait WaitForWork(int ms, uint32_t since) { return {WaitKind::kWork, ms, since}; }
constexpr WorkerWait kNoWait{WaitKind::kNone, 0};
constexpr WorkerWait kYield{WaitKind::kSleep, 0};

void SetPriority(Thread* thread, Atomic* current, int32_t wanted) {
  if (!thread || current->load() == wanted) return;
  current->store(wanted);
  Thread_SetPriority(thread, wanted);
}

// The blocks the input must hold before a buffering pause ends.
int32_t RefillTarget(PlayerCore* c) {
  if (!c->Pipeline.VideoOutput) return static_cast<int32_t>(int64_t{c->Params.AUnderrunKB} * 1024 / FORMAT_BLOCK_SIZE);
  if (c->Media.Remote && c->Playback.ByteRate.load() > 0)
    return static_cast<int32_t>(int64_t{c->Playback.ByteRate.load()} * 10 / FORMAT_BLOCK_SIZE);
  if (c->Media.Live.load()) return kLiveRefillBlocks;
  return static_cast<int32_t>(int64_t{c->Params.VUnderrun} * c->Playback.BlockCount.load() / 1024);
}

// What the process thread does at the end of the media.
void EndOfMedia(PlayerCore* c, Tick handedTime) {
  if (!(Wanted(c) || c->Playback.Resync.load()) || c->Playback.HoldBits.load()) return;
  bool failed = false;
  {
    PlayerLock lock(c, true);
    if (c->Playback.Benchmark.load() || c->Playback.DeviceErrors.load() > 0) {
      Player_ApplyPlayState(c, true);
      return;
    }
    const Tick duration = Player_Duration(c);
    failed = c->Playback.Resync.load() ||
             (handedTime < kFailedTime && (duration == TICK_NOT_SET || duration > kFailedDuration));
  }
  // The controllers may take over the end (none is registered by the
  // program itself); each is asked without the player's locks.
  bool handled = false;
  Array ids;
  Array_InitOn(&ids, nullptr);
  Class_ListDerived(c->Ctx, &ids, CONTROLLER_CLASS);
  for (size_t i = 0, n = Array_Count<FourCC>(&ids); i < n && !handled; ++i) {
    Node* controller = Node_Create(c->Ctx, Array_Data<FourCC>(&ids)[i]);
    if (!controller) continue;
    handled = Node_GetInt(controller, 0x40) != 0;
    Node_Release(controller);
  }
  Array_Free(&ids);
  if (handled) return;
  PlayerLock lock(c, true);
  (void)Player_Step(c, +1, true, failed);
}

// The synchronisation after an open, seek or resync was found (under
// ProcessLock).
void Synchronised(PlayerCore* c, Tick time) {
  Demuxer* d = c->Media.Demux;
  Node* demux = &d->Base;
  c->Playback.ByteRate = Node_GetInt(demux, FORMAT_SUM_BYTE_RATE);
  int32_t cover = -1;
  if (Node_Get(demux, FORMAT_COVER_INDEX, &cover, sizeof(cover)) == ERR_NONE && cover >= 0 &&
      c->Pipeline.SelectedStream[PACKET_VIDEO] == cover)
    Player_Notify(c, 0xd6);
  c->Playback.Resync = 0;
  c->Playback.Position = time;
  if (c->Media.Clock) (void)Node_SetInt(c->Media.Clock, TIMER_TIME, std::max<Tick>(time, 0));
  const bool seekPending = c->Media.PendingPercent.Num >= 0 || c->Media.PendingTime != TICK_NOT_SET;
  if (!c->Playback.Benchmark.load() && !seekPending && !c->Playback.SoftResync.load()) c->Playback.Preroll = 1;
  if (c->Pipeline.AudioOutput) (void)Node_SetBool(c->Pipeline.AudioOutput, AOUT_MODE, Player_ShowsVideo(c));
  c->Playback.ReadAheadBlocks = Node_GetInt(demux, FORMAT_READ_AHEAD);
  // The work after the open may have moved the reader (the duration read
  // from the end of the file): what it held is read again, also when the
  // input had reported its end before. Under InputLock, so that an end the
  // input thread is reporting meanwhile is not taken over.
  Enter(c, c->Threads.InputLock);
  c->Playback.InputEnded = 0;
  Player_UpdateInputGate(c);
  Leave(c, c->Threads.InputLock);
  Player_UpdateRunning(c);
  Player_UpdateProcessGate(c);
  Player_UpdateKeepAwake(c);
}

// After the synchronisation, without ProcessLock.
void AfterSynchronised(PlayerCore* c) {
  Player_Notify(c, PLAYER_AUTO_TITLE);
  {
    PlayerLock lock(c, false);
    if (c->Media.Demux) {
      // The stream facts become tags of the media.
      MediaInfo_ReportStreams(c, Player_OnTag, &c->Media.Demux->Base);
      const Tick duration = Player_Duration(c);
      if (duration != TICK_NOT_SET) Player_StoreLength(c, duration);
      Player_StoreTitle(c);
    }
  }
  Player_Notify(c, FMNG_LOADED);
  PlayerLock lock(c, true);
  Player_ApplyVideoLayout(c, c->Pipeline.VideoOutput, -1, true);
  c->Pipeline.FullscreenStart = 0;
  c->Playback.NextNotice = c->Playback.Position.load();
  if (c->Media.PendingPercent.Num >= 0 || c->Media.PendingTime != TICK_NOT_SET) {
    const Fraction percent = c->Media.PendingPercent;
    (void)Player_Seek(c, c->Media.PendingTime, percent.Num >= 0 ? &percent : nullptr, c->Media.PendingExact != 0);
  }
}

int InputThreadProc(void* param) {
  auto* c = static_cast<PlayerCore*>(param);
  while (c->Threads.Attached.load()) RunWait(c, Player_InputRound(c), true);
  return 0;
}

int ProcessThreadProc(void* param) {
  auto* c = static_cast<PlayerCore*>(param);
  Node* node = Player_Node(c);
  return reinterpret_cast<const FormatManagerVmt*>(node->Vmt)->ProcessLoop(node);
}

void StartThreads(PlayerCore* c) {
  if (c->Threads.ManualWorkers) return;
  c->Threads.InputThread = Thread_Create(InputThreadProc, c);
  c->Threads.ProcessThread = Thread_Create(ProcessThreadProc, c);
  c->Threads.InputPriority = 0;
  c->Threads.ProcessPriority = 0;
  SetPriority(c->Threads.InputThread, &c->Threads.InputPriority, kPriorityInput);
}

// Stops a worker: normal priority, its gate opened so that it sees the end,
// joined, the gate as it was.
void StopThread(PlayerCore* c, Thread** thread, Atomic* priority, Semaphore* gate, std::atomic<bool>* open) {
  if (!*thread) return;
  SetPriority(*thread, priority, 0);
  const bool was = open->load();
  SetGate(c, gate, open, true);
  if (gate == c->Threads.InputGate) Player_SignalBuffer(c);
  if (gate == c->Threads.ProcessGate) Player_Wake(c);
  (void)Thread_Join(*thread, nullptr);
  *thread = nullptr;
  SetGate(c, gate, open, was);
}

int OnAppWindow(void* data) {
  auto* c = static_cast<PlayerCore*>(data);
  Platform* p = Platform_Of(c->Ctx);
  Player_AttachUi(c, p ? p->AppWindow : nullptr);
  return 0;
}

int OnCallStarted(void* data) {
  auto* c = static_cast<PlayerCore*>(data);
  if (!c->Playback.Play.load() || !Context_GetAdvanced(c->Ctx, ADVP_PAUSE_ON_CALL)) return 0;
  (void)Node_SetBool(Player_Node(c), PLAYER_PLAY, false);
  c->Playback.PausedForCall = 1;
  return 0;
}

int OnCallEnded(void* data) {
  auto* c = static_cast<PlayerCore*>(data);
  if (!c->Playback.PausedForCall) return 0;
  c->Playback.PausedForCall = 0;
  if (Context_GetAdvanced(c->Ctx, ADVP_RESUME_AFTER_CALL)) (void)Node_SetBool(Player_Node(c), PLAYER_PLAY, true);
  return 0;
}

// From now on the locks do nothing: the crash report cannot block on them.
int OnCrash(void* data) {
  static_cast<PlayerCore*>(data)->Threads.Crashed = true;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Locks

void Player_Lock(PlayerCore* c, bool withInput) {
  if (c->Threads.Crashed.load()) return;
  Lock_Enter(c->Threads.StateLock);
  c->Threads.StateOwner = Thread_CurrentId();
  ++c->Threads.StateDepth;
  ++c->Threads.LockWaiters;
  Lock_Enter(c->Threads.ProcessLock);
  if (withInput) {
    ++c->Threads.InputLockWaiters;
    Lock_Enter(c->Threads.InputLock);
  }
}

void Player_Unlock(PlayerCore* c, bool withInput) {
  if (c->Threads.Crashed.load()) return;
  if (withInput) {
    Lock_Leave(c->Threads.InputLock);
    --c->Threads.InputLockWaiters;
  }
  Lock_Leave(c->Threads.ProcessLock);
  --c->Threads.LockWaiters;
  if (--c->Threads.StateDepth == 0) c->Threads.StateOwner = 0;
  Lock_Leave(c->Threads.StateLock);
}

bool Player_HoldsLocks(PlayerCore* c) { return c->Threads.StateOwner.load() == Thread_CurrentId(); }

PlayerStateLock::PlayerStateLock(PlayerCore* core) : core_(core) { Enter(core_, core_->Threads.StateLock); }
PlayerStateLock::~PlayerStateLock() { Leave(core_, core_->Threads.StateLock); }

ErrorCode Player_CreateLocks(PlayerCore* c) {
  c->Threads.StateLock = Lock_Create();
  c->Threads.ProcessLock = Lock_Create();
  c->Threads.InputLock = Lock_Create();
  c->Threads.WaitLock = Lock_Create();
  c->Media.TitleLock = Lock_Create();
  c->Threads.BufferCond = Cond_Create();
  c->Threads.WorkCond = Cond_Create();
  c->Threads.InputGate = Sem_Create(0);
  c->Threads.ProcessGate = Sem_Create(0);
  const bool ok = c->Threads.StateLock && c->Threads.ProcessLock && c->Threads.InputLock && c->Threads.WaitLock &&
                  c->Media.TitleLock && c->Threads.BufferCond && c->Threads.WorkCond && c->Threads.InputGate &&
                  c->Threads.ProcessGate;
  return ok ? ERR_NONE : ERR_OUT_OF_MEMORY;
}

void Player_DestroyLocks(PlayerCore* c) {
  Sem_Destroy(c->Threads.InputGate);
  Sem_Destroy(c->Threads.ProcessGate);
  Cond_Destroy(c->Threads.BufferCond);
  Cond_Destroy(c->Threads.WorkCond);
  for (CritSection* lock :
       {c->Threads.StateLock, c->Threads.ProcessLock, c->Threads.InputLock, c->Threads.WaitLock, c->Media.TitleLock})
    Lock_Destroy(lock);
  c->Threads.InputGate = c->Threads.ProcessGate = nullptr;
  c->Threads.BufferCond = c->Threads.WorkCond = nullptr;
  c->Threads.StateLock = c->Threads.ProcessLock = c->Threads.InputLock = c->Threads.WaitLock = c->Media.TitleLock =
      nullptr;
}

// ---------------------------------------------------------------------------
// Gates and state

void Player_UpdateInputGate(PlayerCore* c) {
  const bool open =
      c->Media.Demux && c->Media.Input && !(c->Playback.InputEnded.load() && !c->Playback.LoadMode.load());
  SetGate(c, c->Threads.InputGate, &c->Threads.InputGateOpen, open);
}

void Player_UpdateProcessGate(PlayerCore* c) {
  const bool media = c->Media.Demux && c->Media.Input && c->Media.Clock;
  const bool work =
      (Wanted(c) && !c->Playback.LoadMode.load()) || c->Playback.Resync.load() || c->Playback.Preroll.load();
  SetGate(c, c->Threads.ProcessGate, &c->Threads.ProcessGateOpen, (media && work) || c->Media.PendingOpen);
}

void Player_UpdateGates(PlayerCore* c) {
  Player_UpdateInputGate(c);
  Player_UpdateProcessGate(c);
}

void Player_UpdatePriorities(PlayerCore* c) {
  if (!c->Threads.InputThread || !c->Threads.ProcessThread) return;
  const bool running = c->Playback.ClockRunning.load();
  int32_t process = 0;
  if (running && Context_GetAdvanced(c->Ctx, ADVP_AUDIO_PRIORITY) && !Player_ShowsVideo(c))
    process = kPriorityAudio;
  else if (running && Context_GetAdvanced(c->Ctx, ADVP_PRIORITY))
    process = kPriorityLow;
  SetPriority(c->Threads.ProcessThread, &c->Threads.ProcessPriority, process);
  const bool input = (Wanted(c) && !c->Playback.Resync.load()) || c->Playback.LoadMode.load();
  SetPriority(c->Threads.InputThread, &c->Threads.InputPriority, input ? kPriorityInput : kPriorityLow);
}

void Player_UpdateRunning(PlayerCore* c) {
  const bool wanted = Wanted(c);
  const bool running = wanted && !c->Playback.HoldBits.load() && !c->Playback.Resync.load() &&
                       !c->Playback.Preroll.load() && !c->Playback.LoadMode.load();
  c->Playback.ClockRunning = running;
  Player_UpdatePriorities(c);
  if (c->Media.Clock) (void)Node_SetBool(c->Media.Clock, TIMER_PLAY, running);
  if (c->Media.Input && !c->Media.Closing)
    (void)Node_SetBool(&c->Media.Input->Base, kStreamPlaying,
                       wanted || c->Playback.Resync.load() || c->Playback.Preroll.load());
  if (c->Pipeline.VideoOutput) (void)Node_SetBool(c->Pipeline.VideoOutput, VOUT_PLAY, running);

  int32_t state;
  if (!c->Media.Input)
    state = PLAYER_STATE_NO_INPUT;
  else if (!c->Media.Demux)
    state = PLAYER_STATE_NO_READER;
  else if (c->Playback.Resync.load() && !c->Playback.SoftResync.load())
    state = PLAYER_STATE_SYNCING;
  else if (wanted && !c->Playback.HoldBits.load() && (c->Playback.Preroll.load() || c->Playback.LoadMode.load()))
    state = PLAYER_STATE_BUFFERING;
  else
    state = running ? PLAYER_STATE_RUNNING : PLAYER_STATE_STOPPED;
  if (c->Playback.State.exchange(state) != state) Player_Notify(c, PLAYER_STATE);
}

void Player_UpdateKeepAwake(PlayerCore* c) {
  const bool wanted = Wanted(c);
  if (wanted && c->Media.Demux && c->Playback.Resync.load()) return;
  const bool showing = Player_ShowsVideo(c) || Context_GetAdvanced(c->Ctx, ADVP_KEEP_AUDIO_DISPLAY);
  (void)Power_KeepScreenOn(c->Ctx, wanted && c->Media.Demux,
                           c->Playback.Benchmark.load() || (c->Playback.VideoPrimary && showing));
}

void Player_EndLoadMode(PlayerCore* c) {
  if (!c->Playback.LoadMode.load()) return;
  c->Playback.LoadMode = 0;
  Player_UpdateGates(c);
  Player_UpdateRunning(c);
  Player_Notify(c, PLAYER_LOAD_MODE);
}

void Player_SignalBuffer(PlayerCore* c) {
  if (c->Threads.Crashed.load()) return;
  LockGuard lock(c->Threads.WaitLock);
  Cond_Signal(c->Threads.BufferCond);
}

void Player_Wake(PlayerCore* c) {
  if (c->Threads.Crashed.load()) return;
  LockGuard lock(c->Threads.WaitLock);
  c->Threads.WorkCount.fetch_add(1);
  Cond_Signal(c->Threads.WorkCond);
}

// ---------------------------------------------------------------------------
// The workers

WorkerWait Player_InputRound(PlayerCore* c) {
  Enter(c, c->Threads.InputLock);
  if (!c->Threads.InputGateOpen.load() || !c->Media.Demux) {
    Leave(c, c->Threads.InputLock);
    return {WaitKind::kGate, 0};
  }
  Demuxer* d = c->Media.Demux;
  int32_t used = 0;
  ErrorCode r = Demuxer_Fill(d, c->Playback.FillLimit.load(), &used);
  if (r == ERR_DEVICE) {
    if (++c->Playback.DeviceErrors > kMaxDeviceErrors) r = ERR_END_OF_FILE;
  } else {
    c->Playback.DeviceErrors = 0;
  }
  int noDataSleep = 0;
  if (r == ERR_NEED_MORE_DATA) {
    WaitRecord wait{};
    (void)Demuxer_PrepareWait(d, &wait);
    c->Playback.NetWait = wait.Wait != nullptr;
    const ErrorCode waited = wait.Wait ? wait.Wait(&wait) : ERR_NOT_SUPPORTED;
    // Streams without a wait function (files) are polled.
    if (!wait.Wait || (waited != ERR_NONE && waited != ERR_TIMEOUT)) noDataSleep = kNoDataSleep;
  }
  if (r == ERR_END_OF_FILE) {
    c->Playback.InputEnded = 1;
    Player_UpdateInputGate(c);
  }
  // What the input brought (or its end) is work for the process thread.
  if (r != ERR_DEVICE) Player_Wake(c);
  // Settings change under InputLock: read them before leaving it.
  const bool md = c->Params.MDMode != 0;
  const int32_t mdStart = c->Params.MDStartBlocks;
  const int32_t refill = RefillTarget(c);
  Leave(c, c->Threads.InputLock);

  WorkerWait next = kNoWait;
  switch (r) {
    case ERR_DEVICE: return Sleep(kDeviceErrorSleep);
    case ERR_NEED_MORE_DATA:
      next = noDataSleep ? Sleep(noDataSleep) : kNoWait;
      break;
    case ERR_BUFFER_FULL: {
      if (c->Playback.LoadMode.load()) {
        PlayerLock lock(c, false);
        Player_EndLoadMode(c);
      }
      // The large buffer drains to its start level before the next refill,
      // so that the drive can rest.
      if (md && c->Playback.FillLimit.load() == c->Playback.BlockCount.load())
        c->Playback.FillLimit = std::max(mdStart, 1);
      next = {WaitKind::kBufferCond, 0};
      break;
    }
    default:
      if (r == ERR_END_OF_FILE && c->Playback.LoadMode.load()) {
        PlayerLock lock(c, false);
        Player_EndLoadMode(c);
      }
      // A queue that drained to the start level of the large buffer fills up
      // again; a grown queue is filled to its new size.
      if (c->Playback.FillLimit.load() != c->Playback.BlockCount.load())
        c->Playback.FillLimit = c->Playback.BlockCount.load();
      if (md && used > kMDQuickBlocks)
        next = Sleep(kNoDataSleep);
      else if (c->Threads.InputLockWaiters.load() > 0 ||
               (!c->Playback.NetWait.load() &&
                used >= c->Playback.QuickThreshold + 2 * c->Playback.ReadAheadBlocks.load()))
        next = kYield;
      break;
  }
  // A buffering pause ends once the refill target is reached.
  if (c->Playback.LoadMode.load() && !c->Playback.Preroll.load() && used >= refill) {
    PlayerLock lock(c, false);
    Player_EndLoadMode(c);
  }
  return next;
}

WorkerWait Player_ProcessRound(PlayerCore* c) {
  Enter(c, c->Threads.ProcessLock);
  if (c->Media.PendingOpen) {
    Leave(c, c->Threads.ProcessLock);
    bool poll = false;
    {
      PlayerLock lock(c, true);
      if (c->Media.PendingOpen && Player_OpenProbe(c) == ERR_NEED_MORE_DATA && c->Media.Input) {
        WaitRecord wait{};
        (void)Stream_Vmt(c->Media.Input)->PrepareWait(c->Media.Input, true, &wait);
        if (wait.Wait)
          (void)wait.Wait(&wait);
        else
          poll = true;
      }
    }
    return poll ? Sleep(kNoDataSleep) : kNoWait;
  }
  if (!c->Threads.ProcessGateOpen.load() || !c->Media.Demux || !c->Media.Clock) {
    Leave(c, c->Threads.ProcessLock);
    return {WaitKind::kGate, 0};
  }
  // Wakes from here on are work this round may not have seen.
  const uint32_t since = c->Threads.WorkCount.load();

  // One round of delivery at the clock's time. Headless runs hand over
  // no time, so no packet is late, and keep the clock's time for the rest.
  const Tick clock = Player_ClockTime(c);
  const bool untimed = c->Playback.Untimed.load() && clock >= 0;
  // Read before the round: once the input reported its end, all of its
  // data was queued ahead of the round, so a reader still wanting data
  // after it is at the end. An end reported during the round may have left
  // data the round did not see yet.
  const bool inputEnded = c->Playback.InputEnded.load();
  DemuxProcessState st{untimed ? FLOW_TIME_NONE : clock, c->Playback.Preroll.load(), 0, 0};
  ErrorCode r = Demuxer_Process(c->Media.Demux, &st);
  Tick time = untimed && r != ERR_SYNCHRONIZED ? clock : st.Time;
  const Tick handed = untimed ? clock : st.Time;

  // The open, seek or resync found its synchronisation point.
  if (r == ERR_SYNCHRONIZED) Synchronised(c, time);
  // The pre-roll ends once the pipeline is full.
  if (c->Playback.Preroll.load() &&
      (r == ERR_END_OF_FILE || r == ERR_BUFFER_FULL ||
       (r == ERR_NEED_MORE_DATA &&
        (c->Playback.InputEnded.load() || st.BlocksAfter >= c->Playback.BlockCount.load() - 2)))) {
    c->Playback.Preroll = 0;
    r = ERR_BUFFER_FULL;
    Player_UpdateRunning(c);
    Player_UpdateProcessGate(c);
  }
  // The decoders starve.
  if (r == ERR_NEED_MORE_DATA) {
    c->Playback.FillLimit = c->Playback.BlockCount.load();
    if (inputEnded) {
      r = ERR_END_OF_FILE;
    } else if (!c->Playback.LoadMode.load() && Wanted(c) && !c->Playback.Benchmark.load() &&
               !c->Playback.Resync.load() && !c->Playback.Preroll.load()) {
      const int32_t blocks = c->Playback.BlockCount.load();
      if (st.BlocksAfter < blocks / 2) {
        // Underrun: a buffering pause until the refill target is reached.
        c->Playback.LoadMode = 1;
        c->Playback.Preroll = 1;
        Player_UpdateGates(c);
        Player_UpdateRunning(c);
        Player_Notify(c, PLAYER_LOAD_MODE);
      } else if (st.BlocksAfter >= blocks - 2) {
        // The queue is full and yet the decoders starve: it is too small.
        if (blocks < kMaxBlocks) {
          c->Playback.BlockCount = blocks + kGrowBlocks;
          c->Playback.FillLimit = blocks + kGrowBlocks;
          (void)Node_SetInt(&c->Media.Demux->Base, FORMAT_BLOCK_LIMIT, blocks + kGrowBlocks);
        } else if (!c->Playback.Warned.exchange(1)) {
          Error_Report(c->Ctx, nullptr, PLAYER_CLASS, kWarnBufferText);
        }
      }
    }
  }
  // The position follows the round's time, except while resynchronising.
  if (!c->Playback.Resync.load() && time >= 0) c->Playback.Position = time;
  const int32_t blocksBefore = st.BlocksBefore, blocksAfter = st.BlocksAfter;
  // Position notices, about once per second of wall time at any speed.
  const bool seekPending = c->Media.PendingPercent.Num >= 0 || c->Media.PendingTime != TICK_NOT_SET;
  if (r != ERR_SYNCHRONIZED && time >= 0 && time >= c->Playback.NextNotice.load() && !c->Playback.Resync.load() &&
      !c->Playback.Benchmark.load() && !seekPending) {
    c->Playback.NextNotice =
        static_cast<Tick>(std::min<int64_t>(int64_t{time} + c->Playback.SpeedFactor.load(), INT32_MAX));
    Player_NotifyPosition(c);
  }
  Leave(c, c->Threads.ProcessLock);

  // A rebuild asked for by a node or by the reader's streams.
  if (c->Pipeline.RebuildRequested.load() || c->Pipeline.StreamsChanged.load()) {
    PlayerLock lock(c, true);
    const bool replace = c->Pipeline.RebuildRequested.exchange(false);
    c->Pipeline.StreamsChanged = false;
    if (c->Media.Demux) {
      (void)Player_BuildGraph(c, -1, replace);
      // A cover picture found at the synchronisation was sent before its
      // stream had an output: sent again now that it has one.
      int32_t cover = -1;
      if (!replace && Node_Get(&c->Media.Demux->Base, FORMAT_COVER_INDEX, &cover, sizeof(cover)) == ERR_NONE &&
          cover >= 0 && c->Pipeline.SelectedStream[PACKET_VIDEO] == cover)
        (void)Demuxer_Seek(c->Media.Demux, TICK_NOT_SET, -1, false);
      if (replace) {
        const Tick position = c->Playback.Position.load();
        (void)Player_Seek(c, std::max<Tick>(position, 0), nullptr, position < 1);
        r = ERR_NONE;
      }
    }
  }

  // What the round answered sets the wait before the next round.
  WorkerWait next = kNoWait;
  switch (r) {
    case ERR_SYNCHRONIZED: AfterSynchronised(c); break;
    case ERR_END_OF_FILE: EndOfMedia(c, handed); break;
    case ERR_NEED_MORE_DATA:
      if (c->Threads.InputThread && c->Threads.InputPriority.load() < kPriorityInput)
        SetPriority(c->Threads.InputThread, &c->Threads.InputPriority, kPriorityInput);
      c->Playback.InputWaiting = 0;
      Player_SignalBuffer(c);
      next = WaitForWork(c->Playback.Resync.load() ? kResyncSleep : kStarvedSleep, since);
      break;
    case ERR_BUFFER_FULL: next = WaitForWork(kFullSleep, since); break;
    default:
      if (c->Playback.InputWaiting.load() && blocksAfter < blocksBefore) {
        Player_SignalBuffer(c);
        if (c->Playback.Resync.load()) next = WaitForWork(kSignalSleep, since);
      }
      if (next.Kind == WaitKind::kNone &&
          (c->Threads.LockWaiters.load() > 0 ||
           (!c->Playback.NetWait.load() && !c->Playback.Resync.load() &&
            (blocksAfter < c->Playback.QuickThreshold || !c->Playback.ClockRunning.load()))))
        next = kYield;
      break;
  }

  return next;
}

ErrorCode Player_ProcessLoop(Node* manager) {
  PlayerCore* c = Player_Core(manager);
  while (c->Threads.Attached.load()) RunWait(c, Player_ProcessRound(c), false);
  return ERR_NONE;
}

// ---------------------------------------------------------------------------
// Attaching

void Player_AttachUi(PlayerCore* c, Node* window) {
  Node* attached = c->Threads.Attached.load();
  if (attached == window) return;
  if (attached && window) Player_AttachUi(c, nullptr);
  if (window) {
    c->Threads.Attached = window;
    StartThreads(c);
    PlayerLock lock(c, true);
    // With the library the list is its own: the player starts empty.
    if (c->List.Items.empty() || !c->Params.KeepList || c->Params.ListNotRestored || Player_LibraryInUse(c)) {
      (void)Player_ResizeList(c, 0);
      c->Media.PendingPercent = Fraction{-1, 0};
      c->Media.PendingTime = TICK_NOT_SET;
    } else {
      // A list kept in the configuration resumes at its item; network items
      // stay closed.
      (void)Player_OpenCurrent(c, true, true, false, Player_PassResult);
    }
    return;
  }
  {
    PlayerLock lock(c, true);
    // With the library the list and the place go to its state row; once
    // stored, the list is emptied.
    const bool stored = Player_StoreLibraryState(c) == ERR_NONE;
    if (stored || !c->Params.KeepList) (void)Player_ResizeList(c, 0);
  }
  c->Threads.Attached = nullptr;
  StopThread(c, &c->Threads.ProcessThread, &c->Threads.ProcessPriority, c->Threads.ProcessGate,
             &c->Threads.ProcessGateOpen);
  StopThread(c, &c->Threads.InputThread, &c->Threads.InputPriority, c->Threads.InputGate, &c->Threads.InputGateOpen);
  PlayerLock lock(c, true);
  Player_CloseMedia(c, false, false, false);
}

void Player_AddContextListeners(PlayerCore* c) {
  Node* context = &c->Ctx->Base.Base;
  Node_AddListener(context, EVENT_CALL_STARTED, OnCallStarted, c);
  Node_AddListener(context, EVENT_CALL_ENDED, OnCallEnded, c);
  Node_AddListener(context, CONTEXT_CRASH_NOTICE, OnCrash, c);
  Node_AddListener(context, PLATFORM_APP_WINDOW, OnAppWindow, c);
}

void Player_RemoveContextListeners(PlayerCore* c) {
  Node* context = &c->Ctx->Base.Base;
  Node_RemoveListener(context, EVENT_CALL_STARTED, OnCallStarted, c);
  Node_RemoveListener(context, EVENT_CALL_ENDED, OnCallEnded, c);
  Node_RemoveListener(context, CONTEXT_CRASH_NOTICE, OnCrash, c);
  Node_RemoveListener(context, PLATFORM_APP_WINDOW, OnAppWindow, c);
}

void Player_SetManualWorkers(Node* player, bool manual) { Player_Core(player)->Threads.ManualWorkers = manual; }
