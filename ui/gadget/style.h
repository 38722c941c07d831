// The Style ('UISY', skin element "style"): the colours and the font that
// painters draw with. Painters set it as the canvas's current Style; the
// native layer fills with its background colour, draws text in its colour
// and font, and measures text for the toolkit through the MeasureText slot
// (the native layer's class fills the slot; the record lives here so the
// toolkit reads the colours).
#pragma once

#include <cstdint>

#include "framework/object/class.h"
#include "ui/gadget/gadget.h"

struct PlatFont;

inline constexpr FourCC CLASS_STYLE = FOURCC("UISY");

// The Style param of the drawing gadgets and controls.
inline constexpr uint32_t GADGET_PARAM_STYLE = 0xaf;

// Params of 'UISY'.
inline constexpr uint32_t STYLE_PARAM_BACK_COLOR = 0x100;  // RGB 0x00BBGGRR; -1 unset (fills nothing)
inline constexpr uint32_t STYLE_PARAM_COLOR = 0x101;       // RGB: text
inline constexpr uint32_t STYLE_PARAM_TEXT_HEIGHT = 0x102; // pixels; 0: the system font
inline constexpr uint32_t STYLE_PARAM_FONT = 0x103;        // face name
inline constexpr uint32_t STYLE_PARAM_BOLD = 0x104;        // bit STYLE_BOLD
inline constexpr uint32_t STYLE_PARAM_ITALIC = 0x105;      // bit STYLE_ITALIC
// Gadget flag bits of a Style.
inline constexpr uint32_t STYLE_BOLD = 0x1000000;
inline constexpr uint32_t STYLE_ITALIC = 0x2000000;
inline constexpr uint32_t STYLE_NO_COLOR = 0xFFFFFFFFu;

inline constexpr size_t STYLE_FACE_CHARS = 32;

struct Style {
  Gadget Base;
  uint32_t Color;
  uint32_t BackColor;
  int32_t TextHeight;
  char16_t Font[STYLE_FACE_CHARS];
  // Caches, made on first use and dropped when a colour or font param
  // changes: the font for drawing, and the upright font an Italic Style
  // measures with.
  PlatFont* DrawFont;
  PlatFont* MeasureFont;
};

struct StyleVmt {
  GadgetVmt Base;
  // The text's extent in the Style's font (without an italic's overhang);
  // (0, 0) for an empty text.
  void (*MeasureText)(Style* style, const char16_t* text, int32_t* width, int32_t* height);
};

static_assert(std::is_standard_layout_v<Style>);

// The node as a Style, or NULL.
inline Style* Style_From(Node* node) {
  return node && Node_IsA(node, CLASS_STYLE) ? reinterpret_cast<Style*>(node) : nullptr;
}
inline void Style_MeasureText(Style* s, const char16_t* text, int32_t* width, int32_t* height) {
  reinterpret_cast<const StyleVmt*>(s->Base.Base.Base.Vmt)->MeasureText(s, text, width, height);
}
