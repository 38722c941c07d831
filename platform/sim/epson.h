// The simulated Epson graphics controller (installed by SimHw_Reset for
// SIMHW_EPSON): a 2 MB register block and 2 MB of display memory at fixed
// physical addresses, also reachable through static kernel addresses, and a
// BitBLT engine. The display driver's fills of the screen (GDI FillRect)
// run on the engine as an operation of their own. An operation started by
// writing 0x80 to control 0 sets its bit 7 at once (the engine took it),
// runs for a while of virtual time and clears it; a move (operation 2,
// raster operation 0x0C) copies width x height pixels, stepping the source
// and the destination by the memory offset register counted in 16-bit words
// per row. Log lines: "epson.fill ...", "epson.blt ...", "epson.port".
// Fault point "epson.ignore_start": the engine does not take the next
// operation started (its busy bit stays clear).
#pragma once

#include <cstdint>

inline constexpr uint32_t SIMEPSON_REG_PHYS = 0x08000000;  // RegBase
inline constexpr uint32_t SIMEPSON_MEM_PHYS = 0x08200000;  // MemBase
inline constexpr uint32_t SIMEPSON_REG_STATIC = 0xB0000000;
inline constexpr uint32_t SIMEPSON_MEM_STATIC = 0xB0200000;
inline constexpr uint32_t SIMEPSON_WINDOW = 0x200000;

// Register offsets of the BitBLT engine.
inline constexpr uint32_t SIMEPSON_CTRL0 = 0x100;
inline constexpr uint32_t SIMEPSON_CTRL1 = 0x101;
inline constexpr uint32_t SIMEPSON_ROP = 0x102;
inline constexpr uint32_t SIMEPSON_OP = 0x103;
inline constexpr uint32_t SIMEPSON_SRC = 0x104;
inline constexpr uint32_t SIMEPSON_DST = 0x108;
inline constexpr uint32_t SIMEPSON_OFFSET = 0x10C;
inline constexpr uint32_t SIMEPSON_WIDTH = 0x110;
inline constexpr uint32_t SIMEPSON_HEIGHT = 0x112;
inline constexpr uint32_t SIMEPSON_PORT = 0x100000;

// Virtual microseconds an operation of that many rows keeps the engine busy.
inline constexpr uint64_t SimEpson_BusyTime(uint32_t rows) { return 20 + rows; }
