// The menu bar: building a level from the templates, watching the choice
// lists of enumerated entries, Up and Finished, and the Pad reflow.
#include <algorithm>
#include <cstring>

#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/text/wcs.h"
#include "ui/gadget/internal.h"
#include "ui/menu/menu.h"
#include "ui/menu/bar.h"
#include "ui/menu/bar_plan.h"
#include "ui/gadget/node_watch.h"
#include "ui/skin/template.h"
#include "ui/gadget/window_base.h"

using gadget_detail::GadgetHold;

// One watched choice list: the listener's data, so that a deleted target
// tells which entry it was.
struct MenuBarWatch {
  MenuBar* Bar;
  // Emptied when the target is deleted; the watch itself stays in the bar's array until
  // DropWatches frees it.
  ParamRef Target;
  bool Listening;
};

namespace {

constexpr size_t kTitleChars = 64;  // as the bar reads an entry's text

Gadget* BarGadget(MenuBar* b) { return Grid_Gadget(&b->Base); }
Node* BarNode(MenuBar* b) { return Grid_Node(&b->Base); }
Gadget* AsGadget(Node* n) { return reinterpret_cast<Gadget*>(n); }
MenuBar* AsBar(Gadget* g) { return reinterpret_cast<MenuBar*>(g); }

// The array holds pointers, not the watches themselves, because each listener is registered with
// its watch's address, which must stay the same when the array grows.
MenuBarWatch** Watches(MenuBar* b) { return Array_Data<MenuBarWatch*>(&b->Watched); }
size_t WatchCount(MenuBar* b) { return Array_Count<MenuBarWatch*>(&b->Watched); }

// The menu bar item of a cell: the cell itself or its first one below.
MenuBarItem* ItemOf(Gadget* cell) {
  // Searches depth first, so a template may wrap its item in other gadgets. Null comes back for an
  // empty cell position and for a cell without an item.
  if (!cell) return nullptr;
  if (Node_IsA(Gadget_Node(cell), CLASS_MENU_BAR_ITEM)) return reinterpret_cast<MenuBarItem*>(cell);
  for (Gadget* c = Gadget_FirstChild(cell); c; c = Gadget_Next(c))
    if (MenuBarItem* item = ItemOf(c)) return item;
  return nullptr;
}

// Empties the buffer first, so it must hold at least one character; a null item leaves an empty
// title and returns false.
bool ItemTitle(MenuBarItem* item, char16_t* out, size_t count) {
  out[0] = 0;
  return item && Node_GetString(Button_Node(&item->Base), MENU_ITEM_PARAM_TITLE, out, count) == ERR_NONE;
}

bool HasParentLevel(Node* level) {
  Gadget* parent = level ? Gadget_Parent(AsGadget(level)) : nullptr;
  return parent && Menu_IsEntry(Gadget_Node(parent));
}

// The title is kept rather than a cell or an index, because a rebuild replaces the cells and may
// change their number and order.
const char16_t* FocusTitle(MenuBar* b) { return Node_GetStringValue(BarNode(b), MENU_BAR_PARAM_FOCUS_TITLE); }
void SetFocusTitle(MenuBar* b, const char16_t* title) {
  Node_SetValue(BarNode(b), MENU_BAR_PARAM_FOCUS_TITLE, TYPE_STRING, title ? title : u"");
}

// The focused item's title becomes the one to focus after a rebuild.
void RememberFocus(MenuBar* b) {
  Grid* grid = &b->Base;
  // When the current cell has no readable title, the title remembered earlier stays as it is.
  char16_t title[kTitleChars];
  if (ItemTitle(ItemOf(Grid_FindCell(grid, grid->CurrentColumn, grid->CurrentRow)), title, kTitleChars))
    SetFocusTitle(b, title);
}

// --- watching the choice lists ---------------------------------------------------------

int OnChoicesChanged(void* data);
int OnTargetDeleted(void* data);

void Listen(MenuBarWatch* w, bool on) {
  // Makes repeated calls harmless, so listeners are not added or removed twice. A watch whose
  // target was deleted has no node and is passed over.
  if (w->Listening == on || !w->Target.Node_) return;
  Node* node = w->Target.Node_;
  if (on) {
    Node_AddListener(node, w->Target.Id | PARAM_ENUM_LIST, OnChoicesChanged, w);
    Node_AddListener(node, PARAM_DELETED, OnTargetDeleted, w);
  } else {
    Node_RemoveListener(node, w->Target.Id | PARAM_ENUM_LIST, OnChoicesChanged, w);
    Node_RemoveListener(node, PARAM_DELETED, OnTargetDeleted, w);
  }
  w->Listening = on;
}

void ListenAll(MenuBar* b, bool on) {
  for (size_t i = 0; i < WatchCount(b); ++i) Listen(Watches(b)[i], on);
}

void DropWatches(MenuBar* b) {
  // Listeners must go before the watches are freed, as they carry the watch's address as their
  // data.
  ListenAll(b, false);
  for (size_t i = 0; i < WatchCount(b); ++i) delete Watches(b)[i];
  Array_Clear(&b->Watched);
}

// Enum expansion reports each entry it made: the ones of the shown level
// lend their action's choice list to the watched targets (once each).
void CollectTarget(Node* entry, void* data, int deleting) {
  auto* b = static_cast<MenuBar*>(data);
  // Relies on Shown already naming the new level, so Build sets it before expanding. Entries
  // deeper in the menu are passed over, as only direct children of the shown level appear in the
  // bar.
  if (deleting || Gadget_Parent(AsGadget(entry)) != AsGadget(b->Shown)) return;
  Control* control = Control_From(entry);
  if (!control || !control->Action.Node_) return;
  const ParamRef target = control->Action;
  for (size_t i = 0; i < WatchCount(b); ++i)
    if (Watches(b)[i]->Target.Node_ == target.Node_ && Watches(b)[i]->Target.Id == target.Id) return;
  // Starts silent; Build turns listening on at its end. If the append fails the watch is freed,
  // and changes to that choice list then go unnoticed.
  auto* w = new MenuBarWatch{b, target, false};
  if (!Array_Append(&b->Watched, &w, sizeof(w), 8 * sizeof(w))) delete w;
}

// --- building a level ----------------------------------------------------------------

void SetWindowSlot(MenuBar* b, Node* window) {
  if (b->Window == window) return;
  Node* recorded = nullptr;
  // The old window's slot is cleared only while it still names this bar, so another bar that has
  // since taken the slot keeps it.
  if (b->Window && Node_GetValue(b->Window, WINDOW_PARAM_MENU_BAR, TYPE_NODE, &recorded, sizeof(recorded)) == ERR_NONE &&
      recorded == BarNode(b)) {
    Node* none = nullptr;
    Node_SetValue(b->Window, WINDOW_PARAM_MENU_BAR, TYPE_NODE, &none);
  }
  NodeWatch_Set(&b->Window, window);
  if (window) {
    Node* self = BarNode(b);
    Node_SetValue(window, WINDOW_PARAM_MENU_BAR, TYPE_NODE, &self);
  }
}

// The menu the window shows now: its current mode's, else its own.
Node* WindowMenu(WindowBase* w) {
  if (!w) return nullptr;
  // A mode without a menu of its own does not blank the bar; the window's menu is used instead.
  if (w->CurrentMode && w->CurrentMode->Menu) return w->CurrentMode->Menu;
  return w->Base.Menu;
}

// A copy of the template's contents placed at the cell's position; the
// first copy is the cell, any others are dropped.
Gadget* CopyTemplate(MenuBar* b, Node* tmpl) {
  Array created;
  Array_InitOn(&created, nullptr);
  (void)Gadget_CloneTree(AsGadget(tmpl), BarGadget(b), nullptr, &created, true);
  Gadget* cell = nullptr;
  // The list of created gadgets decides the outcome, not the clone call's result. With an empty
  // list the cell stays null, and Build skips that entry.
  for (size_t i = 0; i < Array_Count<Gadget*>(&created); ++i) {
    Gadget* copy = Array_Data<Gadget*>(&created)[i];
    if (!cell) cell = copy;
    else Tree_Delete(&copy->Base);
  }
  Array_Free(&created);
  return cell;
}

void Mark(MenuBarItem* item, uint32_t bit, uint32_t param) {
  // A bit that is already set returns early, so the param is notified only when the mark is new.
  if (!item || (item->State & bit)) return;
  item->State |= bit;
  Node_Notify(Button_Node(&item->Base), param);
}

// The largest minimum size of the cells, with Pad only.
void BarMeasureCell(Grid* grid, MinSize* size) {
  Gadget* g = Grid_Gadget(grid);
  // Without Pad the size is left exactly as the caller passed it.
  if (!(g->Flags & MENU_BAR_PAD)) return;
  MenuBar* b = AsBar(g);
  // Starting at 0 means a cell that reports a negative size cannot pull the result below 0, and a
  // bar without cells measures 0 x 0.
  int32_t width = 0, height = 0;
  for (size_t i = 0; i < Array_Count<Gadget*>(&b->Order); ++i) {
    Gadget* cell = Array_Data<Gadget*>(&b->Order)[i];
    MinSize min{-1, -1, size->AvailWidth, size->AvailHeight};
    Gadget_Vmt(cell)->GetMinSize(cell, &min);
    width = std::max(width, min.Width);
    height = std::max(height, min.Height);
  }
  size->Width = width;
  size->Height = height;
}

// The cells placed again, in placing order, to fill width x height (Pad).
void PadReflow(MenuBar* b, int32_t width, int32_t height, int32_t* columns, int32_t* rows) {
  const auto count = static_cast<int32_t>(Array_Count<Gadget*>(&b->Order));
  MinSize cell{-1, -1, width, height};
  BarMeasureCell(&b->Base, &cell);
  const bool vertical = (BarGadget(b)->Flags & MENU_BAR_VERTICAL) != 0;
  MenuBar_PadGrid(count, std::max(0, cell.Width), std::max(0, cell.Height), width, height, vertical, columns, rows);
  for (int32_t i = 0; i < count; ++i) {
    int32_t column = 0, row = 0;
    MenuBar_PadCell(i, *columns, *rows, vertical, &column, &row);
    Grid_PlaceCell(&b->Base, Array_Data<Gadget*>(&b->Order)[i], column, row);
  }
}

void Build(MenuBar* b) {
  Gadget* g = BarGadget(b);
  GadgetHold hold(g);
  WindowBase* window = Window_From(Gadget_GetWindow(g));
  // Must be matched by Win_EndUpdate at the end, so an early return added in between would leave
  // the update open.
  if (window) Win_BeginUpdate(window);
  // The old cells, their order and the watches all belong to the previous level, so they go before
  // the new level is read. Callers that want the focus kept must store its title before this
  // point.
  Grid_Clear(&b->Base);
  Array_Clear(&b->Order);
  DropWatches(b);

  Node* level = b->Menu;
  // Without a Menu of its own the bar follows the window's menu and records itself in the window's
  // slot. With one set, the slot is left alone.
  if (!level) {
    level = WindowMenu(window);
    SetWindowSlot(b, window ? Window_Node(window) : nullptr);
  }
  // Set before the expansion below, because CollectTarget compares each entry's parent with it.
  NodeWatch_Set(&b->Shown, level);
  int32_t extentColumns = 0, extentRows = 0;
  int32_t focusIndex = -1, focusColumn = 0, focusRow = 0;  // the cell of focusTitle

  // Without an item template or a level no cell is made: the extent stays 0 x 0 and the bar ends
  // up empty.
  if (b->ItemTemplate && level) {
    Menu_ExpandEnums(level, CollectTarget, b);
    Array cells;
    Array_InitOn(&cells, nullptr);
    // The planner is told which end templates exist, so the plan can take account of a missing
    // head or tail.
    const MenuPlanOptions options{b->HeadTemplate != nullptr, b->TailTemplate != nullptr,
                                  (g->Flags & MENU_BAR_VERTICAL) != 0};
    (void)MenuBar_PlanLevel(level, options, &cells);
    const char16_t* focus = FocusTitle(b);
    for (size_t i = 0; i < Array_Count<MenuCell>(&cells); ++i) {
      const MenuCell c = Array_Data<MenuCell>(&cells)[i];
      Node* tmpl = c.Kind == MENU_CELL_HEAD ? b->HeadTemplate : c.Kind == MENU_CELL_TAIL ? b->TailTemplate
                                                                                     : b->ItemTemplate;
      Gadget* cell = tmpl ? CopyTemplate(b, tmpl) : nullptr;
      // A cell without a template or a copy is left out of both the extent and Order, and the loop
      // goes on with the next one.
      if (!cell) continue;
      MenuBarItem* item = ItemOf(cell);
      // Only entry cells are bound to a menu entry and marked; head and tail cells stay plain
      // copies of their templates.
      if (c.Kind == MENU_CELL_ENTRY && item) {
        (void)Node_SetNode(Button_Node(&item->Base), MENU_ITEM_PARAM_OWNER, BarNode(b));
        (void)Node_SetNode(Button_Node(&item->Base), MENU_ITEM_PARAM_MENU, c.Entry);
        if (c.Marks & MENU_ITEM_HEAD) Mark(item, MENU_ITEM_HEAD, MENU_ITEM_PARAM_HEAD);
        if (c.Marks & MENU_ITEM_TAIL) Mark(item, MENU_ITEM_TAIL, MENU_ITEM_PARAM_TAIL);
      }
      Grid_PlaceCell(&b->Base, cell, c.Column, c.Row);
      // Positions count from 0, so the extent is the highest one plus 1: a cell in column 2 makes
      // at least 3 columns.
      extentColumns = std::max(extentColumns, c.Column + 1);
      extentRows = std::max(extentRows, c.Row + 1);
      (void)Array_Append(&b->Order, &cell, sizeof(cell), 16 * sizeof(cell));
      // The same buffer size as in RememberFocus and Up, so both titles in the comparison are read
      // under one limit.
      char16_t title[kTitleChars];
      // The loop does not stop at a match, so when several entries share the title, the last one
      // gets the focus.
      if (focus && focus[0] && c.Kind == MENU_CELL_ENTRY && ItemTitle(item, title, kTitleChars) &&
          Wcs_Compare(title, focus) == 0) {
        // The cell was appended just above, so its index is the count minus 1. Pad needs this
        // index, because it moves cells away from their planned positions.
        focusIndex = static_cast<int32_t>(Array_Count<Gadget*>(&b->Order)) - 1;
        focusColumn = c.Column;
        focusRow = c.Row;
      }
    }
    Array_Free(&cells);
  }
  // The grid's extent, which lays it out again.
  int32_t columns = 0, rows = 0;
  if ((g->Flags & MENU_BAR_PAD) && Array_Count<Gadget*>(&b->Order) > 0) {
    PadReflow(b, Gadget_Width(g), Gadget_Height(g), &columns, &rows);
    // The reflow has moved the cells, so the planned column and row no longer apply and are worked
    // out again from the index.
    if (focusIndex >= 0)
      MenuBar_PadCell(focusIndex, columns, rows, (g->Flags & MENU_BAR_VERTICAL) != 0, &focusColumn, &focusRow);
  } else {
    columns = extentColumns;
    rows = extentRows;
  }
  Grid_SetSize(&b->Base, columns, rows, true);
  // Listening starts only now, after the expansion, so the bar's own expanding of the lists does
  // not call OnChoicesChanged and build again. A detached bar keeps its watches silent.
  if (g->Flags & GADGET_ATTACHED) ListenAll(b, true);
  // A remembered title wins. Otherwise a current position that is already set is kept, and only an
  // unset one, below 0, falls back to the first cell.
  if (focusIndex >= 0) Grid_FocusCell(&b->Base, focusColumn, focusRow);
  else if (b->Base.CurrentColumn < 0 || b->Base.CurrentRow < 0) Grid_FocusCell(&b->Base, 0, 0);
  if (window) Win_EndUpdate(window);
  Node_Notify(BarNode(b), MENU_BAR_PARAM_ROOT);
  Node_Notify(BarNode(b), MENU_BAR_PARAM_TITLE);
}

int OnChoicesChanged(void* data) {
  // The bar is read from the watch first because Build frees every watch, including this one; data
  // must not be used after that call. The focus is stored beforehand, while the old cells still
  // exist.
  MenuBar* b = static_cast<MenuBarWatch*>(data)->Bar;
  RememberFocus(b);
  Build(b);
  return 0;
}

// A deleted target is no longer listened to (its listeners go with it).
int OnTargetDeleted(void* data) {
  auto* w = static_cast<MenuBarWatch*>(data);
  w->Listening = false;
  // With the node cleared, Listen passes this watch over and never calls into the deleted target.
  w->Target = ParamRef{};
  return 0;
}

// --- navigation ----------------------------------------------------------------------

ErrorCode SetMenu(MenuBar* b, uint32_t, const void* data, size_t size) {
  Node* level = nullptr;
  if (data && size == sizeof(level)) std::memcpy(&level, data, sizeof(level));
  // A null level is accepted: it clears Menu, and Build then falls back to the window's menu.
  if (level && !Menu_IsEntry(level)) return ERR_INVALID_PARAM;
  if (level == b->Menu) return ERR_NONE;
  NodeWatch_Set(&b->Menu, level);
  // A title remembered from the old level must not pick a cell in the new one, so it is cleared
  // before the build.
  SetFocusTitle(b, nullptr);
  Build(b);
  return ERR_NONE;
}

ErrorCode Finish(MenuBar* b) {
  GadgetHold hold(BarGadget(b));
  // From a sublevel the bar first returns to the root level, then notifies Finished, so listeners
  // find the root showing. At the root there is no rebuild, only the notification.
  Node* root = b->Shown ? Menu_GetRoot(b->Shown) : nullptr;
  if (root && root != b->Shown) (void)SetMenu(b, MENU_BAR_PARAM_MENU, &root, sizeof(root));
  Node_Notify(BarNode(b), MENU_BAR_PARAM_FINISHED);
  return ERR_NONE;
}

ErrorCode Up(MenuBar* b) {
  // At the root there is nowhere higher to go, so Up counts as finishing.
  if (!HasParentLevel(b->Shown)) return Finish(b);
  GadgetHold hold(BarGadget(b));
  char16_t title[kTitleChars];
  (void)Menu_GetItemText(b->Shown, title, kTitleChars, false);
  // Menu is set directly because SetMenu would clear the focus title. Going up from a level named
  // "Options" stores that title, and the build then focuses the "Options" entry in the parent
  // level.
  NodeWatch_Set(&b->Menu, Gadget_Node(Gadget_Parent(AsGadget(b->Shown))));
  SetFocusTitle(b, title);
  Build(b);
  return ERR_NONE;
}

ErrorCode GetRoot(MenuBar* b, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  // The value is 1 for a level without a parent entry, and also when no level is shown.
  const int32_t root = !HasParentLevel(b->Shown);
  std::memcpy(out, &root, sizeof(root));
  return ERR_NONE;
}

ErrorCode GetTitle(MenuBar* b, uint32_t, void* out, size_t size) {
  auto* text = static_cast<char16_t*>(out);
  if (!text || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  text[0] = 0;
  // Converts the byte size into characters; without a shown level the title stays empty.
  if (b->Shown) (void)Menu_GetItemText(b->Shown, text, size / sizeof(char16_t), false);
  return ERR_NONE;
}

// --- gadget operations ---------------------------------------------------------------

const GadgetVmt* Inherited(Gadget* g) {
  return reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(Gadget_Node(g), CLASS_MENU_BAR));
}

void BarSetDetached(Gadget* g, bool detached) {
  MenuBar* b = AsBar(g);
  // Taken before the inherited call so that both tests below see the state from before the change.
  const bool wasAttached = (g->Flags & GADGET_ATTACHED) != 0;
  if (detached && wasAttached) {
    // The title is read while the cells are still in place, so that the build on the next attach
    // can restore the focus.
    RememberFocus(b);
    ListenAll(b, false);
    if (!b->Menu) SetWindowSlot(b, nullptr);
  }
  Inherited(g)->SetDetached(g, detached);
  // Runs after the inherited call because Build asks for the gadget's window and tests
  // GADGET_ATTACHED. A bar that was already attached is not rebuilt.
  if (!detached && !wasAttached) Build(b);
}

ErrorCode BarSetRect(Gadget* g, const UiRect* rect) {
  MenuBar* b = AsBar(g);
  if ((g->Flags & MENU_BAR_PAD) && rect && Array_Count<Gadget*>(&b->Order) > 0) {
    GadgetHold hold(g);
    // Cells are placed for the new size before the inherited call applies the rectangle. The
    // counts go straight into the grid's fields, so the two notifications have to be sent by hand.
    PadReflow(b, rect->Right - rect->Left, rect->Bottom - rect->Top, &b->Base.Cols, &b->Base.Rows);
    Node_Notify(BarNode(b), GRID_PARAM_ROWS);
    Node_Notify(BarNode(b), GRID_PARAM_COLS);
  }
  return Inherited(g)->SetRect(g, rect);
}

// A cell deleted from outside leaves the placing order.
ErrorCode BarRemoveChild(TreeNode* parent, TreeNode* child) {
  MenuBar* b = reinterpret_cast<MenuBar*>(parent);
  for (size_t i = 0; i < Array_Count<Gadget*>(&b->Order); ++i)
    if (Array_Data<Gadget*>(&b->Order)[i] == reinterpret_cast<Gadget*>(child)) {
      // Offset and length are in bytes: the third cell starts at 2 * sizeof(Gadget*). Without
      // this, a later reflow would use a pointer to a deleted cell.
      Array_Remove(&b->Order, i * sizeof(Gadget*), sizeof(Gadget*));
      break;
    }
  return reinterpret_cast<const TreeVmt*>(Node_GetInheritedVmt(&parent->Base, CLASS_MENU_BAR))
      ->RemoveChild(parent, child);
}

ErrorCode BarCreate(MenuBar* b) {
  Array_InitOn(&b->Watched, nullptr);
  Array_InitOn(&b->Order, nullptr);
  BarGadget(b)->Flags &= ~GRID_SCROLL;
  return ERR_NONE;
}

void BarDelete(MenuBar* b) {
  // Listeners and the window's slot still point to this bar, so they are released before its
  // arrays are.
  DropWatches(b);
  SetWindowSlot(b, nullptr);
  Array_Free(&b->Watched);
  Array_Free(&b->Order);
  for (Node** field : {&b->Menu, &b->Shown, &b->ItemTemplate, &b->HeadTemplate, &b->TailTemplate})
    NodeWatch_Set(field, nullptr);
}

// The template params watch the nodes they name.
void DropItem(MenuBar* b) { NodeWatch_Drop(&b->ItemTemplate); }
void DropHead(MenuBar* b) { NodeWatch_Drop(&b->HeadTemplate); }
void DropTail(MenuBar* b) { NodeWatch_Drop(&b->TailTemplate); }
// Only the watch is set up here; a new template shows from the next Build on.
ErrorCode AddItem(MenuBar* b) {
  NodeWatch_Add(&b->ItemTemplate);
  return ERR_NONE;
}
ErrorCode AddHead(MenuBar* b) {
  NodeWatch_Add(&b->HeadTemplate);
  return ERR_NONE;
}
ErrorCode AddTail(MenuBar* b) {
  NodeWatch_Add(&b->TailTemplate);
  return ERR_NONE;
}

// The order matters: the pre-set step drops the watch while the field still holds the old node,
// then the value is stored, and the post-set step watches the new one.
#define BAR_TEMPLATE_PARAM(id, name, member, drop, add)                                                         \
  MetaName((id), (name)), MetaType((id), TYPE_NODE), MetaClassFilter((id), CLASS_TEMPLATE),                     \
      META_STORE((id), TYPE_NODE, MenuBar, member), MetaOptions((id), POPT_CHECK_CLASS | POPT_SKIP_UNCHANGED), \
      MetaPreSet<drop>(id), MetaPostSet<add>(id)

// Maps the param straight to a flag bit with no rebuild attached. Build reads Vertical and Pad
// when it runs, and BarSetRect reads them again on a resize.
#define BAR_BIT(id, name, bit) \
  MetaName((id), (name)), MetaType((id), TYPE_BIT), META_STORE((id), TYPE_BIT, Gadget, Flags), MetaBit((id), (bit))

}  // namespace

MenuBar* MenuBar_From(Node* node) {
  // Null and nodes of other classes both give null, so callers can pass in a node they have not
  // checked.
  return node && Node_IsA(node, CLASS_MENU_BAR) ? reinterpret_cast<MenuBar*>(node) : nullptr;
}

const MetaEntry g_MenuBarClass[] = {
    MetaClass(CLASS_MENU_BAR),
    MetaSize<MenuBar>(),
    MetaText(CTEXT_NAME, u"menubar"),
    MetaCreate<BarCreate>(),
    MetaDelete<BarDelete>(),
    MetaName(MENU_BAR_PARAM_MENU, u"Menu"),
    MetaType(MENU_BAR_PARAM_MENU, TYPE_NODE),
    MetaClassFilter(MENU_BAR_PARAM_MENU, CLASS_MENU),
    MetaSet<SetMenu>(MENU_BAR_PARAM_MENU),
    META_STORE(MENU_BAR_PARAM_MENU, TYPE_NODE, MenuBar, Menu),
    BAR_TEMPLATE_PARAM(MENU_BAR_PARAM_ITEM, u"MenuItem", ItemTemplate, DropItem, AddItem),
    BAR_TEMPLATE_PARAM(MENU_BAR_PARAM_HEAD, u"MenuHead", HeadTemplate, DropHead, AddHead),
    BAR_TEMPLATE_PARAM(MENU_BAR_PARAM_TAIL, u"MenuTail", TailTemplate, DropTail, AddTail),
    BAR_BIT(MENU_BAR_PARAM_VERTICAL, u"Vertical", MENU_BAR_VERTICAL),
    BAR_BIT(MENU_BAR_PARAM_PAD, u"Pad", MENU_BAR_PAD),
    BAR_BIT(MENU_BAR_PARAM_NO_PUSH_FINISH, u"NoPushFinish", MENU_BAR_NO_PUSH_FINISH),
    MetaName(MENU_BAR_PARAM_UP, u"Up"),
    MetaType(MENU_BAR_PARAM_UP, TYPE_EVENT),
    MetaEvent<Up>(MENU_BAR_PARAM_UP),
    MetaName(MENU_BAR_PARAM_FINISHED, u"Finished"),
    MetaType(MENU_BAR_PARAM_FINISHED, TYPE_EVENT | TFLAG_NOTIFIES),
    MetaEvent<Finish>(MENU_BAR_PARAM_FINISHED),
    MetaName(MENU_BAR_PARAM_ROOT, u"Root"),
    MetaType(MENU_BAR_PARAM_ROOT, TYPE_BOOL | TFLAG_READONLY | TFLAG_NOTIFIES),
    MetaGet<GetRoot>(MENU_BAR_PARAM_ROOT),
    MetaOptions(MENU_BAR_PARAM_ROOT, POPT_NO_SET),
    MetaName(MENU_BAR_PARAM_TITLE, u"Title"),
    MetaType(MENU_BAR_PARAM_TITLE, TYPE_STRING | TFLAG_READONLY | TFLAG_NOTIFIES),
    MetaGet<GetTitle>(MENU_BAR_PARAM_TITLE),
    MetaOptions(MENU_BAR_PARAM_TITLE, POPT_NO_SET),
    MetaName(MENU_BAR_PARAM_FOCUS_TITLE, u"FocusTitle"),
    MetaType(MENU_BAR_PARAM_FOCUS_TITLE, TYPE_STRING | TFLAG_VOLATILE),
    MetaStoreValue(MENU_BAR_PARAM_FOCUS_TITLE, TYPE_STRING),
    META_METHOD(TreeVmt, RemoveChild, BarRemoveChild),
    META_METHOD(GadgetVmt, SetDetached, BarSetDetached),
    META_METHOD(GadgetVmt, SetRect, BarSetRect),
    META_METHOD(GridVmt, MeasureCell, BarMeasureCell),
    MetaEnd(CLASS_GRID),
};

#undef BAR_TEMPLATE_PARAM
#undef BAR_BIT
