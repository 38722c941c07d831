// The simulated hardware's shared parts: register windows mapped through
// the physical-memory entries with their handlers seeing every access, bits
// that never change, the virtual clock that register polling and hardware
// waits move on, and fault points.
#include "platform/sim/hardware.h"

#include <gtest/gtest.h>

#include "platform/os/mmio.h"
#include "platform/sim/physmem.h"

namespace {

constexpr uint32_t kRegs = 0x30000000;

struct Device {
  std::vector<std::string> Seen;
  uint32_t Status = 0x5;
};

uint32_t Read(void* data, uint32_t offset, int width) {
  auto* d = static_cast<Device*>(data);
  d->Seen.push_back("r" + std::to_string(offset) + "/" + std::to_string(width));
  return offset == 4 ? d->Status : SimReg_Peek(kRegs + offset, width);
}

void Write(void* data, uint32_t offset, int width, uint32_t value) {
  static_cast<Device*>(data)->Seen.push_back("w" + std::to_string(offset) + "=" + std::to_string(value));
  SimReg_Store(kRegs + offset, width, value + 1);  // the register keeps what the device makes of it
}

class SimHardwareTest : public ::testing::Test {
 protected:
  void SetUp() override { SimHw_Reset(SIMHW_EPSON); }  // any chip: waits run on the virtual clock
  void TearDown() override { SimHw_Reset(0); }
};

TEST_F(SimHardwareTest, AMappedWindowGoesThroughItsDevice) {
  Device device;
  ASSERT_TRUE(SimReg_AddWindow(SimRegWindowDesc{"test", kRegs, SIMPHYS_PAGE_SIZE, Read, Write, &device}));
  auto* regs = static_cast<uint8_t*>(SimVm_Reserve(SIMPHYS_PAGE_SIZE));
  ASSERT_TRUE(SimPhys_System()->VirtualCopy(regs, kRegs, SIMPHYS_PAGE_SIZE, SIMPHYS_UNCACHED));
  const uint64_t start = SimClock_Now();
  Mmio_Write32(regs + 8, 41);
  EXPECT_EQ(Mmio_Read32(regs + 8), 42u);
  EXPECT_EQ(Mmio_Read16(regs + 4), 5u);
  EXPECT_EQ(device.Seen, (std::vector<std::string>{"w8=41", "r8/4", "r4/2"}));
  EXPECT_EQ(SimClock_Now() - start, 3u);  // a microsecond per access
  // Bits that never change, whatever the device stores.
  SimReg_Stick(kRegs + 4, 0x4, 0);
  EXPECT_EQ(Mmio_Read32(regs + 4), 1u);
  SimReg_Stick(kRegs + 4, 0, 0);
  EXPECT_EQ(Mmio_Read32(regs + 4), 5u);
  // Memory outside every window is plain memory.
  uint32_t plain = 7;
  Mmio_Write32(&plain, 9);
  EXPECT_EQ(plain, 9u);
  EXPECT_TRUE(SimVm_Release(regs));
  device.Seen.clear();
  EXPECT_EQ(Mmio_Read32(&plain), 9u);
  EXPECT_TRUE(device.Seen.empty());
}

TEST_F(SimHardwareTest, WaitsRunOnTheVirtualClockAndFaultsCountDown) {
  const uint64_t start = SimClock_Now();
  SimClock_Sleep(50);
  EXPECT_EQ(SimClock_Now() - start, 50000u);
  SimFault_Arm("point", 2, 1);
  std::vector<bool> hits;
  for (int i = 0; i < 4; ++i) hits.push_back(SimFault_Hit("point"));
  EXPECT_EQ(hits, (std::vector<bool>{false, true, true, false}));
  SimLog_Add("one %d", 1);
  EXPECT_EQ(SimLog_Take(), std::vector<std::string>{"one 1"});
  EXPECT_TRUE(SimLog_Take().empty());
}

}  // namespace
