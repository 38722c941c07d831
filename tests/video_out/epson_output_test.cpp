// The Epson graphics-controller output on the simulated controller: which
// devices keep the class, the engine's line doubling as the registers and
// the display memory show it, and every wait for the engine's busy bit
// ending within its bound when the bit never changes.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/os/cpu.h"
#include "platform/os/registry_store.h"
#include "platform/sim/epson.h"
#include "tests/video_out/sim_output_fixture.h"
#include "video_out/epson/epson_output.h"

namespace {

constexpr const char* kDevice = "screen = 240x320x16\nhardware = epson\nmissing = none\n";
constexpr int32_t kPitch = 480;

void SetAddresses(uint32_t registers, uint32_t memory) {
  PlatRegKey key;
  ASSERT_EQ(PlatReg_OpenKey(PlatRegHive::LocalMachine, u"Drivers\\Display\\S1D13806", true, &key), ERR_NONE);
  ASSERT_EQ(PlatReg_WriteDword(&key, u"RegBase", registers), ERR_NONE);
  ASSERT_EQ(PlatReg_WriteDword(&key, u"MemBase", memory), ERR_NONE);
}

class EpsonTest : public SimOutputTest {
 protected:
  Overlay* Make() { return Register(g_EpsonOutputClass, EPSON_OUTPUT_CLASS); }
  // The output on the controller's device, showing the picture in viewport.
  Overlay* Ready(const Rect& viewport) {
    SetAddresses(SIMEPSON_REG_PHYS, SIMEPSON_MEM_PHYS);
    UseDevice(kDevice);
    Overlay* o = Make();
    if (o) Place(o, viewport);
    return o;
  }
};

TEST_F(EpsonTest, OnlyADeviceWithTheControllerKeepsTheClass) {
  struct Case {
    const char* Device;
    bool Addresses;
    uint32_t Registers, Memory;
    bool Kept;
  } const cases[] = {
      {"", false, 0, 0, false},  // the host
      {"", true, SIMEPSON_REG_PHYS, SIMEPSON_MEM_PHYS, false},  // the driver's key but no controller
      {kDevice, false, 0, 0, false},
      {kDevice, true, SIMEPSON_REG_PHYS, 0, false},
      {kDevice, true, SIMEPSON_REG_PHYS, SIMEPSON_MEM_PHYS, true},
      // Addresses of the static kernel area are used without mapping.
      {kDevice, true, SIMEPSON_REG_STATIC, SIMEPSON_MEM_STATIC, true},
      {kDevice, true, 0x90000000u, 0x90200000u, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Device) + std::to_string(c.Registers));
    PlatRegKey root;
    ASSERT_EQ(PlatReg_OpenKey(PlatRegHive::LocalMachine, u"Drivers\\Display", true, &root), ERR_NONE);
    (void)PlatReg_DeleteKey(&root, u"S1D13806");
    if (c.Addresses) SetAddresses(c.Registers, c.Memory);
    UseDevice(c.Device);
    EXPECT_EQ(Make() != nullptr, c.Kept);
  }
}

TEST_F(EpsonTest, TheEngineDoublesTheRenderedLines) {
  Overlay* o = Ready(Rect{0, 0, 240, 320});
  ASSERT_NE(o, nullptr);
  const Rect d = o->DstRect;
  ASSERT_GT(d.Height, 1);
  EXPECT_EQ(d.y % 2, 0);
  (void)SimLog_Take();
  const Packet p = Frame();
  ASSERT_EQ(o->M.Blit(o, &p, nullptr, 0), ERR_NONE);

  const uint32_t start = static_cast<uint32_t>(d.x * 2 + d.y * kPitch);
  char blt[128];
  std::snprintf(blt, sizeof(blt), "epson.blt src=%u dst=%u w=%d h=%d op=2 rop=0x0C ctl1=1 off=%d", start,
                start + kPitch, d.Width, d.Height / 2, kPitch);
  // The driver's fill runs, is seen with interrupts masked, ends; the copy
  // starts before they are unmasked.
  const std::vector<std::string> expected = {"epson.fill 0,0-1,319", "irq.disable", "epson.port", blt, "irq.enable"};
  EXPECT_EQ(SimLog_Take(), expected);
  EXPECT_FALSE(PlatCpu_InterruptsDisabled());
  EXPECT_FALSE(PlatCpu_KernelMode());  // Lock's kernel mode is left again

  SimClock_Advance(SimEpson_BusyTime(static_cast<uint32_t>(d.Height)));
  const uint8_t* memory = SimReg_Memory(SIMEPSON_MEM_PHYS, SIMEPSON_WINDOW);
  int drawn = 0;
  for (int32_t row = d.y; row < d.y + d.Height; row += 2) {
    const uint8_t* even = memory + row * kPitch + d.x * 2;
    for (int32_t i = 0; i < d.Width * 2; ++i) drawn += even[i] != 0;
    ASSERT_EQ(std::memcmp(even, even + kPitch, static_cast<size_t>(d.Width) * 2), 0) << "row " << row;
  }
  EXPECT_GT(drawn, d.Width * d.Height / 4);  // the picture is there, not black
}

TEST_F(EpsonTest, AnOddTopMovesUpAndAOneLineDestinationIsNotDoubled) {
  Overlay* o = Ready(Rect{0, 33, 240, 101});
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->DstRect.y % 2, 0);
  EXPECT_LE(o->DstRect.y, 33);
  EXPECT_EQ(o->DstRect.Height % 2, 0);
  EXPECT_LE(o->DstRect.Height, 101);

  Place(o, Rect{0, 40, 240, 1});
  (void)SimLog_Take();
  const Packet p = Frame();
  ASSERT_EQ(o->M.Blit(o, &p, nullptr, 0), ERR_NONE);
  EXPECT_EQ(Count(SimLog_Take(), "epson."), 0);
}

// A busy bit that never changes: the fill is tried at most 32 times, and
// each wait on the engine ends within its bound and fails the blit, with
// interrupts unmasked and kernel mode left.
TEST_F(EpsonTest, EveryWaitOnTheEngineEndsWithinItsBound) {
  struct Case {
    const char* Name;
    int Stuck;            // -1: none; else bit 7 of control 0 reads this
    bool IgnoreStart;     // the engine never takes the copy
    ErrorCode Result;
    int Fills, Copies;
  } const cases[] = {
      {"never busy", 0, false, ERR_NONE, EPSON_FILL_TRIES, 0},
      {"always busy", 1, false, ERR_DEVICE, 1, 0},
      {"copy never taken", -1, true, ERR_DEVICE, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Overlay* o = Ready(Rect{0, 0, 240, 320});
    ASSERT_NE(o, nullptr);
    if (c.Stuck >= 0) SimReg_Stick(SIMEPSON_REG_PHYS + SIMEPSON_CTRL0, 0x80, c.Stuck ? 0x80 : 0);
    if (c.IgnoreStart) SimFault_Arm("epson.ignore_start", 1);
    (void)SimLog_Take();
    const uint64_t before = SimClock_Now();
    const Packet p = Frame();
    EXPECT_EQ(o->M.Blit(o, &p, nullptr, 0), c.Result);
    const std::vector<std::string> log = SimLog_Take();
    EXPECT_EQ(Count(log, "epson.fill"), c.Fills);
    EXPECT_EQ(Count(log, "epson.blt"), c.Copies);
    EXPECT_EQ(Count(log, "irq.disable"), Count(log, "irq.enable"));
    EXPECT_FALSE(PlatCpu_InterruptsDisabled());
    EXPECT_FALSE(PlatCpu_KernelMode());
    // Each register access costs a virtual microsecond: a wait gives up
    // after its reads.
    EXPECT_LE(SimClock_Now() - before, uint64_t{4} * EPSON_WAIT_READS);
  }
}

}  // namespace
