// A menu bar of a two-level menu painted on the headless device screen:
// the root level, then the level a pushed entry opens (with a head and a
// tail around each group of entries), each compared with its golden
// picture (tests/data/ui/menu_bar_*.png) within a tolerance, as text
// edges follow the machine's font renderer.
//
// The goldens are this test's own screens (written to
// <build>/artefacts/ui/), checked by eye when the look changes on purpose
// and copied over.
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/window/native_controls.h"
#include "tests/app/window/native_ui_fixture.h"
#include "ui/gadget/data_holder.h"
#include "ui/controls/drawables.h"
#include "ui/lists/grid.h"
#include "ui/menu/menu.h"
#include "ui/menu/bar.h"
#include "ui/lists/scroll_area.h"

namespace nativetest {
namespace {

void RegisterMenuBarClasses(Context* context) {
  for (const MetaEntry* block :
       {g_GadgetClass, g_WindowBaseClasses, g_DesktopBaseClass, g_TemplateClasses, g_SkinDataClass,
        g_NativeDesktopClasses, g_NativeWindowClasses, g_ControlClasses, g_DrawableClasses, g_ApplicationClass,
        g_MenuEntryClass, g_ScrollAreaClass, g_GridClasses, g_MenuBarItemClasses, g_MenuBarClass})
    Class_Register(context, block, nullptr);
}

// Pixels 0x00RRGGBB of an 8-bit RGB PNG without interlacing; empty when the
// file is none.
std::vector<uint32_t> ReadPng(const std::string& path, int32_t* width, int32_t* height) {
  const std::string file = testsupport::ReadFile(path);
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(file[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(file[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(file[at + 2])) << 8 | static_cast<uint8_t>(file[at + 3]);
  };
  std::string idat;
  *width = *height = 0;
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t length = u32(at);
    if (length > file.size() - at - 12) return {};
    const std::string type = file.substr(at + 4, 4);
    if (type == "IHDR") {
      *width = static_cast<int32_t>(u32(at + 8));
      *height = static_cast<int32_t>(u32(at + 12));
      if (file[at + 16] != 8 || file[at + 17] != 2 || file[at + 20] != 0) return {};
    } else if (type == "IDAT") {
      idat += file.substr(at + 8, length);
    }
    at += 12 + length;
  }
  if (*width <= 0 || *height <= 0 || *width > 4096 || *height > 4096) return {};
  const size_t stride = static_cast<size_t>(*width) * 3;
  std::vector<uint8_t> raw((stride + 1) * static_cast<size_t>(*height));
  uLongf rawSize = raw.size();
  if (uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      rawSize != raw.size())
    return {};
  std::vector<uint8_t> rows(stride * static_cast<size_t>(*height));
  for (int32_t y = 0; y < *height; ++y) {
    const uint8_t filter = raw[y * (stride + 1)];
    const uint8_t* in = &raw[y * (stride + 1) + 1];
    uint8_t* out = &rows[y * stride];
    const uint8_t* up = y ? out - stride : nullptr;
    for (size_t i = 0; i < stride; ++i) {
      const int a = i >= 3 ? out[i - 3] : 0, b = up ? up[i] : 0, c = up && i >= 3 ? up[i - 3] : 0;
      int predictor = 0;
      switch (filter) {
        case 1: predictor = a; break;
        case 2: predictor = b; break;
        case 3: predictor = (a + b) / 2; break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: break;
      }
      out[i] = static_cast<uint8_t>(in[i] + predictor);
    }
  }
  std::vector<uint32_t> pixels(static_cast<size_t>(*width) * *height);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<uint32_t>(rows[i * 3]) << 16 | rows[i * 3 + 1] << 8 | rows[i * 3 + 2];
  return pixels;
}

constexpr char kSkin[] = R"(<SKIN>
  <style NAME="dark" BackColor="#203040"/>
  <style NAME="cell" BackColor="#E8E8E8" Color="#101010" TextHeight="13"/>
  <style NAME="edge" BackColor="#F0A000"/>
  <menu NAME="m" TEXT="Main">
    <menu TEXT="&amp;File"><menu TEXT="Open"/><menu TEXT="Save"/><menu TEXT="-"/><menu TEXT="Quit"/></menu>
    <menu TEXT="Edit"><menu TEXT="Cut"/></menu>
    <menu TEXT="Help"/>
  </menu>
  <template NAME="ti"><menubaritem NAME="item" WIDTH="56" HEIGHT="24">
    <label NAME="text" LEFT="2" TOP="2" WIDTH="52" HEIGHT="20" Style="cell" Text="$parent.Title"/>
  </menubaritem></template>
  <template NAME="th"><fill NAME="head" WIDTH="6" HEIGHT="24" Style="edge"/></template>
  <template NAME="tt"><fill NAME="tail" WIDTH="4" HEIGHT="24" Style="dark"/></template>
  <application NAME="main">
    <mode NAME="normal" DEFAULT="1">
      <fill NAME="back" LEFT="0" TOP="0" WIDTH="240" HEIGHT="40" Style="dark"/>
      <menubar NAME="bar" LEFT="4" TOP="8" WIDTH="232" HEIGHT="24" Menu="m" MenuItem="ti" MenuHead="th" MenuTail="tt"/>
    </mode>
  </application>
</SKIN>)";

class MenuBarScreenTest : public NativeUiTest {
 protected:
  void SetUp() override {
    Start("screen = 240x320x32\nworkarea_top = 26\nlibraries = aygshell\n", true, RegisterMenuBarClasses);
  }

  // The top 240 x 40 pixels of the window's client area against the
  // golden of that name: at most 2% of the pixels may differ by more than
  // 48 in a channel.
  void ExpectGolden(NativeWindow* w, const std::string& name) {
    (void)PlatMsg_Pump();
    const std::vector<uint32_t> screen = Screen(name + "_screen");
    constexpr int32_t kW = 240, kH = 40;
    const std::vector<uint32_t> shot = ClientPixels(w, kW, kH);
    const std::string artefact = std::string(VELMORA_ARTEFACT_DIR) + "/ui/" + name + ".png";
    ASSERT_TRUE(SimComp_WritePng(artefact.c_str(), shot, kW, kH));
    int32_t gw = 0, gh = 0;
    const std::vector<uint32_t> golden = ReadPng(testsupport::DataDir() + "/ui/" + name + ".png", &gw, &gh);
    ASSERT_EQ(gw, kW) << "no golden " << name << ".png (this run's screen: " << artefact << ")";
    ASSERT_EQ(gh, kH);
    int differing = 0;
    for (size_t i = 0; i < shot.size(); ++i)
      for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>(shot[i] >> shift & 0xFF) - static_cast<int>(golden[i] >> shift & 0xFF)) > 48) {
          ++differing;
          break;
        }
    EXPECT_LE(differing, kW * kH / 50) << name << " against " << artefact;
  }
};

TEST_F(MenuBarScreenTest, TwoLevelsMatchTheirGoldens) {
#ifdef VELMORA_TESTS_EMULATED
  GTEST_SKIP() << "the emulated build draws with the built-in bitmap font";
#endif
  ASSERT_EQ(LoadText(kSkin), ERR_NONE);
  NativeWindow* w = Show(u"main");
  ASSERT_NE(w, nullptr);
  ExpectGolden(w, "menu_bar_root");
  // Pushing File opens its level in the bar: Open and Save, the separator's
  // tail and head, Quit.
  Gadget* file = nullptr;
  auto* bar = MenuBar_From(Gadget_Node(Find(u"bar")));
  ASSERT_NE(bar, nullptr);
  for (size_t i = 0; i < Array_Count<Gadget*>(&bar->Order) && !file; ++i) {
    Gadget* cell = Array_Data<Gadget*>(&bar->Order)[i];
    char16_t title[64] = {};
    if (Node_GetString(Gadget_Node(cell), MENU_ITEM_PARAM_TITLE, title, 64) == ERR_NONE && Narrow(title) == "File")
      file = cell;
  }
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(Button_CallPush(reinterpret_cast<Button*>(file)), ERR_NONE);
  ExpectGolden(w, "menu_bar_file");
}

}  // namespace
}  // namespace nativetest
