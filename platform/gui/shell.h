// The desktop shell as the program uses it: opening a URL or a file with
// the user's preferred application, the clipboard, and the message box.
//
// A URL is opened by starting xdg-open with it as its one argument (no
// command interpreter sees it); texts that the opener would read as an
// option (a leading '-') or that hold control characters are refused.
// The clipboard is the window system's while the device screen shows in a
// window (SDL's), else one kept inside the process. Message boxes go to
// the log (standard error) and, on a thread that shows windows, to the
// window layer's message box (platform/gui/message_box.h); tests replace the
// opener, the clipboard and the message box through PlatShell_SetHooks.
//
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types.h"

struct PlatShellHooks {
  // Opens a URL or a host path (UTF-8); ERR_NONE when the opener started.
  ErrorCode (*Open)(const char* target);
  // Puts UTF-16 text on the clipboard.
  ErrorCode (*SetClipboard)(const char16_t* text);
  // Shows a message; flags as the program's message box takes them.
  void (*MessageBox)(const char16_t* title, const char16_t* text, uint32_t flags);
  // The clipboard's text, count units with the terminator at most.
  void (*GetClipboard)(char16_t* out, size_t count);
};

// Replaces the hooks; a NULL member keeps the built-in one. NULL restores
// every built-in hook.
void PlatShell_SetHooks(const PlatShellHooks* hooks);

// The program's text (a URL, or a path in the program's form) opened with
// the desktop. ERR_INVALID_PARAM for an empty, option-like or control-
// character text, ERR_FILE_NOT_FOUND for a path that does not map,
// ERR_NOT_SUPPORTED when no opener could be started.
ErrorCode PlatShell_Open(const char16_t* target, bool isPath);
ErrorCode PlatShell_SetClipboard(const char16_t* text);
// The clipboard's text (empty when none); count in characters, terminator
// included.
void PlatShell_GetClipboard(char16_t* out, size_t count);
// Whether the clipboard holds text.
bool PlatShell_HasClipboardText();
void PlatShell_MessageBox(const char16_t* title, const char16_t* text, uint32_t flags);

// Starts the program at path (the program's form, absolute) with text as
// its one argument, without a command interpreter; the process is reaped
// when it ends. ERR_INVALID_PARAM for a relative path or a text with
// control characters or a leading '-' (an option), ERR_FILE_NOT_FOUND for a path that does not map,
// ERR_NOT_SUPPORTED when it cannot be started.
ErrorCode PlatShell_StartProgram(const char16_t* path, const char16_t* text);
