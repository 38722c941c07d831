// The skin loader: the package, the element and name tables, the two
// passes over the description, and the hot keys of the modes.
//
// Pass 1 creates the nodes (or finds the ones an element merges into) in
// document order and records them; pass 2 walks the document again and
// applies every attribute to its recorded node, so that a reference may
// name an element written later.
#include "ui/skin/loader.h"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "base/clamp.h"
#include "framework/device/device.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/context_charset.h"
#include "framework/object/namemap.h"
#include "framework/object/param_ref.h"
#include "framework/object/value_text.h"
#include "framework/stream/stream.h"
#include "framework/stream/xml.h"
#include "framework/stream/zip.h"
#include "framework/text/wcs.h"
#include "ui/gadget/internal.h"
#include "ui/skin/expr.h"
#include "ui/skin/template.h"

using namespace gadget_detail;

namespace {

// Turns a skin package or a bare XML stream into gadgets under the desktop. Desk_LoadPackage picks
// out the description, makes data nodes for the other members and hands the bytes to
// Desk_ParseSkin, which fills a Loader and calls RunPass twice on the same stream. The passes meet
// in Loader::Created: the first pushes one entry for each element it parses and the second takes
// them back in the same order, so both must skip the same content. A failed pass or a refused
// package ends in Refuse, which frees the skin tree.
constexpr FourCC kBitmapClass = FOURCC("UIBM");
constexpr FourCC kVariableClass = FOURCC("UIVR");
constexpr uint32_t kDefinitionScale = 0x200;  // bitmaps and templates: the scale they were defined at
// The same number as kDefinitionScale, but used on nodes of kVariableClass only, where it names
// another param.
constexpr uint32_t kVariableType = 0x200;
constexpr size_t kNameSize = SKIN_NAME_CHARS + 1;
constexpr size_t kValueChars = 2048;

struct ElementRow {
  std::u16string Name;
  FourCC Class;
  Gadget* Template;  // for template instances
};

// The scope an element's attributes resolve in.
struct Scope {
  // The node that references resolve from. The first pass leaves it at the desktop. The second
  // moves it down to each element's own node until a BASE names another one, which the descendants
  // then keep.
  Node* ScopeNode;
  int32_t ScaleX;
  int32_t ScaleY;
};

// A node held by the loader while it runs.
class Holds {
 public:
  ~Holds() {
    for (Node* n : nodes_) Node_Release(n);
  }
  Node* Add(Node* n) {
    if (n) nodes_.push_back(Node_AddRef(n));
    return n;
  }

 private:
  std::vector<Node*> nodes_;
};

struct Loader {
  Context* Ctx = nullptr;
  DesktopBase* Desk = nullptr;
  Stream* Input = nullptr;
  TextReader Reader{};
  std::vector<ElementRow> Elements;  // sorted by name, ASCII case-insensitively
  Array ScopeNames{};                // NameMap for path resolution
  Array PassNames{};                 // NameMap of pass 1
  std::deque<std::u16string> NameTexts;  // the texts PassNames points at
  std::vector<Node*> Created;        // pass 1's nodes in document order (NULL: skipped)
  // Index in Created of the entry the second pass takes next.
  size_t Next = 0;
  Holds Held;
  // The template whose content is being parsed, or null. Both element parsers save and restore it
  // around ParseChildren.
  Gadget* CurrentTemplate = nullptr;
  int Depth = 0;
  bool Failed = false;

  // The body runs before the members are destroyed, so the name maps are freed while NameTexts
  // still holds the texts they point at.
  ~Loader() {
    Text_Open(&Reader, nullptr, nullptr);
    Array_Free(&ScopeNames);
    Array_Free(&PassNames);
  }
};

int CompareName(const std::u16string& a, const char16_t* b) { return Wcs_AsciiICompare(a.c_str(), b); }

// The result points into Elements, and the next AddElement may move the rows.
const ElementRow* FindElement(const Loader& l, const char16_t* name) {
  auto it = std::lower_bound(l.Elements.begin(), l.Elements.end(), name,
                             [](const ElementRow& r, const char16_t* n) { return CompareName(r.Name, n) < 0; });
  return it != l.Elements.end() && CompareName(it->Name, name) == 0 ? &*it : nullptr;
}

// A row of the element table; replace: a template row takes the place of
// a row of the same name.
void AddElement(Loader& l, const char16_t* name, FourCC classId, Gadget* tmpl, bool replace) {
  if (!name || !*name) return;
  auto it = std::lower_bound(l.Elements.begin(), l.Elements.end(), name,
                             [](const ElementRow& r, const char16_t* n) { return CompareName(r.Name, n) < 0; });
  if (it != l.Elements.end() && CompareName(it->Name, name) == 0) {
    // A template can take over the name of a class element, so elements written after it become
    // its instances. BuildElementTable passes false, so the first of two classes with one name
    // keeps it.
    if (replace) *it = ElementRow{name, classId, tmpl};
    return;
  }
  l.Elements.insert(it, ElementRow{name, classId, tmpl});
}

// The class's own element name (class text 0 declared by the class itself,
// not inherited).
const char16_t* OwnElementName(const NodeClass* record) {
  if (!record || !record->Meta) return nullptr;
  for (const MetaEntry* e = record->Meta; Meta_Kind(e->Key) != META_END; ++e)
    if (Meta_Kind(e->Key) == META_TEXT && Meta_Id(e->Key) == CTEXT_NAME) return reinterpret_cast<const char16_t*>(e->Value);
  return nullptr;
}

void BuildElementTable(Loader& l) {
  Array ids;
  Array_InitOn(&ids, nullptr);
  (void)Class_Enumerate(l.Ctx, &ids, FOURCC("UIGD"), nullptr, nullptr);
  for (size_t i = 0, n = Array_Count<FourCC>(&ids); i < n; ++i) {
    const FourCC id = Array_Data<FourCC>(&ids)[i];
    char16_t name[kNameSize];
    // Cut to the same size as element names read from the document, so a longer class name still
    // matches on its first 31 characters. AddElement drops an empty name.
    Wcs_Copy(name, kNameSize, OwnElementName(Class_Find(l.Ctx, id)));
    AddElement(l, name, id, nullptr, false);
  }
  Array_Free(&ids);
}

void AddPassName(Loader& l, Node* node, const char16_t* name) {
  if (!name || !*name) return;
  // A deque does not move its elements as it grows at the end, so the pointers given to PassNames
  // stay valid. In a vector, short strings would move with their text.
  l.NameTexts.emplace_back(name);
  (void)Array_AddName(&l.PassNames, node, l.NameTexts.back().c_str());
}

// On failure out becomes the empty string. Callers reuse one buffer for all attributes and mostly
// ignore the result, so the previous attribute's text would otherwise be taken for this one.
bool ReadValue(Loader& l, char16_t* out, size_t size) {
  if (!Xml_ReadAttrValue(&l.Reader, out, size)) {
    out[0] = 0;
    return false;
  }
  return true;
}

// Divides the desktop's DPI by the one given, rounding to nearest for positive values: 1010 over
// 96 gives (1010 + 48) / 96 = 11, where plain division gives 10. The sum is formed in 64 bits and
// clamped afterwards. A DPI of zero gives scale 0, the same as no DPI at all.
void ComputeDpiScale(Loader& l, Scope* scope, const char16_t* text) {
  const int64_t d = Str_ToInt(text, 0);
  if (d == 0) {
    scope->ScaleX = scope->ScaleY = 0;
    return;
  }
  scope->ScaleX = ClampToInt32((static_cast<int64_t>(l.Desk->DpiX) + d / 2) / d);
  scope->ScaleY = ClampToInt32((static_cast<int64_t>(l.Desk->DpiY) + d / 2) / d);
}

// The result borrows ScopeNames from the loader and must not outlive it. What that map holds
// depends on the pass: Desk_ParseSkin swaps in the full set of names before the second.
ParamTextInfo MakeInfo(Loader& l, const Scope& scope) {
  ParamTextInfo info{};
  info.Ctx = l.Ctx;
  info.Scope = scope.ScopeNode;
  info.ScaleX = scope.ScaleX;
  info.ScaleY = scope.ScaleY;
  info.Names = &l.ScopeNames;
  return info;
}

// SKIP: true only for a value that evaluates to true without depending on
// params that notify changes.
bool EvaluateSkip(Loader& l, const Scope& scope, const char16_t* text) {
  SkinScope s{MakeInfo(l, scope), nullptr, nullptr};
  const ParamInfo param{GADGET_PARAM_SKIP, TYPE_BIT};
  int32_t value = 0;
  // A text that fails to evaluate counts as false, so the element is kept.
  return SkinExpr_Evaluate(l.Ctx, &value, sizeof(value), &param, &s, text) == ERR_NONE && value != 0;
}

// The rank of a definition scale: lower is better.
int64_t ScaleRank(int32_t s) {
  // 0x10000 ranks best, then 0x8000 at -0xF8000, then 0x20000 at -0xE0000. Other scales that are
  // not negative rank as themselves, so 0xC000 comes before 0x18000.
  if (s == 0x10000) return -0x100000;
  if (s == 0x8000 || s == 0x20000) return static_cast<int64_t>(s) - 0x100000;
  return s;
}

// False means that the data ended inside the element, which fails the whole pass.
bool SkipContent(Loader& l) {
  Xml_SkipElement(&l.Reader);
  return !l.Reader.EndOfData;
}

bool ParseChildren(Loader& l, Gadget* parent, const Scope& scope, bool second);

// --- pass 1 ---------------------------------------------------------------------

bool ParseElementFirst(Loader& l, Gadget* parent, const Scope& inherited, const char16_t* element) {
  // A copy, so a DPI on this element reaches its descendants but not its siblings.
  Scope scope = inherited;
  const ElementRow* found = FindElement(l, element);
  // Copied, because AddElement, called below or by a nested element, can move the rows that found
  // points at.
  const ElementRow row = found ? *found : ElementRow{};
  const bool templated = row.Class == CLASS_TEMPLATE || row.Class == CLASS_TEMPLATE_INSTANCE;
  char16_t name[kNameSize] = {};
  std::u16string type;
  // An unknown element is skipped with its content, but its attributes must still be read to reach
  // that content.
  bool skipped = !found;
  char16_t attr[kNameSize];
  // On the heap, since this function recurses through ParseChildren: 4 KB for each of up to 256
  // levels would take 1 MB of stack.
  std::vector<char16_t> value(kValueChars);
  while (Xml_ReadAttrName(&l.Reader, attr, kNameSize)) {
    if (Wcs_AsciiIEqual(attr, u"NAME")) {
      ReadValue(l, value.data(), value.size());
      Wcs_Copy(name, kNameSize, value.data());
    } else if (Wcs_AsciiIEqual(attr, u"SKIP")) {
      ReadValue(l, value.data(), value.size());
      // Attributes count in the order written: a DPI affects this expression only if it stands
      // before SKIP. For templates and instances nothing is evaluated here; the second pass keeps
      // their SKIP as text.
      if (!templated && !skipped && EvaluateSkip(l, scope, value.data())) skipped = true;
    } else if (Wcs_AsciiIEqual(attr, u"DPI")) {
      ReadValue(l, value.data(), value.size());
      ComputeDpiScale(l, &scope, value.data());
    } else if (Wcs_AsciiIEqual(attr, u"TYPE")) {
      ReadValue(l, value.data(), value.size());
      type = value.data();
    } else {
      Xml_SkipAttrValue(&l.Reader);
    }
  }
  if (l.Reader.EndOfData) return false;
  // A template inside a template is dropped with its content, so at most one template is open at a
  // time.
  if (l.CurrentTemplate && row.Class == CLASS_TEMPLATE) skipped = true;

  Gadget* node = nullptr;
  if (!skipped) {
    // PassNames covers all names so far, while only a child of this parent can be merged into. A
    // name known from elsewhere therefore still leads to a new node, and an unnamed element never
    // merges.
    if (name[0] && Array_HasName(&l.PassNames, name)) {
      TreeNode* same = Tree_FindChild(&parent->Base, name, FOURCC("UIGD"), false);
      Gadget* existing = same ? Gadget_From(&same->Base) : nullptr;
      if (existing && row.Class == kBitmapClass) {
        Point defined{};
        (void)Node_Get(Gadget_Node(existing), kDefinitionScale, &defined, sizeof(defined));
        // The better scale wins: if the existing bitmap was defined at 0x20000 and this one at
        // 0x10000, -0xE0000 > -0x100000 holds and a new node is made. On equal rank the existing
        // node is kept.
        if (ScaleRank(defined.x) > ScaleRank(scope.ScaleX)) {
          // The old node stays in the tree, since Created may already refer to it, but gives up
          // its name to the new one.
          Node_SetValue(Gadget_Node(existing), PARAM_NAME, TYPE_STRING, u"");
          existing = nullptr;
        }
      }
      node = existing;
    }
    // At the limit no node is made. The element is then recorded as null and its content skipped,
    // and the pass goes on.
    if (!node && l.Desk->Gadgets < DESKTOP_GADGET_LIMIT) {
      node = Gadget_CreateChild(l.Ctx, parent, name, row.Class);
      if (node) {
        ++l.Desk->Gadgets;
        Node* n = Gadget_Node(node);
        AddPassName(l, n, name);
        const Point scale{scope.ScaleX, scope.ScaleY};
        if (row.Class == CLASS_TEMPLATE) {
          (void)Node_Set(n, TEMPLATE_PARAM_SCALE, &scale, sizeof(scale));
          // The name becomes an element from here on, so a template must be written before the
          // elements that use it.
          AddElement(l, name, CLASS_TEMPLATE_INSTANCE, node, true);
        } else if (row.Class == kBitmapClass) {
          (void)Node_Set(n, kDefinitionScale, &scale, sizeof(scale));
        } else if (row.Class == kVariableClass && !type.empty()) {
          // Set already in the first pass, so that the variable has its type before the second
          // pass applies any value, whatever the order of its attributes.
          ParamInfo param{};
          if (Node_GetParamInfo(n, kVariableType, &param) && Skin_IsSettableType(param.TypeWord))
            (void)Value_SetFromText(type.c_str(), n, &param, nullptr, nullptr, 0);
        } else if (row.Class == CLASS_TEMPLATE_INSTANCE && row.Template) {
          (void)Node_SetNode(n, INSTANCE_PARAM_TEMPLATE, Gadget_Node(row.Template));
        }
      }
    }
  }
  // Exactly one entry for each element that gets this far, null for a skipped one, and pushed
  // before the children are parsed. The second pass depends on both. The hold keeps the node's
  // memory valid until the loader is gone.
  l.Created.push_back(node ? l.Held.Add(Gadget_Node(node)) : nullptr);
  if (!node) return SkipContent(l);
  Gadget* outerTemplate = l.CurrentTemplate;
  if (Node_IsA(Gadget_Node(node), CLASS_TEMPLATE)) l.CurrentTemplate = node;
  const bool ok = ParseChildren(l, node, scope, false);
  l.CurrentTemplate = outerTemplate;
  return ok;
}

// --- pass 2 ---------------------------------------------------------------------

SkinAttributeReporter g_attributeReporter = nullptr;
void* g_attributeReporterData = nullptr;

void ApplyAttribute(Loader& l, Node* node, const Scope& scope, const char16_t* attr, const char16_t* text) {
  ParamInfo param{};
  const bool settable = Value_ParamId(node, attr, &param) && Skin_IsSettableType(param.TypeWord);
  ParamTextInfo info = MakeInfo(l, scope);
  const bool taken =
      settable && Value_SetFromText(text, node, &param, &info, SkinExpr_SetParam, l.CurrentTemplate ? 1 : 0);
  // Inside a template a text may wait for names that only an instance supplies, so one that is not
  // taken there is not reported.
  if (!taken && !l.CurrentTemplate && g_attributeReporter) g_attributeReporter(g_attributeReporterData, node, attr, text);
}

bool ParseElementSecond(Loader& l, Gadget* parent, const Scope& inherited) {
  // Running out of entries means that the passes have gone out of step, and the description is
  // refused.
  if (l.Next >= l.Created.size()) return false;
  Node* n = l.Created[l.Next++];
  if (!n) {
    // The reader still stands among the attributes here, so they have to be passed before the
    // content can be skipped.
    Xml_SkipAttrs(&l.Reader);
    return SkipContent(l);
  }
  Gadget* node = Gadget_From(n);
  // An attribute applied earlier can have moved or removed the recorded node, and the children
  // must not be parsed against a changed tree.
  if (!node || Gadget_Parent(node) != parent) return false;
  Scope scope = inherited;
  // The scope follows the nesting only while it still is the parent. A node set by BASE on an
  // ancestor differs from the parent and is kept.
  if (scope.ScopeNode == Gadget_Node(parent)) scope.ScopeNode = n;
  const bool templated = Node_IsA(n, CLASS_TEMPLATE) || Node_IsA(n, CLASS_TEMPLATE_INSTANCE);
  char16_t attr[kNameSize];
  std::vector<char16_t> value(kValueChars);
  while (Xml_ReadAttrName(&l.Reader, attr, kNameSize)) {
    // The first pass has already used the name to create or find the node.
    if (Wcs_AsciiIEqual(attr, u"NAME")) {
      Xml_SkipAttrValue(&l.Reader);
      continue;
    }
    ReadValue(l, value.data(), value.size());
    if (Wcs_AsciiIEqual(attr, u"BASE")) {
      ParamTextInfo info = MakeInfo(l, scope);
      const char16_t* cursor = value.data();
      Node* base = nullptr;
      // Attributes after BASE resolve from the new scope, those before it from the old one. A
      // reference that leads nowhere falls back to the element itself.
      scope.ScopeNode = Value_ResolveNodeRef(&base, &info, &cursor) && base ? base : n;
    } else if (Wcs_AsciiIEqual(attr, u"DPI")) {
      ComputeDpiScale(l, &scope, value.data());
    } else if (templated) {
      // Kept as text, not applied: these are the values that expressions in the template's copies
      // look up by name.
      Template_KeepAttr(n, attr, value.data());
    } else {
      ApplyAttribute(l, n, scope, attr, value.data());
    }
    if (Gadget_Parent(node) != parent) return false;  // an attribute moved the node away
  }
  if (l.Reader.EndOfData) return false;
  Gadget* outerTemplate = l.CurrentTemplate;
  if (Node_IsA(n, CLASS_TEMPLATE)) l.CurrentTemplate = node;
  const bool ok = ParseChildren(l, node, scope, true);
  l.CurrentTemplate = outerTemplate;
  return ok;
}

// The children of the element whose start tag was just read. Nesting is
// bounded, so that no description can exhaust the stack.
bool ParseChildren(Loader& l, Gadget* parent, const Scope& scope, bool second) {
  // The root's children are read at depth 1 and those of an element k levels below the root at k +
  // 1, so k = 255 is the deepest that passes. Returning without the decrement does no harm,
  // because false ends the whole pass and RunPass resets Depth.
  if (++l.Depth > SKIN_MAX_DEPTH) return false;
  char16_t element[kNameSize];
  bool ok = true;
  while (ok && Xml_NextChild(&l.Reader, element, kNameSize))
    ok = second ? ParseElementSecond(l, parent, scope) : ParseElementFirst(l, parent, scope, element);
  --l.Depth;
  // Xml_NextChild also stops when the data runs out, so EndOfData tells a truncated document from
  // a closed element.
  return ok && !l.Reader.EndOfData;
}

// One pass over the whole document. NotSkin: the root is not "SKIN".
enum class PassResult { Done, NotSkin, Failed };

PassResult RunPass(Loader& l, bool second) {
  if (Stream_Seek(l.Input, 0, SEEK_ORIGIN_START) != 0) return PassResult::Failed;
  Text_Open(&l.Reader, l.Input, l.Ctx);
  // Looked at before Xml_Open reads on. EF BB BF is the UTF-8 byte order mark.
  const uint8_t* bom = Text_Peek(&l.Reader, 3);
  const bool utf8 = bom && bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF;
  if (!Xml_Open(&l.Reader, l.Input, l.Ctx, u"SKIN", true)) return PassResult::NotSkin;
  if (utf8) Text_SetCharset(&l.Reader, Charset_SetOf(l.Ctx)->FromUtf8, false);
  Scope scope{Desktop_Node(l.Desk), 0, 0};
  char16_t attr[kNameSize];
  char16_t value[kNameSize];
  while (Xml_ReadAttrName(&l.Reader, attr, kNameSize)) {
    // The root's DPI is the default for all elements. Without it the scale stays 0.
    if (Wcs_AsciiIEqual(attr, u"DPI") && Xml_ReadAttrValue(&l.Reader, value, kNameSize))
      ComputeDpiScale(l, &scope, value);
    else
      Xml_SkipAttrValue(&l.Reader);
  }
  l.Next = 0;
  l.Depth = 0;
  l.CurrentTemplate = nullptr;
  if (l.Reader.EndOfData || !ParseChildren(l, Desktop_Gadget(l.Desk), scope, second)) return PassResult::Failed;
  // Nothing may follow the root element.
  if (Xml_NextTag(&l.Reader)) return PassResult::Failed;
  return PassResult::Done;
}

// Tells the user first, then frees whatever part of the skin was already built, so no half-made
// tree stays behind.
void Refuse(DesktopBase* desk) {
  Context* context = Node_Context(Desktop_Node(desk));
  Platform_MessageBox(context, 0, Class_GetTextById(context, FOURCC("PLAT"), 0x6c), SKIN_INVALID_TEXT);
  Desk_FreeSkinTree(desk);
}

// The description read whole into memory, at most the limit; false when
// it is longer or unreadable.
bool ReadCapped(Stream* stream, std::vector<uint8_t>* out) {
  out->clear();
  uint8_t block[16384];
  for (;;) {
    size_t got = 0;
    const ErrorCode err = Stream_Read(stream, block, sizeof(block), &got);
    // Tested before the append, so out never grows past the limit. Exactly 8 MB still passes: 512
    // full blocks fit, and the next read brings nothing more.
    if (out->size() + got > SKIN_XML_LIMIT) return false;
    out->insert(out->end(), block, block + got);
    // Bytes that arrive together with the end-of-file code are already appended. A short block
    // without an error also counts as the end.
    if (err == ERR_END_OF_FILE || (err == ERR_NONE && got < sizeof(block))) return true;
    if (err != ERR_NONE) return false;
  }
}

// Parses a description held in memory.
ErrorCode ParseBytes(DesktopBase* desk, const std::vector<uint8_t>& bytes) {
  // RunPass seeks back to the start for each pass, so the description is served from a memory
  // stream.
  Node* memory = Node_Create(Desktop_Node(desk), FOURCC("MEMS"));
  if (!memory) return ERR_NOT_SUPPORTED;
  (void)Node_Set(memory, STREAM_BLOCK, bytes.data(), bytes.size());
  const ErrorCode err = Desk_ParseSkin(desk, reinterpret_cast<Stream*>(memory));
  Node_Release(memory);
  return err;
}

// Only the last dot of the last path part counts: "skin/main.XML" matches, "a.xml/readme" does
// not, because the slash clears the dot.
bool IsXmlName(const char16_t* name) {
  const char16_t* dot = nullptr;
  for (const char16_t* p = name; *p; ++p) {
    if (*p == u'.') dot = p;
    if (*p == u'/' || *p == u'\\') dot = nullptr;
  }
  return dot && Wcs_AsciiIEqual(dot + 1, u"xml");
}

}  // namespace

void Skin_SetAttributeReporter(SkinAttributeReporter reporter, void* data) {
  g_attributeReporter = reporter;
  g_attributeReporterData = data;
}

bool Skin_IsSettableType(uint32_t typeWord) {
  // Types not listed are settable, so a new type that holds an address or a native handle has to
  // be added here.
  switch (Type_Code(typeWord)) {
    case TYPE_META:
    case TYPE_NOTIFY:
    case TYPE_POINTER:
    case TYPE_FUNCTION:
      return false;
    default:
      return true;
  }
}

ErrorCode Desk_ParseSkin(DesktopBase* desk, Stream* stream) {
  if (!desk || !stream) return ERR_INVALID_PARAM;
  Node* deskNode = Desktop_Node(desk);
  GadgetHold hold(deskNode);
  ErrorCode result = ERR_NONE;
  {
    Loader l;
    l.Ctx = Node_Context(deskNode);
    l.Desk = desk;
    l.Input = stream;
    BuildElementTable(l);
    Array_InitOn(&l.ScopeNames, nullptr);
    Array_InitOn(&l.PassNames, nullptr);
    Array_AddSingletonNames(&l.ScopeNames, l.Ctx);
    (void)Array_Copy(&l.PassNames, &l.ScopeNames);
    // What already stands under the desktop, the package's data nodes included, joins the names,
    // so that a top-level element of the same name merges into it and references can find it.
    for (Gadget* c = Gadget_FirstChild(Desktop_Gadget(desk)); c; c = Gadget_Next(c))
      AddPassName(l, l.Held.Add(Gadget_Node(c)), Tree_Name(&c->Base));

    PassResult pass = RunPass(l, false);
    if (pass == PassResult::Done) {
      // From here references resolve against every name the first pass collected, including those
      // of elements written later.
      std::swap(l.ScopeNames, l.PassNames);
      pass = RunPass(l, true);
    }
    // NotSkin leaves ERR_NONE: a document with another root creates nothing and is not refused.
    if (pass == PassResult::Failed) result = ERR_INVALID_DATA;
  }
  // The Loader's block has ended, so its holds on the nodes are released before the tree is freed.
  if (result != ERR_NONE) Refuse(desk);
  return result;
}

ErrorCode Desk_LoadPackage(DesktopBase* desk, Stream* stream) {
  if (!desk || !stream) return ERR_INVALID_PARAM;
  std::vector<uint8_t> xml;
  ZipDir dir;
  if (!Zip_OpenArchive(&dir, stream, false)) {
    // Looking for an archive may have moved the stream, so the plain description is read again
    // from the start.
    if (Stream_Seek(stream, 0, SEEK_ORIGIN_START) != 0 || !ReadCapped(stream, &xml)) {
      Refuse(desk);
      return ERR_INVALID_DATA;
    }
    return ParseBytes(desk, xml);
  }

  // The members: how many, and which one is the description.
  char16_t name[MAXPATH];
  filepos_t offset = 0, xmlOffset = -1;
  filepos_t size = 0, xmlSize = 0;
  size_t members = 0;
  while (Zip_NextEntry(&dir, name, CountOf(name), &offset, &size)) {
    // 4,096 members pass; the next one ends the listing, and the count left above the limit
    // refuses the package below.
    if (++members > SKIN_MEMBER_LIMIT) break;
    if (IsXmlName(name)) {
      // With several XML members the last one listed wins. The others get no data node either.
      xmlOffset = offset;
      xmlSize = size;
    }
  }
  bool refused = members > SKIN_MEMBER_LIMIT || xmlSize > filepos_t(SKIN_XML_LIMIT);
  if (!refused && xmlOffset >= 0) {
    Stream* member = Zip_OpenEntry(stream, xmlOffset, false);
    // The declared size was checked above, but ReadCapped counts the bytes that really come out.
    refused = !member || !ReadCapped(member, &xml);
    Stream_Close(member);
  }
  if (refused) {
    Refuse(desk);
    return ERR_INVALID_DATA;
  }

  // Every other member becomes a SkinData node named by its full name.
  Context* context = Node_Context(Desktop_Node(desk));
  (void)Zip_OpenArchive(&dir, stream, false);
  while (Zip_NextEntry(&dir, name, CountOf(name), &offset, &size)) {
    if (IsXmlName(name)) continue;
    Gadget* data = Gadget_CreateChild(context, Desktop_Gadget(desk), name, CLASS_SKIN_DATA);
    if (!data) continue;
    // Data nodes count toward the same limit that ParseElementFirst checks before it creates a
    // node.
    ++desk->Gadgets;
    Node* n = Gadget_Node(data);
    (void)Node_SetNode(n, SKIN_DATA_PARAM_ZIP, &stream->Base);
    (void)Node_Set(n, SKIN_DATA_PARAM_ZIP_POS, &offset, sizeof(offset));
  }
  // Parsed last, when the data nodes that bitmaps look for exist. A package without a description
  // just leaves its data nodes.
  return xmlOffset >= 0 ? ParseBytes(desk, xml) : ERR_NONE;
}

void Desk_PrepareHotkeys(Gadget* node) {
  if (!node) return;
  const HotkeyOps* ops = Win_GetHotkeyOps();
  // An explicit stack in place of recursion, so deep nesting costs heap only.
  std::vector<Gadget*> stack{node};
  std::vector<Node*> held;
  while (!stack.empty()) {
    Gadget* g = stack.back();
    stack.pop_back();
    if (Mode_Is(g) || Gadget_IsWindow(g)) {
      WindowBase* self = Window_From(g);
      // The cast to Mode holds only because the test above lets through windows and modes and
      // nothing else. A mode's hot keys go to its parent, and are passed over if that is not a
      // window.
      Gadget* hotkeys = Gadget_From(self ? self->HotkeyNode : reinterpret_cast<Mode*>(g)->HotKey);
      WindowBase* window = self ? self : Window_From(Gadget_Parent(g));
      if (hotkeys && window && ops && ops->RegisterMode) {
        HeldChildren children(hotkeys);
        for (Gadget* hk : children)
          if (Node_IsA(Gadget_Node(hk), CLASS_HOTKEY)) ops->RegisterMode(Gadget_Node(hk), window);
      }
    }
    for (Gadget* c = Gadget_FirstChild(g); c; c = Gadget_Next(c)) stack.push_back(c);
  }
}

// Each node references the package stream and stores one member's offset, so the member can be
// opened later, after Desk_LoadPackage has returned.
const MetaEntry g_SkinDataClass[] = {
    MetaClass(CLASS_SKIN_DATA),
    MetaFlags(CFLAG_TRANSIENT),
    MetaSize<SkinData>(),
    MetaText(CTEXT_NAME, u"UI_data"),
    MetaName(SKIN_DATA_PARAM_ZIP, u"Zip"),
    MetaType(SKIN_DATA_PARAM_ZIP, TYPE_NODE_REF),
    MetaClassFilter(SKIN_DATA_PARAM_ZIP, FOURCC("STRM")),
    META_STORE(SKIN_DATA_PARAM_ZIP, TYPE_NODE_REF, SkinData, Zip),
    MetaOptions(SKIN_DATA_PARAM_ZIP, POPT_CHECK_CLASS),
    MetaName(SKIN_DATA_PARAM_ZIP_POS, u"ZipPos"),
    MetaType(SKIN_DATA_PARAM_ZIP_POS, TYPE_FILEPOS),
    META_STORE(SKIN_DATA_PARAM_ZIP_POS, TYPE_FILEPOS, SkinData, ZipPos),
    MetaEnd(FOURCC("UIGD")),
};
