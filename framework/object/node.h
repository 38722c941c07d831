// Nodes: instances of registered classes, with typed parameters read and
// written by id, dynamic values hung on the node, listeners and broadcast
// events.
//
// Every node record is a standard-layout struct whose first member (Base)
// is its parent class's record, down to Node. The framework allocates
// instances as zeroed bytes and never runs C++ constructors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types.h"
#include "framework/object/meta.h"
#include "framework/runtime/array.h"

struct Context;
struct Module;
struct NodeClass;
struct NodeValue;

// Method table of class NODE; subclasses embed it first (Base) and append
// their own slots. Word 0 leads every node to its Context, word 1 holds the
// class id.
struct NodeVmt {
  Context* Ctx;
  FourCC ClassId;
  // Every id that has a type in the class chain, root class first.
  ErrorCode (*Enum)(Node* node, Array* outIds);
  ErrorCode (*Get)(Node* node, uint32_t id, void* out, size_t size);
  ErrorCode (*Set)(Node* node, uint32_t id, const void* data, size_t size);
  // A metadata value of a parameter (0 when absent).
  uintptr_t (*Meta)(Node* node, uint32_t id, uint32_t kind);
  // The id of a parameter name (ASCII case-insensitive), 0 when none.
  uint32_t (*FindParam)(Node* node, const char16_t* name);
};

struct Node {
  NodeVmt* Vmt;
  NodeValue* Values;  // dynamic values, newest first
  int32_t RefCount;   // changed atomically
};

// A value hung on a node: key = id << 8 | ParamType code, payload after the
// header (its size depends on the value: strings use their length).
struct NodeValue {
  NodeValue* Next;
  uint32_t Key;
  uint32_t Reserved;
  // payload follows, 8-byte aligned
};
inline void* NodeValue_Payload(NodeValue* v) { return v + 1; }

// Listener of a parameter: called with its own data only.
using ListenerFn = int (*)(void* data);

// Parameter ids of NODE and the broadcast events (sent to singletons as
// Set(id, NULL, 0)).
inline constexpr uint32_t PARAM_NAME = 5;      // tree-node name (string NodeValue)
inline constexpr uint32_t EVENT_INSTALL = 6;
inline constexpr uint32_t EVENT_UNINSTALL = 7;
inline constexpr uint32_t EVENT_STARTUP = 8;
inline constexpr uint32_t EVENT_CONFIG_LOADED = 9;
inline constexpr uint32_t EVENT_SHUTDOWN = 10;
inline constexpr uint32_t PARAM_DELETED = 11;  // listeners called when the node is deleted
inline constexpr uint32_t PARAM_MODULE_NAME = 0x80;

// Sub-query ids of a parameter.
inline constexpr uint32_t PARAM_ENUM_LIST = 0x10000;    // id | this: its choice list (EnumList)
inline constexpr uint32_t PARAM_PIN_FORMAT = 0x10000;   // pin id | this: its packet format
inline constexpr uint32_t PARAM_PIN_PROCESS = 0x20000;  // pin id | this: its packet function
inline constexpr uint32_t PARAM_HAS_CHOICES = 0x40000;  // id | this: whether the list has choices

// Answer of the choice-list sub-query; both Arrays belong to the caller
// (EnumList_Free).
struct EnumList {
  uint32_t ElementSize;
  Array Texts;   // UTF-16 texts, each with its terminator, one after another
  Array Values;  // ElementSize bytes per value
};

// (id, type word) pair of Node_ListParams and Node_GetParamInfo.
struct ParamInfo {
  uint32_t Id;
  uint32_t TypeWord;
};

// (old node, new node) pair of a copy map.
struct NodePair {
  Node* Old;
  Node* New;
};

inline Context* Node_Context(const Node* node) { return node->Vmt->Ctx; }
inline FourCC Node_ClassId(const Node* node) { return node->Vmt->ClassId; }

// --- life ------------------------------------------------------------------

// A new node of the class (a new reference); for a singleton class the
// singleton with one more reference. NULL for an unknown, abstract,
// unusable or failing class.
Node* Node_Create(const void* anyNode, FourCC classId);
// Builds a node inside caller-owned memory of size bytes.
[[nodiscard]] ErrorCode Node_Construct(const void* anyNode, void* memory, size_t size, FourCC classId);
// Undoes Node_Construct without freeing the memory.
void Node_Destruct(Node* node);
Node* Node_AddRef(Node* node);
void Node_Release(Node* node);  // NULL allowed
void Node_ReleaseNonNull(Node* node);
// Called when the last reference goes.
void Node_Destroy(Node* node);
// The singleton of a class, borrowed (no reference added), or NULL.
Node* Node_FindSingleton(const void* anyNode, FourCC classId);
// Memory from the Context's node allocator (size given back on free).
void* Node_Alloc(const void* anyNode, size_t size);
void Node_Free(const void* anyNode, void* block, size_t size);

// --- parameters ------------------------------------------------------------

inline ErrorCode Node_Get(Node* node, uint32_t id, void* out, size_t size) {
  return node->Vmt->Get(node, id, out, size);
}
inline ErrorCode Node_Set(Node* node, uint32_t id, const void* data, size_t size) {
  return node->Vmt->Set(node, id, data, size);
}
inline uintptr_t Node_Meta(Node* node, uint32_t id, uint32_t kind) { return node->Vmt->Meta(node, id, kind); }
inline ErrorCode Node_Enum(Node* node, Array* outIds) { return node->Vmt->Enum(node, outIds); }
inline uint32_t Node_FindParam(Node* node, const char16_t* name) { return node->Vmt->FindParam(node, name); }

// Typed helpers that keep sizes out of callers.
int32_t Node_GetInt(Node* node, uint32_t id);  // 0 when Get fails
ErrorCode Node_SetInt(Node* node, uint32_t id, int32_t value);
bool Node_GetBool(Node* node, uint32_t id);
ErrorCode Node_SetBool(Node* node, uint32_t id, bool value);
Node* Node_GetNode(Node* node, uint32_t id);  // NULL when Get fails
ErrorCode Node_SetNode(Node* node, uint32_t id, Node* value);
ErrorCode Node_GetString(Node* node, uint32_t id, char16_t* out, size_t count);
ErrorCode Node_SetString(Node* node, uint32_t id, const char16_t* text);
ErrorCode Node_SendEvent(Node* node, uint32_t id);  // Set(id, NULL, 0)

// The NODE operations (the default method-table entries).
ErrorCode NodeBase_Enum(Node* node, Array* outIds);
ErrorCode NodeBase_Get(Node* node, uint32_t id, void* out, size_t size);
ErrorCode NodeBase_Set(Node* node, uint32_t id, const void* data, size_t size);
uintptr_t NodeBase_Meta(Node* node, uint32_t id, uint32_t kind);
uint32_t NodeBase_FindParam(Node* node, const char16_t* name);

bool Node_GetParamInfo(Node* node, uint32_t id, ParamInfo* out);
// {id, type word} of every typed parameter of Enum, appended to out.
void Node_ListParams(Node* node, Array* out);
void Node_ToggleParam(Node* node, uint32_t id);

size_t Node_ParamSize(Node* node, uint32_t id, uint32_t typeWord);
size_t Node_ValueSize(Node* node, uint32_t id, uint32_t typeWord, const void* data);
bool Param_Equal(uint32_t type, const void* a, const void* b, size_t size);
bool Node_ParamEqual(Node* node, uint32_t id, uint32_t typeWord, const void* a, const void* b);

// Copies the copyable parameters of src to dst through Get and Set (root
// class first); node values are mapped through map (an Array of NodePair).
void Class_CopyParams(const NodeClass* record, Node* dst, Node* src, const Array* map);
// Both nodes of the same class: copies src's expression and text values,
// then its parameters.
void Node_CopyParams(Node* dst, Node* src, const Array* map);
// Replaces *node by its copy when it is the old node of a pair of map.
void Param_MapNode(const Array* map, Node** node);

// Getters for the sub-queries id | PARAM_ENUM_LIST and id | PARAM_HAS_CHOICES.
// For an array param (TYPE_ARRAY) the list's ElementSize is the size of
// one element (META_ARRAY_ITEM, 0 when not declared): the array's info,
// answered even when it offers no choices.
ErrorCode Param_GetEnumList(Node* node, uint32_t id, void* out, size_t size);
ErrorCode Param_HasChoices(Node* node, uint32_t id, void* out, size_t size);
ErrorCode Param_GetClassList(Node* node, uint32_t id, void* out, size_t size);
ErrorCode Param_GetClassListOrNone(Node* node, uint32_t id, void* out, size_t size);
// The answer buffer of a choice-list getter (out, size) as an empty list
// of elementSize-byte values; NULL when it is no EnumList.
EnumList* EnumList_Start(void* out, size_t size, uint32_t elementSize);
// Frees the two Arrays of an EnumList.
void EnumList_Free(EnumList* list);

// --- node values -------------------------------------------------------------

void* Node_FindValue(Node* node, uint32_t id, uint32_t type);
void* Node_AddValue(Node* node, uint32_t id, uint32_t type, const void* data);
void Node_RemoveValue(Node* node, uint32_t id, uint32_t type);
// Replaces the value; a value of all-zero bytes (or an empty text) only removes.
void Node_SetValue(Node* node, uint32_t id, uint32_t type, const void* data);
ErrorCode Node_GetValue(Node* node, uint32_t id, uint32_t type, void* out, size_t outSize);
const char16_t* Node_GetStringValue(Node* node, uint32_t id);
// Unlinks (when linked) and frees one value record.
void Node_FreeValue(Node* node, NodeValue* value);

// --- listeners and events ----------------------------------------------------

void Node_AddListener(Node* node, uint32_t id, ListenerFn fn, void* data);
void Node_AddListenerAndCall(Node* node, uint32_t id, ListenerFn fn, void* data);
void Node_RemoveListener(Node* node, uint32_t id, ListenerFn fn, void* data);
// Calls every listener of id, newest first, on the calling thread. A
// listener removed while the notification runs is not called after its
// removal.
void Node_Notify(Node* node, uint32_t id);
// Node_Notify for the crash report: the list is walked as it stands, without
// the Context's lock (another thread may hold it for good) and without
// allocating; the caller guards against faults.
void Node_NotifyWithoutLock(Node* node, uint32_t id);
// Off the UI thread, with a post hook installed, the notification is posted
// to the UI thread instead; the post carries a reference to the node, which
// Node_DeliverPosted gives back after notifying.
void Node_NotifyOnMainThread(Node* node, uint32_t id);
void Node_DeliverPosted(Node* node, uint32_t id);
// Set(event, NULL, 0) on every singleton (of one module, or all), in
// class-id order; results are ignored.
void Broadcast_Event(const void* anyNode, uint32_t event, Module* module);
