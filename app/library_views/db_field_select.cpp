// The field selection button: picks the column a field list shows, from a
// popup menu of the columns, and shows the choice in its label.
#include "app/library_views/library_view_common.h"
#include "app/library_views/library_views.h"
#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/object/value_text.h"

namespace {

// The pointer flag of a press that opens the menu (the second button, or a
// tap held down).
constexpr uint32_t kMenuPress = 0x4;

// The cast relies on Base sitting at the very start of DbFieldSelect, so that one pointer serves
// as both gadget and button.
DbFieldSelect* AsSelect(Gadget* g) { return reinterpret_cast<DbFieldSelect*>(g); }
Node* SelectNode(DbFieldSelect* s) { return ListButton_Node(&s->Base); }

// Brings the label and the attached list in line with Select, which serves both as the index of
// the label text and as the value handed to the list. It announces nothing itself, so activation
// can call it without reporting a change.
ErrorCode ApplySelect(DbFieldSelect* s) {
  const char16_t* text = Node_GetLangText(SelectNode(s), FIELD_SELECT_TEXTS, s->Select);
  ListButton_SetLabel(&s->Base, text ? text : u"");
  // A button without a view still counts as applied. The class table only stores View, so a view
  // attached later gets the column at the next set or activation.
  return s->View ? Node_SetInt(s->View, FIELD_LIST_PARAM_SELECT, s->Select) : ERR_NONE;
}

ErrorCode SetSelect(DbFieldSelect* s, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  const int32_t v = *static_cast<const int32_t*>(data);
  // Refused before Select is touched, so label and list keep the earlier choice.
  if (v < 0 || v >= FIELD_COLUMN_COUNT) return ERR_INVALID_DATA;
  s->Select = v;
  const ErrorCode err = ApplySelect(s);
  // Sent even when the list returned an error: Select already holds the new value by then, and err
  // still carries the list's answer to the caller.
  Node_Notify(SelectNode(s), FIELD_SELECT_PARAM_SELECT);
  return err;
}

ErrorCode GetSelect(DbFieldSelect* s, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  *static_cast<int32_t*>(out) = s->Select;
  return ERR_NONE;
}

// The menu is tied to this node's own Select param, the one SetSelect serves.
void SelectActivate(Gadget* g) {
  DbFieldSelect* s = AsSelect(g);
  LibraryView_InheritedGadgetVmt(g, CLASS_DB_FIELD_SELECT)->Activate(g);
  const ParamRef action{SelectNode(s), FIELD_SELECT_PARAM_SELECT};
  (void)ListButton_MakeMenu(&s->Base, action);
  (void)ApplySelect(s);
}

// Undoes activation in reverse: the menu made there goes before the inherited class deactivates.
void SelectDeactivate(Gadget* g) {
  ListButton_FreeMenu(&AsSelect(g)->Base);
  LibraryView_InheritedGadgetVmt(g, CLASS_DB_FIELD_SELECT)->Deactivate(g);
}

ErrorCode SelectEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  const auto* e = reinterpret_cast<const PointerEvent*>(arg);
  // The event code is tested before e is read, because arg is a PointerEvent only for pointer
  // events. Flags of 0x5 contain 0x4 and open the menu at the pointer's x; flags of 0x1 go on to
  // the inherited handler.
  if (code == UIEV_POINTER_DOWN && e && (e->Flags & kMenuPress)) return ListButton_OpenMenu(&AsSelect(g)->Base, e->Pos.x);
  return LibraryView_InheritedGadgetVmt(g, CLASS_DB_FIELD_SELECT)->HandleEvent(g, code, arg, out);
}

}  // namespace

DbFieldSelect* DbFieldSelect_From(Node* node) {
  return node && Node_IsA(node, CLASS_DB_FIELD_SELECT) ? reinterpret_cast<DbFieldSelect*>(node) : nullptr;
}

const MetaEntry g_DbFieldSelectClass[] = {
    MetaClass(CLASS_DB_FIELD_SELECT),
    MetaSize<DbFieldSelect>(),
    MetaText(CTEXT_NAME, u"dbfieldsel"),
    MetaName(FIELD_SELECT_PARAM_SELECT, u"Select"),
    MetaType(FIELD_SELECT_PARAM_SELECT, Type_WithFormat(TYPE_INT | TFLAG_NOTIFIES, DISPLAY_KEYWORDS)),
    MetaKeywords(FIELD_SELECT_PARAM_SELECT, u"artist,album,title,genre,year,rating,playcount,network,tag,albumartist"),
    MetaEnum(FIELD_SELECT_PARAM_SELECT, FIELD_SELECT_TEXTS),
    MetaGet<Param_GetEnumList>(FIELD_SELECT_PARAM_SELECT | PARAM_ENUM_LIST),
    MetaGet<GetSelect>(FIELD_SELECT_PARAM_SELECT),
    MetaSet<SetSelect>(FIELD_SELECT_PARAM_SELECT),
    MetaName(FIELD_SELECT_PARAM_VIEW, u"View"),
    MetaType(FIELD_SELECT_PARAM_VIEW, TYPE_NODE),
    MetaClassFilter(FIELD_SELECT_PARAM_VIEW, CLASS_DB_FIELD_LIST),
    META_STORE(FIELD_SELECT_PARAM_VIEW, TYPE_NODE, DbFieldSelect, View),
    META_METHOD(GadgetVmt, Activate, SelectActivate),
    META_METHOD(GadgetVmt, Deactivate, SelectDeactivate),
    META_METHOD(GadgetVmt, HandleEvent, SelectEvent),
    MetaEnd(CLASS_LIST_BUTTON),
};
