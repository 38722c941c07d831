// The two engines behind platform/gui/font.h: FreeType with fontconfig, and
// the built-in bitmap font.
#pragma once

#include <memory>

#include "platform/gui/font.h"

namespace platfont {

class Engine {
 public:
  virtual ~Engine() = default;
  virtual void Metrics(PlatTextMetrics* out) = 0;
  // Stable until the engine goes; NULL only when out of memory.
  virtual const PlatGlyph* Glyph(char32_t c) = 0;
  virtual bool Scalable() const = 0;
};

// Cell height of a spec's height (see PlatFontSpec) for a face whose cell
// is cellPerEm times its em.
int32_t CellHeight(const PlatFontSpec& spec, double cellPerEm);
bool IsBold(const PlatFontSpec& spec);

// NULL when FreeType cannot give the face (none found, or no FreeType in
// this build).
std::unique_ptr<Engine> MakeFreeType(const PlatFontSpec& spec);
std::unique_ptr<Engine> MakeBuiltin(const PlatFontSpec& spec);

}  // namespace platfont
