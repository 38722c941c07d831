// Key entries and the key status that follows the focus to them.
#include "ui/menu/key.h"

#include <cstring>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/object/value_text.h"
#include "framework/text/wcs.h"
#include "ui/gadget/internal.h"
#include "ui/menu/hotkey.h"
#include "ui/menu/entry.h"

using gadget_detail::GadgetHold;

namespace {

// --- key ---------------------------------------------------------------------------------

Key* AsKey(Gadget* g) { return reinterpret_cast<Key*>(g); }
// Asks for what CLASS_KEY inherits, not for the node's own table, so an override can call the
// method it replaced without calling itself.
const GadgetVmt* KeyInherited(Gadget* g) {
  return reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(Gadget_Node(g), CLASS_KEY));
}

// The window's focus notification also serves for changes to the keys themselves, so one listener
// in each key status covers both. A key outside a window notifies nobody.
void NotifyKeyList(Gadget* g) {
  if (Gadget* w = Gadget_GetWindow(g)) Node_Notify(Gadget_Node(w), WINDOW_PARAM_FOCUS_CHANGED);
}

// Key events that carry a KeyEvent are settled here and do not reach the inherited handler;
// ERR_INVALID_PARAM answers that the key was not taken.
ErrorCode KeyEvent_(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  if ((code == UIEV_KEY_DOWN || code == UIEV_KEY_UP || code == UIEV_HOTKEY) && arg) {
    Key* k = AsKey(g);
    const auto* e = reinterpret_cast<const KeyEvent*>(arg);
    // Code 0 means no key is set, and it must be refused first because it would match an event
    // whose alternative code is 0. Unless Repeat is set, the Hold bit has to match too.
    if (!k->Code || !Hotkey_Match(e, static_cast<uint32_t>(k->Code), k->Repeat != 0)) return ERR_INVALID_PARAM;
    Button* b = &k->Base.Base;
    if (!b->Base.Action.Node_) return ERR_INVALID_PARAM;
    // The release is answered as handled but does not push, so pressing and releasing the key runs
    // the action once.
    if (code != UIEV_KEY_UP) (void)Button_CallPush(b);
    return ERR_NONE;
  }
  return KeyInherited(g)->HandleEvent(g, code, arg, out);
}

// The inherited call comes first, because the refresh set off by the notification tests whether
// the key is skipped.
ErrorCode KeySetSkip(Gadget* g, bool skip) {
  const ErrorCode err = KeyInherited(g)->SetSkip(g, skip);
  NotifyKeyList(g);
  return err;
}

void KeySetDetached(Gadget* g, bool detached) {
  KeyInherited(g)->SetDetached(g, detached);
  if (!detached) NotifyKeyList(g);
}

// Hiding the entry does not disable it: KeyAmongChildren tests only skipping, class and code.
ErrorCode InvisibleCreate(Gadget* g) {
  g->Flags &= ~GADGET_VISIBLE;
  return ERR_NONE;
}

// --- key status --------------------------------------------------------------------------

KeyStatus* AsStatus(Gadget* g) { return reinterpret_cast<KeyStatus*>(g); }
Gadget* StatusGadget(KeyStatus* s) { return &s->Base.Base.Base; }
Node* StatusNode(KeyStatus* s) { return Gadget_Node(StatusGadget(s)); }
const GadgetVmt* StatusInherited(Gadget* g) {
  return reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(Gadget_Node(g), CLASS_KEY_STATUS));
}

// The key entry for code among the direct children of g, or NULL.
Key* KeyAmongChildren(Gadget* g, int32_t code) {
  // Compares codes exactly, so Hold is not ignored here as it can be for key events. Submenus are
  // not searched.
  for (Gadget* c = Gadget_FirstChild(g); c; c = Gadget_Next(c))
    if (!Gadget_IsSkipped(c) && Node_IsA(Gadget_Node(c), CLASS_KEY) && AsKey(c)->Code == code) return AsKey(c);
  return nullptr;
}

int OnKeyList(void* data) {
  KeyStatus_Refresh(static_cast<KeyStatus*>(data));
  return 0;
}

void StatusActivate(Gadget* g) {
  StatusInherited(g)->Activate(g);
  KeyStatus* s = AsStatus(g);
  // The Window test keeps a repeated activation from adding the listener twice.
  if (Gadget* w = Gadget_GetWindow(g); w && !s->Window) {
    s->Window = Gadget_Node(w);
    Node_AddListener(s->Window, WINDOW_PARAM_FOCUS_CHANGED, OnKeyList, s);
  }
  // Refreshed at once, since the focus may have moved while nothing was listening.
  KeyStatus_Refresh(s);
}

// Title, Active and Action are not reset here; the next activation works them out again.
void StatusDeactivate(Gadget* g) {
  KeyStatus* s = AsStatus(g);
  if (s->Window) Node_RemoveListener(s->Window, WINDOW_PARAM_FOCUS_CHANGED, OnKeyList, s);
  s->Window = nullptr;
  StatusInherited(g)->Deactivate(g);
}

// A status may be deleted without being deactivated first, and the window would then call
// OnKeyList with a dead pointer.
void StatusDelete(KeyStatus* s) {
  if (s->Window) Node_RemoveListener(s->Window, WINDOW_PARAM_FOCUS_CHANGED, OnKeyList, s);
  s->Window = nullptr;
}

}  // namespace

void KeyStatus_Refresh(KeyStatus* s) {
  // Setting and notifying below can run other code, so the gadget is held until the function ends.
  GadgetHold hold(StatusGadget(s));
  std::vector<Gadget*> chain;
  for (Gadget* g = Gadget_From(s->Window); g; g = Gadget_FindFocusedChild(g)) chain.push_back(g);
  Key* found = nullptr;
  // Walks from the focused gadget back to the window, so the nearest key wins. With window, page
  // and list in the chain, a key in the list hides one with the same code in the page.
  for (auto it = chain.rbegin(); it != chain.rend() && !found; ++it) found = KeyAmongChildren(*it, s->Code);
  ParamRef action{};
  s->Title[0] = 0;
  if (found) {
    // Bound to the key's Push rather than to its Action, so pushing the status runs the key entry
    // as if it had been pushed itself.
    action = ParamRef{Gadget_Node(&found->Base.Base.Base.Base), BUTTON_PARAM_PUSH};
    Wcs_Copy(s->Title, KEY_STATUS_TITLE_CHARS, found->Base.Text);
  }
  // Title and Active are both stored before anything is set or notified, so listeners read the new
  // state. With no key found, the empty reference removes the old binding.
  s->Active = found ? 1 : 0;
  (void)Node_Set(StatusNode(s), CONTROL_PARAM_ACTION, &action, sizeof(action));
  Node_Notify(StatusNode(s), KEY_STATUS_PARAM_TITLE);
  Node_Notify(StatusNode(s), KEY_STATUS_PARAM_ACTIVE);
}

// Repeat and Active share the id 0x301, which works because neither class derives from the other.
// Active and Title refuse to be set from outside; KeyStatus_Refresh writes the fields and notifies
// by hand.
const MetaEntry g_KeyClasses[] = {
    MetaClass(CLASS_KEY),
    MetaSize<Key>(),
    MetaText(CTEXT_NAME, u"key"),
    MetaCreate<InvisibleCreate>(),
    MetaName(KEY_PARAM_KEY, u"Key"),
    MetaType(KEY_PARAM_KEY, Type_WithFormat(TYPE_INT, DISPLAY_HOTKEY)),
    META_STORE(KEY_PARAM_KEY, TYPE_INT, Key, Code),
    MetaName(KEY_PARAM_REPEAT, u"Repeat"),
    MetaType(KEY_PARAM_REPEAT, TYPE_BOOL),
    META_STORE(KEY_PARAM_REPEAT, TYPE_BOOL, Key, Repeat),
    META_METHOD(GadgetVmt, HandleEvent, KeyEvent_),
    META_METHOD(GadgetVmt, SetSkip, KeySetSkip),
    META_METHOD(GadgetVmt, SetDetached, KeySetDetached),
    MetaEnd(CLASS_MENU, true),

    MetaClass(CLASS_KEY_STATUS),
    MetaSize<KeyStatus>(),
    MetaText(CTEXT_NAME, u"keystatus"),
    MetaDelete<StatusDelete>(),
    MetaName(KEY_PARAM_KEY, u"Key"),
    MetaType(KEY_PARAM_KEY, Type_WithFormat(TYPE_INT, DISPLAY_HOTKEY)),
    META_STORE(KEY_PARAM_KEY, TYPE_INT, KeyStatus, Code),
    MetaName(KEY_STATUS_PARAM_ACTIVE, u"Active"),
    MetaType(KEY_STATUS_PARAM_ACTIVE, TYPE_BOOL | TFLAG_READONLY | TFLAG_NOTIFIES),
    META_STORE(KEY_STATUS_PARAM_ACTIVE, TYPE_BOOL, KeyStatus, Active),
    MetaOptions(KEY_STATUS_PARAM_ACTIVE, POPT_NO_SET),
    MetaName(KEY_STATUS_PARAM_TITLE, u"Title"),
    MetaType(KEY_STATUS_PARAM_TITLE, TYPE_STRING | TFLAG_READONLY | TFLAG_NOTIFIES),
    META_STORE_STRING(KEY_STATUS_PARAM_TITLE, KeyStatus, Title),
    MetaOptions(KEY_STATUS_PARAM_TITLE, POPT_NO_SET),
    META_METHOD(GadgetVmt, Activate, StatusActivate),
    META_METHOD(GadgetVmt, Deactivate, StatusDeactivate),
    MetaEnd(CLASS_BUTTON),
};
