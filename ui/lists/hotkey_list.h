// The user's hot keys as a list ('UIHL', element "hotkeylist", a list
// view): one row per visible hot key ('UIHK') under the node List, its key
// name and its command, with events that add, delete and change entries
// through two dialogs (DlgKey with a hot-key capture, DlgCmd with the
// command choice). The hot-key capture ('UIHC', element "hotkeycapture",
// a control) records the next key, chord or long press the user makes
// and writes it to its target.
//
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/menu/hotkey.h"
#include "ui/lists/list_view.h"

inline constexpr FourCC CLASS_HOTKEY_LIST = FOURCC("UIHL");
inline constexpr FourCC CLASS_HOTKEY_CAPTURE = FOURCC("UIHC");

// Params of 'UIHL'.
inline constexpr uint32_t HOTKEY_LIST_PARAM_LIST = 0x300;        // node holding the hot keys
inline constexpr uint32_t HOTKEY_LIST_PARAM_KEY = 0x301;         // the current row's key code
inline constexpr uint32_t HOTKEY_LIST_PARAM_CMD = 0x302;         // the current row's command (choices)
inline constexpr uint32_t HOTKEY_LIST_PARAM_ADD = 0x303;         // event
inline constexpr uint32_t HOTKEY_LIST_PARAM_DELETE = 0x304;      // event
inline constexpr uint32_t HOTKEY_LIST_PARAM_MODIFY_KEY = 0x305;  // event
inline constexpr uint32_t HOTKEY_LIST_PARAM_MODIFY_CMD = 0x306;  // event
inline constexpr uint32_t HOTKEY_LIST_PARAM_DLG_KEY = 0x309;     // window: the key dialog
inline constexpr uint32_t HOTKEY_LIST_PARAM_DLG_CMD = 0x30a;     // window: the command dialog
inline constexpr uint32_t HOTKEY_LIST_PARAM_LIST_BASE = 0x30b;   // window the changed hot keys register with
inline constexpr uint32_t HOTKEY_LIST_PARAM_KEY_NAME = 0x30c;    // read-only text

// The capture's commit timer: 0.2 s after the first key is released.
inline constexpr Tick HOTKEY_CAPTURE_PERIOD = 3276;
// The key the capture always passes on.
inline constexpr uint32_t HOTKEY_CAPTURE_PASSED_KEY = 134;

struct HotkeyList {
  ListView Base;
  Node* List;
  Node* ListBase;
  Node* DlgKey;
  Node* DlgCmd;
  Hotkey* Adding;  // the hot key Add made while its dialogs run, or NULL
};

struct HotkeyCapture {
  Control Base;
  uint32_t First;   // key codes, 0 when empty
  uint32_t Second;
};

static_assert(std::is_standard_layout_v<HotkeyList> && std::is_standard_layout_v<HotkeyCapture>);

inline Node* HotkeyList_Node(HotkeyList* l) { return ListView_Node(&l->Base); }
HotkeyList* HotkeyList_From(Node* node);
// The hot key of a row, or NULL.
Hotkey* HotkeyList_GetRow(HotkeyList* list, int32_t row);

// The shown name of a key code with the key names of the language table
// (group PLAT); empty for no key.
void Hotkey_FormatShownName(const void* anyNode, char16_t* out, size_t size, uint32_t code);

// The class blocks of 'UIHL' and 'UIHC'.
extern const MetaEntry g_HotkeyListClasses[];
