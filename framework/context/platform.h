// The Platform: the program's concrete Context (class PLAT, a singleton
// derived from NCTX), and the three entry points of the program's life.
//
//   Context_Create   builds the Platform: memory, CPU and device facts, the
//                    class registry, the language text table, the charset
//                    converters and the product identity
//   Context_Start    registers every built-in class (singletons are built as
//                    they register; the configuration store opens
//                    config.xml), broadcasts start-up, applies config.xml,
//                    broadcasts configuration-applied
//   Context_Destroy  deletes player.lock, saves config.xml when the
//                    application window is still set, shuts the host
//                    services down, releases the singletons and classes,
//                    frees the memory
//
// Creation, start and destruction run on the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "framework/context/app_hooks.h"
#include "framework/context/config.h"
#include "framework/device/cpu.h"
#include "framework/device/device.h"
#include "framework/device/physmem.h"
#include "framework/object/context.h"
#include "framework/object/error.h"
#include "framework/runtime/heap.h"
#include "framework/runtime/memory.h"
#include "framework/text/charset.h"
#include "framework/text/lang.h"

struct Stream;

// PLAT parameters other than the device facts.
inline constexpr uint32_t PLATFORM_LANG = 0x10;           // FOURCC, saved: the UI language
inline constexpr uint32_t PLATFORM_CMDLINE = 0x11b;       // string: the command line
inline constexpr uint32_t PLATFORM_REPORT_ERROR = 0x11c;  // string setter: reports the text as an error
inline constexpr uint32_t PLATFORM_SAVE_CONFIG = 0x11d;   // event: writes config.xml now
inline constexpr uint32_t PLATFORM_HELP = 0x2a;           // event: opens the help file
inline constexpr uint32_t PLATFORM_BUILD_TEXT = 0x2b;     // string getter: "v<version> build <n> for <cpu>"
inline constexpr uint32_t PLATFORM_DATABASE = 0x2e;       // bool
inline constexpr uint32_t PLATFORM_DISABLE_DB = 0x2f;     // bool
inline constexpr uint32_t PLATFORM_UPNP = 0x33;           // bool
inline constexpr uint32_t PLATFORM_LAUNCH_URL = 0x40;     // string setter: opens the URL with the desktop
inline constexpr uint32_t PLATFORM_COPY_TO_CLIPBOARD = 0x41;
// Notified whenever the application window changes.
inline constexpr uint32_t PLATFORM_APP_WINDOW = 0x120;
// The param of the application window's node that answers its native
// window (a pointer; the window layer's windows have it).
inline constexpr uint32_t PLATFORM_WINDOW_NATIVE_HANDLE = 0x225;
// Notified (on the UI thread) when a phone call starts and ends.
inline constexpr uint32_t EVENT_CALL_STARTED = 0x130;
inline constexpr uint32_t EVENT_CALL_ENDED = 0x131;

// Change flags, cleared when the start is complete.
inline constexpr uint32_t PLATFORM_CHANGED_AV_OFFSET = 0x01;  // audio/video offset changed
inline constexpr uint32_t PLATFORM_CHANGED_UI = 0x02;         // language or skin zoom changed: rebuild the UI

// Free physical memory at creation below this marks a low-memory device.
inline constexpr size_t PLATFORM_LOW_MEMORY = 0xC0000;
inline constexpr size_t PLATFORM_CPU_TEXT = 32;
inline constexpr int32_t PLATFORM_PRIORITY = 10599;

struct CredentialStore;

struct Platform {
  Context Base;
  void* Reserved;  // the first argument of Context_Create, kept
  CharsetSet Charsets;
  TextTable Texts;
  ErrorOutput Errors;  // the error callback the UI installs, and the suppress flag
  bool Started;        // set from the beginning of Context_Start
  bool LastRunUnclean; // player.lock was there at start: the last run did not end properly
  bool LowMemory;
  bool Emulator;
  Node* AppWindow;     // the UI's window node, NULL when none; not owned
  void (*NetworkCleanup)(Context* context);  // run once by App_CleanupNetwork
  uint32_t CreateTicks;   // milliseconds (PlatClock_Ticks) at creation
  size_t FreeAtCreate;    // free physical memory at creation, bytes
  Allocator* SystemAlloc;
  SmallHeap Heap;         // node and parameter-table allocator
  BlockPool Blocks;       // 32 KB media blocks
  PhysMemory Phys;        // physical memory and its mapping slots
  CpuInfo Cpu;
  char16_t CpuText[PLATFORM_CPU_TEXT];
  DeviceFacts Device;
  Node* Advanced;         // the advanced-settings node, when it exists
  Node* Player;           // the player node, when it exists
  uint32_t ChangeFlags;
  int32_t Database;       // bool
  int32_t DisableDB;      // bool
  int32_t UPnP;           // bool
  ConfigReader Config;    // config.xml between the store's construction and Config_Apply
  CredentialStore* Credentials;  // user information taken out of URLs (credentials.h); owned
};
static_assert(std::is_standard_layout_v<Platform>);

// The class block of PLAT.
extern const MetaEntry g_PlatformClass[];

// The Platform of any node's Context; NULL when the Context is not one.
Platform* Platform_Of(const void* anyNode);

// --- the program's life ---------------------------------------------------------

// Builds the Platform (reserved is stored; the application passes NULL)
// and calls identityFn, when given, to set the product identity. NULL only
// when the Platform record cannot be allocated.
Context* Context_Create(void* reserved, AppIdentityFn identityFn);
// Context_Init with the Platform's hooks: the language texts, the text
// table, the error output and the charset converters.
void Platform_InitContext(Context* context, const MetaEntry* appBlock, Allocator* allocator, Allocator* paramAllocator);
// Registers the built-in classes, then extraRegistrar's (when given and not
// App_RegisterClasses), and applies the configuration. Answers 0.
ErrorCode Context_Start(Context* context, void (*extraRegistrar)(Context*));
// Sets (or with NULL clears) the application window; clearing saves the
// configuration first. Listeners of PLATFORM_APP_WINDOW are told once per
// change.
void Context_SetAppWindow(Context* context, Node* window);
// NULL allowed.
void Context_Destroy(Context* context);
// Gives back what Platform_InitContext took, then Context_Done.
void Platform_DoneContext(Context* context);

// --- PLAT parameter hooks ---------------------------------------------------------

ErrorCode Context_GetBuildText(Node* node, uint32_t id, void* out, size_t size);
ErrorCode Context_LaunchUrl(Node* node, uint32_t id, const void* data, size_t size);
ErrorCode Context_SetReportError(Node* node, uint32_t id, const void* data, size_t size);
ErrorCode Context_LangChanged(Node* node);
ErrorCode Context_OnUninstall(Node* node);

// --- resources and folders ----------------------------------------------------------

// The path of a resource of the program: the folder of the module that
// registered classId (the program's for 0), a '\' and name, when that file
// exists; otherwise "res://" and name when a stream class handles the "res"
// scheme; otherwise out is emptied and the answer is ERR_FILE_NOT_FOUND.
ErrorCode Context_ResolveResourcePath(Context* context, FourCC classId, const char16_t* name, char16_t* out,
                                      size_t count);
// The resource opened for reading (silently), or NULL.
Stream* Context_OpenResource(Context* context, FourCC classId, const char16_t* name);
// The folder, with a trailing '\', of the module that registered classId
// (the program for 0). Every class of this program is its own.
ErrorCode Platform_GetModuleFolder(Context* context, FourCC classId, char16_t* out, size_t count);
// The data folder (named by ProjName, see platform/os/datadir.h), a '\' and
// name; with create the folder is created first. ERR_NOT_SUPPORTED without
// a ProjName; ERR_BUFFER_FULL when it does not fit (out then empty).
ErrorCode Platform_GetDataPath(Context* context, char16_t* out, size_t count, const char16_t* name, bool create);

// --- memory of the Platform ------------------------------------------------------------
// anyNode gives the Platform; a Context that is not one has no block pool
// or physical memory (allocations fail).

bool Mem_AllocBlock(const void* anyNode, size_t size, MemBlock* block, bool keepReserve);
void Mem_FreeBlock(const void* anyNode, MemBlock* block);
bool Mem_AllocFromChunk(const void* anyNode, MemBlock* block, bool openChunk);
void* Phys_Alloc(Context* context, size_t size, PhysRun* runs, int* runCount, bool cached);
void Phys_Free(Context* context, void* address, const PhysRun* runs, int runCount);
void* Phys_Map(Context* context, uint32_t physical, uint32_t size, bool cached);
void Phys_Unmap(Context* context, void* address);
void* Phys_MapList(Context* context, const PhysRun* runs, int count, bool cached);
// Releases every mapping slot, unloads the driver and frees the block pool.
void Phys_Done(Context* context);
