// Popup menus: the list of an enumerated param, the Down state while the
// window shows the menu, and opening it beside the item.
#include <cstring>

#include "framework/object/class.h"
#include "framework/object/node.h"
#include "ui/gadget/internal.h"
#include "ui/menu/menu.h"
#include "ui/menu/bar.h"

namespace {

Gadget* PopupGadget(PopupMenu* p) { return Button_Gadget(&p->Base.Base); }
Node* PopupNode(PopupMenu* p) { return Button_Node(&p->Base.Base); }
Gadget* AsGadget(Node* n) { return reinterpret_cast<Gadget*>(n); }

// Data that is missing or not exactly a ParamRef leaves ref zeroed, and that zeroed reference is
// then stored as the action. An item without a menu first gets a hidden one of its own; a menu
// already bound is used as it is, and if it has no Enum entry among its direct children the call
// changes nothing and still returns ERR_NONE.
ErrorCode PopupSetEnum(PopupMenu* p, uint32_t, const void* data, size_t size) {
  ParamRef ref{};
  if (data && size == sizeof(ref)) std::memcpy(&ref, data, sizeof(ref));
  MenuBarItem* m = &p->Base;
  gadget_detail::GadgetHold hold(PopupGadget(p));
  if (!m->Menu) {
    Gadget* menu = Menu_CreateEnumMenu(PopupGadget(p));
    if (!menu) return ERR_OUT_OF_MEMORY;
    MenuBarItem_SetMenu(m, Gadget_Node(menu));
    m->Made = Gadget_Node(menu);
  }
  for (Gadget* c = m->Menu ? Gadget_FirstChild(AsGadget(m->Menu)) : nullptr; c; c = Gadget_Next(c))
    if (Menu_IsEntry(Gadget_Node(c)) && Menu_IsEnum(c))
      return Node_Set(Gadget_Node(c), CONTROL_PARAM_ACTION, &ref, sizeof(ref));
  return ERR_NONE;
}

// The item shows Down while its window shows its menu.
void PopupActivate(Gadget* g) {
  auto* p = reinterpret_cast<PopupMenu*>(g);
  Node* menu = p->Base.Menu;
  Gadget* window = Gadget_GetWindow(g);
  // An entry without children has nothing to show, so the item's action and value stay untouched
  // here, matching PopupPush, which pushes such an entry instead of opening it.
  if (menu && window && Menu_FindItem(menu)) {
    // The action refers to the window's menu-in-use param and the value is this menu's node, so
    // the button's value matches exactly while that param holds this menu.
    const ParamRef inUse{Gadget_Node(window), WINDOW_PARAM_MENU_IN_USE};
    (void)Node_Set(PopupNode(p), CONTROL_PARAM_ACTION, &inUse, sizeof(inUse));
    (void)Node_Set(PopupNode(p), BUTTON_PARAM_VALUE, &menu, sizeof(menu));
  }
  // The inherited Activate comes last, so that it runs with the action and value already in place.
  reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(Gadget_Node(g), CLASS_POPUP_MENU))->Activate(g);
}

ErrorCode PopupPush(Button* b) {
  auto* p = reinterpret_cast<PopupMenu*>(b);
  Gadget* g = PopupGadget(p);
  Node* menu = p->Base.Menu;
  WindowBase* window = Window_From(Gadget_GetWindow(g));
  if (!window || !menu) return ERR_INVALID_DATA;
  gadget_detail::GadgetHold hold(g);
  if (!Menu_FindItem(menu)) return Node_SendEvent(menu, BUTTON_PARAM_PUSH);
  const Gadget* wg = Window_Gadget(window);
  // Subtracting the window's own corner makes the rectangle relative to the window. With the item
  // at 130..190 and the window's Left at 100, r spans 30..90, and x below becomes 30, 60 or 90 for
  // a PosX of 1, 0 or -1.
  const UiRect r = UiRect_Offset(Gadget_GetWindowRect(g), -wg->Left, -wg->Top);
  const int32_t x = p->PosX < 0 ? r.Right : p->PosX > 0 ? r.Left : (r.Left + r.Right) / 2;
  const int32_t y = p->PosY < 0 ? r.Top : p->PosY > 0 ? r.Bottom : (r.Top + r.Bottom) / 2;
  Node_Notify(menu, GADGET_PARAM_KEEP_ALIVE);
  return Window_Vmt(window)->TrackPopup(window, menu, Point{x, y}, p->PosX, p->PosY, &r);
}

// A popup opens as the pointer goes down on it.
ErrorCode PopupCreate(Gadget* g) {
  g->Flags |= BUTTON_NO_PUSH;
  return ERR_NONE;
}

}  // namespace

// With both positions defaulting to 1, the anchor is the item's left bottom corner.
const MetaEntry g_PopupMenuClass[] = {
    MetaClass(CLASS_POPUP_MENU),
    MetaSize<PopupMenu>(),
    MetaText(CTEXT_NAME, u"popupmenu"),
    META_DEFAULT(TYPE_INT, PopupMenu, PosX, 1),
    META_DEFAULT(TYPE_INT, PopupMenu, PosY, 1),
    MetaCreate<PopupCreate>(),
    MetaName(POPUP_PARAM_POS_X, u"PosX"),
    MetaType(POPUP_PARAM_POS_X, TYPE_INT),
    META_STORE(POPUP_PARAM_POS_X, TYPE_INT, PopupMenu, PosX),
    MetaName(POPUP_PARAM_POS_Y, u"PosY"),
    MetaType(POPUP_PARAM_POS_Y, TYPE_INT),
    META_STORE(POPUP_PARAM_POS_Y, TYPE_INT, PopupMenu, PosY),
    MetaName(POPUP_PARAM_ENUM, u"Enum"),
    MetaType(POPUP_PARAM_ENUM, TYPE_PARAM_REF),
    MetaSet<PopupSetEnum>(POPUP_PARAM_ENUM),
    META_METHOD(GadgetVmt, Activate, PopupActivate),
    META_METHOD(ButtonVmt, Push, PopupPush),
    MetaEnd(CLASS_MENU_BAR_ITEM),
};
