/*
 * Checks how error numbers become readable text and where a finished report goes. The fixture
 * registers a reporter class with its own texts, adds language entries and connects the Context's
 * error hook to an output whose callback records what it is shown. One test formats texts
 * directly, while the other sends reports through the hook and then disconnects the stages one by
 * one.
 */
#include "framework/object/error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/text/lang.h"
#include "tests/framework/object/node_fixture.h"

namespace {

// A class that reports errors of its own group.
const MetaEntry kReporter[] = {
    MetaClass(FOURCC("VOUT")),
    MetaSize<Node>(),
    MetaText(CTEXT_NAME, u"Video output"),
    MetaText(0x100, u"Maximum %d x %d video size is supported!"),
    MetaEnd(FOURCC("NODE")),
};

// Text is an owned copy, so it stays valid after the callback has returned.
struct Shown {
  FourCC ClassId;
  std::u16string Text;
};

class ErrorTest : public ContextTest {
 protected:
  // The order matters: the Context must exist before the class is registered, and the class before
  // its node is created.
  void SetUp() override {
    ContextTest::SetUp();
    Class_Register(ctx(), kReporter, nullptr);
    reporter_ = Node_Create(ctx(), FOURCC("VOUT"));
    ASSERT_NE(reporter_, nullptr);
    SetText(FOURCC("ERR_"), ERR_FILE_NOT_FOUND, u"File not found!\n%s");
    SetText(FOURCC("PLAT"), 0x6C, u"Error");
    output_.Callback = &ErrorTest::Show;
    // Show casts this pointer back to the vector, so the two must agree on its type.
    output_.CallbackData = &shown_;
    ctx_.Errors = &output_;
    ctx_.ErrorHook = Error_ShowReport;
  }
  // The node is released while its Context still exists.
  void TearDown() override {
    Node_Release(reporter_);
    ContextTest::TearDown();
  }

  std::u16string Format(Node* source, FourCC group, int32_t number, FmtArgs args) {
    char16_t out[ERROR_TEXT_CHARS];
    Error_FormatReport(ctx(), source, group, number, args, out, CountOf(out));
    return out;
  }

  // Static, so that it fits the plain function pointer in ErrorOutput; the fixture's state arrives
  // through data.
  static int Show(void* data, FourCC classId, const char16_t* text) {
    static_cast<std::vector<Shown>*>(data)->push_back({classId, text});
    return 0;
  }

  Node* reporter_ = nullptr;
  ErrorOutput output_{};
  std::vector<Shown> shown_;
};

TEST_F(ErrorTest, ReportTextsAreFormattedFromTheLanguageTable) {
  const FmtArg abc[] = {Fmt_MakeArg(u"abc")};
  const FmtArg sizes[] = {Fmt_MakeArg(1008), Fmt_MakeArg(1008)};
  const FmtArgs none{nullptr, 0};
  EXPECT_EQ(Format(nullptr, FOURCC("ERR_"), ERR_FILE_NOT_FOUND, FmtArgs{abc, 1}), u"File not found!\nabc");
  EXPECT_EQ(Format(reporter_, FOURCC("VOUT"), 0x100, FmtArgs{sizes, 2}),
            u"Video output: Maximum 1008 x 1008 video size is supported!");
  // Without a text the group id is followed by the number in hex, padded to four digits: 5 gives
  // 0005, while -18 fills eight as FFFFFFEE.
  EXPECT_EQ(Format(nullptr, FOURCC("ABCD"), 5, none), u"ABCD0005");
  EXPECT_EQ(Format(nullptr, FOURCC("ERR_"), -18, none), u"ERRFFFFFFEE");
  EXPECT_EQ(Format(reporter_, FOURCC("ERR_"), -18, none), u"Video output: ERRFFFFFFEE");
  // Arguments of other kinds than the text takes write nothing.
  EXPECT_EQ(Format(nullptr, FOURCC("ERR_"), ERR_FILE_NOT_FOUND, FmtArgs{sizes, 2}), u"File not found!\n");
}

TEST_F(ErrorTest, ReportsReachTheUiUnlessSuppressed) {
  Error_Report(reporter_, reporter_, FOURCC("VOUT"), 0x100, 1008, 1008);
  Error_Report(reporter_, nullptr, FOURCC("ERR_"), ERR_FILE_NOT_FOUND, u"\\a.mp3");
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[0].ClassId, FOURCC("VOUT"));
  EXPECT_EQ(shown_[0].Text, u"Video output: Maximum 1008 x 1008 video size is supported!");
  // A report without a source node carries class id 0, even though its group is ERR_.
  EXPECT_EQ(shown_[1].ClassId, 0u);
  EXPECT_EQ(shown_[1].Text, u"File not found!\n\\a.mp3");

  output_.Suppressed = true;
  Error_Report(reporter_, nullptr, FOURCC("ERR_"), ERR_FILE_NOT_FOUND, u"x");
  output_.Suppressed = false;
  output_.Callback = nullptr;  // no UI yet: the text goes to the log
  Error_Report(reporter_, nullptr, FOURCC("ERR_"), ERR_FILE_NOT_FOUND, u"x");
  ctx_.Errors = nullptr;
  Error_Report(reporter_, nullptr, FOURCC("ERR_"), ERR_FILE_NOT_FOUND, u"x");
  ctx_.ErrorHook = nullptr;  // dropped
  Error_Report(reporter_, nullptr, FOURCC("ERR_"), ERR_FILE_NOT_FOUND, u"x");
  // None of the four later reports was recorded, so the two from the start remain.
  EXPECT_EQ(shown_.size(), 2u);
}

}  // namespace
