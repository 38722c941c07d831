// The toolkit's classes over native controls and native pictures:
//
// - Native child windows: a gadget that shows a control of the window
//   system makes it as a child of the nearest native window above it, at
//   the gadget's place, in its Style's font.
// - The EditBox 'UIEB' (element "editbox", below the Control 'UICO')
//   wraps a native edit control (platform/gui/edit.h): it copies the bound
//   value in (SyncFromTarget) and out (Commit), moves the focus on when
//   the text is full, and offers a tap-and-hold edit menu.
// - The InputMethod 'UFEP' (singleton, settings page "FEP") only holds the
//   input method's settings.
// - The Bitmap 'UIBM' (element "bitmap", below the BitmapBase 'UIBB') owns
//   a picture's surface in the screen's format: it makes it, builds a
//   window-shape region from a colour key, and paints itself tiled through
//   the GDI or blended through locked pixels.
//
// UI thread only.
#pragma once

#include <cstdint>

#include "app/window/native_ui.h"
#include "ui/controls/control.h"
#include "ui/gadget/data_holder.h"

struct PlatRegion;

inline constexpr FourCC CLASS_INPUT_METHOD = FOURCC("UFEP");

// Params of 'UIEB' (the native window is GADGET_PARAM_NATIVE_WINDOW).
inline constexpr uint32_t EDITBOX_PARAM_MODE = 0x230;
inline constexpr uint32_t EDITBOX_PARAM_MAX_LENGTH = 0x231;
inline constexpr uint32_t EDITBOX_PARAM_AUTO_PREV = 0x232;
inline constexpr uint32_t EDITBOX_PARAM_AUTO_NEXT = 0x233;
inline constexpr uint32_t EDITBOX_PARAM_ENTER_COMMIT = 0x234;
inline constexpr uint32_t EDITBOX_PARAM_AUTO_COMMIT = 0x235;
// Their bits in the gadget's flags word.
inline constexpr uint32_t EDITBOX_AUTO_PREV = 0x2000000;
inline constexpr uint32_t EDITBOX_AUTO_NEXT = 0x4000000;
inline constexpr uint32_t EDITBOX_AUTO_COMMIT = 0x8000000;
inline constexpr uint32_t EDITBOX_ENTER_COMMIT = 0x10000000;

// Modes ("abc,numeric,upper,signed,url").
enum EditBoxMode : int32_t {
  EDITBOX_ABC = 0,
  EDITBOX_NUMERIC = 1,
  EDITBOX_UPPER = 2,
  EDITBOX_SIGNED = 3,
  EDITBOX_URL = 4,
};

// MaxLength's default, and the longest text the box holds and commits:
// Data holds 520 characters with its terminator, so 519. A larger
// MaxLength is taken as 519; without that ceiling the last character
// typed into a full box would be cut off by Commit.
inline constexpr int32_t EDITBOX_DEFAULT_MAX_LENGTH = 520;
inline constexpr int32_t EDITBOX_TEXT_LIMIT = 519;

// The symbols an input panel offers in an edit box.
inline constexpr const char16_t* EDITBOX_SYMBOLS = u"./:-1\\~?#";

// Params of 'UFEP'.
inline constexpr uint32_t INPUT_METHOD_PARAM_ACTIVE = 0x100;
inline constexpr uint32_t INPUT_METHOD_PARAM_MODE = 0x101;

// Params of 'UIBM': the shape region (a PlatRegion*, read-only; NULL when
// the picture has none).
inline constexpr uint32_t BITMAP_PARAM_SHAPE = 0x2f2;

// A native child window of a gadget.
struct NativeChild {
  PlatWindow* Window;
};

struct EditBox {
  Control Base;
  NativeChild Child;
  int32_t Mode;
  int32_t MaxLength;
  PlatWndProc PreviousProc;
};

struct InputMethod {
  Node Base;
  int32_t Active;
  int32_t Mode;
};

struct Bitmap {
  BitmapBase Base;
  DibSurface Surface;
  int32_t ColorKey;  // a pixel value of the surface's format; -1 none
  PlatRegion* Shape;
};

static_assert(std::is_standard_layout_v<EditBox> && std::is_standard_layout_v<InputMethod> &&
              std::is_standard_layout_v<Bitmap>);

// Makes the child window once (nothing when the record has one): in the
// native window of the nearest ancestor answering GADGET_PARAM_NATIVE_WINDOW,
// at the gadget's place, style | WS_CHILD, with WS_TABSTOP, WS_VISIBLE and
// WS_DISABLED as the gadget is a tab stop, shown and disabled; linked to
// the gadget and given its Style's font; a focused gadget then gets
// UIEV_FOCUS with 1. ERR_NOT_SUPPORTED without a native window above it.
ErrorCode NativeChild_Create(NativeChild* child, Gadget* g, const char16_t* className, uint32_t style,
                             uint32_t exStyle);
void NativeChild_Destroy(NativeChild* child);
// Keeps a gadget's native child window at the gadget's place and clipped
// to what its ancestors show of it: the part outside any ancestor's
// rectangle is cut away by a window region, and a child wholly outside is
// hidden (a hidden gadget's child stays hidden).
void NativeChild_Place(PlatWindow* handle, Gadget* g);
// The gadget a native child window was made for, or NULL.
Gadget* NativeChild_Gadget(PlatWindow* handle);

// The edit control's subclass procedure.
intptr_t EditBox_WndProc(PlatWindow* handle, uint32_t message, uintptr_t wParam, intptr_t lParam);
// The selection's start (end = 0) or end (end = 1); 0 without a control.
int32_t EditBox_GetCaret(EditBox* box, int end);
// Places the caret (no selection); a negative position: the text's end.
void EditBox_SetCaret(EditBox* box, int32_t position);

// The class blocks of 'UIEB' and 'UFEP', and of 'UIBM'.
extern const MetaEntry g_EditBoxClasses[];
extern const MetaEntry g_BitmapClass[];
