// The crash report. When a thread of the program faults, Crash_Report
// writes crash.txt in the documents folder (the data folder when there is
// none), tells the user, releases the physical memory mappings and ends the
// process with exit code 1. crash.txt is UTF-8 XML (the XML writer's
// layout), root "CRASH":
//
//   <Exception Code="0xC0000005" CodeName="Access violation"
//              Addr="00005581c2a0e2d0 common:0001a2d0" WriteTo="0000000000000010"/>
//   <Cpu Rax="..." ... Rip="..." Eflags="..."/>     one attribute per register
//   <Stack>
//     <S Addr="00007ffc9e3c1a80" Data="..."/>        256 words from the stack pointer up
//   </Stack>
//   <PLAY Addr="..." .../>                            the node dump (dump.h)
//
// Address values (Addr, registers, Data) are hexadecimal at the host's
// pointer width, followed, when the value lies in a module's code, by a
// blank, the module's name, ':' and the offset into its code region.
// "WriteTo" or "ReadFrom" (the accessed address) appear for an access
// violation only; "Data" only for a readable stack word; "Stack" only when
// the registers give a stack pointer. A register or stack word that could
// be a piece of text (two or more ASCII bytes, or UTF-16 units of the Latin,
// Greek or Cyrillic letters, and only zeros beside them) and no address
// (neither in a module's code nor readable) is written as "(text)": it may
// be part of a password the program held.
//
// The report is written from the signal handler (platform/os/crash_handler.h)
// while every other thread is stopped: nothing on its way takes a lock
// another thread may hold (the listeners of CONTEXT_CRASH_NOTICE are called
// and the nodes dumped without the Context's lock, the texts read without
// the language table's) or allocates, and a fault while a node is dumped
// ends only that node's element. crash.txt is created for the user alone
// (mode 0600), and its texts show no secrets (Url_HideCredentials: the
// passwords of URLs and command-line options).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types.h"
#include "framework/stream/stream.h"
#include "platform/os/crash_handler.h"
#include "platform/os/file.h"

struct Context;
struct Module;
struct XmlWriter;

// Context parameter notified when a crash is reported, before anything is
// written: listeners drop their locks so that the report cannot block on
// them, and drivers release their hardware.
inline constexpr uint32_t CONTEXT_CRASH_NOTICE = 0x201;

// Words of stack in the report.
inline constexpr int CRASH_STACK_WORDS = 256;

// Makes Crash_Report the reporter of every fault of the program (the main
// thread and every thread the program makes) and decides where crash.txt
// goes. Called once the Context is created.
void Crash_Install(Context* context);
// Faults are no longer reported for the Context (called before it is
// destroyed): they end the process as if no reporter were installed.
void Crash_Uninstall(Context* context);

// Writes crash.txt (steps below) and ends the process with exit code 1:
// notify CONTEXT_CRASH_NOTICE; create crash.txt and write the report (a
// file that cannot be created skips only this); show PLAT 0x64 under the
// title PLAT 0x65 (on standard error while there is no UI); Phys_Done
// (under a short watchdog: the simulated device's memory has a lock).
[[noreturn]] void Crash_Report(const PlatCrashInfo* info, Context* context);

// The whole crash.txt document on output.
void Crash_WriteDocument(Context* context, const PlatCrashInfo* info, Stream* output);

// One address attribute: ` name="<address>[ <module>:<offset>]"`.
void Crash_WriteAddr(Context* context, XmlWriter* writer, const char16_t* attributeName, const uintptr_t* address);

// The stream that carries crash.txt to its file: only the XML writer sees
// it, and it calls Write alone.
struct CrashFile {
  Stream Base;
  PlatFile Handle;  // not owned
};
void CrashFile_Init(CrashFile* file, PlatFile handle);

// The write operation of the stream that carries crash.txt to its file:
// writes to the file handle, answers ERR_WRITE when the write fails, and
// reports the bytes written (written may be NULL).
ErrorCode Crash_WriteCallback(Stream* stream, const void* buffer, size_t length, size_t* written);

// The name (string param 0x80) of the first module, from firstModule on,
// whose code region holds address, and the offset into that region. A
// module's region is the run of readable pages around its code address
// (Mem_GetRegion), found once and kept in the module. False (nameOut
// emptied) when no module holds the address.
bool Module_FindByAddress(Module* firstModule, uintptr_t address, char16_t* nameOut, size_t nameCount,
                          uintptr_t* offset);
