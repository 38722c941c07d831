// The desktop base: the screen set-up, the load-and-run loop with reload
// and the broken-skin fallback, the skin list, the image-format table and
// delayed release.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/context/advanced.h"
#include "framework/text/wcs.h"
#include "tests/ui/skin_fixture.h"

namespace skintest {
namespace {

// The tests steer the desktop through the globals g_screen, g_builtInSkin and g_onAppRun, and read
// the outcome from g_log, the desktop's fields and the gadget tree.
class DesktopTest : public SkinTest {
 protected:
  // The ASSERT returns from this helper alone: a failure marks the test as failed, but the calling
  // test body goes on.
  void Choose(const std::string& file) {
    ASSERT_EQ(Node_SetString(Desktop_Node(Desk()), DESKTOP_PARAM_SKIN, DataPath(file).c_str()), ERR_NONE);
  }
  std::string AppName() { return NameOf(Desk()->App); }
  // Gives the four edge codes as kind:offset pairs in the order left, top, right, bottom. Four
  // edges of kind 1 for the rectangle 10,20,130,90 read "1:10,1:20,1:130,1:90".
  static std::string Edges(Gadget* g) {
    const EdgeCodes e = Gadget_GetEdges(g);
    std::string s;
    for (int i = 0; i < 4; ++i)
      s += (i ? "," : "") + std::to_string(EdgeCode_Kind(e.Code[i])) + ":" + std::to_string(EdgeCode_Offset(e.Code[i]));
    return s;
  }
  int Count(const std::string& event) { return static_cast<int>(std::count(g_log.Events.begin(), g_log.Events.end(), event)); }
};

// Smallness depends on the height in 96 dpi units, not in pixels. At zoom 1/2 the dpi drops from
// 96 to 48, so 240 pixels count as 240 * 96 / 48 = 480 units and the screen is no longer small.
TEST_F(DesktopTest, TheScreenSetsSizeFormatDpiAndSmallness) {
  struct Case {
    int32_t Width, Height, Bits;
    bool Palette;
    Fraction Zoom;
    bool Small;
    int32_t WorkBits;
    int32_t DpiY;
  } cases[] = {
      {320, 240, 16, false, {0, 0}, true, 16, 96},    // 240 units high
      {240, 320, 16, false, {0, 0}, false, 16, 96},   // 320 units high
      {320, 240, 16, false, {1, 2}, false, 16, 48},   // zoomed to 480 units
      {640, 480, 24, false, {0, 0}, false, 32, 96},   // 24-bit screens work in 32 bits
      {320, 200, 8, true, {0, 0}, true, 32, 96},      // and so do palette screens
  };
  Node* advanced = Node_FindSingleton(ctx(), FOURCC("ADVP"));
  ASSERT_NE(advanced, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height) + "x" + std::to_string(c.Bits));
    // The dpi values are 16.16 fixed point, hence the shift by 16 here and in the check of DpiY.
    g_screen = {c.Width, c.Height, c.Bits, c.Palette, 96 << 16, 96 << 16};
    // Den 0 in a row stands for no zoom and is written as 1/1. The node keeps its value from row
    // to row, so without this the 640x480 row would still run at the 1/2 set before it.
    const Fraction zoom = c.Zoom.Den ? c.Zoom : Fraction{1, 1};
    ASSERT_EQ(Node_Set(advanced, ADVP_SKIN_ZOOM, &zoom, sizeof(zoom)), ERR_NONE);
    ASSERT_EQ(Desk_ApplyScreen(Desk()), ERR_NONE);
    const DesktopBase* d = Desk();
    EXPECT_EQ(Desktop_IsSmallScreen(&d->Base), c.Small);
    EXPECT_EQ(d->Screen.Pixel.BitCount, c.WorkBits);
    EXPECT_EQ(d->DpiY, c.DpiY << 16);
    // Zoom alters the dpi but not the rectangle, which stays at the screen's pixel size.
    EXPECT_TRUE(UiRect_Equal(Gadget_Rect(&d->Base), UiRect{0, 0, c.Width, c.Height}));
    // The 32-bit working format has red in bits 16 to 23 and blue in bits 0 to 7. The 16-bit rows
    // are checked for their bit count alone.
    if (c.WorkBits == 32) {
      EXPECT_EQ(d->Screen.Pixel.Flags, PF_RGB);
      EXPECT_EQ(d->Screen.Pixel.RMask, 0xff0000u);
      EXPECT_EQ(d->Screen.Pixel.BMask, 0xffu);
    }
  }
}

// The native desktop's own handler of the configuration runs after the
// screen was set up.
TEST_F(DesktopTest, TheScreenIsSetUpBeforeTheNativeHandler) {
  // The handler logs the dpi it sees, so 192 in the log proves that the new screen values were
  // applied before it was called.
  g_screen.DpiX = g_screen.DpiY = 192 << 16;
  ASSERT_EQ(Node_SendEvent(Desktop_Node(Desk()), EVENT_CONFIG_LOADED), ERR_NONE);
  EXPECT_EQ(g_log.Events, std::vector<std::string>{"config loaded at 192 dpi"});
}

// Another skin chosen while the application runs: the windows close, the
// new skin's application opens where the old one was, and the desktop's hot
// keys stay.
TEST_F(DesktopTest, ReloadKeepsTheWindowsPlaceAndTheDesktopsHotKeys) {
  Choose("full.cps");
  int runs = 0;
  std::string secondEdges;
  // Called for each application window that runs. The first run places the window, adds a hot key
  // and picks another skin; the second records where its own window was put.
  g_onAppRun = [&](WindowBase* w) {
    if (++runs == 1) {
      EXPECT_EQ(AppName(), "main");
      (void)Gadget_SetRect(Window_Gadget(w), UiRect{10, 20, 130, 90});
      ASSERT_NE(Gadget_CreateChild(ctx(), DeskGadget(), u"mine", CLASS_HOTKEY), nullptr);
      // Choosing a skin here raises Reload while the first application is still running. The
      // windows are exchanged after this callback has returned to the loop in Desk_RunSkin.
      Choose("selfref.cps");
      EXPECT_EQ(Desk()->Reload, 1);
    } else {
      secondEdges = Edges(Window_Gadget(w));
    }
  };
  EXPECT_EQ(Desk_RunSkin(ctx()), 1);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(Count("close main"), 1);
  // The second window takes over the rectangle set in the first run, as four edges of kind 1 whose
  // offsets are its coordinates.
  EXPECT_EQ(secondEdges, "1:10,1:20,1:130,1:90");
  EXPECT_NE(Find(u"mine"), nullptr);
  EXPECT_NE(Find(u"global"), nullptr);   // a hot key of the first skin on the desktop
  EXPECT_EQ(Find(u"dialog"), nullptr);   // a window of the first skin
  EXPECT_NE(Find(u"loop"), nullptr);     // the second skin
  // The loop clears the request when it serves it; left at 1, it would ask for yet another reload.
  EXPECT_EQ(Desk()->Reload, 0);
}

TEST_F(DesktopTest, SettingTheSkinToItsValueDoesNothing) {
  Choose("full.cps");
  int runs = 0;
  g_onAppRun = [&](WindowBase*) {
    ++runs;
    // The same path is set again during the run. If that raised Reload, the window would be closed
    // and the callback would run a second time.
    Choose("full.cps");
  };
  EXPECT_EQ(Desk_RunSkin(ctx()), 1);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(Count("close main"), 0);
}

// A chosen skin without an application window says so once and the
// built-in skin runs; the choice stays. One that does not open falls back
// silently; without a usable built-in skin the loop answers 0.
TEST_F(DesktopTest, ABrokenChosenSkinFallsBackToTheBuiltInOne) {
  // App is the name of the application window that ran, or "-" if none did. Messages is the number
  // of error messages logged, which separates a skin that is reported from one that is passed over
  // silently.
  struct Case {
    const char* Chosen;
    const char* BuiltIn;
    int Result;
    const char* App;
    size_t Messages;
  } cases[] = {
      {"truncated.cps", "full.cps", 1, "main", 1},
      {"merge.cps", "full.cps", 1, "main", 1},
      {"missing.cps", "full.cps", 1, "main", 0},
      {"merge.cps", "", 0, "-", 1},
      {"merge.cps", "editmenu.cps", 0, "-", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Chosen + std::string(" / ") + c.BuiltIn);
    // The cases share one desktop and one log, so the log is emptied to count this case's messages
    // alone.
    g_log = {};
    g_builtInSkin = *c.BuiltIn ? DataPath(c.BuiltIn) : u"";
    Choose(c.Chosen);
    std::string ran = "-";
    g_onAppRun = [&](WindowBase* w) { ran = NameOf(Window_Gadget(w)); };
    EXPECT_EQ(Desk_RunSkin(ctx()), c.Result);
    EXPECT_EQ(ran, c.App);
    EXPECT_EQ(g_log.Messages.size(), c.Messages);
    for (const std::string& m : g_log.Messages) EXPECT_EQ(m, "Invalid skin xml!");
    // The fallback does not overwrite the setting: Skin still holds the chosen path, even after
    // the built-in skin ran.
    EXPECT_EQ(std::u16string(Desk()->Skin), DataPath(c.Chosen));
  }
}

TEST_F(DesktopTest, ReleaseLaterWaitsForTheTickList) {
  Gadget* g = Gadget_CreateChild(ctx(), DeskGadget(), u"later", FOURCC("UIGD"));
  ASSERT_NE(g, nullptr);
  bool deleted = false;
  // The listener has no captures so that it converts to a plain function pointer; the flag reaches
  // it through the data argument.
  Node_AddListener(Gadget_Node(g), PARAM_DELETED, [](void* flag) {
    *static_cast<bool*>(flag) = true;
    return 0;
  }, &deleted);
  Desk_ReleaseLater(Gadget_Node(g));
  // Right after the call the gadget has left the tree but still exists. The reference is held
  // until the tick entry's callback runs.
  EXPECT_FALSE(deleted);
  EXPECT_EQ(Gadget_Parent(g), nullptr);
  // The pending release is itself a gadget, found as the desktop's first child.
  auto* entry = reinterpret_cast<TickEntry*>(Gadget_FirstChild(DeskGadget()));
  ASSERT_TRUE(entry && Node_IsA(Gadget_Node(&entry->Base), CLASS_TICK_ENTRY));
  EXPECT_TRUE(Ticker_IsActive(entry));
  EXPECT_EQ(entry->Period, 50);
  // Calling the callback by hand takes the place of the 50 ms tick, so the test need not wait for
  // a real clock.
  EXPECT_EQ(entry->Callback(entry->Data), 0);
  EXPECT_TRUE(deleted);

  // The tick hooks: one entry per (callback, data), given its period.
  const TickFn tick = [](void*) { return 1; };
  TickEntry* a = Desk_TickHook(ctx(), tick, &deleted, 100);
  ASSERT_NE(a, nullptr);
  // Asking again with the same callback and data returns the existing entry and changes its period
  // from 100 to 200. With other data, as in the null case below, a separate entry is made.
  EXPECT_EQ(Desk_TickHook(ctx(), tick, &deleted, 200), a);
  EXPECT_EQ(a->Period, 200);
  EXPECT_NE(Desk_TickHook(ctx(), tick, nullptr, 200), a);
  // Held here so that a new entry cannot take the released one's address.
  Node_AddRef(Gadget_Node(&a->Base));
  Desk_ReleaseTickHook(a);
  EXPECT_EQ(Gadget_Parent(&a->Base), nullptr);
  // A released entry is no longer found by its callback and data, so the same request now makes a
  // new one.
  EXPECT_NE(Desk_TickHook(ctx(), tick, &deleted, 200), a);
  Node_Release(Gadget_Node(&a->Base));
}

TEST_F(DesktopTest, TheSkinListOffersTheBuiltInSkinAndTheFolder) {
  const std::string folder = testsupport::TempPath("skins");
  // A folder whose name ends in .cps checks that directories are not listed as skins and that the
  // search does not descend into them.
  std::filesystem::create_directories(folder + "/dir.cps");
  ASSERT_TRUE(testsupport::WriteFile(folder + "/blue.cps", "x"));
  ASSERT_TRUE(testsupport::WriteFile(folder + "/red.cps", "x"));
  ASSERT_TRUE(testsupport::WriteFile(folder + "/notes.txt", "x"));
  ASSERT_TRUE(testsupport::WriteFile(folder + "/dir.cps/inside.cps", "x"));
  char16_t path[MAXPATH];
  ASSERT_EQ(PlatPath_FromHost(folder.c_str(), path, CountOf(path)), ERR_NONE);
  ASSERT_EQ(Node_SetString(Desktop_Node(Desk()), DESKTOP_PARAM_SKIN_FOLDER, path), ERR_NONE);
  g_builtInSkin = DataPath("full.cps");

  EnumList list{};
  ASSERT_EQ(Node_Get(Desktop_Node(Desk()), DESKTOP_PARAM_SKIN | PARAM_ENUM_LIST, &list, sizeof(list)), ERR_NONE);
  ASSERT_EQ(list.ElementSize, DESKTOP_SKIN_CHOICE_BYTES);
  std::vector<std::pair<std::string, std::string>> entries;
  // Values are records of ElementSize bytes, while the texts are zero-terminated strings packed
  // one after another. The text pointer therefore moves on by each string's length plus 1.
  const auto* text = reinterpret_cast<const char16_t*>(list.Texts.Begin);
  for (size_t i = 0; i < Array_Size(&list.Values) / list.ElementSize; ++i) {
    const auto* value = reinterpret_cast<const char16_t*>(list.Values.Begin + i * list.ElementSize);
    entries.emplace_back(Narrow(text), Narrow(value));
    text += Wcs_Len(text) + 1;
  }
  EnumList_Free(&list);
  ASSERT_EQ(entries.size(), 3u);
  // The built-in entry must come first, so it is left out of the sort. The order of the files in
  // the folder is not part of the check.
  std::sort(entries.begin() + 1, entries.end());
  const std::string base = Narrow(path);
  EXPECT_EQ(entries[0], std::make_pair(std::string("Internal"), std::string()));
  EXPECT_EQ(entries[1], std::make_pair(std::string("blue"), base + "\\blue.cps"));
  EXPECT_EQ(entries[2], std::make_pair(std::string("red"), base + "\\red.cps"));
}

// Picture classes whose format a decoder takes give rows; the others none.
TEST_F(DesktopTest, ImageFormatsPairPictureClassesWithDecoders) {
  // Only TPNG finds a partner: "image/png;q=1" matches "vcodec/PNG" although the case differs and
  // a parameter follows the semicolon. TGIF has no decoder, and the type of TXXX has no slash to
  // split at.
  static const MetaEntry kPictures[] = {
      MetaClass(FOURCC("RAWI")), MetaFlags(CFLAG_ABSTRACT), MetaEnd(FOURCC("NODE"), true),
      MetaClass(FOURCC("TPNG")), MetaText(CTEXT_CONTENT_TYPES, u"image/png;q=1"), MetaText(CTEXT_PROBE, u"png?"),
      MetaEnd(FOURCC("RAWI"), true),
      MetaClass(FOURCC("TGIF")), MetaText(CTEXT_CONTENT_TYPES, u"image/gif"), MetaEnd(FOURCC("RAWI"), true),
      MetaClass(FOURCC("TXXX")), MetaText(CTEXT_CONTENT_TYPES, u"noslash"), MetaEnd(FOURCC("RAWI"), true),
      MetaClass(FOURCC("SCDC")), MetaFlags(CFLAG_ABSTRACT), MetaEnd(FOURCC("NODE"), true),
      MetaClass(FOURCC("TDEC")), MetaText(CTEXT_CONTENT_TYPES, u"vcodec/PNG"), MetaEnd(FOURCC("SCDC")),
  };
  Class_Register(ctx(), kPictures, nullptr);
  Desk_CollectImageFormats(Desk());
  const DesktopBase* d = Desk();
  ASSERT_EQ(Array_Count<ImageFormatRow>(&d->ImageFormats), 1u);
  const ImageFormatRow& row = Array_Data<ImageFormatRow>(&d->ImageFormats)[0];
  // The format code is the subtype in capitals, filled up to four characters with an underscore:
  // png becomes PNG_.
  EXPECT_EQ(row.Format, FOURCC("PNG_"));
  EXPECT_EQ(row.Decoder, FOURCC("TDEC"));
  EXPECT_EQ(Narrow(row.Probe), "png?");
}

}  // namespace
}  // namespace skintest
