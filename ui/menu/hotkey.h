// Key codes as the user interface hands them around, the matching
// operations every key handler uses, and the hot key ('UIHK', element
// "hotkey"): a button bound to a key whose command is a param reference
// with an optional value ("audio.volume+=10", "player.zoom"), registered
// with its window as a system hot key while the window's mode is current.
// The names of keys are framework/object/hotkey.h's.
//
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/object/hotkey.h"
#include "ui/controls/control.h"

// Named keys (bits 0-15 of a key code; KEY_ACTION, KEY_ENTER and KEY_SPACE
// are the control's).
inline constexpr uint32_t KEY_STOP = 0x9000;
inline constexpr uint32_t KEY_PLAY = 0x9001;
inline constexpr uint32_t KEY_PREV = 0x9002;
inline constexpr uint32_t KEY_NEXT = 0x9003;
inline constexpr uint32_t KEY_VOL_UP = 0x9004;
inline constexpr uint32_t KEY_VOL_DOWN = 0x9005;
inline constexpr uint32_t KEY_MUTE = 0x9006;
inline constexpr uint32_t KEY_MOVE_FWD = 0x9007;
inline constexpr uint32_t KEY_MOVE_BACK = 0x9008;
inline constexpr uint32_t KEY_LEFT = 0x9011;
inline constexpr uint32_t KEY_RIGHT = 0x9012;
inline constexpr uint32_t KEY_UP = 0x9013;
inline constexpr uint32_t KEY_DOWN = 0x9014;
inline constexpr uint32_t KEY_ESCAPE = 0x9022;
inline constexpr uint32_t KEY_TAB_NEXT = 0x9023;
inline constexpr uint32_t KEY_TAB_PREV = 0x9024;
inline constexpr uint32_t KEY_SELECT = 0x9080;
inline constexpr uint32_t KEY_START = 0x9081;
inline constexpr uint32_t KEY_TRIANGLE = 0x9082;
inline constexpr uint32_t KEY_SQUARE = 0x9083;
inline constexpr uint32_t KEY_CIRCLE = 0x9084;
inline constexpr uint32_t KEY_CROSS = 0x9085;
// Four keys the device keeps for itself.
inline constexpr uint32_t KEY_RESERVED_FIRST = 0x9050;
inline constexpr uint32_t KEY_RESERVED_LAST = 0x9053;

// Params of 'UIHK' (Key 0x200 and the native id 0x2f3 are declared with
// the window base).
inline constexpr uint32_t HOTKEY_PARAM_KEEP = 0x201;  // bit HOTKEY_KEEP: stays registered in the background
inline constexpr uint32_t HOTKEY_PARAM_CMD = 0x202;   // string: "path", "path=value" or "path+=delta"

// Characters of a command text, terminator included (512 bytes).
inline constexpr size_t HOTKEY_CMD_CHARS = 256;

struct Hotkey {
  Button Base;
  int32_t Id;          // the registration id
  int32_t Key;
  WindowBase* Window;  // registered with, or NULL
  int32_t NativeId;
  char16_t Cmd[HOTKEY_CMD_CHARS];
};

static_assert(std::is_standard_layout_v<Hotkey>);

inline Node* Hotkey_Node(Hotkey* h) { return Button_Node(&h->Base); }
Hotkey* Hotkey_From(Node* node);

// The event's code or alternative code equals code; with ignoreHold the
// Hold bit is or-ed into all three first.
bool Hotkey_Match(const KeyEvent* event, uint32_t code, bool ignoreHold);
// Tab, Enter, Action or an arrow key (Hold ignored), as the code or the
// alternative code.
bool Hotkey_IsNavKey(const KeyEvent* event);
// One of the four reserved keys, as the code or the alternative code.
bool Hotkey_IsReservedKey(const KeyEvent* event);

// Registers the hot key with the window (active state below 0: only a
// Keep hot key; above 0: when the window does not take all keys and its
// NeedsSystemHotkey answers 0) or with none; the old registration is
// withdrawn when (window, id) changes.
void Hotkey_SetRegistration(Hotkey* hotkey, WindowBase* window, int32_t id, int32_t active);
// The value or delta the hot key sets its Action to (either answered NULL
// when it has none); answers their size in bytes.
size_t Hotkey_GetCommandValue(Hotkey* hotkey, const void** value, const void** delta);
// Turns Cmd into the Action and its Value, Delta or Cycle (the path
// resolved from the window), or writes Cmd from them when it is empty.
void Hotkey_RegisterMode(Hotkey* hotkey, WindowBase* window);
// The command text of a param reference with a delta or value (either may
// be NULL): "path", "path=value" or "path+=delta".
void Hotkey_FormatEntry(char16_t* out, size_t size, Node* scope, const ParamRef& ref, const void* value,
                        const void* delta, size_t valueSize);

// The text a person sees for a command: "Change" and the param's name for
// a choice param; otherwise the delta ("+10", "-2") or the value, a blank
// and the param's name (the name alone without either). valueSize is the
// size of value and delta (either may be NULL).
void Hotkey_FormatCommandText(char16_t* out, size_t size, const ParamRef& ref, const void* value, const void* delta,
                              size_t valueSize);
// Appends one command to a choice list of Cmd texts: its Cmd text
// (HOTKEY_CMD_CHARS units) as the value, its shown text as the text. value
// and delta (either may be NULL) hold the param's value size. False when
// memory ran out.
bool Hotkey_AddCommand(Node* node, uint32_t param, const void* value, const void* delta, EnumList* list);
// Appends the commands of the node's params that may be hot-key commands
// (TFLAG_HOTKEY): an int param with a range gives its steps +2, -2, +10,
// -10 and itself; any other param itself. False when memory ran out.
bool Hotkey_ListNodeCommands(Node* node, EnumList* list);
// The choice list of Cmd (getter of Cmd | PARAM_ENUM_LIST): the running
// application window's commands, its public modes and the Popup of every
// public window on the desktop, then the commands of every singleton.
ErrorCode Hotkey_ListCommands(Node* hotkey, uint32_t id, void* out, size_t size);

// The class block of 'UIHK'; the operations the window base calls
// (installed by Hotkey_Install).
extern const MetaEntry g_HotkeyClass[];
void Hotkey_Install();
