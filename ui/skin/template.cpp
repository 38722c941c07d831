// Templates, parts and template instances: expansion when an instance is
// attached, collapse when it is detached.
#include "ui/skin/template.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/text/wcs.h"
#include "ui/gadget/desktop.h"
#include "ui/gadget/internal.h"
#include "ui/gadget/node_watch.h"
#include "ui/skin/expr.h"

using namespace gadget_detail;

namespace {

// Deepest gadget nesting the recursive walks here follow: a description's
// own depth, once for every level of nested instances.
constexpr int SKIN_TREE_DEPTH_LIMIT = 256 * (TEMPLATE_MAX_DEPTH + 1);

// Only a cast: g must have passed IsInstance or be known to be an instance.
TemplateInstance* AsInstance(Gadget* g) { return reinterpret_cast<TemplateInstance*>(g); }
bool IsInstance(Gadget* g) { return g && Node_IsA(Gadget_Node(g), CLASS_TEMPLATE_INSTANCE); }
bool IsPart(Gadget* g) { return g && Node_IsA(Gadget_Node(g), CLASS_PART); }

// The origin marks what expansion put somewhere: a top-level copy records its template, and
// content taken out of a part records that part. Collapse uses the second kind to bring content
// back.
void SetOrigin(Gadget* g, Gadget* origin) {
  (void)Node_SetNode(Gadget_Node(g), GADGET_PARAM_NODE, origin ? Gadget_Node(origin) : nullptr);
}

// Shared by all three classes below, so templates, instances and parts start with GADGET_SKIP.
// What an instance contributes are the copies that Expand places beside it.
ErrorCode SkippedCreate(Gadget* g) {
  g->Flags |= GADGET_SKIP;
  return ERR_NONE;
}

// --- kept attributes ----------------------------------------------------------------

// The "name:value" texts of a node in the order they were kept.
std::vector<std::u16string> KeptAttrs(Node* node) {
  std::vector<std::u16string> list;
  // A key is the id shifted left by 8 with the type in the low byte, so for id 0 it equals the
  // type alone.
  const uint32_t key = INSTANCE_ATTR_TYPE;  // id 0
  for (NodeValue* v = node->Values; v; v = v->Next)
    if (v->Key == key) list.emplace_back(static_cast<const char16_t*>(NodeValue_Payload(v)));
  // The list is walked from the newest value to the oldest. Since LookUp takes the first match,
  // the earliest of two texts with the same name wins.
  std::reverse(list.begin(), list.end());
  return list;
}

// A node value list keeps one text per id when it is copied: the kept
// attributes of every template and instance in a copy are copied again
// from their sources, all of them, in order.
void CopyKeptAttrs(Gadget* source, Gadget* copy, int depth) {
  if (!source || !copy || depth > SKIN_TREE_DEPTH_LIMIT) return;
  Node* s = Gadget_Node(source);
  Node* c = Gadget_Node(copy);
  if (Node_IsA(s, CLASS_TEMPLATE_INSTANCE) || Node_IsA(s, CLASS_TEMPLATE)) {
    while (Node_FindValue(c, 0, INSTANCE_ATTR_TYPE)) Node_RemoveValue(c, 0, INSTANCE_ATTR_TYPE);
    for (const std::u16string& text : KeptAttrs(s)) (void)Node_AddValue(c, 0, INSTANCE_ATTR_TYPE, text.c_str());
  }
  // The two trees are walked in step, which relies on the copy having its children in the same
  // order as the source.
  for (Gadget *a = Gadget_FirstChild(source), *b = Gadget_FirstChild(copy); a && b; a = Gadget_Next(a), b = Gadget_Next(b))
    CopyKeptAttrs(a, b, depth + 1);
}

bool MatchKept(const std::u16string& text, const char16_t* name, size_t length, char16_t* out, size_t size) {
  // The name is given by its length and need not end in a zero. For "width:12" and length 5,
  // text[5] is the colon and "12" is copied out; "widths:1" fails because text[5] is 's'. The size
  // test comes first, so the index stays inside the text.
  if (text.size() <= length || text[length] != u':') return false;
  if (Wcs_AsciiICompareN(text.c_str(), name, length) != 0) return false;
  Wcs_Copy(out, size, text.c_str() + length + 1);
  return true;
}

bool LookUp(Gadget* g, const char16_t* name, size_t length, char16_t* out, size_t size) {
  // A null gadget simply has no names, so callers can pass a template that is not set.
  if (!g) return false;
  for (const std::u16string& text : KeptAttrs(Gadget_Node(g)))
    if (MatchKept(text, name, length, out, size)) return true;
  return false;
}

// Adapts Instance_ResolveName to the callback form that SkinScope takes, with the instance as its
// data.
bool ResolveName(void* data, const char16_t* name, size_t length, char16_t* out, size_t size) {
  return Instance_ResolveName(static_cast<TemplateInstance*>(data), name, length, out, size);
}

// --- expansion -------------------------------------------------------------------------

int32_t CountTree(Gadget* g, int32_t limit) {
  // Exact up to limit; beyond it the walk stops and the result only says "more". With limit 3 and
  // five leaf children n runs 1, 2, 3, 4 and stops.
  int32_t n = 1;
  for (Gadget* c = Gadget_FirstChild(g); c && n <= limit; c = Gadget_Next(c)) n += CountTree(c, limit - n);
  return n;
}

// Compiles the attribute texts of a copy that waited for the instance's
// names, and drops them.
void CompileDeferred(TemplateInstance* inst, Gadget* g, const Point& scale, int depth) {
  if (depth > SKIN_TREE_DEPTH_LIMIT) return;
  Node* node = Gadget_Node(g);
  GadgetHold hold(node);
  // Collected first, because removing a text and setting the param change the value list being
  // walked.
  std::vector<std::pair<uint32_t, std::u16string>> texts;
  for (NodeValue* v = node->Values; v; v = v->Next)
    if ((v->Key & 0xff) == TYPE_TEXT_A) texts.emplace_back(v->Key >> 8, static_cast<const char16_t*>(NodeValue_Payload(v)));
  for (const auto& [id, text] : texts) {
    // Dropped before it is compiled, so a text is tried once only, even if its param is unknown or
    // the expression fails.
    Node_RemoveValue(node, id, TYPE_TEXT_A);
    ParamInfo param{};
    if (!Node_GetParamInfo(node, id, &param)) continue;
    SkinScope scope{};
    scope.Info.Ctx = Node_Context(node);
    scope.Info.Scope = node;
    // Paths start at the copy itself, while plain names go through ResolveName to the instance and
    // those around it.
    scope.Info.ScaleX = scale.x;
    scope.Info.ScaleY = scale.y;
    scope.Resolver = ResolveName;
    scope.ResolverData = inst;
    (void)SkinExpr_SetFromText(Node_Context(node), node, &param, &scope, text.c_str(), nullptr, 0, false);
  }
  HeldChildren children(g);
  for (Gadget* c : children) CompileDeferred(inst, c, scale, depth + 1);
}

// The first Part named name in the subtree (document order).
Gadget* FindPart(Gadget* g, const char16_t* name, int depth) {
  if (depth > SKIN_TREE_DEPTH_LIMIT) return nullptr;
  // The gadget itself is tested before its children, so a copy that is a placeholder at the top
  // level is found too.
  if (IsPart(g) && Wcs_AsciiIEqual(Tree_Name(&g->Base), name)) return g;
  for (Gadget* c : DocumentOrder(g))
    if (Gadget* found = FindPart(c, name, depth + 1)) return found;
  return nullptr;
}

// Goes through the gadget's own method table, so a class that overrides SetParent takes part in
// the move.
void Move(Gadget* g, Gadget* parent, Gadget* before) {
  (void)Tree_Vmt(&g->Base)->SetParent(&g->Base, &parent->Base, before ? &before->Base : nullptr);
}

// Decides before anything is created. On success count holds the number of gadgets the copies add,
// which Expand charges to the desktop.
bool MayExpand(TemplateInstance* inst, int32_t* count) {
  Gadget* tmpl = inst->Template_;
  int depth = 0;
  for (Gadget* o = inst->Outer; o; o = AsInstance(o)->Outer) {
    // Refuses a template that an enclosing instance is already expanding, which would never end,
    // and a chain of TEMPLATE_MAX_DEPTH or more enclosing instances. An instance with no outer one
    // passes straight through.
    if (!IsInstance(o) || AsInstance(o)->Template_ == tmpl || ++depth >= TEMPLATE_MAX_DEPTH) return false;
  }
  *count = 0;
  for (Gadget* c = Gadget_FirstChild(tmpl); c; c = Gadget_Next(c)) *count += CountTree(c, DESKTOP_GADGET_LIMIT);
  const DesktopBase* desk = Desk_Find(Gadget_Node(tmpl));
  // Added in 64 bits, so the sum cannot overflow before it is compared.
  return !desk || static_cast<int64_t>(desk->Gadgets) + *count <= DESKTOP_GADGET_LIMIT;
}

// Marks every instance in the template as nested in inst.
void SetOuter(Gadget* g, TemplateInstance* inst, int depth) {
  if (depth > SKIN_TREE_DEPTH_LIMIT) return;
  if (IsInstance(g)) (void)Node_SetNode(Gadget_Node(g), INSTANCE_PARAM_OUTER, Gadget_Node(&inst->Base));
  for (Gadget* c = Gadget_FirstChild(g); c; c = Gadget_Next(c)) SetOuter(c, inst, depth + 1);
}

// Places copies of the template's children beside the instance, compiles their waiting texts with
// the instance's names, then moves the contents of the instance's parts to the placeholders.
// Collapse undoes this.
void Expand(TemplateInstance* inst) {
  Gadget* g = &inst->Base;
  Gadget* tmpl = inst->Template_;
  Gadget* parent = Gadget_Parent(g);
  int32_t count = 0;
  if (!MayExpand(inst, &count)) return;
  // Set before cloning, so that a SetDetached arriving meanwhile does not expand the instance a
  // second time.
  inst->Expanded = 1;
  DesktopBase* desk = Desk_Find(Gadget_Node(g));
  if (desk) desk->Gadgets += count;
  // Remembered, so that Collapse gives back the amount charged here even if the template has
  // changed since.
  inst->Counted = count;
  // The template's own nodes are marked before the cloning. A nested instance can expand as soon
  // as it is attached, and MayExpand then needs its Outer to see the chain.
  for (Gadget* c = Gadget_FirstChild(tmpl); c; c = Gadget_Next(c)) SetOuter(c, inst, 0);

  GadgetHold holdTemplate(tmpl);
  Array created;
  Array_InitOn(&created, nullptr);
  (void)Gadget_CloneTree(tmpl, parent, Gadget_Next(g), &created, true);
  std::vector<Gadget*> copies(Array_Data<Gadget*>(&created), Array_Data<Gadget*>(&created) + Array_Count<Gadget*>(&created));
  Array_Free(&created);
  std::vector<GadgetHold> held;
  held.reserve(copies.size());
  // Attribute texts and moves run gadget code that could drop a copy, so all of them are held
  // until the end.
  for (Gadget* c : copies) held.emplace_back(c);
  Array_Clear(&inst->Copies);
  {
    Gadget* s = Gadget_FirstChild(tmpl);
    for (Gadget* c : copies) {
      CopyKeptAttrs(s, c, 0);
      // Copies are paired with the template's children by position.
      s = s ? Gadget_Next(s) : nullptr;
    }
  }
  // Texts in a template are scaled by the DPI in force where the template was defined, not where
  // it is used.
  Point scale{};
  (void)Node_Get(Gadget_Node(tmpl), TEMPLATE_PARAM_SCALE, &scale, sizeof(scale));
  for (Gadget* c : copies) {
    if (!Array_Append(&inst->Copies, &c, sizeof(c), 0)) continue;
    SetOrigin(c, tmpl);
    CompileDeferred(inst, c, scale, 0);
  }

  // The contents of the using element's parts go into the placeholders.
  std::vector<Gadget*> parts;
  // Only direct children of the instance count as parts, and an unnamed one has no placeholder to
  // match.
  for (Gadget* p : DocumentOrder(g))
    if (IsPart(p) && *Tree_Name(&p->Base)) parts.push_back(p);
  for (Gadget* p : parts) {
    Gadget* found = nullptr;
    for (Gadget* c : copies)
      if (Gadget_Parent(c) == parent && (found = FindPart(c, Tree_Name(&p->Base), 0)) != nullptr) break;
    if (!found || !Gadget_Parent(found)) continue;
    HeldChildren contents(p);
    for (Gadget* x : contents) {
      // Checked again for each gadget, since an earlier move may have shifted this one or the
      // placeholder.
      if (Gadget_Parent(x) != p || Gadget_Parent(found) == nullptr) continue;
      // Each goes directly in front of the placeholder, so the contents keep their order. The
      // placeholder itself stays where it is.
      Move(x, Gadget_Parent(found), found);
      // The mark by which Collapse recognises the gadget and finds the part it belongs to.
      SetOrigin(x, p);
    }
  }
}

// The origin a gadget records, compared and never followed: the node it
// names may be gone.
Node* RawOrigin(Gadget* g) { return Node_GetNode(Gadget_Node(g), GADGET_PARAM_NODE); }

// The part of inst a gadget came from, or NULL.
Gadget* MovedFrom(Gadget* g, const std::vector<Gadget*>& parts) {
  Node* origin = RawOrigin(g);
  for (Gadget* p : parts)
    if (origin && Gadget_Node(p) == origin) return p;
  return nullptr;
}

// Gadgets in the subtree that came from a part of inst, in document order
// (not searched inside).
void FindMoved(Gadget* g, const std::vector<Gadget*>& parts, std::vector<Gadget*>* out, int depth) {
  if (depth > SKIN_TREE_DEPTH_LIMIT) return;
  for (Gadget* c : DocumentOrder(g)) {
    if (MovedFrom(c, parts)) {
      out->push_back(c);
      continue;
    }
    FindMoved(c, parts, out, depth + 1);
  }
}

// Brings the moved contents back to their parts first and deletes the copies afterwards. The other
// way round the contents would be deleted along with the copies around them.
void Collapse(TemplateInstance* inst) {
  Gadget* g = &inst->Base;
  Gadget* parent = Gadget_Parent(g);
  if (parent) {
    std::vector<Gadget*> parts;
    for (Gadget* p = Gadget_FirstChild(g); p; p = Gadget_Next(p))
      if (IsPart(p)) parts.push_back(p);
    std::vector<Gadget*> moved;
    for (Gadget* s : DocumentOrder(parent)) {
      if (s == g) continue;
      // A placeholder at the top level of the template leaves its contents as direct siblings of
      // the instance, so the siblings themselves are tested before their subtrees.
      if (MovedFrom(s, parts))
        moved.push_back(s);
      else
        FindMoved(s, parts, &moved, 0);
    }
    std::vector<GadgetHold> held;
    held.reserve(moved.size());
    for (Gadget* x : moved) held.emplace_back(x);
    for (Gadget* x : moved) {
      // Looked up again, because an earlier move can have changed the origin or taken the part out
      // of the instance.
      if (Gadget* part = MovedFrom(x, parts); part && Gadget_Parent(part) == g) {
        Move(x, part, Gadget_FirstChild(part));
        SetOrigin(x, nullptr);
      }
    }
    // Only this instance's own copies go; the template's copies made by
    // another instance beside it stay.
    const Gadget* const* made = Array_Data<Gadget*>(&inst->Copies);
    const size_t madeCount = Array_Count<Gadget*>(&inst->Copies);
    std::vector<Gadget*> doomed;
    // Gathered first, since deleting breaks the sibling chain. Only gadgets still under the parent
    // are compared with the recorded pointers, so a copy that is already gone is never touched.
    for (Gadget* s = Gadget_FirstChild(parent); s; s = Gadget_Next(s))
      if (s != g && std::find(made, made + madeCount, s) != made + madeCount) doomed.push_back(s);
    for (Gadget* s : doomed) Tree_Delete(&s->Base);
  }
  Array_Clear(&inst->Copies);
  if (DesktopBase* desk = Desk_Find(Gadget_Node(g))) desk->Gadgets = std::max(0, desk->Gadgets - inst->Counted);
  inst->Counted = 0;
  // Lets the instance expand afresh when it is attached again.
  inst->Expanded = 0;
}

// --- class hooks ---------------------------------------------------------------------

void InstanceSetDetached(Gadget* g, bool detached) {
  TemplateInstance* inst = AsInstance(g);
  GadgetHold hold(g);
  // Attaching expands before the base class acts, and detaching collapses after it. Expanded pairs
  // the two, so repeated calls in the same direction do nothing more here.
  if (!detached && !inst->Expanded && inst->Template_ && Gadget_Parent(g)) Expand(inst);
  GadgetBase_SetDetached(g, detached);
  if (detached && inst->Expanded) Collapse(inst);
}

void InstanceDelete(TemplateInstance* inst) {
  // The watches were given the addresses of these two fields, so they are cleared before the
  // instance's memory goes.
  NodeWatch_Set(&inst->Template_, nullptr);
  NodeWatch_Set(&inst->Outer, nullptr);
  Array_Free(&inst->Copies);
}

ErrorCode GetTemplate(TemplateInstance* inst, uint32_t id, void* out, size_t size) {
  if (!out || size != sizeof(Node*)) return ERR_INVALID_PARAM;
  // One getter for both params, told apart by id.
  Gadget* g = id == INSTANCE_PARAM_TEMPLATE ? inst->Template_ : inst->Outer;
  Node* n = g ? Gadget_Node(g) : nullptr;
  std::memcpy(out, &n, sizeof(n));
  return ERR_NONE;
}

ErrorCode SetTemplate(TemplateInstance* inst, uint32_t id, const void* data, size_t size) {
  if (!data || size != sizeof(Node*)) return ERR_INVALID_PARAM;
  Node* n;
  std::memcpy(&n, data, sizeof(n));
  const FourCC want = id == INSTANCE_PARAM_TEMPLATE ? CLASS_TEMPLATE : CLASS_TEMPLATE_INSTANCE;
  // MayExpand and Instance_ResolveName follow Outer as an instance, so a node of another class is
  // turned away here. Null is accepted and clears the field.
  if (n && !Node_IsA(n, want)) return ERR_INVALID_DATA;
  NodeWatch_Set(id == INSTANCE_PARAM_TEMPLATE ? &inst->Template_ : &inst->Outer, n);
  return ERR_NONE;
}

}  // namespace

// Adds "name:value" under id 0 without replacing what is there, so one node can keep many texts.
// The joined text is cut to INSTANCE_ATTR_CHARS including its terminator.
void Template_KeepAttr(Node* node, const char16_t* name, const char16_t* value) {
  char16_t text[INSTANCE_ATTR_CHARS];
  Wcs_Copy(text, CountOf(text), name);
  Wcs_Cat(text, CountOf(text), u":");
  Wcs_Cat(text, CountOf(text), value);
  (void)Node_AddValue(node, 0, INSTANCE_ATTR_TYPE, text);
}

// Looks from the inside out: the instance's own attributes, then its template's as defaults, then
// the same for each enclosing instance. A width given on the outer instance is thus seen inside a
// nested one, unless that one or its template has its own.
bool Instance_ResolveName(TemplateInstance* inst, const char16_t* name, size_t length, char16_t* out, size_t size) {
  int depth = 0;
  for (Gadget* g = inst ? &inst->Base : nullptr; g && IsInstance(g) && depth <= TEMPLATE_MAX_DEPTH;
       g = AsInstance(g)->Outer, ++depth) {
    if (LookUp(g, name, length, out, size) || LookUp(AsInstance(g)->Template_, name, length, out, size)) return true;
  }
  return false;
}

// The SetDetached entry of the instance class is what sets off expansion and collapse. Its two
// node params share one getter and one setter.
const MetaEntry g_TemplateClasses[] = {
    MetaClass(CLASS_TEMPLATE),
    MetaFlags(CFLAG_TRANSIENT),
    MetaSize<Template>(),
    MetaText(CTEXT_NAME, u"template"),
    MetaCreate<SkippedCreate>(),
    MetaType(TEMPLATE_PARAM_SCALE, TYPE_POINT),
    META_STORE(TEMPLATE_PARAM_SCALE, TYPE_POINT, Template, Scale),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(CLASS_TEMPLATE_INSTANCE),
    MetaFlags(CFLAG_TRANSIENT),
    MetaSize<TemplateInstance>(),
    MetaText(CTEXT_NAME, u"UI_instance"),
    MetaCreate<SkippedCreate>(),
    MetaDelete<InstanceDelete>(),
    MetaType(INSTANCE_PARAM_TEMPLATE, TYPE_NODE),
    MetaClassFilter(INSTANCE_PARAM_TEMPLATE, CLASS_TEMPLATE),
    MetaGet<GetTemplate>(INSTANCE_PARAM_TEMPLATE),
    MetaSet<SetTemplate>(INSTANCE_PARAM_TEMPLATE),
    MetaType(INSTANCE_PARAM_OUTER, TYPE_NODE),
    MetaClassFilter(INSTANCE_PARAM_OUTER, CLASS_TEMPLATE_INSTANCE),
    MetaGet<GetTemplate>(INSTANCE_PARAM_OUTER),
    MetaSet<SetTemplate>(INSTANCE_PARAM_OUTER),
    META_METHOD(GadgetVmt, SetDetached, InstanceSetDetached),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(CLASS_PART),
    MetaFlags(CFLAG_TRANSIENT),
    MetaSize<Gadget>(),
    MetaText(CTEXT_NAME, u"Part"),
    MetaCreate<SkippedCreate>(),
    MetaEnd(FOURCC("UIGD")),
};
