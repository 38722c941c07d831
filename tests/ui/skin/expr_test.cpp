/*
 * Runs skin expressions from their text to the value they leave in a param, on a test gadget that
 * has params of many types. Apply looks up the target param and hands the text to
 * SkinExpr_SetFromText. Plain expressions take effect at once and, if they read notifying params,
 * stay bound to them while the gadget is attached; scripts are only stored and wait for
 * SkinExpr_Run. The gadget's hooks write to g_log, which shows the order in which script
 * statements ran. The later tests cover cycles, cloned trees and programs whose source node has
 * been released.
 */
#include "ui/skin/expr.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "framework/object/namemap.h"
#include "framework/text/wcs.h"
#include "tests/ui/ui_fixture.h"

using namespace uitest;

namespace {

constexpr FourCC kGroup = FOURCC("UIGD");
constexpr FourCC kValues = FOURCC("TVAL");

// A gadget with params of every kind an expression reads or writes.
struct Values {
  // Must stay the first member: the tests cast between Values and Gadget pointers.
  Gadget Base;
  int32_t A, B, C, N, Out, W, Flag, OutBool;
  uint32_t Colour;
  Fraction F, OutFrac;
  int32_t Fixed;
  char16_t S[64];
  char16_t OutStr[64];
  Node* Target;
  void* Ptr;
  uint8_t Big[1024];
  // Far larger than the other strings, for the test of a text param that exceeds the value buffer.
  char16_t Long[1024];
};

// Ids count up from 0x200 in this order, so kB is 0x201.
enum : uint32_t {
  kA = 0x200, kB, kC, kN, kOut, kW, kFlag, kOutBool, kColour, kF, kOutFrac, kFixed, kS, kOutStr, kTarget, kPtr,
  kBig, kScript, kFire, kLong,
};

// What the params with a log heard, in order.
std::vector<std::string> g_log;

// Runs after the value has been stored, so the log shows the new A.
ErrorCode LogA(Values* v) {
  g_log.push_back("A=" + std::to_string(v->A));
  return ERR_NONE;
}
ErrorCode Fire(Values*) {
  g_log.push_back("fire");
  return ERR_NONE;
}

// Marks params that report their changes. N goes without it on purpose: an expression that reads
// only N counts as constant, one that reads Flag does not.
constexpr uint32_t kNotifying = TFLAG_NOTIFIES;

// The type may carry flags or a display format, so only its code goes into the store entry.
#define VALUE_PARAM(id, name, type, member) MetaName(id, name), MetaType(id, type), META_STORE(id, Type_Code(type), Values, member)

// String and binary params state their buffer size in bytes, not characters. Script has no member
// in Values; its program is kept as a stored value of the node.
const MetaEntry kValuesClass[] = {
    MetaClass(kValues),
    MetaSize<Values>(),
    VALUE_PARAM(kA, u"A", TYPE_INT | kNotifying, A),
    MetaOptions(kA, POPT_NOTIFY),
    MetaPostSet<LogA>(kA),
    VALUE_PARAM(kB, u"B", TYPE_INT | kNotifying, B),
    MetaOptions(kB, POPT_NOTIFY),
    VALUE_PARAM(kC, u"C", TYPE_INT | kNotifying, C),
    MetaOptions(kC, POPT_NOTIFY),
    VALUE_PARAM(kN, u"N", TYPE_INT, N),
    VALUE_PARAM(kOut, u"Out", TYPE_INT, Out),
    VALUE_PARAM(kW, u"W", Type_WithFormat(TYPE_INT, DISPLAY_XLENGTH), W),
    VALUE_PARAM(kFlag, u"Flag", TYPE_BOOL | kNotifying, Flag),
    MetaOptions(kFlag, POPT_NOTIFY),
    VALUE_PARAM(kOutBool, u"OutBool", TYPE_BOOL, OutBool),
    VALUE_PARAM(kColour, u"Colour", TYPE_RGB, Colour),
    VALUE_PARAM(kF, u"F", TYPE_FRACTION, F),
    VALUE_PARAM(kOutFrac, u"OutFrac", TYPE_FRACTION, OutFrac),
    VALUE_PARAM(kFixed, u"Fixed", TYPE_FIXED, Fixed),
    MetaStringSize(kS, sizeof(Values::S)),
    VALUE_PARAM(kS, u"S", TYPE_STRING | kNotifying, S),
    MetaOptions(kS, POPT_NOTIFY),
    MetaStringSize(kOutStr, sizeof(Values::OutStr)),
    VALUE_PARAM(kOutStr, u"OutStr", TYPE_STRING, OutStr),
    VALUE_PARAM(kTarget, u"Target", TYPE_NODE, Target),
    VALUE_PARAM(kPtr, u"Ptr", TYPE_POINTER, Ptr),
    MetaStringSize(kBig, sizeof(Values::Big)),
    VALUE_PARAM(kBig, u"Big", TYPE_BINARY, Big),
    MetaStringSize(kLong, sizeof(Values::Long)),
    VALUE_PARAM(kLong, u"Long", TYPE_STRING, Long),
    MetaName(kScript, u"Script"),
    MetaType(kScript, TYPE_EXPR),
    MetaGet<SkinExpr_GetScriptParam>(kScript),
    MetaStoreValue(kScript, TYPE_EXPR),
    MetaName(kFire, u"Fire"),
    MetaType(kFire, TYPE_EVENT),
    MetaEvent<Fire>(kFire),
    MetaEnd(kGroup),
};

#undef VALUE_PARAM

// The platform singleton as far as skins read it.
const MetaEntry kPlatformClass[] = {
    MetaClass(FOURCC("PLAT")),
    MetaFlags(CFLAG_SINGLETON),
    MetaName(0x100, u"Desktop"),
    MetaType(0x100, TYPE_BOOL),
    MetaStoreValue(0x100, TYPE_BOOL),
    MetaEnd(FOURCC("NODE")),
};

// "%" variables of the tests.
bool Variables(void*, const char16_t* name, size_t length, char16_t* out, size_t size) {
  // The name comes with a length, so it is compared as a string of exactly that many characters.
  const std::u16string n(name, length);
  // "self" expands to itself, which gives the tests a variable whose expansion never ends. An
  // unknown name returns false and leaves out alone.
  const char16_t* text = n == u"title" ? u"S" : n == u"self" ? u"%self" : n == u"row" ? u"parent" : nullptr;
  if (!text) return false;
  Wcs_Copy(out, size, text);
  return true;
}

std::u16string Text(const char16_t* t) { return t; }
// Cuts every character to one byte, which is enough for the ASCII texts used here.
std::string Narrow(const std::u16string& t) { return std::string(t.begin(), t.end()); }

class SkinExprTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    Class_Register(ctx(), kValuesClass, nullptr);
    Class_Register(ctx(), kPlatformClass, nullptr);
    // The text that "#MENU0120" refers to; the digits in the expression are hexadecimal.
    SetText(FOURCC("MENU"), 0x120, u"Open");
    // The log is global and would otherwise carry entries over from the previous test.
    g_log.clear();
  }

  Values* MakeValues(Gadget* parent = nullptr, const char16_t* name = nullptr) {
    auto* v = reinterpret_cast<Values*>(Make(kValues, parent, name));
    // The expected results below are built on these values. With 10, 3 and 2, A - B - C gives 9
    // when grouped from the right and 5 from the left, so the two cannot be confused.
    v->A = 10;
    v->B = 3;
    v->C = 2;
    v->N = INT_MIN;
    v->Flag = 1;
    Wcs_Copy(v->S, CountOf(v->S), u"abc");
    return v;
  }

  // scaleX has 16 fraction bits, so 0x20000 doubles. Variables is the resolver for "%" names.
  SkinScope Scope(Values* v, int32_t scaleX = 0) {
    return SkinScope{{ctx(), &v->Base.Base.Base, scaleX, 0, 0, nullptr, nullptr}, Variables, nullptr};
  }

  // Returns the result of compiling and storing. A failure of the evaluation itself does not show
  // here: "1 || 1/0" still gives ERR_NONE.
  ErrorCode Apply(Values* v, uint32_t id, const char16_t* text, bool keep = false, int32_t scaleX = 0) {
    ParamInfo param{};
    EXPECT_TRUE(Node_GetParamInfo(&v->Base.Base.Base, id, &param));
    const SkinScope scope = Scope(v, scaleX);
    return SkinExpr_SetFromText(ctx(), &v->Base.Base.Base, &param, &scope, text, nullptr, 0, keep);
  }

  static Node* N(Values* v) { return &v->Base.Base.Base; }
  static Gadget* G(Values* v) { return &v->Base; }
};

TEST_F(SkinExprTest, ExpressionsTable) {
  struct Case {
    const char16_t* text;
    uint32_t target;
    int32_t want;  // kKeeps: the target keeps its value
  };
  constexpr int32_t kKeeps = 77;
  // Some of the results worked out: 8/4*2 is 8/(4*2) = 1, and -7/2 is cut toward zero to -3. 46341
  // squared is 2147488281, which wraps by 2^32 to -2147479015. In #FF000080 the last pair is alpha
  // and ends up in the top byte, while red goes to the lowest.
  const Case cases[] = {
      {u"10-3-2", kOut, 9},  // equal precedence groups from the right
      {u"A - B - C", kOut, 9},
      {u"8/4*2", kOut, 1},
      {u"(A+B)*C", kOut, 26},
      {u"-7/2", kOut, -3},
      {u"3.9", kOut, 3},
      {u"A > B ? 1 : 2", kOut, 1},
      {u"A<=B", kOut, 0},
      {u"A >= 10", kOut, 1},
      {u"A != 10", kOut, 0},
      {u"!Flag", kOut, 0},
      {u"A == 10 && B == 3", kOut, 1},
      {u"1 || 1/0", kOut, kKeeps},  // both sides are evaluated
      {u"A/0", kOut, kKeeps},
      {u"N/-1", kOut, INT_MIN},  // wraps instead of trapping
      {u"2147483647+1", kOut, INT_MIN},
      {u"46341*46341", kOut, -2147479015},
      {u"empty(S)", kOut, 0},
      {u"valid(A) + valid(Ptr)", kOut, 2},
      {u"available(A)", kOut, 1},
      {u"enabled(platform) + enabled(nothing.here)", kOut, 1},
      {u"#FF000080", kColour, static_cast<int32_t>(0x800000FF)},
      {u"platform.desktop?22:17", kW, 44},  // constants scaled by the element's horizontal scale
      {u"(W*0+5)+5", kOut, 15},  // a unit param scales the later constants of its parentheses
      {u"1.5", kFixed, 0x18000},
      {u"A > 5", kOutBool, 1},
  };
  Values* v = MakeValues();
  // Makes platform.desktop true, so its case picks 22, which the scale of 2 turns into 44.
  ASSERT_EQ(Node_SetBool(Node_FindSingleton(ctx(), FOURCC("PLAT")), 0x100, true), ERR_NONE);
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    // The target is set to a known value first, so a case whose evaluation fails can be seen to
    // leave it alone.
    ASSERT_EQ(Node_SetInt(N(v), c.target, kKeeps), ERR_NONE);
    EXPECT_EQ(Apply(v, c.target, c.text, false, 0x20000), ERR_NONE);
    EXPECT_EQ(Node_GetInt(N(v), c.target), c.want);
  }

  // Fractions and strings.
  Fraction f{};
  EXPECT_EQ(Apply(v, kOutFrac, u"16:9"), ERR_NONE);
  ASSERT_EQ(Node_Get(N(v), kOutFrac, &f, sizeof(f)), ERR_NONE);
  // Packs both parts into one number: 16:9 gives 1609. The 1510 below means 15/10, so the fraction
  // is not reduced to 3/2.
  EXPECT_EQ(f.Num * 100 + f.Den, 1609);
  EXPECT_EQ(Apply(v, kOutFrac, u"1.5"), ERR_NONE);
  ASSERT_EQ(Node_Get(N(v), kOutFrac, &f, sizeof(f)), ERR_NONE);
  EXPECT_EQ(f.Num * 100 + f.Den, 1510);
  // A leading "#" names a text resource, with any further text appended, and "$" makes the rest an
  // expression whose result is turned into text. Without either the text is taken literally.
  const struct {
    const char16_t* text;
    const char16_t* want;
  } strings[] = {
      {u"#MENU0120", u"Open"}, {u"#MENU0120 it", u"Open it"}, {u"$S", u"abc"},
      {u"$%title", u"abc"},    {u"$A", u"10"},                {u"plain text", u"plain text"},
  };
  for (const auto& s : strings) {
    EXPECT_EQ(Apply(v, kOutStr, s.text), ERR_NONE);
    EXPECT_EQ(Text(v->OutStr), Text(s.want));
  }
  // A text longer than the value buffer is stored by its own length.
  EXPECT_EQ(Apply(v, kLong, u"$S"), ERR_NONE);
  EXPECT_EQ(Text(v->Long), Text(u"abc"));
}

TEST_F(SkinExprTest, TextThatDoesNotCompileLeavesTheTargetAlone) {
  Values* v = MakeValues();
  // 100 nested parentheses have to be refused and the 20 of shallow accepted, so the nesting limit
  // lies somewhere between.
  std::u16string deep(100, u'(');
  deep += u"1" + std::u16string(100, u')');
  std::u16string shallow(20, u'(');
  shallow += u"1" + std::u16string(20, u')');
  // Besides broken syntax these are unknown or endless variables, a string given to an integer, an
  // integer given to a fraction, and targets that text may not set, such as a pointer or a binary.
  const struct {
    std::u16string text;
    uint32_t target;
  } cases[] = {
      {u"A +", kOut},        {u"1 2", kOut},          {u"S", kOut},      {deep, kOut},
      {u"%self", kOut},      {u"%unknown", kOut},     {u"5", kPtr},      {u"5", kBig},
      {u"$#MEN", kOutStr},   {u"Target", kTarget},    {u"A = 1", kOut},  {u"Out", kOutFrac},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    EXPECT_EQ(Apply(v, c.target, c.text.c_str()), ERR_INVALID_DATA);
  }
  EXPECT_EQ(v->Out, 0);
  EXPECT_EQ(v->Ptr, nullptr);
  EXPECT_EQ(Apply(v, kOut, shallow.c_str()), ERR_NONE);
  EXPECT_EQ(v->Out, 1);
  // With keep the text is stored to be compiled later.
  EXPECT_EQ(Apply(v, kOut, u"%later + 1", true), ERR_NONE);
  const auto* kept = static_cast<const char16_t*>(Node_FindValue(N(v), kOut, TYPE_TEXT_A));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(Text(kept), Text(u"%later + 1"));
  // Scripts refuse to write addresses as well.
  EXPECT_EQ(Apply(v, kScript, u"Ptr = 5"), ERR_INVALID_DATA);
  EXPECT_EQ(SkinExpr_Run(N(v), kScript), ERR_NONE);  // nothing stored
}

TEST_F(SkinExprTest, AttributeValuesReachTheCompilerThroughTheValueConversions) {
  Values* v = MakeValues();
  // Carries no resolver, unlike the scope that Apply builds.
  ParamTextInfo info{ctx(), N(v), 0, 0, 0, nullptr, nullptr};
  ParamInfo out{}, str{};
  ASSERT_TRUE(Node_GetParamInfo(N(v), kOut, &out));
  ASSERT_TRUE(Node_GetParamInfo(N(v), kOutStr, &str));
  EXPECT_TRUE(Value_SetFromText(u"A*2", N(v), &out, &info, SkinExpr_SetParam, 0));
  EXPECT_EQ(v->Out, 20);
  EXPECT_TRUE(Value_SetFromText(u"42", N(v), &out, &info, SkinExpr_SetParam, 0));  // a constant is converted directly
  EXPECT_EQ(v->Out, 42);
  EXPECT_TRUE(Value_SetFromText(u"$S", N(v), &str, &info, SkinExpr_SetParam, 0));
  EXPECT_EQ(Text(v->OutStr), Text(u"abc"));
  // Without a resolver a variable cannot compile yet: kept when asked.
  EXPECT_FALSE(Value_SetFromText(u"%title", N(v), &out, &info, SkinExpr_SetParam, 0));
  EXPECT_TRUE(Value_SetFromText(u"%title", N(v), &out, &info, SkinExpr_SetParam, 1));
  EXPECT_NE(Node_FindValue(N(v), kOut, TYPE_TEXT_A), nullptr);
  EXPECT_EQ(v->Out, 42);
}

TEST_F(SkinExprTest, EvaluationWithoutANodeReportsDependencies) {
  Values* v = MakeValues();
  const SkinScope scope = Scope(v);
  const ParamInfo skip{GADGET_PARAM_SKIP, TYPE_BIT};
  // Starts at a value that neither true nor false gives, so the 1 below must have been written by
  // the call.
  int32_t out = -1;
  // Flag notifies, so its value may change later and the result cannot be settled once and for
  // all. N does not notify and is simply read: INT_MIN < 0 gives 1.
  EXPECT_EQ(SkinExpr_Evaluate(ctx(), &out, sizeof(out), &skip, &scope, u"Flag"), ERR_NOT_CONSTANT);
  EXPECT_EQ(SkinExpr_Evaluate(ctx(), &out, sizeof(out), &skip, &scope, u"N < 0"), ERR_NONE);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(SkinExpr_Evaluate(ctx(), &out, sizeof(out), &skip, &scope, u"1/0"), ERR_NONE);
  EXPECT_EQ(out, 0);  // a value that cannot be evaluated reads as false
  EXPECT_EQ(SkinExpr_Evaluate(ctx(), &out, sizeof(out), &skip, &scope, u"(("), ERR_INVALID_DATA);
}

TEST_F(SkinExprTest, ScriptsRunInOrderAndStop) {
  Values* v = MakeValues();
  ASSERT_EQ(Apply(v, kScript, u"A = 5; Fire"), ERR_NONE);
  EXPECT_TRUE(g_log.empty());  // stored, not run
  EXPECT_EQ(SkinExpr_Run(N(v), kScript), ERR_NONE);
  EXPECT_EQ(g_log, (std::vector<std::string>{"A=5", "fire"}));

  g_log.clear();
  // The middle statement compiles but fails when run. What came before it stays done, and B = 4 is
  // never reached.
  ASSERT_EQ(Apply(v, kScript, u"Fire; A = 1/0; B = 4"), ERR_NONE);
  EXPECT_EQ(SkinExpr_Run(N(v), kScript), ERR_INVALID_DATA);
  EXPECT_EQ(g_log, (std::vector<std::string>{"fire"}));
  EXPECT_EQ(v->B, 3);

  // A script that runs itself is not entered again.
  g_log.clear();
  ASSERT_EQ(Apply(v, kScript, u"A = A + 1; Script"), ERR_NONE);
  EXPECT_EQ(SkinExpr_Run(N(v), kScript), ERR_NONE);
  // A was 5, so 6 means that the body ran exactly once. Refusing the inner run is not an error for
  // the outer one.
  EXPECT_EQ(v->A, 6);

  // A chain of scripts, each running the next: nested runs stop at 32.
  auto name = [](int i) {
    const std::string digits = std::to_string(i);
    return u"n" + std::u16string(digits.begin(), digits.end());
  };
  std::vector<Values*> chain;
  for (int i = 0; i < 40; ++i) chain.push_back(MakeValues(G(v), name(i).c_str()));
  for (int i = 0; i < 40; ++i) {
    std::u16string text = u"C = 1";
    // The gadgets are siblings under v, so each reaches the next one through its parent.
    if (i + 1 < 40) text += u"; parent." + name(i + 1) + u".Script";
    ASSERT_EQ(Apply(chain[i], kScript, text.c_str()), ERR_NONE) << i;
    // MakeValues sets C to 2; starting from 0 makes the sum of all C the number of scripts that
    // ran.
    chain[i]->C = 0;
  }
  // The refused 33rd run does not turn into an error at the top of the chain.
  EXPECT_EQ(SkinExpr_Run(N(chain[0]), kScript), ERR_NONE);
  int ran = 0;
  for (Values* c : chain) ran += c->C;
  EXPECT_EQ(ran, 32);
}

TEST_F(SkinExprTest, BindingsFollowTheirSourcesWhileAttached) {
  Values* v = MakeValues();
  ASSERT_EQ(Apply(v, kOut, u"A + 1"), ERR_NONE);
  EXPECT_EQ(v->Out, 11);  // run once when applied
  ASSERT_EQ(Node_SetInt(N(v), kA, 20), ERR_NONE);
  EXPECT_EQ(v->Out, 11);  // not attached: not subscribed

  // Attaching evaluates the binding again as well as subscribing it, so the 20 set in the meantime
  // arrives now.
  Gadget_Vmt(G(v))->SetDetached(G(v), false);
  EXPECT_EQ(v->Out, 21);
  ASSERT_EQ(Node_SetInt(N(v), kA, 30), ERR_NONE);
  EXPECT_EQ(v->Out, 31);

  Gadget_Vmt(G(v))->SetDetached(G(v), true);
  ASSERT_EQ(Node_SetInt(N(v), kA, 40), ERR_NONE);
  // After detaching, changes no longer arrive and the last value stays.
  EXPECT_EQ(v->Out, 31);

  // A constant assignment replaces the binding.
  Gadget_Vmt(G(v))->SetDetached(G(v), false);
  EXPECT_EQ(v->Out, 41);
  ASSERT_EQ(Apply(v, kOut, u"5"), ERR_NONE);
  ASSERT_EQ(Node_SetInt(N(v), kA, 50), ERR_NONE);
  // Had the old binding survived, the change of A would have made this 51.
  EXPECT_EQ(v->Out, 5);
}

TEST_F(SkinExprTest, ABindingCycleStops) {
  Gadget* w = MakeWindow(10, 10);
  Values* x = MakeValues(w, u"x");
  Values* y = MakeValues(w, u"y");
  x->A = 0;
  y->B = 0;
  ASSERT_EQ(Apply(x, kA, u"y.B"), ERR_NONE);
  // Applying this sets y.B to 0 + 1, which x.A follows. That would raise y.B again, but the round
  // ends there, so both stay at 1.
  ASSERT_EQ(Apply(y, kB, u"x.A + 1"), ERR_NONE);
  EXPECT_EQ(x->A, 1);
  EXPECT_EQ(y->B, 1);
  // One trip around the cycle: y.B becomes 11, x.A takes it over, and y.B is not computed a second
  // time.
  ASSERT_EQ(Node_SetInt(N(x), kA, 10), ERR_NONE);
  EXPECT_EQ(y->B, 11);
  EXPECT_EQ(x->A, 11);
}

TEST_F(SkinExprTest, ClonedProgramsAreRetargetedAndRemapped) {
  Values* r = MakeValues(nullptr, u"r");
  Values* c = MakeValues(G(r), u"c");
  ASSERT_EQ(Apply(c, kOut, u"parent.A * 2"), ERR_NONE);
  ASSERT_EQ(Apply(c, kTarget, u"parent"), ERR_NONE);
  ASSERT_EQ(Apply(r, kOut, u"c.A + 100"), ERR_NONE);
  // The programs point both ways, from the child to its parent and from the parent to its child,
  // so the clone has to redirect both kinds of reference.
  ASSERT_EQ(Apply(r, kScript, u"c.B = A"), ERR_NONE);

  auto* copy = reinterpret_cast<Values*>(Gadget_CloneTree(G(r), nullptr, nullptr, nullptr, false));
  ASSERT_NE(copy, nullptr);
  // Hands the copy to the fixture, which releases the gadgets in owned_.
  owned_.push_back(G(copy));
  auto* copyChild = reinterpret_cast<Values*>(Gadget_FirstChild(G(copy)));
  ASSERT_NE(copyChild, nullptr);
  // A stored node pointer is redirected as well: it names the copied parent, not r.
  EXPECT_EQ(copyChild->Target, N(copy));

  Gadget_Vmt(G(copy))->SetDetached(G(copy), false);
  ASSERT_EQ(Node_SetInt(N(copy), kA, 7), ERR_NONE);
  // 7 * 2 from the copy's own A. Had the program kept reading r, it would be 20.
  EXPECT_EQ(copyChild->Out, 14);
  ASSERT_EQ(Node_SetInt(N(copyChild), kA, 1), ERR_NONE);
  EXPECT_EQ(copy->Out, 101);
  EXPECT_EQ(c->Out, 20);   // the source's programs still read the source
  EXPECT_EQ(r->Out, 110);
  EXPECT_EQ(SkinExpr_Run(N(copy), kScript), ERR_NONE);
  EXPECT_EQ(copyChild->B, 7);
  EXPECT_EQ(c->B, 3);
}

TEST_F(SkinExprTest, AProgramOutlivesTheNodesItReads) {
  Values* x = MakeValues();
  Values* y = MakeValues();
  Values* holder = MakeValues();
  // Resolve y through a name table.
  Array names;
  Array_InitOn(&names, nullptr);
  ASSERT_TRUE(Array_AddName(&names, N(y), u"y"));
  ParamInfo param{};
  ASSERT_TRUE(Node_GetParamInfo(N(x), kOut, &param));
  SkinScope scope = Scope(x);
  // y is not related to x in the tree, so its name can be found only through this table.
  scope.Info.Names = &names;
  ASSERT_EQ(SkinExpr_SetFromText(ctx(), N(x), &param, &scope, u"y.A * 3", nullptr, 0, false), ERR_NONE);
  ASSERT_TRUE(Node_GetParamInfo(N(holder), kScript, &param));
  ASSERT_EQ(SkinExpr_SetFromText(ctx(), N(holder), &param, &scope, u"y.B = 1; y.Fire", nullptr, 0, false), ERR_NONE);
  Gadget_Vmt(G(x))->SetDetached(G(x), false);
  EXPECT_EQ(x->Out, 30);

  // Taken off the fixture's list first; otherwise y would be released a second time at the end.
  std::erase(owned_, G(y));
  Node_Release(N(y));
  SkinExpr_RefreshNode(N(x));  // the load now fails: the value stays
  EXPECT_EQ(x->Out, 30);
  // The script was compiled while y existed. With its target gone the run reports an error and
  // does not write through the old pointer.
  EXPECT_EQ(SkinExpr_Run(N(holder), kScript), ERR_INVALID_DATA);
  // Detaching has to cope with a source that no longer exists.
  Gadget_Vmt(G(x))->SetDetached(G(x), true);
  Array_Free(&names);
}

}  // namespace
