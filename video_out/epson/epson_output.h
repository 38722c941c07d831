// The Epson graphics-controller output (class S1D1, parent OVLA, singleton,
// priority 1092). Video is written straight into the controller's display
// memory, every second line only: the blitter renders the picture at half
// height into rows two apart, and the controller's BitBLT engine then copies
// each rendered row into the row below it. The register block and the
// display memory come from the display driver's registry key
// (HKLM "Drivers\Display\S1D13806", "RegBase" and "MemBase"); without them,
// or when they cannot be mapped, the class drops out.
//
// The engine is shared with the display driver. Before starting its own
// copy the output makes the driver start a known fill (one black column),
// checks with interrupts masked that this fill is the running operation,
// waits for it to end and starts its copy before unmasking. Every wait for
// the engine's busy bit is bounded: a bit that never changes fails the
// frame's blit (ERR_DEVICE) with interrupts unmasked again.
#pragma once

#include <type_traits>

#include "video_out/overlay.h"

inline constexpr FourCC EPSON_OUTPUT_CLASS = FOURCC("S1D1");
inline constexpr int32_t EPSON_OUTPUT_PRIORITY = 1092;

// Tries to see the driver's fill running before giving up on the copy.
inline constexpr int32_t EPSON_FILL_TRIES = 32;
// Reads of the busy bit before a wait for it gives up.
inline constexpr int32_t EPSON_WAIT_READS = 200000;

struct EpsonOutput {
  Overlay Base;
  uint8_t* FrameStart;     // handed out by Lock
  int32_t SavedKMode;      // the kernel-mode state Lock found
  uint8_t* Memory;         // display memory
  bool Mapped;             // Memory and Registers are mappings of physical addresses made here
  uint8_t* Registers;      // register block
  uint8_t* Port;           // the BitBLT data port (register block + 0x100000)
};
static_assert(std::is_standard_layout_v<EpsonOutput>);

extern const MetaEntry g_EpsonOutputClass[];
