// The gadget record's life: class block and params, activation,
// attachment, visibility, skipping, insertion and removal of children,
// AutoHide, and the tree helpers.
#include "ui/gadget/gadget.h"

#include <cstring>

#include "base/clamp.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/text/wcs.h"
#include "ui/gadget/internal.h"
#include "ui/skin/expr.h"
#include "ui/gadget/timer.h"
#include "ui/gadget/window_base.h"

using namespace gadget_detail;

namespace {

// The tree methods of the class below the gadget class. The overrides in this file call the base
// through this table; going through the gadget's own table would lead straight back into them.
const TreeVmt* InheritedTree(Gadget* g) {
  return reinterpret_cast<const TreeVmt*>(Node_GetInheritedVmt(Gadget_Node(g), kGadgetClass));
}

// --- params ------------------------------------------------------------------

ErrorCode SetVisibleParam(Gadget* g, uint32_t, const void* data, size_t size) {
  int32_t v;
  if (!ReadInt(data, size, &v)) return ERR_INVALID_PARAM;
  return Gadget_SetVisible(g, v != 0);
}

// Skip has to go through the operation, because storing the bit alone would leave the children
// attached, the activation stale and the layout unchanged.
ErrorCode SetSkipParam(Gadget* g, uint32_t, const void* data, size_t size) {
  int32_t v;
  if (!ReadInt(data, size, &v)) return ERR_INVALID_PARAM;
  return Gadget_SetSkip(g, v != 0);
}

ErrorCode GetAlign(Gadget* g, uint32_t, void* out, size_t size) {
  return WriteInt(out, size, static_cast<int32_t>(Gadget_GetAlign(g)));
}

ErrorCode SetAlign(Gadget* g, uint32_t, const void* data, size_t size) {
  int32_t v;
  if (!ReadInt(data, size, &v)) return ERR_INVALID_PARAM;
  // Values outside the enumeration are refused before the shift, since a larger one would spill
  // into neighbouring flag bits.
  if (v < 0 || v > static_cast<int32_t>(ALIGN_CUSTOM)) return ERR_INVALID_DATA;
  // Only the align bits are replaced. Comparing the whole word afterwards shows whether the
  // alignment really changed, so setting the same value again costs no layout.
  const uint32_t flags = (g->Flags & ~GADGET_ALIGN_MASK) | static_cast<uint32_t>(v) << GADGET_ALIGN_SHIFT;
  if (flags == g->Flags) return ERR_NONE;
  g->Flags = flags;
  Gadget_RequestLayout(g, AXIS_BOTH);
  return ERR_NONE;
}

// Focus: reported as a param only on gadgets that can take the focus.
int FocusType(Gadget* g, uint32_t, uint32_t kind, uintptr_t* out) {
  // Answers only the question for the type and declines every other kind. The answer follows the
  // gadget's current flags, so it can change when TabStop or Focusable changes.
  if (kind != META_TYPE) return 0;
  *out = (g->Flags & (GADGET_TABSTOP | GADGET_FOCUSABLE)) ? (TYPE_BIT | TFLAG_READONLY | TFLAG_NOTIFIES) : TYPE_NONE;
  return 1;
}

ErrorCode SetFocusEvent(Gadget* g) { return Gadget_SetFocus(g); }

// Only announces the event. The timer is restarted by OnKeepAlive, which listens on this same
// param while an AutoHide period is set; without a period nothing in the gadget itself reacts.
ErrorCode KeepAliveEvent(Gadget* g) {
  Node_Notify(Gadget_Node(g), GADGET_PARAM_KEEP_ALIVE);
  return ERR_NONE;
}

int OnKeepAlive(void* data) {
  AutoHide_Restart(static_cast<Gadget*>(data));
  return 0;
}

Tick AutoHidePeriod(Gadget* g) {
  // The read's result is ignored, so the period starts at 0, the value that means no AutoHide.
  Tick period = 0;
  (void)Node_GetValue(Gadget_Node(g), GADGET_PARAM_AUTO_HIDE, TYPE_TICK, &period, sizeof(period));
  return period;
}

ErrorCode AutoHideChanged(Gadget* g) {
  // Removing before adding keeps one registration at most: a change of period from 3000 to 5000
  // ends with a single listener, a change to 0 with none. The new period itself is read at the
  // next AutoHide_Restart.
  Node_RemoveListener(Gadget_Node(g), GADGET_PARAM_KEEP_ALIVE, OnKeepAlive, g);
  if (AutoHidePeriod(g) != 0) Node_AddListener(Gadget_Node(g), GADGET_PARAM_KEEP_ALIVE, OnKeepAlive, g);
  return ERR_NONE;
}

bool IsAutoHidden(Gadget* g) {
  int32_t v = 0;
  (void)Node_GetValue(Gadget_Node(g), GADGET_PARAM_AUTO_HIDDEN, TYPE_BOOL, &v, sizeof(v));
  return v != 0;
}

ErrorCode AutoHiddenChanged(Gadget* g) {
  // Before attachment nothing happens here; GadgetBase_SetDetached tests the param again when the
  // gadget is attached. Clearing AutoHidden does not show the gadget again.
  if ((g->Flags & GADGET_ATTACHED) && IsAutoHidden(g)) return Gadget_SetVisible(g, false);
  return ERR_NONE;
}

// Its address also serves as the key by which Gadget_GetTimer finds the timer, so a gadget keeps
// one AutoHide timer however often it is restarted.
void AutoHideFire(Gadget* owner, GadgetTimer*) { (void)Gadget_SetVisible(owner, false); }

// --- life --------------------------------------------------------------------

ErrorCode GadgetCreate(Gadget* g) {
  // Visible is the starting state; the attached and active bits come later, from insertion into a
  // tree or from the visibility and skip operations.
  g->Flags |= GADGET_VISIBLE;
  return ERR_NONE;
}

void GadgetDelete(Gadget* g) {
  // Deactivation comes first so that the window drops its capture, hover and remembered focus on
  // this gadget before the record goes away. Skipping a gadget that is still live then detaches
  // its children and asks for a layout without it.
  if (g->Flags & GADGET_ACTIVE) Gadget_Vmt(g)->Deactivate(g);
  if (Gadget_IsLive(g)) (void)Gadget_SetSkip(g, true);
}

// Invalidates the nearest ancestor with Align float (the parent, or above
// through aligned ancestors).
void InvalidateFloatAncestor(Gadget* g) {
  // The search starts at the parent, so the gadget's own alignment plays no part. When every
  // ancestor is aligned, nothing is invalidated.
  Gadget* a = Gadget_Parent(g);
  while (a && Gadget_GetAlign(a) != ALIGN_FLOAT) a = Gadget_Parent(a);
  if (a) Gadget_Invalidate(a, nullptr);
}

}  // namespace

// Edge and size params, defined with the layout.
ErrorCode Gadget_GetEdgeParam(Gadget* g, uint32_t id, void* out, size_t size);
ErrorCode Gadget_SetEdgeParam(Gadget* g, uint32_t id, const void* data, size_t size);
ErrorCode Gadget_GetSizeParam(Gadget* g, uint32_t id, void* out, size_t size);
ErrorCode Gadget_SetSizeParam(Gadget* g, uint32_t id, const void* data, size_t size);

namespace gadget_detail {

bool InsideLiveWindow(Gadget* g) {
  // Differs from Gadget_IsLive in that the gadget's own Skip is not looked at: a skipped gadget
  // under a live parent still answers true, and so does a skipped window.
  if (Gadget_IsWindow(g)) return true;
  Gadget* parent = Gadget_Parent(g);
  return parent && Gadget_IsLive(parent);
}

void AutoHide_Restart(Gadget* g) {
  // Hidden gadgets and gadgets without a positive period are left alone, so this may be called
  // after every visibility change. The timer child is made on first use; if that fails the gadget
  // simply stays visible.
  if (!(g->Flags & GADGET_VISIBLE)) return;
  const Tick period = AutoHidePeriod(g);
  if (period <= 0) return;
  if (GadgetTimer* timer = Gadget_GetTimer(g, AutoHideFire)) (void)Timer_Start(timer, period);
}

}  // namespace gadget_detail

// --- operations ----------------------------------------------------------------

ErrorCode GadgetBase_InsertChild(TreeNode* parentNode, TreeNode* childNode, TreeNode* before) {
  Gadget* parent = AsGadget(parentNode);
  // A child that is no gadget has no attachment, activity or layout, so the plain tree insertion
  // is all it needs.
  if (!Node_IsA(&childNode->Base, kGadgetClass)) return InheritedTree(parent)->InsertChild(parentNode, childNode, before);
  // The child must be linked before anything else, because binding, activation and invalidation
  // all look upwards through its parents. If linking fails, the child's gadget state has not been
  // touched.
  if (ErrorCode err = InheritedTree(parent)->InsertChild(parentNode, childNode, before)) return err;
  Gadget* child = AsGadget(childNode);
  const bool live = Gadget_IsLive(parent);
  // Settles the attachment of the whole subtree in either direction: a child put under a parent
  // that is not live is marked detached, even if it was attached before.
  Gadget_Vmt(child)->SetDetached(child, !live);
  // Attaching binds expressions and may hide the child, which can run other code. The parent is
  // therefore compared again, so that a child moved meanwhile is not activated on behalf of this
  // parent. A skipped child needs neither layout nor activation.
  if (Gadget_IsSkipped(child) || child->Base.Parent != parentNode) return ERR_NONE;
  if (live) Gadget_RequestLayout(parent, AXIS_BOTH);
  if (parent->Flags & GADGET_ACTIVE) {
    // Hiding or showing during the attachment may already have activated the child, hence the test
    // against activating it twice.
    if (!(child->Flags & GADGET_ACTIVE)) Gadget_Vmt(child)->Activate(child);
    Gadget_Invalidate(child, nullptr);
  }
  return ERR_NONE;
}

ErrorCode GadgetBase_RemoveChild(TreeNode* parentNode, TreeNode* childNode) {
  Gadget* parent = AsGadget(parentNode);
  if (!Node_IsA(&childNode->Base, kGadgetClass)) return InheritedTree(parent)->RemoveChild(parentNode, childNode);
  Gadget* child = AsGadget(childNode);
  // Undoes insertion in reverse order. Deactivation needs the parent chain to find the window
  // whose capture and hover it clears, so it must run before the child is unlinked.
  if (child->Flags & GADGET_ACTIVE) Gadget_Vmt(child)->Deactivate(child);
  // Remembered now because SetDetached clears the bit, while the layout request has to wait until
  // the child is out of the parent's list.
  const bool wasAttached = (child->Flags & GADGET_ATTACHED) != 0;
  if (wasAttached) Gadget_Vmt(child)->SetDetached(child, true);
  const ErrorCode err = InheritedTree(parent)->RemoveChild(parentNode, childNode);
  if (wasAttached) Gadget_RequestLayout(parent, AXIS_BOTH);
  return err;
}

// The default handler. ERR_INVALID_PARAM is its answer for an event it has not dealt with.
ErrorCode GadgetBase_HandleEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  switch (code) {
    case UIEV_POINTER_DOWN:
      return Gadget_ActivateAttached(g, false) ? ERR_NONE : ERR_INVALID_PARAM;
    case UIEV_VISIBLE_CHANGED: {
      HeldChildren children(g);
      for (Gadget* c : children)
        (void)Gadget_HandleEvent(c, UIEV_VISIBLE_CHANGED, (c->Flags & GADGET_VISIBLE) && arg ? 1 : 0, nullptr);
      return ERR_INVALID_PARAM;
    }
    case UIEV_FIND_CHILD: {
      // Makes a new child rather than searching for one: arg is the class code, and the child goes
      // in front of the existing children. It is handed back through out when out is given.
      Gadget* child = Gadget_CreateChild(Node_Context(Gadget_Node(g)), g, nullptr, static_cast<FourCC>(arg));
      if (!child) return ERR_INVALID_PARAM;
      if (out) *static_cast<Gadget**>(out) = child;
      return ERR_NONE;
    }
    case UIEV_CHANGE_FLAGS:
      // Here out is no result pointer but the on/off switch: non-null sets the bits in arg, null
      // clears them. ERR_INVALID_DATA means that the flags already had that state.
      return Gadget_ChangeFlags(g, static_cast<uint32_t>(arg), out != nullptr) ? ERR_NONE : ERR_INVALID_DATA;
    default:
      return ERR_INVALID_PARAM;
  }
}

void GadgetBase_Activate(Gadget* g) {
  // The bit is set before the children are visited, so code run by a child already finds its
  // parent active. Skipped children stay inactive until GadgetBase_SetSkip brings them back.
  g->Flags |= GADGET_ACTIVE;
  HeldChildren children(g);
  for (Gadget* c : children)
    if (!(c->Flags & (GADGET_SKIP | GADGET_ACTIVE))) Gadget_Vmt(c)->Activate(c);
}

void GadgetBase_Deactivate(Gadget* g) {
  g->Flags &= ~GADGET_ACTIVE;
  // The window must not keep pointing at an inactive gadget. Capture and hover are given up
  // through the window's own methods, which may be absent from its table, while the remembered
  // focus is a plain field.
  if (WindowBase* w = Window_From(Gadget_GetWindow(g))) {
    if (w->FocusInactive == g) w->FocusInactive = nullptr;
    if (w->Capture == g && Window_Vmt(w)->SetCapture) Window_Vmt(w)->SetCapture(w, nullptr);
    if (w->Hover == g && Window_Vmt(w)->SetHover) Window_Vmt(w)->SetHover(w, nullptr);
  }
  HeldChildren children(g);
  for (Gadget* c : children)
    if (c->Flags & GADGET_ACTIVE) Gadget_Vmt(c)->Deactivate(c);
}

void GadgetBase_SetDetached(Gadget* g, bool detached) {
  Node* node = Gadget_Node(g);
  if (detached) {
    g->Flags &= ~GADGET_ATTACHED;
    // Expressions are bound only while attached, so a detached subtree no longer follows changes
    // elsewhere.
    SkinExpr_UnbindNode(node);
  } else {
    g->Flags |= GADGET_ATTACHED;
    SkinExpr_BindNode(node);
    // Applies an AutoHidden that was set before attachment, when AutoHiddenChanged had nothing to
    // do.
    if (IsAutoHidden(g)) (void)Gadget_SetVisible(g, false);
  }
  // A skipped gadget is itself attached or detached, but its children are not visited: they were
  // detached when Skip was set and are attached when it is cleared.
  if (Gadget_IsSkipped(g)) return;
  HeldChildren children(g);
  for (Gadget* c : children) Gadget_Vmt(c)->SetDetached(c, detached);
}

ErrorCode GadgetBase_SetDisabled(Gadget* g, bool disabled) {
  // Setting the same state again sends neither event nor notification. On a change the bit is
  // stored first, so that the handler and the listeners both see the new state.
  if (!Gadget_ChangeFlags(g, GADGET_DISABLED, disabled)) return ERR_NONE;
  (void)Gadget_HandleEvent(g, UIEV_DISABLED_CHANGED, disabled ? 1 : 0, nullptr);
  Node_Notify(Gadget_Node(g), GADGET_PARAM_DISABLED);
  return ERR_NONE;
}

ErrorCode GadgetBase_SetVisible(Gadget* g, bool visible) {
  if (((g->Flags & GADGET_VISIBLE) != 0) == visible) {
    // Showing a gadget that is already visible counts as a sign of use: the notification reaches
    // OnKeepAlive and starts the AutoHide period afresh.
    Node_Notify(Gadget_Node(g), GADGET_PARAM_KEEP_ALIVE);
    return ERR_NONE;
  }
  const bool wasShown = (g->Flags & (GADGET_VISIBLE | GADGET_SKIP)) == GADGET_VISIBLE;
  Gadget_ChangeFlags(g, GADGET_VISIBLE, visible);
  // Activation comes before the event, so the handler runs on an active gadget. Hiding does not
  // deactivate.
  if (visible && !(g->Flags & (GADGET_SKIP | GADGET_ACTIVE))) Gadget_Vmt(g)->Activate(g);
  (void)Gadget_HandleEvent(g, UIEV_VISIBLE_CHANGED, visible ? 1 : 0, nullptr);
  Node_Notify(Gadget_Node(g), GADGET_PARAM_VISIBLE);
  // Computed again from the flags because the handler and the listeners may have changed them. For
  // a skipped gadget both values are false and no repaint is asked for.
  const bool shown = (g->Flags & (GADGET_VISIBLE | GADGET_SKIP)) == GADGET_VISIBLE;
  if (shown != wasShown) {
    // Through the parent: a gadget that is no longer shown does not
    // invalidate itself.
    if (Gadget* parent = Gadget_Parent(g)) {
      const UiRect area = Gadget_Rect(g);
      Gadget_Invalidate(parent, &area);
    }
  }
  // After hiding this returns at once, as the restart ignores gadgets that are not visible.
  AutoHide_Restart(g);
  return ERR_NONE;
}

ErrorCode GadgetBase_SetSkip(Gadget* g, bool skip) {
  if (!Gadget_ChangeFlags(g, GADGET_SKIP, skip)) return ERR_NONE;
  // Asked after the bit has changed, so skipping always gives false, and clearing Skip gives true
  // only if no ancestor is skipped and there is a window above.
  const bool live = Gadget_IsLive(g);
  {
    HeldChildren children(g);
    // Only the children change attachment. The gadget's own attached bit and bindings stay as they
    // are, so its own expressions remain bound while it is skipped.
    for (Gadget* c : children) Gadget_Vmt(c)->SetDetached(c, !live);
  }
  if (live) {
    Gadget* parent = Gadget_Parent(g);
    // Activates only what should be running: a visible gadget that is not yet active and whose
    // parent is active. A window does not depend on its parent here.
    if ((g->Flags & (GADGET_VISIBLE | GADGET_ACTIVE)) == GADGET_VISIBLE &&
        (Gadget_IsWindow(g) || !parent || (parent->Flags & GADGET_ACTIVE)))
      Gadget_Vmt(g)->Activate(g);
  } else if (g->Flags & GADGET_ACTIVE) {
    Gadget_Vmt(g)->Deactivate(g);
  }
  Gadget_RequestLayout(g, AXIS_BOTH);
  InvalidateFloatAncestor(g);
  return ERR_NONE;
}

// --- tree helpers ----------------------------------------------------------------

Gadget* Gadget_From(Node* node) { return node && Node_IsA(node, kGadgetClass) ? reinterpret_cast<Gadget*>(node) : nullptr; }

int16_t EdgeCode_Make(int32_t offset, int32_t kind) {
  // The low three bits hold the kind and the rest the offset: offset 10 with kind 2 gives 10 * 8 +
  // 2 = 82. Offsets beyond the limits are clamped so the shift cannot lose their high bits, and
  // shifting as unsigned keeps negative offsets well defined: -1 with kind 1 gives 0xFFF9.
  const int32_t clamped = offset < EDGE_OFFSET_MIN ? EDGE_OFFSET_MIN : offset > EDGE_OFFSET_MAX ? EDGE_OFFSET_MAX : offset;
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(clamped) << 3) | (kind & 7));
}

Gadget* Gadget_CreateChildBefore(Context* context, Gadget* parent, const char16_t* name, FourCC classId,
                                 Gadget* before) {
  // Either a context or a parent is enough to create the node; with neither there is nothing to
  // create it from.
  const void* anchor = context ? static_cast<const void*>(context) : static_cast<const void*>(parent);
  if (!anchor) return nullptr;
  // A sibling from another parent is refused before anything is created.
  if (before && Gadget_Parent(before) != parent) return nullptr;
  Node* node = Node_Create(anchor, classId);
  if (!node) return nullptr;
  Gadget* g = Gadget_From(node);
  if (!g) {
    Node_Release(node);
    return nullptr;
  }
  if (parent &&
      Tree_Vmt(&g->Base)->SetParent(&g->Base, &parent->Base, before ? &before->Base : nullptr) != ERR_NONE) {
    // Until SetParent succeeds, the creation reference is still held here and must be released.
    // Afterwards the parent holds it; without a parent it passes to the caller.
    Node_Release(node);
    return nullptr;
  }
  if (name && *name) Node_SetValue(node, PARAM_NAME, TYPE_STRING, name);
  return g;
}

Gadget* Gadget_CreateChild(Context* context, Gadget* parent, const char16_t* name, FourCC classId) {
  // The new child goes to the front: creating A and then B gives the order B, A. Use
  // Gadget_CreateChildBefore with a null sibling to append.
  return Gadget_CreateChildBefore(context, parent, name, classId, parent ? Gadget_FirstChild(parent) : nullptr);
}

Gadget* Gadget_GetWindow(Gadget* g) {
  for (; g; g = Gadget_Parent(g))
    if (Gadget_IsWindow(g)) return g;
  return nullptr;
}

// True when neither the gadget nor any ancestor up to the nearest window is skipped. Visible is
// not considered, and what lies above that window does not matter. Without a window the answer is
// false.
bool Gadget_IsLive(Gadget* g) {
  for (; g; g = Gadget_Parent(g)) {
    if (Gadget_IsSkipped(g)) return false;
    if (Gadget_IsWindow(g)) return true;
  }
  return false;
}

// Stricter than Gadget_IsLive: each gadget up to and including the window must be visible as well
// as not skipped.
bool Gadget_IsShown(Gadget* g) {
  for (; g; g = Gadget_Parent(g)) {
    if ((g->Flags & (GADGET_VISIBLE | GADGET_SKIP)) != GADGET_VISIBLE) return false;
    if (Gadget_IsWindow(g)) return true;
  }
  return false;
}

// A gadget counts as its own descendant; a null node belongs to no tree.
bool Gadget_IsDescendant(Gadget* root, Gadget* node) {
  for (; node; node = Gadget_Parent(node))
    if (node == root) return true;
  return false;
}

// Looks at direct children only, and passes over one that has the focus bit but is skipped.
Gadget* Gadget_FindFocusedChild(Gadget* g) {
  for (Gadget* c = Gadget_FirstChild(g); c; c = Gadget_Next(c))
    if ((c->Flags & (GADGET_FOCUSED | GADGET_SKIP)) == GADGET_FOCUSED) return c;
  return nullptr;
}

UiRect Gadget_GetWindowRect(Gadget* g) {
  // Adds the position of each ancestor up to and including the window, so the result is in the
  // coordinates the window itself is placed in. A gadget at Left 5 in a group at 10 in a window at
  // 100 gives 115.
  UiRect r = Gadget_Rect(g);
  if (Gadget_IsWindow(g)) return r;
  for (Gadget* a = Gadget_Parent(g); a; a = Gadget_Parent(a)) {
    r = UiRect_Offset(r, a->Left, a->Top);
    if (Gadget_IsWindow(a)) break;
  }
  return r;
}

// Stores the bits and reports whether anything changed. Events, notifications and repainting are
// left to the caller, which uses the answer to skip them.
bool Gadget_ChangeFlags(Gadget* g, uint32_t bits, bool on) {
  const uint32_t flags = on ? (g->Flags | bits) : (g->Flags & ~bits);
  if (flags == g->Flags) return false;
  g->Flags = flags;
  return true;
}

namespace {

int32_t ScaleByDesktop(Gadget* g, int32_t length, bool vertical) {
  WindowBase* w = Window_From(Gadget_GetWindow(g));
  // Without a window, or when the window's desktop is not of class 'UDSK', the length is returned
  // unscaled.
  if (!w) return length;
  Gadget* desk = Gadget_From(w->Desktop);
  if (!desk || !Node_IsA(Gadget_Node(desk), FOURCC("UDSK"))) return length;
  const auto* d = reinterpret_cast<const DesktopBase*>(desk);
  const int64_t dpi = vertical ? d->DpiY : d->DpiX;
  // The dpi is 16.16, so 96 << 16 stands for a factor of one. At 144 dpi a length of 10 becomes 10
  // * 144 / 96 = 15, and -1 becomes -1, since division drops the fraction. The product is formed
  // in 64 bits and the quotient clamped.
  return ClampToInt32(static_cast<int64_t>(length) * dpi / (int64_t{96} << 16));
}

}  // namespace

int32_t Gadget_ScaleX(Gadget* g, int32_t length) { return ScaleByDesktop(g, length, false); }
int32_t Gadget_ScaleY(Gadget* g, int32_t length) { return ScaleByDesktop(g, length, true); }

void Gadget_Broadcast(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  // A skipped gadget cuts off its whole subtree. Elsewhere the results are ignored, so a handler
  // cannot stop the broadcast, and the same out pointer is passed to all receivers.
  if (Gadget_IsSkipped(g)) return;
  (void)Gadget_HandleEvent(g, code, arg, out);
  HeldChildren children(g);
  for (Gadget* c : children) Gadget_Broadcast(c, code, arg, out);
}

// --- cloning ---------------------------------------------------------------------

namespace {

// Creates the copies of source and its subtree (children appended in the
// same order), recording each (source, copy) pair. NULL when a class fails;
// the copies made so far are then released by the caller's root.
Gadget* CopyStructure(Context* context, Gadget* source, Array* pairs) {
  Gadget* copy = Gadget_From(Node_Create(context, Node_ClassId(Gadget_Node(source))));
  if (!copy) return nullptr;
  const NodePair pair{Gadget_Node(source), Gadget_Node(copy)};
  // The pair is recorded before the children are copied, so a parent comes ahead of its
  // descendants in the table. After a failure the table still names released copies and must be
  // dropped unread.
  if (!Array_Append(pairs, &pair, sizeof(pair), 0)) {
    Node_ReleaseNonNull(Gadget_Node(copy));
    return nullptr;
  }
  for (Gadget* c = Gadget_FirstChild(source); c; c = Gadget_Next(c)) {
    Gadget* child = CopyStructure(context, c, pairs);
    if (!child || Tree_Vmt(&child->Base)->SetParent(&child->Base, &copy->Base, nullptr) != ERR_NONE) {
      // A child that could not be linked has no parent to own it and is released separately;
      // children linked earlier belong to the copy.
      if (child) Node_ReleaseNonNull(Gadget_Node(child));
      Node_ReleaseNonNull(Gadget_Node(copy));
      return nullptr;
    }
  }
  return copy;
}

}  // namespace

// Copies in three passes: the structure of every root, then the params, then insertion. As no copy
// is inserted before the copying is over, a gadget can be cloned into itself without the copy
// being copied again. Returns the first root, or null when there is none or that one could not be
// inserted.
Gadget* Gadget_CloneTree(Gadget* source, Gadget* parent, Gadget* before, Array* created, bool childrenOnly) {
  if (!source || (before && Gadget_Parent(before) != parent)) return nullptr;
  Context* context = Node_Context(Gadget_Node(source));
  std::vector<Gadget*> sources;
  if (childrenOnly)
    for (Gadget* c = Gadget_FirstChild(source); c; c = Gadget_Next(c)) sources.push_back(c);
  else
    sources.push_back(source);

  Array pairs;
  Array_InitOn(&pairs, nullptr);
  std::vector<Gadget*> roots;
  bool failed = false;
  for (Gadget* s : sources) {
    Gadget* copy = CopyStructure(context, s, &pairs);
    if (!copy) {
      failed = true;
      break;
    }
    roots.push_back(copy);
  }
  if (failed) {
    for (Gadget* r : roots) Node_ReleaseNonNull(Gadget_Node(r));
    Array_Free(&pairs);
    return nullptr;
  }
  const NodePair* items = Array_Data<NodePair>(&pairs);
  // Runs once all structures exist, so the table handed to each call already holds the pairs of
  // nodes that come later in the tree.
  for (size_t i = 0, n = Array_Count<NodePair>(&pairs); i < n; ++i) Node_CopyParams(items[i].New, items[i].Old, &pairs);
  Array_Free(&pairs);

  Gadget* result = roots.empty() ? nullptr : roots.front();
  // Each root goes in front of the same sibling, which keeps their order: A and B inserted before
  // X give A, B, X.
  for (Gadget* r : roots) {
    if (parent) {
      // The parent takes over the creation reference.
      if (Tree_Vmt(&r->Base)->SetParent(&r->Base, &parent->Base, before ? &before->Base : nullptr) != ERR_NONE) {
        // A root that cannot be inserted is dropped and the others still go in, so a null result
        // does not mean that nothing was added.
        if (r == result) result = nullptr;
        Node_ReleaseNonNull(Gadget_Node(r));
        continue;
      }
    }
    if (created) {
      // If the list cannot take the root, a parent still owns it and it may stay. Without a parent
      // nobody would hold the reference, so it is released.
      if (!Array_Append(created, &r, sizeof(r), 0) && !parent) {
        if (r == result) result = nullptr;
        Node_ReleaseNonNull(Gadget_Node(r));
      }
    } else if (!parent && r != result) {
      // With neither a parent nor a list, the caller can only learn of the first root, so the
      // others are released.
      Node_ReleaseNonNull(Gadget_Node(r));
    }
  }
  return result;
}

// --- timers ----------------------------------------------------------------------

GadgetTimer* Gadget_GetTimer(Gadget* g, GadgetTimerFn callback) {
  for (Gadget* c = Gadget_FirstChild(g); c; c = Gadget_Next(c)) {
    if (!Node_IsA(Gadget_Node(c), CLASS_GADGET_TIMER)) continue;
    auto* timer = reinterpret_cast<GadgetTimer*>(c);
    // The callback alone identifies a timer among the direct children: asking again with the same
    // function returns the existing timer.
    if (timer->Callback == callback) return timer;
  }
  Gadget* made = Gadget_CreateChild(Node_Context(Gadget_Node(g)), g, nullptr, CLASS_GADGET_TIMER);
  if (!made) return nullptr;
  if (!Node_IsA(Gadget_Node(made), CLASS_GADGET_TIMER)) {
    Tree_Delete(&made->Base);
    return nullptr;
  }
  auto* timer = reinterpret_cast<GadgetTimer*>(made);
  timer->Callback = callback;
  // Insertion activates the timer only under an active parent. For a gadget outside any window it
  // is activated here instead.
  if (!Gadget_GetWindow(g) && !(made->Flags & GADGET_ACTIVE)) Gadget_Vmt(made)->Activate(made);
  return timer;
}

TickEntry* Gadget_GetTicker(Gadget* g, TickFn callback, void* data, Tick period) {
  TickEntry* entry = nullptr;
  for (Gadget* c = Gadget_FirstChild(g); c && !entry; c = Gadget_Next(c)) {
    if (!Node_IsA(Gadget_Node(c), CLASS_TICK_ENTRY)) continue;
    auto* e = reinterpret_cast<TickEntry*>(c);
    // Callback and data together form the key; the period does not. Asking again with another
    // period therefore retunes the existing entry rather than adding a second one.
    if (e->Callback == callback && e->Data == data) entry = e;
  }
  if (!entry) {
    Gadget* made = Gadget_CreateChild(Node_Context(Gadget_Node(g)), g, nullptr, CLASS_TICK_ENTRY);
    if (!made) return nullptr;
    if (!Node_IsA(Gadget_Node(made), CLASS_TICK_ENTRY)) {
      Tree_Delete(&made->Base);
      return nullptr;
    }
    entry = reinterpret_cast<TickEntry*>(made);
    entry->Callback = callback;
    entry->Data = data;
  }
  Gadget* eg = &entry->Base;
  // Activated even when the gadget itself is inactive, unlike a child that merely follows its
  // parent.
  if (!(eg->Flags & GADGET_ACTIVE)) Gadget_Vmt(eg)->Activate(eg);
  if (entry->Period != period) Ticker_SetPeriod(entry, period);
  (void)Ticker_Start(entry);
  return entry;
}

ErrorCode Gadget_GetEnumList(Node* node, uint32_t id, void* out, size_t size) {
  return Param_GetEnumList(node, id, out, size);
}

void Win_CancelPointer(WindowBase* w) {
  // Kept in a local because SetCapture clears the window's field. Capture is given up before the
  // gadget hears of the cancellation, so its handler already finds the pointer free.
  Gadget* capture = w->Capture;
  if (capture) {
    if (Window_Vmt(w)->SetCapture) Window_Vmt(w)->SetCapture(w, nullptr);
    (void)Gadget_HandleEvent(capture, UIEV_POINTER_CANCEL, 0, nullptr);
  }
  if (w->Hover && Window_Vmt(w)->SetHover) Window_Vmt(w)->SetHover(w, nullptr);
}

// --- class block -------------------------------------------------------------------

namespace {

// The display format occupies the top byte of a type word, so it can be or-ed onto the base type
// and its flags.
constexpr uint32_t kX = DISPLAY_XLENGTH << 24;
constexpr uint32_t kY = DISPLAY_YLENGTH << 24;
constexpr uint32_t kEdge = TYPE_INT | TFLAG_VOLATILE;

}  // namespace

// One getter and one setter serve all the edge ids; the id passed to them tells which edge or
// limit is meant.
#define GADGET_EDGE_PARAM(id, name, type)                                                    \
  MetaName((id), (name)), MetaType((id), (type)), MetaGet<Gadget_GetEdgeParam>(id), \
      MetaSet<Gadget_SetEdgeParam>(id)
// Binds a param directly to one bit of Flags. A write to such a param runs no operation unless a
// setter is declared for it.
#define GADGET_BIT_PARAM(id, name, type, bit) \
  MetaName((id), (name)), MetaType((id), (type)), META_STORE((id), TYPE_BIT, Gadget, Flags), MetaBit((id), (bit))

// The methods are entered as table slots that a derived class may replace, which is why the code
// above calls them through Gadget_Vmt instead of naming the GadgetBase functions.
const MetaEntry g_GadgetClass[] = {
    MetaClass(kGadgetClass),
    MetaFlags(CFLAG_TRANSIENT),
    MetaSize<Gadget>(),
    MetaVmtSize<GadgetVmt>(),
    MetaText(CTEXT_NAME, u"group"),
    MetaCreate<GadgetCreate>(),
    MetaDelete<GadgetDelete>(),
    MetaName(GADGET_PARAM_NAME, u"Name"),
    MetaType(GADGET_PARAM_NAME, TYPE_STRING),
    MetaStoreValue(GADGET_PARAM_NAME, TYPE_STRING),
    // Edges: get the current coordinate, set an edge code of the id's kind.
    GADGET_EDGE_PARAM(0x80, u"Left", kEdge | TFLAG_NOTIFIES | kX),
    GADGET_EDGE_PARAM(0x81, u"Top", kEdge | TFLAG_NOTIFIES | kY),
    GADGET_EDGE_PARAM(0x82, u"Right", kEdge | TFLAG_NOTIFIES | kX),
    GADGET_EDGE_PARAM(0x83, u"Bottom", kEdge | TFLAG_NOTIFIES | kY),
    GADGET_EDGE_PARAM(0x84, u"MinWidth", kEdge | kX),
    GADGET_EDGE_PARAM(0x85, u"MinHeight", kEdge | kY),
    GADGET_EDGE_PARAM(0x86, u"MaxWidth", kEdge | kX),
    GADGET_EDGE_PARAM(0x87, u"MaxHeight", kEdge | kY),
    GADGET_EDGE_PARAM(0x88, u"LeftE", kEdge | kX),
    GADGET_EDGE_PARAM(0x89, u"TopE", kEdge | kY),
    GADGET_EDGE_PARAM(0x8a, u"RightE", kEdge | kX),
    GADGET_EDGE_PARAM(0x8b, u"BottomE", kEdge | kY),
    GADGET_EDGE_PARAM(0x8c, u"MinWidthE", kEdge | kX),
    GADGET_EDGE_PARAM(0x8d, u"MinHeightE", kEdge | kY),
    GADGET_EDGE_PARAM(0x8e, u"MaxWidthE", kEdge | kX),
    GADGET_EDGE_PARAM(0x8f, u"MaxHeightE", kEdge | kY),
    GADGET_EDGE_PARAM(0x90, u"LeftC", kEdge | kX),
    GADGET_EDGE_PARAM(0x91, u"TopC", kEdge | kY),
    GADGET_EDGE_PARAM(0x92, u"RightC", kEdge | kX),
    GADGET_EDGE_PARAM(0x93, u"BottomC", kEdge | kY),
    GADGET_EDGE_PARAM(0x94, u"MinWidthC", kEdge | kX),
    GADGET_EDGE_PARAM(0x95, u"MinHeightC", kEdge | kY),
    GADGET_EDGE_PARAM(0x96, u"MaxWidthC", kEdge | kX),
    GADGET_EDGE_PARAM(0x97, u"MaxHeightC", kEdge | kY),
    GADGET_EDGE_PARAM(0x98, u"LeftP", kEdge),
    GADGET_EDGE_PARAM(0x99, u"TopP", kEdge),
    GADGET_EDGE_PARAM(0x9a, u"RightP", kEdge),
    GADGET_EDGE_PARAM(0x9b, u"BottomP", kEdge),
    MetaName(GADGET_PARAM_WIDTH, u"Width"),
    MetaType(GADGET_PARAM_WIDTH, kEdge | TFLAG_NOTIFIES | kX),
    MetaGet<Gadget_GetSizeParam>(GADGET_PARAM_WIDTH),
    MetaSet<Gadget_SetSizeParam>(GADGET_PARAM_WIDTH),
    MetaName(GADGET_PARAM_HEIGHT, u"Height"),
    MetaType(GADGET_PARAM_HEIGHT, kEdge | TFLAG_NOTIFIES | kY),
    MetaGet<Gadget_GetSizeParam>(GADGET_PARAM_HEIGHT),
    MetaSet<Gadget_SetSizeParam>(GADGET_PARAM_HEIGHT),
    // Visible and Skip: the setter (declared first) runs the operation;
    // Get reads the bit.
    MetaSet<SetVisibleParam>(GADGET_PARAM_VISIBLE),
    GADGET_BIT_PARAM(GADGET_PARAM_VISIBLE, u"Visible", TYPE_BIT | TFLAG_NOTIFIES, GADGET_VISIBLE),
    MetaSet<SetSkipParam>(GADGET_PARAM_SKIP),
    GADGET_BIT_PARAM(GADGET_PARAM_SKIP, u"Skip", TYPE_BIT, GADGET_SKIP),
    GADGET_BIT_PARAM(GADGET_PARAM_DISABLED, u"Disabled", TYPE_BIT | TFLAG_NOTIFIES, GADGET_DISABLED),
    MetaOptions(GADGET_PARAM_DISABLED, POPT_SKIP_UNCHANGED | POPT_NOTIFY),
    GADGET_BIT_PARAM(GADGET_PARAM_TABSTOP, u"TabStop", TYPE_BIT, GADGET_TABSTOP),
    GADGET_BIT_PARAM(GADGET_PARAM_FOCUSABLE, u"Focusable", TYPE_BIT, GADGET_FOCUSABLE),
    GADGET_BIT_PARAM(GADGET_PARAM_DEFAULT, u"Default", TYPE_BIT, GADGET_DEFAULT),
    MetaName(GADGET_PARAM_FOCUS, u"Focus"),
    MetaDynamic<FocusType>(GADGET_PARAM_FOCUS),
    META_STORE(GADGET_PARAM_FOCUS, TYPE_BIT, Gadget, Flags),
    MetaOptions(GADGET_PARAM_FOCUS, POPT_NO_SET),
    MetaBit(GADGET_PARAM_FOCUS, GADGET_FOCUSED),
    MetaName(GADGET_PARAM_ALIGN, u"Align"),
    MetaType(GADGET_PARAM_ALIGN, Type_WithFormat(TYPE_INT, DISPLAY_KEYWORDS)),
    MetaKeywords(GADGET_PARAM_ALIGN, u"float,top,bottom,left,right,center,custom"),
    MetaGet<GetAlign>(GADGET_PARAM_ALIGN),
    MetaSet<SetAlign>(GADGET_PARAM_ALIGN),
    MetaName(GADGET_PARAM_ATTACHED, u"Attached"),
    MetaType(GADGET_PARAM_ATTACHED, TYPE_NODE),
    MetaClassFilter(GADGET_PARAM_ATTACHED, kGadgetClass),
    MetaStoreValue(GADGET_PARAM_ATTACHED, TYPE_NODE),
    MetaOptions(GADGET_PARAM_ATTACHED, POPT_CHECK_CLASS),
    MetaType(GADGET_PARAM_EDGES, TYPE_EDGE_CODES),
    MetaStoreValue(GADGET_PARAM_EDGES, TYPE_EDGE_CODES),
    MetaType(GADGET_PARAM_LIMITS, TYPE_EDGE_CODES),
    MetaStoreValue(GADGET_PARAM_LIMITS, TYPE_EDGE_CODES),
    MetaType(GADGET_PARAM_CURSOR, TYPE_BIT),
    META_STORE(GADGET_PARAM_CURSOR, TYPE_BIT, Gadget, Flags),
    MetaBit(GADGET_PARAM_CURSOR, GADGET_CURSOR),
    MetaType(GADGET_PARAM_NODE, TYPE_NODE),
    MetaClassFilter(GADGET_PARAM_NODE, kGadgetClass),
    MetaStoreValue(GADGET_PARAM_NODE, TYPE_NODE),
    MetaName(GADGET_PARAM_SET_FOCUS, u"SetFocus"),
    MetaType(GADGET_PARAM_SET_FOCUS, TYPE_EVENT),
    MetaEvent<SetFocusEvent>(GADGET_PARAM_SET_FOCUS),
    MetaName(GADGET_PARAM_AUTO_HIDDEN, u"AutoHidden"),
    MetaType(GADGET_PARAM_AUTO_HIDDEN, TYPE_BOOL),
    MetaStoreValue(GADGET_PARAM_AUTO_HIDDEN, TYPE_BOOL),
    MetaPostSet<AutoHiddenChanged>(GADGET_PARAM_AUTO_HIDDEN),
    MetaName(GADGET_PARAM_KEEP_ALIVE, u"KeepAlive"),
    MetaType(GADGET_PARAM_KEEP_ALIVE, TYPE_EVENT | TFLAG_NOTIFIES),
    MetaEvent<KeepAliveEvent>(GADGET_PARAM_KEEP_ALIVE),
    // Last, so that a copy sets Visible before its AutoHide period.
    MetaName(GADGET_PARAM_AUTO_HIDE, u"AutoHide"),
    MetaType(GADGET_PARAM_AUTO_HIDE, TYPE_TICK),
    MetaStoreValue(GADGET_PARAM_AUTO_HIDE, TYPE_TICK),
    MetaPostSet<AutoHideChanged>(GADGET_PARAM_AUTO_HIDE),
    META_METHOD(TreeVmt, InsertChild, GadgetBase_InsertChild),
    META_METHOD(TreeVmt, RemoveChild, GadgetBase_RemoveChild),
    META_METHOD(GadgetVmt, HandleEvent, GadgetBase_HandleEvent),
    META_METHOD(GadgetVmt, Activate, GadgetBase_Activate),
    META_METHOD(GadgetVmt, Deactivate, GadgetBase_Deactivate),
    META_METHOD(GadgetVmt, SetDetached, GadgetBase_SetDetached),
    META_METHOD(GadgetVmt, SetRect, GadgetBase_SetRect),
    META_METHOD(GadgetVmt, SetDisabled, GadgetBase_SetDisabled),
    META_METHOD(GadgetVmt, SetVisible, GadgetBase_SetVisible),
    META_METHOD(GadgetVmt, SetSkip, GadgetBase_SetSkip),
    META_METHOD(GadgetVmt, SetFocus, GadgetBase_SetFocus),
    META_METHOD(GadgetVmt, Paint, GadgetBase_Paint),
    META_METHOD(GadgetVmt, Invalidate, GadgetBase_Invalidate),
    META_METHOD(GadgetVmt, GetMinSize, GadgetBase_GetMinSize),
    META_METHOD(GadgetVmt, Layout, GadgetBase_Layout),
    META_METHOD(GadgetVmt, FindPointerTarget, GadgetBase_FindPointerTarget),
    META_METHOD(GadgetVmt, ContainsPoint, GadgetBase_ContainsPoint),
    META_METHOD(GadgetVmt, CapturePoint, GadgetBase_CapturePoint),
    MetaEnd(FOURCC("TREE")),
};

#undef GADGET_EDGE_PARAM
#undef GADGET_BIT_PARAM
