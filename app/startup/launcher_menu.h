// LauncherMenuSetting (QYXR): whether the outside launcher shell's menu
// lists the player, through the launcher menu module libqyx.so shipped in
// the program's own folder. The module is loaded by that full path only
// (platform/media/modules.h: PlatLibrary), never found by a search; without it,
// or without its exports, the setting reads 0 and writes change nothing.
// The advanced settings show it as their ShellMenu row.
#pragma once

#include <type_traits>

#include "framework/object/node.h"

inline constexpr FourCC LAUNCHER_MENU_CLASS = FOURCC("QYXR");
inline constexpr uint32_t LAUNCHER_MENU_REGISTERED = 0x100;  // bool, not saved
// The module's file in the program's folder.
inline constexpr const char16_t* LAUNCHER_MENU_MODULE = u"libqyx.so";

struct PlatLibrary;

// The module's exports: the product name is the context's ProjName.
using QyxRegisterFn = int (*)(const char16_t* product, int registerIt);
using QyxIsRegisteredFn = int (*)(const char16_t* product);

struct LauncherMenuSetting {
  Node Base;
  PlatLibrary* Module;
  QyxRegisterFn Register;
  QyxIsRegisteredFn IsRegistered;
};
static_assert(std::is_standard_layout_v<LauncherMenuSetting>);

extern const MetaEntry g_LauncherMenuClass[];
