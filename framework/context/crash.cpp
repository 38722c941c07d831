#include "framework/context/crash.h"

#include "framework/device/device.h"
#include "framework/stream/stream.h"

#include <csetjmp>
#include <cstring>

#include "framework/context/dump.h"
#include "framework/context/node_xml.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/context_charset.h"
#include "framework/runtime/thread.h"
#include "framework/stream/xml.h"
#include "framework/text/lang.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"
#include "platform/os/fault_guard.h"

namespace {

constexpr char16_t kReportName[] = u"crash.txt";
// PLAT texts of the crash message and its title.
constexpr int32_t kTextCrashMessage = 0x64;
constexpr int32_t kTextCrashTitle = 0x65;

// Where crash.txt goes, decided at installation so that the signal handler
// only has to open it. Empty: the report has no file.
char16_t g_reportPath[MAXPATH];

// The message and its title as they were at installation: the signal
// handler takes a language's text from the loaded table when it has one,
// else these (reading the class texts would take locks).
constexpr size_t kCrashTextChars = 256;
char16_t g_crashMessage[kCrashTextChars];
char16_t g_crashTitle[kCrashTextChars];

// Seconds the last step (releasing the physical memory mappings, which the
// simulated device guards with a lock of its own) may take.
constexpr unsigned kReleaseWatchdogS = 2;

// A module whose code address lies in no readable region keeps this empty
// region, so that the search is made only once.
constexpr uintptr_t kNoRegion = 1;

StreamVmt g_crashFileVmt{.Write = Crash_WriteCallback};

struct CodeName {
  uint32_t Code;
  const char16_t* Name;
};
constexpr CodeName kCodeNames[] = {
    {PLAT_EXCEPTION_MISALIGNMENT, u"Datatype misalignment"},
    {PLAT_EXCEPTION_BREAKPOINT, u"Breakpoint"},
    {PLAT_EXCEPTION_ACCESS_VIOLATION, u"Access violation"},
    {PLAT_EXCEPTION_ILLEGAL_INSTRUCTION, u"Illegal instruction"},
    {PLAT_EXCEPTION_INT_DIVIDE_BY_ZERO, u"Int divide by zero"},
    {PLAT_EXCEPTION_INT_OVERFLOW, u"Int overflow"},
    {PLAT_EXCEPTION_PRIV_INSTRUCTION, u"Priv instruction"},
    {PLAT_EXCEPTION_STACK_OVERFLOW, u"Stack overflow"},
};

const char16_t* NameOfCode(uint32_t code) {
  for (const CodeName& c : kCodeNames)
    if (c.Code == code) return c.Name;
  return u"Unknown";
}

// Appends value as at least digits lower-case hexadecimal digits (more when
// it needs them); answers the new length.
size_t PutHex(char16_t* out, size_t at, size_t size, uintptr_t value, int digits) {
  int needed = 1;
  while (needed < static_cast<int>(sizeof(value) * 2) && (value >> (4 * needed)) != 0) ++needed;
  if (needed < digits) needed = digits;
  for (int i = needed - 1; i >= 0 && at + 1 < size; --i) out[at++] = u"0123456789abcdef"[(value >> (4 * i)) & 15];
  out[at] = 0;
  return at;
}

size_t PutText(char16_t* out, size_t at, size_t size, const char16_t* text) {
  for (; *text && at + 1 < size; ++text) out[at++] = *text;
  out[at] = 0;
  return at;
}

// The documents folder of the device when it exists; empty otherwise.
void DocumentsFolder(Context* context, char16_t* out, size_t count) {
  Platform_GetDocumentsFolder(context, out, count);
  if (count && out[0] && !File_IsDirectory(context, out)) out[0] = 0;
}

// crash.txt in the documents folder, else in the data folder (created);
// empty when neither gives a path that fits.
void FindReportPath(Context* context, char16_t* out, size_t count) {
  DocumentsFolder(context, out, count);
  if (out[0]) {
    Path_AddSeparator(out, count);
    const size_t length = Wcs_Len(out);
    if (length + CountOf(kReportName) <= count)
      Wcs_Cat(out, count, kReportName);
    else
      out[0] = 0;
    return;
  }
  if (Platform_GetDataPath(context, out, count, kReportName, true) != ERR_NONE) out[0] = 0;
}

// Runs step under a fault guard: a fault inside it is only skipped.
void RunGuarded(void (*step)(Context*), Context* context) {
  FaultGuard guard;
  FaultGuard_Arm(&guard);
  if (sigsetjmp(guard.Jump, 1) == 0) step(context);
  FaultGuard_Disarm(&guard);
}

// The listeners are called as the list stands, without the Context's lock,
// which the faulting thread or a stopped one may hold.
void NotifyCrash(Context* context) { Node_NotifyWithoutLock(&context->Base.Base, CONTEXT_CRASH_NOTICE); }

// A PLAT text for the crash message: the loaded language's, read without
// the table's lock (under the caller's fault guard), else the one kept at
// installation.
const char16_t* CrashText(Context* context, int32_t number, const char16_t* kept) {
  if (Platform* platform = Platform_Of(context)) {
    const int index = Lang_FindEntryLocked(&platform->Texts, LANG_GROUP_PLATFORM, number);
    if (index >= 0) {
      const char16_t* text = Lang_GetEntryText(&platform->Texts, index);
      if (text && *text) return text;
    }
  }
  return kept;
}

void WriteStdErr(Context* context, const char16_t* text) {
  char bytes[1024];
  Charset_ToUtf8(context, bytes, sizeof(bytes), text);
  PlatCrash_WriteStdErr(bytes, std::strlen(bytes));
}

// The message box of the crash. There is no UI to show it in yet: standard
// error stands in for it.
void ShowCrashMessage(Context* context) {
  WriteStdErr(context, CrashText(context, kTextCrashTitle, g_crashTitle));
  WriteStdErr(context, u": ");
  WriteStdErr(context, CrashText(context, kTextCrashMessage, g_crashMessage));
  WriteStdErr(context, u"\n");
}

void ReleasePhysical(Context* context) {
  PlatCrash_Watchdog(kReleaseWatchdogS);
  Phys_Done(context);
}

void Reporter(void* data, const PlatCrashInfo* info) { Crash_Report(info, static_cast<Context*>(data)); }

}  // namespace

void CrashFile_Init(CrashFile* file, PlatFile handle) {
  file->Base.Base = Node{};
  file->Base.Base.Vmt = &g_crashFileVmt.Base;
  file->Handle = handle;
}

ErrorCode Crash_WriteCallback(Stream* stream, const void* buffer, size_t length, size_t* written) {
  size_t put = 0;
  const ErrorCode err = PlatFile_Write(reinterpret_cast<CrashFile*>(stream)->Handle, buffer, length, &put);
  if (written) *written = put;
  return err == ERR_NONE ? ERR_NONE : ERR_WRITE;
}

bool Module_FindByAddress(Module* firstModule, uintptr_t address, char16_t* nameOut, size_t nameCount,
                          uintptr_t* offset) {
  if (nameOut && nameCount) nameOut[0] = 0;
  for (Module* module = firstModule; module; module = module->Next) {
    if (!module->Code) continue;
    if (module->CodeStart == 0 && module->CodeEnd == 0) {
      uintptr_t start, end;
      if (Mem_GetRegion(module->Code, &start, &end, nullptr)) {
        module->CodeStart = start;
        module->CodeEnd = end;
      } else {
        module->CodeStart = module->CodeEnd = kNoRegion;
      }
    }
    if (address < module->CodeStart || address >= module->CodeEnd) continue;
    // The name is a value hung on the module node.
    if (nameOut && nameCount &&
        Node_GetValue(&module->Base, PARAM_MODULE_NAME, TYPE_STRING, nameOut, nameCount * sizeof(char16_t)) != ERR_NONE)
      nameOut[0] = 0;
    if (offset) *offset = address - module->CodeStart;
    return true;
  }
  return false;
}

void Crash_WriteAddr(Context* context, XmlWriter* writer, const char16_t* attributeName, const uintptr_t* address) {
  char16_t text[128];
  size_t length = PutHex(text, 0, CountOf(text), *address, sizeof(uintptr_t) * 2);
  char16_t module[64];
  uintptr_t offset;
  if (Module_FindByAddress(&context->Base, *address, module, CountOf(module), &offset)) {
    length = PutText(text, length, CountOf(text), u" ");
    length = PutText(text, length, CountOf(text), module);
    length = PutText(text, length, CountOf(text), u":");
    PutHex(text, length, CountOf(text), offset, 8);
  }
  Xml_WriteTypedAttr(writer, attributeName, text, sizeof(text), TYPE_STRING);
}

namespace {

// A character a password or a URL is written with: printable ASCII, or
// (only as a UTF-16 unit) a letter of the Latin, Greek or Cyrillic blocks.
bool TextUnit(uint32_t unit, bool wide) {
  return (unit >= 0x20 && unit <= 0x7e) || (wide && unit >= 0xa0 && unit <= 0x52f);
}

// Whether a word could be a piece of text (bytes of ASCII or UTF-16 units,
// ends of texts included): at least two characters and nothing else but
// zeros. Such a word may hold part of a password and is not written.
bool MayBeText(uintptr_t word) {
  int bytes = 0, units = 0;
  bool byteText = true, unitText = true;
  for (size_t i = 0; i < sizeof(word); ++i) {
    const uint32_t b = (word >> (8 * i)) & 0xff;
    if (TextUnit(b, false))
      ++bytes;
    else if (b != 0)
      byteText = false;
  }
  for (size_t i = 0; i < sizeof(word) / 2; ++i) {
    const uint32_t u = (word >> (16 * i)) & 0xffff;
    if (TextUnit(u, true))
      ++units;
    else if (u != 0)
      unitText = false;
  }
  return (byteText && bytes >= 2) || (unitText && units >= 2);
}

// A value that may hold the program's data (a register, a stack word):
// its address form, or "(text)" when it could be a piece of text and is no
// address (neither in a module's code nor readable memory).
void WriteValue(Context* context, XmlWriter* writer, const char16_t* attributeName, const uintptr_t* value) {
  uintptr_t pointed;
  if (MayBeText(*value) && !Module_FindByAddress(&context->Base, *value, nullptr, 0, nullptr) &&
      !PlatCrash_ReadWord(*value, &pointed))
    Xml_WriteTypedAttr(writer, attributeName, u"(text)", sizeof(u"(text)"), TYPE_STRING);
  else
    Crash_WriteAddr(context, writer, attributeName, value);
}

}  // namespace

void Crash_WriteDocument(Context* context, const PlatCrashInfo* info, Stream* output) {
  XmlWriter root{};
  root.Output = output;
  Xml_BeginDocument(context, &root, u"CRASH");

  XmlWriter element;
  Xml_BeginElement(&element, &root, u"Exception");
  Xml_Printf(&element, u" Code=\"0x%08X\" CodeName=\"%s\"", info->Code, NameOfCode(info->Code));
  Crash_WriteAddr(context, &element, u"Addr", &info->Address);
  if (info->Code == PLAT_EXCEPTION_ACCESS_VIOLATION)
    Crash_WriteAddr(context, &element, info->Access == PLAT_ACCESS_WRITE ? u"WriteTo" : u"ReadFrom",
                    &info->DataAddress);
  Xml_EndElement(&element);

  Xml_BeginElement(&element, &root, u"Cpu");
  for (int i = 0; i < info->RegisterCount; ++i)
    WriteValue(context, &element, info->RegisterNames[i], &info->Registers[i]);
  Xml_EndElement(&element);

  if (info->HasStackPointer) {
    Xml_BeginElement(&element, &root, u"Stack");
    uintptr_t address = info->StackPointer;
    for (int i = 0; i < CRASH_STACK_WORDS; ++i, address += sizeof(uintptr_t)) {
      if (address < info->StackPointer) break;  // past the top of the address space
      XmlWriter word;
      Xml_BeginElement(&word, &element, u"S");
      Crash_WriteAddr(context, &word, u"Addr", &address);
      uintptr_t data;
      if (PlatCrash_ReadWord(address, &data)) WriteValue(context, &word, u"Data", &data);
      Xml_EndElement(&word);
    }
    Xml_EndElement(&element);
  }

  Context_DumpNodesForCrash(context, &root);
  Xml_EndElement(&root);
}

void Crash_Report(const PlatCrashInfo* info, Context* context) {
  // The other threads are stopped, and may hold locks for good.
  Lock_BypassForCrash();
  RunGuarded(NotifyCrash, context);
  PlatFile handle;
  // Only the user may read the report: it holds what the program held.
  if (g_reportPath[0] &&
      PlatFile_Open(g_reportPath, PLATFILE_WRITE | PLATFILE_CREATE | PLATFILE_PRIVATE, &handle) == ERR_NONE) {
    CrashFile file;
    CrashFile_Init(&file, handle);
    Crash_WriteDocument(context, info, &file.Base);
    (void)PlatFile_Close(handle, true);
  }
  RunGuarded(ShowCrashMessage, context);
  RunGuarded(ReleasePhysical, context);
  PlatCrash_Exit(1);
}

void Crash_Install(Context* context) {
  FindReportPath(context, g_reportPath, CountOf(g_reportPath));
  Wcs_Copy(g_crashTitle, kCrashTextChars, Class_GetTextById(context, LANG_GROUP_PLATFORM, kTextCrashTitle));
  Wcs_Copy(g_crashMessage, kCrashTextChars, Class_GetTextById(context, LANG_GROUP_PLATFORM, kTextCrashMessage));
  // The module regions are found now: the search reads files, which the
  // signal handler must not.
  (void)Module_FindByAddress(&context->Base, 0, nullptr, 0, nullptr);
  PlatCrash_Install(Reporter, context);
}

void Crash_Uninstall(Context*) { PlatCrash_Install(nullptr, nullptr); }
