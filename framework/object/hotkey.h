// Hot-key names, and the point where the skin toolkit supplies the hooks
// that store expression values (TYPE_EXPR) on nodes.
//
// A key code is 32 bits: the key in bits 0-15 ('0'-'9' and 'A'-'Z' stand
// for themselves, named keys from 0x9000, function keys F1-F16 at
// 0x9030-0x903F, application keys 1-16 at 0x9040-0x904F) and the modifier
// bits below. Hot-key parameters are TYPE_INT with display format 9; their
// storage form is "#" and the whole code in lower-case hexadecimal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/object/class.h"

inline constexpr uint32_t KEY_SHIFT = 0x10000;
inline constexpr uint32_t KEY_CTRL = 0x20000;
inline constexpr uint32_t KEY_ALT = 0x40000;
inline constexpr uint32_t KEY_WIN = 0x80000;
inline constexpr uint32_t KEY_HOLD = 0x100000;  // the key was held down long
inline constexpr uint32_t KEY_MASK = 0xFFFF;
inline constexpr uint32_t KEY_F1 = 0x9030;   // F1..F16: KEY_F1 + n - 1
inline constexpr uint32_t KEY_APP1 = 0x9040; // application keys 1..16: KEY_APP1 + n - 1

// The shown name of a modifier bit or a key value; NULL or empty when it
// has none. For KEY_APP1 it answers a format taking the key's number ("%d").
using HotkeyNameFn = const char16_t* (*)(void* data, uint32_t key);

// Without a name function: "#" and the whole code in lower-case
// hexadecimal (the storage form). With one: the names of the modifiers
// present (Shift, Ctrl, Alt, Win, Hold order), each followed by '+', then
// the key: a digit or capital letter as itself, "F%d" for function keys,
// the application-key format with the key's number, the key's name, or
// "#%02X".
void Hotkey_FormatName(char16_t* out, size_t size, uint32_t code, HotkeyNameFn name, void* data);

// Key code of a text (0 for an empty one). Blanks are skipped at its start;
// each part before a '+' (trailing blanks trimmed) adds the first modifier
// whose name begins with it (an empty part is Shift; a part that begins no
// modifier name is ignored). The rest is a key name of the table or a
// modifier name (any case), "F" and digits (a function key), "#" and
// hexadecimal digits (that code), two or more characters ending in digits
// (that application key), or else the value of its first character.
uint32_t Hotkey_ParseName(const char16_t* text);

// The three TYPE_EXPR hooks of the Context. All three are needed: a value
// that can be sized but not released or copied cannot be stored safely.
struct SkinExprHooks {
  ExprReleaseFn Release;
  ExprSizeFn Size;
  ExprCopyFn Copy;
};

// The skin toolkit hands over its hooks (once, before the Context is
// created; the table must outlive every Context); NULL withdraws them.
void SkinExpr_SetHooks(const SkinExprHooks* hooks);
// Installs the hooks handed over on the Context. Without a complete set the
// Context's hooks are cleared, and TYPE_EXPR values cannot be stored.
void SkinExpr_RegisterType(Context* context);
