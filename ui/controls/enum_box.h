// Two controls for a param with a choice list: the enum box ('UIEN',
// element "enumbox", below the control) steps through the choices and can
// open a popup menu or the input dialog to add a choice; the enum list
// ('UIEL', element "enumlist", below the list view) shows every choice as
// a row and selects one.
//
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/runtime/array.h"
#include "ui/lists/list_view.h"
#include "ui/menu/bar.h"  // the popup menu class an enum box may name
#include "ui/gadget/window_base.h"

inline constexpr FourCC CLASS_ENUM_BOX = FOURCC("UIEN");
inline constexpr FourCC CLASS_ENUM_LIST = FOURCC("UIEL");

// Params of 'UIEN'.
inline constexpr uint32_t ENUM_PARAM_NEXT = 0x140;        // event: the next choice, wrapping
inline constexpr uint32_t ENUM_PARAM_PREV = 0x141;        // event: the previous choice, wrapping
inline constexpr uint32_t ENUM_PARAM_POPUP = 0x142;       // node ('UIPM'): opened by Action or Enter
inline constexpr uint32_t ENUM_PARAM_NAME = 0x143;        // string, notifies: the current choice's text
inline constexpr uint32_t ENUM_PARAM_VALUE = 0x144;       // the target's type: its value
inline constexpr uint32_t ENUM_PARAM_ADD = 0x145;         // event: asks for a new choice
inline constexpr uint32_t ENUM_PARAM_NEW_CHOICE = 0x146;  // string, set only: adds and selects it

// Params of 'UIEL'.
inline constexpr uint32_t ENUM_LIST_PARAM_PUSH_FOCUS = 0x400;  // node: focused after a row is pushed

// The skin's input dialog the Add event opens, and the params it is given
// there (an input dialog's): where the typed text goes, the query text,
// whether the field is hidden, and the OK and Cancel targets.
inline constexpr char16_t ENUM_INPUT_DIALOG[] = u"DialogInput";
inline constexpr uint32_t INPUT_PARAM_INPUT = 0x302;
inline constexpr uint32_t INPUT_PARAM_QUERY = 0x303;
inline constexpr uint32_t INPUT_PARAM_NO_QUERY = 0x306;
inline constexpr uint32_t INPUT_PARAM_OK_TARGET = 0x307;
inline constexpr uint32_t INPUT_PARAM_CANCEL_TARGET = 0x308;

// Pops up the skin's input dialog: title, query text, the param the typed
// text goes to (NULL: no field, a question only), the param fired by OK
// (may be NULL) and the callback of its closing (may be NULL).
// ERR_NOT_SUPPORTED when the skin has no such dialog.
ErrorCode InputDialog_Popup(const void* anyNode, const char16_t* title, const char16_t* query,
                            const ParamRef* input, const ParamRef* ok, const WindowCloseCallback* closed);

struct EnumBox {
  Control Base;
  Node* Popup;
};

struct EnumListView {
  ListView Base;
  Node* PushFocus;
  uint32_t ElementSize;  // of a choice's value
  Array Texts;           // the choice texts, each terminated
  Array Values;          // ElementSize bytes each
  int32_t Syncing;       // rows follow the target: no write back
};

static_assert(std::is_standard_layout_v<EnumBox> && std::is_standard_layout_v<EnumListView>);

inline Gadget* EnumBox_Gadget(EnumBox* b) { return &b->Base.Base; }
inline Node* EnumBox_Node(EnumBox* b) { return &b->Base.Base.Base.Base; }
EnumBox* EnumBox_From(Node* node);
EnumListView* EnumList_From(Node* node);

// Reads the target's choices and current value, writes the current
// choice's text to out (empty when it is not listed) and, with a
// direction, sets the next (> 0) or previous (< 0) choice, wrapping; a
// value not listed goes to the first choice.
void EnumBox_Step(EnumBox* box, int32_t direction, char16_t* out, size_t size);
// The text at index among consecutive terminated texts, NULL past the end.
const char16_t* EnumTexts_At(const Array* texts, size_t index);

// The class blocks of 'UIEN' and 'UIEL'.
extern const MetaEntry g_EnumClasses[];
