// Split panes and word-wrapped text.
//
// A Split ('UISP', element "split") divides its area between two split
// items ('UISI', element "splititem") separated by a split bar ('UISB',
// element "splitbar", a control the user drags), stacked top and bottom
// (Horizontal) or side by side. Among its children in child-list order the
// first split item is the far one (bottom or right) and the second the
// near one (top or left). A split without a bar or without both items lays
// nothing out and measures 0.
//
// A Text ('UITX', element "text") shows its text word-wrapped: every word
// becomes a Label child, and the labels flow into lines.
//
// UI thread only.
#pragma once

#include <cstdint>

#include "framework/runtime/array.h"
#include "ui/controls/control.h"
#include "ui/controls/drawables.h"

inline constexpr FourCC CLASS_SPLIT = FOURCC("UISP");
inline constexpr FourCC CLASS_SPLIT_ITEM = FOURCC("UISI");
inline constexpr FourCC CLASS_SPLIT_BAR = FOURCC("UISB");
inline constexpr FourCC CLASS_TEXT = FOURCC("UITX");

inline constexpr uint32_t SPLIT_PARAM_HORIZONTAL = 0x220;
inline constexpr uint32_t SPLIT_PARAM_PROPORTIONAL = 0x221;  // accepted, no behaviour

inline constexpr uint32_t TEXT_PARAM_TEXT = 0x120;
inline constexpr uint32_t TEXT_PARAM_HALIGN = 0x121;
inline constexpr uint32_t TEXT_PARAM_HBORDER = 0x122;
inline constexpr uint32_t TEXT_PARAM_VBORDER = 0x123;

// Characters a Text holds; a word holds at most what a label holds.
inline constexpr size_t TEXT_MAX_CHARS = 2048;
inline constexpr size_t TEXT_MAX_WORD = MAXPATH - 1;

// Which item gives the bar's position at the next layout.
enum SplitSizing : uint8_t { SPLIT_SIZED = 0, SPLIT_BY_NEAR = 1, SPLIT_BY_FAR = 2 };

struct Split {
  Gadget Base;
  int32_t Horizontal;
  int32_t Proportional;
  int32_t Position;  // pixels from the top or left edge to the bar
  uint8_t Sizing;    // SplitSizing
  Gadget* Bar;
  Gadget* Near;      // top or left
  Gadget* Far;       // bottom or right
};

struct SplitBar {
  Control Base;
  int32_t Dragging;
  Point Press;       // where the drag started, in the bar's coordinates
};

struct Text {
  Drawable Base;
  Array Words;       // Gadget* of the word labels, in text order
  int8_t HAlign;     // LabelAlign
  int16_t HBorder;
  int16_t VBorder;
  int32_t Building;  // no layout while the words are rebuilt
  char16_t Value[TEXT_MAX_CHARS];
};

static_assert(std::is_standard_layout_v<Split> && std::is_standard_layout_v<SplitBar> &&
              std::is_standard_layout_v<Text>);

// The split's position for its current size, resolving a pending sizing
// mode (which is then cleared).
int32_t Split_GetPosition(Split* split);

// Calls fn(data, start, length) for each word of the text: a word runs up
// to a space or up to a '-' that is not its first character and takes the
// spaces after it; it is at most TEXT_MAX_WORD long (the rest is the next
// word). Line feeds are left in; the caller drops them.
void Text_CutWords(const char16_t* text, size_t length, void (*fn)(void* data, size_t start, size_t length),
                   void* data);
// Flows the words into lines for the width; with rects (one per word, in
// word order) also places them. Answers the flowed height.
int32_t Text_Flow(Text* text, int32_t width, UiRect* rects);

// The class blocks of 'UISP', 'UISI' and 'UISB', and of 'UITX'.
extern const MetaEntry g_SplitClasses[];
extern const MetaEntry g_TextClass[];
