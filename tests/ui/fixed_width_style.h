// A Style ('UISY', element "style") whose text is 6 pixels per character
// and 10 high, for tests that lay text out without fonts.
#pragma once

#include "framework/object/class.h"
#include "ui/gadget/style.h"

namespace skintest {

inline void FixedWidthMeasureText(Style*, const char16_t* text, int32_t* width, int32_t* height) {
  int32_t n = 0;
  while (text && text[n]) ++n;
  *width = 6 * n;
  *height = 10;
}

inline const MetaEntry kFixedWidthStyleClass[] = {
    MetaClass(CLASS_STYLE),
    MetaSize<Style>(),
    MetaVmtSize<StyleVmt>(),
    MetaText(CTEXT_NAME, u"style"),
    META_METHOD(StyleVmt, MeasureText, FixedWidthMeasureText),
    MetaEnd(FOURCC("UIGD")),
};

}  // namespace skintest
