#include "framework/context/dump.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "framework/context/node_xml.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/param_ref.h"
#include "framework/object/value_text.h"
#include "framework/runtime/memory.h"
#include "framework/text/wcs.h"
#include "platform/os/fault_guard.h"

namespace {

constexpr FourCC kStreamClass = FOURCC("STRM");
// String values of a stream that hold credentials (the network streams keep
// the user name and password of a URL in them).
constexpr uint32_t kStreamUser = 0x88;
constexpr uint32_t kStreamPassword = 0x89;

// Values up to this size are read into the stack; larger ones (long block
// values) into memory of their own.
constexpr size_t kLocalValueBytes = 2048;
// Parameter ids a node lists, read without allocation up to this count.
constexpr size_t kLocalIds = 256;
constexpr size_t kLocalSingletons = 256;

// Sub-nodes deeper than this are left out; so is a node that is already
// being dumped further up (a node listing itself or an ancestor).
constexpr int kMaxDepth = 64;

// Ids a node lists in the crash report's dump, which has no memory of its
// own to grow into.
constexpr size_t kCrashIds = 1024;

struct DumpPath {
  Node* Nodes[kMaxDepth];
  int Depth;
  bool Crash;  // the crash report: no memory of its own, no lock
};

bool IsCredential(Node* node, const ParamInfo& param) {
  return Type_Code(param.TypeWord) == TYPE_STRING && (param.Id == kStreamUser || param.Id == kStreamPassword) &&
         Node_IsA(node, kStreamClass);
}

// The attribute names an element has been given, as 64-bit hashes in a
// fixed table (the crash report has no memory of its own): XML allows a
// name once per element, and a node may list two params of one name (a
// node that forwards the params of its parts, say).
struct WrittenNames {
  uint64_t Hashes[256];
  size_t Count = 0;
  // False when name was written before; true (and noted) otherwise.
  bool Take(const char16_t* name) {
    uint64_t h = 1469598103934665603ull;
    for (; *name; ++name) h = (h ^ *name) * 1099511628211ull;
    for (size_t i = 0; i < Count; ++i)
      if (Hashes[i] == h) return false;
    if (Count < std::size(Hashes)) Hashes[Count++] = h;
    return true;
  }
};

void WriteParam(XmlWriter* writer, Node* node, const ParamInfo& param, bool crash, WrittenNames* written) {
  if ((param.TypeWord & TFLAG_NODUMP) || IsCredential(node, param)) return;
  size_t size = Node_ParamSize(node, param.Id, param.TypeWord);
  if (size == 0) return;
  const bool text = Type_Code(param.TypeWord) == TYPE_STRING;
  if (text && size > kLocalValueBytes) size = kLocalValueBytes;  // a text is copied cut to the room given
  alignas(8) uint8_t local[kLocalValueBytes];
  if (size > sizeof(local) && crash) return;  // a long value is left out of a crash report
  uint8_t* value = size <= sizeof(local) ? local : static_cast<uint8_t*>(std::malloc(size));
  if (!value) return;
  std::memset(value, 0, size);
  const ErrorCode err = Node_Get(node, param.Id, value, size);
  if (err == ERR_NOT_SUPPORTED) std::memset(value, 0, size);  // no value to give: the type's zero value
  if (err == ERR_NONE || err == ERR_NOT_SUPPORTED) {
    if (text) {
      auto* chars = reinterpret_cast<char16_t*>(value);
      chars[size / 2 - 1] = 0;
      Url_HideCredentials(chars);
    }
    char16_t name[XML_ATTR_NAME_SIZE];
    Value_ParamName(node, param.Id, name, CountOf(name));
    if (written->Take(name)) Xml_WriteTypedAttr(writer, name, value, size, param.TypeWord);
  }
  if (value != local) std::free(value);
}

void WriteIds(XmlWriter* writer, Node* node, const Array* ids, bool crash) {
  const uint32_t* items = Array_Data<uint32_t>(ids);
  WrittenNames written;
  for (size_t i = 0, n = Array_Count<uint32_t>(ids); i < n; ++i) {
    ParamInfo param;
    if (Node_GetParamInfo(node, items[i], &param)) WriteParam(writer, node, param, crash, &written);
  }
}

// Memory for the crash report's lists of ids: blocks cut from a fixed
// buffer and never given back (a list that outgrows it stops growing).
struct CrashArena {
  Allocator Table;
  size_t Used;
  alignas(16) uint8_t Bytes[kCrashIds * sizeof(uint32_t) * 4];
};

void* ArenaAlloc(Allocator* self, size_t size, int) {
  auto* arena = reinterpret_cast<CrashArena*>(self);
  const size_t at = (arena->Used + 15) & ~size_t{15};
  if (size > sizeof(arena->Bytes) || at > sizeof(arena->Bytes) - size) return nullptr;
  arena->Used = at + size;
  return arena->Bytes + at;
}

void ArenaFree(Allocator*, void*, size_t) {}

void* ArenaRealloc(Allocator* self, void* block, size_t oldSize, size_t newSize) {
  void* grown = ArenaAlloc(self, newSize, 0);
  if (grown && block) std::memcpy(grown, block, oldSize < newSize ? oldSize : newSize);
  return grown;
}

void WriteParams(XmlWriter* writer, Node* node, bool crash) {
  Array ids;
  if (crash) {
    // No memory of its own: the ids go to a fixed arena, and what does not
    // fit is left out.
    CrashArena arena;
    arena.Table = *Mem_SystemAllocator();
    arena.Table.Alloc = ArenaAlloc;
    arena.Table.Free = ArenaFree;
    arena.Table.Realloc = ArenaRealloc;
    arena.Table.EmptyOwner = &arena.Table;
    arena.Used = 0;
    static_assert(offsetof(CrashArena, Table) == 0);
    Array_InitOn(&ids, &arena.Table);
    (void)Node_Enum(node, &ids);
    WriteIds(writer, node, &ids, true);
    return;
  }
  ArrayStorage<kLocalIds * sizeof(uint32_t)> storage;
  Array_InitStorage(&ids, &storage, true);
  if (Node_Enum(node, &ids) == ERR_NONE) WriteIds(writer, node, &ids, false);
  Array_Free(&ids);
}

void DumpNode(Node* node, XmlWriter* parent, DumpPath* path);

// One element, the part that may fault: begins it (unless the node is left
// out), writes its parameters and its sub-nodes. The element lives in the
// caller's frame, which the guard's jump does not leave.
void DumpGuarded(Node* node, XmlWriter* parent, XmlWriter* element, bool* begun, DumpPath* path) {
  FaultGuard guard;
  FaultGuard_Arm(&guard);
  if (sigsetjmp(guard.Jump, 1) == 0) {
    if (!(Node_GetClassFlags(node) & CFLAG_TRANSIENT)) {
      char16_t name[8];
      Str_FromFourCC(name, CountOf(name), Node_ClassId(node));
      Xml_BeginElement(element, parent, name);
      *begun = true;
      Xml_WriteTypedAttr(element, u"Addr", &node, sizeof(node), TYPE_POINTER);
      WriteParams(element, node, path->Crash);
      Array children{};
      if (Node_Get(node, PARAM_DUMP_NODES, &children, sizeof(children)) == ERR_NONE) {
        Node* const* items = Array_Data<Node*>(&children);
        for (size_t i = 0, n = Array_Count<Node*>(&children); i < n; ++i) DumpNode(items[i], element, path);
      }
    }
  } else {
    (void)Node_DumpGuardFilter(guard.Signal);
  }
  FaultGuard_Disarm(&guard);
}

void DumpNode(Node* node, XmlWriter* parent, DumpPath* path) {
  if (!node || path->Depth >= kMaxDepth) return;
  for (int i = 0; i < path->Depth; ++i)
    if (path->Nodes[i] == node) return;
  path->Nodes[path->Depth++] = node;
  XmlWriter element{};
  bool begun = false;
  DumpGuarded(node, parent, &element, &begun, path);
  if (begun) Xml_EndElement(&element);
  --path->Depth;
}

// Characters that end a quoted or embedded text: nothing secret reaches
// past them.
bool EndsText(char16_t c) {
  return c == 0 || c == u'"' || c == u'<' || c == u'>' || c == u'\r' || c == u'\n' || c == u'\t';
}

// Characters that end the host part of a URL as it should be written.
bool EndsAuthority(char16_t c) {
  return EndsText(c) || c == u'/' || c == u'\\' || c == u'?' || c == u'#' || Wcs_IsSpace(c);
}

bool IsSchemeChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'+' ||
         c == u'-' || c == u'.';
}

// Where the host part of a URL starts when p is the ':' after its scheme,
// else NULL: after "://", and after the slips "scheme:/", "scheme:\\" and
// "scheme:\" when a scheme of two or more characters stands before p.
char16_t* AuthorityAfter(const char16_t* text, char16_t* p) {
  if (p[0] != u':') return nullptr;
  if (p[1] == u'/' && p[2] == u'/') return p + 3;
  size_t scheme = 0;
  while (p - scheme > text && IsSchemeChar(p[-1 - static_cast<ptrdiff_t>(scheme)])) ++scheme;
  if (scheme < 2) return nullptr;
  char16_t* authority = p + 1;
  for (int slashes = 0; slashes < 2 && (*authority == u'/' || *authority == u'\\'); ++slashes) ++authority;
  return authority == p + 1 ? nullptr : authority;
}

void Erase(char16_t* from, char16_t* to) { std::memmove(from, to, (Wcs_Len(to) + 1) * sizeof(char16_t)); }

// The end of "user@" or "user:password@" at authority (just past its last
// '@'), or NULL. The user part ends at the last '@' of the host part; where
// the host part holds none but a ':' that starts no port, the password held
// a character that ends host parts ('/', '?', '#', a blank): it runs to the
// last '@' before the text ends or the next URL starts.
char16_t* UserInfoEnd(const char16_t* text, char16_t* authority) {
  char16_t* end = authority;
  char16_t* at = nullptr;
  char16_t* colon = nullptr;
  for (; !EndsAuthority(*end); ++end) {
    if (*end == u'@') at = end;
    if (*end == u':' && !colon) colon = end;
  }
  if (at) return at + 1;
  if (!colon) return nullptr;
  const char16_t* port = colon + 1;
  while (port < end && *port >= u'0' && *port <= u'9') ++port;
  if (port == end) return nullptr;  // "host:port" (or "host:")
  for (char16_t* q = end; !EndsText(*q) && !AuthorityAfter(text, q); ++q)
    if (*q == u'@') at = q;
  return at ? at + 1 : nullptr;
}

// "user:password@" written without a scheme, where a word starts at p
// ("alice:pw@host"): just past its '@' when a host follows, else NULL.
char16_t* BareUserInfoEnd(const char16_t* text, char16_t* p) {
  if (p != text && !Wcs_IsSpace(p[-1]) && std::u16string_view(u"\"'=(<>,;").find(p[-1]) == std::u16string_view::npos) return nullptr;
  char16_t* q = p;
  while (!EndsAuthority(*q) && *q != u':' && *q != u'@') ++q;
  if (q == p || *q != u':') return nullptr;
  for (++q; !EndsAuthority(*q) && *q != u'@';) ++q;
  if (*q != u'@') return nullptr;
  const char16_t host = q[1];
  const bool hostStarts = (host >= u'a' && host <= u'z') || (host >= u'A' && host <= u'Z') ||
                          (host >= u'0' && host <= u'9') || host == u'[';
  return hostStarts ? q + 1 : nullptr;
}

// Names whose value is a secret wherever "name=" stands as a query item
// or an option ("?token=", "&pass=", "--password=", "/pwd=").
constexpr const char16_t* kSecretNames[] = {u"password", u"passwd", u"pass", u"pwd", u"token"};

bool StartsItem(const char16_t* text, const char16_t* p) {
  if (p == text) return true;
  const char16_t c = p[-1];
  return c == u'?' || c == u'&' || c == u';' || c == u'-' || c == u'/' || Wcs_IsSpace(c);
}

// The value after a secret name and '=' at p, or NULL.
char16_t* SecretValue(const char16_t* text, char16_t* p) {
  if (!StartsItem(text, p)) return nullptr;
  for (const char16_t* name : kSecretNames) {
    const size_t n = Wcs_Len(name);
    if (Wcs_AsciiICompareN(p, name, n) == 0 && p[n] == u'=') return p + n + 1;
  }
  return nullptr;
}

// Where a secret value starting at value ends: a quoted one after its
// closing quote, any other at '&', ';', '#', a blank or the end of the text.
char16_t* SecretEnd(char16_t* value) {
  if (*value == u'"' || *value == u'\'') {
    char16_t* q = value + 1;
    while (*q && *q != *value && *q != u'\r' && *q != u'\n') ++q;
    return *q == *value ? q + 1 : q;
  }
  char16_t* q = value;
  while (!EndsText(*q) && *q != u'&' && *q != u';' && *q != u'#' && !Wcs_IsSpace(*q)) ++q;
  return q;
}

}  // namespace

void Url_HideCredentials(char16_t* text) {
  if (!text) return;
  for (char16_t* p = text; *p;) {
    if (char16_t* authority = AuthorityAfter(text, p)) {
      if (char16_t* end = UserInfoEnd(text, authority)) Erase(authority, end);
      p = authority;
    } else if (char16_t* end = BareUserInfoEnd(text, p)) {
      Erase(p, end);  // p is at the host now
    } else if (char16_t* value = SecretValue(text, p)) {
      Erase(value, SecretEnd(value));
      p = value;
    } else {
      ++p;
    }
  }
}

int Node_DumpGuardFilter(int) { return 1; }

namespace {

void DumpRoot(Node* node, XmlWriter* parent, bool crash) {
  DumpPath path;
  path.Depth = 0;
  path.Crash = crash;
  DumpNode(node, parent, &path);
}

// The singleton table as it stands, read without the lock under a fault
// guard, into count entries of out; answers how many it copied.
size_t CopySingletons(Context* context, Node** out, size_t count) {
  FaultGuard guard;
  FaultGuard_Arm(&guard);
  volatile size_t copied = 0;
  if (sigsetjmp(guard.Jump, 1) == 0) {
    const Array table = context->Singletons;
    Node* const* items = Array_Data<Node*>(&table);
    for (size_t i = 0, n = Array_Count<Node*>(&table); i < n && i < count; ++i) {
      out[i] = items[i];
      copied = i + 1;
    }
  }
  FaultGuard_Disarm(&guard);
  return copied;
}

}  // namespace

void Node_DumpXml(Node* node, XmlWriter* parent) { DumpRoot(node, parent, false); }

void Context_DumpNodes(Context* context, XmlWriter* parent) {
  ArrayStorage<kLocalSingletons * sizeof(Node*)> storage;
  Array nodes;
  Array_InitStorage(&nodes, &storage, true);
  Context_ListSingletons(context, &nodes);
  Node* const* items = Array_Data<Node*>(&nodes);
  for (size_t i = 0, n = Array_Count<Node*>(&nodes); i < n; ++i) Node_DumpXml(items[i], parent);
  Array_Free(&nodes);
}

void Context_DumpNodesForCrash(Context* context, XmlWriter* parent) {
  Node* nodes[kLocalSingletons];
  const size_t n = CopySingletons(context, nodes, kLocalSingletons);
  for (size_t i = 0; i < n; ++i) DumpRoot(nodes[i], parent, true);
}

void Context_WriteDump(Context* context, Stream* output) {
  XmlWriter root{};
  root.Output = output;
  Xml_BeginDocument(context, &root, u"DUMP");
  Context_DumpNodes(context, &root);
  Xml_EndElement(&root);
}
