#include "framework/dump.h"

#include <cstdlib>
#include <cstring>

#include "framework/class.h"
#include "framework/context.h"
#include "framework/node_xml.h"
#include "framework/param_ref.h"
#include "framework/value_text.h"
#include "framework/wcs.h"
#include "platform/fault_guard.h"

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

struct DumpPath {
  Node* Nodes[kMaxDepth];
  int Depth;
};

bool IsCredential(Node* node, const ParamInfo& param) {
  return Type_Code(param.TypeWord) == TYPE_STRING && (param.Id == kStreamUser || param.Id == kStreamPassword) &&
         Node_IsA(node, kStreamClass);
}

void WriteParam(XmlWriter* writer, Node* node, const ParamInfo& param) {
  if ((param.TypeWord & TFLAG_NODUMP) || IsCredential(node, param)) return;
  size_t size = Node_ParamSize(node, param.Id, param.TypeWord);
  if (size == 0) return;
  const bool text = Type_Code(param.TypeWord) == TYPE_STRING;
  if (text && size > kLocalValueBytes) size = kLocalValueBytes;  // a text is copied cut to the room given
  alignas(8) uint8_t local[kLocalValueBytes];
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
    Xml_WriteTypedAttr(writer, name, value, size, param.TypeWord);
  }
  if (value != local) std::free(value);
}

void WriteParams(XmlWriter* writer, Node* node) {
  ArrayStorage<kLocalIds * sizeof(uint32_t)> storage;
  Array ids;
  Array_InitStorage(&ids, &storage, true);
  if (Node_Enum(node, &ids) == ERR_NONE) {
    const uint32_t* items = Array_Data<uint32_t>(&ids);
    for (size_t i = 0, n = Array_Count<uint32_t>(&ids); i < n; ++i) {
      ParamInfo param;
      if (Node_GetParamInfo(node, items[i], &param)) WriteParam(writer, node, param);
    }
  }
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
      WriteParams(element, node);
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

bool EndsAuthority(char16_t c) {
  return c == 0 || c == u'/' || c == u'\\' || c == u'?' || c == u'#' || c == u'"' || c == u'<' || c == u'>' ||
         Wcs_IsSpace(c);
}

}  // namespace

void Url_HideCredentials(char16_t* text) {
  if (!text) return;
  for (char16_t* p = text; *p; ++p) {
    if (p[0] != u':' || p[1] != u'/' || p[2] != u'/') continue;
    char16_t* authority = p + 3;
    char16_t* end = authority;
    char16_t* at = nullptr;  // the last '@' of the authority
    for (; !EndsAuthority(*end); ++end)
      if (*end == u'@') at = end;
    if (at) std::memmove(authority, at + 1, (Wcs_Len(at + 1) + 1) * sizeof(char16_t));
    p = authority - 1;
  }
}

int Node_DumpGuardFilter(int) { return 1; }

void Node_DumpXml(Node* node, XmlWriter* parent) {
  DumpPath path;
  path.Depth = 0;
  DumpNode(node, parent, &path);
}

void Context_DumpNodes(Context* context, XmlWriter* parent) {
  ArrayStorage<kLocalSingletons * sizeof(Node*)> storage;
  Array nodes;
  Array_InitStorage(&nodes, &storage, true);
  Context_ListSingletons(context, &nodes);
  Node* const* items = Array_Data<Node*>(&nodes);
  for (size_t i = 0, n = Array_Count<Node*>(&nodes); i < n; ++i) Node_DumpXml(items[i], parent);
  Array_Free(&nodes);
}

void Context_WriteDump(Context* context, Stream* output) {
  XmlWriter root{};
  root.Output = output;
  Xml_BeginDocument(context, &root, u"DUMP");
  Context_DumpNodes(context, &root);
  Xml_EndElement(&root);
}
