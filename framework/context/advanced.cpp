/*
 * Holds the advanced player settings as a node that registers itself in Platform::Advanced, where
 * Context_GetAdvanced finds it from another node. The class table gives storage to part of the
 * settings, and the inherited Get and Set serve those. The overrides here call the inherited
 * method first and then handle what it turned down: the plain words of kWords, a constant and the
 * shell menu switch, which is forwarded to another node. Changes to the words, the tolerances, the
 * offset and the zoom end in an ADVP_CHANGED notification, sent after the new value is stored.
 */
#include "framework/context/advanced.h"

#include <cstring>

#include "framework/context/platform.h"
#include "framework/device/device.h"
#include "framework/object/class.h"
#include "framework/object/value_text.h"
#include "framework/stream/stream.h"

namespace {

constexpr FourCC kClass = FOURCC("ADVP");
constexpr FourCC kShellMenuClass = FOURCC("QYXR");
constexpr const char16_t* kBluetoothAudioLibrary = u"BtCeAvIf.dll";

// Display format of the settings page's check boxes.
constexpr uint32_t kTick = TYPE_TICK | TFLAG_SAVE | TFLAG_SETTING;

constexpr int32_t kDefaultDropTol = 901;     // 55 ms
constexpr int32_t kDefaultSkipTol = 11468;   // 0.7 s
constexpr int32_t kVersionWithoutSysVol = 421;
// CPU capabilities under which arithmetic beats lookup tables.
constexpr uint32_t kArithmeticCaps = 0x02 | 0x10 | 0x20;

// The cast relies on Base lying at offset 0 of AdvancedSettings, so it may be used only on nodes
// of this class.
AdvancedSettings* AsSettings(Node* node) { return reinterpret_cast<AdvancedSettings*>(node); }

// The instance words only ADVP's Get and Set reach.
struct Word {
  uint32_t Id;
  size_t Offset;
};
// These ids have a name or type in the class table but no storage there. Each offset must be that
// of a 32-bit integer field, because WordOf hands it out as an int32_t.
constexpr Word kWords[] = {
    {ADVP_SLOW_VIDEO, offsetof(AdvancedSettings, SlowVid)},
    {ADVP_LOOKUP, offsetof(AdvancedSettings, Lookup)},
    {ADVP_IDCT_SWAP, offsetof(AdvancedSettings, IdctSwap)},
    {ADVP_SYSTEM_VOLUME, offsetof(AdvancedSettings, SysVol)},
    {ADVP_AVI_FPS, offsetof(AdvancedSettings, AviFps)},
    {ADVP_PRIORITY, offsetof(AdvancedSettings, Pri)},
    {ADVP_WIDCOMM_DLL, offsetof(AdvancedSettings, WidDll)},
    {ADVP_PARAM_3D, offsetof(AdvancedSettings, Param3d)},
    {ADVP_NO_DEBLOCK, offsetof(AdvancedSettings, NoDeblk)},
    {ADVP_ALL_KEYS, offsetof(AdvancedSettings, AllKeys)},
    {ADVP_AUDIO_PRIORITY, offsetof(AdvancedSettings, AudioPri)},
    {ADVP_KEEP_AUDIO_DISPLAY, offsetof(AdvancedSettings, KeepAudioDisplay)},
};

// Returns null for an id outside kWords; Get and Set then pass on the inherited error.
int32_t* WordOf(Node* node, uint32_t id) {
  for (const Word& w : kWords)
    if (w.Id == id) return reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(node) + w.Offset);
  return nullptr;
}

// The overrides must reach the parent's methods this way, since calling the node's own method
// would enter them again.
const NodeVmt* Inherited(Node* node) { return Node_GetInheritedVmt(node, kClass); }

// The node is looked up on first use and then kept. A failed search is not remembered, so the next
// call searches again.
Node* ShellMenuNode(AdvancedSettings* s) {
  if (!s->ShellMenu) s->ShellMenu = Node_FindSingleton(&s->Base, kShellMenuClass);
  return s->ShellMenu;
}

// Withdraws the registration only if it is still this node's, so that deleting one instance cannot
// unhook another.
void ClearAdvanced(AdvancedSettings* s) {
  if (Platform* p = Platform_Of(&s->Base); p && p->Advanced == &s->Base) p->Advanced = nullptr;
}

}  // namespace

// An id that is to hold a value needs storage here, an entry in kWords or a branch of its own in
// Config_AdvancedGet and Config_AdvancedSet. Otherwise callers get the inherited error.
const MetaEntry g_AdvancedClass[] = {
    MetaClass(kClass),
    MetaSize<AdvancedSettings>(),
    MetaFlags(CFLAG_SINGLETON | CFLAG_SETTINGS | CFLAG_SAVE),
    MetaPriority(ADVP_PRIORITY_CLASS),
    MetaText(CTEXT_PAGE, u"Advanced"),
    MetaCreate<Config_AdvancedCreate>(),
    MetaDelete<ClearAdvanced>(),
    META_METHOD(NodeVmt, Get, Config_AdvancedGet),
    META_METHOD(NodeVmt, Set, Config_AdvancedSet),
    META_METHOD(NodeVmt, Meta, Config_AdvancedMeta),

    MetaType(ADVP_SEPARATOR, TYPE_NONE | TFLAG_SETTING),

    META_BOOL_SETTING(ADVP_OLD_SHELL, u"OldShell", AdvancedSettings, OldShell),
    MetaOptions(ADVP_OLD_SHELL, POPT_SKIP_UNCHANGED),
    MetaPostSet<Context_LangChanged>(ADVP_OLD_SHELL),

    META_BOOL_SETTING(ADVP_NOLIGHT, u"NoLight", AdvancedSettings, NoLight),

    MetaName(ADVP_SLOW_VIDEO, u"SlowVid"),
    MetaType(ADVP_SLOW_VIDEO, TYPE_BOOL_SETTING),
    MetaName(ADVP_LOOKUP, u"Lookup"),
    MetaType(ADVP_LOOKUP, TYPE_BOOL_SETTING),
    MetaName(ADVP_IDCT_SWAP, u"IDCTSwap"),
    MetaType(ADVP_IDCT_SWAP, TYPE_BOOL_SETTING),

    MetaName(ADVP_DROP_TOL, u"DropTol"),
    MetaType(ADVP_DROP_TOL, kTick),
    MetaMin(ADVP_DROP_TOL, 0),
    MetaMax(ADVP_DROP_TOL, 0x4000),
    META_STORE(ADVP_DROP_TOL, TYPE_TICK, AdvancedSettings, DropTol),
    MetaOptions(ADVP_DROP_TOL, POPT_SKIP_UNCHANGED),
    MetaPostSet<Config_AdvancedChanged>(ADVP_DROP_TOL),

    MetaName(ADVP_SKIP_TOL, u"SkipTol"),
    MetaType(ADVP_SKIP_TOL, kTick),
    MetaMin(ADVP_SKIP_TOL, 0),
    MetaMax(ADVP_SKIP_TOL, 0x14000),
    META_STORE(ADVP_SKIP_TOL, TYPE_TICK, AdvancedSettings, SkipTol),
    MetaOptions(ADVP_SKIP_TOL, POPT_SKIP_UNCHANGED),
    MetaPostSet<Config_AdvancedChanged>(ADVP_SKIP_TOL),

    MetaName(ADVP_AV_OFFSET, u"AVOfs"),
    MetaType(ADVP_AV_OFFSET, kTick),
    MetaMin(ADVP_AV_OFFSET, -0x8000),
    MetaMax(ADVP_AV_OFFSET, 0x8000),
    META_STORE(ADVP_AV_OFFSET, TYPE_TICK, AdvancedSettings, AvOffset),
    MetaOptions(ADVP_AV_OFFSET, POPT_SKIP_UNCHANGED),
    MetaPostSet<Config_AvOffsetChanged>(ADVP_AV_OFFSET),

    META_BOOL_SETTING(ADVP_HOMESCR, u"HomeScr", AdvancedSettings, HomeScr),

    META_BOOL_SETTING(ADVP_BENCH_POS, u"BenchPos", AdvancedSettings, BenchPos),

    MetaName(ADVP_SYSTEM_VOLUME, u"SysVol"),
    MetaType(ADVP_SYSTEM_VOLUME, TYPE_BOOL_SETTING),
    MetaName(ADVP_AVI_FPS, u"AviFps"),
    MetaType(ADVP_AVI_FPS, TYPE_BOOL_SETTING),
    MetaName(ADVP_PRIORITY, u"Pri"),
    MetaType(ADVP_PRIORITY, TYPE_BOOL_SETTING),

    META_BOOL_SETTING(ADVP_KEY_DIR, u"KeyDir", AdvancedSettings, KeyDir),

    MetaType(ADVP_PARAM_39, TYPE_INT),

    META_BOOL_SETTING(ADVP_WIDCOMM_AUDIO, u"WidAud", AdvancedSettings, WidAud),
    MetaOptions(ADVP_WIDCOMM_AUDIO, POPT_SKIP_UNCHANGED),
    MetaPostSet<Context_LangChanged>(ADVP_WIDCOMM_AUDIO),

    MetaName(ADVP_WIDCOMM_DLL, u"WidDLL"),
    MetaType(ADVP_WIDCOMM_DLL, TYPE_BOOL | TFLAG_SAVE),

    MetaType(ADVP_PARAM_3D, TYPE_INT),

    MetaName(ADVP_NO_DEBLOCK, u"NoDeblk"),
    MetaType(ADVP_NO_DEBLOCK, TYPE_BOOL_SETTING),
    MetaName(ADVP_ALL_KEYS, u"AllKeys"),
    MetaType(ADVP_ALL_KEYS, TYPE_BOOL_SETTING),

    META_BOOL_SETTING(ADVP_PAUSE_ON_CALL, u"PauseOnCall", AdvancedSettings, PauseOnCall),
    META_BOOL_SETTING(ADVP_RESUME_AFTER_CALL, u"ResumeAfterCall", AdvancedSettings, ResumeAfterCall),

    MetaType(ADVP_SHELL_MENU, Type_WithFormat(TYPE_BOOL | TFLAG_SETTING | TFLAG_VOLATILE, DISPLAY_CHECKBOX)),

    MetaName(ADVP_SKIN_ZOOM, u"SkinZoom"),
    MetaType(ADVP_SKIN_ZOOM, TYPE_FRACTION | TFLAG_SAVE | TFLAG_SETTING),
    META_STORE(ADVP_SKIN_ZOOM, TYPE_FRACTION, AdvancedSettings, SkinZoom),
    MetaOptions(ADVP_SKIN_ZOOM, POPT_SKIP_UNCHANGED),
    MetaPostSet<Config_SkinZoomChanged>(ADVP_SKIN_ZOOM),

    MetaName(ADVP_AUDIO_PRIORITY, u"AudioPri"),
    MetaType(ADVP_AUDIO_PRIORITY, TYPE_BOOL_SETTING),
    MetaName(ADVP_KEEP_AUDIO_DISPLAY, u"KeepAudioDisplay"),
    MetaType(ADVP_KEEP_AUDIO_DISPLAY, TYPE_BOOL_SETTING),
    MetaEnd(FOURCC("NODE")),
};

// Yields 0 when there is no node, platform or registered settings node, and also when the read
// fails, so a caller cannot tell these from a stored 0.
int32_t Context_GetAdvanced(const void* anyNode, uint32_t id) {
  Platform* p = anyNode ? Platform_Of(anyNode) : nullptr;
  if (!p || !p->Advanced) return 0;
  int32_t value = 0;
  return Node_Get(p->Advanced, id, &value, sizeof(value)) == ERR_NONE ? value : 0;
}

// The pointer is compared with the registered node before it is used. Once ClearAdvanced has
// withdrawn the registration, a caller's old pointer is therefore left alone.
void Advanced_RemoveListener(const void* anyNode, Node* advanced, ListenerFn fn, void* data) {
  Platform* p = anyNode ? Platform_Of(anyNode) : nullptr;
  if (advanced && p && p->Advanced == advanced) Node_RemoveListener(advanced, ADVP_CHANGED, fn, data);
}

// Adjusts only the answer to a META_TYPE query, taking settings off the page where the device has
// no use for them.
uintptr_t Config_AdvancedMeta(Node* node, uint32_t id, uint32_t kind) {
  uintptr_t value = Inherited(node)->Meta(node, id, kind);
  if (kind != META_TYPE) return value;
  const AdvancedSettings* s = AsSettings(node);
  const DeviceFacts* facts = Device_Of(node);
  const bool smartphone = facts && facts->Type == DEVICE_TYPE_SMARTPHONE;
  bool shown = true;
  if (id == ADVP_WIDCOMM_AUDIO) {
    shown = s->WidDll != 0;
  } else if (id == ADVP_OLD_SHELL) {
    // Without the capability and on no smartphone, a Pocket PC of version 421 shows the setting
    // and one of 420 does not. Unknown device facts hide it.
    shown = facts && ((facts->UiCaps & DEVICE_CAP_OLD_SHELL) || smartphone ||
                      (facts->Type == DEVICE_TYPE_POCKETPC && facts->Ver >= 421));
  } else if (id == ADVP_HOMESCR) {
    shown = smartphone;
  }
  // Only the settings flag is cleared; the save flag stays, so hiding a setting does not change
  // whether it is stored.
  if (!shown) value &= ~static_cast<uintptr_t>(TFLAG_SETTING);
  return value;
}

// Any inherited failure leads on to the ids handled here, whereas Set goes on only after
// ERR_INVALID_PARAM.
ErrorCode Config_AdvancedGet(Node* node, uint32_t id, void* out, size_t size) {
  const ErrorCode inherited = Inherited(node)->Get(node, id, out, size);
  if (inherited == ERR_NONE) return ERR_NONE;
  if (id == ADVP_SHELL_MENU) return Config_GetShellMenu(AsSettings(node), out, size);
  int32_t value;
  if (id == ADVP_PARAM_39) {
    value = 0;
  } else if (const int32_t* word = WordOf(node, id)) {
    value = *word;
  } else {
    return inherited;
  }
  // The caller's buffer must be exactly four bytes; a null or differently sized one is refused
  // before anything is written.
  if (!out || size != sizeof(value)) return ERR_INVALID_DATA;
  std::memcpy(out, &value, sizeof(value));
  return ERR_NONE;
}

ErrorCode Config_AdvancedSet(Node* node, uint32_t id, const void* data, size_t size) {
  const ErrorCode inherited = Inherited(node)->Set(node, id, data, size);
  // Success and every other error are final. Only an id the parent does not take goes on to the
  // code below.
  if (inherited != ERR_INVALID_PARAM) return inherited;
  AdvancedSettings* s = AsSettings(node);
  if (id == ADVP_SHELL_MENU) return Config_SetShellMenu(s, data, size);
  // Accepted and dropped; Get reports 0 for this id whatever was set.
  if (id == ADVP_PARAM_39) return ERR_NONE;
  int32_t* word = WordOf(node, id);
  if (!word) return inherited;
  // Null data stands for 0, and its size is not looked at.
  if (data && size != sizeof(int32_t)) return ERR_INVALID_DATA;
  int32_t value = 0;
  if (data) std::memcpy(&value, data, sizeof(value));
  if (id == ADVP_WIDCOMM_DLL) {
    // Whether the library is there is a fact, not a setting; a stored "no"
    // while it is there turns its audio support on.
    if (!value && s->WidDll) return Node_SetInt(node, ADVP_WIDCOMM_AUDIO, 1);
    // The incoming value is never stored, so WidDll keeps what Config_AdvancedCreate found on this
    // device.
    return ERR_NONE;
  }
  // Setting the same value again does not wake the listeners.
  if (*word == value) return ERR_NONE;
  *word = value;
  Node_Notify(node, ADVP_CHANGED);
  return ERR_NONE;
}

ErrorCode Config_AdvancedChanged(Node* node) {
  Node_Notify(node, ADVP_CHANGED);
  return ERR_NONE;
}

// The platform flag is raised before the notification, so listeners already find it set.
ErrorCode Config_AvOffsetChanged(Node* node) {
  if (Platform* p = Platform_Of(node)) p->ChangeFlags |= PLATFORM_CHANGED_AV_OFFSET;
  return Config_AdvancedChanged(node);
}

// Limits the zoom to between 1/2 and 2 by cross-multiplying, in 64 bits so that doubling cannot
// overflow. For example, 1/3 gives 2 < 3 and becomes 1/2, while 5/2 gives 4 < 5 and becomes 2/1.
// The reference writes straight into the stored setting, so this hook is not triggered again.
ErrorCode Config_SkinZoomChanged(Node* node) {
  Fraction& zoom = AsSettings(node)->SkinZoom;
  if (2 * static_cast<int64_t>(zoom.Num) < zoom.Den) zoom = Fraction{1, 2};
  if (2 * static_cast<int64_t>(zoom.Den) < zoom.Num) zoom = Fraction{2, 1};
  (void)Context_LangChanged(node);
  return Config_AdvancedChanged(node);
}

// Sets the defaults that depend on the device, and works without a platform too: the capability
// bits then count as 0 and the device facts as unknown.
ErrorCode Config_AdvancedCreate(AdvancedSettings* s) {
  Node* node = &s->Base;
  Platform* p = Platform_Of(node);
  const DeviceFacts* facts = p ? &p->Device : nullptr;
  const uint32_t caps = p ? p->Cpu.Caps : 0;
  s->OldShell = facts && (facts->UiCaps & DEVICE_CAP_OLD_SHELL) ? 1 : 0;
  s->DropTol = kDefaultDropTol;
  s->SkipTol = kDefaultSkipTol;
  s->KeyDir = facts && (facts->UiCaps & DEVICE_CAP_DPAD) ? 1 : 0;
  s->PauseOnCall = 1;
  s->ResumeAfterCall = 1;
  s->SkinZoom = Fraction{1, 1};
  // One matching bit is enough to turn the tables off: caps of 0x10 give 0, while caps of 0 give
  // 1.
  s->Lookup = (caps & kArithmeticCaps) ? 0 : 1;
  // Version 420 starts with 1 and version 421 with 0, as does an unknown device.
  s->SysVol = facts && facts->Ver < kVersionWithoutSysVol ? 1 : 0;
  char16_t path[MAXPATH];
  // The order of the tests matters: path is filled in only once Platform_GetWindowsPath has
  // succeeded, and that call needs the platform.
  s->WidDll = p && Platform_GetWindowsPath(&p->Base, path, MAXPATH, kBluetoothAudioLibrary) == ERR_NONE &&
                      File_Exists(node, path)
                  ? 1
                  : 0;
  s->WidAud = s->WidDll;
  // Registration comes last, so whoever finds the node through the platform sees its defaults in
  // place.
  if (p) p->Advanced = node;
  return ERR_NONE;
}

// Without a target node the value is dropped and success reported, matching Config_GetShellMenu,
// which then reads 0.
ErrorCode Config_SetShellMenu(AdvancedSettings* s, const void* data, size_t size) {
  Node* target = ShellMenuNode(s);
  return target ? Node_Set(target, ADVP_SHELL_MENU_TARGET, data, size) : ERR_NONE;
}

ErrorCode Config_GetShellMenu(AdvancedSettings* s, void* out, size_t size) {
  Node* target = ShellMenuNode(s);
  if (target) return Node_Get(target, ADVP_SHELL_MENU_TARGET, out, size);
  // With no target to check the request, the four-byte rule of Config_AdvancedGet is applied here.
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_DATA;
  std::memset(out, 0, size);
  return ERR_NONE;
}
