// The slider ('UISL', element "slider", below the control) shows its
// action param (an int or tick with limits, or a fraction) as the position
// of a Thumb child ('UITH', element "thumb") along a horizontal or
// vertical track, and sets the param from pointer drags and arrow keys.
// The seek bar and the volume bar are sliders.
//
// UI thread only.
#pragma once

#include <cstdint>

#include "ui/controls/control.h"

inline constexpr FourCC CLASS_SLIDER = FOURCC("UISL");
inline constexpr FourCC CLASS_THUMB = FOURCC("UITH");

// Params of 'UISL'.
inline constexpr uint32_t SLIDER_PARAM_VERTICAL = 0x100;  // bool: the track runs top to bottom
inline constexpr uint32_t SLIDER_PARAM_INVERSE = 0x101;   // bool: counted from the other end
inline constexpr uint32_t SLIDER_PARAM_PAGE = 0x102;      // fraction: the thumb's least share of the track

struct Slider {
  Control Base;
  int32_t Vertical;
  int32_t Inverse;
  Gadget* Thumb;  // the Thumb child, or NULL
  int32_t ThumbWidth;
  int32_t ThumbHeight;
  Fraction Page;
};

static_assert(std::is_standard_layout_v<Slider>);

// A position along the track: 0 <= Pos <= Range.
struct SliderPosition {
  int32_t Pos;
  int32_t Range;
};

inline Gadget* Slider_Gadget(Slider* s) { return &s->Base.Base; }
inline Node* Slider_Node(Slider* s) { return &s->Base.Base.Base.Base; }
Slider* Slider_From(Node* node);

// The target's position; false when its type has none. Spans wider than
// 32 bits (a full-range int) are scaled down to fit.
bool Slider_GetPosition(Slider* slider, SliderPosition* out);
// Sets the target to a position (Inverse and a negative range applied).
ErrorCode Slider_SetPosition(Slider* slider, SliderPosition position);
// The thumb's rectangle for a position, in the slider's coordinates.
UiRect Slider_ThumbRect(Slider* slider, SliderPosition position);
// Sets the target from a point of the slider (its centre under the point).
ErrorCode Slider_SetFromPoint(Slider* slider, Point point);
// The arrow-key step over a range: 2 up to 128, 4 up to 256, else range / 32.
int32_t Slider_Step(int32_t range);

// The constructor of the thumb, the split bar and the split item: Align
// custom, so that the parent alone places it.
ErrorCode Thumb_Construct(Gadget* gadget);

// The class blocks of 'UISL' and 'UITH'.
extern const MetaEntry g_SliderClasses[];
