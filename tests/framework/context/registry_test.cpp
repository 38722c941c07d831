/*
 * Checks the program's own settings, kept in the registry under SOFTWARE and the project name,
 * with a subkey per class and values named by their id. The tests write and read through the Reg_
 * functions and look at the same keys with the PlatReg_ layer, which shows the stored form. They
 * also cover what is refused, such as other types or a missing project name, and how deleting
 * everything behaves when the store cannot be written.
 */
#include "framework/context/registry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/os/file.h"
#include "platform/os/registry_store.h"
#include "tests/framework/object/node_fixture.h"
#include "tests/support/isolation.h"

namespace {

class RegSettingsTest : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    // The project name forms part of every key path, so it has to be set before a test reads or
    // writes a setting.
    ASSERT_EQ(Node_SetString(&ctx()->Base.Base, CONTEXT_PROJ_NAME, u"Velmora"), ERR_NONE);
  }
  int32_t Read(FourCC classId, uint32_t id, uint32_t type = TYPE_INT) {
    int32_t v = -99;
    // A result of -99 means that nothing was read; no test stores that number.
    return Reg_Read(ctx(), classId, id, &v, sizeof(v), type) ? v : -99;
  }
};

TEST_F(RegSettingsTest, ValuesPerClassByDecimalId) {
  char16_t path[MAXPATH];
  // The padding underscores of a short class id are left out of the path, so AB__ becomes AB.
  // Class 0 stands for the program's key itself.
  ASSERT_TRUE(Reg_KeyPath(ctx(), FOURCC("AB__"), path, MAXPATH));
  EXPECT_EQ(std::u16string(path), u"SOFTWARE\\Velmora\\AB");
  ASSERT_TRUE(Reg_KeyPath(ctx(), 0, path, MAXPATH));
  EXPECT_EQ(std::u16string(path), u"SOFTWARE\\Velmora");
  EXPECT_FALSE(Reg_KeyPath(ctx(), 0, path, 5));

  const int32_t five = 5, big = -7;
  EXPECT_EQ(Reg_Write(ctx(), FOURCC("DRAW"), 0x88, &five, 4, TYPE_BOOL), ERR_NONE);  // a boolean is 0 or 1
  EXPECT_EQ(Reg_Write(ctx(), FOURCC("DRAW"), 0x89, &big, 4, TYPE_INT), ERR_NONE);
  EXPECT_EQ(Read(FOURCC("DRAW"), 0x88, TYPE_BOOL), 1);
  EXPECT_EQ(Read(FOURCC("DRAW"), 0x89), -7);
  EXPECT_EQ(Read(FOURCC("DRAW"), 0x88, TYPE_STRING), -99);  // only booleans and integers are read
  EXPECT_EQ(Reg_Write(ctx(), FOURCC("DRAW"), 0x8a, u"x", 4, TYPE_STRING), ERR_NOT_SUPPORTED);

  PlatRegKey key;
  ASSERT_EQ(PlatReg_OpenKey(PlatRegHive::LocalMachine, u"SOFTWARE\\Velmora\\DRAW", false, &key), ERR_NONE);
  uint32_t raw = 0;
  // Values are named by the decimal id: 0x89 is 8 * 16 + 9 = 137.
  EXPECT_EQ(PlatReg_ReadDword(&key, u"137", &raw), ERR_NONE);
  EXPECT_EQ(raw, static_cast<uint32_t>(-7));

  // A value stored as a text is not read; NULL data removes a value.
  ASSERT_EQ(PlatReg_WriteString(&key, u"140", u"1"), ERR_NONE);
  EXPECT_EQ(Read(FOURCC("DRAW"), 140), -99);
  EXPECT_EQ(Reg_Write(ctx(), FOURCC("DRAW"), 0x89, nullptr, 0, TYPE_INT), ERR_NONE);
  EXPECT_EQ(Read(FOURCC("DRAW"), 0x89), -99);
  EXPECT_EQ(Reg_Write(ctx(), FOURCC("NONE"), 1, nullptr, 0, TYPE_INT), ERR_NONE);  // nothing to delete
}

TEST_F(RegSettingsTest, WithoutProjNameNothingHappens) {
  ASSERT_EQ(Node_SetString(&ctx()->Base.Base, CONTEXT_PROJ_NAME, u""), ERR_NONE);
  char16_t path[MAXPATH];
  EXPECT_FALSE(Reg_KeyPath(ctx(), 0, path, MAXPATH));
  const int32_t one = 1;
  EXPECT_EQ(Reg_Write(ctx(), 0, 1, &one, 4, TYPE_INT), ERR_NOT_SUPPORTED);
  // The refused write must not even have created the store's file.
  EXPECT_FALSE(std::filesystem::exists(std::getenv("VELMORA_REGISTRY")));
}

int g_faultErrno;
// Only writes fail; other operations return 0 and go on, so the existing values stay readable
// during the fault.
int Fault(void*, PlatFileOp op) { return op == PlatFileOp::Write ? g_faultErrno : 0; }

TEST_F(RegSettingsTest, DeleteAllRemovesTheProgramKeyAndStopsAtAFailedDelete) {
  const int32_t one = 1;
  for (FourCC c : {FOURCC("PLAY"), FOURCC("DRAW"), FOURCC("ADVP")})
    ASSERT_EQ(Reg_Write(ctx(), c, 1, &one, 4, TYPE_INT), ERR_NONE);
  PlatRegKey other;
  // A neighbouring key that deleting the program's settings must leave in place.
  ASSERT_EQ(PlatReg_OpenKey(PlatRegHive::LocalMachine, u"SOFTWARE\\Someone", true, &other), ERR_NONE);

  // The store cannot be written: the first delete fails and the work ends.
  g_faultErrno = EROFS;
  PlatFile_SetFaultHook(Fault, nullptr);
  const ErrorCode failed = Reg_DeleteAll(ctx());
  // The hook is removed before anything is checked, so the reads and the second delete below work
  // on a healthy store.
  PlatFile_SetFaultHook(nullptr, nullptr);
  EXPECT_EQ(failed, ERR_WRITE);
  EXPECT_EQ(Read(FOURCC("PLAY"), 1), 1);

  EXPECT_EQ(Reg_DeleteAll(ctx()), ERR_NONE);
  PlatRegKey key;
  EXPECT_EQ(PlatReg_OpenKey(PlatRegHive::LocalMachine, u"SOFTWARE\\Velmora", false, &key), ERR_FILE_NOT_FOUND);
  EXPECT_EQ(PlatReg_OpenKey(PlatRegHive::LocalMachine, u"SOFTWARE\\Someone", false, &key), ERR_NONE);
  EXPECT_EQ(Reg_DeleteAll(ctx()), ERR_NONE);  // nothing left to delete
}

}  // namespace
