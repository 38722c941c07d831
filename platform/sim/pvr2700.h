// The simulated 2700G graphics accelerator (installed by SimHw_Reset for
// SIMHW_2700G): its acceleration library "PVRVADD.DLL" as a built-in module
// (platform/media/modules.h), the chip's frames in memory, its overlay, its
// motion-compensation command engine, its register block and the window
// list of the programs that may hold the chip.
//
// - The chip: one process at a time holds it (M24VA_Initialise answers 1
//   while another program does). A held chip can be taken away
//   (SimPvr_LoseChip): frame access, frame start and frame sizing then
//   answer 5 until the chip is released and acquired again.
// - Frames: IMC4 pictures (luma, then a chroma area of half the rows whose
//   rows hold the U and V planes side by side, V at half the pitch), of the
//   size the last M24VA_FrameDimensions gave, handles counted from 1, in
//   the chip's 8 MB of memory at SIMPVR_MEMORY_PHYS.
// - The overlay: the attribute record applied per frame, the frame flipped
//   to, brightness, contrast and the colour matrix, each logged. The frame
//   shown with visible attributes is the visible screen's overlay plane
//   (platform/sim/compositor.h), keyed by the attributes' colour key.
// - The command engine: M24VA_BeginFrame names the frame reconstructed,
//   SetReferenceFrameAddress the references (1 forward, 2 backward);
//   command words (mode, prediction block, vectors, residual header,
//   positions) and coefficient lists build each macroblock: predictions at
//   half-sample positions (sample positions clamped to the frame), exact
//   inverse transforms (SimPvr_InverseTransform), sums clamped to 0..255.
// - Registers: a block at physical 0x0FFE0000 (section 0x0C000000 +
//   0x3FE0000) with the identity word at +0xFF0, lines per frame, first and
//   last visible line at +0x2164/+0x2168/+0x216C and the current scan line
//   at +0x2308 (moving with the virtual clock, one frame per
//   SIMPVR_FRAME_US); the XScale panel hand-over's control word at +0x060
//   lives in the same block. The display's raw frame buffer
//   (GETRAWFRAMEBUFFER) starts a 1 MB section whose + 0x3FE0000 maps the
//   block, as on the device.
// - Windows: the top-level windows of other programs; WM_CLOSE posted to
//   one that holds the chip makes its program give the chip up.
//
// Log lines: "pvr.init N" (answer), "pvr.deinit", "pvr.dims WxH", "pvr.alloc h=N",
// "pvr.free h=N n=N", "pvr.access h=N answer=N", "pvr.vdisp.init",
// "pvr.vdisp.deinit", "pvr.attr h=N visible=N angle=N dst=L,T,R,B src=L,T,R,B",
// "pvr.flip h=N", "pvr.brightness N", "pvr.contrast N", "pvr.matrix a b c d e f
// g h i", "pvr.begin h=N answer=N", "pvr.ref N h=N", "pvr.end", "pvr.izzmode N",
// "pvr.close TITLE"; with command logging on, "pvr.cmd 0x%08X" and
// "pvr.izz INDEX:VALUE ...".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t SIMPVR_REGS_PHYS = 0x0FFE0000;
inline constexpr uint32_t SIMPVR_REGS_SIZE = 0x3000;
inline constexpr uint32_t SIMPVR_MEMORY_PHYS = 0x0C000000;  // the chip's own memory, holding the frames
inline constexpr uint32_t SIMPVR_MEMORY_SIZE = 0x800000;
inline constexpr uint32_t SIMPVR_SECTION_REGS = 0x3FE0000;  // the register block from a section base
inline constexpr uint32_t SIMPVR_IDENTITY = 0x727189;
inline constexpr uint64_t SIMPVR_FRAME_US = 16667;

// The panel the display driver reports (GETRAWFRAMEBUFFER) and the chip's
// scan timing.
struct SimPvrPanel {
  int32_t Width = 240, Height = 320;     // pixels as scanned
  int32_t StrideX = 2, StrideY = 480;    // signed bytes
  bool RawFrameBuffer = true;            // the escape answers
  bool Registers = true;                 // the register block is reachable from the frame buffer
  int32_t LinesPerFrame = 330, FirstLine = 4, LastLine = 324;
};
// Applies a panel (the installation makes the default one).
void SimPvr_SetPanel(const SimPvrPanel& panel);

// Another program holds the chip (true) or gives it up.
void SimPvr_SetHeldElsewhere(bool held);
// The chip is taken away from this process now.
void SimPvr_LoseChip();
// Logs every command word and coefficient list.
void SimPvr_LogCommands(bool on);

// A top-level window of another program; holdsChip: its program holds the
// chip and gives it up when the window gets WM_CLOSE.
void SimPvr_AddWindow(const std::u16string& title, bool popup, bool holdsChip);

// The window list as the output reads it.
int32_t SimWin_Count();
// The title (up to max characters) and whether it is a popup window.
bool SimWin_Get(int32_t index, std::u16string* title, bool* popup);
// Posts WM_CLOSE to the window.
void SimWin_PostClose(int32_t index);

// A frame's memory while it exists (NULL otherwise) and its geometry.
const uint8_t* SimPvr_Frame(uint32_t handle, int32_t* width, int32_t* height, int32_t* pitch);
// The handles allocated now.
std::vector<uint32_t> SimPvr_Frames();
// Called on each flip, with the frame flipped to.
using SimPvrFlipFn = void (*)(void* data, uint32_t handle);
void SimPvr_SetFlipHook(SimPvrFlipFn fn, void* data);
// The attribute record last applied to a frame (40 bytes; empty when none).
std::vector<uint8_t> SimPvr_Attributes(uint32_t handle);

// The chip's inverse transform: the 64 residual values of a coefficient
// block (row-major), computed exactly in integers with one rounding at the
// end, so that turning or mirroring the coefficients turns or mirrors the
// result exactly.
void SimPvr_InverseTransform(const int16_t* coefficients, int32_t* residual);

void SimPvr2700_Install();
// Undoes the installation (the module, the escape, the mappings).
void SimPvr2700_Remove();
