#include "framework/context/node_xml.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/param_ref.h"
#include "framework/object/tree.h"
#include "framework/text/wcs.h"

struct XmlElement {
  std::u16string Name;
  std::vector<std::pair<std::u16string, std::u16string>> Attrs;  // (name, value text)
  std::vector<std::unique_ptr<XmlElement>> Children;
};

namespace {

constexpr FourCC kTreeClass = FOURCC("TREE");
// Bytes of the longest text a node tree saves (a text parameter whose
// getter always fills the room given stops here).
constexpr size_t kLongestText = 1 << 22;

bool IsMarkup(char16_t first) { return first == u'?' || first == u'!'; }

// The rest of the current start tag into element. Attributes without a
// value are left out; the tag must end before the data does.
ErrorCode StageAttrs(TextReader* reader, XmlElement* element) {
  char16_t name[XML_ATTR_NAME_SIZE];
  std::u16string value;
  while (Xml_ReadAttrName(reader, name, CountOf(name))) {
    bool complete = false;
    // Values are read whole: texts of any length come back as saved.
    if (!xml_detail::ReadAttrValueWhole(reader, &value, &complete)) {
      if (reader->EndOfData) return ERR_INVALID_DATA;
      continue;
    }
    if (!complete) return ERR_INVALID_DATA;
    element->Attrs.emplace_back(name, value);
  }
  return reader->EndOfData ? ERR_INVALID_DATA : ERR_NONE;
}

// The current element (its name in reader->TagName) with everything up to
// its closing tag.
ErrorCode StageElement(TextReader* reader, XmlElement* element, size_t depth) {
  if (reader->InTag)
    if (ErrorCode err = StageAttrs(reader, element)) return err;
  if (reader->EmptyElement) {
    reader->EmptyElement = false;
    return ERR_NONE;
  }
  // The closing tag is checked in the reader's own (cut) form of names.
  std::u16string closing = u"/";
  closing += element->Name;
  closing.resize(std::min(closing.size(), TEXT_TAG_NAME_SIZE - 1));
  char16_t tag[MAXPATH];
  for (;;) {
    if (!Xml_ReadTag(reader, tag, CountOf(tag))) return ERR_INVALID_DATA;
    if (tag[0] == u'/' || IsMarkup(tag[0])) {
      const bool matches = closing == reader->TagName;
      Xml_SkipAttrs(reader);
      if (reader->EndOfData) return ERR_INVALID_DATA;
      reader->EmptyElement = false;
      if (tag[0] != u'/') continue;
      return matches ? ERR_NONE : ERR_INVALID_DATA;
    }
    if (depth >= XML_MAX_DEPTH) return ERR_INVALID_DATA;
    auto child = std::make_unique<XmlElement>();
    child->Name = tag;
    if (ErrorCode err = StageElement(reader, child.get(), depth + 1)) return err;
    element->Children.push_back(std::move(child));
  }
}

// Hexadecimal digits of an address at the host's pointer width.
void HexAddress(char16_t* out, size_t size, uintptr_t address) {
  constexpr size_t kDigits = sizeof(uintptr_t) * 2;
  if (size <= kDigits) {
    if (size) out[0] = 0;
    return;
  }
  for (size_t i = 0; i < kDigits; ++i) out[i] = u"0123456789abcdef"[(address >> (4 * (kDigits - 1 - i))) & 15];
  out[kDigits] = 0;
}

// " name=\"text\"" with the text escaped as Xml_WriteEscaped writes it.
// Nothing for a name that is no XML name.
void WriteEscapedAttr(XmlWriter* writer, const char16_t* name, const char16_t* text, size_t limit) {
  if (!Xml_IsName(name)) return;
  Xml_WriteText(writer, u" ");
  Xml_WriteText(writer, name);
  Xml_WriteText(writer, u"=\"");
  Xml_WriteEscaped(writer, text, limit);
  Xml_WriteText(writer, u"\"");
}

}  // namespace

// --- reading values -------------------------------------------------------------

bool Xml_ReadTypedAttr(TextReader* reader, void* out, size_t size, uint32_t typeWord, ParamTextInfo* info) {
  char16_t text[XML_VALUE_SIZE];
  return Xml_ReadAttrValue(reader, text, CountOf(text)) && Value_FromText(out, size, typeWord, info, text);
}

bool Xml_ReadAttrIntoParam(TextReader* reader, Node* node, const ParamInfo* param, ParamTextInfo* info,
                           ValueExprFn callback, uintptr_t user) {
  char16_t text[XML_VALUE_SIZE];
  return Xml_ReadAttrValue(reader, text, CountOf(text)) &&
         Value_SetFromText(text, node, param, info, callback, user);
}

// --- staged elements --------------------------------------------------------------

ErrorCode XmlElement_Read(TextReader* reader, XmlElement** out) {
  *out = nullptr;
  reader->EndOfData = false;
  try {
    auto element = std::make_unique<XmlElement>();
    element->Name = reader->TagName;
    if (ErrorCode err = StageElement(reader, element.get(), 0)) {
      reader->InTag = reader->EmptyElement = false;
      return err;
    }
    *out = element.release();
    return ERR_NONE;
  } catch (const std::bad_alloc&) {
    return ERR_OUT_OF_MEMORY;
  }
}

void XmlElement_Free(XmlElement* element) { delete element; }

const char16_t* XmlElement_Name(const XmlElement* element) { return element->Name.c_str(); }

const XmlElement* XmlElement_Child(const XmlElement* element, size_t index) {
  return index < element->Children.size() ? element->Children[index].get() : nullptr;
}

XmlElement* XmlElement_TakeChild(XmlElement* element, size_t index) {
  if (index >= element->Children.size()) return nullptr;
  XmlElement* child = element->Children[index].release();
  element->Children.erase(element->Children.begin() + static_cast<std::ptrdiff_t>(index));
  return child;
}

void XmlElement_ApplyAttrs(const XmlElement* element, Node* node) { XmlElement_ApplySelectedAttrs(element, node, 0, 0); }

void XmlElement_ApplyTree(const XmlElement* element, Node* node) { XmlElement_ApplySelected(element, node, 0, 0, 0); }

void XmlElement_ApplySelectedAttrs(const XmlElement* element, Node* node, uint32_t mask, uint32_t value) {
  for (const auto& [name, text] : element->Attrs) {
    ParamInfo param;
    if (Value_ParamId(node, name.c_str(), &param) && (param.TypeWord & mask) == value)
      (void)Value_SetFromText(text.c_str(), node, &param, nullptr, nullptr, 0);
  }
}

void XmlElement_ApplySelected(const XmlElement* element, Node* node, uint32_t mask, uint32_t value,
                              uint32_t childClassFlags) {
  XmlElement_ApplySelectedAttrs(element, node, mask, value);
  if (!Node_IsA(node, kTreeClass)) return;
  Context* context = Node_Context(node);
  auto* parent = reinterpret_cast<TreeNode*>(node);
  for (const auto& child : element->Children) {
    // Only a new node of a tree class can become a child: a singleton
    // would be moved out of its place (or under itself).
    const FourCC id = Str_ToFourCC(child->Name.c_str(), false);
    const NodeClass* record = id ? Class_Find(context, id) : nullptr;
    if (!record || (record->Flags & CFLAG_SINGLETON) || !Class_DerivesFrom(record, kTreeClass)) continue;
    if ((record->Flags & childClassFlags) != childClassFlags) continue;
    Node* created = Node_Create(node, id);
    if (!created) continue;
    XmlElement_ApplySelected(child.get(), created, mask, value, childClassFlags);
    auto* tree = reinterpret_cast<TreeNode*>(created);
    if (Tree_Vmt(tree)->SetParent(tree, parent, nullptr) != ERR_NONE) Node_Release(created);
  }
}

// --- reading nodes --------------------------------------------------------------

ErrorCode Xml_ReadNodeAttrs(TextReader* reader, Node* node) {
  reader->EndOfData = false;
  try {
    XmlElement staged;
    if (ErrorCode err = StageAttrs(reader, &staged)) return err;
    XmlElement_ApplyAttrs(&staged, node);
    return ERR_NONE;
  } catch (const std::bad_alloc&) {
    return ERR_OUT_OF_MEMORY;
  }
}

ErrorCode Xml_ReadNodeTree(TextReader* reader, Node* node) {
  if (!node) {
    reader->EndOfData = false;
    Xml_SkipElement(reader);
    return reader->EndOfData ? ERR_INVALID_DATA : ERR_NONE;
  }
  XmlElement* element;
  if (ErrorCode err = XmlElement_Read(reader, &element)) return err;
  XmlElement_ApplyTree(element, node);
  XmlElement_Free(element);
  return ERR_NONE;
}

// --- writing ---------------------------------------------------------------------

void Xml_WriteNodeAttr(XmlWriter* writer, const char16_t* name, Node* node, uint32_t id) {
  if (!Xml_IsName(name)) return;
  char16_t text[32];
  HexAddress(text, CountOf(text), reinterpret_cast<uintptr_t>(node));
  Xml_Printf(writer, u" %s=\"%s\"", name, text);
  if (node) {
    Str_FromFourCC(text, CountOf(text), Node_ClassId(node));
    char16_t classAttr[MAXPATH];
    Wcs_Copy(classAttr, CountOf(classAttr), name);
    Wcs_Cat(classAttr, CountOf(classAttr), u"_Class");
    WriteEscapedAttr(writer, classAttr, text, CountOf(text));
  }
  if (id) Xml_Printf(writer, u" %s_Id=\"%d\"", name, id);
}

void Xml_WriteTypedAttr(XmlWriter* writer, const char16_t* name, const void* value, size_t size, uint32_t typeWord) {
  if (Type_Code(typeWord) == TYPE_STRING) {
    // A text is written whole, however long.
    const auto* text = value ? static_cast<const char16_t*>(value) : u"";
    if ((typeWord & TFLAG_OMIT_EMPTY) && !*text) return;
    WriteEscapedAttr(writer, name, text, size ? size / 2 : static_cast<size_t>(-1));
    return;
  }
  char16_t text[XML_VALUE_SIZE];
  if (!Value_ToText(text, CountOf(text), value, size, typeWord)) return;
  switch (Type_Code(typeWord)) {
    case TYPE_NODE: {
      Node* node = nullptr;
      if (value) std::memcpy(&node, value, sizeof(node));
      Xml_WriteNodeAttr(writer, name, node, 0);
      return;
    }
    case TYPE_PIN:
    case TYPE_PARAM_REF: {
      static_assert(sizeof(Pin) == sizeof(ParamRef));
      ParamRef ref{};
      if (value) std::memcpy(&ref, value, sizeof(ref));
      Xml_WriteNodeAttr(writer, name, ref.Node_, ref.Id);
      return;
    }
    case TYPE_POINTER: {
      uintptr_t address = 0;
      if (value) std::memcpy(&address, value, sizeof(address));
      HexAddress(text, CountOf(text), address);
      break;
    }
    default:
      break;
  }
  WriteEscapedAttr(writer, name, text, CountOf(text));
}

void Xml_WriteAttr(XmlWriter* writer, const char16_t* name, const void* value, uint32_t typeWord) {
  Xml_WriteTypedAttr(writer, name, value, 0, typeWord);
}

void Xml_WriteNodeParams(XmlWriter* writer, Node* node, uint32_t mask, uint32_t value) {
  Array params;
  Array_InitOn(&params, nullptr);
  Node_ListParams(node, &params);
  const ParamInfo* items = Array_Data<ParamInfo>(&params);
  std::vector<uint64_t> buffer;  // 8-byte aligned for every value type
  for (size_t i = 0, n = Array_Count<ParamInfo>(&params); i < n; ++i) {
    const ParamInfo& p = items[i];
    if ((p.TypeWord & mask) != value) continue;
    size_t size = Node_ParamSize(node, p.Id, p.TypeWord);
    if (size == 0) continue;
    buffer.assign((size + 7) / 8, 0);
    const ErrorCode err = Node_Get(node, p.Id, buffer.data(), size);
    // A text that fills the room given may be longer: asked again with
    // more room until it fits, so that it is saved whole (a getter that
    // takes only its own size keeps the first answer).
    while (err == ERR_NONE && Type_Code(p.TypeWord) == TYPE_STRING && size < kLongestText &&
           Wcs_Len(reinterpret_cast<const char16_t*>(buffer.data())) + 1 >= size / 2) {
      std::vector<uint64_t> larger((2 * size + 7) / 8, 0);
      if (Node_Get(node, p.Id, larger.data(), 2 * size) != ERR_NONE) break;
      size *= 2;
      buffer.swap(larger);
    }
    if (err == ERR_NOT_SUPPORTED)
      buffer.assign(buffer.size(), 0);  // no value to give: the type's zero value
    else if (err != ERR_NONE)
      continue;
    char16_t name[XML_ATTR_NAME_SIZE];
    Value_ParamName(node, p.Id, name, CountOf(name));
    Xml_WriteTypedAttr(writer, name, buffer.data(), size, p.TypeWord);
  }
  Array_Free(&params);
}

void Xml_WriteNodeTree(XmlWriter* parent, Node* node, uint32_t mask, uint32_t value, uint32_t childClassFlags) {
  char16_t name[8];
  Str_FromFourCC(name, CountOf(name), Node_ClassId(node));
  XmlWriter element;
  Xml_BeginElement(&element, parent, name);
  Xml_WriteNodeParams(&element, node, mask, value);
  if (Node_IsA(node, kTreeClass)) {
    for (TreeNode* child = reinterpret_cast<TreeNode*>(node)->FirstChild; child; child = child->Next) {
      if ((Node_GetClassFlags(&child->Base) & childClassFlags) == childClassFlags)
        Xml_WriteNodeTree(&element, &child->Base, mask, value, childClassFlags);
    }
  }
  Xml_EndElement(&element);
}

void XmlElement_Write(XmlWriter* parent, const XmlElement* element) {
  XmlWriter out;
  Xml_BeginElement(&out, parent, element->Name.c_str());
  for (const auto& [name, text] : element->Attrs) WriteEscapedAttr(&out, name.c_str(), text.c_str(), text.size());
  for (const auto& child : element->Children) XmlElement_Write(&out, child.get());
  Xml_EndElement(&out);
}

// The text's markup characters as entities, tab, LF and CR as character
// references (so that a tab, a line end or a lone CR comes back as it was)
// and what XML cannot hold in the private escape, written piece by piece
// through a fixed buffer (no memory of its own: the crash report writes
// through here).
void Xml_WriteEscaped(XmlWriter* writer, const char16_t* text, size_t limit) {
  constexpr size_t kEntityMax = 6;  // "&quot;"; a surrogate pair takes 2
  char16_t line[256];
  size_t length = 0;
  auto put = [&](const char16_t* part) {
    while (*part) line[length++] = *part++;
  };
  auto flush = [&] {
    line[length] = 0;
    Xml_WriteText(writer, line);
    length = 0;
  };
  auto isHigh = [](char16_t u) { return u >= 0xD800 && u <= 0xDBFF; };
  auto isLow = [](char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; };  // alone: a pair's is taken with its high
  for (size_t i = 0; text && i < limit && text[i]; ++i) {
    if (length + kEntityMax >= CountOf(line)) flush();
    const char16_t c = text[i];
    const bool paired = isHigh(c) && i + 1 < limit && isLow(text[i + 1]);
    switch (c) {
      case u'"': put(u"&quot;"); break;
      case u'&': put(u"&amp;"); break;
      case u'<': put(u"&lt;"); break;
      case u'>': put(u"&gt;"); break;
      case u'\t': put(u"&#9;"); break;
      case u'\n': put(u"&#10;"); break;
      case u'\r': put(u"&#13;"); break;
      default:
        if (c < 0x20 || c == XML_PRIVATE_ESCAPE || c >= 0xFFFE || ((isHigh(c) && !paired) || isLow(c))) {
          line[length++] = XML_PRIVATE_ESCAPE;
          for (int shift = 12; shift >= 0; shift -= 4) line[length++] = u"0123456789ABCDEF"[(c >> shift) & 15];
        } else {
          line[length++] = c;
          if (isHigh(c)) line[length++] = text[++i];  // a pair stays in one piece
        }
        break;
    }
  }
  if (length) flush();
}
