// The parameter surface of PLAY: one table of rows drives Get, Set, Enum,
// Meta and FindParam (and the settings pages that show part of it). A row
// gives the id, the name (none: reached by id only), the type word, limits,
// choice texts, the lock level of Set and what Get answers and Set does:
// a plain stored setting names its member and the actions that follow a
// change; every other row has handlers of its own.
//
// Set runs at one of the row's lock levels: kOwn takes what it needs (seeks,
// replacement requests, background and suspension), kState runs under
// Player_Lock(0), kInput under Player_Lock(1) (play state, buffers, the list
// and the graph). Get takes StateLock; FMNG_URL is read from its copy
// under Media.UrlLock alone (error reports ask for it on any thread).
#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/output/output.h"
#include "engine/graph/param_value.h"
#include "engine/player/player_internal.h"
#include "framework/context/advanced.h"
#include "framework/context/dump.h"
#include "framework/device/device.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/value_text.h"
#include "framework/text/format.h"
#include "framework/text/lang.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"

using namespace player;

namespace {

// Answers and changes the player's parameters by looking ids up in one constant table and calling
// the handler its row names. A read enters Player_Get, goes through GetParam under the state lock,
// and reaches the base class only for ids the player does not own. A write enters Player_Set,
// which takes the lock the row asks for before Player_SetLocked calls the setter. Setters store
// into the shared PlayerCore and then push the change to the outputs, the graph or listeners.
// Player_Enum, Player_Meta and Player_FindParam describe the same rows, so a new parameter is
// mostly a new row.
constexpr int32_t kMinBlocks = 8;
constexpr int32_t kMaxVolume = 100;
// Ten minutes at 16384 ticks a second: 600 * 16384 = 9830400. It is the upper limit of both step
// settings.
constexpr int32_t kMaxStep = 9830400;  // ticks (10 minutes)
constexpr int32_t kMaxPreAmp = 100;
// Limits in KB that Meta reports for the buffer size rows: 512 KB up to 131072 KB, which is 128
// MB. The settings themselves are stored in blocks.
constexpr int32_t kMinBufferKB = 512;
constexpr int32_t kMaxBufferKB = 131072;
constexpr int32_t kMinAUnderrunKB = 32;
constexpr int32_t kMaxVUnderrun = 1024;
constexpr uint32_t kChannelConst = 0xae;     // a stream class's channel class
constexpr uint32_t kVideoOutOption = 0x88;   // VOUT: what VOutOption passes on
constexpr uint32_t kIdctShift = 0x5a;        // IDCT: buffers scaled down by this many halvings
// The packet type is added to this id to get the word for a stream kind, so the texts must stay in
// the order of the packet types.
constexpr int32_t kStreamTypeText = 0x120;   // PLAY + type: "Video", "Audio", "Subtitle"
constexpr int32_t kDisabledText = 0x8f;      // PLAT: "Disabled"
// Saved and shown on a settings page. Rows that are saved but not meant for the user carry
// TFLAG_SAVE alone, for example AOutMax.
constexpr uint32_t kSetting = TFLAG_SAVE | TFLAG_SETTING;

// Correct only for a node that sits at the very start of a Player; the cast checks nothing.
Player* AsPlayer(Node* node) { return reinterpret_cast<Player*>(node); }
// The class below PLAYER_CLASS, where the methods at the end send whatever the table does not
// answer. The class is named outright rather than taken from the node.
const NodeVmt* Inherited(Node* node) { return Node_GetInheritedVmt(node, PLAYER_CLASS); }

// Rounds down to whole blocks and never gives fewer than kMinBlocks, so zero and negative sizes
// become 8 blocks. The product is made in 64 bits because kb * 1024 would overflow 32 bits from
// 2097152 KB on.
int32_t KBToBlocks(int32_t kb) {
  return std::max(static_cast<int32_t>(int64_t{kb} * 1024 / FORMAT_BLOCK_SIZE), kMinBlocks);
}
// Divides the block size first, which is exact only while FORMAT_BLOCK_SIZE is a multiple of 1024.
// A size that was rounded or raised by KBToBlocks reads back as the stored size, not as the number
// that was set.
int32_t BlocksToKB(int32_t blocks) { return blocks * (FORMAT_BLOCK_SIZE / 1024); }

// The type of the variable passed in decides which value type is expected. A failed read becomes
// ERR_INVALID_PARAM, which setters return as it is.
template <typename T>
ErrorCode Read(const void* data, size_t size, T* value) {
  return Param_ReadValue(data, size, value) ? ERR_NONE : ERR_INVALID_PARAM;
}

// The current item's URL from its copy: no player lock (error reports ask
// for it on threads that hold ProcessLock).
ErrorCode GetOpenUrl(PlayerCore* c, void* out, size_t size) {
  // This test also protects the capacity below: with fewer than two bytes, size / 2 - 1 would wrap
  // around to a huge unsigned number.
  if (!out || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  // Held across both the length and the copy, so that the text cannot be replaced between the two.
  std::lock_guard<std::mutex> lock(c->Media.UrlLock);
  // One unit is kept for the terminator: a buffer of 10 bytes takes 4 characters and the zero. A
  // longer URL is cut, still terminated, and reported with ERR_BUFFER_FULL.
  const size_t units = std::min(c->Media.OpenUrl.size(), size / sizeof(char16_t) - 1);
  std::memcpy(out, c->Media.OpenUrl.data(), units * sizeof(char16_t));
  static_cast<char16_t*>(out)[units] = 0;
  return units == c->Media.OpenUrl.size() ? ERR_NONE : ERR_BUFFER_FULL;
}

// Converts the size from bytes to characters for the copy. It answers ERR_NONE whatever the length
// of the text, so a caller is not told about a text too long for its buffer, unlike with
// GetOpenUrl.
ErrorCode Text(void* out, size_t size, const char16_t* text) {
  if (!out || size < sizeof(char16_t)) return ERR_INVALID_DATA;
  Wcs_Copy(static_cast<char16_t*>(out), size / sizeof(char16_t), text);
  return ERR_NONE;
}

// Asks for the tag with -1, where GetStreamList passes the stream's index + 1. The result is
// ignored: a missing tag is answered as a text and not as an error, which relies on Player_ReadTag
// leaving a terminated text behind.
ErrorCode TagText(PlayerCore* c, FourCC tag, void* out, size_t size) {
  char16_t text[MAXPATH];
  (void)Player_ReadTag(Player_Node(c), tag, -1, text, MAXPATH);
  return Text(out, size, text);
}

// The title of what is loaded: its title tag; without one the file name
// without its extension, else the URL (without user information), so that
// what plays is always named. Empty while nothing is loaded.
ErrorCode TitleText(PlayerCore* c, void* out, size_t size) {
  char16_t text[MAXPATH];
  (void)Player_ReadTag(Player_Node(c), FOURCC("TIT2"), -1, text, MAXPATH);
  // Null when the list has no current item, so it is tested before its fields are used below.
  const PlaylistItem* item = Player_CurrentItem(c);
  // The name from the URL is used only when the tag is empty and the current item has really been
  // opened. An item that is merely selected, as at start-up, has NotOpened set and leaves the
  // title empty.
  if (!text[0] && item && !item->NotOpened && item->Url[0]) Player_NameFromUrl(item->Url, text, MAXPATH);
  return Text(out, size, text);
}

// False for id 0, for classes that are unknown or not ready, for abstract ones and for those
// outside the base class. Because 0 also means "Disabled", SetOutputClass tests for it before
// asking here.
bool UsableOutput(Context* context, FourCC id, FourCC base) {
  NodeClass* record = id ? Class_Find(context, id) : nullptr;
  return record && record->State == CLASS_READY && Class_DerivesFrom(record, base) &&
         !(record->Flags & CFLAG_ABSTRACT);
}

// Two fractions name the same value (cross-multiplied).
bool SameFraction(Fraction a, Fraction b) { return int64_t{a.Num} * b.Den == int64_t{b.Num} * a.Den && (a.Den == 0) == (b.Den == 0); }

// --- the generic handlers of stored settings ---------------------------------------------

void AfterChange(PlayerCore* c, const ParamRow& row) {
  // Runs after the new value is stored, since the functions called here work from the core and get
  // no value passed. Listeners of the player hear of the change before the settings page does, and
  // the page only if the row has kNotify as well.
  if (row.Actions & kPushAudio) Player_PushAudioSettings(c, c->Pipeline.AudioOutput);
  if (row.Actions & kNotify) Player_Notify(c, row.Id);
  if (row.Page && (row.Actions & kNotify)) Player_NotifyPage(c, row.Page, row.Id);
  if (row.Actions & kLayout) Player_ApplyVideoLayout(c, c->Pipeline.VideoOutput, 0, true);
}

// Reads whichever setting the row's member pointer names, so one function serves all plain integer
// settings. GetReadBack, GetVOutAccel and GetDither build on it.
ErrorCode GetMember(PlayerCore* c, const ParamRow& row, uint32_t, void* out, size_t size) {
  return Param_WriteValue(out, size, c->Params.*row.Member);
}

// Normalises, stores, then runs the row's actions. Repeat with limits 0 to 2 turns a 5 into 2; a
// kBool row turns a 5 into 1. A row with neither flag, such as FullDir, stores the number as it
// came.
ErrorCode SetMember(PlayerCore* c, const ParamRow& row, const void* data, size_t size) {
  int32_t v = 0;
  if (const ErrorCode e = Read(data, size, &v)) return e;
  // kBool is tested first, so a row with both flags would ignore its limits.
  if (row.Actions & kBool) v = v != 0;
  else if (row.Actions & kLimits) v = std::clamp(v, row.Min, row.Max);
  // Compared after the normalising above, so a 5 for a row limited to 2 counts as unchanged when 2
  // is already stored.
  if ((row.Actions & kWhenChanged) && c->Params.*row.Member == v) return ERR_NONE;
  c->Params.*row.Member = v;
  AfterChange(c, row);
  return ERR_NONE;
}

// A Fraction setting stored when it names another value, then the layout.
template <Fraction Settings::*Member>
ErrorCode GetFraction(PlayerCore* c, const ParamRow&, uint32_t, void* out, size_t size) {
  // The member is a template argument because ParamRow's Member is used for int32_t settings and
  // cannot name a Fraction.
  return Param_WriteValue(out, size, c->Params.*Member);
}
// Setting 8/6 over a stored 4/3 changes nothing and causes no layout, because the cross products
// are equal. SameFraction also compares whether the denominators are zero: 0/1 and 0/0 have equal
// cross products but are kept apart.
template <Fraction Settings::*Member>
ErrorCode SetFractionLayout(PlayerCore* c, const ParamRow& row, const void* data, size_t size) {
  Fraction f{};
  if (const ErrorCode e = Read(data, size, &f)) return e;
  if (SameFraction(c->Params.*Member, f)) return ERR_NONE;
  c->Params.*Member = f;
  AfterChange(c, row);
  return ERR_NONE;
}

// --- buffers --------------------------------------------------------------------------------

// The buffer settings changed: the reader gets the new block count.
void ApplyBufferSettings(PlayerCore* c) {
  // Clears Warned, so that whatever it recorded under the old sizes does not carry over to the new
  // ones.
  c->Playback.Warned = 0;
  // Stored even with nothing loaded, and before the demuxer is told, because the next line sends
  // this stored count on. Settings such as MDMode must already be in Params when this runs.
  c->Playback.BlockCount = Player_BufferBlocks(c);
  if (c->Media.Demux) (void)Node_SetInt(&c->Media.Demux->Base, FORMAT_BLOCK_LIMIT, c->Playback.BlockCount.load());
}

// Sizes are stored in blocks and answered in KB, so these rows cannot use the plain GetMember.
template <int32_t Settings::*Blocks>
ErrorCode GetKB(PlayerCore* c, const ParamRow&, uint32_t, void* out, size_t size) {
  return Param_WriteValue(out, size, BlocksToKB(c->Params.*Blocks));
}
// The row's limits are reported by Player_RowMeta; the handler itself applies only the floor of 8
// blocks in KBToBlocks.
template <int32_t Settings::*Blocks>
ErrorCode SetKB(PlayerCore* c, const ParamRow& row, const void* data, size_t size) {
  int32_t kb = 0;
  if (const ErrorCode e = Read(data, size, &kb)) return e;
  c->Params.*Blocks = KBToBlocks(kb);
  // PLAYER_MD_START is stored and nothing more; the two other sizes change the reader's block
  // count at once.
  if (row.Id != PLAYER_MD_START) ApplyBufferSettings(c);
  return ERR_NONE;
}

// Has its own setter because the mode influences the buffer size: the block count is worked out
// again after the flag is stored.
ErrorCode SetMDMode(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  int32_t v = 0;
  if (const ErrorCode e = Read(data, size, &v)) return e;
  c->Params.MDMode = v != 0;
  ApplyBufferSettings(c);
  return ERR_NONE;
}

// Kept in KB, unlike the sizes above, so it needs no conversion and the row can read it through
// its member. Only negative values are changed here, to 0.
ErrorCode SetAUnderrun(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  int32_t v = 0;
  if (const ErrorCode e = Read(data, size, &v)) return e;
  c->Params.AUnderrunKB = std::max(v, 0);
  return ERR_NONE;
}

ErrorCode GetBufPreload(PlayerCore* c, const ParamRow&, uint32_t, void* out, size_t size) {
  return Param_WriteValue(out, size, c->Params.BufPreload);
}
// A negative preload is stored as 0. Nothing is sent to a running output from here.
ErrorCode SetBufPreload(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  Tick v = 0;
  if (const ErrorCode e = Read(data, size, &v)) return e;
  c->Params.BufPreload = std::max<Tick>(v, 0);
  return ERR_NONE;  // reaches the audio output with its next settings
}

// --- audio -----------------------------------------------------------------------------------

ErrorCode GetReadBack(PlayerCore* c, const ParamRow& row, uint32_t id, void* out, size_t size) {
  // Must come before GetMember, which answers from Params: whatever the read-back brings in is
  // then part of the answer. A Get of volume, mute or balance can therefore change the stored
  // settings.
  Player_ReadBackAudio(c);
  return GetMember(c, row, id, out, size);
}

// Replaces the kPushAudio action of the other audio rows, because the volume also has to reach an
// output class that is not part of the graph. The limit is applied here, so 130 is stored as 100.
ErrorCode SetVolume(PlayerCore* c, const ParamRow& row, const void* data, size_t size) {
  int32_t v = 0;
  if (const ErrorCode e = Read(data, size, &v)) return e;
  c->Params.Volume = std::clamp(v, 0, kMaxVolume);
  // With no audio output in the graph, and only if the volume is the system's, the chosen output
  // class's singleton gets the value instead. If there is none either, the volume is just stored.
  Node* target = c->Pipeline.AudioOutput;
  if (!target && Context_GetAdvanced(c->Ctx, ADVP_SYSTEM_VOLUME) && c->Pipeline.AOut)
    target = Node_FindSingleton(c->Ctx, c->Pipeline.AOut);
  // The result is ignored: the setting stays changed and listeners are told even if the output
  // refuses the value.
  if (target) (void)Node_SetInt(target, AOUT_VOLUME, c->Params.Volume);
  Player_Notify(c, PLAYER_VOLUME);
  Player_NotifyPage(c, row.Page, PLAYER_VOLUME);
  return ERR_NONE;
}

// Turns the output's byte total into samples per channel. For 16-bit interleaved stereo, 176400
// bytes give 176400 / 2 / 2 = 44100. Without an audio output the answer is 0.
ErrorCode GetAOutSamples(PlayerCore* c, const ParamRow&, uint32_t, void* out, size_t size) {
  int32_t samples = 0;
  if (c->Pipeline.AudioOutput) {
    PacketFormat f{};
    // Stays the undivided total if the input format below cannot be read or has fewer than 8 bits.
    samples = Node_GetInt(c->Pipeline.AudioOutput, OUTPUT_TOTAL);
    // The test for at least 8 bits keeps Bits / 8 from being zero in the division that follows.
    if (Node_Get(c->Pipeline.AudioOutput, OUTPUT_IN | PARAM_PIN_FORMAT, &f, sizeof(f)) == ERR_NONE &&
        f.Audio.Bits >= 8) {
      samples /= f.Audio.Bits / 8;
      // Planar formats are not divided by the channel count, so their total is taken as that of
      // one channel. The channel test prevents a division by zero.
      if (!(f.Audio.Flags & AF_PLANAR) && f.Audio.Channels > 0) samples /= f.Audio.Channels;
    }
  }
  return Param_WriteValue(out, size, samples);
}

// --- outputs -----------------------------------------------------------------------------------

FourCC* ChosenVOut(PlayerCore* c) { return c->Video.VideoSuspended ? &c->Video.SuspendedVOut : &c->Pipeline.VOut; }

// The output classes, after a first choice "Disabled" (no output).
ErrorCode GetOutputChoices(PlayerCore* c, uint32_t id, void* out, size_t size) {
  // The class list is fetched into a local list first and then copied behind the "Disabled" entry,
  // so every way out after that has to free it.
  EnumList classes{};
  if (const ErrorCode e = Param_GetClassList(Player_Node(c), id, &classes, sizeof(classes))) return e;
  // The list already exists at this point and is freed before the call is refused.
  if (!out || size != sizeof(EnumList)) {
    EnumList_Free(&classes);
    return ERR_INVALID_PARAM;
  }
  auto* list = static_cast<EnumList*>(out);
  // From here on the caller's list is filled in place. Both arrays are initialised before the
  // first append, so that EnumList_Free can be called on the list at any later step.
  list->ElementSize = sizeof(FourCC);
  Array_InitOn(&list->Texts, nullptr);
  Array_InitOn(&list->Values, nullptr);
  // Class id 0 is the value behind "Disabled". SetOutputClass accepts it without looking for a
  // class.
  const FourCC none = 0;
  // Values and texts belong together by position, so both get the extra entry first and the
  // classes in the same order after it. The chain stops at the first failed append, and the whole
  // list is then dropped.
  const bool ok = Array_Append(&list->Values, &none, sizeof(none), 0) &&
                  Array_AppendText(&list->Texts, Node_GetLangText(c->Ctx, FOURCC("PLAT"), kDisabledText), false, 0) &&
                  Array_Append(&list->Values, classes.Values.Begin, Array_Size(&classes.Values), 0) &&
                  Array_Append(&list->Texts, classes.Texts.Begin, Array_Size(&classes.Texts), 0);
  EnumList_Free(&classes);
  if (ok) return ERR_NONE;
  // Leaves the caller no half-built list to free after an error.
  EnumList_Free(list);
  return ERR_OUT_OF_MEMORY;
}

// Serves four rows. The video choice goes through ChosenVOut: while video is suspended, the answer
// is the remembered class and not the one the pipeline holds in the meantime.
ErrorCode GetOutputClass(PlayerCore* c, const ParamRow& row, uint32_t id, void* out, size_t size) {
  if (id & PARAM_ENUM_LIST) return GetOutputChoices(c, id, out, size);
  switch (row.Id) {
    case PLAYER_AOUT: return Param_WriteValue(out, size, c->Pipeline.AOut);
    case PLAYER_VOUT: return Param_WriteValue(out, size, *ChosenVOut(c));
    case PLAYER_AOUT_MAX: return Param_WriteValue(out, size, c->Pipeline.AOutMax);
    default: return Param_WriteValue(out, size, c->Pipeline.VOutMax);
  }
}

// An output class was chosen (one that is not usable becomes the best one):
// the graph follows.
ErrorCode SetOutputClass(PlayerCore* c, const ParamRow& row, const void* data, size_t size) {
  // The steps are: replace an unusable class, note whether an output existed, store the choice,
  // rebuild the graph, then tell listeners. Only PLAYER_AOUT and PLAYER_VOUT use this setter, so
  // anything that is not audio is video.
  FourCC id = 0;
  if (const ErrorCode e = Read(data, size, &id)) return e;
  const bool audio = row.Id == PLAYER_AOUT;
  // Id 0 is left alone, since it is the user's choice of no output. An id from an old
  // configuration whose class is gone or not ready falls back to the best class known.
  if (id && !UsableOutput(c->Ctx, id, audio ? AOUT_CLASS : VOUT_CLASS))
    id = audio ? c->Pipeline.AOutMax : c->Pipeline.VOutMax;
  // While video is suspended the choice goes to SuspendedVOut, so that picking an output does not
  // put one into VOut at that moment.
  FourCC* chosen = audio ? &c->Pipeline.AOut : ChosenVOut(c);
  // Read before the rebuild, which may replace the output. Without an output before, the build is
  // called with 1 instead of 0.
  const bool hadOutput = audio ? c->Pipeline.AudioOutput != nullptr : c->Pipeline.VideoOutput != nullptr;
  *chosen = id;
  // A refusal noted for the previous output must not count against the new one, so it is cleared
  // before the graph is built.
  if (!audio) c->Pipeline.IdctRefusedBy = 0;
  (void)Player_BuildGraph(c, hadOutput ? 0 : 1, false);
  if (!audio) {
    // Both answers depend on the output: GetVOutAccel looks at the chosen class, and GetFlag needs
    // a video output for IsViewport. They are announced after the rebuild, so that listeners read
    // the new state.
    Player_Notify(c, PLAYER_VOUT_ACCEL);
    Player_Notify(c, PLAYER_IS_VIEWPORT);
  }
  return ERR_NONE;
}

// A better output class than the one remembered: a user's choice follows.
ErrorCode SetBestOutput(PlayerCore* c, const ParamRow& row, const void* data, size_t size) {
  // The value written is the best class at the time the settings were saved; it is compared and
  // not stored. If A was remembered, the user had chosen B and the best is now C, then C becomes
  // the choice. If the best is still A, B stays.
  FourCC remembered = 0;
  if (const ErrorCode e = Read(data, size, &remembered)) return e;
  const bool audio = row.Id == PLAYER_AOUT_MAX;
  const FourCC best = audio ? c->Pipeline.AOutMax : c->Pipeline.VOutMax;
  FourCC* chosen = audio ? &c->Pipeline.AOut : ChosenVOut(c);
  // A choice of 0 stays "Disabled" even when a better class appears, and nothing is rebuilt if the
  // best class is already chosen.
  if (remembered != best && *chosen && *chosen != best) {
    *chosen = best;
    (void)Player_BuildGraph(c, 1, false);
  }
  return ERR_NONE;
}

// The value is written even when the answer is ERR_NOT_SUPPORTED, which says that the chosen
// output has no IDCT class to go with it. With no output chosen the setting counts as supported.
ErrorCode GetVOutAccel(PlayerCore* c, const ParamRow& row, uint32_t id, void* out, size_t size) {
  if (const ErrorCode e = GetMember(c, row, id, out, size)) return e;
  const FourCC vout = *ChosenVOut(c);
  return vout && !VOut_IdctClassFor(c->Ctx, vout) ? ERR_NOT_SUPPORTED : ERR_NONE;
}

// Stores the flag and rebuilds the graph, as the setting decides which nodes are used. The row has
// no action flags, so the page is notified here.
ErrorCode SetVOutAccel(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  int32_t v = 0;
  if (const ErrorCode e = Read(data, size, &v)) return e;
  c->Params.VOutAccel = v != 0;
  Player_NotifyPage(c, PLAYER_VIDEO_PAGE, PLAYER_VOUT_ACCEL);
  (void)Player_BuildGraph(c, 0, false);
  return ERR_NONE;
}

// Answers 0 rather than an error when there is no video output. The counters are the output's own,
// so they go with it when the graph is rebuilt with another one.
ErrorCode GetOutputCount(PlayerCore* c, const ParamRow& row, uint32_t, void* out, size_t size) {
  const uint32_t id = row.Id == PLAYER_VOUT_DROPPED ? OUTPUT_DROPPED : OUTPUT_TOTAL;
  return Param_WriteValue(out, size, c->Pipeline.VideoOutput ? Node_GetInt(c->Pipeline.VideoOutput, id) : 0);
}

ErrorCode SetVOutOption(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  // The row's level is kOwn, so nothing is locked yet. The lock keeps the output in place between
  // the test and the call.
  PlayerLock lock(c, false);
  // Without a video output the option is dropped and the call still succeeds; it is not kept for a
  // later output.
  return c->Pipeline.VideoOutput ? Node_Set(c->Pipeline.VideoOutput, kVideoOutOption, data, size) : ERR_NONE;
}

// --- video -------------------------------------------------------------------------------------

ErrorCode GetDither(PlayerCore* c, const ParamRow& row, uint32_t id, void* out, size_t size) {
  // As with the acceleration flag, the value is written first and the status then says whether bit
  // 0 of the video capabilities allows it.
  if (const ErrorCode e = GetMember(c, row, id, out, size)) return e;
  return (c->Video.VideoCaps & 1) ? ERR_NONE : ERR_NOT_SUPPORTED;
}

// Limits the value itself because the row gives neither limits nor actions: anything above 1
// becomes 1, anything below 0 becomes 0.
ErrorCode SetDeinterlace(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  int32_t v = 0;
  if (const ErrorCode e = Read(data, size, &v)) return e;
  c->Params.Deinterlace = std::clamp(v, 0, 1);
  // The order matters: a layout with -1, the reset of the output, then the usual layout with 0.
  // Without the last call the output would be left as the -1 layout and the reset made it.
  Player_ApplyVideoLayout(c, c->Pipeline.VideoOutput, -1, true);
  if (c->Pipeline.VideoOutput) (void)Node_SendEvent(c->Pipeline.VideoOutput, VOUT_RESET);
  Player_ApplyVideoLayout(c, c->Pipeline.VideoOutput, 0, true);
  return ERR_NONE;
}

// SetMember goes first because it limits the value to 0 to 2, which keeps the shift below in range
// as well.
ErrorCode SetVQual(PlayerCore* c, const ParamRow& row, const void* data, size_t size) {
  if (const ErrorCode e = SetMember(c, row, data, size)) return e;
  // Quality and shift run in opposite directions: 2 gives no halving, 1 gives one and 0 gives two.
  // The nodes already in the graph are changed in place, without a rebuild.
  for (const GraphEntry& entry : c->Pipeline.Graph)
    if (Node_IsA(entry.Node_, IDCT_CLASS)) (void)Node_SetInt(entry.Node_, kIdctShift, 2 - c->Params.VQual);
  return ERR_NONE;
}

// One Zoom stands for two settings. Reading gives the one that applies to the present mode.
ErrorCode GetZoom(PlayerCore* c, const ParamRow&, uint32_t, void* out, size_t size) {
  return Param_WriteValue(out, size, c->Params.Fullscreen ? c->Params.FullZ : c->Params.SkinZ);
}
ErrorCode SetZoom(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  Fraction f{};
  if (const ErrorCode e = Read(data, size, &f)) return e;
  // Writing sets both modes, so the picture keeps this zoom when fullscreen is switched. There is
  // no test for an equal value, so the layout runs each time.
  c->Params.FullZ = c->Params.SkinZ = f;
  Player_ApplyVideoLayout(c, c->Pipeline.VideoOutput, 0, true);
  return ERR_NONE;
}

ErrorCode GetSkinViewport(PlayerCore* c, const ParamRow&, uint32_t, void* out, size_t size) {
  return Param_WriteValue(out, size, c->Video.SkinViewport);
}
// Only stores the rectangle. No layout is applied here, so the caller has to cause one if the
// picture should move at once.
ErrorCode SetSkinViewport(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  return Read(data, size, &c->Video.SkinViewport);
}

// Hands over to Player_SetFullscreen instead of storing the flag itself, and returns that
// function's result.
ErrorCode SetFullscreen(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  int32_t v = 0;
  if (const ErrorCode e = Read(data, size, &v)) return e;
  return Player_SetFullscreen(c, v != 0);
}

ErrorCode SetFullscreenPlay(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  int32_t v = 0;
  if (const ErrorCode e = Read(data, size, &v)) return e;
  return Player_FullscreenPlay(c, v != 0);
}

// One setter for four events that carry no data. The result does not tell whether an event was
// handled: hide and reset answer ERR_INVALID_PARAM after doing their work, show and the colour
// change answer ERR_NONE.
ErrorCode SetLayoutEvent(PlayerCore* c, const ParamRow& row, const void*, size_t) {
  switch (row.Id) {
    case PLAYER_HIDE_VIDEO:
      // Set even without an output, so that a hidden state is remembered until PLAYER_SHOW_VIDEO
      // clears it.
      c->Video.Hidden = 1;
      if (c->Pipeline.VideoOutput) {
        (void)Node_SetBool(c->Pipeline.VideoOutput, VOUT_VISIBLE, false);
        (void)Node_SendEvent(c->Pipeline.VideoOutput, VOUT_UPDATE);
      }
      return ERR_INVALID_PARAM;
    case PLAYER_SHOW_VIDEO:
      // Cleared before the layout, so that the layout already sees the video as shown.
      c->Video.Hidden = 0;
      Player_ApplyVideoLayout(c, c->Pipeline.VideoOutput, 0, true);
      return ERR_NONE;
    case PLAYER_RESET_VIDEO:
      if (c->Pipeline.VideoOutput) (void)Node_SendEvent(c->Pipeline.VideoOutput, VOUT_RESET);
      return ERR_INVALID_PARAM;
    default:  // the colour profile changed
      Player_ApplyVideoLayout(c, c->Pipeline.VideoOutput, 0, true);
      return ERR_NONE;
  }
}

ErrorCode SetBackground(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  int32_t v = 0;
  if (const ErrorCode e = Read(data, size, &v)) return e;
  // The row's level is kOwn, so the lock is taken here, after the data was read and before the old
  // value is compared. Comparing outside it could let two threads both act on the same change.
  PlayerLock lock(c, true);
  // Both sides are reduced to true or false, so a 5 over a stored 1 is no change.
  if ((v != 0) == (c->Params.Background != 0)) return ERR_NONE;
  c->Params.Background = v != 0;
  Player_UpdateBackground(c);
  return ERR_NONE;
}

// The flag is stored first, then the background state is worked out from it and the video is laid
// out to match. This happens even if the value is the same as before.
ErrorCode SetShowInBack(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  int32_t v = 0;
  if (const ErrorCode e = Read(data, size, &v)) return e;
  c->Params.ShowInBack = v != 0;
  Player_UpdateBackground(c);
  Player_ApplyVideoLayout(c, c->Pipeline.VideoOutput, 0, true);
  return ERR_NONE;
}

// Does nothing for an unchanged value, so Player_ApplyForeground runs only when the state really
// flips.
ErrorCode SetForeground(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  int32_t v = 0;
  if (const ErrorCode e = Read(data, size, &v)) return e;
  if ((v != 0) == (c->Params.Foreground != 0)) return ERR_NONE;
  c->Params.Foreground = v != 0;
  Player_ApplyForeground(c);
  return ERR_NONE;
}

// Neither stores the member nor takes a lock here; at level kOwn both are left to
// Player_SetSuspendVideo. The row names the member only for reading.
ErrorCode SetSuspendVideo(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  int32_t v = 0;
  if (const ErrorCode e = Read(data, size, &v)) return e;
  return Player_SetSuspendVideo(c, v != 0);
}

// --- play, position, seeking ------------------------------------------------------------------

ErrorCode GetPercent(PlayerCore* c, const ParamRow&, uint32_t, void* out, size_t size) {
  Fraction f{};
  // An unknown percentage is passed on as the error and the caller's buffer stays untouched.
  if (const ErrorCode e = Player_GetPercent(c, &f, true)) return e;
  return Param_WriteValue(out, size, f);
}
ErrorCode SetPercent(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  Fraction f{};
  if (const ErrorCode e = Read(data, size, &f)) return e;
  // A seek request carries either a time or a fraction. TICK_NOT_SET marks the time as absent, so
  // the fraction counts; SetPosition does the opposite with a null fraction.
  return Player_RequestSeek(c, TICK_NOT_SET, &f, true);
}

// A negative position means that none is known and becomes ERR_INVALID_PARAM. Since the id has a
// row, Player_Get returns that error and does not ask the base class.
ErrorCode GetPosition(PlayerCore* c, const ParamRow&, uint32_t, void* out, size_t size) {
  const Tick position = Player_GetPosition(c, nullptr);
  return position < 0 ? ERR_INVALID_PARAM : Param_WriteValue(out, size, position);
}
ErrorCode SetPosition(PlayerCore* c, const ParamRow& row, const void* data, size_t size) {
  Tick t = 0;
  if (const ErrorCode e = Read(data, size, &t)) return e;
  // Negative times seek to the start. Only PLAYER_POSITION asks for an exact seek;
  // PLAYER_POSITION_APPROX shares the code and passes false.
  return Player_RequestSeek(c, std::max<Tick>(t, 0), nullptr, row.Id == PLAYER_POSITION);
}

ErrorCode GetDuration(PlayerCore* c, const ParamRow&, uint32_t, void* out, size_t size) {
  const Tick duration = Player_Duration(c);
  if (duration == TICK_NOT_SET) return ERR_INVALID_PARAM;
  // Reading the duration also hands it to Player_StoreLength, so this Get is not free of side
  // effects. An unset duration has been refused before that.
  Player_StoreLength(c, duration);
  return Param_WriteValue(out, size, duration);
}

// State that other threads may change is kept in atomics and read by one load each. A new row that
// uses this getter also needs a case here, or it answers ERR_INVALID_PARAM.
ErrorCode GetAtomic(PlayerCore* c, const ParamRow& row, uint32_t, void* out, size_t size) {
  const Atomic* value = nullptr;
  switch (row.Id) {
    case PLAYER_PLAY: value = &c->Playback.Play; break;
    case PLAYER_FFWD: value = &c->Playback.FFwd; break;
    case PLAYER_BENCHMARK: value = &c->Playback.Benchmark; break;
    case PLAYER_LOAD_MODE: value = &c->Playback.LoadMode; break;
    case PLAYER_HOLD_BITS: value = &c->Playback.HoldBits; break;
    case PLAYER_IS_LIVE: value = &c->Media.Live; break;
    case PLAYER_LOADING: value = &c->Media.Loading; break;
    case PLAYER_STATE: value = &c->Playback.State; break;
    case PLAYER_UNTIMED: value = &c->Playback.Untimed; break;
    default: return ERR_INVALID_PARAM;
  }
  return Param_WriteValue(out, size, value->load());
}

// Wants exactly a 32-bit integer instead of going through Read. The bytes are copied, so the
// caller's data need not be aligned.
ErrorCode SetPlay(PlayerCore* c, const ParamRow& row, const void* data, size_t size) {
  int32_t v = 0;
  if (!data || size != sizeof(v)) return ERR_INVALID_PARAM;
  std::memcpy(&v, data, sizeof(v));
  return row.Id == PLAYER_PLAY ? Player_SetPlay(c, v != 0) : Player_SetFFwd(c, v != 0);
}

ErrorCode SetPauseNoPreroll(PlayerCore* c, const ParamRow&, const void*, size_t) {
  // All three flags are cleared before the play state is applied, so that it takes effect as one
  // change. Any data passed is ignored.
  c->Playback.Play = 0;
  c->Playback.FFwd = 0;
  c->Playback.Preroll = 0;
  Player_ApplyPlayState(c, false);
  return ERR_NONE;
}

// The two rows call Player_Resync with opposite flags: the flush row with false and true, the
// position row with true and false.
ErrorCode SetResync(PlayerCore* c, const ParamRow& row, const void*, size_t) {
  if (row.Id == PLAYER_RESYNC_FLUSH)
    Player_Resync(c, false, true);
  else
    Player_Resync(c, true, false);
  return ERR_NONE;
}

ErrorCode GetBenchTime(PlayerCore* c, const ParamRow&, uint32_t, void* out, size_t size) {
  return Param_WriteValue(out, size, static_cast<Tick>(c->Playback.BenchTime.load()));
}
// Writing does not set a time. A value other than 0 turns play on, 0 turns it off, and fast
// forward ends in both cases.
ErrorCode SetBenchTime(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  int32_t v = 0;
  if (const ErrorCode e = Read(data, size, &v)) return e;
  c->Playback.Play = v != 0;
  c->Playback.FFwd = 0;
  Player_ApplyPlayState(c, false);
  return ERR_NONE;
}

ErrorCode SetBenchmark(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  int32_t v = 0;
  if (const ErrorCode e = Read(data, size, &v)) return e;
  // Ignored, with success, when nothing is loaded or when the benchmark is already in the wanted
  // state. Starting it twice would otherwise begin again in the middle of a run.
  if (c->Media.Demux && c->Media.Input && (v != 0) != (c->Playback.Benchmark.load() != 0)) Player_Benchmark(c, v != 0);
  return ERR_NONE;
}

// The benchmark's source picture and the rectangle it was shown in.
ErrorCode GetBenchSize(PlayerCore* c, const ParamRow& row, uint32_t, void* out, size_t size) {
  // Stays 0 by 0 when there is no video output, when its input format cannot be read or when that
  // format is not video.
  Point p{};
  if (row.Id == PLAYER_BENCH_OUT_SIZE) {
    p = Point{c->Video.AppliedRect.Width, c->Video.AppliedRect.Height};
  } else if (c->Pipeline.VideoOutput) {
    PacketFormat f{};
    if (Node_Get(c->Pipeline.VideoOutput, OUTPUT_IN | PARAM_PIN_FORMAT, &f, sizeof(f)) == ERR_NONE &&
        f.Type == PACKET_VIDEO)
      p = Point{f.Video.Width, f.Video.Height};
  }
  return Param_WriteValue(out, size, p);
}

// One step in either direction; the data is passed on unread, so its checking is up to
// Player_StepTime.
ErrorCode StepTime(PlayerCore* c, const ParamRow& row, const void* data, size_t size) {
  return Player_StepTime(c, row.Id == PLAYER_BACKWARD ? -1 : +1, data, size);
}

ErrorCode SetHoldBits(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  int32_t bits = 0;
  if (const ErrorCode e = Read(data, size, &bits)) return e;
  // The rows of the hold parameters are kOwn, so the lock is taken here, with the input lock that
  // play state changes need.
  PlayerLock lock(c, true);
  Player_SetHoldBits(c, bits);
  return ERR_NONE;
}

// Sets or clears one bit and keeps the others, so that several controls can hold playback at the
// same time. Letting go of one does not release the rest.
ErrorCode SetHoldBit(PlayerCore* c, const ParamRow& row, const void* data, size_t size) {
  const int32_t bit = row.Id == PLAYER_HOLD_PERCENT    ? PLAYER_HOLD_BIT_PERCENT
                      : row.Id == PLAYER_HOLD_BACKWARD ? PLAYER_HOLD_BIT_BACKWARD
                                                       : PLAYER_HOLD_BIT_FORWARD;
  int32_t on = 0;
  if (const ErrorCode e = Read(data, size, &on)) return e;
  PlayerLock lock(c, true);
  // Read under the lock taken above: if two threads changed different bits without it, one change
  // could be lost.
  const int32_t bits = c->Playback.HoldBits.load();
  Player_SetHoldBits(c, on ? bits | bit : bits & ~bit);
  return ERR_NONE;
}

// Normal and fast forward speed share this setter. The speed is applied again after either is
// stored, even if the value did not change.
ErrorCode SetSpeed(PlayerCore* c, const ParamRow& row, const void* data, size_t size) {
  Fraction f{};
  if (const ErrorCode e = Read(data, size, &f)) return e;
  (row.Id == PLAYER_SPEED ? c->Params.Speed : c->Params.FFSpeed) = f;
  Player_ApplySpeed(c);
  return ERR_NONE;
}

// Does not seek; it leaves a pending start position in Media.
ErrorCode SetStartPercent(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  Fraction f{};
  if (const ErrorCode e = Read(data, size, &f)) return e;
  c->Media.PendingPercent = f;
  // Cleared so that a start time left from before does not compete with the new percentage.
  c->Media.PendingTime = TICK_NOT_SET;
  c->Media.PendingExact = 1;
  return ERR_NONE;
}

ErrorCode SetReplaceRequest(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  Pin pin{};
  if (const ErrorCode e = Read(data, size, &pin)) return e;
  return Player_ReplaceRequest(c, &pin);
}

// Also true while there is no demuxer, so that a player with nothing open yet does not look as if
// it were in step.
ErrorCode GetSyncing(PlayerCore* c, const ParamRow&, uint32_t, void* out, size_t size) {
  return Param_WriteValue(out, size, static_cast<int32_t>(c->Playback.Resync.load() || !c->Media.Demux));
}

ErrorCode SetLowDelay(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  int32_t v = 0;
  if (const ErrorCode e = Read(data, size, &v)) return e;
  // Applied only when the flag flips. A write of the present value has no effect on a running
  // graph.
  if ((v != 0) != (c->Params.LowDelay != 0)) {
    c->Params.LowDelay = v != 0;
    Player_ApplyLowDelay(c);
  }
  return ERR_NONE;
}

ErrorCode SetUntimed(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  int32_t v = 0;
  if (const ErrorCode e = Read(data, size, &v)) return e;
  c->Playback.Untimed = v != 0;
  return ERR_NONE;
}

// --- texts and the media ------------------------------------------------------------------------

ErrorCode GetText(PlayerCore* c, const ParamRow& row, uint32_t, void* out, size_t size) {
  char16_t text[MAXPATH];
  switch (row.Id) {
    case PLAYER_AUTO_TITLE: Player_GetAutoTitle(c, text, MAXPATH); break;
    case PLAYER_TITLE: return TitleText(c, out, size);
    case PLAYER_ARTIST: return TagText(c, FOURCC("TPE1"), out, size);
    case PLAYER_ALBUM: return TagText(c, FOURCC("TALB"), out, size);
    case PLAYER_LIST_POS: Player_FormatListPos(c, text, MAXPATH); break;
    case PLAYER_TIMER: Player_FormatTime(c, text, MAXPATH, 0); break;
    case PLAYER_TIMER_AND_TOTAL: Player_FormatTime(c, text, MAXPATH, 1); break;
    default: Player_FormatTime(c, text, MAXPATH, 2); break;
  }
  return Text(out, size, text);
}

ErrorCode SetTimerLeft(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  int32_t v = 0;
  if (const ErrorCode e = Read(data, size, &v)) return e;
  c->Params.TimerLeft = v != 0;
  // The three time texts are announced because switching between elapsed and remaining time
  // changes what they show.
  for (uint32_t t : {PLAYER_TIMER, PLAYER_TIMER_TOTAL, PLAYER_TIMER_AND_TOTAL}) Player_Notify(c, t);
  return ERR_NONE;
}

// Without a demuxer the stream count and the class answer 0, while the cover stream, file position
// and file size fail. A position of 0 would be a valid answer there and so could not mean "nothing
// open".
ErrorCode GetDemuxParam(PlayerCore* c, const ParamRow& row, uint32_t, void* out, size_t size) {
  switch (row.Id) {
    case PLAYER_DEMUX_STREAMS:
      return Param_WriteValue(out, size, c->Media.Demux ? Node_GetInt(&c->Media.Demux->Base, FORMAT_STREAM_COUNT) : 0);
    case PLAYER_DEMUX_CLASS:
      return Param_WriteValue(out, size, c->Media.Demux ? Node_ClassId(&c->Media.Demux->Base) : FourCC{0});
    case PLAYER_COVER_STREAM:
      if (!c->Media.Demux) return ERR_INVALID_PARAM;
      return Node_Get(&c->Media.Demux->Base, FORMAT_COVER_STREAM, out, size);
    default:
      if (!c->Media.Demux) return ERR_INVALID_PARAM;
      return Node_Get(&c->Media.Demux->Base, row.Id == PLAYER_FILE_POS ? FORMAT_FILE_POS : FORMAT_FILE_SIZE, out, size);
  }
}

// The stream class's channel class (0xae), or whether it has one.
ErrorCode GetChannelClass(PlayerCore* c, const ParamRow&, uint32_t id, void* out, size_t size) {
  if (!c->Media.Input) return ERR_INVALID_PARAM;
  // Meta answers are pointer-sized, so the constant is narrowed to the class id it holds.
  const auto channel = static_cast<FourCC>(Node_Meta(&c->Media.Input->Base, kChannelConst, META_CONST));
  // The sub-query gets a yes or no, the plain id gets the class itself. The row has kOwnChoices,
  // which is what brings the sub-query here.
  if (id & PARAM_HAS_CHOICES) return Param_WriteValue(out, size, static_cast<int32_t>(channel != 0));
  return Param_WriteValue(out, size, channel);
}

ErrorCode GetChapter(PlayerCore* c, const ParamRow&, uint32_t id, void* out, size_t size) {
  // Taking the chapter id away leaves the query flags alone, which is what Player_GetChapterList
  // is given.
  if (id & (PARAM_ENUM_LIST | PARAM_HAS_CHOICES)) return Player_GetChapterList(c, id & ~PLAYER_CHAPTER, out, size);
  return Param_WriteValue(out, size, Player_GetChapter(c));
}
ErrorCode SetChapter(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  int32_t v = 0;
  if (const ErrorCode e = Read(data, size, &v)) return e;
  return Player_SetChapter(c, v);
}

ErrorCode GetStreamParam(PlayerCore* c, uint32_t id, void* out, size_t size) {
  // The low 12 bits are the stream index and the next 4 bits tell format from class.
  // PLAYER_STREAM_FORMAT + 3 gives index 3 and so the pin FORMAT_STREAM_PIN + 3.
  const uint32_t index = id & 0xfff;
  if (!c->Media.Demux || index >= static_cast<uint32_t>(kMaxStreams)) return ERR_INVALID_PARAM;
  const uint32_t pin = FORMAT_STREAM_PIN + index;
  if ((id & 0xf000) == PLAYER_STREAM_FORMAT) return Node_Get(&c->Media.Demux->Base, pin | PARAM_PIN_FORMAT, out, size);
  Pin peer{};
  // A stream whose pin leads straight to an output or to the equalizer has no class of its own to
  // report, nor has one that is not connected; all of them answer ERR_INVALID_PARAM.
  if (Node_Get(&c->Media.Demux->Base, pin, &peer, sizeof(peer)) != ERR_NONE || !peer.Node_ ||
      Node_IsA(peer.Node_, OUTPUT_CLASS) || peer.Node_ == c->Pipeline.EqualizerNode)
    return ERR_INVALID_PARAM;
  return Param_WriteValue(out, size, Node_ClassId(peer.Node_));
}

// The demuxer streams of a type: value i, named by the stream's title and
// language tags, else "Video 2" and so on.
ErrorCode GetStreamList(PlayerCore* c, int32_t type, void* out, size_t size) {
  // Anything but a complete EnumList is refused before the list is touched. Without a demuxer the
  // answer is an empty list and no error.
  if (!out || size != sizeof(EnumList)) return ERR_INVALID_PARAM;
  auto* list = static_cast<EnumList*>(out);
  list->ElementSize = sizeof(int32_t);
  Array_InitOn(&list->Texts, nullptr);
  Array_InitOn(&list->Values, nullptr);
  const int32_t count = c->Media.Demux ? Node_GetInt(&c->Media.Demux->Base, FORMAT_STREAM_COUNT) : 0;
  int32_t number = 0;
  // The value stored is the demuxer's stream index, while the number in a name counts streams of
  // this type only. With audio, video, audio and no tags, the audio list holds the values 0 and 2,
  // named "Audio 1" and "Audio 2".
  for (int32_t i = 0; i < count && i < kMaxStreams; ++i) {
    PacketFormat f{};
    if (GetStreamParam(c, PLAYER_STREAM_FORMAT + static_cast<uint32_t>(i), &f, sizeof(f)) != ERR_NONE || f.Type != type)
      continue;
    // Counted for tagged streams too, so an untagged stream after a tagged one is still called
    // number 2.
    ++number;
    char16_t title[MAXPATH], language[MAXPATH], name[MAXPATH];
    // Tags of a stream are asked for with its index + 1. An empty tag counts as none, so that no
    // choice ends up with an empty name.
    const bool hasTitle = Player_ReadTag(Player_Node(c), FOURCC("TIT2"), i + 1, title, MAXPATH) && title[0];
    const bool hasLanguage = Player_ReadTag(Player_Node(c), FOURCC("TLAN"), i + 1, language, MAXPATH) && language[0];
    if (hasTitle && hasLanguage)
      Fmt_Print(name, MAXPATH, u"%s [%s]", static_cast<const char16_t*>(title), static_cast<const char16_t*>(language));
    else if (hasTitle)
      Wcs_Copy(name, MAXPATH, title);
    else if (hasLanguage)
      Fmt_Print(name, MAXPATH, u"[%s]", static_cast<const char16_t*>(language));
    else
      Fmt_Print(name, MAXPATH, u"%s %d", Node_GetLangText(c->Ctx, PLAYER_CLASS, kStreamTypeText + type), number);
    if (!Array_Append(&list->Values, &i, sizeof(i), 0) || !Array_AppendText(&list->Texts, name, false, 0)) {
      // An index without its text would shift all later names, so the whole list is given up if
      // either append fails.
      EnumList_Free(list);
      return ERR_OUT_OF_MEMORY;
    }
  }
  return ERR_NONE;
}

// Everything that is not the video or audio row counts as subtitle, so it may be called only with
// the ids of the three stream rows.
int32_t StreamType(uint32_t id) {
  return id == PLAYER_VSTREAM ? PACKET_VIDEO : id == PLAYER_ASTREAM ? PACKET_AUDIO : PACKET_SUBTITLE;
}

ErrorCode GetStream(PlayerCore* c, const ParamRow& row, uint32_t id, void* out, size_t size) {
  const int32_t type = StreamType(row.Id);
  if (id & PARAM_ENUM_LIST) return GetStreamList(c, type, out, size);
  if (id & PARAM_HAS_CHOICES) return Param_HasChoices(Player_Node(c), id, out, size);
  // The packet type is the index into the selected streams.
  return Param_WriteValue(out, size, c->Pipeline.SelectedStream[type]);
}
ErrorCode SetStream(PlayerCore* c, const ParamRow& row, const void* data, size_t size) {
  int32_t v = 0;
  if (const ErrorCode e = Read(data, size, &v)) return e;
  // Values are limited to -1 up to the last possible stream, kMaxStreams - 1, whether or not the
  // media has that many. The selection itself is left to Player_SelectStream.
  return Player_SelectStream(c, StreamType(row.Id), std::clamp(v, -1, kMaxStreams - 1));
}

// --- the list ------------------------------------------------------------------------------------

ErrorCode GetListParam(PlayerCore* c, const ParamRow& row, uint32_t, void* out, size_t size) {
  switch (row.Id) {
    case PLAYER_LIST_COUNT: return Param_WriteValue(out, size, static_cast<int32_t>(c->List.Items.size()));
    case PLAYER_LIST_CURR: return Param_WriteValue(out, size, c->List.Current);
    case PLAYER_LIST_IDX: return Param_WriteValue(out, size, Player_OrderPosition(c));
    case PLAYER_CURRENT_LIB_ID: return Param_WriteValue(out, size, Player_CurrentLibraryId(c));
    case PLAYER_SHUFFLE: return Param_WriteValue(out, size, c->List.Shuffle);
    default: return ERR_INVALID_PARAM;
  }
}

// Count, current item and order position go to functions that do the work and whose result is
// returned. The numbers are passed on as they came, so range checks are up to those functions.
ErrorCode SetListParam(PlayerCore* c, const ParamRow& row, const void* data, size_t size) {
  int32_t v = 0;
  if (const ErrorCode e = Read(data, size, &v)) return e;
  switch (row.Id) {
    case PLAYER_LIST_COUNT: return Player_ResizeList(c, v);
    case PLAYER_LIST_CURR: return Player_SelectItem(c, v, true, false, false);
    case PLAYER_LIST_IDX: return Player_SelectOrder(c, v);
    default:  // Shuffle
      // The flag must be set before the order is built, and listeners are told last, when the new
      // order is in place.
      c->List.Shuffle = v != 0;
      Player_BuildOrder(c, true);
      Player_Notify(c, PLAYER_SHUFFLE);
      return ERR_NONE;
  }
}

ErrorCode ListCommand(PlayerCore* c, const ParamRow& row, const void* data, size_t size) {
  return Player_ListCommand(c, row.Id, data, size);
}

ErrorCode SetBulkInsert(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  return Player_BulkInsert(c, data, size);
}

// LibraryList: an Array of 32-bit library ids; no data empties the list.
ErrorCode GetLibraryList(PlayerCore* c, const ParamRow&, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(Array)) return ERR_INVALID_DATA;
  return Player_GetLibraryList(c, static_cast<Array*>(out));
}
// The Array stays the caller's and is only read during the call. Null data becomes a null pointer
// with a count of 0, which empties the list.
ErrorCode SetLibraryList(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  if (data && size != sizeof(Array)) return ERR_INVALID_DATA;
  const auto* ids = static_cast<const Array*>(data);
  return Player_SetLibraryList(c, ids ? Array_Data<int32_t>(ids) : nullptr, ids ? Array_Count<int32_t>(ids) : 0);
}

ErrorCode SetFindFiles(PlayerCore* c, const ParamRow&, const void*, size_t) {
  Player_FindFiles(c);
  return ERR_NONE;
}

// --- hooks, notices and the rest ---------------------------------------------------------------------

ErrorCode GetListHook(PlayerCore* c, const ParamRow&, uint32_t, void* out, size_t size) {
  return Param_WriteValue(out, size, c->List.ListHook);
}
// A hook is replaced as a whole. Null data, or a hook whose Data is null, removes the present one,
// so that a stored hook has its Data set.
ErrorCode SetListHook(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  PlayerListHook hook{};
  if (data && Read(data, size, &hook) != ERR_NONE) return ERR_INVALID_PARAM;
  c->List.ListHook = data && hook.Data ? hook : PlayerListHook{};
  return ERR_NONE;
}

ErrorCode GetParamHook(PlayerCore* c, const ParamRow&, uint32_t, void* out, size_t size) {
  // The hook has several fields; the lock keeps a reader from getting half of an old one and half
  // of a new one.
  LockGuard lock(c->Media.TitleLock);
  return Param_WriteValue(out, size, c->ParamHook);
}
ErrorCode SetParamHook(PlayerCore* c, const ParamRow&, const void* data, size_t size) {
  PlayerParamHook hook{};
  if (data && Read(data, size, &hook) != ERR_NONE) return ERR_INVALID_PARAM;
  // Taken only after the data was read and checked, so that a refused call never touches the lock.
  LockGuard lock(c->Media.TitleLock);
  c->ParamHook = data && hook.Data ? hook : PlayerParamHook{};
  return ERR_NONE;
}

ErrorCode SetInvalidate(PlayerCore* c, const ParamRow&, const void*, size_t) {
  Player_Notify(c, PLAYER_INVALIDATE);
  return ERR_NONE;
}

// Lets a parameter be written with success and without effect; OpenMore uses it.
ErrorCode SetNothing(PlayerCore*, const ParamRow&, const void*, size_t) { return ERR_NONE; }

// The row is kOwn, so Player_Dump is called without a player lock held from here.
ErrorCode SetDump(PlayerCore* c, const ParamRow&, const void*, size_t) { return Player_Dump(c); }

// Texts kept as node values (CurrentDir, NetworkDir).
ErrorCode GetValueText(PlayerCore* c, const ParamRow& row, uint32_t, void* out, size_t size) {
  const char16_t* text = Node_GetStringValue(Player_Node(c), row.Id);
  // A value that was never set is answered as an empty text and not as an error.
  return Text(out, size, text ? text : u"");
}
// Null data stores an empty text, as the buffer starts out zeroed. The length comes from the size
// in bytes, so it is halved to count characters.
ErrorCode SetValueText(PlayerCore* c, const ParamRow& row, const void* data, size_t size) {
  char16_t text[MAXPATH] = {};
  if (data) Wcs_CopyN(text, MAXPATH, static_cast<const char16_t*>(data), size / sizeof(char16_t));
  Node_SetValue(Player_Node(c), row.Id, TYPE_STRING, text);
  return ERR_NONE;
}

// IsViewport needs both an output in the graph and VideoPrimary. The default answers for
// PLAYER_FULLSCREEN_PLAY, so a new row needs its own case above it.
ErrorCode GetFlag(PlayerCore* c, const ParamRow& row, uint32_t, void* out, size_t size) {
  int32_t v = 0;
  switch (row.Id) {
    case PLAYER_HAS_VIDEO: v = Player_ShowsVideo(c); break;
    case PLAYER_IS_VIEWPORT: v = c->Pipeline.VideoOutput && c->Playback.VideoPrimary; break;
    case PLAYER_IS_OVERLAY: v = c->Video.Overlay; break;
    case PLAYER_APPLIED_DIR: v = c->Video.AppliedDir; break;
    default: v = c->Params.Fullscreen; break;  // Fullscreen_Play
  }
  return Param_WriteValue(out, size, v);
}

// Every node of the graph, for the node dump.
ErrorCode GetDumpNodes(PlayerCore* c, const ParamRow&, uint32_t, void* out, size_t size) {
  // The list is built anew at each call in storage that belongs to the player, so an answer should
  // be used before the next one is asked for.
  Array_Clear(&c->Video.DumpNodes);
  for (const GraphEntry& e : c->Pipeline.Graph)
    if (!Array_Append(&c->Video.DumpNodes, &e.Node_, sizeof(e.Node_), 0)) return ERR_OUT_OF_MEMORY;
  return Param_WriteValue(out, size, c->Video.DumpNodes);
}

// --- the table -----------------------------------------------------------------------------------------

constexpr int32_t kDirectionValues[] = {0, 3, 6, 5};
// Rows pass such tables with their size in bytes, not the number of entries, as sizeof gives it.
constexpr Fraction kZoomValues[] = {{0, 1}, {-4, 65536}, {-3, 65536}, {-110, 100}, {-120, 100}, {-130, 100}, {-140, 100}};
constexpr Fraction kAspectValues[] = {{0, 1}, {1, 1}, {-4, 3}, {10, 11}, {12, 11}, {-16, 9}, {40, 33}, {16, 11}};

// A yes or no setting that is saved, shown on a page and drawn as a checkbox. MDMode and LowDelay
// put their type together without the checkbox format.
constexpr uint32_t kBoolSetting = Type_WithFormat(TYPE_BOOL | kSetting, DISPLAY_CHECKBOX);
constexpr uint32_t kBufferKB = Type_WithFormat(TYPE_INT | kSetting, DISPLAY_KBYTES);
// List commands can be bound to keys but carry no saved value.
constexpr uint32_t kListCommand = TYPE_EVENT | TFLAG_HOTKEY;

// Lookups go through a sorted index, so rows may stand in any order, but each id must appear once.
// Enum lists them in this order and skips rows without a Type. A row without getter and member
// cannot be read, one without setter and member cannot be written; both answer ERR_INVALID_PARAM.
// A row with kOwnChoices must have a getter, because GetParam calls it without a test.
// Initialisers have to follow the field order of ParamRow.
constexpr ParamRow kRows[] = {
    // --- buffers (the Buffering page) ---
    {.Id = PLAYER_BUF_SIZE, .Name = u"BufSize", .Type = kBufferKB, .Page = PLAYER_BUFFER_PAGE, .Min = kMinBufferKB,
     .Max = kMaxBufferKB, .Actions = kLimits, .Level = SetLevel::kInput,
     .Get = GetKB<&Settings::BufSizeBlocks>, .Set = SetKB<&Settings::BufSizeBlocks>},
    {.Id = PLAYER_MD_MODE, .Name = u"MDMode", .Type = TYPE_BOOL | kSetting | TFLAG_OMIT_EMPTY,
     .Page = PLAYER_BUFFER_PAGE, .Level = SetLevel::kInput, .Member = &Settings::MDMode, .Set = SetMDMode},
    {.Id = PLAYER_MD_SIZE, .Name = u"MDSize", .Type = kBufferKB, .Page = PLAYER_BUFFER_PAGE, .Min = kMinBufferKB,
     .Max = kMaxBufferKB, .Actions = kLimits, .Level = SetLevel::kInput,
     .Get = GetKB<&Settings::MDSizeBlocks>, .Set = SetKB<&Settings::MDSizeBlocks>},
    {.Id = PLAYER_MD_START, .Name = u"MDStart", .Type = kBufferKB, .Page = PLAYER_BUFFER_PAGE, .Min = kMinBufferKB,
     .Max = kMaxBufferKB, .Actions = kLimits, .Level = SetLevel::kInput,
     .Get = GetKB<&Settings::MDStartBlocks>, .Set = SetKB<&Settings::MDStartBlocks>},
    {.Id = PLAYER_VUNDERRUN, .Name = u"VUnderrun", .Type = Type_WithFormat(TYPE_INT | kSetting, DISPLAY_PERCENT),
     .Page = PLAYER_BUFFER_PAGE, .Min = 0, .Max = kMaxVUnderrun, .Actions = kLimits, .Level = SetLevel::kInput,
     .Member = &Settings::VUnderrun},
    {.Id = PLAYER_AUNDERRUN, .Name = u"AUnderrun", .Type = kBufferKB, .Page = PLAYER_BUFFER_PAGE,
     .Min = kMinAUnderrunKB, .Max = kMaxBufferKB, .Actions = kLimits, .Level = SetLevel::kInput,
     .Member = &Settings::AUnderrunKB, .Set = SetAUnderrun},
    {.Id = PLAYER_BUF_PRELOAD, .Name = u"BufPreload", .Type = TYPE_TICK | TFLAG_SAVE, .Page = PLAYER_BUFFER_PAGE,
     .Level = SetLevel::kInput, .Get = GetBufPreload, .Set = SetBufPreload},
    {.Id = PLAYER_LOW_DELAY, .Name = u"LowDelay", .Type = TYPE_BOOL | kSetting, .Page = PLAYER_BUFFER_PAGE,
     .Member = &Settings::LowDelay, .Set = SetLowDelay},

    // --- the list ---
    {.Id = PLAYER_REPEAT, .Name = u"Repeat",
     .Type = Type_WithFormat(TYPE_INT | TFLAG_SAVE | TFLAG_NOTIFIES | TFLAG_HOTKEY, DISPLAY_KEYWORDS), .Min = 0,
     .Max = 2,
     .Actions = kLimits | kNotify, .Enum = FOURCC("PLAR"), .Keywords = u"off,all,track", .Member = &Settings::Repeat},
    {.Id = PLAYER_SHUFFLE, .Name = u"Shuffle", .Type = TYPE_BOOL | TFLAG_SAVE | TFLAG_NOTIFIES | TFLAG_HOTKEY,
     .Get = GetListParam, .Set = SetListParam},
    // The list is kept by the items' own saved params (an item beyond the
    // list grows it) and the current item is chosen at start-up without
    // opening it: ListCount and ListCurr are not saved themselves.
    {.Id = PLAYER_LIST_COUNT, .Name = u"ListCount", .Type = TYPE_INT | TFLAG_NOTIFIES, .Level = SetLevel::kInput,
     .Get = GetListParam, .Set = SetListParam},
    {.Id = PLAYER_LIST_CURR, .Name = u"ListCurr", .Type = TYPE_INT, .Level = SetLevel::kInput, .Get = GetListParam,
     .Set = SetListParam},
    {.Id = PLAYER_LIST_IDX, .Name = u"ListIdx", .Type = TYPE_INT, .Level = SetLevel::kInput, .Get = GetListParam,
     .Set = SetListParam},
    {.Id = PLAYER_KEEP_LIST, .Name = u"KeepList", .Type = kBoolSetting, .Actions = kBool,
     .Member = &Settings::KeepList},
    {.Id = PLAYER_LIST_HOOK, .Get = GetListHook, .Set = SetListHook},
    {.Id = PLAYER_LIST_POS, .Name = u"ListPos", .Type = TYPE_STRING | TFLAG_NOTIFIES, .Get = GetText},
    {.Id = PLAYER_LIST_CHANGED},
    {.Id = PLAYER_LIST_NOT_RESTORED, .Actions = kBool, .Member = &Settings::ListNotRestored},
    {.Id = PLAYER_FIND_FILES, .Name = u"FindFiles", .Type = TYPE_EVENT, .Set = SetFindFiles},
    {.Id = PLAYER_BULK_INSERT, .Set = SetBulkInsert},
    {.Id = PLAYER_LIBRARY_LIST, .Get = GetLibraryList, .Set = SetLibraryList},
    {.Id = PLAYER_CURRENT_LIB_ID, .Get = GetListParam},
    {.Id = PLAYER_NEXT, .Name = u"Next", .Type = kListCommand, .Level = SetLevel::kInput, .Set = ListCommand},
    {.Id = PLAYER_PREV, .Name = u"Prev", .Type = kListCommand, .Level = SetLevel::kInput, .Set = ListCommand},
    {.Id = PLAYER_NEXT_FILE, .Name = u"NextFile", .Type = kListCommand, .Level = SetLevel::kInput, .Set = ListCommand},
    {.Id = PLAYER_PREV_FILE, .Name = u"PrevFile", .Type = kListCommand, .Level = SetLevel::kInput, .Set = ListCommand},
    {.Id = PLAYER_STOP, .Name = u"Stop", .Type = kListCommand, .Level = SetLevel::kInput, .Set = ListCommand},
    {.Id = PLAYER_CLOSE_MEDIA, .Name = u"CloseMedia", .Type = kListCommand, .Level = SetLevel::kInput,
     .Set = ListCommand},
    {.Id = PLAYER_NEXT_AUTO, .Level = SetLevel::kInput, .Set = ListCommand},
    {.Id = PLAYER_SELECT_AT_START, .Level = SetLevel::kInput, .Set = ListCommand},
    {.Id = PLAYER_OPEN, .Name = u"Open", .Type = TYPE_STRING, .Level = SetLevel::kInput, .Set = ListCommand},
    {.Id = PLAYER_OPEN_POD, .Name = u"OpenPod", .Type = TYPE_STRING, .Level = SetLevel::kInput, .Set = ListCommand},
    {.Id = PLAYER_OPEN_MORE, .Name = u"OpenMore", .Type = TYPE_ARRAY, .ArrayItem = 4, .Set = SetNothing},
    {.Id = PLAYER_EXIT_AT_END, .Name = u"ExitAtEnd", .Type = kBoolSetting, .Actions = kBool,
     .Member = &Settings::ExitAtEnd},

    // --- play, position and stepping ---
    {.Id = PLAYER_PLAY, .Name = u"Play", .Type = TYPE_BOOL | TFLAG_NOTIFIES | TFLAG_HOTKEY, .Level = SetLevel::kInput,
     .Get = GetAtomic, .Set = SetPlay},
    {.Id = PLAYER_FFWD, .Name = u"FFwd", .Type = TYPE_BOOL | TFLAG_NOTIFIES | TFLAG_HOTKEY, .Level = SetLevel::kInput,
     .Get = GetAtomic, .Set = SetPlay},
    {.Id = PLAYER_PAUSE_NO_PREROLL, .Level = SetLevel::kInput, .Set = SetPauseNoPreroll},
    {.Id = PLAYER_PLAY_AT_OPEN, .Name = u"PlayAtOpen",
     .Type = Type_WithFormat(TYPE_BOOL | TFLAG_SAVE, DISPLAY_CHECKBOX), .Actions = kBool,
     .Member = &Settings::PlayAtOpen},
    {.Id = PLAYER_PLAY_AT_OPEN_FULL, .Name = u"PlayAtOpenFull", .Type = kBoolSetting, .Actions = kBool,
     .Member = &Settings::PlayAtOpenFull},
    {.Id = PLAYER_PERCENT, .Name = u"Percent", .Type = TYPE_FRACTION | TFLAG_SAVE | TFLAG_NOTIFIES | TFLAG_REPEATABLE,
     .Level = SetLevel::kOwn, .Get = GetPercent, .Set = SetPercent},
    {.Id = PLAYER_START_PERCENT, .Set = SetStartPercent},
    {.Id = PLAYER_POSITION, .Name = u"Position", .Type = TYPE_TICK, .Level = SetLevel::kOwn, .Get = GetPosition,
     .Set = SetPosition},
    {.Id = PLAYER_POSITION_APPROX, .Type = TYPE_TICK, .Level = SetLevel::kOwn, .Get = GetPosition, .Set = SetPosition},
    {.Id = PLAYER_DURATION, .Name = u"Duration", .Type = TYPE_TICK, .Get = GetDuration},
    {.Id = PLAYER_DURATION_SET, .Name = u"DurationSet", .Type = TYPE_EVENT | TFLAG_NOTIFIES},
    {.Id = PLAYER_SPEED, .Name = u"Speed",
     .Type = Type_WithFormat(TYPE_FRACTION | kSetting | TFLAG_NOTIFIES, DISPLAY_PERCENT),
     .Get = GetFraction<&Settings::Speed>, .Set = SetSpeed},
    {.Id = PLAYER_FF_SPEED, .Name = u"FFSpeed", .Type = Type_WithFormat(TYPE_FRACTION | TFLAG_SAVE, DISPLAY_PERCENT),
     .Get = GetFraction<&Settings::FFSpeed>, .Set = SetSpeed},
    {.Id = PLAYER_BACKWARD, .Name = u"Backward", .Type = TYPE_EVENT | TFLAG_REPEATABLE | TFLAG_HOTKEY,
     .Level = SetLevel::kInput, .Set = StepTime},
    {.Id = PLAYER_FORWARD, .Name = u"Forward", .Type = TYPE_EVENT | TFLAG_REPEATABLE | TFLAG_HOTKEY,
     .Level = SetLevel::kInput, .Set = StepTime},
    {.Id = PLAYER_BWD_STEP, .Name = u"BwdStep", .Type = Type_WithFormat(TYPE_TICK | kSetting, DISPLAY_DURATION),
     .Min = 0, .Max = kMaxStep, .Actions = kLimits, .Member = &Settings::BwdStep},
    {.Id = PLAYER_FWD_STEP, .Name = u"FwdStep", .Type = Type_WithFormat(TYPE_TICK | kSetting, DISPLAY_DURATION),
     .Min = 0, .Max = kMaxStep, .Actions = kLimits, .Member = &Settings::FwdStep},
    {.Id = PLAYER_HOLD_BITS, .Level = SetLevel::kOwn, .Get = GetAtomic, .Set = SetHoldBits},
    {.Id = PLAYER_HOLD_PERCENT, .Level = SetLevel::kOwn, .Set = SetHoldBit},
    {.Id = PLAYER_HOLD_BACKWARD, .Level = SetLevel::kOwn, .Set = SetHoldBit},
    {.Id = PLAYER_HOLD_FORWARD, .Level = SetLevel::kOwn, .Set = SetHoldBit},
    {.Id = PLAYER_RESYNC_AT_POSITION, .Level = SetLevel::kInput, .Set = SetResync},
    {.Id = PLAYER_RESYNC_FLUSH, .Level = SetLevel::kInput, .Set = SetResync},
    {.Id = PLAYER_CHAPTER, .Name = u"Chapter",
     .Type = Type_WithFormat(TYPE_INT | TFLAG_NOTIFIES | TFLAG_CHOICES, DISPLAY_KEYWORDS),
     .Actions = kOwnChoices, .Get = GetChapter, .Set = SetChapter},
    {.Id = PLAYER_CONT_PLAY, .Name = u"ContPlay", .Type = kBoolSetting, .Actions = kBool,
     .Member = &Settings::ContPlay},
    {.Id = PLAYER_ONE_CLICK_PAUSE, .Name = u"OneClickPause", .Type = kBoolSetting, .Actions = kBool,
     .Member = &Settings::OneClickPause},
    {.Id = PLAYER_ONE_CLICK_FULL, .Name = u"OneClickFull", .Type = kBoolSetting, .Actions = kBool,
     .Member = &Settings::OneClickFull},
    {.Id = PLAYER_KEEP_PLAY_AUDIO, .Name = u"KeepPlyAud", .Type = kBoolSetting, .Actions = kBool,
     .Member = &Settings::KeepPlayAudio},
    {.Id = PLAYER_KEEP_PLAY_VIDEO, .Name = u"KeepPlyVid", .Type = kBoolSetting, .Actions = kBool,
     .Member = &Settings::KeepPlayVideo},
    {.Id = PLAYER_RELOAD_NETWORK, .Name = u"ReloadNetworkStreams", .Type = kBoolSetting, .Actions = kBool,
     .Member = &Settings::ReloadNetwork},

    // --- the media and its state ---
    {.Id = PLAYER_AUTO_TITLE, .Name = u"AutoTitle", .Type = TYPE_STRING | TFLAG_NOTIFIES, .Get = GetText},
    {.Id = PLAYER_TITLE, .Name = u"Title", .Type = TYPE_STRING | TFLAG_READONLY | TFLAG_NOTIFIES, .Get = GetText},
    {.Id = PLAYER_ARTIST, .Name = u"Artist", .Type = TYPE_STRING | TFLAG_READONLY | TFLAG_NOTIFIES, .Get = GetText},
    {.Id = PLAYER_ALBUM, .Name = u"Album", .Type = TYPE_STRING | TFLAG_READONLY | TFLAG_NOTIFIES, .Get = GetText},
    {.Id = PLAYER_TIMER, .Name = u"Timer", .Type = TYPE_STRING | TFLAG_NOTIFIES, .Get = GetText},
    {.Id = PLAYER_TIMER_TOTAL, .Name = u"TimerTotal", .Type = TYPE_STRING | TFLAG_NOTIFIES, .Get = GetText},
    {.Id = PLAYER_TIMER_AND_TOTAL, .Name = u"TimerAndTotal", .Type = TYPE_STRING | TFLAG_NOTIFIES, .Get = GetText},
    {.Id = PLAYER_TIMER_LEFT, .Name = u"TimerLeft", .Type = TYPE_BOOL | TFLAG_SAVE | TFLAG_OMIT_EMPTY,
     .Member = &Settings::TimerLeft, .Set = SetTimerLeft},
    {.Id = PLAYER_LOADING, .Name = u"Loading", .Type = TYPE_BOOL | TFLAG_READONLY | TFLAG_NOTIFIES, .Get = GetAtomic},
    {.Id = PLAYER_LOAD_MODE, .Name = u"LoadMode", .Type = TYPE_BOOL | TFLAG_READONLY, .Get = GetAtomic},
    {.Id = PLAYER_STATE, .Name = u"State", .Type = TYPE_INT | TFLAG_READONLY | TFLAG_NOTIFIES, .Get = GetAtomic},
    {.Id = PLAYER_SYNCING, .Get = GetSyncing},
    {.Id = PLAYER_IS_LIVE, .Get = GetAtomic},
    {.Id = PLAYER_UNTIMED, .Get = GetAtomic, .Set = SetUntimed},
    {.Id = PLAYER_FILE_POS, .Name = u"FilePos", .Type = TYPE_FILEPOS, .Get = GetDemuxParam},
    {.Id = PLAYER_FILE_SIZE, .Name = u"FileSize", .Type = TYPE_FILEPOS, .Get = GetDemuxParam},
    {.Id = PLAYER_DEMUX_STREAMS, .Get = GetDemuxParam},
    {.Id = PLAYER_DEMUX_CLASS, .Get = GetDemuxParam},
    {.Id = PLAYER_COVER_STREAM, .Type = TYPE_POINTER | TFLAG_READONLY | TFLAG_NOTIFIES, .Get = GetDemuxParam},
    {.Id = PLAYER_CHANNEL_CLASS, .Name = u"Channel_Class",
     .Type = TYPE_FOURCC | TFLAG_READONLY | TFLAG_NOTIFIES | TFLAG_CHOICES, .Actions = kOwnChoices,
     .Get = GetChannelClass},
    {.Id = PLAYER_VSTREAM, .Name = u"VStrm",
     .Type = Type_WithFormat(TYPE_INT | TFLAG_SAVE | TFLAG_NOTIFIES | TFLAG_HOTKEY | TFLAG_CHOICES, DISPLAY_KEYWORDS),
     .Actions = kOwnChoices, .Const = PACKET_VIDEO, .Level = SetLevel::kInput, .Get = GetStream, .Set = SetStream},
    {.Id = PLAYER_ASTREAM, .Name = u"AStrm",
     .Type = Type_WithFormat(TYPE_INT | TFLAG_SAVE | TFLAG_NOTIFIES | TFLAG_HOTKEY | TFLAG_CHOICES, DISPLAY_KEYWORDS),
     .Actions = kOwnChoices, .Const = PACKET_AUDIO, .Level = SetLevel::kInput, .Get = GetStream, .Set = SetStream},
    {.Id = PLAYER_SSTREAM, .Name = u"SStrm",
     .Type = Type_WithFormat(TYPE_INT | TFLAG_SAVE | TFLAG_NOTIFIES | TFLAG_CHOICES, DISPLAY_KEYWORDS),
     .Actions = kOwnChoices, .Const = PACKET_SUBTITLE, .Level = SetLevel::kInput, .Get = GetStream, .Set = SetStream},
    {.Id = PLAYER_BENCHMARK, .Name = u"Benchmark", .Type = TYPE_BOOL, .Level = SetLevel::kInput, .Get = GetAtomic,
     .Set = SetBenchmark},
    {.Id = PLAYER_BENCH_TIME, .Name = u"BenchTime", .Type = TYPE_TICK | TFLAG_READONLY, .Level = SetLevel::kInput,
     .Get = GetBenchTime, .Set = SetBenchTime},
    {.Id = PLAYER_BENCH_SRC_SIZE, .Get = GetBenchSize},
    {.Id = PLAYER_BENCH_OUT_SIZE, .Get = GetBenchSize},
    {.Id = PLAYER_PARAM_HOOK, .Get = GetParamHook, .Set = SetParamHook},
    {.Id = PLAYER_INVALIDATE, .Name = u"Invalidate", .Type = TYPE_EVENT | TFLAG_NOTIFIES, .Set = SetInvalidate},
    {.Id = PLAYER_DUMP, .Name = u"Dump", .Type = TYPE_EVENT, .Level = SetLevel::kOwn, .Set = SetDump},
    {.Id = PLAYER_CURRENT_DIR, .Name = u"CurrentDir", .Type = TYPE_STRING | TFLAG_SAVE, .Get = GetValueText,
     .Set = SetValueText},
    {.Id = PLAYER_NETWORK_DIR, .Get = GetValueText, .Set = SetValueText},
    {.Id = PLAYER_REPLACE_REQUEST, .Level = SetLevel::kOwn, .Set = SetReplaceRequest},
    {.Id = PARAM_DUMP_NODES, .Get = GetDumpNodes},

    // --- audio (the Audio page) ---
    {.Id = PLAYER_VOLUME, .Name = u"Volume", .Type = TYPE_INT | kSetting | TFLAG_NOTIFIES | TFLAG_HOTKEY,
     .Page = PLAYER_AUDIO_PAGE,
     .Min = 0, .Max = kMaxVolume, .Actions = kLimits, .Member = &Settings::Volume, .Get = GetReadBack,
     .Set = SetVolume},
    {.Id = PLAYER_MUTE, .Name = u"Mute", .Type = TYPE_BOOL | kSetting | TFLAG_NOTIFIES | TFLAG_HOTKEY,
     .Page = PLAYER_AUDIO_PAGE, .Actions = kBool | kNotify | kPushAudio, .Member = &Settings::Mute, .Get = GetReadBack},
    {.Id = PLAYER_AQUAL, .Name = u"AQual", .Type = Type_WithFormat(TYPE_INT | TFLAG_SAVE, DISPLAY_KEYWORDS),
     .Page = PLAYER_AUDIO_PAGE, .Min = 0, .Max = 2, .Actions = kLimits | kNotify | kPushAudio, .Enum = FOURCC("PLAQ"),
     .Member = &Settings::AQual},
    {.Id = PLAYER_STEREO, .Name = u"Stereo",
     .Type = Type_WithFormat(TYPE_INT | kSetting | TFLAG_HOTKEY, DISPLAY_KEYWORDS),
     .Page = PLAYER_AUDIO_PAGE, .Min = 0, .Max = 4, .Actions = kLimits | kNotify | kPushAudio, .Enum = FOURCC("PLAS"),
     .Member = &Settings::Stereo},
    {.Id = PLAYER_BALANCE, .Type = TYPE_INT, .Page = PLAYER_AUDIO_PAGE, .Actions = kNotify | kPushAudio,
     .Member = &Settings::Balance, .Get = GetReadBack},
    {.Id = PLAYER_PREAMP, .Name = u"PreAmp", .Type = TYPE_INT | kSetting | TFLAG_HOTKEY, .Page = PLAYER_AUDIO_PAGE,
     .Min = -kMaxPreAmp, .Max = kMaxPreAmp, .Actions = kLimits | kNotify | kPushAudio, .Member = &Settings::PreAmp},
    {.Id = PLAYER_AOUT, .Name = u"AOut", .Type = Type_WithFormat(TYPE_FOURCC | kSetting, DISPLAY_KEYWORDS),
     .Page = PLAYER_AUDIO_PAGE, .Actions = kOwnChoices, .ClassFilter = AOUT_CLASS, .Level = SetLevel::kInput,
     .Get = GetOutputClass, .Set = SetOutputClass},
    {.Id = PLAYER_AOUT_MAX, .Name = u"AOutMax", .Type = TYPE_FOURCC | TFLAG_SAVE, .Page = PLAYER_AUDIO_PAGE,
     .Level = SetLevel::kInput, .Get = GetOutputClass, .Set = SetBestOutput},
    {.Id = PLAYER_AOUT_SAMPLES, .Name = u"AOutSamples", .Type = TYPE_INT | TFLAG_READONLY, .Get = GetAOutSamples},

    // --- video (the Video page) ---
    {.Id = PLAYER_VOUT, .Name = u"VOut", .Type = Type_WithFormat(TYPE_FOURCC | kSetting, DISPLAY_KEYWORDS),
     .Page = PLAYER_VIDEO_PAGE, .Actions = kOwnChoices, .ClassFilter = VOUT_CLASS, .Level = SetLevel::kInput,
     .Get = GetOutputClass, .Set = SetOutputClass},
    {.Id = PLAYER_VOUT_MAX, .Name = u"VOutMax", .Type = TYPE_FOURCC | TFLAG_SAVE, .Page = PLAYER_VIDEO_PAGE,
     .Level = SetLevel::kInput, .Get = GetOutputClass, .Set = SetBestOutput},
    {.Id = PLAYER_VOUT_ACCEL, .Name = u"VOutAccel", .Type = TYPE_BOOL | kSetting | TFLAG_NOTIFIES,
     .Page = PLAYER_VIDEO_PAGE, .Level = SetLevel::kInput, .Member = &Settings::VOutAccel, .Get = GetVOutAccel,
     .Set = SetVOutAccel},
    {.Id = PLAYER_VOUT_FRAMES, .Name = u"VOutFrames", .Type = TYPE_INT | TFLAG_READONLY, .Get = GetOutputCount},
    {.Id = PLAYER_VOUT_DROPPED, .Name = u"VOutDropped", .Type = TYPE_INT | TFLAG_READONLY, .Get = GetOutputCount},
    {.Id = PLAYER_DITHER, .Name = u"Dither", .Type = TYPE_BOOL | kSetting | TFLAG_NOTIFIES | TFLAG_HOTKEY,
     .Page = PLAYER_VIDEO_PAGE, .Actions = kBool | kLayout, .Member = &Settings::Dither, .Get = GetDither},
    {.Id = PLAYER_SMOOTH, .Name = u"Smooth", .Type = Type_WithFormat(TYPE_INT | kSetting, DISPLAY_KEYWORDS),
     .Page = PLAYER_VIDEO_PAGE, .Min = 0, .Max = 2, .Actions = kLimits | kLayout, .Enum = FOURCC("PLAO"),
     .Member = &Settings::Smooth},
    {.Id = PLAYER_VQUAL, .Name = u"VQual", .Type = Type_WithFormat(TYPE_INT | kSetting, DISPLAY_KEYWORDS),
     .Page = PLAYER_VIDEO_PAGE, .Min = 0, .Max = 2, .Actions = kLimits, .Enum = FOURCC("PLAQ"),
     .Member = &Settings::VQual, .Set = SetVQual},
    {.Id = PLAYER_DEINTERLACE, .Enum = FOURCC("PLAI"), .Member = &Settings::Deinterlace, .Set = SetDeinterlace},
    {.Id = PLAYER_FULL_ZOOM, .Name = u"FullZ", .Type = TYPE_FRACTION | TFLAG_SAVE, .Actions = kLayout,
     .Get = GetFraction<&Settings::FullZ>, .Set = SetFractionLayout<&Settings::FullZ>},
    {.Id = PLAYER_SKIN_ZOOM, .Name = u"SkinZ", .Type = TYPE_FRACTION | TFLAG_SAVE, .Actions = kLayout,
     .Get = GetFraction<&Settings::SkinZ>, .Set = SetFractionLayout<&Settings::SkinZ>},
    {.Id = PLAYER_ZOOM, .Name = u"Zoom",
     .Type = Type_WithFormat(TYPE_FRACTION | TFLAG_NOTIFIES | TFLAG_HOTKEY, DISPLAY_KEYWORDS),
     .Enum = FOURCC("PLAZ"), .EnumValues = kZoomValues, .EnumValuesSize = sizeof(kZoomValues), .Get = GetZoom,
     .Set = SetZoom},
    {.Id = PLAYER_ASPECT, .Name = u"Aspect",
     .Type = Type_WithFormat(TYPE_FRACTION | TFLAG_SAVE | TFLAG_NOTIFIES | TFLAG_HOTKEY, DISPLAY_KEYWORDS),
     .Actions = kLayout, .Enum = FOURCC("PLAA"), .EnumValues = kAspectValues, .EnumValuesSize = sizeof(kAspectValues),
     .Get = GetFraction<&Settings::Aspect>, .Set = SetFractionLayout<&Settings::Aspect>},
    {.Id = PLAYER_FULL_DIR, .Name = u"FullDir",
     .Type = Type_WithFormat(TYPE_INT | TFLAG_SAVE | TFLAG_NOTIFIES | TFLAG_HOTKEY, DISPLAY_KEYWORDS),
     .Actions = kLayout,
     .Enum = FOURCC("PLAD"), .EnumValues = kDirectionValues, .EnumValuesSize = sizeof(kDirectionValues),
     .Member = &Settings::FullDir},
    {.Id = PLAYER_SKIN_DIR, .Name = u"SkinDir",
     .Type = Type_WithFormat(TYPE_INT | TFLAG_SAVE | TFLAG_NOTIFIES | TFLAG_HOTKEY, DISPLAY_KEYWORDS),
     .Actions = kLayout,
     .Enum = FOURCC("PLAD"), .EnumValues = kDirectionValues, .EnumValuesSize = sizeof(kDirectionValues),
     .Member = &Settings::SkinDir},
    {.Id = PLAYER_CLIPPING, .Name = u"Clipping", .Type = TYPE_BOOL, .Actions = kBool | kLayout,
     .Member = &Settings::Clipping},
    {.Id = PLAYER_CLIPPING2, .Name = u"Clipping2", .Type = TYPE_BOOL, .Actions = kBool | kLayout,
     .Member = &Settings::Clipping2},
    {.Id = PLAYER_SKIN_VIEWPORT, .Name = u"SkinViewport", .Type = TYPE_RECT, .Get = GetSkinViewport,
     .Set = SetSkinViewport},
    {.Id = PLAYER_AUTO_PREROTATE, .Name = u"AutoPreRot", .Type = kBoolSetting, .Actions = kBool | kLayout,
     .Member = &Settings::AutoPreRot},
    {.Id = PLAYER_FULLSCREEN, .Name = u"Fullscreen", .Type = TYPE_BOOL | TFLAG_NOTIFIES | TFLAG_HOTKEY,
     .Member = &Settings::Fullscreen, .Set = SetFullscreen},
    {.Id = PLAYER_FULLSCREEN_PLAY, .Name = u"Fullscreen_Play", .Type = TYPE_BOOL | TFLAG_HOTKEY,
     .Level = SetLevel::kInput, .Get = GetFlag, .Set = SetFullscreenPlay},
    {.Id = PLAYER_SHOW_IN_BACK, .Name = u"ShowInBack", .Type = kBoolSetting, .Member = &Settings::ShowInBack,
     .Set = SetShowInBack},
    {.Id = PLAYER_BACKGROUND, .Name = u"Background", .Type = TYPE_BOOL, .Level = SetLevel::kOwn,
     .Member = &Settings::Background, .Set = SetBackground},
    {.Id = PLAYER_FOREGROUND, .Name = u"Foreground", .Type = TYPE_BOOL, .Level = SetLevel::kInput,
     .Member = &Settings::Foreground, .Set = SetForeground},
    {.Id = PLAYER_SUSPEND_VIDEO, .Level = SetLevel::kOwn, .Member = &Settings::SuspendVideo, .Set = SetSuspendVideo},
    {.Id = PLAYER_COLOR_CHANGED, .Set = SetLayoutEvent},
    {.Id = PLAYER_HIDE_VIDEO, .Set = SetLayoutEvent},
    {.Id = PLAYER_SHOW_VIDEO, .Set = SetLayoutEvent},
    {.Id = PLAYER_RESET_VIDEO, .Set = SetLayoutEvent},
    {.Id = PLAYER_VOUT_OPTION, .Level = SetLevel::kOwn, .Set = SetVOutOption},
    {.Id = PLAYER_APPLIED_DIR, .Get = GetFlag},
    {.Id = PLAYER_IS_OVERLAY, .Get = GetFlag},
    {.Id = PLAYER_HAS_VIDEO, .Get = GetFlag},
    {.Id = PLAYER_IS_VIEWPORT, .Name = u"IsViewport", .Type = TYPE_BOOL | TFLAG_NOTIFIES, .Get = GetFlag},
};

// The rows by id, for the lookups of every Get and Set.
struct RowIndex {
  // Points into kRows, which is constant and lives as long as the program, so the pointers do not
  // go stale.
  std::vector<const ParamRow*> ById;
  RowIndex() {
    for (const ParamRow& row : kRows) ById.push_back(&row);
    // Player_FindRow searches by halves and depends on this order.
    std::sort(ById.begin(), ById.end(), [](const ParamRow* a, const ParamRow* b) { return a->Id < b->Id; });
  }
};

// Built at the first lookup; the language makes the initialisation of a local static happen once,
// even if several threads arrive together.
const RowIndex& Index() {
  static const RowIndex index;
  return index;
}

// A stored setting without a handler of its own reads and writes its member.
RowGetFn GetterOf(const ParamRow& row) { return row.Get ? row.Get : row.Member ? GetMember : nullptr; }
// A handler named in the row wins over the member. Volume has both: the member serves its getter,
// while SetVolume does the writing.
RowSetFn SetterOf(const ParamRow& row) { return row.Set ? row.Set : row.Member ? SetMember : nullptr; }

// Item ids encode the item's index, so they have no rows and are recognised by range. Get, Set and
// the choice of a lock level all test for them separately.
bool IsItem(uint32_t id) { return id >= PLAYER_ITEM_URL && id < PLAYER_STREAM_CLASS; }

// The row of a sub-query (id | PARAM_ENUM_LIST, id | PARAM_HAS_CHOICES)
// whose row answers it itself.
const ParamRow* SubQueryRow(uint32_t id) {
  // With the flags removed, an unchanged id was a plain one and is not for this function.
  const uint32_t base = id & ~(PARAM_ENUM_LIST | PARAM_HAS_CHOICES);
  if (base == id) return nullptr;
  const ParamRow* row = Player_FindRow(base);
  // Null also when the row leaves its choices to the common code, which GetParam tries next.
  return row && (row->Actions & kOwnChoices) ? row : nullptr;
}

// The order of the tests matters: item and stream ids come first because they are ranges without
// rows, then sub-queries a row answers itself, then those answered from the row's choice texts,
// and plain ids last.
ErrorCode GetParam(PlayerCore* c, uint32_t id, void* out, size_t size) {
  if (IsItem(id)) return Player_GetItem(c, id, out, size);
  if (id >= PLAYER_STREAM_CLASS && id < PLAYER_STREAM_FORMAT + kMaxStreams) return GetStreamParam(c, id, out, size);
  if (const ParamRow* row = SubQueryRow(id)) return row->Get(c, *row, id, out, size);
  const uint32_t base = id & ~(PARAM_ENUM_LIST | PARAM_HAS_CHOICES);
  if (base != id) {
    const ParamRow* row = Player_FindRow(base);
    // Without choice texts the query is refused. As an id with query flags matches no row,
    // Player_Get then offers it to the base class.
    if (!row || !row->Enum) return ERR_INVALID_PARAM;
    return (id & PARAM_ENUM_LIST) ? Param_GetEnumList(Player_Node(c), id, out, size)
                                  : Param_HasChoices(Player_Node(c), id, out, size);
  }
  const ParamRow* row = Player_FindRow(id);
  // A row that exists but cannot be read, such as a command, gives ERR_INVALID_PARAM just like an
  // unknown id. Player_Get tells the two apart.
  const RowGetFn get = row ? GetterOf(*row) : nullptr;
  return get ? get(c, *row, id, out, size) : ERR_INVALID_PARAM;
}

}  // namespace

// Matches the exact id, so callers with a sub-query have to take its flags off first. Null if
// there is no such row.
const ParamRow* Player_FindRow(uint32_t id) {
  const auto& rows = Index().ById;
  auto it = std::lower_bound(rows.begin(), rows.end(), id, [](const ParamRow* r, uint32_t v) { return r->Id < v; });
  return it != rows.end() && (*it)->Id == id ? *it : nullptr;
}

std::span<const ParamRow> Player_ParamRows() { return kRows; }

namespace {

uint32_t RowType(Context* context, const ParamRow& row) {
  // Without a pointer the one-click settings are plain flags.
  if (row.Id == PLAYER_ONE_CLICK_PAUSE || row.Id == PLAYER_ONE_CLICK_FULL) {
    // Without device facts, the type from the table is kept.
    const DeviceFacts* facts = Device_Of(context);
    // The bare type lacks the save and setting flags, so on a device without a mouse the two
    // settings are neither shown nor saved.
    if (facts && !(facts->UiCaps & DEVICE_CAP_MOUSE)) return TYPE_BOOL;
  }
  return row.Type;
}

}  // namespace

// Shared by the player and its settings pages, which is how both report the same limits and types.
// Display texts are not answered here, and an unknown kind gives 0.
uintptr_t Player_RowMeta(Context* context, const ParamRow& row, uint32_t kind) {
  switch (kind) {
    case META_NAME: return reinterpret_cast<uintptr_t>(row.Name);
    case META_TYPE: return RowType(context, row);
    // Limits pass through 32 unsigned bits: a PreAmp minimum of -100 is returned as 0xFFFFFF9C and
    // has to be read back as a signed 32-bit number. Rows without kLimits report 0 for both ends.
    case META_MIN: return (row.Actions & kLimits) ? static_cast<uintptr_t>(static_cast<uint32_t>(row.Min)) : 0;
    case META_MAX: return (row.Actions & kLimits) ? static_cast<uintptr_t>(static_cast<uint32_t>(row.Max)) : 0;
    case META_ENUM: return row.Enum;
    case META_KEYWORDS: return reinterpret_cast<uintptr_t>(row.Keywords);
    case META_CLASS_FILTER: return row.ClassFilter;
    case META_ENUM_VALUES: return reinterpret_cast<uintptr_t>(row.EnumValues);
    case META_ENUM_VALUES_SIZE: return row.EnumValuesSize;
    case META_CONST: return row.Const;
    case META_ARRAY_ITEM: return row.ArrayItem;
    default: return 0;
  }
}

ErrorCode Player_Get(Node* node, uint32_t id, void* out, size_t size) {
  PlayerCore* c = AsPlayer(node)->Core;
  // Answered before any player lock is taken; moving it below the lock could block a thread that
  // reports an error.
  if (id == FMNG_URL) return GetOpenUrl(c, out, size);
  {
    // The braces end the lock before the base class is called, so that its code does not run with
    // the player's state locked.
    PlayerStateLock lock(c);
    const ErrorCode e = GetParam(c, id, out, size);
    // ERR_INVALID_PARAM is final for items and for ids with a row, where it means that there is no
    // value now. Only for other ids does it mean "not mine" and lead on to the base class.
    if (e != ERR_INVALID_PARAM || IsItem(id) || Player_FindRow(id)) return e;
  }
  return Inherited(node)->Get(node, id, out, size);
}

// Takes no lock itself: the caller must hold what the row's level asks for, or none for kOwn,
// whose setters lock for themselves.
ErrorCode Player_SetLocked(PlayerCore* c, uint32_t id, const void* data, size_t size) {
  if (IsItem(id)) return Player_SetItem(c, id, data, size);
  const ParamRow* row = Player_FindRow(id);
  const RowSetFn set = row ? SetterOf(*row) : nullptr;
  return set ? set(c, *row, data, size) : ERR_INVALID_PARAM;
}

ErrorCode Player_Set(Node* node, uint32_t id, const void* data, size_t size) {
  PlayerCore* c = AsPlayer(node)->Core;
  // Life-cycle events come in through Set as well. The player does its part first and the base
  // class follows, and no player lock is taken around either.
  if (id >= EVENT_INSTALL && id <= EVENT_SHUTDOWN) {
    if (id == EVENT_STARTUP) Player_Startup(c);
    // The library decides from the configuration whether it runs: the
    // player takes it once that is applied.
    if (id == EVENT_CONFIG_LOADED) Player_ConnectLibrary(c);
    // The player shuts down while the base node is still whole, since the inherited handler runs
    // only after it.
    if (id == EVENT_SHUTDOWN) Player_Shutdown(c);
    return Inherited(node)->Set(node, id, data, size);
  }
  const ParamRow* row = Player_FindRow(id);
  // Ids that are neither in the table nor items belong to the base class and need no player lock.
  if (!row && !IsItem(id)) return Inherited(node)->Set(node, id, data, size);
  // Items have no row to name a level, so they use the state lock.
  const SetLevel level = row ? row->Level : SetLevel::kState;
  if (level == SetLevel::kOwn) return Player_SetLocked(c, id, data, size);
  // Stays held until the setter has returned, so storing a value and acting on it are one step for
  // other threads. The input lock is taken only for kInput rows.
  PlayerLock lock(c, level == SetLevel::kInput);
  return Player_SetLocked(c, id, data, size);
}

// Without the media library the list is kept in config.xml (with
// KeepList): every item's URL, title and length are saved parameters.
ErrorCode Player_Enum(Node* node, Array* outIds) {
  // The base class's ids come first in the list, then the rows in table order, then the items.
  if (const ErrorCode e = Inherited(node)->Enum(node, outIds)) return e;
  for (const ParamRow& row : kRows)
    if (row.Type && !Array_Append(outIds, &row.Id, sizeof(row.Id), 0)) return ERR_OUT_OF_MEMORY;
  PlayerCore* c = AsPlayer(node)->Core;
  // Taken only now, because the table above is constant while the list of items can change.
  PlayerStateLock lock(c);
  // With the library in use the items are not listed, and Player_Meta does not mark them as saved
  // either; the two tests have to agree.
  if (Player_LibraryInUse(c)) return ERR_NONE;
  for (uint32_t i = 0, n = static_cast<uint32_t>(c->List.Items.size()); i < n; ++i)
    for (uint32_t kind : {PLAYER_ITEM_URL, PLAYER_ITEM_TITLE, PLAYER_ITEM_LENGTH}) {
      // The index is added to the kind: the title of the third item is PLAYER_ITEM_TITLE + 2. Each
      // item adds three ids.
      const uint32_t id = kind + i;
      if (!Array_Append(outIds, &id, sizeof(id), 0)) return ERR_OUT_OF_MEMORY;
    }
  return ERR_NONE;
}

uintptr_t Player_Meta(Node* node, uint32_t id, uint32_t kind) {
  PlayerCore* c = AsPlayer(node)->Core;
  // Gives the item ids that have no row a type. Saving depends on it, as these ids are marked with
  // TFLAG_SAVE only while the library is not in use.
  if (kind == META_TYPE && id >= PLAYER_ITEM_URL && id < PLAYER_ITEM_DISPLAY && !Player_LibraryInUse(c)) {
    // Drops the item index and leaves the kind, so all items of a kind share one answer. Other
    // kinds go on to the lookups below.
    switch (id & 0xf000) {
      case PLAYER_ITEM_URL:
      case PLAYER_ITEM_TITLE: return TYPE_STRING | TFLAG_SAVE;
      case PLAYER_ITEM_LENGTH: return TYPE_TICK | TFLAG_SAVE;
      default: break;
    }
  }
  // Texts are left to the base class even for ids with a row, because Player_RowMeta has no answer
  // for them and would return 0.
  if (const ParamRow* row = Player_FindRow(id); row && kind != META_TEXT) return Player_RowMeta(c->Ctx, *row, kind);
  return Inherited(node)->Meta(node, id, kind);
}

uint32_t Player_FindParam(Node* node, const char16_t* name) {
  // A null or empty name matches no row and goes to the base class. Rows without a name are passed
  // over, so they can be reached by id only. Letter case does not matter for ASCII.
  if (name && *name)
    for (const ParamRow& row : kRows)
      if (row.Name && Wcs_AsciiIEqual(row.Name, name)) return row.Id;
  return Inherited(node)->FindParam(node, name);
}
