// The edit list and its report panels.
#include "ui/lists/edit_list.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/object/value_text.h"
#include "ui/controls/control.h"
#include "ui/controls/enum_box.h"
#include "ui/gadget/internal.h"
#include "ui/controls/properties.h"

using gadget_detail::GadgetHold;

namespace {

// --- report panel ------------------------------------------------------------------------

ReportPanel* AsPanel(Gadget* g) { return reinterpret_cast<ReportPanel*>(g); }
Node* PanelNode(ReportPanel* p) { return Gadget_Node(&p->Base); }
// The lookup names this class rather than the gadget's own, so PanelActivate and PanelDeactivate
// chain to what lies below the report panel even when a class derived from it is running.
const GadgetVmt* PanelInherited(Gadget* g) {
  return reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(Gadget_Node(g), CLASS_REPORT_PANEL));
}

// The control took the focus: the owner learns which panel is current.
int OnControlFocus(void* data) {
  auto* p = static_cast<ReportPanel*>(data);
  // Listened is read, not Control: it is the node this callback was registered on, and the panel
  // holds a reference to it.
  Gadget* control = Gadget_From(p->Listened);
  // A notification that finds the control without the focus is dropped, so losing the focus leaves
  // the owner's current row as it was.
  if (control && Gadget_Has(control, GADGET_FOCUSED) && p->Owner.Node_) {
    // The param's data is the panel's node pointer itself. For a row of the edit list this Set
    // arrives in SetCurrent, which looks the pointer up among its rows.
    Node* self = PanelNode(p);
    (void)Node_Set(p->Owner.Node_, p->Owner.Id, &self, sizeof(self));
  }
  return 0;
}

// May be called at any time: without a listened control it does nothing.
void StopListening(ReportPanel* p) {
  if (!p->Listened) return;
  // The listener goes before the reference, since the release may be the one that ends the
  // control.
  Node_RemoveListener(p->Listened, GADGET_PARAM_FOCUS, OnControlFocus, p);
  Node_Release(p->Listened);
  p->Listened = nullptr;
}

void StartListening(ReportPanel* p) {
  // SetControl and PanelActivate both come here, so a control already listened to must not be
  // registered twice. Two NULLs also match and end here.
  if (p->Listened == p->Control) return;
  StopListening(p);
  if (!p->Control) return;
  // Listened has its own reference, because Control is a plain pointer that SetControl may replace
  // while the listener is still registered on the old node.
  p->Listened = Node_AddRef(p->Control);
  Node_AddListener(p->Listened, GADGET_PARAM_FOCUS, OnControlFocus, p);
}

ErrorCode PanelCreate(ReportPanel* p) {
  Array_InitOn(&p->Value, nullptr);
  return ERR_NONE;
}

void PanelDelete(ReportPanel* p) {
  // The registered listener carries the raw panel pointer, so it has to be gone before the panel
  // is.
  StopListening(p);
  Array_Free(&p->Value);
}

// NULL data unbinds the control; other data must be exactly one node pointer. Control is stored
// without a reference, only Listened takes one.
ErrorCode SetControl(ReportPanel* p, uint32_t, const void* data, size_t size) {
  Node* control = nullptr;
  if (data) {
    if (size != sizeof(control)) return ERR_INVALID_PARAM;
    std::memcpy(&control, data, sizeof(control));
  }
  p->Control = control;
  // Moves the listener too: the old control is dropped before the new one is registered.
  StartListening(p);
  return ERR_NONE;
}

ErrorCode GetValue(ReportPanel* p, uint32_t, void* out, size_t size) {
  const size_t bytes = Array_Size(&p->Value);
  // A buffer shorter than the value is refused and nothing is copied; the caller never gets a cut
  // element.
  if (!out || size < bytes) return ERR_INVALID_DATA;
  std::memcpy(out, Array_Data<uint8_t>(&p->Value), bytes);
  // A longer buffer is filled up with zeros: a 2-byte value read into 4 bytes gives the 2 bytes
  // and then two zeros. An empty value therefore reads as all zeros.
  std::memset(static_cast<uint8_t*>(out) + bytes, 0, size - bytes);
  return ERR_NONE;
}

// Replaces the whole value and notifies, so that whatever is bound to it reads again. NULL or
// empty data leaves an empty value. If the append fails, the old bytes are already gone and no
// notification is sent.
ErrorCode SetValue(ReportPanel* p, uint32_t, const void* data, size_t size) {
  Array_Clear(&p->Value);
  if (data && size && !Array_Append(&p->Value, data, size, 0)) return ERR_OUT_OF_MEMORY;
  Node_Notify(PanelNode(p), REPORT_PANEL_PARAM_VALUE);
  return ERR_NONE;
}

// A copy of the owner's choice list.
ErrorCode GetChoices(ReportPanel* p, uint32_t, void* out, size_t size) {
  EnumList* list = EnumList_Start(out, size, 0);
  if (!list) return ERR_INVALID_PARAM;
  // A panel without a choice list answers with the empty list just started, not with an error.
  if (!p->Choices) return ERR_NONE;
  list->ElementSize = p->Choices->ElementSize;
  // Both arrays are copied, so the caller owns its list and may free it while the owner refreshes
  // its own. If either copy fails, the half-filled result is freed before returning.
  if (!Array_Copy(&list->Texts, &p->Choices->Texts) || !Array_Copy(&list->Values, &p->Choices->Values)) {
    EnumList_Free(list);
    return ERR_OUT_OF_MEMORY;
  }
  return ERR_NONE;
}

// A new choice goes to the enumerated param itself.
ErrorCode SetChoices(ReportPanel* p, uint32_t, const void* data, size_t size) {
  // The panel never changes Choices itself: that list belongs to the owner, which fetches it again
  // when the param named by Enum notifies.
  if (!p->Enum.Node_) return ERR_NOT_SUPPORTED;
  return Node_Set(p->Enum.Node_, p->Enum.Id | PARAM_ENUM_LIST, data, size);
}

void PanelActivate(Gadget* g) {
  PanelInherited(g)->Activate(g);
  // PanelDeactivate drops the listener but leaves Control set, so a panel activated again finds
  // its control here.
  StartListening(AsPanel(g));
}

void PanelDeactivate(Gadget* g) {
  ReportPanel* p = AsPanel(g);
  StopListening(p);
  // The element's bytes do not outlive the activation. The edit list makes new panels from its
  // working copy each time it is activated.
  Array_Free(&p->Value);
  PanelInherited(g)->Deactivate(g);
}

// --- edit list ---------------------------------------------------------------------------

EditList* AsList(Gadget* g) { return reinterpret_cast<EditList*>(g); }
// The three bases are the grid, its scroll area and the control, whose Action names the array
// being edited.
Control* ListControl(EditList* l) { return &l->Base.Base.Base; }
Context* ContextOf(EditList* l) { return Node_Context(EditList_Node(l)); }
const GadgetVmt* ListInherited(Gadget* g) {
  return reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(Gadget_Node(g), CLASS_EDIT_LIST));
}

// Zero while no element size is known, which also avoids the division by zero. With 12 bytes of
// 4-byte elements the count is 3.
size_t ItemCount(EditList* l) { return l->ElementSize ? Array_Size(&l->Items) / l->ElementSize : 0; }

// The choices of Enum, again.
void FetchChoices(EditList* l) {
  // The list is emptied in place and never moved, because the panels hold its address. They see
  // the new content without being told a new pointer.
  EnumList_Free(&l->Choices);
  l->Choices.ElementSize = 0;
  // A failed Get may have filled part of the list, so it is emptied again. Element size 0 then
  // tells Add that there is no first choice to copy.
  if (l->Enum.Node_ &&
      Node_Get(l->Enum.Node_, l->Enum.Id | PARAM_ENUM_LIST, &l->Choices, sizeof(l->Choices)) != ERR_NONE) {
    EnumList_Free(&l->Choices);
    l->Choices.ElementSize = 0;
  }
}

// Runs as the listener on Enum's param and is also called directly by SetEnum. The choices are
// fetched before the rows are notified, since a control reading its value again may ask for the
// choices at the same time.
int OnEnumChanged(void* data) {
  auto* l = static_cast<EditList*>(data);
  // The notifications below reach other gadgets' code; the hold keeps the list alive until the
  // loop is done.
  GadgetHold hold(EditList_Gadget(l));
  FetchChoices(l);
  for (int32_t i = 0, n = EditList_RowCount(l); i < n; ++i)
    if (ReportPanel* p = EditList_GetRow(l, i)) Node_Notify(PanelNode(p), REPORT_PANEL_PARAM_VALUE);
  return 0;
}

// Uses ListenedId, not Enum.Id: SetEnum has already stored the new reference when it gets here,
// and the listener is still registered under the old id.
void StopListening(EditList* l) {
  if (!l->Listened) return;
  Node_RemoveListener(l->Listened, l->ListenedId, OnEnumChanged, l);
  Node_Release(l->Listened);
  l->Listened = nullptr;
}

// Always registers anew, unlike the panel's version: the new Enum may be another param of the same
// node, which comparing nodes would miss.
void StartListening(EditList* l) {
  StopListening(l);
  if (!l->Enum.Node_) return;
  l->Listened = Node_AddRef(l->Enum.Node_);
  l->ListenedId = l->Enum.Id;
  Node_AddListener(l->Listened, l->ListenedId, OnEnumChanged, l);
}

// The first control of the copied template: the copy itself, or the first
// control found going down its first children.
Gadget* ControlOf(Gadget* copy) {
  // A NULL copy, as from a clone that failed, skips the loop and gives NULL. Siblings are not
  // searched.
  for (Gadget* g = copy; g; g = Gadget_FirstChild(g))
    if (Node_IsA(Gadget_Node(g), CLASS_CONTROL)) return g;
  return nullptr;
}

// Fills the row horizontally and its height vertically, which centres a
// control whose content is centred.
void FillRow(Gadget* g) {
  EdgeCodes e = Gadget_GetEdges(g);
  // All four edges are replaced: two at distance 0 from the start and two at distance 0 from the
  // end, so the control follows the size of its panel.
  e.Code[0] = EdgeCode_Make(0, EDGE_START);
  e.Code[1] = EdgeCode_Make(0, EDGE_START);
  e.Code[2] = EdgeCode_Make(0, EDGE_END);
  e.Code[3] = EdgeCode_Make(0, EDGE_END);
  Gadget_SetEdges(g, e);
}

// A row for element index at row index: a panel with the element's bytes
// and a copy of the row template as its control. The control (the panel
// when the template holds none), or NULL when the row could not be made.
Gadget* MakeRow(EditList* l, size_t index) {
  Context* context = ContextOf(l);
  Gadget* list = EditList_Gadget(l);
  // Created without a parent, so the list sees nothing of the panel until it is complete. Until
  // the insertion below succeeds this function holds its reference.
  Gadget* panelGadget = Gadget_CreateChild(context, nullptr, nullptr, CLASS_REPORT_PANEL);
  if (!panelGadget) return nullptr;
  ReportPanel* p = AsPanel(panelGadget);
  Node* panel = PanelNode(p);
  // With this owner, OnControlFocus of the panel ends in SetCurrent of the list.
  const ParamRef owner{EditList_Node(l), EDIT_LIST_PARAM_CURRENT};
  (void)Node_Set(panel, REPORT_PANEL_PARAM_OWNER, &owner, sizeof(owner));
  (void)Node_Set(panel, REPORT_PANEL_PARAM_VALUE, Array_Data<uint8_t>(&l->Items) + index * l->ElementSize,
                 l->ElementSize);
  // What is handed over is the address of the list's own Choices, not a copy. The rows must
  // therefore be gone before the list frees it for good.
  EnumList* choices = &l->Choices;
  (void)Node_Set(panel, REPORT_PANEL_PARAM_CHOICES, &choices, sizeof(choices));
  (void)Node_Set(panel, REPORT_PANEL_PARAM_ENUM, &l->Enum, sizeof(l->Enum));
  EdgeCodes limits = Gadget_GetLimits(panelGadget);
  // The list does the scaling, as the panel is not in the tree yet. At 144 dpi, 18 units become 27
  // pixels.
  limits.Code[1] = EdgeCode_Make(Gadget_ScaleY(list, EDIT_LIST_ROW_HEIGHT), EDGE_START);
  Gadget_SetLimits(panelGadget, limits);

  Gadget* control = nullptr;
  // A template without a child, or a clone without a control, still gives a row: the bare panel,
  // which keeps its element's bytes.
  if (l->RowTemplate && Gadget_FirstChild(l->RowTemplate))
    control = ControlOf(Gadget_CloneTree(l->RowTemplate, panelGadget, nullptr, nullptr, true));
  if (control) {
    Node* node = Gadget_Node(control);
    FillRow(control);
    // The control edits the panel's value and not the target array. Its changes stay in the row
    // until Commit collects them.
    const ParamRef action{panel, REPORT_PANEL_PARAM_VALUE};
    (void)Node_Set(node, CONTROL_PARAM_ACTION, &action, sizeof(action));
    (void)Node_SetBool(node, GADGET_PARAM_TABSTOP, true);
    (void)Node_SetNode(panel, GADGET_PARAM_ATTACHED, node);
    (void)Node_SetNode(panel, REPORT_PANEL_PARAM_CONTROL, node);
  }
  // Placed in its row first: the grid lays it out there as it becomes a
  // child. In the list only now, complete: it is activated with its
  // control bound. The list takes over the reference.
  Grid_PlaceCell(&l->Base, panelGadget, 0, static_cast<int32_t>(index));
  // New rows go before the first child, so the sibling list runs from the last row to the first.
  // The grid's FocusTarget walks children backwards to match this.
  Gadget* first = Gadget_FirstChild(list);
  if (Tree_Vmt(&panelGadget->Base)->SetParent(&panelGadget->Base, &list->Base, first ? &first->Base : nullptr) !=
      ERR_NONE) {
    Grid_RemoveRow(&l->Base, static_cast<int32_t>(index));  // only drops the entry: not a child
    // The insertion failed, so the reference from the creation is still held here and has to be
    // given back.
    Node_Release(panel);
    return nullptr;
  }
  return control ? control : panelGadget;
}

void FocusRow(EditList* l, int32_t row) {
  ReportPanel* p = EditList_GetRow(l, row);
  Gadget* control = p ? Gadget_From(p->Control) : nullptr;
  // Set before the focus moves: focusing the control calls back into SetCurrent, which then finds
  // the same row. A row that does not exist, such as -1, leaves no current row.
  l->CurrentRow = p ? row : -1;
  if (control) (void)Gadget_SetFocus(control);
}

// Everything activation made: listener, rows and arrays.
void Dismantle(EditList* l) {
  StopListening(l);
  // The rows go before the choices, because each panel points at l->Choices.
  Grid_Clear(&l->Base);
  EnumList_Free(&l->Choices);
  l->Choices.ElementSize = 0;
  Array_Free(&l->Items);
  // Element size 0 marks the list as not built: IsActive turns false and ItemCount 0.
  l->ElementSize = 0;
  l->RowTemplate = nullptr;
  l->CurrentRow = -1;
}

// The target's element size and array into the working copy, the choices
// and one row per element. False when something it needs is missing: no
// Enum, no Action (or one that is no array), no row template or no element
// size.
bool Build(EditList* l) {
  const ParamRef target = ListControl(l)->Action;
  l->RowTemplate = Properties_FindTemplate(ContextOf(l), l->FixedItems ? EDIT_LIST_TEMPLATE_FIXED : EDIT_LIST_TEMPLATE);
  if (!l->Enum.Node_ || !target.Node_ || !l->RowTemplate) return false;
  // The type word can carry flags and a format next to the code, so only the code is compared.
  if (Type_Code(static_cast<uint32_t>(Node_Meta(target.Node_, target.Id, META_TYPE))) != TYPE_ARRAY) return false;
  EnumList info{};
  Array_InitOn(&info.Texts, nullptr);
  Array_InitOn(&info.Values, nullptr);
  // The target's choice list is asked for just to learn the size of one element. Its texts and
  // values are freed at once; the size is read after that, which relies on EnumList_Free leaving
  // ElementSize alone.
  if (Node_Get(target.Node_, target.Id | PARAM_ENUM_LIST, &info, sizeof(info)) != ERR_NONE) info.ElementSize = 0;
  EnumList_Free(&info);
  l->ElementSize = info.ElementSize;
  if (!l->ElementSize) return false;
  // A TYPE_ARRAY Get hands over the target's own record: copied, never freed here.
  Array current{};
  // A target that cannot be read, or a copy that fails, gives an empty list that still works: rows
  // can be added to it.
  if (Node_Get(target.Node_, target.Id, &current, sizeof(current)) != ERR_NONE || !Array_Copy(&l->Items, &current))
    Array_Clear(&l->Items);
  // With 10 bytes and 4-byte elements the remainder is 2, so 2 bytes are cut and two elements
  // stay.
  Array_Shrink(&l->Items, Array_Size(&l->Items) % l->ElementSize);  // whole elements only

  // With this flag the single column takes the full width of the list, whatever width the rows ask
  // for.
  EditList_Gadget(l)->Flags |= GRID_HUNIFORM;
  Grid_ScrollTo(&l->Base, 0, 0);
  l->CurrentRow = -1;
  // The choices must be there before the rows: a control may ask for them as soon as it is bound.
  FetchChoices(l);
  StartListening(l);
  // A row that cannot be made leaves a gap: its element stays in Items, and EditList_GetRow gives
  // NULL for it.
  for (size_t i = 0, n = ItemCount(l); i < n; ++i) (void)MakeRow(l, i);
  if (Gadget* first = Gadget_FindTabStop(EditList_Gadget(l), GADGET_TABSTOP, true, nullptr))
    (void)Gadget_SetFocus(first);
  return true;
}

void ListActivate(Gadget* g) {
  EditList* l = AsList(g);
  GadgetHold hold(g);
  // Starts from nothing, so activating twice does not double the rows.
  Dismantle(l);
  // Without what it needs the list stays empty (the system answers
  // ERR_INVALID_PARAM there); it is still activated like any gadget.
  if (!Build(l)) Dismantle(l);
  ListInherited(g)->Activate(g);
}

void ListDeactivate(Gadget* g) {
  GadgetHold hold(g);
  // The inherited step runs while the rows still exist; only then are they deleted. Dismantle
  // writes nothing to the target, so edits have to be committed before.
  ListInherited(g)->Deactivate(g);
  Dismantle(AsList(g));
}

ErrorCode ListCreate(EditList* l) {
  Array_InitOn(&l->Items, nullptr);
  Array_InitOn(&l->Choices.Texts, nullptr);
  Array_InitOn(&l->Choices.Values, nullptr);
  // -1 has to be set explicitly, because 0 is a valid row.
  l->CurrentRow = -1;
  return ERR_NONE;
}

void ListDelete(EditList* l) {
  StopListening(l);
  EnumList_Free(&l->Choices);
  Array_Free(&l->Items);
}

// The flag alone is not enough: a list whose Build failed is activated too, but has element size
// 0.
bool IsActive(EditList* l) { return (EditList_Gadget(l)->Flags & GADGET_ACTIVE) != 0 && l->ElementSize; }

// Grows the working copy first, since MakeRow reads the element's bytes from it. The target array
// stays as it is until Commit.
ErrorCode Add(EditList* l) {
  if (!IsActive(l)) return ERR_NONE;
  GadgetHold hold(EditList_Gadget(l));
  // The first choice when it is an element; zeros otherwise.
  std::vector<uint8_t> element(l->ElementSize, 0);
  if (l->Choices.ElementSize == l->ElementSize && Array_Size(&l->Choices.Values) >= l->ElementSize)
    std::memcpy(element.data(), Array_Data<uint8_t>(&l->Choices.Values), l->ElementSize);
  // Taken before the append, so it is the index of the new element.
  const size_t index = ItemCount(l);
  if (!Array_Append(&l->Items, element.data(), l->ElementSize, 0)) return ERR_OUT_OF_MEMORY;
  if (!MakeRow(l, index)) {
    // Takes the new element off again, so that Items does not count an element without a row.
    Array_Shrink(&l->Items, l->ElementSize);
    return ERR_OUT_OF_MEMORY;
  }
  FocusRow(l, static_cast<int32_t>(index));
  Gadget_Invalidate(EditList_Gadget(l), nullptr);
  return ERR_NONE;
}

ErrorCode Delete(EditList* l) {
  // Kept in a local: deleting the focused row may change CurrentRow before it is used again.
  const int32_t row = l->CurrentRow;
  if (!IsActive(l) || row < 0 || static_cast<size_t>(row) >= ItemCount(l)) return ERR_NONE;
  GadgetHold hold(EditList_Gadget(l));
  // Row and element go together. The grid moves later rows up by one and Array_Remove does the
  // same with the bytes, so row i still stands for element i.
  Grid_RemoveRow(&l->Base, row);
  Array_Remove(&l->Items, static_cast<size_t>(row) * l->ElementSize, l->ElementSize);
  const auto count = static_cast<int32_t>(ItemCount(l));
  // The row that moved up takes the focus, or the new last one: of three rows, deleting row 1
  // focuses row 1 and deleting row 2 also focuses row 1. After the last row is gone the argument
  // is -1, which clears CurrentRow.
  FocusRow(l, row < count ? row : count - 1);
  Gadget_Invalidate(EditList_Gadget(l), nullptr);
  return ERR_NONE;
}

ErrorCode AddNew(EditList* l) {
  ReportPanel* p = EditList_GetRow(l, 0);
  // Without a first row, or when its control is no enum box, the event does nothing and still
  // succeeds.
  if (!p || !p->Control || !Node_IsA(p->Control, CLASS_ENUM_BOX)) return ERR_NONE;
  return Node_SendEvent(p->Control, ENUM_PARAM_ADD);
}

ErrorCode SetCurrent(EditList* l, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(Node*)) return ERR_INVALID_PARAM;
  Node* panel = nullptr;
  std::memcpy(&panel, data, sizeof(panel));
  // The pointer is only compared, not followed. A panel that is no row of this list leaves
  // CurrentRow unchanged.
  for (int32_t i = 0, n = EditList_RowCount(l); i < n; ++i)
    if (EditList_GetRow(l, i) && PanelNode(EditList_GetRow(l, i)) == panel) l->CurrentRow = i;
  return ERR_NONE;
}

ErrorCode SetEnum(EditList* l, uint32_t, const void* data, size_t size) {
  ParamRef ref{};
  if (data) {
    if (size != sizeof(ref)) return ERR_INVALID_PARAM;
    std::memcpy(&ref, data, sizeof(ref));
  }
  l->Enum = ref;
  // An inactive list only stores the reference; Build uses it later. An active one moves its
  // listener and runs the handler itself, since changing the reference makes the new param send
  // nothing.
  if (IsActive(l)) {
    StartListening(l);
    (void)OnEnumChanged(l);
  }
  return ERR_NONE;
}

// Every row's value back into the working copy, then the copy to the
// target.
ErrorCode Commit(Control* c) {
  // The cast holds because Control is the first member all the way down the bases of EditList.
  EditList* l = reinterpret_cast<EditList*>(c);
  if (!IsActive(l) || !c->Action.Node_) return ERR_NONE;
  // Rows edit their own panel's bytes, so Items is stale until this loop. An element without a
  // row, or whose value does not fit the element size, keeps the bytes Items already had.
  for (size_t i = 0, n = ItemCount(l); i < n; ++i)
    if (ReportPanel* p = EditList_GetRow(l, static_cast<int32_t>(i)))
      (void)Node_Get(PanelNode(p), REPORT_PANEL_PARAM_VALUE, Array_Data<uint8_t>(&l->Items) + i * l->ElementSize,
                     l->ElementSize);
  // The target gets the whole array in one Set, not one per element.
  return Node_Set(c->Action.Node_, c->Action.Id, &l->Items, sizeof(l->Items));
}

}  // namespace

EditList* EditList_From(Node* node) {
  return node && Node_IsA(node, CLASS_EDIT_LIST) ? reinterpret_cast<EditList*>(node) : nullptr;
}

ReportPanel* ReportPanel_From(Node* node) {
  return node && Node_IsA(node, CLASS_REPORT_PANEL) ? reinterpret_cast<ReportPanel*>(node) : nullptr;
}

// The panel sits in column 0. Any other gadget found there, or no cell at all, gives NULL, so
// callers must check even for rows below EditList_RowCount.
ReportPanel* EditList_GetRow(EditList* l, int32_t row) {
  Gadget* cell = row >= 0 ? Grid_FindCell(&l->Base, 0, row) : nullptr;
  return cell ? ReportPanel_From(Gadget_Node(cell)) : nullptr;
}

// Counts elements of the working copy, not cells of the grid. The two differ when a row could not
// be made.
int32_t EditList_RowCount(EditList* l) { return static_cast<int32_t>(ItemCount(l)); }

// Two class blocks, each closed by its MetaEnd. The plain VALUE id leads to GetValue and SetValue,
// and the same id with PARAM_ENUM_LIST to the choices. CURRENT has a setter but no store, so it
// serves only to tell the list which panel is focused.
const MetaEntry g_EditListClasses[] = {
    MetaClass(CLASS_EDIT_LIST),
    MetaSize<EditList>(),
    MetaText(CTEXT_NAME, u"editlist"),
    MetaCreate<ListCreate>(),
    MetaDelete<ListDelete>(),
    MetaName(EDIT_LIST_PARAM_ENUM, u"Enum"),
    MetaType(EDIT_LIST_PARAM_ENUM, TYPE_PARAM_REF),
    MetaSet<SetEnum>(EDIT_LIST_PARAM_ENUM),  // before the store: the setter takes the Set
    META_STORE(EDIT_LIST_PARAM_ENUM, TYPE_PARAM_REF, EditList, Enum),
    MetaName(EDIT_LIST_PARAM_FIXED_ITEMS, u"FixedItems"),
    MetaType(EDIT_LIST_PARAM_FIXED_ITEMS, TYPE_BOOL),
    META_STORE(EDIT_LIST_PARAM_FIXED_ITEMS, TYPE_BOOL, EditList, FixedItems),
    MetaName(EDIT_LIST_PARAM_ADD, u"Add"),
    MetaType(EDIT_LIST_PARAM_ADD, TYPE_EVENT),
    MetaEvent<Add>(EDIT_LIST_PARAM_ADD),
    MetaName(EDIT_LIST_PARAM_DELETE, u"Delete"),
    MetaType(EDIT_LIST_PARAM_DELETE, TYPE_EVENT),
    MetaEvent<Delete>(EDIT_LIST_PARAM_DELETE),
    MetaName(EDIT_LIST_PARAM_ADD_NEW, u"AddNew"),
    MetaType(EDIT_LIST_PARAM_ADD_NEW, TYPE_EVENT),
    MetaEvent<AddNew>(EDIT_LIST_PARAM_ADD_NEW),
    MetaType(EDIT_LIST_PARAM_CURRENT, TYPE_NODE | TFLAG_VOLATILE),
    MetaSet<SetCurrent>(EDIT_LIST_PARAM_CURRENT),
    META_METHOD(GadgetVmt, Activate, ListActivate),
    META_METHOD(GadgetVmt, Deactivate, ListDeactivate),
    META_METHOD(ControlVmt, Commit, Commit),
    MetaEnd(CLASS_GRID, true),

    MetaClass(CLASS_REPORT_PANEL),
    MetaSize<ReportPanel>(),
    MetaText(CTEXT_NAME, u"panel_report"),
    MetaCreate<PanelCreate>(),
    MetaDelete<PanelDelete>(),
    MetaType(REPORT_PANEL_PARAM_OWNER, TYPE_PARAM_REF),
    META_STORE(REPORT_PANEL_PARAM_OWNER, TYPE_PARAM_REF, ReportPanel, Owner),
    MetaType(REPORT_PANEL_PARAM_CONTROL, TYPE_NODE),
    MetaSet<SetControl>(REPORT_PANEL_PARAM_CONTROL),
    META_STORE(REPORT_PANEL_PARAM_CONTROL, TYPE_NODE, ReportPanel, Control),
    MetaType(REPORT_PANEL_PARAM_VALUE,
             Type_WithFormat(TYPE_INT | TFLAG_NOTIFIES | TFLAG_CHOICES | TFLAG_VOLATILE, DISPLAY_KEYWORDS)),
    MetaGet<GetValue>(REPORT_PANEL_PARAM_VALUE),
    MetaSet<SetValue>(REPORT_PANEL_PARAM_VALUE),
    MetaGet<GetChoices>(REPORT_PANEL_PARAM_VALUE | PARAM_ENUM_LIST),
    MetaSet<SetChoices>(REPORT_PANEL_PARAM_VALUE | PARAM_ENUM_LIST),
    MetaType(REPORT_PANEL_PARAM_CHOICES, TYPE_POINTER | TFLAG_VOLATILE),
    META_STORE(REPORT_PANEL_PARAM_CHOICES, TYPE_POINTER, ReportPanel, Choices),
    MetaType(REPORT_PANEL_PARAM_ENUM, TYPE_PARAM_REF),
    META_STORE(REPORT_PANEL_PARAM_ENUM, TYPE_PARAM_REF, ReportPanel, Enum),
    META_METHOD(GadgetVmt, Activate, PanelActivate),
    META_METHOD(GadgetVmt, Deactivate, PanelDeactivate),
    MetaEnd(FOURCC("UIGD")),
};
