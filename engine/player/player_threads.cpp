// The player's locks and gates, its two worker threads, the running state
// with the State value, buffering (pre-roll, the buffering pause after an
// underrun, growth of the block queue), thread priorities, keeping the
// device awake, pausing around phone calls, attaching to the application
// window and the crash notice.
#include <algorithm>

#include "engine/output.h"
#include "engine/player/player_internal.h"
#include "engine/stream_facts.h"
#include "engine/timer.h"
#include "framework/context/advanced.h"
#include "framework/context/crash.h"
#include "framework/context/platform.h"
#include "framework/device/power.h"
#include "framework/runtime/error.h"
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

bool Wanted(const PlayerCore* c) { return c->Play.load() || c->FFwd.load(); }

void Enter(PlayerCore* c, CritSection* lock) {
  if (!c->Crashed.load()) Lock_Enter(lock);
}
void Leave(PlayerCore* c, CritSection* lock) {
  if (!c->Crashed.load()) Lock_Leave(lock);
}

// Opens or closes a gate: its flag and the semaphore count (1 open, 0
// closed) change together.
void SetGate(PlayerCore* c, Semaphore* gate, std::atomic<bool>* open, bool wanted) {
  if (c->Crashed.load()) return;
  std::lock_guard<std::mutex> guard(c->GateMutex);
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
  if (c->Crashed.load()) {
    Thread_Sleep(kDeviceErrorSleep);
    return;
  }
  (void)Sem_Wait(gate, -1);
  std::lock_guard<std::mutex> guard(c->GateMutex);
  if (open->load()) (void)Sem_Release(gate, 1);
}

void RunWait(PlayerCore* c, const WorkerWait& w, bool input) {
  switch (w.Kind) {
    case WaitKind::kNone: return;
    case WaitKind::kSleep: Thread_Sleep(w.Ms); return;
    case WaitKind::kGate:
      if (input)
        ParkOnGate(c, c->InputGate, &c->InputGateOpen);
      else
        ParkOnGate(c, c->ProcessGate, &c->ProcessGateOpen);
      return;
    case WaitKind::kWork: {
      if (c->Crashed.load()) {
        Thread_Sleep(w.Ms);
        return;
      }
      LockGuard lock(c->WaitLock);
      if (c->WorkCount.load() == w.Since) (void)Cond_Wait(c->WorkCond, w.Ms, c->WaitLock);
      return;
    }
    case WaitKind::kBufferCond: {
      if (c->Crashed.load()) {
        Thread_Sleep(kDeviceErrorSleep);
        return;
      }
      // Checked under WaitLock: a detach clears Attached before it signals,
      // so its signal cannot be missed.
      LockGuard lock(c->WaitLock);
      if (!c->Attached.load()) return;
      c->InputWaiting = 1;
      (void)Cond_Wait(c->BufferCond, c->ProcessGateOpen.load() ? kBufferWait : -1, c->WaitLock);
      c->InputWaiting = 0;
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
  if (!c->VideoOutput) return static_cast<int32_t>(int64_t{c->AUnderrunKB} * 1024 / FORMAT_BLOCK_SIZE);
  if (c->Remote && c->ByteRate.load() > 0) return static_cast<int32_t>(int64_t{c->ByteRate.load()} * 10 / FORMAT_BLOCK_SIZE);
  if (c->Live.load()) return kLiveRefillBlocks;
  return static_cast<int32_t>(int64_t{c->VUnderrun} * c->BlockCount.load() / 1024);
}

// What the process thread does at the end of the media.
void EndOfMedia(PlayerCore* c, Tick handedTime) {
  if (!(Wanted(c) || c->Resync.load()) || c->HoldBits.load()) return;
  bool failed = false;
  {
    PlayerLock lock(c, true);
    if (c->Benchmark.load() || c->DeviceErrors.load() > 0) {
      Player_ApplyPlayState(c, true);
      return;
    }
    const Tick duration = Player_Duration(c);
    failed = c->Resync.load() ||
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
  Demuxer* d = c->Demux;
  Node* demux = &d->Base;
  c->ByteRate = Node_GetInt(demux, FORMAT_SUM_BYTE_RATE);
  int32_t cover = -1;
  if (Node_Get(demux, FORMAT_COVER_INDEX, &cover, sizeof(cover)) == ERR_NONE && cover >= 0 &&
      c->SelectedStream[PACKET_VIDEO] == cover)
    Player_Notify(c, 0xd6);
  c->Resync = 0;
  c->Position = time;
  if (c->Clock) (void)Node_SetInt(c->Clock, TIMER_TIME, std::max<Tick>(time, 0));
  const bool seekPending = c->PendingPercent.Num >= 0 || c->PendingTime != TICK_NOT_SET;
  if (!c->Benchmark.load() && !seekPending && !c->SoftResync.load()) c->Preroll = 1;
  if (c->AudioOutput) (void)Node_SetBool(c->AudioOutput, AOUT_MODE, Player_ShowsVideo(c));
  c->ReadAheadBlocks = Node_GetInt(demux, FORMAT_READ_AHEAD);
  // The work after the open may have moved the reader (the duration read
  // from the end of the file): what it held is read again, also when the
  // input had reported its end before. Under InputLock, so that an end the
  // input thread is reporting meanwhile is not taken over.
  Enter(c, c->InputLock);
  c->InputEnded = 0;
  Player_UpdateInputGate(c);
  Leave(c, c->InputLock);
  Player_UpdateRunning(c);
  Player_UpdateProcessGate(c);
  Player_UpdateKeepAwake(c);
}

// After the synchronisation, without ProcessLock.
void AfterSynchronised(PlayerCore* c) {
  Player_Notify(c, PLAYER_AUTO_TITLE);
  {
    PlayerLock lock(c, false);
    if (c->Demux) {
      // The stream facts become tags of the media.
      MediaInfo_ReportStreams(c, Player_OnTag, &c->Demux->Base);
      const Tick duration = Player_Duration(c);
      if (duration != TICK_NOT_SET) Player_StoreLength(c, duration);
      Player_StoreTitle(c);
    }
  }
  Player_Notify(c, FMNG_LOADED);
  PlayerLock lock(c, true);
  Player_ApplyVideoLayout(c, c->VideoOutput, -1, true);
  c->FullscreenStart = 0;
  c->NextNotice = c->Position.load();
  if (c->PendingPercent.Num >= 0 || c->PendingTime != TICK_NOT_SET) {
    const Fraction percent = c->PendingPercent;
    (void)Player_Seek(c, c->PendingTime, percent.Num >= 0 ? &percent : nullptr, c->PendingExact != 0);
  }
}

int InputThreadProc(void* param) {
  auto* c = static_cast<PlayerCore*>(param);
  while (c->Attached.load()) RunWait(c, Player_InputRound(c), true);
  return 0;
}

int ProcessThreadProc(void* param) {
  auto* c = static_cast<PlayerCore*>(param);
  Node* node = Player_Node(c);
  return reinterpret_cast<const FormatManagerVmt*>(node->Vmt)->ProcessLoop(node);
}

void StartThreads(PlayerCore* c) {
  if (c->ManualWorkers) return;
  c->InputThread = Thread_Create(InputThreadProc, c);
  c->ProcessThread = Thread_Create(ProcessThreadProc, c);
  c->InputPriority = 0;
  c->ProcessPriority = 0;
  SetPriority(c->InputThread, &c->InputPriority, kPriorityInput);
}

// Stops a worker: normal priority, its gate opened so that it sees the end,
// joined, the gate as it was.
void StopThread(PlayerCore* c, Thread** thread, Atomic* priority, Semaphore* gate, std::atomic<bool>* open) {
  if (!*thread) return;
  SetPriority(*thread, priority, 0);
  const bool was = open->load();
  SetGate(c, gate, open, true);
  if (gate == c->InputGate) Player_SignalBuffer(c);
  if (gate == c->ProcessGate) Player_Wake(c);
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
  if (!c->Play.load() || !Context_GetAdvanced(c->Ctx, ADVP_PAUSE_ON_CALL)) return 0;
  (void)Node_SetBool(Player_Node(c), PLAYER_PLAY, false);
  c->PausedForCall = 1;
  return 0;
}

int OnCallEnded(void* data) {
  auto* c = static_cast<PlayerCore*>(data);
  if (!c->PausedForCall) return 0;
  c->PausedForCall = 0;
  if (Context_GetAdvanced(c->Ctx, ADVP_RESUME_AFTER_CALL)) (void)Node_SetBool(Player_Node(c), PLAYER_PLAY, true);
  return 0;
}

// From now on the locks do nothing: the crash report cannot block on them.
int OnCrash(void* data) {
  static_cast<PlayerCore*>(data)->Crashed = true;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Locks

void Player_Lock(PlayerCore* c, bool withInput) {
  if (c->Crashed.load()) return;
  Lock_Enter(c->StateLock);
  c->StateOwner = Thread_CurrentId();
  ++c->StateDepth;
  ++c->LockWaiters;
  Lock_Enter(c->ProcessLock);
  if (withInput) {
    ++c->InputLockWaiters;
    Lock_Enter(c->InputLock);
  }
}

void Player_Unlock(PlayerCore* c, bool withInput) {
  if (c->Crashed.load()) return;
  if (withInput) {
    Lock_Leave(c->InputLock);
    --c->InputLockWaiters;
  }
  Lock_Leave(c->ProcessLock);
  --c->LockWaiters;
  if (--c->StateDepth == 0) c->StateOwner = 0;
  Lock_Leave(c->StateLock);
}

bool Player_HoldsLocks(PlayerCore* c) { return c->StateOwner.load() == Thread_CurrentId(); }

PlayerStateLock::PlayerStateLock(PlayerCore* core) : core_(core) { Enter(core_, core_->StateLock); }
PlayerStateLock::~PlayerStateLock() { Leave(core_, core_->StateLock); }

ErrorCode Player_CreateLocks(PlayerCore* c) {
  c->StateLock = Lock_Create();
  c->ProcessLock = Lock_Create();
  c->InputLock = Lock_Create();
  c->WaitLock = Lock_Create();
  c->TitleLock = Lock_Create();
  c->BufferCond = Cond_Create();
  c->WorkCond = Cond_Create();
  c->InputGate = Sem_Create(0);
  c->ProcessGate = Sem_Create(0);
  const bool ok = c->StateLock && c->ProcessLock && c->InputLock && c->WaitLock && c->TitleLock && c->BufferCond &&
                  c->WorkCond && c->InputGate && c->ProcessGate;
  return ok ? ERR_NONE : ERR_OUT_OF_MEMORY;
}

void Player_DestroyLocks(PlayerCore* c) {
  Sem_Destroy(c->InputGate);
  Sem_Destroy(c->ProcessGate);
  Cond_Destroy(c->BufferCond);
  Cond_Destroy(c->WorkCond);
  for (CritSection* lock : {c->StateLock, c->ProcessLock, c->InputLock, c->WaitLock, c->TitleLock}) Lock_Destroy(lock);
  c->InputGate = c->ProcessGate = nullptr;
  c->BufferCond = c->WorkCond = nullptr;
  c->StateLock = c->ProcessLock = c->InputLock = c->WaitLock = c->TitleLock = nullptr;
}

// ---------------------------------------------------------------------------
// Gates and state

void Player_UpdateInputGate(PlayerCore* c) {
  const bool open = c->Demux && c->Input && !(c->InputEnded.load() && !c->LoadMode.load());
  SetGate(c, c->InputGate, &c->InputGateOpen, open);
}

void Player_UpdateProcessGate(PlayerCore* c) {
  const bool media = c->Demux && c->Input && c->Clock;
  const bool work = (Wanted(c) && !c->LoadMode.load()) || c->Resync.load() || c->Preroll.load();
  SetGate(c, c->ProcessGate, &c->ProcessGateOpen, (media && work) || c->PendingOpen);
}

void Player_UpdateGates(PlayerCore* c) {
  Player_UpdateInputGate(c);
  Player_UpdateProcessGate(c);
}

void Player_UpdatePriorities(PlayerCore* c) {
  if (!c->InputThread || !c->ProcessThread) return;
  const bool running = c->ClockRunning.load();
  int32_t process = 0;
  if (running && Context_GetAdvanced(c->Ctx, ADVP_AUDIO_PRIORITY) && !Player_ShowsVideo(c))
    process = kPriorityAudio;
  else if (running && Context_GetAdvanced(c->Ctx, ADVP_PRIORITY))
    process = kPriorityLow;
  SetPriority(c->ProcessThread, &c->ProcessPriority, process);
  const bool input = (Wanted(c) && !c->Resync.load()) || c->LoadMode.load();
  SetPriority(c->InputThread, &c->InputPriority, input ? kPriorityInput : kPriorityLow);
}

void Player_UpdateRunning(PlayerCore* c) {
  const bool wanted = Wanted(c);
  const bool running = wanted && !c->HoldBits.load() && !c->Resync.load() && !c->Preroll.load() && !c->LoadMode.load();
  c->ClockRunning = running;
  Player_UpdatePriorities(c);
  if (c->Clock) (void)Node_SetBool(c->Clock, TIMER_PLAY, running);
  if (c->Input && !c->Closing)
    (void)Node_SetBool(&c->Input->Base, kStreamPlaying, wanted || c->Resync.load() || c->Preroll.load());
  if (c->VideoOutput) (void)Node_SetBool(c->VideoOutput, VOUT_PLAY, running);

  int32_t state;
  if (!c->Input)
    state = PLAYER_STATE_NO_INPUT;
  else if (!c->Demux)
    state = PLAYER_STATE_NO_READER;
  else if (c->Resync.load() && !c->SoftResync.load())
    state = PLAYER_STATE_SYNCING;
  else if (wanted && !c->HoldBits.load() && (c->Preroll.load() || c->LoadMode.load()))
    state = PLAYER_STATE_BUFFERING;
  else
    state = running ? PLAYER_STATE_RUNNING : PLAYER_STATE_STOPPED;
  if (c->State.exchange(state) != state) Player_Notify(c, PLAYER_STATE);
}

void Player_UpdateKeepAwake(PlayerCore* c) {
  const bool wanted = Wanted(c);
  if (wanted && c->Demux && c->Resync.load()) return;
  const bool showing = Player_ShowsVideo(c) || Context_GetAdvanced(c->Ctx, ADVP_KEEP_AUDIO_DISPLAY);
  (void)Power_KeepScreenOn(c->Ctx, wanted && c->Demux, c->Benchmark.load() || (c->VideoPrimary && showing));
}

void Player_EndLoadMode(PlayerCore* c) {
  if (!c->LoadMode.load()) return;
  c->LoadMode = 0;
  Player_UpdateGates(c);
  Player_UpdateRunning(c);
  Player_Notify(c, PLAYER_LOAD_MODE);
}

void Player_SignalBuffer(PlayerCore* c) {
  if (c->Crashed.load()) return;
  LockGuard lock(c->WaitLock);
  Cond_Signal(c->BufferCond);
}

void Player_Wake(PlayerCore* c) {
  if (c->Crashed.load()) return;
  LockGuard lock(c->WaitLock);
  c->WorkCount.fetch_add(1);
  Cond_Signal(c->WorkCond);
}

// ---------------------------------------------------------------------------
// The workers

WorkerWait Player_InputRound(PlayerCore* c) {
  Enter(c, c->InputLock);
  if (!c->InputGateOpen.load() || !c->Demux) {
    Leave(c, c->InputLock);
    return {WaitKind::kGate, 0};
  }
  Demuxer* d = c->Demux;
  int32_t used = 0;
  ErrorCode r = Demuxer_Fill(d, c->FillLimit.load(), &used);
  if (r == ERR_DEVICE) {
    if (++c->DeviceErrors > kMaxDeviceErrors) r = ERR_END_OF_FILE;
  } else {
    c->DeviceErrors = 0;
  }
  int noDataSleep = 0;
  if (r == ERR_NEED_MORE_DATA) {
    WaitRecord wait{};
    (void)Demuxer_PrepareWait(d, &wait);
    c->NetWait = wait.Wait != nullptr;
    const ErrorCode waited = wait.Wait ? wait.Wait(&wait) : ERR_NOT_SUPPORTED;
    // Streams without a wait function (files) are polled.
    if (!wait.Wait || (waited != ERR_NONE && waited != ERR_TIMEOUT)) noDataSleep = kNoDataSleep;
  }
  if (r == ERR_END_OF_FILE) {
    c->InputEnded = 1;
    Player_UpdateInputGate(c);
  }
  // What the input brought (or its end) is work for the process thread.
  if (r != ERR_DEVICE) Player_Wake(c);
  // Settings change under InputLock: read them before leaving it.
  const bool md = c->MDMode != 0;
  const int32_t mdStart = c->MDStartBlocks;
  const int32_t refill = RefillTarget(c);
  Leave(c, c->InputLock);

  WorkerWait next = kNoWait;
  switch (r) {
    case ERR_DEVICE: return Sleep(kDeviceErrorSleep);
    case ERR_NEED_MORE_DATA:
      next = noDataSleep ? Sleep(noDataSleep) : kNoWait;
      break;
    case ERR_BUFFER_FULL: {
      if (c->LoadMode.load()) {
        PlayerLock lock(c, false);
        Player_EndLoadMode(c);
      }
      // The large buffer drains to its start level before the next refill,
      // so that the drive can rest.
      if (md && c->FillLimit.load() == c->BlockCount.load()) c->FillLimit = std::max(mdStart, 1);
      next = {WaitKind::kBufferCond, 0};
      break;
    }
    default:
      if (r == ERR_END_OF_FILE && c->LoadMode.load()) {
        PlayerLock lock(c, false);
        Player_EndLoadMode(c);
      }
      // A queue that drained to the start level of the large buffer fills up
      // again; a grown queue is filled to its new size.
      if (c->FillLimit.load() != c->BlockCount.load()) c->FillLimit = c->BlockCount.load();
      if (md && used > kMDQuickBlocks)
        next = Sleep(kNoDataSleep);
      else if (c->InputLockWaiters.load() > 0 ||
               (!c->NetWait.load() && used >= c->QuickThreshold + 2 * c->ReadAheadBlocks.load()))
        next = kYield;
      break;
  }
  // A buffering pause ends once the refill target is reached.
  if (c->LoadMode.load() && !c->Preroll.load() && used >= refill) {
    PlayerLock lock(c, false);
    Player_EndLoadMode(c);
  }
  return next;
}

WorkerWait Player_ProcessRound(PlayerCore* c) {
  Enter(c, c->ProcessLock);
  if (c->PendingOpen) {
    Leave(c, c->ProcessLock);
    bool poll = false;
    {
      PlayerLock lock(c, true);
      if (c->PendingOpen && Player_OpenProbe(c) == ERR_NEED_MORE_DATA && c->Input) {
        WaitRecord wait{};
        (void)Stream_Vmt(c->Input)->PrepareWait(c->Input, true, &wait);
        if (wait.Wait)
          (void)wait.Wait(&wait);
        else
          poll = true;
      }
    }
    return poll ? Sleep(kNoDataSleep) : kNoWait;
  }
  if (!c->ProcessGateOpen.load() || !c->Demux || !c->Clock) {
    Leave(c, c->ProcessLock);
    return {WaitKind::kGate, 0};
  }
  // Wakes from here on are work this round may not have seen.
  const uint32_t since = c->WorkCount.load();

  // One round of delivery at the clock's time. Headless runs hand over
  // no time, so no packet is late, and keep the clock's time for the rest.
  const Tick clock = Player_ClockTime(c);
  const bool untimed = c->Untimed.load() && clock >= 0;
  // Read before the round: once the input reported its end, all of its
  // data was queued ahead of the round, so a reader still wanting data
  // after it is at the end. An end reported during the round may have left
  // data the round did not see yet.
  const bool inputEnded = c->InputEnded.load();
  DemuxProcessState st{untimed ? FLOW_TIME_NONE : clock, c->Preroll.load(), 0, 0};
  ErrorCode r = Demuxer_Process(c->Demux, &st);
  Tick time = untimed && r != ERR_SYNCHRONIZED ? clock : st.Time;
  const Tick handed = untimed ? clock : st.Time;

  // The open, seek or resync found its synchronisation point.
  if (r == ERR_SYNCHRONIZED) Synchronised(c, time);
  // The pre-roll ends once the pipeline is full.
  if (c->Preroll.load() &&
      (r == ERR_END_OF_FILE || r == ERR_BUFFER_FULL ||
       (r == ERR_NEED_MORE_DATA && (c->InputEnded.load() || st.BlocksAfter >= c->BlockCount.load() - 2)))) {
    c->Preroll = 0;
    r = ERR_BUFFER_FULL;
    Player_UpdateRunning(c);
    Player_UpdateProcessGate(c);
  }
  // The decoders starve.
  if (r == ERR_NEED_MORE_DATA) {
    c->FillLimit = c->BlockCount.load();
    if (inputEnded) {
      r = ERR_END_OF_FILE;
    } else if (!c->LoadMode.load() && Wanted(c) && !c->Benchmark.load() && !c->Resync.load() && !c->Preroll.load()) {
      const int32_t blocks = c->BlockCount.load();
      if (st.BlocksAfter < blocks / 2) {
        // Underrun: a buffering pause until the refill target is reached.
        c->LoadMode = 1;
        c->Preroll = 1;
        Player_UpdateGates(c);
        Player_UpdateRunning(c);
        Player_Notify(c, PLAYER_LOAD_MODE);
      } else if (st.BlocksAfter >= blocks - 2) {
        // The queue is full and yet the decoders starve: it is too small.
        if (blocks < kMaxBlocks) {
          c->BlockCount = blocks + kGrowBlocks;
          c->FillLimit = blocks + kGrowBlocks;
          (void)Node_SetInt(&c->Demux->Base, FORMAT_BLOCK_LIMIT, blocks + kGrowBlocks);
        } else if (!c->Warned.exchange(1)) {
          Error_Report(c->Ctx, nullptr, PLAYER_CLASS, kWarnBufferText);
        }
      }
    }
  }
  // The position follows the round's time, except while resynchronising.
  if (!c->Resync.load() && time >= 0) c->Position = time;
  const int32_t blocksBefore = st.BlocksBefore, blocksAfter = st.BlocksAfter;
  // Position notices, about once per second of wall time at any speed.
  const bool seekPending = c->PendingPercent.Num >= 0 || c->PendingTime != TICK_NOT_SET;
  if (r != ERR_SYNCHRONIZED && time >= 0 && time >= c->NextNotice.load() && !c->Resync.load() &&
      !c->Benchmark.load() && !seekPending) {
    c->NextNotice = static_cast<Tick>(std::min<int64_t>(int64_t{time} + c->SpeedFactor.load(), INT32_MAX));
    Player_NotifyPosition(c);
  }
  Leave(c, c->ProcessLock);

  // A rebuild asked for by a node or by the reader's streams.
  if (c->RebuildRequested.load() || c->StreamsChanged.load()) {
    PlayerLock lock(c, true);
    const bool replace = c->RebuildRequested.exchange(false);
    c->StreamsChanged = false;
    if (c->Demux) {
      (void)Player_BuildGraph(c, -1, replace);
      if (replace) {
        const Tick position = c->Position.load();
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
      if (c->InputThread && c->InputPriority.load() < kPriorityInput)
        SetPriority(c->InputThread, &c->InputPriority, kPriorityInput);
      c->InputWaiting = 0;
      Player_SignalBuffer(c);
      next = WaitForWork(c->Resync.load() ? kResyncSleep : kStarvedSleep, since);
      break;
    case ERR_BUFFER_FULL: next = WaitForWork(kFullSleep, since); break;
    default:
      if (c->InputWaiting.load() && blocksAfter < blocksBefore) {
        Player_SignalBuffer(c);
        if (c->Resync.load()) next = WaitForWork(kSignalSleep, since);
      }
      if (next.Kind == WaitKind::kNone &&
          (c->LockWaiters.load() > 0 ||
           (!c->NetWait.load() && !c->Resync.load() &&
            (blocksAfter < c->QuickThreshold || !c->ClockRunning.load()))))
        next = kYield;
      break;
  }

  return next;
}

ErrorCode Player_ProcessLoop(Node* manager) {
  PlayerCore* c = Player_Core(manager);
  while (c->Attached.load()) RunWait(c, Player_ProcessRound(c), false);
  return ERR_NONE;
}

// ---------------------------------------------------------------------------
// Attaching

void Player_AttachUi(PlayerCore* c, Node* window) {
  Node* attached = c->Attached.load();
  if (attached == window) return;
  if (attached && window) Player_AttachUi(c, nullptr);
  if (window) {
    c->Attached = window;
    StartThreads(c);
    PlayerLock lock(c, true);
    // With the library the list is its own: the player starts empty.
    if (c->Items.empty() || !c->KeepList || c->ListNotRestored || Player_LibraryInUse(c)) {
      (void)Player_ResizeList(c, 0);
      c->PendingPercent = Fraction{-1, 0};
      c->PendingTime = TICK_NOT_SET;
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
    if (stored || !c->KeepList) (void)Player_ResizeList(c, 0);
  }
  c->Attached = nullptr;
  StopThread(c, &c->ProcessThread, &c->ProcessPriority, c->ProcessGate, &c->ProcessGateOpen);
  StopThread(c, &c->InputThread, &c->InputPriority, c->InputGate, &c->InputGateOpen);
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

void Player_SetManualWorkers(Node* player, bool manual) { Player_Core(player)->ManualWorkers = manual; }
