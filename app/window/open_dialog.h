// How the player window opens the file dialog: Dialog_OpenFile of
// app/window/dialog.h, or a stand-in that a test puts in its place.
#pragma once

#include "app/window/dialog.h"

using OpenFileFn = ErrorCode (*)(Node* anyNode, const FileDialogCallback& callback, const char16_t* startPath,
                                 uint32_t flags, FourCC typeClass, const char16_t* filter);
extern OpenFileFn g_PlayerOpenFile;
