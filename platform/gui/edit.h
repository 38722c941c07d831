// The single-line edit control: a child window of class "EDIT" that the
// layer draws itself. It keeps a text with a caret and a selection, scrolls
// it sideways to keep the caret in view, undoes the last change, limits
// the text's length, and cuts, copies and pastes through the desktop's
// clipboard (platform/gui/shell.h: the window system's while a window shows,
// the process's own headless).
//
// Input: characters (WM_CHAR), Left, Right, Home and End (with Shift to
// select), Backspace and Delete, Ctrl+C, Ctrl+V, Ctrl+X and Ctrl+Z (and
// Ctrl+Insert, Shift+Insert and Shift+Delete), pointer presses and drags
// (a double click selects a word). Enter, Tab and Escape are left to
// the program.
//
// Its parent hears WM_COMMAND (notification << 16, lParam the control) of
// PLATEN_SETFOCUS, PLATEN_KILLFOCUS and PLATEN_CHANGE (after every change
// of the text, also by WM_SETTEXT), and WM_CTLCOLOREDIT while it paints.
// The font comes with WM_SETFONT (the system font until then; the control
// does not own it). WM_SETTEXT, WM_GETTEXT and WM_GETTEXTLENGTH reach the
// text, which the window's title mirrors. Message 0x00DF (the symbols of
// an input panel) is taken and does nothing.
//
// UI thread only.
#pragma once

#include <cstdint>

// The class name (PlatEdit_RegisterClass makes it known).
inline constexpr const char16_t* PLATEDIT_CLASS = u"EDIT";

// Styles.
inline constexpr uint32_t PLATES_UPPERCASE = 0x0008;   // typed and pasted letters become capitals
inline constexpr uint32_t PLATES_AUTOHSCROLL = 0x0080; // without it, text wider than the box is refused
inline constexpr uint32_t PLATES_NUMBER = 0x2000;      // digits only

// Messages (the system's numbers).
inline constexpr uint32_t PLATEM_GETSEL = 0x00B0;       // wParam, lParam: uint32_t* start, end (may be 0); answers end << 16 | start
inline constexpr uint32_t PLATEM_SETSEL = 0x00B1;       // wParam start, lParam end; end -1: the text's end; start -1: no selection
inline constexpr uint32_t PLATEM_REPLACESEL = 0x00C2;   // wParam: can be undone; lParam: const char16_t*
inline constexpr uint32_t PLATEM_LIMITTEXT = 0x00C5;    // wParam: the limit in units; 0: PLATEDIT_MAX_LIMIT
inline constexpr uint32_t PLATEM_CANUNDO = 0x00C6;
inline constexpr uint32_t PLATEM_UNDO = 0x00C7;
inline constexpr uint32_t PLATEM_GETLIMITTEXT = 0x00D5;
inline constexpr uint32_t PLATEM_SYMBOLS = 0x00DF;      // the input panel's symbols: nothing here
inline constexpr uint32_t PLATEM_SELECTALL = 1124;      // a menu command id of the program's edit menus

// Notifications.
inline constexpr uint32_t PLATEN_SETFOCUS = 0x0100;
inline constexpr uint32_t PLATEN_KILLFOCUS = 0x0200;
inline constexpr uint32_t PLATEN_CHANGE = 0x0300;

// The longest text a user can type (the limit's default and ceiling).
inline constexpr int32_t PLATEDIT_MAX_LIMIT = 32767;
// Pixels between the box's edge and the text.
inline constexpr int32_t PLATEDIT_MARGIN = 2;

// Registers the class (again after PlatWin_ResetForTests); callers make
// sure before they create an edit control.
bool PlatEdit_RegisterClass();
