// The Context: the one root node of the process (class NCTX). It holds the
// class registry and the singleton table, the allocators, the module list
// and the hooks through which the application connects language texts,
// errors, cross-thread notifications and skin expressions. Every node
// reaches it through its method table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/object/class.h"
#include "framework/runtime/array.h"
#include "framework/runtime/memory.h"
#include "framework/text/format.h"

struct CritSection;
struct CharsetSet;
struct ErrorOutput;
struct TextTable;

// Hooks of the Context.
using PostHookFn = int (*)(void* postData, Node* node, uint32_t id);  // non-zero: posted
using LangHookFn = const char16_t* (*)(Context* context, FourCC group, int32_t number);
// The number of the n-th text of a group in table order, -1 after the last.
using LangNthFn = int32_t (*)(Context* context, FourCC group, int32_t n);
using ErrorHookFn = void (*)(Context* context, Node* source, FourCC group, int32_t number, FmtArgs args);
using ModuleHookFn = int (*)(Context* context, Module* module);

// NCTX parameters: the application's identity, set once by the identity
// callback given at creation; read-only for users.
inline constexpr uint32_t CONTEXT_PROJ_NAME = 0x100;
inline constexpr uint32_t CONTEXT_PROJ_VENDOR = 0x101;
inline constexpr uint32_t CONTEXT_PROJ_VERSION = 0x102;
inline constexpr uint32_t CONTEXT_PROJ_FOURCC = 0x103;
inline constexpr uint32_t CONTEXT_HELP_FILE = 0x104;
inline constexpr uint32_t CONTEXT_BUILD_VERSION = 0x105;
inline constexpr uint32_t CONTEXT_APP_MIME = 0x106;
inline constexpr uint32_t CONTEXT_PARAM_107 = 0x107;
inline constexpr uint32_t CONTEXT_PROJ_PATH = 0x108;

struct Context {
  Module Base;  // the Context is the first module, "common"
  CritSection* Lock;  // re-entrant: registry, singleton table, values, listeners, tree links
  NodeClass* FindCache;
  FourCC FindCacheId;
  bool FindCacheValid;
  Array Singletons;  // Node*, sorted by class id (unsigned), then module
  Array Classes;     // NodeClass*, sorted by class id (unsigned), then module address
  Allocator* NodeAlloc;   // instances, class records, values, listener records
  Allocator* ParamAlloc;  // parameter lookup tables
  ModuleHookFn ModuleLoad;    // never installed by the program
  ModuleHookFn ModuleUnload;
  uint32_t MainThreadId;  // the UI thread
  void* PostData;
  PostHookFn PostHook;
  LangHookFn LangHook;
  LangNthFn LangNth;
  ExprReleaseFn ExprRelease;
  ExprSizeFn ExprSize;
  ExprCopyFn ExprCopy;
  ProbeEvalFn ProbeEval;
  ErrorHookFn ErrorHook;
  FourCC ProjFourCC;       // member of 0x103
  int32_t BuildVersion;    // member of 0x105
  int16_t Param107;        // member of 0x107
  uint32_t ClassIdCounter; // ids for classes registered with id 0
  uint32_t ListenerRemovals;  // counts listener removals (lets a running notification skip removed ones)
  ReclaimList Reclaim;        // memory-reclaim list, in the order added
  NodeVmt* SetupVmt;       // one-word table used while the Context is not yet a node
  Context* SetupWord;
  // The charset converters of the program (embedded in the Platform, which
  // points this at them); NULL: the process-wide defaults (charset.h).
  const CharsetSet* Charsets;
  // The language text table and the error output of the program (embedded
  // in the Platform, which points these at them). NULL: lookups answer the
  // empty text, and errors are only logged.
  TextTable* Texts;
  ErrorOutput* Errors;
};

// Generic Context set-up: registers NODE, NMOD, NCTX and TREE, then appBlock
// (whose first class the Context becomes an instance of; NCTX without one).
// Allocators default to the system allocator.
void Context_Init(Context* context, const MetaEntry* appBlock, Allocator* allocator, Allocator* paramAllocator);
// Shutdown broadcast, release of the singletons, unregistration and release
// of every class record and table.
void Context_Done(Context* context);

// The reallocate and write operations of the default allocator (the one a
// Context uses when it is given none): the C library's realloc, and a copy
// of size bytes from source to block + offset.
void* Context_DefaultRealloc(Allocator* self, void* block, size_t oldSize, size_t newSize);
void Context_DefaultWrite(Allocator* self, void* block, const void* source, size_t offset, size_t size);

// The memory-reclaim list of the Context of any node: entries are called
// level by level when an allocation fails or the system runs low.
bool Reclaim_Add(const void* anyNode, ReclaimFn fn, void* data);
void Reclaim_Remove(const void* anyNode, ReclaimFn fn, void* data);
bool Reclaim_Run(const void* anyNode);

// The Context of any node (or of the Context itself).
inline Context* Context_Of(const void* anyNode) { return static_cast<const Node*>(anyNode)->Vmt->Ctx; }

// Class block of the framework's own classes NODE, NMOD and NCTX.
extern const MetaEntry g_NodeClasses[];
