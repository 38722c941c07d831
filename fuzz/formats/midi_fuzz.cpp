// The MIDI synthesizer kit over the fuzz bytes as a song: the tempo map's
// parser reads them, and what it takes is loaded into the kit (FluidSynth
// with the test bank), rendered a little, seeked to a time taken from the
// last bytes and rendered on.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/sim/midi_kit.h"
#include "platform/sim/smf_tempo.h"

namespace {

void* Alloc(size_t size) { return std::malloc(size); }
void Free(void* block) { std::free(block); }
void* Copy(void* to, const void* from, size_t size) { return std::memcpy(to, from, size); }
void* Fill(void* to, int value, size_t size) { return std::memset(to, value, size); }
void Nothing() {}

// One kit with the bank loaded, kept for every input.
MidiKitHandle* Kit() {
  static std::string bank = [] {
    std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/tests/data/midi/bank.sf2", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  static MidiKitHandle* handle = [] {
    const MidiKit* kit = PlatMidiKit_Get();
    static const MidiKitMemory memory = {Alloc, Free, Copy, Fill, Nothing};
    MidiKitHandle* h = nullptr;
    const MidiKitSettings settings = {44100, 16, 2, 100};
    if (!kit || kit->Create(&h, &memory) != MIDIKIT_OK || kit->Configure(h, &settings) != MIDIKIT_OK ||
        kit->LoadBank(h, bank.data(), bank.size()) != MIDIKIT_OK)
      abort();
    return h;
  }();
  return handle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SmfTiming timing;
  const bool valid = Smf_ReadTiming(data, size, &timing);
  if (valid) {
    (void)Smf_MicrosToTick(timing, Smf_TickToMicros(timing, timing.LastTick / 2));
  }
  const MidiKit* kit = PlatMidiKit_Get();
  MidiKitHandle* h = Kit();
  // The kit keeps the image until the next song replaces it.
  static std::vector<uint8_t> song;
  song.assign(data, data + size);
  const int32_t loaded = kit->LoadSong(h, song.data(), song.size());
  if ((loaded == MIDIKIT_OK) != valid) abort();
  if (loaded != MIDIKIT_OK) return 0;
  int64_t ms = -1;
  if (kit->SongLength(h, &ms) != MIDIKIT_OK || ms < 0) abort();
  std::vector<int16_t> block(1024 * 2);
  int32_t playing = 1;
  for (int i = 0; i < 16 && playing; ++i)
    if (kit->Render(h, block.data(), &playing) != MIDIKIT_OK) abort();
  const int64_t target = size >= 2 ? (data[size - 2] << 8 | data[size - 1]) * int64_t{10} : 0;
  if (!playing) (void)kit->Reset(h);
  (void)kit->Seek(h, target);
  playing = 1;
  for (int i = 0; i < 8 && playing; ++i)
    if (kit->Render(h, block.data(), &playing) != MIDIKIT_OK) abort();
  return 0;
}
