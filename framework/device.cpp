#include "framework/device.h"

#include <cstring>

// Until the host's facts are read, the device is an unknown one with the
// English UI; the services do nothing.

void Device_Detect(Context*, DeviceFacts* facts) {
  *facts = DeviceFacts{};
  facts->Lang = FOURCC("EN__");
}

void Platform_Shutdown(Context*, DeviceFacts*) {}

void Platform_ShellOpen(const char16_t*) {}

ErrorCode Platform_ShowHelp(Node*) { return ERR_NONE; }

ErrorCode Clipboard_SetText(Node*, uint32_t, const void*, size_t) { return ERR_NONE; }

ErrorCode Platform_GetClipboardParam(Node*, uint32_t, void* out, size_t size) {
  if (out && size) std::memset(out, 0, size);
  return ERR_NONE;
}
