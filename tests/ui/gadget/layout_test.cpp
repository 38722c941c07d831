/*
 * Checks how a gadget's rectangle follows from its alignment, edges, size limits and content, and
 * when a change causes a new layout. Most placements come from a table whose cases build a small
 * tree in a 200 by 100 window, lay it out and compare rectangles as text. The other tests count
 * layouts and invalidated areas in g_windowLog, listen for change notices, and scale lengths by
 * the desktop's dpi. Setting a param may or may not lay out at once, so tests call Gadget_Layout
 * where no request is expected.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/ui/ui_fixture.h"
#include "ui/gadget/window_base.h"

using namespace uitest;

namespace {

constexpr FourCC kGroup = FOURCC("UIGD");

// Params by name, for the table.
constexpr uint32_t kLeft = GADGET_PARAM_LEFT, kTop = kLeft + 1, kRight = kLeft + 2, kBottom = kLeft + 3;
// The ids alternate between horizontal and vertical, so the next horizontal param is two further
// on: Left, Top, Right, Bottom, and likewise for the limits and the edge groups below.
constexpr uint32_t kMinWidth = GADGET_PARAM_MIN_WIDTH, kMaxWidth = kMinWidth + 2;
// Params ending in E count from the parent's end, those in C from its centre, and those in P are
// percentages of its size.
constexpr uint32_t kLeftE = GADGET_PARAM_LEFT_E, kRightE = kLeftE + 2, kMinWidthE = GADGET_PARAM_MIN_WIDTH_E;
constexpr uint32_t kLeftC = GADGET_PARAM_LEFT_C, kRightC = kLeftC + 2, kMinWidthC = GADGET_PARAM_MIN_WIDTH_C;
constexpr uint32_t kLeftP = GADGET_PARAM_LEFT_P, kRightP = kLeftP + 2;

// The gadgets a case builds, by name.
struct Scene {
  UiTest* test;
  Gadget* window;
  std::map<std::string, Gadget*> named;

  // A null parent means the window. Params are set in the order given, which matters because each
  // one can start a layout. Using a name again replaces the earlier entry in the map, as happens
  // with "content".
  Gadget* Add(const std::string& name, Gadget* parent, std::vector<std::pair<uint32_t, int32_t>> params) {
    Gadget* g = Gadget_CreateChild(Node_Context(Gadget_Node(window)), parent ? parent : window, nullptr, kGroup);
    for (auto [id, v] : params) SetInt(g, id, v);
    named[name] = g;
    return g;
  }
  // A child of fixed size (Left 0, Top 0) that gives its parent a minimum size.
  void Content(Gadget* parent, int32_t width, int32_t height) {
    Add("content", parent, {{kLeft, 0}, {GADGET_PARAM_WIDTH, width}, {kTop, 0}, {GADGET_PARAM_HEIGHT, height}});
  }
};

// build is a plain function pointer, so the lambdas in the table cannot capture and get what they
// need through the Scene.
struct LayoutCase {
  const char* name;
  void (*build)(Scene&);
  std::vector<std::pair<std::string, UiRect>> expected;
};

class GadgetLayoutTest : public UiTest {};

TEST_F(GadgetLayoutTest, AlignGroupsEdgeKindsCompletionAndLimits) {
  // Worked limits from the table: MinWidthE 30 holds the right edge, so 50 to 60 becomes 30 to 60.
  // MinWidthC 30 holds the centre 105, so 100 to 110 becomes 90 to 120. With minimum 80 and
  // maximum 20, the maximum is applied last and 10 to 15 becomes 10 to 30.
  const LayoutCase cases[] = {
      {"a Left-only gadget takes its child's 40 pixels",
       [](Scene& s) { s.Content(s.Add("p", nullptr, {{kLeft, 10}}), 40, 10); },
       {{"p", {10, 0, 50, 100}}}},
      {"a top gadget with nothing set spans the width at its minimum height",
       [](Scene& s) { s.Content(s.Add("t", nullptr, {{GADGET_PARAM_ALIGN, ALIGN_TOP}}), 30, 20); },
       {{"t", {0, 0, 200, 20}}}},
      {"two tops stack in document order, a bottom takes the remaining bottom",
       [](Scene& s) {
         // Tops use up the height from above: a takes 0 to 10 and b 10 to 25. The bottom gadget z
         // takes its 5 pixels from the other end, 95 to 100.
         s.Content(s.Add("a", nullptr, {{GADGET_PARAM_ALIGN, ALIGN_TOP}}), 5, 10);
         s.Content(s.Add("b", nullptr, {{GADGET_PARAM_ALIGN, ALIGN_TOP}}), 5, 15);
         s.Content(s.Add("z", nullptr, {{GADGET_PARAM_ALIGN, ALIGN_BOTTOM}}), 5, 5);
       },
       {{"a", {0, 0, 200, 10}}, {"b", {0, 10, 200, 25}}, {"z", {0, 95, 200, 100}}}},
      {"left, right and centre share what the others leave",
       [](Scene& s) {
         // l and r leave 30 to 180. The centre of that remainder is 105, not the window's 100, so
         // offsets of -5 and 5 give c the span 100 to 110.
         s.Content(s.Add("l", nullptr, {{GADGET_PARAM_ALIGN, ALIGN_LEFT}}), 30, 5);
         s.Content(s.Add("r", nullptr, {{GADGET_PARAM_ALIGN, ALIGN_RIGHT}}), 20, 5);
         s.Add("c", nullptr, {{GADGET_PARAM_ALIGN, ALIGN_CENTER}, {kLeftC, -5}, {kRightC, 5}});
       },
       {{"l", {0, 0, 30, 100}}, {"r", {180, 0, 200, 100}}, {"c", {100, 0, 110, 100}}}},
      {"a custom gadget keeps the rectangle it was given",
       [](Scene& s) {
         Gadget* g = s.Add("c", nullptr, {{GADGET_PARAM_ALIGN, ALIGN_CUSTOM}});
         (void)Gadget_SetRect(g, UiRect{5, 6, 7, 8});
         // An explicit layout shows that the custom rectangle survives one, rather than merely not
         // having been laid out yet.
         Gadget_Layout(s.window);
       },
       {{"c", {5, 6, 7, 8}}}},
      {"MinWidthE grows a narrow gadget to the left",
       [](Scene& s) { s.Add("m", nullptr, {{kLeft, 50}, {kRight, 60}, {kMinWidthE, 30}}); },
       {{"m", {30, 0, 60, 100}}}},
      {"MinWidthC grows around the centre",
       [](Scene& s) { s.Add("m", nullptr, {{kLeft, 100}, {kRight, 110}, {kMinWidthC, 30}}); },
       {{"m", {90, 0, 120, 100}}}},
      {"a maximum beats a larger minimum",
       [](Scene& s) { s.Add("x", nullptr, {{kLeft, 10}, {kRight, 15}, {kMinWidth, 80}, {kMaxWidth, 20}}); },
       {{"x", {10, 0, 30, 100}}}},
      {"edges from the end, the centre and in percent",
       [](Scene& s) {
         // In a width of 200, e runs from 200 - 30 to 200, c from 100 - 10 to 100 + 10, and p from
         // 25 percent, 50, to 75 percent, 150.
         s.Add("e", nullptr, {{kLeftE, -30}, {kRightE, 0}});
         s.Add("c", nullptr, {{kLeftC, -10}, {kRightC, 10}});
         s.Add("p", nullptr, {{kLeftP, 25}, {kRightP, 75}});
       },
       {{"e", {170, 0, 200, 100}}, {"c", {90, 0, 110, 100}}, {"p", {50, 0, 150, 100}}}},
      {"a missing edge comes from the size: centred, percent, from the end",
       [](Scene& s) {
         // The content is 40 wide. c is centred on 100, giving 80 to 120, and e ends at 200 - 10 =
         // 190 and so starts at 150. p starts at 50 percent and reaches to the parent's right
         // edge, 100 to 200, instead of being 40 wide.
         s.Content(s.Add("c", nullptr, {{kLeftC, 0}}), 40, 5);
         s.Content(s.Add("p", nullptr, {{kLeftP, 50}}), 40, 5);
         s.Content(s.Add("e", nullptr, {{kRightE, -10}}), 40, 5);
       },
       {{"c", {80, 0, 120, 100}}, {"p", {100, 0, 200, 100}}, {"e", {150, 0, 190, 100}}}},
      {"without a size a centre edge gives way to the parent's edges",
       [](Scene& s) { s.Add("c", nullptr, {{kLeftC, 5}}); },
       {{"c", {0, 0, 200, 100}}}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new window for each case, so gadgets of an earlier case take no space in this one.
    Gadget* window = MakeWindow(200, 100);
    Scene scene{this, window, {}};
    c.build(scene);
    // Setting the second edge of a float gadget requests no layout (its
    // size cannot change); the window's next layout applies it.
    Gadget_Layout(window);
    for (const auto& [name, want] : c.expected)
      EXPECT_EQ(RectText(Gadget_Rect(scene.named[name])), RectText(want)) << name;
  }
}

TEST_F(GadgetLayoutTest, OffsetsAndRectanglesClampInsteadOfWrapping) {
  Gadget* window = MakeWindow(200, 100);
  Gadget* g = Make(kGroup, window);
  SetInt(g, GADGET_PARAM_LEFT, -100000);
  SetInt(g, GADGET_PARAM_RIGHT, 100000);
  Gadget_Layout(window);  // the second edge made it fixed: no layout was requested
  // Edge offsets have a smaller range than rectangles: -100000 and 100000 are held at -4096 and
  // 4095, and the layout then uses these limits.
  EXPECT_EQ(EdgeCode_Offset(Gadget_GetEdges(g).Code[0]), EDGE_OFFSET_MIN);
  EXPECT_EQ(EdgeCode_Offset(Gadget_GetEdges(g).Code[2]), EDGE_OFFSET_MAX);
  EXPECT_EQ(RectText(Gadget_Rect(g)), RectText({-4096, 0, 4095, 100}));
  (void)Gadget_SetRect(g, UiRect{-70000, 5, 70000, 40000});
  // Rectangle coordinates are held to the signed 16-bit range, so 40000 becomes 32767, while 5 is
  // within range and stays.
  EXPECT_EQ(RectText(Gadget_Rect(g)), RectText({-32768, 5, 32767, 32767}));
}

TEST_F(GadgetLayoutTest, LayoutRequestsClimbOnlyAsFarAsASizeCanChange) {
  Gadget* window = MakeWindow(200, 100);
  // A float gadget with both horizontal edges set: a change of its Left is
  // not laid out now.
  Gadget* fixed = Make(kGroup, window);
  // With Left alone set, the width still depends on the content, so this call lays out and Left
  // becomes 10. Once Right is set too, the size is fixed and later edge changes wait.
  SetInt(fixed, kLeft, 10);
  SetInt(fixed, kRight, 50);
  EXPECT_EQ(fixed->Left, 10);
  const int layouts = g_windowLog.Layouts;
  SetInt(fixed, kLeft, 20);
  EXPECT_EQ(g_windowLog.Layouts, layouts);
  EXPECT_EQ(fixed->Left, 10);
  // No pending mark is left either, so the new Left is stored as a param but nothing announces it.
  EXPECT_FALSE(fixed->Flags & GADGET_LAYOUT_PENDING);
  EXPECT_FALSE(window->Flags & GADGET_LAYOUT_PENDING);
  // The next layout that reaches it applies the change.
  Gadget_Layout(window);
  EXPECT_EQ(fixed->Left, 20);

  // An aligned gadget inside a float one with one edge: every level up to
  // the window is marked and the window is laid out.
  Gadget* loose = Make(kGroup, window);
  // With one edge, the width of loose comes from its content, so a change of size inside it can
  // reach the window.
  SetInt(loose, kLeft, 60);
  Gadget* aligned = Make(kGroup, loose);
  SetInt(aligned, GADGET_PARAM_ALIGN, ALIGN_LEFT);
  const int before = g_windowLog.Layouts;
  SetInt(aligned, GADGET_PARAM_WIDTH, 30);
  // The request passes through two levels but ends in a single layout of the window.
  EXPECT_EQ(g_windowLog.Layouts, before + 1);
  EXPECT_EQ(RectText(Gadget_Rect(aligned)), RectText({0, 0, 30, 100}));
  // loose grows with its child: it starts at 60 and takes the child's 30 pixels, so it ends at 90.
  EXPECT_EQ(RectText(Gadget_Rect(loose)), RectText({60, 0, 90, 100}));
  EXPECT_FALSE(loose->Flags & GADGET_LAYOUT_PENDING);

  // Outside a live window nothing is requested.
  SetInt(window, GADGET_PARAM_SKIP, 1);
  // The counter is read after the window was skipped, so that whatever the skip itself causes is
  // not counted.
  const int skipped = g_windowLog.Layouts;
  SetInt(aligned, GADGET_PARAM_WIDTH, 10);
  EXPECT_EQ(g_windowLog.Layouts, skipped);
}

TEST_F(GadgetLayoutTest, SetRectNotifiesWhatChangedAndMoveInvalidatesOnce) {
  Gadget* window = MakeWindow(200, 100);
  Gadget* g = Make(kGroup, window);
  (void)Gadget_SetRect(g, UiRect{10, 10, 30, 20});
  std::vector<uint32_t> heard;
  // A listener receives one data pointer, so an Ear pairs the shared log with the id it was
  // registered for.
  struct Ear {
    std::vector<uint32_t>* log;
    uint32_t id;
  };
  std::vector<Ear> ears;
  // The vector is filled completely before the addresses of its elements are handed out below;
  // growing it afterwards would move the elements and leave the listeners with stale pointers.
  for (uint32_t id : {kLeft, kTop, kRight, kBottom, GADGET_PARAM_WIDTH, GADGET_PARAM_HEIGHT}) ears.push_back({&heard, id});
  auto listener = [](void* data) {
    auto* e = static_cast<Ear*>(data);
    e->log->push_back(e->id);
    return 0;
  };
  for (Ear& e : ears) Node_AddListener(Gadget_Node(g), e.id, listener, &e);

  g_windowLog.Invalidated.clear();
  Gadget_Move(g, UiRect{15, 10, 35, 20});  // slides right by less than its width
  // Both sides move by 5 and the width stays 20, so Left and Right are reported but Width is not.
  EXPECT_EQ(heard, (std::vector<uint32_t>{kLeft, kRight}));
  ASSERT_EQ(g_windowLog.Invalidated.size(), 1u);
  // The old area 10 to 30 and the new one 15 to 35 overlap, so their union, 10 to 35, is
  // invalidated in one piece.
  EXPECT_EQ(RectText(g_windowLog.Invalidated[0]), RectText({10, 10, 35, 20}));

  heard.clear();
  g_windowLog.Invalidated.clear();
  Gadget_Move(g, UiRect{100, 50, 110, 60});  // jumps and shrinks: old and new areas
  // The width falls from 20 to 10 and is reported, while the height stays 10 and is not.
  EXPECT_EQ(heard, (std::vector<uint32_t>{kLeft, kTop, kRight, kBottom, GADGET_PARAM_WIDTH}));
  ASSERT_EQ(g_windowLog.Invalidated.size(), 2u);
  EXPECT_EQ(RectText(g_windowLog.Invalidated[0]), RectText({15, 10, 35, 20}));
  EXPECT_EQ(RectText(g_windowLog.Invalidated[1]), RectText({100, 50, 110, 60}));
  for (Ear& e : ears) Node_RemoveListener(Gadget_Node(g), e.id, listener, &e);
}

TEST_F(GadgetLayoutTest, SkinLengthsScaleByTheDesktopDpiOfTheWindow) {
  // The class has the size of DesktopBase, so the gadget made from it has room for the dpi fields
  // written through the casts below.
  static const MetaEntry desktopClass[] = {
      MetaClass(FOURCC("UDSK")),
      MetaSize<DesktopBase>(),
      MetaEnd(kGroup),
  };
  Class_Register(ctx(), desktopClass, nullptr);
  Gadget* desk = Make(FOURCC("UDSK"));
  // The dpi is 16.16 fixed point and 96 is the unscaled value: 192 / 96 doubles 10 to 20, and 144
  // / 96 = 1.5 turns 10 into 15.
  reinterpret_cast<DesktopBase*>(desk)->DpiX = 192 << 16;
  reinterpret_cast<DesktopBase*>(desk)->DpiY = 144 << 16;
  Gadget* window = MakeWindow(10, 10);
  Gadget* g = Make(kGroup, window);
  Gadget* loose = Make(kGroup);
  // The scale is found through the gadget's window and its Desktop link, so g is scaled although
  // the desktop is not its ancestor.
  reinterpret_cast<WindowBase*>(window)->Desktop = Gadget_Node(desk);
  EXPECT_EQ(Gadget_ScaleX(g, 10), 20);
  EXPECT_EQ(Gadget_ScaleY(g, 10), 15);
  EXPECT_EQ(Gadget_ScaleX(loose, 10), 10);  // outside a window: unchanged
}

}  // namespace
