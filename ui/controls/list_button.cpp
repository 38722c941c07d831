// The list button: a label child for the choice and a popup menu of its own.
#include "ui/controls/list_button.h"

#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/object/tree.h"
#include "framework/text/wcs.h"
#include "ui/controls/drawables.h"
#include "ui/gadget/internal.h"
#include "ui/menu/menu.h"
#include "ui/gadget/window_base.h"

// Gives a button one popup menu that is made on first need, pointed at the param it enumerates,
// tracked through the button's window and deleted on request. The Menu field is the shared state:
// making fills it, freeing clears it, and opening answers ERR_INVALID_DATA while it is NULL. A
// second make call keeps the menu and only rebinds its first entry.
ErrorCode ListButton_MakeMenu(ListButton* b, const ParamRef& action) {
  if (!b->Menu) {
    Gadget* menu = Menu_CreateEnumMenu(ListButton_Gadget(b));
    if (!menu) return ERR_OUT_OF_MEMORY;
    b->Menu = Gadget_Node(menu);
  }
  Gadget* entry = Gadget_FirstChild(reinterpret_cast<Gadget*>(b->Menu));
  return entry ? Node_Set(Gadget_Node(entry), CONTROL_PARAM_ACTION, &action, sizeof(action)) : ERR_INVALID_DATA;
}

void ListButton_FreeMenu(ListButton* b) {
  if (!b->Menu) return;
  Node* menu = b->Menu;
  // Cleared before the delete, so code that runs during it finds no menu in the button.
  b->Menu = nullptr;
  Tree_Delete(&reinterpret_cast<Gadget*>(menu)->Base);
}

void ListButton_SetLabel(ListButton* b, const char16_t* text) {
  for (Gadget* c = Gadget_FirstChild(ListButton_Gadget(b)); c; c = Gadget_Next(c))
    if (Node_IsA(Gadget_Node(c), CLASS_LABEL)) {
      (void)Node_SetString(Gadget_Node(c), LABEL_PARAM_TEXT, text ? text : u"");
      return;
    }
}

ErrorCode ListButton_OpenMenu(ListButton* b, int32_t x) {
  Gadget* g = ListButton_Gadget(b);
  Gadget* window = Gadget_GetWindow(g);
  if (!b->Menu || !window) return ERR_INVALID_DATA;
  gadget_detail::GadgetHold hold(g);
  WindowBase* w = Window_From(window);
  // Window-relative: a button at 130 in a window whose Left is 100 gives r.Left 30, and x = 5
  // opens the menu at 35.
  const UiRect r = UiRect_Offset(Gadget_GetWindowRect(g), -window->Left, -window->Top);
  return Window_Vmt(w)->TrackPopup(w, b->Menu, Point{r.Left + x, r.Bottom}, 1, 1, &r);
}

const MetaEntry g_ListButtonClass[] = {
    MetaClass(CLASS_LIST_BUTTON),
    MetaFlags(CFLAG_ABSTRACT),
    MetaSize<ListButton>(),
    MetaEnd(CLASS_BUTTON),
};
