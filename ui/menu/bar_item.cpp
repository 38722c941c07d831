// Menu bar items (binding to an entry, pushing a leaf) and Notify.
#include <cstring>

#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/text/wcs.h"
#include "ui/controls/batch.h"
#include "ui/gadget/data_holder.h"
#include "ui/gadget/internal.h"
#include "ui/menu/menu.h"
#include "ui/menu/bar.h"

using gadget_detail::GadgetHold;

namespace {

Gadget* ItemGadget(MenuBarItem* m) { return Button_Gadget(&m->Base); }
Node* ItemNode(MenuBarItem* m) { return Button_Node(&m->Base); }
Gadget* AsGadget(Node* n) { return reinterpret_cast<Gadget*>(n); }

// Runs while the watched entry is being deleted. Clearing Watching first keeps a later Watch(m,
// false) from removing a listener through a dead pointer. The head and tail bits stay, since they
// describe the cell's place in the bar and not the entry.
int OnEntryDeleted(void* data) {
  auto* m = static_cast<MenuBarItem*>(data);
  m->Watching = 0;
  m->Menu = nullptr;
  m->State &= ~(MENU_ITEM_SEPARATOR | MENU_ITEM_SUB_MENU | MENU_ITEM_EXPANDABLE);
  return 0;
}

// Removal goes through the current Menu, so a caller must switch the watch off before changing
// Menu and on again afterwards. With no Menu nothing is registered and Watching stays 0.
void Watch(MenuBarItem* m, bool on) {
  if (m->Watching) Node_RemoveListener(m->Menu, PARAM_DELETED, OnEntryDeleted, m);
  m->Watching = 0;
  if (on && m->Menu) {
    Node_AddListener(m->Menu, PARAM_DELETED, OnEntryDeleted, m);
    m->Watching = 1;
  }
}

// What the item made for its old entry goes, unless it is the new entry.
void DropMade(MenuBarItem* m, Node* keep) {
  Node* made = m->Made;
  if (!made || made == keep) return;
  // Made is cleared before the delete, so code that runs during the deletion finds no pointer to
  // the dying tree.
  m->Made = nullptr;
  Tree_Delete(&AsGadget(made)->Base);
}

void SetEntry(MenuBarItem* m, Node* entry) {
  GadgetHold hold(ItemGadget(m));
  // The listener has to come off while Menu still names the old entry. The next step may delete
  // that entry, which would otherwise call OnEntryDeleted in the middle of the rebinding.
  Watch(m, false);
  DropMade(m, entry);
  m->Menu = nullptr;
  m->State &= ~(MENU_ITEM_SEPARATOR | MENU_ITEM_SUB_MENU | MENU_ITEM_EXPANDABLE);
  if (entry) {
    const bool subMenu = Menu_FindItem(entry) != nullptr;
    // A sub-menu entry gets both bits. An entry that is only expandable still takes the leaf path
    // below and is copied, but ItemPush does not treat it as a leaf.
    if (subMenu || Menu_IsExpandable(AsGadget(entry))) m->State |= MENU_ITEM_EXPANDABLE;
    if (subMenu) {
      m->Menu = entry;
      m->State |= MENU_ITEM_SUB_MENU;
      // The action targets the owner's Menu param and the value is the entry, so a push hands the
      // entry to the bar as its new level. Owner must be set before the binding: setting it later
      // only stores the field and leaves the action as it was.
      if (m->Owner) {
        const ParamRef open{m->Owner, MENU_BAR_PARAM_MENU};
        (void)Node_Set(ItemNode(m), CONTROL_PARAM_ACTION, &open, sizeof(open));
        (void)Node_Set(ItemNode(m), BUTTON_PARAM_VALUE, &entry, sizeof(entry));
      }
    } else {
      Gadget* leaf = AsGadget(entry);
      // An entry that already sits below the item, such as the copy made earlier, is used as it is
      // and not cloned again. This goes with DropMade sparing the new entry.
      if (leaf->Base.Parent != &ItemGadget(m)->Base) {
        leaf = Gadget_CloneTree(leaf, ItemGadget(m), nullptr, nullptr, false);
        if (leaf) {
          (void)Gadget_SetVisible(leaf, false);
          m->Made = Gadget_Node(leaf);
        }
      }
      // When the clone fails Menu stays null: the title then reads as empty, the icon as null, and
      // there is nothing to watch.
      if (leaf) {
        m->Menu = Gadget_Node(leaf);
        if (Button* source = Button_From(m->Menu)) Button_CopyAction(&m->Base, source);
        if (Menu_IsSeparator(m->Menu)) m->State |= MENU_ITEM_SEPARATOR;
      }
    }
  }
  // For a leaf this watches the hidden copy, because Menu now names the copy and not the entry
  // that was passed in.
  Watch(m, true);
  Node* node = ItemNode(m);
  // The five are notified even when their values did not change. MenuTail and MenuHead are left
  // out because the binding does not touch their bits.
  for (uint32_t id : {MENU_ITEM_PARAM_TITLE, MENU_ITEM_PARAM_SEPARATOR, MENU_ITEM_PARAM_SUB_MENU,
                      MENU_ITEM_PARAM_ICON, MENU_ITEM_PARAM_EXPANDABLE})
    Node_Notify(node, id);
}

}  // namespace

// Ampersands are dropped and, with the built-in reader, the text ends at a backslash-t pair, so
// "&-" is a separator too. A null or foreign node reads as empty text and is not one.
bool Menu_IsSeparator(Node* entry) {
  char16_t text[64];
  (void)Menu_GetItemText(entry, text, CountOf(text), false);
  return Wcs_Compare(text, u"-") == 0;
}

void MenuBarItem_SetMenu(MenuBarItem* m, Node* entry) { SetEntry(m, entry); }

namespace {

// Null data or a wrong size unbinds the item instead of failing, while a node that is no menu
// entry is refused and leaves the binding alone.
ErrorCode ItemSetMenu(MenuBarItem* m, uint32_t, const void* data, size_t size) {
  Node* entry = nullptr;
  if (data && size == sizeof(entry)) std::memcpy(&entry, data, sizeof(entry));
  if (entry && !Menu_IsEntry(entry)) return ERR_INVALID_PARAM;
  // For a leaf Menu is the hidden copy, so setting the original entry again passes this test and
  // makes a fresh copy. MenuBarItem_SetMenu skips the test and always rebinds.
  if (entry == m->Menu) return ERR_NONE;
  SetEntry(m, entry);
  return ERR_NONE;
}

ErrorCode ItemGetTitle(MenuBarItem* m, uint32_t, void* out, size_t size) {
  auto* text = static_cast<char16_t*>(out);
  if (!text || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  text[0] = 0;
  // The param size is in bytes and the reader counts char16_t units: 128 bytes allow 64 units with
  // the terminator.
  if (m->Menu) (void)Menu_GetItemText(m->Menu, text, size / sizeof(char16_t), false);
  return ERR_NONE;
}

ErrorCode ItemGetIcon(MenuBarItem* m, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(Node*)) return ERR_INVALID_PARAM;
  Node* icon = m->Menu ? Node_GetNode(m->Menu, MENU_PARAM_ICON) : nullptr;
  std::memcpy(out, &icon, sizeof(icon));
  return ERR_NONE;
}

ErrorCode ItemPush(Button* b) {
  auto* m = reinterpret_cast<MenuBarItem*>(b);
  // Finished can make the owner rebuild its cells, this item among them, and the item is still
  // needed for the push that follows.
  GadgetHold hold(ItemGadget(m));
  const bool leaf = !(m->State & (MENU_ITEM_SUB_MENU | MENU_ITEM_EXPANDABLE));
  // The Owner param accepts a node of any class, so the class is checked before the flag bit is
  // read as a menu bar's. Finished goes out before the button's own push, and an item that opens a
  // level or expands does not send it.
  if (leaf && m->Owner && Node_IsA(m->Owner, CLASS_MENU_BAR) && !(AsGadget(m->Owner)->Flags & MENU_BAR_NO_PUSH_FINISH))
    (void)Node_SendEvent(m->Owner, MENU_BAR_PARAM_FINISHED);
  return Button_Push(b);
}

ErrorCode ItemCreate(MenuBarItem* m) {
  ItemGadget(m)->Flags |= BUTTON_REPEAT_DOWN;
  return ERR_NONE;
}

// The listener carries the item as its data, so it must be gone before the item's memory is.
void ItemDelete(MenuBarItem* m) { Watch(m, false); }

// --- Notify ----------------------------------------------------------------------------

int OnWatchedChange(void* data) {
  auto* n = static_cast<Notify*>(data);
  // The push may run an action that deletes this Notify, so it is held until the call returns.
  GadgetHold hold(Button_Gadget(&n->Base));
  (void)Button_CallPush(&n->Base);
  return 0;
}

// A deleted node takes the Notify's reference to it along.
int OnWatchedDeleted(void* data) {
  // With Event emptied, later Listen calls find no node and return at once, so nothing is removed
  // from the dead node.
  static_cast<Notify*>(data)->Event = ParamRef{};
  return 0;
}

// Adds or removes both listeners as a pair. Removal uses the node and id in Event, so Event must
// be the same as when they were added.
void Listen(Notify* n, bool on) {
  Node* node = n->Event.Node_;
  if (!node) return;
  if (on) {
    Node_AddListener(node, n->Event.Id, OnWatchedChange, n);
    Node_AddListener(node, PARAM_DELETED, OnWatchedDeleted, n);
  } else {
    Node_RemoveListener(node, n->Event.Id, OnWatchedChange, n);
    Node_RemoveListener(node, PARAM_DELETED, OnWatchedDeleted, n);
  }
}

ErrorCode NotifySetEvent(Notify* n, uint32_t, const void* data, size_t size) {
  ParamRef ref{};
  if (data && size == sizeof(ref)) std::memcpy(&ref, data, sizeof(ref));
  // The old pair comes off before Event is overwritten. Setting the same reference again therefore
  // leaves one pair, and null data or a wrong size just stops the listening.
  Listen(n, false);
  n->Event = ref;
  Listen(n, true);
  return ERR_NONE;
}

ErrorCode NotifyGetEvent(Notify* n, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(ParamRef)) return ERR_INVALID_PARAM;
  std::memcpy(out, &n->Event, sizeof(ParamRef));
  return ERR_NONE;
}

void NotifyDelete(Notify* n) {
  Listen(n, false);
  n->Event = ParamRef{};
}

// Each of these params reads one bit of State and refuses sets. Code that changes State has to
// send the notification itself, as SetEntry does.
#define ITEM_STATE_PARAM(id, name, bit, extra)                                                     \
  MetaName((id), (name)), MetaType((id), TYPE_BIT | TFLAG_READONLY | (extra)),                     \
      META_STORE((id), TYPE_BIT, MenuBarItem, State), MetaOptions((id), POPT_NO_SET), MetaBit((id), (bit))

}  // namespace

// Menu is read straight from its field but written through ItemSetMenu, so a set from outside also
// rebuilds the action, copy and bits.
const MetaEntry g_MenuBarItemClasses[] = {
    MetaClass(CLASS_MENU_BAR_ITEM),
    MetaSize<MenuBarItem>(),
    MetaText(CTEXT_NAME, u"menubaritem"),
    MetaCreate<ItemCreate>(),
    MetaDelete<ItemDelete>(),
    MetaName(MENU_ITEM_PARAM_MENU, u"Menu"),
    MetaType(MENU_ITEM_PARAM_MENU, TYPE_NODE),
    MetaClassFilter(MENU_ITEM_PARAM_MENU, CLASS_MENU),
    MetaSet<ItemSetMenu>(MENU_ITEM_PARAM_MENU),
    META_STORE(MENU_ITEM_PARAM_MENU, TYPE_NODE, MenuBarItem, Menu),
    MetaName(MENU_ITEM_PARAM_OWNER, u"Owner"),
    MetaType(MENU_ITEM_PARAM_OWNER, TYPE_NODE),
    META_STORE(MENU_ITEM_PARAM_OWNER, TYPE_NODE, MenuBarItem, Owner),
    MetaName(MENU_ITEM_PARAM_TITLE, u"Title"),
    MetaType(MENU_ITEM_PARAM_TITLE, TYPE_STRING | TFLAG_READONLY | TFLAG_NOTIFIES),
    MetaGet<ItemGetTitle>(MENU_ITEM_PARAM_TITLE),
    MetaOptions(MENU_ITEM_PARAM_TITLE, POPT_NO_SET),
    MetaName(MENU_ITEM_PARAM_ICON, u"Icon"),
    MetaType(MENU_ITEM_PARAM_ICON, TYPE_NODE | TFLAG_READONLY | TFLAG_NOTIFIES),
    MetaClassFilter(MENU_ITEM_PARAM_ICON, CLASS_BITMAP),
    MetaGet<ItemGetIcon>(MENU_ITEM_PARAM_ICON),
    MetaOptions(MENU_ITEM_PARAM_ICON, POPT_NO_SET),
    ITEM_STATE_PARAM(MENU_ITEM_PARAM_SEPARATOR, u"Separator", MENU_ITEM_SEPARATOR, TFLAG_NOTIFIES),
    ITEM_STATE_PARAM(MENU_ITEM_PARAM_SUB_MENU, u"SubMenu", MENU_ITEM_SUB_MENU, TFLAG_NOTIFIES),
    ITEM_STATE_PARAM(MENU_ITEM_PARAM_EXPANDABLE, u"Expandable", MENU_ITEM_EXPANDABLE, TFLAG_NOTIFIES),
    ITEM_STATE_PARAM(MENU_ITEM_PARAM_TAIL, u"MenuTail", MENU_ITEM_TAIL, TFLAG_NOTIFIES),
    ITEM_STATE_PARAM(MENU_ITEM_PARAM_HEAD, u"MenuHead", MENU_ITEM_HEAD, TFLAG_NOTIFIES),
    META_METHOD(ButtonVmt, Push, ItemPush),
    MetaEnd(CLASS_BUTTON, true),

    MetaClass(CLASS_NOTIFY),
    MetaSize<Notify>(),
    MetaText(CTEXT_NAME, u"Notify"),
    MetaCreate<Invisible_Create>(),
    MetaDelete<NotifyDelete>(),
    MetaName(NOTIFY_PARAM_EVENT, u"Event"),
    MetaType(NOTIFY_PARAM_EVENT, TYPE_PARAM_REF),
    MetaGet<NotifyGetEvent>(NOTIFY_PARAM_EVENT),
    MetaSet<NotifySetEvent>(NOTIFY_PARAM_EVENT),
    MetaEnd(CLASS_BUTTON),
};

#undef ITEM_STATE_PARAM
