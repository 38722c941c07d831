// Key matching and the hot key: its registration with a window and its
// command text.
#include "ui/menu/hotkey.h"

#include <cstring>

#include <string>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/node.h"
#include "framework/object/param_ref.h"
#include "framework/object/value_text.h"
#include "framework/text/wcs.h"
#include "ui/gadget/desktop.h"

namespace {

Gadget* AsGadget(Hotkey* h) { return Button_Gadget(&h->Base); }

// Leaves Window and Id as they are, which HotkeySetKey relies on to register again under the same
// id. The other callers overwrite or clear Window right after.
void Withdraw(Hotkey* h) {
  if (h->Window) Window_Vmt(h->Window)->UnregisterHotkey(h->Window, Hotkey_Node(h));
}

// The window is told to drop the hot key while Key still holds the old code, and to take it again
// once the new one is stored, so each call sees the key it concerns. Without a window only the
// field changes.
ErrorCode HotkeySetKey(Hotkey* h, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  Withdraw(h);
  std::memcpy(&h->Key, data, sizeof(int32_t));
  if (h->Window) (void)Window_Vmt(h->Window)->RegisterHotkey(h->Window, Hotkey_Node(h), h->Id);
  return ERR_NONE;
}

// Runs when the node goes away; the window would otherwise keep a registration for a dead node.
// Clearing Window makes another Withdraw do nothing.
void HotkeyDelete(Hotkey* h) {
  Withdraw(h);
  h->Window = nullptr;
}

// Entry point for the window base, which knows only nodes. A node that is not one of this class's
// hot keys is passed over silently.
void OpsSetRegistration(Node* node, WindowBase* window, int32_t id, int32_t active) {
  if (Hotkey* h = Hotkey_From(node)) Hotkey_SetRegistration(h, window, id, active);
}

void OpsRegisterMode(Node* node, WindowBase* window) {
  if (Hotkey* h = Hotkey_From(node)) Hotkey_RegisterMode(h, window);
}

const HotkeyOps kOps{OpsSetRegistration, OpsRegisterMode};

// Text without leading and trailing blanks.
std::u16string Trim(const char16_t* begin, const char16_t* end) {
  while (begin < end && (*begin == u' ' || *begin == u'\t')) ++begin;
  while (end > begin && (end[-1] == u' ' || end[-1] == u'\t')) --end;
  // A text of blanks alone moves begin up to end, so the second loop stops at once and the result
  // is empty.
  return std::u16string(begin, end);
}

}  // namespace

// The cast holds because Base is the first member of the standard-layout struct, so the node and
// the Hotkey share one address.
Hotkey* Hotkey_From(Node* node) {
  // Only the hot keys of this class (a button), not other classes of that id.
  const bool ours = node && Node_IsA(node, CLASS_HOTKEY) && Node_IsA(node, CLASS_BUTTON);
  return ours ? reinterpret_cast<Hotkey*>(node) : nullptr;
}

bool Hotkey_Match(const KeyEvent* e, uint32_t code, bool ignoreHold) {
  if (!e) return false;
  uint32_t a = e->Code, b = e->AltCode;
  if (ignoreHold) {
    // The bit is set on both sides, so it drops out of the comparison: KEY_UP (0x9013) then
    // matches whether or not the event carries Hold.
    a |= KEY_HOLD;
    b |= KEY_HOLD;
    code |= KEY_HOLD;
  }
  return a == code || b == code;
}

bool Hotkey_IsNavKey(const KeyEvent* e) {
  for (uint32_t key : {KEY_TAB_NEXT, KEY_TAB_PREV, KEY_ENTER, KEY_ACTION, KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT})
    if (Hotkey_Match(e, key, true)) return true;
  return false;
}

bool Hotkey_IsReservedKey(const KeyEvent* e) {
  if (!e) return false;
  for (uint32_t code : {e->Code, e->AltCode}) {
    // Bits outside the mask are dropped before the range test, so 0x9050 to 0x9053 are caught
    // whatever else the code carries.
    const uint32_t key = code & KEY_MASK;
    if (key >= KEY_RESERVED_FIRST && key <= KEY_RESERVED_LAST) return true;
  }
  return false;
}

// Works out the wanted window first and then compares it with the present one. An active state of
// 0, or no window, leaves target NULL, which withdraws the hot key.
void Hotkey_SetRegistration(Hotkey* h, WindowBase* window, int32_t id, int32_t active) {
  WindowBase* target = nullptr;
  if (window) {
    Node* n = Hotkey_Node(h);
    if (active < 0) {
      if (AsGadget(h)->Flags & HOTKEY_KEEP) target = window;
    } else if (active > 0 && !Window_TakesAllKeys(Window_Gadget(window)) &&
               Window_Vmt(window)->NeedsSystemHotkey(window, n) == 0) {
      target = window;
    }
  }
  // Nothing to do when both are none, or window and id are both unchanged. The same window with a
  // new id, say 5 and then 6, goes on and registers again.
  if (target == h->Window && (!target || id == h->Id)) return;
  // Must come before Window is overwritten, since it reaches the old window through that field.
  Withdraw(h);
  h->Window = target;
  h->Id = target ? id : 0;
  if (target) (void)Window_Vmt(target)->RegisterHotkey(target, Hotkey_Node(h), id);
}

void Hotkey_FormatEntry(char16_t* out, size_t size, Node*, const ParamRef& ref, const void* value, const void* delta,
                        size_t valueSize) {
  if (!out || !size) return;
  out[0] = 0;
  if (!ref.Node_) return;
  (void)Value_ToText(out, size, &ref, sizeof(ref), TYPE_PARAM_REF);
  // A delta wins over a value when both are given. With neither, the text stays the bare path.
  const void* given = delta ? delta : value;
  if (!given || !valueSize) return;
  ParamInfo info{};
  if (!Node_GetParamInfo(ref.Node_, ref.Id, &info)) return;
  // The display flag is taken off here, unlike in Hotkey_FormatCommandText, because this text is
  // stored in Cmd and parsed again by Hotkey_RegisterMode.
  char16_t text[MAXPATH];
  (void)Value_ToText(text, CountOf(text), given, valueSize, info.TypeWord & ~TFLAG_DISPLAY);
  Wcs_Cat(out, size, delta ? u"+=" : u"=");
  Wcs_Cat(out, size, text);
}

void Hotkey_FormatCommandText(char16_t* out, size_t size, const ParamRef& ref, const void* value, const void* delta,
                              size_t valueSize) {
  if (!out || !size) return;
  out[0] = 0;
  ParamInfo info{};
  if (!ref.Node_ || !Node_GetParamInfo(ref.Node_, ref.Id, &info)) return;
  const void* given = delta ? delta : value;
  // A choice param steps through its choices, so a value or delta is left out of its text.
  if (info.TypeWord & TFLAG_CHOICES) {
    Wcs_Copy(out, size, Class_GetTextById(Node_Context(ref.Node_), FOURCC("PLAT"), 0x98));
  } else if (given && valueSize) {
    char16_t text[MAXPATH];
    (void)Value_ToText(text, CountOf(text), given, valueSize, info.TypeWord | TFLAG_DISPLAY);
    // Only a text starting with a digit needs the sign: 10 becomes "+10", while -2 already brings
    // its own.
    if (delta && text[0] >= u'0' && text[0] <= u'9') Wcs_Copy(out, size, u"+");
    Wcs_Cat(out, size, text);
  }
  // The name: the class's text of the param's number where it has one
  // (the labels of settings pages), else the param's name.
  char16_t name[MAXPATH];
  const char16_t* label = ref.Id > CTEXT_PAGE ? Node_GetClassText(ref.Node_, ref.Id) : nullptr;
  if (label && label[0]) Wcs_Copy(name, CountOf(name), label);
  else Value_ParamName(ref.Node_, ref.Id, name, CountOf(name));
  // The blank goes in only after a prefix, so a name standing alone does not start with one.
  if (out[0]) Wcs_Cat(out, size, u" ");
  Wcs_Cat(out, size, name);
}

// An unknown param or an empty Cmd text answers true without adding anything, because the callers
// take false as out of memory and stop.
bool Hotkey_AddCommand(Node* node, uint32_t param, const void* value, const void* delta, EnumList* list) {
  ParamInfo info{};
  if (!node || !list || !Node_GetParamInfo(node, param, &info)) return true;
  const ParamRef ref{node, param};
  const size_t valueSize = Node_ParamSize(node, param, info.TypeWord);
  // Zeroed because the whole buffer is appended, not just the text. Its 512 bytes must equal the
  // element size Hotkey_ListCommands gives EnumList_Start.
  char16_t cmd[HOTKEY_CMD_CHARS] = {};
  Hotkey_FormatEntry(cmd, CountOf(cmd), nullptr, ref, value, delta, valueSize);
  char16_t text[HOTKEY_CMD_CHARS];
  Hotkey_FormatCommandText(text, CountOf(text), ref, value, delta, valueSize);
  if (!cmd[0]) return true;
  // Values and Texts run in parallel, one of each per command. If the second append fails they no
  // longer match, and Hotkey_ListCommands frees the whole list.
  return Array_Append(&list->Values, cmd, sizeof(cmd), 0) && Array_AppendText(&list->Texts, text, false, 0);
}

bool Hotkey_ListNodeCommands(Node* node, EnumList* list) {
  if (!node || !list) return true;
  Array params;
  Array_InitOn(&params, nullptr);
  Node_ListParams(node, &params);
  bool ok = true;
  for (size_t i = 0, count = Array_Count<ParamInfo>(&params); ok && i < count; ++i) {
    const ParamInfo p = Array_Data<ParamInfo>(&params)[i];
    if (!(p.TypeWord & TFLAG_HOTKEY)) continue;
    // Compared as signed numbers, so a range such as -50 to 50 counts. Where the minimum is not
    // below the maximum, the param is listed without steps.
    if (Type_Code(p.TypeWord) == TYPE_INT && !(p.TypeWord & TFLAG_CHOICES) &&
        static_cast<int32_t>(Node_Meta(node, p.Id, META_MIN)) < static_cast<int32_t>(Node_Meta(node, p.Id, META_MAX))) {
      // After a failure the remaining steps are skipped through ok rather than by returning, so
      // params is still freed below.
      for (int32_t step : {2, -2, 10, -10}) ok = ok && Hotkey_AddCommand(node, p.Id, nullptr, &step, list);
    }
    ok = ok && Hotkey_AddCommand(node, p.Id, nullptr, nullptr, list);
  }
  Array_Free(&params);
  return ok;
}

ErrorCode Hotkey_ListCommands(Node* hotkey, uint32_t, void* out, size_t size) {
  EnumList* list = EnumList_Start(out, size, static_cast<uint32_t>(HOTKEY_CMD_CHARS * sizeof(char16_t)));
  if (!list) return ERR_INVALID_PARAM;
  Context* context = Node_Context(hotkey);
  DesktopBase* desk = Desk_Find(context);
  // Children in document order (the child list runs the other way).
  auto children = [](Gadget* parent) {
    std::vector<Gadget*> out;
    for (Gadget* c = parent ? Gadget_FirstChild(parent) : nullptr; c; c = Gadget_Next(c)) out.insert(out.begin(), c);
    return out;
  };
  bool ok = true;
  if (WindowBase* app = desk ? Window_From(Gadget_From(desk->App)) : nullptr) {
    Node* appNode = Window_Node(app);
    ok = Hotkey_ListNodeCommands(appNode, list);
    for (Gadget* c : children(Window_Gadget(app))) {
      if (!ok) break;
      if (!Mode_Is(c) || !Mode_IsPublic(c)) continue;
      // The param holds a node, so its value is the pointer itself and its address is passed. It
      // is formatted during the call, so a local is enough.
      Node* mode = Gadget_Node(c);
      ok = Hotkey_AddCommand(appNode, WINDOW_PARAM_MODE, &mode, nullptr, list);
    }
  }
  // Without a desktop the helper gets NULL and returns no children.
  for (Gadget* c : children(desk ? Desktop_Gadget(desk) : nullptr)) {
    if (!ok) break;
    WindowBase* w = Window_From(c);
    if (w && Mode_IsPublic(c)) ok = Hotkey_AddCommand(Window_Node(w), WINDOW_PARAM_POPUP, nullptr, nullptr, list);
  }
  Array singletons;
  Array_InitOn(&singletons, nullptr);
  Context_ListSingletons(context, &singletons);
  for (size_t i = 0, n = Array_Count<Node*>(&singletons); ok && i < n; ++i)
    ok = Hotkey_ListNodeCommands(Array_Data<Node*>(&singletons)[i], list);
  Array_Free(&singletons);
  // All or nothing: a list cut short by a failed append is freed and not handed out.
  if (ok) return ERR_NONE;
  EnumList_Free(list);
  return ERR_OUT_OF_MEMORY;
}

// A delta counts as given when one of its bytes is not zero, so a delta of 0 is treated as none
// and Value is answered instead. Without BUTTON_VALUE_GIVEN both are NULL, but the size is still
// returned.
size_t Hotkey_GetCommandValue(Hotkey* h, const void** value, const void** delta) {
  Button* b = &h->Base;
  const size_t size = Button_ValueSize(b);
  const bool given = (AsGadget(h)->Flags & BUTTON_VALUE_GIVEN) != 0;
  bool hasDelta = false;
  for (size_t i = 0; i < size && !hasDelta; ++i) hasDelta = b->Delta[i] != 0;
  *value = given && !hasDelta ? b->Value : nullptr;
  *delta = given && hasDelta ? b->Delta : nullptr;
  return size;
}

void Hotkey_RegisterMode(Hotkey* h, WindowBase* window) {
  Button* b = &h->Base;
  Node* n = Hotkey_Node(h);
  Gadget* g = AsGadget(h);
  // An empty Cmd is filled from the present Action and the call ends there. A later call finds the
  // text and takes the parsing path.
  if (!h->Cmd[0]) {
    const void* value = nullptr;
    const void* delta = nullptr;
    const size_t size = Hotkey_GetCommandValue(h, &value, &delta);
    Hotkey_FormatEntry(h->Cmd, CountOf(h->Cmd), window ? Window_Node(window) : nullptr, b->Base.Action, value, delta,
                       size);
    return;
  }
  // Stops at the first "=", so further ones belong to the value. "audio.volume+=10" splits into
  // "audio.volume" and "10", with the "+" before the sign marking a delta and cut from the path.
  const char16_t* eq = h->Cmd;
  while (*eq && *eq != u'=') ++eq;
  const bool hasRight = *eq == u'=';
  const bool delta = hasRight && eq > h->Cmd && eq[-1] == u'+';
  const std::u16string left = Trim(h->Cmd, delta ? eq - 1 : eq);
  const std::u16string right = hasRight ? Trim(eq + 1, eq + Wcs_Len(eq)) : std::u16string();

  ParamTextInfo info{};
  info.Ctx = Node_Context(n);
  info.Scope = window ? Window_Node(window) : n;
  ParamRef ref{};
  // A path that does not resolve stores an empty reference as Action, so the button does not stay
  // bound to an earlier target.
  if (!Value_FromText(&ref, sizeof(ref), TYPE_PARAM_REF, &info, left.c_str())) ref = ParamRef{};
  (void)Node_Set(n, CONTROL_PARAM_ACTION, &ref, sizeof(ref));
  if (!ref.Node_) return;
  ParamInfo target{};
  if (!Node_GetParamInfo(ref.Node_, ref.Id, &target)) return;
  // A choice param is cycled, so a value written after "=" is not used.
  if (target.TypeWord & TFLAG_CHOICES) {
    (void)Gadget_ChangeFlags(g, BUTTON_CYCLE, true);
    return;
  }
  const size_t size = Node_ParamSize(ref.Node_, ref.Id, target.TypeWord);
  // A command without "=" ends with only its Action set. The upper limit keeps the parsed value
  // inside the local buffer.
  if (!size || size > BUTTON_VALUE_BYTES || !hasRight) return;
  alignas(8) uint8_t value[BUTTON_VALUE_BYTES] = {};
  ParamTextInfo valueInfo{};
  valueInfo.Ctx = info.Ctx;
  // Names inside the value are resolved from the target node, not from the window as the path was.
  valueInfo.Scope = ref.Node_;
  valueInfo.Keywords = reinterpret_cast<const char16_t*>(Node_Meta(ref.Node_, ref.Id, META_KEYWORDS));
  // Text that does not parse is stored as zeros, so no half-written bytes reach the button.
  if (!Value_FromText(value, size, target.TypeWord, &valueInfo, right.c_str())) std::memset(value, 0, size);
  (void)Node_Set(n, delta ? BUTTON_PARAM_DELTA : BUTTON_PARAM_VALUE, value, size);
}

void Hotkey_Install() { Win_SetHotkeyOps(&kOps); }

// Key has its own setter, so writing it renews the registration. Keep is a bit in the gadget's
// Flags, where Hotkey_SetRegistration tests it.
const MetaEntry g_HotkeyClass[] = {
    MetaClass(CLASS_HOTKEY),
    MetaSize<Hotkey>(),
    MetaText(CTEXT_NAME, u"hotkey"),
    MetaFlags(CFLAG_TRANSIENT),
    MetaDelete<HotkeyDelete>(),
    MetaName(HOTKEY_PARAM_KEY, u"Key"),
    MetaType(HOTKEY_PARAM_KEY, Type_WithFormat(TYPE_INT, DISPLAY_HOTKEY)),
    MetaSet<HotkeySetKey>(HOTKEY_PARAM_KEY),
    META_STORE(HOTKEY_PARAM_KEY, TYPE_INT, Hotkey, Key),
    MetaName(HOTKEY_PARAM_KEEP, u"Keep"),
    MetaType(HOTKEY_PARAM_KEEP, TYPE_BIT),
    META_STORE(HOTKEY_PARAM_KEEP, TYPE_BIT, Gadget, Flags),
    MetaBit(HOTKEY_PARAM_KEEP, HOTKEY_KEEP),
    MetaName(HOTKEY_PARAM_CMD, u"Cmd"),
    MetaType(HOTKEY_PARAM_CMD, TYPE_STRING | TFLAG_CHOICES),
    META_STORE_STRING(HOTKEY_PARAM_CMD, Hotkey, Cmd),
    MetaGet<Hotkey_ListCommands>(HOTKEY_PARAM_CMD | PARAM_ENUM_LIST),
    MetaType(HOTKEY_PARAM_NATIVE_ID, TYPE_INT | TFLAG_VOLATILE),
    META_STORE(HOTKEY_PARAM_NATIVE_ID, TYPE_INT, Hotkey, NativeId),
    MetaEnd(CLASS_BUTTON),
};
