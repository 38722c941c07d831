// What the library and channel views share: the UI-thread check and the
// inherited gadget operations.
#pragma once

#include "framework/context/context.h"
#include "framework/object/class.h"
#include "framework/runtime/thread.h"
#include "ui/gadget.h"

// The views run on the UI thread only (checked in debug builds).
inline bool LibraryView_OnUiThread(const void* anyNode) {
  const Context* ctx = Context_Of(anyNode);
  return !ctx || ctx->MainThreadId == 0 || ctx->MainThreadId == Thread_CurrentId();
}

inline const GadgetVmt* LibraryView_InheritedGadgetVmt(Gadget* g, FourCC classId) {
  return reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(Gadget_Node(g), classId));
}
