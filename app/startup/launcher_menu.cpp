/*
 * Backs one boolean setting with a module that is opened while the singleton is constructed. The
 * class table routes reads and writes to IsRegistered, which asks the module afresh each time, so
 * no value is cached here. Construction has to come first, since it fills the pointers that the
 * getter and setter test before they call.
 */
#include "app/startup/launcher_menu.h"

#include <cstring>

#include "framework/context/platform.h"
#include "framework/object/context.h"
#include "framework/text/wcs.h"
#include "platform/media/modules.h"

namespace {

void ProductName(LauncherMenuSetting* s, char16_t* out) {
  out[0] = 0;
  (void)Node_GetString(&Context_Of(s)->Base.Base, CONTEXT_PROJ_NAME, out, MAXPATH);
}

ErrorCode LauncherMenu_Construct(LauncherMenuSetting* s) {
  char16_t path[MAXPATH];
  // The length test leaves room for the terminator, so the joined path is never cut short. A
  // failure here still answers ERR_NONE and leaves the object usable without a module.
  if (Platform_GetModuleFolder(Context_Of(s), LAUNCHER_MENU_CLASS, path, MAXPATH) != ERR_NONE ||
      Wcs_Len(path) + Wcs_Len(LAUNCHER_MENU_MODULE) >= MAXPATH)
    return ERR_NONE;
  Wcs_Cat(path, MAXPATH, LAUNCHER_MENU_MODULE);
  if (PlatLibrary_Open(path, &s->Module) != ERR_NONE) return ERR_NONE;  // the class exists without it
  s->Register = reinterpret_cast<QyxRegisterFn>(PlatLibrary_GetProc(s->Module, "QyxRegister"));
  s->IsRegistered = reinterpret_cast<QyxIsRegisteredFn>(PlatLibrary_GetProc(s->Module, "QyxIsRegistered"));
  return ERR_NONE;
}

void LauncherMenu_Destruct(LauncherMenuSetting* s) {
  PlatLibrary_Close(s->Module);
  s->Module = nullptr;
  s->Register = nullptr;
  s->IsRegistered = nullptr;
}

int32_t IsRegistered(LauncherMenuSetting* s) {
  if (!s->IsRegistered) return 0;
  char16_t name[MAXPATH];
  ProductName(s, name);
  return s->IsRegistered(name) ? 1 : 0;
}

ErrorCode LauncherMenu_IsRegistered(LauncherMenuSetting* s, uint32_t, void* out, size_t size) {
  if (!out || size < sizeof(int32_t)) return ERR_INVALID_PARAM;
  const int32_t value = IsRegistered(s);
  std::memcpy(out, &value, sizeof(value));
  return ERR_NONE;
}

ErrorCode LauncherMenu_SetRegistered(LauncherMenuSetting* s, uint32_t, const void* data, size_t size) {
  // Missing or short data counts as 0. Other values become 0 or 1, so that 5 compares equal to a
  // registered state of 1.
  int32_t value = 0;
  if (data && size >= sizeof(value)) std::memcpy(&value, data, sizeof(value));
  value = value ? 1 : 0;
  // The module is called only on a change; writing the current state again does nothing.
  if (value != IsRegistered(s) && s->Register) {
    char16_t name[MAXPATH];
    ProductName(s, name);
    (void)s->Register(name, value);  // the module's answer is not the setting's
  }
  return ERR_NONE;
}

}  // namespace

const MetaEntry g_LauncherMenuClass[] = {
    MetaClass(LAUNCHER_MENU_CLASS),
    MetaSize<LauncherMenuSetting>(),
    MetaFlags(CFLAG_SINGLETON),
    MetaCreate<LauncherMenu_Construct>(),
    MetaDelete<LauncherMenu_Destruct>(),
    MetaName(LAUNCHER_MENU_REGISTERED, u"Registered"),
    MetaType(LAUNCHER_MENU_REGISTERED, TYPE_BOOL),
    MetaGet<LauncherMenu_IsRegistered>(LAUNCHER_MENU_REGISTERED),
    MetaSet<LauncherMenu_SetRegistered>(LAUNCHER_MENU_REGISTERED),
    MetaEnd(FOURCC("NODE")),
};
