/*
 * Loads the UI plug-ins that the registry lists for the system's media player and shows each as a
 * checkbox row of a settings node. Wmp_Construct reads the rows; OnContextChange creates the
 * checked plug-ins when the application window appears and releases them when it goes. A plug-in
 * receives the Core object through SetCore and works the player from there: transport calls become
 * key messages posted to the key window, while mute, volume, repeat and shuffle go to the player
 * node. All these objects share one Host, whose Creating and Releasing pointers tell the
 * connection point which row a call belongs to.
 */
#include "app/startup/wmp_plugin_host.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "framework/context/config.h"
#include "framework/context/platform.h"
#include "framework/device/device.h"
#include "framework/object/class.h"
#include "framework/object/error.h"
#include "framework/object/value_text.h"
#include "framework/text/lang.h"
#include "framework/text/wcs.h"
#include "engine/player/player.h"
#include "platform/os/fault_guard.h"
#include "platform/media/modules.h"
#include "platform/os/registry_store.h"
#include "platform/gui/window.h"

namespace {

constexpr uint32_t kSeparator = 0x0c;
// Rows have no entry in the class table, because their number is known only once the registry has
// been read; Wmp_Meta answers this type for them instead.
constexpr uint32_t kRowType =
    Type_WithFormat(TYPE_BOOL | TFLAG_SAVE | TFLAG_SETTING | TFLAG_VOLATILE, DISPLAY_CHECKBOX);
constexpr uint32_t kClsidType = TYPE_BINARY | TFLAG_SAVE;
constexpr int32_t kFirstWithPlugins = 10;  // the media player version that has UI plug-ins

// Plug-ins enabled until the user decides otherwise.
constexpr ComGuid kKnownPlugins[] = {
    {0x7AAC2B28, 0x5DD1, 0x4052, {0x81, 0xDD, 0xE1, 0x71, 0x14, 0xEE, 0x96, 0xB6}},
    {0xB71FBD59, 0x38EA, 0x45DF, {0x95, 0xEF, 0x9F, 0xBE, 0x96, 0x8B, 0xF0, 0x00}},
    {0x64809C90, 0x5656, 0x4787, {0xB2, 0xE6, 0x9E, 0x41, 0xCD, 0x7C, 0xF5, 0x09}},
};

// The same numbers as the REMOTE_KEY_ constants in remote_bridge.h; the arrow keys below are the
// standard virtual keys.
constexpr uint32_t kKeyPlayPause = 179, kKeyStop = 178, kKeyNext = 176, kKeyPrev = 177;
constexpr uint32_t kKeyRight = 39, kKeyLeft = 37;

// One host per process.
std::atomic<int> g_hosts{-1};

// One registered plug-in. Its index in Host::Rows is its identity: row i is parameter WMP_ROW + i,
// and its class id is parameter WMP_ROW_CLSID + i.
struct PluginRow {
  ComGuid Clsid;
  // 0 or 1, kept as 32 bits because Wmp_Get copies it out as an int32_t.
  int32_t Enabled;
  // Set by the first successful SetCore and not cleared afterwards; Wmp_Set uses it to tell a
  // plug-in that cannot come back in this run from one that never worked.
  int32_t CreatedOnce;
  // Holds one reference, and is non-null only between a successful SetCore and ReleasePlugin.
  IWMPPluginUILite* Plugin;
  // The sink slot plus one, or 0 for none. ConnectionPoint fills and clears it through Creating
  // and Releasing.
  uint32_t Cookie;
  // Stays open when the plug-in is released, so that checking the row again reuses it;
  // Wmp_Destruct closes it.
  PlatLibrary* Library;
};

class Host;

// The five host objects share the host's reference count and never free
// themselves: the host node owns them.
template <typename Interface>
class HostObject : public Interface {
 public:
  // Only stores the pointer: Host passes itself in while its own members are still being built, so
  // nothing may be read through it here.
  explicit HostObject(Host* host) : host_(host) {}
  HResult QueryInterface(const ComGuid& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  // Written without "override" because Container and ConnectionPoint use this template without
  // DISPATCH_METHODS, and the keyword would not compile for an interface that lacks these methods.
  HResult GetTypeInfoCount(uint32_t*) { return E_NOTIMPL; }
  HResult GetTypeInfo(uint32_t, uint32_t, void**) { return E_NOTIMPL; }
  HResult GetIDsOfNames(const ComGuid&, char16_t**, uint32_t, uint32_t, int32_t*) { return E_NOTIMPL; }
  HResult Invoke(int32_t, const ComGuid&, uint32_t, uint16_t, void*, void*, void*, uint32_t*) { return E_NOTIMPL; }

 protected:
  // Protected and not virtual, so that no code can delete a host object through this base.
  ~HostObject() = default;
  Host* host_;
};

// The qualified HostObject:: calls bind statically to the stubs in the template; an unqualified
// call would find the override itself and recurse without end.
#define DISPATCH_METHODS                                                                                     \
  HResult GetTypeInfoCount(uint32_t* c) override { return HostObject::GetTypeInfoCount(c); }                   \
  HResult GetTypeInfo(uint32_t a, uint32_t b, void** c) override { return HostObject::GetTypeInfo(a, b, c); } \
  HResult GetIDsOfNames(const ComGuid& a, char16_t** b, uint32_t c, uint32_t d, int32_t* e) override {          \
    return HostObject::GetIDsOfNames(a, b, c, d, e);                                                           \
  }                                                                                                            \
  HResult Invoke(int32_t a, const ComGuid& b, uint32_t c, uint16_t d, void* e, void* f, void* g, uint32_t* h)  \
      override {                                                                                               \
    return HostObject::Invoke(a, b, c, d, e, f, g, h);                                                         \
  }

// The transport part of the core. Actions turn into key presses and do not touch the player node;
// position and marker have fixed answers, and setting them is accepted without effect.
class Controls final : public HostObject<IWMPControlsLite> {
 public:
  using HostObject::HostObject;
  DISPATCH_METHODS
  HResult get_isAvailable(const char16_t*, VariantBool* out) override { return Answer(out, VariantBool{-1}); }
  // play and pause post the same play/pause key, and the player's state is not looked at first.
  HResult play() override { return Press(kKeyPlayPause); }
  HResult stop() override { return Press(kKeyStop); }
  HResult pause() override { return Press(kKeyPlayPause); }
  HResult fastForward() override { return Press(kKeyRight); }
  HResult fastReverse() override { return Press(kKeyLeft); }
  HResult get_currentPosition(double* out) override { return Answer(out, 1.0); }
  HResult put_currentPosition(double) override { return S_OK; }
  HResult get_currentPositionString(char16_t**) override { return E_NOTIMPL; }
  HResult next() override { return Press(kKeyNext); }
  HResult previous() override { return Press(kKeyPrev); }
  HResult get_currentItem(void**) override { return E_NOTIMPL; }
  HResult put_currentItem(void*) override { return E_NOTIMPL; }
  HResult get_currentMarker(int32_t* out) override { return Answer(out, int32_t{1}); }
  HResult put_currentMarker(int32_t) override { return S_OK; }
  HResult playItem(void*) override { return E_NOTIMPL; }

  // Shared by Settings and ConnectionPoint as well, which is why it is public and static: a null
  // out pointer gives E_POINTER, anything else is written and answers S_OK.
  template <typename T>
  static HResult Answer(T* out, T value) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
  }

 private:
  // Defined after Host, since it needs the complete type to reach KeyWindow.
  HResult Press(uint32_t key);
};

// The settings part of the core. Mute, volume and the two modes read and write the player node;
// the other properties give fixed answers or E_NOTIMPL, and their setters accept a value without
// storing it.
class Settings final : public HostObject<IWMPSettingsLite> {
 public:
  using HostObject::HostObject;
  DISPATCH_METHODS
  HResult get_isAvailable(const char16_t*, VariantBool* out) override { return Controls::Answer(out, VariantBool{0}); }
  HResult get_autoStart(VariantBool* out) override { return Controls::Answer(out, VariantBool{0}); }
  HResult put_autoStart(VariantBool) override { return S_OK; }
  HResult get_baseURL(char16_t**) override { return E_NOTIMPL; }
  HResult put_baseURL(const char16_t*) override { return S_OK; }
  HResult get_defaultFrame(char16_t**) override { return E_NOTIMPL; }
  HResult put_defaultFrame(const char16_t*) override { return S_OK; }
  HResult get_invokeURLs(VariantBool* out) override { return Controls::Answer(out, VariantBool{0}); }
  HResult put_invokeURLs(VariantBool) override { return S_OK; }
  // Automation booleans use -1 for true, so the player's 1 is translated here.
  HResult get_mute(VariantBool* out) override { return Controls::Answer(out, VariantBool(Get(PLAYER_MUTE) ? -1 : 0)); }
  HResult put_mute(VariantBool value) override { return Put(PLAYER_MUTE, value ? 1 : 0); }
  HResult get_playCount(int32_t* out) override { return Controls::Answer(out, int32_t{0}); }
  HResult put_playCount(int32_t) override { return S_OK; }
  HResult get_rate(double* out) override { return Controls::Answer(out, 0.0); }
  HResult put_rate(double) override { return S_OK; }
  HResult get_balance(int32_t* out) override { return Controls::Answer(out, int32_t{0}); }
  HResult put_balance(int32_t) override { return S_OK; }
  HResult get_volume(int32_t* out) override { return Controls::Answer(out, Get(PLAYER_VOLUME)); }
  HResult put_volume(int32_t value) override { return Put(PLAYER_VOLUME, value); }
  // A mode that ModeParam does not know reads as false, and setMode answers S_OK for it without
  // doing anything.
  HResult getMode(const char16_t* mode, VariantBool* out) override {
    const uint32_t id = ModeParam(mode);
    return Controls::Answer(out, VariantBool(id && Get(id) ? -1 : 0));
  }
  HResult setMode(const char16_t* mode, VariantBool value) override {
    const uint32_t id = ModeParam(mode);
    return id ? Put(id, value ? 1 : 0) : S_OK;
  }
  HResult get_enableErrorDialogs(VariantBool* out) override { return Controls::Answer(out, VariantBool{1}); }
  HResult put_enableErrorDialogs(VariantBool) override { return S_OK; }

 private:
  // Compares without regard to ASCII case, so "Loop" and "loop" both give PLAYER_REPEAT. A null or
  // unknown name gives 0, which the callers take as "no such mode".
  static uint32_t ModeParam(const char16_t* mode) {
    if (mode && Wcs_AsciiIEqual(mode, u"loop")) return PLAYER_REPEAT;
    if (mode && Wcs_AsciiIEqual(mode, u"shuffle")) return PLAYER_SHUFFLE;
    return 0;
  }
  int32_t Get(uint32_t id);
  HResult Put(uint32_t id, int32_t value);
};

class ConnectionPoint;

class Container final : public HostObject<IConnectionPointContainerLite> {
 public:
  using HostObject::HostObject;
  HResult EnumConnectionPoints(void**) override { return E_NOTIMPL; }
  HResult FindConnectionPoint(const ComGuid& iid, IConnectionPointLite** out) override;
};

// Keeps the event sinks that plug-ins register. Advise and Unadvise work on Host::Sinks and also
// keep the cookie of the row being created or released up to date.
class ConnectionPoint final : public HostObject<IConnectionPointLite> {
 public:
  using HostObject::HostObject;
  HResult GetConnectionInterface(ComGuid* out) override { return Controls::Answer(out, IID_IWMPEvents); }
  HResult GetConnectionPointContainer(IConnectionPointContainerLite** out) override;
  HResult Advise(IUnknownLite* sink, uint32_t* cookie) override;
  HResult Unadvise(uint32_t cookie) override;
  HResult EnumConnections(void**) override { return E_NOTIMPL; }
};

// The object handed to each plug-in's SetCore. Only the controls and the settings can be fetched
// from it by a getter; the connection points are reached through QueryInterface.
class Core final : public HostObject<IWMPCoreLite> {
 public:
  using HostObject::HostObject;
  DISPATCH_METHODS
  HResult close() override { return E_NOTIMPL; }
  HResult get_URL(char16_t**) override { return E_NOTIMPL; }
  HResult put_URL(const char16_t*) override { return E_NOTIMPL; }
  HResult get_openState(int32_t*) override { return E_NOTIMPL; }
  HResult get_playState(int32_t*) override { return E_NOTIMPL; }
  HResult get_controls(IWMPControlsLite** out) override;
  HResult get_settings(IWMPSettingsLite** out) override;
  HResult get_currentMedia(void**) override { return E_NOTIMPL; }
  HResult put_currentMedia(void*) override { return E_NOTIMPL; }
  HResult get_mediaCollection(void**) override { return E_NOTIMPL; }
  HResult get_playlistCollection(void**) override { return E_NOTIMPL; }
  HResult get_versionInfo(char16_t**) override { return E_NOTIMPL; }
  HResult launchURL(const char16_t*) override { return E_NOTIMPL; }
  HResult get_network(void**) override { return E_NOTIMPL; }
  HResult get_currentPlaylist(void**) override { return E_NOTIMPL; }
  HResult put_currentPlaylist(void*) override { return E_NOTIMPL; }
  HResult get_cdromCollection(void**) override { return E_NOTIMPL; }
  HResult get_closedCaption(void**) override { return E_NOTIMPL; }
  HResult get_isOnline(VariantBool*) override { return E_NOTIMPL; }
  HResult get_error(void**) override { return E_NOTIMPL; }
  HResult get_status(char16_t**) override { return E_NOTIMPL; }
};

#undef DISPATCH_METHODS

// The state behind the node's opaque State pointer. It owns the five COM objects by value, so they
// live exactly as long as it does, whatever references plug-ins still count.
class Host {
 public:
  explicit Host(WmpPluginHost* node)
      : Node_(node), CoreObject(this), SettingsObject(this), ControlsObject(this), Point(this), Points(this) {}
  WmpPluginHost* Node_;
  // Starts at 1 for the node's own hold. Wmp_Destruct deletes the host without consulting it.
  uint32_t RefCount = 1;
  Core CoreObject;
  Settings SettingsObject;
  Controls ControlsObject;
  ConnectionPoint Point;
  Container Points;
  // Slot i belongs to cookie i + 1. Each entry holds a reference to the sink's IID_IWMPEvents
  // interface.
  IUnknownLite* Sinks[WMP_MAX_SINKS] = {};
  // Grows only in Wmp_Construct. Later code keeps pointers to elements and derives parameter ids
  // from their positions, so rows must not be added, moved or removed afterwards.
  std::vector<PluginRow> Rows;
  // Non-null only while CreatePlugin is at work, so that an Advise made from inside SetCore is
  // credited to the right row.
  PluginRow* Creating = nullptr;
  // The counterpart for ReleasePlugin: an Unadvise made from inside SetCore(nullptr) clears the
  // cookie of this row.
  PluginRow* Releasing = nullptr;
  // Set by Wmp_SetWindow and not owned; while it is null, key presses are dropped.
  PlatWindow* KeyWindow = nullptr;
};

// Any of the five objects answers for all the interfaces, and IID_IUnknown leads to the Core
// object from each of them, which gives the group the single identity COM asks for.
template <typename Interface>
HResult HostObject<Interface>::QueryInterface(const ComGuid& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Each cast to the interface type comes before the conversion to void*, so the pointer handed
  // out is the address of that very interface.
  void* found = nullptr;
  if (iid == IID_IUnknown || iid == IID_IWMPCore) found = static_cast<IWMPCoreLite*>(&host_->CoreObject);
  if (iid == IID_IConnectionPointContainer) found = static_cast<IConnectionPointContainerLite*>(&host_->Points);
  if (iid == IID_IWMPControls) found = static_cast<IWMPControlsLite*>(&host_->ControlsObject);
  if (iid == IID_IWMPSettings) found = static_cast<IWMPSettingsLite*>(&host_->SettingsObject);
  if (iid == IID_IConnectionPoint) found = static_cast<IConnectionPointLite*>(&host_->Point);
  if (!found) return E_NOINTERFACE;
  *out = found;
  // The pointer handed out carries a reference, as the caller will release it; the other getters
  // of this host count in the same way.
  ++host_->RefCount;
  return S_OK;
}
template <typename Interface>
uint32_t HostObject<Interface>::AddRef() {
  return ++host_->RefCount;
}
template <typename Interface>
uint32_t HostObject<Interface>::Release() {
  // Stops at 1 and frees nothing, so a plug-in that releases once too often cannot bring the count
  // to zero or wrap it round.
  return host_->RefCount > 1 ? --host_->RefCount : 1;
}

// Posts the key down and then up, so the plug-in's call returns without waiting for the window to
// handle them. The up message carries bit 31, the mark of a released key in the standard key
// message. Without a key window it still answers S_OK.
HResult Controls::Press(uint32_t key) {
  if (PlatWindow* w = host_->KeyWindow) {
    (void)PlatMsg_Post(w, PLATWM_KEYDOWN, key, 0);
    (void)PlatMsg_Post(w, PLATWM_KEYUP, key, static_cast<intptr_t>(0x80000000u));
  }
  return S_OK;
}

// Null while there is no platform or no player; Settings then reads 0 and ignores writes.
Node* PlayerOf(Host* host) {
  Platform* p = Platform_Of(host->Node_);
  return p ? p->Player : nullptr;
}
int32_t Settings::Get(uint32_t id) {
  Node* player = PlayerOf(host_);
  const int32_t v = player ? Node_GetInt(player, id) : 0;
  // Repeat is reduced to on or off, because plug-ins see it only as the "loop" mode: a stored 2
  // reads as 1.
  return id == PLAYER_REPEAT ? (v ? 1 : 0) : v;
}
HResult Settings::Put(uint32_t id, int32_t value) {
  if (Node* player = PlayerOf(host_)) (void)Node_SetInt(player, id, value);
  return S_OK;
}

HResult Container::FindConnectionPoint(const ComGuid& iid, IConnectionPointLite** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // IID_IWMPEvents is the one event interface offered; a request for any other leaves *out null.
  if (!(iid == IID_IWMPEvents)) return E_NOTIMPL;
  *out = &host_->Point;
  ++host_->RefCount;
  return S_OK;
}

HResult ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainerLite** out) {
  if (!out) return E_POINTER;
  *out = &host_->Points;
  ++host_->RefCount;
  return S_OK;
}

// Takes the first free slot and answers its number plus one, so that 0 can mean "not connected":
// with slots 0 and 1 in use the new cookie is 3. A full table answers E_NOTIMPL.
HResult ConnectionPoint::Advise(IUnknownLite* sink, uint32_t* cookie) {
  if (!sink || !cookie) return E_POINTER;
  for (int i = 0; i < WMP_MAX_SINKS; ++i) {
    if (host_->Sinks[i]) continue;
    void* events = nullptr;
    // The query also adds the reference that the slot keeps until Unadvise gives it up; a sink
    // without this interface takes no slot.
    const HResult r = sink->QueryInterface(IID_IWMPEvents, &events);
    if (!Succeeded(r)) return r;
    host_->Sinks[i] = static_cast<IUnknownLite*>(events);
    *cookie = static_cast<uint32_t>(i + 1);
    // Remembered so that ReleasePlugin can disconnect a plug-in that does not do it by itself.
    if (host_->Creating) host_->Creating->Cookie = *cookie;
    return S_OK;
  }
  return E_NOTIMPL;
}

HResult ConnectionPoint::Unadvise(uint32_t cookie) {
  // Checked before the subtraction below, which would wrap for cookie 0. A valid cookie whose slot
  // is already empty still answers S_OK.
  if (cookie == 0 || cookie > static_cast<uint32_t>(WMP_MAX_SINKS)) return E_INVALIDARG;
  if (IUnknownLite* sink = host_->Sinks[cookie - 1]) sink->Release();
  host_->Sinks[cookie - 1] = nullptr;
  // Tells ReleasePlugin that the plug-in has disconnected itself, so the slot is not given up a
  // second time.
  if (host_->Releasing) host_->Releasing->Cookie = 0;
  return S_OK;
}

HResult Core::get_controls(IWMPControlsLite** out) {
  if (!out) return E_POINTER;
  *out = &host_->ControlsObject;
  ++host_->RefCount;
  return S_OK;
}
HResult Core::get_settings(IWMPSettingsLite** out) {
  if (!out) return E_POINTER;
  *out = &host_->SettingsObject;
  ++host_->RefCount;
  return S_OK;
}

// --- the plug-ins ----------------------------------------------------------------------------

WmpPluginHost* Self(Node* node) { return reinterpret_cast<WmpPluginHost*>(node); }
// Null after Wmp_Construct found no rows and after Wmp_Destruct, so callers that can run then must
// test it.
Host* HostOf(Node* node) { return reinterpret_cast<Host*>(Self(node)->State); }
// The methods this class overrides; ids that are not plug-in rows are passed on to them.
const NodeVmt* Inherited(Node* node) { return Node_GetInheritedVmt(node, WMP_HOST_CLASS); }

// The plug-in's class object from the library its class registers.
HResult CreateInstance(WmpPluginHost* h, PluginRow* row, IWMPPluginUILite** out) {
  *out = nullptr;
  // The path starts out empty. The class id is formatted again from its parsed form to build the
  // key name, and 64 units are ample for its 38 characters.
  char16_t clsid[64], path[MAXPATH] = {};
  ComGuid_Format(row->Clsid, clsid, 64);
  PlatRegKey key;
  // The unnamed value of InprocServer32 holds the path of the library, as COM registers it.
  const std::u16string server = std::u16string(u"CLSID\\") + clsid + u"\\InprocServer32";
  if (PlatReg_OpenClassesKey(server.c_str(), false, &key) != ERR_NONE ||
      PlatReg_ReadString(&key, u"", path, MAXPATH) != ERR_NONE)
    return CLASS_E_CLASSNOTAVAILABLE;
  // Opened once per row: when a released plug-in is created again, the library is already there.
  // This failure is the one reported from here; the others only return their code.
  if (!row->Library && PlatLibrary_Open(path, &row->Library) != ERR_NONE) {
    Error_Report(h, &h->Base, FOURCC("ERR_"), ERR_NOT_SUPPORTED);
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(PlatLibrary_GetProc(row->Library, "DllGetClassObject"));
  if (!getClassObject) return CLASS_E_CLASSNOTAVAILABLE;
  void* factory = nullptr;
  HResult r = getClassObject(row->Clsid, IID_IClassFactory, &factory);
  // A call that claims success but gives no object is turned into E_FAIL, so the caller needs to
  // test nothing but the result.
  if (!Succeeded(r) || !factory) return Succeeded(r) ? E_FAIL : r;
  auto* f = static_cast<IClassFactoryLite*>(factory);
  void* plugin = nullptr;
  r = f->CreateInstance(nullptr, IID_IWMPPluginUI, &plugin);
  // Released before the result is examined, so that the success and failure paths both let go of
  // the factory.
  f->Release();
  if (!Succeeded(r) || !plugin) return Succeeded(r) ? E_FAIL : r;
  *out = static_cast<IWMPPluginUILite*>(plugin);
  return S_OK;
}

// SetCore inside a fault guard: a fault answers false (and the plug-in is
// not touched again).
bool GuardedSetCore(IWMPPluginUILite* plugin, IWMPCoreLite* core, volatile HResult* result) {
  // sigsetjmp is told to save the signal mask, so a jump out of a signal handler restores it too.
  // The result is volatile because it is written between the sigsetjmp and a possible jump back.
  FaultGuard guard;
  FaultGuard_Arm(&guard);
  bool faulted = false;
  if (sigsetjmp(guard.Jump, 1) == 0)
    *result = plugin->SetCore(core);
  else
    faulted = true;
  // Reached on both paths, so the guard on this stack frame does not stay armed after the return.
  FaultGuard_Disarm(&guard);
  return !faulted;
}

// Plug-ins that faulted: never called again, kept for the process's life.
std::vector<IWMPPluginUILite*>& AbandonedPlugins() {
  // Allocated and never deleted, so the list outlasts the destructors of static objects at exit.
  static auto* plugins = new std::vector<IWMPPluginUILite*>;
  return *plugins;
}

void SaveConfig(WmpPluginHost* h) { (void)Config_Save(Context_Of(h)); }

// Answers whether the row has a running plug-in afterwards. An unchecked row is left alone and a
// running one is not created twice, so callers must set Enabled first.
bool CreatePlugin(WmpPluginHost* h, PluginRow* row) {
  Host* host = HostOf(&h->Base);
  if (!row->Enabled || row->Plugin) return row->Plugin != nullptr;
  // Must be set before SetCore, since plug-ins may call Advise from inside it.
  host->Creating = row;
  IWMPPluginUILite* plugin = nullptr;
  if (Succeeded(CreateInstance(h, row, &plugin))) {
    volatile HResult result = E_FAIL;
    if (!GuardedSetCore(plugin, &host->CoreObject, &result)) {
      // Its state is unknown: never called again (not even released: it
      // is kept aside), and left out from the next start on.
      AbandonedPlugins().push_back(plugin);
      row->Enabled = 0;
      // Wmp_Enum lists class ids only while Set is on. Without this the saved configuration would
      // hold no list, and the next start would check the plug-in again if it is among the known
      // ones.
      h->Set = 1;
      // Cleared before the notification and the save, so that code run by them does not see a
      // creation still in progress.
      host->Creating = nullptr;
      // The parameter id comes from the row's position in the vector: the third row gives WMP_ROW
      // + 2.
      Node_Notify(&h->Base, WMP_ROW + static_cast<uint32_t>(row - host->Rows.data()));
      SaveConfig(h);
      return false;
    }
    if (Succeeded(result)) {
      // The row takes its own reference and the Release below drops the one from creation. After a
      // failed SetCore that Release drops the only one held here.
      plugin->AddRef();
      row->Plugin = plugin;
      row->CreatedOnce = 1;
    }
    plugin->Release();
  }
  host->Creating = nullptr;
  return row->Plugin != nullptr;
}

// The order matters: SetCore(nullptr) lets the plug-in drop the core and disconnect itself, a
// cookie still left is disconnected for it, and only then does the row's reference go. Enabled and
// Library are not changed.
void ReleasePlugin(Host* host, PluginRow* row) {
  if (!row->Plugin) return;
  host->Releasing = row;
  (void)row->Plugin->SetCore(nullptr);
  if (row->Cookie) (void)host->Point.Unadvise(row->Cookie);
  row->Plugin->Release();
  row->Plugin = nullptr;
  host->Releasing = nullptr;
}

// The rows stay checked, so the next application window brings the same plug-ins back.
void ReleaseAll(Host* host) {
  for (PluginRow& row : host->Rows) ReleasePlugin(host, &row);
}

int OnContextChange(void* data) {
  auto* h = static_cast<WmpPluginHost*>(data);
  Host* host = HostOf(&h->Base);
  Platform* p = Platform_Of(h);
  const int32_t active = p && p->AppWindow ? 1 : 0;
  // Only the step between no window and a window counts; a notification that does not change this
  // leaves the plug-ins running.
  if (active == h->Active) return 0;
  h->Active = active;
  if (!active) {
    ReleaseAll(host);
    return 0;
  }
  // While Set is off the checks are only defaults, so one that cannot be created is unchecked.
  // With Set on the row stays checked and the saved choice survives a failed start.
  for (PluginRow& row : host->Rows)
    if (!CreatePlugin(h, &row) && row.Enabled && !h->Set) row.Enabled = 0;
  // The list is fixed now (the field, not the param: its post-set hook is
  // for the list that config.xml brings).
  h->Set = 1;
  return 0;
}

bool IsKnown(const ComGuid& clsid) {
  for (const ComGuid& k : kKnownPlugins)
    if (k == clsid) return true;
  return false;
}

// An error return makes the class drop out. That happens for a media player version below 10, for
// a second host and for a registry without usable plug-ins.
ErrorCode Wmp_Construct(WmpPluginHost* h) {
  Platform* p = Platform_Of(h);
  if (!p || p->Device.Wmv < kFirstWithPlugins) return ERR_NOT_SUPPORTED;
  // The count starts at -1, so the first host brings it to 0. A second would bring it to 1; it
  // takes its step back and is refused.
  if (++g_hosts != 0) {
    --g_hosts;
    return ERR_DEVICE;
  }
  auto* host = new Host(h);
  h->State = reinterpret_cast<WmpHostState*>(host);
  PlatRegKey key;
  if (PlatReg_OpenKey(PlatRegHive::LocalMachine, u"SOFTWARE\\Microsoft\\MediaPlayer\\UIPlugins", false, &key) ==
      ERR_NONE) {
    char16_t name[MAXPATH];
    // Runs until the enumeration fails, which marks the end of the subkeys.
    for (size_t i = 0; PlatReg_EnumKey(&key, i, name, MAXPATH) == ERR_NONE; ++i) {
      PluginRow row{};
      PlatRegKey sub;
      uint32_t caps = 0;
      // Subkeys whose name is no class id, or whose Capabilities value is absent or not 1, are
      // passed over and use up no row number.
      if (!ComGuid_Parse(name, &row.Clsid) || PlatReg_OpenSubKey(&key, name, false, &sub) != ERR_NONE ||
          PlatReg_ReadDword(&sub, u"Capabilities", &caps) != ERR_NONE || caps != 1)
        continue;
      char16_t text[MAXPATH] = {};
      // The label is the first text that can be read: FriendlyName, Description, then the unnamed
      // value of the class key. If all three fail, the subkey's own name serves.
      PlatRegKey clsidKey;
      if (PlatReg_ReadString(&sub, u"FriendlyName", text, MAXPATH) != ERR_NONE &&
          PlatReg_ReadString(&sub, u"Description", text, MAXPATH) != ERR_NONE &&
          (PlatReg_OpenClassesKey((std::u16string(u"CLSID\\") + name).c_str(), false, &clsidKey) != ERR_NONE ||
           PlatReg_ReadString(&clsidKey, u"", text, MAXPATH) != ERR_NONE))
        Wcs_Copy(text, MAXPATH, name);
      // The label below is stored under the current row count, which is the index this row is
      // about to get, so it must come before push_back: with two rows present the third is
      // labelled as WMP_ROW + 2.
      row.Enabled = IsKnown(row.Clsid) ? 1 : 0;
      (void)Lang_SetText(&p->Texts, false, WMP_HOST_CLASS, static_cast<int32_t>(WMP_ROW + host->Rows.size()), text);
      host->Rows.push_back(row);
    }
  }
  if (host->Rows.empty()) {
    // The class drops out; its destructor is not called.
    delete host;
    h->State = nullptr;
    --g_hosts;
    return ERR_NOT_SUPPORTED;
  }
  // Added last, when nothing can fail any more, so the error returns above have no listener to
  // remove.
  Node_AddListener(&Context_Of(h)->Base.Base, PLATFORM_APP_WINDOW, OnContextChange, h);
  return ERR_NONE;
}

void Wmp_Destruct(WmpPluginHost* h) {
  Host* host = HostOf(&h->Base);
  if (!host) return;
  // Removed first, so that a change of the application window cannot reach a host that is being
  // taken apart.
  Node_RemoveListener(&Context_Of(h)->Base.Base, PLATFORM_APP_WINDOW, OnContextChange, h);
  // Must come before the libraries are closed, because releasing a plug-in runs code inside its
  // library.
  if (h->Active) ReleaseAll(host);
  for (PluginRow& row : host->Rows) PlatLibrary_Close(row.Library);
  for (IUnknownLite*& sink : host->Sinks)
    if (sink) sink->Release();
  delete host;
  h->State = nullptr;
  // Lets a later host be constructed in the same process.
  --g_hosts;
}

// Whether id is one of the rows counted from base, WMP_ROW or WMP_ROW_CLSID. With three rows base
// + 2 is the last that fits. Testing id >= base first keeps the subtraction from wrapping, and
// without a host nothing matches.
bool IsRow(Node* node, uint32_t id, uint32_t base) {
  Host* host = HostOf(node);
  return host && id >= base && id - base < host->Rows.size();
}

// The list is the inherited ids, the rows, the separator, the notice and last the class ids of the
// checked rows. The class ids must follow Set in what is saved, because reading Set unchecks all
// the rows.
ErrorCode Wmp_Enum(Node* node, Array* outIds) {
  Array inherited;
  Array_InitOn(&inherited, nullptr);
  if (const ErrorCode e = Inherited(node)->Enum(node, &inherited)) {
    Array_Free(&inherited);
    return e;
  }
  std::vector<uint32_t> ids;
  for (size_t i = 0; i < Array_Count<uint32_t>(&inherited); ++i) {
    const uint32_t id = Array_Data<uint32_t>(&inherited)[i];
    // Both are in the class table too; they are taken out here and added again below, so that they
    // stand once and after the rows.
    if (id != kSeparator && id != WMP_NOTICE) ids.push_back(id);
  }
  Array_Free(&inherited);
  Host* host = HostOf(node);
  for (uint32_t i = 0; i < host->Rows.size(); ++i) ids.push_back(WMP_ROW + i);
  ids.push_back(kSeparator);
  ids.push_back(WMP_NOTICE);
  // Row numbers are kept, not closed up: with rows 0 and 2 checked out of three, the ids are
  // WMP_ROW_CLSID and WMP_ROW_CLSID + 2.
  if (Self(node)->Set)
    for (uint32_t i = 0; i < host->Rows.size(); ++i)
      if (host->Rows[i].Enabled) ids.push_back(WMP_ROW_CLSID + i);
  return Array_Append(outIds, ids.data(), ids.size() * sizeof(uint32_t), 0) ? ERR_NONE : ERR_OUT_OF_MEMORY;
}

uintptr_t Wmp_Meta(Node* node, uint32_t id, uint32_t kind) {
  // Other kinds answer 0 here and are not passed on, since the inherited method has no table entry
  // for a row.
  if (IsRow(node, id, WMP_ROW)) return kind == META_TYPE ? kRowType : 0;
  if (IsRow(node, id, WMP_ROW_CLSID)) {
    if (kind == META_TYPE) return kClsidType;
    // The value is binary, so its size is given in bytes: 16 for a class id.
    if (kind == META_STRING_SIZE) return sizeof(ComGuid);
    return 0;
  }
  return Inherited(node)->Meta(node, id, kind);
}

ErrorCode Wmp_Get(Node* node, uint32_t id, void* out, size_t size) {
  Host* host = HostOf(node);
  if (IsRow(node, id, WMP_ROW)) {
    // A larger buffer is accepted, but only the first four bytes are written.
    if (!out || size < sizeof(int32_t)) return ERR_INVALID_PARAM;
    std::memcpy(out, &host->Rows[id - WMP_ROW].Enabled, sizeof(int32_t));
    return ERR_NONE;
  }
  if (IsRow(node, id, WMP_ROW_CLSID)) {
    if (!out || size < sizeof(ComGuid)) return ERR_INVALID_PARAM;
    std::memcpy(out, &host->Rows[id - WMP_ROW_CLSID].Clsid, sizeof(ComGuid));
    return ERR_NONE;
  }
  return Inherited(node)->Get(node, id, out, size);
}

// Handles a checkbox change for a row and a class id read back from the configuration; other ids
// go to the inherited method.
ErrorCode Wmp_Set(Node* node, uint32_t id, const void* data, size_t size) {
  WmpPluginHost* h = Self(node);
  Host* host = HostOf(node);
  if (IsRow(node, id, WMP_ROW)) {
    int32_t value = 0;
    // Missing or short data leaves 0, which unchecks the row.
    if (data && size >= sizeof(value)) std::memcpy(&value, data, sizeof(value));
    value = value ? 1 : 0;
    PluginRow* row = &host->Rows[id - WMP_ROW];
    if (row->Enabled == value) return ERR_NONE;
    // Stored before CreatePlugin runs, which does nothing for an unchecked row.
    row->Enabled = value;
    // Without an application window only the check is recorded; OnContextChange creates the
    // plug-in once there is one.
    if (h->Active) {
      if (!value) {
        ReleasePlugin(host, row);
      } else if (!CreatePlugin(h, row)) {
        // A plug-in that ran once in this run comes back at the next start
        // (the row stays checked, and the window asks for a restart); any
        // other is refused.
        if (row->CreatedOnce) {
          if (Platform* p = Platform_Of(&h->Base)) p->ChangeFlags |= PLATFORM_CHANGED_UI;
        } else {
          row->Enabled = 0;
          Error_Report(h, &h->Base, FOURCC("ERR_"), ERR_NOT_SUPPORTED);
        }
      }
    }
    return ERR_NONE;
  }
  // Accepts a fixed range of ids and not just the present rows, because the saved numbers may come
  // from a different set of plug-ins. The row is found by class id: a value saved under
  // WMP_ROW_CLSID + 2 checks row 0 if the plug-in is there now. An id that matches no row is
  // dropped.
  if (id >= WMP_ROW_CLSID && id < WMP_ROW_CLSID + 0x1000) {
    if (h->Set && data && size >= sizeof(ComGuid)) {
      ComGuid clsid;
      std::memcpy(&clsid, data, sizeof(clsid));
      for (PluginRow& row : host->Rows)
        if (row.Clsid == clsid) row.Enabled = 1;
    }
    return ERR_NONE;
  }
  return Inherited(node)->Set(node, id, data, size);
}

// Set turned on: every row unchecked; the saved class ids that follow in
// config.xml check the chosen ones again.
ErrorCode Wmp_OnSet(WmpPluginHost* h) {
  if (h->Set)
    for (PluginRow& row : HostOf(&h->Base)->Rows) row.Enabled = 0;
  return ERR_NONE;
}

int HexValue(char16_t c) { return Wcs_HexDigitValue(c); }

}  // namespace

// Without a host this does nothing. The pointer is kept as it is, so the caller has to set another
// window, or null, before the window is destroyed.
void Wmp_SetWindow(const void* anyNode, PlatWindow* window) {
  Node* node = Node_FindSingleton(anyNode, WMP_HOST_CLASS);
  if (Host* host = node ? HostOf(node) : nullptr) host->KeyWindow = window;
}

// Accepts exactly 38 units: 32 hex digits, four dashes and two braces. On failure *out is left as
// it was.
bool ComGuid_Parse(const char16_t* text, ComGuid* out) {
  // {8-4-4-4-12}
  if (!text || Wcs_Len(text) != 38 || text[0] != u'{' || text[37] != u'}') return false;
  uint8_t bytes[16];
  size_t b = 0;
  for (size_t i = 1; i < 37;) {
    // The dashes stand after the groups of 8, 4, 4 and 4 digits, counted from the brace at 0. Each
    // group has an even length, so the digit pairs below do not straddle a dash, and 16 bytes come
    // out in all.
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (text[i] != u'-') return false;
      ++i;
      continue;
    }
    const int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[b++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  // The first three groups are numbers written with the highest digit first, so they are put
  // together by shifts and do not depend on the machine's byte order: 7A AC 2B 28 becomes
  // 0x7AAC2B28. The last eight bytes are copied in text order.
  out->Data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  out->Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  out->Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  std::memcpy(out->Data4, bytes + 8, 8);
  return true;
}

// The reverse of ComGuid_Parse, in upper case. The text takes 38 units and a terminator, so count
// should be at least 39.
void ComGuid_Format(const ComGuid& g, char16_t* out, size_t count) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string t = u"{";
  // Writes a fixed number of digits, highest first, with leading zeros: 0x4052 with four digits is
  // shifted by 12, 8, 4 and 0 and gives "4052".
  auto put = [&](uint32_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) t += kHex[(v >> (i * 4)) & 0xF];
  };
  put(g.Data1, 8);
  t += u'-';
  put(g.Data2, 4);
  t += u'-';
  put(g.Data3, 4);
  t += u'-';
  put(g.Data4[0], 2);
  put(g.Data4[1], 2);
  t += u'-';
  for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
  t += u'}';
  Wcs_Copy(out, count, t.c_str());
}

// The class as the framework sees it. A singleton, so Wmp_SetWindow can find it from any node; the
// four overridden methods add the rows, which cannot be listed here. Storing Set as a parameter
// runs Wmp_OnSet, while writing the field directly does not.
const MetaEntry g_WmpPluginHostClass[] = {
    MetaClass(WMP_HOST_CLASS),
    MetaSize<WmpPluginHost>(),
    MetaFlags(CFLAG_SINGLETON | CFLAG_SETTINGS | CFLAG_SAVE),
    MetaText(CTEXT_NAME, u"WMP UI plugins"),
    MetaText(CTEXT_PAGE, u"WMP UI plugins"),
    MetaCreate<Wmp_Construct>(),
    MetaDelete<Wmp_Destruct>(),
    META_METHOD(NodeVmt, Enum, Wmp_Enum),
    META_METHOD(NodeVmt, Get, Wmp_Get),
    META_METHOD(NodeVmt, Set, Wmp_Set),
    META_METHOD(NodeVmt, Meta, Wmp_Meta),
    MetaName(WMP_SET, u"Set"),
    MetaType(WMP_SET, TYPE_BOOL | TFLAG_SAVE),
    META_STORE(WMP_SET, TYPE_BOOL, WmpPluginHost, Set),
    MetaPostSet<Wmp_OnSet>(WMP_SET),
    MetaType(WMP_NOTICE, TYPE_NONE | TFLAG_SETTING),
    MetaType(kSeparator, TYPE_NONE | TFLAG_SETTING),
    MetaEnd(FOURCC("NODE")),
};
