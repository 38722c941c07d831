// The direct frame-buffer output (class DIRC, parent OVLA, singleton,
// priority 1090): frames are blitted into the display memory of devices
// whose frame buffer is known, selected by the device model number. Most
// rows of the device table give a fixed kernel virtual address, reachable
// only in kernel mode: Lock enters kernel mode and Unlock leaves it. Rows
// with a physical address are mapped into the process between Init and
// Done. On any other model the class drops out.
//
// On this host the kernel addresses are translated by the simulated
// device (SimHw_StaticAddress, platform/sim/hardware.h); an address it
// does not know makes the output unavailable, as an unknown model does.
#pragma once

#include <type_traits>

#include "video_out/overlay.h"

inline constexpr FourCC DIRECT_OUTPUT_CLASS = FOURCC("DIRC");
inline constexpr int32_t DIRECT_OUTPUT_PRIORITY = 1090;

struct DirectOutput {
  Overlay Base;
  uint8_t* FrameAddress;    // the first pixel
  int32_t SavedKernelMode;  // before Lock
  void* Mapping;            // of a physical frame buffer, or NULL
};
static_assert(std::is_standard_layout_v<DirectOutput>);

// A row of the device table.
struct DirectFrameBuffer {
  uint32_t Address;   // kernel virtual, or physical with Physical
  bool Physical;
  uint32_t MapSize;   // bytes mapped of a physical frame buffer
  int32_t Width, Height;
  int32_t Pitch;      // bytes; 0: 40 bytes per bit of the screen's depth
  int32_t Direction;
  bool Palette;       // palette of inverted values at the screen's depth; else 16-bit RGB
};
// The row of a device model, or NULL.
const DirectFrameBuffer* Direct_FindDevice(int32_t model);

extern const MetaEntry g_DirectOutputClass[];
