// Every settings page of the program: for each settings singleton the
// build registers that lists a param, a Settings page builds its rows
// (with the row templates of a minimal skin and the English texts), and
// the rows (label, control class, bound param) equal the committed dump in
// tests/data/ui/settings_pages/<class>.txt, so a change to a settings
// class's metadata shows as a diff. VELMORA_WRITE_PAGES=1 writes the dumps
// instead of comparing (for a deliberate change; review the diff).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "framework/context/app_hooks.h"
#include "framework/object/context.h"
#include "framework/context/platform.h"
#include "framework/object/hotkey.h"
#include "framework/object/class.h"
#include "framework/stream/stream.h"
#include "tests/support/isolation.h"
#include "tests/ui/properties_dump.h"
#include "ui/gadget/desktop.h"
#include "ui/controls/properties.h"
#include "ui/skin/expr.h"

namespace {

// The row templates, as the built-in skin would give them.
const char kSkin[] =
    "<SKIN><template NAME=\"PropCheckBox\"><button/></template>"
    "<template NAME=\"PropSlider\"><slider/></template>"
    "<template NAME=\"PropEnum\"><enumbox/></template>"
    "<template NAME=\"PropButton\"><button/></template></SKIN>";

std::string PagePath(FourCC id) {
  return testsupport::DataDir() + "/ui/settings_pages/" + proptest::FourCCText(id) + ".txt";
}

class SettingsPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SkinExpr_InstallHooks();
    ctx_ = Context_Create(nullptr, App_SetIdentity);
    ASSERT_NE(ctx_, nullptr);
    SkinExpr_RegisterType(ctx_);
    ASSERT_EQ(Context_Start(ctx_, App_RegisterBuiltInClasses), ERR_NONE);
    DesktopBase* desk = Desk_Find(ctx_);
    ASSERT_NE(desk, nullptr);
    Node* memory = Node_Create(ctx_, FOURCC("MEMS"));
    ASSERT_NE(memory, nullptr);
    (void)Node_Set(memory, STREAM_BLOCK, kSkin, sizeof(kSkin) - 1);
    EXPECT_EQ(Desk_LoadPackage(desk, reinterpret_cast<Stream*>(memory)), ERR_NONE);
    Node_Release(memory);
  }
  void TearDown() override {
    if (page_) Node_Release(page_);
    if (ctx_) Context_Destroy(ctx_);
  }
  Context* ctx_ = nullptr;
  Node* page_ = nullptr;
};

TEST_F(SettingsPagesTest, EveryRealPageMatchesItsDump) {
  page_ = Node_Create(ctx_, CLASS_SETTINGS);
  ASSERT_NE(page_, nullptr);
  Properties* page = Properties_From(page_);
  ASSERT_NE(page, nullptr);
  EnumList list{};
  ASSERT_EQ(Node_Get(page_, SETTINGS_PARAM_PAGE | PARAM_ENUM_LIST, &list, sizeof(list)), ERR_NONE);
  std::vector<FourCC> pages(Array_Data<FourCC>(&list.Values), Array_Data<FourCC>(&list.Values) + Array_Count<FourCC>(&list.Values));
  EnumList_Free(&list);
  // The player's and its pages, the equalizer, the colour profile and the
  // advanced settings at least.
  for (FourCC id : {FOURCC("PLAY"), FOURCC("PLAB"), FOURCC("AUDI"), FOURCC("VIDE"), FOURCC("EQUA"), FOURCC("ADVP")})
    EXPECT_NE(std::find(pages.begin(), pages.end(), id), pages.end()) << proptest::FourCCText(id);
  const bool write = std::getenv("VELMORA_WRITE_PAGES") && std::string(std::getenv("VELMORA_WRITE_PAGES")) == "1";
  for (FourCC id : pages) {
    SCOPED_TRACE(proptest::FourCCText(id));
    ASSERT_EQ(Node_Set(page_, SETTINGS_PARAM_PAGE, &id, sizeof(id)), ERR_NONE);
    Properties_Rebuild(page);
    const std::string dump = proptest::Dump(page);
    EXPECT_FALSE(dump.empty());
    // The associations page has a row per media class the build reads (the
    // ARM build has fewer): it only has to build.
    if (id == FOURCC("ASSO")) continue;
    if (write) {
      std::ofstream(PagePath(id), std::ios::binary) << dump;
      continue;
    }
    std::ifstream in(PagePath(id), std::ios::binary);
    ASSERT_TRUE(in.good()) << PagePath(id) << " is missing; VELMORA_WRITE_PAGES=1 writes it";
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(dump, expected.str());
  }
}

}  // namespace
