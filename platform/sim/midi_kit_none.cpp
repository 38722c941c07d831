// Hosts without FluidSynth (the ARM cross build) have no MIDI synthesizer
// kit; tests may still put one of their own in its place.
#include <atomic>

#include "platform/sim/midi_kit.h"

namespace {
std::atomic<const MidiKit*> g_replacement{nullptr};
}  // namespace

const MidiKit* PlatMidiKit_Get() { return g_replacement.load(); }

void PlatMidiKit_Replace(const MidiKit* kit) { g_replacement.store(kit); }
