// Node life: creation and in-place construction, reference counting and
// destruction in a fixed order, singletons, the node allocator.
#include <atomic>
#include <cstring>

#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/registry_internal.h"
#include "framework/runtime/thread.h"

using namespace registry;

namespace registry {

// Answers the first slot whose class id is not below classId, which is also where a new id goes.
// With ids 10, 20, 20, 30 in the table, 20 gives 1 and found, while 40 gives 4 and not found; the
// count check keeps that case from reading past the end.
size_t SingletonIndex(const Context* context, FourCC classId, bool* found) {
  const size_t at = LowerBoundById<Node*>(&context->Singletons, classId, [](const Node* n) { return Node_ClassId(n); });
  if (found)
    *found = at < Array_Count<Node*>(&context->Singletons) && Node_ClassId(Array_Data<Node*>(&context->Singletons)[at]) == classId;
  return at;
}

// Recurses to the root before reading its own table, so each class starts on finished parent
// parts. An error from the recursion is passed on without cleanup, because the level that failed
// has already undone its own parents.
ErrorCode InitInstance(Context* context, Node* node, NodeClass* record) {
  if (record->ParentId) {
    if (!record->Parent) return ERR_NOT_SUPPORTED;
    if (ErrorCode err = InitInstance(context, node, record->Parent)) return err;
  }
  uint8_t* base = reinterpret_cast<uint8_t*>(node);
  for (const MetaEntry* e = record->Meta; Meta_Kind(e->Key) != META_END; ++e) {
    const uint32_t kind = Meta_Kind(e->Key);
    if ((kind & 0xc0) == META_DEFAULT) {
      // The member is zeroed, then takes the first bytes of the value word.
      const size_t size = Param_TypeSize(kind & TYPE_MASK);
      uint8_t* member = base + Meta_Id(e->Key);
      if (size == 0) continue;
      std::memset(member, 0, size);
      // At most one word is copied: on a 64-bit build a 16-byte member takes 8 bytes from Value
      // and keeps zeros in the rest.
      std::memcpy(member, &e->Value, size < sizeof(uintptr_t) ? size : sizeof(uintptr_t));
    } else if (IsStore(e) && StoreType(e) == TYPE_ARRAY && e->Value != META_IN_VALUE) {
      Array_InitOn(reinterpret_cast<Array*>(base + e->Value), context->NodeAlloc);
    } else if (kind == META_CREATE) {
      if (reinterpret_cast<CreateFn>(e->Value)(node) != ERR_NONE) {
        // Only the finished parent levels are undone here; the failing class's own delete hooks do
        // not run.
        if (record->Parent) DestructInstance(context, node, record->Parent);
        return ERR_NOT_SUPPORTED;
      }
    }
  }
  return ERR_NONE;
}

// Walks from the most derived class to the root, the reverse of InitInstance, so a derived hook
// still finds its parents' members in place.
void DestructInstance(Context* context, Node* node, NodeClass* record) {
  uint8_t* base = reinterpret_cast<uint8_t*>(node);
  for (NodeClass* r = record; r; r = r->Parent) {
    if (!r->Meta) continue;
    const MetaEntry* consumed = nullptr;  // a pre-set hook already called as a member's release hook
    for (const MetaEntry* e = r->Meta; Meta_Kind(e->Key) != META_END; ++e) {
      const uint32_t kind = Meta_Kind(e->Key);
      if (kind == META_DELETE) {
        reinterpret_cast<DeleteFn>(e->Value)(node);
      } else if (kind == META_PRE_SET) {
        if (e != consumed) reinterpret_cast<PreSetFn>(e->Value)(node);
      } else if (IsStore(e) && e->Value != META_IN_VALUE) {
        const uint32_t type = StoreType(e);
        const MetaEntry* release = StoreQualifier(e, META_PRE_SET);
        if (type == TYPE_ARRAY) {
          // The hook runs before the array is freed and can still reach its elements.
          if (release) reinterpret_cast<PreSetFn>(release->Value)(node);
          consumed = release;
          Array_Free(reinterpret_cast<Array*>(base + e->Value));
        } else if (type == TYPE_NODE_REF) {
          Node** member = reinterpret_cast<Node**>(base + e->Value);
          if (*member) {
            if (release) reinterpret_cast<PreSetFn>(release->Value)(node);
            consumed = release;
            // The member is cleared first, since the release may destroy the held node and run
            // hooks that look back at this one.
            Node* held = *member;
            *member = nullptr;
            Node_Release(held);
          }
        }
      }
    }
  }
  (void)context;
}

}  // namespace registry

namespace {

Context* ContextOf(const void* anyNode) { return anyNode ? Context_Of(anyNode) : nullptr; }

// Nodes of one class id stand in ascending order of module address, and SingletonIndex stops at
// the first, so lookups answer the lowest address. With owners 0x1000 and 0x3000 present, a node
// owned by 0x2000 goes between them.
bool InsertSingleton(Context* context, Node* node) {
  bool found;
  size_t at = SingletonIndex(context, Node_ClassId(node), &found);
  // Same class id from several modules: ordered by module address.
  Node* const* nodes = Array_Data<Node*>(&context->Singletons);
  const size_t n = Array_Count<Node*>(&context->Singletons);
  while (at < n && Node_ClassId(nodes[at]) == Node_ClassId(node) &&
         reinterpret_cast<uintptr_t>(Node_Class(nodes[at])->Owner) < reinterpret_cast<uintptr_t>(Node_Class(node)->Owner))
    ++at;
  return Array_Insert(&context->Singletons, at * sizeof(Node*), &node, sizeof(Node*), 0);
}

// Compares pointers, not class ids, because several nodes may share an id.
void RemoveSingleton(Context* context, Node* node) {
  Node* const* nodes = Array_Data<Node*>(&context->Singletons);
  for (size_t i = 0, n = Array_Count<Node*>(&context->Singletons); i < n; ++i) {
    if (nodes[i] == node) {
      Array_Remove(&context->Singletons, i * sizeof(Node*), sizeof(Node*));
      return;
    }
  }
}

// Steps of destruction shared by Node_Destroy and Node_Destruct.
void Teardown(Context* context, Node* node) {
  // Listeners are told first, while members, values and method table are still intact.
  Node_Notify(node, PARAM_DELETED);
  NodeClass* record = Node_Class(node);
  DestructInstance(context, node, record);
  while (node->Values) Node_FreeValue(node, node->Values);
  // Marks the node as torn down, so that a later Node_Destruct returns at once. The hooks and
  // Node_FreeValue above still need the node whole, so this cannot move up.
  node->Vmt = nullptr;
  Class_ReleaseModules(context, record);
}

}  // namespace

Node* Class_CreateInstance(Context* context, NodeClass* record, bool registrationMode) {
  if (!context || !record || (record->Flags & CFLAG_ABSTRACT)) return nullptr;
  LockGuard lock(context->Lock);
  if (record->Flags & CFLAG_SINGLETON) {
    bool found;
    size_t at = SingletonIndex(context, Class_Id(record), &found);
    if (found) {
      Node* node = Array_Data<Node*>(&context->Singletons)[at];
      if (!registrationMode) Node_AddRef(node);
      return node;
    }
  }
  // Tested after the singleton lookup, so a singleton built in place can still be handed out.
  if (record->Flags & CFLAG_NOT_OWNED) return nullptr;  // built in place by its owner only
  // From here on, each failing exit has to pair this with Class_ReleaseModules.
  NodeClass* ready = Class_Acquire(context, record);
  if (!ready) return nullptr;
  const size_t size = Class_GetInstanceSize(ready);
  if (size < sizeof(Node)) {
    Class_ReleaseModules(context, ready);
    return nullptr;
  }
  auto* node = static_cast<Node*>(context->NodeAlloc->Alloc(context->NodeAlloc, size, 0));
  if (!node) {
    Class_ReleaseModules(context, ready);
    return nullptr;
  }
  // DestructInstance tests node references for NULL, so members that InitInstance does not set
  // depend on these zeros.
  std::memset(node, 0, size);
  node->RefCount = 1;
  node->Vmt = &ready->Vmt;
  // The table takes over the count of 1 set above, without another Node_AddRef. The node is listed
  // before its create hooks run, so a failure in InitInstance has to take it out again.
  if (registrationMode && (ready->Flags & CFLAG_SINGLETON) && !InsertSingleton(context, node)) {
    Class_ReleaseModules(context, ready);
    context->NodeAlloc->Free(context->NodeAlloc, node, size);
    return nullptr;
  }
  if (InitInstance(context, node, ready) != ERR_NONE) {
    if (registrationMode) RemoveSingleton(context, node);
    while (node->Values) Node_FreeValue(node, node->Values);
    Class_ReleaseModules(context, ready);
    context->NodeAlloc->Free(context->NodeAlloc, node, size);
    return nullptr;
  }
  return node;
}

Node* Node_Create(const void* anyNode, FourCC classId) {
  Context* context = ContextOf(anyNode);
  if (!context) return nullptr;
  return Class_CreateInstance(context, Class_Find(context, classId), false);
}

ErrorCode Node_Construct(const void* anyNode, void* memory, size_t size, FourCC classId) {
  Context* context = ContextOf(anyNode);
  if (!context || !memory) return ERR_INVALID_PARAM;
  // With size 0 nothing is cleared, so the memory must come zeroed: Values is read on teardown
  // without being set here.
  if (size) std::memset(memory, 0, size);
  auto* node = static_cast<Node*>(memory);
  node->RefCount = 1;
  LockGuard lock(context->Lock);
  NodeClass* record = Class_Acquire(context, Class_Find(context, classId));
  if (!record) return ERR_NOT_SUPPORTED;
  node->Vmt = &record->Vmt;
  // Node_Destruct is not used on this path: InitInstance has already undone the finished classes,
  // and their delete hooks would run twice.
  if (ErrorCode err = InitInstance(context, node, record)) {
    while (node->Values) Node_FreeValue(node, node->Values);
    node->Vmt = nullptr;
    Class_ReleaseModules(context, record);
    return err;
  }
  if (record->Flags & CFLAG_SINGLETON) {
    if (!InsertSingleton(context, node)) {
      Node_Destruct(node);
      return ERR_OUT_OF_MEMORY;
    }
    Node_AddRef(node);  // the table's reference
  }
  return ERR_NONE;
}

void Node_Destruct(Node* node) {
  if (!node || !node->Vmt) return;
  Context* context = Node_Context(node);
  Teardown(context, node);
}

Node* Node_AddRef(Node* node) {
  // Relaxed order is enough, as the caller must already hold a reference that keeps the node
  // alive.
  if (node) std::atomic_ref<int32_t>(node->RefCount).fetch_add(1, std::memory_order_relaxed);
  return node;
}

void Node_ReleaseNonNull(Node* node) {
  // fetch_sub answers the count before the subtraction, so 1 means the last reference went.
  // Acquire-release order lets Node_Destroy see what other threads wrote before their releases.
  if (std::atomic_ref<int32_t>(node->RefCount).fetch_sub(1, std::memory_order_acq_rel) == 1) Node_Destroy(node);
}

void Node_Release(Node* node) {
  if (node) Node_ReleaseNonNull(node);
}

void Node_Destroy(Node* node) {
  Context* context = Node_Context(node);
  NodeClass* record = Node_Class(node);
  // Flags and size are taken before Teardown, which clears Vmt and releases the modules of the
  // class.
  const uint32_t flags = record->Flags;
  const size_t size = Class_GetInstanceSize(record);
  Teardown(context, node);
  if (!(flags & CFLAG_NOT_OWNED)) context->NodeAlloc->Free(context->NodeAlloc, node, size);
}

Node* Node_FindSingleton(const void* anyNode, FourCC classId) {
  Context* context = ContextOf(anyNode);
  if (!context) return nullptr;
  // The lock covers the search only; the caller must see to it that the borrowed node stays alive.
  LockGuard lock(context->Lock);
  bool found;
  size_t at = SingletonIndex(context, classId, &found);
  return found ? Array_Data<Node*>(&context->Singletons)[at] : nullptr;
}

void* Node_Alloc(const void* anyNode, size_t size) {
  // anyNode must not be NULL, as the allocator is read straight from its Context.
  Allocator* a = ContextOf(anyNode)->NodeAlloc;
  return a->Alloc(a, size, 0);
}

void Node_Free(const void* anyNode, void* block, size_t size) {
  if (!block) return;
  Allocator* a = ContextOf(anyNode)->NodeAlloc;
  a->Free(a, block, size);
}
