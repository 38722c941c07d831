// Native child windows, the EditBox 'UIEB' over the layer's edit control
// and the InputMethod 'UFEP'.
#include <algorithm>
#include <cstring>

#include "app/window/native_controls.h"
#include "framework/object/value_text.h"
#include "platform/gui/edit.h"
#include "platform/gui/gdi.h"
#include "platform/gui/menu.h"
#include "platform/gui/region.h"
#include "platform/gui/shell.h"
#include "ui/menu/hotkey.h"

namespace {

// The error a key handler answers to hand the key to the native control.
constexpr ErrorCode kToNativeControl = ERR_REDIRECTED;
// With RETURNCMD the tracked menu hands the chosen command back as its result, which TrackEditMenu
// tests and sends on itself.
constexpr uint32_t kPopupAlign = PLATTPM_RETURNCMD | PLATTPM_BOTTOMALIGN;
constexpr FourCC kTextGroup = FOURCC("UIEB");
// The edit menu's texts (language texts UIEB 1..6), in English when no
// language table is loaded.
constexpr const char16_t* kMenuTexts[6] = {u"Undo", u"Cut", u"Copy", u"Paste", u"Clear", u"Select All"};

Gadget* AsGadget(EditBox* b) { return &b->Base.Base; }
Node* AsNode(EditBox* b) { return &b->Base.Base.Base.Base; }
// NULL for a NULL gadget or one of another class, so callers can pass whatever holds the focus;
// the cast is made only after the class test.
EditBox* AsEditBox(Gadget* g) {
  return g && Node_IsA(Gadget_Node(g), CLASS_EDIT_BOX) ? reinterpret_cast<EditBox*>(g) : nullptr;
}
// The overrides below end in these slots, so the control's own handling still runs after the edit
// box's part.
const GadgetVmt* Inherited(EditBox* b) {
  return reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(AsNode(b), CLASS_EDIT_BOX));
}

// The limit the control holds: MaxLength, at most EDITBOX_TEXT_LIMIT.
int32_t TextLimit(const EditBox* b) { return std::clamp(b->MaxLength, 0, EDITBOX_TEXT_LIMIT); }

// Starts at the parent, not at the gadget: the edit box answers the same param with its own child
// window. Ancestors that answer with an error, NULL or a dead handle are passed over, and the
// nearest live one wins.
PlatWindow* ParentNativeWindow(Gadget* g) {
  for (Gadget* a = Gadget_Parent(g); a; a = Gadget_Parent(a)) {
    void* handle = nullptr;
    if (Node_Get(Gadget_Node(a), GADGET_PARAM_NATIVE_WINDOW, &handle, sizeof(handle)) == ERR_NONE && handle &&
        PlatWin_IsWindow(static_cast<PlatWindow*>(handle)))
      return static_cast<PlatWindow*>(handle);
  }
  return nullptr;
}

WindowBase* WindowOf(EditBox* b) {
  Gadget* w = Gadget_GetWindow(AsGadget(b));
  return w ? Window_From(w) : nullptr;
}

bool WindowIsActive(WindowBase* w) { return (Window_Gadget(w)->Flags & GADGET_FOCUSED) != 0; }

void SendSymbols(EditBox* b) {
  if (b->Child.Window)
    (void)PlatWin_Send(b->Child.Window, PLATEM_SYMBOLS, 0, reinterpret_cast<intptr_t>(EDITBOX_SYMBOLS));
}

// Raises the window's TabNext or TabPrev; a newly focused EditBox gets its
// caret at its start (forward) or end (backward).
void MoveFocus(EditBox* b, bool forward) {
  WindowBase* w = WindowOf(b);
  if (!w) return;
  // The event runs handlers that may drop the box; the hold keeps it alive for the comparison
  // below.
  NodeHold hold(AsNode(b));
  (void)Node_SendEvent(Window_Node(w), forward ? WINDOW_PARAM_TAB_NEXT : WINDOW_PARAM_TAB_PREV);
  // The focus is read again after the event. If it stayed on this box or went to another kind of
  // control, no caret is moved.
  EditBox* next = AsEditBox(Gadget_GetFocused(w));
  if (next && next != b) EditBox_SetCaret(next, forward ? 0 : -1);
}

// Tests the end of the selection, not the text length: with a limit of 3, a caret after the third
// character is full (3 >= 3), while a caret at 1 in the same text is not.
bool Full(EditBox* b) { return EditBox_GetCaret(b, 1) >= TextLimit(b); }

ErrorCode Commit(Control* c) {
  auto* b = reinterpret_cast<EditBox*>(c);
  // Without the native control there is no typed text, so the target keeps its value and the
  // commit counts as done.
  if (!b->Child.Window) return ERR_NONE;
  char16_t text[EDITBOX_TEXT_LIMIT + 1] = {};
  (void)PlatWin_Send(b->Child.Window, PLATWM_GETTEXT, EDITBOX_TEXT_LIMIT + 1, reinterpret_cast<intptr_t>(text));
  size_t n = 0;
  while (text[n]) ++n;
  // The size is in bytes and includes the terminator: "abc" gives n = 3 and 8 bytes. The notify
  // follows whatever Set answers, and the caller gets Set's error.
  const ErrorCode e = Node_Set(AsNode(b), CONTROL_PARAM_DATA, text, (n + 1) * sizeof(char16_t));
  Node_Notify(AsNode(b), CONTROL_PARAM_DATA);
  return e;
}

// Shows the target's value in the native control. The box is disabled while the target can't be
// read and enabled again by the next sync that succeeds.
void SyncFromTarget(Control* c) {
  auto* b = reinterpret_cast<EditBox*>(c);
  char16_t text[EDITBOX_DEFAULT_MAX_LENGTH] = {};
  const ErrorCode e = Node_Get(AsNode(b), CONTROL_PARAM_DATA, text, sizeof(text));
  text[EDITBOX_DEFAULT_MAX_LENGTH - 1] = 0;
  if (b->Child.Window) (void)PlatWin_Send(b->Child.Window, PLATWM_SETTEXT, 0, reinterpret_cast<intptr_t>(text));
  (void)Gadget_SetDisabled(AsGadget(b), e != ERR_NONE);
}

void Activate(Gadget* g) {
  auto* b = reinterpret_cast<EditBox*>(g);
  // Only the numeric and upper modes have a style of their own; the others get the plain scrolling
  // edit control. The style is fixed here, so a Mode set later reaches the control at the next
  // Activate.
  uint32_t style = PLATES_AUTOHSCROLL;
  if (b->Mode == EDITBOX_NUMERIC) style |= PLATES_NUMBER;
  else if (b->Mode == EDITBOX_UPPER) style |= PLATES_UPPERCASE;
  (void)PlatEdit_RegisterClass();
  // Creation fails when no ancestor has a native window. The box then goes on without a control,
  // which is why the other methods test Child.Window first.
  if (NativeChild_Create(&b->Child, g, PLATEDIT_CLASS, style, PLATWS_EX_CLIENTEDGE) == ERR_NONE) {
    // The control's own procedure is kept because EditBox_WndProc passes on to it what it doesn't
    // handle itself.
    b->PreviousProc = PlatWin_SetProc(b->Child.Window, EditBox_WndProc);
    (void)PlatWin_Send(b->Child.Window, PLATEM_LIMITTEXT, static_cast<uintptr_t>(TextLimit(b)), 0);
    SendSymbols(b);
  }
  Inherited(b)->Activate(g);
}

void Deactivate(Gadget* g) {
  auto* b = reinterpret_cast<EditBox*>(g);
  // Must come before the destroy: Commit reads the text out of the native control and does nothing
  // once that is gone.
  if (g->Flags & EDITBOX_AUTO_COMMIT) (void)Control_Vmt(&b->Base)->Commit(&b->Base);
  NativeChild_Destroy(&b->Child);
  // Cleared only after the destroy, since the messages sent while the window goes down still need
  // the control's own procedure.
  b->PreviousProc = nullptr;
  Inherited(b)->Deactivate(g);
}

// The rectangle is ignored and the inherited method isn't called: the native control paints itself
// and is invalidated whole.
void Invalidate(Gadget* g, const UiRect*) {
  auto* b = reinterpret_cast<EditBox*>(g);
  if (b->Child.Window) (void)PlatWin_Invalidate(b->Child.Window, nullptr);
}

void GetMinSize(Gadget* g, MinSize* size) {
  auto* b = reinterpret_cast<EditBox*>(g);
  if (Style* s = Style_From(b->Base.Style)) {
    int32_t w = 0, h = 0;
    Style_MeasureText(s, b->Mode == EDITBOX_NUMERIC || b->Mode == EDITBOX_SIGNED ? u"8" : u"M", &w, &h);
    // Room for MaxLength characters plus a margin: with a digit 7 wide, MaxLength 4 and a scale of
    // 1, 4 * 7 + 10 = 38. The product is made in 64 bits because a large MaxLength could overflow
    // 32, then capped at GADGET_NO_SIZE. A larger width already in size is kept.
    size->Width = std::max<int32_t>(size->Width, static_cast<int32_t>(
                                                     std::min<int64_t>(int64_t{w} * b->MaxLength + Gadget_ScaleX(g, 10),
                                                                       GADGET_NO_SIZE)));
    size->Height = std::max(size->Height, h + Gadget_ScaleY(g, 6));
  }
  Inherited(b)->GetMinSize(g, size);
}

ErrorCode HandleEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  auto* b = reinterpret_cast<EditBox*>(g);
  // Commits and focus moves below run other handlers, and the box is still used after them.
  NodeHold hold(AsNode(b));
  // The argument is a KeyEvent only for these three codes; for others it is a plain number and
  // must not be read through.
  const auto* key = (code == UIEV_KEY_UP || code == UIEV_KEY_DOWN || code == UIEV_HOTKEY)
                        ? reinterpret_cast<const KeyEvent*>(arg)
                        : nullptr;
  if (key && (g->Flags & EDITBOX_ENTER_COMMIT) &&
      (Hotkey_Match(key, KEY_ACTION, true) || Hotkey_Match(key, KEY_ENTER, true))) {
    // With EnterCommit the key down is swallowed and the commit is made on the key up or the
    // hotkey, so one press doesn't commit twice through down and up.
    if (code != UIEV_KEY_DOWN) (void)Control_Vmt(&b->Base)->Commit(&b->Base);
    return ERR_NONE;
  }
  if (key) {
    // Worked out before the inherited handler runs, as that may move the focus. A key meant for
    // typing goes to the native control whatever the inherited handler answers; navigation keys
    // keep its answer.
    const bool toControl = b->Child.Window && (g->Flags & GADGET_FOCUSED) && !Hotkey_IsNavKey(key);
    if (code != UIEV_KEY_UP && Hotkey_Match(key, KEY_LEFT, true)) {
      // Left leaves the box only with AutoPrev and the selection starting at 0; otherwise the
      // native control moves its caret.
      if (!(g->Flags & EDITBOX_AUTO_PREV) || EditBox_GetCaret(b, 0) != 0) return kToNativeControl;
      MoveFocus(b, false);
      return ERR_NONE;
    }
    if (code != UIEV_KEY_UP && Hotkey_Match(key, KEY_RIGHT, true)) {
      // Right leaves only when the caret has reached the limit, not the end of the text: with "ab"
      // and a limit of 3 it stays in the box.
      if (!(g->Flags & EDITBOX_AUTO_NEXT) || !Full(b)) return kToNativeControl;
      MoveFocus(b, true);
      return ERR_NONE;
    }
    const ErrorCode e = Inherited(b)->HandleEvent(g, code, arg, out);
    return toControl ? kToNativeControl : e;
  }
  switch (code) {
    case UIEV_FOCUS:
      if (arg && b->Child.Window) {
        // When the native control doesn't have the system focus yet, the whole text is selected.
        // When it already has it, as after a tap into it, the caret and selection stay where they
        // are.
        if (PlatWin_GetFocus() != b->Child.Window) (void)PlatWin_Send(b->Child.Window, PLATEM_SETSEL, 0, -1);
        SendSymbols(b);
      }
      // Done on losing the focus as well as on gaining it, so it stands outside the test above.
      if (WindowBase* w = WindowOf(b)) Win_UpdateHotkeys(w, WindowIsActive(w) ? 1 : 0);
      break;
    case UIEV_CONTROL_NOTIFY:
      // The gadget focus follows the native one, and the flag test stops a focus that began at the
      // gadget from being set again. Losing the native focus commits, except with EnterCommit. A
      // change that fills an AutoNext box moves on by itself.
      if (arg == PLATEN_SETFOCUS && !(g->Flags & GADGET_FOCUSED)) {
        (void)Gadget_SetFocus(g);
      } else if (arg == PLATEN_KILLFOCUS && !(g->Flags & EDITBOX_ENTER_COMMIT)) {
        (void)Control_Vmt(&b->Base)->Commit(&b->Base);
      } else if (arg == PLATEN_CHANGE && (g->Flags & EDITBOX_AUTO_NEXT) && Full(b)) {
        MoveFocus(b, true);
      }
      break;
    default: break;
  }
  Win_HandleEventNative(g, code, arg, out);
  return Inherited(b)->HandleEvent(g, code, arg, out);
}

ErrorCode GetNativeWindow(EditBox* b, uint32_t, void* out, size_t size) {
  // The caller's buffer must be exactly one pointer. Before Activate the answer is a NULL window
  // with ERR_NONE, so callers have to test the handle too.
  if (!out || size != sizeof(void*)) return ERR_INVALID_PARAM;
  std::memcpy(out, &b->Child.Window, sizeof(void*));
  return ERR_NONE;
}

ErrorCode MaxLengthChanged(EditBox* b) {
  // Updates a live control only; without one the new limit is sent by the next Activate.
  if (b->Child.Window) (void)PlatWin_Send(b->Child.Window, PLATEM_LIMITTEXT, static_cast<uintptr_t>(TextLimit(b)), 0);
  return ERR_NONE;
}

ErrorCode EditBoxCreate(EditBox* b) {
  b->MaxLength = EDITBOX_DEFAULT_MAX_LENGTH;
  return ERR_NONE;
}

void EditBoxDelete(EditBox* b) { NativeChild_Destroy(&b->Child); }

const char16_t* MenuText(EditBox* b, int32_t n) {
  // n runs from 1 to 6 and the fallback table from 0, so n = 2 gives "Cut" at index 1. An empty
  // language text falls back as a missing one does.
  const char16_t* t = Node_GetLangText(AsNode(b), kTextGroup, n);
  return t && *t ? t : kMenuTexts[n - 1];
}

// The tap-and-hold menu: Undo, Cut, Copy, Paste, Clear, Select All.
void TrackEditMenu(EditBox* b, PlatWindow* edit, int32_t x, int32_t y) {
  PlatMenu* menu = PlatMenu_CreatePopup();
  if (!menu) return;
  uint32_t start = 0, end = 0;
  (void)PlatWin_Send(edit, PLATEM_GETSEL, reinterpret_cast<uintptr_t>(&start), reinterpret_cast<intptr_t>(&end));
  const uint32_t selection = start != end ? PLATMF_ENABLED : PLATMF_GRAYED;
  // Despite its name, true gives an enabled item and false a grayed one.
  auto grayed = [](bool on) { return on ? PLATMF_ENABLED : PLATMF_GRAYED; };
  (void)PlatMenu_Append(menu, grayed(PlatWin_Send(edit, PLATEM_CANUNDO, 0, 0) != 0), PLATEM_UNDO, MenuText(b, 1));
  (void)PlatMenu_Append(menu, PLATMF_SEPARATOR, 0, nullptr);
  (void)PlatMenu_Append(menu, selection, PLATWM_CUT, MenuText(b, 2));
  (void)PlatMenu_Append(menu, selection, PLATWM_COPY, MenuText(b, 3));
  (void)PlatMenu_Append(menu, grayed(PlatShell_HasClipboardText()), PLATWM_PASTE, MenuText(b, 4));
  (void)PlatMenu_Append(menu, selection, PLATWM_CLEAR, MenuText(b, 5));
  (void)PlatMenu_Append(menu, PLATMF_SEPARATOR, 0, nullptr);
  (void)PlatMenu_Append(menu, grayed(PlatWin_Send(edit, PLATWM_GETTEXTLENGTH, 0, 0) > 0), PLATEM_SELECTALL,
                        MenuText(b, 6));
  // The point comes in the control's client coordinates, but the menu is placed in screen
  // coordinates.
  int32_t sx = x, sy = y;
  (void)PlatWin_ClientToScreen(edit, &sx, &sy);
  const uint32_t chosen = PlatMenu_Track(menu, kPopupAlign, sx, sy, edit, nullptr);
  (void)PlatMenu_Destroy(menu);
  // The control can be destroyed while the menu is open, so the handle is tested before anything
  // is sent to it.
  if (!PlatWin_IsWindow(edit)) return;
  // The item ids are the edit messages themselves, so a choice is sent as it is. Select All alone
  // needs a range as arguments, and 0 means nothing was chosen.
  if (chosen == PLATEM_SELECTALL) (void)PlatWin_Send(edit, PLATEM_SETSEL, 0, -1);
  else if (chosen) (void)PlatWin_Send(edit, chosen, 0, 0);
}

}  // namespace

// --- native child windows ------------------------------------------------------------

ErrorCode NativeChild_Create(NativeChild* child, Gadget* g, const char16_t* className, uint32_t style,
                             uint32_t exStyle) {
  // A second call keeps the existing window and reports success.
  if (child->Window) return ERR_NONE;
  PlatWindow* parent = ParentNativeWindow(g);
  if (!parent) return ERR_NOT_SUPPORTED;
  style |= PLATWS_CHILD;
  if (g->Flags & GADGET_TABSTOP) style |= PLATWS_TABSTOP;
  if (Gadget_IsShown(g)) style |= PLATWS_VISIBLE;
  if (g->Flags & GADGET_DISABLED) style |= PLATWS_DISABLED;
  const Point at = Win_GetOffsetInWindow(g);
  PlatWindow* handle =
      PlatWin_Create(exStyle, className, u"", style, at.x, at.y, Gadget_Width(g), Gadget_Height(g), parent, nullptr);
  if (!handle) return ERR_OUT_OF_MEMORY;
  // Stored before the messages and the focus event below, whose handlers look for the window in
  // this record.
  child->Window = handle;
  if (style & PLATWS_VISIBLE) NativeChild_Place(handle, g);
  const ShellEntries& shell = Win_Shell();
  // The link from window to gadget. NativeChild_Gadget picks property or user data by the same
  // test, so the two must change together.
  if (shell.GetProp && shell.SetProp) (void)shell.SetProp(handle, u"gadget", g);
  else (void)PlatWin_SetUserData(handle, reinterpret_cast<intptr_t>(g));
  Style* s = Style_From(Node_GetNode(Gadget_Node(g), GADGET_PARAM_STYLE));
  (void)PlatWin_Send(handle, PLATWM_SETFONT, reinterpret_cast<uintptr_t>(Style_GetFont(s, true)), 0);
  // A gadget focused before its window existed gets the focus event again, now that there is a
  // control to act on it.
  if (g->Flags & GADGET_FOCUSED) (void)Gadget_HandleEvent(g, UIEV_FOCUS, 1, nullptr);
  return ERR_NONE;
}

namespace {

// The window property marking a child clipped by a region of ours.
constexpr const char16_t* kClippedProp = u"clipped";

// The part of a gadget its ancestors show, in the coordinates of its
// native window's client area.
UiRect VisibleInWindow(Gadget* g) {
  UiRect r = Gadget_Rect(g);
  for (Gadget* a = Gadget_Parent(g); a; a = Gadget_Parent(a)) {
    if (Gadget_IsWindow(a)) {
      if (NativeWindow* w = Win_Native(a)) r = UiRect_Offset(r, 0, Win_BarOffset(w));
      break;
    }
    // Clips in the ancestor's coordinates, then shifts into its parent's: a gadget spanning 0 to
    // 100 in a panel 60 wide at Left 10 becomes 0 to 60, then 10 to 70. The window itself only
    // adds its bar offset and doesn't clip.
    r = UiRect_Intersect(r, UiRect{0, 0, Gadget_Width(a), Gadget_Height(a)});
    r = UiRect_Offset(r, a->Left, a->Top);
  }
  return r;
}

}  // namespace

void NativeChild_Place(PlatWindow* handle, Gadget* g) {
  const Point at = Win_GetOffsetInWindow(g);
  const int32_t width = Gadget_Width(g), height = Gadget_Height(g);
  (void)PlatWin_Move(handle, at.x, at.y, width, height, false);
  // Relative to the child's own corner, as the region needs it: 10 to 70 seen with the child at 10
  // gives 0 to 60.
  const UiRect seen = UiRect_Offset(VisibleInWindow(g), -at.x, -at.y);
  if (UiRect_IsEmpty(seen) || !Gadget_IsShown(g)) {
    (void)PlatWin_Show(handle, PLATSW_HIDE);
    return;
  }
  // A partly hidden child gets a region and the mark. Once it is fully visible the region is
  // removed only if the mark was there, so an unclipped child isn't redrawn for nothing. If no
  // region can be made, the child is shown unclipped.
  if (seen.Left > 0 || seen.Top > 0 || seen.Right < width || seen.Bottom < height) {
    PlatRegion* region = PlatRgn_Create();
    if (region) {
      PlatRgn_SetRect(region, PlatRect{seen.Left, seen.Top, seen.Right, seen.Bottom});
      (void)PlatWin_SetRegion(handle, region, true);
      (void)PlatWin_SetProp(handle, kClippedProp, handle);
    }
  } else if (PlatWin_RemoveProp(handle, kClippedProp)) {
    (void)PlatWin_SetRegion(handle, nullptr, true);
  }
  (void)PlatWin_Show(handle, PLATSW_SHOWNA);
}

void NativeChild_Destroy(NativeChild* child) {
  PlatWindow* handle = child->Window;
  // Cleared before the destroy, so a focus loss it raises finds no window and Commit leaves the
  // target alone. A second call does nothing.
  child->Window = nullptr;
  if (handle) (void)PlatWin_Destroy(handle);
}

Gadget* NativeChild_Gadget(PlatWindow* handle) {
  // Top-level windows are turned away because their user data need not be a gadget.
  if (!PlatWin_IsWindow(handle) || !(PlatWin_GetStyle(handle) & PLATWS_CHILD)) return nullptr;
  const ShellEntries& shell = Win_Shell();
  void* g = shell.GetProp && shell.SetProp ? shell.GetProp(handle, u"gadget")
                                           : reinterpret_cast<void*>(PlatWin_GetUserData(handle));
  return static_cast<Gadget*>(g);
}

// --- the edit box ----------------------------------------------------------------------

intptr_t EditBox_WndProc(PlatWindow* handle, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  EditBox* b = AsEditBox(NativeChild_Gadget(handle));
  // Found through the link, not the record's handle: a control being
  // destroyed (its record already cleared) still reaches its own procedure.
  if (!b || !b->PreviousProc) return PlatWin_DefProc(handle, message, wParam, lParam);
  // Gesture recognition is tried only on the box's current control; a hold opens the edit menu and
  // the button press never reaches the control.
  if (message == PLATWM_LBUTTONDOWN && b->Child.Window == handle && Win_Shell().RecognizeGesture) {
    const int32_t x = PlatLowWord(lParam), y = PlatHighWord(lParam);
    NodeHold hold(AsNode(b));
    if (Win_Shell().RecognizeGesture(handle, x, y) == PLATSHELL_GESTURE_HOLD) {
      TrackEditMenu(b, handle, x, y);
      return 0;
    }
    // Recognition can let other messages run; if the control was destroyed or replaced meanwhile,
    // the press is dropped.
    if (!PlatWin_IsWindow(handle) || b->Child.Window != handle) return 0;
  }
  const PlatWndProc previous = b->PreviousProc;
  return previous(handle, message, wParam, lParam);
}

// With end 0 the start of the selection, otherwise its end; the two are equal when nothing is
// selected. 0 without a native control.
int32_t EditBox_GetCaret(EditBox* box, int end) {
  if (!box || !box->Child.Window) return 0;
  uint32_t start = 0, stop = 0;
  (void)PlatWin_Send(box->Child.Window, PLATEM_GETSEL, reinterpret_cast<uintptr_t>(&start),
                     reinterpret_cast<intptr_t>(&stop));
  return static_cast<int32_t>(end ? stop : start);
}

void EditBox_SetCaret(EditBox* box, int32_t position) {
  if (!box || !box->Child.Window) return;
  // A negative position means the end of the text: -1 in a text of five characters becomes 5.
  // Start and end are sent equal, so nothing stays selected.
  if (position < 0) position = static_cast<int32_t>(PlatWin_Send(box->Child.Window, PLATWM_GETTEXTLENGTH, 0, 0));
  (void)PlatWin_Send(box->Child.Window, PLATEM_SETSEL, static_cast<uintptr_t>(position), position);
}

// These params are bits in the gadget's Flags word, which is why the handlers test g->Flags and
// not fields of the EditBox.
#define EDITBOX_BIT_PARAM(id, name, bit) \
  MetaName((id), (name)), MetaType((id), TYPE_BIT), META_STORE((id), TYPE_BIT, Gadget, Flags), MetaBit((id), (bit))

const MetaEntry g_EditBoxClasses[] = {
    MetaClass(CLASS_EDIT_BOX),
    MetaSize<EditBox>(),
    MetaText(CTEXT_NAME, u"editbox"),
    MetaCreate<EditBoxCreate>(),
    MetaDelete<EditBoxDelete>(),
    MetaType(GADGET_PARAM_NATIVE_WINDOW, TYPE_POINTER | TFLAG_VOLATILE | TFLAG_NODUMP | TFLAG_READONLY),
    MetaGet<GetNativeWindow>(GADGET_PARAM_NATIVE_WINDOW),
    MetaName(EDITBOX_PARAM_MODE, u"Mode"),
    MetaType(EDITBOX_PARAM_MODE, Type_WithFormat(TYPE_INT, DISPLAY_KEYWORDS)),
    MetaKeywords(EDITBOX_PARAM_MODE, u"abc,numeric,upper,signed,url"),
    META_STORE(EDITBOX_PARAM_MODE, TYPE_INT, EditBox, Mode),
    MetaName(EDITBOX_PARAM_MAX_LENGTH, u"MaxLength"),
    MetaType(EDITBOX_PARAM_MAX_LENGTH, TYPE_INT),
    META_STORE(EDITBOX_PARAM_MAX_LENGTH, TYPE_INT, EditBox, MaxLength),
    MetaPostSet<MaxLengthChanged>(EDITBOX_PARAM_MAX_LENGTH),
    EDITBOX_BIT_PARAM(EDITBOX_PARAM_AUTO_PREV, u"AutoPrev", EDITBOX_AUTO_PREV),
    EDITBOX_BIT_PARAM(EDITBOX_PARAM_AUTO_NEXT, u"AutoNext", EDITBOX_AUTO_NEXT),
    EDITBOX_BIT_PARAM(EDITBOX_PARAM_ENTER_COMMIT, u"EnterCommit", EDITBOX_ENTER_COMMIT),
    EDITBOX_BIT_PARAM(EDITBOX_PARAM_AUTO_COMMIT, u"AutoCommit", EDITBOX_AUTO_COMMIT),
    META_METHOD(GadgetVmt, HandleEvent, HandleEvent),
    META_METHOD(GadgetVmt, Activate, Activate),
    META_METHOD(GadgetVmt, Deactivate, Deactivate),
    META_METHOD(GadgetVmt, Invalidate, Invalidate),
    META_METHOD(GadgetVmt, GetMinSize, GetMinSize),
    META_METHOD(ControlVmt, SyncFromTarget, SyncFromTarget),
    META_METHOD(ControlVmt, Commit, Commit),
    MetaEnd(CLASS_CONTROL, true),

    MetaClass(CLASS_INPUT_METHOD),
    MetaFlags(CFLAG_SINGLETON),
    MetaSize<InputMethod>(),
    MetaText(CTEXT_PAGE, u"FEP"),
    MetaName(INPUT_METHOD_PARAM_ACTIVE, u"Active"),
    MetaType(INPUT_METHOD_PARAM_ACTIVE, TYPE_BOOL),
    META_STORE(INPUT_METHOD_PARAM_ACTIVE, TYPE_BOOL, InputMethod, Active),
    MetaName(INPUT_METHOD_PARAM_MODE, u"Mode"),
    MetaType(INPUT_METHOD_PARAM_MODE, TYPE_INT),
    META_STORE(INPUT_METHOD_PARAM_MODE, TYPE_INT, InputMethod, Mode),
    MetaEnd(FOURCC("NODE")),
};

#undef EDITBOX_BIT_PARAM
