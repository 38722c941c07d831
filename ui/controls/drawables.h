// The leaf gadgets that paint, and the counter: a Fill ('UIFI'), a Circle
// ('UICR'), a Polygon ('UIPY') and a Label ('UILA'), all Drawables
// ('UIDR', abstract) with an optional Style that replaces the canvas's
// style while they paint; and the Counter ('UICT'), an invisible clock
// that steps its Pos while it is shown. A gadget paints in its parent's
// coordinates: its own rectangle is in canvas coordinates.
//
// UI thread only.
#pragma once

#include <cstdint>

#include "framework/runtime/array.h"
#include "ui/gadget/gadget.h"

inline constexpr FourCC CLASS_COUNTER = FOURCC("UICT");
inline constexpr FourCC CLASS_DRAWABLE = FOURCC("UIDR");
inline constexpr FourCC CLASS_FILL = FOURCC("UIFI");
inline constexpr FourCC CLASS_CIRCLE = FOURCC("UICR");
inline constexpr FourCC CLASS_POLYGON = FOURCC("UIPY");
inline constexpr FourCC CLASS_LABEL = FOURCC("UILA");

inline constexpr uint32_t COUNTER_PARAM_POS = 0x100;
inline constexpr uint32_t COUNTER_PARAM_COUNT = 0x101;
inline constexpr uint32_t COUNTER_PARAM_PERIOD = 0x102;
inline constexpr uint32_t POLYGON_PARAM_POINTS = 0x120;
inline constexpr uint32_t LABEL_PARAM_TEXT = 0x121;
inline constexpr uint32_t LABEL_PARAM_HALIGN = 0x122;
inline constexpr uint32_t LABEL_PARAM_VALIGN = 0x123;
inline constexpr uint32_t LABEL_PARAM_ANIM_SCROLL = 0x124;
inline constexpr uint32_t LABEL_PARAM_HBORDER = 0x125;
inline constexpr uint32_t LABEL_PARAM_VBORDER = 0x126;

// Points a polygon takes from a skin; more are refused.
inline constexpr int32_t POLYGON_MAX_POINTS = 1024;

enum LabelAlign : int8_t { LABEL_START = 0, LABEL_CENTER = 1, LABEL_END = 2 };

struct Counter {
  Gadget Base;
  int32_t Pos;
  int32_t Count;
  Tick Period;
};

struct Drawable {
  Gadget Base;
  Node* Style;
};

struct Polygon {
  Drawable Base;
  Array Points;  // (x, y) pairs of 16-bit values, relative to the top left
};

struct Label {
  Drawable Base;
  char16_t Text[MAXPATH];
  int8_t HAlign;
  int8_t VAlign;
  int16_t HBorder;
  int16_t VBorder;
  int16_t Width;   // measured, borders included
  int16_t Height;
};

static_assert(std::is_standard_layout_v<Counter> && std::is_standard_layout_v<Polygon> &&
              std::is_standard_layout_v<Label>);

// Measures the label's text in its Style (0 x 0 without one). Unless forced
// only inside a live window, and then requests a layout.
void Label_Measure(Label* label, bool force);
// Replaces the polygon's points: ERR_INVALID_DATA for more than
// POLYGON_MAX_POINTS, ERR_OUT_OF_MEMORY when they cannot be kept.
ErrorCode Polygon_SetPoints(Polygon* polygon, const int16_t* points, int32_t count);

// The class block of 'UICT', 'UIDR', 'UIFI', 'UICR', 'UIPY' and 'UILA'.
extern const MetaEntry g_DrawableClasses[];
