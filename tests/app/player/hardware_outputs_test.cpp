// The outputs that drive display chips directly never reach a desktop:
// with the built-in classes registered as the program does, none of them
// is left on the host, nor on a device profile naming the simulated chips
// whose driver key, chipset files or processor are missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/startup/builtin_classes.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "platform/os/device_profile.h"
#include "tests/support/isolation.h"

namespace {

TEST(HardwareOutputsTest, NoneIsRegisteredWithoutItsChip) {
  for (const char* device : {"", "hardware = qtv epson xscale\n"}) {
    SCOPED_TRACE(device);
    if (*device) {
      const std::string path = testsupport::TempPath("chips.device");
      ASSERT_TRUE(testsupport::WriteFile(path, device));
      setenv("VELMORA_DEVICE", path.c_str(), 1);
    }
    PlatDevice_Load();
    Context* context = Context_Create(nullptr, nullptr);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(Context_Start(context, App_RegisterBuiltInClasses), ERR_NONE);
    for (FourCC id : {FOURCC("QTVO"), FOURCC("S1D1"), FOURCC("XSCD"), FOURCC("XSC2"), FOURCC("XSL2"), FOURCC("AHI_")}) {
      SCOPED_TRACE(id);
      EXPECT_EQ(Node_FindSingleton(context, id), nullptr);
    }
    // The Imageon output registers its decoder only when it stays.
    EXPECT_EQ(Class_Find(context, FOURCC("AHII")), nullptr);
    EXPECT_NE(Node_FindSingleton(context, FOURCC("GDI_")), nullptr);
    Context_Destroy(context);
    unsetenv("VELMORA_DEVICE");
  }
  PlatDevice_Load();
}

}  // namespace
