// The simulated XScale LCD controller (installed by SimHw_Reset for
// SIMHW_XSCALE): its registers at 0x44000000, the GPIO block at 0x40E00000,
// the 2700G control word of the panel hand-over device (static address
// 0xBFFE0060), and the display driver's frame buffer in RAM behind a chain
// of DMA frame descriptors.
//
// Once per virtual frame (SIMXSCALE_FRAME_US) an enabled controller runs
// its DMA channel: it continues at FBR0 when bit 0 is set there (and clears
// FBR0), else at FDADR0; it fetches descriptors (FDADR, FSADR, FIDR, LDCMD)
// from RAM and the bytes they name until one carries the end-of-frame bit
// 21, leaving FIDR0 at the last frame id fetched and FDADR0 at the next
// descriptor. A controller with LCCR0 bit 10 set stops at the frame's end
// (bit 0 clears) instead. Log lines: "lcd.frame fid=0x... descriptors=N
// bytes=N", "lcd.branch", "lcd.stopped", "lcd.fault".
#pragma once

#include <cstdint>
#include <vector>

inline constexpr uint32_t SIMXSCALE_LCD_PHYS = 0x44000000;
inline constexpr uint32_t SIMXSCALE_GPIO_PHYS = 0x40E00000;
inline constexpr uint32_t SIMXSCALE_2700G_STATIC = 0xBC000000;
inline constexpr uint32_t SIMXSCALE_CONTROL_OFFSET = 0x3FE0060;  // the 2700G control word in its window
inline constexpr uint32_t SIMXSCALE_CONTROL_PHYS = 0x0FFE0060;
inline constexpr uint64_t SIMXSCALE_FRAME_US = 16667;

// LCD controller register offsets.
inline constexpr uint32_t SIMXSCALE_LCCR0 = 0x000;
inline constexpr uint32_t SIMXSCALE_LCCR1 = 0x004;
inline constexpr uint32_t SIMXSCALE_LCCR2 = 0x008;
inline constexpr uint32_t SIMXSCALE_LCCR3 = 0x00C;
inline constexpr uint32_t SIMXSCALE_FBR0 = 0x020;
inline constexpr uint32_t SIMXSCALE_FDADR0 = 0x200;
inline constexpr uint32_t SIMXSCALE_FIDR0 = 0x208;

// Sets the display driver's state up again: a width x height 16-bit frame
// buffer in RAM in `pieces` descriptors (page multiples, the frame's last
// piece taking the rest) forming one cycle, the end-of-frame bit on
// descriptor `marker` (the frame starts at the descriptor after it), the
// controller enabled at 16 bits per pixel on the frame's first descriptor.
// The installation makes 240 x 320 in one descriptor. False without RAM.
bool SimXScale_SetupDisplay(int32_t width, int32_t height, int32_t pieces, int32_t marker);
// The physical address of the display's frame buffer and of its
// descriptors (in cycle order, the frame's first first).
uint32_t SimXScale_DisplayFrame();
std::vector<uint32_t> SimXScale_DisplayDescriptors();
// What the panel showed in the last frame the DMA ran: the bytes fetched,
// and the frame id of each descriptor fetched.
std::vector<uint8_t> SimXScale_Panel();
std::vector<uint32_t> SimXScale_FrameIds();
