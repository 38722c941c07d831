#include "platform/media/modules.h"

#include <gtest/gtest.h>

namespace {

int Create() { return 1; }
int Query() { return 2; }

const PlatModuleEntry kDecoder[] = {
    {"CreateCodecDMO", reinterpret_cast<void*>(Create)},
    {"QueryUnloadCodecDMO", reinterpret_cast<void*>(Query)},
};

TEST(PlatModules, LoadedByNameWhateverTheCaseAndFolder) {
  ASSERT_TRUE(PlatModule_Register(u"wmadmod.dll", kDecoder, 2));
  for (const char16_t* name : {u"wmadmod.dll", u"WMADMOD.DLL", u"\\Windows\\WmaDmod.dll", u"/usr/lib/wmadmod.dll",
                               u"wmadmod"}) {
    PlatModule* m = PlatModule_Load(name);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(PlatModule_GetProc(m, "CreateCodecDMO"), reinterpret_cast<void*>(Create));
    EXPECT_EQ(PlatModule_GetProc(m, "QueryUnloadCodecDMO"), reinterpret_cast<void*>(Query));
    EXPECT_EQ(PlatModule_GetProc(m, "createcodecdmo"), nullptr);  // entry names are exact
    EXPECT_EQ(PlatModule_GetProc(m, "DllGetClassObject"), nullptr);
    PlatModule_Free(m);
  }
  for (const char16_t* name : {u"wmadmod.ocx", u"wmvdmod.dll", u"", u"\\Windows\\"})
    EXPECT_EQ(PlatModule_Load(name), nullptr);
  EXPECT_FALSE(PlatModule_Register(u"", kDecoder, 2));
  PlatModule_Unregister(u"WMADMOD");
}

// A load outlives the module's removal; a new load does not find it.
TEST(PlatModules, ALoadKeepsItsModule) {
  ASSERT_TRUE(PlatModule_Register(u"ddraw.dll", kDecoder, 1));
  PlatModule* m = PlatModule_Load(u"ddraw.dll");
  ASSERT_NE(m, nullptr);
  PlatModule_Unregister(u"ddraw.dll");
  EXPECT_EQ(PlatModule_Load(u"ddraw.dll"), nullptr);
  EXPECT_EQ(PlatModule_GetProc(m, "CreateCodecDMO"), reinterpret_cast<void*>(Create));
  EXPECT_EQ(PlatModule_GetProc(m, "QueryUnloadCodecDMO"), nullptr);  // one entry given
  PlatModule_Free(m);
  PlatModule_Free(nullptr);
}

// A copy registered in a folder is found only through that folder, before
// a copy found anywhere.
TEST(PlatModules, ACopyInAFolderIsFoundOnlyThere) {
  ASSERT_TRUE(PlatModule_Register(u"\\Windows\\gx.dll", kDecoder, 2));
  EXPECT_EQ(PlatModule_Load(u"gx.dll"), nullptr);
  EXPECT_EQ(PlatModule_Load(u"\\Program Files\\gx.dll"), nullptr);
  for (const char16_t* name : {u"\\Windows\\gx.dll", u"\\WINDOWS\\GX.DLL", u"/windows/gx"}) {
    PlatModule* m = PlatModule_Load(name);
    EXPECT_NE(m, nullptr);
    EXPECT_EQ(PlatModule_GetProc(m, "QueryUnloadCodecDMO"), reinterpret_cast<void*>(Query));
    PlatModule_Free(m);
  }
  // A copy by name: loads by name find it, the folder still finds its own.
  ASSERT_TRUE(PlatModule_Register(u"gx.dll", kDecoder, 1));
  PlatModule* byName = PlatModule_Load(u"gx.dll");
  PlatModule* inFolder = PlatModule_Load(u"\\Windows\\gx.dll");
  ASSERT_NE(byName, nullptr);
  ASSERT_NE(inFolder, nullptr);
  EXPECT_NE(byName, inFolder);
  EXPECT_EQ(PlatModule_GetProc(byName, "QueryUnloadCodecDMO"), nullptr);
  PlatModule_Free(byName);
  PlatModule_Free(inFolder);
  PlatModule_Unregister(u"\\Windows\\gx.dll");
  PlatModule* left = PlatModule_Load(u"\\Windows\\gx.dll");
  EXPECT_NE(left, nullptr);  // now the copy by name
  EXPECT_EQ(PlatModule_GetProc(left, "QueryUnloadCodecDMO"), nullptr);
  PlatModule_Free(left);
  PlatModule_Unregister(u"gx.dll");
  EXPECT_EQ(PlatModule_Load(u"gx.dll"), nullptr);
}

}  // namespace
