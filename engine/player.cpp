// The classes FMNG and PLAY: construction, the start-up defaults and the
// parameter surface. Set runs at one of three lock levels: broadcast events
// go to the inherited Set, seeks and replacement requests take what they
// need, settings run under Player_Lock(0), and play-state, buffer, list and
// graph changes under Player_Lock(1). Get takes StateLock.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "engine/output.h"
#include "engine/param_value.h"
#include "engine/player_internal.h"
#include "framework/advanced.h"
#include "framework/class.h"
#include "framework/context.h"
#include "framework/date.h"
#include "framework/platform.h"
#include "framework/wcs.h"

using namespace player;

namespace {

// Lower bound for sizes that pass through KBToBlocks. The two start-up sizes below are already in
// blocks and are stored without it.
constexpr int32_t kMinBlocks = 8;
constexpr int32_t kSmallVersion = 420;   // platform Ver at or below it: a smaller default buffer
constexpr int32_t kSmallBufSize = 37;
constexpr int32_t kPhoneBufSize = 18;
constexpr int32_t kPhoneQuickThreshold = 8;
constexpr int32_t kMaxVolume = 100;
constexpr int32_t kPermille = 1000;
constexpr uint32_t kItemKind = 0xf000;  // of an item's parameter id (the rest is its index)

// The cast needs the node to be the first member of Player. Player_Node is the way back from the
// core to the node.
Player* AsPlayer(Node* node) { return reinterpret_cast<Player*>(node); }
// The table is looked up by PLAYER_CLASS, the class that installs these methods. Get, Set, Enum
// and Meta pass on through it what they do not handle themselves.
const NodeVmt* Inherited(Node* node) { return Node_GetInheritedVmt(node, PLAYER_CLASS); }

// The product is taken in 64 bits because kb comes from the caller and kb * 1024 leaves 32 bits
// from 2097152 on. A part block is dropped, and a zero or negative size ends at 8 blocks.
int32_t KBToBlocks(int32_t kb) { return std::max(static_cast<int32_t>(int64_t{kb} * 1024 / FORMAT_BLOCK_SIZE), kMinBlocks); }
// The core counts in blocks while the parameters are in KB. A size read back can differ from the
// one set, since KBToBlocks rounds down to whole blocks and raises small values to kMinBlocks.
int32_t BlocksToKB(int32_t blocks) { return blocks * (FORMAT_BLOCK_SIZE / 1024); }

// The best class derived from base (0 when none).
FourCC BestClass(Context* context, FourCC base) {
  Array ids;
  Array_InitOn(&ids, nullptr);
  Class_ListDerived(context, &ids, base);
  // The first entry is taken as the best, so the answer rests on the order in which
  // Class_ListDerived fills the array. The id is copied out before the array is freed.
  const FourCC best = Array_Count<FourCC>(&ids) ? Array_Data<FourCC>(&ids)[0] : 0;
  Array_Free(&ids);
  return best;
}

bool UsableOutput(Context* context, FourCC id, FourCC base) {
  // An id of 0 is answered with false without a lookup. Otherwise the class must be known, ready,
  // derived from base and not abstract, since the graph has to create a node of it.
  NodeClass* record = id ? Class_Find(context, id) : nullptr;
  return record && record->State == CLASS_READY && Class_DerivesFrom(record, base) &&
         !(record->Flags & CFLAG_ABSTRACT);
}

// Settings that are a stored value and what follows a change of it.
enum SettingAction : uint32_t {
  kBool = 1,       // any non-zero value stores 1
  kNotify = 2,     // listeners hear of the change
  kPushAudio = 4,  // the audio output gets the audio settings again
};

// One row serves both directions: GetParam reads through Member and SetSetting writes through it.
// A plain integer setting therefore needs a row in kSettings and its meta entries, but no case in
// the switches.
struct SettingRow {
  uint32_t Id;
  // Points to a plain int32_t member, so the atomic fields of the core, such as Play or Benchmark,
  // cannot be listed in the table.
  int32_t PlayerCore::*Member;
  int32_t Min, Max;  // values beyond them are clamped
  // With kBool set, Min and Max are not looked at; SetSetting stores 0 or 1 instead of clamping.
  uint32_t Actions;
};

// 600 seconds of 16384 ticks each. The meta table uses the same constant as the upper limit of
// both step parameters, so the two stay equal.
constexpr int32_t kMaxStep = 9830400;  // ticks (10 minutes)
constexpr int32_t kMaxPreAmp = 100;

// GetParam and SetLocked look here before their switches, so a case there for an id that has a row
// here would not be reached. Balance spans the whole int32_t range, which makes its clamp a no-op.
constexpr SettingRow kSettings[] = {
    {PLAYER_REPEAT, &PlayerCore::Repeat, 0, 2, kNotify},
    {PLAYER_PLAY_AT_OPEN, &PlayerCore::PlayAtOpen, 0, 1, kBool},
    {PLAYER_RELOAD_NETWORK, &PlayerCore::ReloadNetwork, 0, 1, kBool},
    {PLAYER_CONT_PLAY, &PlayerCore::ContPlay, 0, 1, kBool},
    {PLAYER_ONE_CLICK_PAUSE, &PlayerCore::OneClickPause, 0, 1, kBool},
    {PLAYER_MUTE, &PlayerCore::Mute, 0, 1, kBool | kNotify | kPushAudio},
    {PLAYER_AQUAL, &PlayerCore::AQual, 0, 2, kNotify | kPushAudio},
    {PLAYER_KEEP_LIST, &PlayerCore::KeepList, 0, 1, kBool},
    {PLAYER_KEEP_PLAY_AUDIO, &PlayerCore::KeepPlayAudio, 0, 1, kBool},
    {PLAYER_BWD_STEP, &PlayerCore::BwdStep, 0, kMaxStep, 0},
    {PLAYER_KEEP_PLAY_VIDEO, &PlayerCore::KeepPlayVideo, 0, 1, kBool},
    {PLAYER_STEREO, &PlayerCore::Stereo, 0, 4, kNotify | kPushAudio},
    {PLAYER_PLAY_AT_OPEN_FULL, &PlayerCore::PlayAtOpenFull, 0, 1, kBool},
    {PLAYER_FWD_STEP, &PlayerCore::FwdStep, 0, kMaxStep, 0},
    {PLAYER_BALANCE, &PlayerCore::Balance, INT32_MIN, INT32_MAX, kNotify | kPushAudio},
    {PLAYER_PREAMP, &PlayerCore::PreAmp, -kMaxPreAmp, kMaxPreAmp, kNotify | kPushAudio},
    {PLAYER_EXIT_AT_END, &PlayerCore::ExitAtEnd, 0, 1, kBool},
    {PLAYER_ONE_CLICK_FULL, &PlayerCore::OneClickFull, 0, 1, kBool},
};

// A linear search, so the rows need no order. nullptr is the normal answer for an id that has no
// row and sends the caller on to its switch.
const SettingRow* FindSetting(uint32_t id) {
  for (const SettingRow& row : kSettings)
    if (row.Id == id) return &row;
  return nullptr;
}

// The buffer settings changed: the reader gets the new block count.
void ApplyBufferSettings(PlayerCore* c) {
  c->Warned = 0;
  // The count is derived again instead of being taken from the changed size, because MDMode
  // decides which of the two sizes is in force. Changing the size of the other mode gives the same
  // count as before.
  c->BlockCount = Player_BufferBlocks(c);
  // With no demuxer open the count just waits in BlockCount.
  if (c->Demux) (void)Node_SetInt(&c->Demux->Base, FORMAT_BLOCK_LIMIT, c->BlockCount.load());
}

// An output class was chosen: the graph follows.
ErrorCode SetOutputClass(PlayerCore* c, FourCC* chosen, FourCC id, FourCC base, FourCC best) {
  // An id of 0 is stored as it is. Only a non-zero id that cannot be used is replaced, for
  // instance a saved class that is not ready on this device; best may itself be 0 when no class
  // was found.
  if (id && !UsableOutput(c->Ctx, id, base)) id = best;
  *chosen = id;
  (void)Player_BuildGraph(c, 1, false);
  // The choice stays stored and the call succeeds whatever building the graph answers.
  return ERR_NONE;
}

// A better output class than the one remembered: a user's choice follows.
ErrorCode SetBestOutput(PlayerCore* c, FourCC* chosen, FourCC remembered, FourCC best) {
  // Three things must hold: the best class differs from the remembered one, an output is chosen at
  // all, and it is not already the best. With A remembered and chosen and B now the best, B is
  // chosen. With B remembered, a user's later choice of A is left alone.
  if (remembered != best && *chosen && *chosen != best) {
    *chosen = best;
    (void)Player_BuildGraph(c, 1, false);
  }
  // The remembered id is used for the comparison only; it does not overwrite AOutMax or VOutMax,
  // which hold what Startup found.
  return ERR_NONE;
}

// The advanced settings changed: the thread priorities follow.
int OnAdvancedChanged(void* data) {
  // data is the core that Startup gave to Node_AddListener. Shutdown removes the listener with the
  // same function and pointer, which has to happen before the core is freed.
  auto* c = static_cast<PlayerCore*>(data);
  PlayerLock lock(c, false);
  Player_UpdatePriorities(c);
  return 0;
}

// Runs at EVENT_STARTUP, before the inherited Set gets the event. The device facts must be applied
// before the block count is derived from BufSizeBlocks at the end.
void Startup(PlayerCore* c) {
  // The test of c->Advanced keeps a second start-up event from adding the listener twice.
  if (Platform* p = Platform_Of(c->Ctx); p && p->Advanced && !c->Advanced) {
    c->Advanced = p->Advanced;
    Node_AddListener(c->Advanced, ADVP_CHANGED, OnAdvancedChanged, c);
  }
  const DeviceFacts* facts = Device_Of(c->Ctx);
  if (facts && facts->Ver <= kSmallVersion) c->BufSizeBlocks = kSmallBufSize;
  // Comes after the version test on purpose of order: a smartphone that also has a low Ver ends
  // with 18 blocks, not 37.
  if (facts && facts->Type == DEVICE_TYPE_SMARTPHONE) {
    c->BufSizeBlocks = kPhoneBufSize;
    c->QuickThreshold = kPhoneQuickThreshold;
  }
  Player_AttachEqualizer(c);
  // The chosen class and the best one start out equal. A later PLAYER_AOUT or PLAYER_VOUT replaces
  // the choice, while the best class stays as the fallback for an unusable id.
  c->AOut = c->AOutMax = BestClass(c->Ctx, AOUT_CLASS);
  c->VOut = c->VOutMax = BestClass(c->Ctx, VOUT_CLASS);
  // CreatePlayer already derived these two, but from the size in force before the device facts
  // were known.
  c->BlockCount = Player_BufferBlocks(c);
  c->FillLimit = c->BlockCount.load();
}

ErrorCode CreatePlayer(Player* player) {
  auto* c = new (std::nothrow) PlayerCore;
  if (!c) return ERR_OUT_OF_MEMORY;
  // The core is linked to the player before the first later step that can fail, so DeletePlayer
  // can still reach it after an early return.
  player->Core = c;
  // Self and Ctx must be set before the helpers below run: they get only the core, and Player_Node
  // finds the node through Self.
  c->Self = player;
  c->Ctx = Context_Of(player);
  if (const ErrorCode e = Player_CreateLocks(c)) return e;
  Player_InitTags(c);
  // Makes this player the one the platform knows. DeletePlayer takes the pointer back.
  if (Platform* p = Platform_Of(player)) p->Player = &player->Base;
  c->Seed = static_cast<uint32_t>(Date_Now()) + Time_GetTicks();
  // BlockCount and FillLimit start equal, so the limit is the whole buffer. Startup repeats both
  // lines once the device facts are applied.
  c->BlockCount = Player_BufferBlocks(c);
  c->FillLimit = c->BlockCount.load();
  Player_UpdateGates(c);
  char16_t name[MAXPATH];
  // The buffer is not initialised, so a project name that cannot be read is turned into an empty
  // string before it is used as the title.
  if (Node_GetString(&c->Ctx->Base.Base, CONTEXT_PROJ_NAME, name, MAXPATH) != ERR_NONE) name[0] = 0;
  Player_SetAutoTitle(c, name);
  Player_AddContextListeners(c);
  return ERR_NONE;
}

// At shut-down, while every other singleton still exists: the threads end,
// the media closes and the clock (a singleton of its own) is let go.
void Shutdown(PlayerCore* c) {
  // Called both for EVENT_SHUTDOWN and from DeletePlayer, so a second call must do nothing. A core
  // without its StateLock was not fully built and has nothing to close here.
  if (!c->StateLock || c->ShutDown) return;
  c->ShutDown = true;
  // The listeners go first, so that neither the context nor the advanced settings call into a core
  // that is being taken down.
  Player_RemoveContextListeners(c);
  if (c->Advanced) Node_RemoveListener(c->Advanced, ADVP_CHANGED, OnAdvancedChanged, c);
  c->Advanced = nullptr;
  Player_AttachUi(c, nullptr);
  {
    // Closing the media changes the graph and the input, hence the input level of the lock. The
    // inner block releases it before the equalizer is detached.
    PlayerLock lock(c, true);
    Player_CloseMedia(c, false, false, false);
    // The clock is let go after CloseMedia, while the lock is still held.
    c->Clock = nullptr;
  }
  Player_DetachEqualizer(c);
}

// Accepts a player whose core was not allocated. The locks are destroyed after Shutdown, the
// equalizer and the tags are dealt with, because Shutdown still takes them.
void DeletePlayer(Player* player) {
  PlayerCore* c = player->Core;
  if (!c) return;
  Shutdown(c);
  // Shutdown detaches the equalizer too, but returns early for a core without a StateLock or one
  // already shut down, so the call is made here in any case.
  Player_DetachEqualizer(c);
  Player_FreeTags(c);
  Player_DestroyLocks(c);
  // Cleared only while it still points to this player, so another player registered since then is
  // left in place.
  if (Platform* p = Platform_Of(player); p && p->Player == &player->Base) p->Player = nullptr;
  delete c;
  player->Core = nullptr;
}

// --- Get --------------------------------------------------------------------------------

ErrorCode Text(void* out, size_t size, const char16_t* text) {
  // size is in bytes and must hold at least the terminating zero. The copy gets its capacity in
  // characters, so 9 bytes count as 4.
  if (!out || size < sizeof(char16_t)) return ERR_INVALID_DATA;
  Wcs_Copy(static_cast<char16_t*>(out), size / sizeof(char16_t), text);
  return ERR_NONE;
}

ErrorCode TagText(PlayerCore* c, FourCC tag, void* out, size_t size) {
  char16_t text[MAXPATH];
  (void)Player_ReadTag(Player_Node(c), tag, -1, text, MAXPATH);
  return Text(out, size, text);
}

ErrorCode GetStreamParam(PlayerCore* c, uint32_t id, void* out, size_t size) {
  // The low 12 bits of the id are the stream index and the next four its kind. The index test also
  // turns away the ids that lie between the two kinds, since the caller passes the whole range.
  const uint32_t index = id & 0xfff;
  if (!c->Demux || index >= static_cast<uint32_t>(kMaxStreams)) return ERR_INVALID_PARAM;
  const uint32_t pin = FORMAT_STREAM_PIN + index;
  if ((id & 0xf000) == PLAYER_STREAM_FORMAT) return Node_Get(&c->Demux->Base, pin | PARAM_PIN_FORMAT, out, size);
  // The class asked for is that of the node connected to the stream's pin. A stream with no peer,
  // or one that leads straight into an output, has no such class and gives ERR_INVALID_PARAM.
  Pin peer{};
  if (Node_Get(&c->Demux->Base, pin, &peer, sizeof(peer)) != ERR_NONE || !peer.Node_ ||
      Node_IsA(peer.Node_, OUTPUT_CLASS))
    return ERR_INVALID_PARAM;
  return Param_WriteValue(out, size, Node_ClassId(peer.Node_));
}

// Called with StateLock held. Id ranges come first, then the settings table, then the single ids.
// ERR_INVALID_PARAM makes Player_Get ask the inherited method, so it serves both for an unknown id
// and for a value that does not exist now.
ErrorCode GetParam(PlayerCore* c, uint32_t id, void* out, size_t size) {
  if (id >= PLAYER_ITEM_URL && id < PLAYER_STREAM_CLASS) return Player_GetItem(c, id, out, size);
  if (id >= PLAYER_STREAM_CLASS && id < PLAYER_STREAM_FORMAT + kMaxStreams) return GetStreamParam(c, id, out, size);
  if (const SettingRow* row = FindSetting(id)) return Param_WriteValue(out, size, c->*row->Member);
  char16_t text[MAXPATH];
  switch (id) {
    // Held in blocks, answered in KB; the same goes for the MD sizes below.
    case PLAYER_BUF_SIZE: return Param_WriteValue(out, size, BlocksToKB(c->BufSizeBlocks));
    case PLAYER_MD_MODE: return Param_WriteValue(out, size, c->MDMode);
    case PLAYER_MD_SIZE: return Param_WriteValue(out, size, BlocksToKB(c->MDSizeBlocks));
    case PLAYER_MD_START: return Param_WriteValue(out, size, BlocksToKB(c->MDStartBlocks));
    case PLAYER_VUNDERRUN: return Param_WriteValue(out, size, c->VUnderrun);
    case PLAYER_AUNDERRUN: return Param_WriteValue(out, size, c->AUnderrunKB);
    case PLAYER_BUF_PRELOAD: return Param_WriteValue(out, size, c->BufPreload);
    case PLAYER_SHUFFLE: return Param_WriteValue(out, size, c->Shuffle);
    case PLAYER_LIST_HOOK: return Param_WriteValue(out, size, c->ListHook);
    case PLAYER_CURRENT_LIB_ID: return Param_WriteValue(out, size, int32_t{-1});
    case PLAYER_PERCENT: {
      Fraction f{};
      if (const ErrorCode e = Player_GetPercent(c, &f, true)) return e;
      return Param_WriteValue(out, size, f);
    }
    case PLAYER_POSITION:
    case PLAYER_POSITION_APPROX: {
      // A negative position means that there is none, which is reported as an error instead of a
      // value.
      const Tick position = Player_GetPosition(c, nullptr);
      return position < 0 ? ERR_INVALID_PARAM : Param_WriteValue(out, size, position);
    }
    case PLAYER_DURATION: {
      const Tick duration = Player_Duration(c);
      if (duration == TICK_NOT_SET) return ERR_INVALID_PARAM;
      // Reading the duration has a side effect: a known duration is also handed to
      // Player_StoreLength.
      Player_StoreLength(c, duration);
      return Param_WriteValue(out, size, duration);
    }
    case PLAYER_AUTO_TITLE:
      Player_GetAutoTitle(c, text, MAXPATH);
      return Text(out, size, text);
    case PLAYER_TITLE: return TagText(c, FOURCC("TIT2"), out, size);
    case PLAYER_ARTIST: return TagText(c, FOURCC("TPE1"), out, size);
    case PLAYER_ALBUM: return TagText(c, FOURCC("TALB"), out, size);
    case PLAYER_CHAPTER: return Param_WriteValue(out, size, Player_GetChapter(c));
    // The PARAM_ flags are part of the id, so the list and the question whether there are choices
    // need cases of their own.
    case PLAYER_CHAPTER | PARAM_ENUM_LIST: return Player_GetChapterList(c, PARAM_ENUM_LIST, out, size);
    case PLAYER_CHAPTER | PARAM_HAS_CHOICES: return Player_GetChapterList(c, PARAM_HAS_CHOICES, out, size);
    case PLAYER_LIST_COUNT: return Param_WriteValue(out, size, static_cast<int32_t>(c->Items.size()));
    case PLAYER_LIST_CURR: return Param_WriteValue(out, size, c->Current);
    // The place in the play order, whereas PLAYER_LIST_CURR answers the index in the list. The two
    // can differ when shuffle is on.
    case PLAYER_LIST_IDX: return Param_WriteValue(out, size, Player_OrderPosition(c));
    case PLAYER_LIST_POS:
      Player_FormatListPos(c, text, MAXPATH);
      return Text(out, size, text);
    case PLAYER_PLAY: return Param_WriteValue(out, size, c->Play.load());
    case PLAYER_FFWD: return Param_WriteValue(out, size, c->FFwd.load());
    case PLAYER_SPEED: return Param_WriteValue(out, size, c->Speed);
    case PLAYER_FF_SPEED: return Param_WriteValue(out, size, c->FFSpeed);
    case PLAYER_VOLUME: return Param_WriteValue(out, size, c->Volume);
    case PLAYER_BENCHMARK: return Param_WriteValue(out, size, c->Benchmark.load());
    case PLAYER_BENCH_TIME: return Param_WriteValue(out, size, static_cast<Tick>(c->BenchTime.load()));
    case PLAYER_VSTREAM: return Param_WriteValue(out, size, c->SelectedStream[PACKET_VIDEO]);
    case PLAYER_ASTREAM: return Param_WriteValue(out, size, c->SelectedStream[PACKET_AUDIO]);
    case PLAYER_SSTREAM: return Param_WriteValue(out, size, c->SelectedStream[PACKET_SUBTITLE]);
    case PLAYER_TIMER:
    case PLAYER_TIMER_AND_TOTAL:
    case PLAYER_TIMER_TOTAL:
      // One formatter serves the three ids; the mode is 0 for the timer, 1 for timer and total and
      // 2 for the total alone.
      Player_FormatTime(c, text, MAXPATH, id == PLAYER_TIMER ? 0 : id == PLAYER_TIMER_AND_TOTAL ? 1 : 2);
      return Text(out, size, text);
    case PLAYER_TIMER_LEFT: return Param_WriteValue(out, size, c->TimerLeft);
    // Without a demuxer the answer is 1 as well, so a player with nothing open reads as syncing.
    case PLAYER_SYNCING: return Param_WriteValue(out, size, static_cast<int32_t>(c->Resync.load() || !c->Demux));
    case PLAYER_AOUT: return Param_WriteValue(out, size, c->AOut);
    case PLAYER_VOUT: return Param_WriteValue(out, size, c->VOut);
    case PLAYER_AOUT_MAX: return Param_WriteValue(out, size, c->AOutMax);
    case PLAYER_VOUT_MAX: return Param_WriteValue(out, size, c->VOutMax);
    case PLAYER_LOAD_MODE: return Param_WriteValue(out, size, c->LoadMode.load());
    case PLAYER_PARAM_HOOK: {
      // The hook has its own lock because Player_Notify copies it under TitleLock and not under
      // StateLock. Reading it under StateLock alone could give a mix of an old and a new hook.
      LockGuard lock(c->TitleLock);
      return Param_WriteValue(out, size, c->ParamHook);
    }
    case PLAYER_HOLD_BITS: return Param_WriteValue(out, size, c->HoldBits.load());
    case PLAYER_IS_LIVE: return Param_WriteValue(out, size, c->Live.load());
    case PLAYER_LOADING: return Param_WriteValue(out, size, c->Loading.load());
    case PLAYER_STATE: return Param_WriteValue(out, size, c->State.load());
    case PLAYER_LOW_DELAY: return Param_WriteValue(out, size, c->LowDelay);
    case PLAYER_UNTIMED: return Param_WriteValue(out, size, c->Untimed.load());
    case PLAYER_FILE_POS:
    case PLAYER_FILE_SIZE:
      // File position and size need an open demuxer and fail without one, while the stream count
      // and the demuxer class below answer 0 in that case.
      if (!c->Demux) return ERR_INVALID_PARAM;
      return Node_Get(&c->Demux->Base, id == PLAYER_FILE_POS ? FORMAT_FILE_POS : FORMAT_FILE_SIZE, out, size);
    case PLAYER_DEMUX_STREAMS:
      return Param_WriteValue(out, size, c->Demux ? Node_GetInt(&c->Demux->Base, FORMAT_STREAM_COUNT) : 0);
    case PLAYER_DEMUX_CLASS: return Param_WriteValue(out, size, c->Demux ? Node_ClassId(&c->Demux->Base) : FourCC{0});
    default: return ERR_INVALID_PARAM;
  }
}

ErrorCode Player_Get(Node* node, uint32_t id, void* out, size_t size) {
  PlayerCore* c = AsPlayer(node)->Core;
  {
    PlayerStateLock lock(c);
    const ErrorCode e = GetParam(c, id, out, size);
    // Success and real failures end here. The inner block releases StateLock before the inherited
    // Get is called.
    if (e != ERR_INVALID_PARAM) return e;
  }
  return Inherited(node)->Get(node, id, out, size);
}

// --- Set --------------------------------------------------------------------------------

enum class Level { kInherited, kOwn, kState, kInput };

// The list commands: they step, open and close, under Player_Lock(1).
bool IsListCommand(uint32_t id) {
  // SetLevel and SetLocked both ask this, one for the lock and one for the routing. A new list
  // command belongs here and in Player_ListCommand; otherwise it runs at the state level and
  // reaches the switch.
  switch (id) {
    case PLAYER_NEXT_AUTO:
    case PLAYER_NEXT:
    case PLAYER_PREV:
    case PLAYER_NEXT_FILE:
    case PLAYER_PREV_FILE:
    case PLAYER_STOP:
    case PLAYER_CLOSE_MEDIA:
    case PLAYER_SELECT_AT_START:
    case PLAYER_OPEN:
    case PLAYER_OPEN_POD:
      return true;
    default: return false;
  }
}

// Decides the lock before anything is read from the data. An id that is not named here, known or
// not, runs at the state level, which covers the rows of kSettings. A new parameter that changes
// the graph or the play state must be added to the input group.
Level SetLevel(uint32_t id) {
  if (id >= EVENT_INSTALL && id <= EVENT_SHUTDOWN) return Level::kInherited;
  if (IsListCommand(id)) return Level::kInput;
  if (id >= PLAYER_ITEM_URL && id < PLAYER_STREAM_CLASS) return Level::kState;
  switch (id) {
    // These ids go to SetOwn with no player lock held.
    case PLAYER_PERCENT:
    case PLAYER_POSITION:
    case PLAYER_POSITION_APPROX:
    case PLAYER_REPLACE_REQUEST:
    case PLAYER_HOLD_BITS:
    case PLAYER_HOLD_PERCENT:
    case PLAYER_HOLD_BACKWARD:
    case PLAYER_HOLD_FORWARD:
      return Level::kOwn;
    case PLAYER_BUF_SIZE:
    case PLAYER_MD_MODE:
    case PLAYER_MD_SIZE:
    case PLAYER_MD_START:
    case PLAYER_VUNDERRUN:
    case PLAYER_AUNDERRUN:
    case PLAYER_BUF_PRELOAD:
    case PLAYER_LIST_COUNT:
    case PLAYER_LIST_CURR:
    case PLAYER_LIST_IDX:
    case PLAYER_PLAY:
    case PLAYER_FFWD:
    case PLAYER_BENCHMARK:
    case PLAYER_BENCH_TIME:
    case PLAYER_BACKWARD:
    case PLAYER_FORWARD:
    // The graph changes under the input lock too: the input thread reads
    // whether a video output exists.
    case PLAYER_VSTREAM:
    case PLAYER_ASTREAM:
    case PLAYER_SSTREAM:
    case PLAYER_AOUT:
    case PLAYER_VOUT:
    case PLAYER_AOUT_MAX:
    case PLAYER_VOUT_MAX:
      return Level::kInput;
    default: return Level::kState;
  }
}

template <typename T>
ErrorCode Read(const void* data, size_t size, T* value) {
  // Turns the yes or no of Param_ReadValue into an error code. For ids handled in SetLocked,
  // ERR_INVALID_PARAM also means that Player_Set offers the same data to the inherited method.
  return Param_ReadValue(data, size, value) ? ERR_NONE : ERR_INVALID_PARAM;
}

// The number handed to the parameter hook along with an id. Ids without a number of their own,
// such as the title, give 0.
int32_t HookValue(PlayerCore* c, uint32_t id) {
  switch (id) {
    case PLAYER_PERCENT: {
      Fraction f{};
      // An unknown or unusable percentage gives -1, which also keeps the division below from a
      // zero denominator.
      if (Player_GetPercent(c, &f, false) != ERR_NONE || f.Den <= 0 || f.Num < 0) return -1;
      // In thousandths: 1/4 gives 250. The product is taken in 64 bits because Num * 1000 can
      // leave 32.
      return static_cast<int32_t>(int64_t{f.Num} * kPermille / f.Den);
    }
    case PLAYER_PLAY: return c->Play.load();
    case PLAYER_DURATION_SET: return c->DurationSet;
    case PLAYER_LOAD_MODE: return c->LoadMode.load();
    case PLAYER_BENCHMARK: return c->Benchmark.load();
    default: return 0;
  }
}

ErrorCode SetHoldBit(PlayerCore* c, int32_t bit, const void* data, size_t size) {
  int32_t on = 0;
  if (const ErrorCode e = Read(data, size, &on)) return e;
  // Taken before the bits are read, so that reading, changing and storing them is one step and two
  // callers setting different bits do not lose one. With bits 5, switching off bit 4 leaves 1.
  PlayerLock lock(c, true);
  const int32_t bits = c->HoldBits.load();
  Player_SetHoldBits(c, on ? bits | bit : bits & ~bit);
  return ERR_NONE;
}

ErrorCode SetOwn(PlayerCore* c, uint32_t id, const void* data, size_t size) {
  switch (id) {
    case PLAYER_PERCENT: {
      Fraction f{};
      if (const ErrorCode e = Read(data, size, &f)) return e;
      // TICK_NOT_SET tells the seek that the fraction counts and not a time. PLAYER_START_PERCENT
      // marks its pending seek in the same way.
      return Player_RequestSeek(c, TICK_NOT_SET, &f, true);
    }
    case PLAYER_POSITION:
    case PLAYER_POSITION_APPROX: {
      Tick t = 0;
      if (const ErrorCode e = Read(data, size, &t)) return e;
      // Negative times become 0, which also keeps them apart from TICK_NOT_SET if that is
      // negative. The last argument is true for PLAYER_POSITION and false for the approximate
      // variant.
      return Player_RequestSeek(c, std::max<Tick>(t, 0), nullptr, id == PLAYER_POSITION);
    }
    case PLAYER_REPLACE_REQUEST: {
      Pin pin{};
      if (const ErrorCode e = Read(data, size, &pin)) return e;
      return Player_ReplaceRequest(c, &pin);
    }
    case PLAYER_HOLD_BITS: {
      int32_t bits = 0;
      if (const ErrorCode e = Read(data, size, &bits)) return e;
      // The value is read first, so bad data returns without waiting for the lock.
      PlayerLock lock(c, true);
      Player_SetHoldBits(c, bits);
      return ERR_NONE;
    }
    case PLAYER_HOLD_PERCENT: return SetHoldBit(c, PLAYER_HOLD_BIT_PERCENT, data, size);
    case PLAYER_HOLD_BACKWARD: return SetHoldBit(c, PLAYER_HOLD_BIT_BACKWARD, data, size);
    case PLAYER_HOLD_FORWARD: return SetHoldBit(c, PLAYER_HOLD_BIT_FORWARD, data, size);
    default: return ERR_INVALID_PARAM;
  }
}

// Shared by the two buffer sizes. On unreadable data the old size and the reader's limit stay as
// they were.
ErrorCode SetBlocks(PlayerCore* c, int32_t* blocks, const void* data, size_t size) {
  int32_t kb = 0;
  if (const ErrorCode e = Read(data, size, &kb)) return e;
  *blocks = KBToBlocks(kb);
  ApplyBufferSettings(c);
  return ERR_NONE;
}

ErrorCode SetSetting(PlayerCore* c, const SettingRow& row, const void* data, size_t size) {
  int32_t v = 0;
  if (const ErrorCode e = Read(data, size, &v)) return e;
  // Out-of-range values are corrected and not refused: 9 for Stereo stores 4, and 5 for a kBool
  // row stores 1.
  c->*row.Member = (row.Actions & kBool) ? v != 0 : std::clamp(v, row.Min, row.Max);
  // The order is store, push, notify: a listener that reads back or looks at the audio output
  // finds the new value in both. Listeners are told even when the value did not change.
  if (row.Actions & kPushAudio) Player_PushAudioSettings(c, c->AudioOutput);
  if (row.Actions & kNotify) Player_Notify(c, row.Id);
  return ERR_NONE;
}

// Under the player's locks (of the level SetLevel gives).
ErrorCode SetLocked(PlayerCore* c, uint32_t id, const void* data, size_t size) {
  // The item range and the list commands have handlers of their own and are sorted out before the
  // table and the switch. ERR_INVALID_PARAM from any branch leads Player_Set on to the inherited
  // method, with two exceptions named there.
  if (id >= PLAYER_ITEM_URL && id < PLAYER_STREAM_CLASS) return Player_SetItem(c, id, data, size);
  if (IsListCommand(id)) return Player_ListCommand(c, id, data, size);
  int32_t v = 0;
  Fraction f{};
  if (const SettingRow* row = FindSetting(id)) return SetSetting(c, *row, data, size);
  switch (id) {
    case PLAYER_BUF_SIZE: return SetBlocks(c, &c->BufSizeBlocks, data, size);
    case PLAYER_MD_SIZE: return SetBlocks(c, &c->MDSizeBlocks, data, size);
    case PLAYER_MD_START: {
      if (const ErrorCode e = Read(data, size, &v)) return e;
      // Not part of the block count, so the buffer settings are not applied again.
      c->MDStartBlocks = KBToBlocks(v);
      return ERR_NONE;
    }
    case PLAYER_MD_MODE:
      if (const ErrorCode e = Read(data, size, &v)) return e;
      c->MDMode = v != 0;
      // The mode selects which size counts, so the reader may need another limit although neither
      // size changed.
      ApplyBufferSettings(c);
      return ERR_NONE;
    case PLAYER_VUNDERRUN:
      if (const ErrorCode e = Read(data, size, &v)) return e;
      c->VUnderrun = std::clamp(v, 0, 1024);
      return ERR_NONE;
    case PLAYER_AUNDERRUN:
      if (const ErrorCode e = Read(data, size, &v)) return e;
      c->AUnderrunKB = std::max(v, 0);
      return ERR_NONE;
    case PLAYER_BUF_PRELOAD:
      if (const ErrorCode e = Read(data, size, &v)) return e;
      c->BufPreload = std::max(v, 0);
      return ERR_INVALID_PARAM;  // reaches the audio output with its next settings
    case PLAYER_SHUFFLE:
      if (const ErrorCode e = Read(data, size, &v)) return e;
      c->Shuffle = v != 0;
      // The order is rebuilt before listeners are told, so one that asks for the list position
      // gets it from the new order. This happens on each set, even to the same value.
      Player_BuildOrder(c, true);
      Player_Notify(c, PLAYER_SHUFFLE);
      return ERR_NONE;
    case PLAYER_TIMER_LEFT:
      if (const ErrorCode e = Read(data, size, &v)) return e;
      c->TimerLeft = v != 0;
      // The three timer texts are announced, because their display may depend on the flag;
      // TimerLeft itself is not.
      for (uint32_t t : {PLAYER_TIMER, PLAYER_TIMER_TOTAL, PLAYER_TIMER_AND_TOTAL}) Player_Notify(c, t);
      return ERR_NONE;
    case PLAYER_LOW_DELAY:
      if (const ErrorCode e = Read(data, size, &v)) return e;
      // Both sides are reduced to on or off, so setting 2 over 1 is no change and the graph is not
      // touched.
      if ((v != 0) != (c->LowDelay != 0)) {
        c->LowDelay = v != 0;
        Player_ApplyLowDelay(c);
      }
      return ERR_NONE;
    case PLAYER_UNTIMED:
      if (const ErrorCode e = Read(data, size, &v)) return e;
      c->Untimed = v != 0;
      return ERR_NONE;
    case PLAYER_VOLUME:
      if (const ErrorCode e = Read(data, size, &v)) return e;
      c->Volume = std::clamp(v, 0, kMaxVolume);
      // The volume goes to the output directly, without the full push of audio settings. Without
      // an output the value is kept in the core alone.
      if (c->AudioOutput) (void)Node_SetInt(c->AudioOutput, AOUT_VOLUME, c->Volume);
      Player_Notify(c, PLAYER_VOLUME);
      return ERR_NONE;
    case PLAYER_SPEED:
    case PLAYER_FF_SPEED:
      if (const ErrorCode e = Read(data, size, &f)) return e;
      (id == PLAYER_SPEED ? c->Speed : c->FFSpeed) = f;
      Player_ApplySpeed(c);
      return ERR_NONE;
    case PLAYER_PARAM_HOOK: {
      PlayerParamHook hook{};
      // Null data removes the hook, whatever the size; data that is present must be readable as a
      // hook.
      if (data && Read(data, size, &hook) != ERR_NONE) return ERR_INVALID_PARAM;
      // Player_Notify copies the hook under this lock, so it sees either the old hook or the new
      // one as a whole.
      LockGuard lock(c->TitleLock);
      c->ParamHook = data ? hook : PlayerParamHook{};
      return ERR_NONE;
    }
    case PLAYER_START_PERCENT:
      if (const ErrorCode e = Read(data, size, &f)) return e;
      c->PendingPercent = f;
      // Clears a pending time, so that the fraction set above is the one that counts.
      c->PendingTime = TICK_NOT_SET;
      c->PendingExact = 1;
      return ERR_NONE;
    case PLAYER_LIST_COUNT:
      if (const ErrorCode e = Read(data, size, &v)) return e;
      return Player_ResizeList(c, v);
    case PLAYER_LIST_CURR:
      if (const ErrorCode e = Read(data, size, &v)) return e;
      return Player_SelectItem(c, v, true, false, false);
    case PLAYER_LIST_IDX:
      if (const ErrorCode e = Read(data, size, &v)) return e;
      return Player_SelectOrder(c, v);
    case PLAYER_PLAY:
    case PLAYER_FFWD:
      // Exactly four bytes are required here, without the conversions of Param_ReadValue. The
      // memcpy allows for data that is not aligned.
      if (!data || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
      std::memcpy(&v, data, sizeof(v));
      return id == PLAYER_PLAY ? Player_SetPlay(c, v != 0) : Player_SetFFwd(c, v != 0);
    // Set and Get differ for this id: Get answers the measured time, while a set value of zero or
    // not zero becomes the play state, ends fast forward and is applied at once.
    case PLAYER_BENCH_TIME:
      if (const ErrorCode e = Read(data, size, &v)) return e;
      c->Play = v != 0;
      c->FFwd = 0;
      Player_ApplyPlayState(c, false);
      return ERR_NONE;
    case PLAYER_BENCHMARK:
      if (const ErrorCode e = Read(data, size, &v)) return e;
      // Needs open media with its input and a real change of the flag, so repeating the current
      // value does not start or end a run again.
      if (c->Demux && c->Input && (v != 0) != (c->Benchmark.load() != 0)) Player_Benchmark(c, v != 0);
      // Returned after the work is done. Player_Set knows this id and hands the code back instead
      // of asking the inherited method.
      return ERR_INVALID_PARAM;
    case PLAYER_BULK_INSERT: return Player_BulkInsert(c, data, size);
    // Backward and forward share one routine and differ in the sign.
    case PLAYER_BACKWARD: return Player_StepTime(c, -1, data, size);
    case PLAYER_FORWARD: return Player_StepTime(c, +1, data, size);
    case PLAYER_CHAPTER:
      if (const ErrorCode e = Read(data, size, &v)) return e;
      return Player_SetChapter(c, v);
    case PLAYER_OPEN_MORE: return ERR_NONE;
    case PLAYER_FIND_FILES:
      Player_FindFiles(c);
      return ERR_NONE;
    case PLAYER_LIST_HOOK: {
      PlayerListHook hook{};
      // The same rule as for the parameter hook: null data clears it.
      if (data && Read(data, size, &hook) != ERR_NONE) return ERR_INVALID_PARAM;
      c->ListHook = data ? hook : PlayerListHook{};
      return ERR_NONE;
    }
    case PLAYER_VSTREAM:
    case PLAYER_ASTREAM:
    case PLAYER_SSTREAM:
      if (const ErrorCode e = Read(data, size, &v)) return e;
      // The stream is limited to -1 up to kMaxStreams - 1, so any lower number arrives as -1.
      return Player_SelectStream(c, id == PLAYER_VSTREAM ? PACKET_VIDEO : id == PLAYER_ASTREAM ? PACKET_AUDIO : PACKET_SUBTITLE,
                                 std::clamp(v, -1, kMaxStreams - 1));
    case PLAYER_AOUT:
    case PLAYER_VOUT: {
      FourCC id4 = 0;
      if (const ErrorCode e = Read(data, size, &id4)) return e;
      return id == PLAYER_AOUT ? SetOutputClass(c, &c->AOut, id4, AOUT_CLASS, c->AOutMax)
                               : SetOutputClass(c, &c->VOut, id4, VOUT_CLASS, c->VOutMax);
    }
    case PLAYER_AOUT_MAX:
    case PLAYER_VOUT_MAX: {
      FourCC id4 = 0;
      if (const ErrorCode e = Read(data, size, &id4)) return e;
      // id4 is the best class remembered from an earlier run and AOutMax the one found now; only a
      // difference between them can move the user's choice.
      return id == PLAYER_AOUT_MAX ? SetBestOutput(c, &c->AOut, id4, c->AOutMax)
                                   : SetBestOutput(c, &c->VOut, id4, c->VOutMax);
    }
    default: return ERR_INVALID_PARAM;
  }
}

ErrorCode Player_Set(Node* node, uint32_t id, const void* data, size_t size) {
  PlayerCore* c = AsPlayer(node)->Core;
  switch (SetLevel(id)) {
    case Level::kInherited:
      // Both are done before the inherited method sees the event; other events pass through
      // unchanged.
      if (id == EVENT_STARTUP) Startup(c);
      if (id == EVENT_SHUTDOWN) Shutdown(c);
      return Inherited(node)->Set(node, id, data, size);
    case Level::kOwn: return SetOwn(c, id, data, size);
    case Level::kState:
    case Level::kInput: {
      ErrorCode e;
      {
        // The lock covers SetLocked alone. It is released before the inherited Set is called,
        // which matches what Player_Get does.
        PlayerLock lock(c, SetLevel(id) == Level::kInput);
        e = SetLocked(c, id, data, size);
      }
      // The two named ids answer ERR_INVALID_PARAM even after they took the value, so for them the
      // code is final and does not mean an unknown id.
      if (e != ERR_INVALID_PARAM || id == PLAYER_BENCHMARK || id == PLAYER_BUF_PRELOAD) return e;
      return Inherited(node)->Set(node, id, data, size);
    }
  }
  // Each level returns inside the switch, so this is reached only for a value outside the enum.
  return ERR_INVALID_PARAM;
}

// Without the media library the list is kept in config.xml (with
// KeepList): every item's URL, title and length are saved parameters.
ErrorCode Player_Enum(Node* node, Array* outIds) {
  // The inherited ids come first in the array and the items after them. An error there ends the
  // call before the lock is taken.
  if (const ErrorCode e = Inherited(node)->Enum(node, outIds)) return e;
  PlayerCore* c = AsPlayer(node)->Core;
  PlayerStateLock lock(c);
  if (Player_LibraryInUse(c)) return ERR_NONE;
  for (uint32_t i = 0, n = static_cast<uint32_t>(c->Items.size()); i < n; ++i)
    for (uint32_t kind : {PLAYER_ITEM_URL, PLAYER_ITEM_TITLE, PLAYER_ITEM_LENGTH}) {
      // The id is the kind plus the index: the title of item 3 is PLAYER_ITEM_TITLE + 3.
      // Player_Meta splits it again with kItemKind.
      const uint32_t id = kind + i;
      // When memory runs out, the ids added so far stay in the array and the caller gets the
      // error.
      if (!Array_Append(outIds, &id, sizeof(id), 0)) return ERR_OUT_OF_MEMORY;
    }
  return ERR_NONE;
}

uintptr_t Player_Meta(Node* node, uint32_t id, uint32_t kind) {
  // Must agree with Player_Enum: the same ids under the same library condition, here given a type
  // and the save flag. With the library in use the inherited method answers for them.
  if (kind == META_TYPE && id >= PLAYER_ITEM_URL && id < PLAYER_ITEM_DISPLAY &&
      !Player_LibraryInUse(AsPlayer(node)->Core)) {
    switch (id & kItemKind) {
      case PLAYER_ITEM_URL:
      case PLAYER_ITEM_TITLE: return TYPE_STRING | TFLAG_SAVE;
      case PLAYER_ITEM_LENGTH: return TYPE_TICK | TFLAG_SAVE;
      // A kind in the range that is not one of the three falls through to the inherited method.
      default: break;
    }
  }
  return Inherited(node)->Meta(node, id, kind);
}

void GetVideoArea(Node* node, PlayerVideoArea* area) {
  PlayerCore* c = AsPlayer(node)->Core;
  PlayerStateLock lock(c);
  *area = PlayerVideoArea{};
  area->ColorKey = -1;
  // An output alone is not enough: VideoPrimary must hold too. Both are read under StateLock, so
  // they belong to the same state of the graph.
  area->VideoPresent = c->VideoOutput && c->VideoPrimary;
}

// Saved and marked as a setting. Rows below with TFLAG_SAVE alone, such as Repeat, are saved
// without that mark.
constexpr uint32_t kSetting = TFLAG_SAVE | TFLAG_SETTING;

}  // namespace

PlayerCore* Player_Core(Node* player) { return AsPlayer(player)->Core; }
Node* Player_Node(PlayerCore* core) { return &core->Self->Base; }

// The one place that picks between the two sizes, so construction, start-up and later changes
// agree on the count.
int32_t Player_BufferBlocks(const PlayerCore* c) { return c->MDMode ? c->MDSizeBlocks : c->BufSizeBlocks; }

// Tells two audiences: the node's listeners on the main thread, and for the ids in the switch also
// the parameter hook, which runs at once on the calling thread.
void Player_Notify(PlayerCore* c, uint32_t id) {
  Node_NotifyOnMainThread(Player_Node(c), id);
  switch (id) {
    case PLAYER_PERCENT:
    case PLAYER_PLAY:
    case PLAYER_AUTO_TITLE:
    case PLAYER_DURATION_SET:
    case PLAYER_LOAD_MODE:
    case PLAYER_BENCHMARK:
    case PLAYER_EXIT_AT_END: {
      PlayerParamHook hook;
      {
        // Only the copy is made under TitleLock. The hook is called after its release, so it can
        // set or read the hook itself without meeting that lock held by its own thread.
        LockGuard lock(c->TitleLock);
        hook = c->ParamHook;
      }
      // Locks of the caller may still be held here, since SetLocked notifies from inside
      // Player_Lock; a hook that waits for another thread that needs the player would block both.
      if (hook.Fn) hook.Fn(hook.Data, id, HookValue(c, id));
      break;
    }
    default: break;
  }
}

// The class record: creation, the overridden methods of the node, format manager and player
// tables, then name, type and limits per parameter, closed by the base class. Size limits are in
// KB although the core holds blocks. The limits here stand apart from the clamps in SetLocked and
// kSettings; kMaxStep, kMaxPreAmp and kMaxVolume are shared so that those agree, and plain numbers
// such as 1024 for VUnderrun must be changed in both places.
const MetaEntry g_PlayerClasses[] = {
    MetaClass(PLAYER_CLASS),
    MetaFlags(CFLAG_SINGLETON | CFLAG_SETTINGS | CFLAG_SAVE),
    MetaPriority(PLAYER_PRIORITY),
    MetaSize<Player>(),
    MetaVmtSize<PlayerVmt>(),
    MetaText(CTEXT_NAME, u"Player"),
    MetaText(CTEXT_PAGE, u"Player"),
    MetaCreate<CreatePlayer>(),
    MetaDelete<DeletePlayer>(),
    META_METHOD(NodeVmt, Get, Player_Get),
    META_METHOD(NodeVmt, Set, Player_Set),
    META_METHOD(NodeVmt, Enum, Player_Enum),
    META_METHOD(NodeVmt, Meta, Player_Meta),
    META_METHOD(FormatManagerVmt, ProcessLoop, Player_ProcessLoop),
    META_METHOD(FormatManagerVmt, ReadTag, Player_ReadTag),
    META_METHOD(PlayerVmt, GetVideoArea, GetVideoArea),
    META_METHOD(PlayerVmt, SwapListItems, Player_SwapListItems),

    MetaName(FMNG_URL, u"URL"),
    MetaType(FMNG_URL, TYPE_STRING | TFLAG_READONLY),
    META_STORE_STRING(FMNG_URL, Player, Url),

    MetaName(PLAYER_BUF_SIZE, u"BufSize"),
    MetaType(PLAYER_BUF_SIZE, Type_WithFormat(TYPE_INT | kSetting, 3)),
    MetaMin(PLAYER_BUF_SIZE, 512),
    MetaMax(PLAYER_BUF_SIZE, 131072),
    MetaName(PLAYER_MD_MODE, u"MDMode"),
    MetaType(PLAYER_MD_MODE, TYPE_BOOL | kSetting | TFLAG_OMIT_EMPTY),
    MetaName(PLAYER_REPEAT, u"Repeat"),
    MetaType(PLAYER_REPEAT, Type_WithFormat(TYPE_INT | TFLAG_SAVE | 0x120000, 7)),
    MetaKeywords(PLAYER_REPEAT, u"off,all,track"),
    MetaName(PLAYER_SHUFFLE, u"Shuffle"),
    MetaType(PLAYER_SHUFFLE, TYPE_BOOL | TFLAG_SAVE | 0x120000),
    MetaEnum(PLAYER_REPEAT, FOURCC("PLAR")),
    MetaGet<Param_GetEnumList>(PLAYER_REPEAT | PARAM_ENUM_LIST),
    MetaName(PLAYER_PLAY_AT_OPEN, u"PlayAtOpen"),
    MetaType(PLAYER_PLAY_AT_OPEN, Type_WithFormat(TYPE_BOOL | TFLAG_SAVE, 6)),
    MetaName(PLAYER_RELOAD_NETWORK, u"ReloadNetworkStreams"),
    MetaType(PLAYER_RELOAD_NETWORK, Type_WithFormat(TYPE_BOOL | kSetting, 6)),
    MetaName(PLAYER_CONT_PLAY, u"ContPlay"),
    MetaType(PLAYER_CONT_PLAY, Type_WithFormat(TYPE_BOOL | kSetting, 6)),
    MetaName(PLAYER_ONE_CLICK_PAUSE, u"OneClickPause"),
    MetaType(PLAYER_ONE_CLICK_PAUSE, Type_WithFormat(TYPE_BOOL | kSetting, 6)),
    MetaName(PLAYER_MUTE, u"Mute"),
    MetaType(PLAYER_MUTE, TYPE_BOOL | kSetting | 0x120000),
    MetaName(PLAYER_AQUAL, u"AQual"),
    MetaType(PLAYER_AQUAL, Type_WithFormat(TYPE_INT | TFLAG_SAVE, 7)),
    MetaMin(PLAYER_AQUAL, 0),
    MetaMax(PLAYER_AQUAL, 2),
    MetaEnum(PLAYER_AQUAL, FOURCC("PLAQ")),
    MetaGet<Param_GetEnumList>(PLAYER_AQUAL | PARAM_ENUM_LIST),
    MetaName(PLAYER_KEEP_PLAY_AUDIO, u"KeepPlyAud"),
    MetaType(PLAYER_KEEP_PLAY_AUDIO, Type_WithFormat(TYPE_BOOL | kSetting, 6)),
    MetaName(PLAYER_KEEP_PLAY_VIDEO, u"KeepPlyVid"),
    MetaType(PLAYER_KEEP_PLAY_VIDEO, Type_WithFormat(TYPE_BOOL | kSetting, 6)),
    MetaName(PLAYER_BWD_STEP, u"BwdStep"),
    MetaType(PLAYER_BWD_STEP, Type_WithFormat(TYPE_TICK | kSetting, 4)),
    MetaMin(PLAYER_BWD_STEP, 0),
    MetaMax(PLAYER_BWD_STEP, kMaxStep),
    MetaName(PLAYER_FWD_STEP, u"FwdStep"),
    MetaType(PLAYER_FWD_STEP, Type_WithFormat(TYPE_TICK | kSetting, 4)),
    MetaMin(PLAYER_FWD_STEP, 0),
    MetaMax(PLAYER_FWD_STEP, kMaxStep),
    MetaName(PLAYER_STEREO, u"Stereo"),
    MetaType(PLAYER_STEREO, Type_WithFormat(TYPE_INT | kSetting | 0x100000, 7)),
    MetaMin(PLAYER_STEREO, 0),
    MetaMax(PLAYER_STEREO, 4),
    MetaEnum(PLAYER_STEREO, FOURCC("PLAS")),
    MetaGet<Param_GetEnumList>(PLAYER_STEREO | PARAM_ENUM_LIST),
    MetaName(PLAYER_PLAY_AT_OPEN_FULL, u"PlayAtOpenFull"),
    MetaType(PLAYER_PLAY_AT_OPEN_FULL, Type_WithFormat(TYPE_BOOL | kSetting, 6)),
    MetaType(PLAYER_BALANCE, TYPE_INT),
    MetaName(PLAYER_PREAMP, u"PreAmp"),
    MetaType(PLAYER_PREAMP, TYPE_INT | kSetting | 0x100000),
    MetaMin(PLAYER_PREAMP, -kMaxPreAmp),
    MetaMax(PLAYER_PREAMP, kMaxPreAmp),
    MetaName(PLAYER_ONE_CLICK_FULL, u"OneClickFull"),
    MetaType(PLAYER_ONE_CLICK_FULL, Type_WithFormat(TYPE_BOOL | kSetting, 6)),
    MetaName(PLAYER_BACKWARD, u"Backward"),
    MetaType(PLAYER_BACKWARD, TYPE_EVENT | 0x140000),
    MetaName(PLAYER_FORWARD, u"Forward"),
    MetaType(PLAYER_FORWARD, TYPE_EVENT | 0x140000),
    MetaName(PLAYER_CHAPTER, u"Chapter"),
    MetaType(PLAYER_CHAPTER, Type_WithFormat(TYPE_INT | 0x420000, 7)),
    MetaName(PLAYER_OPEN_MORE, u"OpenMore"),
    MetaType(PLAYER_OPEN_MORE, TYPE_ARRAY),
    MetaArrayItem(PLAYER_OPEN_MORE, 4),
    MetaName(PLAYER_PERCENT, u"Percent"),
    MetaType(PLAYER_PERCENT, TYPE_FRACTION | 0x60400),
    MetaName(PLAYER_DURATION_SET, u"DurationSet"),
    MetaType(PLAYER_DURATION_SET, TYPE_EVENT | 0x20000),
    MetaName(PLAYER_POSITION, u"Position"),
    MetaType(PLAYER_POSITION, TYPE_TICK),
    MetaName(PLAYER_AUTO_TITLE, u"AutoTitle"),
    MetaType(PLAYER_AUTO_TITLE, TYPE_STRING | 0x20000),
    MetaName(PLAYER_LIST_COUNT, u"ListCount"),
    MetaType(PLAYER_LIST_COUNT, TYPE_INT | 0x20000),
    MetaName(PLAYER_LIST_CURR, u"ListCurr"),
    MetaType(PLAYER_LIST_CURR, TYPE_INT),
    MetaName(PLAYER_PLAY, u"Play"),
    MetaType(PLAYER_PLAY, TYPE_BOOL | 0x120000),
    MetaName(PLAYER_SPEED, u"Speed"),
    MetaType(PLAYER_SPEED, Type_WithFormat(TYPE_FRACTION | kSetting | 0x20000, 2)),
    MetaName(PLAYER_VOLUME, u"Volume"),
    MetaType(PLAYER_VOLUME, TYPE_INT | kSetting | 0x120000),
    MetaMin(PLAYER_VOLUME, 0),
    MetaMax(PLAYER_VOLUME, kMaxVolume),
    MetaName(PLAYER_DURATION, u"Duration"),
    MetaType(PLAYER_DURATION, TYPE_TICK),
    MetaName(PLAYER_KEEP_LIST, u"KeepList"),
    MetaType(PLAYER_KEEP_LIST, Type_WithFormat(TYPE_BOOL | kSetting, 6)),
    MetaName(PLAYER_FFWD, u"FFwd"),
    MetaType(PLAYER_FFWD, TYPE_BOOL | 0x120000),
    MetaName(PLAYER_FF_SPEED, u"FFSpeed"),
    MetaType(PLAYER_FF_SPEED, Type_WithFormat(TYPE_FRACTION | TFLAG_SAVE, 2)),
    MetaName(PLAYER_BENCHMARK, u"Benchmark"),
    MetaType(PLAYER_BENCHMARK, TYPE_BOOL),
    MetaName(PLAYER_VUNDERRUN, u"VUnderrun"),
    MetaType(PLAYER_VUNDERRUN, Type_WithFormat(TYPE_INT | kSetting, 2)),
    MetaMin(PLAYER_VUNDERRUN, 0),
    MetaMax(PLAYER_VUNDERRUN, 1024),
    MetaName(PLAYER_VSTREAM, u"VStrm"),
    MetaType(PLAYER_VSTREAM, Type_WithFormat(TYPE_INT | TFLAG_SAVE | 0x520000, 7)),
    MetaName(PLAYER_ASTREAM, u"AStrm"),
    MetaType(PLAYER_ASTREAM, Type_WithFormat(TYPE_INT | TFLAG_SAVE | 0x520000, 7)),
    MetaName(PLAYER_SSTREAM, u"SStrm"),
    MetaType(PLAYER_SSTREAM, Type_WithFormat(TYPE_INT | TFLAG_SAVE | 0x420000, 7)),
    MetaName(PLAYER_TIMER, u"Timer"),
    MetaType(PLAYER_TIMER, TYPE_STRING | 0x20000),
    MetaName(PLAYER_TIMER_LEFT, u"TimerLeft"),
    MetaType(PLAYER_TIMER_LEFT, TYPE_BOOL | TFLAG_SAVE | TFLAG_OMIT_EMPTY),
    MetaName(PLAYER_MD_SIZE, u"MDSize"),
    MetaType(PLAYER_MD_SIZE, Type_WithFormat(TYPE_INT | kSetting, 3)),
    MetaMin(PLAYER_MD_SIZE, 512),
    MetaMax(PLAYER_MD_SIZE, 131072),
    MetaName(PLAYER_AOUT, u"AOut"),
    MetaType(PLAYER_AOUT, Type_WithFormat(TYPE_FOURCC | kSetting, 7)),
    MetaClassFilter(PLAYER_AOUT, AOUT_CLASS),
    MetaName(PLAYER_VOUT, u"VOut"),
    MetaType(PLAYER_VOUT, Type_WithFormat(TYPE_FOURCC | kSetting, 7)),
    MetaClassFilter(PLAYER_VOUT, VOUT_CLASS),
    MetaName(PLAYER_LOAD_MODE, u"LoadMode"),
    MetaType(PLAYER_LOAD_MODE, TYPE_BOOL | TFLAG_READONLY),
    MetaName(PLAYER_AOUT_MAX, u"AOutMax"),
    MetaType(PLAYER_AOUT_MAX, TYPE_FOURCC | TFLAG_SAVE),
    MetaName(PLAYER_VOUT_MAX, u"VOutMax"),
    MetaType(PLAYER_VOUT_MAX, TYPE_FOURCC | TFLAG_SAVE),
    MetaName(PLAYER_LIST_IDX, u"ListIdx"),
    MetaType(PLAYER_LIST_IDX, TYPE_INT),
    MetaName(PLAYER_MD_START, u"MDStart"),
    MetaType(PLAYER_MD_START, Type_WithFormat(TYPE_INT | kSetting, 3)),
    MetaMin(PLAYER_MD_START, 512),
    MetaMax(PLAYER_MD_START, 131072),
    MetaName(PLAYER_AUNDERRUN, u"AUnderrun"),
    MetaType(PLAYER_AUNDERRUN, Type_WithFormat(TYPE_INT | kSetting, 3)),
    MetaMin(PLAYER_AUNDERRUN, 32),
    MetaMax(PLAYER_AUNDERRUN, 131072),
    MetaName(PLAYER_TIMER_TOTAL, u"TimerTotal"),
    MetaType(PLAYER_TIMER_TOTAL, TYPE_STRING | 0x20000),
    MetaName(PLAYER_TIMER_AND_TOTAL, u"TimerAndTotal"),
    MetaType(PLAYER_TIMER_AND_TOTAL, TYPE_STRING | 0x20000),
    MetaName(PLAYER_LIST_POS, u"ListPos"),
    MetaType(PLAYER_LIST_POS, TYPE_STRING | 0x20000),
    MetaName(PLAYER_ARTIST, u"Artist"),
    MetaType(PLAYER_ARTIST, TYPE_STRING | 0x20200),
    MetaName(PLAYER_ALBUM, u"Album"),
    MetaType(PLAYER_ALBUM, TYPE_STRING | 0x20200),
    MetaName(PLAYER_TITLE, u"Title"),
    MetaType(PLAYER_TITLE, TYPE_STRING | 0x20200),
    MetaName(PLAYER_LOADING, u"Loading"),
    MetaType(PLAYER_LOADING, TYPE_BOOL | 0x20200),
    MetaName(PLAYER_BENCH_TIME, u"BenchTime"),
    MetaType(PLAYER_BENCH_TIME, TYPE_TICK | TFLAG_READONLY),
    MetaName(PLAYER_FILE_POS, u"FilePos"),
    MetaType(PLAYER_FILE_POS, TYPE_FILEPOS),
    MetaName(PLAYER_FILE_SIZE, u"FileSize"),
    MetaType(PLAYER_FILE_SIZE, TYPE_FILEPOS),
    MetaName(PLAYER_STATE, u"State"),
    MetaType(PLAYER_STATE, TYPE_INT | 0x20200),
    MetaName(PLAYER_LOW_DELAY, u"LowDelay"),
    MetaType(PLAYER_LOW_DELAY, TYPE_BOOL | kSetting),
    MetaName(PLAYER_EXIT_AT_END, u"ExitAtEnd"),
    MetaType(PLAYER_EXIT_AT_END, Type_WithFormat(TYPE_BOOL | kSetting, 6)),
    MetaName(PLAYER_NEXT, u"Next"),
    MetaType(PLAYER_NEXT, TYPE_EVENT | 0x100000),
    MetaName(PLAYER_PREV, u"Prev"),
    MetaType(PLAYER_PREV, TYPE_EVENT | 0x100000),
    MetaName(PLAYER_NEXT_FILE, u"NextFile"),
    MetaType(PLAYER_NEXT_FILE, TYPE_EVENT | 0x100000),
    MetaName(PLAYER_PREV_FILE, u"PrevFile"),
    MetaType(PLAYER_PREV_FILE, TYPE_EVENT | 0x100000),
    MetaName(PLAYER_STOP, u"Stop"),
    MetaType(PLAYER_STOP, TYPE_EVENT | 0x100000),
    MetaName(PLAYER_CLOSE_MEDIA, u"CloseMedia"),
    MetaType(PLAYER_CLOSE_MEDIA, TYPE_EVENT | 0x100000),
    MetaName(PLAYER_FIND_FILES, u"FindFiles"),
    MetaType(PLAYER_FIND_FILES, TYPE_EVENT),
    MetaName(PLAYER_OPEN, u"Open"),
    MetaType(PLAYER_OPEN, TYPE_STRING),
    MetaName(PLAYER_OPEN_POD, u"OpenPod"),
    MetaType(PLAYER_OPEN_POD, TYPE_STRING),
    MetaName(PLAYER_BUF_PRELOAD, u"BufPreload"),
    MetaType(PLAYER_BUF_PRELOAD, TYPE_TICK | TFLAG_SAVE),
    MetaEnd(FORMAT_MANAGER_CLASS),
};
