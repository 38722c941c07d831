// Templates, parts and instances: expansion on attach and collapse on
// detach, parts, names resolved outwards, and the limits on recursion and
// size.
#include <gtest/gtest.h>

#include <string>

#include "tests/ui/skin_fixture.h"

namespace skintest {
namespace {

class TemplateTest : public SkinTest {};

constexpr const char* kBox =
    "<SKIN><template NAME=\"box\"><group NAME=\"frame\"><Part NAME=\"BODY\"/></group>"
    "<group NAME=\"title\" LEFT=\"%x\"/></template>"
    "<window NAME=\"w\"><mode NAME=\"m\"><box NAME=\"b\" x=\"4\"><Part NAME=\"BODY\"><group NAME=\"inside\"/></Part>"
    "<Part NAME=\"NOWHERE\"><group NAME=\"lost\"/></Part></box></mode></window></SKIN>";

TEST_F(TemplateTest, CopiesFillThePlaceholdersAndRecollapse) {
  ASSERT_EQ(LoadText(kBox), ERR_NONE);
  Gadget* mode = Find(u"m");
  const std::string collapsed =
      "UIIN \"b\" Skip=1 _0200=box kept x:4\n"
      "  UIPT \"BODY\" Skip=1\n"
      "    UIGD \"inside\"\n"
      "  UIPT \"NOWHERE\" Skip=1\n"
      "    UIGD \"lost\"\n";
  EXPECT_EQ(Dump(mode), collapsed);

  WindowBase* w = Show(u"w");
  ASSERT_NE(w, nullptr);
  // The copies stand where the instance stands; the part's contents go
  // before the placeholder; an unmatched part keeps its contents hidden.
  EXPECT_EQ(Dump(mode),
            "UIGD \"frame\" _00b2=box\n"
            "  UIPT \"BODY\" Skip=1\n"
            "  UIGD \"inside\" _00b2=BODY\n"
            "UIGD \"title\" _00b2=box edges=1:4,0:0,0:0,0:0\n"
            "UIIN \"b\" Skip=1 _0200=box kept x:4\n"
            "  UIPT \"BODY\" Skip=1\n"
            "  UIPT \"NOWHERE\" Skip=1\n"
            "    UIGD \"lost\"\n");
  EXPECT_TRUE(Gadget_IsShown(Find(u"inside")));
  EXPECT_FALSE(Gadget_IsShown(Find(u"lost")));
  Gadget* firstCopy = Find(u"frame", mode);
  ASSERT_NE(firstCopy, nullptr);
  // Held here so that a fresh copy cannot take the first one's address.
  Node_AddRef(Gadget_Node(firstCopy));

  // Hidden: the copies go and the contents return; shown again: fresh
  // copies.
  ASSERT_EQ(Gadget_SetSkip(Window_Gadget(w), true), ERR_NONE);
  EXPECT_EQ(Dump(mode), collapsed);
  ASSERT_EQ(Window_Vmt(w)->Run(w, nullptr), ERR_NONE);
  Gadget* secondCopy = Find(u"frame", mode);
  ASSERT_NE(secondCopy, nullptr);
  EXPECT_NE(secondCopy, firstCopy);
  EXPECT_EQ(Gadget_Parent(firstCopy), nullptr);
  Node_Release(Gadget_Node(firstCopy));
  EXPECT_EQ(NameOf(Gadget_Parent(Find(u"inside"))), "frame");
}

TEST_F(TemplateTest, WithoutTemplateOrTreeNothingIsCopied) {
  ASSERT_EQ(LoadText(kBox), ERR_NONE);
  Gadget* mode = Find(u"m");
  Gadget* bare = Gadget_CreateChild(ctx(), mode, u"bare", CLASS_TEMPLATE_INSTANCE);
  ASSERT_NE(bare, nullptr);
  Node* loose = Node_Create(ctx(), CLASS_TEMPLATE_INSTANCE);
  ASSERT_NE(loose, nullptr);
  ASSERT_EQ(Node_SetNode(loose, INSTANCE_PARAM_TEMPLATE, Gadget_Node(Find(u"box"))), ERR_NONE);
  Gadget_Vmt(Gadget_From(loose))->SetDetached(Gadget_From(loose), false);
  EXPECT_FALSE(reinterpret_cast<TemplateInstance*>(loose)->Expanded);
  Node_Release(loose);

  // The template box itself is gone: its instance stays empty.
  Tree_Delete(&Find(u"box")->Base);
  EXPECT_EQ(reinterpret_cast<TemplateInstance*>(Find(u"b"))->Template_, nullptr);
  ASSERT_NE(Show(u"w"), nullptr);
  EXPECT_EQ(Find(u"frame", mode), nullptr);
  EXPECT_FALSE(reinterpret_cast<TemplateInstance*>(bare)->Expanded);
}

// "%name" is looked up on the instance, its template, then outwards
// through the instances it is nested in; lengths take the scale the
// template was defined at.
TEST_F(TemplateTest, NestedTemplatesResolveNamesOutward) {
  ASSERT_EQ(LoadText("<SKIN><template NAME=\"inner\" DPI=\"48\"><group NAME=\"cell\" LEFT=\"%x\" TOP=\"%y\" "
                     "RIGHT=\"%unknown\"/></template>"
                     "<template NAME=\"outer\" y=\"3\"><inner NAME=\"i\"/></template>"
                     "<window NAME=\"w\"><outer NAME=\"o\" x=\"7\"/></window></SKIN>"),
            ERR_NONE);
  ASSERT_NE(Show(u"w"), nullptr);
  Gadget* cell = Find(u"cell");
  ASSERT_NE(cell, nullptr);
  ASSERT_NE(Gadget_Parent(cell), Find(u"inner"));  // a copy, not the template's own
  const EdgeCodes e = Gadget_GetEdges(cell);
  EXPECT_EQ(EdgeCode_Offset(e.Code[0]), 14);  // 7 at 48 dpi on a 96-dpi screen
  EXPECT_EQ(EdgeCode_Offset(e.Code[1]), 6);
  EXPECT_EQ(EdgeCode_Kind(e.Code[2]), EDGE_UNSET);  // an unknown name leaves the param
  EXPECT_EQ(Node_FindValue(Gadget_Node(cell), GADGET_PARAM_RIGHT, TYPE_TEXT_A), nullptr);
}

// A param named by keywords takes its keyword from the using element too.
TEST_F(TemplateTest, AKeywordParamTakesTheUsingElementsKeyword) {
  ASSERT_EQ(LoadText("<SKIN><template NAME=\"t\"><group NAME=\"cell\" ALIGN=\"%a\"/></template>"
                     "<window NAME=\"w\"><t NAME=\"i\" a=\"right\"/></window></SKIN>"),
            ERR_NONE);
  ASSERT_NE(Show(u"w"), nullptr);
  Gadget* cell = Find(u"cell");
  ASSERT_NE(cell, nullptr);
  ASSERT_NE(Gadget_Parent(cell), Find(u"t"));
  EXPECT_EQ(Node_GetInt(Gadget_Node(cell), GADGET_PARAM_ALIGN), 4);  // "float,top,bottom,left,right,..."
}

// A template that uses itself, and two that use each other, expand once
// and stop; so does an instance whose copies would pass the gadget limit.
TEST_F(TemplateTest, RecursionAndSizeStopTheExpansion) {
  ASSERT_EQ(Load("selfref.cps"), ERR_NONE);
  const int32_t loaded = Desk()->Gadgets;
  ASSERT_NE(Show(u"main"), nullptr);
  EXPECT_EQ(Dump(Find(u"main")),
            "UIGD \"body\" _00b2=loop\n"
            "UIIN \"\" Skip=1 _00b2=loop _0200=loop\n"  // the copy of loop's own use: not expanded
            "UIIN \"\" Skip=1 _0200=loop\n"
            "UIGD \"p\" _00b2=ping\n"
            "UIGD \"q\" _00b2=pong\n"
            "UIIN \"\" Skip=1 _00b2=pong _0200=ping\n"  // ping inside pong inside ping: not expanded
            "UIIN \"\" Skip=1 _00b2=ping _0200=pong\n"
            "UIIN \"\" Skip=1 _0200=ping\n");
  EXPECT_EQ(Desk()->Gadgets, loaded + 6);

  Desk_FreeSkinTree(Desk());
  ASSERT_EQ(LoadText(kBox), ERR_NONE);
  Desk()->Gadgets = DESKTOP_GADGET_LIMIT - 2;
  ASSERT_NE(Show(u"w"), nullptr);
  EXPECT_EQ(Find(u"frame", Find(u"m")), nullptr);
  EXPECT_FALSE(reinterpret_cast<TemplateInstance*>(Find(u"b"))->Expanded);
}

// Two instances of one template beside each other: collapsing one leaves
// the other's copies.
TEST_F(TemplateTest, AnInstanceRemovesOnlyItsOwnCopies) {
  ASSERT_EQ(LoadText("<SKIN><template NAME=\"t\"><group NAME=\"copy\"/></template>"
                     "<window NAME=\"w\"><t NAME=\"one\"/><t NAME=\"two\"/></window></SKIN>"),
            ERR_NONE);
  ASSERT_NE(Show(u"w"), nullptr);
  auto count = [&] {
    int n = 0;
    for (Gadget* c = Gadget_FirstChild(Find(u"w")); c; c = Gadget_Next(c)) n += NameOf(c) == "copy";
    return n;
  };
  EXPECT_EQ(count(), 2);
  Tree_Delete(&Find(u"one")->Base);
  EXPECT_EQ(count(), 1);
}

}  // namespace
}  // namespace skintest
