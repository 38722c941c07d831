// The classes FMNG and PLAY: construction, the start-up defaults taken
// from the device, shut-down and notifications. The parameter surface is
// player_params.cpp.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "engine/output/output.h"
#include "engine/graph/pixel_format.h"
#include "engine/player/player_internal.h"
#include "engine/graph/profile.h"
#include "framework/context/advanced.h"
#include "framework/context/platform.h"
#include "framework/device/device.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/text/date.h"
#include "framework/text/wcs.h"

using namespace player;

namespace {

constexpr int32_t kSmallVersion = 420;   // platform Ver at or below it: a smaller default buffer
// Both sizes go into BufSizeBlocks, so they count blocks. On a phone that also has a low Ver the
// 18 wins over the 37, because it is assigned later.
constexpr int32_t kSmallBufSize = 37;
constexpr int32_t kPhoneBufSize = 18;
constexpr int32_t kPhoneQuickThreshold = 8;
constexpr int32_t kPermille = 1000;
constexpr int32_t kSmallScreenPixels = 153600;  // below it pictures are dithered by default
constexpr int32_t kUprightModel = 45;           // its full-screen pictures keep the screen's direction
// Video output classes whose presence makes the automatic aspect the default.
constexpr FourCC kAutoAspectOutputs[] = {FOURCC("ATI4"), FOURCC("GE2D"), FOURCC("AHI_"), FOURCC("270G")};

// The cast holds only for a node that really is a Player, with its Base node at the very start of
// the object.
Player* AsPlayer(Node* node) { return reinterpret_cast<Player*>(node); }

// The best class derived from base (0 when none).
FourCC BestClass(Context* context, FourCC base) {
  Array ids;
  Array_InitOn(&ids, nullptr);
  Class_ListDerived(context, &ids, base);
  // The first listed id is taken as the best, so the result rests on the order in which
  // Class_ListDerived fills the array. It is copied out before the array is freed.
  const FourCC best = Array_Count<FourCC>(&ids) ? Array_Data<FourCC>(&ids)[0] : 0;
  Array_Free(&ids);
  return best;
}

// Reads the value at the moment of the call. Ids without a case, such as PLAYER_AUTO_TITLE and
// PLAYER_EXIT_AT_END, yield 0, so for them the hook learns only that something happened.
int32_t HookValue(PlayerCore* c, uint32_t id) {
  switch (id) {
    case PLAYER_PERCENT: {
      Fraction f{};
      if (Player_GetPercent(c, &f, false) != ERR_NONE || f.Den <= 0 || f.Num < 0) return -1;
      // Position in thousandths: 1/4 gives 250, and -1 means it is unknown. The product is formed
      // in 64 bits because a Num above 2147483 times 1000 would overflow 32.
      return static_cast<int32_t>(int64_t{f.Num} * kPermille / f.Den);
    }
    case PLAYER_PLAY: return c->Playback.Play.load();
    case PLAYER_DURATION_SET: return c->List.DurationSet;
    case PLAYER_LOAD_MODE: return c->Playback.LoadMode.load();
    case PLAYER_BENCHMARK: return c->Playback.Benchmark.load();
    case PLAYER_FULLSCREEN: return c->Params.Fullscreen;
    case PLAYER_IS_VIEWPORT: return c->Pipeline.VideoOutput && c->Playback.VideoPrimary;
    default: return 0;
  }
}

// The advanced settings changed: the thread priorities follow, and the
// audio output gets its settings again when the system volume was switched.
int OnAdvancedChanged(void* data) {
  auto* c = static_cast<PlayerCore*>(data);
  PlayerLock lock(c, false);
  Player_UpdatePriorities(c);
  const bool systemVolume = Context_GetAdvanced(c->Ctx, ADVP_SYSTEM_VOLUME) != 0;
  // The callback is not told which setting changed, so the cached flag is compared and the audio
  // output is left alone when the volume mode is the same.
  if (systemVolume != c->Video.SystemVolume) {
    c->Video.SystemVolume = systemVolume;
    Player_PushAudioSettings(c, c->Pipeline.AudioOutput);
  }
  return 0;
}

bool AnyClass(Context* context, const FourCC* ids, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (const NodeClass* record = Class_Find(context, ids[i]); record && record->State == CLASS_READY) return true;
  return false;
}

// Whether any video output class has a companion IDCT class (the output's
// own decoder), which VOutAccel switches.
bool AnyIdctCompanion(Context* context) {
  Array ids;
  Array_InitOn(&ids, nullptr);
  Class_ListDerived(context, &ids, VOUT_CLASS);
  bool found = false;
  for (size_t i = 0, n = Array_Count<FourCC>(&ids); i < n && !found; ++i)
    found = VOut_IdctClassFor(context, Array_Data<FourCC>(&ids)[i]) != 0;
  Array_Free(&ids);
  return found;
}

// The video defaults that depend on the screen: full-screen direction,
// dithering, pre-rotation and the aspect.
void ScreenDefaults(PlayerCore* c, const DeviceFacts* facts) {
  // Zeroed so that the tests below stay defined if nothing is filled in: 0 by 0 counts as a small,
  // square screen, with dithering on and pre-rotation off.
  DeviceScreen screen{};
  Platform_GetScreen(c->Ctx, &screen);
  if (facts && facts->Model == kUprightModel) {
    // Only this model ends up with -1 here; in the other branch a negative rotation becomes 0.
    c->Params.FullDir = -1;
  } else {
    c->Params.FullDir = Platform_GetRotation(c->Ctx);
    if (c->Params.FullDir < 0) c->Params.FullDir = 0;
    if (screen.Width < screen.Height)
      c->Params.FullDir = PixFmt_CombineDirection(c->Params.FullDir, DIR_SWAPXY | DIR_MIRRORY, 0);
  }
  // Strictly below the limit: 320x240 is 76800 and gets dithering, while 320x480 is exactly 153600
  // and does not.
  c->Params.Dither = int64_t{screen.Width} * screen.Height < kSmallScreenPixels;
  c->Params.AutoPreRot = screen.Width != screen.Height;
  if (AnyClass(c->Ctx, kAutoAspectOutputs, std::size(kAutoAspectOutputs))) c->Params.Aspect = Fraction{0, 1};
}

}  // namespace

// Expects a core already set up by CreatePlayer. FullDir, Dither and AutoPreRot are overwritten
// whatever they held, while the listener, the colour profile and the two folders are filled in
// only when missing.
void Player_Startup(PlayerCore* c) {
  if (Platform* p = Platform_Of(c->Ctx); p && p->Advanced && !c->Threads.Advanced) {
    // The node is remembered so that Player_Shutdown can remove the listener from the same one; a
    // set pointer also prevents a second registration.
    c->Threads.Advanced = p->Advanced;
    Node_AddListener(c->Threads.Advanced, ADVP_CHANGED, OnAdvancedChanged, c);
  }
  const DeviceFacts* facts = Device_Of(c->Ctx);
  if (facts && facts->Ver <= kSmallVersion) c->Params.BufSizeBlocks = kSmallBufSize;
  if (facts && facts->Type == DEVICE_TYPE_SMARTPHONE) {
    c->Params.BufSizeBlocks = kPhoneBufSize;
    c->Playback.QuickThreshold = kPhoneQuickThreshold;
  }
  ScreenDefaults(c, facts);
  // The starting value against which OnAdvancedChanged detects a switch.
  c->Video.SystemVolume = Context_GetAdvanced(c->Ctx, ADVP_SYSTEM_VOLUME) != 0;
  if (!c->Video.ColorProfile) c->Video.ColorProfile = Node_AddRef(Node_FindSingleton(c->Ctx, COLOR_PROFILE_CLASS));
  Player_AttachEqualizer(c);
  c->Pipeline.AOut = c->Pipeline.AOutMax = BestClass(c->Ctx, AOUT_CLASS);
  c->Pipeline.VOut = c->Pipeline.VOutMax = BestClass(c->Ctx, VOUT_CLASS);
  c->Video.IdctCompanion = AnyIdctCompanion(c->Ctx);
  // A folder that already has a value is kept.
  if (!Node_GetStringValue(Player_Node(c), PLAYER_CURRENT_DIR)) {
    char16_t documents[MAXPATH];
    Platform_GetDocumentsFolder(c->Ctx, documents, MAXPATH);
    Node_SetValue(Player_Node(c), PLAYER_CURRENT_DIR, TYPE_STRING, documents);
  }
  if (!Node_GetStringValue(Player_Node(c), PLAYER_NETWORK_DIR))
    Node_SetValue(Player_Node(c), PLAYER_NETWORK_DIR, TYPE_STRING, u"upnp://");
  // Computed again, since the device defaults above may have changed BufSizeBlocks after
  // CreatePlayer derived the count.
  c->Playback.BlockCount = Player_BufferBlocks(c);
  c->Playback.FillLimit = c->Playback.BlockCount.load();
}

namespace {

ErrorCode CreatePlayer(Player* player) {
  auto* c = new (std::nothrow) PlayerCore;
  if (!c) return ERR_OUT_OF_MEMORY;
  // The two objects are linked in both directions before any helper runs: Player_Core goes through
  // Core and Player_Node through Self.
  player->Core = c;
  c->Self = player;
  c->Ctx = Context_Of(player);
  if (const ErrorCode e = Player_CreateLocks(c)) return e;
  Player_InitTags(c);
  Array_InitOn(&c->Video.DumpNodes, nullptr);
  // DeletePlayer clears this pointer again, so the platform does not keep the address of a deleted
  // player.
  if (Platform* p = Platform_Of(player)) p->Player = &player->Base;
  c->List.Seed = static_cast<uint32_t>(Date_Now()) + Time_GetTicks();
  c->Playback.BlockCount = Player_BufferBlocks(c);
  c->Playback.FillLimit = c->Playback.BlockCount.load();
  Player_UpdateGates(c);
  char16_t name[MAXPATH];
  // If the name cannot be read, the buffer's content is not relied on and an empty title name is
  // passed.
  if (Node_GetString(&c->Ctx->Base.Base, CONTEXT_PROJ_NAME, name, MAXPATH) != ERR_NONE) name[0] = 0;
  Player_SetAutoTitle(c, name);
  Player_AddContextListeners(c);
  return ERR_NONE;
}

}  // namespace

// At shut-down, while every other singleton still exists: the threads end,
// the media closes and the clock (a singleton of its own) is let go.
void Player_Shutdown(PlayerCore* c) {
  // Without a state lock, creation never got far enough to need this. The ShutDown flag makes the
  // work happen once, although DeletePlayer calls here again after an earlier shut-down.
  if (!c->Threads.StateLock || c->Threads.ShutDown) return;
  c->Threads.ShutDown = true;
  // Listeners go first, so that no setting change calls into the core while it is being taken
  // apart.
  Player_RemoveContextListeners(c);
  if (c->Threads.Advanced) Node_RemoveListener(c->Threads.Advanced, ADVP_CHANGED, OnAdvancedChanged, c);
  c->Threads.Advanced = nullptr;
  Player_AttachUi(c, nullptr);  // stores the list in the library first
  Player_DisconnectLibrary(c);
  {
    // Closing the media and dropping the clock happen under one lock, which the inner scope ends
    // before the equalizer is detached.
    PlayerLock lock(c, true);
    Player_CloseMedia(c, false, false, false);
    c->Media.Clock = nullptr;
  }
  Player_DetachEqualizer(c);
  // Gives back the reference taken in Player_Startup.
  Node_Release(c->Video.ColorProfile);
  c->Video.ColorProfile = nullptr;
}

namespace {

void DeletePlayer(Player* player) {
  PlayerCore* c = player->Core;
  if (!c) return;
  // Covers a player deleted without a prior shut-down. It must precede Player_DestroyLocks,
  // because closing the media takes the player lock.
  Player_Shutdown(c);
  Player_DetachEqualizer(c);
  Player_FreeTags(c);
  Array_Free(&c->Video.DumpNodes);
  Player_DestroyLocks(c);
  // Cleared only if it still points to this player, so that another one registered since is left
  // in place.
  if (Platform* p = Platform_Of(player); p && p->Player == &player->Base) p->Player = nullptr;
  delete c;
  player->Core = nullptr;
}

}  // namespace

PlayerCore* Player_Core(Node* player) { return AsPlayer(player)->Core; }
Node* Player_Node(PlayerCore* core) { return &core->Self->Base; }

// MDMode decides which of the two configured sizes applies; Player_Startup and CreatePlayer both
// take the block count and the fill limit from here.
int32_t Player_BufferBlocks(const PlayerCore* c) {
  return c->Params.MDMode ? c->Params.MDSizeBlocks : c->Params.BufSizeBlocks;
}

// Serves two audiences: node listeners are notified on the main thread for every id, while the
// single parameter hook is called directly on the calling thread and only for the ids listed.
void Player_Notify(PlayerCore* c, uint32_t id) {
  Node_NotifyOnMainThread(Player_Node(c), id);
  switch (id) {
    case PLAYER_PERCENT:
    case PLAYER_PLAY:
    case PLAYER_AUTO_TITLE:
    case PLAYER_DURATION_SET:
    case PLAYER_LOAD_MODE:
    case PLAYER_BENCHMARK:
    case PLAYER_FULLSCREEN:
    case PLAYER_IS_VIEWPORT:
    case PLAYER_EXIT_AT_END: {
      PlayerParamHook hook;
      {
        // The hook is copied under the lock, so Fn and Data belong together, and called after its
        // release, so a hook that needs TitleLock itself does not deadlock.
        LockGuard lock(c->Media.TitleLock);
        hook = c->ParamHook;
      }
      if (hook.Fn) hook.Fn(hook.Data, id, HookValue(c, id));
      break;
    }
    default: break;
  }
}

// Ties the functions to the class system: creation and deletion, then the method slots by table,
// from the general node ones to the player's own. FMNG_URL is read-only and maps straight to the
// Url member of Player. The closing entry names FORMAT_MANAGER_CLASS, whose ProcessLoop and
// ReadTag slots are filled here.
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
    META_METHOD(NodeVmt, FindParam, Player_FindParam),
    META_METHOD(FormatManagerVmt, ProcessLoop, Player_ProcessLoop),
    META_METHOD(FormatManagerVmt, ReadTag, Player_ReadTag),
    META_METHOD(PlayerVmt, GetVideoArea, Player_GetVideoArea),
    META_METHOD(PlayerVmt, SwapListItems, Player_SwapListItems),

    MetaName(FMNG_URL, u"URL"),
    MetaType(FMNG_URL, TYPE_STRING | TFLAG_READONLY),
    META_STORE_STRING(FMNG_URL, Player, Url),

    MetaEnd(FORMAT_MANAGER_CLASS),
};
