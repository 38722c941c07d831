// A video output over a surface in memory (class VMEM, parent OVLA): Init
// makes a surface of the chosen pixel format at the picture's size (as the
// picture is stored, before its direction is applied), Lock gives its
// planes. Tests use it to run the overlay base, and the headless output
// builds on it. Its priority is below the null video output's, so the
// player never takes it as the best output.
#pragma once

#include <type_traits>

#include "video_out/overlay.h"

inline constexpr FourCC MEMORY_SURFACE_CLASS = FOURCC("VMEM");

// The pixel format of the surfaces it makes (a PixelFormat; planar 4:2:0
// in three planes when never set). Applies at the next initialisation.
inline constexpr uint32_t MEMORY_SURFACE_PIXEL = 0x100;

struct MemorySurface {
  Overlay Base;
  PixelFormat Pixel;
  Planes Data;  // the surface's planes (VOut_AllocPlanes)
  int32_t Locks;  // Lock calls not yet matched by Unlock
};
static_assert(std::is_standard_layout_v<MemorySurface>);

// Init member of the class, for subclasses that wrap it.
ErrorCode MemorySurface_Init(Overlay* output);

extern const MetaEntry g_MemorySurfaceClass[];
