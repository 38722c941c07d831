// Three small gadgets that skins keep values with: the var ('UIVR',
// element "var"), a typed value of the skin; the config control ('UICG',
// element "config"), an invisible control that keeps its target param's
// value in the configuration under the gadget's own name; and the
// language data ('UILN', element "lang"), a skin member that is a language
// file read into the language table when it loads.
//
// UI thread only.
#pragma once

#include <cstdint>

#include "ui/controls/control.h"
#include "ui/gadget/data_holder.h"

inline constexpr FourCC CLASS_VAR = FOURCC("UIVR");
inline constexpr FourCC CLASS_CONFIG_CONTROL = FOURCC("UICG");
inline constexpr FourCC CLASS_LANGUAGE_DATA = FOURCC("UILN");

// Params of 'UIVR'.
inline constexpr uint32_t VAR_PARAM_TYPE = 0x200;   // keyword: boolean, integer, string, pin, node, fourcc, rgb, fraction
inline constexpr uint32_t VAR_PARAM_VALUE = 0x201;  // of that type, kept as a node value; notifies

// Characters of a config control's text, terminator included.
inline constexpr size_t CONFIG_CONTROL_CHARS = 520;

struct Var {
  Gadget Base;
  int32_t Type;  // index into the keywords
};

struct ConfigControl {
  Control Base;
  int32_t Loading;  // its own value is being written from the configuration
};

static_assert(std::is_standard_layout_v<Var> && std::is_standard_layout_v<ConfigControl>);

// The parameter type of a var's value (TYPE_BOOL for a type out of range).
uint32_t Var_ValueType(const Var* var);

// The class block of 'UIVR', 'UICG' and 'UILN'.
extern const MetaEntry g_SkinValueClasses[];
