/*
 * Calls the program's two start-up hooks on a bare context and checks what they leave there: the
 * identity texts and numbers, then the built-in classes with their state and priority.
 */
#include "framework/context/app_hooks.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/object/class.h"
#include "framework/object/context.h"
#include "tests/framework/object/node_fixture.h"

namespace {

class AppHooksTest : public ContextTest {};

TEST_F(AppHooksTest, IdentityIsSetOnTheContext) {
  ASSERT_EQ(App_SetIdentity(ctx()), 0);
  Node* node = &ctx_.Base.Base;
  // The buffer starts as "unset" so that an empty text, as expected for the help file, proves the
  // getter wrote it.
  auto text = [&](uint32_t id) {
    char16_t out[MAXPATH] = u"unset";
    EXPECT_EQ(Node_GetString(node, id, out, CountOf(out)), ERR_NONE);
    return std::u16string(out);
  };
  EXPECT_EQ(ctx_.ProjFourCC, FOURCC("V7M4"));
  EXPECT_EQ(text(CONTEXT_PROJ_NAME), u"Velmora");
  EXPECT_EQ(text(CONTEXT_PROJ_PATH), u"Velmora");
  EXPECT_EQ(text(CONTEXT_PROJ_VENDOR), u"Tandrix");
  EXPECT_EQ(text(CONTEXT_APP_MIME), u"application/vnd.tandrix.velmora");
  EXPECT_EQ(text(CONTEXT_PROJ_VERSION), kAppVersion);
  EXPECT_FALSE(text(CONTEXT_PROJ_VERSION).empty());
  EXPECT_EQ(text(CONTEXT_HELP_FILE), u"");
  EXPECT_EQ(ctx_.BuildVersion, kAppBuildNumber);
  EXPECT_EQ(ctx_.Param107, 1);
}

TEST_F(AppHooksTest, BuiltInClassesAreRegistered) {
  App_RegisterClasses(ctx());
  for (FourCC id : {FOURCC("BUFS"), FOURCC("MEMS"), FOURCC("RESS"), FOURCC("FMTM"), FOURCC("STRM"), FOURCC("STRP"),
                    FOURCC("FILE"), FOURCC("UZIP"), FOURCC("LNGS")}) {
    NodeClass* record = Class_Find(ctx(), id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->State, CLASS_READY);
  }
  // Class_GetPriority answers relative to the default, so the default is added back to compare
  // with the absolute priority 1.
  EXPECT_EQ(Class_GetPriority(Class_Find(ctx(), FOURCC("UZIP"))) + CLASS_DEFAULT_PRIORITY, 1);
  // Registration alone must already have created this singleton node.
  EXPECT_NE(Node_FindSingleton(ctx(), FOURCC("LNGS")), nullptr);
}

}  // namespace
