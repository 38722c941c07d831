// The DirectDraw output on a desktop: with the built-in classes registered
// as the program does, the host has no DirectDraw library and keeps GDI as
// its output; the desktop profile with the simulated library has the
// DirectDraw output, ranked above GDI, so the player chooses it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/startup/builtin_classes.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "platform/os/device_profile.h"
#include "tests/support/isolation.h"

namespace {

TEST(DDrawDesktopTest, OnlyAProfileWithTheLibraryHasTheOutputAboveGdi) {
  struct Case {
    std::string Profile;  // empty: the host
    bool HasDDraw;
  } const cases[] = {
      {"", false},
      {testsupport::DataDir() + "/devices/desktop-ddraw.device", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Profile);
    if (!c.Profile.empty()) setenv("VELMORA_DEVICE", c.Profile.c_str(), 1);
    PlatDevice_Load();
    Context* context = Context_Create(nullptr, nullptr);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(Context_Start(context, App_RegisterBuiltInClasses), ERR_NONE);
    Node* ddraw = Node_FindSingleton(context, FOURCC("DRAW"));
    Node* gdi = Node_FindSingleton(context, FOURCC("GDI_"));
    ASSERT_NE(gdi, nullptr);
    EXPECT_EQ(ddraw != nullptr, c.HasDDraw);
    if (ddraw) {
      EXPECT_GT(Class_GetPriority(Node_Class(ddraw)), Class_GetPriority(Node_Class(gdi)));
    }
    Context_Destroy(context);
    unsetenv("VELMORA_DEVICE");
  }
  PlatDevice_Load();
}

}  // namespace
