/*
 * Loads a shared library and looks up the requested names in order, stopping at the first one
 * missing.
 */
#include "platform/os/system_library.h"

#include <dlfcn.h>

#include "platform/os/log.h"

bool PlatSystemLibrary_Resolve(const char* file, const char* const* names, void** slots, size_t count) {
  // The handle is never closed, since that could invalidate the addresses handed out.
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    Plat_Log("%s: %s", file, dlerror());
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    void* address = dlsym(handle, names[i]);
    if (!address) {
      Plat_Log("%s: no %s", file, names[i]);
      return false;
    }
    slots[i] = address;
  }
  return true;
}
