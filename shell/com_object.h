// What the shell libraries' objects share: the library's count of live
// objects and server locks (DllCanUnloadNow, and the shell's unload), and
// reference counts changed with interlocked operations.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/media/decoder_object.h"

// Live objects and locks of this library.
std::atomic<int32_t>& ShellModule_Count();

// A reference count that starts at one and counts its object in the
// library's count while it lives.
class ShellRefCount {
 public:
  ShellRefCount() { ShellModule_Count().fetch_add(1); }
  ~ShellRefCount() { ShellModule_Count().fetch_sub(1); }
  ShellRefCount(const ShellRefCount&) = delete;
  ShellRefCount& operator=(const ShellRefCount&) = delete;
  uint32_t Add() { return count_.fetch_add(1) + 1; }
  // The count after the release; the caller deletes its object at 0.
  uint32_t Drop() { return count_.fetch_sub(1) - 1; }

 private:
  std::atomic<uint32_t> count_{1};
};

// IUnknown of an object: QueryInterface answers IUnknown and the ids
// Derived::Answers takes (Derived::kNoOut for a NULL out), and Release
// deletes the object at zero.
template <typename Derived, typename Interface>
class ShellObject : public Interface {
 public:
  HResult QueryInterface(const ComGuid& iid, void** out) override {
    if (!out) return Derived::kNoOut;
    *out = nullptr;
    if (!(iid == IID_IUnknown || Derived::Answers(iid))) return E_NOINTERFACE;
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return count_.Add(); }
  uint32_t Release() override {
    const uint32_t left = count_.Drop();
    if (!left) delete static_cast<Derived*>(this);
    return left;
  }

 private:
  ShellRefCount count_;
};
