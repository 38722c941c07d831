// The two small gadget classes through which gadgets get time: a
// GadgetTimer ('UITM') runs a native window timer for its parent gadget,
// a TickEntry ('UIIL') runs a callback from the desktop's shared idle
// timer. The native window layer registers both classes and fills the
// operations of their method tables; until it has, Gadget_GetTimer and
// Gadget_GetTicker answer NULL.
#pragma once

#include "ui/gadget/gadget.h"

inline constexpr FourCC CLASS_GADGET_TIMER = FOURCC("UITM");
inline constexpr FourCC CLASS_TICK_ENTRY = FOURCC("UIIL");

// The owner is the timer's parent gadget.
struct GadgetTimer {
  Gadget Base;
  GadgetTimerFn Callback;
  uint32_t User;
  int32_t Running;
  int32_t InCallback;
  int32_t Restarted;
  Tick Period;  // 1/16384 s
};

struct GadgetTimerVmt {
  GadgetVmt Base;
  // 0, or ERR_INVALID_PARAM when there is no window to run on.
  ErrorCode (*Start)(GadgetTimer* timer, Tick period);
  ErrorCode (*Stop)(GadgetTimer* timer);
};

struct TickEntry {
  Gadget Base;
  TickFn Callback;  // answers 0 to be removed
  void* Data;
  Tick Period;      // stored, not used by the tick loop
  int32_t Active;
  int32_t Running;
  TickEntry* Next;
  Node* Desktop;
};

struct TickEntryVmt {
  GadgetVmt Base;
  ErrorCode (*Start)(TickEntry* entry);
  ErrorCode (*Stop)(TickEntry* entry);
  void (*SetPeriod)(TickEntry* entry, Tick period);
};

static_assert(std::is_standard_layout_v<GadgetTimer> && std::is_standard_layout_v<TickEntry>);

inline ErrorCode Timer_Start(GadgetTimer* t, Tick period) {
  return reinterpret_cast<const GadgetTimerVmt*>(t->Base.Base.Base.Vmt)->Start(t, period);
}
inline ErrorCode Timer_Stop(GadgetTimer* t) {
  return reinterpret_cast<const GadgetTimerVmt*>(t->Base.Base.Base.Vmt)->Stop(t);
}
inline bool Timer_IsRunning(const GadgetTimer* t) { return t->Running != 0; }
inline ErrorCode Ticker_Start(TickEntry* e) {
  return reinterpret_cast<const TickEntryVmt*>(e->Base.Base.Base.Vmt)->Start(e);
}
inline ErrorCode Ticker_Stop(TickEntry* e) {
  return reinterpret_cast<const TickEntryVmt*>(e->Base.Base.Base.Vmt)->Stop(e);
}
inline void Ticker_SetPeriod(TickEntry* e, Tick period) {
  reinterpret_cast<const TickEntryVmt*>(e->Base.Base.Base.Vmt)->SetPeriod(e, period);
}
inline bool Ticker_IsActive(const TickEntry* e) { return e->Active != 0; }
