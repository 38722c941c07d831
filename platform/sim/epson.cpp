/*
 * Simulates a blit engine behind a register window and a memory window. A write that sets bit 7 of
 * SIMEPSON_CTRL0 starts a busy period on the simulated clock. The ticker ends it, carries out the
 * copy and clears the bit, which a polling program can watch. Driver fills share the engine state
 * and size registers but only take up time.
 */
#include "platform/sim/epson.h"

#include <cstring>

#include "platform/gui/gdi.h"
#include "platform/sim/hardware.h"

void SimEpson_Install();

namespace {

struct Engine {
  bool Busy = false;
  bool Move = false;  // the running operation is ours to carry out (not a driver fill)
  uint64_t End = 0;
};
Engine g_engine;  // reset by each installation

uint32_t Reg(uint32_t offset, int width) { return SimReg_Peek(SIMEPSON_REG_PHYS + offset, width); }

void Start(bool move, uint32_t rows) {
  g_engine.Busy = true;
  g_engine.Move = move;
  g_engine.End = SimClock_Now() + SimEpson_BusyTime(rows);
  SimReg_Store(SIMEPSON_REG_PHYS + SIMEPSON_CTRL0, 1, Reg(SIMEPSON_CTRL0, 1) | 0x80);
}

// Works from the registers as they stand when the busy time ends, not when it began. Sizes are
// stored less one: a width register of 319 with bit 0 of SIMEPSON_CTRL1 set means 320 units of 2
// bytes, 640 bytes a row, and an offset register of 320 gives the same step.
void RunMove() {
  const uint32_t src = Reg(SIMEPSON_SRC, 4) & 0xFFFFFF, dst = Reg(SIMEPSON_DST, 4) & 0xFFFFFF;
  const uint32_t width = Reg(SIMEPSON_WIDTH, 2) + 1, rows = Reg(SIMEPSON_HEIGHT, 2) + 1;
  const uint32_t bytes = width * (Reg(SIMEPSON_CTRL1, 1) & 1 ? 2 : 1);
  const uint32_t step = Reg(SIMEPSON_OFFSET, 2) * 2;  // counted in 16-bit words
  if (Reg(SIMEPSON_OP, 1) != 2 || Reg(SIMEPSON_ROP, 1) != 0x0C) return;
  uint8_t* memory = SimReg_Memory(SIMEPSON_MEM_PHYS, SIMEPSON_WINDOW);
  for (uint32_t r = 0; r < rows; ++r) {
    // 64 bits wide because 65535 rows of the largest step, 131070, exceed 32 bits, and a wrapped
    // offset could pass the bounds check.
    const uint64_t s = src + uint64_t{r} * step, d = dst + uint64_t{r} * step;
    if (s + bytes > SIMEPSON_WINDOW || d + bytes > SIMEPSON_WINDOW) break;  // the controller wraps; we stop
    std::memmove(memory + d, memory + s, bytes);
  }
}

void Tick(void*, uint64_t now) {
  if (!g_engine.Busy || now < g_engine.End) return;
  g_engine.Busy = false;
  // The copy comes before bit 7 is cleared, so a program that sees the engine idle finds the bytes
  // already moved.
  if (g_engine.Move) RunMove();
  SimReg_Store(SIMEPSON_REG_PHYS + SIMEPSON_CTRL0, 1, Reg(SIMEPSON_CTRL0, 1) & ~0x80u);
}

uint32_t ReadReg(void*, uint32_t offset, int width) {
  if (offset == SIMEPSON_PORT) SimLog_Add("epson.port");
  return Reg(offset, width);
}

void WriteReg(void*, uint32_t offset, int width, uint32_t value) {
  if (offset == SIMEPSON_CTRL0 && (value & 0x80) && SimFault_Hit("epson.ignore_start")) {
    SimLog_Add("epson.blt ignored");
    SimReg_Store(SIMEPSON_REG_PHYS + offset, width, value & ~0x80u);
    return;
  }
  SimReg_Store(SIMEPSON_REG_PHYS + offset, width, value);
  if (offset != SIMEPSON_CTRL0 || !(value & 0x80)) return;
  SimLog_Add("epson.blt src=%u dst=%u w=%u h=%u op=%u rop=0x%02X ctl1=%u off=%u", Reg(SIMEPSON_SRC, 4) & 0xFFFFFF,
             Reg(SIMEPSON_DST, 4) & 0xFFFFFF, Reg(SIMEPSON_WIDTH, 2) + 1, Reg(SIMEPSON_HEIGHT, 2) + 1,
             Reg(SIMEPSON_OP, 1), Reg(SIMEPSON_ROP, 1), Reg(SIMEPSON_CTRL1, 1), Reg(SIMEPSON_OFFSET, 2));
  Start(true, Reg(SIMEPSON_HEIGHT, 2) + 1);
}

// The display driver fills the screen with the engine: its own operation,
// with the rectangle's size in the size registers.
void DriverFill(void*, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t) {
  SimLog_Add("epson.fill %d,%d-%d,%d", left, top, right, bottom);
  // An empty rectangle would wrap the size less one, and a fill during a running move would
  // overwrite the size registers that RunMove still has to read.
  if (right <= left || bottom <= top || g_engine.Busy) return;
  SimReg_Store(SIMEPSON_REG_PHYS + SIMEPSON_WIDTH, 2, static_cast<uint32_t>(right - left - 1));
  SimReg_Store(SIMEPSON_REG_PHYS + SIMEPSON_HEIGHT, 2, static_cast<uint32_t>(bottom - top - 1));
  Start(false, static_cast<uint32_t>(bottom - top));
}

}  // namespace

void SimEpson_Install() {
  g_engine = Engine{};
  SimReg_AddWindow(SimRegWindowDesc{"epson.reg", SIMEPSON_REG_PHYS, SIMEPSON_WINDOW, ReadReg, WriteReg, nullptr});
  SimReg_AddWindow(SimRegWindowDesc{"epson.mem", SIMEPSON_MEM_PHYS, SIMEPSON_WINDOW, nullptr, nullptr, nullptr});
  SimHw_SetStaticAddress(SIMEPSON_REG_STATIC, SIMEPSON_REG_PHYS);
  SimHw_SetStaticAddress(SIMEPSON_MEM_STATIC, SIMEPSON_MEM_PHYS);
  SimHw_AddTicker(Tick, nullptr);
  PlatGdi_SetFillHook(DriverFill, nullptr);
}
