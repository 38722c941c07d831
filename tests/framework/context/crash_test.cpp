#include "framework/context/crash.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/runtime/thread.h"
#include "platform/os/fault_guard.h"
#include "platform/os/threads.h"
#include "tests/framework/context/dump_fixture.h"

namespace dump_test {
namespace {

using crash_test::ChildResult;
using crash_test::RunInChild;
using crash_test::Say;
using testsupport::ReadFile;

// An address value as the report writes it for an address in the program's
// code: the module is the program ("common"); the offset counts from the
// program's first mapped byte, as the dynamic loader reports it.
std::string CodeAddress(uintptr_t value) {
  Dl_info info{};
  EXPECT_NE(dladdr(reinterpret_cast<void*>(value), &info), 0);
  char offset[32];
  std::snprintf(offset, sizeof(offset), "%08" PRIxPTR, value - reinterpret_cast<uintptr_t>(info.dli_fbase));
  return Hex(value) + " common:" + offset;
}

uintptr_t CodeOf(void (*fn)(Context*, const PlatCrashInfo*, Stream*)) { return reinterpret_cast<uintptr_t>(fn); }

// Two pages: words that can be read, then a page that cannot.
struct StackPages {
  StackPages() {
    void* p = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    Base = static_cast<uint8_t*>(p);
    mprotect(Base + 4096, 4096, PROT_NONE);
  }
  ~StackPages() { munmap(Base, 8192); }
  uint8_t* Base;
};

class CrashReportTest : public DumpTest {
 protected:
  // crash.txt written by Crash_WriteDocument into a file of the test folder.
  std::string WriteReport(const PlatCrashInfo& info) {
    const std::string path = testsupport::TempPath("crash.txt");
    PlatFile handle;
    EXPECT_EQ(PlatFile_Open(ProgramPath(path).c_str(), PLATFILE_WRITE | PLATFILE_CREATE, &handle), ERR_NONE);
    CrashFile file;
    CrashFile_Init(&file, handle);
    Crash_WriteDocument(context_, &info, &file.Base);
    EXPECT_EQ(PlatFile_Close(handle, true), ERR_NONE);
    EXPECT_TRUE(WellFormed(path));
    return ReadFile(path);
  }
  static std::string Line(const std::string& text, const std::string& start) {
    const size_t at = text.find(start);
    return at == std::string::npos ? "" : text.substr(at, text.find("\r\n", at) - at);
  }
  // crash.txt goes to the documents folder: ~/Documents on this host, or the
  // home folder itself when there is none.
  static std::string ReportPath() {
    const std::string home = std::getenv("HOME");
    struct stat st;
    return stat((home + "/Documents").c_str(), &st) == 0 ? home + "/Documents/crash.txt" : home + "/crash.txt";
  }
  std::string CrashFileText() { return ReadFile(ReportPath()); }
  // A child that installs the reporter for the running Context and faults
  // on a write.
  ChildResult WriteFaultInChild() {
    static Context* s_context;
    s_context = context_;
    return RunInChild([](int) {
      Crash_Install(s_context);
      crash_test::WriteFault();
    });
  }
};

constexpr const char16_t* kNames[] = {u"R0", u"Sp", u"Pc"};

TEST_F(CrashReportTest, DocumentHoldsEverySectionInOrder) {
  StartWithDumpClasses();
  StackPages pages;
  const uintptr_t code = CodeOf(Crash_WriteDocument);
  auto* words = reinterpret_cast<uintptr_t*>(pages.Base + 4096) - 8;  // 8 readable words
  words[0] = code;
  words[1] = 0xdead;
  PlatCrashInfo info{};
  info.Code = PLAT_EXCEPTION_ACCESS_VIOLATION;
  info.Address = code + 4;
  info.Access = PLAT_ACCESS_WRITE;
  info.DataAddress = 0x10;
  info.RegisterCount = 3;
  info.RegisterNames = kNames;
  info.Registers[0] = 0x1234;
  info.Registers[1] = reinterpret_cast<uintptr_t>(words);
  info.Registers[2] = info.Address;
  info.HasStackPointer = true;
  info.StackPointer = reinterpret_cast<uintptr_t>(words);

  const std::string text = WriteReport(info);
  const std::string sp = Hex(info.StackPointer);
  const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<CRASH>\r\n"
                           "  <Exception Code=\"0xC0000005\" CodeName=\"Access violation\" Addr=\"" +
                           CodeAddress(code + 4) + "\" WriteTo=\"" + Hex(0x10) + "\"/>\r\n" +
                           "  <Cpu R0=\"" + Hex(0x1234) + "\" Sp=\"" + sp + "\" Pc=\"" + CodeAddress(code + 4) +
                           "\"/>\r\n"
                           "  <Stack>\r\n"
                           "    <S Addr=\"" + sp + "\" Data=\"" + CodeAddress(code) + "\"/>\r\n"
                           "    <S Addr=\"" + Hex(info.StackPointer + sizeof(uintptr_t)) + "\" Data=\"" + Hex(0xdead) +
                           "\"/>\r\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // 256 words; those past the readable page have no Data.
  size_t words_ = 0, withData = 0;
  for (size_t at = 0; (at = text.find("    <S Addr=", at)) != std::string::npos; ++at, ++words_)
    withData += text.compare(text.find('"', at + 13) + 1, 7, " Data=\"") == 0;
  EXPECT_EQ(words_, 256u);
  EXPECT_EQ(withData, 8u);
  EXPECT_NE(text.find("\"/>\r\n  </Stack>\r\n  <TOWN Addr="), std::string::npos);
  EXPECT_NE(text.find("  <TDMP Addr="), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 10), "</CRASH>\r\n");
}

TEST_F(CrashReportTest, ExceptionAttributesFollowTheCode) {
  StartWithDumpClasses();
  const uintptr_t code = CodeOf(Crash_WriteDocument);
  const struct {
    uint32_t Code;
    int Access;
    const char* Expected;
  } kCases[] = {
      {PLAT_EXCEPTION_ACCESS_VIOLATION, PLAT_ACCESS_READ, "Code=\"0xC0000005\" CodeName=\"Access violation\""},
      {PLAT_EXCEPTION_MISALIGNMENT, PLAT_ACCESS_READ, "Code=\"0x80000002\" CodeName=\"Datatype misalignment\""},
      {PLAT_EXCEPTION_BREAKPOINT, PLAT_ACCESS_READ, "Code=\"0x80000003\" CodeName=\"Breakpoint\""},
      {PLAT_EXCEPTION_ILLEGAL_INSTRUCTION, PLAT_ACCESS_READ, "Code=\"0xC000001D\" CodeName=\"Illegal instruction\""},
      {PLAT_EXCEPTION_INT_DIVIDE_BY_ZERO, PLAT_ACCESS_READ, "Code=\"0xC0000094\" CodeName=\"Int divide by zero\""},
      {PLAT_EXCEPTION_INT_OVERFLOW, PLAT_ACCESS_READ, "Code=\"0xC0000095\" CodeName=\"Int overflow\""},
      {PLAT_EXCEPTION_PRIV_INSTRUCTION, PLAT_ACCESS_READ, "Code=\"0xC0000096\" CodeName=\"Priv instruction\""},
      {PLAT_EXCEPTION_STACK_OVERFLOW, PLAT_ACCESS_WRITE, "Code=\"0xC00000FD\" CodeName=\"Stack overflow\""},
      {PLAT_EXCEPTION_FLT_DIVIDE_BY_ZERO, PLAT_ACCESS_READ, "Code=\"0xC000008E\" CodeName=\"Unknown\""},
  };
  for (const auto& c : kCases) {
    PlatCrashInfo info{};
    info.Code = c.Code;
    info.Address = code;
    info.Access = c.Access;
    info.DataAddress = 0x20;
    const std::string text = WriteReport(info);
    // Only an access violation names the data address (a read here).
    std::string expected = std::string("  <Exception ") + c.Expected + " Addr=\"" + CodeAddress(code) + "\"";
    if (c.Code == PLAT_EXCEPTION_ACCESS_VIOLATION) expected += " ReadFrom=\"" + Hex(0x20) + "\"";
    EXPECT_EQ(Line(text, "  <Exception "), expected + "/>");
    // No registers: an empty Cpu element, and no Stack.
    EXPECT_EQ(Line(text, "  <Cpu"), "  <Cpu/>");
    EXPECT_EQ(text.find("<Stack"), std::string::npos);
  }
}

TEST_F(CrashReportTest, WriteCallbackReportsWhatWasWritten) {
  const std::string path = testsupport::TempPath("out.bin");
  PlatFile handle;
  ASSERT_EQ(PlatFile_Open(ProgramPath(path).c_str(), PLATFILE_WRITE | PLATFILE_CREATE, &handle), ERR_NONE);
  CrashFile file;
  CrashFile_Init(&file, handle);
  size_t written = 0;
  EXPECT_EQ(Stream_Write(&file.Base, "crash", 5, &written), ERR_NONE);
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(PlatFile_Close(handle, true), ERR_NONE);
  EXPECT_EQ(ReadFile(path), "crash");
  CrashFile_Init(&file, PLAT_FILE_NONE);
  EXPECT_EQ(Stream_Write(&file.Base, "crash", 5, &written), ERR_WRITE);
  EXPECT_EQ(written, 0u);
}

int WriteNotice(void* out) {
  Say(*static_cast<int*>(out), "notice;");
  return 0;
}

TEST_F(CrashReportTest, FaultOfTheMainThreadWritesCrashTxtAndEndsTheProcess) {
  StartWithDumpClasses();
  static Context* s_context;
  s_context = context_;
  const ChildResult child = RunInChild([](int out) {
    dup2(out, STDERR_FILENO);
    static int s_out;
    s_out = out;
    Node_AddListener(&s_context->Base.Base, CONTEXT_CRASH_NOTICE, WriteNotice, &s_out);
    Crash_Install(s_context);
    crash_test::WriteFault();
  });
  EXPECT_TRUE(child.ExitedWith(1)) << child.Status;
  EXPECT_EQ(child.Output,
            "notice;Crash: Unexpected program failure. Please send \"crash.txt\" to the developers. Program will now "
            "exit.\n");
  ASSERT_TRUE(WellFormed(ReportPath()));
  const std::string text = CrashFileText();
  const std::string exception = Line(text, "  <Exception ");
  EXPECT_EQ(exception.rfind("  <Exception Code=\"0xC0000005\" CodeName=\"Access violation\" Addr=\"", 0), 0u);
  EXPECT_NE(exception.find(" common:"), std::string::npos);  // the fault is in the program's code
  EXPECT_NE(exception.find(" WriteTo=\"" + Hex(crash_test::FaultAddress()) + "\"/>"), std::string::npos);
#if defined(__x86_64__)
  EXPECT_EQ(Line(text, "  <Cpu").rfind("  <Cpu Rax=\"", 0), 0u);
  EXPECT_NE(Line(text, "  <Cpu").find(" Rip=\""), std::string::npos);
  EXPECT_NE(text.find("  <Stack>\r\n    <S Addr="), std::string::npos);
#endif
  // The node dump follows: the faulting getter ends only its node's element;
  // no credentials.
  EXPECT_NE(text.find("  <TDMP Addr="), std::string::npos);
  EXPECT_NE(text.find("\" Before=\"1\"/>\r\n  <CFGX Addr="), std::string::npos);
  for (const char* secret : {"alice", "s3cret", "bob"}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

int FaultOnThread(void*) { return crash_test::ReadFault(); }

TEST_F(CrashReportTest, FaultOfAWorkerThreadWritesCrashTxt) {
  StartWithDumpClasses();
  static Context* s_context;
  s_context = context_;
  const ChildResult child = RunInChild([](int) {
    Crash_Install(s_context);
    PlatThread_TimedJoin(PlatThread_Start(FaultOnThread, nullptr), -1, nullptr);
  });
  EXPECT_TRUE(child.ExitedWith(1)) << child.Status;
  ASSERT_TRUE(WellFormed(ReportPath()));
  const std::string text = CrashFileText();
  EXPECT_NE(Line(text, "  <Exception ").find(" ReadFrom=\"" + Hex(crash_test::FaultAddress()) + "\"/>"),
            std::string::npos);
  EXPECT_NE(text.find("  <TDMP Addr="), std::string::npos);
}

// A report is whole: the document closes after the node dump.
bool WholeReport(const std::string& text) {
  return text.find("  <TDMP Addr=") != std::string::npos && text.size() >= 10 &&
         text.compare(text.size() - 10, 10, "</CRASH>\r\n") == 0;
}

std::atomic<bool> g_reporting{false};
int MarkReporting(void*) {
  g_reporting = true;
  return 0;
}
int FaultOnThreadAtOnce(void*) {
  crash_test::WriteFault();
  return 0;
}

// A worker faults; once its report has begun, the main thread shuts down
// (an orderly shutdown, or a bare exit) within 2 ms. The other threads are
// stopped and exit waits: the process ends with the fault's exit code, and
// crash.txt is whole.
TEST_F(CrashReportTest, AWorkerFaultWhileTheMainThreadShutsDownEndsWithAWholeReport) {
  StartWithDumpClasses();
  static Context* s_context;
  static bool s_orderly;
  static int s_delayUs;
  s_context = context_;
  for (bool orderly : {true, false}) {
    for (int delayUs : {0, 200, 700, 2000}) {
      SCOPED_TRACE(std::string(orderly ? "orderly shutdown" : "exit") + " after " + std::to_string(delayUs) + " us");
      s_orderly = orderly;
      s_delayUs = delayUs;
      std::remove(ReportPath().c_str());
      const ChildResult child = RunInChild([](int) {
        Node_AddListener(&s_context->Base.Base, CONTEXT_CRASH_NOTICE, MarkReporting, nullptr);
        Crash_Install(s_context);
        (void)PlatThread_Start(FaultOnThreadAtOnce, nullptr);
        while (!g_reporting) usleep(20);
        usleep(s_delayUs);
        if (s_orderly) {
          Crash_Uninstall(s_context);
          Context_Destroy(s_context);
        }
        exit(0);
      });
      EXPECT_TRUE(child.ExitedWith(1)) << child.Status;
      EXPECT_TRUE(WellFormed(ReportPath()));
      EXPECT_TRUE(WholeReport(CrashFileText()));
    }
  }
}

// A thread that holds the Context's lock, or the language table's, for good
// does not keep the report from being written: nothing on its way waits
// for them.
TEST_F(CrashReportTest, LocksHeldByOtherThreadsDoNotStopTheReport) {
  StartWithDumpClasses();
  static Context* s_context;
  static CritSection* s_lock;
  s_context = context_;
  for (CritSection* lock : {context_->Lock, platform()->Texts.Lock}) {
    SCOPED_TRACE(lock == context_->Lock ? "the Context's lock" : "the language table's lock");
    s_lock = lock;
    std::remove(ReportPath().c_str());
    const ChildResult child = RunInChild([](int out) {
      dup2(out, STDERR_FILENO);
      static std::atomic<bool> s_held{false};
      Crash_Install(s_context);
      (void)PlatThread_Start(
          [](void*) {
            Lock_Enter(s_lock);
            s_held = true;
            for (;;) pause();
            return 0;
          },
          nullptr);
      while (!s_held) usleep(20);
      crash_test::WriteFault();
    });
    EXPECT_TRUE(child.ExitedWith(1)) << child.Status;
    EXPECT_NE(child.Output.find("Crash: Unexpected program failure."), std::string::npos) << child.Output;
    EXPECT_TRUE(WellFormed(ReportPath()));
    const std::string text = CrashFileText();
    EXPECT_TRUE(WholeReport(text));
    EXPECT_NE(text.find("  <CFGX Addr="), std::string::npos);
  }
}

// Stack words and registers that could be pieces of a text (a URL with its
// password, held as UTF-16 or as bytes) are not written; addresses, code
// addresses and small numbers are.
TEST_F(CrashReportTest, WordsThatCouldBeTextAreLeftOut) {
  StartWithDumpClasses();
  StackPages pages;
  constexpr size_t kWords = 16;
  auto* words = reinterpret_cast<uintptr_t*>(pages.Base + 4096) - kWords;
  std::memset(words, 0, kWords * sizeof(uintptr_t));
  const char16_t wide[] = u"http://carol:S\u00e9cret@host";  // 24 units and the end: words 0 to 5, then zeros
  const char narrow[] = "carol:Secret@hos";                 // 16 bytes and the end: words 8 and 9, then zeros
  std::memcpy(words, wide, sizeof(wide));
  std::memcpy(words + 8, narrow, sizeof(narrow));
  const uintptr_t code = CodeOf(Crash_WriteDocument);
  words[12] = code;
  words[13] = reinterpret_cast<uintptr_t>(words);
  words[14] = 0x41;  // one character: a number as much as a text
  words[15] = 0xdead;
  PlatCrashInfo info{};
  info.Code = PLAT_EXCEPTION_ACCESS_VIOLATION;
  info.Address = code;
  info.RegisterCount = 3;
  info.RegisterNames = kNames;
  info.Registers[0] = words[1];  // a register holding a piece of the text
  info.Registers[1] = reinterpret_cast<uintptr_t>(words);
  info.Registers[2] = code;
  info.HasStackPointer = true;
  info.StackPointer = reinterpret_cast<uintptr_t>(words);

  const std::string text = WriteReport(info);
  for (const size_t i : {0, 1, 2, 3, 4, 5, 8, 9}) {
    SCOPED_TRACE(i);
    const std::string line = Line(text, "<S Addr=\"" + Hex(info.StackPointer + i * sizeof(uintptr_t)) + "\"");
    EXPECT_NE(line.find("Data=\"(text)\""), std::string::npos) << line;
    EXPECT_EQ(text.find(Hex(words[i])), std::string::npos);
  }
  EXPECT_NE(text.find("<Cpu R0=\"(text)\" Sp=\"" + Hex(info.StackPointer) + "\""), std::string::npos)
      << Line(text, "<Cpu");
  EXPECT_NE(text.find("Data=\"" + CodeAddress(code) + "\""), std::string::npos);
  EXPECT_NE(text.find("Data=\"" + Hex(info.StackPointer) + "\""), std::string::npos);
  EXPECT_NE(text.find("Data=\"" + Hex(0x41) + "\""), std::string::npos);
  EXPECT_NE(text.find("Data=\"" + Hex(0xdead) + "\""), std::string::npos);
}

// crash.txt is the user's alone (also when an older one was readable by
// all), and the command line and URLs in it show no secrets.
TEST_F(CrashReportTest, CrashTxtIsPrivateAndShowsNoSecrets) {
  StartWithDumpClasses();
  ASSERT_TRUE(testsupport::WriteFile(ReportPath(), "old"));
  ASSERT_EQ(chmod(ReportPath().c_str(), 0644), 0);
  ASSERT_EQ(Node_SetString(plat(), PLATFORM_CMDLINE,
                           u"--password=hunter2 \"http://u:pa/ss#x@radio.example/live?token=tokvalue&x=1\""
                           u" --pass='two words'"),
            ERR_NONE);
  const ChildResult child = WriteFaultInChild();
  EXPECT_TRUE(child.ExitedWith(1)) << child.Status;
  struct stat st;
  ASSERT_EQ(stat(ReportPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = CrashFileText();
  EXPECT_NE(text.find("CmdLine=\"--password= &quot;http://radio.example/live?token=&amp;x=1&quot; --pass=\""),
            std::string::npos)
      << Line(text, "  <PLAT ");
  for (const char* secret : {"hunter2", "pa/ss", "tokvalue", "two words"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(CrashReportTest, GuardedFaultGoesOnAndOnlyAnUnguardedOneIsReported) {
  StartWithDumpClasses();
  static Context* s_context;
  s_context = context_;
  const ChildResult child = RunInChild([](int out) {
    Crash_Install(s_context);
    FaultGuard guard;
    FaultGuard_Arm(&guard);
    if (sigsetjmp(guard.Jump, 1) == 0) crash_test::ReadFault();
    FaultGuard_Disarm(&guard);
    Say(out, "guarded:" + std::to_string(guard.Signal) + ";");
    crash_test::WriteFault();
  });
  EXPECT_TRUE(child.ExitedWith(1)) << child.Status;
  EXPECT_EQ(child.Output.rfind("guarded:" + std::to_string(SIGSEGV) + ";", 0), 0u);
  EXPECT_NE(Line(CrashFileText(), "  <Exception ").find(" WriteTo=\""), std::string::npos);
}

}  // namespace
}  // namespace dump_test

namespace dump_test {
namespace {

TEST_F(CrashReportTest, CrashTxtGoesToTheDocumentsFolderWhenThereIsOne) {
  const std::string documents = std::string(std::getenv("HOME")) + "/Documents";
  ASSERT_EQ(mkdir(documents.c_str(), 0700), 0);
  StartWithDumpClasses();
  const ChildResult child = WriteFaultInChild();
  EXPECT_TRUE(child.ExitedWith(1)) << child.Status;
  EXPECT_EQ(ReportPath(), documents + "/crash.txt");
  EXPECT_TRUE(WellFormed(documents + "/crash.txt"));
  EXPECT_TRUE(ReadFile(DataFile("crash.txt")).empty());
}

}  // namespace
}  // namespace dump_test
