// The skin package and its description. A skin is a zip package (the
// built-in "skin.cps" or a ".cps" file the user chose) holding one XML
// description and the bitmaps it names, or a plain XML description.
// Loading turns the description into a tree of gadgets under the desktop:
// every element becomes a node of the class whose element name (class text
// 0) it carries, or an instance of the template it names; every attribute
// sets the param of that name from its text (constants, language keys,
// dotted references, expressions). Every other member of a package becomes
// a SkinData node under the desktop, through which bitmaps find their
// bytes.
//
// The package and its description are outside input. Limits: the
// description is at most 8 MB (a member declaring more, or inflating to
// more, is refused); a package lists at most 4,096 members; elements nest
// at most 256 levels; a param that holds a pointer, a function or a native
// handle is never set from skin text.
//
// Runs on the UI thread while no window of the skin is shown.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/gadget/desktop.h"

inline constexpr FourCC CLASS_SKIN_DATA = FOURCC("UIDT");

inline constexpr uint32_t SKIN_DATA_PARAM_ZIP = 0x100;      // node: the package stream, kept alive
inline constexpr uint32_t SKIN_DATA_PARAM_ZIP_POS = 0x101;  // filepos_t: the member's local header

inline constexpr size_t SKIN_XML_LIMIT = 8u << 20;
inline constexpr size_t SKIN_MEMBER_LIMIT = 4096;
inline constexpr int32_t SKIN_MAX_DEPTH = 256;
// Element, attribute and NAME texts are cut to this many characters.
inline constexpr size_t SKIN_NAME_CHARS = 31;
// The message shown when a description is refused.
inline constexpr const char16_t* SKIN_INVALID_TEXT = u"Invalid skin xml!";

// A package member other than the description.
struct SkinData {
  Gadget Base;
  Node* Zip;       // the package stream (a reference)
  filepos_t ZipPos;
};

static_assert(std::is_standard_layout_v<SkinData>);

// Whether skin text may set a param of this type: never one that holds a
// pointer, a function, a listener list or a native handle.
bool Skin_IsSettableType(uint32_t typeWord);

// Told, in the second pass, of every attribute outside a template that
// names no param a skin may set, or whose text did not take (a path to no
// node, an expression that does not compile). For checks of a skin's text;
// none by default. UI thread only.
using SkinAttributeReporter = void (*)(void* data, Node* node, const char16_t* attribute, const char16_t* text);
void Skin_SetAttributeReporter(SkinAttributeReporter reporter, void* data);

// The class block of 'UIDT'.
extern const MetaEntry g_SkinDataClass[];
