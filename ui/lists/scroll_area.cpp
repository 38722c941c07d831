// The scroll area: params that forward to the subclass's scroll slots.
#include "ui/lists/scroll_area.h"

#include <cstring>

#include "framework/object/class.h"
#include "framework/object/node.h"

namespace {

// Serves all four fraction params: the id picks both the axis and the slot, GetScroll for the two
// positions and GetPage for the two page sizes. The caller's buffer must be exactly one Fraction.
ErrorCode GetFraction(ScrollArea* a, uint32_t id, void* out, size_t size) {
  if (!out || size != sizeof(Fraction)) return ERR_INVALID_PARAM;
  // Zeroed first, so a slot that leaves its output alone still gives a defined answer.
  Fraction f{};
  const bool vertical = id == SCROLL_PARAM_V || id == SCROLL_PARAM_PAGE_V;
  if (id == SCROLL_PARAM_V || id == SCROLL_PARAM_H) ScrollArea_Vmt(a)->GetScroll(a, vertical, &f);
  else ScrollArea_Vmt(a)->GetPage(a, vertical, &f);
  std::memcpy(out, &f, sizeof(f));
  return ERR_NONE;
}

// The class block registers this setter for ScrollV and ScrollH only, so an id other than ScrollV
// means the horizontal axis. The position goes to the slot unchecked; any clamping is up to the
// subclass.
ErrorCode SetScroll(ScrollArea* a, uint32_t id, const void* data, size_t size) {
  if (!data || size != sizeof(Fraction)) return ERR_INVALID_PARAM;
  Fraction f{};
  std::memcpy(&f, data, sizeof(f));
  ScrollArea_Vmt(a)->SetScroll(a, id == SCROLL_PARAM_V, &f);
  return ERR_NONE;
}

// The four step events differ only in axis and sign: negative is up or left, positive is down or
// right. They notify nothing themselves.
ErrorCode StepUp(ScrollArea* a) {
  ScrollArea_Vmt(a)->ScrollBy(a, 0, -1);
  return ERR_NONE;
}
ErrorCode StepDown(ScrollArea* a) {
  ScrollArea_Vmt(a)->ScrollBy(a, 0, 1);
  return ERR_NONE;
}
ErrorCode StepLeft(ScrollArea* a) {
  ScrollArea_Vmt(a)->ScrollBy(a, -1, 0);
  return ERR_NONE;
}
ErrorCode StepRight(ScrollArea* a) {
  ScrollArea_Vmt(a)->ScrollBy(a, 1, 0);
  return ERR_NONE;
}

// Both parts are zero, so code that divides by the maximum has to handle 0, as ScrollArea_Scale
// does.
void BaseGetScroll(ScrollArea*, bool, Fraction* out) { *out = Fraction{0, 0}; }
void BaseSetScroll(ScrollArea*, bool, const Fraction*) {}
void BaseGetPage(ScrollArea*, bool, Fraction* out) { *out = Fraction{1, 1}; }
void BaseScrollBy(ScrollArea*, int32_t, int32_t) {}

}  // namespace

// Sends all four without comparing old and new values, so a caller that wants to notify only real
// changes has to test for them first.
void ScrollArea_NotifyAll(ScrollArea* a) {
  Node* n = ScrollArea_Node(a);
  Node_Notify(n, SCROLL_PARAM_V);
  Node_Notify(n, SCROLL_PARAM_H);
  Node_Notify(n, SCROLL_PARAM_PAGE_V);
  Node_Notify(n, SCROLL_PARAM_PAGE_H);
}

// Multiplies before dividing to keep the precision: 1 of 3 over a span of 100 gives 100 / 3 = 33,
// where dividing first would give 0. An n beyond d is cut to the span: 5 of 4 over 100 gives 125,
// then 100. The span must fit in 32 bits, as the result is narrowed to that.
int32_t ScrollArea_Scale(int32_t n, int64_t span, int32_t d) {
  if (d == 0 || span <= 0) return 0;
  int64_t v = int64_t{n} * span / d;
  if (v < 0) v = 0;
  if (v > span) v = span;
  return static_cast<int32_t>(v);
}

// Ties a fraction param to the shared getter; flags adds TFLAG_READONLY for the page params, while
// the position params get a MetaSet entry of their own.
#define SCROLL_FRACTION(id, name, flags)                                 \
  MetaName((id), (name)), MetaType((id), TYPE_FRACTION | TFLAG_NOTIFIES | TFLAG_VOLATILE | (flags)), \
      MetaGet<GetFraction>(id)
#define SCROLL_EVENT(id, name, fn) MetaName((id), (name)), MetaType((id), TYPE_EVENT), MetaEvent<fn>(id)

const MetaEntry g_ScrollAreaClass[] = {
    MetaClass(CLASS_SCROLL_AREA),
    MetaFlags(CFLAG_ABSTRACT),
    MetaSize<ScrollArea>(),
    MetaVmtSize<ScrollAreaVmt>(),
    SCROLL_FRACTION(SCROLL_PARAM_V, u"ScrollV", 0),
    MetaSet<SetScroll>(SCROLL_PARAM_V),
    SCROLL_FRACTION(SCROLL_PARAM_H, u"ScrollH", 0),
    MetaSet<SetScroll>(SCROLL_PARAM_H),
    SCROLL_FRACTION(SCROLL_PARAM_PAGE_V, u"PageV", TFLAG_READONLY),
    MetaOptions(SCROLL_PARAM_PAGE_V, POPT_NO_SET),
    SCROLL_FRACTION(SCROLL_PARAM_PAGE_H, u"PageH", TFLAG_READONLY),
    MetaOptions(SCROLL_PARAM_PAGE_H, POPT_NO_SET),
    SCROLL_EVENT(SCROLL_PARAM_UP, u"ScrollUp", StepUp),
    SCROLL_EVENT(SCROLL_PARAM_DOWN, u"ScrollDown", StepDown),
    SCROLL_EVENT(SCROLL_PARAM_LEFT, u"ScrollLeft", StepLeft),
    SCROLL_EVENT(SCROLL_PARAM_RIGHT, u"ScrollRight", StepRight),
    META_METHOD(ScrollAreaVmt, GetScroll, BaseGetScroll),
    META_METHOD(ScrollAreaVmt, SetScroll, BaseSetScroll),
    META_METHOD(ScrollAreaVmt, GetPage, BaseGetPage),
    META_METHOD(ScrollAreaVmt, ScrollBy, BaseScrollBy),
    MetaEnd(CLASS_CONTROL),
};

#undef SCROLL_FRACTION
#undef SCROLL_EVENT
