// Parameters: Get and Set through the class lookup tables, metadata and
// names, sizes and equality, copying between nodes and choice lists.
#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/registry_internal.h"
#include "framework/text/wcs.h"

using namespace registry;

namespace {

// Text is sized by its terminator instead of a fixed byte count, so the exact size checks below
// leave these types out.
bool IsTextType(uint32_t type) { return type == TYPE_STRING || type == TYPE_TEXT_A || type == TYPE_TEXT_B; }

// Types whose storage size is looked up per param through StringBytes. TYPE_STRING is absent
// because Node_ParamSize answers it with the fixed default before asking here.
bool IsBlockType(uint32_t type) {
  return type == TYPE_BINARY || type == TYPE_EXPR || type == TYPE_TEXT_A || type == TYPE_TEXT_B;
}

// Lets Param_Equal treat a null side as a value of all zero bytes.
bool AllZero(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i)
    if (p[i]) return false;
  return true;
}

// The storage entry a table item stands for, and the mask of a TYPE_BIT one.
const MetaEntry* ResolveStore(const LookupTable* table, ptrdiff_t index, const MetaEntry** bit) {
  // A bit param takes two neighbouring table items, the store and then its META_BIT mask, and a
  // lookup by id may land on either. The pair must stay adjacent in the table, since only the
  // direct neighbour is looked at.
  const MetaEntry* e = table->Items[index].Entry;
  *bit = nullptr;
  if (Meta_Kind(e->Key) == META_BIT) {
    *bit = e;
    // A mask at index 0 has no store before it. The null result makes Get and Set answer
    // ERR_INVALID_PARAM.
    return index > 0 ? table->Items[index - 1].Entry : nullptr;
  }
  // LastIndex is the index of the last valid item, not a count, so the strict comparison keeps
  // index + 1 inside the table.
  if (IsStore(e) && StoreType(e) == TYPE_BIT && static_cast<uint32_t>(index) < table->LastIndex &&
      Meta_Kind(table->Items[index + 1].Entry->Key) == META_BIT)
    *bit = table->Items[index + 1].Entry;
  return e;
}

// The size is in bytes, so callers halve it to get characters. A param without META_STRING_SIZE
// gets the default.
size_t StringBytes(Node* node, uint32_t id) {
  const size_t bytes = Node_Meta(node, id, META_STRING_SIZE);
  return bytes ? bytes : NODE_STRING_BYTES;
}

}  // namespace

// ---------------------------------------------------------------------------
// Get and Set

ErrorCode NodeBase_Get(Node* node, uint32_t id, void* out, size_t size) {
  // The class's table decides how the param is read: through a getter function, from the node's
  // value list, or from a member at a byte offset.
  const LookupTable* table = Node_Class(node)->GetTable;
  const ptrdiff_t index = TableFind(table, id);
  if (index < 0) return ERR_INVALID_PARAM;
  const MetaEntry* e = table->Items[index].Entry;
  // A getter takes over completely and receives out and size unchecked, so it has to validate them
  // itself.
  if (Meta_Kind(e->Key) == META_GET) return reinterpret_cast<GetFn>(e->Value)(node, id, out, size);
  const MetaEntry* bit;
  const MetaEntry* store = ResolveStore(table, index, &bit);
  if (!store || !IsStore(store)) return ERR_INVALID_PARAM;
  const uint32_t type = StoreType(store);

  const void* source;
  // Value is either the marker META_IN_VALUE or the member's byte offset from the start of the
  // node.
  if (store->Value == META_IN_VALUE) {
    source = Node_FindValue(node, id, type);
    if (!source) {
      // A value that was never stored is an error only for params marked POPT_NEED_VALUE. For the
      // others it reads as zeros, which is also the empty string for text.
      if (StoreOptions(store) & POPT_NEED_VALUE) return ERR_INVALID_DATA;
      if (out && size) std::memset(out, 0, size);
      return ERR_NONE;
    }
  } else {
    source = reinterpret_cast<const uint8_t*>(node) + store->Value;
  }
  if (IsTextType(type)) {
    // Two bytes are the least that can hold the terminator. Longer text is limited to size / 2
    // characters, so the caller's buffer need not match the stored size.
    if (!out || size < 2) return ERR_INVALID_DATA;
    Wcs_Copy(static_cast<char16_t*>(out), size / 2, static_cast<const char16_t*>(source));
    return ERR_NONE;
  }
  if (type == TYPE_BIT) {
    // A bit is handed out as a 4-byte integer of 0 or 1, not as the masked word: flags 0x6 with
    // mask 0x4 give 1, not 4.
    if (size != 4 || !bit) return ERR_INVALID_DATA;
    uint32_t flags;
    std::memcpy(&flags, source, 4);
    const int32_t v = (flags & static_cast<uint32_t>(bit->Value)) ? 1 : 0;
    std::memcpy(out, &v, 4);
    return ERR_NONE;
  }
  // Other types need the exact size; a larger buffer is refused as well, so callers must know the
  // param's type.
  if (size != Node_ParamSize(node, id, type)) return ERR_INVALID_DATA;
  if (size) std::memcpy(out, source, size);
  return ERR_NONE;
}

// The order is: checks, comparison with the current value, pre-set hook, write, post-set hook,
// notification. A rejected or unchanged value returns before the hooks and the notification.
ErrorCode NodeBase_Set(Node* node, uint32_t id, const void* data, size_t size) {
  const LookupTable* table = Node_Class(node)->SetTable;
  const ptrdiff_t index = TableFind(table, id);
  if (index < 0) return ERR_INVALID_PARAM;
  const MetaEntry* e = table->Items[index].Entry;
  const uint32_t kind = Meta_Kind(e->Key);
  // A setter replaces everything below, including the class check, the hooks and the notification.
  if (kind == META_SET) return reinterpret_cast<SetFn>(e->Value)(node, id, data, size);
  if (kind == META_EVENT) {
    // Several handlers may share one event id and sit next to each other in the table. They run in
    // table order from the found item on, and the first one that returns an error stops the rest.
    for (uint32_t i = static_cast<uint32_t>(index); i <= table->LastIndex && table->Items[i].Id == id; ++i) {
      const MetaEntry* h = table->Items[i].Entry;
      if (Meta_Kind(h->Key) != META_EVENT) continue;
      if (ErrorCode err = reinterpret_cast<EventFn>(h->Value)(node)) return err;
    }
    return ERR_NONE;
  }
  const MetaEntry* bit;
  const MetaEntry* store = ResolveStore(table, index, &bit);
  if (!store || !IsStore(store)) return ERR_INVALID_PARAM;
  const uint32_t type = StoreType(store);
  const uint32_t options = StoreOptions(store);

  // A node of the wrong class is refused before anything changes. Null passes, so a reference can
  // be cleared.
  if ((options & POPT_CHECK_CLASS) && (type == TYPE_NODE || type == TYPE_NODE_REF) && data &&
      size == sizeof(Node*)) {
    Node* candidate;
    std::memcpy(&candidate, data, sizeof(candidate));
    if (candidate && !Node_IsA(candidate, static_cast<FourCC>(Node_Meta(node, id, META_CLASS_FILTER))))
      return ERR_INVALID_DATA;
  }

  if (store->Value == META_IN_VALUE) {
    // This is the size of the given data, not of the stored value: text is measured up to its
    // terminator and null data gives 0.
    const size_t valueSize = Node_ValueSize(node, id, type, data);
    if (data && valueSize == 0 && !IsTextType(type)) return ERR_NOT_SUPPORTED;  // no way to size it (expressions without their hooks)
    // Data longer than the value is accepted here, whereas a member store below demands the exact
    // size.
    if (!IsTextType(type) && data && size < valueSize) return ERR_INVALID_DATA;
    if (options & POPT_SKIP_UNCHANGED) {
      const void* current = Node_FindValue(node, id, type);
      std::vector<uint8_t> zeros;
      // A value that was never stored counts as zeros, as it does in NodeBase_Get. Setting 0 on
      // such a 4-byte param therefore returns here without creating a list entry. The minimum of 2
      // bytes gives text a terminator to compare against.
      if (!current) {
        zeros.assign(valueSize ? valueSize : 2, 0);
        current = zeros.data();
      }
      if (Param_Equal(type, current, data, valueSize)) return ERR_NONE;
    }
    Node_SetValue(node, id, type, data);
  } else {
    uint8_t* member = reinterpret_cast<uint8_t*>(node) + store->Value;
    // Null data skips the size checks because it means "reset": the write below then clears the
    // member. Text is exempt because it is cut to the member's capacity.
    if (!IsTextType(type) && type != TYPE_BIT && data && size != Node_ParamSize(node, id, type))
      return ERR_INVALID_DATA;
    if (type == TYPE_BIT && data && size != 4) return ERR_INVALID_DATA;
    if (options & POPT_SKIP_UNCHANGED) {
      bool equal;
      // Only the param's own bit is compared, since the word holds other flags too. With flags 0x5
      // and mask 0x4, a given 2 counts as equal because any nonzero input means set.
      if (type == TYPE_BIT) {
        uint32_t flags, given = 0;
        std::memcpy(&flags, member, 4);
        if (data) std::memcpy(&given, data, 4);
        equal = ((flags & bit->Value) != 0) == (given != 0);
      } else if (IsTextType(type)) {
        equal = Param_Equal(type, member, data, 0);
      } else {
        equal = Param_Equal(type, member, data, Node_ParamSize(node, id, type));
      }
      if (equal) return ERR_NONE;
    }
    // Data that lies in the member itself (its own value handed back) is
    // copied aside first: the pre-set hook may release it and the write
    // below overlaps it.
    std::vector<uint8_t> staged;
    const size_t memberBytes = IsTextType(type) ? StringBytes(node, id) : Node_ParamSize(node, id, type);
    if (data && type != TYPE_ARRAY && type != TYPE_BIT && type != TYPE_NODE_REF &&
        static_cast<const uint8_t*>(data) < member + memberBytes && static_cast<const uint8_t*>(data) >= member) {
      // Only the bytes from data to the end of the member belong to it: with a 64-byte member and
      // data starting 16 bytes in, at most 48 are copied. Text stops earlier, after its
      // terminator.
      size_t bytes = memberBytes - static_cast<size_t>(static_cast<const uint8_t*>(data) - member);
      if (IsTextType(type)) bytes = std::min(bytes, (Wcs_Len(static_cast<const char16_t*>(data)) + 1) * 2);
      staged.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
      // The padding matters because the default case below reads the full member size from data,
      // which would run past a shorter copy.
      staged.resize(std::max(staged.size(), memberBytes), 0);
      data = staged.data();
    }
    // The hook sees the node with its old value still in place, so it can let go of whatever
    // depends on it.
    if (const MetaEntry* pre = StoreQualifier(store, META_PRE_SET)) reinterpret_cast<PreSetFn>(pre->Value)(node);
    switch (type) {
      case TYPE_STRING:
      case TYPE_TEXT_A:
      case TYPE_TEXT_B: {
        size_t chars = StringBytes(node, id) / 2;
        // A given size caps how many characters are read, so 10 bytes allow 5. With null data or a
        // size under 2 there is no cap and the terminator alone ends the copy.
        size_t limit = data && size >= 2 ? size / 2 : static_cast<size_t>(-1);
        Wcs_CopyN(reinterpret_cast<char16_t*>(member), chars, data ? static_cast<const char16_t*>(data) : u"", limit);
        break;
      }
      case TYPE_NODE_REF: {
        Node* held;
        Node* given = nullptr;
        std::memcpy(&held, member, sizeof(held));
        if (data) std::memcpy(&given, data, sizeof(given));
        // The order matters. The new node is referenced first, and the member is switched before
        // the old node is released, because that release may destroy the old node and run code
        // that reads this member. Setting the same node again leaves the count alone.
        if (given != held) {
          Node_AddRef(given);
          std::memcpy(member, &given, sizeof(given));
          Node_Release(held);
        }
        break;
      }
      case TYPE_BIT: {
        uint32_t flags, given = 0;
        std::memcpy(&flags, member, 4);
        if (data) std::memcpy(&given, data, 4);
        // The other bits of the word belong to other params and must survive: setting mask 0x4 in
        // 0x3 gives 0x7, clearing it again gives 0x3.
        flags = given ? (flags | static_cast<uint32_t>(bit->Value)) : (flags & ~static_cast<uint32_t>(bit->Value));
        std::memcpy(member, &flags, 4);
        break;
      }
      case TYPE_ARRAY: {
        auto* array = reinterpret_cast<Array*>(member);
        // The elements are copied, so the caller keeps its own array. Null data empties the
        // member.
        if (data) {
          if (!Array_Copy(array, static_cast<const Array*>(data))) return ERR_OUT_OF_MEMORY;
        } else {
          Array_Free(array);
        }
        break;
      }
      default: {
        // Plain data is copied bytewise, and null writes zeros over the whole member.
        const size_t n = Node_ParamSize(node, id, type);
        if (data)
          std::memcpy(member, data, n);
        else
          std::memset(member, 0, n);
        break;
      }
    }
  }
  // An error from the post-set hook becomes the result, but the new value stays written and the
  // notification is still sent. A caller can't take an error as proof that nothing changed.
  ErrorCode result = ERR_NONE;
  if (const MetaEntry* post = StoreQualifier(store, META_POST_SET)) result = reinterpret_cast<PostSetFn>(post->Value)(node);
  if (options & POPT_NOTIFY) Node_Notify(node, id);
  return result;
}

uintptr_t NodeBase_Meta(Node* node, uint32_t id, uint32_t kind) { return Class_GetMeta(Node_Class(node), kind, id, node); }

namespace {

// The ids of record's chain, root class first. No memory of its own: the
// crash report's dump enumerates through here into fixed storage.
ErrorCode EnumChain(const NodeClass* record, Array* outIds) {
  if (!record) return ERR_NONE;
  // Recursing before reading this class's own entries puts the root's ids first. An id declared by
  // more than one class of the chain is appended once for each of them.
  if (ErrorCode e = EnumChain(record->Parent, outIds)) return e;
  if (!record->Meta) return ERR_NONE;
  for (const MetaEntry* e = record->Meta; Meta_Kind(e->Key) != META_END; ++e) {
    if (Meta_Kind(e->Key) != META_TYPE) continue;
    const uint32_t id = Meta_Id(e->Key);
    if (!Array_Append(outIds, &id, sizeof(id), 0)) return ERR_OUT_OF_MEMORY;
  }
  return ERR_NONE;
}

}  // namespace

ErrorCode NodeBase_Enum(Node* node, Array* outIds) { return EnumChain(Node_Class(node), outIds); }

// Searches from the node's own class towards the root, so a derived class's name wins over the
// same name in a parent. The comparison ignores ASCII case. 0 means not found, also for a null or
// empty name.
uint32_t NodeBase_FindParam(Node* node, const char16_t* name) {
  if (!name || !*name) return 0;
  for (const NodeClass* r = Node_Class(node); r; r = r->Parent) {
    if (!r->Meta) continue;
    for (const MetaEntry* e = r->Meta; Meta_Kind(e->Key) != META_END; ++e)
      if (Meta_Kind(e->Key) == META_NAME && Wcs_AsciiIEqual(reinterpret_cast<const char16_t*>(e->Value), name))
        return Meta_Id(e->Key);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Typed helpers

int32_t Node_GetInt(Node* node, uint32_t id) {
  // A failed read and a stored 0 look the same to the caller; use Node_Get where the difference
  // matters.
  int32_t v = 0;
  return Node_Get(node, id, &v, sizeof(v)) == ERR_NONE ? v : 0;
}

ErrorCode Node_SetInt(Node* node, uint32_t id, int32_t value) { return Node_Set(node, id, &value, sizeof(value)); }

bool Node_GetBool(Node* node, uint32_t id) { return Node_GetInt(node, id) != 0; }

ErrorCode Node_SetBool(Node* node, uint32_t id, bool value) { return Node_SetInt(node, id, value ? 1 : 0); }

// The helper adds no reference of its own. Code that may release the node while using it should
// hold it, for example with NodeHold.
Node* Node_GetNode(Node* node, uint32_t id) {
  Node* v = nullptr;
  return Node_Get(node, id, &v, sizeof(v)) == ERR_NONE ? v : nullptr;
}

ErrorCode Node_SetNode(Node* node, uint32_t id, Node* value) { return Node_Set(node, id, &value, sizeof(value)); }

// count is in characters while Node_Get takes bytes, so 260 becomes 520. The terminator is written
// first so that a failure on lookup leaves an empty string.
ErrorCode Node_GetString(Node* node, uint32_t id, char16_t* out, size_t count) {
  if (!out || count == 0) return ERR_INVALID_PARAM;
  out[0] = 0;
  return Node_Get(node, id, out, count * 2);
}

// Null text goes through as null data of size 0, which Set treats as clearing the string.
ErrorCode Node_SetString(Node* node, uint32_t id, const char16_t* text) {
  return Node_Set(node, id, text, text ? Wcs_ByteSize(text) : 0);
}

// An event carries no data; for META_EVENT entries the Set call runs the handlers.
ErrorCode Node_SendEvent(Node* node, uint32_t id) { return Node_Set(node, id, nullptr, 0); }

bool Node_GetParamInfo(Node* node, uint32_t id, ParamInfo* out) {
  // A type of 0 means the node has no such param. out is filled in even then, so check the result
  // before using it.
  const uint32_t type = static_cast<uint32_t>(Node_Meta(node, id, META_TYPE));
  if (out) *out = ParamInfo{id, type};
  return type != 0;
}

// Appends to out without clearing it. Ids that currently answer no type are left out, and a failed
// append ends the list early with the entries so far kept.
void Node_ListParams(Node* node, Array* out) {
  Array ids;
  Array_InitOn(&ids, nullptr);
  if (Node_Enum(node, &ids) == ERR_NONE) {
    const uint32_t* items = Array_Data<uint32_t>(&ids);
    for (size_t i = 0, n = Array_Count<uint32_t>(&ids); i < n; ++i) {
      ParamInfo info;
      if (Node_GetParamInfo(node, items[i], &info) && !Array_Append(out, &info, sizeof(info), 0)) break;
    }
  }
  Array_Free(&ids);
}

// Any nonzero value turns into 0 and 0 turns into 1, so 5 toggles to 0 and then to 1. A param that
// can't be read as 4 bytes is left alone.
void Node_ToggleParam(Node* node, uint32_t id) {
  int32_t v = 0;
  if (Node_Get(node, id, &v, sizeof(v)) != ERR_NONE) return;
  v = !v;
  (void)Node_Set(node, id, &v, sizeof(v));
}

// ---------------------------------------------------------------------------
// Sizes and equality

size_t Param_TypeSize(uint32_t typeWord) { return meta_detail::StorageSize(Type_Code(typeWord)); }

// The size of the param's storage, whatever it holds now. typeWord may carry flags, which
// Type_Code strips. Without a node, block types fall back to the default string size.
size_t Node_ParamSize(Node* node, uint32_t id, uint32_t typeWord) {
  const uint32_t type = Type_Code(typeWord);
  if (type == TYPE_STRING) return NODE_STRING_BYTES;
  if (IsBlockType(type)) return node ? StringBytes(node, id) : NODE_STRING_BYTES;
  return Param_TypeSize(type);
}

// The size of one concrete value, unlike Node_ParamSize. Expressions can only be measured by the
// context's hook; without it the answer is 0, which NodeBase_Set turns into ERR_NOT_SUPPORTED.
size_t Node_ValueSize(Node* node, uint32_t id, uint32_t typeWord, const void* data) {
  if (!data) return 0;
  const uint32_t type = Type_Code(typeWord);
  if (IsTextType(type)) return Wcs_ByteSize(static_cast<const char16_t*>(data));
  if (type == TYPE_EXPR) {
    Context* context = node ? Node_Context(node) : nullptr;
    return context && context->ExprSize ? context->ExprSize(data, id, typeWord, context) : 0;
  }
  return Node_ParamSize(node, id, typeWord);
}

bool Param_Equal(uint32_t typeWord, const void* a, const void* b, size_t size) {
  const uint32_t type = Type_Code(typeWord);
  if (type == TYPE_FRACTION && a && b) {
    Fraction x, y;
    std::memcpy(&x, a, sizeof(x));
    std::memcpy(&y, b, sizeof(y));
    if (x.Num == y.Num && x.Den == y.Den) return true;
    // Zero denominators are settled before the cross product, which would otherwise find 0/0 equal
    // to 3/4, as both products are 0.
    if (x.Den == 0 || y.Den == 0) return x.Den == 0 && y.Den == 0;
    // Cross multiplication compares without rounding: 1/2 and 2/4 both give 4. The cast widens the
    // terms first so that large 32-bit ones don't overflow.
    return static_cast<int64_t>(x.Num) * y.Den == static_cast<int64_t>(y.Num) * x.Den;
  }
  if (IsTextType(type))
    return Wcs_Compare(static_cast<const char16_t*>(a), static_cast<const char16_t*>(b)) == 0;
  if (type == TYPE_ARRAY) {
    return Array_Equal(static_cast<const Array*>(a), static_cast<const Array*>(b));
  }
  // Null stands for a zero value, so null equals null and also equals a block of zero bytes.
  if (!a && !b) return true;
  if (a && b) return size == 0 || std::memcmp(a, b, size) == 0;
  return AllZero(a ? a : b, size);
}

bool Node_ParamEqual(Node* node, uint32_t id, uint32_t typeWord, const void* a, const void* b) {
  return Param_Equal(typeWord, a, b, Node_ParamSize(node, id, typeWord));
}

// ---------------------------------------------------------------------------
// Copying

void Param_MapNode(const Array* map, Node** node) {
  // A node without a pair in the map is left as it is, so references to nodes outside the copied
  // set still point at the originals.
  if (!map || !node || !*node) return;
  const NodePair* pairs = Array_Data<NodePair>(map);
  for (size_t i = 0, n = Array_Count<NodePair>(map); i < n; ++i) {
    if (pairs[i].Old == *node) {
      *node = pairs[i].New;
      // Stopping at the first match keeps the replacement from being mapped again by a later pair.
      return;
    }
  }
}

// Walks the chain from root to record, so base params are set on dst before those of derived
// classes. Each value goes through Get and Set, which means dst's setters, hooks and notifications
// run as for any other write.
void Class_CopyParams(const NodeClass* record, Node* dst, Node* src, const Array* map) {
  std::vector<const NodeClass*> chain;
  for (const NodeClass* r = record; r; r = r->Parent) chain.push_back(r);
  alignas(8) uint8_t buffer[NODE_STRING_BYTES + 8];
  // Each param once, with the type the class answers for src (a dynamic
  // answer before a fixed entry, as every lookup has it): a param that
  // reports itself volatile now (a button's Value that was never given)
  // is not copied although its fixed entry has no such flag.
  std::vector<uint32_t> done;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!(*it)->Meta) continue;
    for (const MetaEntry* e = (*it)->Meta; Meta_Kind(e->Key) != META_END; ++e) {
      const uint32_t kind = Meta_Kind(e->Key), id = Meta_Id(e->Key);
      if (kind != META_TYPE && kind != META_DYNAMIC) continue;
      if (std::find(done.begin(), done.end(), id) != done.end()) continue;
      const auto typeWord = static_cast<uint32_t>(Class_GetMeta(record, META_TYPE, id, src));
      if (!typeWord) continue;
      done.push_back(id);
      const uint32_t type = Type_Code(typeWord);
      if (type == TYPE_NONE || type == TYPE_EXPR || type == TYPE_EVENT || (typeWord & (TFLAG_READONLY | TFLAG_VOLATILE)))
        continue;
      const size_t size = Node_ParamSize(src, id, typeWord);
      // Blocks larger than the fixed buffer are not copied here.
      if (size > sizeof(buffer)) continue;
      std::memset(buffer, 0, sizeof(buffer));
      // A param that can't be read, such as a POPT_NEED_VALUE one without a value, keeps whatever
      // dst has.
      if (Node_Get(src, id, buffer, size) != ERR_NONE) continue;
      // With a pair A to B in the map, a reference to A in src becomes a reference to B in dst.
      if (type == TYPE_NODE || type == TYPE_NODE_REF) {
        Node* n;
        std::memcpy(&n, buffer, sizeof(n));
        Param_MapNode(map, &n);
        std::memcpy(buffer, &n, sizeof(n));
      } else if (type == TYPE_PARAM_REF) {
        ParamRef ref;
        std::memcpy(&ref, buffer, sizeof(ref));
        Param_MapNode(map, &ref.Node_);
        std::memcpy(buffer, &ref, sizeof(ref));
      }
      // A string passes only its own length, while other types need the full size that Set checks
      // for. For an array member the buffer holds just the bytes of src's Array; Set copies the
      // elements and src still owns them, so nothing is freed here.
      const size_t setSize = type == TYPE_STRING ? Wcs_ByteSize(reinterpret_cast<const char16_t*>(buffer)) : size;
      (void)Node_Set(dst, id, buffer, setSize);
    }
  }
}

void Node_CopyParams(Node* dst, Node* src, const Array* map) {
  // Both nodes must have the very same class record; a derived class is not enough.
  if (!dst || !src || Node_Class(dst) != Node_Class(src)) return;
  Context* context = Node_Context(src);
  for (NodeValue* v = src->Values; v; v = v->Next) {
    // The key packs the type into the low 8 bits and the id above them: 0x1203 is type 0x03 of id
    // 0x12.
    const uint32_t type = v->Key & 0xff, id = v->Key >> 8;
    if (type == TYPE_TEXT_A || type == TYPE_TEXT_B) {
      Node_SetValue(dst, id, type, NodeValue_Payload(v));
    } else if (type == TYPE_EXPR && context->ExprCopy) {
      // Class_CopyParams skips expressions, so they are carried over here. The hook gets dst's new
      // entry together with the map, so that it can redirect the nodes the expression refers to.
      if (void* copy = Node_AddValue(dst, id, type, NodeValue_Payload(v))) context->ExprCopy(dst, copy, map, context);
    }
  }
  Class_CopyParams(Node_Class(src), dst, src, map);
}

// ---------------------------------------------------------------------------
// Choice lists

namespace {

// Texts and Values are parallel, with entry i of one belonging to entry i of the other. A missing
// text is therefore added as an empty one. After a failure the two may differ in length, so
// callers free the list.
bool AppendChoice(EnumList* list, const void* value, const char16_t* text) {
  return Array_Append(&list->Values, value, list->ElementSize, 0) &&
         Array_AppendText(&list->Texts, text ? text : u"", false, 0);
}

}  // namespace

// Overwrites whatever out held without freeing it, so pass a list that owns nothing. Once filled,
// the caller releases it with EnumList_Free.
EnumList* EnumList_Start(void* out, size_t size, uint32_t elementSize) {
  if (!out || size != sizeof(EnumList)) return nullptr;
  auto* list = static_cast<EnumList*>(out);
  list->ElementSize = elementSize;
  Array_InitOn(&list->Texts, nullptr);
  Array_InitOn(&list->Values, nullptr);
  return list;
}

// Frees the two arrays but not the EnumList itself, which is the caller's storage.
void EnumList_Free(EnumList* list) {
  if (!list) return;
  Array_Free(&list->Texts);
  Array_Free(&list->Values);
}

// Pairs the texts of a language group with values, taken either from an explicit table in the
// metadata or from the language numbers themselves. id carries the PARAM_ENUM_LIST flag, which is
// removed before the param's metadata is read.
ErrorCode Param_GetEnumList(Node* node, uint32_t id, void* out, size_t size) {
  EnumList* list = EnumList_Start(out, size, 0);
  if (!list) return ERR_INVALID_PARAM;
  const uint32_t param = id & ~PARAM_ENUM_LIST;
  Context* context = Node_Context(node);
  const auto filter = reinterpret_cast<EnumFilterFn>(Node_Meta(node, param, META_ENUM_FILTER));
  const auto group = static_cast<FourCC>(Node_Meta(node, param, META_ENUM));
  const uint32_t typeWord = static_cast<uint32_t>(Node_Meta(node, param, META_TYPE));
  const uint8_t* values = nullptr;
  size_t valuesSize = 0;
  // The values of an array param are its elements: the answer gives their
  // size (META_ARRAY_ITEM) even without choices.
  const bool array = Type_Code(typeWord) == TYPE_ARRAY;
  list->ElementSize = 4;
  if (typeWord) {
    list->ElementSize = static_cast<uint32_t>(array ? Node_Meta(node, param, META_ARRAY_ITEM)
                                                    : Node_ParamSize(node, param, typeWord));
    values = reinterpret_cast<const uint8_t*>(Node_Meta(node, param, META_ENUM_VALUES));
    valuesSize = Node_Meta(node, param, META_ENUM_VALUES_SIZE);
    // A table too short for even one element counts as no table. The element size then returns to
    // 4 to fit language numbers, except for arrays, whose callers still want the real item size.
    if (!values || list->ElementSize == 0 || valuesSize < list->ElementSize) {
      values = nullptr;
      if (!array) list->ElementSize = 4;
    }
  }
  // Without language texts the answer is a valid empty list, not an error.
  if (!context->LangNth) return ERR_NONE;
  // Language numbers are 4-byte values: elements of another size take
  // explicit values only.
  if (!values && list->ElementSize != 4) return ERR_NONE;
  size_t valueIndex = 0;
  const size_t valueCount = values ? valuesSize / list->ElementSize : 0;
  for (int32_t i = 0;; ++i) {
    const int32_t number = context->LangNth(context, group, i);
    // -1 marks the end of the group, so it can't serve as a language number.
    if (number == -1) break;
    const void* value = values ? static_cast<const void*>(values + valueIndex * list->ElementSize) : &number;
    // A rejected choice adds neither text nor value, but the value index below still advances, so
    // later texts keep their own values.
    if (!filter || filter(node, param, value, list->ElementSize)) {
      if (!AppendChoice(list, value, LangText(context, group, number))) {
        EnumList_Free(list);
        return ERR_OUT_OF_MEMORY;
      }
    }
    // With 12 bytes of 4-byte elements valueCount is 3: the index goes 0, 1, 2 and then stays at 2
    // for further texts, never reading past the table.
    if (values && valueIndex + 2 <= valueCount) ++valueIndex;  // the last value repeats
  }
  return ERR_NONE;
}

// Asks for the list through Node_Get, so a param with its own list getter is judged by that list.
// A failed query answers 0 and still returns ERR_NONE.
ErrorCode Param_HasChoices(Node* node, uint32_t id, void* out, size_t size) {
  EnumList list{};
  Array_InitOn(&list.Texts, nullptr);
  Array_InitOn(&list.Values, nullptr);
  const uint32_t param = id & ~PARAM_HAS_CHOICES;
  int32_t answer = 0;
  // A single choice is no choice: 8 bytes of 4-byte values give 2 entries and answer 1, while 4
  // bytes answer 0. The ElementSize test guards the division.
  if (Node_Get(node, param | PARAM_ENUM_LIST, &list, sizeof(list)) == ERR_NONE && list.ElementSize)
    answer = Array_Size(&list.Values) / list.ElementSize >= 2 ? 1 : 0;
  EnumList_Free(&list);
  if (out && size >= sizeof(answer)) std::memcpy(out, &answer, sizeof(answer));
  return ERR_NONE;
}

// The choices are the classes that Class_ListDerived reports for the param's class filter, each
// with its FOURCC as value and its class name as text.
ErrorCode Param_GetClassList(Node* node, uint32_t id, void* out, size_t size) {
  EnumList* list = EnumList_Start(out, size, 0);
  if (!list) return ERR_INVALID_PARAM;
  const uint32_t param = id & ~PARAM_ENUM_LIST;
  Context* context = Node_Context(node);
  list->ElementSize = 4;
  Array ids;
  Array_InitOn(&ids, nullptr);
  Class_ListDerived(context, &ids, static_cast<FourCC>(Node_Meta(node, param, META_CLASS_FILTER)));
  const FourCC* items = Array_Data<FourCC>(&ids);
  for (size_t i = 0, n = Array_Count<FourCC>(&ids); i < n; ++i) {
    if (!AppendChoice(list, &items[i], Class_GetTextById(context, items[i], CTEXT_NAME))) {
      Array_Free(&ids);
      EnumList_Free(list);
      return ERR_OUT_OF_MEMORY;
    }
  }
  Array_Free(&ids);
  return ERR_NONE;
}

ErrorCode Param_GetClassListOrNone(Node* node, uint32_t id, void* out, size_t size) {
  // On failure the list has already been released or was never started, so there is nothing to
  // free here.
  if (ErrorCode err = Param_GetClassList(node, id, out, size)) return err;
  auto* list = static_cast<EnumList*>(out);
  const FourCC none = 0;
  // The extra choice comes last and has the value 0, which no class in the list should use as its
  // id.
  if (!AppendChoice(list, &none, LangText(Node_Context(node), FOURCC("PLAT"), 0x8F))) {
    EnumList_Free(list);
    return ERR_OUT_OF_MEMORY;
  }
  return ERR_NONE;
}
