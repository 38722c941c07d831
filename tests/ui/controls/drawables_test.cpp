// The counter on a stand-in timer, label measuring and alignment, the
// polygon's minimum size and point cap, and batches run by name.
#include <cstring>
#include <utility>
#include <vector>

#include "tests/ui/memory_canvas.h"
#include "tests/ui/recording_timer.h"
#include "tests/ui/skin_fixture.h"
#include "ui/controls/batch.h"
#include "ui/controls/control.h"
#include "ui/controls/drawables.h"
#include "ui/gadget/style.h"

namespace skintest {
namespace {

// A Style whose text is 6 pixels per character and 10 high.
void MeasureText(Style*, const char16_t* text, int32_t* width, int32_t* height) {
  // A null text or an empty one measures 0 wide but still 10 high, since the loop tests the
  // pointer before it reads a character.
  int32_t n = 0;
  while (text && text[n]) ++n;
  *width = 6 * n;
  *height = 10;
}

// Base comes first so that the Gadget pointer from Find can be cast to a Target.
struct Target {
  Gadget Base;
  int32_t Number;
  int32_t Pushes;
};
// The setter does the storing itself and keeps a history in Pushes: 3 and then 1 gives 0 * 10 + 3
// = 3, then 3 * 10 + 1 = 31. A leading 0 would leave no trace, so the batches push non-zero
// digits.
ErrorCode SetNumber(Target* t, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  std::memcpy(&t->Number, data, sizeof(int32_t));
  t->Pushes = t->Pushes * 10 + t->Number;  // the order of the pushes, digit by digit
  return ERR_NONE;
}

// MetaEnd takes true where another class follows in the table and leaves it out on the last one,
// so a class added at the end must change the entry before it.
const MetaEntry kClasses[] = {

    MetaClass(CLASS_STYLE),
    MetaSize<Style>(),
    MetaVmtSize<StyleVmt>(),
    MetaText(CTEXT_NAME, u"style"),
    MetaName(STYLE_PARAM_BACK_COLOR, u"BackColor"),
    MetaType(STYLE_PARAM_BACK_COLOR, TYPE_INT),
    META_STORE(STYLE_PARAM_BACK_COLOR, TYPE_INT, Style, BackColor),
    META_METHOD(StyleVmt, MeasureText, MeasureText),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(FOURCC("TTGT")),
    MetaSize<Target>(),
    MetaText(CTEXT_NAME, u"target"),
    MetaName(0x200, u"Number"),
    MetaType(0x200, TYPE_INT),
    MetaSet<SetNumber>(0x200),
    META_STORE(0x200, TYPE_INT, Target, Number),
    MetaEnd(FOURCC("UIGD")),
};

class DrawablesTest : public SkinTest {
 protected:
  // The classes have to be registered before Build loads a skin that uses their elements.
  void SetUp() override {
    SkinTest::SetUp();
    Class_Register(ctx_, uitest::kRecordingTimerClass, nullptr);
    Class_Register(ctx_, kClasses, nullptr);
  }
  // What is passed as top stands before the application, at the level of the skin itself, where
  // the tests put styles and batches. A failed ASSERT leaves only Build, so the calling test still
  // goes on to its next line.
  void Build(const std::string& body, const std::string& top = "") {
    Desk_FreeSkinTree(Desk());
    ASSERT_EQ(LoadText("<SKIN>" + top + "<application NAME=\"app\">" + body + "</application></SKIN>"), ERR_NONE);
    ASSERT_NE(Show(u"app", 200, 100), nullptr);
  }
};

TEST_F(DrawablesTest, ACounterStepsWhileShownAndStopsWhileHidden) {
  Build("<counter NAME=\"c\" Count=\"8\"/>");
  Gadget* g = Find(u"c");
  const Tick period = 1638;  // a tenth of a second
  ASSERT_EQ(Node_Set(Gadget_Node(g), COUNTER_PARAM_PERIOD, &period, sizeof(period)), ERR_NONE);
  GadgetTimer* timer = uitest::TimerOf(g);
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(Timer_IsRunning(timer));
  EXPECT_EQ(timer->Period, 1638);
  std::vector<int32_t> seen;
  // No time passes here: the test calls the timer's callback by hand. With Count 8 the positions
  // run from 0 to 7, so the eighth call wraps to 0 and the ninth shows that stepping goes on from
  // there.
  for (int i = 0; i < 9; ++i) {
    timer->Callback(g, timer);
    seen.push_back(Node_GetInt(Gadget_Node(g), COUNTER_PARAM_POS));
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 0, 1}));
  ASSERT_EQ(Gadget_SetVisible(g, false), ERR_NONE);
  EXPECT_FALSE(Timer_IsRunning(timer));
  ASSERT_EQ(Gadget_SetVisible(g, true), ERR_NONE);
  EXPECT_TRUE(Timer_IsRunning(timer));
}

TEST_F(DrawablesTest, LabelsMeasureInTheirStyleAndAlign) {
  Build(
      "<label NAME=\"right\" Style=\"s\" Text=\"abc\" HAlign=\"right\" HBorder=\"4\" VBorder=\"1\" LEFT=\"0\" "
      "TOP=\"0\" WIDTH=\"100\" HEIGHT=\"20\"/>"
      "<label NAME=\"plain\" Text=\"abc\"/>",
      "<style NAME=\"s\" BackColor=\"255\"/>");
  auto* right = reinterpret_cast<Label*>(Find(u"right"));
  // The measured size includes the border on both sides: 18 + 2 * 4 = 26 wide and 10 + 2 * 1 = 12
  // high. It is separate from the gadget's own 100 x 20.
  EXPECT_EQ(right->Width, 3 * 6 + 8);
  EXPECT_EQ(right->Height, 10 + 2);
  EXPECT_TRUE(right->Base.Base.Flags & GADGET_OPAQUE);
  auto* plain = reinterpret_cast<Label*>(Find(u"plain"));
  // Without a style there is nothing to measure the text with, so the size stays 0 although the
  // label has a text.
  EXPECT_EQ(plain->Width, 0);
  EXPECT_EQ(plain->Height, 0);
  MinSize size{-1, -1, 1000, 1000};
  Gadget_Vmt(&plain->Base.Base)->GetMinSize(&plain->Base.Base, &size);
  // Both an untouched -1 and a 0 pass; what matters is that the label asks for no width.
  EXPECT_LE(size.Width, 0);
  // The text ends HBorder before the right edge: it starts at
  // 100 - 26 + 4.
  uitest::MemoryCanvas canvas(100, 20);
  const UiRect clip{0, 0, 100, 20};
  Gadget_Paint(&right->Base.Base, &canvas.Base, clip);
  ASSERT_EQ(canvas.Texts.size(), 1u);
  EXPECT_EQ(canvas.Texts[0].At.x, 100 - 26 + 4);
  // The text sits VBorder below the top edge and is not centred: the 8 spare rows of the 20 lie
  // below it.
  EXPECT_EQ(canvas.Texts[0].At.y, 1);
  // The canvas keeps its texts from one paint to the next, so the first label's text would
  // otherwise fail the check below.
  canvas.Texts.clear();
  Gadget_Paint(&plain->Base.Base, &canvas.Base, clip);
  EXPECT_TRUE(canvas.Texts.empty());
}

TEST_F(DrawablesTest, APolygonNeedsTheExtentOfItsPointsAndTakesAtMost1024) {
  Build("<poly NAME=\"p\" Points=\"(-2,0),(5,3)\"/>");
  Gadget* p = Find(u"p");
  MinSize size{-1, -1, 1000, 1000};
  Gadget_Vmt(p)->GetMinSize(p, &size);
  // The extent is the difference between the outermost coordinates, 5 - (-2) = 7 and 3 - 0 = 3,
  // not a count of pixels, which would be one more each way.
  EXPECT_EQ(size.Width, 7);
  EXPECT_EQ(size.Height, 3);
  // Each point takes two values, x and y, while Polygon_SetPoints counts in points. The buffer
  // holds one point more than the cap, so both calls below stay inside it.
  std::vector<int16_t> many(2 * (POLYGON_MAX_POINTS + 1), 1);
  auto* poly = reinterpret_cast<Polygon*>(p);
  EXPECT_EQ(Polygon_SetPoints(poly, many.data(), POLYGON_MAX_POINTS + 1), ERR_INVALID_DATA);
  EXPECT_EQ(Polygon_SetPoints(poly, many.data(), POLYGON_MAX_POINTS), ERR_NONE);
}

// A fill covers what lies below it, circles and polygons do not; all of
// them are visible as made.
TEST_F(DrawablesTest, ShapesAreVisibleAndOpaqueOnlyWhenTheyFillTheirRectangle) {
  Build("<fill NAME=\"f\"/><circle NAME=\"c\"/><poly NAME=\"p\"/>");
  for (const auto& [name, opaque] : {std::pair{u"f", true}, std::pair{u"c", false}, std::pair{u"p", false}}) {
    const uint32_t flags = Find(name)->Flags;
    SCOPED_TRACE(Narrow(name));
    EXPECT_TRUE(flags & GADGET_VISIBLE);
    EXPECT_EQ((flags & GADGET_OPAQUE) != 0, opaque);
    // Each shape carries exactly one of the two flags, so translucent is checked as the opposite
    // of opaque.
    EXPECT_EQ((flags & GADGET_TRANSLUCENT) != 0, !opaque);
  }
}

TEST_F(DrawablesTest, BatchesPushTheirButtonsLastWrittenFirstAndOnlyByTheirOwnName) {
  Build("<target NAME=\"t\"/>",
        "<Batch NAME=\"go\"><button Action=\"app.t.Number\" Value=\"1\"/>"
        "<button NAME=\"skipped\" Action=\"app.t.Number\" Value=\"2\"/><button Action=\"app.t.Number\" Value=\"3\"/></Batch>"
        "<group><Batch NAME=\"inner\"><button Action=\"app.t.Number\" Value=\"4\"/></Batch></group>");
  auto* t = reinterpret_cast<Target*>(Find(u"t"));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(Gadget_SetSkip(Find(u"skipped"), true), ERR_NONE);
  EXPECT_EQ(Desk_RunBatch(ctx_, u"nothing"), ERR_NONE);
  // GO below runs the batch named go, so case is not what keeps this one from running: inner sits
  // within a group. The result is ERR_NONE either way, and only Pushes tells whether a batch ran.
  EXPECT_EQ(Desk_RunBatch(ctx_, u"INNER"), ERR_NONE);
  EXPECT_EQ(t->Pushes, 0);
  EXPECT_EQ(Desk_RunBatch(ctx_, u"GO"), ERR_NONE);
  // Running in the order written would give 13, and including the skipped button 321.
  EXPECT_EQ(t->Pushes, 31);  // 3, then 1; the skipped 2 is passed over
}

}  // namespace
}  // namespace skintest
