// A gadget timer ('UITM') that only records its period and whether it runs:
// tests fire its callback by hand, as the clock would.
#pragma once

#include "framework/object/class.h"
#include "ui/gadget/timer.h"

namespace uitest {

inline ErrorCode RecordingTimerStart(GadgetTimer* t, Tick period) {
  t->Running = 1;
  t->Period = period;
  return ERR_NONE;
}
inline ErrorCode RecordingTimerStop(GadgetTimer* t) {
  t->Running = 0;
  return ERR_NONE;
}

inline const MetaEntry kRecordingTimerClass[] = {
    MetaClass(CLASS_GADGET_TIMER),
    MetaSize<GadgetTimer>(),
    MetaVmtSize<GadgetTimerVmt>(),
    META_METHOD(GadgetTimerVmt, Start, RecordingTimerStart),
    META_METHOD(GadgetTimerVmt, Stop, RecordingTimerStop),
    MetaEnd(FOURCC("UIGD")),
};

// The timer child of a gadget, or NULL.
inline GadgetTimer* TimerOf(Gadget* g) {
  for (Gadget* c = Gadget_FirstChild(g); c; c = Gadget_Next(c))
    if (Node_IsA(Gadget_Node(c), CLASS_GADGET_TIMER)) return reinterpret_cast<GadgetTimer*>(c);
  return nullptr;
}

}  // namespace uitest
