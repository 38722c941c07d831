// Values hung on nodes, listeners, notifications and broadcast events.
#include <atomic>
#include <cassert>
#include <cstring>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/registry_internal.h"
#include "framework/runtime/thread.h"
#include "framework/text/wcs.h"

using namespace registry;

namespace {

struct Listener {
  Listener* Next;
  ListenerFn Fn;
  void* Data;
};

// The id fills the upper 24 bits and the type code the low byte: id 0x14 with code 8 gives 0x1408.
// One id can thus have a value and a listener list side by side.
inline uint32_t ValueKey(uint32_t id, uint32_t type) { return id << 8 | Type_Code(type); }

// The payload size is kept in the record header so that the block is always
// freed with the size it was allocated with.
size_t RecordBytes(size_t payload) { return sizeof(NodeValue) + payload; }

// Searches from the head, where Node_AddValue puts new records, so of two records with one key the
// newer is found.
NodeValue* FindRecord(Node* node, uint32_t key) {
  for (NodeValue* v = node->Values; v; v = v->Next)
    if (v->Key == key) return v;
  return nullptr;
}

// The payload of a TYPE_NOTIFY record is just the head pointer of its listener list.
Listener** ListHead(NodeValue* v) { return static_cast<Listener**>(NodeValue_Payload(v)); }

}  // namespace

// The result points into the record itself and is good only until that record is replaced or
// removed. No lock is taken here.
void* Node_FindValue(Node* node, uint32_t id, uint32_t type) {
  NodeValue* v = FindRecord(node, ValueKey(id, type));
  return v ? NodeValue_Payload(v) : nullptr;
}

// Adds a record without looking for one of the same key; Node_SetValue takes the old one out
// itself. The data is first copied byte for byte, then node references and arrays are given an
// ownership of their own.
void* Node_AddValue(Node* node, uint32_t id, uint32_t type, const void* data) {
  assert(id < META_ID_LIMIT && "parameter ids fit 24 bits");
  // Repeats the assert for builds with NDEBUG: the shift in ValueKey would drop the upper bits of
  // a larger id and could match another parameter's record.
  if (id >= META_ID_LIMIT) return nullptr;
  const uint32_t code = Type_Code(type);
  const size_t size = Node_ValueSize(node, id, code, data);
  if (size == 0) return nullptr;
  Context* context = Node_Context(node);
  LockGuard lock(context->Lock);
  auto* v = static_cast<NodeValue*>(context->NodeAlloc->Alloc(context->NodeAlloc, RecordBytes(size), 0));
  if (!v) return nullptr;
  v->Key = ValueKey(id, code);
  v->Reserved = static_cast<uint32_t>(size);
  void* payload = NodeValue_Payload(v);
  std::memcpy(payload, data, size);
  if (code == TYPE_NODE_REF) {
    Node* held;
    std::memcpy(&held, payload, sizeof(held));
    // The record is now an owner of the node; Node_FreeValue gives this reference back.
    Node_AddRef(held);
  } else if (code == TYPE_ARRAY) {
    // A value owns its own copy of an array's storage.
    auto* array = static_cast<Array*>(payload);
    // The memcpy left the caller's storage pointer in the payload. It is reset before the copy so
    // that the two arrays do not end up sharing a block.
    Array_InitOn(array, nullptr);
    if (!Array_Copy(array, static_cast<const Array*>(data))) {
      // The record is not linked into the node yet, so freeing the block is all the undoing
      // needed.
      context->NodeAlloc->Free(context->NodeAlloc, v, RecordBytes(size));
      return nullptr;
    }
  }
  v->Next = node->Values;
  node->Values = v;
  return payload;
}

// Accepts a record that is already off the list, as Node_SetValue passes it: the walk then finds
// nothing and only the contents and the block are freed.
void Node_FreeValue(Node* node, NodeValue* value) {
  if (!value) return;
  Context* context = Node_Context(node);
  {
    LockGuard lock(context->Lock);
    for (NodeValue** p = &node->Values; *p; p = &(*p)->Next) {
      if (*p == value) {
        *p = value->Next;
        break;
      }
    }
  }
  void* payload = NodeValue_Payload(value);
  switch (value->Key & 0xff) {
    case TYPE_NOTIFY:
      for (Listener* l = *ListHead(value); l;) {
        Listener* next = l->Next;
        context->NodeAlloc->Free(context->NodeAlloc, l, sizeof(Listener));
        l = next;
      }
      break;
    case TYPE_EXPR:
      if (context->ExprRelease) context->ExprRelease(payload, node, context);
      break;
    case TYPE_NODE_REF: {
      Node* held;
      std::memcpy(&held, payload, sizeof(held));
      Node_Release(held);
      break;
    }
    case TYPE_ARRAY:
      Array_Free(static_cast<Array*>(payload));
      break;
    default:
      break;
  }
  context->NodeAlloc->Free(context->NodeAlloc, value, RecordBytes(value->Reserved));
}

void Node_RemoveValue(Node* node, uint32_t id, uint32_t type) {
  Context* context = Node_Context(node);
  NodeValue* v;
  {
    LockGuard lock(context->Lock);
    v = FindRecord(node, ValueKey(id, type));
  }
  Node_FreeValue(node, v);
}

void Node_SetValue(Node* node, uint32_t id, uint32_t type, const void* data) {
  const uint32_t code = Type_Code(type);
  // Empty values are stored as no record at all: setting a number to 0, a text to "" or a node
  // reference to null removes the record, and Node_GetValue then answers with zeros or an empty
  // text.
  bool empty = !data;
  if (!empty) {
    if (code == TYPE_STRING || code == TYPE_TEXT_A || code == TYPE_TEXT_B) {
      empty = !*static_cast<const char16_t*>(data);
    } else if (code == TYPE_ARRAY) {
      empty = Array_Size(static_cast<const Array*>(data)) == 0;
    } else {
      const size_t size = Node_ValueSize(node, id, code, data);
      const auto* p = static_cast<const uint8_t*>(data);
      size_t i = 0;
      while (i < size && !p[i]) ++i;
      empty = i == size;
    }
  }
  if (empty) {
    Node_RemoveValue(node, id, code);
    return;
  }
  // The new record is made before the old one goes: data may point into
  // the old value (a text handed back to its own setter), and a node held
  // by both keeps its count above zero. Out of memory keeps the old value.
  Context* context = Node_Context(node);
  NodeValue* old;
  {
    LockGuard lock(context->Lock);
    old = FindRecord(node, ValueKey(id, code));
    // Node_AddValue takes the same lock again, so the lock must let its holder re-enter. The old
    // record is looked up first because afterwards the search would find the new one.
    if (!Node_AddValue(node, id, code, data)) return;
    if (old) {
      for (NodeValue** p = &node->Values; *p; p = &(*p)->Next) {
        if (*p == old) {
          *p = old->Next;
          break;
        }
      }
    }
  }
  Node_FreeValue(node, old);
}

ErrorCode Node_GetValue(Node* node, uint32_t id, uint32_t type, void* out, size_t outSize) {
  const uint32_t code = Type_Code(type);
  const void* v = Node_FindValue(node, id, code);
  if (code == TYPE_STRING || code == TYPE_TEXT_A || code == TYPE_TEXT_B) {
    // outSize counts bytes, so 2 is just room for the terminator.
    if (!out || outSize < 2) return ERR_INVALID_PARAM;
    Wcs_Copy(static_cast<char16_t*>(out), outSize / 2, v ? static_cast<const char16_t*>(v) : u"");
    return ERR_NONE;
  }
  const size_t size = Node_ParamSize(node, id, code);
  if (!out || outSize < size) return ERR_INVALID_PARAM;
  // A stored value writes its own size and leaves the rest of out alone; a missing one clears all
  // outSize bytes.
  if (v)
    std::memcpy(out, v, size);
  else
    std::memset(out, 0, outSize);
  return ERR_NONE;
}

const char16_t* Node_GetStringValue(Node* node, uint32_t id) {
  const void* v = Node_FindValue(node, id, TYPE_STRING);
  return v ? static_cast<const char16_t*>(v) : kEmptyText;
}

// ---------------------------------------------------------------------------
// Listeners

void Node_AddListener(Node* node, uint32_t id, ListenerFn fn, void* data) {
  assert(id < META_ID_LIMIT && "parameter ids fit 24 bits");
  if (!node || !fn || id >= META_ID_LIMIT) return;
  Context* context = Node_Context(node);
  LockGuard lock(context->Lock);
  NodeValue* v = FindRecord(node, ValueKey(id, TYPE_NOTIFY));
  if (!v) {
    Listener* empty = nullptr;
    if (!Node_AddValue(node, id, TYPE_NOTIFY, &empty)) return;
    // New records go to the head and the lock is still held, so the first record is the one just
    // made.
    v = node->Values;
  }
  auto* l = static_cast<Listener*>(context->NodeAlloc->Alloc(context->NodeAlloc, sizeof(Listener), 0));
  if (!l) return;
  l->Fn = fn;
  l->Data = data;
  // Listeners are put in front, so the one added last is called first. The same pair added twice
  // is called twice, and each Node_RemoveListener takes out one of them.
  l->Next = *ListHead(v);
  *ListHead(v) = l;
}

void Node_AddListenerAndCall(Node* node, uint32_t id, ListenerFn fn, void* data) {
  Node_AddListener(node, id, fn, data);
  // This call is made on the calling thread, whether or not the listener could be stored.
  if (fn) fn(data);
}

void Node_RemoveListener(Node* node, uint32_t id, ListenerFn fn, void* data) {
  if (!node) return;
  Context* context = Node_Context(node);
  Listener* found = nullptr;
  {
    LockGuard lock(context->Lock);
    NodeValue* v = FindRecord(node, ValueKey(id, TYPE_NOTIFY));
    if (!v) return;
    for (Listener** p = ListHead(v); *p; p = &(*p)->Next) {
      if ((*p)->Fn == fn && (*p)->Data == data) {
        found = *p;
        *p = found->Next;
        break;
      }
    }
    // Tells a Node_Notify in progress that its snapshot may be out of date. The count is shared by
    // the whole Context, so a removal on another node also causes a recheck, which costs time but
    // changes no result.
    if (found) std::atomic_ref<uint32_t>(context->ListenerRemovals).fetch_add(1, std::memory_order_relaxed);
  }
  if (found) context->NodeAlloc->Free(context->NodeAlloc, found, sizeof(Listener));
}

namespace {

// Compares by function and data, so a pair that was removed and added again counts as still
// listening.
bool StillListening(Context* context, Node* node, uint32_t id, ListenerFn fn, void* data) {
  LockGuard lock(context->Lock);
  NodeValue* v = FindRecord(node, ValueKey(id, TYPE_NOTIFY));
  if (!v) return false;
  for (Listener* l = *ListHead(v); l; l = l->Next)
    if (l->Fn == fn && l->Data == data) return true;
  return false;
}

// The record outlives its last listener, because Node_RemoveListener leaves it in place; hence the
// test of the list head.
bool HasListener(Context* context, Node* node, uint32_t id) {
  LockGuard lock(context->Lock);
  NodeValue* v = FindRecord(node, ValueKey(id, TYPE_NOTIFY));
  return v && *ListHead(v);
}

}  // namespace

// The node must stay alive until the last listener returns, since the check between calls looks at
// its values again.
void Node_Notify(Node* node, uint32_t id) {
  if (!node) return;
  Context* context = Node_Context(node);
  struct Call {
    ListenerFn fn;
    void* data;
  };
  Call local[16];
  std::vector<Call> more;
  size_t count = 0;
  uint32_t removals;
  {
    // Snapshot under the lock; the calls run without it.
    LockGuard lock(context->Lock);
    NodeValue* v = FindRecord(node, ValueKey(id, TYPE_NOTIFY));
    if (!v) return;
    for (Listener* l = *ListHead(v); l; l = l->Next) {
      if (count < 16)
        local[count] = {l->Fn, l->Data};
      else
        more.push_back({l->Fn, l->Data});
      ++count;
    }
    // Read under the same lock as the snapshot, so any later removal shows up as a different
    // count.
    removals = std::atomic_ref<uint32_t>(context->ListenerRemovals).load(std::memory_order_relaxed);
  }
  for (size_t i = 0; i < count; ++i) {
    // The first 16 calls need no heap memory; call 16 is more[0].
    const Call& c = i < 16 ? local[i] : more[i - 16];
    // A listener removed since the snapshot (by another listener, say) is
    // not called any more.
    if (i > 0 && std::atomic_ref<uint32_t>(context->ListenerRemovals).load(std::memory_order_relaxed) != removals &&
        !StillListening(context, node, id, c.fn, c.data))
      continue;
    c.fn(c.data);
  }
}

void Node_NotifyWithoutLock(Node* node, uint32_t id) {
  if (!node) return;
  NodeValue* v = FindRecord(node, ValueKey(id, TYPE_NOTIFY));
  if (!v) return;
  for (Listener* l = *ListHead(v); l;) {
    // Next is read before the call, so a listener may remove itself here, but it must not remove
    // the one after it.
    Listener* next = l->Next;
    l->Fn(l->Data);
    l = next;
  }
}

void Node_NotifyOnMainThread(Node* node, uint32_t id) {
  if (!node) return;
  Context* context = Node_Context(node);
  // Avoids a post to the UI thread when nobody would hear it.
  if (!HasListener(context, node, id)) return;
  if (context->PostHook && Thread_CurrentId() != context->MainThreadId) {
    // The post holds a reference until the UI thread delivers it.
    Node_AddRef(node);
    // A refused post will not be delivered, so the reference is given back here instead of in
    // Node_DeliverPosted.
    if (!context->PostHook(context->PostData, node, id)) Node_ReleaseNonNull(node);
    return;
  }
  Node_Notify(node, id);
}

void Node_DeliverPosted(Node* node, uint32_t id) {
  if (!node) return;
  Node_Notify(node, id);
  // Gives back the reference taken for the post, so this function must run exactly once for each
  // accepted post.
  Node_ReleaseNonNull(node);
}

void Broadcast_Event(const void* anyNode, uint32_t event, Module* module) {
  if (!anyNode) return;
  Context* context = Context_Of(anyNode);
  Array nodes;
  Array_InitOn(&nodes, nullptr);
  {
    LockGuard lock(context->Lock);
    Module_ListSingletons(context, &nodes, module);
    Node* const* items = Array_Data<Node*>(&nodes);
    // The references keep the listed singletons alive once the lock is gone, while the Set calls
    // run.
    for (size_t i = 0, n = Array_Count<Node*>(&nodes); i < n; ++i) Node_AddRef(items[i]);
  }
  Node* const* items = Array_Data<Node*>(&nodes);
  // The event reaches a node as a Set of the parameter with the event's id and no data; an error
  // from one node does not stop the others.
  for (size_t i = 0, n = Array_Count<Node*>(&nodes); i < n; ++i) {
    (void)Node_Set(items[i], event, nullptr, 0);
    Node_Release(items[i]);
  }
  Array_Free(&nodes);
}
