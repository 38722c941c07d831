/*
 * Drives the registry store through its calls and compares the results with the text file behind
 * it, which an environment variable names. Most checks write through one handle and read through
 * another, or read the file's bytes directly, so that memory and file are both covered. Write
 * faults are injected through the file layer's hook to see that a failed change leaves neither of
 * them altered. The last part forks two writers that share one file. The exact lists of subkeys
 * hold only if a test starts with a store that has no other keys there.
 */
#include "platform/os/registry_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/file.h"
#include "tests/support/isolation.h"

namespace {

// The variable must be set when this is called, since a std::string cannot be built from a null
// pointer.
std::string StoreFile() { return std::getenv("VELMORA_REGISTRY"); }

// Creates the key if it is missing. The check is an EXPECT because ASSERT cannot be used in a
// function that returns a value; after a failure the caller gets the handle as the open left it.
PlatRegKey Open(PlatRegHive hive, const char16_t* path) {
  PlatRegKey key{};
  EXPECT_EQ(PlatReg_OpenKey(hive, path, true, &key), ERR_NONE);
  return key;
}

std::u16string ReadString(const PlatRegKey& key, const char16_t* name) {
  char16_t text[MAXPATH];
  return PlatReg_ReadString(&key, name, text, MAXPATH) == ERR_NONE ? text : u"<none>";
}

// Counts the index up from 0 until the first call that fails, so the names come in the store's own
// order.
std::vector<std::u16string> SubKeys(const PlatRegKey& key) {
  std::vector<std::u16string> names;
  char16_t name[MAXPATH];
  for (size_t i = 0; PlatReg_EnumKey(&key, i, name, MAXPATH) == ERR_NONE; ++i) names.push_back(name);
  return names;
}

TEST(PlatRegistry, ValuesByCaseInsensitiveNamesAndTypes) {
  PlatRegKey key = Open(PlatRegHive::LocalMachine, u"SOFTWARE\\Velmora\\PLAY");
  ASSERT_EQ(PlatReg_WriteDword(&key, u"256", 7), ERR_NONE);
  ASSERT_EQ(PlatReg_WriteString(&key, u"DllPath", u"\\lib\\x.so"), ERR_NONE);

  PlatRegKey again;
  // Leading, doubled and trailing backslashes and the case of letters make no difference to a
  // path. Opening with false proves that the existing key was found and not a second one made.
  ASSERT_EQ(PlatReg_OpenKey(PlatRegHive::LocalMachine, u"\\software\\VELMORA\\\\play\\", false, &again), ERR_NONE);
  uint32_t v = 0, type = 0;
  EXPECT_EQ(PlatReg_ReadDword(&again, u"256", &v), ERR_NONE);
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(ReadString(again, u"DLLPATH"), u"\\lib\\x.so");
  EXPECT_EQ(PlatReg_ValueType(&again, u"dllpath", &type), ERR_NONE);
  EXPECT_EQ(type, PLATREG_STRING);
  EXPECT_EQ(PlatReg_ReadDword(&again, u"DllPath", &v), ERR_INVALID_DATA);  // a text is not a number
  EXPECT_EQ(PlatReg_ReadDword(&again, u"257", &v), ERR_FILE_NOT_FOUND);
  char16_t small[4];
  // The text has nine units and needs a tenth for its end, so four are too few. The caller then
  // gets an empty string, not a cut one.
  EXPECT_EQ(PlatReg_ReadString(&again, u"DllPath", small, 4), ERR_BUFFER_FULL);
  EXPECT_EQ(small[0], 0);

  // Names keep the case they were created with; the hives are apart.
  EXPECT_EQ(SubKeys(Open(PlatRegHive::LocalMachine, u"software")), std::vector<std::u16string>{u"Velmora"});
  EXPECT_EQ(PlatReg_OpenKey(PlatRegHive::CurrentUser, u"SOFTWARE", false, &again), ERR_FILE_NOT_FOUND);

  // Rewriting changes the type; deleting removes.
  ASSERT_EQ(PlatReg_WriteString(&key, u"256", u"text"), ERR_NONE);
  EXPECT_EQ(ReadString(key, u"256"), u"text");
  EXPECT_EQ(PlatReg_DeleteValue(&key, u"256"), ERR_NONE);
  EXPECT_EQ(PlatReg_DeleteValue(&key, u"256"), ERR_FILE_NOT_FOUND);
}

TEST(PlatRegistry, TheFileKeepsEveryNameAndTextUnitForUnit) {
  // Each text serves as name and as value. Among them are the characters the file's own syntax
  // uses (brackets, equals sign, percent), line ends, and surrogate halves that have no valid
  // UTF-8 form.
  const std::u16string odd[] = {u"", u"100% [x] a=b\\c", u"line\r\nfeed\t", u"lone \xD800 and \xDC00 halves",
                                u"pair \xD83D\xDE00 and \x00E9\x4E2D"};
  {
    // The bracket inside the name must not end the key's heading line when the file is read back.
    PlatRegKey key = Open(PlatRegHive::CurrentUser, u"Odd]Key[%\\Leaf");
    for (const std::u16string& text : odd) ASSERT_EQ(PlatReg_WriteString(&key, text.c_str(), text.c_str()), ERR_NONE);
    Open(PlatRegHive::CurrentUser, u"Empty\\Key");  // a key without values
  }
  // The same file under another name: the store reads it afresh.
  const std::string copy = testsupport::TempPath("copy.txt");
  // The copy is complete only because each write is in the file by the time its call returns;
  // nothing is flushed here.
  std::filesystem::copy_file(StoreFile(), copy);
  setenv("VELMORA_REGISTRY", copy.c_str(), 1);

  PlatRegKey key;
  ASSERT_EQ(PlatReg_OpenKey(PlatRegHive::CurrentUser, u"odd]key[%\\leaf", false, &key), ERR_NONE);
  for (const std::u16string& text : odd) EXPECT_EQ(ReadString(key, text.c_str()), text);
  char16_t name[MAXPATH];
  uint32_t type;
  for (size_t i = 0; i < std::size(odd); ++i) {
    // Values are listed in the order they were first written, and that order survives the file.
    // With five texts, index 5 is the first past the end.
    ASSERT_EQ(PlatReg_EnumValue(&key, i, name, MAXPATH, &type), ERR_NONE);
    EXPECT_EQ(name, odd[i]);
  }
  EXPECT_EQ(PlatReg_EnumValue(&key, std::size(odd), name, MAXPATH, &type), ERR_END_OF_FILE);
  EXPECT_EQ(PlatReg_OpenKey(PlatRegHive::CurrentUser, u"Empty\\Key", false, &key), ERR_NONE);
}

TEST(PlatRegistry, DeletingAKeyTakesItsSubtree) {
  PlatRegKey root = Open(PlatRegHive::LocalMachine, u"SOFTWARE\\Velmora");
  // Creating the leaf also creates PLAY on the way, which is why PLAY comes first in the list
  // below.
  PlatRegKey leaf = Open(PlatRegHive::LocalMachine, u"SOFTWARE\\Velmora\\PLAY\\Deep");
  ASSERT_EQ(PlatReg_WriteDword(&leaf, u"1", 1), ERR_NONE);
  PlatRegKey other;
  ASSERT_EQ(PlatReg_OpenSubKey(&root, u"DLLPath", true, &other), ERR_NONE);
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(SubKeys(root), (std::vector<std::u16string>{u"PLAY", u"DLLPath"}));

  EXPECT_EQ(PlatReg_DeleteKey(&root, u"play"), ERR_NONE);
  EXPECT_EQ(SubKeys(root), std::vector<std::u16string>{u"DLLPath"});
  uint32_t v;
  EXPECT_EQ(PlatReg_ReadDword(&leaf, u"1", &v), ERR_FILE_NOT_FOUND);     // the handle's key is gone
  EXPECT_EQ(PlatReg_WriteDword(&leaf, u"1", 1), ERR_FILE_NOT_FOUND);    // and is not brought back
  EXPECT_EQ(PlatReg_DeleteKey(&root, u"PLAY"), ERR_FILE_NOT_FOUND);
}

// The error the next faulted write reports; set it before the hook is installed.
int g_faultErrno;
// Returning 0 lets an operation go ahead, so the store can still open and read its file and only
// writes fail.
int Fault(void*, PlatFileOp op) { return op == PlatFileOp::Write ? g_faultErrno : 0; }

TEST(PlatRegistry, AChangeThatCannotBeStoredIsUndone) {
  PlatRegKey key = Open(PlatRegHive::LocalMachine, u"SOFTWARE\\Velmora");
  ASSERT_EQ(PlatReg_WriteDword(&key, u"kept", 1), ERR_NONE);
  Open(PlatRegHive::LocalMachine, u"SOFTWARE\\Velmora\\Sub");
  // Taken once both the value and the subkey are stored, so that it can be compared byte for byte
  // after the three failures.
  const std::string before = testsupport::ReadFile(StoreFile());

  g_faultErrno = ENOSPC;
  PlatFile_SetFaultHook(Fault, nullptr);
  // The results are kept and checked only after the hook is removed: an ASSERT that returned early
  // here would leave the fault active for later tests.
  const ErrorCode wrote = PlatReg_WriteDword(&key, u"kept", 2);
  const ErrorCode deleted = PlatReg_DeleteKey(&key, u"Sub");
  const ErrorCode created = PlatReg_OpenKey(PlatRegHive::LocalMachine, u"SOFTWARE\\Other", true, &key);
  PlatFile_SetFaultHook(nullptr, nullptr);

  EXPECT_EQ(wrote, ERR_WRITE);
  EXPECT_EQ(deleted, ERR_WRITE);
  EXPECT_EQ(created, ERR_WRITE);
  EXPECT_EQ(testsupport::ReadFile(StoreFile()), before);
  uint32_t v = 0;
  // The failed open above was given key as its output, so the first key is opened again instead of
  // relying on that handle.
  PlatRegKey same = Open(PlatRegHive::LocalMachine, u"SOFTWARE\\Velmora");
  EXPECT_EQ(PlatReg_ReadDword(&same, u"kept", &v), ERR_NONE);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(SubKeys(same), std::vector<std::u16string>{u"Sub"});
  EXPECT_EQ(PlatReg_OpenKey(PlatRegHive::LocalMachine, u"SOFTWARE\\Other", false, &key), ERR_FILE_NOT_FOUND);
}

// A batch: its changes are read at once and stored with one write at its
// end; one that cannot be stored is undone whole.
TEST(PlatRegistry, ABatchIsStoredOnceAtItsEndOrUndoneWhole) {
  PlatRegKey key = Open(PlatRegHive::LocalMachine, u"SOFTWARE\\Velmora");
  ASSERT_EQ(PlatReg_WriteDword(&key, u"kept", 1), ERR_NONE);
  const std::string before = testsupport::ReadFile(StoreFile());
  ASSERT_EQ(PlatReg_BeginBatch(), ERR_NONE);
  ASSERT_EQ(PlatReg_BeginBatch(), ERR_NONE);  // nested: one batch
  ASSERT_EQ(PlatReg_WriteDword(&key, u"kept", 2), ERR_NONE);
  ASSERT_EQ(PlatReg_WriteString(&key, u"new", u"text"), ERR_NONE);
  EXPECT_EQ(ReadString(key, u"new"), u"text");
  EXPECT_EQ(PlatReg_EndBatch(), ERR_NONE);
  // The inner end only closes its own level; the file stays as it was until the outermost one.
  EXPECT_EQ(testsupport::ReadFile(StoreFile()), before);
  EXPECT_EQ(PlatReg_EndBatch(), ERR_NONE);
  EXPECT_NE(testsupport::ReadFile(StoreFile()).find("new"), std::string::npos);

  const std::string stored = testsupport::ReadFile(StoreFile());
  ASSERT_EQ(PlatReg_BeginBatch(), ERR_NONE);
  ASSERT_EQ(PlatReg_WriteString(&key, u"lost", u"x"), ERR_NONE);
  ASSERT_EQ(PlatReg_DeleteValue(&key, u"new"), ERR_NONE);
  g_faultErrno = ENOSPC;
  PlatFile_SetFaultHook(Fault, nullptr);
  // The write and the delete succeeded before the fault was set, so the error can first appear
  // here. Undoing must then work both ways: the added value goes and the deleted one returns.
  const ErrorCode ended = PlatReg_EndBatch();
  PlatFile_SetFaultHook(nullptr, nullptr);
  EXPECT_EQ(ended, ERR_WRITE);
  EXPECT_EQ(testsupport::ReadFile(StoreFile()), stored);
  EXPECT_EQ(ReadString(key, u"lost"), u"<none>");
  EXPECT_EQ(ReadString(key, u"new"), u"text");
}

TEST(PlatRegistry, ReadsWhatAnotherWriterLeftAndSkipsDamagedLines) {
  PlatRegKey key = Open(PlatRegHive::LocalMachine, u"A");
  ASSERT_EQ(PlatReg_WriteDword(&key, u"old", 1), ERR_NONE);
  // Replaces the file behind an open handle. Only n and t are sound: the other lines lack a key,
  // have too few digits, a bad escape, bad UTF-8, an unknown type, an unknown hive or no closing
  // bracket. Line ends with and without a carriage return are mixed.
  ASSERT_TRUE(testsupport::WriteFile(StoreFile(),
                                     "value before any key=dword:00000001\n"
                                     "[HKLM\\A]\r\n"
                                     "n=dword:0000002A\r\n"
                                     "short=dword:12\n"
                                     "bad escape=string:%zz\n"
                                     "bad utf8=string:\xC3\x28\n"
                                     "what=float:1.5\n"
                                     "[HKXX\\B]\n"
                                     "lost=dword:00000001\n"
                                     "[HKCU\\C]\n"
                                     "t=string:caf\xC3\xA9%000A\n"
                                     "[HKLM\\A\n"));
  uint32_t v = 0;
  // The new contents replace the earlier ones and are not merged with them.
  EXPECT_EQ(PlatReg_ReadDword(&key, u"old", &v), ERR_FILE_NOT_FOUND);
  EXPECT_EQ(PlatReg_ReadDword(&key, u"n", &v), ERR_NONE);
  EXPECT_EQ(v, 42u);
  char16_t name[MAXPATH];
  uint32_t type;
  // n is index 0, so an end at index 1 shows that no damaged line left a value, and that the one
  // under the unknown hive did not fall into the key before it.
  EXPECT_EQ(PlatReg_EnumValue(&key, 1, name, MAXPATH, &type), ERR_END_OF_FILE);
  PlatRegKey c;
  ASSERT_EQ(PlatReg_OpenKey(PlatRegHive::CurrentUser, u"C", false, &c), ERR_NONE);
  // The escape %000A is one UTF-16 unit in four hex digits, here a line feed, while the accented
  // letter stands in the file as plain UTF-8.
  EXPECT_EQ(ReadString(c, u"t"), u"caf\x00E9\n");
}

TEST(PlatRegistry, DefaultFileIsInTheDataFolder) {
  // With this variable gone the store takes its path from the data folder instead.
  unsetenv("VELMORA_REGISTRY");
  const std::string data = testsupport::TempPath("data-folder");
  setenv("VELMORA_DATA_DIR", data.c_str(), 1);
  PlatRegKey key = Open(PlatRegHive::CurrentUser, u"X");
  ASSERT_EQ(PlatReg_WriteDword(&key, u"v", 3), ERR_NONE);
  EXPECT_NE(testsupport::ReadFile(data + "/registry.txt").find("v=dword:00000003"), std::string::npos);
}

}  // namespace

namespace {

// Process 0 writes a0 to a299 and process 1 b0 to b299, so the two never touch the same name.
std::u16string ValueName(int process, int i) {
  const std::string digits = std::to_string(i);
  return (process ? u"b" : u"a") + std::u16string(digits.begin(), digits.end());
}

// Two processes writing at once: each change reads the file and replaces it
// under the store's file lock, so neither loses what the other wrote.
TEST(PlatRegistry, TwoProcessesWritingAtOnceKeepEveryValue) {
  constexpr int kEach = 300;
  // A pipe used as a starting gate: no byte is ever sent, and the children's reads return at end
  // of file once every write end is closed.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      // The child's inherited write end must go too, or its own read would wait for ever.
      close(gate[1]);
      char go;
      (void)!read(gate[0], &go, 1);  // both start when the gate closes
      PlatRegKey key;
      int failed = PlatReg_OpenKey(PlatRegHive::LocalMachine, u"SOFTWARE\\Velmora\\Shared", true, &key) != ERR_NONE;
      for (int i = 0; i < kEach; ++i) {
        const std::u16string name = ValueName(p, i);
        failed += PlatReg_WriteDword(&key, name.c_str(), static_cast<uint32_t>(p * 1000 + i)) != ERR_NONE;
      }
      // Leaves without returning into the test runner, which the child also holds a copy of. For
      // the same reason failures are counted and passed on as the exit status instead of using
      // ASSERT.
      _exit(failed ? 1 : 0);
    }
  }
  close(gate[0]);
  close(gate[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  PlatRegKey key = Open(PlatRegHive::LocalMachine, u"SOFTWARE\\Velmora\\Shared");
  int present = 0;
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < kEach; ++i) {
      const std::u16string name = ValueName(p, i);
      uint32_t v = 0;
      // Counts a value only if its number is right too, so one total of 600 stands for all the
      // checks.
      present += PlatReg_ReadDword(&key, name.c_str(), &v) == ERR_NONE && v == static_cast<uint32_t>(p * 1000 + i);
    }
  }
  EXPECT_EQ(present, 2 * kEach);
}

}  // namespace
