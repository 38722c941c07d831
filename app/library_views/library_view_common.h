// What the library and channel views share: the UI-thread check and the
// inherited gadget operations.
#pragma once

#include "framework/object/context.h"
#include "framework/object/class.h"
#include "framework/runtime/thread.h"
#include "framework/object/param_ref.h"
#include "ui/gadget/gadget.h"
#include "ui/gadget/window_base.h"

// The views run on the UI thread only (checked in debug builds).
inline bool LibraryView_OnUiThread(const void* anyNode) {
  const Context* ctx = Context_Of(anyNode);
  return !ctx || ctx->MainThreadId == 0 || ctx->MainThreadId == Thread_CurrentId();
}

inline const GadgetVmt* LibraryView_InheritedGadgetVmt(Gadget* g, FourCC classId) {
  return reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(Gadget_Node(g), classId));
}

// A window of the desktop by name (the skin's dialogs), or NULL.
Node* LibraryView_FindWindow(const void* anyNode, const char16_t* name);

// Pops up the skin's input dialog ("DialogInput") with a title and a query
// text: with input, the typed text goes to that param; without, it only
// asks for OK (no input field). done (may be NULL) runs when it closes.
// ERR_NOT_SUPPORTED when the skin has no such dialog.
ErrorCode LibraryView_AskInput(const void* anyNode, const char16_t* title, const char16_t* query,
                               const ParamRef* input, const WindowCloseCallback* done);

// Rows of the library and channel grids: copies of the first child of an
// item template ('UITE').
// The cell's own gadget of class classId, or its first such descendant.
Gadget* LibraryView_FindInCell(Gadget* cell, FourCC classId);
// A recycled cell when one is offered (taken), else a new copy of the
// template's row; *fresh tells which. NULL without a template row.
Gadget* LibraryView_NewRow(Node* itemTemplate, Gadget** recycled, bool* fresh);
// The template row's minimum size into the grid's cell size.
void LibraryView_MeasureRow(Node* itemTemplate, MinSize* size);
// Switches the gadget's window to mode unless the window's current mode
// keeps itself (NoReplace); nothing without a mode or a window.
void LibraryView_SwitchMode(Gadget* g, Node* mode);

// A path as the person's system writes it, for showing only: a local path
// (the program's form, rooted at '\') gets the host's separators ('\'
// becomes '/', and U+F05C, a '\' inside a host name, becomes '\' again);
// a URL stays as it is. out may not be path.
void LibraryView_ShownPath(const char16_t* path, char16_t* out, size_t size);
