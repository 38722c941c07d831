// Generated settings pages. The properties page ('UIPR', element
// "properties", a grid) builds one row per listed param (type flag
// TFLAG_SETTING) of its source node Src: a label from the language text of
// (source class, param id) and a control chosen by the param's display
// format and type, bound to the param. The settings page ('UIST', element
// "settings") is a properties page whose source is the singleton of the
// settings class named by Page; the choices of Page are every settings
// class with at least one listed param.
//
// Row controls are copies of the desktop's templates "PropCheckBox",
// "PropSlider", "PropEnum" and "PropButton" (found by name, any case), or
// edit boxes ('UIEB') with unit labels. Lengths are 96-dpi units scaled
// with the desktop's dpi.
//
// UI thread only.
#pragma once

#include <cstdint>

#include "ui/lists/grid.h"

inline constexpr FourCC CLASS_PROPERTIES = FOURCC("UIPR");
inline constexpr FourCC CLASS_SETTINGS = FOURCC("UIST");

// Params of 'UIPR'.
inline constexpr uint32_t PROPERTIES_PARAM_SRC = 0x2a1;          // node; the same node again does nothing
inline constexpr uint32_t PROPERTIES_PARAM_STYLE_LABEL = 0x2a2;  // 'UISY'
inline constexpr uint32_t PROPERTIES_PARAM_STYLE_FOCUS = 0x2a3;  // 'UISY': the fill behind a focused row
inline constexpr uint32_t PROPERTIES_PARAM_RESET = 0x2a4;        // event: listed writable ints to 0
inline constexpr uint32_t PROPERTIES_PARAM_BROWSE = 0x2a7;       // event: folder browse for BrowseParam
inline constexpr uint32_t PROPERTIES_PARAM_CHECK_LIST = 0x2a9;   // bit PROPERTIES_CHECK_LIST
inline constexpr uint32_t PROPERTIES_PARAM_ITEM = 0x2aa;         // 'UITE': copied for every row
inline constexpr uint32_t PROPERTIES_PARAM_GAP = 0x2ab;          // 'UITE': copied for the gap param

// Params of 'UIST'.
inline constexpr uint32_t SETTINGS_PARAM_PAGE = 0x300;        // FOURCC of a settings class
inline constexpr uint32_t SETTINGS_PARAM_PAGE_TITLE = 0x301;  // read-only text

// Gadget flag of a properties page: check boxes sit left of their labels
// and a pushed row pushes its control.
inline constexpr uint32_t PROPERTIES_CHECK_LIST = 0x20000000;

// Param ids with a meaning of their own on a page: a gap between rows, and
// the "Select All" / "Select None" buttons.
inline constexpr uint32_t PROPERTIES_GAP_ID = 12;
inline constexpr uint32_t PROPERTIES_SELECT_ALL_ID = 14;
inline constexpr uint32_t PROPERTIES_SELECT_NONE_ID = 15;
// Display format of a folder param (a browse button).
inline constexpr uint32_t DISPLAY_FOLDER = 0xf;
// Display format of an int shown as a plain number in an edit box.
inline constexpr uint32_t DISPLAY_NUMBER = 0x10;

// Name of the label that shows a read-only text's value.
inline constexpr const char16_t* PROPERTIES_VALUE_NAME = u"value";

// Desktop templates the builder copies.
inline constexpr const char16_t* PROPERTIES_TEMPLATE_CHECK_BOX = u"PropCheckBox";
inline constexpr const char16_t* PROPERTIES_TEMPLATE_SLIDER = u"PropSlider";
inline constexpr const char16_t* PROPERTIES_TEMPLATE_ENUM = u"PropEnum";
inline constexpr const char16_t* PROPERTIES_TEMPLATE_BUTTON = u"PropButton";

struct Properties {
  Grid Base;
  int32_t BrowseParam;  // the param id last given a folder-browse button
  Node* Src;
  Node* StyleLabel;
  Node* StyleFocus;
  Gadget* Item;
  Gadget* Gap;
};

struct Settings {
  Properties Base;
  FourCC Page;
};

static_assert(std::is_standard_layout_v<Properties> && std::is_standard_layout_v<Settings>);

inline Gadget* Properties_Gadget(Properties* p) { return Grid_Gadget(&p->Base); }
inline Node* Properties_Node(Properties* p) { return Grid_Node(&p->Base); }
Properties* Properties_From(Node* node);

// Deletes every row and builds them again from Src (nothing without Src).
// Run on attachment and when Src changes while attached.
void Properties_Rebuild(Properties* page);

// The desktop template of that name (any case), or NULL.
Gadget* Properties_FindTemplate(Context* context, const char16_t* name);

// The folder picker the browse button opens: (owner, the param's current
// text as the start path), answering through Properties_FolderPicked. Set
// by the dialog code; without one the browse does nothing.
using PropertiesFolderPickerFn = ErrorCode (*)(Properties* page, const char16_t* startPath);
void Properties_SetFolderPicker(PropertiesFolderPickerFn picker);
// Sets the browsed param of Src to a picked path (nothing for an empty one).
void Properties_FolderPicked(Properties* page, const char16_t* path);

// The class blocks of 'UIPR' and 'UIST'.
extern const MetaEntry g_PropertiesClasses[];
