// The XScale LCD outputs: the settings node XSCD, which owns the LCD
// controller's state, and the overlay outputs XSC2 (priority 1097) and XSL2
// (priority 1096, half-height rendering with every line repeated by the
// controller; only on screens above 320 x 240 without Wireless MMX).
//
// While the video fills the screen the outputs draw into up to three frame
// buffers of their own, each with a chain of DMA frame descriptors, and
// switch the controller between them at frame boundaries through chain
// links (the chain tails, the display driver's last descriptor, the frame
// branch register), so the picture never tears; the controller can also
// fetch a line several times (vertical zoom without CPU work). Otherwise
// they draw into the display driver's frame buffer, found by following the
// controller's descriptor chain.
//
// On the one device whose panel an Intel 2700G normally drives, the node
// takes the panel over: it routes the LCD pins to the processor's
// controller and programs that for the 480 x 640 panel, with a handshake on
// the 2700G's control word. Every wait on the hardware is bounded: a bit
// that never changes fails the call (ERR_DEVICE).
#pragma once

#include <type_traits>

#include "framework/device/physmem.h"
#include "video_out/overlay.h"

inline constexpr FourCC XSCALE_SETTINGS_CLASS = FOURCC("XSCD");
inline constexpr FourCC XSCALE_OUTPUT_CLASS = FOURCC("XSC2");
inline constexpr FourCC XSCALE_LOW_OUTPUT_CLASS = FOURCC("XSL2");
inline constexpr int32_t XSCALE_OUTPUT_PRIORITY = 1097;
inline constexpr int32_t XSCALE_LOW_OUTPUT_PRIORITY = 1096;

// XSCD params (bool, saved, on the settings page).
inline constexpr uint32_t XSCALE_STRETCH = 0x100;
inline constexpr uint32_t XSCALE_FLIP = 0x101;
inline constexpr uint32_t XSCALE_ALLOC_AT_START = 0x102;
// Registry store value of class XSCD: 1 once a frame buffer was found at a start.
inline constexpr uint32_t XSCALE_FOUND_BEFORE = 0x103;

inline constexpr int32_t XSCALE_MAX_BUFFERS = 3;
inline constexpr int32_t XSCALE_DISPLAY_DESCRIPTORS = 8;
inline constexpr uint32_t XSCALE_DESC_AREA = 16384;  // bytes of descriptors per own chain (1024 slots)
inline constexpr int32_t XSCALE_DESC_RUNS = 4;
inline constexpr uint32_t XSCALE_FRAME_ID = 0xBABE0000;  // + (buffer << 4): own descriptors' frame ids
// Bounds of the waits on the hardware.
inline constexpr int32_t XSCALE_DISABLE_TRIES = 30;      // 1 ms steps for the controller to stop
inline constexpr int32_t XSCALE_RESTORE_ROUNDS = 100;    // 1 ms steps for the display chain to run again
inline constexpr int32_t XSCALE_TAKE_TRIES = 100;        // 1 ms steps for the 2700G to give the panel up
inline constexpr int32_t XSCALE_RETURN_READS = 100000;   // reads of the control word for it to take it back

struct XScaleBuffer {
  int32_t DescRunCount;
  PhysRun DescRuns[XSCALE_DESC_RUNS];
  uint8_t* Desc;   // the descriptor area (uncached)
  uint8_t* Tail;   // the FDADR word of the chain's last descriptor
  int32_t FrameRunCount;
  uint8_t* Frame;
};

struct XScaleSettings {
  Node Base;
  int32_t Width, Height;  // the panel
  int32_t FrameSize, RunsPerFrame;
  int32_t AllocAtStart, Flip, Stretch;
  bool Allocating;
  Node* Output;  // the active XSC2 or XSL2, or NULL
  XScaleBuffer Buffers[XSCALE_MAX_BUFFERS];
  int32_t* LineTable;  // per panel line, the frame line the controller fetches
  PhysRun* FrameRuns;  // RunsPerFrame per buffer
  int32_t BufferCount;  // 0, 1 or 3
  bool DisplayIsBuffer0;
  uint8_t* Gpio;
  uint8_t* Control;  // the 2700G control word (panel hand-over device)
  bool HandOver;
  uint8_t* Lcd;
  // The display driver's chain.
  uint32_t DisplayDesc[XSCALE_DISPLAY_DESCRIPTORS];
  PhysRun DisplayRuns[XSCALE_DISPLAY_DESCRIPTORS];
  int32_t DisplayCount;
  uint8_t* DisplayFrame;
  uint32_t DisplayLength;
  uint8_t* DisplayLast;  // its last descriptor, mapped
  bool LastPatched;
  bool OwnActive;
};
static_assert(std::is_standard_layout_v<XScaleSettings>);

struct XScaleOutput {
  Overlay Base;
  XScaleSettings* Settings;
  bool ChainsReady;
  int32_t Current;
};
static_assert(std::is_standard_layout_v<XScaleOutput>);

// Classes XSCD, XSC2 and XSL2.
extern const MetaEntry g_XScaleClasses[];
