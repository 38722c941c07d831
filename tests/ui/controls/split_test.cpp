// Split panes (sizing from either item, the bar drag, a split missing its
// parts) and word-wrapped text (cutting and flowing).
#include <string>
#include <vector>

#include "tests/ui/fixed_width_style.h"
#include "tests/ui/skin_fixture.h"
#include "tests/ui/ui_fixture.h"
#include "ui/controls/split.h"
#include "ui/gadget/style.h"

namespace skintest {
namespace {

class SplitTest : public SkinTest {
 protected:
  void SetUp() override {
    SkinTest::SetUp();
    Class_Register(ctx_, kFixedWidthStyleClass, nullptr);
  }
  // Returns void because the ASSERT macros leave the function with a plain return. A test that
  // builds twice must free the skin tree first.
  void Build(const std::string& body, int32_t width = 100, int32_t height = 100) {
    ASSERT_EQ(LoadText("<SKIN><style NAME=\"s\"/><application NAME=\"app\">" + body + "</application></SKIN>"),
              ERR_NONE);
    ASSERT_NE(Show(u"app", width, height), nullptr);
  }
  std::string RectOf(const char16_t* name) { return uitest::RectText(Gadget_Rect(Find(name))); }
  // Goes through the window's dispatch, not straight to the bar, so the window decides who gets a
  // move far outside the bar. The result is dropped; tests judge by the rectangles.
  void Pointer(uint32_t code, int32_t x, int32_t y) {
    PointerEvent e{{x, y}, 0};
    (void)Win_DispatchPointer(Window_From(Find(u"app")), code, &e);
  }
};

TEST_F(SplitTest, TheItemWithAGivenExtentSetsThePosition) {
  // Items continues the opening split tag, so each one begins with further attributes or with the
  // closing bracket.
  struct Case {
    const char* Items;
    const char* Near;
    const char* Bar;
    const char* Far;
  };
  // In the second case the bottom item takes 80 to 100, the bar the 4 pixels above it, and the
  // near item the remaining 76. In the third the far item's 10 is ignored and it stretches from 42
  // to 100. In the last, 300 is cut to 100, which leaves the far item empty and puts the bar past
  // the edge.
  const Case cases[] = {
      // Stacked: the top item's height, then the bottom one's.
      {"Horizontal=\"1\"><splititem NAME=\"near\" HEIGHT=\"30\"/><splitbar NAME=\"bar\" HEIGHT=\"4\"/>"
       "<splititem NAME=\"far\"/>",
       "(0,0,100,30)", "(0,30,100,34)", "(0,34,100,100)"},
      {"Horizontal=\"1\"><splititem NAME=\"near\"/><splitbar NAME=\"bar\" HEIGHT=\"4\"/>"
       "<splititem NAME=\"far\" HEIGHT=\"20\"/>",
       "(0,0,100,76)", "(0,76,100,80)", "(0,80,100,100)"},
      // Side by side; the near item wins when both give one.
      {"><splititem NAME=\"near\" WIDTH=\"40\"/><splitbar NAME=\"bar\" WIDTH=\"2\"/><splititem NAME=\"far\" WIDTH=\"10\"/>",
       "(0,0,40,100)", "(40,0,42,100)", "(42,0,100,100)"},
      // An extent past the split's: the near item takes it all.
      {"><splititem NAME=\"near\" WIDTH=\"300\"/><splitbar NAME=\"bar\" WIDTH=\"2\"/><splititem NAME=\"far\"/>",
       "(0,0,100,100)", "(100,0,102,100)", "(100,0,100,100)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Items);
    // The cases reuse the same gadget names, so the previous tree has to go before Find can be
    // relied on.
    Desk_FreeSkinTree(Desk());
    Build(std::string("<split NAME=\"split\" WIDTH=\"100\" HEIGHT=\"100\" ") + c.Items + "</split>");
    EXPECT_EQ(RectOf(u"near"), c.Near);
    EXPECT_EQ(RectOf(u"bar"), c.Bar);
    EXPECT_EQ(RectOf(u"far"), c.Far);
  }
}

// The press at 31 is one pixel into the bar, and that offset is kept: a move to 41 puts the bar's
// top at 40. While dragging, the bar stays inside the split, so its top ends at 100 - 4 = 96 or at
// 0.
TEST_F(SplitTest, DraggingTheBarStopsAtBothEnds) {
  Build("<split NAME=\"split\" Horizontal=\"1\" WIDTH=\"100\" HEIGHT=\"100\"><splititem NAME=\"near\" HEIGHT=\"30\"/>"
        "<splitbar NAME=\"bar\" HEIGHT=\"4\"/><splititem NAME=\"far\"/></split>");
  Gadget* bar = Find(u"bar");
  Pointer(UIEV_POINTER_DOWN, 50, 31);
  EXPECT_TRUE(Control_IsPushed(bar));
  Pointer(UIEV_POINTER_MOVE, 50, 41);
  EXPECT_EQ(RectOf(u"near"), "(0,0,100,40)");
  EXPECT_EQ(RectOf(u"far"), "(0,44,100,100)");
  Pointer(UIEV_POINTER_MOVE, 50, 500);
  EXPECT_EQ(RectOf(u"bar"), "(0,96,100,100)");
  EXPECT_EQ(RectOf(u"far"), "(0,100,100,100)");
  Pointer(UIEV_POINTER_MOVE, 50, -500);
  EXPECT_EQ(RectOf(u"near"), "(0,0,100,0)");
  EXPECT_EQ(RectOf(u"bar"), "(0,0,100,4)");
  // The pointer's 1 less the grab offset of 1 leaves the bar at 0, so the release does not shift
  // it.
  Pointer(UIEV_POINTER_UP, 50, 1);
  EXPECT_FALSE(Control_IsPushed(bar));
  // Without the press, moves drag nothing.
  Pointer(UIEV_POINTER_MOVE, 50, 60);
  EXPECT_EQ(RectOf(u"bar"), "(0,0,100,4)");
}

// The first skin lacks the bar, the second the far item. The near item's HEIGHT of 30 must have no
// effect in either, so its rectangle stays empty.
TEST_F(SplitTest, ASplitMissingAPartLaysNothingOutAndMeasuresZero) {
  for (const char* parts : {"<splititem NAME=\"near\" HEIGHT=\"30\"/><splititem NAME=\"far\"/>",
                            "<splititem NAME=\"near\" HEIGHT=\"30\"/><splitbar HEIGHT=\"4\"/>"}) {
    SCOPED_TRACE(parts);
    Desk_FreeSkinTree(Desk());
    Build(std::string("<split NAME=\"split\" Horizontal=\"1\" WIDTH=\"100\" HEIGHT=\"100\">") + parts + "</split>");
    EXPECT_EQ(RectOf(u"near"), "(0,0,0,0)");
    Gadget* split = Find(u"split");
    // Starting from -1 shows that GetMinSize really writes the zeros and does not just leave the
    // size alone.
    MinSize size{-1, -1, 100, 100};
    Gadget_Vmt(split)->GetMinSize(split, &size);
    EXPECT_EQ(size.Width, 0);
    EXPECT_EQ(size.Height, 0);
  }
  // A complete one measures its parts one after the other.
  Desk_FreeSkinTree(Desk());
  // Stacked parts add their heights, 30 + 4 + 10 = 44, and the widest one, 50, gives the width.
  Build("<split NAME=\"split\" Horizontal=\"1\"><splititem HEIGHT=\"30\" WIDTH=\"20\"/><splitbar HEIGHT=\"4\"/>"
        "<splititem HEIGHT=\"10\" WIDTH=\"50\"/></split>");
  Gadget* split = Find(u"split");
  MinSize size{-1, -1, 100, 100};
  Gadget_Vmt(split)->GetMinSize(split, &size);
  EXPECT_EQ(size.Width, 50);
  EXPECT_EQ(size.Height, 44);
}

// Spaces stay with the word before them, while leading spaces form a word of their own. A hyphen
// inside a word starts the next piece, but one after a space adds no extra cut. A newline does not
// cut, and an empty text yields no words.
TEST(TextWords, CutAtSpacesAndBeforeInnerHyphens) {
  struct Case {
    std::u16string Text;
    std::vector<std::u16string> Words;
  };
  // Five characters over the limit, so the cut leaves a second piece of five.
  const std::u16string longWord(TEXT_MAX_WORD + 5, u'x');
  const Case cases[] = {
      {u"one two  three", {u"one ", u"two  ", u"three"}},
      {u"well-known -dash", {u"well", u"-known ", u"-dash"}},
      {u"  lead", {u"  ", u"lead"}},
      {u"a\nb c", {u"a\nb ", u"c"}},
      {longWord, {longWord.substr(0, TEXT_MAX_WORD), longWord.substr(TEXT_MAX_WORD)}},
      {u"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::u16string> words;
    // The callback captures nothing and gets its state through the data pointer, so the text and
    // the output list travel together in this struct.
    struct Sink {
      const std::u16string* Text;
      std::vector<std::u16string>* Out;
    } sink{&c.Text, &words};
    Text_CutWords(c.Text.data(), c.Text.size(), [](void* data, size_t start, size_t length) {
      auto* s = static_cast<Sink*>(data);
      s->Out->push_back(s->Text->substr(start, length));
    }, &sink);
    EXPECT_EQ(words, c.Words) << Narrow(c.Text.c_str());
  }
}

// "abc " and "def " take 24 pixels each, and "gh" with 12 more would reach 60, past 50. Trailing
// spaces count in a line's width: centred, the 48-pixel line starts at (50 - 48) / 2 = 1. With
// right alignment, 56 less two borders of 3 leaves 50, so the first line starts at 3 + 2 = 5.
TEST_F(SplitTest, WordsFlowIntoLines) {
  struct Case {
    std::string Attributes;
    int32_t Width;
    // Per word: its label's text and rectangle.
    std::vector<std::string> Words;
  };
  const std::string longWord(20, 'w');
  const Case cases[] = {
      // "abc " and "def " fit 50 pixels, "gh" goes on the next line.
      {"Text=\"abc def gh\"", 50, {"abc (0,0,24,10)", "def (24,0,48,10)", "gh(0,10,12,20)"}},
      // The hyphen starts the next word, which wraps.
      {"Text=\"self-made\"", 40, {"self(0,0,24,10)", "-made(0,10,30,20)"}},
      // A word longer than the line stands alone, uncut, then the line goes on.
      {"Text=\"ab " + longWord + " cd\"", 60,
       {"ab (0,0,18,10)", longWord + " (0,10,126,20)", "cd(0,20,12,30)"}},
      // Right: every line ends at the border.
      {"Text=\"abc def gh\" HAlign=\"right\" HBorder=\"3\" VBorder=\"2\"", 56,
       {"abc (5,2,29,12)", "def (29,2,53,12)", "gh(41,12,53,22)"}},
      {"Text=\"abc def gh\" HAlign=\"center\"", 50, {"abc (1,0,25,10)", "def (25,0,49,10)", "gh(19,10,31,20)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Attributes);
    Desk_FreeSkinTree(Desk());
    Build("<text NAME=\"t\" Style=\"s\" TOP=\"0\" WIDTH=\"" + std::to_string(c.Width) + "\" " + c.Attributes + "/>",
          200, 100);
    auto* text = reinterpret_cast<Text*>(Find(u"t"));
    std::vector<std::string> seen;
    for (size_t i = 0; i < Array_Count<Gadget*>(&text->Words); ++i) {
      Gadget* word = Array_Data<Gadget*>(&text->Words)[i];
      seen.push_back(Narrow(reinterpret_cast<Label*>(word)->Text) + uitest::RectText(Gadget_Rect(word)));
    }
    EXPECT_EQ(seen, c.Words);
    // The text is as high as its lines.
    const int32_t bottom = Gadget_Rect(Array_Data<Gadget*>(&text->Words)[Array_Count<Gadget*>(&text->Words) - 1]).Bottom;
    // The last word lies on the last line, so its bottom plus the lower border is the whole
    // height: 22 + 2 = 24 in the right-aligned case.
    EXPECT_EQ(Gadget_Height(&text->Base.Base), bottom + text->VBorder);
  }
}

// The first text makes three words on two lines; the new one must leave a single word and a height
// of one line.
TEST_F(SplitTest, ANewTextReplacesTheWords) {
  Build("<text NAME=\"t\" Style=\"s\" TOP=\"0\" WIDTH=\"50\" Text=\"abc def gh\"/>");
  Gadget* g = Find(u"t");
  auto* text = reinterpret_cast<Text*>(g);
  ASSERT_EQ(Node_SetString(Gadget_Node(g), TEXT_PARAM_TEXT, u"one"), ERR_NONE);
  ASSERT_EQ(Array_Count<Gadget*>(&text->Words), 1u);
  // Counting the children as well as Words catches old labels that left the array but still hang
  // under the text.
  int children = 0;
  for (Gadget* c = Gadget_FirstChild(g); c; c = Gadget_Next(c)) ++children;
  EXPECT_EQ(children, 1);
  EXPECT_EQ(Gadget_Height(g), 10);
  // Kept to compare addresses: a rebuilt word could have the same text and rectangle and go
  // unnoticed.
  Gadget* word = Array_Data<Gadget*>(&text->Words)[0];
  ASSERT_EQ(Node_SetString(Gadget_Node(g), TEXT_PARAM_TEXT, u"one"), ERR_NONE);
  EXPECT_EQ(Array_Data<Gadget*>(&text->Words)[0], word);  // the same text again changes nothing
}

}  // namespace
}  // namespace skintest
