// The MIDI synthesizer kit over FluidSynth: the bank is a SoundFont 2 image
// read from memory through a loader of our own, the song plays through
// FluidSynth's MIDI player timed by the samples rendered (not the wall
// clock), and the song's length and seeks by time come from the file's own
// tempo map (platform/sim/smf_tempo.h).
#include <fluidsynth.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/sim/midi_kit.h"
#include "platform/sim/smf_tempo.h"
#include "platform/os/system_library.h"

// KitCreate fills this with zeros in the caller's memory, so no constructor runs and the members
// must stay plain. The pointers double as progress marks: Synth is set by KitConfigure, Timing by
// KitLoadSong and Player by StartPlayer.
struct MidiKitHandle {
  MidiKitMemory Memory;
  fluid_settings_t* Settings;
  fluid_synth_t* Synth;
  fluid_player_t* Player;
  int BankId;
  const void* Song;  // the caller's image
  size_t SongSize;
  // Made with new, not with Memory.Alloc, so it goes away with delete.
  SmfTiming* Timing;  // of the song loaded
};

namespace {

// FluidSynth's functions, resolved when a kit is first asked for
// (platform/os/system_library.h): runs that play no MIDI do not load it, nor
// the sound and file libraries it loads in turn.
#define FLUID_FUNCTIONS(X)                                                                                            \
  X(delete_fluid_player) X(delete_fluid_settings) X(delete_fluid_synth) X(fluid_player_add_mem)                       \
  X(fluid_player_get_status) X(fluid_player_play) X(fluid_player_seek) X(fluid_player_stop)                           \
  X(fluid_set_log_function) X(fluid_settings_setint) X(fluid_settings_setnum) X(fluid_settings_setstr)                \
  X(fluid_sfloader_set_callbacks) X(fluid_synth_add_sfloader) X(fluid_synth_all_sounds_off)                           \
  X(fluid_synth_sfload) X(fluid_synth_system_reset) X(fluid_synth_write_s16) X(new_fluid_defsfloader)                 \
  X(new_fluid_player) X(new_fluid_settings) X(new_fluid_synth)

struct FluidApi {
  FLUID_FUNCTIONS(PLAT_LIBRARY_SLOT)
};

// The names expand from the same list as FluidApi's slots, so both keep one order and one count
// when a function is added.
const FluidApi* FluidTable() {
  static constexpr const char* kNames[] = {FLUID_FUNCTIONS(PLAT_LIBRARY_NAME)};
  return PlatSystemLibrary_Table<FluidApi>(VELMORA_FLUIDSYNTH_LIBRARY, kNames);
}

// The functions once FluidTable() answered a table (PlatMidiKit_Get).
const FluidApi& Fluid() { return *FluidTable(); }

// A block is 1024 frames of two channels, so Render's buffer must hold 2048 int16_t values; at
// 44100 Hz that is about 23 ms.
constexpr int32_t kBlockFrames = 1024;

// --- the bank from memory ------------------------------------------------------------------

// FluidSynth's loader opens a bank by name alone: the image being loaded is
// handed over here for the time of the load (the kit's calls come from one
// thread at a time per handle, the lock keeps handles apart).
struct BankImage {
  const uint8_t* Data;
  size_t Size;
};
// An open bank: it copies the pointer and size, not the bytes. At stays within 0..Size, so Size -
// At cannot wrap.
struct BankCursor {
  BankImage Image;
  size_t At;
};
std::mutex g_loadLock;
// Points at a local of KitLoadBank and is set only while that function holds g_loadLock.
const BankImage* g_loading = nullptr;
constexpr char kBankName[] = "&velmora-bank";

void* BankOpen(const char* name) {
  // Outside a load, or for another name, the open fails. The cursor copies the BankImage, so it
  // does not need g_loading once it is open.
  if (!g_loading || std::strcmp(name, kBankName) != 0) return nullptr;
  return new (std::nothrow) BankCursor{*g_loading, 0};
}
int BankRead(void* buffer, fluid_long_long_t count, void* handle) {
  auto* c = static_cast<BankCursor*>(handle);
  // Compares with what is left instead of adding to At. A read that does not fit fails whole and
  // leaves At alone: with Size 100 and At 90, a count of 10 works and 11 fails.
  if (count < 0 || static_cast<unsigned long long>(count) > c->Image.Size - c->At) return FLUID_FAILED;
  std::memcpy(buffer, c->Image.Data + c->At, static_cast<size_t>(count));
  c->At += static_cast<size_t>(count);
  return FLUID_OK;
}
int BankSeek(void* handle, fluid_long_long_t offset, int origin) {
  auto* c = static_cast<BankCursor*>(handle);
  long long base = 0;
  if (origin == SEEK_CUR) base = static_cast<long long>(c->At);
  else if (origin == SEEK_END) base = static_cast<long long>(c->Image.Size);
  else if (origin != SEEK_SET) return FLUID_FAILED;
  const long long to = base + offset;
  if (offset < -static_cast<long long>(c->Image.Size) || offset > static_cast<long long>(c->Image.Size) || to < 0 ||
      to > static_cast<long long>(c->Image.Size))
    return FLUID_FAILED;
  // The end itself is a valid position; At then equals Size and only a read of zero bytes
  // succeeds.
  c->At = static_cast<size_t>(to);
  return FLUID_OK;
}
fluid_long_long_t BankTell(void* handle) { return static_cast<fluid_long_long_t>(static_cast<BankCursor*>(handle)->At); }
// Frees the cursor only; the image stays the caller's.
int BankClose(void* handle) {
  delete static_cast<BankCursor*>(handle);
  return FLUID_OK;
}

// FluidSynth's messages go nowhere: the kit answers with result codes.
void Quiet(int, const char*, void*) {}
// The log functions belong to the whole library, not to one synth, so one pass per process is
// enough.
void SilenceLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int level : {FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
      Fluid().fluid_set_log_function(level, Quiet, nullptr);
  });
}

// --- operations ------------------------------------------------------------------------------

int32_t KitCreate(MidiKitHandle** handle, const MidiKitMemory* memory) {
  if (!handle || !memory || !memory->Alloc) return MIDIKIT_BAD_PARAM;
  *handle = nullptr;
  SilenceLog();
  auto* h = static_cast<MidiKitHandle*>(memory->Alloc(sizeof(MidiKitHandle)));
  if (!h) return MIDIKIT_NO_MEMORY;
  memory->Fill(h, 0, sizeof(MidiKitHandle));
  // Copied because KitClose needs Free long after the caller's table may be gone.
  h->Memory = *memory;
  // FLUID_FAILED marks "no bank yet". The zero left by the fill would make KitLoadBank answer
  // MIDIKIT_BUSY.
  h->BankId = FLUID_FAILED;
  h->Settings = Fluid().new_fluid_settings();
  if (!h->Settings) {
    memory->Free(h);
    return MIDIKIT_NO_MEMORY;
  }
  *handle = h;
  return MIDIKIT_OK;
}

int32_t KitConfigure(MidiKitHandle* h, const MidiKitSettings* s) {
  if (!h) return MIDIKIT_BAD_HANDLE;
  if (!s) return MIDIKIT_BAD_PARAM;
  if (s->Bits != 16 || s->Channels != 2) return MIDIKIT_UNSUPPORTED;
  if (h->Synth) return MIDIKIT_BUSY;  // only before the bank
  // Rate and voice count are not checked here; a refusal by FluidSynth becomes MIDIKIT_BAD_PARAM.
  if (Fluid().fluid_settings_setnum(h->Settings, "synth.sample-rate", s->SampleRate) != FLUID_OK ||
      Fluid().fluid_settings_setint(h->Settings, "synth.polyphony", s->Voices) != FLUID_OK)
    return MIDIKIT_BAD_PARAM;
  // These settings come before new_fluid_synth, which reads them while it builds the synth.
  Fluid().fluid_settings_setint(h->Settings, "synth.reverb.active", 0);
  Fluid().fluid_settings_setint(h->Settings, "synth.chorus.active", 0);
  Fluid().fluid_settings_setint(h->Settings, "synth.lock-memory", 0);
  Fluid().fluid_settings_setstr(h->Settings, "player.timing-source", "sample");
  h->Synth = Fluid().new_fluid_synth(h->Settings);
  if (!h->Synth) return MIDIKIT_NO_MEMORY;
  fluid_sfloader_t* loader = Fluid().new_fluid_defsfloader(h->Settings);
  if (!loader) return MIDIKIT_NO_MEMORY;
  // The stock SoundFont loader still does the parsing; only its file access is redirected to the
  // image in memory.
  Fluid().fluid_sfloader_set_callbacks(loader, BankOpen, BankRead, BankSeek, BankTell, BankClose);
  Fluid().fluid_synth_add_sfloader(h->Synth, loader);  // the synth owns it from here
  return MIDIKIT_OK;
}

int32_t KitBlockLength(MidiKitHandle* h, int32_t* frames) {
  if (!h) return MIDIKIT_BAD_HANDLE;
  if (!frames) return MIDIKIT_BAD_PARAM;
  *frames = kBlockFrames;
  return MIDIKIT_OK;
}

int32_t KitLoadBank(MidiKitHandle* h, const void* image, size_t size) {
  if (!h) return MIDIKIT_BAD_HANDLE;
  if (!h->Synth) return MIDIKIT_NOT_READY;
  if (!image || size == 0) return MIDIKIT_BAD_PARAM;
  if (h->BankId != FLUID_FAILED) return MIDIKIT_BUSY;
  const BankImage bank{static_cast<const uint8_t*>(image), size};
  // BankOpen gets only a name and g_loading is shared by all handles, so two loads at once could
  // read each other's bank.
  std::lock_guard<std::mutex> lock(g_loadLock);
  g_loading = &bank;
  h->BankId = Fluid().fluid_synth_sfload(h->Synth, kBankName, 1);
  g_loading = nullptr;
  // After a failure BankId is still FLUID_FAILED and another bank may be tried; after a success a
  // second load answers MIDIKIT_BUSY.
  return h->BankId == FLUID_FAILED ? MIDIKIT_BAD_BANK : MIDIKIT_OK;
}

void DropPlayer(MidiKitHandle* h) {
  if (!h->Player) return;
  Fluid().fluid_player_stop(h->Player);
  Fluid().delete_fluid_player(h->Player);
  h->Player = nullptr;
}

// A player on the loaded song, playing.
int32_t StartPlayer(MidiKitHandle* h) {
  DropPlayer(h);
  // Clears notes and controller values left by an earlier run; the bank stays loaded.
  Fluid().fluid_synth_system_reset(h->Synth);
  h->Player = Fluid().new_fluid_player(h->Synth);
  if (!h->Player) return MIDIKIT_NO_MEMORY;
  if (Fluid().fluid_player_add_mem(h->Player, h->Song, h->SongSize) != FLUID_OK ||
      Fluid().fluid_player_play(h->Player) != FLUID_OK) {
    // With no player KitRender answers MIDIKIT_NOT_READY, but Timing stays, so KitReset can try
    // again.
    DropPlayer(h);
    return MIDIKIT_BAD_DATA;
  }
  return MIDIKIT_OK;
}

int32_t KitLoadSong(MidiKitHandle* h, const void* image, size_t size) {
  if (!h) return MIDIKIT_BAD_HANDLE;
  if (!h->Synth || h->BankId == FLUID_FAILED) return MIDIKIT_NOT_READY;
  if (!image || size == 0) return MIDIKIT_BAD_PARAM;
  auto* timing = new (std::nothrow) SmfTiming;
  if (!timing) return MIDIKIT_NO_MEMORY;
  // Read into a new object first, so a song that cannot be parsed leaves the current one playing.
  if (!Smf_ReadTiming(static_cast<const uint8_t*>(image), size, timing)) {
    delete timing;
    return MIDIKIT_BAD_DATA;
  }
  delete h->Timing;
  h->Timing = timing;
  h->Song = image;
  h->SongSize = size;
  return StartPlayer(h);
}

// Whole milliseconds, rounded down: 1999 microseconds give 1.
int32_t KitSongLength(MidiKitHandle* h, int64_t* milliseconds) {
  if (!h) return MIDIKIT_BAD_HANDLE;
  if (!milliseconds) return MIDIKIT_BAD_PARAM;
  if (!h->Timing) return MIDIKIT_NOT_READY;
  *milliseconds = Smf_TickToMicros(*h->Timing, h->Timing->LastTick) / 1000;
  return MIDIKIT_OK;
}

int32_t KitRender(MidiKitHandle* h, int16_t* block, int32_t* playing) {
  if (!h) return MIDIKIT_BAD_HANDLE;
  if (!block || !playing) return MIDIKIT_BAD_PARAM;
  if (!h->Player) return MIDIKIT_NOT_READY;
  // Both channels go to the same buffer, left from index 0 and right from index 1, each in steps
  // of 2: L0 R0 L1 R1. The player's status is asked afterwards, so a song that ends within this
  // block is reported with it.
  if (Fluid().fluid_synth_write_s16(h->Synth, kBlockFrames, block, 0, 2, block, 1, 2) != FLUID_OK)
    return MIDIKIT_BAD_DATA;
  *playing = Fluid().fluid_player_get_status(h->Player) != FLUID_PLAYER_DONE;
  return MIDIKIT_OK;
}

int32_t KitSeek(MidiKitHandle* h, int64_t milliseconds) {
  if (!h) return MIDIKIT_BAD_HANDLE;
  if (!h->Player || !h->Timing) return MIDIKIT_NOT_READY;
  if (milliseconds < 0) return MIDIKIT_BAD_PARAM;
  // The cap keeps the product within int64_t; 2500 ms becomes 2500000 microseconds before the
  // tempo map turns it into a tick.
  const int64_t tick = Smf_MicrosToTick(*h->Timing, std::min<int64_t>(milliseconds, INT64_MAX / 1000) * 1000);
  if (Fluid().fluid_player_seek(h->Player, static_cast<int>(tick)) != FLUID_OK) return MIDIKIT_BUSY;
  // Channel -1 means all channels. After a refused seek this is not reached and the notes go on.
  Fluid().fluid_synth_all_sounds_off(h->Synth, -1);
  return MIDIKIT_OK;
}

// Starts from the top with a new player, whether or not the song has ended, and reads the caller's
// song image again.
int32_t KitReset(MidiKitHandle* h) {
  if (!h) return MIDIKIT_BAD_HANDLE;
  if (!h->Timing) return MIDIKIT_NOT_READY;
  return StartPlayer(h);
}

int32_t KitClose(MidiKitHandle* h) {
  if (!h) return MIDIKIT_BAD_HANDLE;
  // The player drives the synth and the synth was built on the settings, so they go in that order.
  DropPlayer(h);
  if (h->Synth) Fluid().delete_fluid_synth(h->Synth);
  if (h->Settings) Fluid().delete_fluid_settings(h->Settings);
  delete h->Timing;
  // The Free pointer lives in the block about to be freed, so it is copied out first.
  const MidiKitMemory memory = h->Memory;
  memory.Free(h);
  return MIDIKIT_OK;
}

// Filled by position: the entries must follow MidiKit's order. LoadBank and LoadSong have the same
// signature, as do Reset and Close, so a swap would still compile.
const MidiKit kFluidKit = {
    KitCreate, KitConfigure, KitBlockLength, KitLoadBank, KitLoadSong,
    KitSongLength, KitRender, KitSeek, KitReset, KitClose,
};

std::atomic<const MidiKit*> g_replacement{nullptr};

}  // namespace

// A replacement wins without FluidSynth being looked up. Otherwise the kit is handed out only if
// the table exists, which is what lets Fluid() dereference it unchecked.
const MidiKit* PlatMidiKit_Get() {
  const MidiKit* kit = g_replacement.load();
  if (kit) return kit;
  return FluidTable() ? &kFluidKit : nullptr;
}

// Only later PlatMidiKit_Get calls see the change; a table already fetched stays as it was.
void PlatMidiKit_Replace(const MidiKit* kit) { g_replacement.store(kit); }
