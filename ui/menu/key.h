// Keys as skin gadgets. A key ('UIKY', element "key", an invisible menu
// entry among a gadget's children) pushes itself when its key comes while
// the focus is inside its parent. A key status ('UIKS', element
// "keystatus", a button) follows the focus: it is Active, titled and bound
// to the push of the key entry for its Key nearest the focused gadget, so a
// soft key can show and run what that key does where the focus is.
//
// UI thread only.
#pragma once

#include <cstdint>

#include "ui/menu/menu.h"

inline constexpr FourCC CLASS_KEY_STATUS = FOURCC("UIKS");

// Params of 'UIKY' and 'UIKS'.
inline constexpr uint32_t KEY_PARAM_KEY = 0x300;           // key code
inline constexpr uint32_t KEY_PARAM_REPEAT = 0x301;        // bool: Hold does not matter
inline constexpr uint32_t KEY_STATUS_PARAM_ACTIVE = 0x301; // read-only bool, notifies
inline constexpr uint32_t KEY_STATUS_PARAM_TITLE = 0x302;  // read-only text, notifies

// Characters of a key status's title, terminator included.
inline constexpr size_t KEY_STATUS_TITLE_CHARS = 64;

struct Key {
  MenuEntry Base;
  int32_t Code;
  int32_t Repeat;
};

struct KeyStatus {
  Button Base;
  int32_t Code;
  int32_t Active;
  char16_t Title[KEY_STATUS_TITLE_CHARS];
  Node* Window;  // listened to while active, or NULL
};

static_assert(std::is_standard_layout_v<Key> && std::is_standard_layout_v<KeyStatus>);

// Looks for the key entry again (run on each change of the window's key
// list and focus).
void KeyStatus_Refresh(KeyStatus* status);

// The class blocks of 'UIKY' and 'UIKS'.
extern const MetaEntry g_KeyClasses[];
