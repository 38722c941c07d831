// The class registry: class records built from metadata blocks, their
// method tables and parameter lookup tables, class queries and enumeration,
// class texts, and the module bookkeeping.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/object/node.h"

// Sorted lookup table of a class's Get or Set entries.
struct LookupTable {
  uint32_t LastIndex;  // entry count - 1
  uint32_t Reserved;
  struct Item {
    uint32_t Id;
    const MetaEntry* Entry;
  } Items[1];  // LastIndex + 1 entries
};

// Class record states.
inline constexpr int8_t CLASS_WAITING = 0;       // registered, waiting for its parent
inline constexpr int8_t CLASS_READY = 1;
inline constexpr int8_t CLASS_UNAVAILABLE = -2;  // probe refused, or the singleton failed

inline constexpr size_t NODE_STRING_BYTES = 520;  // default string buffer of a parameter
inline constexpr int32_t CLASS_DEFAULT_PRIORITY = 1000;

// One record per (class id, module). The method table follows the fields
// in the same block, so a node's method table leads to its class record.
struct NodeClass {
  const MetaEntry* Meta;  // first entry after META_CLASS; NULL: free for reuse
  Module* Owner;          // the module that registered the class
  NodeClass* Parent;      // NULL while the parent is not registered
  LookupTable* GetTable;  // shared with the parent when the class adds nothing
  LookupTable* SetTable;
  FourCC ParentId;
  uint8_t Flags;
  int8_t State;
  int16_t Priority;  // META_PRIORITY - 1000
  uint32_t VmtSize;
  uint32_t Reserved;
  NodeVmt Vmt;  // VmtSize bytes in all
};

inline NodeClass* Class_FromVmt(const NodeVmt* vmt) {
  return reinterpret_cast<NodeClass*>(reinterpret_cast<uintptr_t>(vmt) - offsetof(NodeClass, Vmt));
}
inline NodeClass* Node_Class(const Node* node) { return Class_FromVmt(node->Vmt); }
inline FourCC Class_Id(const NodeClass* record) { return record->Vmt.ClassId; }

// Module (class NMOD): code that registered classes. The Context is the
// first module ("common").
struct Module {
  Node Base;
  Module* Next;
  uint8_t Keep;       // never unloaded while set
  void* Handle;       // NULL: not loaded code
  const void* Code;   // an address inside the module's code
  uintptr_t CodeStart;
  uintptr_t CodeEnd;
};

// --- registration --------------------------------------------------------------

// Registers every class of a block into module (the Context when NULL).
void Class_Register(Context* context, const MetaEntry* block, Module* module);
void Class_Init(Context* context, NodeClass* record);
// Returns a ready record (and its ready subclasses) to waiting; answers
// non-zero when the class derives from NMOD and was left alone.
int Class_Unregister(Context* context, NodeClass* record);
NodeClass* Class_AllocRecord(Context* context, FourCC id, size_t vmtSize, Module* module);
NodeClass* Class_ResizeRecord(Context* context, NodeClass* record, size_t vmtSize);
bool Class_BuildParamTables(Context* context, NodeClass* record);
void Class_FreeParamTables(Context* context, NodeClass* record);
int Meta_CompareEntries(void* user, const void* a, const void* b);

// --- lookup ------------------------------------------------------------------------

NodeClass* Class_Find(Context* context, FourCC id);
NodeClass* Class_FindInModule(Context* context, FourCC id, Module* module);
NodeClass* Class_FindPreferModule(Context* context, FourCC id, Module* module);
Module* Class_GetModule(Context* context, FourCC id);
bool Class_DerivesFrom(const NodeClass* record, FourCC id);
bool Class_IsA(Context* context, FourCC id, FourCC baseId);
bool Node_IsA(const Node* node, FourCC id);
size_t Class_GetInstanceSize(const NodeClass* record);
// A metadata value of (kind, id) from the class up its chain; META_DYNAMIC
// handlers are asked with node. Class texts fall back to the language table
// between the class's own entries and its ancestors'.
uintptr_t Class_GetMeta(const NodeClass* record, uint32_t kind, uint32_t id, Node* node);
// The entry of (id, kind) in the class chain, or NULL.
const MetaEntry* Class_QueryMeta(const NodeClass* record, uint32_t id, uint32_t kind);
int32_t Class_GetPriority(const NodeClass* record);
void Node_SetClassPriority(Node* node, int32_t priority);
uint32_t Node_GetClassFlags(const Node* node);
const char16_t* Class_GetText(const NodeClass* record, uint32_t number);
const char16_t* Node_GetClassText(const Node* node, uint32_t number);
// Class text n of a class; for an id that is not a class, the language
// table's text of (id, n).
const char16_t* Class_GetTextById(Context* context, FourCC id, uint32_t number);
const char16_t* Node_GetLangText(const void* anyNode, FourCC group, int32_t number);
// The method table of the parent of classId in the node's class chain.
const NodeVmt* Node_GetInheritedVmt(const Node* node, FourCC classId);
Module* Node_GetModule(const Node* node);

// --- enumeration ---------------------------------------------------------------------

// Rating of a candidate class: above 0 keeps it.
using ClassRatingFn = int (*)(void* user, const NodeClass* record);

// With outIds: fills it with the class ids (FourCC each) of the usable
// classes derived from baseId, best first, and answers 0. Without: answers
// the best class id (0 when none).
FourCC Class_Enumerate(Context* context, Array* outIds, FourCC baseId, ClassRatingFn rate, void* user);
void Class_ListDerived(Context* context, Array* outIds, FourCC baseId);
FourCC Class_FindByText(Context* context, Array* outIds, FourCC baseId, uint32_t textNumber, const char16_t* value);
int Class_MatchText(void* user, const NodeClass* record);

// Rating of a class for a media item: 100 for its content type, 80 for its
// extension, plus its probe expression's value on the first bytes.
struct MediaQuery {
  Context* Ctx;
  const char16_t* ContentType;
  const char16_t* Url;
  const uint8_t* Data;
  size_t Length;
};
FourCC Class_FindForMedia(Context* context, Array* outIds, FourCC baseId, const char16_t* contentType,
                          const char16_t* url, const uint8_t* data, size_t length);
int Class_RateForMedia(void* user, const NodeClass* record);
// Evaluates a probe expression over probe bytes (installed by the engine);
// answers the expression's rating: its true value, or its false value (by
// default the true value negated) when it does not hold.
using ProbeEvalFn = int (*)(Context* context, const char16_t* expression, const uint8_t* data, size_t length);
// The Context's hooks for TYPE_EXPR values (installed by the skin toolkit,
// hotkey.h): release, size and copy of an expression payload.
using ExprReleaseFn = void (*)(void* payload, Node* node, Context* context);
using ExprSizeFn = size_t (*)(const void* data, uint32_t id, uint32_t type, Context* context);
using ExprCopyFn = void (*)(Node* node, void* newPayload, const Array* map, Context* context);

// --- modules ---------------------------------------------------------------------------

NodeClass* Class_Acquire(Context* context, NodeClass* record);
void Class_ReleaseModules(Context* context, NodeClass* record);
void Module_DropNodesAndClasses(Context* context, Module* module);
bool Module_UnloadUnused(Context* context, bool force);
// Copies of the singleton table (Node pointers), one module's or all.
void Module_ListSingletons(Context* context, Array* out, Module* module);
void Context_ListSingletons(Context* context, Array* out);

// Creates an instance of a record; registration mode inserts a singleton
// into the table before its constructor runs and adds no reference.
Node* Class_CreateInstance(Context* context, NodeClass* record, bool registrationMode);

// --- name maps and extension lists of classes ---------------------------------------

// Adds every singleton under its class text 5 (its short name, such as
// "Player"); singletons without one are skipped; a name met twice becomes
// ambiguous.
void Array_AddSingletonNames(Array* map, Context* context);
// For the run of class ids [first, last]: true when the extension list of
// *last is non-empty and differs (case-insensitively) from the list of every
// earlier id of the run.
bool Array_IsNewExtList(Context* context, const FourCC* first, const FourCC* last);
