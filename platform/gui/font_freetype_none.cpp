// Builds without FreeType (the ARM build): the built-in font draws all text.
#include "platform/gui/font_internal.h"

namespace platfont {

std::unique_ptr<Engine> MakeFreeType(const PlatFontSpec&) { return nullptr; }

}  // namespace platfont
