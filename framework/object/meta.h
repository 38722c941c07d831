// Class metadata blocks.
//
// A class is described by a static block of MetaEntry pairs: its id, parent,
// instance size, constructor and destructor, method-table overrides and
// every parameter with its type, storage, limits and hooks. The class
// registry turns blocks into class records.
//
// Blocks are written with the typed builders below. Offsets and sizes come
// only from offsetof/sizeof, a member's size is checked against its
// parameter type, and hooks are checked against the signature of their kind
// at compile time. A hook written for a derived record (ErrorCode(TreeNode*))
// is reached through a generated thunk taking Node*, so no function is ever
// called through a pointer of another type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/types.h"

struct Node;
struct NodeVmt;
struct Context;
struct Array;

// ---------------------------------------------------------------------------
// Entry layout: Key = id << 8 | kind; Value by kind.

struct MetaEntry {
  uint32_t Key;
  uintptr_t Value;
};

inline constexpr uint32_t META_END = 0x00;          // parent class id; key >= 0x100: another class follows
inline constexpr uint32_t META_CLASS = 0x01;        // class id (0: the next number of the class-id counter)
inline constexpr uint32_t META_OPTIONS = 0x02;      // ParamOptions; directly after the storage entry
inline constexpr uint32_t META_PRE_SET = 0x03;      // hook(node) before a write; also the release hook of a member
inline constexpr uint32_t META_POST_SET = 0x04;     // hook(node) -> ErrorCode after a write
inline constexpr uint32_t META_SIZE = 0x0a;         // instance size in bytes
inline constexpr uint32_t META_FLAGS = 0x0b;        // ClassFlags
inline constexpr uint32_t META_PRIORITY = 0x0c;     // priority (stored as value - 1000)
inline constexpr uint32_t META_CREATE = 0x0d;       // constructor(node) -> ErrorCode, root to leaf
inline constexpr uint32_t META_DELETE = 0x0e;       // destructor(node), leaf to root
inline constexpr uint32_t META_VMT_SIZE = 0x0f;     // method table size in bytes
inline constexpr uint32_t META_PROBE = 0x10;        // fn(class id, vmt, 5) -> non-zero: class unavailable
inline constexpr uint32_t META_UNREGISTER = 0x11;   // fn(class id, vmt)
inline constexpr uint32_t META_DYNAMIC_INFO = 0x12; // fn(context, vmt, what, &out) -> answered
inline constexpr uint32_t META_NAME = 0x1e;         // parameter name (UTF-16)
inline constexpr uint32_t META_TYPE = 0x1f;         // ParamTypeWord
inline constexpr uint32_t META_MIN = 0x20;
inline constexpr uint32_t META_MAX = 0x21;
inline constexpr uint32_t META_CLASS_FILTER = 0x22; // class a node parameter must derive from
inline constexpr uint32_t META_ENUM = 0x24;         // language group of the value texts
inline constexpr uint32_t META_KEYWORDS = 0x25;     // comma-separated keywords naming the values (UTF-16)
inline constexpr uint32_t META_BIT = 0x26;          // mask of a TYPE_BIT parameter
inline constexpr uint32_t META_STRING_SIZE = 0x27;  // buffer size in bytes of a string or block parameter
inline constexpr uint32_t META_GET = 0x28;          // getter(node, id, out, size) -> ErrorCode
inline constexpr uint32_t META_SET = 0x29;          // setter(node, id, data, size) -> ErrorCode
inline constexpr uint32_t META_TEXT = 0x2c;         // class text (UTF-16); ids 0..5 are the fixed texts
inline constexpr uint32_t META_EVENT = 0x2d;        // handler(node) -> ErrorCode; several per id allowed
inline constexpr uint32_t META_CONST = 0x2f;        // a constant answered by Meta
inline constexpr uint32_t META_UI_WORD = 0x30;      // a per-parameter word of the settings-page code
inline constexpr uint32_t META_ARRAY_ITEM = 0x31;   // element size of an array parameter
inline constexpr uint32_t META_DYNAMIC = 0x32;      // fn(node, id, kind, &out) -> answered
inline constexpr uint32_t META_ENUM_VALUES = 0x35;  // pointer to an explicit value array
inline constexpr uint32_t META_ENUM_VALUES_SIZE = 0x36;
inline constexpr uint32_t META_ENUM_FILTER = 0x37;  // fn(node, id, value, size) -> keep
inline constexpr uint32_t META_STORE = 0x40;        // | type: member offset, or META_IN_VALUE
inline constexpr uint32_t META_DEFAULT = 0x80;      // | type: id field = member offset, value = initial contents
inline constexpr uint32_t META_METHOD = 0xc0;       // | type: id field = method-table offset, value = the operation

inline constexpr uintptr_t META_IN_VALUE = ~static_cast<uintptr_t>(0);  // stored as a NodeValue
inline constexpr uint32_t META_ID_LIMIT = 1u << 24;                     // ids fit 24 bits

constexpr uint32_t Meta_Kind(uint32_t key) { return key & 0xff; }
constexpr uint32_t Meta_Id(uint32_t key) { return key >> 8; }

// ---------------------------------------------------------------------------
// Parameter types and the type word.

inline constexpr uint32_t TYPE_NONE = 0;
inline constexpr uint32_t TYPE_BOOL = 1;
inline constexpr uint32_t TYPE_INT = 2;
inline constexpr uint32_t TYPE_FRACTION = 3;
inline constexpr uint32_t TYPE_STRING = 4;
inline constexpr uint32_t TYPE_RECT = 5;
inline constexpr uint32_t TYPE_POINT = 6;
inline constexpr uint32_t TYPE_RGB = 7;
inline constexpr uint32_t TYPE_FOURCC = 8;
inline constexpr uint32_t TYPE_FILEPOS = 9;
inline constexpr uint32_t TYPE_NODE = 10;
inline constexpr uint32_t TYPE_META = 11;
inline constexpr uint32_t TYPE_PIN = 12;
inline constexpr uint32_t TYPE_TICK = 13;
inline constexpr uint32_t TYPE_NOTIFY = 14;
inline constexpr uint32_t TYPE_POINTER = 15;
inline constexpr uint32_t TYPE_BINARY = 16;
inline constexpr uint32_t TYPE_INT8 = 18;
inline constexpr uint32_t TYPE_INT16 = 19;
inline constexpr uint32_t TYPE_NUMBER = 20;
inline constexpr uint32_t TYPE_INT64 = 21;
inline constexpr uint32_t TYPE_FUNCTION = 22;
inline constexpr uint32_t TYPE_NODE_REF = 23;
inline constexpr uint32_t TYPE_BIT = 24;
inline constexpr uint32_t TYPE_PARAM_REF = 25;
inline constexpr uint32_t TYPE_EVENT = 26;
inline constexpr uint32_t TYPE_EXPR = 27;
inline constexpr uint32_t TYPE_ARRAY = 30;
inline constexpr uint32_t TYPE_TEXT_A = 31;  // UTF-16 texts kept only as NodeValues
inline constexpr uint32_t TYPE_TEXT_B = 32;
inline constexpr uint32_t TYPE_FIXED = 36;
inline constexpr uint32_t TYPE_COUNT = 40;

// ParamTypeWord: bits 0-5 type, bits 8-23 flags, bits 24-28 display format.
inline constexpr uint32_t TYPE_MASK = 0x3f;
inline constexpr uint32_t TFLAG_OMIT_EMPTY = 0x100;  // nothing written when zero or empty
inline constexpr uint32_t TFLAG_READONLY = 0x200;    // read-only for users: not copied, not saved
inline constexpr uint32_t TFLAG_SAVE = 0x400;        // saved in config.xml
inline constexpr uint32_t TFLAG_SETTING = 0x800;     // a row of the class's settings page
inline constexpr uint32_t TFLAG_INPUT = 0x1000;      // input pin
inline constexpr uint32_t TFLAG_OUTPUT = 0x2000;     // output pin
inline constexpr uint32_t TFLAG_VOLATILE = 0x4000;   // never copied or saved
inline constexpr uint32_t TFLAG_NODUMP = 0x80000;    // left out of the node dump
// Flags for the code above the object model, named here so every layer
// writes them by name.
inline constexpr uint32_t TFLAG_NOTIFIES = 0x20000;    // notifies its changes: skin expressions reading it re-run
inline constexpr uint32_t TFLAG_REPEATABLE = 0x40000;  // repeats while its button is held
inline constexpr uint32_t TFLAG_HOTKEY = 0x100000;     // may be a hot key's command (the command list offers it)
inline constexpr uint32_t TFLAG_DISPLAY = 0x200000;    // the display form (for people) of a text, not the storage form
inline constexpr uint32_t TFLAG_CHOICES = 0x400000;    // may have a choice list (asked through id | 0x40000)
constexpr uint32_t Type_Code(uint32_t typeWord) { return typeWord & TYPE_MASK; }
constexpr uint32_t Type_Format(uint32_t typeWord) { return (typeWord >> 24) & 0x1f; }
constexpr uint32_t Type_WithFormat(uint32_t typeWord, uint32_t format) { return typeWord | (format << 24); }

// ParamOptions (value of META_OPTIONS).
inline constexpr uint32_t POPT_NO_SET = 0x01;         // not writable through Set
inline constexpr uint32_t POPT_SKIP_UNCHANGED = 0x02; // an unchanged value: no hooks, no notification
inline constexpr uint32_t POPT_NOTIFY = 0x04;         // notify listeners after every effective Set
inline constexpr uint32_t POPT_CHECK_CLASS = 0x08;    // a new node must derive from META_CLASS_FILTER
inline constexpr uint32_t POPT_NEED_VALUE = 0x10;     // Get of an absent NodeValue: ERR_INVALID_DATA

// ClassFlags (META_FLAGS).
inline constexpr uint32_t CFLAG_SINGLETON = 0x01;
inline constexpr uint32_t CFLAG_SETTINGS = 0x02;   // listed as a settings page
inline constexpr uint32_t CFLAG_SAVE = 0x04;       // saved to config.xml
inline constexpr uint32_t CFLAG_ABSTRACT = 0x08;
inline constexpr uint32_t CFLAG_TRANSIENT = 0x10;  // left out of the node dump
inline constexpr uint32_t CFLAG_NOT_OWNED = 0x20;  // instance memory not owned by the framework

// Class text ids.
inline constexpr uint32_t CTEXT_NAME = 0;
inline constexpr uint32_t CTEXT_CONTENT_TYPES = 1;
inline constexpr uint32_t CTEXT_EXTENSIONS = 2;
inline constexpr uint32_t CTEXT_PROBE = 3;
inline constexpr uint32_t CTEXT_SCHEMES = 4;
inline constexpr uint32_t CTEXT_PAGE = 5;

// Records of the pointer-holding parameter types (in-memory forms).
struct Pin {
  Node* Node_;
  uint32_t Id;
};
struct ParamRef {
  Node* Node_;
  uint32_t Id;
};
// Tag callback {Fn, Data, Stream} through which readers report tags.
struct MetaHook {
  void (*Fn)(void* data, FourCC key, int32_t stream, const char16_t* text);
  void* Data;
  int32_t Stream;
};

// Storage size of a ParamType code (0 for codes out of range). Pointer
// types have their host sizes.
size_t Param_TypeSize(uint32_t typeWord);

namespace meta_detail {

// Storage size of each type as a member of a record (host sizes).
constexpr size_t StorageSize(uint32_t type);

}  // namespace meta_detail

// ---------------------------------------------------------------------------
// Node records: Node itself, or a standard-layout struct whose first member,
// named Base, is a node record. Method tables are built the same way from
// NodeVmt.

namespace meta_detail {

template <typename T, typename Root>
constexpr bool IsRecordOf() {
  if constexpr (std::is_same_v<T, Root>) {
    return true;
  } else if constexpr (requires { &T::Base; }) {
    if constexpr (std::is_standard_layout_v<T>)
      return offsetof(T, Base) == 0 && IsRecordOf<std::remove_cv_t<decltype(T::Base)>, Root>();
    else
      return false;
  } else {
    return false;
  }
}

}  // namespace meta_detail

template <typename T>
concept NodeRecord = meta_detail::IsRecordOf<T, Node>();

template <typename T>
concept VmtRecord = meta_detail::IsRecordOf<T, NodeVmt>();

// Typed hook signatures as the framework calls them.
using CreateFn = ErrorCode (*)(Node*);
using DeleteFn = void (*)(Node*);
using PreSetFn = void (*)(Node*);
using PostSetFn = ErrorCode (*)(Node*);
using EventFn = ErrorCode (*)(Node*);
using GetFn = ErrorCode (*)(Node*, uint32_t id, void* out, size_t size);
using SetFn = ErrorCode (*)(Node*, uint32_t id, const void* data, size_t size);
using ProbeFn = int (*)(FourCC classId, const NodeVmt* vmt, int what);
using UnregisterFn = void (*)(FourCC classId, const NodeVmt* vmt);
using DynamicInfoFn = int (*)(Context* context, const NodeVmt* vmt, int what, int32_t* out);
using DynamicFn = int (*)(Node*, uint32_t id, uint32_t kind, uintptr_t* out);
using EnumFilterFn = int (*)(Node*, uint32_t id, const void* value, size_t size);

namespace meta_detail {

template <typename F>
struct FirstArg;
template <typename R, typename A, typename... Rest>
struct FirstArg<R (*)(A, Rest...)> {
  using type = A;
};

// The record a node hook is written for (Node or a node record).
template <auto Fn>
using HookRecord = std::remove_pointer_t<typename FirstArg<decltype(Fn)>::type>;

template <auto Fn>
constexpr void CheckNodeHook() {
  static_assert(NodeRecord<HookRecord<Fn>>, "a node hook takes Node* or a pointer to a node record");
}

template <auto Fn>
ErrorCode NodeErrThunk(Node* n) {
  return Fn(reinterpret_cast<HookRecord<Fn>*>(n));
}
template <auto Fn>
void NodeVoidThunk(Node* n) {
  Fn(reinterpret_cast<HookRecord<Fn>*>(n));
}
template <auto Fn>
ErrorCode GetThunk(Node* n, uint32_t id, void* out, size_t size) {
  return Fn(reinterpret_cast<HookRecord<Fn>*>(n), id, out, size);
}
template <auto Fn>
ErrorCode SetThunk(Node* n, uint32_t id, const void* data, size_t size) {
  return Fn(reinterpret_cast<HookRecord<Fn>*>(n), id, data, size);
}
template <auto Fn>
int DynamicThunk(Node* n, uint32_t id, uint32_t kind, uintptr_t* out) {
  return Fn(reinterpret_cast<HookRecord<Fn>*>(n), id, kind, out);
}
template <auto Fn>
int EnumFilterThunk(Node* n, uint32_t id, const void* value, size_t size) {
  return Fn(reinterpret_cast<HookRecord<Fn>*>(n), id, value, size);
}

template <typename F>
uintptr_t FnValue(F fn) {
  return reinterpret_cast<uintptr_t>(fn);
}

// Hook of a node kind: the exact Node* signature is stored as it is, a
// record-typed one through its thunk.
template <auto Fn, typename Want, auto Thunk>
uintptr_t NodeHook() {
  CheckNodeHook<Fn>();
  if constexpr (std::is_same_v<decltype(Fn), Want>)
    return FnValue(Fn);
  else
    return FnValue(Thunk);
}

}  // namespace meta_detail

constexpr uint32_t MetaKey(uint32_t id, uint32_t kind) { return id << 8 | kind; }

// --- class framing ---------------------------------------------------------

inline MetaEntry MetaClass(FourCC id) { return {META_CLASS, id}; }
// Ends a class; more = another class of the same block follows.
inline MetaEntry MetaEnd(FourCC parent, bool more = false) { return {more ? 0x100u : 0u, parent}; }

template <NodeRecord Record>
inline MetaEntry MetaSize() {
  return {META_SIZE, sizeof(Record)};
}
template <VmtRecord Vmt>
inline MetaEntry MetaVmtSize() {
  return {META_VMT_SIZE, sizeof(Vmt)};
}
inline MetaEntry MetaFlags(uint32_t classFlags) { return {META_FLAGS, classFlags & 0xff}; }
inline MetaEntry MetaPriority(int32_t priority) { return {META_PRIORITY, static_cast<uintptr_t>(priority)}; }
inline MetaEntry MetaText(uint32_t textId, const char16_t* text) {
  return {MetaKey(textId, META_TEXT), reinterpret_cast<uintptr_t>(text)};
}

template <auto Fn>
MetaEntry MetaCreate() {
  return {META_CREATE, meta_detail::NodeHook<Fn, CreateFn, &meta_detail::NodeErrThunk<Fn>>()};
}
template <auto Fn>
MetaEntry MetaDelete() {
  return {META_DELETE, meta_detail::NodeHook<Fn, DeleteFn, &meta_detail::NodeVoidThunk<Fn>>()};
}
template <ProbeFn Fn>
MetaEntry MetaProbe() {
  return {META_PROBE, meta_detail::FnValue(Fn)};
}
template <UnregisterFn Fn>
MetaEntry MetaUnregister() {
  return {META_UNREGISTER, meta_detail::FnValue(Fn)};
}
template <DynamicInfoFn Fn>
MetaEntry MetaDynamicInfo() {
  return {META_DYNAMIC_INFO, meta_detail::FnValue(Fn)};
}

// --- parameter description ---------------------------------------------------

inline MetaEntry MetaName(uint32_t id, const char16_t* name) {
  return {MetaKey(id, META_NAME), reinterpret_cast<uintptr_t>(name)};
}
inline MetaEntry MetaType(uint32_t id, uint32_t typeWord) { return {MetaKey(id, META_TYPE), typeWord}; }
inline MetaEntry MetaMin(uint32_t id, int32_t v) {
  return {MetaKey(id, META_MIN), static_cast<uintptr_t>(static_cast<uint32_t>(v))};
}
inline MetaEntry MetaMax(uint32_t id, int32_t v) {
  return {MetaKey(id, META_MAX), static_cast<uintptr_t>(static_cast<uint32_t>(v))};
}
inline MetaEntry MetaClassFilter(uint32_t id, FourCC classId) { return {MetaKey(id, META_CLASS_FILTER), classId}; }
inline MetaEntry MetaEnum(uint32_t id, FourCC group) { return {MetaKey(id, META_ENUM), group}; }
inline MetaEntry MetaKeywords(uint32_t id, const char16_t* list) {
  return {MetaKey(id, META_KEYWORDS), reinterpret_cast<uintptr_t>(list)};
}
inline MetaEntry MetaBit(uint32_t id, uint32_t mask) { return {MetaKey(id, META_BIT), mask}; }
inline MetaEntry MetaStringSize(uint32_t id, size_t bytes) { return {MetaKey(id, META_STRING_SIZE), bytes}; }
inline MetaEntry MetaConst(uint32_t id, uintptr_t value) { return {MetaKey(id, META_CONST), value}; }
inline MetaEntry MetaUiWord(uint32_t id, uint32_t value) { return {MetaKey(id, META_UI_WORD), value}; }
inline MetaEntry MetaArrayItem(uint32_t id, size_t size) { return {MetaKey(id, META_ARRAY_ITEM), size}; }
template <typename T, size_t N>
MetaEntry MetaEnumValues(uint32_t id, const T (&values)[N]) {
  return {MetaKey(id, META_ENUM_VALUES), reinterpret_cast<uintptr_t>(values)};
}
inline MetaEntry MetaEnumValuesSize(uint32_t id, size_t bytes) { return {MetaKey(id, META_ENUM_VALUES_SIZE), bytes}; }

template <auto Fn>
MetaEntry MetaGet(uint32_t id) {
  return {MetaKey(id, META_GET), meta_detail::NodeHook<Fn, GetFn, &meta_detail::GetThunk<Fn>>()};
}
template <auto Fn>
MetaEntry MetaSet(uint32_t id) {
  return {MetaKey(id, META_SET), meta_detail::NodeHook<Fn, SetFn, &meta_detail::SetThunk<Fn>>()};
}
template <auto Fn>
MetaEntry MetaEvent(uint32_t id) {
  return {MetaKey(id, META_EVENT), meta_detail::NodeHook<Fn, EventFn, &meta_detail::NodeErrThunk<Fn>>()};
}
template <auto Fn>
MetaEntry MetaDynamic(uint32_t id) {
  return {MetaKey(id, META_DYNAMIC), meta_detail::NodeHook<Fn, DynamicFn, &meta_detail::DynamicThunk<Fn>>()};
}
template <auto Fn>
MetaEntry MetaEnumFilter(uint32_t id) {
  return {MetaKey(id, META_ENUM_FILTER),
          meta_detail::NodeHook<Fn, EnumFilterFn, &meta_detail::EnumFilterThunk<Fn>>()};
}

// --- storage groups: the storage entry, then optionally OPTIONS, PRE_SET,
// POST_SET in this order -------------------------------------------------------

namespace meta_detail {

constexpr size_t StorageSize(uint32_t type) {
  switch (type) {
    case TYPE_NONE: case TYPE_EVENT: return 0;
    case TYPE_BOOL: case TYPE_INT: case TYPE_RGB: case TYPE_FOURCC: case TYPE_TICK: case TYPE_NUMBER:
    case TYPE_BIT: case TYPE_FIXED: case 28: case 33: case 34: return 4;
    case TYPE_FRACTION: return sizeof(Fraction);
    case TYPE_STRING: case TYPE_BINARY: case TYPE_EXPR: case TYPE_TEXT_A: case TYPE_TEXT_B: return 520;
    case TYPE_RECT: return sizeof(Rect);
    case TYPE_POINT: return sizeof(Point);
    case TYPE_FILEPOS: return sizeof(filepos_t);
    case TYPE_NODE: case TYPE_NODE_REF: case TYPE_NOTIFY: case TYPE_POINTER: return sizeof(void*);
    case TYPE_FUNCTION: return sizeof(void (*)());
    case TYPE_META: return sizeof(MetaHook);
    case TYPE_PIN: return sizeof(Pin);
    case TYPE_PARAM_REF: return sizeof(ParamRef);
    case 17: case 29: case TYPE_INT64: return 8;
    case TYPE_INT8: return 1;
    case TYPE_INT16: return 2;
    case TYPE_ARRAY: return 2 * sizeof(void*);
    case 35: return 16;
    default: return 0;
  }
}

template <uint32_t Type, size_t MemberSize>
constexpr void CheckMember() {
  static_assert(Type < TYPE_COUNT, "unknown parameter type");
  if constexpr (Type == TYPE_STRING || Type == TYPE_BINARY || Type == TYPE_TEXT_A || Type == TYPE_TEXT_B) {
    // Text and block members have their own buffer size (META_STRING_SIZE).
    static_assert(MemberSize >= 2, "a string or block member needs a buffer");
  } else {
    static_assert(MemberSize == StorageSize(Type), "member size does not match the parameter type");
  }
}

template <uint32_t Type, size_t MemberSize>
MetaEntry Store(uint32_t id, size_t offset) {
  CheckMember<Type, MemberSize>();
  return {MetaKey(id, META_STORE | Type), offset};
}

template <uint32_t Type, size_t MemberSize, typename V>
MetaEntry Default(size_t offset, V value) {
  CheckMember<Type, MemberSize>();
  static_assert(StorageSize(Type) == MemberSize && StorageSize(Type) != 520,
                "defaults are for members of fixed size (not texts or blocks)");
  static_assert(sizeof(V) <= sizeof(uintptr_t), "a default value fits one word");
  uintptr_t word;
  if constexpr (std::is_pointer_v<V> || std::is_function_v<std::remove_pointer_t<V>>)
    word = reinterpret_cast<uintptr_t>(value);
  else
    word = static_cast<uintptr_t>(value);
  return {MetaKey(static_cast<uint32_t>(offset), META_DEFAULT | Type), word};
}

}  // namespace meta_detail

// A parameter stored in a member of the instance record.
#define META_STORE(id, type, Record, member) \
  (::meta_detail::Store<(type), sizeof(Record::member)>((id), offsetof(Record, member)))
// A string member: also declares its buffer size.
#define META_STORE_STRING(id, Record, member) \
  MetaStringSize((id), sizeof(Record::member)), META_STORE((id), TYPE_STRING, Record, member)
// Initial contents of a member, written before the constructors run.
#define META_DEFAULT(type, Record, member, value) \
  (::meta_detail::Default<(type), sizeof(Record::member)>(offsetof(Record, member), (value)))
// An operation of the method table: the function must have the slot's type.
#define META_METHOD(Vmt, slot, fn)                                                               \
  (MetaEntry{MetaKey(static_cast<uint32_t>(offsetof(Vmt, slot)), META_METHOD | TYPE_FUNCTION),       \
             reinterpret_cast<uintptr_t>(static_cast<decltype(((Vmt*)nullptr)->slot)>(fn))})

// A parameter kept as a NodeValue on the node.
inline MetaEntry MetaStoreValue(uint32_t id, uint32_t type) { return {MetaKey(id, META_STORE | type), META_IN_VALUE}; }
inline MetaEntry MetaOptions(uint32_t id, uint32_t options) { return {MetaKey(id, META_OPTIONS), options}; }
template <auto Fn>
MetaEntry MetaPreSet(uint32_t id) {
  return {MetaKey(id, META_PRE_SET), meta_detail::NodeHook<Fn, PreSetFn, &meta_detail::NodeVoidThunk<Fn>>()};
}
template <auto Fn>
MetaEntry MetaPostSet(uint32_t id) {
  return {MetaKey(id, META_POST_SET), meta_detail::NodeHook<Fn, PostSetFn, &meta_detail::NodeErrThunk<Fn>>()};
}
