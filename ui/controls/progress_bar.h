// The progress bar ('UIPG', element "progressbar", a control) sizes its
// filler child ('UIPF', element "filler") to where its target param's
// value lies in its range: int and tick params between their metadata
// limits, fractions as numerator of denominator. The filler keeps the
// bar's left edge and height and takes that share of its width.
//
// UI thread only.
#pragma once

#include "ui/controls/control.h"

inline constexpr FourCC CLASS_PROGRESS_BAR = FOURCC("UIPG");
inline constexpr FourCC CLASS_FILLER = FOURCC("UIPF");

struct Filler;

struct ProgressBar {
  Control Base;
  Filler* Filler_;  // the linked filler child, or NULL
};

struct Filler {
  Gadget Base;
  ProgressBar* Bar;  // the bar it is a child of, or NULL
};

static_assert(std::is_standard_layout_v<ProgressBar> && std::is_standard_layout_v<Filler>);

inline Gadget* ProgressBar_Gadget(ProgressBar* b) { return &b->Base.Base; }
ProgressBar* ProgressBar_From(Node* node);

// The class blocks of 'UIPG' and 'UIPF'.
extern const MetaEntry g_ProgressBarClasses[];
