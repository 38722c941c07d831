// The file dialog request of the player window.
#include "app/open_dialog.h"

#include "framework/runtime/array.h"
#include "framework/text/wcs.h"

// Until the skin's file dialog class is linked in, no dialog can open: the
// same answer as a skin without one.
[[gnu::weak]] ErrorCode Dialog_OpenFile(Gadget*, FileDialogCallback, const char16_t*, uint32_t, FourCC,
                                        const char16_t*) {
  return ERR_NOT_SUPPORTED;
}

OpenFileFn g_PlayerOpenFile = Dialog_OpenFile;

bool FileResults_Append(Array* results, bool folder, const char16_t* path) {
  const char16_t flag = folder ? 1 : 0;
  return Array_Append(results, &flag, sizeof(flag), 0) &&
         Array_Append(results, path, (Wcs_Len(path) + 1) * sizeof(char16_t), 0);
}
