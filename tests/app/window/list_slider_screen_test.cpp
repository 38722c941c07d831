// A list and three sliders painted on the headless device screen and
// compared with their golden picture (tests/data/ui/list_slider_golden.png)
// within a tolerance, as text edges follow the machine's font renderer:
// rows plain, selected, standing out and both, each with its separator
// line, the current row in the focus style, a check column of the
// program's bitmaps (checked, unchecked), and sliders at 0, 50 and 100 %.
//
// The golden is this test's own screen (written to
// <build>/artefacts/ui/list_slider.png), checked by eye when the look
// changes on purpose and copied over by tools/ui/update-goldens.sh; without
// it the test writes it there (under CI=true a missing golden fails).
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/window/native_controls.h"
#include "tests/app/window/native_ui_fixture.h"
#include "tests/app/window/screen_golden.h"
#include "tests/ui/test_list.h"
#include "ui/gadget/data_holder.h"
#include "ui/controls/drawables.h"
#include "ui/lists/scroll_area.h"
#include "ui/controls/slider.h"

namespace nativetest {
namespace {

// A slider's target: a volume of 0..100.
struct VolumeTarget {
  Gadget Base;
  int32_t Volume;
};

const MetaEntry kTargetClass[] = {
    MetaClass(FOURCC("TVOL")),
    MetaSize<VolumeTarget>(),
    MetaText(CTEXT_NAME, u"target"),
    MetaName(0x200, u"Volume"),
    MetaType(0x200, TYPE_INT),
    META_STORE(0x200, TYPE_INT, VolumeTarget, Volume),
    MetaMin(0x200, 0),
    MetaMax(0x200, 100),
    MetaEnd(FOURCC("UIGD")),
};

void RegisterListClasses(Context* context) {
  for (const MetaEntry* block :
       {g_GadgetClass, g_WindowBaseClasses, g_DesktopBaseClass, g_TemplateClasses, g_SkinDataClass,
        g_NativeDesktopClasses, g_NativeWindowClasses, g_ControlClasses, g_DrawableClasses, g_DataHolderClasses,
        g_BitmapClass, g_ApplicationClass, g_ScrollAreaClass, g_ListViewClass, g_SliderClasses,
        testlist::kTestListClass, kTargetClass})
    Class_Register(context, block, nullptr);
}

std::string Slider(int volume, int top) {
  const std::string name = std::to_string(volume);
  return "<target NAME=\"t" + name + "\" Volume=\"" + name + "\"/><slider NAME=\"s" + name +
         "\" LEFT=\"8\" TOP=\"" + std::to_string(top) + "\" WIDTH=\"160\" HEIGHT=\"16\" Action=\"t" + name +
         ".Volume\"><fill NAME=\"track\" LEFT=\"0\" RIGHTE=\"0\" TOPC=\"-2\" HEIGHT=\"4\" Style=\"track\"/>"
         "<thumb NAME=\"th\" WIDTH=\"10\" HEIGHT=\"16\"><fill NAME=\"frame\" LEFT=\"0\" TOP=\"0\" RIGHTE=\"0\" "
         "BOTTOME=\"0\" Style=\"frame\"/><fill NAME=\"face\" LEFT=\"1\" TOP=\"1\" RIGHTE=\"-1\" BOTTOME=\"-1\" "
         "Style=\"face\"/></thumb></slider>";
}

const std::string kSkin =
    "<SKIN>"
    "<style NAME=\"back\" BackColor=\"#D0D0D0\"/>"
    "<style NAME=\"list\" BackColor=\"#FFFFFF\" Color=\"#101010\" TextHeight=\"13\"/>"
    "<style NAME=\"sel\" BackColor=\"#3060C0\" Color=\"#FFFFFF\" TextHeight=\"13\"/>"
    "<style NAME=\"out\" BackColor=\"#FFE080\" Color=\"#101010\" TextHeight=\"13\"/>"
    "<style NAME=\"sep\" BackColor=\"#808080\"/>"
    "<style NAME=\"foc\" BackColor=\"#C0D8FF\" Color=\"#101010\" TextHeight=\"13\"/>"
    "<style NAME=\"track\" BackColor=\"#606060\"/>"
    "<style NAME=\"frame\" BackColor=\"#202020\"/>"
    "<style NAME=\"face\" BackColor=\"#F0A000\"/>"
    "<bitmap NAME=\"on\"/><bitmap NAME=\"off\"/>"
    "<application NAME=\"main\"><mode NAME=\"normal\" DEFAULT=\"1\">"
    "<fill NAME=\"bg\" LEFT=\"0\" TOP=\"0\" WIDTH=\"176\" HEIGHT=\"200\" Style=\"back\"/>"
    "<testlist NAME=\"l\" LEFT=\"8\" TOP=\"8\" WIDTH=\"160\" HEIGHT=\"112\" Style=\"list\" Style_Selected=\"sel\" "
    "Style_StandOut=\"out\" Style_Separator=\"sep\" Style_Focus=\"foc\" Multiple=\"1\" Checked=\"on\" "
    "UnChecked=\"off\"/>" +
    Slider(0, 128) + Slider(50, 152) + Slider(100, 176) + "</mode></application></SKIN>";

class ListSliderScreenTest : public NativeUiTest {
 protected:
  void SetUp() override {
    testlist::g_model = {};
    Start("screen = 240x320x32\nworkarea_top = 26\nlibraries = aygshell\n", true, RegisterListClasses);
  }

  // A 12 x 12 check mark in the screen's format: a dark frame around a
  // face, with a tick of two strokes when checked.
  void DrawCheckMark(const char16_t* name, bool checked) {
    auto* b = reinterpret_cast<Bitmap*>(Find(name));
    ASSERT_NE(b, nullptr);
    VideoFormat f{};
    Desktop_Vmt(&Desk()->Base)->GetScreen(&Desk()->Base, &f);
    ASSERT_EQ(f.Pixel.BitCount, 32);
    f.Width = f.Height = 12;
    Planes planes{};
    ASSERT_EQ(Bitmap_Vmt(&b->Base)->CreateSurface(&b->Base, &f, -1, &planes), ERR_NONE);
    const auto rgb = [&f](uint32_t c) {  // 0x00RRGGBB to the surface's pixel
      return ((c >> 16 & 0xFF) * (f.Pixel.RMask / 0xFF)) | ((c >> 8 & 0xFF) * (f.Pixel.GMask / 0xFF)) |
             ((c & 0xFF) * (f.Pixel.BMask / 0xFF));
    };
    for (int32_t y = 0; y < 12; ++y)
      for (int32_t x = 0; x < 12; ++x) {
        const bool edge = x == 0 || y == 0 || x == 11 || y == 11;
        const bool tick = checked && ((x >= 2 && x <= 5 && y == x + 3) || (x >= 5 && x <= 9 && y == 13 - x));
        const uint32_t c = edge ? 0x202020 : tick ? 0x008000 : 0xF8F8F8;
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(planes[0]) + y * f.Pitch)[x] = rgb(c);
      }
  }
};

TEST_F(ListSliderScreenTest, ListRowsAndSlidersMatchTheirGolden) {
#ifdef VELMORA_TESTS_EMULATED
  GTEST_SKIP() << "the emulated build draws with the built-in bitmap font";
#endif
  namespace fs = std::filesystem;
  ASSERT_EQ(LoadText(kSkin), ERR_NONE);
  DrawCheckMark(u"on", true);
  DrawCheckMark(u"off", false);
  testlist::g_model.Texts = {u"Plain", u"Checked", u"Unchecked", u"Selected", u"Stand-out", u"Both"};
  testlist::g_model.Styles = {0, ROW_CHECK_BOX, ROW_CHECK_BOX, ROW_SELECTED, ROW_STAND_OUT,
                              ROW_STAND_OUT | ROW_SELECTED};
  testlist::g_model.Checked = {false, true, false};
  NativeWindow* w = Show(u"main");
  ASSERT_NE(w, nullptr);
  ListView* l = ListView_From(Gadget_Node(Find(u"l")));
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(Node_SetInt(ListView_Node(l), LIST_PARAM_ROWS, 6), ERR_NONE);
  (void)PlatMsg_Pump();
  (void)Screen("list_slider_screen");

  constexpr int32_t kW = 176, kH = 200;
  const std::vector<uint32_t> shot = ClientPixels(w, kW, kH);
  const std::string artefact = std::string(VELMORA_ARTEFACT_DIR) + "/ui/list_slider.png";
  ASSERT_TRUE(SimComp_WritePng(artefact.c_str(), shot, kW, kH));
  const std::string golden = testsupport::DataDir() + "/ui/list_slider_golden.png";
  if (!fs::exists(golden)) {
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") FAIL() << "missing " << golden;
    fs::copy_file(artefact, golden);
    GTEST_SKIP() << "wrote " << golden << ": review and commit it";
  }
  screengolden::Picture expected;
  ASSERT_TRUE(screengolden::ReadPng(golden, &expected)) << golden;
  ASSERT_EQ(expected.Width, kW);
  ASSERT_EQ(expected.Height, kH);
  // Glyph edges may differ; the rows, colours, marks and thumbs may not.
  EXPECT_LE(screengolden::CountDifferent(shot, expected.Pixels, 48), shot.size() / 100) << artefact;
}

}  // namespace
}  // namespace nativetest
