// The FreeType engine: faces found through fontconfig (or pinned by
// $VELMORA_FONT), sized to the asked cell height, glyphs rendered with
// grey-level coverage and kept per font.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gui/font_internal.h"
#include "platform/os/log.h"
#include "platform/os/system_library.h"

namespace platfont {

namespace {

// fontconfig's and FreeType's functions are resolved when the first face is
// opened (platform/os/system_library.h): runs that draw no text (`--play`, say)
// start without loading them and the libraries they load in turn.
#define PLAT_FONTCONFIG_FUNCTIONS(X)                                                                           \
  X(FcInit)                                                                                                    \
  X(FcPatternCreate) X(FcPatternDestroy) X(FcPatternAddString) X(FcPatternAddInteger) X(FcPatternAddBool)      \
      X(FcPatternGetString) X(FcPatternGetInteger) X(FcConfigSubstitute) X(FcDefaultSubstitute) X(FcFontMatch) \
          X(FcStrCmpIgnoreCase)
#define PLAT_FREETYPE_FUNCTIONS(X)                                                                            \
  X(FT_Init_FreeType)                                                                                         \
  X(FT_New_Face) X(FT_Done_Face) X(FT_Set_Char_Size) X(FT_Get_Char_Index) X(FT_Load_Glyph) X(FT_Render_Glyph) \
      X(FT_GlyphSlot_Embolden) X(FT_GlyphSlot_Oblique)

struct FontconfigApi {
  PLAT_FONTCONFIG_FUNCTIONS(PLAT_LIBRARY_SLOT)
};
struct FreeTypeApi {
  PLAT_FREETYPE_FUNCTIONS(PLAT_LIBRARY_SLOT)
};

const FontconfigApi* FontconfigTable() {
  static constexpr const char* kNames[] = {PLAT_FONTCONFIG_FUNCTIONS(PLAT_LIBRARY_NAME)};
  return PlatSystemLibrary_Table<FontconfigApi>(VELMORA_FONTCONFIG_LIBRARY, kNames);
}

const FreeTypeApi* FreeTypeTable() {
  static constexpr const char* kNames[] = {PLAT_FREETYPE_FUNCTIONS(PLAT_LIBRARY_NAME)};
  return PlatSystemLibrary_Table<FreeTypeApi>(VELMORA_FREETYPE_LIBRARY, kNames);
}

// The functions once Start() answered true.
const FontconfigApi& Fc() { return *FontconfigTable(); }
const FreeTypeApi& Ft() { return *FreeTypeTable(); }

std::mutex g_library;  // FreeType's library object and fontconfig
FT_Library g_ft = nullptr;

// FreeType's library and fontconfig, started once; false when they could not be.
bool Start() {
  static int state = 0;  // 1 started, -1 failed
  if (state) return state > 0;
  state = -1;
  if (!FreeTypeTable() || !FontconfigTable()) return false;
  if (Ft().FT_Init_FreeType(&g_ft) != 0 || Fc().FcInit() != FcTrue) return false;
  state = 1;
  return true;
}

std::string Utf8(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) {
    const char32_t c = *text;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

struct Match {
  std::string File;
  int Index = 0;
  bool Bold = false;    // the face itself is bold
  bool Italic = false;  // the face itself is slanted
};

bool IsDefaultFace(const std::string& face) { return face.empty() || face == "MS Sans Serif Unicode"; }

// The face for a request through fontconfig; false when none.
bool FindFace(const PlatFontSpec& spec, Match* out) {
  std::string family = Utf8(spec.Face);
  if (IsDefaultFace(family)) family = "sans-serif";
  const char* pinned = std::getenv("VELMORA_FONT");
  if (pinned && *pinned) {
    if (std::strchr(pinned, '/')) {
      out->File = pinned;
      return true;
    }
    family = pinned;
  }
  FcPattern* pattern = Fc().FcPatternCreate();
  if (!pattern) return false;
  Fc().FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  Fc().FcPatternAddInteger(pattern, FC_WEIGHT, IsBold(spec) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  Fc().FcPatternAddInteger(pattern, FC_SLANT, spec.Italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  Fc().FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  Fc().FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  Fc().FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = Fc().FcFontMatch(nullptr, pattern, &result);
  Fc().FcPatternDestroy(pattern);
  if (!match) return false;
  FcChar8* file = nullptr;
  FcChar8* got = nullptr;
  int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
  bool ok = Fc().FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file;
  if (ok && pinned && *pinned) {
    // A pinned family must be the one found: no silent stand-in.
    ok = Fc().FcPatternGetString(match, FC_FAMILY, 0, &got) == FcResultMatch && got &&
         Fc().FcStrCmpIgnoreCase(got, reinterpret_cast<const FcChar8*>(pinned)) == 0;
    static bool told = false;
    if (!ok && !told) {
      told = true;
      Plat_Log("font: the pinned family \"%s\" is not installed; the built-in font stands in", pinned);
    }
  }
  if (ok) {
    (void)Fc().FcPatternGetInteger(match, FC_INDEX, 0, &index);
    (void)Fc().FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
    (void)Fc().FcPatternGetInteger(match, FC_SLANT, 0, &slant);
    out->File = reinterpret_cast<const char*>(file);
    out->Index = index;
    out->Bold = weight >= FC_WEIGHT_DEMIBOLD;
    out->Italic = slant != FC_SLANT_ROMAN;
  }
  Fc().FcPatternDestroy(match);
  return ok;
}

struct CachedGlyph {
  PlatGlyph Glyph{};
  std::vector<uint8_t> Coverage;
};

class FreeTypeEngine : public Engine {
 public:
  ~FreeTypeEngine() override {
    std::lock_guard<std::mutex> hold(g_library);
    if (face_) Ft().FT_Done_Face(face_);
  }

  bool Open(const PlatFontSpec& spec) {
    Match match;
    {
      std::lock_guard<std::mutex> hold(g_library);
      if (!Start() || !FindFace(spec, &match)) return false;
      if (Ft().FT_New_Face(g_ft, match.File.c_str(), match.Index, &face_) != 0) {
        face_ = nullptr;
        return false;
      }
    }
    if (!FT_IS_SCALABLE(face_)) return false;
    embolden_ = IsBold(spec) && !match.Bold;
    oblique_ = spec.Italic && !match.Italic;
    // The cell (ascender to descender of the face) is sized to the height asked.
    const double cellPerEm =
        static_cast<double>(face_->ascender - face_->descender) / static_cast<double>(face_->units_per_EM);
    const int32_t cell = CellHeight(spec, cellPerEm);
    const double em = cell / cellPerEm;
    if (Ft().FT_Set_Char_Size(face_, 0, static_cast<FT_F26Dot6>(std::lround(em * 64)), 72, 72) != 0) return false;
    metrics_.Height = cell;
    // The descent holds the face's descender rounded up to whole pixels and
    // the rendered rows of the lowest glyphs (an underscore sits on the
    // descender, and hinting may move it a row down): a descent rounded
    // down clipped their last row, at small sizes all of an underscore.
    const double descender = -static_cast<double>(face_->descender) * em / face_->units_per_EM;
    int32_t descent = static_cast<int32_t>(std::ceil(descender - 1e-6));
    for (char32_t low : {U'_', U'g', U'j', U'y'})
      if (const PlatGlyph* g = Glyph(low); g && g->Rows > 0) descent = std::max(descent, g->Rows - g->Top);
    metrics_.Descent = std::clamp(descent, 0, cell / 2);
    metrics_.Ascent = cell - metrics_.Descent;
    if (const PlatGlyph* x = Glyph(U'x')) metrics_.AveCharWidth = x->Advance;
    metrics_.Overhang = 0;
    return true;
  }

  void Metrics(PlatTextMetrics* out) override { *out = metrics_; }
  bool Scalable() const override { return true; }

  const PlatGlyph* Glyph(char32_t c) override {
    auto it = glyphs_.find(c);
    if (it != glyphs_.end()) return &it->second.Glyph;
    CachedGlyph& g = glyphs_[c];
    const FT_UInt index = Ft().FT_Get_Char_Index(face_, c);
    if (Ft().FT_Load_Glyph(face_, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) == 0) {
      FT_GlyphSlot slot = face_->glyph;
      if (embolden_) Ft().FT_GlyphSlot_Embolden(slot);
      if (oblique_) Ft().FT_GlyphSlot_Oblique(slot);
      g.Glyph.Advance = static_cast<int32_t>((slot->advance.x + 32) >> 6);
      if (Ft().FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0) {
        const FT_Bitmap& b = slot->bitmap;
        g.Glyph.Left = slot->bitmap_left;
        g.Glyph.Top = slot->bitmap_top;
        g.Glyph.Width = static_cast<int32_t>(b.width);
        g.Glyph.Rows = static_cast<int32_t>(b.rows);
        g.Coverage.resize(static_cast<size_t>(b.width) * b.rows);
        for (unsigned y = 0; y < b.rows; ++y)
          std::memcpy(g.Coverage.data() + static_cast<size_t>(y) * b.width,
                      b.buffer + static_cast<ptrdiff_t>(y) * b.pitch, b.width);
      }
    }
    g.Glyph.Coverage = g.Coverage.data();
    return &g.Glyph;
  }

 private:
  FT_Face face_ = nullptr;
  bool embolden_ = false, oblique_ = false;
  PlatTextMetrics metrics_{};
  std::unordered_map<char32_t, CachedGlyph> glyphs_;
};

}  // namespace

std::unique_ptr<Engine> MakeFreeType(const PlatFontSpec& spec) {
  auto engine = std::make_unique<FreeTypeEngine>();
  if (!engine->Open(spec)) return nullptr;
  return engine;
}

}  // namespace platfont
