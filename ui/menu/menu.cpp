// The menu entry class ('UIME', a button with a text) and the operations
// that prepare menus: enum expansion and icons.
#include <cstring>
#include <string>

#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/stream/stream.h"
#include "ui/controls/control.h"
#include "ui/gadget/data_holder.h"
#include "ui/gadget/desktop.h"
#include "ui/gadget/internal.h"
#include "ui/menu/menu.h"
#include "ui/skin/expr.h"

namespace {

Gadget* AsGadget(Node* n) { return reinterpret_cast<Gadget*>(n); }

// The texts of an EnumList, one after another.
std::u16string NthText(const EnumList& list, size_t index) {
  // Steps over index terminators and then copies up to the next one. In "a", 0, "bc", 0 the index
  // 1 starts at unit 2 and gives "bc"; an index past the end gives an empty text.
  const auto* t = Array_Data<char16_t>(&list.Texts);
  const size_t count = Array_Size(&list.Texts) / sizeof(char16_t);
  size_t at = 0;
  for (size_t i = 0; i < index && at < count; ++i)
    while (at < count && t[at++]) {
    }
  std::u16string out;
  while (at < count && t[at]) out += t[at++];
  return out;
}

// An element size of 0, as in a list that was never filled, counts as no choices and avoids
// dividing by it.
size_t Choices(const EnumList& list) {
  return list.ElementSize ? Array_Size(&list.Values) / list.ElementSize : 0;
}

// Can run again on the same menu: the choices of the last run are deleted and made anew from the
// action param's present list, then the children are treated the same way.
void Expand(Node* node, MenuIdFn callback, void* data) {
  if (!Menu_IsEntry(node)) return;
  Button* b = Button_From(node);
  if (!b) return;
  Gadget* g = AsGadget(node);
  // Both updates come before the skip test and the reading of Action, so those see the current
  // state.
  Control_SyncFromTarget(&b->Base);
  SkinExpr_RefreshNode(node);
  Gadget* parent = Gadget_Parent(g);
  if ((g->Flags & MENU_ENUM) && parent) {
    for (Gadget* s = Gadget_FirstChild(parent); s;) {
      // Read before the sibling may be deleted.
      Gadget* next = Gadget_Next(s);
      // Menu_CreateItem stores the Enum entry in each item it makes, and that link is how items of
      // an earlier run are recognised. Other entries beside it are left alone.
      if (s != g && Menu_IsEntry(Gadget_Node(s)) && Node_GetNode(Gadget_Node(s), GADGET_PARAM_NODE) == node) {
        // Told before the deletion, while the entry can still be read, for instance for its native
        // id.
        if (callback) callback(Gadget_Node(s), data, 1);
        Tree_Delete(&s->Base);
      }
      s = next;
    }
  }
  // Tested only after the old choices are gone, so an Enum entry that has become skipped leaves
  // none behind.
  if (Gadget_IsSkipped(g)) return;
  const ParamRef action = b->Base.Action;
  if (action.Node_) {
    if ((g->Flags & MENU_ENUM) && parent) {
      // All four arrays are set up before the queries, so both lists can be freed at the end even
      // when a query fails.
      EnumList list{}, icons{};
      Array_InitOn(&list.Texts, nullptr);
      Array_InitOn(&list.Values, nullptr);
      Array_InitOn(&icons.Texts, nullptr);
      Array_InitOn(&icons.Values, nullptr);
      const bool any = Node_Get(action.Node_, action.Id | PARAM_ENUM_LIST, &list, sizeof(list)) == ERR_NONE &&
                       Choices(list) > 0;
      const bool haveIcons = Node_Get(action.Node_, action.Id | 0x30000, &icons, sizeof(icons)) == ERR_NONE;
      Node* after = node;
      // An empty list still shows one item. It gets no action, so it is disabled and cannot be
      // chosen.
      if (!any) {
        const char16_t* none = Node_GetLangText(node, FOURCC("PLAT"), 0x8e);  // "None"
        if (!none || !none[0]) none = u"None";
        (void)Menu_CreateItem(parent, Gadget_Next(g), node, none, nullptr, nullptr, 0, callback, data);
      } else {
        const size_t n = Choices(list);
        for (size_t i = 0; i < n; ++i) {
          const std::u16string text = NthText(list, i);
          // Each item goes in before the sibling that follows the last one made, so the child list
          // reads entry, choice 0, choice 1, choice 2.
          Gadget* item = Menu_CreateItem(parent, Gadget_Next(AsGadget(after)), node, text.c_str(), &action,
                                         Array_Data<uint8_t>(&list.Values) + i * list.ElementSize,
                                         list.ElementSize, callback, data);
          // Ends the loop only, so items already made stay and the lists are still freed.
          if (!item) break;
          if (haveIcons) {
            const std::u16string icon = NthText(icons, i);
            // Icon names are matched to choices by position, so an empty name keeps the place and
            // means no icon for that choice.
            if (!icon.empty()) Menu_SetIcon(Gadget_Node(item), icon.c_str());
          }
          after = Gadget_Node(item);
        }
      }
      EnumList_Free(&list);
      EnumList_Free(&icons);
    } else if (!(g->Flags & MENU_ENUM)) {
      char16_t icon[260] = {};
      if (Node_Get(action.Node_, action.Id | 0x20000, icon, sizeof(icon)) == ERR_NONE && icon[0]) {
        // The last of the 260 units is forced to 0, so a name that fills the buffer still ends.
        icon[259] = 0;
        Menu_SetIcon(node, icon);
      }
    }
  }
  // Children an Enum child deletes on the way are held, and skipped.
  gadget_detail::HeldChildren children(g);
  for (Gadget* c : children)
    if (Gadget_Parent(c) == g) Expand(Gadget_Node(c), callback, data);
}

const MenuEntryOps kOps{nullptr, Expand};

}  // namespace

// An Enum entry is only the pattern its choices are made from, so it does not count as an item.
bool Menu_IsItem(Node* node) { return Menu_IsEntry(node) && !(AsGadget(node)->Flags & MENU_ENUM); }

// Climbs as long as the parent is an entry too, and so stops below the gadget that holds the menu.
// An entry at the top answers itself.
Node* Menu_GetRoot(Node* entry) {
  Gadget* g = AsGadget(entry);
  while (g && Gadget_Parent(g) && Menu_IsEntry(Gadget_Node(Gadget_Parent(g)))) g = Gadget_Parent(g);
  return g ? Gadget_Node(g) : nullptr;
}

// Takes the first entry in child-list order, which runs against the document. Visibility and the
// Enum flag are not tested.
Node* Menu_FindItem(Node* node) {
  for (Gadget* c = node ? Gadget_FirstChild(AsGadget(node)) : nullptr; c; c = Gadget_Next(c))
    if (Menu_IsEntry(Gadget_Node(c))) return Gadget_Node(c);
  return nullptr;
}

// Returns a hidden menu holding one Enum entry that has no action yet; until it gets one, Expand
// makes no items for it.
Gadget* Menu_CreateEnumMenu(Gadget* parent) {
  Context* context = Node_Context(Gadget_Node(parent));
  Gadget* menu = Gadget_CreateChild(context, parent, nullptr, CLASS_MENU);
  if (!menu) return nullptr;
  (void)Gadget_SetVisible(menu, false);
  Gadget* entry = Gadget_CreateChild(context, menu, nullptr, CLASS_MENU);
  // If either step fails the menu is deleted, so the caller gets a complete one or NULL.
  if (!entry || Node_SetInt(Gadget_Node(entry), MENU_PARAM_ENUM, 1) != ERR_NONE) {
    Tree_Delete(&menu->Base);
    return nullptr;
  }
  return menu;
}

// Makes one generated item. An action of NULL leaves out the binding, the copied flag and the
// script, as for the "None" item.
Gadget* Menu_CreateItem(Gadget* parent, Gadget* before, Node* source, const char16_t* text, const ParamRef* action,
                        const void* value, size_t valueSize, MenuIdFn callback, void* data) {
  Gadget* item = Gadget_CreateChildBefore(Node_Context(Gadget_Node(parent)), parent, u"", CLASS_MENU, before);
  if (!item) return nullptr;
  Node* n = Gadget_Node(item);
  (void)Node_SetNode(n, GADGET_PARAM_NODE, source);
  (void)Node_Set(n, MENU_PARAM_TEXT, text, (std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t));
  if (action && action->Node_) {
    (void)Node_Set(n, CONTROL_PARAM_ACTION, action, sizeof(*action));
    constexpr uint32_t kCopied = MENU_EXPANDABLE;
    // Only the Expandable bit is taken over. Copying the Enum bit as well would make Expand treat
    // the item as another pattern.
    item->Flags = (item->Flags & ~kCopied) | (AsGadget(source)->Flags & kCopied);
    Button* b = Button_From(n);
    Button* from = Button_From(source);
    if (b && from) {
      // Only the script: the value is the choice's own.
      Node_RemoveValue(n, BUTTON_PARAM_ON_PUSH, TYPE_EXPR);
      if (void* script = Node_FindValue(source, BUTTON_PARAM_ON_PUSH, TYPE_EXPR)) {
        Context* context = Node_Context(n);
        // When the context has no ExprCopy, the item is left without a push script.
        if (context->ExprCopy) {
          Array noMap;
          Array_InitOn(&noMap, nullptr);
          if (void* copy = Node_AddValue(n, BUTTON_PARAM_ON_PUSH, TYPE_EXPR, script))
            context->ExprCopy(n, copy, &noMap, context);
        }
      }
    }
  }
  if (value && valueSize) (void)Node_Set(n, BUTTON_PARAM_VALUE, value, valueSize);
  if (Button* b = Button_From(n)) Control_SyncFromTarget(&b->Base);  // no action: disabled
  // Called last, so the callback sees text, action and value in place. An icon is not yet there,
  // as Expand sets it afterwards.
  if (callback) callback(n, data, 0);
  return item;
}

// Bitmaps are kept as children of the desktop under their file name, so entries with the same icon
// share one and the file is read once.
void Menu_SetIcon(Node* entry, const char16_t* name) {
  DesktopBase* desk = Desk_Find(entry);
  if (!desk || !name || !name[0]) return;
  Gadget* bitmap = nullptr;
  for (Gadget* c = Gadget_FirstChild(Desktop_Gadget(desk)); c && !bitmap; c = Gadget_Next(c))
    if (Node_IsA(Gadget_Node(c), CLASS_BITMAP) && std::u16string(Tree_Name(&c->Base)) == name) bitmap = c;
  if (!bitmap) {
    bitmap = Gadget_CreateChild(Node_Context(entry), Desktop_Gadget(desk), name, CLASS_BITMAP);
    if (!bitmap) return;
    // A name that cannot be opened keeps its empty bitmap, so a later call finds that one and does
    // not try the file again.
    if (Stream* s = Stream_Open(entry, name, SFLAG_READ | SFLAG_SILENT)) {
      if (DataHolder* h = Data_From(Gadget_Node(bitmap))) (void)Data_Vmt(h)->LoadStream(h, s);
      Stream_Close(s);
    }
  }
  (void)Node_SetNode(entry, MENU_PARAM_ICON, Gadget_Node(bitmap));
}

// The window layer keeps using the table by its address, which stays valid because kOps lives as
// long as the program.
void Menu_Install() { Menu_SetEntryOps(&kOps); }

// Each such param is one bit of the gadget's shared Flags word, so its mask must not overlap
// another flag of the gadget, control or button.
#define MENU_BIT_PARAM(id, name, bit) \
  MetaName((id), (name)), MetaType((id), TYPE_BIT), META_STORE((id), TYPE_BIT, Gadget, Flags), MetaBit((id), (bit))

// Built on the button class, which supplies Action, Value and the push script that Menu_CreateItem
// fills in. The two native params get an id and a type but no name.
const MetaEntry g_MenuEntryClass[] = {
    MetaClass(CLASS_MENU),
    MetaFlags(CFLAG_TRANSIENT),
    MetaSize<MenuEntry>(),
    MetaText(CTEXT_NAME, u"menu"),
    MetaName(MENU_PARAM_TEXT, u"Text"),
    MetaType(MENU_PARAM_TEXT, TYPE_STRING),
    META_STORE_STRING(MENU_PARAM_TEXT, MenuEntry, Text),
    MENU_BIT_PARAM(MENU_PARAM_ENUM, u"Enum", MENU_ENUM),
    MENU_BIT_PARAM(MENU_PARAM_ENUM_HEAD, u"EnumHead", MENU_ENUM_HEAD),
    MENU_BIT_PARAM(MENU_PARAM_EXPANDABLE, u"Expandable", MENU_EXPANDABLE),
    MetaName(MENU_PARAM_ICON, u"Icon"),
    MetaType(MENU_PARAM_ICON, TYPE_NODE),
    MetaClassFilter(MENU_PARAM_ICON, CLASS_BITMAP),
    META_STORE(MENU_PARAM_ICON, TYPE_NODE, MenuEntry, Icon),
    MetaType(MENU_PARAM_NATIVE_ID, TYPE_INT | TFLAG_VOLATILE),
    META_STORE(MENU_PARAM_NATIVE_ID, TYPE_INT, MenuEntry, NativeId),
    MetaType(MENU_PARAM_NATIVE_POS, TYPE_INT | TFLAG_VOLATILE),
    META_STORE(MENU_PARAM_NATIVE_POS, TYPE_INT, MenuEntry, NativePos),
    MetaEnd(CLASS_BUTTON),
};

#undef MENU_BIT_PARAM
