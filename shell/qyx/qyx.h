// The launcher menu module (libqyx.so): puts the player's group into the
// launcher shell's Multimedia menu and hands the entries' batch commands
// to the running player, or starts the player with them.
//
// Exports (C names): QyxMenu_GetModule, QyxRegister, QyxIsRegistered. On
// this host the library is "libqyx.so" beside the program, and the program
// it starts is the program's own file, "velmora", in the library's folder.
#pragma once

#include <cstdint>

#include "platform/media/decoder_object.h"

inline constexpr ComGuid IID_IQyxModule = {0x93B58548, 0xD5BD, 0x49DE, {0x87, 0x96, 0x81, 0xB2, 0x13, 0x7E, 0x47, 0x97}};
inline constexpr ComGuid IID_IQyxItem = {0x611AC38C, 0xFBCD, 0x49DA, {0x8E, 0x30, 0xD6, 0x6F, 0xEB, 0x02, 0x01, 0x82}};

// The shell's module interface, in its method order.
struct IQyxModuleLite : IUnknownLite {
  virtual HResult Version() = 0;  // answers 1
  virtual HResult Reserved1() = 0;
  virtual HResult Reserved2() = 0;
  // 1 for an unknown type name; else the result of asking the new item
  // for iid.
  virtual HResult CreateItem(const char16_t* typeName, void* reserved, const ComGuid& iid, void** out) = 0;
  virtual void Delete() = 0;

 protected:
  ~IQyxModuleLite() = default;
};

// The shell's item interface: 13 entries.
struct IQyxItemLite : IUnknownLite {
  virtual HResult Reserved0() = 0;
  virtual HResult Execute(void* reserved) = 0;
  virtual HResult Reserved1() = 0;
  virtual HResult Reserved2() = 0;
  virtual HResult Reserved3() = 0;
  virtual HResult Reserved4() = 0;
  virtual HResult Reserved5() = 0;
  virtual HResult Reserved6() = 0;
  virtual HResult Reserved7() = 0;
  virtual void Delete() = 0;

 protected:
  ~IQyxItemLite() = default;
};

using QyxMenuGetModuleFn = HResult (*)(IQyxModuleLite** out);
using QyxRegisterFn = HResult (*)(const char16_t* name, int32_t install);
using QyxIsRegisteredFn = int32_t (*)(const char16_t* name);

// The shell's side, as this host has it: its main window is published in
// the window directory of the product "Qyx" under this class, and takes a
// front frame as the request to unload its plug-ins; it then posts the
// named semaphore of QyxShell_EventName.
inline constexpr const char16_t* QYX_SHELL_PRODUCT = u"Qyx";
inline constexpr const char16_t* QYX_SHELL_WINDOW = u"QyxMenu_MainWindow";
inline constexpr uint32_t QYX_MSG_UNLOAD_PLUGINS = 0x806E;
inline constexpr uint32_t QYX_UNLOAD_WAIT_MS = 30000;
