// Device facts and the small services the Platform builds on the host:
// what kind of device the program runs on, and opening URLs, help and the
// clipboard.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/types.h"

struct Context;
struct Node;

// DeviceModel of the emulator.
inline constexpr int32_t DEVICE_MODEL_EMULATOR = 72;

// The facts the Platform keeps (its device-fact parameters).
struct DeviceFacts {
  FourCC Lang;           // the UI language (saved in config.xml)
  int32_t Model;         // DeviceModel, 0 = unknown
  uint32_t UiCaps;       // UI capability bits
  int32_t Type;          // 1 Windows CE, 2 Pocket PC, 3 Smartphone
  int32_t Ver;           // OS version, major * 100 + minor
  int32_t Wmv;           // Windows Media version
  char16_t OemInfo[64];
  char16_t TypeName[20];
  char16_t VerName[20];
};

// Fills the facts; called once while the Platform is created.
void Device_Detect(Context* context, DeviceFacts* facts);
// Gives back what Device_Detect took; called while the Platform is destroyed.
void Platform_Shutdown(Context* context, DeviceFacts* facts);

// Opens a URL with the desktop's handler.
void Platform_ShellOpen(const char16_t* url);
// Handler of the Platform's Help event: opens the help file.
ErrorCode Platform_ShowHelp(Node* platform);
// Setter of the Platform's CopyToClipboard: puts the text on the clipboard.
ErrorCode Clipboard_SetText(Node* platform, uint32_t id, const void* data, size_t size);
// Getter of its has-choices sub-query: answers 0 (no choices).
ErrorCode Platform_GetClipboardParam(Node* platform, uint32_t id, void* out, size_t size);
