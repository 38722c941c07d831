// The Context: set-up of the registry with the framework's own classes and
// its tear-down.
#include "framework/object/context.h"

#include <cstring>

#include "framework/object/registry_internal.h"
#include "framework/object/tree.h"
#include "framework/runtime/thread.h"

using namespace registry;

// Three records from one block, listed parent first: each MetaEnd names the parent, so NCTX
// derives from NMOD and NMOD from NODE, whose parent id is 0.
const MetaEntry g_NodeClasses[] = {
    MetaClass(FOURCC("NODE")),
    MetaVmtSize<NodeVmt>(),
    MetaSize<Node>(),
    META_METHOD(NodeVmt, Enum, NodeBase_Enum),
    META_METHOD(NodeVmt, Get, NodeBase_Get),
    META_METHOD(NodeVmt, Set, NodeBase_Set),
    META_METHOD(NodeVmt, Meta, NodeBase_Meta),
    META_METHOD(NodeVmt, FindParam, NodeBase_FindParam),
    MetaType(PARAM_DELETED, TYPE_EVENT | TFLAG_NOTIFIES),
    MetaEnd(0, true),

    MetaClass(FOURCC("NMOD")),
    MetaSize<Module>(),
    MetaEnd(FOURCC("NODE"), true),

    MetaClass(FOURCC("NCTX")),
    MetaSize<Context>(),
    MetaFlags(CFLAG_SINGLETON | CFLAG_NOT_OWNED),
    MetaName(CONTEXT_PROJ_NAME, u"ProjName"),
    MetaType(CONTEXT_PROJ_NAME, TYPE_STRING | TFLAG_READONLY | TFLAG_SAVE),
    MetaStoreValue(CONTEXT_PROJ_NAME, TYPE_STRING),
    MetaName(CONTEXT_PROJ_VENDOR, u"ProjVendor"),
    MetaType(CONTEXT_PROJ_VENDOR, TYPE_STRING | TFLAG_READONLY | TFLAG_SAVE),
    MetaStoreValue(CONTEXT_PROJ_VENDOR, TYPE_STRING),
    MetaName(CONTEXT_PROJ_VERSION, u"ProjVersion"),
    MetaType(CONTEXT_PROJ_VERSION, TYPE_STRING | TFLAG_READONLY | TFLAG_SAVE),
    MetaStoreValue(CONTEXT_PROJ_VERSION, TYPE_STRING),
    MetaName(CONTEXT_PROJ_FOURCC, u"ProjFourCC"),
    MetaType(CONTEXT_PROJ_FOURCC, TYPE_FOURCC | TFLAG_READONLY | TFLAG_SAVE),
    META_STORE(CONTEXT_PROJ_FOURCC, TYPE_FOURCC, Context, ProjFourCC),
    MetaName(CONTEXT_HELP_FILE, u"HelpFile"),
    MetaType(CONTEXT_HELP_FILE, TYPE_STRING | TFLAG_READONLY | TFLAG_SAVE),
    MetaStoreValue(CONTEXT_HELP_FILE, TYPE_STRING),
    MetaName(CONTEXT_BUILD_VERSION, u"BuildVersion"),
    MetaType(CONTEXT_BUILD_VERSION, TYPE_INT | TFLAG_READONLY | TFLAG_SAVE),
    META_STORE(CONTEXT_BUILD_VERSION, TYPE_INT, Context, BuildVersion),
    MetaName(CONTEXT_APP_MIME, u"AppMime"),
    MetaType(CONTEXT_APP_MIME, TYPE_STRING | TFLAG_READONLY | TFLAG_SAVE),
    MetaStoreValue(CONTEXT_APP_MIME, TYPE_STRING),
    MetaType(CONTEXT_PARAM_107, TYPE_INT16 | TFLAG_READONLY | TFLAG_SAVE),
    META_STORE(CONTEXT_PARAM_107, TYPE_INT16, Context, Param107),
    MetaName(CONTEXT_PROJ_PATH, u"ProjPath"),
    MetaType(CONTEXT_PROJ_PATH, TYPE_STRING | TFLAG_READONLY | TFLAG_SAVE),
    MetaStoreValue(CONTEXT_PROJ_PATH, TYPE_STRING),
    MetaEnd(FOURCC("NMOD")),
};

namespace {

int g_codeMarker;  // an address inside the program

// Adapts Module_UnloadUnused to the reclaim list's untyped callback. It passes force as false,
// unlike the forced unload in Context_Done.
bool UnloadUnusedModules(void* context) { return Module_UnloadUnused(static_cast<Context*>(context), false); }

}  // namespace

// Ignores the allocator it is called through and forwards to the system allocator, so a block
// resized here must belong to that one.
void* Context_DefaultRealloc(Allocator*, void* block, size_t oldSize, size_t newSize) {
  Allocator* system = Mem_SystemAllocator();
  return system->Realloc(system, block, oldSize, newSize);
}

void Context_DefaultWrite(Allocator*, void* block, const void* source, size_t offset, size_t size) {
  Allocator* system = Mem_SystemAllocator();
  system->Write(system, block, source, offset, size);
}

// Any node will do as the first argument: it only serves to reach the Context, whose single
// reclaim list holds the entry.
bool Reclaim_Add(const void* anyNode, ReclaimFn fn, void* data) {
  return ReclaimList_Add(&Context_Of(anyNode)->Reclaim, fn, data);
}

void Reclaim_Remove(const void* anyNode, ReclaimFn fn, void* data) {
  ReclaimList_Remove(&Context_Of(anyNode)->Reclaim, fn, data);
}

bool Reclaim_Run(const void* anyNode) { return ReclaimList_Run(&Context_Of(anyNode)->Reclaim); }

// Builds the registry inside caller-provided memory. The order matters: allocators and lists come
// first, then the class records, and only then can the Context be constructed as an instance of
// one of those classes.
void Context_Init(Context* context, const MetaEntry* appBlock, Allocator* allocator, Allocator* paramAllocator) {
  // Must precede every other assignment; it also leaves Base.Next and Base.Handle null, so the
  // module chain starts empty and the Context counts as not loaded code.
  std::memset(context, 0, sizeof(Context));
  if (!allocator) allocator = Mem_SystemAllocator();
  context->NodeAlloc = allocator;
  // Without a parameter allocator, parameters share the node allocator, which by now is never
  // null.
  context->ParamAlloc = paramAllocator ? paramAllocator : allocator;
  Array_InitOn(&context->Singletons, allocator);
  Array_InitOn(&context->Classes, allocator);
  ReclaimList_Init(&context->Reclaim, allocator);
  context->Reclaim.UnloadUnused = UnloadUnusedModules;
  context->Reclaim.UnloadData = context;
  context->PostData = context;
  context->Base.Code = &g_codeMarker;
  context->Lock = Lock_Create();
  // Until the Context is a node, a one-word table leads back to it.
  context->SetupWord = context;
  // Only the first word of this table exists, so no method may be called through it before
  // Node_Construct has run.
  context->Base.Base.Vmt = reinterpret_cast<NodeVmt*>(&context->SetupWord);

  // A null module registers the classes under the Context itself. The base classes go first,
  // because a class whose parent is not registered stays waiting.
  Class_Register(context, g_NodeClasses, nullptr);
  Class_Register(context, g_TreeClass, nullptr);
  if (appBlock) Class_Register(context, appBlock, nullptr);

  // An application block that opens with a class entry decides what the Context becomes: if it
  // starts with MetaClass(FOURCC("XAPP")), the Context is constructed as XAPP. With no block, or
  // one opening with another kind of entry, it is a plain NCTX.
  const FourCC contextClass = appBlock && Meta_Kind(appBlock->Key) == META_CLASS ? static_cast<FourCC>(appBlock->Value)
                                                                                 : FOURCC("NCTX");
  (void)Node_Construct(context, context, 0, contextClass);
  Node_SetValue(&context->Base.Base, PARAM_MODULE_NAME, TYPE_STRING, u"common");
}

// Tears down in reverse dependency order: nodes and modules first, then the Context as a node,
// then the class records and lists. The Context's own memory is left to the caller.
void Context_Done(Context* context) {
  if (!context) return;
  Node* self = &context->Base.Base;
  // Sent while modules and classes are still registered, so receivers can still run their
  // handlers.
  Broadcast_Event(context, EVENT_SHUTDOWN, nullptr);
  Module_UnloadUnused(context, true);
  Module_DropNodesAndClasses(context, &context->Base);
  for (Module* m = context->Base.Next; m;) {
    // Read before the release, which may free m.
    Module* next = m->Next;
    Node_Release(&m->Base);
    m = next;
  }
  // Cuts the link to the released modules before the Context's own destruction runs.
  context->Base.Next = nullptr;
  // Has to happen while the class records exist, since a node's method table lies inside its class
  // record.
  Node_Destruct(self);

  Allocator* alloc = context->NodeAlloc;
  NodeClass** records = Array_Data<NodeClass*>(&context->Classes);
  const size_t count = Array_Count<NodeClass*>(&context->Classes);
  // A separate pass from the freeing of records: a class can share its lookup tables with its
  // parent, so every record stays readable until all tables are dealt with.
  for (size_t i = 0; i < count; ++i) Class_FreeParamTables(context, records[i]);
  // The size is computed per record because the method table's length varies: with a VmtSize of
  // 96, the block is the fields before Vmt plus 96 bytes, not sizeof(NodeClass).
  for (size_t i = 0; i < count; ++i) alloc->Free(alloc, records[i], offsetof(NodeClass, Vmt) + records[i]->VmtSize);
  ReclaimList_Done(&context->Reclaim);
  Array_Free(&context->Singletons);
  // Freed only after both loops, as records points into this array's storage.
  Array_Free(&context->Classes);
  Lock_Destroy(context->Lock);
  context->Lock = nullptr;
}
