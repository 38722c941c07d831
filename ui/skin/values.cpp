// Var, config control and language data.
#include "ui/skin/values.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "framework/context/config.h"
#include "framework/device/device.h"
#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/object/tree.h"
#include "framework/object/value_text.h"
#include "framework/stream/lang_context.h"
#include "framework/text/lang.h"
#include "ui/gadget/internal.h"

using gadget_detail::GadgetHold;

namespace {

// --- var ---------------------------------------------------------------------------------

constexpr uint32_t kVarTypes[] = {TYPE_BOOL,   TYPE_INT,    TYPE_STRING, TYPE_PARAM_REF,
                                  TYPE_NODE,   TYPE_FOURCC, TYPE_RGB,    TYPE_FRACTION};
constexpr uint32_t kVarTypeFlags = TFLAG_SAVE | TFLAG_NOTIFIES;

// The value has no fixed type: it is worked out from the var's current Type on each query, so it
// follows a change made by VarSetType. Queries of another kind return 0 and leave out untouched.
int VarValueInfo(Var* v, uint32_t, uint32_t kind, uintptr_t* out) {
  if (kind != META_TYPE) return 0;
  *out = Var_ValueType(v) | kVarTypeFlags;
  return 1;
}

// Looks the value up under the current type only. An unset value reads as zeros with ERR_NONE, so
// a caller cannot tell it from a stored zero or empty text.
ErrorCode VarGet(Var* v, uint32_t, void* out, size_t size) {
  const uint32_t type = Var_ValueType(v);
  Node* node = &v->Base.Base.Base;
  if (Node_FindValue(node, VAR_PARAM_VALUE, type)) return Node_GetValue(node, VAR_PARAM_VALUE, type, out, size);
  if (!out) return ERR_INVALID_PARAM;
  std::memset(out, 0, size);  // not set yet: zero, or the empty text
  return ERR_NONE;
}

// Null data removes the value, after which VarGet gives zeros again. Both paths notify, even when
// the value did not change.
ErrorCode VarSet(Var* v, uint32_t, const void* data, size_t size) {
  const uint32_t type = Var_ValueType(v);
  Node* node = &v->Base.Base.Base;
  if (!data) {
    Node_RemoveValue(node, VAR_PARAM_VALUE, type);
  } else {
    const size_t needed = Node_ValueSize(node, VAR_PARAM_VALUE, type, data);
    // A buffer too short for the type is refused before anything is stored, so the old value stays
    // and nobody is notified. Strings are exempt from the size check.
    if (type != TYPE_STRING && size < needed) return ERR_INVALID_DATA;
    Node_SetValue(node, VAR_PARAM_VALUE, type, data);
  }
  Node_Notify(node, VAR_PARAM_VALUE);
  return ERR_NONE;
}

// A new type drops the value kept under the old one.
ErrorCode VarSetType(Var* v, uint32_t, const void* data, size_t size) {
  int32_t type = 0;
  if (!data || size != sizeof(type)) return ERR_INVALID_PARAM;
  std::memcpy(&type, data, sizeof(type));
  // With eight entries in kVarTypes, 0 to 7 pass and 8 is refused.
  if (type < 0 || type >= static_cast<int32_t>(std::size(kVarTypes))) return ERR_INVALID_DATA;
  // Setting the same type again must leave here, or the removal below would drop a value that is
  // still valid.
  if (type == v->Type) return ERR_NONE;
  // Must come before Type changes: Var_ValueType reads Type, and afterwards the removal would look
  // under the new type and leave the old value behind.
  Node_RemoveValue(&v->Base.Base.Base, VAR_PARAM_VALUE, Var_ValueType(v));
  v->Type = type;
  // The value is notified because it now reads as zero or empty text under the new type.
  Node_Notify(&v->Base.Base.Base, VAR_PARAM_VALUE);
  return ERR_NONE;
}

// --- config control ------------------------------------------------------------------------

ConfigControl* AsConfig(Gadget* g) { return reinterpret_cast<ConfigControl*>(g); }
const char16_t* NameOf(Gadget* g) { return Tree_Name(&g->Base); }

// On activation the stored text becomes the target's value (before the
// control syncs, so that the sync stores what was read).
void ConfigActivate(Gadget* g) {
  ConfigControl* c = AsConfig(g);
  if (c->Base.Action.Node_ && NameOf(g) && NameOf(g)[0]) {
    if (const char16_t* stored = Config_GetString(Gadget_Node(g), NameOf(g))) {
      char16_t text[CONFIG_CONTROL_CHARS];
      std::u16string_view view(stored);
      // Longer stored text is cut to 519 characters, leaving room for the terminator; a text of
      // 600 characters loses its last 81.
      const size_t n = std::min(view.size(), CONFIG_CONTROL_CHARS - 1);
      std::memcpy(text, stored, n * sizeof(char16_t));
      text[n] = 0;
      // ConfigSync returns early while this is set, so a sync set off by the write below does not
      // store the possibly cut text back.
      c->Loading = 1;
      (void)Node_Set(Gadget_Node(g), CONTROL_PARAM_DATA, text, (n + 1) * sizeof(char16_t));
      c->Loading = 0;
    }
  }
  // Runs whether or not a text was stored. The method is looked up as inherited from this class,
  // since the class's own Activate is this function.
  reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(Gadget_Node(g), CLASS_CONFIG_CONTROL))->Activate(g);
}

// The opposite direction to ConfigActivate: the target's value is read as text and stored under
// the gadget's name. A failed read leaves the configuration as it was.
void ConfigSync(Control* control) {
  Gadget* g = &control->Base;
  if (!control->Action.Node_ || AsConfig(g)->Loading || !NameOf(g) || !NameOf(g)[0]) return;
  char16_t text[CONFIG_CONTROL_CHARS] = {};
  if (Node_Get(Gadget_Node(g), CONTROL_PARAM_DATA, text, sizeof(text)) != ERR_NONE) return;
  text[CONFIG_CONTROL_CHARS - 1] = 0;
  (void)Config_SetString(Gadget_Node(g), NameOf(g), text);
}

ErrorCode InvisibleCreate(Gadget* g) {
  g->Flags &= ~GADGET_VISIBLE;
  return ERR_NONE;
}

// --- language data -------------------------------------------------------------------------

ErrorCode LangLoadStream(DataHolder* h, Stream* stream) {
  Gadget* g = &h->Base;
  const DeviceFacts* device = Device_Of(Gadget_Node(g));
  const FourCC wanted = device ? device->Lang : LANG_ENGLISH;
  // The url stands in as the file name only when Data is empty.
  const char16_t* name = h->Data[0] ? h->Data : h->Url;
  // A missing stream or a file for another language skips only the parsing; the inherited loader
  // below still runs and decides the result.
  if (stream && Lang_IsWantedFile(name, wanted)) Lang_ParseFile(stream, wanted);
  const NodeVmt* inherited = Node_GetInheritedVmt(Gadget_Node(g), CLASS_LANGUAGE_DATA);
  return reinterpret_cast<const DataHolderVmt*>(inherited)->LoadStream(h, stream);
}

ErrorCode LangCreate(DataHolder* h) {
  h->Base.Flags |= DATA_KEEP_LOADED;
  return ERR_NONE;
}

}  // namespace

// VarGet, VarSet and VarSetType all take the type from here, so they agree on where the value is
// kept.
uint32_t Var_ValueType(const Var* v) {
  return v->Type >= 0 && v->Type < static_cast<int32_t>(std::size(kVarTypes)) ? kVarTypes[v->Type] : TYPE_BOOL;
}

// The keywords of the var's type must keep the order of kVarTypes, as Type indexes both: "string"
// is index 2 and gives TYPE_STRING.
const MetaEntry g_SkinValueClasses[] = {
    MetaClass(CLASS_VAR),
    MetaSize<Var>(),
    MetaText(CTEXT_NAME, u"var"),
    MetaName(VAR_PARAM_TYPE, u"Type"),
    MetaType(VAR_PARAM_TYPE, Type_WithFormat(TYPE_INT, DISPLAY_KEYWORDS)),
    MetaKeywords(VAR_PARAM_TYPE, u"boolean,integer,string,pin,node,fourcc,rgb,fraction"),
    MetaSet<VarSetType>(VAR_PARAM_TYPE),
    META_STORE(VAR_PARAM_TYPE, TYPE_INT, Var, Type),
    MetaName(VAR_PARAM_VALUE, u"Value"),
    MetaDynamic<VarValueInfo>(VAR_PARAM_VALUE),
    MetaGet<VarGet>(VAR_PARAM_VALUE),
    MetaSet<VarSet>(VAR_PARAM_VALUE),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(CLASS_CONFIG_CONTROL),
    MetaSize<ConfigControl>(),
    MetaText(CTEXT_NAME, u"config"),
    MetaCreate<InvisibleCreate>(),
    META_METHOD(GadgetVmt, Activate, ConfigActivate),
    META_METHOD(ControlVmt, SyncFromTarget, ConfigSync),
    MetaEnd(CLASS_CONTROL, true),

    MetaClass(CLASS_LANGUAGE_DATA),
    MetaSize<DataHolder>(),
    MetaText(CTEXT_NAME, u"lang"),
    MetaCreate<LangCreate>(),
    META_METHOD(DataHolderVmt, LoadStream, LangLoadStream),
    MetaEnd(CLASS_DATA_HOLDER),
};
