// The launcher menu module's parts that its tests reach directly.
#pragma once

#include <cstdint>
#include <string>

#include "platform/media/decoder_object.h"

// The POSIX name of the shell's "QyxMobileShell_PluginsUnloaded" event:
// one per user and runtime folder, so that shells of other users or test
// folders are not confused.
std::string QyxShell_EventName();

// Waits for the posted semaphore up to ms; true when it came.
using QyxWaitFn = bool (*)(void* semaphore, uint32_t ms);
// Replaces the wait (NULL: the real one).
void Qyx_SetWait(QyxWaitFn wait);

// Runs one command as Execute does.
HResult MenuModule_Launch(const char16_t* command);

// The exports, for a host that links the module's parts.
extern "C" {
struct IQyxModuleLite;
HResult QyxMenu_GetModule(IQyxModuleLite** out);
HResult QyxRegister(const char16_t* name, int32_t install);
int32_t QyxIsRegistered(const char16_t* name);
}
