// Modes and the window base: construction and params, popping up, modes
// and full screen, the update lock, window layout, capture and hover,
// skipping and the close callback.
#include "ui/gadget/window_base.h"

#include <cstring>
#include <vector>

#include "framework/device/device.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/hotkey.h"
#include "framework/object/value_text.h"
#include "framework/text/wcs.h"
#include "ui/gadget/desktop.h"
#include "ui/gadget/internal.h"
#include "ui/gadget/node_watch.h"

using namespace gadget_detail;

namespace {

// Matched without regard to ASCII case. ApplyMode parks the window on this child mode while it
// leaves full screen, and Win_ToggleMode leaves it out of the cycle.
constexpr const char16_t* kFullScreenMode = u"fullscreen";
constexpr int kMaxLayoutPasses = 16;

WindowBase* AsWindow(Gadget* g) { return reinterpret_cast<WindowBase*>(g); }
Mode* AsMode(Gadget* g) { return reinterpret_cast<Mode*>(g); }

bool IsNamed(Gadget* g, const char16_t* name) { return Wcs_AsciiIEqual(Tree_Name(&g->Base), name); }

// The child modes of a window in child-list order.
std::vector<Gadget*> ChildModes(WindowBase* w) {
  // A snapshot, so callers can skip, show or switch modes inside their loops without depending on
  // sibling links that those calls may change.
  std::vector<Gadget*> list;
  for (Gadget* c = Gadget_FirstChild(Window_Gadget(w)); c; c = Gadget_Next(c))
    if (Mode_Is(c)) list.push_back(c);
  return list;
}

Gadget* FindChildMode(WindowBase* w, const char16_t* name) {
  for (Gadget* c : ChildModes(w))
    if (IsNamed(c, name)) return c;
  return nullptr;
}

// The class table below does not fill this slot, hence the test. The argument what is MODE_SIP
// when that bit changed and 0 when a node changed.
void UpdateSoftKeys(WindowBase* w, uint32_t what) {
  if (Window_Vmt(w)->UpdateSoftKeys) Window_Vmt(w)->UpdateSoftKeys(w, what);
}

// --- Mode ---------------------------------------------------------------------

ErrorCode ModeCreate(Mode* m) {
  // A new mode starts skipped; ApplyMode clears the flag on the mode it makes current and sets it
  // on the others.
  m->Base.Flags |= GADGET_SKIP;
  return ERR_NONE;
}

// HotKey, Menu and SoftMenu watch the nodes they name.
void ModeDropHotKey(Mode* m) { NodeWatch_Drop(&m->HotKey); }
void ModeDropMenu(Mode* m) { NodeWatch_Drop(&m->Menu); }
void ModeDropSoftMenu(Mode* m) { NodeWatch_Drop(&m->SoftMenu); }

// A change of a mode's nodes or SIP bit reaches its window while it is the
// current mode; on a window, Menu and SoftMenu rebuild the soft keys.
ErrorCode ModeChanged(Mode* m) {
  Gadget* g = &m->Base;
  // The window class is built on the mode class, so a mode param set on a window arrives here with
  // m being the window itself.
  if (WindowBase* self = Window_From(g)) {
    UpdateSoftKeys(self, 0);
    return ERR_NONE;
  }
  WindowBase* w = Window_From(Gadget_Parent(g));
  // A mode that is not current needs no push: ApplyMode calls Mode_GetNode when the mode's turn
  // comes.
  if (w && w->CurrentMode == m) Mode_GetNode(m);
  return ERR_NONE;
}

// The param store writes the field directly and not through NodeWatch_Set, so the watch is moved
// in two halves: ModeDropHotKey before the store, while the field still names the old node, and
// this handler after it, when the field names the new one. Menu and SoftMenu work the same way.
ErrorCode ModeHotKeyChanged(Mode* m) {
  NodeWatch_Add(&m->HotKey);
  return ModeChanged(m);
}
ErrorCode ModeMenuChanged(Mode* m) {
  NodeWatch_Add(&m->Menu);
  return ModeChanged(m);
}
ErrorCode ModeSoftMenuChanged(Mode* m) {
  NodeWatch_Add(&m->SoftMenu);
  return ModeChanged(m);
}

// --- WindowBase: life ------------------------------------------------------------

ErrorCode WinCreate(WindowBase* w) {
  DesktopBase* desk = Desk_Find(Window_Node(w));
  // A window cannot exist without a desktop; this returns before any field of the window is
  // written.
  if (!desk) return ERR_INVALID_PARAM;
  Gadget* g = Window_Gadget(w);
  w->Desktop = Desktop_Node(desk);
  const int16_t min = EdgeCode_Make(64, EDGE_START);
  Gadget_SetLimits(g, EdgeCodes{{min, min, 0, 0}});
  g->Flags |= GADGET_WINDOW;
  // Written straight into the word and not through the params, so the StyleChanged slot does not
  // run during construction.
  w->Style = WINDOW_STYLE_CAPTION | WINDOW_STYLE_TASK_BAR;
  const DeviceFacts* facts = Device_Of(Window_Node(w));
  if (facts && (facts->Type == DEVICE_TYPE_POCKETPC || facts->Type == DEVICE_TYPE_SMARTPHONE))
    w->Style |= WINDOW_STYLE_TITLE_BAR;
  return ERR_NONE;
}

void WinDelete(WindowBase* w) {
  // Setting NULL removes the listeners registered under the addresses of these two fields. Left in
  // place, a later deletion of the owner or hot key node would write into the window's freed
  // memory.
  NodeWatch_Set(&w->Owner, nullptr);
  NodeWatch_Set(&w->HotkeyNode, nullptr);
}

// Removing a mode forgets it as the current or previous mode.
ErrorCode WinRemoveChild(TreeNode* parent, TreeNode* child) {
  WindowBase* w = AsWindow(AsGadget(parent));
  // Both pointers are compared by address and cleared before the base class takes the child out.
  // No replacement is chosen here: CurrentMode stays NULL until the next Win_SetMode, or until
  // Win_Popup picks a mode.
  if (reinterpret_cast<TreeNode*>(w->CurrentMode) == child) w->CurrentMode = nullptr;
  if (reinterpret_cast<TreeNode*>(w->PreviousMode) == child) w->PreviousMode = nullptr;
  return GadgetBase_RemoveChild(parent, child);
}

// --- WindowBase: params ------------------------------------------------------------

ErrorCode GetZero(WindowBase*, uint32_t, void* out, size_t size) { return WriteInt(out, size, 0); }

// Minimized and Maximized: only the native window can change them.
ErrorCode SetMinMax(WindowBase*, uint32_t, const void* data, size_t size) {
  int32_t v;
  if (!ReadInt(data, size, &v)) return ERR_INVALID_PARAM;
  // Clearing succeeds because the param already reads as 0 through GetZero; only a nonzero value
  // asks for something this class cannot do.
  return v ? ERR_NOT_SUPPORTED : ERR_NONE;
}

ErrorCode GetMode(WindowBase* w, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(Node*)) return ERR_INVALID_PARAM;
  // The caller receives the bare pointer, with no reference added, or NULL while no mode is
  // current.
  Node* n = w->CurrentMode ? &w->CurrentMode->Base.Base.Base : nullptr;
  std::memcpy(out, &n, sizeof(n));
  return ERR_NONE;
}

ErrorCode SetModeParam(WindowBase* w, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(Node*)) return ERR_INVALID_PARAM;
  Node* n;
  std::memcpy(&n, data, sizeof(n));
  Gadget* g = Gadget_From(n);
  // Mode_Is also turns down windows, although their class derives from the mode class. Whether the
  // mode belongs to this window is checked later, in Win_SetMode.
  if (!g || !Mode_Is(g)) return ERR_INVALID_DATA;
  return Win_SetMode(w, AsMode(g));
}

ErrorCode GetHotkeyNode(WindowBase* w, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(Node*)) return ERR_INVALID_PARAM;
  std::memcpy(out, &w->HotkeyNode, sizeof(Node*));
  return ERR_NONE;
}

// The hot keys in force change: the old ones are unregistered first.
ErrorCode SetHotkeyNode(WindowBase* w, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(Node*)) return ERR_INVALID_PARAM;
  Node* n;
  std::memcpy(&n, data, sizeof(n));
  if (n && !Node_IsA(n, CLASS_HOTKEY)) return ERR_INVALID_DATA;
  if (n == w->HotkeyNode) return ERR_NONE;
  // Has to run while HotkeyNode still names the old node; after NodeWatch_Set the window no longer
  // knows which keys were in force.
  Win_RegisterModeHotkeys(w);
  NodeWatch_Set(&w->HotkeyNode, n);
  Win_UpdateHotkeys(w, w->ActiveState);
  return ERR_NONE;
}

// The default slot only answers ERR_NONE. A subclass that must react to a changed style bit
// replaces the slot.
ErrorCode StyleChanged(WindowBase* w) { return Window_Vmt(w)->StyleChanged(w); }

ErrorCode LandscapeChanged(WindowBase* w) {
  Node_Notify(Window_Node(w), WINDOW_PARAM_LANDSCAPE);
  return StyleChanged(w);
}

ErrorCode AllKeysChanged(WindowBase* w) {
  Win_UpdateAllKeys(w);
  return ERR_NONE;
}

ErrorCode GetCloseCallback(WindowBase* w, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(WindowCloseCallback)) return ERR_INVALID_PARAM;
  std::memcpy(out, &w->CloseCallback, sizeof(WindowCloseCallback));
  return ERR_NONE;
}

ErrorCode SetCloseCallback(WindowBase* w, uint32_t, const void* data, size_t size) {
  // NULL data clears the callback whatever size says; the size is checked only when there is
  // something to copy.
  if (!data) {
    w->CloseCallback = {};
    return ERR_NONE;
  }
  if (size != sizeof(WindowCloseCallback)) return ERR_INVALID_PARAM;
  std::memcpy(&w->CloseCallback, data, sizeof(WindowCloseCallback));
  return ERR_NONE;
}

ErrorCode SetPressKey(WindowBase* w, uint32_t, const void* data, size_t size) {
  int32_t v;
  if (!ReadInt(data, size, &v)) return ERR_INVALID_PARAM;
  // The param keeps no state and reads back as 0. The dispatch result is dropped, so setting it
  // succeeds whether or not a gadget takes the key.
  KeyEvent event{static_cast<uint32_t>(v), static_cast<uint32_t>(v), 0};
  (void)Win_DispatchKey(w, UIEV_HOTKEY, &event);
  return ERR_NONE;
}

ErrorCode OnTabNext(WindowBase* w) { return Win_TabNext(w); }
ErrorCode OnTabPrev(WindowBase* w) { return Win_TabPrev(w); }
ErrorCode OnToggleMode(WindowBase* w) { return Win_ToggleMode(w); }

// Popup: the owner is the first eligible window among the desktop's
// children, the application window when it is eligible too; the popping
// window stands for its own owner; without any, the application window.
ErrorCode OnPopup(WindowBase* w) {
  DesktopBase* desk = Desk_Find(Window_Node(w));
  if (!desk) return ERR_INVALID_PARAM;
  Gadget* app = Gadget_From(desk->App);
  // Disabled windows are passed over because Win_Popup disables the owner of a window it shows. If
  // application window A is disabled by its dialog B, and B is the first eligible child, a newly
  // popped window C gets B as its owner and not A.
  auto eligible = [](Gadget* c) {
    return Node_IsA(Gadget_Node(c), CLASS_WINDOW) && !(c->Flags & (GADGET_SKIP | GADGET_DISABLED));
  };
  WindowBase* owner = nullptr;
  bool found = false;
  for (Gadget* c = Gadget_FirstChild(Desktop_Gadget(desk)); c && !found; c = Gadget_Next(c)) {
    if (!eligible(c)) continue;
    found = true;
    owner = c == Window_Gadget(w) ? w->Owner : AsWindow(c);
  }
  // Overrides the choice of the loop: an eligible application window wins even when another window
  // comes before it in the child list.
  if (found && app && eligible(app) && Gadget_IsWindow(app))
    owner = app == Window_Gadget(w) ? w->Owner : AsWindow(app);
  // The last resort takes the application window even though it is skipped or disabled.
  if (!found) owner = Window_From(app);
  // A window must not own itself: Win_Popup disables the owner and would so disable the very
  // window it has just shown.
  if (owner == w) owner = nullptr;
  return Window_Vmt(w)->Run(w, owner);
}

// --- WindowBase: operations ---------------------------------------------------------

ErrorCode WinReturnNotSupported(WindowBase*) { return ERR_NOT_SUPPORTED; }
// These defaults serve a window without native support. Those that answer ERR_NOT_SUPPORTED refuse
// the request; those that answer ERR_NONE or do nothing let the shared code carry on as if the
// step had been done.
ErrorCode WinScroll(WindowBase*, int32_t, int32_t) { return ERR_NOT_SUPPORTED; }
ErrorCode WinTrackPopup(WindowBase*, Node*, Point, int32_t, int32_t, const UiRect*) { return ERR_NOT_SUPPORTED; }
void WinNothing(WindowBase*) {}
ErrorCode WinReturnZero(WindowBase*) { return ERR_NONE; }
ErrorCode WinRegisterHotkey(WindowBase*, Node*, int32_t) { return ERR_NONE; }
void WinUnregisterHotkey(WindowBase*, Node*) {}
int WinNeedsSystemHotkey(WindowBase*, Node*) { return 1; }
void WinSetAllKeys(WindowBase*, bool) {}

void WinSetCapture(WindowBase* w, Gadget* g) {
  // The old holder loses the flag before the new one gets it, so capturing the same gadget again
  // leaves its flag set. A NULL gadget just releases the capture.
  if (w->Capture) w->Capture->Flags &= ~GADGET_CAPTURED;
  w->Capture = g;
  if (g) g->Flags |= GADGET_CAPTURED;
}

void WinSetHover(WindowBase* w, Gadget* g) {
  Gadget* old = w->Hover;
  // Hover is emptied before any gadget is told, so a handler of the HOVER param does not find the
  // old gadget still recorded. The new gadget is recorded only if it accepts the param; otherwise
  // the window has no hover gadget.
  w->Hover = nullptr;
  if (old) (void)Node_SetInt(Gadget_Node(old), GADGET_PARAM_HOVER, 0);
  if (g && Node_SetInt(Gadget_Node(g), GADGET_PARAM_HOVER, 1) == ERR_NONE) w->Hover = g;
}

// Layout: not under the update lock, not while running, not while empty.
// The gadget layout runs again while it requested layout anew, at most 16
// passes; then the tree hears that the layout is done.
void WinLayout(Gadget* g) {
  WindowBase* w = AsWindow(g);
  if (w->UpdateLock > 0 || w->LayoutRunning || Gadget_Width(g) <= 0 || Gadget_Height(g) <= 0) return;
  Node* node = Gadget_Node(g);
  // Param handlers and event receivers run during the layout and may let go of the window; the
  // hold keeps it until LayoutRunning has been reset.
  GadgetHold hold(node);
  // Set before the Landscape param, whose handler notifies listeners and runs the StyleChanged
  // slot: a layout asked for from there returns at the test above instead of recursing.
  w->LayoutRunning = 1;
  (void)Node_SetInt(node, WINDOW_PARAM_LANDSCAPE, Gadget_Height(g) < Gadget_Width(g) ? 1 : 0);
  for (int pass = 0; pass < kMaxLayoutPasses; ++pass) {
    GadgetBase_Layout(g);
    // A gadget that asks for layout during the pass leaves this bit set and causes another pass.
    // If the sixteenth pass still leaves it set, the loop ends and the layout counts as done.
    if (!(g->Flags & GADGET_LAYOUT_PENDING)) break;
  }
  // Sent while LayoutRunning is still 1, so a receiver that calls for a layout directly does not
  // start a nested one.
  Gadget_Broadcast(g, UIEV_LAYOUT_DONE, 0, nullptr);
  w->LayoutRunning = 0;
}

// Tab keys move the focus while the window has a tab stop that way.
ErrorCode WinHandleEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  if ((code == UIEV_KEY_UP || code == UIEV_KEY_DOWN || code == UIEV_HOTKEY) && arg) {
    const auto* e = reinterpret_cast<const KeyEvent*>(arg);
    // The hold bit is masked off so that a held key matches as a pressed one does, and either of
    // the two codes is enough for a match.
    const uint32_t keys[2] = {e->Code & ~KEY_HOLD, e->AltCode & ~KEY_HOLD};
    for (const uint32_t tab : {0x9023u, 0x9024u}) {
      if (keys[0] != tab && keys[1] != tab) continue;
      const bool forward = tab == 0x9023u;
      // Without a tab stop the key is not consumed: the break leaves the loop and the event goes
      // on to the base handler.
      if (!Gadget_FindTabStop(g, GADGET_TABSTOP, forward, nullptr)) break;
      // The release is consumed without a move. One press and release therefore moves the focus
      // once, and no other gadget sees a release without its press.
      if (code != UIEV_KEY_UP) (void)(forward ? Win_TabNext(AsWindow(g)) : Win_TabPrev(AsWindow(g)));
      return ERR_NONE;
    }
  }
  return GadgetBase_HandleEvent(g, code, arg, out);
}

// Skipping a window unregisters its hot keys; hiding a shown one runs the
// close callback once. A window that becomes live binds its own
// expressions as its children do.
ErrorCode WinSetSkip(Gadget* g, bool skip) {
  WindowBase* w = AsWindow(g);
  // Read before the base call changes the state; the close callback below depends on a real change
  // from shown to skipped.
  const bool wasSkipped = Gadget_IsSkipped(g);
  GadgetHold hold(g);
  const ErrorCode err = GadgetBase_SetSkip(g, skip);
  if (!skip && !(g->Flags & GADGET_ATTACHED) && !Gadget_IsSkipped(g)) Gadget_Vmt(g)->SetDetached(g, false);
  // Runs in both directions and after the base call, so that it works with the new skip state.
  Win_RegisterModeHotkeys(w);
  if (skip && !wasSkipped && w->CloseCallback.Fn) {
    // Copied out and cleared before the call. A callback that installs a successor keeps it, and
    // one that shows and hides the window again does not get called a second time.
    const WindowCloseCallback callback = w->CloseCallback;
    w->CloseCallback = {};
    // The reason is WINDOW_PARAM_OK or WINDOW_PARAM_CANCEL after Win_OnOK or Win_OnCancel.
    // Win_Popup resets it to 0, which is what the callback gets when neither of them ran.
    callback.Fn(callback.Data, w, w->CloseReason);
  }
  return err;
}

// A node of a mode, watched for deletion.
#define MODE_NODE_PARAM(id, name, filter, member, drop, changed)                                         \
  MetaName((id), (name)), MetaType((id), TYPE_NODE), MetaClassFilter((id), (filter)),                    \
      META_STORE((id), TYPE_NODE, Mode, member), MetaOptions((id), POPT_CHECK_CLASS | POPT_SKIP_UNCHANGED), \
      MetaPreSet<drop>(id), MetaPostSet<changed>(id)

// One bit of the shared Style word, where an actual change runs the StyleChanged slot. Landscape
// and OwnerCenter are written out in the table because the first must also notify and the second
// runs no handler.
#define WINDOW_STYLE_PARAM(id, name, bit)                                                            \
  MetaName((id), (name)), MetaType((id), TYPE_BIT), META_STORE((id), TYPE_BIT, WindowBase, Style), \
      MetaOptions((id), POPT_SKIP_UNCHANGED), MetaPostSet<StyleChanged>(id), MetaBit((id), (bit))

}  // namespace

// The window test is needed because a window is also of the mode class; without it ApplyMode would
// treat a child window as one more mode and skip it.
bool Mode_Is(Gadget* g) { return g && Node_IsA(Gadget_Node(g), CLASS_MODE) && !Gadget_IsWindow(g); }

// Copies outwards, from the mode to its window. HotKey ends up in SetHotkeyNode, while Menu and
// SoftMenu land in the window's own Mode fields, where ModeChanged rebuilds the soft keys.
void Mode_GetNode(Mode* m) {
  WindowBase* w = Window_From(Gadget_Parent(&m->Base));
  if (!w) return;
  Node* window = Window_Node(w);
  GadgetHold hold(window);
  const uint32_t ids[3] = {MODE_PARAM_HOTKEY, MODE_PARAM_MENU, MODE_PARAM_SOFT_MENU};
  Node* const nodes[3] = {m->HotKey, m->Menu, m->SoftMenu};
  // A NULL node leaves the window's value alone. If mode A names menu M and mode B names none,
  // switching from A to B keeps M on the window.
  for (int i = 0; i < 3; ++i)
    if (nodes[i]) (void)Node_SetNode(window, ids[i], nodes[i]);
  const bool sip = (m->Base.Flags & MODE_SIP) != 0;
  if (Gadget_ChangeFlags(Window_Gadget(w), MODE_SIP, sip)) UpdateSoftKeys(w, MODE_SIP);
}

ErrorCode Win_Popup(WindowBase* w, WindowBase* owner) {
  Gadget* g = Window_Gadget(w);
  Node* node = Gadget_Node(g);
  GadgetHold hold(node);
  // Forgets the OK or Cancel of an earlier showing, which the close callback would otherwise
  // receive again.
  w->CloseReason = 0;
  NodeWatch_Set(&w->Owner, owner ? Window_Node(owner) : nullptr);
  g->Flags &= ~WINDOW_CLOSING;
  // A window that already has a mode keeps it when popped up again. Otherwise the first mode
  // flagged as default wins, or else the first mode: of A, B (default) and C (default) it is B,
  // and with no default it is A.
  if (!w->CurrentMode) {
    Gadget* chosen = nullptr;
    Gadget* first = nullptr;
    for (Gadget* c : DocumentOrder(g)) {
      if (!Mode_Is(c)) continue;
      (void)Gadget_FocusDefault(c);
      if (!first) first = c;
      if (!chosen && (c->Flags & GADGET_DEFAULT)) chosen = c;
    }
    if (!chosen) chosen = first;
    // Win_SetMode accepts direct children only, so a chosen mode that sits deeper in the tree is
    // not set.
    if (chosen && Gadget_Parent(chosen) == g) (void)Win_SetMode(w, AsMode(chosen));
  }
  (void)Gadget_SetSkip(g, false);
  (void)Gadget_SetVisible(g, true);
  ErrorCode result = ERR_NONE;
  // The flags are tested rather than the results of the two calls above, since a handler may have
  // hidden the window again. In that case the owner stays enabled and no Popup notification goes
  // out.
  if ((g->Flags & (GADGET_SKIP | GADGET_VISIBLE)) != GADGET_VISIBLE) {
    result = ERR_INVALID_DATA;
  } else {
    (void)Gadget_FocusDefault(g);
    // Read from the field and not from the parameter: the watch has set it to NULL if the owner
    // was deleted while this window was being shown.
    if (w->Owner) (void)Gadget_SetDisabled(Window_Gadget(w->Owner), true);
    Node_Notify(node, WINDOW_PARAM_POPUP);
  }
  return result;
}

namespace {

// Makes the mode current: every other mode skipped, this one shown with
// its nodes and focus, then one layout and repaint.
void ApplyMode(WindowBase* w) {
  Gadget* g = Window_Gadget(w);
  Mode* requested = w->CurrentMode;
  if (Window_IsFullScreen(g)) {
    Gadget* full = FindChildMode(w, kFullScreenMode);
    if (full && requested && &requested->Base != full) {
      // The request is parked in PreviousMode and the full-screen mode made current, so that the
      // SetFullScreen slot finds a consistent pair and can go back to the requested mode itself.
      w->PreviousMode = requested;
      w->CurrentMode = AsMode(full);
      if (Window_Vmt(w)->SetFullScreen) (void)Window_Vmt(w)->SetFullScreen(w, false);
      // The slot has already switched to the requested mode, so nothing is left to do.
      if (w->CurrentMode == requested) return;
      // The mode may have gone while full screen ended.
      bool present = false;
      // The requested mode is looked up by address in the current child list, because its memory
      // must not be read before it is known to be there still.
      for (Gadget* c : ChildModes(w)) present |= c == &requested->Base;
      if (!present) return;
      w->CurrentMode = requested;
    }
  }
  // Through the window's own slots: a window that follows its layout (the
  // player's video area) hears the last EndUpdate.
  Window_Vmt(w)->BeginUpdate(w);
  // Read again, since leaving full screen or the BeginUpdate slot may have changed it.
  Mode* current = w->CurrentMode;
  for (Gadget* c : ChildModes(w))
    if (!current || c != &current->Base) (void)Gadget_SetSkip(c, true);
  // Skipping the other modes runs handlers that may remove this mode or choose another. Then this
  // one is not shown, and the later choice stands.
  if (current && w->CurrentMode == current) {
    Gadget* m = &current->Base;
    (void)Gadget_SetSkip(m, false);
    Mode_GetNode(current);
    (void)Gadget_SetFocus(m);
    (void)Gadget_FocusDefault(m);
  }
  // Ends the update lock, so the default slot lays out and repaints once for all the changes
  // above, unless an outer lock is still held. The shape update and the Mode notification follow,
  // so that listeners hear of the mode when it is in place.
  Window_Vmt(w)->EndUpdate(w);
  Window_Vmt(w)->UpdateShape(w);
  Node_Notify(Window_Node(w), WINDOW_PARAM_MODE);
}

}  // namespace

ErrorCode Win_SetMode(WindowBase* w, Mode* mode) {
  // NULL is refused too, so a window's mode cannot be cleared this way.
  if (!mode || !Mode_Is(&mode->Base) || Gadget_Parent(&mode->Base) != Window_Gadget(w)) return ERR_INVALID_DATA;
  GadgetHold hold(Window_Node(w));
  // Stored first because ApplyMode takes the request from this field. There is no early return for
  // the mode that is already current: setting it again reapplies its nodes, focus and layout.
  w->CurrentMode = mode;
  ApplyMode(w);
  return ERR_NONE;
}

ErrorCode Win_ToggleMode(WindowBase* w) {
  std::vector<Gadget*> candidates;
  for (Gadget* c : ChildModes(w))
    if (Mode_IsPublic(c) && !IsNamed(c, kFullScreenMode)) candidates.push_back(c);
  if (candidates.empty()) return ERR_END_OF_FILE;
  size_t next = 0;
  // Wraps around: with A, B and C and C current, (2 + 1) % 3 gives 0, which is A. A current mode
  // outside the candidates, or none, leaves next at 0 as well.
  for (size_t i = 0; i < candidates.size(); ++i)
    if (w->CurrentMode && candidates[i] == &w->CurrentMode->Base) next = (i + 1) % candidates.size();
  return Win_SetMode(w, AsMode(candidates[next]));
}

namespace {

ErrorCode TabMove(WindowBase* w, bool forward) {
  Gadget* g = Window_Gadget(w);
  Gadget* focus = Gadget_GetFocused(w);
  Gadget* target = focus ? Gadget_FindTabStop(g, GADGET_TABSTOP, forward, focus) : nullptr;
  // The second search, without a starting gadget, makes the focus wrap around. It is the same
  // search WinHandleEvent uses to decide whether to consume a tab key.
  if (!target) target = Gadget_FindTabStop(g, GADGET_TABSTOP, forward, nullptr);
  if (!target) return ERR_END_OF_FILE;
  return Gadget_SetFocus(target);
}

}  // namespace

ErrorCode Win_TabNext(WindowBase* w) { return TabMove(w, true); }
ErrorCode Win_TabPrev(WindowBase* w) { return TabMove(w, false); }

void Win_BeginUpdate(WindowBase* w) { ++w->UpdateLock; }

void Win_EndUpdate(WindowBase* w) {
  // Only the outermost call goes on: after two BeginUpdate calls the first EndUpdate takes the
  // count from 2 to 1 and returns, the second reaches 0 and lays out. An unmatched call returns
  // before the decrement, so the count does not go negative.
  if (w->UpdateLock <= 0 || --w->UpdateLock > 0) return;
  Gadget* g = Window_Gadget(w);
  // WinLayout returns at once under the lock, so this call makes up for layouts that were asked
  // for meanwhile.
  Gadget_Layout(g);
  Gadget_Invalidate(g, nullptr);
}

ErrorCode Win_OnOK(WindowBase* w) {
  // Recorded before Close runs, because WinSetSkip passes it to the close callback when closing
  // hides the window.
  w->CloseReason = WINDOW_PARAM_OK;
  return Window_Vmt(w)->Close ? Window_Vmt(w)->Close(w) : ERR_NOT_SUPPORTED;
}

ErrorCode Win_OnCancel(WindowBase* w) {
  w->CloseReason = WINDOW_PARAM_CANCEL;
  return Window_Vmt(w)->Close ? Window_Vmt(w)->Close(w) : ERR_NOT_SUPPORTED;
}

Gadget* Gadget_GetFocused(WindowBase* w) {
  Gadget* deepest = nullptr;
  // Follows the focused child of each level down to the last one; the result is NULL when the
  // window has no focused child.
  for (Gadget* f = Gadget_FindFocusedChild(Window_Gadget(w)); f; f = Gadget_FindFocusedChild(f)) deepest = f;
  if (deepest && (deepest->Flags & GADGET_FOCUSABLE)) {
    // A focusable part inside a tab stop counts as that tab stop, so TabMove starts from the whole
    // control and not from its part. The walk ends below the window, and without a tab stop on the
    // way the deepest gadget itself is returned.
    for (Gadget* a = deepest; a && a != Window_Gadget(w); a = Gadget_Parent(a))
      if (a->Flags & GADGET_TABSTOP) return a;
  }
  return deepest;
}

// The window entry names CLASS_MODE in its MetaEnd and so builds on the mode entry before it; it
// declares MODE_PARAM_HOTKEY again to route it through SetHotkeyNode. The Close, SetFullScreen and
// UpdateSoftKeys slots are not filled here, which is why their callers test them first. Several
// bit params share one word, Flags of the gadget or Style of the window, so each needs a bit of
// its own there.
const MetaEntry g_WindowBaseClasses[] = {
    MetaClass(CLASS_MODE),
    MetaFlags(CFLAG_TRANSIENT),
    MetaSize<Mode>(),
    MetaText(CTEXT_NAME, u"mode"),
    MetaCreate<ModeCreate>(),
    MODE_NODE_PARAM(MODE_PARAM_HOTKEY, u"HotKey", CLASS_HOTKEY, HotKey, ModeDropHotKey, ModeHotKeyChanged),
    MODE_NODE_PARAM(MODE_PARAM_MENU, u"Menu", CLASS_MENU, Menu, ModeDropMenu, ModeMenuChanged),
    MODE_NODE_PARAM(MODE_PARAM_SOFT_MENU, u"SoftMenu", CLASS_MENU, SoftMenu, ModeDropSoftMenu, ModeSoftMenuChanged),
    MetaName(MODE_PARAM_PUBLIC, u"Public"),
    MetaType(MODE_PARAM_PUBLIC, TYPE_BIT),
    META_STORE(MODE_PARAM_PUBLIC, TYPE_BIT, Gadget, Flags),
    MetaBit(MODE_PARAM_PUBLIC, MODE_PUBLIC),
    MetaName(MODE_PARAM_SIP, u"SIP"),
    MetaType(MODE_PARAM_SIP, TYPE_BIT),
    META_STORE(MODE_PARAM_SIP, TYPE_BIT, Gadget, Flags),
    MetaOptions(MODE_PARAM_SIP, POPT_SKIP_UNCHANGED),
    MetaPostSet<ModeChanged>(MODE_PARAM_SIP),
    MetaBit(MODE_PARAM_SIP, MODE_SIP),
    MetaName(MODE_PARAM_NO_REPLACE, u"NoReplace"),
    MetaType(MODE_PARAM_NO_REPLACE, TYPE_BOOL),
    META_STORE(MODE_PARAM_NO_REPLACE, TYPE_BOOL, Mode, NoReplace),
    MetaName(MODE_PARAM_FOLLOW_DIR, u"FollowDir"),
    MetaType(MODE_PARAM_FOLLOW_DIR, TYPE_BOOL),
    META_STORE(MODE_PARAM_FOLLOW_DIR, TYPE_BOOL, Mode, FollowDir),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(CLASS_WINDOW_BASE),
    MetaFlags(CFLAG_ABSTRACT | CFLAG_TRANSIENT),
    MetaSize<WindowBase>(),
    MetaVmtSize<WindowBaseVmt>(),
    MetaCreate<WinCreate>(),
    MetaDelete<WinDelete>(),
    MetaName(WINDOW_PARAM_CLOSE, u"Close"),
    MetaType(WINDOW_PARAM_CLOSE, TYPE_EVENT),
    MetaName(WINDOW_PARAM_TAB_NEXT, u"TabNext"),
    MetaType(WINDOW_PARAM_TAB_NEXT, TYPE_EVENT),
    MetaEvent<OnTabNext>(WINDOW_PARAM_TAB_NEXT),
    MetaName(WINDOW_PARAM_TAB_PREV, u"TabPrev"),
    MetaType(WINDOW_PARAM_TAB_PREV, TYPE_EVENT),
    MetaEvent<OnTabPrev>(WINDOW_PARAM_TAB_PREV),
    MetaName(WINDOW_PARAM_CANCEL, u"Cancel"),
    MetaType(WINDOW_PARAM_CANCEL, TYPE_EVENT),
    MetaEvent<Win_OnCancel>(WINDOW_PARAM_CANCEL),
    MetaName(WINDOW_PARAM_OK, u"OK"),
    MetaType(WINDOW_PARAM_OK, TYPE_EVENT),
    MetaEvent<Win_OnOK>(WINDOW_PARAM_OK),
    MetaName(WINDOW_PARAM_MENU_BAR, u"MenuBar"),
    MetaType(WINDOW_PARAM_MENU_BAR, TYPE_EVENT),
    MetaName(WINDOW_PARAM_POPUP, u"Popup"),
    MetaType(WINDOW_PARAM_POPUP, TYPE_EVENT | TFLAG_NOTIFIES),
    MetaEvent<OnPopup>(WINDOW_PARAM_POPUP),
    MetaName(WINDOW_PARAM_MINIMIZED, u"Minimized"),
    MetaType(WINDOW_PARAM_MINIMIZED, TYPE_BOOL),
    MetaGet<GetZero>(WINDOW_PARAM_MINIMIZED),
    MetaSet<SetMinMax>(WINDOW_PARAM_MINIMIZED),
    MetaName(WINDOW_PARAM_MAXIMIZED, u"Maximized"),
    MetaType(WINDOW_PARAM_MAXIMIZED, TYPE_BOOL),
    MetaGet<GetZero>(WINDOW_PARAM_MAXIMIZED),
    MetaSet<SetMinMax>(WINDOW_PARAM_MAXIMIZED),
    MetaName(WINDOW_PARAM_MODE, u"Mode"),
    MetaType(WINDOW_PARAM_MODE, TYPE_NODE | TFLAG_NOTIFIES | TFLAG_VOLATILE),
    MetaClassFilter(WINDOW_PARAM_MODE, CLASS_MODE),
    MetaGet<GetMode>(WINDOW_PARAM_MODE),
    MetaSet<SetModeParam>(WINDOW_PARAM_MODE),
    MetaName(WINDOW_PARAM_TOGGLE_MODE, u"ToggleMode"),
    MetaType(WINDOW_PARAM_TOGGLE_MODE, TYPE_EVENT),
    MetaEvent<OnToggleMode>(WINDOW_PARAM_TOGGLE_MODE),
    MetaName(WINDOW_PARAM_LANDSCAPE, u"Landscape"),
    MetaType(WINDOW_PARAM_LANDSCAPE, TYPE_BIT | TFLAG_NOTIFIES | TFLAG_VOLATILE),
    META_STORE(WINDOW_PARAM_LANDSCAPE, TYPE_BIT, WindowBase, Style),
    MetaOptions(WINDOW_PARAM_LANDSCAPE, POPT_SKIP_UNCHANGED),
    MetaPostSet<LandscapeChanged>(WINDOW_PARAM_LANDSCAPE),
    MetaBit(WINDOW_PARAM_LANDSCAPE, WINDOW_STYLE_LANDSCAPE),
    WINDOW_STYLE_PARAM(0x207, u"Windowed", WINDOW_STYLE_WINDOWED),
    WINDOW_STYLE_PARAM(0x208, u"SoftKey", WINDOW_STYLE_SOFT_KEY),
    WINDOW_STYLE_PARAM(0x209, u"TaskBar", WINDOW_STYLE_TASK_BAR),
    WINDOW_STYLE_PARAM(0x20a, u"TitleBar", WINDOW_STYLE_TITLE_BAR),
    WINDOW_STYLE_PARAM(0x20b, u"Caption", WINDOW_STYLE_CAPTION),
    MetaType(WINDOW_PARAM_CHILD, TYPE_BIT),
    META_STORE(WINDOW_PARAM_CHILD, TYPE_BIT, WindowBase, Style),
    MetaOptions(WINDOW_PARAM_CHILD, POPT_SKIP_UNCHANGED),
    MetaPostSet<StyleChanged>(WINDOW_PARAM_CHILD),
    MetaBit(WINDOW_PARAM_CHILD, WINDOW_STYLE_CHILD),
    MetaName(WINDOW_PARAM_OWNER_CENTER, u"OwnerCenter"),
    MetaType(WINDOW_PARAM_OWNER_CENTER, TYPE_BIT),
    META_STORE(WINDOW_PARAM_OWNER_CENTER, TYPE_BIT, WindowBase, Style),
    MetaBit(WINDOW_PARAM_OWNER_CENTER, WINDOW_STYLE_OWNER_CENTER),
    MetaName(WINDOW_PARAM_ALWAYS_ON_TOP, u"AlwaysOnTop"),
    MetaType(WINDOW_PARAM_ALWAYS_ON_TOP, TYPE_BIT),
    META_STORE(WINDOW_PARAM_ALWAYS_ON_TOP, TYPE_BIT, Gadget, Flags),
    MetaBit(WINDOW_PARAM_ALWAYS_ON_TOP, WINDOW_ALWAYS_ON_TOP),
    MetaType(MODE_PARAM_HOTKEY, TYPE_NODE | TFLAG_VOLATILE),
    MetaClassFilter(MODE_PARAM_HOTKEY, CLASS_HOTKEY),
    MetaGet<GetHotkeyNode>(MODE_PARAM_HOTKEY),
    MetaSet<SetHotkeyNode>(MODE_PARAM_HOTKEY),
    MetaType(WINDOW_PARAM_MENU_IN_USE, TYPE_NODE | TFLAG_READONLY | TFLAG_VOLATILE),
    MetaClassFilter(WINDOW_PARAM_MENU_IN_USE, CLASS_MENU),
    MetaStoreValue(WINDOW_PARAM_MENU_IN_USE, TYPE_NODE),
    MetaOptions(WINDOW_PARAM_MENU_IN_USE, POPT_NO_SET),
    MetaName(WINDOW_PARAM_TITLE, u"Title"),
    MetaType(WINDOW_PARAM_TITLE, TYPE_STRING | TFLAG_NOTIFIES),
    META_STORE_STRING(WINDOW_PARAM_TITLE, WindowBase, Title),
    MetaOptions(WINDOW_PARAM_TITLE, POPT_SKIP_UNCHANGED | POPT_NOTIFY),
    MetaName(WINDOW_PARAM_ALL_KEYS, u"AllKeys"),
    MetaType(WINDOW_PARAM_ALL_KEYS, TYPE_BIT),
    META_STORE(WINDOW_PARAM_ALL_KEYS, TYPE_BIT, Gadget, Flags),
    MetaOptions(WINDOW_PARAM_ALL_KEYS, POPT_SKIP_UNCHANGED),
    MetaPostSet<AllKeysChanged>(WINDOW_PARAM_ALL_KEYS),
    MetaBit(WINDOW_PARAM_ALL_KEYS, WINDOW_ALL_KEYS),
    MetaName(WINDOW_PARAM_PRESS_KEY, u"PressKey"),
    MetaType(WINDOW_PARAM_PRESS_KEY, Type_WithFormat(TYPE_INT | TFLAG_VOLATILE, DISPLAY_HOTKEY)),
    MetaGet<GetZero>(WINDOW_PARAM_PRESS_KEY),
    MetaSet<SetPressKey>(WINDOW_PARAM_PRESS_KEY),
    // Never set from skin text: the types of these two hold code addresses
    // and a native handle.
    MetaType(WINDOW_PARAM_CLOSE_CALLBACK, TYPE_FUNCTION | TFLAG_VOLATILE | TFLAG_NODUMP),
    MetaGet<GetCloseCallback>(WINDOW_PARAM_CLOSE_CALLBACK),
    MetaSet<SetCloseCallback>(WINDOW_PARAM_CLOSE_CALLBACK),
    MetaType(WINDOW_PARAM_NATIVE_HANDLE, TYPE_POINTER | TFLAG_VOLATILE | TFLAG_NODUMP),
    META_STORE(WINDOW_PARAM_NATIVE_HANDLE, TYPE_POINTER, WindowBase, NativeHandle),
    META_METHOD(TreeVmt, RemoveChild, WinRemoveChild),
    META_METHOD(GadgetVmt, HandleEvent, WinHandleEvent),
    META_METHOD(GadgetVmt, SetSkip, WinSetSkip),
    META_METHOD(GadgetVmt, Layout, WinLayout),
    META_METHOD(WindowBaseVmt, Run, Win_Popup),
    META_METHOD(WindowBaseVmt, Scroll, WinScroll),
    META_METHOD(WindowBaseVmt, BringToFront, WinReturnNotSupported),
    META_METHOD(WindowBaseVmt, BeginUpdate, Win_BeginUpdate),
    META_METHOD(WindowBaseVmt, EndUpdate, Win_EndUpdate),
    META_METHOD(WindowBaseVmt, SetCapture, WinSetCapture),
    META_METHOD(WindowBaseVmt, SetHover, WinSetHover),
    META_METHOD(WindowBaseVmt, UpdateShape, WinNothing),
    META_METHOD(WindowBaseVmt, RotationChanged, WinReturnZero),
    META_METHOD(WindowBaseVmt, RegisterHotkey, WinRegisterHotkey),
    META_METHOD(WindowBaseVmt, UnregisterHotkey, WinUnregisterHotkey),
    META_METHOD(WindowBaseVmt, NeedsSystemHotkey, WinNeedsSystemHotkey),
    META_METHOD(WindowBaseVmt, SetAllKeys, WinSetAllKeys),
    META_METHOD(WindowBaseVmt, TrackPopup, WinTrackPopup),
    META_METHOD(WindowBaseVmt, StyleChanged, WinReturnZero),
    MetaEnd(CLASS_MODE),
};

#undef MODE_NODE_PARAM
#undef WINDOW_STYLE_PARAM
