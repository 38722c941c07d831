/*
 * Models an LCD controller's DMA channel on top of simulated registers and RAM. Setup allocates a
 * frame buffer and a page of descriptors, links the descriptors into a ring, and programs the
 * registers. The ticker then runs one pass for each frame period that has elapsed; a pass takes
 * its state from the registers, walks the ring, and publishes the bytes and frame ids in
 * g_display. Readers get copies made under g_lock.
 */
#include "platform/sim/xscale.h"

#include <cstring>
#include <mutex>

#include "platform/sim/hardware.h"
#include "platform/sim/physmem.h"

void SimXScale_Install();

namespace {

constexpr uint32_t kEndOfFrame = 1u << 21;
constexpr int kMaxDescriptors = 4096;  // a chain without an end of frame is cut here

struct Display {
  // Handles from AllocPhysMem; zero means nothing is held, and FreeDisplay skips it.
  uintptr_t FrameOwner = 0, DescOwner = 0;
  uint32_t Frame = 0;
  std::vector<uint32_t> Descriptors;  // cycle order from the frame's start
  uint64_t NextFrame = SIMXSCALE_FRAME_US;
  std::vector<uint8_t> Panel;
  std::vector<uint32_t> Fids;
};
std::mutex g_lock;  // guards g_display; the ticker and the tests' readers
Display g_display;

uint32_t Lcd(uint32_t offset) { return SimReg_Peek(SIMXSCALE_LCD_PHYS + offset, 4); }
void SetLcd(uint32_t offset, uint32_t v) { SimReg_Store(SIMXSCALE_LCD_PHYS + offset, 4, v); }

// Bytes at a physical address: RAM or a device window.
bool Fetch(uint32_t physical, void* out, uint32_t size) {
  if (SimPhys_Read(physical, out, size)) return true;
  const uint8_t* w = SimReg_Memory(physical, size);
  if (!w) return false;
  std::memcpy(out, w, size);
  return true;
}

void RunFrame() {
  const uint32_t lccr0 = Lcd(SIMXSCALE_LCCR0);
  if (!(lccr0 & 1)) return;
  // A stop request is honoured before anything is fetched, so a pending FBR0 branch and the last
  // published panel stay as they are.
  if (lccr0 & 0x400) {
    SetLcd(SIMXSCALE_LCCR0, lccr0 & ~1u);
    SimLog_Add("lcd.stopped");
    return;
  }
  uint32_t address = Lcd(SIMXSCALE_FDADR0) & ~0xFu;
  const uint32_t branch = Lcd(SIMXSCALE_FBR0);
  if (branch & 1) {
    address = branch & ~0xFu;
    SetLcd(SIMXSCALE_FBR0, 0);
    SimLog_Add("lcd.branch");
  }
  std::vector<uint8_t> panel;
  std::vector<uint32_t> fids;
  for (int n = 0; n < kMaxDescriptors; ++n) {
    uint32_t d[4];
    if (!Fetch(address, d, sizeof(d))) {
      SimLog_Add("lcd.fault 0x%08X", address);
      SetLcd(SIMXSCALE_LCCR0, lccr0 & ~1u);
      return;
    }
    // The low 21 bits are the byte count, at most 2097151; the end-of-frame flag sits just above
    // them and stays out of the length.
    const uint32_t length = d[3] & 0x1FFFFF;
    const size_t at = panel.size();
    panel.resize(at + length);
    // Unreadable pixels become zeros and the pass goes on, whereas an unreadable descriptor above
    // disables the controller and leaves the previous panel published.
    if (!Fetch(d[1], panel.data() + at, length)) std::memset(panel.data() + at, 0, length);
    fids.push_back(d[2]);
    SetLcd(SIMXSCALE_FIDR0, d[2]);
    address = d[0] & ~0xFu;
    if (d[3] & kEndOfFrame) break;
  }
  SetLcd(SIMXSCALE_FDADR0, address);
  // fids cannot be empty here: the loop body runs at least once, and an iteration that does not
  // return pushes an id.
  SimLog_Add("lcd.frame fid=0x%08X descriptors=%zu bytes=%zu", fids.back(), fids.size(), panel.size());
  std::lock_guard<std::mutex> guard(g_lock);
  g_display.Panel = std::move(panel);
  g_display.Fids = std::move(fids);
}

void Tick(void*, uint64_t now) {
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(g_lock);
      // Catches up when the clock jumps: from a fresh display, now = 50001 runs passes for 16667,
      // 33334 and 50001, then returns. The lock is dropped before RunFrame, which takes the same
      // non-recursive mutex to publish.
      if (now < g_display.NextFrame) return;
      g_display.NextFrame += SIMXSCALE_FRAME_US;
    }
    RunFrame();
  }
}

// Callers hold g_lock. Clearing the handles makes a second call harmless.
void FreeDisplay() {
  const SimPhysSystem* sys = SimPhys_System();
  if (sys->FreePhysMem) {
    if (g_display.FrameOwner) sys->FreePhysMem(g_display.FrameOwner);
    if (g_display.DescOwner) sys->FreePhysMem(g_display.DescOwner);
  }
  g_display.FrameOwner = g_display.DescOwner = 0;
  g_display.Descriptors.clear();
}

}  // namespace

bool SimXScale_SetupDisplay(int32_t width, int32_t height, int32_t pieces, int32_t marker) {
  const SimPhysSystem* sys = SimPhys_System();
  std::lock_guard<std::mutex> guard(g_lock);
  FreeDisplay();
  const uint32_t bytes = static_cast<uint32_t>(width * height * 2);
  uint32_t frame = 0, desc = 0;
  if (!sys->AllocPhysMem || pieces < 1 || pieces > 255 || marker < 0 || marker >= pieces) return false;
  g_display.FrameOwner = sys->AllocPhysMem(bytes, 0, &frame);
  g_display.DescOwner = sys->AllocPhysMem(SIMPHYS_PAGE_SIZE, 0, &desc);
  if (!g_display.FrameOwner || !g_display.DescOwner) {
    FreeDisplay();
    return false;
  }
  g_display.Frame = frame;
  // With 4096-byte pages, 240 x 320 needs 153600 bytes, or 38 pages. Four pieces get 9 pages each,
  // 36864 bytes, and the last runs from 110592 to the end with 43008.
  const uint32_t pages = (bytes + SIMPHYS_PAGE_SIZE - 1) / SIMPHYS_PAGE_SIZE;
  const uint32_t piecePages = pages / static_cast<uint32_t>(pieces);
  // Descriptor i holds frame piece (i - marker - 1) mod pieces.
  for (int32_t i = 0; i < pieces; ++i) {
    // The extra + pieces is needed because % keeps the sign of a negative operand. With 4 pieces
    // and marker 1, descriptors 0 to 3 hold pieces 2, 3, 0 and 1, so the marked descriptor ends
    // the frame.
    const int32_t piece = ((i - marker - 1) % pieces + pieces) % pieces;
    const uint32_t start = static_cast<uint32_t>(piece) * piecePages * SIMPHYS_PAGE_SIZE;
    const uint32_t length = piece == pieces - 1 ? bytes - start : piecePages * SIMPHYS_PAGE_SIZE;
    const uint32_t words[4] = {desc + 16 * static_cast<uint32_t>((i + 1) % pieces), frame + start, 0,
                               length | (i == marker ? kEndOfFrame : 0)};
    SimPhys_Write(desc + 16 * static_cast<uint32_t>(i), words, sizeof(words));
  }
  for (int32_t k = 0; k < pieces; ++k)
    g_display.Descriptors.push_back(desc + 16 * static_cast<uint32_t>((marker + 1 + k) % pieces));
  SetLcd(SIMXSCALE_LCCR1, static_cast<uint32_t>(width - 1));
  SetLcd(SIMXSCALE_LCCR2, static_cast<uint32_t>(height - 1));
  SetLcd(SIMXSCALE_LCCR3, 4u << 24);
  SetLcd(SIMXSCALE_FBR0, 0);
  SetLcd(SIMXSCALE_FDADR0, g_display.Descriptors[0]);
  SetLcd(SIMXSCALE_FIDR0, 0);
  // Writing the whole register sets the enable bit and also clears bit 10, so an earlier stop
  // request does not carry over.
  SetLcd(SIMXSCALE_LCCR0, 1);
  return true;
}

uint32_t SimXScale_DisplayFrame() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_display.Frame;
}

std::vector<uint32_t> SimXScale_DisplayDescriptors() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_display.Descriptors;
}

std::vector<uint8_t> SimXScale_Panel() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_display.Panel;
}

std::vector<uint32_t> SimXScale_FrameIds() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_display.Fids;
}

void SimXScale_Install() {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    FreeDisplay();  // an owner the RAM no longer knows is refused harmlessly
    g_display = Display{};
  }
  SimReg_AddWindow(SimRegWindowDesc{"xscale.lcd", SIMXSCALE_LCD_PHYS, SIMPHYS_PAGE_SIZE, nullptr, nullptr, nullptr});
  SimReg_AddWindow(SimRegWindowDesc{"xscale.gpio", SIMXSCALE_GPIO_PHYS, SIMPHYS_PAGE_SIZE, nullptr, nullptr, nullptr});
  const uint32_t controlPage = SIMXSCALE_CONTROL_PHYS & ~(SIMPHYS_PAGE_SIZE - 1);
  SimReg_AddWindow(SimRegWindowDesc{"2700g.control", controlPage, SIMPHYS_PAGE_SIZE, nullptr, nullptr, nullptr});
  SimHw_SetStaticAddress(SIMXSCALE_2700G_STATIC + SIMXSCALE_CONTROL_OFFSET, SIMXSCALE_CONTROL_PHYS);
  SimHw_AddTicker(Tick, nullptr);
  // Called after the block above has released g_lock, which setup locks itself, and after the LCD
  // window is added, since setup writes its registers.
  SimXScale_SetupDisplay(240, 320, 1, 0);
}
