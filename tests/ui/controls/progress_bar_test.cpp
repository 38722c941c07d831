// Progress bars on int and fraction targets: the filler's width, a target
// whose maximum lies below its minimum, a zero denominator, and a filler
// removed from its bar.
#include <string>

#include "tests/ui/skin_fixture.h"
#include "tests/ui/ui_fixture.h"
#include "ui/controls/progress_bar.h"

namespace skintest {
namespace {

struct Target {
  Gadget Base;
  int32_t Up;    // 0..200
  int32_t Down;  // 100 down to 0: the maximum below the minimum
  Fraction Share;
};

const MetaEntry kTargetClass[] = {
    MetaClass(FOURCC("TPGT")),
    MetaSize<Target>(),
    MetaText(CTEXT_NAME, u"target"),
    MetaName(0x200, u"Up"),
    MetaType(0x200, TYPE_INT | TFLAG_NOTIFIES),
    META_STORE(0x200, TYPE_INT, Target, Up),
    MetaOptions(0x200, POPT_NOTIFY),
    MetaMin(0x200, 0),
    MetaMax(0x200, 200),
    MetaName(0x201, u"Down"),
    MetaType(0x201, TYPE_INT),
    META_STORE(0x201, TYPE_INT, Target, Down),
    MetaMin(0x201, 100),
    MetaMax(0x201, 0),
    MetaName(0x202, u"Share"),
    MetaType(0x202, TYPE_FRACTION),
    META_STORE(0x202, TYPE_FRACTION, Target, Share),
    MetaEnd(FOURCC("UIGD")),
};

class ProgressBarTest : public SkinTest {
 protected:
  void SetUp() override {
    SkinTest::SetUp();
    Class_Register(ctx_, g_ProgressBarClasses, nullptr);
    Class_Register(ctx_, kTargetClass, nullptr);
  }
  // A 100 x 10 bar on the param with a filler; the target's values are set
  // before the window shows.
  ProgressBar* Build(const std::string& param, int32_t up, int32_t down, Fraction share) {
    Desk_FreeSkinTree(Desk());
    EXPECT_EQ(LoadText("<SKIN><application NAME=\"app\"><target NAME=\"t\"/><progressbar NAME=\"bar\" LEFT=\"10\" "
                       "TOP=\"0\" WIDTH=\"100\" HEIGHT=\"10\" Action=\"t." + param +
                       "\"><filler NAME=\"f\"/></progressbar></application></SKIN>"),
              ERR_NONE);
    target_ = reinterpret_cast<Target*>(Find(u"t"));
    target_->Up = up;
    target_->Down = down;
    target_->Share = share;
    EXPECT_NE(Show(u"app", 120, 20), nullptr);
    return ProgressBar_From(Gadget_Node(Find(u"bar")));
  }
  std::string FillerRect() { return uitest::RectText(Gadget_Rect(Find(u"f"))); }
  Target* target_ = nullptr;
};

TEST_F(ProgressBarTest, FillerTakesTheTargetsShareFromTheLeft) {
  struct Case {
    const char* Param;
    int32_t Up, Down;
    Fraction Share;
    const char* Rect;
  };
  const Case cases[] = {
      {"Up", 50, 0, {}, "(0,0,25,10)"},
      {"Up", 300, 0, {}, "(0,0,100,10)"},          // past the maximum: full
      {"Down", 0, 75, {}, "(0,0,25,10)"},          // 100 down to 0: 75 is a quarter of the way
      {"Down", 0, 100, {}, "(0,0,0,10)"},
      {"Share", 0, 0, {3, 4}, "(0,0,75,10)"},
      {"Share", 0, 0, {3, 0}, "(0,0,0,10)"},       // no denominator: empty
      {"Share", 0, 0, {-1, -2}, "(0,0,50,10)"},    // both negative: half
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Param) + " " + c.Rect);
    ProgressBar* bar = Build(c.Param, c.Up, c.Down, c.Share);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(FillerRect(), c.Rect);
  }
}

TEST_F(ProgressBarTest, FollowsTheTargetAndLetsItsFillerGo) {
  ProgressBar* bar = Build("Up", 0, 0, {});
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(FillerRect(), "(0,0,0,10)");
  ASSERT_EQ(Node_SetInt(&target_->Base.Base.Base, 0x200, 100), ERR_NONE);
  EXPECT_EQ(FillerRect(), "(0,0,50,10)");
  Gadget* filler = Find(u"f");
  // Taken out of the tree, the filler is the test's to release.
  ASSERT_EQ(Tree_SetParent(&filler->Base, nullptr, nullptr), ERR_NONE);
  EXPECT_EQ(bar->Filler_, nullptr);
  EXPECT_EQ(reinterpret_cast<Filler*>(filler)->Bar, nullptr);
  Node_Release(Gadget_Node(filler));
  ASSERT_EQ(Node_SetInt(&target_->Base.Base.Base, 0x200, 150), ERR_NONE);  // no filler: nothing to size
}

}  // namespace
}  // namespace skintest
