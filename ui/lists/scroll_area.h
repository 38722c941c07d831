// The scroll area ('UISA', type `ScrollArea`, abstract, below the control):
// the scroll params and events a list view and a grid both answer. The
// subclass keeps its own scroll state and answers through the four slots;
// the params only forward.
//
// Ids: ScrollV 0x20b, PageV 0x20d, ScrollUp 0x20e and ScrollDown 0x20f are
// the system's; the horizontal twins take the free ids beside them:
// ScrollH 0x20a, PageH 0x20c, ScrollLeft 0x208 and ScrollRight 0x209.
//
// UI thread only.
#pragma once

#include <cstdint>

#include "ui/controls/control.h"

inline constexpr FourCC CLASS_SCROLL_AREA = FOURCC("UISA");

inline constexpr uint32_t SCROLL_PARAM_LEFT = 0x208;   // event: one step left
inline constexpr uint32_t SCROLL_PARAM_RIGHT = 0x209;  // event: one step right
inline constexpr uint32_t SCROLL_PARAM_H = 0x20a;      // fraction: position / maximum
inline constexpr uint32_t SCROLL_PARAM_V = 0x20b;      // fraction: position / maximum
inline constexpr uint32_t SCROLL_PARAM_PAGE_H = 0x20c; // fraction, read-only: view / extent
inline constexpr uint32_t SCROLL_PARAM_PAGE_V = 0x20d; // fraction, read-only: view / extent
inline constexpr uint32_t SCROLL_PARAM_UP = 0x20e;     // event: one step up
inline constexpr uint32_t SCROLL_PARAM_DOWN = 0x20f;   // event: one step down

struct ScrollArea {
  Control Base;
};

struct ScrollAreaVmt {
  ControlVmt Base;
  // vertical selects the axis. The base answers (0, 0), (1, 1) and does
  // nothing.
  void (*GetScroll)(ScrollArea* area, bool vertical, Fraction* out);
  void (*SetScroll)(ScrollArea* area, bool vertical, const Fraction* position);
  void (*GetPage)(ScrollArea* area, bool vertical, Fraction* out);
  // Scrolls by whole steps (rows, cells) on each axis.
  void (*ScrollBy)(ScrollArea* area, int32_t dx, int32_t dy);
};

static_assert(std::is_standard_layout_v<ScrollArea>);

inline const ScrollAreaVmt* ScrollArea_Vmt(const ScrollArea* a) {
  return reinterpret_cast<const ScrollAreaVmt*>(a->Base.Base.Base.Base.Vmt);
}
inline Node* ScrollArea_Node(ScrollArea* a) { return &a->Base.Base.Base.Base; }

// Notifies ScrollV, ScrollH, PageV and PageH.
void ScrollArea_NotifyAll(ScrollArea* area);
// n * span / d computed in 64 bits, clamped to 0..span (0 when d is 0).
int32_t ScrollArea_Scale(int32_t n, int64_t span, int32_t d);

// The class block of 'UISA'.
extern const MetaEntry g_ScrollAreaClass[];
