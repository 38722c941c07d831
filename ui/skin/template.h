// Templates, parts and instances. A skin declares a reusable subtree with a
// TEMPLATE element ('UITE', element "template") and uses it by writing an
// element named like the template. The loader turns each use into a
// template instance ('UIIN', element "UI_instance"): an invisible
// placeholder that, once attached, copies the template's subtree into its
// own place, moves the contents the using element gives under parts
// ('UIPT', element "Part") into the template's placeholders of the same
// name, and compiles the copied attributes that name "%" variables against
// the using element's own attributes (kept on the instance as
// "name:value" texts), then the template's, then those of the instances
// it is nested in.
//
// Skin text is outside input: an instance whose template already encloses
// it does not expand, nor does one nested more than 16 instances deep, nor
// one whose copies would take the skin past its gadget limit.
//
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/gadget/gadget.h"

inline constexpr FourCC CLASS_TEMPLATE = FOURCC("UITE");
inline constexpr FourCC CLASS_TEMPLATE_INSTANCE = FOURCC("UIIN");
inline constexpr FourCC CLASS_PART = FOURCC("UIPT");

// Params. A template's 0x200 is the skin scale it was defined at (a point
// of two 16.16 values); an instance's 0x200 its template, 0x201 the
// instance inside whose copy it was made.
inline constexpr uint32_t TEMPLATE_PARAM_SCALE = 0x200;
inline constexpr uint32_t INSTANCE_PARAM_TEMPLATE = 0x200;
inline constexpr uint32_t INSTANCE_PARAM_OUTER = 0x201;

// The kept attributes of a using element: node values of this type under
// id 0, each "name:value".
inline constexpr uint32_t INSTANCE_ATTR_TYPE = TYPE_TEXT_B;
inline constexpr size_t INSTANCE_ATTR_CHARS = 520;  // terminator included
// Instances nested deeper than this inside other instances' copies stay
// empty.
inline constexpr int32_t TEMPLATE_MAX_DEPTH = 16;

struct Template {
  Gadget Base;
  Point Scale;  // 16.16 each; 0 = no scaling
};

struct TemplateInstance {
  Gadget Base;
  Gadget* Template_;  // the template it copies (param 0x200)
  Gadget* Outer;      // param 0x201
  int32_t Expanded;
  int32_t Counted;    // gadgets of the copies, counted against the skin's limit
  Array Copies;       // Gadget*: the copies this instance placed beside itself (compared, never followed)
};

static_assert(std::is_standard_layout_v<Template> && std::is_standard_layout_v<TemplateInstance>);

// Stores "name:value" (cut to 519 characters in all) on a template or an
// instance.
void Template_KeepAttr(Node* node, const char16_t* name, const char16_t* value);
// The value of the kept attribute name, looked up on the instance, its
// template, then outwards through the instances it is nested in. False
// when no kept text names it.
bool Instance_ResolveName(TemplateInstance* instance, const char16_t* name, size_t length, char16_t* out,
                          size_t size);

// The class block of 'UITE', 'UIIN' and 'UIPT'.
extern const MetaEntry g_TemplateClasses[];
