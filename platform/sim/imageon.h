// The simulated Imageon graphics chip (installed by SimHw_Reset for
// SIMHW_IMAGEON): its driver library "ACE_DDI.DLL" (platform/media/ace_ddi.h) as
// a built-in module, the chip's video memory (an internal and an external
// pool, each a window of physical memory), the 2D engine (copy, stretch and
// rotate blits, busy for a while of virtual time), the overlay (shown on
// the compositor), the display controller's register block with its
// vertical-blank bit, and the IDCT engine.
//
// The IDCT engine unpacks the run/level groups of each block along the
// scan the call names, transforms the block and predicts it from the
// reference surfaces with the kernels the program hands over
// (SimImageon_SetKernels): the engine reconstructs exactly what the
// software engine does with the same kernels. Without kernels AhiIDCTOpen
// fails.
//
// Log lines: "ahi.init", "ahi.term", "ahi.enum I", "ahi.open", "ahi.close",
// "ahi.alloc kind=K fmt=F WxH ok|fail", "ahi.free", "ahi.overlay on|off",
// "ahi.overlay.surf ...", "ahi.vblank", "ahi.blt ...", "ahi.stretch ...",
// "ahi.rotate ...", "ahi.idct.open", "ahi.idct.prop P=V",
// "ahi.idct.start n=C", "ahi.idct.end n=C",
// "ahi.idct.intra pos=P groups=G scan=S", "ahi.idct.mc pos=P groups=G fwd=X,Y|- bwd=X,Y|- flag=F"
// (vectors as handed over), "ahi.reg 0xOFF=0xV" (register writes).
// Fault points: "ahi.open" (AhiDevOpen fails), "ahi.idct.open".
//
// The driver's entries keep no lock: its client calls them under its own
// (the player's) locks, one thread at a time, as the chip's driver expects.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr uint32_t SIMIMAGEON_REG_PHYS = 0x0E000000;  // register block, 64 KB
inline constexpr uint32_t SIMIMAGEON_REG_SIZE = 0x10000;
inline constexpr uint32_t SIMIMAGEON_INT_PHYS = 0x0E100000;  // internal memory (up to 1 MB)
inline constexpr uint32_t SIMIMAGEON_EXT_PHYS = 0x0E800000;  // external memory (up to 8 MB)

// Virtual microseconds of a display frame and of its vertical blank.
inline constexpr uint64_t SIMIMAGEON_FRAME_US = 16667;
inline constexpr uint64_t SIMIMAGEON_VBLANK_US = 1000;

struct SimImageonConfig {
  const char* Name = "ATI Imageon";
  const char* Version = "1.29";  // the driver version text
  uint32_t ChipId = 0x57441002;
  uint32_t InternalBytes = 192 * 1024;
  uint32_t ExternalBytes = 2 * 1024 * 1024;
  uint32_t FirstDevice = 0;     // enumeration indexes below it fail (not "no more")
  bool EnumNeverEnds = false;   // every index fails, none answers "no more"
  uint32_t Rotation = 0;        // of the display mode (0..3)
  uint32_t Mirror = 0;          // of the display mode (1 mirror y, 2 mirror x)
  bool VBlankStuck = false;     // the vertical-blank bit never changes
};

// Applies to the next installation (SimHw_Reset); the default before any.
void SimImageon_Configure(const SimImageonConfig& config);
SimImageonConfig SimImageon_DefaultConfig();

// The reconstruction kernels: an 8x8 inverse transform of a natural-order
// block (64 coefficients and 64 of work space) adding the prediction (rows
// 8 apart, or NULL) and storing clamped rows at dst + row x stride; the
// eight 8x8 prediction kernels [4 x rounding + half-sample position] and
// the four that average a prediction into a block of pitch 8. Kept across
// installations; NULL removes them.
struct SimImageonKernels {
  void (*Transform)(int16_t* coeffs, uint8_t* dst, int stride, const uint8_t* pred);
  void (*Put[8])(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
  void (*Avg[4])(const uint8_t* src, uint8_t* dst, int srcPitch);
};
void SimImageon_SetKernels(const SimImageonKernels* kernels);

// State for tests: driver initialisations minus terms, open devices, and
// the surfaces allocated (the display's and companions not counted).
struct SimImageonState {
  int32_t InitCount;
  int32_t OpenDevices;
  int32_t Surfaces;
  bool OverlayOn;
  uint32_t Property2, Property3;
};
SimImageonState SimImageon_State();

// One plane of a surface the chip holds, copied out (rows of Width bytes).
// plane: 0 Y (or the RGB picture), 1 U, 2 V. Empty when the handle is not
// a live surface.
std::vector<uint8_t> SimImageon_ReadPlane(const void* surface, int plane, int32_t* width, int32_t* height);
