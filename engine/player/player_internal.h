// The player's state and the functions its files share. Only the player's
// own files and its tests include this header.
//
// Locks. Commands arrive as parameter sets (mostly on the UI thread) under
// Player_Lock, which takes StateLock, then ProcessLock, then (withInput)
// InputLock, always in that order. The input thread holds only InputLock
// around Fill; the process thread holds only ProcessLock around Process and
// takes Player_Lock for opens, rebuilds, the end of media and pending
// seeks. A caller waiting for the locks raises LockWaiters (and
// InputLockWaiters), which makes the workers yield. Get takes StateLock,
// except for FMNG_URL, which any thread reads under Media.UrlLock alone.
// Values that a worker changes under its own lock alone and a Get reads
// are atomics; everything else changes only under Player_Lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "engine/demux/demux.h"
#include "engine/graph/links.h"
#include "engine/player/player.h"
#include "framework/runtime/memory.h"
#include "framework/runtime/thread.h"
#include "framework/stream/stream.h"
#include "framework/text/lang.h"

struct Context;
struct LibraryLink;

namespace player {

using Atomic = std::atomic<int32_t>;

// One playlist entry.
struct PlaylistItem {
  char16_t Url[MAXPATH];
  char16_t Title[256];  // empty: no title
  Tick Length;          // TICK_NOT_SET unknown
  int32_t StartOffset;  // units of 16 ticks
  int32_t NotOpened;    // set until the item opens; tags and lengths are not written into it meanwhile
  int32_t UserWord;
  int32_t LibraryId;    // its media library row while the library is in use, -1 none
};

// Called exactly once per open with its result.
using OpenCompletion = ErrorCode (*)(PlayerCore* core, ErrorCode result);

using ::GraphEntry;

// What a worker does after one round.
// kWork: the process thread waits at most Ms for work, unless some came
// since the round began (Since: the count of Player_Wake calls then).
enum class WaitKind { kNone, kSleep, kGate, kBufferCond, kWork };
struct WorkerWait {
  WaitKind Kind;
  int32_t Ms;  // kSleep, kBufferCond (-1: without limit), kWork
  uint32_t Since = 0;
};

struct StepState {
  int32_t Step;      // +1, -1 or 0
  int32_t Attempts;  // positions left to try
  int32_t Automatic;
  int32_t InOpen;    // an open started by the step runs
};

inline constexpr int kMaxStreams = 64;
inline constexpr size_t kProbeSize = 6144;
inline constexpr int32_t kProbeWanted = 4096;
inline constexpr int32_t kMaxBlocks = 512;
inline constexpr int kMaxRedirects = 4;

// One param of the player. A row without Get or Set handler that names a
// Member reads and writes it as a plain stored setting, with Actions.
enum class SetLevel : uint8_t { kOwn, kState, kInput };
enum RowAction : uint32_t {
  kBool = 1,          // any non-zero value stores 1
  kNotify = 2,        // listeners (and the row's page) hear of the change
  kPushAudio = 4,     // the audio output gets the audio settings again
  kLayout = 8,        // the video layout is applied again
  kLimits = 0x10,     // Min and Max are declared; values beyond them are clamped
  kWhenChanged = 0x20,  // an unchanged value does nothing
  kOwnChoices = 0x40,   // Get answers the choice-list sub-queries itself
};
struct ParamRow;
struct Settings;
using RowGetFn = ErrorCode (*)(PlayerCore* core, const ParamRow& row, uint32_t id, void* out, size_t size);
using RowSetFn = ErrorCode (*)(PlayerCore* core, const ParamRow& row, const void* data, size_t size);
struct ParamRow {
  uint32_t Id;
  const char16_t* Name = nullptr;  // NULL: reached by id only
  uint32_t Type = 0;               // type word; 0: not listed by Enum (not saved, not dumped)
  FourCC Page = 0;                 // the settings page that shows it too
  int32_t Min = 0, Max = 0;
  uint32_t Actions = 0;
  FourCC Enum = 0;                 // language group of the choice texts
  const char16_t* Keywords = nullptr;
  FourCC ClassFilter = 0;
  const void* EnumValues = nullptr;  // the choices' values, in the order of their texts
  size_t EnumValuesSize = 0;
  uintptr_t Const = 0;
  uint32_t ArrayItem = 0;
  SetLevel Level = SetLevel::kState;
  int32_t Settings::*Member = nullptr;
  RowGetFn Get = nullptr;
  RowSetFn Set = nullptr;
};

// Locks, gates and the worker threads (player_threads.cpp).
struct ThreadState {
  CritSection* StateLock = nullptr;
  CritSection* ProcessLock = nullptr;
  CritSection* InputLock = nullptr;
  CritSection* WaitLock = nullptr;
  Condition* BufferCond = nullptr;
  // The process thread's wait for work (with WaitLock): new input, or room
  // in the audio output. WorkCount counts the wakes.
  Condition* WorkCond = nullptr;
  std::atomic<uint32_t> WorkCount{0};
  Semaphore* InputGate = nullptr;
  Semaphore* ProcessGate = nullptr;
  std::mutex GateMutex;  // keeps each gate's flag and semaphore count together
  std::atomic<bool> InputGateOpen{false};
  std::atomic<bool> ProcessGateOpen{false};
  std::atomic<int32_t> LockWaiters{0};
  std::atomic<int32_t> InputLockWaiters{0};
  std::atomic<uint32_t> StateOwner{0};  // thread holding StateLock through Player_Lock
  int32_t StateDepth = 0;
  std::atomic<bool> Crashed{false};  // lock operations do nothing any more
  Thread* InputThread = nullptr;
  Thread* ProcessThread = nullptr;
  Atomic InputPriority{0};
  Atomic ProcessPriority{0};
  std::atomic<Node*> Attached{nullptr};
  bool ManualWorkers = false;  // tests run the rounds themselves
  bool ShutDown = false;       // the shut-down event came: nothing is open any more
  Node* Advanced = nullptr;    // the advanced settings listened to (priorities)
};

// The open media: its stream, reader, tags and pending positions (player_open.cpp).
struct MediaState {
  Stream* Input = nullptr;       // the item's stream (or the filter in front of it)
  Stream* InputBelow = nullptr;  // the stream under a filter
  Demuxer* Demux = nullptr;
  Node* Clock = nullptr;         // SYST or the audio output's timer; not owned
  std::vector<FourCC> FailedClasses;
  MemBlock Probe{};
  int32_t ProbeLength = 0;
  ErrorCode LastRead = ERR_NONE;
  OpenCompletion PendingOpen = nullptr;
  int32_t Silent = 0, LocalOnly = 0, NoPlaylist = 0;
  int32_t Redirects = 0;  // redirects followed by the open in progress
  int32_t Remote = 0, RemoteOrUnc = 0;
  Atomic Live{0};
  Atomic Timed{1};
  int32_t NeedsReopen = 1;
  int32_t Closing = 0;
  Atomic Loading{0};
  TextTable Tags{};
  CritSection* TitleLock = nullptr;  // AutoTitle and ParamHook: used by whichever thread reports tags
  char16_t AutoTitle[256] = {};
  // A copy of the current item's URL (FMNG_URL) under a lock of its own,
  // taken by nothing else: an error report on a worker that holds
  // ProcessLock names its item without waiting for StateLock, which a
  // caller of Player_Lock holds while it waits for ProcessLock.
  std::mutex UrlLock;
  std::u16string OpenUrl;
  // The URL of the item whose open was just refused with a message (empty:
  // none): Play does not open it again to say the same once more; choosing
  // an item, this one too, clears it.
  std::u16string RefusedUrl;
  Fraction PendingPercent{-1, 0};
  Tick PendingTime = TICK_NOT_SET;
  int32_t PendingExact = 0;
  Fraction SavedPercent{-1, 0};
  Tick SavedTime = TICK_NOT_SET;
  int32_t SavedExact = 0;
  int32_t StartRequested = 0;
};

// The pipeline graph: its nodes, outputs and stream selection (player_graph.cpp).
struct GraphState {
  Node* AudioOutput = nullptr;
  Node* VideoOutput = nullptr;
  Node* VideoIdct = nullptr;
  Node* BufferedNode = nullptr;
  FourCC AOut = 0, VOut = 0, AOutMax = 0, VOutMax = 0;
  int32_t SelectedStream[4] = {-1, -1, -1, -1};
  bool StreamFailed[kMaxStreams] = {};
  std::vector<GraphEntry> Graph;  // sorted by node address
  FourCC IdctRefusedBy = 0;
  int32_t GraphStream = -1;  // the demuxer stream whose chain is being built
  std::atomic<bool> RebuildRequested{false};
  std::atomic<bool> StreamsChanged{false};  // the reader's streams changed inside Process
  int32_t FullscreenStart = 0;
  Node* EqualizerNode = nullptr;  // the EQUA singleton, referenced; NULL without one
  bool EqualizerUse = false;      // its Use as last heard
};

// Play state, buffering and position, shared by the worker threads and Get
// (player_threads.cpp, player_control.cpp).
struct PlaybackState {
  Atomic Play{0};
  Atomic FFwd{0};
  Atomic Resync{0};
  Atomic SoftResync{0};
  Atomic Preroll{0};
  Atomic LoadMode{0};
  Atomic Benchmark{0};
  uint32_t BenchStart = 0;
  Atomic BenchTime{0};
  int32_t BenchSavedMDMode = 0;
  Atomic InputEnded{0};
  Atomic InputWaiting{0};
  Atomic DeviceErrors{0};
  Atomic NetWait{0};
  Atomic ClockRunning{0};
  Atomic HoldBits{0};
  int32_t VideoPrimary = 1;
  Atomic Position{TICK_NOT_SET};
  Atomic NextNotice{TICK_NOT_SET};
  Atomic SpeedFactor{TICKSPERSEC};
  Fraction EffectiveSpeed{1, 1};
  Atomic BlockCount{0};
  Atomic FillLimit{0};
  int32_t QuickThreshold = 16;
  Atomic ByteRate{0};
  Atomic ReadAheadBlocks{0};
  Atomic Warned{0};
  Fraction ScrubFraction{-1, 0};
  int32_t ScrubKnown = 0;
  Atomic State{PLAYER_STATE_NO_INPUT};
  int32_t PausedForCall = 0;
  int32_t PausedForBackground = 0;
  Atomic Untimed{0};
};

// The stored settings behind the param table (player_params.cpp): plain
// rows read and write them through ParamRow::Member.
struct Settings {
  int32_t BufSizeBlocks = 75;
  int32_t MDSizeBlocks = 500;
  int32_t MDStartBlocks = 46;
  int32_t MDMode = 0;
  int32_t VUnderrun = 717;
  int32_t AUnderrunKB = 64;
  Tick BufPreload = 81920;
  int32_t Volume = 90;
  int32_t Mute = 0;
  int32_t AQual = 2;
  int32_t Stereo = 0;
  int32_t Balance = 0;
  int32_t PreAmp = 0;
  int32_t PlayAtOpen = 0;
  int32_t PlayAtOpenFull = 0;
  int32_t ReloadNetwork = 0;
  int32_t ContPlay = 0;
  int32_t OneClickPause = 1;
  int32_t OneClickFull = 1;
  int32_t KeepPlayAudio = 1;
  int32_t KeepPlayVideo = 0;
  Tick BwdStep = 163840;  // 10 s
  Tick FwdStep = 163840;
  Fraction Speed{1, 1};
  Fraction FFSpeed{2, 1};
  int32_t LowDelay = 0;
  int32_t TimerLeft = 0;
  int32_t ListNotRestored = 0;
  int32_t Dither = 0;
  Fraction FullZ{0, 1};  // zoom in full screen (0/1 fit best; a negative numerator asks the output)
  Fraction SkinZ{0, 1};  // zoom in the skin's viewport
  int32_t Deinterlace = 0;
  int32_t FullDir = 0;   // Direction in full screen; bit 8 absolute, -1 none
  int32_t SkinDir = -1;
  int32_t Clipping = 0;
  int32_t Clipping2 = 0;
  int32_t AutoPreRot = 0;
  int32_t Fullscreen = 0;
  int32_t Smooth = 1;  // 0 off, 1 only for 50 %, 2 on
  int32_t VQual = 2;
  Fraction Aspect{1, 1};
  int32_t ShowInBack = 0;
  int32_t VOutAccel = 1;
  int32_t Background = 0;
  int32_t Foreground = 1;
  int32_t SuspendVideo = 0;
  int32_t Repeat = 1;
  int32_t KeepList = 1;
  int32_t ExitAtEnd = 0;
};

// What the video output was given and the video side's own state
// (player_video.cpp).
struct VideoState {
  Rect SkinViewport{};
  bool VideoSuspended = false;  // the graph was rebuilt without video; VOut waits in SuspendedVOut
  FourCC SuspendedVOut = 0;
  int32_t Hidden = 0;           // HideVideo
  int32_t Stopped = 0;          // Stop rewound the media: no picture until it plays or seeks again
  int32_t AppliedDir = 0;
  Rect AppliedRect{};
  int32_t Overlay = 0;
  int32_t OutputWindowClipped = 0;
  int32_t VideoCaps = -1;       // the video output's Caps, -1 unknown
  int32_t BackgroundState = 0;  // as last given to the graph
  bool IdctCompanion = false;   // some video output class has a companion IDCT class
  Node* ColorProfile = nullptr; // COLO, referenced; NULL without one
  Array DumpNodes{};            // the graph's nodes as the node dump last asked for them
  bool ReadingBack = false;     // the audio settings are being read back from the system
  bool SystemVolume = false;    // ADVP SysVol as last heard
};

// The play list and its order (player_list.cpp).
struct ListState {
  std::vector<PlaylistItem> Items;
  std::vector<int32_t> Order;
  int32_t Current = 0;
  int32_t Shuffle = 0;
  int32_t DurationSet = 0;
  uint32_t Seed = 0;
  StepState Step{};
  PlayerListHook ListHook{};
};

}  // namespace player

struct PlayerCore {
  Player* Self = nullptr;
  Context* Ctx = nullptr;

  player::ThreadState Threads;
  player::MediaState Media;
  player::GraphState Pipeline;
  player::PlaybackState Playback;
  player::Settings Params;
  player::VideoState Video;
  player::ListState List;
  PlayerParamHook ParamHook{};  // with Media.TitleLock

  // The media library (player_library.cpp): all NULL while it is not in use.
  Node* LibraryHub = nullptr;           // the manager singleton, referenced
  const LibraryLink* Library = nullptr;  // its link
  Node* Browser = nullptr;              // the player's browser, referenced
  int32_t PaneId = 0;
};

// --- player.cpp ------------------------------------------------------------------------------
void Player_Startup(PlayerCore* core);
void Player_Shutdown(PlayerCore* core);
PlayerCore* Player_Core(Node* player);
Node* Player_Node(PlayerCore* core);
// Notifies a parameter (posted to the UI thread when raised elsewhere) and
// calls the parameter hook for the ids it follows.
void Player_Notify(PlayerCore* core, uint32_t id);
// Blocks from the buffer settings: MDMode ? MDSize : BufSize.
int32_t Player_BufferBlocks(const PlayerCore* core);

// --- player_params.cpp ----------------------------------------------------------------------
// The param table, and the row of an id (NULL: none).
std::span<const player::ParamRow> Player_ParamRows();
const player::ParamRow* Player_FindRow(uint32_t id);
// What Meta answers for a row (the type word as this device has it).
uintptr_t Player_RowMeta(Context* context, const player::ParamRow& row, uint32_t kind);
ErrorCode Player_Get(Node* player, uint32_t id, void* out, size_t size);
ErrorCode Player_Set(Node* player, uint32_t id, const void* data, size_t size);
ErrorCode Player_Enum(Node* player, Array* outIds);
uintptr_t Player_Meta(Node* player, uint32_t id, uint32_t kind);
uint32_t Player_FindParam(Node* player, const char16_t* name);

// --- player_threads.cpp ----------------------------------------------------------------------
void Player_Lock(PlayerCore* core, bool withInput);
void Player_Unlock(PlayerCore* core, bool withInput);
class PlayerLock {
 public:
  PlayerLock(PlayerCore* core, bool withInput) : core_(core), input_(withInput) { Player_Lock(core, withInput); }
  ~PlayerLock() { Player_Unlock(core_, input_); }
  PlayerLock(const PlayerLock&) = delete;
  PlayerLock& operator=(const PlayerLock&) = delete;

 private:
  PlayerCore* core_;
  bool input_;
};
// StateLock alone (what Get takes); nothing after a crash.
class PlayerStateLock {
 public:
  explicit PlayerStateLock(PlayerCore* core);
  ~PlayerStateLock();
  PlayerStateLock(const PlayerStateLock&) = delete;
  PlayerStateLock& operator=(const PlayerStateLock&) = delete;

 private:
  PlayerCore* core_;
};
// Whether the calling thread holds the player's locks through Player_Lock.
bool Player_HoldsLocks(PlayerCore* core);
ErrorCode Player_CreateLocks(PlayerCore* core);
void Player_DestroyLocks(PlayerCore* core);
void Player_UpdateGates(PlayerCore* core);
void Player_UpdateInputGate(PlayerCore* core);
void Player_UpdateProcessGate(PlayerCore* core);
// Recomputes ClockRunning and pushes it to the clock, the stream and the
// video output; priorities and State follow.
void Player_UpdateRunning(PlayerCore* core);
void Player_UpdatePriorities(PlayerCore* core);
void Player_UpdateKeepAwake(PlayerCore* core);
// Ends a buffering pause (LoadMode) when one is on.
void Player_EndLoadMode(PlayerCore* core);
void Player_SignalBuffer(PlayerCore* core);
// Wakes the process thread from its wait for work (any thread).
void Player_Wake(PlayerCore* core);
void Player_AttachUi(PlayerCore* core, Node* window);
// One round of each worker (tests with ManualWorkers call them directly).
player::WorkerWait Player_InputRound(PlayerCore* core);
player::WorkerWait Player_ProcessRound(PlayerCore* core);
ErrorCode Player_ProcessLoop(Node* manager);
// Listeners on the Context: application window, calls, crash.
void Player_AddContextListeners(PlayerCore* core);
void Player_RemoveContextListeners(PlayerCore* core);

// --- player_open.cpp -----------------------------------------------------------------------
ErrorCode Player_OpenCurrent(PlayerCore* core, bool silent, bool localOnly, bool noPlaylist,
                             player::OpenCompletion completion);
ErrorCode Player_OpenProbe(PlayerCore* core);
void Player_CloseMedia(PlayerCore* core, bool keepPlayState, bool keepSelection, bool notify);
// Cancels a pending open (its completion gets ERR_CANCELED) and closes.
void Player_CancelAndClose(PlayerCore* core);
ErrorCode Player_OnOpenedDefault(PlayerCore* core, ErrorCode result);
ErrorCode Player_OnOpenedPlay(PlayerCore* core, ErrorCode result);
ErrorCode Player_OnOpenedFFwd(PlayerCore* core, ErrorCode result);
ErrorCode Player_StopOnError(PlayerCore* core, ErrorCode result);
ErrorCode Player_PassResult(PlayerCore* core, ErrorCode result);
void Player_OnTag(void* data, FourCC tag, int32_t stream, const char16_t* text);
int Player_ReadTag(Node* manager, FourCC tag, int32_t number, char16_t* text, size_t size);
void Player_InitTags(PlayerCore* core);
void Player_FreeTags(PlayerCore* core);
void Player_SetAutoTitle(PlayerCore* core, const char16_t* title);
void Player_GetAutoTitle(PlayerCore* core, char16_t* out, size_t size);
// The file name (local paths and URLs with a folder), else the whole URL;
// '_' and "%20" shown as spaces.
void Player_TitleFromUrl(const char16_t* url, char16_t* out, size_t size);
// The URL as messages show it: without user information.
void Player_DisplayUrl(const char16_t* url, char16_t* out, size_t size);
// What names an item that has no title: its file name without the
// extension, else its URL as messages show it.
void Player_NameFromUrl(const char16_t* url, char16_t* out, size_t size);
// Whether the item's title is only what the library stores for an item
// without a title tag (its file name with the extension, or its URL
// without the scheme): such a title is shown as the item's name.
bool Player_TitleIsStandIn(const player::PlaylistItem& item);
void Player_ApplyLowDelay(PlayerCore* core);
// The stream's Length, -1 when unknown.
filepos_t Player_StreamLength(PlayerCore* core);

// --- player_graph.cpp ----------------------------------------------------------------------
ErrorCode Player_BuildGraph(PlayerCore* core, int32_t layoutMode, bool quiet);
// Releases every node of the graph (the stream pins are disconnected).
void Player_ReleaseGraph(PlayerCore* core);
int Player_OnStreamsChanged(void* data, void* arg1, void* arg2);
int Player_OnDemuxerReset(void* data, void* arg1, void* arg2);
ErrorCode Player_ReplaceRequest(PlayerCore* core, const Pin* pin);
ErrorCode Player_SelectStream(PlayerCore* core, int32_t type, int32_t index);
// Sends a flow event (flush, resend) to every node of the graph.
void Player_SendToGraph(PlayerCore* core, uint32_t event);
void Player_SetGraphInt(PlayerCore* core, uint32_t id, int32_t value);
void Player_ResetOutputCounters(PlayerCore* core);
// Makes timer the clock, carrying the current time and speed over.
void Player_SetClock(PlayerCore* core, Node* timer);
void Player_PushAudioSettings(PlayerCore* core, Node* output);
bool Player_IsFailed(const PlayerCore* core, FourCC id);
// Takes the equalizer (when one is registered) and listens to its Use,
// which splices it in front of the audio output and out again; Detach lets
// it go.
void Player_AttachEqualizer(PlayerCore* core);
void Player_DetachEqualizer(PlayerCore* core);
// Whether a moving picture is shown.
bool Player_ShowsVideo(PlayerCore* core);

// --- player_control.cpp -------------------------------------------------------------------
void Player_ApplyPlayState(PlayerCore* core, bool stop);
void Player_ApplySpeed(PlayerCore* core);
ErrorCode Player_Seek(PlayerCore* core, Tick time, const Fraction* percent, bool exact);
ErrorCode Player_RequestSeek(PlayerCore* core, Tick time, const Fraction* percent, bool exact);
void Player_Resync(PlayerCore* core, bool usePosition, bool flush);
Tick Player_GetPosition(PlayerCore* core, Tick* duration);
void Player_FormatTime(PlayerCore* core, char16_t* text, size_t size, int mode);
// With storeLength a known duration also becomes the item's length.
ErrorCode Player_GetPercent(PlayerCore* core, Fraction* out, bool storeLength);
void Player_SetHoldBits(PlayerCore* core, int32_t bits);
// Backward (-1) or Forward (+1): a seek by BwdStep or FwdStep, or by 1/256
// of the stream where the time is not known; without a timed media, the
// previous or next item (or chapter).
ErrorCode Player_StepTime(PlayerCore* core, int32_t direction, const void* data, size_t size);
void Player_NotifyPosition(PlayerCore* core);
ErrorCode Player_SetPlay(PlayerCore* core, bool on);
ErrorCode Player_SetFFwd(PlayerCore* core, bool on);
// Starts (on) or ends the benchmark.
void Player_Benchmark(PlayerCore* core, bool on);
// The demuxer's Duration, TICK_NOT_SET unknown.
Tick Player_Duration(PlayerCore* core);
// Reads the clock's time (TICK_NOT_SET without clock).
Tick Player_ClockTime(PlayerCore* core);

// --- player_video.cpp ------------------------------------------------------------------------
// Pushes the video settings to the video output (NULL: none) in their
// order; with apply the result is kept and a picture is shown again (mode
// 0: the buffered node resends its last frame, above 0 or without one: a
// resynchronisation in place; below 0 nothing).
void Player_ApplyVideoLayout(PlayerCore* core, Node* output, int32_t mode, bool apply);
// Stop hides the picture (the view shows its background) until playing
// or a seek shows it again.
void Player_SetVideoStopped(PlayerCore* core, bool stopped);
void Player_GetVideoArea(Node* player, PlayerVideoArea* area);
// Background state := Background and not ShowInBack and neither Play nor
// FFwd; a change reaches every graph node that answers the suspend param.
void Player_UpdateBackground(PlayerCore* core);
// Foreground off stops what may not play on in the background; on resumes
// what it stopped (with ContPlay).
void Player_ApplyForeground(PlayerCore* core);
ErrorCode Player_SetSuspendVideo(PlayerCore* core, bool on);
ErrorCode Player_FullscreenPlay(PlayerCore* core, bool on);
ErrorCode Player_SetFullscreen(PlayerCore* core, bool on);
// With ADVP SysVol: Vol, Mute and balance read back from the audio output
// (or the AOut class's singleton).
void Player_ReadBackAudio(PlayerCore* core);
// Notifies a param on the settings page that shows it (AUDI, VIDE, PLAB).
void Player_NotifyPage(PlayerCore* core, FourCC page, uint32_t id);
// Writes dump.xml in the documents folder and tells the user.
ErrorCode Player_Dump(PlayerCore* core);

// --- player_chapters.cpp ----------------------------------------------------------------------
// A chapter time text ("h:m:s" or "h:m:s.ms") in ticks; false when it does
// not parse or lies beyond the tick range.
bool Chapter_ParseTime(const char16_t* text, Tick* out);
// The chapter playing at position (1 + the chapters from the second on
// that start at or before it), -1 without position or chapters.
int32_t Chapter_Number(const std::vector<Tick>& times, Tick position);
// The chapter (1..) a step forward (+1) or back (-1) goes to, 0 none: the
// first after (the last before) the position that is not near it.
int32_t Chapter_Step(const std::vector<Tick>& times, Tick position, int32_t step);
int32_t Player_GetChapter(PlayerCore* core);
// Seeks to chapter number; ERR_INVALID_DATA when it does not exist.
ErrorCode Player_SetChapter(PlayerCore* core, int32_t number);
// Seeks to the next (+1) or previous (-1) chapter; false when there is none.
bool Player_StepChapter(PlayerCore* core, int32_t step);
// The chapter list (query PARAM_ENUM_LIST) or whether it has choices.
ErrorCode Player_GetChapterList(PlayerCore* core, uint32_t query, void* out, size_t size);

// --- player_list.cpp ------------------------------------------------------------------------
ErrorCode Player_ResizeList(PlayerCore* core, int32_t count);
ErrorCode Player_SetItem(PlayerCore* core, uint32_t id, const void* data, size_t size);
ErrorCode Player_GetItem(PlayerCore* core, uint32_t id, void* out, size_t size);
void Player_SwapListItems(Node* player, int32_t a, int32_t b);
ErrorCode Player_SelectItem(PlayerCore* core, int32_t index, bool reshuffle, bool silent, bool localOnly);
ErrorCode Player_SelectOrder(PlayerCore* core, int32_t position);
ErrorCode Player_Step(PlayerCore* core, int32_t step, bool automatic, bool failed);
void Player_BuildOrder(PlayerCore* core, bool keepCurrent);
void Player_ListChanged(PlayerCore* core);
int32_t Player_OrderPosition(PlayerCore* core);
void Player_FormatListPos(PlayerCore* core, char16_t* out, size_t size);
player::PlaylistItem* Player_CurrentItem(PlayerCore* core);
// The media's tags name it: its display title becomes the current item's
// title (once the item has opened).
void Player_StoreTitle(PlayerCore* core);
// Stores a newly known duration as the current item's length.
void Player_StoreLength(PlayerCore* core, Tick duration);
// Inserts an empty item at index (clamped to the list); the items from
// there move up by one, and Current with them when it named one of them.
// False when the list is full.
bool Player_InsertItem(PlayerCore* core, int32_t index);
// Sets an item's URL: url without its user information, which is kept for
// the session's requests only (framework/credentials.h), so that no list,
// library row, title or message shows a password.
void Player_SetItemUrl(PlayerCore* core, player::PlaylistItem* item, const char16_t* url);
// Removes item index; Current keeps naming its item (the next one when it
// was the removed item).
void Player_RemoveItem(PlayerCore* core, int32_t index);
// The list changed in bulk: notifies the change, ListPos and ListCount.
void Player_ListResized(PlayerCore* core);
// The commands of the list (Next, Prev, NextFile, PrevFile, Stop,
// CloseMedia, SelectAtStart, Open, OpenPod); ERR_INVALID_PARAM for others.
ErrorCode Player_ListCommand(PlayerCore* core, uint32_t id, const void* data, size_t size);
ErrorCode Player_BulkInsert(PlayerCore* core, const void* data, size_t size);

// --- player_playlist.cpp ---------------------------------------------------------------------
// Reads the entries of a playlist file (the candidate classes in rating
// order; bytes already read from the stream are handed over first) into
// the list at *index, which moves past them. Entries are resolved against
// the list's folder; those of a list opened from a remote URL are kept only
// when remote. With replace the list's own item (at *index before the
// call) makes room for the entries. True when entries were inserted.
bool Player_LoadPlaylistFile(PlayerCore* core, const Array* classes, Stream* stream, int32_t* index,
                             const char16_t* url, const uint8_t* bytes, size_t length, int32_t refresh,
                             bool replace);
// Inserts entry at *index, which moves past it, for a list read into the
// list at start; with replace the first entry takes the place of the list's
// own item. False when the list is full.
bool Player_PlaceListEntry(PlayerCore* core, const player::PlaylistItem& entry, int32_t* index, int32_t start,
                           bool replace);
// Whether an entry of a list read from listUrl may stand in the list: any
// entry of a local list, only remote ones (http, https, rtsp, mms) of a
// remote list (which must not point the player at local files).
bool Player_KeepListEntry(const char16_t* listUrl, const char16_t* entryUrl);
// The media files of the storage folders become the list (FindFiles).
void Player_FindFiles(PlayerCore* core);

// --- player_library.cpp ----------------------------------------------------------------------
// At start-up: the library is in use when the platform has its database
// on and the library's manager gives the player's browser; the player
// registers its pane. At shut-down (after the detach) it lets them go.
void Player_ConnectLibrary(PlayerCore* core);
void Player_DisconnectLibrary(PlayerCore* core);
// Whether the media library holds the list and the resume positions.
bool Player_LibraryInUse(const PlayerCore* core);
// Finds or adds item index's row by its URL and start offset.
void Player_LinkItem(PlayerCore* core, int32_t index);
// The current item's resume pair: stored from Percent (0, 0 unknown), or cleared.
void Player_StoreResume(PlayerCore* core);
void Player_ClearResume(PlayerCore* core);
int32_t Player_CurrentLibraryId(PlayerCore* core);
// LibraryList: the ids of the items that are still library items; set,
// the list becomes the items of the ids (at most PLAYER_MAX_ITEMS; an id
// that is no item leaves an empty entry), the former current item staying
// current where the list holds it. The set answers ERR_INVALID_PARAM.
ErrorCode Player_GetLibraryList(PlayerCore* core, Array* out);
ErrorCode Player_SetLibraryList(PlayerCore* core, const int32_t* ids, size_t count);
// Player_LoadPlaylistFile with the library: the file is imported there and
// its items join the list at *index.
bool Player_ImportPlaylist(PlayerCore* core, const Array* classes, Stream* stream, int32_t* index,
                           const char16_t* url, const uint8_t* bytes, size_t length, int32_t refresh, bool replace);
// At detach: the resume pair, the list and the now-playing state.
ErrorCode Player_StoreLibraryState(PlayerCore* core);
// The time an item opens at: its start offset, with the library in use
// (TICK_NOT_SET otherwise or for offset 0).
Tick Player_LibraryStartTime(const PlayerCore* core, const player::PlaylistItem& item);

// Test seam: with manual workers, attaching starts no threads and the test
// runs Player_InputRound and Player_ProcessRound itself.
void Player_SetManualWorkers(Node* player, bool manual);
