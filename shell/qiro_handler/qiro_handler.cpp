// The protocol handler class, its class factory and the library's exports.
#include "shell/qiro_handler/qiro_handler.h"

#include <new>

#include "shell/com_object.h"
#include "shell/host.h"
#include "shell/qiro_handler/launch_url.h"
#include "shell/registrar.h"

#define QIRO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The class id repeats CLSID_QiroHandler as text. Change both together, or DllGetClassObject
// refuses the id that was registered.
constexpr const char16_t* kScript =
    u"HKCR\n"
    u"{\n"
    u"  NoRemove CLSID\n"
    u"  {\n"
    u"    ForceRemove {50CABFC1-93C2-4749-A1E4-874CC896FE12} = s 'QiroHandler Class'\n"
    u"    {\n"
    u"      InprocServer32 = s '%MODULE%'\n"
    u"      {\n"
    u"        val ThreadingModel = s 'Free'\n"
    u"      }\n"
    u"    }\n"
    u"  }\n"
    u"}\n";

class Handler final : public ShellObject<Handler, IInternetProtocolLite> {
 public:
  static constexpr HResult kNoOut = E_POINTER;
  // IInternetProtocolLite derives from the root interface, so the one pointer QueryInterface hands
  // out serves both ids.
  static bool Answers(const ComGuid& iid) { return iid == IID_IInternetProtocolRoot || iid == IID_IInternetProtocol; }
  // The browser hears of success only when the program started.
  HResult Start(const char16_t* url, IInternetProtocolSinkLite* sink, void*, uint32_t, uintptr_t) override {
    const HResult result = url ? Handler_LaunchUrl(url) : E_FAIL;
    // The sink is optional and is used only during this call, so no reference to it is kept.
    if (sink) (void)sink->ReportResult(result, 0, nullptr);
    return result;
  }
  HResult Continue(void*) override { return S_OK; }
  HResult Abort(HResult, uint32_t) override { return S_OK; }
  HResult Terminate(uint32_t) override { return E_NOTIMPL; }
  HResult Suspend() override { return E_NOTIMPL; }
  HResult Resume() override { return E_NOTIMPL; }
  // There is no content to deliver: a read succeeds with zero bytes.
  HResult Read(void*, uint32_t, uint32_t* read) override {
    if (read) *read = 0;
    return S_OK;
  }
  HResult Seek(int64_t, uint32_t, uint64_t*) override { return E_NOTIMPL; }
  HResult LockRequest(uint32_t) override { return S_OK; }
  HResult UnlockRequest() override { return S_OK; }
};

// The one factory lives as long as the library; its references and locks
// keep the library loaded.
class Factory final : public IClassFactoryLite {
 public:
  HResult QueryInterface(const ComGuid& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IClassFactory)) return E_NOINTERFACE;
    *out = static_cast<IClassFactoryLite*>(this);
    AddRef();
    return S_OK;
  }
  // References go to the library's count instead of a count of its own. The fixed results 2 here
  // and 1 in Release only tell callers that the object is still alive.
  uint32_t AddRef() override {
    ShellModule_Count().fetch_add(1);
    return 2;
  }
  uint32_t Release() override {
    ShellModule_Count().fetch_sub(1);
    return 1;
  }
  HResult CreateInstance(IUnknownLite* outer, const ComGuid& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    Handler* h = new (std::nothrow) Handler();
    if (!h) return E_OUTOFMEMORY;
    // The new handler starts with one reference. If the query succeeds the count goes 1, 2, and
    // back to 1 after Release, leaving the caller's; if it fails, Release takes it to 0 and
    // deletes the handler.
    const HResult r = h->QueryInterface(iid, out);
    h->Release();
    return r;
  }
  HResult LockServer(int32_t lock) override {
    ShellModule_Count().fetch_add(lock ? 1 : -1);
    return S_OK;
  }
};

// Not a ShellObject: the reference count in that base would add one to the library's count for as
// long as the library is loaded, and DllCanUnloadNow could not answer S_OK.
Factory g_factory;

HResult Register(bool install) {
  char16_t module[MAXPATH];
  // The address of a function in this library makes the lookup return the library's own file, not
  // the host program's.
  if (ShellHost_ModulePath(reinterpret_cast<const void*>(&Register), module, MAXPATH) != ERR_NONE) return E_FAIL;
  const RegistrarVariable variables[] = {{u"MODULE", module}};
  return Registrar_Run(kScript, variables, 1, install) == ERR_NONE ? S_OK : E_FAIL;
}

}  // namespace

QIRO_EXPORT HResult DllCanUnloadNow() { return ShellModule_Count().load() == 0 ? S_OK : S_FALSE; }

QIRO_EXPORT HResult DllGetClassObject(const ComGuid& clsid, const ComGuid& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!(clsid == CLSID_QiroHandler)) return CLASS_E_CLASSNOTAVAILABLE;
  // On success the factory's AddRef has counted the caller's reference, so the library stays
  // loaded until it is released.
  return g_factory.QueryInterface(iid, out);
}

QIRO_EXPORT HResult DllRegisterServer() { return Register(true); }

QIRO_EXPORT HResult DllUnregisterServer() { return Register(false); }
