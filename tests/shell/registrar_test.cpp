// The registrar: scripts register and unregister as their marks say, and a
// script that does not parse, or a variable's text, changes nothing of the
// store's structure.
#include <gtest/gtest.h>

#include "platform/os/registry_store.h"
#include "shell/registrar.h"
#include "tests/shell/shell_fixture.h"

namespace {

using shelltest::KeyExists;
using shelltest::ReadString;

// Runs small registration scripts against the store and reads the keys back. The same script
// registers or unregisters, chosen by the last argument of Registrar_Run, and the marks on its
// keys decide what is replaced, removed or left. Variables are passed as pairs of name and text
// with their count. A script that is refused must leave no key behind.
constexpr PlatRegHive kLm = PlatRegHive::LocalMachine;

// Plain has no mark and goes on unregistering when nothing else is in it. Whole is emptied before
// it is written and later removed with its subkey. Stays loses its value but remains as a key. A
// doubled quote inside a string stands for one, so 'it''s' is stored as it's.
constexpr const char16_t* kScript =
    u"HKLM {\n"
    u"  NoRemove Software { NoRemove Maker {\n"
    u"    Plain = s 'default' { val Count = d 0x10 val Name = s '%NAME%' }\n"
    u"    ForceRemove Whole { val Kept = d 7 Deeper { val X = s 'it''s' } }\n"
    u"    NoRemove Stays { val %NAME% = s '%DIR%\\lib.so' }\n"
    u"  } }\n"
    u"}\n";

TEST(RegistrarTest, RegistersAndUnregistersAsTheMarksSay) {
  const RegistrarVariable vars[] = {{u"NAME", u"Velmora Two"}, {u"DIR", u"\\opt\\v"}};
  // Something of another program under a NoRemove key, and an old value in
  // the ForceRemove key, which registering replaces.
  PlatRegKey other, old;
  ASSERT_EQ(PlatReg_OpenKey(kLm, u"Software\\Maker\\Other", true, &other), ERR_NONE);
  ASSERT_EQ(PlatReg_OpenKey(kLm, u"Software\\Maker\\Whole", true, &old), ERR_NONE);
  ASSERT_EQ(PlatReg_WriteDword(&old, u"Stale", 1), ERR_NONE);

  ASSERT_EQ(Registrar_Run(kScript, vars, 2, true), ERR_NONE);
  EXPECT_EQ(ReadString(kLm, u"Software\\Maker\\Plain", u""), u"default");
  EXPECT_EQ(ReadString(kLm, u"Software\\Maker\\Plain", u"Name"), u"Velmora Two");
  EXPECT_EQ(ReadString(kLm, u"Software\\Maker\\Stays", u"Velmora Two"), u"\\opt\\v\\lib.so");
  EXPECT_EQ(ReadString(kLm, u"Software\\Maker\\Whole\\Deeper", u"X"), u"it's");
  PlatRegKey key;
  uint32_t n = 0, type = 0;
  ASSERT_EQ(PlatReg_OpenKey(kLm, u"Software\\Maker\\Plain", false, &key), ERR_NONE);
  ASSERT_EQ(PlatReg_ReadDword(&key, u"Count", &n), ERR_NONE);
  // The script gives 0x10, which is read as hexadecimal.
  EXPECT_EQ(n, 16u);
  ASSERT_EQ(PlatReg_OpenKey(kLm, u"Software\\Maker\\Whole", false, &key), ERR_NONE);
  // Missing here means that the old key was cleared before the new values were written, not merged
  // with them.
  EXPECT_EQ(PlatReg_ValueType(&key, u"Stale", &type), ERR_FILE_NOT_FOUND);

  ASSERT_EQ(Registrar_Run(kScript, vars, 2, false), ERR_NONE);
  EXPECT_FALSE(KeyExists(kLm, u"Software\\Maker\\Plain"));
  EXPECT_FALSE(KeyExists(kLm, u"Software\\Maker\\Whole"));
  EXPECT_TRUE(KeyExists(kLm, u"Software\\Maker\\Stays"));
  // ReadString answers the same for a missing key and a missing value; the KeyExists check before
  // it shows that only the value is gone.
  EXPECT_EQ(ReadString(kLm, u"Software\\Maker\\Stays", u"Velmora Two"), u"<none>");
  EXPECT_TRUE(KeyExists(kLm, u"Software\\Maker\\Other"));
  // Unregistering what is gone is no error.
  EXPECT_EQ(Registrar_Run(kScript, vars, 2, false), ERR_NONE);
}

TEST(RegistrarTest, APlainKeyWithSomethingElseInItStays) {
  PlatRegKey key;
  ASSERT_EQ(PlatReg_OpenKey(kLm, u"Software\\Maker\\Plain", true, &key), ERR_NONE);
  // A value the script does not know. It keeps the key alive on unregistering, while the script's
  // own values in that key are still deleted.
  ASSERT_EQ(PlatReg_WriteString(&key, u"Foreign", u"x"), ERR_NONE);
  const RegistrarVariable vars[] = {{u"NAME", u"n"}, {u"DIR", u"d"}};
  ASSERT_EQ(Registrar_Run(kScript, vars, 2, true), ERR_NONE);
  ASSERT_EQ(Registrar_Run(kScript, vars, 2, false), ERR_NONE);
  EXPECT_EQ(ReadString(kLm, u"Software\\Maker\\Plain", u"Foreign"), u"x");
  EXPECT_EQ(ReadString(kLm, u"Software\\Maker\\Plain", u"Name"), u"<none>");
  EXPECT_EQ(ReadString(kLm, u"Software\\Maker\\Plain", u""), u"<none>");
}

TEST(RegistrarTest, ABadScriptOrVariableChangesNothing) {
  struct Case {
    const char* what;
    const char16_t* script;
    const char16_t* name;
  };
  // Two rows test the limits of a number: 12z starts with digits but must be refused as a whole,
  // and 4294967296 is 2 to the power of 32, one more than 32 bits can hold.
  const Case cases[] = {
      {"unknown root", u"HKXX { A }", u"n"},
      {"open block", u"HKLM { NoRemove Software { A = s 'x' }", u"n"},
      {"open quote", u"HKLM { A = s 'x }", u"n"},
      {"unknown type", u"HKLM { A = q 'x' }", u"n"},
      {"bad dword", u"HKLM { A { val B = d 12z } }", u"n"},
      {"dword too large", u"HKLM { A { val B = d 4294967296 } }", u"n"},
      {"value at the root", u"HKLM { val B = s 'x' }", u"n"},
      {"unknown variable", u"HKLM { A = s '%OTHER%' }", u"n"},
      {"a variable that names a path", u"HKLM { Software { %NAME% } }", u"x\\y"},
  };
  for (const Case& c : cases) {
    const RegistrarVariable vars[] = {{u"NAME", c.name}};
    EXPECT_EQ(Registrar_Run(c.script, vars, 1, true), ERR_INVALID_DATA) << c.what;
    // In several rows the fault comes after a key that could already have been made, so these
    // checks show that nothing is written before the whole script is accepted.
    EXPECT_FALSE(KeyExists(kLm, u"A")) << c.what;
    EXPECT_FALSE(KeyExists(kLm, u"Software\\x")) << c.what;
  }
  // A variable's text stays one word: braces in it make a key of that name.
  const RegistrarVariable braces[] = {{u"NAME", u"} B {"}};
  ASSERT_EQ(Registrar_Run(u"HKLM { Software { %NAME% = s 'v' } }", braces, 1, true), ERR_NONE);
  EXPECT_EQ(ReadString(kLm, u"Software\\} B {", u""), u"v");
  EXPECT_FALSE(KeyExists(kLm, u"Software\\B"));
}

}  // namespace
