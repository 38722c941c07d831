// UI plug-ins for the plug-in host's tests, in a library of their own as a
// device would carry them: one that takes the host and listens to its
// events, and one that faults inside SetCore.
#include "app/startup/wmp_plugin_host.h"
#include "tests/platform/os/crash_child.h"

namespace {

// DllGetClassObject matches the requested class id against these two to choose which static
// factory answers.
constexpr ComGuid kGood = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr ComGuid kFaulting = {0x66666666, 0x7777, 0x8888, {0x99, 0x99, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}};

IWMPCoreLite* g_core = nullptr;
int g_live = 0;  // plug-in objects alive

// The one instance is static, so Release only counts down and never deletes.
class Sink final : public IUnknownLite {
 public:
  HResult QueryInterface(const ComGuid& iid, void** out) override {
    if (!(iid == IID_IWMPEvents) && !(iid == IID_IUnknown)) return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override { return --refs_; }

 private:
  uint32_t refs_ = 1;
};
Sink g_sink;

// Heap object that starts with one reference, owned by its creator. g_live follows construction
// and the last Release.
class Plugin final : public IWMPPluginUILite {
 public:
  explicit Plugin(bool faults) : faults_(faults) { ++g_live; }
  HResult QueryInterface(const ComGuid& iid, void** out) override {
    if (!(iid == IID_IWMPPluginUI) && !(iid == IID_IUnknown)) return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    if (--refs_) return refs_;
    --g_live;
    delete this;
    return 0;
  }
  // A core attaches the plug-in and null detaches it. Attaching takes a reference on the core and
  // subscribes g_sink to its events; detaching undoes both.
  HResult SetCore(IWMPCoreLite* core) override {
    // Faults before any state changes, so g_core and the subscription stay as they were.
    if (faults_) crash_test::WriteFault();
    if (core) {
      core->AddRef();
      g_core = core;
      void* container = nullptr;
      if (Succeeded(core->QueryInterface(IID_IConnectionPointContainer, &container))) {
        IConnectionPointLite* point = nullptr;
        auto* c = static_cast<IConnectionPointContainerLite*>(container);
        if (Succeeded(c->FindConnectionPoint(IID_IWMPEvents, &point))) {
          (void)point->Advise(&g_sink, &cookie_);
          // The reference from FindConnectionPoint is kept here, because Unadvise needs the same
          // point and cookie later. The container is only needed for the lookup and is released at
          // once.
          point_ = point;
        }
        c->Release();
      }
    } else {
      if (point_) {
        (void)point_->Unadvise(cookie_);
        point_->Release();
        point_ = nullptr;
      }
      if (g_core) g_core->Release();
      g_core = nullptr;
    }
    return S_OK;
  }

 private:
  // Private, so only Release can destroy a plug-in. It drops neither the core nor the connection
  // point, so SetCore(nullptr) has to come before the last Release.
  ~Plugin() = default;
  bool faults_;
  uint32_t refs_ = 1;
  uint32_t cookie_ = 0;
  IConnectionPointLite* point_ = nullptr;
};

// Both instances are static, so the reference counts are fixed numbers and nothing is ever freed.
class Factory final : public IClassFactoryLite {
 public:
  explicit Factory(bool faults) : faults_(faults) {}
  HResult QueryInterface(const ComGuid&, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HResult CreateInstance(IUnknownLite*, const ComGuid& iid, void** out) override {
    auto* p = new Plugin(faults_);
    const HResult r = p->QueryInterface(iid, out);
    // Drops the creator's reference. On success the count goes 1, 2, 1 and the caller owns the
    // object; if the interface is refused it goes 1, 0 and the plug-in is deleted, which also
    // restores g_live.
    p->Release();
    return r;
  }
  HResult LockServer(int32_t) override { return S_OK; }

 private:
  bool faults_;
};
Factory g_goodFactory(false);
Factory g_faultingFactory(true);

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HResult DllGetClassObject(const ComGuid& clsid, const ComGuid& iid, void** out) {
  if (!(iid == IID_IClassFactory)) return E_NOINTERFACE;
  // The cast stores the interface pointer that the caller will read back from the void*. No AddRef
  // is needed, as the factory's count is constant.
  if (clsid == kGood) *out = static_cast<IClassFactoryLite*>(&g_goodFactory);
  else if (clsid == kFaulting) *out = static_cast<IClassFactoryLite*>(&g_faultingFactory);
  else return CLASS_E_CLASSNOTAVAILABLE;
  return S_OK;
}

// What the tests look at: the core the good plug-in holds, and how many
// plug-ins live.
__attribute__((visibility("default"))) IWMPCoreLite* WmpTestPlugin_Core() { return g_core; }
__attribute__((visibility("default"))) int WmpTestPlugin_Live() { return g_live; }

}  // extern "C"
